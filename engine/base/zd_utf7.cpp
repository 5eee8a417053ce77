// UTF-7 names for the engine: the shared coder with the engine's error codes.
#include "base/zd_text.h"

#include "base/utf7.h"

WCHAR* ZdUtf7ToWide(ZdContext* ctx, const char* text, size_t length, size_t* outLength) {
  Utf7Failure why = UTF7_OK;
  WCHAR* out = Utf7Decode(text, length, outLength, &why);
  if (!out) ZdSetError(ctx, why == UTF7_NO_MEMORY ? ZD_E_NO_MEMORY : ZD_E_NAME_UNUSABLE);
  return out;
}

char* ZdWideToUtf7(ZdContext* ctx, const WCHAR* text, size_t length) {
  char* out = Utf7Encode(text, length);
  if (!out) ZdSetError(ctx, ZD_E_NO_MEMORY);
  return out;
}
