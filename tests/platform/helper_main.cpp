// A device program for the cross-process tests: each verb does one thing with the
// platform's objects and ends with an exit code the test checks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qnzplat/platform.h"

namespace {

std::u16string W(const char* s) { return PlatUtf8ToWide(s); }

void SetReady(const char* name) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, W(name).c_str());
  SetEvent(e);  // the handle stays open: the test may still be opening it
}

// Creates an object of `kind` by name; answers the handle (last error kept).
HANDLE CreateKind(const std::string& kind, const std::u16string& name, DWORD size) {
  if (kind == "event") return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (kind == "semaphore") return CreateSemaphoreW(nullptr, 0, 10, name.c_str());
  if (kind == "mutex") return CreateMutexW(nullptr, FALSE, name.c_str());
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
}

int Run(const std::vector<std::string>& a) {
  if (a.empty()) return 100;
  const std::string& verb = a[0];
  if (verb == "exit" && a.size() == 2) return atoi(a[1].c_str());
  if (verb == "sleep" && a.size() == 2) {
    Sleep((DWORD)atoi(a[1].c_str()));
    return 0;
  }
  if (verb == "cmdline") {
    // Exit 0 when the command line reads as expected (argv[1]).
    return PlatWideToUtf8(GetCommandLineW()) == "cmdline" ? 0 : 1;
  }
  if (verb == "create-again" && a.size() == 3) {
    // Opens an object the test made: 0 when it is the same object, with ERROR_ALREADY_EXISTS.
    HANDLE h = CreateKind(a[1], W(a[2].c_str()), 4096);
    if (!h) return 2;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 3;
    if (a[1] == "event") return SetEvent(h) ? 0 : 4;
    if (a[1] == "semaphore") return ReleaseSemaphore(h, 2, nullptr) ? 0 : 4;
    // The creator made 64 KiB; this opener asked for 4 KiB and must still see the whole object.
    unsigned char* v = (unsigned char*)MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!v) return 5;
    v[65535] = 0xA5;
    UnmapViewOfFile(v);
    return 0;
  }
  if (verb == "hold" && a.size() == 4) {
    // Creates an object, says so, then waits to be killed.
    HANDLE h = CreateKind(a[1], W(a[2].c_str()), 4096);
    if (!h || GetLastError() != 0) return 2;
    if (a[1] == "mapping") {
      unsigned char* v = (unsigned char*)MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0);
      if (!v) return 3;
      memset(v, 0x77, 4096);
    }
    SetReady(a[3].c_str());
    Sleep(INFINITE);
  }
  if (verb == "hold-mutex" && a.size() == 3) {
    HANDLE m = CreateMutexW(nullptr, TRUE, W(a[1].c_str()).c_str());
    if (!m) return 2;
    SetReady(a[2].c_str());
    Sleep(INFINITE);
  }
  if (verb == "set-event" && a.size() == 3) {
    HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, W(a[1].c_str()).c_str());
    if (!e) return 2;
    Sleep((DWORD)atoi(a[2].c_str()));
    return SetEvent(e) ? 0 : 3;
  }
  if (verb == "sem-echo" && a.size() == 4) {
    // Waits on the first semaphore and releases the second, n times.
    HANDLE in = CreateSemaphoreW(nullptr, 0, 0, W(a[1].c_str()).c_str());
    HANDLE out = CreateSemaphoreW(nullptr, 0, 0, W(a[2].c_str()).c_str());
    if (!in || !out) return 2;
    long n = atol(a[3].c_str());
    for (long i = 0; i < n; ++i) {
      if (WaitForSingleObject(in, 10000) != WAIT_OBJECT_0) return 3;
      if (!ReleaseSemaphore(out, 1, nullptr)) return 4;
    }
    return 0;
  }
  if (verb == "reg-writer" && a.size() == 3) {
    // Writes `count` values of its own under one shared key.
    HKEY k;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\PlatTest\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
      return 2;
    int count = atoi(a[2].c_str());
    for (int i = 0; i < count; ++i) {
      std::u16string name = W(("w" + a[1] + "-" + std::to_string(i)).c_str());
      DWORD v = (DWORD)i;
      if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, (const BYTE*)&v, sizeof v) != ERROR_SUCCESS) return 3;
    }
    RegCloseKey(k);
    return 0;
  }
  if (verb == "reg-churn" && a.size() == 2) {
    // Rewrites big values for ever (the test kills it mid-write); each value is one byte repeated.
    HKEY k;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\PlatTest\\Churn", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
      return 2;
    std::vector<BYTE> data(256 * 1024);
    SetReady(a[1].c_str());
    for (unsigned i = 0;; ++i) {
      memset(data.data(), (int)(i & 0xFF), data.size());
      std::u16string name = W(("v" + std::to_string(i % 4)).c_str());
      if (RegSetValueExW(k, name.c_str(), 0, REG_BINARY, data.data(), (DWORD)data.size()) != ERROR_SUCCESS) return 3;
    }
  }
  if (verb == "spawn-exit" && a.size() == 2) {
    // Starts a grandchild that exits with the code given; answers its exit code.
    std::u16string cmd = W(("exit " + a[1]).c_str());
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(u"\\Program Files\\Quendra Mobile\\plat_test_helper.exe", &cmd[0], nullptr, nullptr, FALSE,
                        0, nullptr, nullptr, nullptr, &pi))
      return 200;
    if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) return 201;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
  }
  return 100;
}

int HelperMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  std::vector<std::string> args;
  std::string line = PlatWideToUtf8(GetCommandLineW());
  size_t pos = 0;
  while (pos < line.size()) {
    size_t sp = line.find(' ', pos);
    if (sp == std::string::npos) sp = line.size();
    if (sp > pos) args.push_back(line.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return Run(args);
}

}  // namespace

int main(int argc, char** argv) { return PlatRunWinMain(argc, argv, HelperMain); }
