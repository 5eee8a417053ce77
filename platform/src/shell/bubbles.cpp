// Notification bubbles: the device-wide list of active bubbles in DEVICE/run/bubbles.list
// (rewritten whole under an exclusive lock of DEVICE/run/bubbles.lock, read under a shared
// one), so bubbles outlive the process that added them as they do on a device, and the
// device tool reads them without a running program. Every change is logged.
#include "shell/bubbles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "shell/bubble_sink.h"
#include "sys/device_internal.h"
#include "qnzplat/device.h"
#include "qnzplat/process.h"
#include "qnzplat/systime.h"
#include "qnzplat/wstr.h"

namespace {

// Keeps the device's bubbles in one file that several processes change. Add and remove hold an
// exclusive ListLock from reading the list to writing it back, so no process overwrites another's
// change; PlatBubbleList needs only a shared one. A CLSID and id together name a bubble, and the
// serial tells one add from the next. The log entry, and for an add the call to ShellBubbleAdded,
// come only after the write succeeded.
bool SameBubble(const PLAT_BUBBLE_INFO& b, const CLSID* clsid, DWORD id) {
  return b.id == id && !memcmp(&b.clsid, clsid, sizeof(CLSID));
}

// The list files of the attached device, under the list's lock for the object's life.
class ListLock {
 public:
  // Waits until the lock is granted. Every failure leaves fd_ at -1, so callers must check ok()
  // before they use the list.
  explicit ListLock(bool exclusive) {
    dir_ = PlatDevicePath("run");
    if (dir_.empty() || PlatMakeDirs(dir_) != 0) return;
    // The lock has a file of its own because PlatBubbleClearAll unlinks the list; a lock on an
    // unlinked file would not hold off a process that opens a new one.
    fd_ = open((dir_ + "/bubbles.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      // A signal can interrupt the wait, which is then simply repeated.
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~ListLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice and drop the lock while the other object still
  // relies on it.
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::string ListPath() const { return dir_ + "/bubbles.list"; }
  bool Read(std::vector<PLAT_BUBBLE_INFO>* list) const {
    std::string text;
    list->clear();
    // No file yet means an empty list. Other errors are reported, so that an add does not replace
    // a list it could not see.
    if (access(ListPath().c_str(), F_OK) != 0) return errno == ENOENT;
    if (PlatReadFile(ListPath(), &text, kBubbleListMaxBytes) != 0) return false;
    BubbleParseList(text, list);
    return true;
  }
  bool Write(const std::vector<PLAT_BUBBLE_INFO>& list) const {
    return PlatWriteFileAtomic(ListPath(), BubbleFormatList(list), false) == 0;
  }

 private:
  std::string dir_;
  int fd_ = -1;
};

void LogChange(const char* what, const PLAT_BUBBLE_INFO& b) {
  char clsid[39];
  PlatClsidFormat(&b.clsid, clsid);
  // Title and HTML are escaped so that line breaks in them cannot split the log entry.
  std::string line = std::string(what) + " " + clsid + " id " + std::to_string(b.id) + " pid " +
                     std::to_string(b.ownerPid) + " title \"" + BubbleEscape(PlatWideToUtf8(b.title)) + "\" html \"" +
                     BubbleEscape(PlatWideToUtf8(b.html)) + "\"";
  PlatDeviceLog("bubbles", line.c_str());
}

}  // namespace

// 32 digits, four dashes and two braces make 38 characters, plus the terminator. ParseClsid
// accepts exactly this shape.
void PlatClsidFormat(const CLSID* c, char out[39]) {
  snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)c->Data1, (unsigned)c->Data2,
           (unsigned)c->Data3, c->Data4[0], c->Data4[1], c->Data4[2], c->Data4[3], c->Data4[4], c->Data4[5],
           c->Data4[6], c->Data4[7]);
}

LRESULT SHNotificationAdd(SHNOTIFICATIONDATA* data) {
  if (!data || data->cbStruct != sizeof(SHNOTIFICATIONDATA)) return ERROR_INVALID_PARAMETER;
  PLAT_BUBBLE_INFO b{};
  b.clsid = data->clsid;
  b.id = data->dwID;
  b.priority = (DWORD)data->npPriority;
  b.durationSec = data->csDuration;
  b.flags = data->grfFlags;
  b.hasIcon = data->hicon ? 1 : 0;
  // Stored as a plain number, since the handle means nothing to other processes that read the
  // list.
  b.sink = (ULONGLONG)(uintptr_t)data->hwndSink;
  b.lParam = (LONGLONG)data->lParam;
  PLAT_PROCESS_IDENTITY self;
  // If the identity cannot be had, the owner fields stay zero and the bubble is still added.
  if (PlatGetCurrentProcessIdentity(&self)) {
    b.ownerPid = self.pid;
    b.ownerStart = self.startTime;
  }
  b.addedMs = GetTickCount();
  const size_t titleLen = data->pszTitle ? WStrLen(data->pszTitle) : 0;
  const size_t htmlLen = data->pszHTML ? WStrLen(data->pszHTML) : 0;
  // Checked before copying, so nothing is cut. b was zeroed at the start, which ends the copied
  // text.
  if (titleLen > PLAT_BUBBLE_TITLE_MAX || htmlLen > PLAT_BUBBLE_HTML_MAX) return ERROR_INVALID_PARAMETER;
  if (titleLen) memcpy(b.title, data->pszTitle, titleLen * sizeof(WCHAR));
  if (htmlLen) memcpy(b.html, data->pszHTML, htmlLen * sizeof(WCHAR));
  ListLock lock(true);
  std::vector<PLAT_BUBBLE_INFO> list;
  if (!lock.ok() || !lock.Read(&list)) return ERROR_ACCESS_DENIED;
  // One above the highest serial in the list: with 3, 8 and 5 the new one is 9, and in an empty
  // list it is 1. The record about to be replaced counts too, so its successor always differs from
  // it.
  ULONGLONG serial = 0;
  for (const PLAT_BUBBLE_INFO& o : list)
    if (o.serial > serial) serial = o.serial;
  b.serial = serial + 1;
  bool replaced = false;
  for (PLAT_BUBBLE_INFO& o : list)
    if (SameBubble(o, &b.clsid, b.id)) {
      o = b;
      replaced = true;
    }
  if (!replaced) {
    // Only a new bubble needs room; a replacement keeps its predecessor's place and works even
    // when the list is full.
    if (list.size() >= PLAT_BUBBLES_MAX) return ERROR_NOT_ENOUGH_MEMORY;
    list.push_back(b);
  }
  if (!lock.Write(list)) return ERROR_ACCESS_DENIED;
  LogChange(replaced ? "replace" : "add", b);
  ShellBubbleAdded(b);  // the sink's messages and the expiry
  return ERROR_SUCCESS;
}

LRESULT SHNotificationRemove(const CLSID* clsid, DWORD id) {
  if (!clsid) return ERROR_INVALID_PARAMETER;
  ListLock lock(true);
  std::vector<PLAT_BUBBLE_INFO> list;
  if (!lock.ok() || !lock.Read(&list)) return ERROR_ACCESS_DENIED;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!SameBubble(list[i], clsid, id)) continue;
    // Copied before the erase, because the log entry is written only once the new list is stored.
    PLAT_BUBBLE_INFO gone = list[i];
    list.erase(list.begin() + (long)i);
    if (!lock.Write(list)) return ERROR_ACCESS_DENIED;
    LogChange("remove", gone);
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_FOUND;
}

// Returns the full count even when max is smaller, so callers must bound their loops by both. A
// null out only counts, and -1 means the list could not be locked or read.
int PlatBubbleList(PLAT_BUBBLE_INFO* out, int max) {
  ListLock lock(false);
  std::vector<PLAT_BUBBLE_INFO> list;
  if (!lock.ok() || !lock.Read(&list)) return -1;
  for (int i = 0; out && i < max && i < (int)list.size(); ++i) out[i] = list[(size_t)i];
  return (int)list.size();
}

int PlatBubbleClearAll(void) {
  ListLock lock(true);
  if (!lock.ok()) return -1;
  // A missing file counts as cleared. The exclusive lock keeps this from falling between another
  // process's read and write, which would bring the old bubbles back.
  if (unlink(lock.ListPath().c_str()) != 0 && errno != ENOENT) return -1;
  PlatDeviceLog("bubbles", "clear all");
  return 0;
}
