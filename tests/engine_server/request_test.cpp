// kvorn's request handlers end to end in one process: a client thread sends framed
// requests and answers call-backs, the server side serves them over the real engine base
// on a scratch device.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "fake_channel.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/registry.h"
#include "qnzplat/wstr.h"
#include "channel/channel.h"
#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "channel/protocol.h"
#include "server/request_handlers.h"
#include "server/server_engine.h"
#include "server/server_main.h"
#include "server/server_remote.h"
#include "base/zd_context.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Answerer = std::function<Bytes(const Bytes& callback)>;

// Packs each value as four bytes with IpcPutI32, so Words({1, 100}) is an 8-byte payload. Requests
// and expected replies are both built here, which lets a test compare a whole frame with ==.
Bytes Words(std::initializer_list<int32_t> words) {
  Bytes out;
  for (int32_t w : words) {
    uint8_t b[4];
    IpcPutI32(b, w);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// Takes its payload by value, so the caller's copy stays as it was. The added NUL counts in length
// words: a stored "5" is expected with length 2. Call-back content, which is raw bytes, passes nul
// as false.
Bytes Concat(Bytes a, const std::string& text, bool nul = true) {
  a.insert(a.end(), text.begin(), text.end());
  if (nul) a.push_back(0);
  return a;
}

// Request 7's layout: the key in its 68-byte field, then the value.
Bytes SetConfig(const std::string& key, const std::string& value) {
  Bytes p = Words({KRT_REQ_SET_CONFIG});
  // The field starts as zeros, so a key shorter than it ends in a NUL. A key as long as the field
  // or longer is cut to it and has no NUL left, and the value still starts at byte 72 (4 + 68).
  Bytes field(KRT_REQ_SET_CONFIG_KEY_FIELD, 0);
  memcpy(field.data(), key.data(), key.size() < field.size() ? key.size() : field.size());
  p.insert(p.end(), field.begin(), field.end());
  return Concat(p, value);
}

Bytes GetConfig(const std::string& key) { return Concat(Words({KRT_REQ_GET_CONFIG}), key); }

// The index counts words, not bytes: index 1 reads bytes 4 to 7. Nothing checks the size here, so
// the caller must know that the frame is long enough.
int32_t Word(const Bytes& b, size_t index) { return IpcGetI32(b.data() + 4 * index); }

// The client's side of call-backs 101-103: the object is the client's byte buffer.
Answerer ObjectAnswerer(Bytes& object) {
  // The object is captured by reference: it must outlive the answerer, and what the server writes
  // or cuts shows in the test's own buffer after the exchange.
  return [&object](const Bytes& cb) {
    const int32_t code = Word(cb, 0);
    // A word the call-back does not carry reads as -1. Each branch below asks for values of 0 or
    // more, so a call-back that is too short ends at the refusing {-1, 0} answer.
    const int32_t a = cb.size() >= 8 ? Word(cb, 1) : -1;
    const int32_t b = cb.size() >= 12 ? Word(cb, 2) : -1;
    if (code == KRT_CB_SET_SIZE && a >= 0) {
      object.resize((size_t)a);
      return Words({0, 0});
    }
    // b is 0 or more only when the frame has at least 12 bytes, so the unsigned subtraction cannot
    // wrap. The test then makes sure that the frame really carries the b bytes copied below.
    if (code == KRT_CB_WRITE && a >= 0 && b >= 0 && cb.size() - 12 >= (size_t)b) {
      // A write past the end grows the object first: 3 bytes at 15 in a 16-byte object make it 18
      // long. A gap before the offset is filled with zeros.
      if (object.size() < (size_t)a + (size_t)b) object.resize((size_t)a + (size_t)b);
      memcpy(object.data() + a, cb.data() + 12, (size_t)b);
      return Words({b, 0});
    }
    if (code == KRT_CB_READ && a >= 0 && b >= 0) {
      // The offset is clamped to the size before the count is worked out, so the subtraction
      // cannot go below zero. Reading 8 at 14 of a 16-byte object gives from 14 and n 2; a read at
      // or past the end answers count 0 with no bytes.
      const size_t from = (size_t)a < object.size() ? (size_t)a : object.size();
      const size_t n = object.size() - from < (size_t)b ? object.size() - from : (size_t)b;
      Bytes answer = Words({(int32_t)n, 0});
      answer.insert(answer.end(), object.begin() + (long)from, object.begin() + (long)(from + n));
      return answer;
    }
    return Words({-1, 0});
  };
}

// Writes a whole file on the device.
void WriteDeviceFile(const char16_t* path, const std::string& content) {
  // CREATE_ALWAYS empties a file that is already there, so nothing of a longer old text stays
  // behind the new one. The ASSERT ends only this helper; the calling test runs on with its
  // failure recorded.
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, content.data(), (DWORD)content.size(), &written, nullptr));
  EXPECT_EQ(written, content.size());
  CloseHandle(h);
}

// Sets (or with null removes) a value of the engine environment.
void SetEngineEnv(const char* name, const char* value) {
  HKEY key = nullptr;
  const std::u16string keyName = PlatUtf8ToWide(KRT_ENV_KEY);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const std::u16string n = PlatUtf8ToWide(name);
  if (value) {
    const std::u16string v = PlatUtf8ToWide(value);
    // The registry takes the size in bytes with the terminator included: a value of 3 UTF-16 units
    // is stored as (3 + 1) * 2 = 8 bytes.
    EXPECT_EQ(RegSetValueExW(key, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             (DWORD)((v.size() + 1) * 2)),
              ERROR_SUCCESS);
  } else {
    // The result is not checked, because the value may not be there: SetUp removes it before each
    // test, set or not.
    RegDeleteValueW(key, n.c_str());
  }
  RegCloseKey(key);
}

// One device for the suite, attached to this process, with the engine home and the
// default signatures (a scan with none fails); every test starts from a fresh krt.cfg.
class RequestTest : public ::testing::Test {
 protected:
  // The device's \krt.fs is fs/krt.fs under the device's host folder, so the home folder must be
  // made before cp can put the signatures there. QNZ_OUT_DIR has to name the build's output
  // folder, or the suite's set-up stops here.
  static void SetUpTestSuite() {
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("engine-request", nullptr, dir, sizeof dir), 0);
    ASSERT_EQ(PlatAttachDevice(dir), 0);
    const char16_t home[] = u"\\krt.fs";
    CreateDirectoryW(home, nullptr);
    const char* out = getenv("QNZ_OUT_DIR");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(system(("cp '" + std::string(out) + "/engine/krt.sdb' '" + dir + "/fs/krt.fs/'").c_str()), 0);
    ZdContext* ctx = ZdInit();
    ASSERT_NE(ctx, nullptr);
    ServerEngine* first = ServerEngineCreate(ctx);
    EXPECT_NE(first, nullptr);
    ServerEngineDestroy(first);
    ZdTerm(ctx);
  }
  // The device is shared by the suite, so a krt.cfg or maker left by an earlier test would still
  // be there. Both go before ServerEngineCreate, so each test's engine starts without them. The
  // two channel ends are configured on the same fake world, which is how client and server meet.
  void SetUp() override {
    DeleteFileW(kCfg);
    SetEngineEnv("KRTMAKER", nullptr);
    world_ = FakeChannelWorldNew();
    FakeChannelConfig(world_, &serverConfig_, 2000, 5000);
    FakeChannelConfig(world_, &clientConfig_, 2000, 5000);
    ASSERT_NE(ShmServerCreate(&serverConfig_), nullptr);
    client_ = ShmClientOpen(&clientConfig_);
    ASSERT_NE(client_, nullptr);
    server_.ctx = ZdInit();
    ASSERT_NE(server_.ctx, nullptr);
    server_.channel = &serverConfig_;
    server_.engine = ServerEngineCreate(server_.ctx);
    ASSERT_NE(server_.engine, nullptr);
  }
  // Takes things down in the reverse order of SetUp: the engine before the context it was created
  // with, and both channel ends before the world they run on.
  void TearDown() override {
    ServerEngineDestroy(server_.engine);
    ZdTerm(server_.ctx);
    ShmClientClose(client_);
    ShmServerDestroy(serverConfig_.end);
    FakeChannelWorldFree(world_);
  }
  // The new text is written after the old engine is gone and before the next one is created, so
  // the next one starts from exactly that text. With no text krt.cfg stays as it is, which is how
  // tests check what was really stored.
  void ReopenEngine(const char* cfgText = nullptr) {
    ServerEngineDestroy(server_.engine);
    if (cfgText) WriteDeviceFile(kCfg, cfgText);
    server_.engine = ServerEngineCreate(server_.ctx);
    ASSERT_NE(server_.engine, nullptr);
  }

  // Sends one request and answers call-backs until a reply (or none) comes. Every frame
  // the client receives is kept, call-backs included; handlerResult is the server's.
  std::vector<Bytes> Exchange(const Bytes& request, const Answerer& answer = nullptr, bool serve = true) {
    // With serve false the task is deferred, and since nothing waits on it or gets it, it never
    // runs. The connection is then left to a server the test has already started, such as
    // EngineServerLoop. With serve true it handles one client on its own thread.
    auto served = std::async(serve ? std::launch::async : std::launch::deferred, [this] {
      ShmConnection* c = ShmServerAcceptClient(&serverConfig_);
      if (!c) return -100;
      const int32_t rc = EngineServerServeOne(&server_, c);
      ShmClose(c);
      return rc;
    });
    std::vector<Bytes> frames;
    ShmConnection* c = ShmClientFirstConnect(client_);
    EXPECT_NE(c, nullptr);
    if (!c) return frames;
    // The 8 hello bytes go out raw, ahead of the first framed message.
    EXPECT_EQ(ShmWriteAll(c, KRT_SESSION_HELLO, 8), 8u);
    const IpcPiece piece{request.data(), (uint32_t)request.size()};
    EXPECT_EQ(IpcSendMessage(nullptr, c, &piece, 1), 0);
    for (;;) {
      uint8_t* payload = nullptr;
      uint32_t n = 0;
      if (IpcReceiveMessage(nullptr, c, &payload, &n) != 0) break;
      frames.emplace_back(payload, payload + n);
      IpcFree(c, payload);
      const int32_t code = n >= 4 ? Word(frames.back(), 0) : 0;
      // Codes from KRT_CB_SET_SIZE to KRT_CB_PROGRESS are call-backs and keep the exchange going;
      // any other code is taken as the reply and ends it. A frame under 4 bytes counts as code 0
      // and so ends it too.
      if (code < KRT_CB_SET_SIZE || code > KRT_CB_PROGRESS) break;
      // Without an answerer each call-back is refused with -1, so the server is not left waiting
      // for an answer.
      const Bytes a = answer ? answer(frames.back()) : Words({-1, 0});
      const IpcPiece ap{a.data(), (uint32_t)a.size()};
      if (IpcSendMessage(nullptr, c, &ap, 1) != 0) break;
    }
    ShmClose(c);
    if (!serve) return frames;
    // Returning would not help here: the future of a std::async thread waits for that thread in
    // its destructor, so a stuck server would hang the whole run. Aborting ends it with a message.
    if (served.wait_for(5s) != std::future_status::ready) {
      fprintf(stderr, "server did not finish the request\n");
      abort();
    }
    handlerResult_ = served.get();
    return frames;
  }

  // The single reply of a request that has no call-backs.
  Bytes Reply(const Bytes& request) {
    // A call-back would show up as a second frame and fail the count, so this also checks that the
    // request asked nothing of the client. With no frame at all it returns an empty payload, which
    // callers can compare.
    std::vector<Bytes> frames = Exchange(request);
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? Bytes{} : frames.back();
  }

  static constexpr const char16_t* kCfg = u"\\krt.fs\\krt.cfg";
  FakeChannelWorld* world_ = nullptr;
  ShmChannelConfig serverConfig_{};
  ShmChannelConfig clientConfig_{};
  ShmClient* client_ = nullptr;
  EngineServer server_{};
  // The return code of EngineServerServeOne from the last Exchange that served its own request; an
  // Exchange with serve false leaves it alone.
  int32_t handlerResult_ = 0;
};

// The two set-config cases fail for different reasons. With 40 letters the payload is 4 + 40 + 1 =
// 45 bytes, short of the 72 that code and key field need. With 80 it is 85 bytes, long enough, but
// all 68 bytes of the field are letters and no NUL ends the key. The stop request has no fields to
// check and shows the normal result.
TEST_F(RequestTest, PayloadsAreCheckedBeforeTheirFieldsAreRead) {
  const struct {
    const char* what;
    Bytes request;
    Bytes reply;
    int32_t result;
  } cases[] = {
      {"scan object, code only", Words({1}), Words({2, -1, (int32_t)ZD_E_CHANNEL, 0}), -1},
      {"scan object, no content type", Words({1, 100}), Words({2, -1, (int32_t)ZD_E_CHANNEL, 0}), -1},
      {"update, no mode", Words({3}), Words({4, -1, (int32_t)ZD_E_CHANNEL, 0}), -1},
      {"set config, short", Concat(Words({7}), std::string(40, 'k')), Words({8, -1, (int32_t)ZD_E_CHANNEL}), -1},
      {"set config, key not ended in its field", Concat(Words({7}), std::string(80, 'k')),
       Words({8, -1, (int32_t)ZD_E_CHANNEL}), -1},
      {"scan file, no name", Words({9, 1, 7}), Words({10, -1, (int32_t)ZD_E_CHANNEL, 0}), -1},
      {"stop", Words({13}), Words({14, 0, 0}), KRT_STOP_REPLIED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Reply(c.request), c.reply) << c.what;
    EXPECT_EQ(handlerResult_, c.result) << c.what;
  }
}

TEST_F(RequestTest, CodesOutsideTheTableGetNoReply) {
  // 2, 4, 12 and 14 are codes that replies carry, so a reply sent back as a request is not served
  // either. The three extra words make sure that the code, not a short frame, is the reason.
  for (int32_t code : {0, 2, 4, 12, 14, 15, -1, 0x7FFFFFFF}) {
    EXPECT_TRUE(Exchange(Words({code, 1, 2, 3})).empty()) << code;
    EXPECT_EQ(handlerResult_, KRT_NOT_HANDLED) << code;
  }
  EXPECT_TRUE(Exchange(Bytes{11, 0, 0}).empty()) << "a 3-byte frame calls no handler";
  EXPECT_EQ(handlerResult_, KRT_NOT_HANDLED);
}

// The object of request 1 is read through call-backs only; a clean one is left as it was.
TEST_F(RequestTest, ScansAnswerNoDetectionsWithTheBareHeader) {
  Bytes object(4096);
  for (size_t i = 0; i < object.size(); ++i) object[i] = (uint8_t)('a' + i % 26);
  const Bytes original = object;
  const std::vector<Bytes> frames = Exchange(Words({1, 4096, 7}), ObjectAnswerer(object));
  ASSERT_GE(frames.size(), 2u) << "the engine reads the object through the client";
  EXPECT_EQ(frames.back(), Words({2, 0, 0, 0}));
  // The last frame is the reply, so the loop stops one short of it. A write or set-size among the
  // others would mean that the engine tried to change a clean object.
  for (size_t i = 0; i + 1 < frames.size(); ++i)
    EXPECT_EQ(Word(frames[i], 0), KRT_CB_READ) << "call-back " << i << " of a clean object";
  EXPECT_EQ(object, original);

  CreateDirectoryW(u"\\My Documents", nullptr);
  WriteDeviceFile(u"\\My Documents\\a.txt", "nothing to see here\r\n");
  // The length word counts the NUL: the path has 19 characters, so it says 20.
  EXPECT_EQ(Reply(Concat(Words({9, 1, 7, 20}), "\\My Documents\\a.txt")), Words({10, 0, 0, 0}));
  EXPECT_EQ(Reply(Concat(Words({9, 1, 7, 20}), "\\My Documents\\b.txt")),
            Words({10, -1, (int32_t)ZD_E_FILE_OPEN, 0}))
      << "a missing file fails";
  EXPECT_EQ(handlerResult_, KRT_HANDLED_FAILED);
}

// Only absolute, 7-bit UTF-7 names are scanned: anything else would resolve into the
// engine's own home folder or cannot name a file.
TEST_F(RequestTest, ScanFileRefusesUnusableNames) {
  // The suite's set-up put krt.sdb in the home folder, so a relative name resolved there would
  // find a real file. The error expected here also differs from ZD_E_FILE_OPEN, so a name that was
  // tried and not found does not pass as refused.
  const Bytes refused = Words({10, -1, (int32_t)ZD_E_NAME_UNUSABLE, 0});
  for (const char* name : {"krt.sdb", ".\\krt.cfg", "", "C:\\x", "\\bad\x80name", "\\ctl\x01name"}) {
    EXPECT_EQ(Reply(Concat(Words({9, 2, 7, (int32_t)strlen(name)}), name)), refused) << name;
    EXPECT_EQ(handlerResult_, KRT_HANDLED_FAILED) << name;
  }
}

TEST_F(RequestTest, ClientsReachOnlyTheirKeysUnlessEscaped) {
  // The length 30 in the reading below is 29 characters and the NUL, and $(MAK) comes back as it
  // was written, not expanded.
  EXPECT_EQ(Reply(SetConfig("UpdateURL", "http://updates.example/$(MAK)")), Words({8, 0, 0}));
  EXPECT_EQ(Reply(GetConfig("UpdateURL")), Concat(Words({6, 0, 0, 30}), "http://updates.example/$(MAK)"));
  EXPECT_EQ(Reply(GetConfig("VerSDB")), Words({6, -1, (int32_t)ZD_E_CONFIG_DENIED, 0}));
  EXPECT_EQ(Reply(GetConfig("$VerSDB")), Concat(Words({6, 0, 0, 2}), "0")) << "a first start's default";
  EXPECT_EQ(Reply(GetConfig("$NoSuchKey")), Words({6, -1, (int32_t)ZD_E_CONFIG_NOT_DEFAULT, 0}));
  EXPECT_EQ(Reply(SetConfig("LastUpdate", "5")), Words({8, -1, (int32_t)ZD_E_CONFIG_DENIED}));
  EXPECT_EQ(Reply(SetConfig("$LastUpdate", "5")), Words({8, 0, 0}));
  // Read without the "$" and written with it: both spellings reach the same key. LastUpdate is
  // open to plain reads but not to plain writes, while VerSDB needs the "$" even to be read.
  EXPECT_EQ(Reply(GetConfig("LastUpdate")), Concat(Words({6, 0, 0, 2}), "5"));
  EXPECT_EQ(Reply(GetConfig("")), Words({6, -1, (int32_t)ZD_E_CONFIG_DENIED, 0}));
  // Written through to krt.cfg: a fresh engine reads the same values.
  ReopenEngine();
  EXPECT_EQ(Reply(GetConfig("UpdateURL")), Concat(Words({6, 0, 0, 30}), "http://updates.example/$(MAK)"));
}

// kvorn's own state keys are not the clients' to write, with or without "$": a client
// that set InTransaction would make the next start discard the signatures. The settings
// the product offers stay writable.
TEST_F(RequestTest, SetConfigRefusesTheEnginesOwnStateKeys) {
  const Bytes denied = Words({8, -1, (int32_t)ZD_E_CONFIG_DENIED});
  // The whole reply is kept, not just a value, so the comparison after the reopening holds
  // whatever the key's first state is.
  const Bytes before = Reply(GetConfig("$InTransaction"));
  for (const char* key : {"$InTransaction", "$NeedReset", "$VerSDB", "$VerXLM", "$VerKRT", "$VerENG", "$VerASD",
                          "$IdDomain", "InTransaction", "VerSDB"})
    EXPECT_EQ(Reply(SetConfig(key, "1")), denied) << key;
  for (const char* key : {"ScanEnable", "UpdateURL", "$ScanEnable", "$UpdateURL", "$LastUpdate"})
    EXPECT_EQ(Reply(SetConfig(key, "1")), Words({8, 0, 0})) << key;
  ReopenEngine();
  EXPECT_EQ(Reply(GetConfig("$InTransaction")), before) << "nothing of the refused writes reached krt.cfg";
  EXPECT_EQ(Reply(GetConfig("$VerSDB")), Concat(Words({6, 0, 0, 2}), "0"));
}

// A key or value that would add lines or sections to krt.cfg is refused, and nothing of
// it reaches the file.
TEST_F(RequestTest, SetConfigRefusesTextThatWouldReshapeTheFile) {
  const Bytes refused = Words({8, -1, (int32_t)ZD_E_CONFIG_UNSTORABLE});
  const Bytes urlBefore = Reply(GetConfig("UpdateURL"));
  const Bytes transactionBefore = Reply(GetConfig("$InTransaction"));
  // The comparison at the end proves something only if UpdateURL has a value to lose; a failed
  // read before and after would be equal as well.
  ASSERT_EQ(Word(urlBefore, 1), 0) << "krt.cfg holds the default template";
  const struct {
    std::string key, value;
  } cases[] = {
      {"UpdateURL", "x\r\nInTransaction=1"}, {"UpdateURL", "x\nInTransaction=1"},
      {"UpdateURL", "x\rInTransaction=1"},   {"ScanEnable", "1\n[evil]"},
      {"$In=Transaction", "1"},              {"$[default]", "1"},
      {"$#x", "1"},                          {"$;x", "1"},
      {"$", "1"},                            {"UpdateURL", std::string(520, 'u')},
  };
  for (const auto& c : cases) EXPECT_EQ(Reply(SetConfig(c.key, c.value)), refused) << c.key << "=" << c.value;
  // SetConfig already ends the value with a NUL, so the bytes added next make the payload abc,
  // NUL, In, NUL. A handler that stopped at the first NUL would store "abc" and report success.
  Bytes embedded = SetConfig("UpdateURL", "abc");
  embedded.insert(embedded.end(), {'I', 'n', 0});  // a NUL inside the value
  EXPECT_EQ(Reply(embedded), refused);
  ReopenEngine();
  EXPECT_EQ(Reply(GetConfig("$InTransaction")), transactionBefore);
  EXPECT_EQ(Reply(GetConfig("UpdateURL")), urlBefore);
}

// The maker comes from the device identity, the versions from krt.cfg.
TEST_F(RequestTest, EngineInformationFillsEightTerminatedSlots) {
  // A 12-byte header and eight 32-byte slots make 268 bytes. Within a slot, each byte from the
  // first NUL to the slot's end must be 0, so no leftover memory goes out behind a short text.
  const auto expectTerminatedSlots = [](const Bytes& r) {
    ASSERT_EQ(r.size(), KRT_REPLY_INFO_SIZE);
    EXPECT_EQ(Word(r, 0), 12);
    EXPECT_EQ(Word(r, 1), 0);
    const char* slots = reinterpret_cast<const char*>(r.data() + 12);
    for (int i = 0; i < 8; ++i)
      for (int j = (int)strlen(slots + 32 * i); j < 32; ++j) EXPECT_EQ(slots[32 * i + j], 0) << i;
  };
  Bytes r = Reply(Words({11}));
  expectTerminatedSlots(r);
  const char* slots = reinterpret_cast<const char*>(r.data() + 12);
  EXPECT_STREQ(slots + 4 * 32, "2") << "VerKRT of a first start";
  EXPECT_STREQ(slots + 7 * 32, "0") << "VerSDB of a first start";

  SetEngineEnv("KRTMAKER", "MakerNameTooLong");
  ReopenEngine("[default]\r\nScanEnable=1\r\nVerSDB=1234567890123456789\r\n");
  r = Reply(Words({11}));
  expectTerminatedSlots(r);
  // The pointer is taken again after each Reply, because assigning to r can replace the buffer it
  // pointed into.
  slots = reinterpret_cast<const char*>(r.data() + 12);
  EXPECT_STREQ(slots + 0 * 32, "MakerNa") << "maker: at most 7 characters";
  EXPECT_STREQ(slots + 7 * 32, "123456789012345") << "versions: at most 15 characters";

  // A krt.cfg that loads keeps the keys it has: a version it lacks reads 0.
  ReopenEngine("[default]\r\nScanEnable=1\r\nVerSDB=7\r\n");
  r = Reply(Words({11}));
  expectTerminatedSlots(r);
  slots = reinterpret_cast<const char*>(r.data() + 12);
  EXPECT_STREQ(slots + 4 * 32, "0") << "a missing version reads 0";
  EXPECT_STREQ(slots + 7 * 32, "7");
}

TEST_F(RequestTest, UpdateAsksTheClientAndReportsItsRefusal) {
  EXPECT_EQ(Reply(Words({3, 0})), Words({4, -1, (int32_t)ZD_E_UPDATE_MODE, 0})) << "mode 0 runs nothing";
  const struct {
    int32_t answer;
    uint32_t error;
  } cases[] = {{0, ZD_E_UPDATE_CATALOG}, {7, ZD_E_UPDATE_CATALOG}, {-5, ZD_E_UPDATE_STOPPED}};
  // 0 and 7 both let the update go on, so it gets as far as the catalog error; a negative answer
  // ends it as stopped. Either way the client is asked just once, which gives two frames: the
  // question and the reply.
  for (const auto& c : cases) {
    const std::vector<Bytes> frames =
        Exchange(Words({3, -1}), [&](const Bytes&) { return Words({c.answer, c.answer < 0 ? 0x3000005 : 0}); });
    ASSERT_EQ(frames.size(), 2u) << c.answer;
    EXPECT_EQ(frames[0], Words({KRT_CB_MAY_CONTINUE}));
    EXPECT_EQ(frames[1], Words({4, -1, (int32_t)c.error, 0})) << c.answer;
  }
  // A short answer is a failed exchange; the update still replies.
  const std::vector<Bytes> frames = Exchange(Words({3, -1}), [](const Bytes&) { return Bytes{0, 0, 0}; });
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Word(frames[1], 1), -1);
}

// The server side of call-backs 101-103 over the connection: what the client answers is
// cut to what was asked and to what it carries, and any negative answer fails.
TEST_F(RequestTest, CallbackAnswersAreBoundedByRequestAndContent) {
  struct Case {
    const char* what;
    Bytes answer;
    int32_t op;  // 101, 102 or 103
    int32_t expect;
  };
  // The limit is the smallest of what was asked, claimed and carried. A claim of 64 with 64 bytes
  // behind it gives 16, the size of the buffer being read into; a claim of 16 with 5 bytes gives
  // 5. For a write, a claimed 1000 of 10 bytes counts as 10.
  const Case cases[] = {
      {"read: negative other than -1", Words({-5, 0}), 103, -1},
      {"read: more than asked", Concat(Words({64, 0}), std::string(64, 'r'), false), 103, 16},
      {"read: more than carried", Concat(Words({16, 0}), std::string(5, 'r'), false), 103, 5},
      {"read: exact", Concat(Words({16, 0}), std::string(16, 'r'), false), 103, 16},
      {"write: count above the length", Words({1000, 0}), 102, 10},
      {"write: one byte done", Words({1, 0}), 102, 1},
      {"write: refused", Words({-3, 0}), 102, -1},
      {"set size: done", Words({0, 0}), 101, 0},
      {"set size: refused", Words({1, 0}), 101, -1},
  };
  for (const Case& c : cases) {
    // The server side here is the remote object's functions called directly, without a request
    // handler or an engine, so the value returned is the bounded count itself. -100 marks a set-up
    // that failed before the operation ran.
    auto served = std::async(std::launch::async, [&] {
      ShmConnection* conn = ShmServerAcceptClient(&serverConfig_);
      if (!conn) return -100;
      ServerCallbackLink link{server_.ctx, conn};
      RemoteTransport transport;
      ServerCallbackTransport(&link, &transport);
      RemoteClient client;
      int32_t rc = -100;
      if (RemoteClientInit(&client, server_.ctx, &transport, 100) == 0) {
        char buffer[16];
        if (c.op == 103) rc = RemoteSourceRead(&client, 0, buffer, 16);
        if (c.op == 102) rc = RemoteSourceWrite(&client, 4, "0123456789", 10);
        if (c.op == 101) {
          rc = RemoteSourceSetSize(&client, 40);
          // The object starts with size 100, so reading 40 shows that an accepted set-size also
          // updates the size the server keeps. -200 tells a stale size apart from a refused call.
          if (rc == 0 && RemoteSourceGetSize(&client) != 40) rc = -200;
        }
        RemoteClientFree(&client);
      }
      ShmClose(conn);
      return rc;
    });
    ShmConnection* conn = ShmClientFirstConnect(client_);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(ShmWriteAll(conn, KRT_SESSION_HELLO, 8), 8u);
    uint8_t* payload = nullptr;
    uint32_t n = 0;
    // Gives the same answer to each call-back until the server side closes its end, which makes
    // the receive fail and ends the loop.
    while (IpcReceiveMessage(nullptr, conn, &payload, &n) == 0) {
      EXPECT_EQ(IpcGetI32(payload), c.op) << c.what;
      IpcFree(conn, payload);
      const IpcPiece piece{c.answer.data(), (uint32_t)c.answer.size()};
      if (IpcSendMessage(nullptr, conn, &piece, 1) != 0) break;
    }
    ShmClose(conn);
    ASSERT_EQ(served.wait_for(5s), std::future_status::ready) << c.what;
    EXPECT_EQ(served.get(), c.expect) << c.what;
  }
}

// The loop outlives a client that claims and leaves without its hello (it does not end the
// server, which clients still hold), serves the next one, and ends on a stop request.
TEST_F(RequestTest, LoopServesOnAfterAClientWithoutHelloAndEndsOnStop) {
  // The loop is the only server in this test, so the exchanges below pass serve as false; a second
  // acceptor would compete with it for the same client. The quitter must come first, as the
  // information request then shows that the loop is still serving.
  auto loop = std::async(std::launch::async, [this] { return EngineServerLoop(&server_); });
  ShmConnection* quitter = ShmClientFirstConnect(client_);
  ASSERT_NE(quitter, nullptr);
  ShmClose(quitter);
  const std::vector<Bytes> info = Exchange(Words({11}), nullptr, false);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(Word(info[0], 0), 12);
  const std::vector<Bytes> stop = Exchange(Words({13}), nullptr, false);
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0], Words({14, 0, 0}));
  ASSERT_EQ(loop.wait_for(5s), std::future_status::ready) << "the loop ends after the stop reply";
  EXPECT_EQ(loop.get(), 0);
}

}  // namespace
