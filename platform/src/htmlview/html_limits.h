// Limits of the HTML view: the page parser (the page is outside input), what a view keeps,
// and the COM-lite arrays.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Largest page read; a longer file is cut there.
constexpr size_t kHtmlMaxPageBytes = 256 * 1024;
// What one page yields at most.
constexpr size_t kHtmlMaxLinks = 256;
constexpr size_t kHtmlMaxFunctions = 256;
constexpr size_t kHtmlMaxElements = 512;
constexpr size_t kHtmlMaxTextLines = 512;
// Longest attribute value, element text, name and visible text line kept, bytes.
constexpr size_t kHtmlMaxValueBytes = 2048;
constexpr size_t kHtmlMaxNameBytes = 128;
constexpr size_t kHtmlMaxLineBytes = 512;
// Script calls a view logs (the oldest go first).
constexpr size_t kHtmlMaxScriptLog = 256;
// URLs, units (the product's buffer holds 2084 with the terminator).
constexpr size_t kHtmlMaxUrlUnits = 2084;
// Elements of one array.
constexpr uint32_t kComMaxArrayElements = 65536;
// Units of one counted string.
constexpr uint32_t kComMaxStringUnits = 1u << 24;
