// Starting a device from its Startup folder, and the reboot requests of its programs: a
// request leaves DEVICE/run/reboot (the device tool's boot watcher starts the device again).
#include "qnzplat/boot.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/shortcut_file.h"
#include "sys/boot_internal.h"
#include "sys/device_internal.h"
#include "qnzplat/devtool.h"
#include "qnzplat/device.h"
#include "qnzplat/shortcuts.h"
#include "qnzplat/wstr.h"

namespace {

// Runs the shortcuts of a device's Startup folder and passes reboot requests along as a marker
// file. PlatNoteRebootRequest leaves the marker for the attached device, PlatDeviceRebootAsked
// tests for it and PlatDeviceRebootTake removes it. PlatDeviceInstallStartup writes shortcuts that
// PlatDeviceRunStartup later reads, splits and spawns. The calls share nothing in memory; the
// device folder carries all state between them.
const char kRebootMarker[] = "run/reboot";
const char kStartupFolder[] = "fs/Windows/StartUp";

// Gives an empty string for a null or missing folder, which the callers take as failure.
std::string Real(const char* dir) {
  char buf[PATH_MAX];
  return dir && realpath(dir, buf) ? std::string(buf) : std::string();
}

// The scope points PlatDeviceLog at dir, so the line lands in that device's log/boot.log even if
// this process is attached elsewhere.
void BootLog(const std::string& dir, const std::string& line) {
  PlatScopedDevice scope(dir);
  PlatDeviceLog("boot", line.c_str());
}

// Splits an argument text on blanks outside double quotes.
std::vector<std::string> SplitArgs(const std::string& text) {
  // any marks that an argument has begun, even an empty one: a "b c" "" gives a, b c and an empty
  // argument. Quotes are dropped and may sit inside a word; runs of blanks add nothing.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

}  // namespace

void PlatNoteRebootRequest() {
  std::string dir = PlatDeviceDirString();
  if (dir.empty() || PlatMakeDirs(dir + "/run") != 0) return;
  // Only the marker's existence is tested later, so repeated requests merge into one.
  PlatWriteFileAtomic(dir + "/" + kRebootMarker, "reboot\n", false);
}

int PlatDeviceRebootAsked(const char* dir) {
  std::string d = Real(dir);
  return !d.empty() && access((d + "/" + kRebootMarker).c_str(), F_OK) == 0 ? 1 : 0;
}

int PlatDeviceRebootTake(const char* dir) {
  std::string d = Real(dir);
  if (d.empty()) return -1;
  // A marker that is already gone counts as taken, so the call can be repeated.
  return unlink((d + "/" + kRebootMarker).c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

int PlatDeviceInstallStartup(const char* dir, const char* name, const char* target) {
  std::string d = Real(dir);
  if (d.empty() || !name || !*name || strchr(name, '/') || !strcmp(name, "..") || !target) return -1;
  std::u16string t = PlatUtf8ToWide(target);
  std::u16string back;
  const std::string data = ShortcutFormat(t);
  // Parsing the text back applies the reader's own rules, so a target that start-up would reject
  // is refused here. back serves only this check. The name needs a .lnk ending for
  // PlatDeviceRunStartup to pick it up.
  if (!ShortcutParse(data, &back)) return -1;
  const std::string folder = d + "/" + kStartupFolder;
  if (PlatMakeDirs(folder) != 0) return -1;
  return PlatWriteFileAtomic(folder + "/" + name, data, false);
}

int PlatDeviceRunStartup(const char* dir) {
  std::string d = Real(dir);
  if (d.empty() || !PlatIsDir(d + "/fs")) return -1;
  std::vector<std::string> names;
  // The folder's case on the host is whatever made it; look it up without case.
  std::string windows, folder;
  if (PlatFindFileNoCase(d + "/fs", "Windows", &windows) && PlatFindFileNoCase(windows, "StartUp", &folder)) {
    if (DIR* dd = opendir(folder.c_str())) {
      while (struct dirent* e = readdir(dd)) {
        std::string n = e->d_name;
        if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".lnk") == 0) names.push_back(n);
      }
      closedir(dd);
    }
  }
  // readdir has no set order; sorting by bytes fixes the start order, with "B.lnk" before "a.lnk".
  std::sort(names.begin(), names.end());
  int started = 0;
  for (const std::string& n : names) {
    std::string data;
    std::u16string target, program, args;
    if (PlatReadFile(folder + "/" + n, &data, kShortcutFileMaxBytes) != 0 || !ShortcutParse(data, &target) ||
        !ShortcutSplitTarget(target, &program, &args)) {
      BootLog(d, "start-up: " + n + ": not a shortcut");
      continue;
    }
    std::vector<std::string> argv = SplitArgs(PlatWideToUtf8(args));
    std::vector<const char*> ptrs;
    // These pointers borrow from argv, which must stay unchanged until the spawn call returns. The
    // null entry marks the end of the list.
    for (const std::string& a : argv) ptrs.push_back(a.c_str());
    ptrs.push_back(nullptr);
    const std::string prog = PlatWideToUtf8(program);
    long pid = PlatDeviceSpawn(d.c_str(), prog.c_str(), ptrs.data());
    if (pid < 0) {
      BootLog(d, "start-up: " + n + ": cannot start " + prog);
      continue;
    }
    BootLog(d, "start-up: " + n + ": started " + prog + " pid " + std::to_string(pid));
    ++started;
  }
  // Counts the programs started; a bad shortcut is logged and skipped without stopping the rest. A
  // missing Startup folder gives 0, a folder without fs gives -1.
  return started;
}
