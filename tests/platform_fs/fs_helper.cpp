// A second program for the cross-process tests: one file call per run, on the device
// named by QNZ_DEVICE, through the device host (QNZ_FS_HOST=1 from the test).
//   open PATH ACCESS(hex) DISPOSITION   -> exit code 0 or the system error number
//   write PATH TEXT                     -> create, write, close
//   hold PATH                           -> open for writing, write "held", print "holding", wait
//   move FROM TO
//   handoff PATH ROUNDS NAME            -> each round: wait for event NAME-go, open PATH to read
//                                          with no sharing, close it, set event NAME-done
//   race FOLDER ROUNDS                  -> opens, creates, deletes, renames, attribute calls and
//                                          searches inside FOLDER while another process swaps it
//                                          for a link; exit 1 when a call reached outside
#include <cstdio>
#include <string>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "qnzplat/platform.h"

namespace {

// The outside folder holds "f.txt" with "secret" and "outside-only.txt"; the device folder
// holds "f.txt" with "inside" and "m.txt". Any sight of the outside ones is an escape.
int Race(const std::u16string& folder, int rounds) {
  int escapes = 0, opened = 0;
  const std::u16string f = folder + u"\\f.txt";
  for (int i = 0; i < rounds; ++i) {
    HANDLE h = CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      char buf[16] = {0};
      DWORD n = 0;
      ReadFile(h, buf, sizeof buf - 1, &n, nullptr);
      CloseHandle(h);
      ++opened;
      if (std::strcmp(buf, "inside") != 0) {
        std::fprintf(stderr, "round %d: read \"%s\"\n", i, buf);
        ++escapes;
      }
    }
    std::u16string made = folder + u"\\n" + PlatUtf8ToWide(std::to_string(i).c_str()) + u".txt";
    h = CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD n = 0;
      WriteFile(h, "x", 1, &n, nullptr);
      CloseHandle(h);
    }
    DeleteFileW(made.c_str());
    std::u16string dir = folder + u"\\k";
    CreateDirectoryW(dir.c_str(), nullptr);
    RemoveDirectoryW(dir.c_str());
    // "m.txt" moves to "n.txt" and back, one way or the other each round.
    std::u16string m = folder + u"\\m.txt", n = folder + u"\\n.txt";
    if (!MoveFileW(m.c_str(), n.c_str())) MoveFileW(n.c_str(), m.c_str());
    SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
    GetFileAttributesW(f.c_str());
    WIN32_FIND_DATAW d;
    std::u16string all = folder + u"\\*";
    h = FindFirstFileW(all.c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        if (std::u16string(d.cFileName) == u"outside-only.txt") {
          std::fprintf(stderr, "round %d: a search listed the outside folder\n", i);
          ++escapes;
        }
      } while (FindNextFileW(h, &d));
      FindClose(h);
    }
  }
  std::printf("opened %d escapes %d\n", opened, escapes);
  return escapes ? 1 : 0;
}

// Hands a file back and forth with the test: every round it holds the file alone and closes
// it just before the test opens it alone too.
int Handoff(const std::u16string& path, int rounds, const std::string& name) {
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, PlatUtf8ToWide((name + "-go").c_str()).c_str());
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, PlatUtf8ToWide((name + "-done").c_str()).c_str());
  if (!go || !done) return 101;
  for (int i = 0; i < rounds; ++i) {
    if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 102;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return int(GetLastError());
    CloseHandle(h);
    SetEvent(done);
  }
  return 0;
}

}  // namespace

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
  if (!std::strcmp(argv[1], "delete")) return DeleteFileW(path.c_str()) ? 0 : int(GetLastError());
  if (!std::strcmp(argv[1], "race") && argc >= 4) return Race(path, std::atoi(argv[3]));
  if (!std::strcmp(argv[1], "handoff") && argc >= 5) return Handoff(path, std::atoi(argv[3]), argv[4]);
  return 100;
}
