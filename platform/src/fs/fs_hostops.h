// The platform calls the file layer makes into the rest of the library (process identity,
// filter libraries, the filter registrations), gathered in one table of host operations.
#pragma once
#include <string>

#include "qnzplat/module.h"
#include "qnzplat/process.h"

namespace qnzfs {

struct FsHostOps {
  // Identity of a live process (pid and start time as the process table compares them);
  // FALSE for a process that ended, a zombie included.
  BOOL (*processIdentity)(DWORD pid, PLAT_PROCESS_IDENTITY* identity);
  BOOL (*currentIdentity)(PLAT_PROCESS_IDENTITY* identity);
  HMODULE (*loadLibrary)(LPCWSTR name);
  FARPROC (*procAddress)(HMODULE module, LPCWSTR name);
  BOOL (*freeLibrary)(HMODULE module);
  // The filter library registered for a volume's mount folder ("" the root); "" for none.
  std::u16string (*registeredFilter)(const std::u16string& mount);
};

const FsHostOps& HostOps();

}  // namespace qnzfs
