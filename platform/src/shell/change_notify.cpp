// Shell file-change notifications: the process's registrations (window, event mask, watch
// folder) and the delivery of each change of the host-folder watch as WM_FILECHANGEINFO,
// posted within this process so its parameter can point at the notification record.
#include "qnzplat/changenotify.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "qnzplat/kernel.h"
#include "qnzplat/window.h"
#include "qnzplat/wstr.h"
#include "fs/fs_limits.h"
#include "shell/change_limits.h"
#include "shell/change_watch.h"
#include "sys/device_internal.h"

namespace {

struct Registration {
  HWND hwnd = nullptr;
  DWORD mask = 0;
  std::u16string folder;  // empty: every folder
  bool recursive = false;
};

struct Registrations {
  std::mutex control;  // one register or deregister at a time, so the watch's start and stop agree
  std::mutex lock;     // the list; taken by the watch thread
  std::vector<Registration> list;
};

Registrations& Regs() {
  static Registrations* r = new Registrations();  // the watch thread may run during exit
  return *r;
}

// True when path lies in the registration's folder (directly, unless recursive).
bool Watches(const Registration& r, const std::u16string& path) {
  if (path.empty()) return false;
  if (r.folder.empty()) return r.recursive || path.find(u'\\', 1) == std::u16string::npos;
  size_t n = r.folder.size();
  if (path.size() <= n || WStrNICmp(path.c_str(), r.folder.c_str(), n) != 0 || path[n] != u'\\') return false;
  return r.recursive || path.find(u'\\', n + 1) == std::u16string::npos;
}

// One block: the record, then the paths it points at.
LPFILECHANGENOTIFY MakeNotification(const qnzshell::ChangeEvent& e) {
  size_t units1 = e.item1.size() + 1, units2 = e.item2.empty() ? 0 : e.item2.size() + 1;
  size_t bytes = sizeof(FILECHANGENOTIFY) + (units1 + units2) * sizeof(WCHAR);
  char* block = (char*)calloc(1, bytes);
  if (!block) return nullptr;
  LPFILECHANGENOTIFY n = (LPFILECHANGENOTIFY)block;
  WCHAR* p1 = (WCHAR*)(block + sizeof(FILECHANGENOTIFY));
  memcpy(p1, e.item1.c_str(), units1 * sizeof(WCHAR));
  WCHAR* p2 = nullptr;
  if (units2) {
    p2 = p1 + units1;
    memcpy(p2, e.item2.c_str(), units2 * sizeof(WCHAR));
  }
  n->dwRefCount = 1;
  n->fci.cbSize = sizeof(FILECHANGEINFO);
  n->fci.wEventId = e.id;
  n->fci.uFlags = SHCNF_PATH;
  n->fci.dwItem1 = (ULONG_PTR)p1;
  n->fci.dwItem2 = (ULONG_PTR)p2;
  n->fci.dwAttributes = e.attributes;
  n->fci.ftModified.dwLowDateTime = (DWORD)(e.modified & 0xFFFFFFFFu);
  n->fci.ftModified.dwHighDateTime = (DWORD)(e.modified >> 32);
  n->fci.nFileSize = e.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ULONG)e.size;
  return n;
}

void Deliver(const qnzshell::ChangeEvent& e) {
  Registrations& r = Regs();
  std::lock_guard<std::mutex> g(r.lock);
  for (size_t i = 0; i < r.list.size();) {
    const Registration& reg = r.list[i];
    if (!IsWindow(reg.hwnd)) {  // destroyed without deregistering
      r.list.erase(r.list.begin() + (long)i);
      continue;
    }
    ++i;
    if (!(reg.mask & (DWORD)e.id) || !(Watches(reg, e.item1) || Watches(reg, e.item2))) continue;
    LPFILECHANGENOTIFY n = MakeNotification(e);
    if (n && !PostMessageW(reg.hwnd, WM_FILECHANGEINFO, 0, (LPARAM)n)) free(n);
  }
}

bool ValidFolder(const WCHAR* s, std::u16string* out) {
  out->clear();
  if (!s || !*s) return true;
  std::u16string f = s;
  for (char16_t& c : f)
    if (c == u'/') c = u'\\';
  while (f.size() > 1 && f.back() == u'\\') f.pop_back();
  if (f == u"\\") return true;  // the root: every folder
  if (f[0] != u'\\' || f.size() > qnzfs::kMaxPathUnits) return false;
  *out = f;
  return true;
}

}  // namespace

BOOL SHChangeNotifyRegister(HWND hwnd, LPSHCHANGENOTIFYENTRY entry) {
  DWORD pid = 0;
  std::u16string folder;
  if (!entry || !hwnd || !IsWindow(hwnd) || (GetWindowThreadProcessId(hwnd, &pid), pid != (DWORD)getpid()) ||
      !ValidFolder(entry->pszWatchDir, &folder)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string device = PlatDeviceDirString();
  if (device.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Registration reg{hwnd, entry->dwEventMask, folder, entry->fRecursive != FALSE};
  Registrations& r = Regs();
  std::unique_lock<std::mutex> control(r.control);
  {
    std::lock_guard<std::mutex> g(r.lock);
    bool replaced = false;
    for (Registration& x : r.list)
      if (x.hwnd == hwnd) {
        x = reg;
        replaced = true;
      }
    if (!replaced) {
      if (r.list.size() >= qnzshell::kMaxChangeRegistrations) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
      r.list.push_back(reg);
    }
  }
  // A watch of another device (the process attached elsewhere since) is replaced.
  std::string watched = qnzshell::ChangeWatchDevice();
  if (!watched.empty() && watched != device) qnzshell::ChangeWatchStop();
  if (qnzshell::ChangeWatchStart(device, Deliver) != 0) {
    control.unlock();
    SHChangeNotifyDeregister(hwnd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL SHChangeNotifyDeregister(HWND hwnd) {
  Registrations& r = Regs();
  std::lock_guard<std::mutex> control(r.control);
  bool found = false, none = false;
  {
    std::lock_guard<std::mutex> g(r.lock);
    for (size_t i = 0; i < r.list.size(); ++i)
      if (r.list[i].hwnd == hwnd) {
        r.list.erase(r.list.begin() + (long)i);
        found = true;
        break;
      }
    none = r.list.empty();
  }
  if (none) qnzshell::ChangeWatchStop();  // outside the lock: the watch thread takes it
  if (!found) SetLastError(ERROR_INVALID_PARAMETER);
  return found ? TRUE : FALSE;
}

void SHChangeNotifyFree(LPFILECHANGENOTIFY notification) { free(notification); }
