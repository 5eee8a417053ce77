// "%s" substitution and shortening of texts and paths.
#include "util/app_text.h"

#include <string.h>

#include "qnzplat/wstr.h"
#include "util/util_limits.h"

namespace {

// Fills caller-supplied buffers without allocating. FormatStringsV writes unit by unit and stops
// at the first one that does not fit, while the two shorteners work out all lengths first and then
// copy whole pieces. ShortenPath falls back to ShortenText when the file name leaves no room for
// folders.
const WCHAR kDots[] = u"...";

// Uses memcpy, so out must not overlap the source text.
void CopyUnits(WCHAR* out, const WCHAR* from, size_t n) { memcpy(out, from, n * sizeof(WCHAR)); }

}  // namespace

int FormatStringsV(WCHAR* out, size_t size, const WCHAR* format, const WCHAR* const* texts, size_t count) {
  if (!out || !format || size == 0) return -1;
  size_t o = 0, next = 0;
  bool cut = false;
  auto put = [&](WCHAR c) {
    // One unit stays reserved for the terminator. With size 4, "abc" fits, and "abcd" is cut to
    // "abc".
    if (o + 1 < size)
      out[o++] = c;
    else
      cut = true;
  };
  for (const WCHAR* p = format; *p && !cut; ++p) {
    if (p[0] == u'%' && p[1] == u's') {
      const WCHAR* t = next < count && texts ? texts[next] : nullptr;
      ++next;
      for (; t && *t && !cut; ++t) put(*t);
      ++p;
      continue;
    }
    put(*p);
  }
  out[o] = 0;
  return cut ? 1 : 0;
}

WCHAR* ShortenText(WCHAR* out, const WCHAR* text, size_t width, int mode) {
  if (!out || !text || width < 4) return nullptr;
  size_t n = WStrLen(text);
  if (n <= width - 1) {
    CopyUnits(out, text, n + 1);
    return out;
  }
  size_t head, tail;
  switch (mode) {
    case 1:
      head = width - 4;
      tail = 0;
      break;
    case 0:
      head = 0;
      tail = width - 4;
      break;
    case 2:
      // Head, dots, tail and terminator add up to width: 11 gives head 3 and tail 4, and 3 + 3 + 4
      // + 1 = 11.
      head = width / 2 - 2;
      tail = width - head - 4;
      break;
    default:
      return nullptr;
  }
  CopyUnits(out, text, head);
  CopyUnits(out + head, kDots, 3);
  CopyUnits(out + head + 3, text + n - tail, tail);
  out[head + 3 + tail] = 0;
  return out;
}

WCHAR* ShortenPath(WCHAR* out, const WCHAR* path, size_t width) {
  if (!out || !path || width < 4) return nullptr;
  size_t n = WStrLen(path);
  if (n <= width - 1) {
    CopyUnits(out, path, n + 1);
    return out;
  }
  size_t tailStart = n;
  while (tailStart > 0 && path[tailStart - 1] != u'\\') --tailStart;
  if (tailStart == 0) return ShortenText(out, path, width, 2);
  --tailStart;  // at the file name's backslash
  size_t f = n - tailStart - 1;
  if (tailStart < 1 || width < f + 6) return ShortenText(out, path, width, 2);
  // What remains after the first unit, the dots, the backslash, the name and the terminator. For
  // "\Docs\Work\Old\a.txt" and width 18 it is 18 - 5 - 6 = 7; "Docs\" takes 5, "\Old" needs 4 of
  // the last 2, and the result is "\Docs\...\a.txt".
  size_t budget = width - f - 6;
  size_t headEnd = 1;
  // Whole folders join the head from the front and the tail from the back while they fit.
  for (;;) {
    bool joined = false;
    size_t p = headEnd;
    while (p < tailStart && path[p] != u'\\') ++p;
    if (p < tailStart && p + 1 - headEnd <= budget) {
      budget -= p + 1 - headEnd;
      headEnd = p + 1;
      joined = true;
    }
    if (tailStart > headEnd) {
      size_t q = tailStart;
      while (q > headEnd && path[q - 1] != u'\\') --q;
      if (q > headEnd) {
        --q;  // the folder's own backslash
        if (tailStart - q <= budget) {
          budget -= tailStart - q;
          tailStart = q;
          joined = true;
        }
      }
    }
    // Stops when neither side could grow, or when head and tail meet.
    if (!joined || tailStart <= headEnd) break;
  }
  CopyUnits(out, path, headEnd);
  CopyUnits(out + headEnd, kDots, 3);
  CopyUnits(out + headEnd + 3, path + tailStart, n - tailStart);
  out[headEnd + 3 + n - tailStart] = 0;
  return out;
}
