// A local update server for the update-now dialog's test: one signed package whose delta
// adds a record, served by updserver over HTTP on a free port, with kvorn's UpdateURL
// pointed at it.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

class LocalUpdateServer {
 public:
  explicit LocalUpdateServer(const std::string& root) : root_(root) {}
  ~LocalUpdateServer();
  LocalUpdateServer(const LocalUpdateServer&) = delete;
  LocalUpdateServer& operator=(const LocalUpdateServer&) = delete;
  // Builds the package and catalog, starts the server and points kvorn at it (gtest
  // assertions: check HasFatalFailure after).
  void Start();

 private:
  int Tool(const std::string& name, const std::vector<std::string>& args);
  std::string root_;
  int port_ = -1;
  pid_t pid_ = -1;
};
