// Fuzz target: an object scanned by the scan driver in-process with the default signature set
// and every registered decoder: content-type programs, the pre-filter, the candidate
// programs and the walk over nested containers must stay in their bounds.
// The first input byte picks the scan type (bit 0) and the content type (bit 1: 0 or 7).
#include <string.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/files.h"
#include "server/scan_driver.h"

namespace {

ZdContext* g_ctx;
EngineState* g_state;
Scanner* g_scanner;

// The built default krt.sdb: out/engine/ beside this program's folder.
std::string DefaultSdbPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string p = n > 0 ? std::string(self, (size_t)n) : std::string(".");
  p = p.substr(0, p.rfind('/'));
  return p.substr(0, p.rfind('/')) + "/out/engine/krt.sdb";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[512];
  if (PlatDeviceCreateTemp("scan-fuzz", "", dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) abort();
  CreateDirectoryW(u"\\krt.fs", nullptr);
  {
    std::ifstream in(DefaultSdbPath(), std::ios::binary);
    if (!in) abort();  // the default signature set must be built
    std::ofstream out(std::string(dir) + "/fs/krt.fs/krt.sdb", std::ios::binary);
    out << in.rdbuf();
  }
  g_ctx = ZdInit();
  g_state = g_ctx ? EngineStateCreate(g_ctx) : nullptr;
  g_scanner = g_state ? ScannerCreate(g_state) : nullptr;
  if (!g_scanner) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t scanType = (data[0] & 1) ? SCAN_TYPE_CLEAN : SCAN_TYPE_DETECT;
  const int32_t contentType = (data[0] & 2) ? KRT_CONTENT_CLIENT : KRT_CONTENT_UNKNOWN;
  EngineStream* stream = MemStream::CreateFromBytes(g_ctx, data + 1, size - 1, "object", contentType);
  if (!stream) return 0;
  ScanResultList list{0, nullptr, ResultListFree};
  ScanIncompleteList incomplete{nullptr, 0, 0};
  if (ScanStreamObject(g_scanner, stream, scanType, &list, &incomplete) == 0) {
    uint32_t n = 0;
    for (ScanResultNode* r = list.head; r; r = r->next) ++n;
    if (n != list.count || n > KRT_SCAN_RESULTS_MAX || incomplete.count > KRT_SCAN_INCOMPLETE_MAX) abort();
    for (uint32_t i = 0; i < incomplete.count; ++i)
      if (strlen(incomplete.items[i].innerName) > KRT_SCAN_INNER_NAME_MAX) abort();
  }
  ResultListFree(&list);
  ScanIncompleteListFree(&incomplete);
  StreamRelease(stream);
  return 0;
}
