// Device processes: start by device path, process handles, termination, identities,
// snapshots, the command line and the program entry.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sys/device_internal.h"
#include "module/images.h"
#include "kernel/ktable.h"
#include "process/process_internal.h"
#include "qnzplat/device.h"
#include "qnzplat/kernel.h"
#include "qnzplat/module.h"
#include "qnzplat/process.h"
#include "qnzplat/wstr.h"

// Runs device programs as host processes behind Windows-style process calls. PlatSpawnOnDevice
// starts the host file and enters the child in the device's process table; a detached reaper
// thread, PlatReapOnDevice or the program's own KRecordSelfExit later notes its exit there. A
// handle carries table slot, pid and start time, from which KProcessEnded tells whether the
// process is over. Exit state changes under KLock, and EntryMatches checks a slot again once the
// lock has been dropped. In the child, PlatRunWinMain settles command line and image path,
// registers the process and calls the program.
extern char** environ;

namespace {

// Guards both strings below. Each is made on first use and never freed or replaced, so the pointer
// and the reference handed out stay good after the lock is dropped.
std::mutex g_selfLock;
std::u16string* g_commandLine = nullptr;
std::u16string* g_imagePath = nullptr;  // device path of this program

void CloseProcessHandle(PlatHandleObject* self) { delete (KProcessHandle*)self; }

PlatHandleObject* DupProcessHandle(PlatHandleObject* self) {
  KProcessHandle* d = new KProcessHandle(*(KProcessHandle*)self);
  return &d->base;
}

HANDLE MakeProcessHandle(KTable* t, int proc, uint32_t pid, uint64_t start) {
  KProcessHandle* h = new KProcessHandle();
  h->base.kind = kHandleProcess;
  h->base.close = CloseProcessHandle;
  h->base.duplicate = DupProcessHandle;
  h->table = t;
  h->proc = proc;
  h->pid = pid;
  h->start = start;
  HANDLE v = PlatHandleAlloc(&h->base);
  if (!v) delete h;
  return v;
}

// A slot can be reused and so can a pid, so a match needs pid and start time together. The test
// for a negative slot comes first because handles without a table entry carry -1.
bool EntryMatches(KTable* t, int proc, uint32_t pid, uint64_t start) {
  if (proc < 0) return false;
  KProcess& e = t->procs[proc];
  return e.used && e.pid == pid && e.start == start;
}

// Splits a command line on blanks outside double quotes (the quotes stay in the text).
std::vector<std::string> SplitArgs(const std::string& line) {
  // With -f "a b" c the result is three items: -f, "a b" with its quotes, and c. Runs of blanks
  // give no empty items, since any is set only by a kept character.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
      continue;
    }
    cur += c;
    any = true;
  }
  if (any) out.push_back(cur);
  return out;
}

// The caller holds the table lock, so search and claim are one step and the same process is not
// entered twice. An entry that is found keeps its image name; -1 means no slot could be claimed.
int FindOrAddEntry(KTable* t, uint32_t pid, uint64_t start, const std::u16string& image) {
  for (uint32_t i = 0; i < kProcessSlots; ++i) {
    KProcess& e = t->procs[i];
    if (e.used && e.pid == pid && e.start == start) return (int)i;
  }
  const int idx = KClaimProcessSlot(t, pid, start, KSelfPid());
  if (idx < 0) return -1;
  KProcess& e = t->procs[idx];
  size_t n = 0;
  for (; n < image.size() && n + 1 < kImageNameMax; ++n) e.image[n] = image[n];
  e.image[n] = 0;
  return idx;
}

// A normal exit gives the low 8 bits of the code, and a signal gives 128 plus its number, as
// shells do: SIGKILL, 9, becomes 137.
DWORD StatusToCode(int status) {
  if (WIFEXITED(status)) return (DWORD)WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128u + (DWORD)WTERMSIG(status);
  return 1;
}

}  // namespace

pid_t PlatSpawnOnDevice(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                        bool reap, int* procIndex, DWORD* err) {
  *err = 0;
  if (procIndex) *procIndex = -1;
  std::string host;
  if (!PlatImageLookup(dir, program, &host) || access(host.c_str(), X_OK) != 0) {
    *err = ERROR_FILE_NOT_FOUND;
    return -1;
  }
  KTable* t = KTableForDir(dir);
  if (!t) {
    *err = ERROR_GEN_FAILURE;
    return -1;
  }
  std::string key = PlatImageKey(program);
  if (key.find('.') == std::string::npos) key += ".exe";
  std::string devicePath = std::string(kInstallDirDevice) + "\\" + key;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    if (!strncmp(*e, "QNZ_DEVICE=", 11) || !strncmp(*e, "QNZ_IMAGE=", 10)) continue;
    envs.push_back(*e);
  }
  envs.push_back("QNZ_DEVICE=" + dir);
  envs.push_back("QNZ_IMAGE=" + devicePath);
  std::vector<char*> envp, argv;
  // Pointers are taken only after envs is complete; a later push_back could move the strings and
  // leave envp dangling.
  for (auto& s : envs) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string arg0 = host;
  std::vector<std::string> argsCopy = args;
  argv.push_back(&arg0[0]);
  for (auto& s : argsCopy) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    *err = ERROR_FILE_NOT_FOUND;
    return -1;
  }
  uint64_t start = KProcessStartTime((uint32_t)pid, true);
  KLock(t);
  // The child may have entered itself already through PlatRunWinMain, so an existing entry is
  // looked for before one is claimed.
  int idx = FindOrAddEntry(t, (uint32_t)pid, start, PlatUtf8ToWide(key));
  if (idx >= 0) {
    KProcess& e = t->procs[idx];
    if (reap) {
      e.reaperPid = KSelfPid();
      e.reaperStart = KSelfStart();
    }
    if (!start) e.exited = reap ? 0 : 1;  // gone already (reaping records the code)
  }
  KSignal(t);
  KUnlock(t);
  {
    PlatScopedDevice scope(dir);
    std::string line = "start " + std::to_string(pid) + " " + devicePath;
    PlatDeviceLog("processes", line.c_str());
  }
  if (procIndex) *procIndex = idx;
  if (reap) {
    std::thread([t, pid, idx, start] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      KLock(t);
      // The slot may have gone to another process while waitpid blocked, so it is matched again
      // under the lock.
      if (idx >= 0 && EntryMatches(t, idx, (uint32_t)pid, start)) KRecordExit(t, idx, StatusToCode(status), true);
      KUnlock(t);
    }).detach();
  }
  return pid;
}

// A negative timeout blocks in waitpid, zero looks once, and a positive one polls about every 2 ms
// until the deadline. On time-out the child is left unreaped, so the call can be repeated.
int PlatReapOnDevice(const std::string& dir, pid_t pid, int timeoutMs, DWORD* exitCode) {
  uint64_t deadline = KNowMs() + (timeoutMs < 0 ? 0 : (uint64_t)timeoutMs);
  int status = 0;
  uint64_t start = KProcessStartTime((uint32_t)pid, true);
  for (;;) {
    pid_t r = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) {
      if (KNowMs() >= deadline) return 1;
      usleep(2000);
    }
  }
  DWORD code = StatusToCode(status);
  KTable* t = KTableForDir(dir);
  if (t) {
    KLock(t);
    for (uint32_t i = 0; i < kProcessSlots; ++i) {
      KProcess& e = t->procs[i];
      // The start time settles which entry is meant; when it could not be read, the pid alone must
      // do. An entry not yet marked exited is also taken, whatever its start time.
      if (e.used && e.pid == (uint32_t)pid && (e.start == start || !start || !e.exited)) {
        // The wait status holds only 8 bits: a program that returned 259 shows up as 3, while the
        // table can hold the full 259.
        if (e.hasExitCode && WIFEXITED(status)) code = e.exitCode;  // the program's own DWORD
        else KRecordExit(t, (int)i, code, false);
        e.exited = 1;
        KSignal(t);
        break;
      }
    }
    KUnlock(t);
  }
  if (exitCode) *exitCode = code;
  return 0;
}

// The callers here hold the table lock and clear poll first, as this function only ever sets it.
// It turns true when the answer rests on probing the process rather than on the table's exited
// mark.
bool KProcessEnded(KProcessHandle* h, bool* poll) {
  KTable* t = h->table;
  if (h->proc < 0) {
    *poll = true;
    return KProcessStart(h->pid) != h->start;
  }
  if (!EntryMatches(t, h->proc, h->pid, h->start)) return true;  // entry reused: long gone
  KProcess& e = t->procs[h->proc];
  if (e.exited) return true;
  *poll = true;
  if (KProcessAlive(t, h->proc)) return false;
  // Its parent reaps it and records the exit code: wait for that while the parent lives.
  if (e.reaperPid && KProcessStart(e.reaperPid) == e.reaperStart) return false;
  return true;
}

// Stores the full 32-bit code, which the host's exit status could not carry. Without a device or a
// table slot of its own there is nowhere to record it, and the call does nothing.
void KRecordSelfExit(uint32_t code) {
  std::string dir = PlatDeviceDirString();
  if (dir.empty()) return;
  KTable* t = KTableForDir(dir);
  if (!t || t->selfProc < 0) return;
  KLock(t);
  KRecordExit(t, t->selfProc, code, false);
  KUnlock(t);
}

BOOL CreateProcessW(LPCWSTR imagePath, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                    LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION pi) {
  if (pi) memset(pi, 0, sizeof *pi);
  if (!imagePath || !imagePath[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string dir = PlatDeviceDirString();
  if (dir.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // no device: nothing is installed
    return FALSE;
  }
  // The help viewer belongs to the system, not to the device's programs: the request is
  // recorded (DEVICE/log/help.log) and nothing runs.
  if (!WStrICmp(imagePath, u"\\windows\\peghelp.exe")) {
    std::string line = "start " + PlatWideToUtf8(imagePath) + " " + (commandLine ? PlatWideToUtf8(commandLine) : "");
    PlatDeviceLog("help", line.c_str());
    SetLastError(0);
    return TRUE;
  }
  std::vector<std::string> args = SplitArgs(commandLine ? PlatWideToUtf8(commandLine) : std::string());
  int idx = -1;
  DWORD err = 0;
  pid_t pid = PlatSpawnOnDevice(dir, PlatWideToUtf8(imagePath), args, true, &idx, &err);
  if (pid < 0) {
    SetLastError(err);
    return FALSE;
  }
  KTable* t = KTableForDir(dir);
  uint64_t start = idx >= 0 ? t->procs[idx].start : KProcessStart((uint32_t)pid);
  if (pi) {
    pi->hProcess = MakeProcessHandle(t, idx, (uint32_t)pid, start);
    pi->hThread = nullptr;
    pi->dwProcessId = (DWORD)pid;
    pi->dwThreadId = (DWORD)pid;
  }
  SetLastError(0);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  PlatHandleObject* o = PlatHandleAcquire(process, kHandleProcess);
  if (!o) return FALSE;
  KProcessHandle* h = (KProcessHandle*)o;
  KLock(h->table);
  bool poll = false;
  DWORD code = STILL_ACTIVE;
  if (KProcessEnded(h, &poll)) {
    code = 1;  // ended without a recorded code
    if (EntryMatches(h->table, h->proc, h->pid, h->start) && h->table->procs[h->proc].hasExitCode)
      code = h->table->procs[h->proc].exitCode;
  }
  KUnlock(h->table);
  PlatHandleRelease(o);
  if (exitCode) *exitCode = code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == GetCurrentProcess()) PlatExitProcessNow(exitCode);
  PlatHandleObject* o = PlatHandleAcquire(process, kHandleProcess);
  if (!o) return FALSE;
  KProcessHandle* h = (KProcessHandle*)o;
  KTable* t = h->table;
  if (h->pid == KSelfPid() && h->start == KSelfStart()) {
    PlatHandleRelease(o);
    PlatExitProcessNow(exitCode);
  }
  KLock(t);
  bool poll = false;
  bool ended = KProcessEnded(h, &poll);
  bool inTable = EntryMatches(t, h->proc, h->pid, h->start);
  if (!ended && inTable) {
    KProcess& e = t->procs[h->proc];
    e.hasExitCode = 1;  // the terminator's code wins over whatever the program was about to return
    e.exitCode = exitCode;
  }
  // The lock is let go before the kill and the wait, as the reaper needs it to record the exit.
  KUnlock(t);
  if (ended) {
    PlatHandleRelease(o);
    SetLastError(ERROR_ACCESS_DENIED);  // already ended
    return FALSE;
  }
  // The start time is compared right before the signal so that a reused pid is spared, and pid 0
  // is refused because kill would then hit the whole process group.
  if (h->pid > 0 && h->start && KProcessStart(h->pid) == h->start) kill((pid_t)h->pid, SIGKILL);
  // Return once it is gone, so what it held is free for the caller.
  for (int i = 0; h->start && i < 5000 && KProcessStart(h->pid) == h->start; ++i) usleep(1000);
  KLock(t);
  if (inTable && EntryMatches(t, h->proc, h->pid, h->start)) {
    t->procs[h->proc].exited = 1;
    KSignal(t);
  }
  KUnlock(t);
  PlatHandleRelease(o);
  return TRUE;
}

// Looks for a live table entry first. A process outside the table still gets a handle, with slot
// -1 and its start time, and KProcessEnded then judges it by that time alone.
HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
  KTable* t = KTableCurrent();
  if (!t) return nullptr;
  int found = -1;
  uint64_t start = KProcessStart(pid);
  KLock(t);
  for (uint32_t i = 0; i < kProcessSlots; ++i) {
    KProcess& e = t->procs[i];
    if (e.used && e.pid == pid && KProcessAlive(t, (int)i)) {
      found = (int)i;
      start = e.start;
      break;
    }
  }
  KUnlock(t);
  if (found < 0 && !start) {
    SetLastError(ERROR_INVALID_PARAMETER);  // no such process
    return nullptr;
  }
  return MakeProcessHandle(t, found, pid, start);
}

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return KSelfPid();
  PlatHandleObject* o = PlatHandleAcquire(process, kHandleProcess);
  if (!o) return 0;
  DWORD pid = ((KProcessHandle*)o)->pid;
  PlatHandleRelease(o);
  return pid;
}

// Pairs the pid with its start time, so a stored identity can be told from a later process with
// the same pid. A start time of 0 means no such process.
BOOL PlatGetProcessIdentity(DWORD pid, PLAT_PROCESS_IDENTITY* identity) {
  uint64_t start = KProcessStart(pid);
  if (!start || !identity) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  identity->pid = pid;
  identity->startTime = start;
  return TRUE;
}

BOOL PlatGetCurrentProcessIdentity(PLAT_PROCESS_IDENTITY* identity) {
  if (!identity) return FALSE;
  identity->pid = KSelfPid();
  identity->startTime = KSelfStart();
  return TRUE;
}

// The name set by PlatSpawnOnDevice wins. Otherwise it is built from the running file: a binary
// /x/demo gives the install directory plus \demo.exe, and the word program is used if the link
// cannot be read.
const std::u16string& PlatSelfImagePath() {
  std::lock_guard<std::mutex> g(g_selfLock);
  if (!g_imagePath) {
    const char* env = getenv("QNZ_IMAGE");
    std::string path;
    if (env && *env) {
      path = env;
    } else {
      char buf[4096];
      ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
      std::string base = n > 0 ? std::string(buf, (size_t)n) : std::string("program");
      size_t cut = base.rfind('/');
      if (cut != std::string::npos) base = base.substr(cut + 1);
      path = std::string(kInstallDirDevice) + "\\" + base + ".exe";
    }
    g_imagePath = new std::u16string(PlatUtf8ToWide(path));
  }
  return *g_imagePath;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size) {
  std::u16string path;
  if (module && module != PlatSelfModuleHandle()) {
    if (!PlatModuleDevicePath(module, &path)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
  } else {
    path = PlatSelfImagePath();
  }
  if (!out || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  size_t n = WStrCopyN(out, path.c_str(), size);
  if (n < path.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return (DWORD)n;
}

// Text cached by PlatRunWinMain is returned if it is there. Otherwise the kernel's list, which
// separates arguments with zero bytes, is converted: demo, -a, b loses the program name and
// becomes -a b.
LPWSTR GetCommandLineW(void) {
  std::lock_guard<std::mutex> g(g_selfLock);
  if (!g_commandLine) {
    std::string text, all;
    PlatReadFile("/proc/self/cmdline", &all, 1u << 20);
    size_t first = all.find('\0');
    if (first != std::string::npos) {
      std::string rest = all.substr(first + 1);
      for (size_t i = 0; i < rest.size(); ++i) text += rest[i] ? rest[i] : ' ';
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    g_commandLine = new std::u16string(PlatUtf8ToWide(text));
  }
  return &(*g_commandLine)[0];
}

int PlatRunWinMain(int argc, char** argv, PLAT_WINMAIN winMain) {
  {
    std::string line;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) line += ' ';
      line += argv[i];
    }
    // This block must close before PlatSelfImagePath is called, which takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> g(g_selfLock);
    if (!g_commandLine) g_commandLine = new std::u16string(PlatUtf8ToWide(line));
  }
  // Read and cached before the variable is removed; the other way round, the name given by the
  // parent would be lost.
  const std::u16string& image = PlatSelfImagePath();
  unsetenv("QNZ_IMAGE");  // belongs to this program, not to its children
  std::string dir = PlatDeviceDirString();
  if (!dir.empty()) {
    KTable* t = KTableForDir(dir);
    if (t) {
      size_t cut = image.rfind(u'\\');
      std::u16string base = cut == std::u16string::npos ? image : image.substr(cut + 1);
      KLock(t);
      KRegisterSelf(t, base.c_str());
      KUnlock(t);
    }
  }
  int rc = winMain(PlatSelfModuleHandle(), nullptr, GetCommandLineW(), 1);
  KRecordSelfExit((uint32_t)rc);
  return rc;
}
