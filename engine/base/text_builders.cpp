// Building texts: the string builder, the "$(NAME)" template expander and entry names.
#include <string.h>

#include "base/base_library.h"
#include "base/engine_limits.h"
#include "base/zd_text.h"

// Grows NUL-terminated texts and builds expanded templates and entry names from them. A StrBuf
// owns its text and keeps room for the final NUL; after a failed Init, a Detach or a Free its text
// is null and Append refuses. ExpandTemplate gathers literal characters in a fixed staging area
// and flushes it before each looked-up value, which keeps the output in order. The finished text
// passes to the caller, to be released with ZdFree.
int32_t StrBuf::Init(ZdContext* ctx, StrBuf* b, const char* text) {
  size_t length = text ? strlen(text) : 0;
  size_t capacity = 2 * length > KRT_STRBUF_MIN ? 2 * length : KRT_STRBUF_MIN;
  b->ctx = ctx;
  b->text = static_cast<char*>(ZdAlloc(ctx, capacity));
  b->length = 0;
  b->capacity = 0;
  if (!b->text) return -1;
  b->capacity = capacity;
  b->length = length;
  if (length) memcpy(b->text, text, length);
  b->text[length] = 0;
  return 0;
}

int32_t StrBuf::Append(StrBuf* b, const char* text, int64_t length) {
  if (!b->text) return -1;
  // A negative length means that text is NUL-terminated and is measured here.
  size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
  if (static_cast<uint64_t>(b->length) + n + 1 > b->capacity) {
    // The step is at least n and the old capacity already covers length + 1, so one growth is
    // enough.
    uint64_t step = 2ull * n > KRT_STRBUF_MIN ? 2ull * n : KRT_STRBUF_MIN;
    uint64_t grown = static_cast<uint64_t>(b->capacity) + step;
    if (grown > 0x7FFFFFFFull) {
      ZdSetError(b->ctx, ZD_E_NO_MEMORY);
      return -1;
    }
    char* bigger = static_cast<char*>(ZdAlloc(b->ctx, static_cast<size_t>(grown)));
    if (!bigger) return -1;
    memcpy(bigger, b->text, b->length + 1);
    // The old text is freed before the new bytes are copied, so text must not point into this same
    // buffer.
    ZdFree(b->text);
    b->text = bigger;
    b->capacity = static_cast<size_t>(grown);
  }
  memcpy(b->text + b->length, text, n);
  b->length += n;
  b->text[b->length] = 0;
  return 0;
}

char* StrBuf::Detach(StrBuf* b) {
  char* text = b->text;
  b->text = nullptr;
  b->length = 0;
  b->capacity = 0;
  return text;
}

void StrBuf::Free(StrBuf* b) {
  ZdFree(b->text);
  b->text = nullptr;
  b->length = 0;
  b->capacity = 0;
}

namespace {

struct Staging {
  StrBuf* out;
  char bytes[KRT_TEMPLATE_STAGING];
  size_t used;
};

bool Flush(Staging* s) {
  if (s->used == 0) return true;
  bool ok = StrBuf::Append(s->out, s->bytes, static_cast<int64_t>(s->used)) == 0;
  s->used = 0;
  return ok;
}

bool Put(Staging* s, char c) {
  // Flushes only when full, so long literal stretches cost one Append per staging area instead of
  // one per character.
  if (s->used == sizeof(s->bytes) && !Flush(s)) return false;
  s->bytes[s->used++] = c;
  return true;
}

}  // namespace

char* ExpandTemplate(ZdContext* ctx, const char* text, TemplateLookupFn lookup, void* user) {
  StrBuf out;
  if (StrBuf::Init(ctx, &out, nullptr) < 0) return nullptr;
  Staging s{&out, {}, 0};
  const char* p = text;
  while (*p) {
    // A backslash makes the next character literal, so \$ yields a plain dollar sign.
    if (*p == '\\') {
      if (!p[1]) goto fail;  // a lone backslash at the end escapes nothing
      if (!Put(&s, p[1])) goto fail;
      p += 2;
      continue;
    }
    if (*p == '$') {
      if (p[1] != '(') goto fail;
      const char* name = p + 2;
      const char* close = strchr(name, ')');
      if (!close) goto fail;
      // The name is not NUL-terminated, hence the length: 4 for $(HOME).
      const char* value = lookup ? lookup(user, name, static_cast<size_t>(close - name)) : nullptr;
      // The value goes in as it is; any $( or backslash inside it is not expanded again.
      if (!value || !Flush(&s) || StrBuf::Append(&out, value, -1) < 0) goto fail;
      p = close + 1;
      continue;
    }
    if (!Put(&s, *p++)) goto fail;
  }
  if (!Flush(&s)) goto fail;
  return StrBuf::Detach(&out);
fail:
  StrBuf::Free(&out);
  return nullptr;
}

char* JoinItemName(ZdContext* ctx, const char* container, const char* entry) {
  // Room for the bar and the NUL: "a.zip" and "b.txt" need 5 + 1 + 5 + 1 = 12 bytes.
  size_t size = strlen(container) + 1 + strlen(entry) + 1;
  char* name = static_cast<char*>(ZdAlloc(ctx, size));
  if (!name) return nullptr;
  ZdSnprintf(name, size, "%s|%s", container, entry);
  return name;
}
