// Text operations of the service: "%s" substitution into a bounded buffer, and shortening a
// text or a path to a width.
#pragma once
#include <stddef.h>

#include <initializer_list>

#include "qnzplat/types.h"

// out := format with each "%s" replaced by the next text (a missing or null text is empty),
// every other character copied; cut to size - 1 units and terminated. 0 when it fitted,
// 1 when it was cut, -1 when out or format is null or size is 0.
int FormatStringsV(WCHAR* out, size_t size, const WCHAR* format, const WCHAR* const* texts, size_t count);

inline int FormatStrings(WCHAR* out, size_t size, const WCHAR* format, std::initializer_list<const WCHAR*> texts) {
  return FormatStringsV(out, size, format, texts.begin(), texts.size());
}

// The text cut to width - 1 units (out holds width units): mode 1 keeps the start, mode 0
// the end, mode 2 both ends, with "..." where it was cut. Null when out or text is null,
// width is below 4, or the mode is unknown (out not written).
WCHAR* ShortenText(WCHAR* out, const WCHAR* text, size_t width, int mode);
// The path cut to width - 1 units keeping the file name and as many whole leading and
// trailing folders as fit, "..." between. Null under the same conditions.
WCHAR* ShortenPath(WCHAR* out, const WCHAR* path, size_t width);
