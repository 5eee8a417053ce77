// Pending file operations: parsing the IA values and running del, shd and end. A value goes
// only when its operation is done; one that failed stays for the next start.
#include "pending_ops.h"

#include <string.h>

#include "launcher_limits.h"
#include "launcher_log.h"
#include "launcher_names.h"
#include "product_key.h"
#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"

namespace {

bool SameOp(const BYTE* data, const char* op) {
  for (int i = 0; i < 3; ++i) {
    BYTE c = data[i];
    if (c >= 'A' && c <= 'Z') c = (BYTE)(c - 'A' + 'a');
    if (c != (BYTE)op[i]) return false;
  }
  return true;
}

bool NotThere(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Tries op (0 done, 1 failed for good, -1 try again) up to kFileOpTries times, sleeping after
// each failed try.
template <class Op>
PendingOpResult Retry(Op op) {
  for (int t = 0; t < kFileOpTries; ++t) {
    int r = op();
    if (r >= 0) return r == 0 ? kOpDone : kOpFailed;
    Sleep(kFileOpRetrySleepMs);
  }
  return kOpFailed;
}

}  // namespace

PendingOp ParsePendingOp(const BYTE* data, size_t size) {
  PendingOp op{kOpMalformed, {}};
  if (!data || size < 3) return op;
  if (SameOp(data, "end")) {
    op.kind = kOpEnd;
    return op;
  }
  const bool del = SameOp(data, "del"), shd = SameOp(data, "shd");
  if (!del && !shd) {
    op.kind = kOpOther;
    return op;
  }
  if (size < 5) return op;  // no separator or no path
  // The path runs to its terminating zero, or to the end of the data when it has none.
  size_t end = 4;
  while (end < size && data[end]) ++end;
  const size_t len = end - 4;
  if (len == 0 || len > kPendingOpMaxBytes) return op;
  WCHAR wide[kLaunchPathUnits];
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, (const char*)data + 4, (int)len, wide,
                              (int)kLaunchPathUnits - 1);
  if (n <= 0) return op;
  op.path.assign(wide, (size_t)n);
  op.kind = del ? kOpDelete : kOpShadow;
  if (shd) {
    std::u16string target;
    if (!ShadowTarget(op.path, &target)) op = PendingOp{kOpMalformed, {}};
  }
  return op;
}

bool ShadowTarget(const std::u16string& shadow, std::u16string* target) {
  size_t slash = shadow.find_last_of(u"\\/");
  size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = shadow.rfind(u'.');
  if (dot == std::u16string::npos || dot < nameStart || dot == nameStart) return false;
  *target = shadow.substr(0, dot);
  return true;
}

PendingOpResult RunDelete(const std::u16string& path) {
  return Retry([&]() -> int {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str())) return 0;
    return NotThere(GetLastError()) ? 0 : -1;
  });
}

PendingOpResult RunShadow(const std::u16string& shadow, const std::u16string& target) {
  return Retry([&]() -> int {
    DWORD a = GetFileAttributesW(shadow.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return NotThere(GetLastError()) ? 0 : -1;  // nothing to put in place
    if (a & FILE_ATTRIBUTE_DIRECTORY) return 1;  // never a folder over a file
    // X is replaced in one step, so it is never missing: it is the old file until the
    // shadow takes its place.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
      return DeleteAndRenameFileW(target.c_str(), shadow.c_str()) ? 0 : -1;
    }
    return MoveFileW(shadow.c_str(), target.c_str()) ? 0 : -1;
  });
}

int RunPendingOps() {
  int handled = 0;
  for (int n = 0; n < kPendingOpCount; ++n) {
    WCHAR name[8];
    WStrFormat(name, 8, u"IA%d", n);
    BYTE data[kPendingOpMaxBytes];
    DWORD size = 0;
    if (GetProductRawText(name, data, sizeof data, &size) != 0) {
      // Missing, or a value that is no text or too long: left alone.
      continue;
    }
    // The filter releases the engine libraries while the event is set.
    HANDLE unload = CreateEventW(nullptr, TRUE, FALSE, kEngineUnloadEventName);
    if (unload) SetEvent(unload);
    PendingOp op = ParsePendingOp(data, size);
    const std::string label = PlatWideToUtf8(name);
    bool remove = false, stop = false;
    switch (op.kind) {
      case kOpMalformed:
        LauncherLog("pending: " + label + ": malformed, left");
        break;
      case kOpOther:
        LauncherLog("pending: " + label + ": unknown operation, left");
        break;
      case kOpEnd:
        remove = stop = true;
        LauncherLog("pending: " + label + ": end");
        break;
      case kOpDelete: {
        remove = RunDelete(op.path) == kOpDone;
        LauncherLog("pending: " + label + ": del " + PlatWideToUtf8(op.path) + (remove ? ": done" : ": failed, kept"));
        break;
      }
      case kOpShadow: {
        std::u16string target;
        ShadowTarget(op.path, &target);
        remove = RunShadow(op.path, target) == kOpDone;
        LauncherLog("pending: " + label + ": shd " + PlatWideToUtf8(op.path) + " -> " + PlatWideToUtf8(target) +
                    (remove ? ": done" : ": failed, kept"));
        break;
      }
    }
    if (remove && DeleteProductValue(name) == 0) ++handled;
    if (unload) {
      ResetEvent(unload);
      CloseHandle(unload);
    }
    if (stop) break;
  }
  return handled;
}
