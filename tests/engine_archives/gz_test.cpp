// The gzip decoder: header flags, names, concatenated members, trailing bytes, broken
// checksums and damaged data, on files from the gzip tool and hand-built members.
#include <gtest/gtest.h>
#include "archive_util.h"
#include "decoders/gz_decoder.h"

using namespace archtest;

namespace {

// Builds gzip members byte by byte, runs them through the gzip decoder with WalkWith and compares
// the outcome with known values. BuildMember turns a Member into a header, raw deflate data and a
// trailer, and the two deltas let a test falsify the stored checksum or size while the data stays
// valid. Each test then checks the open result, the number of entries, or an entry's name, content
// and failure mark. The last test takes its input from the gzip tool instead, so the decoder is
// not judged by BuildMember alone. The test tables fill Member by position, so its field order
// matters.
struct Member {
  uint8_t flags = 0;
  std::string name, extra, comment;
  std::string data;
  int32_t crcDelta = 0;   // added to the stored CRC-32
  int32_t sizeDelta = 0;  // added to the stored ISIZE
  uint8_t method = 8;
};

std::string BuildMember(const Member& m) {
  std::string s = "\x1f\x8b";
  s.push_back(static_cast<char>(m.method));
  s.push_back(static_cast<char>(m.flags));
  Put32(&s, 0);
  s.push_back('\0');  // XFL
  s.push_back(3);     // OS
  // The optional fields must follow in this order, extra, name, comment, header CRC, whatever the
  // order of their flag bits. Each is written only if its flag is set, so text in a field without
  // its flag is left out.
  if (m.flags & 4) {
    Put16(&s, static_cast<uint32_t>(m.extra.size()));
    s += m.extra;
  }
  // The terminator is added as a one-character string, because appending the literal "\0" would
  // add nothing.
  if (m.flags & 8) s += m.name + std::string(1, '\0');
  if (m.flags & 16) s += m.comment + std::string(1, '\0');
  // The checksum covers all header bytes written so far, so this has to stay after the optional
  // fields and before the deflate data. Only the low 16 bits of the CRC-32 are stored.
  if (m.flags & 2) Put16(&s, Crc(s) & 0xFFFF);
  s += RawDeflate(m.data);
  // The deltas are added as unsigned values, so a negative one or an overflow wraps modulo 2^32.
  Put32(&s, Crc(m.data) + static_cast<uint32_t>(m.crcDelta));
  Put32(&s, static_cast<uint32_t>(m.data.size()) + static_cast<uint32_t>(m.sizeDelta));
  return s;
}

TEST(GzDecoder, HeaderFlagsAndNames) {
  const std::string data = Text(70000, 1) + TestString();
  struct Case {
    const char* what;
    Member m;
    std::string entryName;
  } cases[] = {
      {"no flags", {0, "", "", "", data}, ""},
      {"FNAME", {8, "inner.tar", "", "", data}, "inner.tar"},
      {"FEXTRA and FNAME", {4 | 8, "x.bin", std::string(300, 'e'), "", data}, "x.bin"},
      {"FCOMMENT", {16 | 8, "c.txt", "", "a comment", data}, "c.txt"},
      {"FHCRC", {2 | 8, "h", "", "", data}, "h"},
      {"all four", {2 | 4 | 8 | 16, "all", "xx", "cc", data}, "all"},
      {"name of 510 characters", {8, std::string(510, 'n'), "", "", data}, std::string(510, 'n')},
      // gunzip reads past any name length; the entry keeps the first 510 characters.
      {"name of 511 characters", {8, std::string(511, 'n'), "", "", data}, std::string(510, 'n')},
      {"name of 5000 characters", {8, std::string(5000, 'm'), "", "", data}, std::string(510, 'm')},
      {"wrong ISIZE, right CRC", {8, "i", "", "", data, 0, 5}, "i"},
      // A broken checksum must not hide the content from the scan.
      {"wrong CRC", {8, "w", "", "", data, 1, 0}, "w"},
      {"empty data", {8, "e", "", "", ""}, "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk w = WalkWith(GzDecoderCreate, BuildMember(c.m), nullptr, "top.gz");
    // These are ASSERTs since entries[0] below must exist.
    ASSERT_EQ(w.opened, 0);
    ASSERT_EQ(w.entries.size(), 1u);
    // The container is called "top.gz", yet the case without FNAME expects an empty entry name:
    // the name comes from the header alone.
    EXPECT_EQ(w.entries[0].name, c.entryName);
    EXPECT_FALSE(w.entries[0].failed);
    EXPECT_EQ(w.entries[0].data, c.m.data);
    EXPECT_EQ(w.end, 0);
  }
}

TEST(GzDecoder, RefusedObjects) {
  // The fixed header takes 10 bytes and "name" fills offsets 10 to 13, so the first 14 bytes end
  // just before the terminating zero.
  Member cutName{8, "name", "", "", "abc"};
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not gzip", "PK\x03\x04 not gzip at all"},
      {"one byte", "\x1f"},
      {"header cut short", std::string("\x1f\x8b\x08\x08\x00\x00", 6)},
      {"name without its zero", BuildMember(cutName).substr(0, 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WalkWith(GzDecoderCreate, c.bytes).opened, -1);
  }
}

TEST(GzDecoder, MembersTrailingBytesAndDamage) {
  const std::string a = Text(40000, 2), b = Noise(20000, 3);
  Member ma{8, "a", "", "", a}, mb{0, "", "", "", b};
  const std::string one = BuildMember(ma);
  Member badMethod = ma;
  badMethod.method = 7;
  Member reserved = ma;
  // Bits 5 to 7 of the gzip flags are reserved. The name flag stays set, giving 0x28.
  reserved.flags |= 0x20;
  struct Case {
    const char* what;
    std::string bytes;
    bool failed;
    std::string data;
  } cases[] = {
      {"two members form one entry", one + BuildMember(mb), false, a + b},
      {"trailing bytes are dropped", one + "trailing junk, not a member", false, a},
      {"trailing zeros are dropped", one + std::string(1000, '\0'), false, a},
      {"cut inside the data keeps what decoded", one.substr(0, one.size() / 2), false, ""},
      {"method 7 opens and fails", BuildMember(badMethod), true, ""},
      {"reserved flag opens and fails", BuildMember(reserved), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk w = WalkWith(GzDecoderCreate, c.bytes);
    ASSERT_EQ(w.opened, 0);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].failed, c.failed);
    // A successful case with no expected data is the one cut short. How much of it decodes is not
    // fixed, so the second check only asks that the output is a prefix of a, while failed cases
    // have their data ignored.
    if (!c.failed && !c.data.empty()) {
      EXPECT_EQ(w.entries[0].data, c.data);
    }
    if (!c.failed && c.data.empty()) {
      EXPECT_EQ(w.entries[0].data, a.substr(0, w.entries[0].data.size()));
    }
  }
  // Corrupt deflate data fails the entry.
  std::string bad = one;
  // The header is 10 bytes plus "a" and its zero, so deflate data starts at offset 12 and this
  // overwrites only bytes behind the header.
  for (size_t i = 20; i < 60; ++i) bad[i] = '\xFF';
  Walk w = WalkWith(GzDecoderCreate, bad);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_TRUE(w.entries[0].failed);
}

TEST(GzDecoder, FilesFromTheGzipTool) {
  const std::string dir = Scratch("gz");
  const std::string data = Text(300000, 4) + TestString() + Noise(5000, 5);
  WriteFile(dir + "/payload.txt", data);
  // The first file keeps the input's name in its header; -n leaves the name out of the second,
  // which is why its entry name is expected to be empty.
  ASSERT_TRUE(Shell(dir, "gzip -9 -c payload.txt > named.gz && gzip -n -c payload.txt > plain.gz"));
  Walk named = WalkWith(GzDecoderCreate, ReadFile(dir + "/named.gz"));
  ASSERT_EQ(named.entries.size(), 1u);
  EXPECT_EQ(named.entries[0].name, "payload.txt");
  EXPECT_EQ(named.entries[0].data, data);
  Walk plain = WalkWith(GzDecoderCreate, ReadFile(dir + "/plain.gz"));
  ASSERT_EQ(plain.entries.size(), 1u);
  EXPECT_EQ(plain.entries[0].name, "");
  EXPECT_EQ(plain.entries[0].data, data);
  // The outcome of a damaged copy is not predictable, so nothing is compared; each walk just has
  // to end.
  for (const std::string& m : Damaged(ReadFile(dir + "/named.gz"), 9, 200)) WalkWith(GzDecoderCreate, m);
}

}  // namespace
