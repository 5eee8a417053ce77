// The recent-path list: matching, growth and shrinking that keep every used entry, expiry,
// and the restore temporary-name entries that stand for the store's names in one folder.
#include <gtest/gtest.h>

#include <string>

#include "changemon/recent_path_list.h"
#include "qnzplat/wstr.h"

namespace {

// Exercises the list on its own, without a device or a clock: callers pass the time to Add and
// Expire, so kT0 is simply the "now" from which ages are counted. Entries are known by index,
// which Add returns, Find answers and RemoveAt takes, with -1 for a refusal or no match. Indices
// must therefore stay valid while the table grows, shrinks and fills holes.
constexpr int64_t kT0 = 1000000;

TEST(RecentPathList, FindsWholePathsIgnoringAsciiCase) {
  RecentPathList list;
  ASSERT_EQ(0, list.Add(u"\\Temp\\Qt1023.tmp", RecentPathList::kExact, kT0));
  struct Case {
    const WCHAR* path;
    int found;
  } const cases[] = {{u"\\temp\\QT1023.TMP", 0}, {u"\\Temp\\Qt1023.tm", -1}, {u"\\Temp\\Qt1023.tmpx", -1},
                     {u"\\Temp", -1},           {u"", -1},                  {nullptr, -1}};
  for (const Case& c : cases) EXPECT_EQ(c.found, list.Find(c.path));
  EXPECT_EQ(-1, list.Add(u"", RecentPathList::kExact, kT0));
  EXPECT_EQ(-1, list.Add(nullptr, RecentPathList::kExact, kT0));
  // Room for kRecentPathUnits characters and a terminator, so the path is one unit too long once
  // its terminator is counted.
  WCHAR longPath[kRecentPathUnits + 1];
  for (int i = 0; i < kRecentPathUnits; ++i) longPath[i] = u'a';
  longPath[kRecentPathUnits] = 0;
  EXPECT_EQ(-1, list.Add(longPath, RecentPathList::kExact, kT0)) << "never cut: a shorter path names another file";
}

TEST(RecentPathList, GrowthAndShrinkingKeepEveryUsedEntry) {
  RecentPathList list;
  std::u16string names[13];
  for (int i = 0; i < 13; ++i) {
    names[i] = u"\\f" + std::u16string(1, (char16_t)(u'a' + i));
    ASSERT_EQ(i, list.Add(names[i].c_str(), RecentPathList::kExact, kT0));
  }
  EXPECT_EQ(16, list.capacity());
  EXPECT_EQ(12, list.highest());
  for (int i = 13; i < 16; ++i) EXPECT_FALSE(list.at(i)) << "above the highest";
  // Remove the top ones: the capacity halves while the survivors stay findable.
  for (int i = 12; i >= 2; --i) ASSERT_EQ(0, list.RemoveAt(i));
  // Removing entries 12 down to 2 halves the capacity from 16 to 4, with "\fa" and "\fb" still at
  // 0 and 1.
  EXPECT_EQ(4, list.capacity());
  EXPECT_EQ(1, list.highest());
  EXPECT_EQ(0, list.Find(u"\\fa"));
  EXPECT_EQ(1, list.Find(u"\\fb"));
  EXPECT_EQ(-1, list.Find(u"\\fc"));
  // A hole below the highest is reused first; removing it leaves the highest in place.
  ASSERT_EQ(0, list.RemoveAt(0));
  EXPECT_EQ(1, list.highest());
  // The slot is already empty, so a second removal is refused.
  EXPECT_EQ(-1, list.RemoveAt(0));
  EXPECT_EQ(0, list.Add(u"\\again", RecentPathList::kExact, kT0));
  // With the hole at 0 filled, the next entry goes above the highest, which is 1.
  EXPECT_EQ(2, list.Add(u"\\next", RecentPathList::kExact, kT0));
  EXPECT_EQ(3, list.count());
  EXPECT_EQ(1, list.Find(u"\\fb"));
}

TEST(RecentPathList, ExpiryDropsOldAndFutureEntriesOnly) {
  RecentPathList list;
  // One millisecond past the lifetime is dropped, while "\edge", exactly at it, is kept.
  list.Add(u"\\old", RecentPathList::kExact, kT0 - kRecentPathLifetimeMs - 1);
  list.Add(u"\\edge", RecentPathList::kExact, kT0 - kRecentPathLifetimeMs);
  list.Add(u"\\fresh", RecentPathList::kExact, kT0);
  list.Add(u"\\future", RecentPathList::kExact, kT0 + 1);
  list.Expire(kT0);
  EXPECT_EQ(-1, list.Find(u"\\old"));
  EXPECT_EQ(-1, list.Find(u"\\future")) << "a clock set back must not keep it for ever";
  EXPECT_GE(list.Find(u"\\edge"), 0);
  EXPECT_GE(list.Find(u"\\fresh"), 0);
  EXPECT_EQ(2, list.count());
}

TEST(RecentPathList, RestoreTempEntryStandsForTheStoresNamesInThatFolderOnly) {
  RecentPathList list;
  ASSERT_EQ(0, list.Add(u"\\My Documents", RecentPathList::kRestoreTemp, kT0));
  // An empty path is refused for an exact entry but accepted here, because folders are stored
  // without a trailing backslash.
  ASSERT_EQ(1, list.Add(u"", RecentPathList::kRestoreTemp, kT0)) << "the root folder";
  struct Case {
    const WCHAR* path;
    // The index tells which entry matched: 0 for "\My Documents", 1 for the root. The file must
    // lie directly in the folder, so subfolders and longer folder names do not match.
    int found;
  } const cases[] = {
      {u"\\My Documents\\QR1A2B.TMP", 0}, {u"\\my documents\\qrffff.tmp", 0},
      {u"\\My Documents\\x.TMP", -1},     {u"\\My Documents\\QR1A2B.TXT", -1},
      {u"\\My Documents\\sub\\QR1A2B.TMP", -1}, {u"\\My Documents", -1},
      {u"\\QR0001.TMP", 1},               {u"\\Other\\QR0001.TMP", -1},
      {u"\\My DocumentsX\\QR0001.TMP", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, list.Find(c.path)) << PlatWideToUtf8(c.path);
}

}  // namespace
