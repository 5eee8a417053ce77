// The device host program: qnzhost DEVICE [--persistent].
#include <cstdio>
#include <cstring>

#include "fs/host_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qnzhost DEVICE [--persistent]\n");
    return 2;
  }
  bool persistent = argc > 2 && !std::strcmp(argv[2], "--persistent");
  return PlatFsHostMain(argv[1], persistent ? 1 : 0);
}
