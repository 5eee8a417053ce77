// Launch paths and the start-up shortcut.
#include "launch_paths.h"

#include <string>

#include "launcher_log.h"
#include "launcher_names.h"
#include "product_key.h"
#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shortcuts.h"
#include "qnzplat/wstr.h"

namespace {

// dir + file into out when it fits; false otherwise.
bool Join(const WCHAR* dir, const WCHAR* file, WCHAR* out) {
  const size_t a = WStrLen(dir), b = WStrLen(file);
  // The extra 1 is the terminating zero: with 260 units, dir and file may total 259. The sum is
  // 64-bit so it cannot wrap where size_t is narrower.
  if ((uint64_t)a + b + 1 > kLaunchPathUnits) return false;
  WStrCopyN(out, dir, kLaunchPathUnits);
  WStrCat(out, kLaunchPathUnits, file);
  return true;
}

// A stored, non-empty value wins even when it lies outside dir. Otherwise the path is built from
// dir and stored; out is usable for this run whether or not the store succeeds.
bool ReadOrBuild(const WCHAR* value, const WCHAR* dir, const WCHAR* file, WCHAR* out) {
  if (GetProductString(value, out, kLaunchPathUnits) == 0 && out[0]) return true;
  if (!Join(dir, file, out)) {
    LauncherLog("paths: " + PlatWideToUtf8(value) + " would be over-long");
    return false;
  }
  SetProductString(value, out);
  return true;
}

}  // namespace

const WCHAR* PathFileName(const WCHAR* path) {
  const WCHAR* cut = WStrRChr(path, u'\\');
  if (!cut) cut = WStrRChr(path, u'/');
  return cut ? cut + 1 : path;
}

int ReadLaunchPaths(LaunchPaths* p) {
  *p = LaunchPaths{};
  DWORD v = 0;
  if (GetProductDword(kValDoUpdate, &v) != 0) {
    v = 0;
    SetProductDword(kValDoUpdate, 0);
  }
  p->doUpdate = v != 0;
  if (GetProductString(kValInstallDir, p->installDir, kLaunchPathUnits) != 0 || !p->installDir[0])
    WStrCopyN(p->installDir, kDefaultInstallDir, kLaunchPathUnits);
  const size_t n = WStrLen(p->installDir);
  // n is at least 1, because an empty folder was replaced by the default above. Join adds no
  // separator, so the backslash must be there before any path is built; it is added to p only, not
  // to the stored value.
  if (p->installDir[n - 1] != u'\\') {
    // Room for the backslash and the zero: 258 units still fit in 260, 259 do not.
    if (n + 2 > kLaunchPathUnits) {
      LauncherLog("paths: the install folder is over-long");
      return -1;
    }
    p->installDir[n] = u'\\';
    p->installDir[n + 1] = 0;
  }
  // Stops at the first path that fails, so values built before it may already have been written
  // back.
  if (!ReadOrBuild(kValUpdatePath, p->installDir, kUpdaterFile, p->updater) ||
      !ReadOrBuild(kValKvornPath, p->installDir, kKvornFile, p->kvorn) ||
      !ReadOrBuild(kValServerPath, p->installDir, kServerFile, p->server))
    return -1;
  if (!Join(p->installDir, kLauncherFile, p->launcher)) {
    LauncherLog("paths: the launcher's path would be over-long");
    return -1;
  }
  return 0;
}

int UpdateStartupShortcut(const WCHAR* launcherPath) {
  WCHAR folder[MAX_PATH];
  WCHAR link[MAX_PATH + 32];
  // The shortcut name brings its own leading backslash, and the strict comparison leaves a unit
  // for the terminating zero. Without a usable Startup folder the fixed path is taken.
  if (SHGetSpecialFolderPath(nullptr, folder, CSIDL_STARTUP, FALSE) && folder[0] &&
      WStrLen(folder) + WStrLen(kShortcutName) < MAX_PATH) {
    WStrCopyN(link, folder, MAX_PATH);
    WStrCat(link, MAX_PATH, kShortcutName);
  } else {
    WStrCopyN(link, kFallbackShortcut, MAX_PATH);
  }
  WCHAR target[PLAT_SHORTCUT_TARGET_MAX + 1];
  // Quoted because the path may hold spaces, as the default folder does. The comparison below
  // includes the quotes, so a link to the same path without them is rewritten.
  WStrFormat(target, PLAT_SHORTCUT_TARGET_MAX + 1, u"\"%s\"", launcherPath);
  WCHAR have[PLAT_SHORTCUT_TARGET_MAX + 1];
  if (SHGetShortcutTarget(link, have, PLAT_SHORTCUT_TARGET_MAX + 1) && WStrCmp(have, target) == 0) return 0;
  WCHAR fresh[MAX_PATH + 40];
  WStrCopyN(fresh, link, MAX_PATH + 40);
  WStrCat(fresh, MAX_PATH + 40, u".new");
  DeleteFileW(fresh);  // left by an earlier try
  if (!SHCreateShortcut(fresh, target)) {
    LauncherLog("shortcut: cannot write " + PlatWideToUtf8(fresh) + "; the old one stays");
    return -1;
  }
  // Replacing needs an existing link; when there is none, a plain move puts the new file in place.
  BOOL placed = GetFileAttributesW(link) != INVALID_FILE_ATTRIBUTES ? DeleteAndRenameFileW(link, fresh)
                                                                    : MoveFileW(fresh, link);
  if (!placed) {
    DeleteFileW(fresh);
    LauncherLog("shortcut: cannot put " + PlatWideToUtf8(link) + " in place; the old one stays");
    return -1;
  }
  LauncherLog("shortcut: " + PlatWideToUtf8(link) + " -> " + PlatWideToUtf8(target));
  return 0;
}
