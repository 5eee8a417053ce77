// The MIME transfer decodings over a body range: base64, quoted-printable, uuencode, copy.
#include <gtest/gtest.h>
#include <string>
#include "../engine_archives/archive_util.h"
#include "base/engine_stream.h"
#include "decoders/mime_transfer.h"
#include "format_builders.h"

using archtest::Noise;

namespace {

// Gathers a decoder's output in one string, so tests compare the total and not how it was split
// into writes. failAfter counts down: -1 never refuses, 0 refuses the next write, 2 accepts two
// and refuses the third.
struct Collect {
  std::string bytes;
  int32_t failAfter = -1;  // writes accepted before the output refuses
};

// Zero is tested before the count is lowered, so a count that has run out stays at zero and later
// writes are refused as well. Returning n reports the whole piece as taken.
int32_t Write(void* user, const void* bytes, int32_t n) {
  Collect* c = static_cast<Collect*>(user);
  if (c->failAfter == 0) return -1;
  if (c->failAfter > 0) c->failAfter--;
  c->bytes.append(static_cast<const char*>(bytes), static_cast<size_t>(n));
  return n;
}

enum Kind { kCopy, kBase64, kQp, kUu };

// Decodes the whole of body (or [start, end) of it) with one decoding: the result and bytes.
struct Decoded {
  int32_t rc;
  std::string bytes;
};

// A negative end means the end of body; other ranges go to the decoder unchecked, so that tests
// can pass bad ones. The bytes come back even when rc is -1 and then hold whatever was written
// before the failure.
Decoded Decode(Kind kind, const std::string& body, int32_t failAfter = -1, int64_t start = 0, int64_t end = -1) {
  static ZdContext ctx{};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, body.data(), body.size(), "body", 7);
  MimeReader reader;
  EXPECT_EQ(MimeReaderInit(&reader, &ctx, s), 0);
  Collect c;
  c.failAfter = failAfter;
  MimeOutput out{&c, Write};
  if (end < 0) end = static_cast<int64_t>(body.size());
  int32_t rc = -1;
  switch (kind) {
    case kCopy: rc = MimeCopyBody(&reader, start, end, &out); break;
    case kBase64: rc = Base64DecodeBody(&reader, start, end, &out); break;
    case kQp: rc = QpDecodeBody(&reader, start, end, &out); break;
    case kUu: rc = UuDecodePart(&reader, start, end, &out); break;
  }
  MimeReaderFree(&reader);
  StreamRelease(s);
  return {rc, c.bytes};
}

// Characters decode in groups of four, and an incomplete last group is dropped without an error:
// QUJDRE gives ABC and QUJ gives nothing, both with 0. Padding does not end a line, so QQ==QUJD
// gives A and then ABC. A leading "+ " is skipped, but fails when nothing follows it.
TEST(MimeTransfer, Base64Lines) {
  const struct {
    const char* line;
    int32_t rc;
    const char* want;
  } cases[] = {
      {"QUJD", 0, "ABC"},         {"QUJDRE", 0, "ABC"},      {"QUI=", 0, "AB"},        {"QQ==", 0, "A"},
      {"QQ==QUJD", 0, "AABC"},    {"QU D", -1, ""},          {"QU-D", -1, ""},         {"=QUJ", -1, ""},
      {"+ QUJD", 0, "ABC"},       {"+ ", -1, ""},            {"+ QUJDRE", 0, "ABC"},   {"+ QUJDREU", 0, "ABC"},
      {"Q\x80JD", -1, ""},        {"QUJ", 0, ""},
  };
  for (const auto& c : cases) {
    uint8_t out[64];
    size_t n = 0;
    std::string line = c.line;
    EXPECT_EQ(Base64DecodeLine(line.data(), line.size(), out, &n), c.rc) << c.line;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.want) << c.line;
    }
  }
}

TEST(MimeTransfer, Base64BodiesWholeAndInLongLines) {
  const std::string data = Noise(5000, 3);
  for (size_t lineLength : {76u, 64u, 4u, 0u}) {
    SCOPED_TRACE(lineLength);
    // 5000 bytes are 1666 groups of three and two bytes over, so the text ends in a padded group.
    // The empty lines added after it must neither fail nor add bytes.
    Decoded d = Decode(kBase64, fmttest::Base64(data, lineLength) + "\r\n\r\n");
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.bytes, data);
  }
  EXPECT_EQ(Decode(kBase64, "QUJD\r\nQU-D\r\n").rc, -1);
  // A refusing output fails the body.
  EXPECT_EQ(Decode(kBase64, fmttest::Base64(data), 0).rc, -1);
}

TEST(MimeTransfer, QuotedPrintable) {
  const struct {
    const char* body;
    int32_t rc;
    const char* want;
  } cases[] = {
      {"a=3Db", 0, "a=b"},
      {"soft=\nbreak", 0, "softbreak"},
      {"one\ntwo\n", 0, "one\ntwo"},
      {"bad=4", -1, ""},
      {"z=  x", 0, std::string("z\0x", 3).c_str()},
      {"trailing  \nx", 0, "trailing  \nx"},
      {"=e9=C3=a9", 0, "\xE9\xC3\xA9"},
  };
  // Line feeds are written between lines, not after the last, so "one\ntwo\n" loses its final one.
  // An escape cut short, as in "bad=4", fails the body.
  for (const auto& c : cases) {
    Decoded d = Decode(kQp, c.body);
    EXPECT_EQ(d.rc, c.rc) << c.body;
    if (c.rc == 0 && std::string(c.body) != "z=  x") {
      EXPECT_EQ(d.bytes, c.want) << c.body;
    }
  }
  // Two spaces after the equals sign decode to a zero byte, so the expected string is built with
  // its length.
  EXPECT_EQ(Decode(kQp, "z=  x").bytes, std::string("z\0x", 3));
  const std::string text = Noise(3000, 8);
  Decoded d = Decode(kQp, fmttest::Qp(text));
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.bytes, text);
  // A line longer than a piece: no line feed between the pieces, escapes across them intact.
  std::string longLine;
  // 2000 characters on one line decode to 1200 bytes.
  for (int i = 0; i < 400; ++i) longLine += "ab=3D";
  d = Decode(kQp, longLine + "\nend");
  EXPECT_EQ(d.rc, 0);
  std::string want;
  for (int i = 0; i < 400; ++i) want += "ab=";
  EXPECT_EQ(d.bytes, want + "\nend");
}

// The line feed between lines goes through the same checked output as the text.
TEST(MimeTransfer, QuotedPrintableLineFeedWriteIsChecked) {
  const std::string body = "first line\n" + std::string(40000, 'x') + "\nthird line\n";
  Decoded whole = Decode(kQp, body);
  ASSERT_EQ(whole.rc, 0);
  // The full run above succeeds, so a -1 here can only come from the refused first, second or
  // third write.
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(Decode(kQp, body, k).rc, -1) << k;
}

TEST(MimeTransfer, Uuencode) {
  const std::string data = Noise(1000, 4);
  const struct {
    std::string body;
    int32_t rc;
  } cases[] = {
      {fmttest::Uu(data), 0},
      {fmttest::Uu(data, "END\r\n"), 0},
      {fmttest::Uu(data, "end \n"), 0},  // what follows the zero-count line does not matter
      {fmttest::Uu(data, ""), 0},
      {fmttest::Uu(data, "e"), 0},
      {fmttest::Uu(data, "", "755"), 0},
      {"junk before\n" + fmttest::Uu(data), 0},
      {fmttest::Uu(data, "", "0644"), -1},
      {fmttest::Uu(data).substr(fmttest::Uu(data).find('\n') + 1), -1},  // no begin line
      {fmttest::Uu(data).substr(0, fmttest::Uu(data).rfind("`\n")), -1},  // no zero-count line
      {"begin 644 \n`\nend\n", -1},                                      // no file name
  };
  // The mode must have three digits: 755 passes and 0644 fails. Lines before the begin line are
  // skipped, while a missing zero-count line fails even after good data.
  for (const auto& c : cases) {
    Decoded d = Decode(kUu, c.body);
    EXPECT_EQ(d.rc, c.rc) << c.body.substr(0, 40);
    if (c.rc == 0) {
      EXPECT_EQ(d.bytes, data);
    }
  }
  EXPECT_EQ(Decode(kUu, "begin 644 f\n#0V~T\n`\nend\n").rc, -1);
  // The count character # is 35 - 32 = 3 bytes. 0V%T gives the six-bit values 16, 54, 5 and 52,
  // which join into Cat. The ~ in the line above lies outside the encoding's range.
  EXPECT_EQ(Decode(kUu, "begin 644 f\n#0V%T\n`\nend\n").bytes, "Cat");
}

TEST(MimeTransfer, CopyAndRanges) {
  const std::string body = "0123456789abcdef";
  // The end is exclusive: 3 to 9 copies six bytes. An end past the body fails instead of copying
  // what is there.
  EXPECT_EQ(Decode(kCopy, body, -1, 3, 9).bytes, "345678");
  EXPECT_EQ(Decode(kCopy, body, -1, 3, 99).rc, -1);
  EXPECT_EQ(Decode(kCopy, body, -1, 9, 3).rc, -1);
  // A line decoder never reads past the range's end.
  EXPECT_EQ(Decode(kBase64, "QUJDQUJD", -1, 0, 4).bytes, "ABC");
  EXPECT_EQ(Decode(kQp, "abc\nnext", -1, 0, 3).bytes, "abc");
  // The choice of the decoding by its header value.
  static ZdContext ctx{};
  const std::string b64 = "QUJD\n";
  EngineStream* s = MemStream::CreateFromBytes(&ctx, b64.data(), b64.size(), "b", 7);
  MimeReader reader;
  ASSERT_EQ(MimeReaderInit(&reader, &ctx, s), 0);
  const struct {
    const char* te;
    const char* want;
  } choices[] = {{"BASE64", "ABC"}, {" x-base64-y", "ABC"}, {"7bit", "QUJD\n"}, {nullptr, "QUJD\n"}, {"binary", "QUJD\n"}};
  // One reader serves all five calls, so each must start from the range it is given and not from
  // where the last one stopped. The name base64 matches in either case and inside a longer value;
  // null and the other values copy the body with its line feed.
  for (const auto& c : choices) {
    Collect col;
    MimeOutput out{&col, Write};
    EXPECT_EQ(MimeDecodeBody(&reader, c.te, 0, 5, &out), 0);
    EXPECT_EQ(col.bytes, c.want) << (c.te ? c.te : "(none)");
  }
  MimeReaderFree(&reader);
  StreamRelease(s);
}

}  // namespace
