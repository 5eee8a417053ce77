// Fuzz target: the UTF-7 name decoder, and the encoder's output decoding back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/zd_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZdContext ctx{0};
  size_t n = 0;
  WCHAR* wide = ZdUtf7ToWide(&ctx, reinterpret_cast<const char*>(data), size, &n);
  if (!wide) {
    // Read the input as UTF-16 units and check the encoder against the decoder.
    size_t units = size / 2;
    WCHAR* text = static_cast<WCHAR*>(malloc((units + 1) * sizeof(WCHAR)));
    size_t kept = 0;
    for (size_t i = 0; i < units; i++) {
      WCHAR u = static_cast<WCHAR>(data[2 * i] | (data[2 * i + 1] << 8));
      if (u) text[kept++] = u;  // names hold no NUL
    }
    char* utf7 = ZdWideToUtf7(&ctx, text, kept);
    if (utf7) {
      size_t back = 0;
      WCHAR* round = ZdUtf7ToWide(&ctx, utf7, strlen(utf7), &back);
      if (!round || back != kept || memcmp(round, text, kept * sizeof(WCHAR)) != 0) abort();
      ZdFree(round);
      ZdFree(utf7);
    }
    free(text);
    return 0;
  }
  if (wide[n] != 0 || n > size) abort();
  ZdFree(wide);
  return 0;
}
