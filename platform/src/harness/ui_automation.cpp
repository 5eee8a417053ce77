// The automation socket: a program started with QNZ_UI_AUTOMATION=1 on a device serves
// one text command per connection (dump, log, answer, tap, key) on a socket named after
// its device and pid; the client side the device tool and uictl use; and the command
// language both share.
#include "harness/ui_automation.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness_limits.h"
#include "harness/ui_modal.h"
#include "qnzplat/kernel.h"
#include "qnzplat/process.h"
#include "qnzplat/shell.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "sys/device_internal.h"

namespace {

// Splits a command line at blanks; "..." groups, with \" and \\ inside.
bool Tokens(const std::string& line, std::vector<std::string>* out) {
  // A quote only groups when it starts a token; inside a bare word it is kept as a character. Text
  // right after a closing quote starts a new token, so "ab"cd gives ab and cd, and "" gives one
  // empty token.
  out->clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i >= line.size()) break;
    std::string t;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // The backslash is dropped and the next character is taken as it stands, whatever it is:
        // "a\\b" gives a\b, and \n gives a plain n. A path in quotes therefore needs its
        // backslashes doubled.
        if (c == '\\' && i < line.size()) c = line[i++];
        t += c;
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') t += line[i++];
    }
    out->push_back(t);
  }
  return true;
}

// Base 0 lets the prefix pick the base: 0x25 gives 37, 37 gives 37 and 010 gives 8. Empty text,
// trailing characters and values that overflow are refused, and *v is then left untouched.
bool Number(const std::string& s, long long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long n = strtoll(s.c_str(), &end, 0);
  if (errno || !end || *end) return false;
  *v = n;
  return true;
}

// Accepts 0 up to 32 bits. A handle of 0 becomes null, the same value the callers hold when no
// handle was given.
bool Handle(const std::string& s, HWND* h) {
  long long v;
  if (!Number(s, &v) || v < 0 || v > 0xFFFFFFFFll) return false;
  *h = (HWND)(uintptr_t)v;
  return true;
}

struct Named {
  const char* name;
  int value;
};
const Named kButtons[] = {{"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
                          {"ignore", IDIGNORE}, {"yes", IDYES},       {"no", IDNO}};
const Named kKeys[] = {{"left", 0x25}, {"up", 0x26},    {"right", 0x27}, {"down", 0x28},
                       {"return", 0x0D}, {"enter", 0x0D}, {"escape", 0x1B}, {"tab", 0x09}, {"action", 0x86}};

// Table names are tried before numbers, so "IDOK", "ok" and the number behind IDOK all give the
// same value. When nothing matches, *ok is false and the result is 0; callers must look at *ok,
// because 0 is also a valid number here.
int Lookup(const Named* table, size_t n, std::string s, bool* ok) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  // This comes after the lower-casing, so "IdCancel" is cut down to "cancel" and found in the
  // table.
  if (s.rfind("id", 0) == 0) s = s.substr(2);
  for (size_t i = 0; i < n; ++i)
    if (s == table[i].name) {
      *ok = true;
      return table[i].value;
    }
  long long v;
  *ok = Number(s, &v) && v >= 0 && v <= 0xFFFF;
  return *ok ? (int)v : 0;
}

// "answer KIND VALUE [SEQ]".
std::string Answer(const std::vector<std::string>& t) {
  if (t.size() < 3 || t.size() > 4) return "error: usage: answer msgbox|popup|save|folder VALUE [SEQ]";
  long long seq = 0;
  // A given number must be at least 1, which keeps 0 free to mean that the command named no modal.
  if (t.size() == 4 && (!Number(t[3], &seq) || seq <= 0 || seq > 0xFFFFFFFFll)) return "error: bad modal number";
  const std::string& kind = t[1];
  const std::string& v = t[2];
  int rc;
  if (kind == "msgbox") {
    bool ok;
    int id = Lookup(kButtons, sizeof kButtons / sizeof kButtons[0], v, &ok);
    if (!ok) return "error: unknown button '" + v + "'";
    rc = PlatUiAnswerPush(PLAT_UI_MSGBOX, (unsigned)seq, id, nullptr);
  } else if (kind == "popup") {
    long long id;
    // Three readings, tried in order: "cancel" sends id 0, a number from 1 to 65535 sends that id,
    // and the rest goes as item text. So 12 is an id, while 0 and 70000 are sent as text.
    if (v == "cancel") rc = PlatUiAnswerPush(PLAT_UI_POPUP, (unsigned)seq, 0, nullptr);
    else if (Number(v, &id) && id > 0 && id <= 0xFFFF) rc = PlatUiAnswerPush(PLAT_UI_POPUP, (unsigned)seq, (int)id, nullptr);
    else rc = PlatUiAnswerPush(PLAT_UI_POPUP, (unsigned)seq, 0, PlatUtf8ToWide(v).c_str());
  } else if (kind == "save" || kind == "folder") {
    int k = kind == "save" ? PLAT_UI_SAVE : PLAT_UI_FOLDER;
    // Cancel is a null text, not an empty one. Quotes are gone by now, so a file named exactly
    // cancel has to be given with some path before it.
    rc = v == "cancel" ? PlatUiAnswerPush(k, (unsigned)seq, 0, nullptr)
                       : PlatUiAnswerPush(k, (unsigned)seq, 0, PlatUtf8ToWide(v).c_str());
  } else {
    return "error: unknown modal kind '" + kind + "'";
  }
  return rc == 0 ? "ok" : "error: the answer queue is full or the answer too long";
}

// Works from t[1] on and ignores the command word. Each case tests the token count before it reads
// a token, and a case that doesn't fit falls through to the usage text. Only tray accepts twice; h
// stays null when no window was named.
std::string Tap(const std::vector<std::string>& t, bool twice) {
  if (t.size() < 2) return "error: usage: tap softkey N [HWND] | tray ID [HWND] | done [HWND]";
  HWND h = nullptr;
  long long n = 0;
  if (t[1] == "softkey" && (t.size() == 3 || t.size() == 4) && Number(t[2], &n) && n >= 0 && n < 64 &&
      (t.size() == 3 || Handle(t[3], &h)) && !twice)
    return PlatUiTapSoftKey(h, (int)n) == 0 ? "ok" : "error: no visible menu bar with that button";
  if (t[1] == "tray" && (t.size() == 3 || t.size() == 4) && Number(t[2], &n) && n >= 0 && n <= 0xFFFFFFFFll &&
      (t.size() == 3 || Handle(t[3], &h)))
    return PlatUiTapTrayIcon(h, (UINT)n, twice) == 0 ? "ok" : "error: no such taskbar icon";
  if (t[1] == "link" && (t.size() == 3 || t.size() == 4) && (t.size() == 3 || Handle(t[3], &h)) && !twice)
    return PlatUiTapLink(h, t[2].c_str()) == 0 ? "ok" : "error: no page link holds that text";
  if (t[1] == "bubble" && t.size() >= 4 && Number(t[2], &n) && n >= 0 && n <= 0xFFFFFFFFll && !twice) {
    if (t[3] == "dismiss" && t.size() == 4)
      return PlatUiBubbleDismiss((DWORD)n) == 0 ? "ok" : "error: no such bubble shown with a sink here";
    if (t[3] == "link" && t.size() == 5)
      return PlatUiBubbleLink((DWORD)n, t[4].c_str()) == 0 ? "ok" : "error: no such bubble link with a sink here";
  }
  if (t[1] == "done" && t.size() <= 3 && (t.size() == 2 || Handle(t[2], &h)) && !twice)
    return PlatUiTapDone(h) == 0 ? "ok" : "error: no window shows the top-bar OK";
  return "error: usage: tap softkey N [HWND] | tray ID [HWND] | link TEXT [HWND] | bubble ID link TEXT | bubble ID dismiss | done [HWND]; tap double tray ID [HWND]";
}

std::string Key(const std::vector<std::string>& t) {
  if (t.size() < 2 || t.size() > 3) return "error: usage: key [shift+]VK [HWND]";
  std::string name = t[1];
  // The length test needs at least one character after the prefix, so a bare "shift+" goes to the
  // lookup whole and is refused there.
  bool shift = name.size() > 6 && !strncasecmp(name.c_str(), "shift+", 6);
  if (shift) name = name.substr(6);
  bool ok;
  int vk = Lookup(kKeys, sizeof kKeys / sizeof kKeys[0], name, &ok);
  HWND h = nullptr;
  // The code is held to 1..0xFF before the shift flag is combined with it below.
  if (!ok || vk == 0 || vk > 0xFF || (t.size() == 3 && !Handle(t[2], &h))) return "error: usage: key [shift+]VK [HWND]";
  if (!h) h = GetForegroundWindow();
  if (!h || PlatUiKey(h, (UINT)vk | (shift ? PLAT_KEY_SHIFT : 0)) != 0)
    return "error: no window of this program for the key";
  // Logged only once the key was accepted, with the code in decimal: "key shift+tab" is logged as
  // "key shift+9" and the window.
  UiLog(std::string("key ") + (shift ? "shift+" : "") + std::to_string(vk) + " " + UiHandle(h));
  return "ok";
}

// The server and its clients each compute this for the socket name, so both must use the same
// constants and byte order or no client finds a running program. The multiplication wraps at 64
// bits.
uint64_t Fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Abstract socket address of process pid of the attached device; false when none is.
bool Address(uint32_t pid, sockaddr_un* a, socklen_t* len) {
  std::string dir = PlatDeviceDirString();
  if (dir.empty()) return false;
  char real[PATH_MAX];
  // Resolves links and relative parts, so two spellings of one device directory give the same
  // name. If that fails, the path is used as it is.
  if (realpath(dir.c_str(), real)) dir = real;
  char name[96];
  int n = snprintf(name, sizeof name, "qnzui.%016llx.%u", (unsigned long long)Fnv(dir), (unsigned)pid);
  if (n <= 0 || (size_t)n + 1 >= sizeof a->sun_path) return false;
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  // The length ends at the last name byte, since zeros after it would count as part of an abstract
  // name. With pid 1234 the name has 6 + 16 + 1 + 4 = 27 characters, plus the leading zero.
  memcpy(a->sun_path + 1, name, (size_t)n);  // leading 0: abstract, nothing left on disk
  *len = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + (size_t)n);
  return true;
}

// False covers both a timeout and a poll error. A hang-up counts as ready, so the recv or send
// that follows reports it. An interrupted wait starts again with the full time.
bool WaitFd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// Loops because send may take only part of the text. The timeout applies to each wait, so a slow
// peer that keeps reading isn't cut off.
bool WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    if (!WaitFd(fd, POLLOUT, kUiRequestTimeoutMs)) return false;
    // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE could end
    // the whole program.
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += (size_t)n;
  }
  return true;
}

// Reads until the peer closes (or a line end when untilLine), at most max bytes.
bool ReadAll(int fd, std::string* out, size_t max, bool untilLine) {
  char buf[4096];
  for (;;) {
    // Checked before waiting, so a client that sends its line and keeps its side open is still
    // served.
    if (untilLine && out->find('\n') != std::string::npos) return true;
    if (!WaitFd(fd, POLLIN, kUiRequestTimeoutMs)) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Text over the limit fails the read instead of being cut short. PlatUiRequest sends at most
    // 4095 characters plus the line end, which just fits the 4096 allowed for a request.
    if (out->size() + (size_t)n > max) return false;
    out->append(buf, (size_t)n);
  }
}

// The requests being served. At exit the listener and every open connection are shut
// down and the exit waits (bounded) until no request thread still runs: a request that
// arrives meanwhile is answered "error: exiting" instead of reading a program being torn
// down. The record is never destroyed, so a thread still running after the wait finds it.
struct Serving {
  // Guards closing, threads and conns.
  std::mutex mu;
  std::condition_variable idle;
  bool closing = false;
  // Set before the accept thread and the exit handler exist; -1 means there is nothing to shut
  // down.
  int listener = -1;
  int threads = 0;       // request threads alive
  std::set<int> conns;   // their connections
};
Serving& Served() {
  static Serving* s = new Serving;
  return *s;
}

void Answer1(int c) {
  Serving& s = Served();
  std::string req;
  if (ReadAll(c, &req, kUiMaxRequestBytes, true)) {
    size_t end = req.find('\n');
    // Only the first line is the command; bytes received after it are dropped.
    if (end != std::string::npos) req.resize(end);
    bool closing;
    {
      // The lock is held only to read the flag. Keeping it while the command runs would block the
      // accept loop and the other requests.
      std::lock_guard<std::mutex> l(s.mu);
      closing = s.closing;
    }
    WriteAll(c, closing ? std::string("error: exiting") : PlatUiCommand(req));
  }
  // The connection leaves the set and is closed under one lock. Otherwise StopServing could shut
  // down a descriptor number that had already been reused for something else.
  std::lock_guard<std::mutex> l(s.mu);
  s.conns.erase(c);
  close(c);
  if (--s.threads == 0) s.idle.notify_all();
}

void Serve(int listener) {
  Serving& s = Served();
  for (;;) {
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // A client that gave up before it was accepted must not end the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down at exit
    }
    // Each request on a thread of its own: a dump waits for the windows' threads to serve
    // it, and an answer must not wait behind it.
    std::unique_lock<std::mutex> l(s.mu);
    if (s.closing || s.threads >= kUiMaxRequestThreads) {
      const char* why = s.closing ? "error: exiting" : "error: busy";
      // Released before writing, because WriteAll may wait seconds for a slow client while
      // finishing requests need the lock.
      l.unlock();
      WriteAll(c, why);
      close(c);
      continue;
    }
    // Counted before the thread starts, so an exit that begins in between still waits for it.
    ++s.threads;
    s.conns.insert(c);
    l.unlock();
    std::thread(Answer1, c).detach();
  }
}

void StopServing() {
  Serving& s = Served();
  std::unique_lock<std::mutex> l(s.mu);
  // Set before anything is shut down, so a connection accepted from now on is turned away and not
  // added to the set.
  s.closing = true;
  // shutdown wakes the thread blocked in accept4 and leaves the descriptor number taken.
  if (s.listener >= 0) shutdown(s.listener, SHUT_RDWR);
  // A request not yet read ends at once; one being answered finishes its reply.
  for (int c : s.conns) shutdown(c, SHUT_RD);
  // The wait gives up the lock, which the request threads need to sign off.
  s.idle.wait_for(l, std::chrono::milliseconds(kUiExitWaitMs), [&] { return s.threads == 0; });
}

// The start is tried once per process. After a failure the result stays -1 and later calls return
// it without a new try.
std::once_flag g_started;
int g_startResult = -1;


}  // namespace

void UiAutomationAutoStart() {
  // A flag of its own: PlatUiAutomationStart runs inside this call and uses g_started, and
  // entering call_once again on the same flag would deadlock.
  static std::once_flag once;
  std::call_once(once, [] {
    const char* env = getenv(PLAT_UI_AUTOMATION_ENV);
    if (env && !strcmp(env, "1") && getenv("QNZ_DEVICE")) PlatUiAutomationStart();
  });
}

// Failures come back as text starting with "error: ", so the reply itself tells a caller whether
// the command worked.
std::string PlatUiCommand(const std::string& line) {
  std::vector<std::string> t;
  if (!Tokens(line, &t)) return "error: unclosed quote";
  if (t.empty()) return "error: empty command";
  if (t[0] == "dump" && t.size() == 1) return PlatUiDump();
  if (t[0] == "log" && t.size() == 1) return PlatUiLog();
  if (t[0] == "render" && t.size() == 1) return PlatUiRenderList();
  if (t[0] == "modals" && t.size() == 1) return std::to_string(PlatUiOpenModals());
  if (t[0] == "answer") return Answer(t);
  if (t[0] == "tap" && t.size() > 1 && t[1] == "double") {
    // Drops "tap" so that "double" stands in the command word's place: "tap double tray 7" reaches
    // Tap as double, tray, 7, with the same positions as "doubletap tray 7".
    std::vector<std::string> rest(t.begin() + 1, t.end());
    return Tap(rest, true);
  }
  if (t[0] == "tap") return Tap(t, false);
  if (t[0] == "doubletap") return Tap(t, true);
  if (t[0] == "key") return Key(t);
  return "error: unknown command '" + t[0] + "' (dump, log, render, modals, answer, tap, key)";
}

int PlatUiAutomationStart(void) {
  std::call_once(g_started, [] {
    sockaddr_un a;
    socklen_t len;
    if (!Address((uint32_t)getpid(), &a, &len)) return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The bind fails when the name is already taken.
    if (bind(fd, (sockaddr*)&a, len) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return;
    }
    // Stored before the thread starts and the exit handler is registered, since StopServing reads
    // it.
    Served().listener = fd;
    std::thread(Serve, fd).detach();
    atexit(StopServing);
    g_startResult = 0;
  });
  return g_startResult;
}

// 0 means a complete reply arrived, even one that says "error: ..."; -1 means a bad argument, no
// listener, a timeout or a reply over the limit.
int PlatUiRequest(DWORD pid, const std::string& line, std::string* reply) {
  sockaddr_un a;
  socklen_t len;
  // The server stops at the first line end, so a line holding one would be run only in part.
  if (!reply || line.find('\n') != std::string::npos || line.size() >= kUiMaxRequestBytes || !Address(pid, &a, &len))
    return -1;
  reply->clear();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = -1;
  if (connect(fd, (sockaddr*)&a, len) == 0 && WriteAll(fd, line + "\n")) {
    shutdown(fd, SHUT_WR);
    // The reply has no length or end mark; the server closing the connection ends it.
    if (ReadAll(fd, reply, kUiMaxReplyBytes, false)) rc = 0;
  }
  close(fd);
  return rc;
}

// Finds listeners by asking each process in the snapshot. The socket name includes the device, so
// programs serving on another device don't answer.
std::vector<DWORD> PlatUiListeners() {
  std::vector<DWORD> out;
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (s == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e;
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(s, &e); ok; ok = Process32NextW(s, &e)) {
    std::string r;
    // Any complete reply counts, so a program that answers "error: busy" is listed too.
    if (PlatUiRequest(e.th32ProcessID, "modals", &r) == 0) out.push_back(e.th32ProcessID);
  }
  CloseToolhelp32Snapshot(s);
  return out;
}
