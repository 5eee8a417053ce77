// kvorn's HTTP/1.0 client: one request per call over a plain TCP connection, with a body
// from a source call-back and the body of a successful response handed to a sink.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/base_library.h"
#include "base/zd_context.h"

// The caller's call-backs of one request.
struct HttpOps {
  int32_t (*SinkWrite)(void* user, const void* bytes, int32_t n);  // n when it took them all
  int32_t (*SourceRead)(void* user, void* buffer, int32_t n);      // n
  int64_t (*SourceLength)(void* user);                             // body length, or -1
};

// Client failure numbers; a session reports ZD_E_HTTP_BASE + the number.
enum : int32_t {
  VHTTP_E_NONE = 0,           // or a call-back refused: its own engine error stands
  VHTTP_E_MALFORMED = 1,      // a request line over 4095 characters, or a response header
                              // the client cannot use (Content-Length not decimal, too many lines)
  VHTTP_E_SOCKET = 2,         // creating the socket failed
  VHTTP_E_SCHEME = 3,         // "https://": the client has no TLS and sends nothing
  VHTTP_E_MEMORY = 4,
  VHTTP_E_IO = 5,             // a read or write failed, the peer closed, or no progress within the idle time
  VHTTP_E_RESOLVE = 6,
  VHTTP_E_CONNECT = 7,        // refused, failed, or not connected within the connect time
  VHTTP_E_PORT = 8,
  VHTTP_E_CHUNK = 9,          // chunk-size line not hexadecimal, or over 8 digits
  VHTTP_E_STATUS_LINE = 10,
  VHTTP_E_STATUS_OTHER = 11,
};

struct VhttpClient {
  ZdContext* ctx;
  int32_t trace;             // off at creation; writes the steps to stderr
  int32_t error;             // last failure number, 0 before each request
  uint32_t connectTimeoutMs; // VHTTP_CONNECT_TIMEOUT_MS at creation (tests shorten it)
  uint32_t idleTimeoutMs;    // VHTTP_IDLE_TIMEOUT_MS at creation
};

struct VhttpUrl {
  int32_t scheme;  // 1 http, 2 https
  char* host;
  uint32_t port;
  char* path;
};

void VhttpInit(ZdContext* ctx, VhttpClient* client);
void VhttpCleanup(VhttpClient* client);

// 0 when a 200 or 204 response was read whole and its body delivered; else -1 with the
// failure number in client->error.
int32_t VhttpRequest(VhttpClient* client, const char* method, const char* url, const HttpOps* ops, void* user);

// Reads one response from a connected socket, as VhttpRequest does after sending (for tests
// and fuzzing of the response parser). The socket stays the caller's.
int32_t VhttpReadResponseOn(VhttpClient* client, int socket, const HttpOps* ops, void* user);

// 0 with the parts (free with VhttpFreeUrl), or a failure number (VHTTP_E_PORT,
// VHTTP_E_SCHEME, VHTTP_E_MEMORY).
int32_t VhttpParseUrl(ZdContext* ctx, const char* url, VhttpUrl* parsed);
void VhttpFreeUrl(VhttpUrl* parsed);

// The status's failure number (0 for 200 and 204).
int32_t VhttpStatusError(int32_t status);

// A value made safe to place in a URL: control characters, blanks, bytes above 0x7E and
// "%&#+?" become %HH. Allocated, or null.
char* VhttpEncodeValue(ZdContext* ctx, const char* value);
// ExpandTemplate with every looked-up value encoded by VhttpEncodeValue.
char* VhttpExpandUrl(ZdContext* ctx, const char* text, TemplateLookupFn lookup, void* user);
