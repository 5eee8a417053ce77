// Helper process for the engine base tests: attaches to the device, opens a semaphore and
// a shared memory object by name, writes into the memory and releases the semaphore.
#include <string.h>

#include <string>

#include "qnzplat/device.h"
#include "base/zd_files.h"

int main(int argc, char** argv) {
  if (argc != 3 || PlatAttachDevice(argv[1]) != 0) return 2;
  ZdContext ctx{0};
  std::string tag = argv[2];
  ZdShm* shm = ZdShmOpen(&ctx, (tag + "-shm").c_str(), 256);
  ZdSem* sem = ZdSemOpen(&ctx, (tag + "-sem").c_str());
  if (!shm || !sem) return 3;
  strcpy(static_cast<char*>(ZdShmAddress(shm)), "written by the peer");
  int rc = ZdSemRelease(sem) == 0 ? 0 : 4;
  ZdSemClose(sem);
  ZdShmClose(shm);
  return rc;
}
