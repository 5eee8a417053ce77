// Device tool verbs for devices, programs, the registry and device settings:
// create, run, reg, set, ps and stop.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qnzplat/boot.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "qnzplat/window.h"
#include "verbs.h"
#include "fsfilter_install.h"

namespace {

// Makes a device, runs programs on it, reads and writes its registry and settings, lists its
// windows and programs, and stops it. The registry, settings, listing and stop verbs attach to the
// device folder before any other platform call; VerbCreate can attach only once the folder is
// made, and VerbRun hands the folder straight to PlatDeviceRun. Usage errors go through Fail,
// which returns 2, while a registry key or value that is not found gives 1. Fail passes on a
// single argument, so a format may hold at most one %s.
int Fail(const char* fmt, const char* arg = "") {
  fprintf(stderr, "qnz device: ");
  fprintf(stderr, fmt, arg);
  fprintf(stderr, "\n");
  return 2;
}

// The folder of this program: the build's output folder, where everything built lives.
std::string OwnOutDir() {
  const char* env = getenv("QNZ_OUT_DIR");
  if (env && *env) return env;
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length. An error
  // gives an empty result, and VerbCreate then skips the engine, the libraries and the shortcut.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string path(buf, (size_t)n);
  return path.substr(0, path.rfind('/'));
}

bool Attach(const char* dir) {
  if (PlatAttachDevice(dir) == 0) return true;
  Fail("'%s' is not a device (no fs/ folder)", dir);
  return false;
}

// Takes the whole text as one number or fails and leaves *out untouched. Base 0 lets the prefix
// choose: "16" and "0x10" both give 16, "010" gives 8. Empty text stops at end == text, "12x" at
// the leftover character, and an overflow at errno, which is cleared first because strtoll sets it
// only on failure.
bool ParseLong(const char* text, long long* out) {
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text, &end, 0);
  if (errno || end == text || *end) return false;
  *out = v;
  return true;
}

bool IsHex(const std::string& s) {
  if (s.size() % 2) return false;
  for (char c : s)
    if (!isxdigit((unsigned char)c)) return false;
  return true;
}

// "HKLM\a\b" -> root and sub-key.
bool SplitKey(const std::string& key, HKEY* root, std::u16string* sub) {
  // Without a backslash the whole text is the root and the sub-key is empty, so "HKLM" means the
  // root key itself. Only the root is upper-cased; the sub-key keeps its case.
  size_t cut = key.find('\\');
  std::string head = key.substr(0, cut);
  for (char& c : head) c = (char)toupper((unsigned char)c);
  if (head == "HKLM" || head == "HKEY_LOCAL_MACHINE") *root = HKEY_LOCAL_MACHINE;
  else if (head == "HKCU" || head == "HKEY_CURRENT_USER") *root = HKEY_CURRENT_USER;
  else if (head == "HKCR" || head == "HKEY_CLASSES_ROOT") *root = HKEY_CLASSES_ROOT;
  else return false;
  *sub = cut == std::string::npos ? std::u16string() : PlatUtf8ToWide(key.substr(cut + 1));
  return true;
}

// Asks for the size first, then reads into a buffer made to fit. A type without its own branch, or
// a REG_DWORD that is not four bytes long, prints as hex digits.
int RegGet(HKEY k, const std::u16string& name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    fprintf(stderr, "qnz device: no such value\n");
    return 1;
  }
  std::vector<BYTE> data(size + 2, 0);
  if (RegQueryValueExW(k, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return 1;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::u16string text;
    // Reads only whole pairs of bytes, low byte first. With size 5 the pairs at 0 and 2 are read,
    // and i = 4 fails the second test because 5 < 5 is false, so an odd last byte is left out.
    for (DWORD i = 0; i + 1 < size + 1 && i / 2 * 2 + 1 < size; i += 2) {
      char16_t c = (char16_t)(data[i] | data[i + 1] << 8);
      if (!c) break;
      text += c;
    }
    printf("%s\n", PlatWideToUtf8(text).c_str());
  } else if (type == REG_DWORD && size == 4) {
    DWORD v;
    memcpy(&v, data.data(), 4);
    printf("%u\n", v);
  } else {
    for (DWORD i = 0; i < size; ++i) printf("%02x", data[i]);
    printf("\n");
  }
  return 0;
}

// The type may be typed in either case and without its prefix: "dword" becomes "REG_DWORD". The
// one write comes after the checks, so refused text leaves the value as it was.
int RegSet(HKEY k, const std::u16string& name, const std::string& type, const std::string& text) {
  std::string t;
  for (char c : type) t += (char)toupper((unsigned char)c);
  if (t.rfind("REG_", 0) != 0) t = "REG_" + t;
  std::vector<BYTE> data;
  DWORD kind;
  if (t == "REG_SZ") {
    kind = REG_SZ;
    std::u16string w = PlatUtf8ToWide(text);
    data.resize((w.size() + 1) * 2);
    memcpy(data.data(), w.c_str(), data.size());
  } else if (t == "REG_DWORD") {
    long long v;
    // The number is parsed as 64 bits so that the range can be tested before the cast: 4294967295
    // passes, while -1 and 4294967296 are refused instead of wrapping.
    if (!ParseLong(text.c_str(), &v) || v < 0 || v > 0xFFFFFFFFll) return Fail("'%s' is not a 32-bit number", text.c_str());
    kind = REG_DWORD;
    DWORD d = (DWORD)v;
    data.resize(4);
    memcpy(data.data(), &d, 4);
  } else if (t == "REG_BINARY") {
    if (!IsHex(text)) return Fail("'%s' is not hex bytes", text.c_str());
    kind = REG_BINARY;
    for (size_t i = 0; i < text.size(); i += 2) data.push_back((BYTE)strtoul(text.substr(i, 2).c_str(), nullptr, 16));
  } else {
    return Fail("unknown type '%s' (REG_SZ, REG_DWORD, REG_BINARY)", type.c_str());
  }
  if (RegSetValueExW(k, name.c_str(), 0, kind, data.data(), (DWORD)data.size()) != ERROR_SUCCESS)
    return Fail("cannot write the value");
  return 0;
}

// VerbSet calls valid on the typed text and stores that same text under key, so a check judges the
// form and converts nothing.
struct Setting {
  const char* name;  // as typed
  const char* key;   // in the device configuration
  bool (*valid)(const char* value);
};

bool AnyInt(const char* v) {
  long long n;
  return ParseLong(v, &n);
}
// The trailing %c catches leftover text by raising the count of matched items. "5.2.1" matches 3
// in the first form and "5.2" matches 2 in the second, but "5.2x" matches 3 there and is refused.
bool Version(const char* v) {
  unsigned a, b, c;
  char extra;
  return sscanf(v, "%u.%u.%u%c", &a, &b, &c, &extra) == 3 || sscanf(v, "%u.%u%c", &a, &b, &extra) == 2;
}
bool Power(const char* v) {
  unsigned pct;
  char extra;
  return !strcmp(v, "ac") || !strcmp(v, "unknown") || (sscanf(v, "battery:%u%c", &pct, &extra) == 1 && pct <= 100);
}
bool Network(const char* v) { return !strcmp(v, "up") || !strcmp(v, "down"); }
bool Radio(const char* v) { return !strcmp(v, "on") || !strcmp(v, "off"); }
bool DeviceId(const char* v) {
  std::string s = v;
  size_t colon = s.find(':');
  if (colon == std::string::npos) return !s.empty() && IsHex(s);
  return IsHex(s.substr(0, colon)) && IsHex(s.substr(colon + 1)) && colon + 1 < s.size();
}
bool PlatformType(const char* v) { return !strcmp(v, "PocketPC") || !strcmp(v, "SmartPhone"); }
bool AnyText(const char* v) { return !strchr(v, '\n') && !strchr(v, '\r'); }
// Wants TOTAL/FREE with free no larger than total: "100/40" passes, "40/100" does not. The minus
// signs are looked for first because %llu accepts one and wraps it to a huge positive number.
bool Space(const char* v) {
  unsigned long long total = 0, free = 0;
  char extra = 0;
  return v[0] != '-' && !strstr(v, "/-") && sscanf(v, "%llu/%llu%c", &total, &free, &extra) == 2 && free <= total;
}

// The typed name and the stored key can differ by more than the dash: time-zone is kept as
// tz_bias. VerbSet also builds its list of known names from these rows.
const Setting kSettings[] = {
    {"clock-offset", "clock_offset", AnyInt},   {"time-zone", "tz_bias", AnyInt},
    {"os-version", "os_version", Version},      {"os-csd", "os_csd", AnyText},
    {"power", "power", Power},                  {"network", "network", Network},
    {"network-rtt", "network_rtt", AnyInt},     {"device-id", "device_id", DeviceId},
    {"platform-type", "platform_type", PlatformType}, {"hostname", "hostname", AnyText},
    {"lang-id", "lang_id", AnyInt},             {"ras-connections", "ras_connections", AnyText},
    {"disk-space", "disk_space", Space},        {"card-space", "card_space", Space},
    {"radio", "radio", Radio},
};

}  // namespace

// The user interface's resource libraries of the build (out/quenres), into \windows as the
// installer leaves them. A build without them installs none.
int InstallResourceLibraries(const std::string& out) {
  static const char* const kLibraries[] = {"QuenRes.dll", "resources_0407.dll"};
  for (const char* name : kLibraries) {
    FILE* in = fopen((out + "/quenres/" + name).c_str(), "rb");
    if (!in) continue;
    std::vector<char> bytes;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    bool readOk = !ferror(in);
    fclose(in);
    if (!readOk) return -1;
    std::u16string path = u"\\windows\\" + PlatUtf8ToWide(name);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return -1;
    DWORD written = 0;
    BOOL ok = WriteFile(f, bytes.data(), (DWORD)bytes.size(), &written, nullptr) && written == bytes.size();
    CloseHandle(f);
    if (!ok) return -1;
  }
  return 0;
}

// The order matters: the folder must exist before the engine goes in, and Attach must come before
// the setting, the filter registration and the library files, which are given no device folder of
// their own. The first step that fails ends the verb with 2.
int VerbCreate(int argc, char** argv) {
  if (argc != 1) return Fail("usage: create DIR");
  std::string out = OwnOutDir();
  if (PlatDeviceCreate(argv[0], out.empty() ? nullptr : out.c_str()) != 0) return Fail("cannot create '%s'", argv[0]);
  // The engine as an installer leaves it: the default engine files of the build, and the
  // engine environment values of an installed device.
  if (!out.empty() && PlatDeviceInstallEngine(argv[0], (out + "/engine").c_str()) != 0)
    return Fail("cannot install the engine on '%s'", argv[0]);
  // A device made for people runs every program's file calls through its one host, so a
  // filter registered for a volume sees all of them; tests that want a manager in their own
  // process make their devices through the device helpers instead.
  if (!Attach(argv[0]) || PlatSetDeviceSetting("fs_host", "1") != 0) return Fail("cannot configure '%s'", argv[0]);
  // The on-access filter on the root and the cards, on as installed.
  if (fsf::InstallFilterRegistration() != 0) return Fail("cannot register the filter on '%s'", argv[0]);
  if (!out.empty() && InstallResourceLibraries(out) != 0)
    return Fail("cannot install the resource libraries on '%s'", argv[0]);
  // The launcher's shortcut in the Startup folder, as the installer leaves it: booting the
  // device starts the product.
  if (!out.empty() && access((out + "/QNZLauncher").c_str(), X_OK) == 0 &&
      PlatDeviceInstallStartup(argv[0], "qnzlauncher.lnk", "\"\\Program Files\\Quendra Mobile\\qnzlauncher.exe\"") != 0)
    return Fail("cannot install the start-up shortcut on '%s'", argv[0]);
  printf("device %s created\n", argv[0]);
  return 0;
}

int VerbRun(int argc, char** argv) {
  if (argc < 2) return Fail("usage: run DIR PROGRAM [ARGS]");
  std::vector<const char*> args;
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  DWORD code = 0;
  // Puts out buffered text before the program starts, so that it comes ahead of what the program
  // prints.
  fflush(stdout);
  int rc = PlatDeviceRun(argv[0], argv[1], args.data(), -1, &code);
  if (rc != 0) {
    fprintf(stderr, "qnz device: cannot start '%s' on '%s'\n", argv[1], argv[0]);
    return 127;
  }
  // A process exit status holds eight bits, so a code of 300 comes out as 300 - 256 = 44.
  return (int)(code & 0xFF);
}

// set creates the key when needed, while get and delete only open it, so asking for an unknown key
// does not add it to the registry. The key is closed on each path that opened it.
int VerbReg(int argc, char** argv) {
  if (argc < 4) return Fail("usage: reg DIR get|set|delete KEY VALUE [TYPE DATA]");
  if (!Attach(argv[0])) return 2;
  std::string op = argv[1];
  HKEY root;
  std::u16string sub;
  if (!SplitKey(argv[2], &root, &sub)) return Fail("key '%s' must start with HKLM, HKCU or HKCR", argv[2]);
  std::u16string name = PlatUtf8ToWide(argv[3]);
  HKEY k;
  if (op == "set") {
    if (argc != 6) return Fail("usage: reg DIR set KEY VALUE TYPE DATA");
    if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
      return Fail("cannot create key '%s'", argv[2]);
    int rc = RegSet(k, name, argv[4], argv[5]);
    RegCloseKey(k);
    return rc;
  }
  if (argc != 4) return Fail("usage: reg DIR get|delete KEY VALUE");
  if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) {
    fprintf(stderr, "qnz device: no such key\n");
    return 1;
  }
  int rc;
  if (op == "get") {
    rc = RegGet(k, name);
  } else if (op == "delete") {
    rc = RegDeleteValueW(k, name.c_str()) == ERROR_SUCCESS ? 0 : 1;
    if (rc) fprintf(stderr, "qnz device: no such value\n");
  } else {
    rc = Fail("unknown registry operation '%s'", op.c_str());
  }
  RegCloseKey(k);
  return rc;
}

// Underscores in the typed name are read as dashes, so clock_offset finds clock-offset. The value
// is checked, then written, and only then announced, so a program that reads the setting on the
// announcement finds the new value.
int VerbSet(int argc, char** argv) {
  if (argc != 3) return Fail("usage: set DIR SETTING VALUE");
  if (!Attach(argv[0])) return 2;
  std::string name = argv[1];
  for (char& c : name)
    if (c == '_') c = '-';
  for (const Setting& s : kSettings) {
    if (name != s.name) continue;
    if (!s.valid(argv[2])) return Fail("'%s' is not a valid value for this setting", argv[2]);
    if (PlatSetDeviceSetting(s.key, argv[2]) != 0) return Fail("cannot write the configuration");
    if (!strcmp(s.key, "network") && !strcmp(argv[2], "up")) PlatWindowNetworkUp();  // registered notifications
    // A language change is announced to every window of the device, as the system does.
    if (!strcmp(s.key, "lang_id")) SendMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, 0);
    return 0;
  }
  std::string known;
  for (const Setting& s : kSettings) known += std::string(" ") + s.name;
  fprintf(stderr, "qnz device: unknown setting '%s'; known:%s\n", argv[1], known.c_str());
  return 2;
}

int VerbWindows(int argc, char** argv) {
  if (argc != 1) return Fail("usage: windows DIR");
  if (!Attach(argv[0])) return 2;
  static PlatWindowInfo list[256];
  int n = PlatWindowList(list, 256);
  printf("HWND PID STATE CLASS TITLE\n");
  for (int i = 0; i < n; ++i)
    printf("0x%08x %u %s%s%s \"%s\" \"%s\"\n", list[i].hwnd, list[i].ownerPid, list[i].visible ? "shown" : "hidden",
           list[i].minimized ? ",minimized" : "", list[i].foreground ? ",foreground" : "",
           PlatWideToUtf8(list[i].className).c_str(), PlatWideToUtf8(list[i].title).c_str());
  return 0;
}

int VerbPs(int argc, char** argv) {
  if (argc != 1) return Fail("usage: ps DIR");
  if (!Attach(argv[0])) return 2;
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (s == INVALID_HANDLE_VALUE) return Fail("cannot read the process table");
  printf("PID IMAGE\n");
  PROCESSENTRY32W e;
  // The toolhelp calls need dwSize filled in before the first one, which otherwise fails.
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(s, &e); ok; ok = Process32NextW(s, &e))
    printf("%u %s\n", e.th32ProcessID, PlatWideToUtf8(e.szExeFile).c_str());
  CloseToolhelp32Snapshot(s);
  return 0;
}

// A count of 0 is success; only a negative result is an error. The count is printed before the
// host is stopped, so it still shows when the host fails to end.
int VerbStop(int argc, char** argv) {
  if (argc != 1) return Fail("usage: stop DIR");
  if (!Attach(argv[0])) return 2;
  int n = PlatDeviceStopAll(argv[0]);
  if (n < 0) return Fail("cannot read the process table");
  printf("stopped %d program%s\n", n, n == 1 ? "" : "s");
  // Then the device host, which closes what is still open through the filters.
  if (PlatFsHostStop() != 0) return Fail("the device host did not end");
  return 0;
}
