// The device's image map (DEVICE/images.map: "name<TAB>host path" lines), written by the
// device tool when it installs the built programs and libraries.
#include "module/images.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include "sys/device_internal.h"
#include "platform_limits.h"

// Keeps a text file that maps lower-case device file names to host paths, and answers lookups in
// both directions. Names are reduced to the same key on writing and on lookup, so folders and
// ASCII case do not matter. Each call reads the file afresh, so nothing is cached between calls;
// writers serialize on a lock file.
const char kInstallDirDevice[] = "\\Program Files\\Quendra Mobile";

namespace {

std::string MapPath(const std::string& dir) { return dir + "/images.map"; }

// Splits at the first tab, so a path may itself contain tabs. Lines with no tab, an empty name or
// an empty path are skipped.
bool ReadMap(const std::string& dir, std::vector<std::pair<std::string, std::string>>* out) {
  std::string text;
  if (PlatReadFile(MapPath(dir), &text, kDeviceSettingsMaxBytes) != 0) return false;
  PlatForEachLine(text, [out](std::string& line) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) return;
    out->emplace_back(line.substr(0, tab), line.substr(tab + 1));
  });
  return true;
}

// Changes ASCII letters only, which leaves the bytes of multi-byte UTF-8 characters intact and
// ignores the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

}  // namespace

// Accepts both separators; a path that ends in one yields an empty key, which callers reject.
std::string PlatImageKey(const std::string& nameOrPath) {
  size_t cut = nameOrPath.find_last_of("\\/");
  std::string base = cut == std::string::npos ? nameOrPath : nameOrPath.substr(cut + 1);
  return Lower(base);
}

bool PlatImageLookup(const std::string& dir, const std::string& name, std::string* hostPath) {
  if (dir.empty()) return false;
  std::string key = PlatImageKey(name);
  if (key.empty()) return false;
  std::vector<std::pair<std::string, std::string>> map;
  ReadMap(dir, &map);
  for (auto& kv : map) {
    if (kv.first == key) {
      *hostPath = kv.second;
      return true;
    }
  }
  // A bare name without its extension names the program.
  if (key.find('.') == std::string::npos) {
    for (auto& kv : map) {
      if (kv.first == key + ".exe") {
        *hostPath = kv.second;
        return true;
      }
    }
  }
  return false;
}

// Both sides go through realpath, so links and relative spellings compare equal; a path that
// cannot be resolved is compared as written.
bool PlatImageReverse(const std::string& dir, const std::string& hostPath, std::string* deviceName) {
  std::vector<std::pair<std::string, std::string>> map;
  if (dir.empty() || !ReadMap(dir, &map)) return false;
  char real[PATH_MAX];
  std::string want = realpath(hostPath.c_str(), real) ? std::string(real) : hostPath;
  for (auto& kv : map) {
    std::string have = realpath(kv.second.c_str(), real) ? std::string(real) : kv.second;
    if (have == want) {
      *deviceName = kv.first;
      return true;
    }
  }
  return false;
}

int PlatImageAddMany(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::pair<std::string, std::string>> add;
  // All entries are checked before anything is touched, so one bad entry rejects the whole batch.
  // A tab or newline in a name would break the line format.
  for (const auto& e : entries) {
    std::string key = PlatImageKey(e.first);
    if (key.empty() || e.second.find('\n') != std::string::npos || key.find('\t') != std::string::npos ||
        key.find('\n') != std::string::npos)
      return -1;
    add.emplace_back(key, e.second);
  }
  int lfd = open((dir + "/images.map.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lfd < 0) return -1;
  // Held across read, merge and write, so that two writers cannot drop each other's entries.
  // Closing the descriptor after the write releases it.
  flock(lfd, LOCK_EX);
  std::vector<std::pair<std::string, std::string>> map;
  ReadMap(dir, &map);
  std::string out;
  for (auto& kv : map) {
    bool replaced = false;
    for (auto& a : add) replaced = replaced || a.first == kv.first;
    if (!replaced) out += kv.first + "\t" + kv.second + "\n";
  }
  for (auto& a : add) out += a.first + "\t" + a.second + "\n";
  int rc = PlatWriteFileAtomic(MapPath(dir), out);
  close(lfd);
  return rc;
}

int PlatImageAdd(const std::string& dir, const std::string& deviceName, const std::string& hostPath) {
  return PlatImageAddMany(dir, {{deviceName, hostPath}});
}
