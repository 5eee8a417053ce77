// Placeholders, path joining and splitting, scan roots and temporary names.
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <string>
#include "common_fixture.h"

namespace {
// Calls CmnExpandPath on a buffer of '#' that is one unit longer than the size it passes, so a
// write past that size fails the calling test. The placeholder and fit tests drive it from tables,
// while the joining, cutting and temporary-name tests call the library on buffers of their own.
// What a placeholder yields depends on the install folder, so tests that need one call
// SetInstallDir before anything else. Strings the library returns as pointers belong to the caller
// and go back through CmnFree.
std::u16string Expand(const std::u16string& source, int size = CMN_PATH_MAX) {
  std::u16string out((size_t)size + 1, u'#');
  CmnExpandPath(source.c_str(), &out[0], size);
  EXPECT_EQ(u'#', out[(size_t)size]) << "wrote past the size";
  return std::u16string(out.c_str());
}
}  // namespace

using PathsTest = CmnDeviceTest;

// Names match ignoring case, and an unknown or unclosed name stays as typed. The log and update
// folders lie below the work folder, whereas %utest% lies beside the install folder, not in it.
TEST_F(PathsTest, PlaceholdersUnderAnInstallFolder) {
  // The folder ends in a backslash here, and the results must still show a single one before
  // "wrk".
  SetInstallDir(u"\\Program Files\\OQNW\\");
  struct Case {
    std::u16string source, expect;
  } cases[] = {
      {u"%work%\\oqnzapp.cfg", u"\\Program Files\\OQNW\\wrk\\oqnzapp.cfg"},
      {u"%WORK%\\x", u"\\Program Files\\OQNW\\wrk\\x"},
      {u"%program%\\oqnzapp.cfg", u"\\Program Files\\OQNW\\oqnzapp.cfg"},
      {u"%log%", u"\\Program Files\\OQNW\\wrk\\log"},
      {u"%update%", u"\\Program Files\\OQNW\\wrk\\update"},
      {u"%plugin%|%ozu%", u"\\Program Files\\OQNW\\plugin|\\Program Files\\OQNW\\ozu"},
      {u"%quarantine%", u"\\Program Files\\OQNW\\Quarantine"},
      {u"%system%\\a", u"\\Windows\\a"},
      {u"%temp%", u"\\Temp"},
      {u"%utest%", u"\\Program Files\\utest"},
      {u"%nosuch%\\a", u"%nosuch%\\a"},
      {u"50%", u"50%"},
      {u"%%", u"%%"},
      {u"%work", u"%work"},
      {u"a%b%work%", u"a%b%work%"},  // "b" is taken as a name; what follows it is plain text
      {u"%" + std::u16string(31, u'n') + u"%", u"%" + std::u16string(31, u'n') + u"%"},
      {u"%" + std::u16string(32, u'n') + u"%", u"%" + std::u16string(32, u'n') + u"%"},
      // After a 32-unit name, the scan goes on from the 32nd unit and finds %work%.
      {u"%" + std::u16string(32, u'n') + u"%work%", u"%" + std::u16string(32, u'n') + u"\\Program Files\\OQNW\\wrk"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, Expand(c.source)) << A(c.source.c_str());
}

// Without an install folder %work% falls back to the relative "wrk", %program% has nothing to
// stand for and stays as text, and %system% does not depend on it.
TEST_F(PathsTest, PlaceholdersWithoutAnInstallFolder) {
  struct Case {
    std::u16string source, expect;
  } cases[] = {
      {u"%work%\\a", u"wrk\\a"},
      {u"%program%\\a", u"%program%\\a"},
      {u"%system%", u"\\Windows"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, Expand(c.source)) << A(c.source.c_str());
}

// The size counts the terminator: "\Temp" has 5 units and needs 6, and the 35-unit configuration
// path needs 36. The limit holds for unknown names too, so the 8 units of "%nosuch%" do not fit in
// 8.
TEST_F(PathsTest, AResultThatDoesNotFitComesOutEmpty) {
  SetInstallDir(u"\\Program Files\\OQNW");
  struct Case {
    std::u16string source;
    int size;
    std::u16string expect;
  } cases[] = {
      {u"abc", 4, u"abc"},
      {u"abcd", 4, u""},
      {u"%temp%", 6, u"\\Temp"},
      {u"%temp%", 5, u""},
      {u"%work%\\oqnzapp.cfg", 36, u"\\Program Files\\OQNW\\wrk\\oqnzapp.cfg"},
      {u"%work%\\oqnzapp.cfg", 35, u""},
      {u"%nosuch%", 8, u""},
      {u"x", 1, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expect, Expand(c.source, c.size)) << A(c.source.c_str()) << " " << c.size;
  // A size of 0 leaves no room even for a terminator, so the first unit must stay 'k'.
  WCHAR buf[4] = {u'k', 0};
  CmnExpandPath(u"abc", buf, 0);
  EXPECT_EQ(u'k', buf[0]);
}

// CmnPathJoin adds a backslash unless the folder is empty or already ends in one, and it does not
// look at the name: "\a" with "\b" gives a doubled separator. The expanding join reduces that to
// one.
TEST_F(PathsTest, Joining) {
  SetInstallDir(u"\\P");
  struct Case {
    std::u16string folder, name, joined, expanded;
  } cases[] = {
      {u"\\a", u"b", u"\\a\\b", u"\\a\\b"},
      {u"\\a\\", u"b", u"\\a\\b", u"\\a\\b"},
      {u"", u"b", u"b", u"b"},
      {u"\\a", u"\\b", u"\\a\\\\b", u"\\a\\b"},
      {u"%work%", u"log", u"%work%\\log", u"\\P\\wrk\\log"},
  };
  for (const Case& c : cases) {
    WCHAR* j = CmnPathJoin(c.folder.c_str(), c.name.c_str());
    ASSERT_NE(nullptr, j);
    EXPECT_EQ(c.joined, std::u16string(j));
    CmnFree(j);
    WCHAR out[CMN_PATH_MAX];
    CmnJoinAndExpandPath(c.folder.c_str(), c.name.c_str(), out, CMN_PATH_MAX);
    EXPECT_EQ(c.expanded, std::u16string(out)) << A(c.folder.c_str()) << " + " << A(c.name.c_str());
  }
  // Too long for the destination: empty, not cut.
  WCHAR out[8];
  // "\folder\name" is 12 units, 13 with the terminator, against room for 8.
  CmnJoinAndExpandPath(u"\\folder", u"name", out, 8);
  EXPECT_EQ(u"", std::u16string(out));
}

// The first part keeps its leading backslash and the rest loses its own. A path without a leading
// backslash, such as "x", splits into the root and an empty rest.
TEST_F(PathsTest, SplitFirstAndTruncate) {
  struct Split {
    std::u16string path, first, rest;
  } splits[] = {
      {u"", u"", u""},          {u"\\", u"\\", u""},          {u"x", u"\\", u""},
      {u"\\a\\b\\c", u"\\a", u"b\\c"}, {u"\\a", u"\\a", u""},  {u"\\a\\", u"\\a", u""},
  };
  for (const Split& s : splits) {
    WCHAR first[CMN_PATH_MAX], rest[CMN_PATH_MAX];
    EXPECT_EQ(0, CmnPathSplitFirst(s.path.c_str(), first, rest));
    EXPECT_EQ(s.first, std::u16string(first)) << A(s.path.c_str());
    EXPECT_EQ(s.rest, std::u16string(rest)) << A(s.path.c_str());
  }
  struct Cut {
    std::u16string path;
    // The number of leading components to keep, from 1 up to what the path has. A trailing
    // backslash does not count as one: "\a\b\" can be cut to 2 but not to 3, and a refused cut
    // leaves the path as it was.
    int count, result;
    std::u16string expect;
  } cuts[] = {
      {u"\\a\\b\\c", 1, 0, u"\\a"},     {u"\\a\\b\\c", 2, 0, u"\\a\\b"}, {u"\\a\\b\\c", 3, 0, u"\\a\\b\\c"},
      {u"\\a\\b\\c", 4, -1, u"\\a\\b\\c"}, {u"\\a\\b\\", 2, 0, u"\\a\\b"}, {u"\\a", 0, -1, u"\\a"},
      {u"\\a\\b\\", 3, -1, u"\\a\\b\\"}, {u"\\a", 1, 0, u"\\a"},
  };
  for (const Cut& c : cuts) {
    WCHAR path[CMN_PATH_MAX];
    // The cut works in place, so each case gets its own writable copy.
    CmnWcsCopyN(path, c.path.c_str(), CMN_PATH_MAX);
    CmnSetLastError(0);
    EXPECT_EQ(c.result, CmnPathTruncate(path, c.count)) << A(c.path.c_str()) << " " << c.count;
    EXPECT_EQ(c.expect, std::u16string(path)) << A(c.path.c_str()) << " " << c.count;
    if (c.result) {
      EXPECT_EQ(CMN_ERR_PATH_TRUNCATE, CmnGetLastError());
    }
  }
}

// The return value is the number of array entries filled, each an allocated string for the caller
// to free.
TEST_F(PathsTest, ScanRoots) {
  WCHAR* roots[4] = {nullptr};
  EXPECT_EQ(1, CmnGetScanRoots(roots));
  ASSERT_NE(nullptr, roots[0]);
  EXPECT_EQ(u"\\", std::u16string(roots[0]));
  EXPECT_EQ(1, CmnIsScanRootUsable(roots[0]));
  CmnFree(roots[0]);
}

TEST_F(PathsTest, TemporaryNamesAreFreshAndCarryTheProcess) {
  WCHAR* a = CmnMakeTempName(nullptr);
  WCHAR* b = CmnMakeTempName(nullptr);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  std::string sa = A(a), sb = A(b);
  // Six units of folder, then 16 of name: 8 hexadecimal digits of the process id, 4 more units,
  // and 4 digits that change from name to name.
  ASSERT_EQ(std::string("\\Temp\\").size() + 16, sa.size()) << sa;
  EXPECT_EQ(0u, sa.find("\\Temp\\"));
  EXPECT_NE(sa.substr(sa.size() - 4), sb.substr(sb.size() - 4));
  char pid[16];
  snprintf(pid, sizeof(pid), "%08x", (unsigned)GetCurrentProcessId());
  EXPECT_EQ(pid, sa.substr(6, 8));
  // A name that exists already is passed over.
  unsigned next = (unsigned)strtoul(sb.substr(sb.size() - 4).c_str(), nullptr, 16) + 1;
  char taken[32];
  // Builds the name expected next by raising the last four digits by one: 0009 becomes 000a. The
  // mask wraps ffff to 0000, so the field stays four digits wide.
  snprintf(taken, sizeof(taken), "Temp/%s%04x", sb.substr(6, 12).c_str(), next & 0xFFFF);
  WriteHost(taken, "x");
  WCHAR* c = CmnMakeTempName(u"\\Temp\\");
  ASSERT_NE(nullptr, c);
  EXPECT_NE(std::string("\\") + taken, A(c));
  // The folder was passed with its backslash this time, and no second one may be added.
  EXPECT_EQ(std::string::npos, A(c).find("\\\\"));
  for (WCHAR* p : {a, b, c}) CmnFree(p);
  // Threads sharing the main record still get different names.
  std::set<std::string> names;
  std::vector<std::thread> threads;
  std::mutex m;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each thread pairs its own init with a term.
      CmnInit();
      for (int i = 0; i < 200; ++i) {
        // Called before the lock is taken, so the threads really compete for names; the lock only
        // guards the set.
        WCHAR* n = CmnMakeTempName(u"\\Temp");
        std::lock_guard<std::mutex> hold(m);
        names.insert(A(n));
        CmnFree(n);
      }
      CmnTerm();
    });
  for (auto& t : threads) t.join();
  // 4 threads times 200 names. A name given twice would collapse in the set and lower the count.
  EXPECT_EQ(800u, names.size());
}
