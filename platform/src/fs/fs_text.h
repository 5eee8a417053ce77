// Text helpers of the file layer: UTF-16/UTF-8 names, case folding, wildcards, file times.
#pragma once
#include <string>

#include "qnzplat/types.h"

namespace qnzfs {

// Invalid input (lone surrogates, bad UTF-8) becomes U+FFFD.
std::string ToUtf8(const std::u16string& s);
std::u16string ToUtf16(const std::string& s);
// Folds ASCII and Latin-1 letters, as path lookups compare.
WCHAR FoldUnit(WCHAR c);
bool NameEquals(const std::u16string& a, const std::u16string& b);
// '*' any run, '?' one unit; "*.*" also matches names without a dot.
bool WildcardMatch(const std::u16string& pattern, const std::u16string& name);
bool HasWildcard(const std::u16string& s);
FILETIME ToFileTime(int64_t seconds, long nanoseconds);
void FromFileTime(const FILETIME& ft, int64_t* seconds, long* nanoseconds);

}  // namespace qnzfs
