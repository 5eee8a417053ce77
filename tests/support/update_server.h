// A local update server for tests of updates against a real kvorn: one signed package whose
// delta adds a record, served by updserver over HTTP on a free port, with kvorn's UpdateURL
// pointed at it.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The record the package's delta adds: it finds `marker` and reports `detection`.
struct UpdateRecord {
  uint32_t key;
  std::string name;
  std::string marker;
  std::string detection;
};

class LocalUpdateServer {
 public:
  LocalUpdateServer(const std::string& root, const UpdateRecord& record) : root_(root), record_(record) {}
  ~LocalUpdateServer();
  LocalUpdateServer(const LocalUpdateServer&) = delete;
  LocalUpdateServer& operator=(const LocalUpdateServer&) = delete;
  // Builds the package and catalog, starts the server and points kvorn at it (gtest
  // assertions: check HasFatalFailure after).
  void Start();

 private:
  int Tool(const std::string& name, const std::vector<std::string>& args);
  std::string root_;
  UpdateRecord record_;
  int port_ = -1;
  pid_t pid_ = -1;
};
