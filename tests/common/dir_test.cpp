// Folder enumeration, streaming and sorted, with folders that change underneath.
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include "common_fixture.h"

namespace {

// Reads an enumerator to its end and returns the names in the order delivered; the tests compare
// that list with the expected one. Most tests use real folders on the scratch device. The one
// about a folder changing during the open replaces the search table with fakes, since it needs
// different contents on each pass.
std::vector<std::string> Drain(CmnDirEnumerator* e) {
  std::vector<std::string> names;
  CmnDirEntry entry;
  while (CmnDirNext(e, &entry) == 0) names.push_back(A(entry.name));
  // The loop ends on any failure, so the error code is what tells a normal end from a broken
  // listing.
  EXPECT_EQ(CMN_ERR_NO_MORE_ENTRIES, CmnGetLastError());
  return names;
}

// A folder seen through the search table: the first pass lists `first`, every later
// pass `later` (entries appearing between the passes); lookups of one name find it.
struct FakeFolder {
  std::vector<std::u16string> first, later;
  int passes = 0;
};
// The search functions receive no context argument, so the fake folder reaches them through this
// global; set it before kFake is installed.
FakeFolder* g_fake;
struct FakeSearch {
  // Borrowed: the list must outlive the search handle.
  const std::vector<std::u16string>* names;
  size_t next;
};

void FillFound(const std::u16string& name, LPWIN32_FIND_DATAW data) {
  memset(data, 0, sizeof(*data));
  CmnWcsCopyN(data->cFileName, name.c_str(), MAX_PATH);
  data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
}

HANDLE FakeFirst(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  std::u16string p(pattern);
  FakeSearch* s = new FakeSearch{nullptr, 0};
  if (p.back() == u'*') {
    // The counter is tested before it is raised, so pass 0 lists first and later ones list later.
    s->names = g_fake->passes++ == 0 ? &g_fake->first : &g_fake->later;
  } else {
    // Static because the handle keeps a pointer to it after the return. A new single-name lookup
    // overwrites it.
    static std::vector<std::u16string> one;
    // The part after the last backslash: "\a" looks up "a".
    one = {p.substr(p.rfind(u'\\') + 1)};
    s->names = &one;
  }
  if (s->names->empty()) {
    // A failed search hands out no handle to close, so its state is freed here.
    delete s;
    return INVALID_HANDLE_VALUE;
  }
  // As with FindFirstFileW, opening already delivers the first entry; FakeNext continues from the
  // second.
  FillFound((*s->names)[s->next++], data);
  return s;
}
BOOL FakeNext(HANDLE h, LPWIN32_FIND_DATAW data) {
  FakeSearch* s = static_cast<FakeSearch*>(h);
  if (s->next >= s->names->size()) return FALSE;
  FillFound((*s->names)[s->next++], data);
  return TRUE;
}
BOOL FakeClose(HANDLE h) {
  delete static_cast<FakeSearch*>(h);
  return TRUE;
}
const CmnFindOps kFake = {FakeFirst, FakeNext, FakeClose};

}  // namespace

using DirTest = CmnDeviceTest;

TEST_F(DirTest, SortedModeOrdersNamesFoldingOnlyAsciiCase) {
  MakeHostDir("d/Sub");
  // "A.txt" comes before "a2" because, with the capital folded, '.' (0x2E) is compared with '2'
  // (0x32).
  for (const char* n : {"b.txt", "A.txt", "c.TXT", "_x", "a2"}) WriteHost(std::string("d/") + n, "1");
  CmnDirEnumerator* e = CmnDirOpen(u"\\d", 0);
  ASSERT_NE(nullptr, e);
  // '_' (0x5F) sorts before the letters once capitals fold to small letters.
  EXPECT_EQ((std::vector<std::string>{"_x", "A.txt", "a2", "b.txt", "c.TXT", "Sub"}), Drain(e));
  CmnDirClose(e);
}

TEST_F(DirTest, StreamingModeListsEveryEntryWithItsFacts) {
  MakeHostDir("d/Sub");
  WriteHost("d/file.bin", "12345");
  CmnDirEnumerator* e = CmnDirOpen(u"\\d\\", 1);
  ASSERT_NE(nullptr, e);
  CmnDirEntry entry;
  std::vector<std::string> names;
  while (CmnDirNext(e, &entry) == 0) {
    names.push_back(A(entry.name));
    if (names.back() == "file.bin") {
      EXPECT_EQ(5u, entry.size);
      EXPECT_EQ(0, CmnIsDirectoryAttr(entry.attributes));
      EXPECT_GT(entry.lastWrite.year, 2000);
    } else {
      EXPECT_EQ(1, CmnIsDirectoryAttr(entry.attributes));
    }
  }
  // Sorted before comparing, so the test does not depend on the order in which streaming delivers.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"Sub", "file.bin"}), names);
  // Asking again after the end keeps failing and does not start over.
  EXPECT_EQ(-1, CmnDirNext(e, &entry));
  CmnDirClose(e);
}

TEST_F(DirTest, OpenRefusals) {
  WriteHost("file.txt", "x");
  MakeHostDir("empty");
  // An empty folder opens in streaming mode but is refused in sorted mode, with a different code
  // from a path that is no folder.
  struct Case {
    const WCHAR* path;
    int streaming;
    bool opens;
    CmnErrorCode code;
  } cases[] = {
      {u"\\file.txt", 0, false, CMN_ERR_NOT_A_FOLDER},
      {u"\\missing", 1, false, CMN_ERR_NOT_A_FOLDER},
      {u"\\empty", 0, false, CMN_ERR_INTERNAL},
      {u"\\empty", 1, true, 0},
      {u"\\", 0, true, 0},
  };
  for (const Case& c : cases) {
    CmnSetLastError(0);
    CmnDirEnumerator* e = CmnDirOpen(c.path, c.streaming);
    EXPECT_EQ(c.opens, e != nullptr) << A(c.path) << " " << c.streaming;
    if (!e) {
      EXPECT_EQ(c.code, CmnGetLastError()) << A(c.path);
    }
    // Also reached with null after a refused open.
    CmnDirClose(e);
  }
}

TEST_F(DirTest, ANameDeletedAfterOpenIsSkipped) {
  MakeHostDir("d");
  for (const char* n : {"a", "b", "c"}) WriteHost(std::string("d/") + n, "1");
  CmnDirEnumerator* e = CmnDirOpen(u"\\d", 0);
  ASSERT_NE(nullptr, e);
  // The sorted listing was taken at the open, yet "b" must not be delivered once it is gone.
  ASSERT_EQ(0, CmnFileDelete(u"\\d\\b"));
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), Drain(e));
  CmnDirClose(e);
}

TEST_F(DirTest, EntriesAddedBetweenTheTwoPassesAreKept) {
  FakeFolder fake;
  fake.first = {u"b", u"a"};
  // Three more names than the first pass saw, so room for just the first count would lose some.
  fake.later = {u"b", u"a", u"d", u"c", u"e"};
  g_fake = &fake;
  const CmnFindOps* saved = g_cmnFindOps;
  g_cmnFindOps = &kFake;
  CmnDirEnumerator* e = CmnDirOpen(u"\\", 0);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e"}), Drain(e));
  CmnDirClose(e);
  // Fewer on the second pass: the folder changed under the listing, which fails.
  fake.passes = 0;
  fake.later = {u"b"};
  // The pass counter was reset, so this open again sees two names first and then only one.
  EXPECT_EQ(nullptr, CmnDirOpen(u"\\", 0));
  // The fake folder is a local of this test, so the real table must be back before it ends.
  g_cmnFindOps = saved;
}
