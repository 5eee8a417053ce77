// Scratch device folders for tests: where they are made, and host-side views of their files.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qnztest {

// The folder scratch devices go under: $QNZ_TEST_TMP, else /tmp.
inline std::string ScratchRoot() {
  const char* tmp = getenv("QNZ_TEST_TMP");
  return (tmp && *tmp) ? tmp : "/tmp";
}

// The files of the device folder `device_`, seen from the host by device paths written
// with forward slashes ("dir/file").
class HostFiles {
 public:
  std::string Host(const std::string& rel) const { return device_ + "/fs/" + rel; }
  void WriteHost(const std::string& rel, const std::string& data) const {
    std::ofstream(Host(rel), std::ios::binary) << data;
  }
  std::string ReadHost(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool HostExists(const std::string& rel) const { return access(Host(rel).c_str(), F_OK) == 0; }

  std::string device_;
};

}  // namespace qnztest
