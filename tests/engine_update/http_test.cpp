// The HTTP client against scripted servers on 127.0.0.1: request building, status lines,
// bodies by length, until close and chunked, failures and time-outs; URL parsing and the
// encoding of template values.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "device_fixture.h"
#include "loopback_server.h"
#include "update/vhttp.h"

namespace {

using updtest::LoopbackServer;
using updtest::Send;
using updtest::Stall;

// Runs the HTTP client against one-connection scripted servers and compares the exact request
// text, the delivered body and the client's error number. A Body stands at the far end of the
// callbacks: it collects response bytes, supplies request bytes and can refuse data part way. The
// fixture clears the environment settings that alter requests, so expected texts can be literal.
// The last test chains the client with the catalog and package readers, using a ChunkBuffer as the
// sink instead of a Body.
struct Body {
  std::string bytes;
  int calls = 0;
  int refuseAfter = -1;  // refuse once this many bytes were taken
  std::string source;    // request body
  size_t sourceAt = 0;
};

// Returning n accepts a piece and returning 0 refuses it. The limit is checked before appending,
// so the piece that reaches refuseAfter is still stored whole and the one after it is refused.
int32_t SinkWrite(void* user, const void* bytes, int32_t n) {
  Body* b = static_cast<Body*>(user);
  ++b->calls;
  if (b->refuseAfter >= 0 && (int)b->bytes.size() >= b->refuseAfter) return 0;
  b->bytes.append(static_cast<const char*>(bytes), (size_t)n);
  return n;
}
// There is no end check here: the caller must not ask for more in total than SourceLength
// reported. sourceAt carries the position from one piece to the next.
int32_t SourceRead(void* user, void* buffer, int32_t n) {
  Body* b = static_cast<Body*>(user);
  memcpy(buffer, b->source.data() + b->sourceAt, (size_t)n);
  b->sourceAt += (size_t)n;
  return n;
}
int64_t SourceLength(void* user) { return (int64_t) static_cast<Body*>(user)->source.size(); }
const HttpOps kOps = {SinkWrite, SourceRead, SourceLength};

class Http : public EngineDeviceTest {
 protected:
  void SetUp() override {
    EngineDeviceTest::SetUp();
    // Values inherited from the shell would change the request text that the tests compare
    // literally. They are looked up after VhttpInit, since a test can set them once SetUp is done
    // and still see them used.
    SetEnv("VHTTP_HEADERS", nullptr);
    SetEnv("VHTTP_VERSION", nullptr);
    VhttpInit(&ctx_, &client_);
  }
  void TearDown() override { VhttpCleanup(&client_); }
  int32_t Get(const std::string& url, Body* body, const char* method = "GET") {
    return VhttpRequest(&client_, method, url.c_str(), &kOps, body);
  }
  ZdContext ctx_{0};
  VhttpClient client_{};
};

TEST_F(Http, RequestLinesAndBody) {
  LoopbackServer server({Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  Body body;
  // The pieces are 512, 512 and 276 bytes, so the source is read repeatedly and must continue
  // where it stopped.
  body.source = std::string(1300, 'b');  // three pieces of at most 512
  ASSERT_EQ(Get(server.Url("/a/b?x=1"), &body, "POST"), 0) << client_.error;
  EXPECT_EQ(body.bytes, "ok");
  // Request waits for the server thread to end, so the recorded text is complete and no longer
  // being written.
  EXPECT_EQ(server.Request(),
            "POST /a/b?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 1300\r\n\r\n" + std::string(1300, 'b'));
}

TEST_F(Http, ExtraHeadersAndVersionFromTheEnvironment) {
  // The double bar becomes the line break between the two headers, and the single bar at the end
  // leaves no trace in the request.
  SetEnv("VHTTP_HEADERS", "X-One: 1||X-Two: 2|");
  SetEnv("VHTTP_VERSION", "HTTP/1.1");
  LoopbackServer server({Send("HTTP/1.1 204 No Content\r\n\r\n")});
  Body body;
  // An empty path is requested as "/", and a 204 without a length ends cleanly when the server
  // closes.
  ASSERT_EQ(Get(server.Url(""), &body), 0) << client_.error;
  EXPECT_EQ(server.Request(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-One: 1\r\nX-Two: 2\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(Http, ResponseBodies) {
  // Endless headers: many short lines, never the empty one.
  std::string many = "HTTP/1.0 200 OK\r\n";
  // These are 300 lines of 8 bytes, 2400 in all. The expected error is the malformed one and not
  // the I/O error of a closed connection, so the client has to give up on its own limit before the
  // data ends.
  for (int i = 0; i < 300; ++i) many += "X-H: 1\r\n";
  // rc is the request's result and error the client's number afterwards. For a refused status the
  // number is derived from the status, as in 404 giving 16 and 503 giving 103. Failing rows leave
  // body empty because the sink must not have been called.
  struct {
    const char* name;
    std::string response;
    int32_t rc;
    int32_t error;
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", 0, 0, "hello"},
      {"length 0: no sink call", "HTTP/1.0 200 OK\r\ncontent-length:\t0\r\n\r\n", 0, 0, ""},
      {"until close", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\n" + std::string(2000, 'z'), 0, 0, std::string(2000, 'z')},
      {"chunked 1a and 0", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       0, 0, "abcdefghijklmnopqrstuvwxyz"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n", 0, 0, "abcde"},
      {"chunked wins over a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       0, 0, "hello"},
      {"chunk size of 9 digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000001a\r\nabc\r\n0\r\n\r\n", -1,
       VHTTP_E_CHUNK, ""},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", -1, VHTTP_E_CHUNK, ""},
      {"body cut short", "HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nonly this", -1, VHTTP_E_IO, ""},
      {"length not decimal", "HTTP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n", -1, VHTTP_E_MALFORMED, ""},
      {"negative length", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", -1, VHTTP_E_MALFORMED, ""},
      {"huge length", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", -1, VHTTP_E_MALFORMED, ""},
      {"404", "HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nnot", -1, 16, ""},
      {"503", "HTTP/1.0 503 Busy\r\n\r\n", -1, 103, ""},
      {"302", "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n", -1, 11, ""},
      {"481", "HTTP/1.0 481 X\r\n\r\n", -1, 31, ""},
      {"no status code", "HTTP/1.0 OK\r\n\r\n", -1, VHTTP_E_STATUS_LINE, ""},
      {"closed before the status", "", -1, VHTTP_E_IO, ""},
      {"closed inside the headers", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n", -1, VHTTP_E_IO, ""},
      {"endless headers", many, -1, VHTTP_E_MALFORMED, ""},
  };
  for (const auto& c : cases) {
    // A server takes a single connection, so each row needs a new one. The client is shared, which
    // also shows that an error from one row doesn't leak into the next.
    LoopbackServer server({Send(c.response)});
    Body body;
    EXPECT_EQ(Get(server.Url("/f"), &body), c.rc) << c.name;
    EXPECT_EQ(client_.error, c.error) << c.name;
    // The row cut short sends 9 of 50 promised bytes, and none of them may reach the sink.
    if (c.rc == 0 || c.error == VHTTP_E_IO) {
      EXPECT_EQ(body.bytes, c.body) << c.name;
    }
    // This is stricter than comparing bytes: a call with length 0 would leave the body empty but
    // still raise the count.
    if (c.body.empty()) {
      EXPECT_EQ(body.calls, 0) << c.name;
    }
  }
}

TEST_F(Http, SinkRefusalFailsWithoutAClientError) {
  LoopbackServer server({Send("HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'q'))});
  Body body;
  // The first piece is accepted because nothing has been stored yet; once 512 bytes are in, the
  // next piece is refused and the rest of the 2000 is never stored.
  body.refuseAfter = 512;
  EXPECT_EQ(Get(server.Url("/"), &body), -1);
  // The request fails with no client error, which lets a caller tell its own refusal from a
  // network failure.
  EXPECT_EQ(client_.error, VHTTP_E_NONE);
  EXPECT_EQ(body.bytes.size(), 512u);
}

TEST_F(Http, StalledServersFailAfterTheIdleTime) {
  // The three times belong together: the client should give up after 0.3 s, the server stalls for
  // 5 s, and the test allows 3 s. A client that merely waited for the server to close would exceed
  // the limit.
  client_.idleTimeoutMs = 300;
  struct {
    const char* name;
    std::vector<updtest::ServerStep> script;
  } cases[] = {
      {"silent after the request", {Stall(5000)}},
      {"stalls inside the headers", {Send("HTTP/1.0 200 OK\r\n"), Stall(5000)}},
      {"stalls inside a counted body", {Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"), Stall(5000)}},
      {"stalls inside a body read to the close", {Send("HTTP/1.0 200 OK\r\n\r\nabc"), Stall(5000)}},
      {"stalls inside a chunk", {Send("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nab"), Stall(5000)}},
  };
  for (auto& c : cases) {
    // The server's destructor cuts the stall short, so a case doesn't cost the full 5 seconds.
    LoopbackServer server(c.script);
    Body body;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(server.Url("/"), &body), -1) << c.name;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(client_.error, VHTTP_E_IO) << c.name;
    EXPECT_LT(seconds, 3.0) << c.name;
  }
}

TEST_F(Http, ConnectFailuresAndTimeOut) {
  Body body;
  int closedPort;
  {
    // Leaving the scope closes the listener, so the port was valid a moment ago but now refuses
    // connections.
    LoopbackServer gone({}, true);
    closedPort = gone.port();
  }
  EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(closedPort) + "/", &body), -1);
  EXPECT_EQ(client_.error, VHTTP_E_CONNECT);

  // A listener that accepts nothing: once its queue is full, a connect gets no answer.
  LoopbackServer full({}, true);
  std::vector<int> fillers;
  client_.connectTimeoutMs = 300;
  client_.idleTimeoutMs = 300;  // attempts that still find room in the queue
  bool timedOut = false;
  // How many connections a listener with backlog 0 still queues is up to the kernel, so the loop
  // adds one per round until a connect goes unanswered.
  for (int i = 0; i < 8 && !timedOut; ++i) {
    auto start = std::chrono::steady_clock::now();
    int32_t rc = Get(full.Url("/"), &body);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A refusal would come back at once, so only a failure that took about the configured 300 ms
    // counts as a time-out. The bound of 0.25 s leaves room for timer rounding.
    if (rc == -1 && client_.error == VHTTP_E_CONNECT && seconds >= 0.25) {
      timedOut = true;
      EXPECT_LT(seconds, 3.0);
    }
    // Keep a connection queued so the next attempt finds the queue full.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)full.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(s);
  }
  for (int s : fillers) close(s);
  EXPECT_TRUE(timedOut) << "a connect to a full queue never timed out";
}

TEST(VhttpUrl, Parsing) {
  ZdContext ctx{0};
  // The good rows show that the host keeps its case, the scheme is matched without regard to case
  // and may be absent, the port defaults to 80 and the path to "/". Port 70000 is refused for
  // exceeding 65535.
  struct {
    const char* url;
    int32_t rc;
    const char* host;
    uint32_t port;
    const char* path;
  } cases[] = {
      {"http://10.0.0.5:8080/a/b?x=1", 0, "10.0.0.5", 8080, "/a/b?x=1"},
      {"HTTP://Host.Example", 0, "Host.Example", 80, "/"},
      {"host/p:1", 0, "host", 80, "/p:1"},  // a colon in the path is not a port
      {"http://h:x/", VHTTP_E_PORT, nullptr, 0, nullptr},
      {"http://h:80x/", VHTTP_E_PORT, nullptr, 0, nullptr},
      {"http://h:70000/", VHTTP_E_PORT, nullptr, 0, nullptr},
      {"https://h/secret", VHTTP_E_SCHEME, nullptr, 0, nullptr},
      {"HTTPS://h:8443/", VHTTP_E_SCHEME, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    VhttpUrl u;
    EXPECT_EQ(VhttpParseUrl(&ctx, c.url, &u), c.rc) << c.url;
    if (c.rc == 0) {
      EXPECT_STREQ(u.host, c.host);
      EXPECT_EQ(u.port, c.port);
      EXPECT_STREQ(u.path, c.path);
      // Only a successful parse leaves strings to free.
      VhttpFreeUrl(&u);
    }
  }
  VhttpClient client;
  VhttpInit(&ctx, &client);
  // The null user pointer works only because the scheme is refused before a callback runs;
  // SinkWrite would dereference it.
  EXPECT_EQ(VhttpRequest(&client, "GET", "https://127.0.0.1/", &kOps, nullptr), -1);
  EXPECT_EQ(client.error, VHTTP_E_SCHEME);
}

// The name comes with a length, so it is copied by that length and not read up to a terminator.
// The values contain characters that would end a parameter, start a fragment or begin a new header
// line if they were inserted raw.
const char* Lookup(void*, const char* name, size_t length) {
  std::string n(name, length);
  if (n == "PNBR") return "+49 170 123&x=1#\r\nX-Injected: 1";
  if (n == "SV") return "0";
  if (n == "MOD") return "\xE4%?";
  return nullptr;
}

TEST(VhttpUrl, ExpandedValuesAreEncoded) {
  ZdContext ctx{0};
  char* url = VhttpExpandUrl(&ctx, "http://h/$(MOD)?pn=$(PNBR)&sv=$(SV)", Lookup, nullptr);
  ASSERT_NE(url, nullptr);
  // Bytes with a meaning in a URL or request line become %XX, as in CR LF giving %0D%0A, so the
  // value stays inside its parameter. The hyphen and colon pass unchanged.
  EXPECT_STREQ(url, "http://h/%E4%25%3F?pn=%2B49%20170%20123%26x=1%23%0D%0AX-Injected:%201&sv=0");
  ZdFree(url);
  // An unknown name fails the whole expansion; no address with a gap in it is returned.
  EXPECT_EQ(VhttpExpandUrl(&ctx, "http://h/$(NOPE)", Lookup, nullptr), nullptr);
  char* empty = VhttpEncodeValue(&ctx, "");
  // An empty value yields an allocated empty string, not null, so it has to be freed like the
  // others.
  EXPECT_STREQ(empty, "");
  ZdFree(empty);
}

// The pairs sit at the edges of the ranges: 400 to 417 map to 12 to 29 (status minus 388), 480 to
// 482 start at 30 and 500 to 505 at 100. Statuses outside them give 11, even 201; 200 and 204 give
// 0.
TEST(VhttpStatus, Numbers) {
  struct {
    int32_t status, error;
  } cases[] = {{200, 0}, {204, 0}, {201, 11}, {301, 11}, {400, 12}, {417, 29}, {418, 11},
               {480, 30}, {482, 32}, {500, 100}, {505, 105}, {506, 11}};
  for (const auto& c : cases) EXPECT_EQ(VhttpStatusError(c.status), c.error) << c.status;
}

}  // namespace

#include "krtpkg_lib.h"
#include "openssl_cli.h"
#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "update/update_catalog.h"
#include "update/update_package.h"
#include "update/update_verifier.h"

namespace {

// Appends to the buffer passed as user and returns the write's result as the sink's answer. Two
// requests given the same buffer therefore join their bodies.
int32_t ToBuffer(void* user, const void* bytes, int32_t n) {
  return ChunkBuffer::WriteSliced(static_cast<ChunkBuffer*>(user), bytes, n, 4096);
}
const HttpOps kToBuffer = {ToBuffer, nullptr, nullptr};

std::string Response(const KrtBytes& body) {
  // The body is copied by range because packages are binary and may contain zero bytes.
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body.begin(), body.end());
}

// The pieces together as the update uses them: a signed catalog fetched and checked, its
// package files fetched into one buffer, the joined package checked and read part by part.
TEST_F(Http, SignedCatalogAndSplitPackageOverLoopback) {
  KrtSignKey key;
  std::string error;
  ASSERT_EQ(KrtPkgLoadKey(updtest::DevKeyText(), &key, &error), 0) << error;
  KrtBytes package = KrtPkgBuildPackage({{"xlm", "4", "", KrtBytes(3000, 0x42)}, {"asd", "2", "", KrtBytes(10, 1)}});
  ASSERT_EQ(KrtPkgAppendTrailer(key, &package, &error), 0);
  // The cut at 1000 falls before the end of the 3000-byte xlm body, so neither half is a usable
  // package alone. The trailer was added before the split and covers the joined bytes.
  KrtBytes first(package.begin(), package.begin() + 1000), second(package.begin() + 1000, package.end());
  LoopbackServer fileA({Send(Response(first))});
  LoopbackServer fileB({Send(Response(second))});
  // One server per connection: the catalog names the first file; the second is fetched
  // from its own server, joined in the same buffer.
  std::string ini = "[1|0|0]\nFilePath=" + fileA.Url("/") + "\nFileNames=a.pkg\nTotalSize=" +
                    std::to_string(package.size()) + "\n";
  KrtBytes catalog(ini.begin(), ini.end());
  // The catalog can be signed only now, because its text contains the port that fileA was given.
  ASSERT_EQ(KrtPkgAppendTrailer(key, &catalog, &error), 0);
  LoopbackServer catalogServer({Send(Response(catalog))});

  ChunkBuffer* buffer = ChunkBuffer::Create(&ctx_, nullptr);
  ASSERT_EQ(VhttpRequest(&client_, "GET", catalogServer.Url("/cat").c_str(), &kToBuffer, buffer), 0);
  EngineStream* cat = MemStream::Create(&ctx_, buffer, "catalog", 0, 1);
  // The trailer is checked before the text is parsed, so unsigned content never reaches
  // CatalogLoad.
  ASSERT_EQ(PackageVerifyTrailer(&ctx_, cat), 0) << std::hex << ctx_.error;
  IniStore* store = CatalogLoad(&ctx_, cat);
  ASSERT_NE(store, nullptr);
  CatalogSelection sel;
  ASSERT_EQ(CatalogSelectSection(&ctx_, store, "1", "0", "0", &sel), 0);
  EXPECT_EQ(sel.totalSize, package.size());
  char url[UPD_FILE_URL_MAX + 1];
  // The cursor starts at 0 and keeps the place in the file list between calls; a result of 1 means
  // an address was written.
  size_t cursor = 0;
  ASSERT_EQ(CatalogNextFileUrl(&ctx_, &sel, &cursor, url), 1);
  EXPECT_EQ(std::string(url), fileA.Url("/a.pkg"));

  ChunkBuffer* joined = ChunkBuffer::Create(&ctx_, nullptr);
  ASSERT_EQ(VhttpRequest(&client_, "GET", url, &kToBuffer, joined), 0);
  ASSERT_EQ(VhttpRequest(&client_, "GET", fileB.Url("/b.pkg").c_str(), &kToBuffer, joined), 0);
  EngineStream* pkg = MemStream::Create(&ctx_, joined, "package", 0, 1);
  ASSERT_EQ(PackageVerifyTrailer(&ctx_, pkg), 0) << std::hex << ctx_.error;
  UpdatePackage* p = UpdatePackage::Open(&ctx_, pkg);
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  // Any result other than 1 stops the loop, so a part that is missing or can't be read shows up as
  // a shorter list in the comparison below.
  for (int32_t more = UpdatePackage::FirstPart(p); more == 1; more = UpdatePackage::NextPart(p)) {
    UpdatePartHeaders h;
    UpdatePartReadHeaders(p, &h);
    names.push_back(std::string(h.name) + ":" + std::to_string(UpdatePackage::BodyLength(p)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"xlm:3000", "asd:10"}));
  // The readers are closed before the streams they were opened on.
  UpdatePackage::Close(p);
  StreamRelease(pkg);
  IniStore::Close(store, 0);
  StreamRelease(cat);
}

}  // namespace
