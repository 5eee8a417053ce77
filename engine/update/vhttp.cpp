// The HTTP client: connecting with a time-out, sending the request, reading the status,
// headers and body (by length, until close, or chunked), every wait bounded by the idle
// time-out.
#include "update/vhttp.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>

#include "base/zd_files.h"
#include "qnzplat/sockets.h"
#include "update/update_limits.h"
#include "update/update_package.h"

#ifndef MSG_NOSIGNAL
// The flag keeps send from raising SIGPIPE when the peer has closed. Where the platform lacks it,
// 0 leaves the call without flags.
#define MSG_NOSIGNAL 0
#endif

namespace {

// The bytes from buffer[at] to buffer[fill - 1] have arrived but are not yet used; at == fill
// means empty. ReadLine refills the buffer, and ReadSome drains it before turning to the socket,
// so header lines and body bytes stay in order. VhttpRequest closes the socket and frees the
// buffer; VhttpReadResponseOn frees the buffer and leaves the socket open.
struct Connection {
  SOCKET sock;
  uint8_t* buffer;  // VHTTP_RECV_BUFFER bytes
  uint32_t fill;
  uint32_t at;
  int32_t failed;  // a receive failed or timed out (not a clean close by the peer)
};

void Trace(VhttpClient* c, const char* format, ...) {
  if (!c->trace) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// Answers -1 so that callers can record the code and leave in one statement. VHTTP_E_NONE is
// passed when a call-back fails, so the return value, not error, tells success from failure.
int32_t Fail(VhttpClient* c, int32_t error) {
  c->error = error;
  return -1;
}

// The system's call is ioctlsocket(FIONBIO); the platform layer does not declare it, so the
// request the call stands for is made directly.
int SetNonBlocking(SOCKET s) {
  int on = 1;
  return ioctl(s, FIONBIO, &on);
}

// 1 ready, 0 timed out, -1 failed.
int WaitReady(SOCKET s, bool write, uint32_t ms) {
  if (s < 0 || s >= FD_SETSIZE) return -1;  // a descriptor select cannot watch
  for (;;) {
    // select overwrites the set and may change the time-out, so both are built anew in each round.
    // 30500 ms become 30 s and 500000 us.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    int r = select(s + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv);
    if (r < 0 && errno == EINTR) continue;  // the wait restarts in full: still bounded per signal
    return r < 0 ? -1 : r;
  }
}

int32_t Connect(VhttpClient* c, const VhttpUrl* url, Connection* conn) {
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)url->port);
  // A numeric IPv4 address is used as it is; other names go to the resolver, whose first address
  // is taken.
  if (inet_pton(AF_INET, url->host, &addr.sin_addr) != 1) {
    Trace(c, "[vhttp] Resolving server name: server='%s'\n", url->host);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(url->host, nullptr, &hints, &found) != 0 || !found) {
      Trace(c, "[vhttp] Server name resolve error: server='%s'\n", url->host);
      return Fail(c, VHTTP_E_RESOLVE);
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    Trace(c, "[vhttp] Server name resolved: server='%s'\n", url->host);
  }
  conn->sock = socket(AF_INET, SOCK_STREAM, 0);
  if (conn->sock == INVALID_SOCKET) {
    Trace(c, "[vhttp] Socket creation failed\n");
    return Fail(c, VHTTP_E_SOCKET);
  }
  Trace(c, "[vhttp] Connecting to remote server: server='%s'\n", url->host);
  // Has to precede connect: on a blocking socket, connect and the later recv calls would wait as
  // long as the system lets them, and the time-outs would not apply.
  bool ok = SetNonBlocking(conn->sock) == 0;
  if (ok && connect(conn->sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // EINPROGRESS means that the connection is still being made. The socket turns writable when
    // the attempt ends, well or badly, so SO_ERROR has to be read to learn which.
    ok = (errno == EINPROGRESS || errno == EWOULDBLOCK) && WaitReady(conn->sock, true, c->connectTimeoutMs) == 1;
    int soError = 0;
    socklen_t length = sizeof soError;
    if (ok) ok = getsockopt(conn->sock, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0;
  }
  if (!ok) {
    Trace(c, "[vhttp] Connect failed: server='%s'\n", url->host);
    closesocket(conn->sock);
    // Marks the socket as closed, so that the clean-up in VhttpRequest does not close the same
    // number again.
    conn->sock = INVALID_SOCKET;
    return Fail(c, VHTTP_E_CONNECT);
  }
  Trace(c, "[vhttp] Connect succeeded: server='%s'\n", url->host);
  conn->buffer = static_cast<uint8_t*>(ZdAlloc(c->ctx, VHTTP_RECV_BUFFER));
  if (!conn->buffer) {
    closesocket(conn->sock);
    conn->sock = INVALID_SOCKET;
    return Fail(c, VHTTP_E_MEMORY);
  }
  return 0;
}

// send may take part of the bytes: if it takes 1500 of 4000, the next round starts at p + 1500.
// The idle time-out covers one wait for room, not the whole transfer.
int32_t SendAll(VhttpClient* c, Connection* conn, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < n) {
    Trace(c, "[vhttp] Writing socket: sock=%u\n", (unsigned)conn->sock);
    ssize_t sent = send(conn->sock, p + done, n - done, MSG_NOSIGNAL);
    Trace(c, "[vhttp] Socket write done: sock=%u send=%d\n", (unsigned)conn->sock, (int)sent);
    if (sent > 0) {
      done += (size_t)sent;
      continue;
    }
    if (sent < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR)) {
      if (WaitReady(conn->sock, true, c->idleTimeoutMs) == 1) continue;
    }
    return Fail(c, VHTTP_E_IO);
  }
  return 0;
}

// Up to n bytes as they arrive; 0 when the peer closed, -1 on failure or the idle time-out.
ssize_t ReceiveSome(VhttpClient* c, Connection* conn, void* buffer, size_t n) {
  for (;;) {
    Trace(c, "[vhttp] Reading socket: sock=%u\n", (unsigned)conn->sock);
    ssize_t got = recv(conn->sock, buffer, n, 0);
    Trace(c, "[vhttp] Socket read done: sock=%u recv=%d\n", (unsigned)conn->sock, (int)got);
    if (got >= 0) return got;
    if ((errno != EWOULDBLOCK && errno != EAGAIN && errno != EINTR) ||
        WaitReady(conn->sock, false, c->idleTimeoutMs) != 1) {
      // ReadToClose needs this flag: a short ReadSome looks the same after a close and after a
      // time-out, and just the close completes the body.
      conn->failed = 1;
      return -1;
    }
  }
}

int32_t Sendf(VhttpClient* c, Connection* conn, const char* format, ...) {
  char line[VHTTP_LINE_BUFFER];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf answers the length the whole line would have. 4096 or more means that it was cut,
  // and a cut line would go out without its line end.
  if (n < 0 || (size_t)n >= sizeof line) return Fail(c, VHTTP_E_MALFORMED);
  Trace(c, "[vhttp] Sending ...\n(\n%s)\n", line);
  return SendAll(c, conn, line, (size_t)n);
}

// The next line without its CR and LF ends, at most n - 1 bytes of it; null when nothing
// came (the peer closed or the wait failed: error 5).
char* ReadLine(VhttpClient* c, Connection* conn, char* line, size_t n) {
  size_t got = 0;
  bool lf = false;
  // One byte is kept for the terminator. A longer line is handed out in pieces: the rest stays
  // unread and becomes the next line.
  while (got + 1 < n && !lf) {
    if (conn->at == conn->fill) {
      ssize_t r = ReceiveSome(c, conn, conn->buffer, VHTTP_RECV_BUFFER);
      if (r <= 0) {
        c->error = VHTTP_E_IO;
        break;
      }
      conn->fill = (uint32_t)r;
      conn->at = 0;
    }
    char ch = (char)conn->buffer[conn->at++];
    line[got++] = ch;
    lf = ch == '\n';
  }
  if (got == 0) return nullptr;
  while (got > 0 && (line[got - 1] == '\n' || line[got - 1] == '\r')) --got;
  line[got] = 0;
  Trace(c, "[vhttp] Line read: sock=%u\n\t'%s'\n", (unsigned)conn->sock, line);
  return line;
}

// Buffered bytes first, then straight from the socket; the count, short when the peer
// closed (error 5).
size_t ReadSome(VhttpClient* c, Connection* conn, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (conn->at < conn->fill) {
      size_t take = conn->fill - conn->at;
      if (take > n - done) take = n - done;
      memcpy(out + done, conn->buffer + conn->at, take);
      conn->at += (uint32_t)take;
      done += take;
      continue;
    }
    ssize_t r = ReceiveSome(c, conn, out + done, n - done);
    if (r <= 0) {
      c->error = VHTTP_E_IO;
      break;
    }
    done += (size_t)r;
  }
  return done;
}

// Without a sink the bytes are dropped but count as delivered, so the body is still read to its
// end. A sink has to take the whole piece; a smaller count stops the transfer.
int32_t Deliver(VhttpClient* c, const HttpOps* ops, void* user, bool toSink, const uint8_t* bytes, size_t n) {
  if (!toSink || n == 0 || !ops->SinkWrite) return 0;
  if (ops->SinkWrite(user, bytes, (int32_t)n) != (int32_t)n) return Fail(c, VHTTP_E_NONE);
  return 0;
}

// Exactly length bytes in pieces.
int32_t ReadCounted(VhttpClient* c, Connection* conn, uint64_t length, const HttpOps* ops, void* user, bool toSink) {
  uint8_t piece[VHTTP_PIECE];
  while (length > 0) {
    // 1300 bytes are read as pieces of 512, 512 and 276. A connection that ends earlier is an
    // error, since the length promised more.
    size_t want = length < VHTTP_PIECE ? (size_t)length : VHTTP_PIECE;
    size_t got = ReadSome(c, conn, piece, want);
    if (got != want) return Fail(c, VHTTP_E_IO);
    if (Deliver(c, ops, user, toSink, piece, got) != 0) return -1;
    length -= got;
  }
  return 0;
}

int32_t ReadToClose(VhttpClient* c, Connection* conn, const HttpOps* ops, void* user, bool toSink) {
  uint8_t piece[VHTTP_PIECE];
  for (;;) {
    // ReadSome sets error at a close as well, but here the close is the regular end, so the
    // earlier value is put back.
    int32_t kept = c->error;
    size_t got = ReadSome(c, conn, piece, sizeof piece);
    if (Deliver(c, ops, user, toSink, piece, got) != 0) return -1;
    if (got < sizeof piece) {
      // The peer closing ends the body; an idle time-out or a reset does not.
      if (conn->failed) return -1;
      c->error = kept;
      return 0;
    }
  }
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

int32_t ReadChunked(VhttpClient* c, Connection* conn, const HttpOps* ops, void* user, bool toSink) {
  char line[VHTTP_RESPONSE_LINE + 1];
  for (;;) {
    if (!ReadLine(c, conn, line, VHTTP_RESPONSE_LINE)) return Fail(c, VHTTP_E_IO);
    uint64_t size = 0;
    size_t digits = 0;
    // The digits end at the first other character, so an extension after the size is skipped:
    // "1a;x" gives 1 * 16 + 10 = 26.
    for (const char* p = line; HexValue(*p) >= 0; ++p) {
      // More than eight digits cannot be a chunk this client takes; cutting them would end
      // the body early as if it were whole.
      if (++digits > VHTTP_CHUNK_DIGITS_MAX) return Fail(c, VHTTP_E_CHUNK);
      size = size * 16 + (uint64_t)HexValue(*p);
    }
    if (digits == 0) return Fail(c, VHTTP_E_CHUNK);
    if (size == 0) break;
    if (ReadCounted(c, conn, size, ops, user, toSink) != 0) return -1;
    // Takes the line end that follows the chunk data; without this the next size line would read
    // as empty.
    if (!ReadLine(c, conn, line, VHTTP_RESPONSE_LINE)) return Fail(c, VHTTP_E_IO);
  }
  // After the chunk of size 0 come trailer lines up to an empty one. They are read and dropped,
  // and the limit keeps a peer from sending them without end.
  for (uint32_t i = 0; i < VHTTP_TRAILER_LINES_MAX; ++i) {
    char* t = ReadLine(c, conn, line, VHTTP_RESPONSE_LINE);
    if (!t) {
      c->error = 0;  // the end of the connection also ends the trailer
      return 0;
    }
    if (!*t) return 0;
  }
  return Fail(c, VHTTP_E_MALFORMED);
}

int32_t SendRequest(VhttpClient* c, Connection* conn, const char* method, const VhttpUrl* url, char** headers,
                    const HttpOps* ops, void* user) {
  int64_t length = ops->SourceLength ? ops->SourceLength(user) : 0;
  // Content-Length goes out through %u, so lengths above 32 bits are refused before anything is
  // sent. Without SourceLength the request announces 0 bytes.
  if (length < 0 || length > 0xFFFFFFFFll) return Fail(c, VHTTP_E_NONE);
  Trace(c, "[vhttp] Outbound data length retrieved: size=%u\n", (unsigned)length);
  char* version = ZdGetEnv(c->ctx, "VHTTP_VERSION");
  int32_t rc = Sendf(c, conn, "%s %s %s\r\n", method, url->path, version ? version : "HTTP/1.0");
  ZdFree(version);
  if (rc == 0) rc = Sendf(c, conn, "Host: %s\r\n", url->host);
  for (char** h = headers; rc == 0 && h && *h; ++h) rc = Sendf(c, conn, "%s\r\n", *h);
  // The second line end is the empty line that closes the headers, so this has to be the last
  // header sent.
  if (rc == 0) rc = Sendf(c, conn, "Content-Length: %u\r\n\r\n", (unsigned)length);
  if (rc != 0) return -1;
  Trace(c, "[vhttp] Reading and sending outbound data: sock=%u\n", (unsigned)conn->sock);
  uint8_t piece[VHTTP_PIECE];
  for (int64_t left = length; left > 0;) {
    int32_t want = left < (int64_t)VHTTP_PIECE ? (int32_t)left : (int32_t)VHTTP_PIECE;
    // The length was already announced, so a short read cannot be made good and ends the request.
    if (!ops->SourceRead || ops->SourceRead(user, piece, want) != want) return Fail(c, VHTTP_E_NONE);
    if (SendAll(c, conn, piece, (size_t)want) != 0) return -1;
    left -= want;
  }
  Trace(c, "[vhttp] Outbound data sent: sock=%u\n", (unsigned)conn->sock);
  return 0;
}

int32_t ReadResponse(VhttpClient* c, Connection* conn, const HttpOps* ops, void* user) {
  char line[VHTTP_RESPONSE_LINE + 1];
  if (!ReadLine(c, conn, line, VHTTP_RESPONSE_LINE)) return Fail(c, VHTTP_E_IO);
  const char* p = line;
  while (*p && *p != ' ' && *p != '\t') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  int32_t status = 0;
  int digits = 0;
  // At most nine digits keep status inside int32_t. For "HTTP/1.1 200 OK" the first word is
  // skipped and 200 results.
  for (; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) status = status * 10 + (*p - '0');
  if (digits == 0) {
    Trace(c, "[vhttp] Wrong HTTP response: sock=%u resp='%s'\n", (unsigned)conn->sock, line);
    return Fail(c, VHTTP_E_STATUS_LINE);
  }
  Trace(c, "[vhttp] HTTP response: sock=%u resp='%s'\n", (unsigned)conn->sock, line);
  // HTTP gives these statuses no body. A Content-Length they carry is passed over, so no read
  // waits for bytes that do not come.
  bool bodyExpected = !((status >= 100 && status <= 199) || status == 204 || status == 304);
  bool haveLength = !bodyExpected;
  uint64_t length = 0;
  bool chunked = false;
  for (uint32_t lines = 0;; ++lines) {
    if (lines == VHTTP_HEADER_LINES_MAX) return Fail(c, VHTTP_E_MALFORMED);
    char* h = ReadLine(c, conn, line, VHTTP_RESPONSE_LINE);
    if (!h) return Fail(c, VHTTP_E_IO);
    if (!*h) break;
    Trace(c, "[vhttp] HTTP header: sock=%u hdr='%s'\n", (unsigned)conn->sock, h);
    const char* value = nullptr;
    if (UpdateHeaderMatch(h, "Content-Length", &value)) {
      if (!bodyExpected) continue;
      if (UpdateParseDecimal(value, VHTTP_CONTENT_LENGTH_MAX, &length) != 0) return Fail(c, VHTTP_E_MALFORMED);
      haveLength = true;
    } else if (UpdateHeaderMatch(h, "Transfer-Encoding", &value)) {
      chunked = strncasecmp(value, "chunked", 7) == 0 && (value[7] == 0 || value[7] == ' ' || value[7] == '\t');
    }
  }
  bool success = status == 200 || status == 204;
  // Just 200 and 204 get past this point, so the sink sees nothing of other answers.
  if (!success) return Fail(c, VhttpStatusError(status));  // the body of a failure is not needed
  int32_t rc;
  if (!bodyExpected) {
    rc = 0;
  } else if (chunked) {
    // Chunked framing wins over a Content-Length, as HTTP/1.1 has it: the length of a
    // chunked body counts the framing, not the data.
    rc = ReadChunked(c, conn, ops, user, true);
  } else if (haveLength) {
    rc = ReadCounted(c, conn, length, ops, user, true);
  } else {
    rc = ReadToClose(c, conn, ops, user, true);
  }
  return rc;
}

// VHTTP_HEADERS split at "|", empty pieces left out; null-terminated, freed with the text.
char** SplitHeaders(ZdContext* ctx, char* text) {
  size_t pieces = 1;
  // One slot per separator, one for the last piece and one for the closing null. "A: 1||B: 2" gets
  // 4 slots and fills 2; ZdAllocZero has left the others null.
  for (const char* p = text; *p; ++p) pieces += *p == '|';
  char** list = static_cast<char**>(ZdAllocZero(ctx, (pieces + 1) * sizeof(char*)));
  if (!list) return nullptr;
  size_t n = 0;
  char* start = text;
  for (char* p = text;; ++p) {
    if (*p == '|' || *p == 0) {
      // Noted before the separator is overwritten with 0; afterwards it would look like the end of
      // the text.
      bool last = *p == 0;
      *p = 0;
      if (*start) list[n++] = start;
      if (last) break;
      start = p + 1;
    }
  }
  return list;
}

}  // namespace

// Has to run before the first request, which takes the context and both time-outs from the client.
// A caller may change trace and the time-outs afterwards.
void VhttpInit(ZdContext* ctx, VhttpClient* client) {
  client->ctx = ctx;
  client->trace = 0;
  client->error = 0;
  client->connectTimeoutMs = VHTTP_CONNECT_TIMEOUT_MS;
  client->idleTimeoutMs = VHTTP_IDLE_TIMEOUT_MS;
}

// The socket stays the caller's: it is neither closed nor made non-blocking here. It should arrive
// non-blocking, because recv is tried before the wait and the idle time-out bounds just the wait.
int32_t VhttpReadResponseOn(VhttpClient* c, int socket, const HttpOps* ops, void* user) {
  c->error = 0;
  Connection conn{socket, static_cast<uint8_t*>(ZdAlloc(c->ctx, VHTTP_RECV_BUFFER)), 0, 0, 0};
  if (!conn.buffer) return Fail(c, VHTTP_E_MEMORY);
  int32_t rc = ReadResponse(c, &conn, ops, user);
  ZdFree(conn.buffer);
  return rc;
}

void VhttpCleanup(VhttpClient* client) { Trace(client, "[vhttp] Library cleanup done\n"); }

int32_t VhttpRequest(VhttpClient* c, const char* method, const char* url, const HttpOps* ops, void* user) {
  c->error = 0;
  VhttpUrl parsed;
  // Declared above the first goto with empty values, so that the code at done can tell what was
  // acquired. C++ also forbids a jump past an initialization.
  Connection conn{INVALID_SOCKET, nullptr, 0, 0, 0};
  char* headerText = nullptr;
  char** headers = nullptr;
  int32_t rc = -1;
  int32_t parse = VhttpParseUrl(c->ctx, url, &parsed);
  if (parse != 0) {
    c->error = parse;
    return -1;
  }
  if (Connect(c, &parsed, &conn) != 0) goto done;
  headerText = ZdGetEnv(c->ctx, "VHTTP_HEADERS");
  if (headerText) {
    // The entries point into headerText, so the text has to live until the request has been sent.
    headers = SplitHeaders(c->ctx, headerText);
    if (!headers) {
      c->error = VHTTP_E_MEMORY;
      goto done;
    }
  }
  if (SendRequest(c, &conn, method, &parsed, headers, ops, user) != 0) goto done;
  rc = ReadResponse(c, &conn, ops, user);
done:
  if (conn.sock != INVALID_SOCKET) {
    closesocket(conn.sock);
    Trace(c, "[vhttp] Socket closed: sock=%u\n", (unsigned)conn.sock);
  }
  ZdFree(conn.buffer);
  ZdFree(headers);
  ZdFree(headerText);
  VhttpFreeUrl(&parsed);
  return rc;
}
