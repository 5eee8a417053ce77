// qnzscan's targets: host folders mounted as storage cards and walked, single files copied
// onto the device, each named as the engine names files (UTF-7 device paths).
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "qnzplat/device.h"
#include "scan_tool.h"
#include "base/zd_context.h"
#include "base/zd_text.h"

namespace {

// Storage cards get these names, numbered from 1; copied files go below this folder.
const char kCardPrefix[] = "QnzScan";
const char kCopyFolder[] = "Temp/qnzscan";

// UTF-8 text as UTF-16 (bytes that are not UTF-8 stand for themselves).
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = (unsigned char)s[i];
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size() + 0) {
      cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0xFu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += (char16_t)(0xD800 + (cp >> 10));
      out += (char16_t)(0xDC00 + (cp & 0x3FF));
    } else {
      out += (char16_t)cp;
    }
    i += n;
  }
  return out;
}

// The engine's name of a device path given with "\" separators.
std::string EngineName(const std::string& devicePath) {
  ZdContext ctx{0};
  const std::u16string wide = Utf16(devicePath);
  char* utf7 = ZdWideToUtf7(&ctx, (const WCHAR*)wide.c_str(), wide.size());
  std::string out = utf7 ? utf7 : "";
  ZdFree(utf7);
  return out;
}

std::string Absolute(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

void Walk(const std::string& host, const std::string& device, std::vector<ScanTarget>* targets,
          std::vector<std::string>* errors) {
  DIR* d = opendir(host.c_str());
  if (!d) {
    errors->push_back(host + ": cannot read the folder");
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string h = host + "/" + n;
    struct stat st;
    // Links are not followed, so a loop of folders cannot make the walk endless.
    if (lstat(h.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Walk(h, device + "\\" + n, targets, errors);
    } else if (S_ISREG(st.st_mode)) {
      targets->push_back({h, EngineName(device + "\\" + n), (uint64_t)st.st_size});
    }
  }
}

bool CopyInto(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  return (bool)out;
}

}  // namespace

void CollectTargets(const ScanDevice& device, const std::vector<std::string>& paths, std::vector<ScanTarget>* targets,
                    std::vector<std::string>* errors) {
  std::string cards;
  int cardCount = 0, copyCount = 0;
  const std::string copies = device.dir + "/fs/" + kCopyFolder;
  for (const std::string& p : paths) {
    const std::string abs = Absolute(p);
    struct stat st;
    if (abs.empty() || stat(abs.c_str(), &st) != 0) {
      errors->push_back(p + ": no such file or folder");
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const std::string card = std::string(kCardPrefix) + std::to_string(++cardCount);
      cards += (cards.empty() ? "" : ";") + card + "=" + abs;
      const size_t before = targets->size();
      Walk(abs, "\\" + card, targets, errors);
      // Shown as the user named them.
      for (size_t i = before; i < targets->size(); ++i)
        (*targets)[i].hostPath = p + (*targets)[i].hostPath.substr(abs.size());
    } else if (S_ISREG(st.st_mode)) {
      const std::string name = std::to_string(++copyCount) + "-" + abs.substr(abs.rfind('/') + 1);
      // The device has \Temp; the copy folder below it is made on first use.
      if ((mkdir(copies.c_str(), 0755) != 0 && errno != EEXIST) || !CopyInto(abs, copies + "/" + name)) {
        errors->push_back(p + ": cannot copy it onto the device");
        continue;
      }
      targets->push_back({p, EngineName("\\Temp\\qnzscan\\" + name), (uint64_t)st.st_size});
    } else {
      errors->push_back(p + ": not a file or folder");
    }
  }
  // The device's file-system manager mounts the cards at its next call.
  if (PlatSetDeviceSetting("storage_cards", cards.c_str()) != 0) errors->push_back("cannot mount the folders");
}
