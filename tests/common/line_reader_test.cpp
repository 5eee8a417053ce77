// The line reader over a read call-back: line ends, long lines, the end of the data.
#include <string.h>
#include <string>
#include <vector>
#include "common_fixture.h"

namespace {

// Hands out the data in pieces of at most `chunk` bytes, to exercise refills mid-line.
struct Source {
  // Copied out of the string the test passes, so the source keeps its bytes for as long as the
  // reader may ask for them.
  std::string data;
  size_t chunk;
  // Stays at or below data.size(), so the subtraction in ReadSource cannot wrap around.
  size_t pos = 0;
  // The default -1 matches no call, since the count starts at 0.
  int failAt = -1;  // call number that answers an error
  int calls = 0;
};

// Gives the smallest of what is left, `chunk` and `maxBytes`. With "ab\r\ncd", a chunk of 3 and
// enough room, the calls answer 3, 3 and then 0, and that 0 is how the reader learns of the end.
int ReadSource(void* handle, void* destination, int maxBytes, void*) {
  Source* s = static_cast<Source*>(handle);
  // The call is counted before the comparison, so failAt = 1 lets call 0 deliver and fails the
  // second one.
  if (s->calls++ == s->failAt) return -3;
  size_t n = s->data.size() - s->pos;
  if (n > s->chunk) n = s->chunk;
  if (n > (size_t)maxBytes) n = (size_t)maxBytes;
  memcpy(destination, s->data.data() + s->pos, n);
  s->pos += n;
  return (int)n;
}

struct Outcome {
  std::vector<std::string> lines;
  CmnErrorCode end;
};

// Collects lines until the reader answers null, then keeps the last error as the reason it
// stopped.
Outcome ReadAll(const std::string& data, size_t chunk, uint32_t ringSize, int lineSize) {
  Source src{data, chunk};
  std::vector<uint8_t> ring(ringSize);
  CmnLineReader reader;
  CmnLineReaderInit(&reader, &src, ReadSource, ring.data(), ringSize, 0);
  Outcome out;
  // One byte more than the reader is told about; the 'X' there must survive each call.
  std::vector<char> line((size_t)lineSize + 1, 'X');
  // The bound turns a reader that keeps answering lines into a failure instead of a hang.
  for (int guard = 0; guard < 1000; ++guard) {
    int len = -1;
    // Cleared each time, so the code read after a null belongs to this call.
    CmnSetLastError(0);
    char* got = CmnLineReaderGetLine(&reader, line.data(), lineSize, nullptr, &len);
    EXPECT_EQ('X', line[(size_t)lineSize]) << "wrote past the line buffer";
    if (!got) {
      out.end = CmnGetLastError();
      return out;
    }
    EXPECT_EQ((size_t)len, strlen(got));
    out.lines.push_back(got);
  }
  ADD_FAILURE() << "reader never ended";
  return out;
}

}  // namespace

using LineReaderTest = CmnLibraryTest;

// With size 512 a line may hold 511 bytes plus the terminator. A carriage return takes room before
// it is dropped, so 511 bytes and "\r\n" are too long although the bare text would fit.
TEST_F(LineReaderTest, Lines) {
  struct Case {
    const char* name;
    std::string data;
    int lineSize;
    std::vector<std::string> lines;
    CmnErrorCode end;
  } cases[] = {
      {"crlf, last line without line feed", "ab\r\ncd", 512, {"ab"}, CMN_ERR_END_OF_DATA},
      {"lf only", "a\nb\n", 512, {"a", "b"}, CMN_ERR_END_OF_DATA},
      {"every trailing carriage return dropped", "x\r\r\n\r\n", 512, {"x", ""}, CMN_ERR_END_OF_DATA},
      {"inner carriage return kept", "a\rb\n", 512, {"a\rb"}, CMN_ERR_END_OF_DATA},
      {"empty data", "", 512, {}, CMN_ERR_END_OF_DATA},
      {"line of size - 1 bytes fits", std::string(511, 'a') + "\n", 512, {std::string(511, 'a')}, CMN_ERR_END_OF_DATA},
      {"line of size - 1 bytes then crlf", std::string(511, 'a') + "\r\n", 512, {}, CMN_ERR_LINE_TOO_LONG},
      {"line of size bytes is too long", std::string(512, 'a') + "\n", 512, {}, CMN_ERR_LINE_TOO_LONG},
      {"600-byte line", std::string(600, 'b') + "\nnext\n", 512, {}, CMN_ERR_LINE_TOO_LONG},
      {"size 1 takes only empty lines", "\nx\n", 1, {""}, CMN_ERR_LINE_TOO_LONG},
  };
  // The same data through different ring sizes and read pieces must read the same.
  const struct {
    size_t chunk;
    // A ring of 1 byte forces a refill for every byte, while 512 with a chunk of 4096 makes the
    // ring the limit.
    uint32_t ring;
  } shapes[] = {{1, 1}, {3, 7}, {5, 64}, {4096, 1024}, {4096, 512}};
  for (const Case& c : cases) {
    for (auto shape : shapes) {
      Outcome o = ReadAll(c.data, shape.chunk, shape.ring, c.lineSize);
      EXPECT_EQ(c.lines, o.lines) << c.name << " chunk " << shape.chunk << " ring " << shape.ring;
      EXPECT_EQ(c.end, o.end) << c.name << " chunk " << shape.chunk << " ring " << shape.ring;
    }
  }
}

TEST_F(LineReaderTest, ReadsOnAfterALongLineFromWhatIsLeft) {
  Source src{std::string(600, 'b') + "\nnext\n", 4096};
  uint8_t ring[1024];
  CmnLineReader reader;
  CmnLineReaderInit(&reader, &src, ReadSource, ring, sizeof(ring), 0);
  char line[512];
  EXPECT_EQ(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_EQ(CMN_ERR_LINE_TOO_LONG, CmnGetLastError());
  // The 511 bytes copied are consumed; the rest of the long line comes next.
  ASSERT_NE(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  // 600 - 511 = 89 bytes are left before the line feed.
  EXPECT_EQ(std::string(89, 'b'), line);
  ASSERT_NE(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_STREQ("next", line);
}

// The first piece, "ab\n", completes a line, so the failing second call is met only by the next
// request.
TEST_F(LineReaderTest, ACallBackErrorEndsTheCallWithoutEndOfData) {
  Source src{"ab\ncd\n", 3};
  src.failAt = 1;
  uint8_t ring[16];
  CmnLineReader reader;
  CmnLineReaderInit(&reader, &src, ReadSource, ring, sizeof(ring), 0);
  char line[16];
  ASSERT_NE(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_STREQ("ab", line);
  // A marker: it must still be there afterwards, which is how a caller tells a failed source from
  // the end of the data.
  CmnSetLastError(7);
  EXPECT_EQ(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_EQ(7u, CmnGetLastError());
}

TEST_F(LineReaderTest, ACallBackClaimingMoreThanItsRoomIsAnError) {
  uint8_t ring[8];
  CmnLineReader reader;
  // Claims 100 bytes more than the room without writing anything; counting them would take the
  // reader beyond the ring.
  CmnLineReaderInit(&reader, nullptr, [](void*, void*, int max, void*) { return max + 100; }, ring, sizeof(ring), 0);
  char line[16];
  EXPECT_EQ(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
}

TEST_F(LineReaderTest, HeldBytesAreReadFirstAndResetHandsThemBack) {
  uint8_t ring[16];
  memcpy(ring, "pre\nrest", 8);
  Source src{"ofit\n", 64};
  CmnLineReader reader;
  // The final 8 says that many bytes already lie at the start of the ring.
  CmnLineReaderInit(&reader, &src, ReadSource, ring, sizeof(ring), 8);
  char line[32];
  ASSERT_NE(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_STREQ("pre", line);
  uint32_t held = 0;
  EXPECT_EQ(0, CmnLineReaderReset(&reader, &held));
  // "pre\n" used 4 of the 8 bytes, so 4 remain and are moved to the front of the ring.
  EXPECT_EQ(4u, held);
  EXPECT_EQ(0, memcmp(ring, "rest", 4));
  EXPECT_EQ(0u, reader.held);
  // Passing the count on resumes without loss: "rest" from the ring joins "ofit" from the source
  // in one line.
  CmnLineReaderInit(&reader, &src, ReadSource, ring, sizeof(ring), held);
  ASSERT_NE(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_STREQ("restofit", line);
}
