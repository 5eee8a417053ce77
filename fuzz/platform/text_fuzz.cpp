// Feeds arbitrary bytes to the UTF-8 <-> UTF-16 conversions: the size query must match
// the conversion, no call may write past the size given, and valid text must round-trip.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qnzplat/wstr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const char* src = (const char*)data;
  int need = MultiByteToWideChar(CP_UTF8, 0, src, (int)size, nullptr, 0);
  if (size && need <= 0) abort();
  std::vector<WCHAR> wide((size_t)need + 1, 0x5A5A);
  if (MultiByteToWideChar(CP_UTF8, 0, src, (int)size, wide.data(), need) != need) abort();
  if (wide[(size_t)need] != 0x5A5A) abort();
  if (need > 1) {
    std::vector<WCHAR> shortBuf((size_t)need, 0x5A5A);
    if (MultiByteToWideChar(CP_UTF8, 0, src, (int)size, shortBuf.data(), need - 1) != 0) abort();
    if (shortBuf[(size_t)need - 1] != 0x5A5A) abort();
  }
  int back = WideCharToMultiByte(CP_UTF8, 0, wide.data(), need, nullptr, 0, nullptr, nullptr);
  std::vector<char> narrow((size_t)back + 1, 'Z');
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), need, narrow.data(), back, nullptr, nullptr) != back) abort();
  if (narrow[(size_t)back] != 'Z') abort();
  bool valid = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, src, (int)size, nullptr, 0) == need;
  if (valid && (back != (int)size || memcmp(narrow.data(), src, size) != 0)) abort();
  // The bytes read as UTF-16 too: lone surrogates become replacements, never overruns.
  size_t units = size / 2;
  std::vector<WCHAR> w16(units);
  memcpy(w16.data(), data, units * 2);
  int n = WideCharToMultiByte(CP_UTF8, 0, w16.data(), (int)units, nullptr, 0, nullptr, nullptr);
  std::vector<char> out((size_t)n + 1, 'Z');
  if (units && WideCharToMultiByte(CP_UTF8, 0, w16.data(), (int)units, out.data(), n, nullptr, nullptr) != n) abort();
  if (out[(size_t)n] != 'Z') abort();
  return 0;
}
