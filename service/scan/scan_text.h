// Bounded wide-text copies for the scan objects: a text that does not fit is refused or cut,
// as the caller chooses, and the result is always terminated.
#pragma once
#include <stddef.h>

#include "qnzplat/types.h"

size_t ScanTextLength(const WCHAR* text, size_t limit);
// Copies text into out (units with the terminator). False, with out empty, when it does not fit.
bool ScanTextCopyWhole(WCHAR* out, size_t units, const WCHAR* text);
// Copies at most units - 1 characters; null text gives an empty result.
void ScanTextCopyCut(WCHAR* out, size_t units, const WCHAR* text);
bool ScanTextEqual(const WCHAR* a, const WCHAR* b);
