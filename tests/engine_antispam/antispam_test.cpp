// Anti-spam classifier: krt.asd loading (and refusing damaged files) and the worked scores.
#include <gtest/gtest.h>
#include <math.h>
#include <string>
#include <vector>
#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "vm/antispam.h"
#include "vm/antispam_builder.h"

namespace {

// Exercises the classifier from store bytes to verdict. Token lists go through BuildAsd to become
// a krt.asd image, the fixture loads that image from a memory stream, and texts are classified
// against the resulting store. The fixture owns one context and one store, so a test fills db_
// before it calls Classify, and TearDown frees it. Expected scores are either fixed numbers or
// come from calling SpamProbability directly with the scores that should have been collected. The
// last tests check the decision and chi-square functions without a store, then feed in a stream
// that fails.
struct Tok {
  uint16_t score;
  std::string text;
};

// Runs SpamDbBuild twice: with a null buffer to learn the size, then to fill a buffer of exactly
// that size. A negative headerCount writes the true token count; other values put a false count in
// the header while the records stay as given.
std::vector<uint8_t> BuildAsd(const std::vector<Tok>& toks, int64_t headerCount = -1) {
  std::vector<SpamToken> list;
  // The list holds pointers into toks rather than copies, and the length is narrowed to one byte,
  // so texts must stay within 255 bytes.
  for (const Tok& t : toks)
    list.push_back(SpamToken{t.score, static_cast<uint8_t>(t.text.size()),
                             reinterpret_cast<const uint8_t*>(t.text.data())});
  uint32_t n = headerCount < 0 ? static_cast<uint32_t>(toks.size()) : static_cast<uint32_t>(headerCount);
  int64_t size = SpamDbBuild(list.data(), static_cast<uint32_t>(list.size()), n, nullptr, 0);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  EXPECT_EQ(SpamDbBuild(list.data(), static_cast<uint32_t>(list.size()), n, out.data(), out.size()), size);
  return out;
}

class AntiSpam : public ::testing::Test {
 protected:
  void SetUp() override { ctx_.error = 0; }
  void TearDown() override { SpamDb::Free(db_); }

  EngineStream* Mem(const void* bytes, size_t n, const char* name = "mem") {
    EngineStream* s = MemStream::CreateFromBytes(&ctx_, bytes, n, name, KRT_CONTENT_CLIENT);
    EXPECT_NE(s, nullptr);
    return s;
  }

  // Releases the test's stream reference before returning, so later classification runs with that
  // reference already gone.
  SpamDb* Load(const std::vector<uint8_t>& file) {
    EngineStream* s = Mem(file.data(), file.size(), "krt.asd");
    SpamDb* db = SpamDb::Load(&ctx_, s);
    StreamRelease(s);
    return db;
  }

  SpamVerdict Classify(const std::string& text) {
    // The -7 values are not valid results, so a field that Classify leaves unwritten shows up in
    // the comparison.
    SpamVerdict v{-7, -7, -7};
    EngineStream* s = Mem(text.data(), text.size());
    EXPECT_EQ(SpamDb::Classify(db_, s, &v), 0);
    StreamRelease(s);
    return v;
  }

  ZdContext ctx_{};
  SpamDb* db_ = nullptr;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(AntiSpam, LoaderRefusesDamagedFiles) {
  std::vector<uint8_t> good = BuildAsd({{60000, "free money"}, {1000, "meeting"}});
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  std::vector<uint8_t> badVersion = good;
  badVersion[4] = 2;
  std::vector<uint8_t> shortHeader(good.begin(), good.begin() + 8);
  // Takes two bytes off the end of the last token, "meeting", while its length byte still promises
  // seven.
  std::vector<uint8_t> cutToken(good.begin(), good.end() - 2);
  std::vector<uint8_t> cutScore = BuildAsd({{60000, "free money"}});
  cutScore.push_back(0x11);  // half a score
  std::vector<uint8_t> cutLength = BuildAsd({{60000, "free money"}});
  cutLength.push_back(0x11);
  cutLength.push_back(0x22);  // a score without its length byte
  // Pool = size - 3N: a long token with few records behind a large N no longer fits.
  std::vector<uint8_t> poolOverflow = BuildAsd({{100, std::string(200, 'x')}}, 10);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t error;  // 0: loads
  } cases[] = {
      {"good", good, 0},
      {"header only, no tokens", BuildAsd({}), 0},
      {"wrong magic", badMagic, ZD_E_ASD_MAGIC},
      {"wrong version", badVersion, ZD_E_ASD_MAGIC},
      {"header cut", shortHeader, ZD_E_ASD_MAGIC},
      {"more records than announced", BuildAsd({{1, "aaaa"}, {2, "bbbb"}, {3, "cccc"}}, 2), ZD_E_ASD_RECORDS},
      {"three-byte token", BuildAsd({{1, "abc"}}), ZD_E_ASD_RECORDS},
      {"empty token", BuildAsd({{1, ""}}), ZD_E_ASD_RECORDS},
      {"count beyond the file", BuildAsd({}, 5), ZD_E_ASD_RECORDS},
      {"count near 2^32", BuildAsd({{1, "aaaa"}}, 0xFFFFFFFFll), ZD_E_ASD_RECORDS},
      {"count near 2^31", BuildAsd({{1, "aaaa"}}, 0x80000000ll), ZD_E_ASD_RECORDS},
      {"token beyond the pool", poolOverflow, ZD_E_ASD_RECORDS},
      {"cut inside a token", cutToken, ZD_E_ASD_RECORDS},
      {"cut inside a score", cutScore, ZD_E_ASD_RECORDS},
      {"cut before a length", cutLength, ZD_E_ASD_RECORDS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the error of the previous case, which could otherwise satisfy this case's check.
    ctx_.error = 0;
    SpamDb* db = Load(c.file);
    if (c.error == 0) {
      ASSERT_NE(db, nullptr);
    } else {
      EXPECT_EQ(db, nullptr);
      EXPECT_EQ(ctx_.error, c.error);
    }
    // These stores are kept out of db_, so each one is freed here; refused files pass null.
    SpamDb::Free(db);
  }
}

TEST_F(AntiSpam, EmptyStoreClassifiesEveryTextAsUnsure) {
  // No tokens still means at least one bucket: the first 4-byte position is looked up.
  db_ = Load(BuildAsd({}));
  ASSERT_NE(db_, nullptr);
  EXPECT_GE(db_->buckets, 1u);
  SpamVerdict v = Classify("a perfectly ordinary text");
  EXPECT_EQ(v.verdict, SPAM_VERDICT_UNSURE);
  EXPECT_EQ(v.score, 5000);
  EXPECT_EQ(v.scale, 10000);
}

TEST_F(AntiSpam, WorkedScores) {
  // 26214 / 65535 is 0.4, the same strength as the padding. One match plus 30 fills therefore
  // gives 31 equal scores, which combine to 3315. A text with no match gives 5000 instead, so
  // padding alone does not move the score.
  db_ = Load(BuildAsd({{26214, "neutral"},
                       {65000, "spam"},
                       {1000, "free"},
                       {64000, "freemoney"},
                       {0, "never"},
                       {65535, "always"},
                       {200, "hamm"}}));
  ASSERT_NE(db_, nullptr);
  struct Case {
    const char* what;
    std::string text;
    int32_t verdict;
    int32_t score;  // -1: only the verdict is checked
  } cases[] = {
      {"no known token", "hello there", SPAM_VERDICT_UNSURE, 5000},
      {"three bytes are not looked up", "spa", SPAM_VERDICT_UNSURE, 5000},
      {"a token of the text's whole length", "spam", SPAM_VERDICT_UNSURE, -1},
      {"one fill-strength token padded with 30 fills", "a neutral text", SPAM_VERDICT_UNSURE, 3315},
      {"31 strong tokens", Repeat("spam", 31), SPAM_VERDICT_SPAM, 10000},
      {"many more than the list holds", Repeat("spam ", 700), SPAM_VERDICT_SPAM, 10000},
      {"many weak tokens", Repeat("hamm", 40), SPAM_VERDICT_HAM, 0},
      {"score 0 leaves no number", "never again", SPAM_VERDICT_UNSURE, 5000},
      {"score 65535 leaves no number", "always", SPAM_VERDICT_UNSURE, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpamVerdict v = Classify(c.text);
    EXPECT_EQ(v.verdict, c.verdict);
    if (c.score >= 0) {
      EXPECT_EQ(v.score, c.score);
    }
    EXPECT_EQ(v.scale, 10000);
  }
  // The scan driver names a spam detection by the score in percent.
  SpamVerdict strong = Classify(Repeat("spam", 31));
  // Multiplying before dividing matters in integers: 8500 / 10000 would already be 0, while 8500 *
  // 100 / 10000 is 85.
  EXPECT_EQ(strong.score * 100 / strong.scale, 100);
}

TEST_F(AntiSpam, LongestTokenWinsAndOverlapsCount) {
  db_ = Load(BuildAsd({{1000, "free"}, {64000, "freemoney"}, {40000, "aaaa"}}));
  ASSERT_NE(db_, nullptr);
  // Takes the scores by value because SpamProbability reorders the array it is given. The cast
  // truncates, so the result compares directly with a verdict's score.
  auto probabilityOf = [&](std::vector<uint16_t> scores) {
    double p = 0;
    EXPECT_EQ(SpamProbability(&ctx_, scores.data(), static_cast<uint32_t>(scores.size()), 31, &p), 0);
    return static_cast<int32_t>(p * 10000);
  };
  // At position 0 only the longer token counts; "free" alone is its own score.
  EXPECT_EQ(Classify("freemoney").score, probabilityOf({64000}));
  EXPECT_EQ(Classify("free").score, probabilityOf({1000}));
  // Every position is tried: five a's hold "aaaa" twice.
  EXPECT_EQ(Classify("aaaaa").score, probabilityOf({40000, 40000}));
}

TEST_F(AntiSpam, FullListKeepsTheStrongestScores) {
  // A few strong scores early, then far more weak ones than the list holds: the cuts must
  // keep the strong ones, so the result is that of 5 strong and 26 weak scores.
  db_ = Load(BuildAsd({{65000, "WXYZ"}, {30000, "mild"}, {34000, "tepid"}}));
  ASSERT_NE(db_, nullptr);
  // Five scores of 65000 lie 32232 from the middle and 30000 lies 2768 from it, so the 31
  // strongest are the five plus 26 of the weak ones.
  std::vector<uint16_t> expected(5, 65000);
  expected.resize(31, 30000);
  double p = 0;
  ASSERT_EQ(SpamProbability(&ctx_, expected.data(), 31, 31, &p), 0);
  SpamVerdict v = Classify(Repeat("WXYZ ", 5) + Repeat("mild ", 1500));
  EXPECT_EQ(v.score, static_cast<int32_t>(p * 10000));
  // Order of arrival does not matter.
  EXPECT_EQ(Classify(Repeat("mild ", 1500) + Repeat("WXYZ ", 5)).score, v.score);
  // Equally strong scores on both sides of the middle: 30000 and 35536 are both 2768 away.
  std::vector<uint16_t> mixed = {30000, 35536, 65000};
  // With a limit of 1 the strongest score must be moved to the front of the caller's array: 65000
  // is 32232 away, the two others 2768.
  ASSERT_EQ(SpamProbability(&ctx_, mixed.data(), 3, 1, &p), 0);
  EXPECT_EQ(mixed[0], 65000);
}

TEST_F(AntiSpam, LongTokenMatchesWherePlacedInTheBuffer) {
  // A token of the longest length must match wherever it falls relative to the refills.
  std::string token(255, 'q');
  // Steps of 7 modulo 26 visit all letters before repeating, so neighbouring bytes differ and a
  // comparison shifted by one fails. The opening "ahov" returns every 26 bytes, which also gives
  // false starts that must be rejected on the full length.
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<char>('a' + (i * 7) % 26);
  db_ = Load(BuildAsd({{60000, token}}));
  ASSERT_NE(db_, nullptr);
  std::vector<uint16_t> one = {60000};
  double p = 0;
  ASSERT_EQ(SpamProbability(&ctx_, one.data(), 1, 31, &p), 0);
  int32_t expected = static_cast<int32_t>(p * 10000);
  // Moves the token one byte at a time across two buffer lengths and a further 300 bytes, more
  // than the token's 255, so it straddles each refill boundary in that range at every possible
  // split.
  for (size_t offset = 0; offset < 2 * KRT_SPAM_TEXT_BUFFER + 300; offset += 1) {
    std::string text(offset, ' ');
    text += token;
    // Trailing text keeps the token away from the end of the stream, so the match has to work
    // while more input follows.
    text += std::string(600, ' ');
    SpamVerdict v = Classify(text);
    ASSERT_EQ(v.score, expected) << "token at offset " << offset;
  }
}

// A margin of 0.35 around 0.5 puts the bounds at 0.15 and 0.85. Exactly 0.85 is still unsure and
// 0.8500001 is spam. Scores are truncated, so 0.1499999 gives 1499, and NaN or infinity falls back
// to unsure with 5000.
TEST(AntiSpamMath, DecisionBoundsAreStrict) {
  struct Case {
    double probability;
    int32_t verdict;
    int32_t score;
  } cases[] = {
      {0.85, SPAM_VERDICT_UNSURE, 8500}, {0.8500001, SPAM_VERDICT_SPAM, 8500}, {0.1500001, SPAM_VERDICT_UNSURE, 1500},
      {0.1499999, SPAM_VERDICT_HAM, 1499}, {0.5, SPAM_VERDICT_UNSURE, 5000},   {1.0, SPAM_VERDICT_SPAM, 10000},
      {0.0, SPAM_VERDICT_HAM, 0},          {NAN, SPAM_VERDICT_UNSURE, 5000},    {INFINITY, SPAM_VERDICT_UNSURE, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probability);
    SpamVerdict v{};
    SpamDecide(c.probability, 0.35, &v);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.score, c.score);
    EXPECT_EQ(v.scale, 10000);
  }
}

TEST(AntiSpamMath, ChiSquareSurvival) {
  EXPECT_DOUBLE_EQ(SpamChi2Q(0.0, 62), 1.0);
  // For even degrees of freedom the survival function is e^-m times the first df/2 terms of the
  // series for e^m, with m = x/2. Here m is 1 and one term remains.
  EXPECT_NEAR(SpamChi2Q(2.0, 2), exp(-1.0), 1e-15);
  EXPECT_NEAR(SpamChi2Q(4.0, 4), 3.0 * exp(-2.0), 1e-15);  // e^-m (1 + m), m = 2
  // With m = 1000 the true value is near 1e-377, less than a double can hold. Zero passes, but NaN
  // would fail the comparison.
  EXPECT_LT(SpamChi2Q(2000.0, 62), 1e-300);
  // Strongest first: the distance from 0x8000 decides, not the side.
  uint16_t a = 100, b = 0xFF00;
  // 100 is 32668 from the middle and 0xFF00 is 32512 from it, so a sorts first although the two
  // lie on opposite sides.
  EXPECT_LT(SpamCompareStrength(&a, &b), 0);
  // The hash depends on the first four bytes alone, which lets a lookup start from a text position
  // without knowing the token's length.
  EXPECT_EQ(SpamHash(reinterpret_cast<const uint8_t*>("abcd")), SpamHash(reinterpret_cast<const uint8_t*>("abcdefg")));
}

// A stream whose reads fail after open.
struct BrokenStream {
  EngineStream iface;
  int32_t failOpen;
};
// The stream lives on the test's stack, so add-reference, release and close have nothing to do.
int32_t BsNop(void*) { return 0; }
const char* BsName(void*) { return "broken"; }
int32_t BsOpen(void* self, int32_t) { return static_cast<BrokenStream*>(self)->failOpen ? -1 : 0; }
// Seeking succeeds, so with a working open the failure first appears in the read.
int64_t BsSeek(void*, int64_t, int32_t) { return 0; }
int32_t BsRead(void*, void*, int32_t) { return -1; }
int32_t BsWrite(void*, const void*, int32_t) { return -1; }
int32_t BsSetSize(void*, int64_t) { return -1; }
int32_t BsAttribute(void*, int32_t) { return KRT_CONTENT_CLIENT; }

TEST_F(AntiSpam, UnreadableTextFailsWithoutVerdict) {
  db_ = Load(BuildAsd({{60000, "spam"}}));
  ASSERT_NE(db_, nullptr);
  for (int32_t failOpen : {1, 0}) {
    SCOPED_TRACE(failOpen ? "open fails" : "read fails");
    BrokenStream bs{{nullptr, BsNop, BsNop, BsName, BsOpen, BsNop, BsSeek, BsRead, BsWrite, BsSetSize, BsAttribute},
                    failOpen};
    // The callbacks cast self back to BrokenStream, so it must hold the address of bs, set once
    // the object exists.
    bs.iface.self = &bs;
    SpamVerdict v{-7, -7, -7};
    EXPECT_EQ(SpamDb::Classify(db_, &bs.iface, &v), -1);
    // A failed classification must leave the caller's verdict untouched, not report a default one.
    EXPECT_EQ(v.verdict, -7);
    EXPECT_EQ(SpamDb::Load(&ctx_, &bs.iface), nullptr);
  }
}

}  // namespace
