// The channel's claim protocol, transfers, framing and failure paths, with both sides as
// threads of this process over in-process named objects.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "fake_channel.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "channel/channel.h"

namespace {

using namespace std::chrono_literals;

// A hang is the failure these tests look for; one that does not end is reported and the
// test program stops (its threads still use the fixture).
template <typename T>
T Within(std::future<T>& f, std::chrono::milliseconds limit, const char* what) {
  if (f.wait_for(limit) != std::future_status::ready) {
    fprintf(stderr, "still blocked after %lld ms: %s\n", (long long)limit.count(), what);
    fflush(stderr);
    abort();
  }
  return f.get();
}

// The same protocol runs over in-process objects (which also let a test break things) and
// over the device's real named objects.
class ChannelFixture : public ::testing::Test {
 protected:
  void Open(uint32_t serverWaitMs, uint32_t clientWaitMs) {
    if (real_) {
      static bool attached = false;
      if (!attached) {
        char dir[512];
        ASSERT_EQ(PlatDeviceCreateTemp("channel", nullptr, dir, sizeof dir), 0);
        ASSERT_EQ(PlatAttachDevice(dir), 0);
        attached = true;
      }
      ShmChannelConfig* standard = ShmChannelConfigNew(nullptr);
      ASSERT_NE(standard, nullptr);
      serverConfig_ = *standard;
      ShmChannelConfigFree(standard);
      serverConfig_.link.user = &serverConfig_;
      serverConfig_.link.serverWaitMs = serverWaitMs;
      serverConfig_.link.clientWaitMs = clientWaitMs;
      serverConfig_.link.claimWaitMs = clientWaitMs;
      clientConfig_ = serverConfig_;
      clientConfig_.link.user = &clientConfig_;
    } else {
      FakeChannelConfig(world_, &serverConfig_, serverWaitMs, clientWaitMs);
      FakeChannelConfig(world_, &clientConfig_, serverWaitMs, clientWaitMs);
    }
    server_ = ShmServerCreate(&serverConfig_);
    ASSERT_NE(server_, nullptr);
    client_ = ShmClientOpen(&clientConfig_);
    ASSERT_NE(client_, nullptr);
  }
  void SetUp() override { world_ = FakeChannelWorldNew(); }
  void TearDown() override {
    if (client_) ShmClientClose(client_);
    if (server_) ShmServerDestroy(server_);
    FakeChannelWorldFree(world_);
  }
  int32_t* Header() { return reinterpret_cast<int32_t*>(server_->chunk); }

  // One client claims and writes the hello; the server accepts and reads it.
  void Connect(ShmConnection** client, ShmConnection** server) {
    *client = ShmClientFirstConnect(client_);
    ASSERT_NE(*client, nullptr);
    ASSERT_EQ(ShmWriteAll(*client, "KRT-CONN", 8), 8u);
    *server = ShmServerAcceptClient(&serverConfig_);
    ASSERT_NE(*server, nullptr);
  }

  bool real_ = false;
  FakeChannelWorld* world_ = nullptr;
  ShmChannelConfig serverConfig_{};
  ShmChannelConfig clientConfig_{};
  ShmServer* server_ = nullptr;
  ShmClient* client_ = nullptr;
};

class ChannelTest : public ChannelFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    real_ = GetParam();
    ChannelFixture::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(Objects, ChannelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Device" : "InProcess"; });

// Tests that break the objects on purpose run on the in-process ones only.
using InProcessChannelTest = ChannelFixture;

TEST_P(ChannelTest, SessionIdsStayPositiveAcrossTheCounterWrap) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  const struct {
    int32_t counter;
    int32_t session;
  } cases[] = {{0, 1}, {41, 42}, {0x7FFFFFFE, 0x7FFFFFFF}, {0x7FFFFFFF, 1}, {-7, 1}, {INT32_MIN, 1}};
  for (const auto& c : cases) {
    Header()[SHM_WORD_STATE] = SHM_STATE_LISTENING;
    Header()[SHM_WORD_OWNER] = 0;
    Header()[SHM_WORD_SESSION] = c.counter;
    ShmConnection* conn = ShmClientFirstConnect(client_);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->session, c.session) << "counter " << c.counter;
    EXPECT_EQ(Header()[SHM_WORD_SESSION], c.session);
    EXPECT_EQ(Header()[SHM_WORD_OWNER], c.session);
    ShmClose(conn);
  }
}

TEST_P(ChannelTest, RepliesAroundTheBufferSizePassWhole) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  // 4070 payload bytes plus the length fill buffer A exactly, without a reader; larger
  // replies pass in pieces while the client reads.
  for (uint32_t size : {4070u, 4071u, 4074u, 3u * SHM_BUFFER_CAPACITY + 17u}) {
    ShmConnection *client = nullptr, *server = nullptr;
    Connect(&client, &server);
    std::vector<uint8_t> reply(size);
    for (uint32_t i = 0; i < size; ++i) reply[i] = (uint8_t)(i * 7 + size);
    auto sent = std::async(std::launch::async, [&] {
      const IpcPiece piece{reply.data(), size};
      return IpcSendMessage(nullptr, server, &piece, 1);
    });
    if (size == 4070u) {
      EXPECT_EQ(Within(sent, 2000ms, "send of a reply that fits"), 0);
      EXPECT_EQ(Header()[SHM_WORD_A_FILL], (int32_t)SHM_BUFFER_CAPACITY);
    }
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(IpcReceiveMessage(nullptr, client, &payload, &length), 0) << size;
    if (size != 4070u) {
      EXPECT_EQ(Within(sent, 2000ms, "send of a large reply"), 0);
    }
    ASSERT_EQ(length, size);
    EXPECT_EQ(memcmp(payload, reply.data(), size), 0);
    EXPECT_EQ(payload[size], 0) << "a terminating 0 follows every payload";
    IpcFree(client, payload);
    ShmClose(server);
    ShmClose(client);
  }
}

// Messages sent back to back, short and around the first read's size, arrive one by one:
// a receive never takes bytes of the message after its own.
TEST_P(ChannelTest, MessagesSentBackToBackArriveOneByOne) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  ShmConnection *client = nullptr, *server = nullptr;
  Connect(&client, &server);
  const uint32_t sizes[] = {0u, 1u, IPC_FIRST_READ_BYTES - 5u, IPC_FIRST_READ_BYTES - 4u, IPC_FIRST_READ_BYTES, 9u};
  for (uint32_t size : sizes) {
    std::vector<uint8_t> body(size + 1u, (uint8_t)(size * 3 + 1));
    const IpcPiece piece{body.data(), size};
    ASSERT_EQ(IpcSendMessage(nullptr, server, &piece, 1), 0) << size;
  }
  for (uint32_t size : sizes) {
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(IpcReceiveMessage(nullptr, client, &payload, &length), 0) << size;
    ASSERT_EQ(length, size);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(payload[i], (uint8_t)(size * 3 + 1)) << size << " at " << i;
    IpcFree(client, payload);
  }
  EXPECT_EQ(Header()[SHM_WORD_A_FILL], 0);
  ShmClose(server);
  ShmClose(client);
}

// Also when the server is destroyed right after its last reply (the stop request).
TEST_P(ChannelTest, ClientDrainsTheReplyAfterTheServerClosedThenReadsFail) {
  for (bool destroy : {false, true}) {
    if (!server_) Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
    ShmConnection *client = nullptr, *server = nullptr;
    Connect(&client, &server);
    ASSERT_EQ(ShmWriteAll(server, "abcdef", 6), 6u);
    ShmClose(server);
    EXPECT_EQ(Header()[SHM_WORD_STATE], SHM_STATE_LISTENING);
    EXPECT_EQ(Header()[SHM_WORD_OWNER], -client->session);
    if (destroy) {
      ShmServerDestroy(server_);
      server_ = nullptr;
    }
    char got[6];
    EXPECT_EQ(ShmReadAll(client, got, 6), 6u) << destroy;
    EXPECT_EQ(memcmp(got, "abcdef", 6), 0);
    // Nothing is left: the read fails at once instead of waiting on a channel it no longer owns.
    auto more = std::async(std::launch::async, [&] { return ShmRead(client, got, 1); });
    EXPECT_EQ(Within(more, 2000ms, "read past the reply"), 0);
    ShmClose(client);
  }
}

// A request the server closes without a reply must not block the next client: the first
// client's read fails, it releases, and the channel is free again.
TEST_P(ChannelTest, UnansweredRequestDoesNotBlockTheNextClient) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  ShmConnection *first = nullptr, *server = nullptr;
  Connect(&first, &server);
  const uint8_t frame[8] = {4, 0, 0, 0, 2, 0, 0, 0};  // code 2: outside the table
  ASSERT_EQ(ShmWriteAll(first, frame, 8), 8u);
  uint8_t* payload = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(IpcReceiveMessage(nullptr, server, &payload, &length), 0);
  IpcFree(server, payload);
  auto waiting = std::async(std::launch::async, [&] {
    uint8_t b[4];
    return ShmRead(first, b, 4);
  });
  ShmClose(server);  // no reply
  EXPECT_EQ(Within(waiting, 2000ms, "client read after the server ended its side"), 0);
  ShmRelease(first);
  auto next = std::async(std::launch::async, [&] { return ShmClientFirstConnect(client_); });
  ShmConnection* second = Within(next, 2000ms, "claim by the next client");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->session, first->session);
  ShmClose(second);
  ShmClose(first);
}

// A client that releases while the server waits inside its request ends the request on
// the server side; the channel goes back to listening.
TEST_P(ChannelTest, ClientReleaseMidRequestFailsTheServerSide) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  ShmConnection *client = nullptr, *server = nullptr;
  Connect(&client, &server);
  auto reading = std::async(std::launch::async, [&] {
    uint8_t b[4];
    return ShmRead(server, b, 4);
  });
  std::this_thread::sleep_for(20ms);
  ShmRelease(client);
  EXPECT_EQ(Within(reading, 2000ms, "server read after the client released"), 0);
  EXPECT_EQ(ShmWrite(server, "x", 1), -1);
  ShmClose(server);
  EXPECT_EQ(Header()[SHM_WORD_STATE], SHM_STATE_LISTENING);
  EXPECT_EQ(Header()[SHM_WORD_OWNER], 0);
  ShmConnection* next = ShmClientFirstConnect(client_);
  ASSERT_NE(next, nullptr);
  ShmClose(next);
  ShmClose(client);
}

// A client that claims and then stops sending: the server's wait runs out, its close
// drops the claim, and the next client gets the channel without waiting for the first.
TEST_P(ChannelTest, ServerGivesUpOnASilentClient) {
  Open(50, SHM_WAIT_FOREVER);
  ShmConnection* silent = ShmClientFirstConnect(client_);
  ASSERT_NE(silent, nullptr);
  ASSERT_EQ(ShmWriteAll(silent, "KRT-CONN", 8), 8u);
  ShmConnection* server = ShmServerAcceptClient(&serverConfig_);
  ASSERT_NE(server, nullptr);
  uint8_t b[4];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ShmReadAll(server, b, 4), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(Header()[SHM_WORD_SERVER_WAITERS], 0) << "a timed-out waiter takes its count back";
  ShmClose(server);
  EXPECT_EQ(Header()[SHM_WORD_OWNER], 0);
  auto next = std::async(std::launch::async, [&] { return ShmClientFirstConnect(client_); });
  ShmConnection* second = Within(next, 2000ms, "claim after the server dropped a silent client");
  ASSERT_NE(second, nullptr);
  ShmClose(second);
  ShmClose(silent);
}

// A client that got its reply and died before releasing (owner stays negated), and one
// that died between claiming and announcing it: the idle server clears either after two
// of its waits and serves the next client.
TEST_F(InProcessChannelTest, IdleServerClearsClaimsOfDeadClients) {
  Open(30, SHM_WAIT_FOREVER);
  for (int unannounced = 0; unannounced < 2; ++unannounced) {
    ShmConnection* dead = ShmClientFirstConnect(client_);
    ASSERT_NE(dead, nullptr);
    if (unannounced) {
      ASSERT_EQ(FakeChannelSemaphoreCount(world_, "ZdServerSem"), 1);
      ShmServer* s = server_;
      // Take back the announcement, as if the client died before making it.
      ASSERT_EQ(s->link.ops.waitSemaphore(s->link.user, s->semaphores[SHM_SEM_SERVER], 0), SHM_WAIT_SIGNALLED);
      ShmConnection* accepted = ShmAccept(server_);
      ASSERT_NE(accepted, nullptr) << "a claim never announced is taken after two idle waits";
      EXPECT_EQ(accepted->session, dead->session);
      uint8_t b[8];
      EXPECT_EQ(ShmReadAll(accepted, b, 8), 0u);
      ShmClose(accepted);
    } else {
      ASSERT_EQ(ShmWriteAll(dead, "KRT-CONN", 8), 8u);
      ShmConnection* server = ShmServerAcceptClient(&serverConfig_);
      ASSERT_NE(server, nullptr);
      ASSERT_EQ(ShmWriteAll(server, "done", 4), 4u);
      ShmClose(server);
      ASSERT_EQ(Header()[SHM_WORD_OWNER], -dead->session);
    }
    auto next = std::async(std::launch::async, [&] {
      ShmConnection* c = ShmClientFirstConnect(client_);
      if (c) ShmWriteAll(c, "KRT-CONN", 8);
      return c;
    });
    ShmConnection* served = ShmServerAcceptClient(&serverConfig_);
    ShmConnection* second = Within(next, 2000ms, "claim after a dead client");
    ASSERT_NE(served, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(served->session, second->session);
    ShmClose(served);
    ShmClose(second);
    free(dead);  // the dead client's record, never closed
  }
}

// The server's wait on a client ends within a slice of the client's process ending, and
// runs its full length while the client lives; an idle server drops a dead client's claim
// at once instead of after two full waits.
TEST_F(InProcessChannelTest, ServerWaitsEndWhenTheClientProcessEnds) {
  Open(3000, SHM_WAIT_FOREVER);
  FakeChannelSetIdentity(world_, 4242);
  ShmConnection* client = nullptr;
  ShmConnection* server = nullptr;
  Connect(&client, &server);
  EXPECT_EQ(IpcGetU32(server_->chunk + SHM_CHUNK_SIZE), 4242u) << "the claim records its owner";
  uint8_t b[4];
  auto read = std::async(std::launch::async, [&] { return ShmReadAll(server, b, 4); });
  EXPECT_EQ(read.wait_for(400ms), std::future_status::timeout) << "a live client keeps the server waiting";
  const auto death = std::chrono::steady_clock::now();
  FakeChannelMarkDead(world_, 4242);
  EXPECT_EQ(Within(read, 1000ms, "server read after its client died"), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - death, 500ms);
  ShmClose(server);
  EXPECT_EQ(Header()[SHM_WORD_OWNER], 0) << "the dead client's claim is dropped";
  free(client);

  // Died after its reply, before releasing: cleared within a slice, not two 3 s waits.
  FakeChannelSetIdentity(world_, 4343);
  Connect(&client, &server);
  ASSERT_EQ(ShmWriteAll(server, "done", 4), 4u);
  ShmClose(server);
  ASSERT_EQ(Header()[SHM_WORD_OWNER], -client->session);
  FakeChannelMarkDead(world_, 4343);
  FakeChannelSetIdentity(world_, 4444);
  auto next = std::async(std::launch::async, [&] {
    ShmConnection* c = ShmClientFirstConnect(client_);
    if (c) ShmWriteAll(c, "KRT-CONN", 8);
    return c;
  });
  auto accepted = std::async(std::launch::async, [&] { return ShmServerAcceptClient(&serverConfig_); });
  ShmConnection* served = Within(accepted, 1000ms, "accept after a dead client's claim");
  ShmConnection* second = Within(next, 1000ms, "claim after a dead client's claim");
  ASSERT_NE(served, nullptr);
  ASSERT_NE(second, nullptr);
  ShmClose(served);
  ShmClose(second);
  free(client);
}

TEST_P(ChannelTest, DamagedHeaderFailsEveryTransfer) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  const int32_t cap = (int32_t)SHM_BUFFER_CAPACITY;
  const struct {
    const char* what;
    int word;
    int32_t value;
  } cases[] = {
      {"fill A above capacity", SHM_WORD_A_FILL, cap + 1},
      {"fill B above capacity", SHM_WORD_B_FILL, 0x7FFFFFFF},
      {"negative fill A", SHM_WORD_A_FILL, -1},
      {"negative fill B", SHM_WORD_B_FILL, -4000},
      {"capacity grown", SHM_WORD_CAPACITY, 8000},
      {"buffer A moved", SHM_WORD_A_OFFSET, 0},
      {"buffer B moved", SHM_WORD_B_OFFSET, 8000},
      {"unknown state", SHM_WORD_STATE, 7},
  };
  ShmConnection *client = nullptr, *server = nullptr;
  Connect(&client, &server);
  ASSERT_EQ(ShmWriteAll(client, "req!", 4), 4u);
  ASSERT_EQ(ShmWriteAll(server, "rep!", 4), 4u);
  for (const auto& c : cases) {
    const int32_t saved = Header()[c.word];
    Header()[c.word] = c.value;
    uint8_t b[4];
    EXPECT_EQ(ShmRead(server, b, 4), 0) << c.what;
    EXPECT_EQ(ShmWrite(server, "x", 1), -1) << c.what;
    EXPECT_EQ(ShmRead(client, b, 4), 0) << c.what;
    EXPECT_EQ(ShmWrite(client, "x", 1), -1) << c.what;
    Header()[c.word] = saved;
  }
  uint8_t b[4];
  EXPECT_EQ(ShmReadAll(server, b, 4), 4u) << "a sound header works again";
  EXPECT_EQ(memcmp(b, "req!", 4), 0);
  ShmClose(server);
  ShmClose(client);
}

TEST_P(ChannelTest, DestroyingTheServerWakesEveryWaiterAndEachFails) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  ShmConnection *holder = nullptr, *server = nullptr;
  Connect(&holder, &server);
  auto reader = std::async(std::launch::async, [&] {
    uint8_t b[4];
    return ShmRead(holder, b, 4);
  });
  auto claimer = std::async(std::launch::async, [&] { return ShmClientFirstConnect(client_); });
  std::this_thread::sleep_for(30ms);
  ShmClose(server);
  // The holder's read fails when the server ends its side; the claimer, still waiting for
  // the holder's release, fails when the server is destroyed.
  EXPECT_EQ(Within(reader, 2000ms, "holder read"), 0);
  ShmServerDestroy(server_);
  server_ = nullptr;
  EXPECT_EQ(Within(claimer, 2000ms, "claimer"), nullptr);
  EXPECT_EQ(ShmClientFirstConnect(client_), nullptr);
  uint8_t b[1];
  EXPECT_EQ(ShmRead(holder, b, 1), 0);
  EXPECT_EQ(ShmWrite(holder, "x", 1), -1);
  ShmClose(holder);
}

TEST_P(ChannelTest, KeptConnectionReclaimsWithItsSessionAndTheServerSeesAFreshAccept) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  ShmConnection *client = nullptr, *server = nullptr;
  Connect(&client, &server);
  const int32_t session = client->session;
  ShmClose(server);
  ShmRelease(client);
  EXPECT_EQ(Header()[SHM_WORD_OWNER], 0);
  ASSERT_EQ(ShmWriteAll(client, "KRT-CONN", 8), 8u);
  EXPECT_EQ(Header()[SHM_WORD_OWNER], session);
  EXPECT_EQ(Header()[SHM_WORD_SESSION], session) << "re-claim takes no new id";
  ShmConnection* again = ShmServerAcceptClient(&serverConfig_);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->session, session);
  ShmClose(again);
  ShmClose(client);
}

TEST_F(InProcessChannelTest, FailedAcceptAllocationLeavesTheClaimForTheNextAccept) {
  Open(SHM_WAIT_FOREVER, SHM_WAIT_FOREVER);
  ShmConnection* client = ShmClientFirstConnect(client_);
  ASSERT_NE(client, nullptr);
  FakeChannelFailAllocationsAfter(world_, 0);
  EXPECT_EQ(ShmAccept(server_), nullptr);
  FakeChannelFailAllocationsAfter(world_, -1);
  EXPECT_EQ(Header()[SHM_WORD_STATE], SHM_STATE_CLAIMED);
  ShmConnection* server = ShmAccept(server_);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->session, client->session);
  ShmClose(server);
  ShmClose(client);
}

// A client probing for the channel while the server makes its objects never takes a name
// the server is about to create: every server comes up whole. The window is a few
// microseconds, so the rounds run for a bounded time (a broken order fails in most runs).
TEST_F(ChannelFixture, ServerMadeWhileAClientProbesComesUpWhole) {
  real_ = true;
  Open(1000, 1000);
  ShmClientClose(client_);
  client_ = nullptr;
  ShmServerDestroy(server_);
  server_ = nullptr;
  int failed = -1;
  const auto until = std::chrono::steady_clock::now() + 4s;
  for (int round = 0; round < 2000 && failed < 0 && std::chrono::steady_clock::now() < until; ++round) {
    std::atomic<int> tries{0};
    std::atomic<bool> stop{false};
    std::thread prober([&] {
      while (!stop.load()) {
        tries.fetch_add(1);
        ShmClient* c = ShmClientOpen(&clientConfig_);
        if (c) {
          ShmClientClose(c);
          return;
        }
      }
    });
    while (tries.load() < 2) std::this_thread::yield();
    ShmServer* s = ShmServerCreate(&serverConfig_);
    stop = true;
    prober.join();
    if (!s) {
      failed = round;
    } else {
      ShmServerDestroy(s);
    }
  }
  EXPECT_EQ(failed, -1) << "a server failed to make its objects while a client probed";
}

TEST_P(ChannelTest, FramesWithUnusableLengthsFail) {
  Open(50, SHM_WAIT_FOREVER);
  const struct {
    const char* what;
    uint32_t announced;
    uint32_t sent;
  } cases[] = {
      {"top bit set", 0x80000000u, 0},
      {"all ones", 0xFFFFFFFFu, 0},
      {"just over the limit", IPC_MESSAGE_MAX + 1u, 0},
      {"body shorter than announced", 10, 3},
  };
  for (const auto& c : cases) {
    ShmConnection *client = nullptr, *server = nullptr;
    Connect(&client, &server);
    uint8_t frame[8] = {0};
    IpcPutU32(frame, c.announced);
    ASSERT_EQ(ShmWriteAll(client, frame, 4 + c.sent), 4 + c.sent);
    uint8_t* payload = reinterpret_cast<uint8_t*>(1);
    uint32_t length = 99;
    EXPECT_EQ(IpcReceiveMessage(nullptr, server, &payload, &length), -1) << c.what;
    EXPECT_EQ(payload, nullptr) << c.what;
    ShmClose(server);
    ShmRelease(client);
    ShmClose(client);
  }
  // A head longer than the message fails; an empty message passes.
  ShmConnection *client = nullptr, *server = nullptr;
  Connect(&client, &server);
  const uint8_t two[6] = {2, 0, 0, 0, 'o', 'k'};
  const uint8_t empty[4] = {0, 0, 0, 0};
  ASSERT_EQ(ShmWriteAll(client, two, 6), 6u);
  ASSERT_EQ(ShmWriteAll(client, empty, 4), 4u);
  uint8_t head[4];
  uint32_t length = 0;
  EXPECT_EQ(IpcTransact(nullptr, server, nullptr, 0, head, 4, &length, nullptr), -1);
  uint8_t* payload = nullptr;
  EXPECT_EQ(IpcTransact(nullptr, server, nullptr, 0, head, 0, &length, &payload), 0);
  EXPECT_EQ(length, 0u);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload[0], 0);
  IpcFree(server, payload);
  ShmClose(server);
  ShmClose(client);
}

}  // namespace
