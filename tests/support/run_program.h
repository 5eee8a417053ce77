// Runs a built program as a child process with its output in files, for tests of tools.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qnztest {

// Where the built programs and libraries are: $QNZ_OUT_DIR, else this folder.
inline std::string OutDir() {
  const char* out = getenv("QNZ_OUT_DIR");
  return out ? out : ".";
}

// Runs `program` with `args`, stdout to `out` and stderr to `err` (the same file may serve
// both: stderr then appends to it). Answers the exit status, -1 when it did not exit.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& out,
                      const std::string& err) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), err == out ? "a" : "w", stderr)) _exit(127);
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command line and collects what it prints (give "2>&1" for its errors too).
// Answers the exit status, -1 when it did not run or did not exit.
inline int RunCollect(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char line[9000];
  while (fgets(line, sizeof line, p)) *output += line;
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qnztest
