// The scan progress dialog's texts and figures: elapsed time, the information text of each
// state, the final line, the percentage and when a progress reading refreshes the display.
#include <gtest/gtest.h>

#include <string>

#include "qnzplat/wstr.h"
#include "ui/scan/progress_text.h"

namespace {

// The buffer has to hold hours of more than two digits: the largest input gives ten characters,
// "1193:02:47", before the terminator.
std::string Elapsed(uint32_t ms) {
  WCHAR out[scanprogress::kElapsedUnits];
  FormatElapsed(ms, out);
  return PlatWideToUtf8(out);
}

TEST(ProgressText, ElapsedRoundsToTheNearestSecond) {
  // Half a second rounds up, and the carry runs through minutes and hours: 3599500 ms becomes 3600
  // s, "01:00:00". The largest value must not wrap while rounding, since adding 500 in 32 bits
  // would leave 499 and show zero.
  const struct {
    uint32_t ms;
    const char* text;
  } cases[] = {{0, "00:00:00"},        {499, "00:00:00"},       {500, "00:00:01"},
               {59499, "00:00:59"},    {59500, "00:01:00"},     {3599500, "01:00:00"},
               {3599499, "00:59:59"},  {363000000, "100:50:00"}, {0xFFFFFFFFu, "1193:02:47"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, Elapsed(c.ms)) << c.ms;
}

TEST(ProgressText, LabelTakesExactlyOneConversionOfItsKind) {
  // A doubled percent sign is literal text and does not count as a conversion. Two conversions are
  // refused because only one value is passed for a label, and a null label or a lone "%" is
  // refused too.
  const struct {
    const char16_t* label;
    char conversion;
    bool takes;
  } cases[] = {{u"Files scanned: %d", 'd', true}, {u"%s", 's', true},          {u"Time: %s", 'd', false},
               {u"%d of %d", 'd', false},         {u"100%% done %d", 'd', true}, {u"no value", 'd', false},
               {u"%", 'd', false},                {nullptr, 'd', false}};
  for (const auto& c : cases) EXPECT_EQ(c.takes, LabelTakes(c.label, c.conversion)) << (c.label ? PlatWideToUtf8(c.label) : "null");
}

// The third label formats the last line and the fourth the time, so the label order differs from
// the order in the output.
struct Compose {
  std::string operator()(const ProgressValues& v, const ProgressLabels& l = {u"Files: %d", u"Threats: %d", u"%s", u"Time: %s"}) {
    WCHAR out[scanprogress::kPatternUnits];
    ComposeProgressText(out, scanprogress::kPatternUnits, l, v);
    return PlatWideToUtf8(out);
  }
};

// State 0 leaves the time out, state 1 adds it, and states 2 to 4 add an empty line and a last
// line, which is a path or a closing text.
TEST(ProgressText, EachStateShowsItsLines) {
  Compose compose;
  EXPECT_EQ("Ready\nFiles: 0\nThreats: 0", compose({0, u"Ready", 0, 0, u"", nullptr}));
  EXPECT_EQ("Starting\nFiles: 0\nThreats: 0\nTime: 00:00:00", compose({1, u"Starting", 0, 0, u"00:00:00", nullptr}));
  EXPECT_EQ("Scanning\nFiles: 12\nThreats: 1\nTime: 00:00:03\n\n\\a\\b.txt",
            compose({2, u"Scanning", 12, 1, u"00:00:03", u"\\a\\b.txt"}));
  EXPECT_EQ("Stopping\nFiles: 12\nThreats: 1\nTime: 00:00:03\n\n\\a",
            compose({3, u"Stopping", 12, 1, u"00:00:03", u"\\a"}));
  EXPECT_EQ("Done\nFiles: 40\nThreats: 2\nTime: 00:01:00\n\nThreats wait",
            compose({4, u"Done", 40, 2, u"00:01:00", u"Threats wait"}));
}

TEST(ProgressText, PercentInPathOrTitleIsShownNotFormatted) {
  Compose compose;
  // Title and path must go in as plain data. Used as a format, this path's "%s" and "%n" would
  // make the formatter use arguments that were not passed.
  EXPECT_EQ("50%s\nFiles: 1\nThreats: 0\nTime: x\n\n\\%d%s%n.txt",
            compose({2, u"50%s", 1, 0, u"x", u"\\%d%s%n.txt"}));
  // A replaced library whose labels do not take their values shows them as they are.
  EXPECT_EQ("T\nFiles %s\nThreats\nTime %d\n\n%s %s",
            compose({2, u"T", 1, 2, u"x", u"p"}, {u"Files %s", u"Threats", u"%s %s", u"Time %d"}));
}

TEST(ProgressText, LongTextIsCutAndTerminated) {
  std::u16string path(600, u'p');
  WCHAR out[64];
  ComposeProgressText(out, 64, {u"%d", u"%d", u"%s", u"%s"}, {2, u"T", 1, 2, u"x", path.c_str()});
  // One unit of the 64 is kept for the terminator. The lines before the path take 9 units, so 54
  // of its 600 remain.
  EXPECT_EQ(63u, WStrLen(out));
}

TEST(ProgressText, FinalLineFollowsEndCodeAndRows) {
  // End codes 0 and 1 choose by rows: 120 without rows, 121 when no row is actionable, 122
  // otherwise. The other codes here give 400 plus the code, whatever the rows.
  const struct {
    int endCode, rows, actionable, text;
  } cases[] = {{0, 0, 0, 120}, {0, 2, 0, 121}, {0, 2, 1, 122}, {1, 0, 0, 120},
               {1, 3, 3, 122}, {7, 1, 1, 407}, {8, 0, 0, 408}, {3, 0, 0, 403}};
  for (const auto& c : cases) EXPECT_EQ(c.text, FinalTextId(c.endCode, c.rows, c.actionable)) << c.endCode;
}

TEST(ProgressText, PercentIsClampedAndCountsNoStorageAsOneByte) {
  // The result is cut, not rounded: 199 of 200 is 99.5 and gives 99. In the last case, multiplying
  // by 100 first in 64 bits would wrap to 0 instead of giving 50.
  const struct {
    uint64_t scanned, inUse;
    int percent;
  } cases[] = {{0, 0, 0},   {1, 0, 100},     {50, 200, 25}, {199, 200, 99},
               {300, 200, 100}, {0, 1000, 0}, {1ull << 62, 1ull << 63, 50}};
  for (const auto& c : cases) EXPECT_EQ(c.percent, ProgressPercent(c.scanned, c.inUse)) << c.scanned << "/" << c.inUse;
}

ScanProgress Reading(int files, uint64_t bytes, const char16_t* path = u"\\f") {
  ScanProgress p{};
  p.files = files;
  p.folders = 1;
  p.bytes = bytes;
  WStrCopyN(p.path, path, kScanPathUnits);
  return p;
}

TEST(ProgressText, SameFileCountRefreshesAtMostOnceASecond) {
  ScanFigures f{};
  f.Reset();
  int refreshes = 0;
  // Take returns whether to refresh. The last refresh counts as time 0 after the reset, and more
  // than 1000 ms must pass, so 1000 is still too early and 1001 is not.
  for (uint32_t now = 100; now <= 1000; now += 100) refreshes += f.Take(Reading(0, 0), now);
  EXPECT_EQ(0, refreshes) << "ten polls within the first second, nothing counted yet";
  EXPECT_TRUE(f.Take(Reading(0, 0), 1001));
  EXPECT_EQ(1001u, f.elapsed);
  // Only 499 ms have passed since the refresh at 1001.
  EXPECT_FALSE(f.Take(Reading(0, 0), 1500));
  EXPECT_TRUE(f.Take(Reading(3, 300, u"\\new"), 1510)) << "a changed count refreshes at once";
  EXPECT_EQ(3, f.files);
  EXPECT_EQ(300u, f.bytes);
  EXPECT_EQ("\\new", PlatWideToUtf8(f.path));
}

TEST(ProgressText, SmallerFileCountKeepsCountAndBytes) {
  ScanFigures f{};
  f.Reset();
  ASSERT_TRUE(f.Take(Reading(40, 4000), 200));
  // Only 200 ms have passed, so it is the differing count that refreshes. The path follows the new
  // reading while the larger figures stay, so the shown totals do not run backwards.
  ASSERT_TRUE(f.Take(Reading(2, 10, u"\\msg"), 400)) << "the count changed";
  EXPECT_EQ(40, f.files);
  EXPECT_EQ(4000u, f.bytes);
  EXPECT_EQ("\\msg", PlatWideToUtf8(f.path));
}

}  // namespace
