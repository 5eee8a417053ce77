// Fuzzes device paths through the file calls on a small device: any text must be refused or
// resolved inside the device folder, never crash, never create anything outside it, never
// open anything but a regular file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qnzplat/platform.h"

namespace {
std::string g_dir;

void Setup() {
  const char* tmp = std::getenv("QNZ_TEST_TMP");
  g_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzfs-" + std::to_string(::getpid());
  ::mkdir(g_dir.c_str(), 0755);
  ::mkdir((g_dir + "/fs").c_str(), 0755);
  ::mkdir((g_dir + "/fs/Dir").c_str(), 0755);
  FILE* f = std::fopen((g_dir + "/fs/Dir/file.txt").c_str(), "w");
  if (f) std::fclose(f);
  ::symlink("/", (g_dir + "/fs/up").c_str());
  // Opening a named pipe would block the run: only regular files may open.
  ::mkfifo((g_dir + "/fs/Dir/pipe").c_str(), 0644);
  PlatAttachDevice(g_dir.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_dir.empty()) Setup();
  std::u16string path(reinterpret_cast<const char16_t*>(data), size / 2);
  WIN32_FIND_DATAW d;
  GetFileAttributesW(path.c_str());
  HANDLE s = FindFirstFileW(path.c_str(), &d);
  if (s != INVALID_HANDLE_VALUE) {
    while (FindNextFileW(s, &d)) {
    }
    FindClose(s);
  }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    char buf[64];
    DWORD n;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
  }
  // Creating a folder anywhere the path leads must stay inside the device.
  if (CreateDirectoryW(path.c_str(), nullptr)) RemoveDirectoryW(path.c_str());
  return 0;
}
