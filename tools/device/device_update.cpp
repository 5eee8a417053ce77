// Device tool verb update: runs an engine update on a device against a folder served by
// updserver on loopback, through kvorn's request 3 with its progress call-backs.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "base/zd_context.h"
#include "channel/channel.h"
#include "channel/protocol.h"
#include "channel/wire_client.h"
#include "channel/wire_codec.h"
#include "update_limits.h"
#include "verbs.h"

namespace {

// Runs one engine update from start to finish and turns its outcome into an exit code. VerbUpdate
// forks the local server first, because the UpdateURL it then sets needs the port that server
// reports. It starts kvorn only when no channel exists yet, sends the setting as a single
// exchange, then holds a second connection open in RunUpdate to answer call-backs until the final
// status arrives. Once the server is up, both success and failure leave through the done label,
// which stops what this run started.
const char kUsageLine[] = "usage: update DIR SERVERDIR [--port N]";

int Usage() {
  fprintf(stderr, "qnz device: %s\n", kUsageLine);
  return 2;
}

// An environment override wins; otherwise the folder of the running executable is used, so
// updserver is looked for beside this tool. readlink writes no terminating zero, hence the string
// is built from the returned length. For /opt/bin/qnz the result is /opt/bin.
std::string OutDir() {
  const char* env = getenv("QNZ_OUT_DIR");
  if (env && *env) return env;
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, (size_t)n);
  return path.substr(0, path.rfind('/'));
}

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool ChannelExists() { return WireChannelExists() != 0; }

// The condition is tested before the deadline, so one that already holds succeeds even with ms at
// 0. The steady clock keeps the wait independent of changes to the system time.
bool WaitFor(int ms, bool (*ready)()) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return true;
}

// The local server: a child process serving SERVERDIR, its port read from its port file.
struct Server {
  std::string temp;  // folder of the port file and the request log
  pid_t pid = -1;
  int port = -1;
};

// Works on a half-started server too: an unset pid or an empty temp skips its part, and a second
// call does nothing. The pid test matters because kill with -1 would signal every process the user
// may signal. The child is reaped before its files go, since rmdir needs an empty folder.
void StopServer(Server* s) {
  if (s->pid > 0) {
    kill(s->pid, SIGTERM);
    waitpid(s->pid, nullptr, 0);
  }
  s->pid = -1;
  if (!s->temp.empty()) {
    unlink((s->temp + "/port").c_str());
    unlink((s->temp + "/server.log").c_str());
    rmdir(s->temp.c_str());
  }
  s->temp.clear();
}

// On false the temp folder, and after a timeout also the running child, are still recorded in s,
// so the caller must call StopServer in that case as well.
bool StartServer(Server* s, const std::string& root, int port) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qnzupdate-XXXXXX";
  if (!mkdtemp(&pattern[0])) return false;
  s->temp = pattern;
  const std::string program = OutDir() + "/updserver";
  const std::string portFile = s->temp + "/port";
  std::vector<std::string> args = {program,    "--port", std::to_string(port), "--port-file", portFile, "--log",
                                   s->temp + "/server.log", "--lifetime-ms", std::to_string(kServerLifetimeMs), root};
  // These pointers lead into the strings of args, so args must stay unchanged until execv has used
  // them. execv also needs the closing null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  fflush(stdout);
  s->pid = fork();
  if (s->pid == 0) {
    execv(program.c_str(), argv.data());
    // Reached only when execv failed. _exit ends the child without running the parent's exit
    // handlers or flushing its copied stdio buffers; the parent notices the end in its polling
    // loop.
    _exit(127);
  }
  if (s->pid < 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartMs);
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(s->pid, nullptr, WNOHANG) == s->pid) {  // it ended: a busy port, a bad folder
      // waitpid has already reaped the child, so its number may be reused; clearing it keeps
      // StopServer from signalling an unrelated process.
      s->pid = -1;
      return false;
    }
    // The port file is written whole or not at all.
    if (FILE* f = fopen(portFile.c_str(), "r")) {
      char text[kPortTextMax] = "";
      const bool got = fgets(text, sizeof text, f) != nullptr;
      fclose(f);
      char* stop = nullptr;
      const long v = got ? strtol(text, &stop, 10) : -1;
      // "8080\n" gives 8080, as text after the digits is ignored. No digits, 0 or 70000 do not
      // count as a port, and polling goes on until the deadline.
      if (got && stop != text && v > 0 && v <= 65535) {
        s->port = (int)v;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return false;
}

// A reply's {code, status, error}; false when no reply came.
bool Exchange(const WireMessage& m, WireStatus* status) {
  std::vector<uint8_t> payload(WireMessageLength(&m));
  if (WireMessageCopy(&m, payload.data(), payload.size()) != 0) return false;
  uint8_t* reply = nullptr;
  uint32_t n = 0;
  // The reply is decoded only when the request succeeded. The buffer belongs to this function and
  // is freed on both outcomes; free accepts the initial null.
  const bool ok = WireRequestOnce(payload.data(), (uint32_t)payload.size(), kChannelWaitMs, &reply, &n) == 0 &&
                  WireDecodeStatus(reply, n, status) == 0;
  free(reply);
  return ok;
}

// Asks kvorn to stop over the channel and waits for its exit; if encoding, exchange or wait fails,
// it is killed and waited for again. A pid of 0 or less means this run did not start it, so it is
// left running.
void StopKvorn(long pid) {
  if (pid <= 0) return;
  WireMessage m;
  WireStatus st;
  DWORD code = 0;
  if (WireEncodeCode(&m, KRT_REQ_STOP) == 0 && Exchange(m, &st) && PlatDeviceWait(pid, kKvornStopMs, &code) == 0)
    return;
  kill((pid_t)pid, SIGKILL);
  PlatDeviceWait(pid, kKvornStopMs, &code);
}

bool SendAnswer(ShmConnection* c, int32_t first) {
  WireMessage m;
  return WireEncodeAnswer(&m, first, 0, nullptr, 0) == 0 && WireSend(c, &m) == 0;
}

// Request 3 on a connection of its own, answering the call-backs: 104 and 105 go on, the
// file call-backs (not part of an update) are refused. False when no reply came.
bool RunUpdate(WireStatus* result) {
  ShmChannelConfig* config = ShmChannelConfigNew(nullptr);
  if (!config) return false;
  config->link.clientWaitMs = kUpdateFrameWaitMs;
  config->link.claimWaitMs = kChannelWaitMs;
  ShmClient* client = ShmClientOpen(config);
  ShmConnection* c = client ? ShmClientFirstConnect(client) : nullptr;
  WireMessage m;
  bool replied = false;
  // The hello precedes the request on a new connection. The first step that fails skips the loop
  // and leaves replied false.
  if (c && WireSendHello(c) == 0 && WireEncodeUpdateRequest(&m, -1) == 0 && WireSend(c, &m) == 0) {
    for (;;) {
      uint8_t* p = nullptr;
      uint32_t n = 0;
      if (IpcReceiveMessage(nullptr, c, &p, &n) != 0) break;
      WireCallback cb;
      if (WireDecodeCallback(p, n, &cb) != 0) {
        // A message that is no call-back ends the loop either way. It counts as the reply only if
        // it decodes as a status and carries the request code plus one, so request 3 expects code
        // 4.
        replied = WireDecodeStatus(p, n, result) == 0 && result->code == KRT_REQ_UPDATE + 1;
        IpcFree(c, p);
        break;
      }
      IpcFree(c, p);
      if (cb.code == KRT_CB_PROGRESS) {
        printf("received %d of %d bytes\n", cb.a, cb.b);
        fflush(stdout);
      }
      // Each decoded call-back gets an answer, 0 to go on or -1 to refuse, including kinds not
      // known here.
      const bool goOn = cb.code == KRT_CB_MAY_CONTINUE || cb.code == KRT_CB_PROGRESS;
      if (!SendAnswer(c, goOn ? 0 : -1)) break;
    }
  }
  if (c) ShmClose(c);
  ShmClientClose(client);
  ShmChannelConfigFree(config);
  return replied;
}

// A short text for the engine errors an update ends with.
std::string ErrorText(uint32_t e) {
  // Codes from the base up to base + 999 carry an HTTP failure number as their offset. Base + 7
  // gives the refused-connection text, base + 4 the plain "HTTP failure 4", and base + 19 the
  // error-status text, because 10 and above count as server answers.
  if (e >= ZD_E_HTTP_BASE && e < ZD_E_HTTP_BASE + 1000u) {
    const uint32_t n = e - ZD_E_HTTP_BASE;
    switch (n) {
      case 3: return "https is not supported";
      case 5: return "the server stopped sending or closed early";
      case 6: return "the host name did not resolve";
      case 7: return "the server refused the connection or did not answer";
      case 8: return "bad port in the URL";
      case 16: return "the server has no such file (404)";
      default:
        return n >= 10 ? "the server answered with an error status (HTTP failure " + std::to_string(n) + ")"
                       : "HTTP failure " + std::to_string(n);
    }
  }
  switch (e) {
    case ZD_E_VERIFY_SIGNATURE:
    case ZD_E_VERIFY_DIGEST: return "the signature does not match the content";
    case ZD_E_VERIFY_SETUP:
    case ZD_E_VERIFY_KEY: return "the signature could not be checked";
    case ZD_E_MODULE_REJECTED: return "a signed trailer is missing or invalid, or an item is cut short";
    case ZD_E_UPDATE_CATALOG: return "the catalog has no usable section for this device";
    case ZD_E_UPDATE_STOPPED: return "stopped by the client";
    case ZD_E_PKG_MAGIC:
    case ZD_E_PKG_PART: return "the package is malformed";
    case ZD_E_NET_CONNECT: return "no network connection";
    case ZD_E_CHANNEL: return "the channel exchange with kvorn failed";
    default: return "see the engine error codes";
  }
}

}  // namespace

int VerbUpdate(int argc, char** argv) {
  int port = 0;
  if (argc == 4 && !strcmp(argv[2], "--port")) {
    char* end = nullptr;
    // strtol reports overflow only through errno, which must be cleared first. The other tests
    // reject an empty argument and trailing text such as "80x"; 0 is accepted and handed to the
    // server, whose port file then tells the real port.
    errno = 0;
    const long v = strtol(argv[3], &end, 10);
    if (errno || end == argv[3] || *end || v < 0 || v > 65535) return Usage();
    port = (int)v;
  } else if (argc != 2) {
    return Usage();
  }
  const char* dir = argv[0];
  const char* root = argv[1];
  // Both folder checks run before anything is started, so they can return without cleanup. The
  // comma expression prints and then yields 2.
  if (!IsFolder(root)) return fprintf(stderr, "qnz device: '%s' is not a folder\n", root), 2;
  if (PlatAttachDevice(dir) != 0) return fprintf(stderr, "qnz device: '%s' is not a device (no fs/ folder)\n", dir), 2;

  Server server;
  if (!StartServer(&server, root, port)) {
    StopServer(&server);
    fprintf(stderr, "qnz device: update: the local server did not start\n");
    return 1;
  }
  printf("server http://127.0.0.1:%d/ serving %s\n", server.port, root);

  long kvorn = -1;  // set when this run started it
  int rc = 1;
  if (!ChannelExists()) {
    kvorn = PlatDeviceSpawn(dir, "kvorn.exe", nullptr);
    // A spawned process is not enough: Exchange needs the channel to exist. If the wait runs out,
    // kvorn holds a valid pid and is stopped at done.
    if (kvorn <= 0 || !WaitFor(kKvornStartMs, ChannelExists)) {
      fprintf(stderr, "qnz device: update: kvorn did not start serving\n");
      goto done;
    }
  }
  {
    // The enclosing block ends the scope of these variables before done, since C++ forbids a goto
    // past their initialisation. The $(...) parts are sent as they stand, not expanded here.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) +
                            "/$(MAK)/$(MOD)?ev=$(EV)&xv=$(XV)&sv=$(SV)";
    WireMessage m;
    WireStatus st{};
    if (WireEncodeSetConfigRequest(&m, "UpdateURL", url.c_str()) != 0 || !Exchange(m, &st)) {
      fprintf(stderr, "qnz device: update: kvorn did not answer the UpdateURL setting\n");
      goto done;
    }
    if (st.status != KRT_STATUS_OK) {
      fprintf(stderr, "qnz device: update: UpdateURL could not be set (engine error 0x%08x)\n", st.error);
      goto done;
    }
    printf("UpdateURL %s\n", url.c_str());
    fflush(stdout);
    WireStatus result{};
    if (!RunUpdate(&result)) {
      fprintf(stderr, "qnz device: update: no reply from kvorn\n");
    } else if (result.status == KRT_STATUS_OK) {
      printf("update succeeded\n");
      rc = 0;
    } else {
      printf("update failed: engine error 0x%08x (%s)\n", result.error, ErrorText(result.error).c_str());
    }
  }
done:
  fflush(stdout);
  // kvorn is stopped before the server it downloads from.
  StopKvorn(kvorn);
  StopServer(&server);
  return rc;
}
