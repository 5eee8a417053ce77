// The message store file DEVICE/msgstore/messages.qms. Writers take an exclusive lock on
// messages.lock, read the current file, change it and replace it by rename; readers take no
// lock, since every file they can open is a whole one.
#include "msgstore/store_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "msgstore/msgstore_limits.h"
#include "qnzplat/messaging.h"
#include "sys/device_internal.h"

namespace {

std::mutex g_writeLock;  // one writer of this process at a time; the file lock orders processes

std::string Folder() { return PlatDevicePath("msgstore"); }

HRESULT ReadFile(const std::string& path, MsDb* out) {
  std::string data;
  if (access(path.c_str(), F_OK) != 0) {
    if (errno != ENOENT) return MAPI_E_CALL_FAILED;
    *out = MsDefaultDb();
    return S_OK;
  }
  if (PlatReadFile(path, &data, kMsMaxFileBytes + 1) != 0) return MAPI_E_CALL_FAILED;
  if (!MsDecode((const uint8_t*)data.data(), data.size(), out)) return MAPI_E_CORRUPT_DATA;
  return S_OK;
}

}  // namespace

HRESULT MsLoad(MsDb* out) {
  std::string dir = Folder();
  if (dir.empty()) return MAPI_E_NOT_INITIALIZED;
  return ReadFile(dir + "/messages.qms", out);
}

HRESULT MsUpdate(const std::function<HRESULT(MsDb*)>& change) {
  std::string dir = Folder();
  if (dir.empty()) return MAPI_E_NOT_INITIALIZED;
  std::lock_guard<std::mutex> guard(g_writeLock);
  if (PlatMakeDirs(dir) != 0) return MAPI_E_CALL_FAILED;
  int fd = open((dir + "/messages.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return MAPI_E_CALL_FAILED;
  int rc;
  while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  HRESULT hr = rc == 0 ? S_OK : MAPI_E_CALL_FAILED;
  MsDb db;
  if (hr == S_OK) hr = ReadFile(dir + "/messages.qms", &db);
  if (hr == S_OK) hr = change(&db);
  if (hr == S_OK) {
    std::string bytes;
    if (!MsEncode(db, &bytes))
      hr = MAPI_E_TOO_BIG;
    else if (PlatWriteFileAtomic(dir + "/messages.qms", bytes) != 0)
      hr = MAPI_E_CALL_FAILED;
  }
  close(fd);  // drops the lock
  return hr;
}
