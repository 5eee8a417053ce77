// The local update server: package, catalog, the updserver child and kvorn's update URL.
#include "update_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "channel/protocol.h"
#include "channel/wire_client.h"
#include "channel/wire_codec.h"
#include "free_port.h"
#include "kvorn_fixture.h"
#include "run_program.h"

// Builds a signed update on disk, serves it from a child process and tells a running kvorn where
// to fetch it. Start works inside one folder, root_: a record text becomes a delta, the delta a
// package, and the catalog then names the package with its size, so the steps cannot change
// places. The last step is a request over kvorn's channel, so kvorn must be serving before Start
// is called. The child's pid stays in pid_, and the destructor ends that child and waits for it; a
// pid of -1 means there is nothing to stop.
LocalUpdateServer::~LocalUpdateServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Each run opens the log afresh, so after a failed step it holds the output of that step alone.
int LocalUpdateServer::Tool(const std::string& name, const std::vector<std::string>& args) {
  const std::string log = root_ + "/tool.log";
  return qnztest::RunProgram(qnztest::OutDir() + "/" + name, args, log, log);
}

void LocalUpdateServer::Start() {
  using namespace std::chrono_literals;
  ASSERT_EQ(0, system(("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "/www/orv' '" + root_ + "/www/files'").c_str()));
  // The port has to be known here, before the server runs, because the signed catalog carries it
  // in FilePath.
  port_ = qnztest::FreePort();
  ASSERT_GT(port_, 0);
  const char* src = getenv("QNZ_SOURCE_DIR");
  const std::string key = std::string(src ? src : ".") + "/tools/krtpkg/dev/dev_private.key";
  std::ofstream(root_ + "/rec.txt") << MarkerRecord(record_.key, "7", record_.name, record_.marker, record_.detection);
  ASSERT_EQ(0, Tool("krtpkg", {"delta", "--out", root_ + "/d.dru", "--add", root_ + "/rec.txt"}));
  ASSERT_EQ(0, Tool("krtpkg", {"package", "--key", key, "--out", root_ + "/www/files/p.pkg", "--part", "dru", "9",
                               root_ + "/d.dru"}));
  // Opened at its end, so that tellg gives the package's length for TotalSize.
  std::ifstream pkg(root_ + "/www/files/p.pkg", std::ios::binary | std::ios::ate);
  std::ofstream(root_ + "/cat.ini") << "[full]\nFilePath=http://127.0.0.1:" << port_
                                    << "/files/\nFileNames=p.pkg\nTotalSize=" << (long long)pkg.tellg() << "\n";
  ASSERT_EQ(0, Tool("krtpkg", {"catalog", "--key", key, "--out", root_ + "/www/orv/ppc", root_ + "/cat.ini"}));
  const std::string program = qnztest::OutDir() + "/updserver";
  const std::string portFile = root_ + "/port";
  std::vector<std::string> args = {program, "--port", std::to_string(port_), "--port-file", portFile, "--log",
                                   root_ + "/server.log", root_ + "/www"};
  // These pointers lead into the strings of args, which must stay unchanged until execv has run.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ASSERT_GT(pid_, 0);
  bool up = false;
  // Waits about 5 seconds at most (500 turns of 10 ms). The number must equal port_, so an empty
  // or half-written port file counts as not up yet.
  for (int i = 0; i < 500 && !up; ++i) {
    std::ifstream f(portFile);
    int port = 0;
    up = (f >> port) && port == port_;
    if (!up) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(up) << "updserver did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/$(MAK)/$(MOD)?ev=$(EV)&xv=$(XV)&sv=$(SV)";
  WireMessage m;
  ASSERT_EQ(0, WireEncodeSetConfigRequest(&m, "UpdateURL", url.c_str()));
  std::vector<uint8_t> payload(WireMessageLength(&m));
  ASSERT_EQ(0, WireMessageCopy(&m, payload.data(), payload.size()));
  uint8_t* reply = nullptr;
  uint32_t n = 0;
  WireStatus st{};
  ASSERT_EQ(0, WireRequestOnce(payload.data(), (uint32_t)payload.size(), 10000, &reply, &n));
  const int decoded = WireDecodeStatus(reply, n, &st);
  // Freed before the checks, since a failing ASSERT returns from Start at once.
  free(reply);
  ASSERT_EQ(0, decoded);
  ASSERT_EQ(KRT_STATUS_OK, st.status);
}
