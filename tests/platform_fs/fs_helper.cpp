// A second program for the cross-process tests: one file call per run, on the device
// named by QNZ_DEVICE, through the device host (QNZ_FS_HOST=1 from the test).
//   open PATH ACCESS(hex) DISPOSITION   -> exit code 0 or the system error number
//   write PATH TEXT                     -> create, write, close
//   hold PATH                           -> open for writing, write "held", print "holding", wait
//   move FROM TO
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "qnzplat/platform.h"

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::u16string path = PlatUtf8ToWide(argv[2]);
  if (!std::strcmp(argv[1], "open") && argc >= 5) {
    DWORD access = DWORD(std::strtoul(argv[3], nullptr, 16));
    DWORD disposition = DWORD(std::strtoul(argv[4], nullptr, 10));
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
    CloseHandle(h);
    return 0;
  }
  if (!std::strcmp(argv[1], "write") && argc >= 4) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
    DWORD n = 0;
    BOOL ok = WriteFile(h, argv[3], DWORD(std::strlen(argv[3])), &n, nullptr);
    CloseHandle(h);
    return ok ? 0 : int(GetLastError());
  }
  if (!std::strcmp(argv[1], "hold")) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
    DWORD n = 0;
    WriteFile(h, "held", 4, &n, nullptr);
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (!std::strcmp(argv[1], "move") && argc >= 4) {
    std::u16string to = PlatUtf8ToWide(argv[3]);
    return MoveFileW(path.c_str(), to.c_str()) ? 0 : int(GetLastError());
  }
  return 100;
}
