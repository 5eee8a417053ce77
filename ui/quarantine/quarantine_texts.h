// The quarantine page's number texts: the resource texts hold "%d" and "%.Nf" conversions,
// which the platform's formatter does not take, so they are filled here, bounded.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "qnzplat/types.h"

// out := format with "%d" taking the next integer and "%.Nf" (N 0-6) the next value,
// given in thousandths (value1000 = value * 1000), rounded half up; "%%" is "%"; every
// other character is copied. Missing arguments are empty. Cut to size - 1 units.
void FormatQuarantineNumbers(WCHAR* out, size_t size, const WCHAR* format, const int64_t* integers, size_t integerCount,
                             const int64_t* values1000, size_t valueCount);
// Bytes as thousandths of a kilobyte (bytes * 1000 / 1024, in 64 bits).
int64_t KbThousandths(int64_t bytes);
