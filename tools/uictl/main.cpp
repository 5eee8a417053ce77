// uictl: sends automation commands to the user interface of programs on a device and prints
// the replies: one program by pid, or every program that listens.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qnzplat/platform.h"
#include "qnzplat/uiharness.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: uictl DIR list\n"
          "       uictl DIR PID|all COMMAND [WORDS...]\n"
          "COMMAND: dump, log, render, modals, answer KIND VALUE [SEQ], tap ..., key VK [HWND]\n"
          "(docs/ui-platform.md, \"Harness\"; programs listen when started with " PLAT_UI_AUTOMATION_ENV "=1)\n");
  return 2;
}

// A word as the command language reads it: quoted when it holds blanks, quotes or "\".
std::string Word(const std::string& w) {
  bool plain = !w.empty();
  for (char c : w) plain = plain && c != ' ' && c != '"' && c != '\\' && c != '\t';
  if (plain) return w;
  std::string q = "\"";
  for (char c : w) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  if (PlatAttachDevice(argv[1]) != 0) {
    fprintf(stderr, "uictl: '%s' is not a device\n", argv[1]);
    return 2;
  }
  if (!strcmp(argv[2], "list") && argc == 3) {
    for (DWORD p : PlatUiListeners()) printf("%u\n", (unsigned)p);
    return 0;
  }
  if (argc < 4) return Usage();
  std::string line;
  for (int i = 3; i < argc; ++i) line += (line.empty() ? "" : " ") + Word(argv[i]);
  std::vector<DWORD> targets;
  if (!strcmp(argv[2], "all")) {
    targets = PlatUiListeners();
  } else {
    char* end = nullptr;
    unsigned long pid = strtoul(argv[2], &end, 10);
    if (!end || *end || pid == 0 || pid > 0xFFFFFFFFul) return Usage();
    targets.push_back((DWORD)pid);
  }
  int rc = 0;
  for (DWORD p : targets) {
    std::string reply;
    if (PlatUiRequest(p, line, &reply) != 0) {
      fprintf(stderr, "uictl: program %u does not listen\n", (unsigned)p);
      rc = 1;
      continue;
    }
    if (targets.size() > 1) printf("== %u\n", (unsigned)p);
    fwrite(reply.data(), 1, reply.size(), stdout);
    if (!reply.empty() && reply.back() != '\n') fputc('\n', stdout);
    if (reply.rfind("error:", 0) == 0) rc = 1;
  }
  return rc;
}
