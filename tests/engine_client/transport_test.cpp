// The transport against a scripted server in a thread of this process (the server side of
// the real channel on a scratch device): call-backs of requests 1 and 3, damaged replies,
// and a channel that is reopened after a failed request.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/kvorn_channel.h"
#include "krt_session.h"
#include "qnzplat/devtool.h"
#include "channel/protocol.h"

namespace {

// Each test plays the server by hand: Serve starts a thread that accepts connections and runs a
// script over raw messages, while the test's own thread makes the client call and waits for its
// result. Words builds the expected and sent bytes, so requests, call-backs and replies are
// spelled out exactly. The script must receive and send in the order the client does, or both
// sides end up waiting for each other. The thread is joined before its recorded answers are read
// and before another script is started.
std::vector<uint8_t> Words(std::initializer_list<int32_t> words) { return qnztest::RequestWords(words); }

// One accepted request: what the script sees and sends.
struct Exchange {
  ShmConnection* c;
  std::vector<uint8_t> Receive() {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    // A failed receive comes back as an empty vector, so a script sees it as an empty message.
    if (IpcReceiveMessage(nullptr, c, &p, &n) != 0) return {};
    // The bytes are copied out first because the receive buffer goes back to the channel on the
    // next line.
    std::vector<uint8_t> out(p, p + n);
    IpcFree(c, p);
    return out;
  }
  void Send(const std::vector<uint8_t>& m) {
    // The piece only points into m, so m has to live until the send returns.
    IpcPiece piece = {m.data(), (uint32_t)m.size()};
    IpcSendMessage(nullptr, c, &piece, 1);
  }
};

class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("transport", nullptr, dir, sizeof dir), 0);
    // The scratch device is attached once for the suite, before SetUp opens the server and the
    // client transport.
    ASSERT_EQ(PlatAttachDevice(dir), 0);
  }
  void SetUp() override {
    server_ = ShmServerOpen(nullptr);
    ASSERT_NE(server_, nullptr);
    t_ = KrtTransportOpen();
    ASSERT_NE(t_, nullptr);
    t_->guard.serverAlive = [] { return 1; };  // the server here is a thread, not a kvorn process
  }
  void TearDown() override {
    // The script thread uses server_, so it has to end before the server is closed. Tests that
    // joined it themselves leave it not joinable, hence the check.
    if (script_.joinable()) script_.join();
    KrtTransportClose(t_);
    ShmServerClose(server_);
  }
  // Serves `requests` requests, each with the script.
  void Serve(int requests, std::function<void(Exchange&)> script) {
    // The count and the script are copied into the thread because Serve returns while it still
    // runs. Locals the script itself captures by reference must outlive the join. Assigning over a
    // thread that is still joinable would terminate the process, so a test that serves twice joins
    // in between.
    script_ = std::thread([this, requests, script] {
      for (int i = 0; i < requests; ++i) {
        // Every request arrives on a connection of its own, which is closed once its script has
        // run; a null connection ends the thread early.
        ShmConnection* c = ShmServerAcceptClient(server_);
        if (!c) return;
        Exchange e{c};
        script(e);
        ShmClose(c);
      }
    });
  }
  ShmChannelConfig* server_ = nullptr;
  KrtTransport* t_ = nullptr;
  std::thread script_;
};

// The may-continue call-back reaches the handler as kind 1 and its 0 goes back as {0, 0}. The
// progress call-back arrives as kind 2 with the pair 5, 10; the handler's -5 goes back together
// with the error 0x3000005. The server then closes the request with status -1 and the same error.
TEST_F(TransportTest, UpdateRelaysProgressAndSendsACancelAnswer) {
  std::vector<std::vector<uint8_t>> answers;
  Serve(1, [&](Exchange& e) {
    e.Receive();
    e.Send(Words({KRT_CB_MAY_CONTINUE}));
    answers.push_back(e.Receive());
    e.Send(Words({KRT_CB_PROGRESS, 5, 10}));
    answers.push_back(e.Receive());
    e.Send(Words({KRT_REQ_UPDATE + 1, -1, 0x3000005, 0}));
  });
  struct Log {
    std::vector<int> kinds;
    std::vector<int32_t> pairs;
  } log;
  // A lambda without captures converts to the plain function pointer the handler holds, so the log
  // is reached through the user pointer.
  KrtProgressHandler handler = {[](void* u, int kind, int32_t* pair) {
                                  auto* l = static_cast<Log*>(u);
                                  l->kinds.push_back(kind);
                                  if (pair) l->pairs.insert(l->pairs.end(), pair, pair + 2);
                                  return kind == 2 ? -5 : 0;
                                },
                                &log};
  EXPECT_EQ(KrtCallUpdate(t_, &handler), -1);
  script_.join();
  EXPECT_EQ(KrtGetError(t_), 0x3000005u);
  EXPECT_EQ(log.kinds, (std::vector<int>{1, 2}));
  EXPECT_EQ(log.pairs, (std::vector<int32_t>{5, 10}));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Words({0, 0}));
  EXPECT_EQ(answers[1], Words({-5, 0x3000005}));
}

// The items a scan reply marks "not fully scanned" are kept on the transport beside the
// detections until the next request; a damaged trailer fails the request.
TEST_F(TransportTest, ScanReplyTrailerIsKeptUntilTheNextRequest) {
  ScanResultRecord record = {};
  strcpy(record.recordName, "TEST-FILE");
  ScanIncompleteRecord items[2] = {};
  items[0].error = 0x0300000A;
  strcpy(items[0].innerName, "a.zip/b.tar/e.com");
  items[1].error = 0x0400001E;
  WireMessage m;
  ASSERT_EQ(WireEncodeScanReply(&m, KRT_REQ_SCAN_FILE + 1, &record, 1, items, 2), 0);
  // The encoded message is flattened into one vector so that the script can send it as it is or
  // cut it.
  std::vector<uint8_t> reply(WireMessageLength(&m));
  ASSERT_EQ(WireMessageCopy(&m, reply.data(), reply.size()), 0);
  // One byte less leaves the second item incomplete although the trailer still announces two.
  std::vector<uint8_t> damaged(reply.begin(), reply.end() - 1);
  Serve(3, [&](Exchange& e) {
    const auto request = e.Receive();
    const int32_t which = request.size() > 16 ? request[16] : 0;  // the name's first byte
    e.Send(which == 'a' ? reply : which == 'b' ? damaged : Words({KRT_REQ_SCAN_FILE + 1, 0, 0, 0}));
  });
  KrtResultList list = {};
  ASSERT_EQ(KrtCallScanName(t_, "a", KRT_CONTENT_TYPE, KRT_SCAN_TYPE_SCAN, &list), 0);
  EXPECT_EQ(list.count, 1);
  // Freeing the detections first shows that the incomplete items do not belong to that list.
  list.freeList(&list);
  ASSERT_EQ(KrtTransportIncompleteCount(t_), 2u);
  EXPECT_EQ(KrtTransportIncompleteAt(t_, 0)->error, 0x0300000A);
  EXPECT_STREQ(KrtTransportIncompleteAt(t_, 0)->innerName, "a.zip/b.tar/e.com");
  EXPECT_STREQ(KrtTransportIncompleteAt(t_, 1)->innerName, "");
  EXPECT_EQ(KrtTransportIncompleteAt(t_, 2), nullptr);

  KrtResultList other = {};
  EXPECT_EQ(KrtCallScanName(t_, "b", KRT_CONTENT_TYPE, KRT_SCAN_TYPE_SCAN, &other), -1) << "trailer cut short";
  // The failed request keeps neither the two items of the request before it nor the part of its
  // own trailer that did arrive.
  EXPECT_EQ(KrtTransportIncompleteCount(t_), 0u);
  KrtResultList clean = {};
  EXPECT_EQ(KrtCallScanName(t_, "c", KRT_CONTENT_TYPE, KRT_SCAN_TYPE_SCAN, &clean), 0);
  EXPECT_EQ(KrtTransportIncompleteCount(t_), 0u) << "the next request starts empty";
  clean.freeList(&clean);
  script_.join();
}

// A read at offset 2 for 100 bytes of an 8-byte object yields the remaining 6, a write of 3 at
// offset 0 answers 3, and a size of 4 is answered with 0. The object works on the string's own
// storage, so the write shows up in data, whose length stays 8.
TEST_F(TransportTest, StreamCallbacksReadWriteAndResizeTheBuffer) {
  std::vector<std::vector<uint8_t>> answers;
  Serve(1, [&](Exchange& e) {
    answers.push_back(e.Receive());  // the request itself
    e.Send(Words({KRT_CB_READ, 2, 100}));
    answers.push_back(e.Receive());
    auto write = Words({KRT_CB_WRITE, 0, 3});
    // The bytes to write follow directly after the three words of the call-back.
    write.insert(write.end(), {'X', 'Y', 'Z'});
    e.Send(write);
    answers.push_back(e.Receive());
    e.Send(Words({KRT_CB_SET_SIZE, 4}));
    answers.push_back(e.Receive());
    e.Send(Words({KRT_REQ_SCAN_STREAM + 1, 0, 0, 0}));
  });
  std::string data = "abcdefgh";
  MemObj obj;
  KrtStreamObject record;
  MemObjInit(&obj, &record, data.data(), (uint32_t)data.size(), KRT_SCAN_TYPE_CLEAN);
  KrtResultList list = {};
  EXPECT_EQ(KrtCallScanStream(t_, &record, &list), 0);
  script_.join();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], Words({KRT_REQ_SCAN_STREAM, 8, KRT_CONTENT_TYPE}));
  auto read = Words({6, 0});
  read.insert(read.end(), {'c', 'd', 'e', 'f', 'g', 'h'});
  EXPECT_EQ(answers[1], read);
  EXPECT_EQ(answers[2], Words({3, 0})) << "a write answers the bytes written";
  EXPECT_EQ(answers[3], Words({0, 0}));
  EXPECT_EQ(data, "XYZdefgh");
  EXPECT_EQ(obj.requestedSize, 4);
  list.freeList(&list);
}

// The final reply reports success both times; the size asked for in between decides. For 8 bytes,
// a wish for 3 gives KRT_RESULT_ERROR and a wish for 8 gives KRT_RESULT_CLEAN.
TEST_F(TransportTest, BufferCleanThatWantsAnotherSizeIsNotCleaned) {
  Serve(1, [&](Exchange& e) {
    e.Receive();
    e.Send(Words({KRT_CB_SET_SIZE, 3}));
    e.Receive();
    e.Send(Words({KRT_REQ_SCAN_STREAM + 1, 0, 0, 0}));
  });
  KrtSession session = {};
  session.transport = t_;
  std::string data = "abcdefgh";
  EXPECT_EQ(KrtCleanBuffer(&session, data.data(), (uint32_t)data.size()), KRT_RESULT_ERROR);
  // The same size as the buffer is no change at all.
  script_.join();
  Serve(1, [&](Exchange& e) {
    e.Receive();
    e.Send(Words({KRT_CB_SET_SIZE, 8}));
    e.Receive();
    e.Send(Words({KRT_REQ_SCAN_STREAM + 1, 0, 0, 0}));
  });
  EXPECT_EQ(KrtCleanBuffer(&session, data.data(), (uint32_t)data.size()), KRT_RESULT_CLEAN);
}

TEST_F(TransportTest, DamagedRepliesFailAndTheNextRequestWorks) {
  const std::vector<std::vector<uint8_t>> bad = {
      Words({KRT_REQ_SCAN_FILE + 1, 0, 0, 3}),           // three records announced, none sent
      Words({KRT_REQ_SCAN_FILE + 1, 0, 0}),              // header cut
      Words({KRT_REQ_ENGINE_INFO + 1, 0, 0, 0}),         // a reply of another request
  };
  for (const auto& reply : bad) {
    Serve(1, [&](Exchange& e) {
      e.Receive();
      e.Send(reply);
    });
    KrtResultList list = {};
    EXPECT_EQ(KrtCallScanName(t_, "\\a.txt", KRT_CONTENT_TYPE, KRT_SCAN_TYPE_SCAN, &list), -1);
    // After a failure the list stays empty, so there is nothing to free before it is used again.
    EXPECT_EQ(list.head, nullptr);
    // The next request: a sound empty reply.
    script_.join();
    Serve(1, [&](Exchange& e) {
      const auto request = e.Receive();
      // The name starts at byte 16 and is sent with its terminator: six characters and the null
      // make the 7 bytes compared.
      EXPECT_EQ(std::string(request.begin() + 16, request.end()), std::string("\\b.txt", 7));
      e.Send(Words({KRT_REQ_SCAN_FILE + 1, 0, 0, 0}));
    });
    EXPECT_EQ(KrtCallScanName(t_, "\\b.txt", KRT_CONTENT_TYPE, KRT_SCAN_TYPE_SCAN, &list), 0);
    EXPECT_EQ(list.count, 0);
    if (list.freeList) list.freeList(&list);
    // The next round starts a new script, which needs this thread to be finished.
    script_.join();
  }
}

TEST_F(TransportTest, FailedStatusCarriesTheServersError) {
  Serve(1, [&](Exchange& e) {
    e.Receive();
    // The second word is the status and the third the error, which KrtGetError must return
    // unchanged after the call has failed.
    e.Send(Words({KRT_REQ_SCAN_FILE + 1, -1, 0x1002712, 0}));
  });
  KrtResultList list = {};
  EXPECT_EQ(KrtCallScanName(t_, "\\gone.txt", KRT_CONTENT_TYPE, KRT_SCAN_TYPE_SCAN, &list), -1);
  EXPECT_EQ(KrtGetError(t_), 0x1002712u);
}

}  // namespace
