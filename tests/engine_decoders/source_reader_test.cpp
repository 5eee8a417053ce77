// The containers' source reader: its own offset over a shared, elsewhere-moved stream.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "decoders/decoder_source.h"
#include "base/engine_stream.h"

namespace {

// The generator is a fixed-seed linear congruential one, so each run sees the same bytes. It takes
// the top byte because the low eight bits repeat every 256 steps, and such data would hide a read
// that is wrong by a multiple of 256.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class SourceReader : public ::testing::Test {
 protected:
  void SetUp() override { ctx_.error = 0; }
  void TearDown() override {
    if (stream_) StreamRelease(stream_);
  }
  // Overwrites stream_, so a test that calls this again must first release the old stream and null
  // the field, or TearDown no longer reaches it.
  EngineStream* Make(const std::string& bytes) {
    stream_ = MemStream::CreateFromBytes(&ctx_, bytes.data(), bytes.size(), "src", 7);
    EXPECT_NE(stream_, nullptr);
    return stream_;
  }
  ZdContext ctx_{};
  EngineStream* stream_ = nullptr;
};

TEST_F(SourceReader, ReadersSharingAStreamKeepTheirOwnOffsets) {
  const std::string data = Pattern(1000);
  // Pieces smaller than, equal to and larger than the requested capacity. 5 into 16 and 3 into 7
  // leave remainders, and 5000 exceeds the whole 1000 bytes, so that read must come back short.
  struct Case {
    uint32_t capacity;
    int32_t piece;  // bytes per read
  } cases[] = {{16, 1}, {16, 5}, {16, 16}, {16, 40}, {7, 3}, {4096, 7}, {4096, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " piece " << c.piece);
    EngineStream* s = Make(data);
    DecoderSource a, b;
    ASSERT_EQ(DecoderSourceInit(&a, &ctx_, s, c.capacity), 0);
    ASSERT_EQ(DecoderSourceInit(&b, &ctx_, s, c.capacity), 0);
    ASSERT_EQ(DecoderSourceSeek(&b, 500), 0);
    std::string gotA, gotB;
    std::vector<char> buf(static_cast<size_t>(c.piece));
    // The reader that finishes first keeps being read and must add nothing: with piece 1, b is
    // done after 500 rounds while a needs 1000.
    for (int round = 0; gotA.size() < 1000 || gotB.size() < 500; ++round) {
      // Someone else (a probe, another reader) leaves the stream somewhere else.
      StreamSeek(s, 128 + round % 300, ZD_SEEK_SET);
      int32_t n = DecoderSourceRead(&a, buf.data(), c.piece);
      ASSERT_GE(n, 0);
      gotA.append(buf.data(), static_cast<size_t>(n));
      // Neither reader is ever at 3 when its turn starts with the first read, so trusting the
      // stream's own position would give b bytes from 3 instead of 500.
      StreamSeek(s, 3, ZD_SEEK_SET);
      n = DecoderSourceRead(&b, buf.data(), c.piece);
      ASSERT_GE(n, 0);
      gotB.append(buf.data(), static_cast<size_t>(n));
      // Turns a reader that stops making progress into a failure instead of an endless loop.
      ASSERT_LT(round, 5000);
      if (gotA.size() >= 1000 && gotB.size() >= 500) break;
    }
    EXPECT_EQ(gotA, data);
    EXPECT_EQ(gotB, data.substr(500));
    EXPECT_EQ(DecoderSourceTell(&a), 1000);
    EXPECT_EQ(DecoderSourceRead(&a, buf.data(), c.piece), 0);
    DecoderSourceFree(&a);
    DecoderSourceFree(&b);
    StreamRelease(s);
    // Nulled so that TearDown does not release the stream a second time.
    stream_ = nullptr;
  }
}

TEST_F(SourceReader, SeeksInsideAndOutsideTheBuffer) {
  const std::string data = Pattern(300);
  EngineStream* s = Make(data);
  DecoderSource r;
  ASSERT_EQ(DecoderSourceInit(&r, &ctx_, s, 32), 0);
  EXPECT_EQ(DecoderSourceSize(&r), 300);
  // The steps go back into bytes just read, cross offset 32, ask for more than the buffer holds,
  // touch the last byte and the end, and read nothing.
  struct Step {
    int64_t seek;
    int32_t n;
  } steps[] = {{0, 10}, {5, 10}, {31, 2}, {250, 100}, {299, 1}, {300, 1}, {40, 3}, {0, 0}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.seek);
    StreamSeek(s, 17, ZD_SEEK_SET);
    ASSERT_EQ(DecoderSourceSeek(&r, st.seek), 0);
    EXPECT_EQ(DecoderSourceTell(&r), st.seek);
    char buf[128];
    int32_t n = DecoderSourceRead(&r, buf, st.n);
    // Reads are clipped at the end: 100 bytes from 250 give 50, and one byte from 300 gives 0.
    int64_t expect = std::min<int64_t>(st.n, 300 - st.seek);
    ASSERT_EQ(n, expect);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), data.substr(static_cast<size_t>(st.seek), static_cast<size_t>(n)));
    EXPECT_EQ(DecoderSourceTell(&r), st.seek + n);
  }
  EXPECT_EQ(DecoderSourceSeek(&r, -1), -1);
  ASSERT_EQ(DecoderSourceSeek(&r, 299), 0);
  // The cast keeps bytes of 0x80 and above positive, as -1 is the result for the end.
  EXPECT_EQ(DecoderSourceGetByte(&r), static_cast<uint8_t>(data[299]));
  EXPECT_EQ(DecoderSourceGetByte(&r), -1);
  // Reaching the end is not a failure, so the flag stays clear.
  EXPECT_EQ(r.failed, 0);
  DecoderSourceFree(&r);
}

TEST_F(SourceReader, LinesAcrossRefillsAndLongLinesInPieces) {
  EngineStream* s = Make("first\r\nsecond line\n\nabcdefghijklmnopqrstuvwxyz\nlast without lf");
  DecoderSource r;
  ASSERT_EQ(DecoderSourceInit(&r, &ctx_, s, 8), 0);
  struct Line {
    const char* text;
    int32_t cut;
  } expected[] = {{"first", 0}, {"second line", 0}, {"", 0}, {"abcdefghijklmno", 1},
                  {"pqrstuvwxyz", 0}, {"last without lf", 0}};
  // Holds 15 characters and the terminator, so the 26 letters arrive as 15 with cut set, then 11
  // with cut clear.
  char line[16];
  for (const Line& e : expected) {
    SCOPED_TRACE(e.text);
    StreamSeek(s, 0, ZD_SEEK_SET);  // the stream is moved between lines
    // Neither start value matches an expected line, so a call that leaves an output unwritten is
    // noticed.
    size_t len = 99;
    int32_t cut = -1;
    ASSERT_EQ(DecoderSourceReadLine(&r, line, sizeof(line), &len, &cut), 1);
    EXPECT_STREQ(line, e.text);
    EXPECT_EQ(len, strlen(e.text));
    EXPECT_EQ(cut, e.cut);
  }
  // 0 means no more lines, whereas the empty line above returned 1. Both output pointers may be
  // null.
  EXPECT_EQ(DecoderSourceReadLine(&r, line, sizeof(line), nullptr, nullptr), 0);
  DecoderSourceFree(&r);
}

// A stream that fails every read.
int32_t Nop(void*) { return 0; }
const char* Name(void*) { return "broken"; }
int32_t Open(void*, int32_t) { return 0; }
// Seeking appears to succeed, which leaves the read as the operation that fails.
int64_t Seek(void*, int64_t offset, int32_t) { return offset; }
int32_t Read(void*, void*, int32_t) { return -1; }
int32_t Write(void*, const void*, int32_t) { return -1; }
int32_t SetSize(void*, int64_t) { return -1; }
int32_t Attribute(void*, int32_t) { return 0; }

TEST_F(SourceReader, StreamFailuresAreReported) {
  // Lives on the stack and is never put in stream_, so TearDown does not release it.
  EngineStream broken{nullptr, Nop, Nop, Name, Open, Nop, Seek, Read, Write, SetSize, Attribute};
  DecoderSource r;
  ASSERT_EQ(DecoderSourceInit(&r, &ctx_, &broken, 16), 0);
  char buf[64];
  for (int32_t n : {4, 64}) {  // through the buffer and straight
    // Cleared each pass so that the flag seen afterwards was set by this read.
    r.failed = 0;
    EXPECT_EQ(DecoderSourceRead(&r, buf, n), -1);
    EXPECT_EQ(r.failed, 1);
  }
  EXPECT_EQ(DecoderSourceGetByte(&r), -1);
  EXPECT_EQ(DecoderSourceReadLine(&r, buf, sizeof(buf), nullptr, nullptr), -1);
  DecoderSourceFree(&r);
}

}  // namespace
