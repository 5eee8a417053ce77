// The HTTP client's URLs: parsing into scheme, host, port and path, status numbers, and the
// encoding of values placed into URL templates.
#include "update/vhttp.h"

#include <string.h>

#include "base/zd_text.h"

namespace {

int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Only the text is folded, so the prefix must be given in lower case. A text shorter than the
// prefix fails at its terminating zero.
bool StartsNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (Lower((unsigned char)*text) != *prefix) return false;
  }
  return true;
}

char* Copy(ZdContext* ctx, const char* text, size_t n) {
  char* out = static_cast<char*>(ZdAlloc(ctx, n + 1));
  if (!out) return nullptr;
  memcpy(out, text, n);
  out[n] = 0;
  return out;
}

}  // namespace

int32_t VhttpParseUrl(ZdContext* ctx, const char* url, VhttpUrl* parsed) {
  // Clearing first keeps both pointers null on the early error returns, so VhttpFreeUrl never sees
  // an unset pointer.
  memset(parsed, 0, sizeof *parsed);
  const char* p = url;
  parsed->scheme = 1;
  parsed->port = 80;
  if (StartsNoCase(p, "http://")) {
    p += 7;
  } else if (StartsNoCase(p, "https://")) {
    // There is no TLS layer: sending the request in plain text to port 443 would expose it
    // and fail anyway.
    return VHTTP_E_SCHEME;
  }
  const char* slash = strchr(p, '/');
  const char* end = slash ? slash : p + strlen(p);
  // The search stops at the first slash, so a colon inside the path is not taken for a port
  // separator.
  const char* colon = static_cast<const char*>(memchr(p, ':', (size_t)(end - p)));
  const char* hostEnd = colon ? colon : end;
  if (colon) {
    const char* d = colon + 1;
    if (*d < '0' || *d > '9') return VHTTP_E_PORT;
    uint32_t port = 0;
    for (; d < end && *d >= '0' && *d <= '9'; ++d) {
      port = port * 10 + (uint32_t)(*d - '0');
      // Checking after each digit keeps the product small: at most 65535 * 10 + 9 = 655359, so a
      // long digit string cannot wrap around.
      if (port > 65535) return VHTTP_E_PORT;
    }
    if (d != end) return VHTTP_E_PORT;
    parsed->port = port;
  }
  parsed->host = Copy(ctx, p, (size_t)(hostEnd - p));
  parsed->path = slash ? Copy(ctx, slash, strlen(slash)) : Copy(ctx, "/", 1);
  // Either copy may have failed alone; the other is released here, so the caller has nothing to
  // free after an error.
  if (!parsed->host || !parsed->path) {
    VhttpFreeUrl(parsed);
    return VHTTP_E_MEMORY;
  }
  return 0;
}

void VhttpFreeUrl(VhttpUrl* parsed) {
  ZdFree(parsed->host);
  ZdFree(parsed->path);
  parsed->host = nullptr;
  parsed->path = nullptr;
}

// The error ranges map to separate numbers above VHTTP_E_STATUS_OTHER: 400-417 give 12-29, 480-482
// give 30-32 and 500-505 give 100-105. For example, 404 becomes 16.
int32_t VhttpStatusError(int32_t status) {
  if (status == 200 || status == 204) return 0;
  if (status >= 400 && status <= 417) return status - 388;
  if (status >= 480 && status <= 482) return status - 450;
  if (status >= 500 && status <= 505) return status - 400;
  return VHTTP_E_STATUS_OTHER;
}

char* VhttpEncodeValue(ZdContext* ctx, const char* value) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = strlen(value);
  // Worst case: each byte grows to three characters, plus the terminator.
  char* out = static_cast<char*>(ZdAlloc(ctx, 3 * n + 1));
  if (!out) return nullptr;
  char* o = out;
  for (const unsigned char* p = (const unsigned char*)value; *p; ++p) {
    // Slashes pass unchanged; "a b&c" becomes "a%20b%26c". The loop ends at the zero byte, which
    // strchr would otherwise match.
    if (*p <= 0x20 || *p >= 0x7F || strchr("%&#+?", *p)) {
      *o++ = '%';
      *o++ = kHex[*p >> 4];
      *o++ = kHex[*p & 15];
    } else {
      *o++ = (char)*p;
    }
  }
  *o = 0;
  return out;
}

namespace {

struct EncodingLookup {
  ZdContext* ctx;
  TemplateLookupFn lookup;
  void* user;
  char* last;  // the encoded value handed out last (the expander copies it at once)
};

const char* EncodeLookup(void* user, const char* name, size_t length) {
  EncodingLookup* e = static_cast<EncodingLookup*>(user);
  const char* value = e->lookup(e->user, name, length);
  if (!value) return nullptr;
  // Each lookup releases the previous result, so a returned pointer holds only until the next
  // call.
  ZdFree(e->last);
  e->last = VhttpEncodeValue(e->ctx, value);
  return e->last;
}

}  // namespace

char* VhttpExpandUrl(ZdContext* ctx, const char* text, TemplateLookupFn lookup, void* user) {
  EncodingLookup e{ctx, lookup, user, nullptr};
  char* out = ExpandTemplate(ctx, text, EncodeLookup, &e);
  // The last encoded value has no later lookup to release it.
  ZdFree(e.last);
  return out;
}
