// The stub module "fsdmgr.dll": exports FSDMGR_DiskIoControl, answered by the platform's
// file-system manager.
#include "qnzplat/fsd.h"
#include "qnzplat/module.h"

namespace {
BOOL DiskIoControl(HDSK disk, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                   LPOVERLAPPED overlapped) {
  return PlatFsDiskIoControl(disk, code, in, inSize, out, outSize, returned, overlapped);
}

const PLAT_EXPORT kExports[] = {
    {1, "FSDMGR_DiskIoControl", reinterpret_cast<FARPROC>(&DiskIoControl)},
};
}  // namespace

PLAT_DEFINE_EXPORT_TABLE(kExports);
