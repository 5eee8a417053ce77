// A device program for the filter's tests, run as its own process:
//   hold              takes the event server instance and keeps it until killed
//   cat PATH          opens PATH for reading and reads it; exit 0, else the last error
//   write PATH        writes the standard test file to PATH (created), closes; exit as cat
//   writeall PATH     writes the test file into the existing PATH through a GENERIC_ALL handle
//   clean PATH        writes a clean line to PATH; exit as cat
//   move FROM TO      renames; exit as cat
//   openmany N PATH   opens PATH N times for reading; exit 0 when every open worked
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../support/kvorn_channel.h"
#include "include/oqnzfsd.h"
#include "qnzplat/platform.h"

namespace {

std::u16string W(const char* s) { return PlatUtf8ToWide(s); }

int Fail() {
  const DWORD e = GetLastError();
  return e ? (int)e : 1;
}

int Cat(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  CloseHandle(h);
  return 0;
}

int Write(const std::u16string& path, const std::string& bytes, DWORD access = GENERIC_WRITE,
          DWORD disposition = CREATE_ALWAYS) {
  HANDLE h = CreateFileW(path.c_str(), access, 0, nullptr, disposition, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  DWORD n = 0;
  const BOOL ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
  CloseHandle(h);
  return ok ? 0 : Fail();
}

int Hold() {
  HMODULE m = LoadLibraryW(OQNZFSD_LIBRARY_NAME);
  if (!m) return 2;
  auto get = reinterpret_cast<PFN_FSHGetServerInstance>(GetProcAddressW(m, u"FSHGetServerInstance"));
  if (!get || !get()) return 3;
  for (;;) Sleep(1000);
}

int Main(int argc, char** argv) {
  if (argc >= 2 && !strcmp(argv[1], "hold")) return Hold();
  if (argc >= 3 && !strcmp(argv[1], "cat")) return Cat(W(argv[2]));
  if (argc >= 3 && !strcmp(argv[1], "write")) return Write(W(argv[2]), qnztest::StandardTestFileBytes());
  if (argc >= 3 && !strcmp(argv[1], "writeall"))
    return Write(W(argv[2]), qnztest::StandardTestFileBytes(), GENERIC_ALL, OPEN_EXISTING);
  if (argc >= 3 && !strcmp(argv[1], "clean")) return Write(W(argv[2]), "just a clean line\n");
  if (argc >= 4 && !strcmp(argv[1], "move")) return MoveFileW(W(argv[2]).c_str(), W(argv[3]).c_str()) ? 0 : Fail();
  if (argc >= 4 && !strcmp(argv[1], "openmany")) {
    const int n = atoi(argv[2]);
    int bad = 0;
    for (int i = 0; i < n; ++i) bad += Cat(W(argv[3])) != 0;
    return bad ? 1 : 0;
  }
  return 64;
}

int gArgc;
char** gArgv;
int WinMainEntry(HINSTANCE, HINSTANCE, LPWSTR, int) { return Main(gArgc, gArgv); }

}  // namespace

int main(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
  return PlatRunWinMain(argc, argv, WinMainEntry);
}
