// The SIS decoder: file records of both releases, language variants, plain and compressed
// data, names, record skipping, and hostile record sizes.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "../engine_archives/archive_util.h"
#include "decoders/sis_decoder.h"
#include "format_builders.h"

using namespace archtest;
using fmttest::Sis;
using fmttest::SisFile;
using fmttest::SisRecord;

namespace {

Walk Open(const std::string& bytes) { return WalkWith(SisDecoderCreate, bytes); }

SisRecord File(const std::string& name, std::vector<std::string> variants, bool multi = false) {
  SisRecord r;
  r.file = SisFile{name, std::move(variants), multi};
  return r;
}

SisRecord Raw(uint32_t type, uint32_t second, size_t size) {
  SisRecord r;
  r.isFile = false;
  Put32(&r.raw, type);
  if (size >= 8) Put32(&r.raw, second);
  r.raw.resize(size, '\0');
  return r;
}

TEST(SisDecoder, EveryVariantOfEveryFileInBothReleasesPlainAndCompressed) {
  const std::string exe = Noise(30000, 1), en = Text(2000, 2), fr = Text(2100, 3), de = Text(2200, 4);
  for (bool release6 : {false, true}) {
    for (bool compressed : {false, true}) {
      SCOPED_TRACE(std::string(release6 ? "release 6" : "release 5") + (compressed ? " compressed" : " plain"));
      // An options record of 2 options with L = 3 (72 bytes), an if, else-if, else and end-if.
      std::vector<SisRecord> recs = {Raw(2, 2, 24 + 8 * 3 * 2), File("!:\\system\\apps\\x\\x.app", {exe}),
                                     Raw(3, 12, 20), File("!:\\x.rsc", {en, fr, de}, true), Raw(4, 4, 12),
                                     Raw(5, 0, 4), Raw(6, 0, 4)};
      Walk w = Open(Sis(recs, 3, release6, compressed));
      ASSERT_EQ(w.opened, 0);
      EXPECT_EQ(w.end, 0);
      ASSERT_EQ(w.entries.size(), 4u);
      EXPECT_EQ(w.entries[0].name, "!:\\system\\apps\\x\\x.app");
      EXPECT_EQ(w.entries[0].data, exe);
      for (int i = 1; i < 4; ++i) EXPECT_EQ(w.entries[i].name, "!:\\x.rsc");
      EXPECT_EQ(w.entries[1].data, en);
      EXPECT_EQ(w.entries[2].data, fr);
      EXPECT_EQ(w.entries[3].data, de);
      for (const Entry& e : w.entries) EXPECT_FALSE(e.failed);
    }
  }
}

// Walked through the registry, after every later probe read the same stream.
TEST(SisDecoder, OtherProbesOnTheSourceDoNotMoveTheReader) {
  const std::string a = Text(5000, 8), b = Noise(3000, 9);
  Tree t = WalkAll(Sis({File("a.txt", {a}), File("b.bin", {b})}, 1, true, true));
  ASSERT_EQ(t.leaves.size(), 2u);
  EXPECT_EQ(t.leaves[0], a);
  EXPECT_EQ(t.leaves[1], b);
  EXPECT_EQ(t.names[1], "top|b.bin");
}

TEST(SisDecoder, RecordCountBoundsTheWalk) {
  std::vector<SisRecord> recs = {Raw(2, 1, 24 + 8 * 1 * 1), File("a.txt", {"alpha"})};
  EXPECT_EQ(Open(Sis(recs, 1, true, false, false, 2)).entries.size(), 1u);
  EXPECT_EQ(Open(Sis(recs, 1, true, false, false, 1)).entries.size(), 0u);
  EXPECT_EQ(Open(Sis({File("a.txt", {"alpha"})}, 1, true, false, false, 0)).entries.size(), 0u);
}

TEST(SisDecoder, NamesWideAndNarrow) {
  Walk w = Open(Sis({File("wide.txt", {"w"})}, 1, false, false, true));
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "wide.txt");  // the high bytes are dropped
  std::string longName(300, 'n');
  w = Open(Sis({File(longName, {"x"})}, 1, true, false));
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, std::string(255, 'n'));
  w = Open(Sis({File(longName, {"x"})}, 1, true, false, true));
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, std::string(255, 'n'));
}

// A multi-language record with no languages has no entries; the next record is still found.
TEST(SisDecoder, MultiLanguageRecordWithoutLanguagesHasNoEntries) {
  SisRecord empty = Raw(1, 0, 36);
  Walk w = Open(Sis({empty, File("after.txt", {"after"})}, 0, true, false));
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "after.txt");
  EXPECT_EQ(w.entries[0].data, "after");
}

TEST(SisDecoder, HostileRecordsAndDataEndTheWalkOrTheEntry) {
  // Sizes that wrap in 32 bits would step back onto the file record and repeat it.
  for (uint32_t size : {0xFFFFFFF8u, 0xFFFFFFC0u}) {
    Walk w = Open(Sis({File("a", {"first"}), Raw(3, size, 8), File("b", {"second"})}, 1, true, false));
    ASSERT_EQ(w.opened, 0);
    EXPECT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.end, -1);
  }
  Walk w = Open(Sis({Raw(2, 0x20000000u, 24), File("b", {"second"})}, 65535, true, false));
  EXPECT_EQ(w.entries.size(), 0u);
  EXPECT_EQ(w.end, -1);
  // An unknown record type.
  w = Open(Sis({File("a", {"first"}), Raw(7, 0, 4), File("b", {"x"})}, 1, true, false));
  EXPECT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.end, -1);
  // Data that is not a zlib stream fails its entry; the walk goes on.
  std::string pkg = Sis({File("a", {"first data"}), File("b", {"second data"})}, 1, true, false);
  std::string asCompressed = pkg;
  asCompressed[36] = 0;  // clear "not compressed"
  w = Open(asCompressed);
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_TRUE(w.entries[0].failed);
  EXPECT_TRUE(w.entries[1].failed);
  // Wrong UIDs are refused.
  std::string bad = pkg;
  bad[8] ^= 1;
  EXPECT_EQ(Open(bad).opened, -1);
  bad = pkg;
  bad[4] ^= 1;
  EXPECT_EQ(Open(bad).opened, -1);
  EXPECT_EQ(Open(pkg.substr(0, 15)).opened, -1);
}

TEST(SisDecoder, CompressedBombStopsAtTheByteBudget) {
  DecoderBudget budget;
  DecoderBudgetInit(&budget, nullptr);
  budget.bytesMax = 1u << 20;
  Walk w = WalkWith(SisDecoderCreate, Sis({File("z", {std::string(8u << 20, 'z')})}, 1, true, true), &budget);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_TRUE(w.entries[0].failed);
  EXPECT_GT(budget.refusals, 0u);
}

TEST(SisDecoder, DamagedPackagesNeverCrash) {
  std::string pkg = Sis({Raw(2, 2, 24 + 8 * 2 * 2), File("a.app", {Noise(4000, 5)}),
                         File("b.rsc", {Text(900, 6), Text(800, 7)}, true)},
                        2, true, true);
  ASSERT_EQ(Open(pkg).opened, 0);
  for (const std::string& d : Damaged(pkg, 33, 400)) EXPECT_GE(Open(d).end, -1);
}

}  // namespace
