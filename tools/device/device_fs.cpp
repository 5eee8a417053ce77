// Device tool verbs for the device host, file operations on a device and storage cards:
// start, status, fs, card. File operations use the platform's own file calls, so a filter
// registered on the device sees them as it sees a program's.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qnzplat/platform.h"
#include "verbs.h"

namespace {

// Starts and reports on the device host, works on device files and keeps the list of storage
// cards. Each verb checks its argument count and attaches to the device first, since the calls
// after that are given no device folder. VerbFs passes an operation to a helper or straight to a
// platform call; failed platform calls report through Fail, which gives 1, and wrong usage through
// Usage, which gives 2. VerbCard reads the card list from a setting, changes it in memory, writes
// it back whole and then tells the host.
const struct {
  DWORD code;
  const char* name;
} kErrorNames[] = {
    {ERROR_FILE_NOT_FOUND, "file not found"},
    {ERROR_PATH_NOT_FOUND, "path not found"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_INVALID_HANDLE, "invalid handle"},
    {ERROR_NO_MORE_FILES, "no more files"},
    {ERROR_SHARING_VIOLATION, "sharing violation"},
    {ERROR_FILE_EXISTS, "file exists"},
    {ERROR_INVALID_PARAMETER, "invalid parameter"},
    {ERROR_DISK_FULL, "disk full"},
    {ERROR_INVALID_NAME, "invalid name"},
    {ERROR_DIR_NOT_EMPTY, "directory not empty"},
    {ERROR_ALREADY_EXISTS, "already exists"},
    {ERROR_FILENAME_EXCED_RANGE, "name too long"},
    {ERROR_DIRECTORY, "not a directory"},
    {ERROR_DEVICE_NOT_AVAILABLE, "device not available"},
};

// Takes the last error before it prints, since later calls may replace it. A code that is not in
// the table is still shown by number, as a system error.
int Fail(const char* what) {
  DWORD e = GetLastError();
  const char* name = "system error";
  for (const auto& n : kErrorNames)
    if (n.code == e) name = n.name;
  std::fprintf(stderr, "qnz device: %s: error %u (%s)\n", what, e, name);
  return 1;
}

int Usage(const char* text) {
  std::fprintf(stderr, "usage: qnz device %s\n", text);
  return 2;
}

bool Attach(const char* dir) {
  if (PlatAttachDevice(dir) == 0) return true;
  std::fprintf(stderr, "qnz device: %s is not a device (no fs/ folder)\n", dir);
  return false;
}

std::u16string W(const char* s) { return PlatUtf8ToWide(s); }

// Prints one column per listed bit, with a dash where it is off, then the raw value: a hidden
// folder, 0x10 | 0x02, gives "d-h----- 00000012". Bits without a letter show only in the hex.
std::string AttributeText(DWORD a) {
  static const struct {
    DWORD bit;
    char letter;
  } kBits[] = {{FILE_ATTRIBUTE_DIRECTORY, 'd'}, {FILE_ATTRIBUTE_READONLY, 'r'}, {FILE_ATTRIBUTE_HIDDEN, 'h'},
               {FILE_ATTRIBUTE_SYSTEM, 's'},    {FILE_ATTRIBUTE_ARCHIVE, 'a'},  {FILE_ATTRIBUTE_TEMPORARY, 't'},
               {FILE_ATTRIBUTE_INROM, 'R'},     {FILE_ATTRIBUTE_ROMMODULE, 'M'}};
  std::string out;
  for (const auto& b : kBits) out += (a & b.bit) ? b.letter : '-';
  char hex[16];
  std::snprintf(hex, sizeof hex, " %08x", a);
  return out + hex;
}

// A folder is listed by its contents: "\windows" becomes "\windows\*", and "\" becomes "\*". A
// file name or a pattern is searched for as given.
int List(const char* path) {
  std::u16string pattern = W(path);
  DWORD a = GetFileAttributesW(pattern.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    if (pattern.empty() || pattern.back() != u'\\') pattern += u'\\';
    pattern += u'*';
  }
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(pattern.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND && a != INVALID_FILE_ATTRIBUTES) return 0;  // an empty folder
    return Fail("ls");
  }
  do {
    unsigned long long size = (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    std::printf("%s %12llu %s\n", AttributeText(d.dwFileAttributes).c_str(), size,
                PlatWideToUtf8(d.cFileName).c_str());
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return 0;
}

int Stat(const char* path) {
  std::u16string p = W(path);
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Fail("stat");
  std::printf("attributes %s\n", AttributeText(a).c_str());
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail("stat");
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return Fail("stat");
    std::printf("size %llu\n", (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    std::printf("written %08x%08x\n", info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  }
  return 0;
}

// Copies between a device file and a host stream.
int ToHost(const char* path, FILE* out, const char* what) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(what);
  std::vector<char> buf(64 * 1024);
  DWORD got = 0;
  BOOL ok;
  // A read that succeeds with no bytes is the end of the file; a read that fails ends the loop
  // with ok false, which is how the two are told apart below.
  while ((ok = ReadFile(h, buf.data(), DWORD(buf.size()), &got, nullptr)) && got) {
    if (std::fwrite(buf.data(), 1, got, out) != got) {
      CloseHandle(h);
      std::fprintf(stderr, "qnz device: %s: cannot write the host file\n", what);
      return 1;
    }
  }
  if (!ok) {
    // Fail must run before CloseHandle, which could replace the error it reports.
    int rc = Fail(what);
    CloseHandle(h);
    return rc;
  }
  CloseHandle(h);
  return 0;
}

// A device file to a host file: written beside it and renamed over it when whole, so a
// failed copy leaves no file behind (and an existing one as it was).
int Get(const char* path, const char* hostFile) {
  // The temporary file sits in the target's folder because rename works only within one file
  // system.
  std::string tmp = std::string(hostFile) + ".qnzget-XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!out) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "qnz device: get: cannot write %s\n", hostFile);
    return 1;
  }
  // The mask can be read only by setting it, so it is set to 0 and put straight back. mkstemp
  // makes the file with mode 0600; with a mask of 022 the chmod gives 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);  // as a file the tool created itself
  int rc = ToHost(path, out, "get");
  // fclose writes out what is still buffered, so its failure means an incomplete file and must
  // stop the rename.
  if (std::fclose(out) != 0 && !rc) rc = 1;
  if (!rc && std::rename(tmp.c_str(), hostFile) != 0) {
    std::fprintf(stderr, "qnz device: get: cannot write %s\n", hostFile);
    rc = 1;
  }
  if (rc) unlink(tmp.c_str());
  return rc;
}

// The host file is opened first: CREATE_ALWAYS empties an existing device file, so a wrong host
// path must fail before that call.
int FromHost(const char* hostFile, const char* path) {
  FILE* in = std::fopen(hostFile, "rb");
  if (!in) {
    std::fprintf(stderr, "qnz device: put: cannot read %s\n", hostFile);
    return 1;
  }
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fclose(in);
    return Fail("put");
  }
  std::vector<char> buf(64 * 1024);
  size_t n;
  int rc = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
    DWORD put = 0;
    if (!WriteFile(h, buf.data(), DWORD(n), &put, nullptr) || put != n) {
      rc = Fail("put");
      break;
    }
  }
  std::fclose(in);
  if (!CloseHandle(h) && !rc) rc = Fail("put");
  return rc;
}

// With only a path it prints the attributes. Otherwise the changes are applied from left to right
// to the present ones, and the result is set once at the end, so an unknown flag leaves the file
// as it was.
int Attrib(int argc, char** argv) {
  std::u16string p = W(argv[0]);
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Fail("attrib");
  if (argc == 1) {
    std::printf("%s %s\n", AttributeText(a).c_str(), argv[0]);
    return 0;
  }
  static const struct {
    char letter;
    DWORD bit;
  } kFlags[] = {{'r', FILE_ATTRIBUTE_READONLY}, {'h', FILE_ATTRIBUTE_HIDDEN},    {'s', FILE_ATTRIBUTE_SYSTEM},
                {'a', FILE_ATTRIBUTE_ARCHIVE},  {'t', FILE_ATTRIBUTE_TEMPORARY}, {'m', FILE_ATTRIBUTE_ROMMODULE}};
  // These three are left out of the value written back: the first two describe what the file is,
  // and FILE_ATTRIBUTE_NORMAL is valid only alone.
  DWORD keep = a & ~DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_INROM | FILE_ATTRIBUTE_NORMAL);
  for (int i = 1; i < argc; ++i) {
    const char* f = argv[i];
    bool known = false;
    for (const auto& k : kFlags) {
      if ((f[0] == '+' || f[0] == '-') && f[1] == k.letter && !f[2]) {
        keep = f[0] == '+' ? (keep | k.bit) : (keep & ~k.bit);
        known = true;
      }
    }
    if (!known) return Usage("fs DIR attrib PATH [+r|-r|+h|-h|+s|-s|+a|-a|+t|-t|+m|-m ...]");
  }
  // Clearing the last attribute gives 0, which is written as FILE_ATTRIBUTE_NORMAL: -a on a file
  // that has only the archive bit does this.
  if (!SetFileAttributesW(p.c_str(), keep ? keep : FILE_ATTRIBUTE_NORMAL)) return Fail("attrib");
  return 0;
}

// "Name=hostdir" items of the storage_cards setting.
std::vector<std::pair<std::string, std::string>> Cards() {
  std::vector<std::pair<std::string, std::string>> out;
  char buf[8192];
  if (PlatDeviceSetting("storage_cards", buf, sizeof buf) < 0) return out;
  std::string s = buf;
  size_t pos = 0;
  // "Main=/a;SD" gives (Main, /a) and (SD, empty). An item splits at its first '=', so a host path
  // may contain more of them. Empty text and a trailing ';' add nothing.
  while (pos <= s.size()) {
    size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(pos, end - pos);
    size_t eq = item.find('=');
    if (!item.empty()) out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  return PlatUtf8ToWide(a).size() == PlatUtf8ToWide(b).size() &&
         WStrICmp(PlatUtf8ToWide(a).c_str(), PlatUtf8ToWide(b).c_str()) == 0;
}

}  // namespace

int VerbStart(int argc, char** argv) {
  if (argc < 1) return Usage("start DIR");
  if (!Attach(argv[0])) return 1;
  // Programs on a started device send their file calls to its host.
  PlatSetDeviceSetting("fs_host", "1");
  if (PlatFsHostStart(1) != 0) {
    std::fprintf(stderr, "qnz device: the device host did not start (see %s/log/fshost.log)\n", argv[0]);
    return 1;
  }
  std::printf("device host running (pid %u)\n", PlatFsHostPid());
  return 0;
}

int VerbStatus(int argc, char** argv) {
  if (argc < 1) return Usage("status DIR");
  if (!Attach(argv[0])) return 1;
  DWORD pid = PlatFsHostPid();
  if (pid) {
    std::printf("device host: running (pid %u)\n", pid);
    char text[8192];
    if (PlatFsStatusText(text, sizeof text) > 0) std::fputs(text, stdout);
  } else {
    std::printf("device host: not running\n");
  }
  std::fflush(stdout);
  VerbPs(argc, argv);
  return 0;
}

int VerbFs(int argc, char** argv) {
  const char* usage = "fs DIR ls|stat|cat|put|get|cp|mv|rm|mkdir|attrib ...";
  if (argc < 3) return Usage(usage);
  if (!Attach(argv[0])) return 1;
  std::string op = argv[1];
  char** a = argv + 2;
  int n = argc - 2;
  if (op == "ls") return List(a[0]);
  if (op == "stat") return Stat(a[0]);
  if (op == "cat") return ToHost(a[0], stdout, "cat");
  if (op == "mkdir") return CreateDirectoryW(W(a[0]).c_str(), nullptr) ? 0 : Fail("mkdir");
  if (op == "rm") {
    std::u16string p = W(a[0]);
    // Folders and files are removed by different calls. RemoveDirectoryW takes only an empty
    // folder, so rm does not delete a tree.
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      return RemoveDirectoryW(p.c_str()) ? 0 : Fail("rm");
    return DeleteFileW(p.c_str()) ? 0 : Fail("rm");
  }
  if (op == "attrib") return Attrib(n, a);
  // The operations above need one path, those below two.
  if (n < 2) return Usage(usage);
  if (op == "put") return FromHost(a[0], a[1]);
  if (op == "get") return Get(a[0], a[1]);
  // FALSE lets cp replace an existing file; MoveFileW fails when the target exists.
  if (op == "cp") return CopyFileW(W(a[0]).c_str(), W(a[1]).c_str(), FALSE) ? 0 : Fail("cp");
  if (op == "mv") return MoveFileW(W(a[0]).c_str(), W(a[1]).c_str()) ? 0 : Fail("mv");
  return Usage(usage);
}

int VerbCard(int argc, char** argv) {
  const char* usage = "card DIR insert|eject NAME [HOSTDIR]";
  if (argc < 3) return Usage(usage);
  if (!Attach(argv[0])) return 1;
  std::string op = argv[1], name = argv[2];
  // '=' and ';' separate the parts of the stored list, so a name with one of them could not be
  // read back by Cards.
  if (name.empty() || name.find_first_of("=;\\/") != std::string::npos) {
    std::fprintf(stderr, "qnz device: card: '%s' is not a card name\n", name.c_str());
    return 2;
  }
  auto cards = Cards();
  size_t at = cards.size();
  for (size_t i = 0; i < cards.size(); ++i)
    if (SameName(cards[i].first, name)) at = i;
  if (op == "insert") {
    if (at != cards.size()) {
      std::fprintf(stderr, "qnz device: card: %s is already inserted\n", name.c_str());
      return 1;
    }
    std::string host;
    if (argc > 3) {
      char real[PATH_MAX];
      struct stat st;
      // realpath gives an absolute path, so the setting does not depend on the folder the tool was
      // run in. A ';' in it would split the item in two when the list is read.
      if (!realpath(argv[3], real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode) || std::strchr(real, ';')) {
        std::fprintf(stderr, "qnz device: card: %s is not a usable folder\n", argv[3]);
        return 1;
      }
      host = real;
    }
    cards.emplace_back(name, host);
  } else if (op == "eject") {
    if (at == cards.size()) {
      std::fprintf(stderr, "qnz device: card: %s is not inserted\n", name.c_str());
      return 1;
    }
    cards.erase(cards.begin() + long(at));
  } else {
    return Usage(usage);
  }
  std::string value;
  // Joined without a leading ';': two cards give "A=/x;B=", where B has no host folder, and
  // ejecting the last card gives an empty text.
  for (const auto& c : cards) value += (value.empty() ? "" : ";") + c.first + "=" + c.second;
  if (PlatSetDeviceSetting("storage_cards", value.c_str()) != 0) {
    std::fprintf(stderr, "qnz device: card: cannot write the device configuration\n");
    return 1;
  }
  // The host is told after the setting is written. If it does not take the change, the new list
  // stays in the configuration.
  if (PlatFsCardsChanged() != 0) {
    std::fprintf(stderr, "qnz device: card: the device host did not take the change\n");
    return 1;
  }
  return 0;
}
