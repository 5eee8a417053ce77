// The device's file-system manager: the volume table (the root and the storage cards),
// filter registration and hooks, and the dispatch of every file request through them.
#pragma once
#include <string>

#include "fs/fs_wire.h"
#include "qnzplat/process.h"

namespace qnzfs {

// Runs one request on behalf of the caller named by the current CallerScope (this process
// when there is none). Never throws.
void ManagerExecute(const FsRequest& rq, FsReply* rp);

// Every file and search still open by a process that ended is closed through the filters.
void ManagerProcessGone(const PLAT_PROCESS_IDENTITY& process);
// Closes everything and unhooks every volume (host shutdown, device change).
void ManagerShutdown();
// A short text of the manager's state (volumes, filters, open files).
std::string ManagerStatusText();

// The identity the calls on this thread are made for; scopes nest.
class CallerScope {
 public:
  explicit CallerScope(const PLAT_PROCESS_IDENTITY& caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  PLAT_PROCESS_IDENTITY saved_;
  bool hadSaved_;
};

// This process's identity (pid and start time, as the process table compares them).
PLAT_PROCESS_IDENTITY SelfIdentity();
PLAT_PROCESS_IDENTITY IdentityOfPid(DWORD pid);

}  // namespace qnzfs
