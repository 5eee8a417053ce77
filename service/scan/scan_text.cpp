// Bounded wide-text copies for the scan objects.
#include "scan/scan_text.h"

// Copies and compares wide text within fixed bounds; both copies use one length count that stops
// at the limit, so unterminated text is not read past it.
size_t ScanTextLength(const WCHAR* text, size_t limit) {
  size_t n = 0;
  if (!text) return 0;
  while (n < limit && text[n]) ++n;
  return n;
}

bool ScanTextCopyWhole(WCHAR* out, size_t units, const WCHAR* text) {
  if (!out || units == 0) return false;
  out[0] = 0;
  if (!text) return true;
  // A count equal to units leaves no room for the terminator: with units 4, "abc" fits and "abcd"
  // is refused.
  size_t n = ScanTextLength(text, units);
  if (n >= units) return false;
  for (size_t i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
  return true;
}

void ScanTextCopyCut(WCHAR* out, size_t units, const WCHAR* text) {
  if (!out || units == 0) return;
  size_t n = ScanTextLength(text, units - 1);
  for (size_t i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
}

bool ScanTextEqual(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return a == b;
  size_t i = 0;
  for (; a[i] && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}
