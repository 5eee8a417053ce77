// The item-file codec alone: version packing, result flags, cutting texts at a character,
// and the bounds the trailer reader holds a damaged or crafted trailer to.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "quarantine/quarantine_item.h"
#include "quarantine_layout.h"

namespace {

// Checks the item-file codec in memory, with no store and no device. Versions are ASCII literals
// that Wide widens for the packer, and Narrow turns the unpacked text back for comparison. Decode
// gives the trailer reader the end of a whole file image. The images come either from
// qlayout::Build or from the codec's own encoder, whose output qlayout::Parse reads as well, so
// both directions are held against a second implementation and not just against each other.
std::string Narrow(const WCHAR* w) {
  std::string s;
  while (*w) s.push_back((char)*w++);
  return s;
}
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Passes at most the last kQuarantineTrailerMax bytes, but the size of the whole file beside them,
// because dataSize plus the trailer length has to match that size. A shorter file is passed whole.
int Decode(const std::string& file, QuarantineTrailer* t) {
  size_t tail = file.size() < kQuarantineTrailerMax ? file.size() : kQuarantineTrailerMax;
  return QuarantineTrailerDecode(reinterpret_cast<const uint8_t*>(file.data()) + file.size() - tail, tail, file.size(), t);
}

TEST(QuarantineCodec, VersionPackingAndUnpacking) {
  struct Case {
    const char* text;
    uint16_t packed;
    const char* engine;
    const char* dat;
  } cases[] = {
      {"1.2.3", 12003, "1.2.3", "1.2.0003"},
      {"4.0.4789", 44789, "4.4.789", "4.4.0789"},  // not reversible past 999
      {"6.9.999", (uint16_t)(69999 % 65536), "0.4.463", "0.4.0463"},  // wraps modulo 65536
      {"0.0.0", 0, "0.0.0", "0.0.0000"},
      {"1.2", 0, "0.0.0", "0.0.0000"},
      {"1.2.3.4", 0, nullptr, nullptr},
      {"1..3", 0, nullptr, nullptr},
      {"1.2.3x", 0, nullptr, nullptr},
      {"-1.2.3", 0, nullptr, nullptr},
      {"", 0, nullptr, nullptr},
      {"99999999999999999999.0.0", 0, nullptr, nullptr},  // long numbers only count modulo 65536
  };
  for (const Case& c : cases) {
    std::u16string w = Wide(c.text);
    uint16_t got = QuarantinePackVersion(w.c_str());
    // Only the 20-digit case is longer than 15 characters. Its first number does not fit in 64
    // bits, so the loop reduces it modulo 65536 digit by digit to get the expected value.
    if (std::string(c.text).size() > 15) {
      uint32_t mod = 0;
      for (char ch : std::string(c.text).substr(0, 20)) mod = (mod * 10 + (uint32_t)(ch - '0')) & 0xFFFF;
      EXPECT_EQ((uint16_t)(mod * 10000u), got) << c.text;
      continue;
    }
    // The packed value is major * 10000 + minor * 1000 + build. 4.0.4789 gives 40000 + 0 + 4789 =
    // 44789, which unpacks as 4, 4 and 789: the thousands of the build come back as the minor
    // number.
    EXPECT_EQ(c.packed, got) << c.text;
    if (!c.engine) continue;
    WCHAR out[kQuarantineVersionUnits];
    QuarantineUnpackEngineVersion(got, out, kQuarantineVersionUnits);
    EXPECT_EQ(c.engine, Narrow(out)) << c.text;
    QuarantineUnpackDatVersion(got, out, kQuarantineVersionUnits);
    EXPECT_EQ(c.dat, Narrow(out)) << c.text;
  }
  EXPECT_EQ(0, QuarantinePackVersion(nullptr));
}

TEST(QuarantineCodec, ResultFlagsWrittenAndReadBack) {
  struct Case {
    int result;
    uint32_t flags;
    int readBack;
  } cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 4, 2}, {3, 2, 3}, {4, 8, 4}, {5, 4, 2}, {6, 8, 4}, {7, 0, 1}, {9, 0, 1}, {-3, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.flags, QuarantineResultToFlags(c.result)) << c.result;
    // 5 shares flag 4 with 2, and 6 shares flag 8 with 4, so they read back as 2 and 4. Results
    // without a flag of their own are stored as 0, which reads back as 1.
    EXPECT_EQ(c.readBack, QuarantineFlagsToResult(QuarantineResultToFlags(c.result))) << c.result;
  }
  EXPECT_EQ(1, QuarantineFlagsToResult(1 | 8)) << "the first bit that is set wins";
}

TEST(QuarantineCodec, TextsAreCutAtACharacter) {
  std::string e2, e3, e4;
  for (int i = 0; i < 200; ++i) e2 += "\xC3\xA9", e3 += "\xE2\x82\xAC", e4 += "\xF0\x9F\x98\x80";
  // 259 is no multiple of 2, 3 or 4, so the limit falls inside a character each time: 129 * 2 =
  // 258, 86 * 3 = 258 and 64 * 4 = 256.
  EXPECT_EQ(258u, QuarantineUtf8CutLength(e2.c_str(), 259));
  EXPECT_EQ(258u, QuarantineUtf8CutLength(e3.c_str(), 259));
  EXPECT_EQ(256u, QuarantineUtf8CutLength(e4.c_str(), 259));
  EXPECT_EQ(259u, QuarantineUtf8CutLength(std::string(300, 'a').c_str(), 259));
  EXPECT_EQ(5u, QuarantineUtf8CutLength("short", 259));

  // A path that does not fit is stored cut at a character, and the trailer says so.
  QuarantineTrailer t{};
  // 260 bytes are 130 whole characters, one byte more than the 259 that can be stored, so the last
  // character has to go as a whole and 258 bytes stay.
  memcpy(t.originalPath, e2.data(), 260);
  t.originalPath[260] = 0;
  strcpy(t.hostName, "host");
  strcpy(t.detectionName, "Test.Name");
  // With no body, the encoded trailer alone is a complete item file that both readers accept.
  t.dataSize = 0;
  uint8_t bytes[kQuarantineTrailerMax];
  int cut = 0;
  size_t len = QuarantineTrailerEncode(&t, bytes, sizeof bytes, &cut);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(1, cut);
  qlayout::Item it;
  std::string why;
  ASSERT_TRUE(qlayout::Parse(std::string((const char*)bytes, len), &it, &why)) << why;
  EXPECT_EQ(258u, it.originalPath.size());
  EXPECT_EQ(2, it.revision);
  QuarantineTrailer back;
  ASSERT_EQ(0, Decode(std::string((const char*)bytes, len), &back));
  EXPECT_EQ(1, back.pathCut);
}

TEST(QuarantineCodec, DamagedTrailersAreNotItems) {
  qlayout::Item base;
  base.body = "body bytes";
  base.originalPath = "\\My Documents\\a.exe";
  base.detectionName = "Test.Name";
  base.hostName = "host";
  base.status = 1;
  base.extra1 = "x1";
  base.extra2 = "x2";
  const std::string good = qlayout::Build(base);
  QuarantineTrailer t;
  ASSERT_EQ(0, Decode(good, &t));
  EXPECT_EQ(10u, t.dataSize);
  EXPECT_STREQ("x2", t.extraText2);

  // The trailer length is the last two bytes of the file, low byte first.
  auto setLength = [](std::string f, uint32_t T) {
    f[f.size() - 2] = (char)T;
    f[f.size() - 1] = (char)(T >> 8);
    return f;
  };
  // The body takes 10 bytes and the trailer 85, so the file has 95. A length of 96 is already past
  // it, and a dataSize of 11 or 9 no longer adds up.
  const size_t T = good.size() - 10;
  const size_t statusAt = 10 + 28 + base.originalPath.size() + 1 + 1 + base.hostName.size() + 1 + base.detectionName.size() + 1;
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"length below the smallest trailer", setLength(good, 46)},
      {"length past the file", setLength(good, (uint32_t)good.size() + 1)},
      {"length one short (no magic there)", setLength(good, (uint32_t)T - 1)},
      {"dataSize one more", [&] { std::string f = good; f[10 + 24] = 11; return f; }()},
      {"dataSize one less", [&] { std::string f = good; f[10 + 24] = 9; return f; }()},
      {"magic broken", [&] { std::string f = good; f[10 + 1] = 'X'; return f; }()},
      {"a file too short for any trailer", good.substr(good.size() - 40)},
      {"an extra text runs into the length word", [&] {
         std::string f = good;
         // This removes each NUL between the status fields and the length word. The high byte of
         // the length, 85, is itself 0, so a search for the end of the text that ran on would find
         // a terminator there.
         for (size_t i = statusAt + 8; i < f.size() - 2; ++i)
           if (f[i] == 0) f[i] = 'z';
         return f;
       }()},
      {"the texts run past the trailer", [&] {
         std::string f = good;
         for (size_t i = 10 + 28; i < f.size() - 2; ++i)
           if (f[i] == 0) f[i] = 'z';
         return f;
       }()},
      {"a host name past 260 bytes", [&] {
         qlayout::Item b = base;
         b.hostName = std::string(261, 'h');
         return qlayout::Build(b);
       }()},
      {"an empty file", std::string()},
  };
  for (const Case& c : cases) EXPECT_EQ(-1, Decode(c.file, &t)) << c.what;

  // An old writer's 260-byte host name still leaves the later fields where they are.
  qlayout::Item wide = base;
  // 260 bytes is the longest host name accepted; the case above shows that 261 is refused.
  wide.hostName = std::string(260, 'h');
  ASSERT_EQ(0, Decode(qlayout::Build(wide), &t));
  EXPECT_STREQ("Test.Name", t.detectionName);
  EXPECT_EQ(1, t.status);

  // Revision 0 has no extra texts.
  qlayout::Item old = base;
  old.revision = 0;
  ASSERT_EQ(0, Decode(qlayout::Build(old), &t));
  EXPECT_STREQ("", t.extraText1);
  EXPECT_STREQ("", t.extraText2);
}

TEST(QuarantineCodec, ScrambleIsTheDocumentedOneAndUndoes) {
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = (uint8_t)i;
  QuarantineScramble(all, 256);
  // The cast matters where i equals the key: the XOR gives 0, and 0 - 1 wraps to 0xFF. Running
  // through 256 values covers that wrap in both directions.
  for (int i = 0; i < 256; ++i) ASSERT_EQ((uint8_t)((i ^ qlayout::kKey) - 1), all[i]) << i;
  QuarantineUnscramble(all, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(i, all[i]);
}

}  // namespace
