// The message store file DEVICE/msgstore/messages.qms. Writers take an exclusive lock on
// messages.lock, read the current file, change it and replace it by rename; readers take no
// lock, since every file they can open is a whole one. The last file read or written stays
// decoded, stamped by its identity, so opening objects one after another does not decode
// the whole store each time.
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

struct Cache {
  std::mutex lock;
  std::string path;
  PlatFileStamp stamp;
  std::shared_ptr<const MsDb> db;
};
Cache& TheCache() {
  static Cache* c = new Cache();  // never destroyed: objects may outlive static destruction
  return *c;
}

std::string Folder() { return PlatDevicePath("msgstore"); }

// Reads path, from the cache when it is the file cached.
HRESULT Read(const std::string& path, std::shared_ptr<const MsDb>* out) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> g(c.lock);
  if (c.db && c.path == path && c.stamp.SamePath(path) == 1) {
    *out = c.db;
    return S_OK;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return MAPI_E_CALL_FAILED;
    *out = std::make_shared<const MsDb>(MsDefaultDb());
    return S_OK;
  }
  std::string data;
  if (PlatReadFd(fd, &data, kMsMaxFileBytes + 1) != 0) {
    close(fd);
    return MAPI_E_CALL_FAILED;
  }
  auto db = std::make_shared<MsDb>();
  if (!MsDecode((const uint8_t*)data.data(), data.size(), db.get())) {
    close(fd);
    return MAPI_E_CORRUPT_DATA;
  }
  c.path = path;
  c.stamp.Take(fd);
  c.db = db;
  *out = db;
  return S_OK;
}

// After a write: the file now at path holds db.
void Remember(const std::string& path, std::shared_ptr<const MsDb> db) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> g(c.lock);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  c.path = path;
  c.stamp.Take(fd);
  c.db = fd >= 0 ? std::move(db) : nullptr;
}

}  // namespace

HRESULT MsLoad(std::shared_ptr<const MsDb>* out) {
  std::string dir = Folder();
  if (dir.empty()) return MAPI_E_NOT_INITIALIZED;
  return Read(dir + "/messages.qms", out);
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
  const std::string path = dir + "/messages.qms";
  std::shared_ptr<const MsDb> current;
  HRESULT hr = rc == 0 ? Read(path, &current) : MAPI_E_CALL_FAILED;
  if (hr == S_OK) {
    auto db = std::make_shared<MsDb>(*current);
    hr = change(db.get());
    if (hr == S_OK) {
      std::string bytes;
      if (!MsEncode(*db, &bytes))
        hr = MAPI_E_TOO_BIG;
      else if (PlatWriteFileAtomic(path, bytes) != 0)
        hr = MAPI_E_CALL_FAILED;
      else
        Remember(path, db);
    }
  }
  close(fd);  // drops the lock
  return hr;
}
