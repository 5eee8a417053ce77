// A device program for the notification tests: changes files through the device's file
// calls, or runs and answers its clock reading whenever the test asks.
#include <stdio.h>

#include <string>
#include <vector>

#include "qnzplat/platform.h"

namespace {

std::u16string W(const std::string& s) { return PlatUtf8ToWide(s); }

int WriteText(const std::string& path, const std::string& text) {
  HANDLE f = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD n = 0;
  BOOL ok = WriteFile(f, text.data(), (DWORD)text.size(), &n, nullptr);
  CloseHandle(f);
  return ok && n == text.size() ? 0 : 2;
}

uint64_t Seconds(const SYSTEMTIME& st) {
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  return ((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime) / 10000000ull;
}

// clock ASK DONE: at each pulse of ASK writes "UTC LOCAL" (seconds since 1601) to
// \Temp\clock.txt and sets DONE; runs until killed.
int Clock(const std::string& ask, const std::string& done) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, W(ask).c_str());
  HANDLE d = CreateEventW(nullptr, FALSE, FALSE, W(done).c_str());
  if (!a || !d) return 1;
  for (;;) {
    if (WaitForSingleObject(a, 60000) != WAIT_OBJECT_0) return 2;
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    char line[64];
    snprintf(line, sizeof line, "%llu %llu", (unsigned long long)Seconds(utc), (unsigned long long)Seconds(local));
    if (WriteText("\\Temp\\clock.txt", line) != 0) return 3;
    SetEvent(d);
  }
}

int Run(const std::vector<std::string>& a) {
  if (a.size() == 3 && a[0] == "write") return WriteText(a[1], a[2]);
  if (a.size() == 3 && a[0] == "move") return MoveFileW(W(a[1]).c_str(), W(a[2]).c_str()) ? 0 : 1;
  if (a.size() == 2 && a[0] == "delete") return DeleteFileW(W(a[1]).c_str()) ? 0 : 1;
  if (a.size() == 2 && a[0] == "mkdir") return CreateDirectoryW(W(a[1]).c_str(), nullptr) ? 0 : 1;
  if (a.size() == 3 && a[0] == "clock") return Clock(a[1], a[2]);
  return 100;
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<std::string> args(argv + 1, argv + argc);
  static int code = 0;
  PlatRunWinMain(argc, argv, [](HINSTANCE, HINSTANCE, LPWSTR, int) -> int {
    code = Run(args);
    return code;
  });
  return code;
}
