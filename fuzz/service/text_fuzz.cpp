// Fuzz target of the service's text operations: shortening texts and paths to a width, and
// "%s" substitution into a bounded buffer, with outputs sized exactly so any write past them
// is caught.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qnzplat/wstr.h"
#include "util/app_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t width = data[0];
  int mode = data[1] % 4;
  size_t units = (size - 2) / 2;
  std::vector<WCHAR> text(units + 1, 0);
  memcpy(text.data(), data + 2, units * 2);
  text[units] = 0;

  std::vector<WCHAR> out(width ? width : 1);
  WCHAR* r = ShortenText(out.data(), text.data(), width, mode);
  if (r && WStrLen(r) + 1 > width) abort();
  r = ShortenPath(out.data(), text.data(), width);
  if (r && WStrLen(r) + 1 > width) abort();

  // The first half is the format, the second half one text argument.
  size_t half = units / 2;
  std::vector<WCHAR> format(text.begin(), text.begin() + (long)half);
  format.push_back(0);
  const WCHAR* arg = text.data() + half;
  std::vector<WCHAR> formatted(width ? width : 1);
  if (FormatStrings(formatted.data(), width, format.data(), {arg, arg, nullptr}) >= 0 &&
      WStrLen(formatted.data()) + 1 > width)
    abort();
  return 0;
}
