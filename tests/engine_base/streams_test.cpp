// Memory buffers, memory streams and client-held objects behind the stream interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mem_swap.h"
#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "base/zd_text.h"

namespace {

// Tests the kinds of stream by what a reader or writer sees. Buffers run on the heap and on a
// paging memory so small that pages must swap, while remote streams talk to a FakeObject through
// callbacks or to a FakeClient through wire messages. In both remote cases the fake holds the true
// bytes, and its switches script short, negative or oversized answers. Pattern supplies data whose
// neighbouring bytes differ, with the seed shifting the values, so lost, repeated or misplaced
// bytes show in a comparison.
std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// Reads from the current position, so callers seek first. The odd piece size of 333 keeps reads
// from lining up with pages or chunks. An error ends the loop like the end of data and shows as a
// text that is too short.
std::string ReadAll(ChunkBuffer* b) {
  std::string out;
  char piece[333];
  for (int32_t n; (n = ChunkBuffer::Read(b, piece, sizeof(piece))) > 0;) out.append(piece, static_cast<size_t>(n));
  return out;
}

// Runs the same body over a heap buffer and over a paged buffer whose pages really swap.
class ChunkBufferTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // Three pages of 512 bytes hold 1536 bytes in memory, so a test with 5000 bytes has to swap.
      PgmOps ops = swap_.Ops(512, 3, 64);
      pgm_ = PgmCreate(&ops);
      ASSERT_NE(pgm_, nullptr);
    }
    // In the heap run pgm_ is still null, which makes the buffer take its chunks from the heap.
    buf_ = ChunkBuffer::Create(&ctx_, pgm_);
    ASSERT_NE(buf_, nullptr);
  }
  void TearDown() override {
    // The buffer goes first, as its chunks are blocks of the paging memory destroyed next.
    ChunkBuffer::Free(buf_);
    PgmDestroy(pgm_);
  }
  ZdContext ctx_{0};
  MemSwap swap_;
  Pgm* pgm_ = nullptr;
  ChunkBuffer* buf_ = nullptr;
};

TEST_P(ChunkBufferTest, OneWriteMakesOneChunkAndOverwritesKeepTheRest) {
  std::string data = Pattern(1000);
  ASSERT_EQ(ChunkBuffer::Write(buf_, data.data(), 1000), 1000);
  EXPECT_EQ(ChunkBuffer::ChunkCount(buf_), 1u);
  // The capacity is the size asked for, even in the paged run, where whole pages would come to
  // 1024 bytes.
  EXPECT_EQ(buf_->first->capacity, 1000u);
  ASSERT_EQ(ChunkBuffer::Seek(buf_, 100, ZD_SEEK_SET), 100);
  ASSERT_EQ(ChunkBuffer::Write(buf_, "0123456789", 10), 10);
  EXPECT_EQ(ChunkBuffer::Size(buf_), 1000);
  data.replace(100, 10, "0123456789");
  ASSERT_EQ(ChunkBuffer::Seek(buf_, 0, ZD_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(buf_), data);
}

TEST_P(ChunkBufferTest, ManySmallWritesAcrossChunksReadBackWhole) {
  std::string data = Pattern(5000, 3);
  for (size_t at = 0; at < data.size(); at += 77) {
    // 77 does not divide 5000: after 64 full pieces, 4928 bytes, the last one is 72 bytes long.
    int32_t n = static_cast<int32_t>(std::min<size_t>(77, data.size() - at));
    ASSERT_EQ(ChunkBuffer::Write(buf_, data.data() + at, n), n);
  }
  EXPECT_EQ(ChunkBuffer::Size(buf_), 5000);
  // Small writes share chunks, yet the data must spread over several for the border cases below to
  // mean anything.
  EXPECT_GT(ChunkBuffer::ChunkCount(buf_), 5u);
  ASSERT_EQ(ChunkBuffer::Seek(buf_, 0, ZD_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(buf_), data);
  // Overwrite across a chunk border, then read from the middle relative to the end.
  std::string patch = Pattern(700, 9);
  ASSERT_EQ(ChunkBuffer::Seek(buf_, 400, ZD_SEEK_SET), 400);
  ASSERT_EQ(ChunkBuffer::Write(buf_, patch.data(), 700), 700);
  data.replace(400, 700, patch);
  // 5000 - 4700 = 300, which is 100 bytes before the patch, so the read covers old bytes, the
  // patch from 400 to 1100, and old bytes again.
  ASSERT_EQ(ChunkBuffer::Seek(buf_, -4700, ZD_SEEK_END), 300);
  EXPECT_EQ(ReadAll(buf_), data.substr(300));
  if (pgm_) {
    EXPECT_GT(swap_.writes, 0) << "pages should have been swapped out";
  }
}

TEST_P(ChunkBufferTest, SeekAndSetSizeRules) {
  EXPECT_EQ(ChunkBuffer::Seek(buf_, 0, ZD_SEEK_SET), 0);
  // In an empty buffer 0 is the one valid position.
  EXPECT_EQ(ChunkBuffer::Seek(buf_, 1, ZD_SEEK_SET), -1);
  EXPECT_EQ(ctx_.error, ZD_E_MEM_RANGE);
  EXPECT_EQ(ChunkBuffer::SetSize(buf_, 5), -1);
  EXPECT_EQ(ctx_.error, ZD_E_MEM_EMPTY);
  EXPECT_EQ(ChunkBuffer::SetSize(buf_, 0), 0);

  std::string data = Pattern(1500);
  // Slices of 400, 400, 400 and 300 bytes, so that the later cut at 700 falls inside the second
  // slice and not on a border.
  ASSERT_EQ(ChunkBuffer::WriteSliced(buf_, data.data(), 1500, 400), 1500);
  EXPECT_EQ(ChunkBuffer::Seek(buf_, 0, 3), -1);
  EXPECT_EQ(ctx_.error, ZD_E_MEM_ORIGIN);
  EXPECT_EQ(ChunkBuffer::Seek(buf_, 1, ZD_SEEK_END), -1);
  // 1500 - 1501 would be position -1, in front of the data.
  EXPECT_EQ(ChunkBuffer::Seek(buf_, -1501, ZD_SEEK_END), -1);
  EXPECT_EQ(ChunkBuffer::SetSize(buf_, 1501), -1);  // only shrinks
  EXPECT_EQ(ctx_.error, ZD_E_MEM_RANGE);

  ASSERT_EQ(ChunkBuffer::SetSize(buf_, 700), 0);
  EXPECT_EQ(ChunkBuffer::Size(buf_), 700);
  // Written without a seek: the cut pulled the position back from 1500 to the new end, so "tail"
  // lands at 700.
  ASSERT_EQ(ChunkBuffer::Write(buf_, "tail", 4), 4);
  ASSERT_EQ(ChunkBuffer::Seek(buf_, 0, ZD_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(buf_), data.substr(0, 700) + "tail");

  ASSERT_EQ(ChunkBuffer::SetSize(buf_, 0), 0);
  EXPECT_EQ(ChunkBuffer::Size(buf_), 0);
  ASSERT_EQ(ChunkBuffer::Seek(buf_, 0, ZD_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(buf_), "");
  // A buffer cut to nothing must take new data as a fresh one does.
  ASSERT_EQ(ChunkBuffer::Write(buf_, "again", 5), 5);
  ASSERT_EQ(ChunkBuffer::Seek(buf_, 0, ZD_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(buf_), "again");
}

INSTANTIATE_TEST_SUITE_P(HeapAndPaged, ChunkBufferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Paged" : "Heap"; });

TEST(ChunkBufferPaged, FailedLockFailsTheOperation) {
  ZdContext ctx{0};
  MemSwap swap;
  // With one resident page, just one of the two buffers can have its data in memory at a time.
  PgmOps ops = swap.Ops(512, 1, 8);
  Pgm* pgm = PgmCreate(&ops);
  ChunkBuffer* a = ChunkBuffer::Create(&ctx, pgm);
  ChunkBuffer* b = ChunkBuffer::Create(&ctx, pgm);
  ASSERT_EQ(ChunkBuffer::Write(a, "aaaa", 4), 4);
  ASSERT_EQ(ChunkBuffer::Write(b, "bbbb", 4), 4);  // swaps a's page out
  swap.failReads = true;
  // The seek succeeds although swap reads fail, so the fault first shows when the bytes themselves
  // are needed.
  ASSERT_EQ(ChunkBuffer::Seek(a, 0, ZD_SEEK_SET), 0);
  char out[4];
  EXPECT_EQ(ChunkBuffer::Read(a, out, 4), -1);
  EXPECT_EQ(ctx.error, ZD_E_PAGING);
  swap.failReads = false;
  // Repeated without a seek: the failed read must have left the position at 0 and the swapped page
  // intact.
  ASSERT_EQ(ChunkBuffer::Read(a, out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "aaaa");
  ChunkBuffer::Free(a);
  ChunkBuffer::Free(b);
  PgmCounters c;
  PgmGetCounters(pgm, &c);
  // Freeing the buffers must give back their pages, including one that is swapped out at that
  // moment.
  EXPECT_EQ(c.allocatedPages, 0u);
  PgmDestroy(pgm);
}

TEST(MemStream, InterfaceOverBuffer) {
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, "hello", 5, "mem", 7);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(StreamName(s), "mem");
  // -1 asks for the attribute without changing it, while the 3 in the next call is stored and
  // returned.
  EXPECT_EQ(StreamAttribute(s, -1), 7);
  EXPECT_EQ(StreamAttribute(s, 3), 3);
  EXPECT_EQ(StreamAttribute(s, -1), 3);
  char out[8];
  ASSERT_EQ(StreamRead(s, out, 8), 5);
  EXPECT_EQ(StreamRead(s, out, 8), 0);
  ASSERT_EQ(StreamOpen(s, ZD_MODE_READ), 0);  // rewinds
  ASSERT_EQ(StreamRead(s, out, 2), 2);
  EXPECT_EQ(StreamSeek(s, 0, ZD_SEEK_END), 5);
  // The result is a status and not the count. There are now two references, so the first release
  // below must leave the stream usable.
  EXPECT_EQ(StreamAddRef(s), 0);
  EXPECT_EQ(StreamRelease(s), 0);
  EXPECT_NE(MemStream::Buffer(s), nullptr);
  EXPECT_EQ(StreamRelease(s), 0);  // frees stream and owned buffer (sanitizer checks)
}

// A client-held object as the source sees it, with scripted misbehaviour.
struct FakeObject {
  std::string data;
  int32_t shortBy = 0;      // reads answer this many bytes fewer
  int32_t readAnswer = 0;   // when non-zero, every read answers this
  int32_t writeAnswer = 0;  // when non-zero, every write answers this
  int sizeCalls = 0;
  static int64_t GetSize(void* u) { return static_cast<int64_t>(static_cast<FakeObject*>(u)->data.size()); }
  static int32_t SetSize(void* u, int64_t size) {
    auto* o = static_cast<FakeObject*>(u);
    o->sizeCalls++;
    o->data.resize(static_cast<size_t>(size));
    return 0;
  }
  static int32_t Read(void* u, int64_t offset, void* buffer, int32_t n) {
    auto* o = static_cast<FakeObject*>(u);
    if (o->readAnswer) return o->readAnswer;
    int32_t avail = static_cast<int32_t>(o->data.size()) - static_cast<int32_t>(offset);
    // Keeps back shortBy bytes but answers at least one while data is left, since 0 would mean the
    // end. With shortBy 37, a request for 100 gives 63 and one for 20 gives 1. Beyond the end the
    // outer max turns a negative rest into 0.
    int32_t r = std::max(0, std::min(n > o->shortBy ? n - o->shortBy : 1, avail));
    memcpy(buffer, o->data.data() + offset, static_cast<size_t>(r));
    return r;
  }
  static int32_t Write(void* u, int64_t offset, const void* bytes, int32_t n) {
    auto* o = static_cast<FakeObject*>(u);
    if (o->writeAnswer) return o->writeAnswer;
    o->data.replace(static_cast<size_t>(offset), static_cast<size_t>(n), static_cast<const char*>(bytes),
                    static_cast<size_t>(n));
    return n;
  }
  // The source points back at this object, which therefore has to outlive the streams made from
  // it.
  RemoteSource Source() { return RemoteSource{2, 7, this, GetSize, SetSize, Read, Write, nullptr}; }
};

TEST(RemoteStream, SeekIsBoundedBySizeFromTheRequest) {
  ZdContext ctx{0};
  FakeObject obj{std::string(100, 'x')};
  RemoteSource src = obj.Source();
  EngineStream* s = RemoteStream::Create(&ctx, &src, "obj");
  EXPECT_EQ(StreamAttribute(s, -1), 7);
  EXPECT_EQ(StreamSeek(s, 0, ZD_SEEK_END), 100);
  // The seek to the end left the position at 100, so -10 leads to 90. The next step of 11 would
  // reach 101, one beyond the size, and is refused.
  EXPECT_EQ(StreamSeek(s, -10, ZD_SEEK_CUR), 90);
  EXPECT_EQ(StreamSeek(s, 11, ZD_SEEK_CUR), -1);
  EXPECT_EQ(StreamSeek(s, -1, ZD_SEEK_SET), -1);
  EXPECT_EQ(StreamSeek(s, 0, 7), -1);
  StreamRelease(s);
}

TEST(RemoteStream, ShortReadsAdvanceSoSequentialReadersSeeEachByteOnce) {
  ZdContext ctx{0};
  FakeObject obj{Pattern(1000)};
  // A request for 100 bytes now yields at most 63. A stream that advanced by the amount asked
  // would skip 37 bytes per piece.
  obj.shortBy = 37;
  RemoteSource src = obj.Source();
  EngineStream* s = RemoteStream::Create(&ctx, &src, "obj");
  std::string got;
  char piece[100];
  // The bound ends the test when the position does not move and the same bytes come back again and
  // again.
  for (int guard = 0; guard < 100; guard++) {
    int32_t n = StreamRead(s, piece, sizeof(piece));
    ASSERT_GE(n, 0);
    if (n == 0) break;
    got.append(piece, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, obj.data);
  StreamRelease(s);
}

TEST(RemoteStream, ObjectShorterThanAnnouncedEnds) {
  ZdContext ctx{0};
  FakeObject obj{"abc"};
  RemoteSource src = obj.Source();
  // Announces 50 bytes where the object holds 3, so the size alone cannot tell the stream where
  // the data ends.
  src.GetSize = [](void*) -> int64_t { return 50; };
  EngineStream* s = RemoteStream::Create(&ctx, &src, "obj");
  char out[64];
  EXPECT_EQ(StreamRead(s, out, 64), 3);
  EXPECT_EQ(StreamRead(s, out, 64), 0);  // no endless loop over the same bytes
  StreamRelease(s);
}

TEST(RemoteStream, NegativeAndOversizedAnswers) {
  ZdContext ctx{0};
  FakeObject obj{Pattern(64)};
  RemoteSource src = obj.Source();
  EngineStream* s = RemoteStream::Create(&ctx, &src, "obj");
  char out[16];
  // A negative answer must come out as -1 with an error code, not as the raw number.
  obj.readAnswer = -5;
  EXPECT_EQ(StreamRead(s, out, 16), -1);
  EXPECT_EQ(ctx.error, ZD_E_REMOTE_IO);
  obj.readAnswer = 0;
  obj.writeAnswer = 1000;  // more than was sent counts as all of it
  EXPECT_EQ(StreamWrite(s, "abcd", 4), 4);
  // The position moved by the 4 bytes sent and not by the 1000 the object claimed.
  EXPECT_EQ(StreamSeek(s, 0, ZD_SEEK_CUR), 4);
  obj.writeAnswer = -2;
  EXPECT_EQ(StreamWrite(s, "abcd", 4), -1);
  StreamRelease(s);
}

TEST(RemoteStream, SetSizeUpdatesTheStreamSize) {
  ZdContext ctx{0};
  FakeObject obj{Pattern(100)};
  RemoteSource src = obj.Source();
  EngineStream* s = RemoteStream::Create(&ctx, &src, "obj");
  // Puts the position beyond the coming size of 40, so the seeks that follow must work from a
  // position the cut has left outside.
  ASSERT_EQ(StreamSeek(s, 90, ZD_SEEK_SET), 90);
  ASSERT_EQ(StreamSetSize(s, 40), 0);
  EXPECT_EQ(StreamSeek(s, 0, ZD_SEEK_END), 40);
  char out[100];
  ASSERT_EQ(StreamSeek(s, 0, ZD_SEEK_SET), 0);
  EXPECT_EQ(StreamRead(s, out, 100), 40);
  // A source may come without this callback. Resizing such a stream is then an error.
  src.SetSize = nullptr;
  EngineStream* t = RemoteStream::Create(&ctx, &src, "obj");
  EXPECT_EQ(StreamSetSize(t, 10), -1);
  StreamRelease(t);
  StreamRelease(s);
}

// A client on the other side of the call-back transport, answering in the wire form.
struct FakeClient {
  std::string data;
  std::vector<int32_t> codes;
  int32_t answerOverride = INT32_MIN;  // first word of every answer, when set
  int32_t dropBytes = 0;               // read answers carry this many data bytes fewer
  bool writeAnswersOne = false;        // the old client's "1 on success"
  bool fail = false;

  // Copies the four bytes out because a word inside a byte message need not be aligned for a
  // direct read.
  static int32_t Word(const uint8_t* p) { int32_t v; memcpy(&v, p, 4); return v; }
  static int32_t Call(void* self, const void* message, uint32_t length, void* answer, uint32_t capacity) {
    auto* c = static_cast<FakeClient*>(self);
    if (c->fail) return -1;
    std::vector<uint8_t> m(static_cast<const uint8_t*>(message), static_cast<const uint8_t*>(message) + length);
    int32_t code = Word(&m[0]);
    c->codes.push_back(code);
    // An answer starts with two words: the result in the first and zero in the second. Read data
    // follows from byte 8.
    std::vector<uint8_t> reply(8, 0);
    int32_t result = 0;
    // A resize request: the new size is the word after the code.
    if (code == 101) {
      c->data.resize(static_cast<size_t>(Word(&m[4])));
    } else if (code == 102) {
      int32_t off = Word(&m[4]), k = Word(&m[8]);
      // A write message is code, offset and count, 12 bytes, followed by exactly the counted data.
      EXPECT_EQ(length, 12u + static_cast<uint32_t>(k));
      c->data.replace(static_cast<size_t>(off), static_cast<size_t>(k), reinterpret_cast<const char*>(&m[12]),
                      static_cast<size_t>(k));
      result = c->writeAnswersOne ? 1 : k;
    } else if (code == 103) {
      int32_t off = Word(&m[4]), k = Word(&m[8]);
      // Holds the engine to its own bound: one read request must not ask for more than the limit.
      EXPECT_LE(static_cast<uint32_t>(k), KRT_REMOTE_READ_MAX);
      int32_t r = std::max(0, std::min(k, static_cast<int32_t>(c->data.size()) - off));
      result = r;
      // The result word still announces r bytes while dropBytes of them are left out, which makes
      // header and payload disagree.
      reply.insert(reply.end(), c->data.begin() + off, c->data.begin() + off + std::max(0, r - c->dropBytes));
    }
    // Replaces only the result word. The resize or write has already been carried out on the data
    // by now.
    if (c->answerOverride != INT32_MIN) result = c->answerOverride;
    memcpy(reply.data(), &result, 4);
    // Cuts the answer to the caller's room, and the returned length tells how much of it is there.
    uint32_t n = std::min<uint32_t>(capacity, static_cast<uint32_t>(reply.size()));
    memcpy(answer, reply.data(), n);
    return static_cast<int32_t>(n);
  }
};

class RemoteSourceTest : public ::testing::Test {
 protected:
  void Start(const std::string& data) {
    client_.data = data;
    RemoteTransport t{&client_, FakeClient::Call};
    // The client's size is given at the start, because the source answers size questions from this
    // kept value and not by asking.
    ASSERT_EQ(RemoteClientInit(&rc_, &ctx_, &t, static_cast<int64_t>(data.size())), 0);
    RemoteSource src;
    RemoteClientSource(&rc_, 2, 7, &src);
    stream_ = RemoteStream::Create(&ctx_, &src, "remote");
  }
  void TearDown() override {
    // Released before the client state, since the stream's source works through rc_.
    if (stream_) StreamRelease(stream_);
    RemoteClientFree(&rc_);
  }
  ZdContext ctx_{0};
  FakeClient client_;
  RemoteClient rc_{};
  EngineStream* stream_ = nullptr;
};

TEST_F(RemoteSourceTest, LargeReadsGoInBoundedPieces) {
  std::string data = Pattern(20000);
  Start(data);
  std::string out(20000, 0);
  ASSERT_EQ(StreamRead(stream_, out.data(), 20000), 20000);
  EXPECT_EQ(out, data);
  // One read of 20000 bytes became three requests, so the pieces are put together before the
  // stream returns.
  EXPECT_EQ(client_.codes, (std::vector<int32_t>{103, 103, 103}));
}

TEST_F(RemoteSourceTest, AnswerCarryingFewerBytesThanAnnouncedYieldsOnlyThoseBytes) {
  Start(Pattern(100));
  client_.dropBytes = 30;
  char out[100];
  // The answer announces 100 bytes but carries 70. Trusting the announced count would pass on 30
  // bytes that never arrived.
  EXPECT_EQ(StreamRead(stream_, out, 100), 70);
  EXPECT_EQ(StreamSeek(stream_, 0, ZD_SEEK_CUR), 70);
}

TEST_F(RemoteSourceTest, FailuresOfTheExchange) {
  Start(Pattern(100));
  char out[10];
  client_.answerOverride = -5;  // any negative count is a refusal, not a length
  EXPECT_EQ(StreamRead(stream_, out, 10), -1);
  client_.answerOverride = INT32_MIN;
  client_.fail = true;
  // Called directly, the source reports the broken channel. Through the stream the same failure
  // ends up as the general remote error checked below.
  EXPECT_EQ(RemoteSourceRead(&rc_, 0, out, 10), -1);
  EXPECT_EQ(ctx_.error, ZD_E_CHANNEL);
  EXPECT_EQ(StreamRead(stream_, out, 10), -1);
  EXPECT_EQ(ctx_.error, ZD_E_REMOTE_IO);
  EXPECT_EQ(StreamSetSize(stream_, 5), -1);
}

TEST_F(RemoteSourceTest, WritesCountTheBytesTheClientReports) {
  // The object is filled to full size first, as writing replaces bytes in place.
  Start(std::string(20000, '.'));
  std::string patch = Pattern(9000);
  ASSERT_EQ(StreamWrite(stream_, patch.data(), 9000), 9000);
  EXPECT_EQ(client_.data.substr(0, 9000), patch);
  EXPECT_EQ(StreamSeek(stream_, 0, ZD_SEEK_CUR), 9000);
  // A client that answers 1 for a whole write is seen as having written 1 byte.
  client_.writeAnswersOne = true;
  // The reported count is taken at its word, though the fake did store all three bytes.
  EXPECT_EQ(StreamWrite(stream_, "abc", 3), 1);
  // An answer above what was sent is cut to it, right where the answer is read.
  client_.answerOverride = 1000;
  // The override wins over the "1 on success" switch, which is still on: the answer is 1000 and is
  // cut to the 3 bytes sent.
  EXPECT_EQ(RemoteSourceWrite(&rc_, 0, "abc", 3), 3);
}

TEST_F(RemoteSourceTest, SetSizeChangesTheKeptSize) {
  Start(Pattern(100));
  ASSERT_EQ(StreamSetSize(stream_, 30), 0);
  EXPECT_EQ(RemoteSourceGetSize(&rc_), 30);
  EXPECT_EQ(StreamSeek(stream_, 0, ZD_SEEK_END), 30);
  client_.answerOverride = -1;
  EXPECT_EQ(StreamSetSize(stream_, 10), -1);
  // The kept size changes only after the client agrees. The fake did shrink its data to 10 before
  // answering -1, but the refusal counts and 30 stays.
  EXPECT_EQ(RemoteSourceGetSize(&rc_), 30);
}

TEST(RemoteTransportAsk, AnswerWord) {
  FakeClient c;
  c.answerOverride = -3;
  RemoteTransport t{&c, FakeClient::Call};
  // The fake has no action for code 105, so the answer word is just the scripted one.
  int32_t words[] = {105, 10, 20};
  int32_t answer = 0;
  // The return value tells whether the exchange took place, and the word tells what the client
  // said. A refusal of -3 is thus a successful exchange, while a dead transport gives -1 below.
  ASSERT_EQ(RemoteTransportAsk(&t, words, 3, &answer), 0);
  EXPECT_EQ(answer, -3);
  c.fail = true;
  EXPECT_EQ(RemoteTransportAsk(&t, words, 3, &answer), -1);
}

}  // namespace
