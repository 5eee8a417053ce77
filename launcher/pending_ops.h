// Pending file operations IA0..IA99 left by the installation or the updater: parsing a
// value (outside input: every byte read is inside the data) and running the operations.
#pragma once
#include <string>

#include "qnzplat/types.h"

enum PendingOpKind {
  kOpMalformed = 0,  // too short, no path, a path that cannot be used: left in place
  kOpOther,          // another operation: left in place and skipped
  kOpDelete,         // "del"
  kOpShadow,         // "shd": replace X by its shadow copy X.ext
  kOpEnd,            // "end": the scan of values stops after it
};

struct PendingOp {
  PendingOpKind kind;
  std::u16string path;  // del and shd only
};

// Parses the bytes of an IA value (8-bit text: operation, one separator, path, zero).
PendingOp ParsePendingOp(const BYTE* data, size_t size);
// For "shd": the target X of shadow path X.ext, cut at the last full stop of the last path
// component. False when that component has no full stop or nothing before it.
bool ShadowTarget(const std::u16string& shadow, std::u16string* target);

// What running one operation came to.
enum PendingOpResult {
  kOpDone = 0,    // done, or nothing left to do (the file was not there): the value goes
  kOpFailed = 1,  // failed on every try: the value stays for the next start
};
PendingOpResult RunDelete(const std::u16string& path);
PendingOpResult RunShadow(const std::u16string& shadow, const std::u16string& target);

// Runs IA0 to IA99 while the on-access filter is suspended; logged. Answers how many values
// were handled (and deleted).
int RunPendingOps();
