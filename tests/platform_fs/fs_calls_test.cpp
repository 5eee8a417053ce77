// The base file system through the file calls, with the manager in this process: paths,
// dispositions, positions, attributes, ROM trees, share modes, moves and searches.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fs_fixture.h"

using namespace fstest;

namespace {

// Drives the device file system through the Win32-style calls and compares what they answer with
// what lies in the host folder fs_, which backs the device root. Tests build their entries on one
// side, through the calls or straight on the host, and look from the other. Outcomes come back as
// a handle, a boolean or an attribute word, with the reason in the last error, which has to be
// read before a further call replaces it. Several tests walk a table of cases, some on fresh names
// and some on one shared file or folder, where row order matters. Device settings steer ROM trees,
// storage cards and reported sizes.
class FsCalls : public DeviceTest {};

TEST_F(FsCalls, LookupsIgnoreCaseAndKeepTheCaseGiven) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Docs", nullptr));
  ASSERT_TRUE(PutFile(u"\\Docs\\ReadMe.TXT", "hello"));
  struct stat st;
  // The host is asked for the exact spelling, so a store that folded names to one case would fail
  // here even if the device lookups below still passed.
  EXPECT_EQ(::stat((fs_ + "/Docs/ReadMe.TXT").c_str(), &st), 0) << "the host name keeps the case given";
  std::string got;
  ASSERT_TRUE(GetFile(u"\\DOCS\\readme.txt", &got));
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(List(u"\\docs\\*.txt"), std::vector<std::string>{"ReadMe.TXT"});
  // Creating under another case opens the same file, it makes no second one.
  HANDLE h = CreateFileW(u"\\docs\\README.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The handle is valid either way with OPEN_ALWAYS, so the last error is what tells a file that
  // was found from one that was made.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  CloseHandle(h);
  // A case-sensitive host would happily hold README.txt beside ReadMe.TXT, and the count would
  // then be 2.
  EXPECT_EQ(List(u"\\Docs\\*").size(), 1u);
  EXPECT_FALSE(CreateDirectoryW(u"\\DOCS", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
}

// Lookups in another case answer from a kept listing of the folder while it is unchanged:
// every change made on the host since, right after a lookup or long after, must show at the
// next lookup, whatever the case asked.
TEST_F(FsCalls, LookupsInAnotherCaseSeeEveryChangeOfTheFolder) {
  // The folder and its file are made by a shell, so the file system gets no hint of them through
  // its own calls.
  const std::string d = fs_ + "/Keep";
  ASSERT_EQ(std::system(("mkdir '" + d + "' && printf a > '" + d + "/Abc.txt'").c_str()), 0);
  ::usleep(200 * 1000);  // the folder is old now: its listing may be kept
  // The rows share one folder and must run in this order. New.txt is first asked for while
  // missing, then created, then renamed away, and Abc.txt is removed and later comes back as the
  // renamed Moved.txt. An answer kept from an earlier row, found or not found, is therefore wrong
  // in a later one.
  struct Case {
    const char* step;  // shell step in the folder first, or null
    const char16_t* name;
    bool found;
  } cases[] = {
      {nullptr, u"\\KEEP\\ABC.TXT", true},
      {nullptr, u"\\keep\\new.TXT", false},
      {"printf n > New.txt", u"\\keep\\NEW.TXT", true},
      {"printf o > Other.txt", u"\\keep\\OTHER.txt", true},  // within the clock step of the last
      {"rm Abc.txt", u"\\KEEP\\abc.txt", false},
      {"mv New.txt Moved.txt", u"\\keep\\new.txt", false},
      {nullptr, u"\\keep\\MOVED.TXT", true},
      {"mv Moved.txt Abc.txt", u"\\KEEP\\ABC.TXT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step ? c.step : "no change");
    // The shell has finished when system returns, so the change is complete before the lookup that
    // must see it. A null step repeats a lookup against an unchanged folder.
    if (c.step) ASSERT_EQ(std::system(("cd '" + d + "' && " + c.step).c_str()), 0);
    EXPECT_EQ(GetFileAttributesW(c.name) != INVALID_FILE_ATTRIBUTES, c.found) << Narrow(c.name);
  }
}

TEST_F(FsCalls, ResolutionNeverLeavesTheDeviceFolder) {
  std::string outside = ScratchDir("outside");
  // The link itself sits inside the device folder and only its target lies outside, so checking
  // the text of a path is not enough to stop it.
  ASSERT_EQ(::symlink(outside.c_str(), (fs_ + "/link").c_str()), 0);
  std::string secret = outside + "/secret.txt";
  FILE* f = std::fopen(secret.c_str(), "w");
  std::fputs("x", f);
  std::fclose(f);
  ASSERT_TRUE(CreateDirectoryW(u"\\a", nullptr));
  // The separator and 259 letters make 260 units, one more than the limit reached at the end of
  // this test.
  std::u16string longPath = u"\\" + std::u16string(259, u'n');
  // The errors tell the causes apart. A missing folder on the way, as in \a\b\c.txt, is a path
  // error, while a missing last name in an existing folder, \a\c.txt, is a file error. The path
  // \a\..\..\x goes down one level and up two, which would end above the root, and is refused as a
  // bad name.
  struct Case {
    std::u16string path;
    DWORD error;
  } cases[] = {
      {u"\\..\\outside\\secret.txt", ERROR_INVALID_NAME},
      {u"\\a\\..\\..\\x", ERROR_INVALID_NAME},
      {u"\\link\\secret.txt", ERROR_PATH_NOT_FOUND},  // a symlink is not a folder to walk
      {longPath, ERROR_FILENAME_EXCED_RANGE},
      {u"\\a\\b\\c.txt", ERROR_PATH_NOT_FOUND},
      {u"\\a\\c.txt", ERROR_FILE_NOT_FOUND},
      {u"\\a\\w*.txt", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    HANDLE h = CreateFileW(c.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << Narrow(c.path);
    EXPECT_EQ(GetLastError(), c.error) << Narrow(c.path);
    EXPECT_EQ(GetFileAttributesW(c.path.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(c.path);
  }
  // The attribute query answers for the link itself instead of following it. With the directory
  // bit set, a caller walking the tree would try to descend through it.
  DWORD a = GetFileAttributesW(u"\\link");
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(a & FILE_ATTRIBUTE_DIRECTORY, 0u) << "a symlink is never reported as a folder";
  EXPECT_FALSE(CreateDirectoryW(u"\\link\\made", nullptr));
  struct stat st;
  // The failed call alone would not show whether a folder had been made behind the link, so the
  // host is asked as well.
  EXPECT_NE(::stat((outside + "/made").c_str(), &st), 0);
  // 259 units is the longest path allowed.
  ASSERT_TRUE(CreateDirectoryW(u"\\dd", nullptr));
  std::u16string max = u"\\dd\\" + std::u16string(255, u'm');
  ASSERT_EQ(max.size(), 259u);
  EXPECT_TRUE(PutFile(max, "x"));
}

TEST_F(FsCalls, DispositionsAnswerAsTheSystemDoes) {
  // CREATE_ALWAYS and OPEN_ALWAYS both open an existing file and both report ERROR_ALREADY_EXISTS,
  // so the size is what separates them: 0 after the first, the old 3 after the second. An error of
  // 0 means the call also has to clear what an earlier call left behind. The last row passes a
  // value that is no disposition and must leave the file as it was.
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;       // last error after the call
    size_t sizeAfter;  // of the file ("old" has 3 bytes)
  } cases[] = {
      {CREATE_NEW, false, true, 0, 0},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 3},
      {CREATE_ALWAYS, false, true, 0, 0},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
      {OPEN_EXISTING, true, true, 0, 3},
      {OPEN_ALWAYS, false, true, 0, 0},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 3},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
      {TRUNCATE_EXISTING, true, true, 0, 0},
      {0, true, false, ERROR_INVALID_PARAMETER, 3},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A fresh name for each row, \f0, \f1 and so on, keeps one row's file from deciding the next
    // row's result.
    std::u16string path = u"\\f" + W(std::to_string(i++));
    if (c.exists) {
      ASSERT_TRUE(PutFile(path, "old"));
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    // Saved at once, because CloseHandle and the calls that read the file back may set their own
    // last error.
    DWORD err = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << "disposition " << c.disposition << " exists " << c.exists;
    EXPECT_EQ(err, c.error) << "disposition " << c.disposition << " exists " << c.exists;
    // The handle was opened with share mode 0, so it has to be closed before the file is opened
    // again to measure it.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    std::string now;
    if (c.opens || c.exists) {
      ASSERT_TRUE(GetFile(path, &now));
      EXPECT_EQ(now.size(), c.sizeAfter) << "disposition " << c.disposition;
    }
  }
  // A folder is not opened as a file.
  ASSERT_TRUE(CreateDirectoryW(u"\\dir", nullptr));
  EXPECT_EQ(CreateFileW(u"\\dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(FsCalls, ReadsWritesAndTheFilePointer) {
  HANDLE h = CreateFileW(u"\\data.bin", GENERIC_ALL, 0, nullptr, CREATE_NEW, FILE_FLAG_WRITE_THROUGH, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  char buf[16] = {0};
  // The write left the position at 10, the end of the file. Reading there succeeds with a count of
  // 0, so callers learn of the end from the count and not from a failure.
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << "at the end";
  EXPECT_EQ(n, 0u);
  // Four back from the end at 10 is 6. The read then asks for 16 bytes, gets the 4 that are left
  // and puts the position back at 10.
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "6789");
  // A target before the start of the file is refused. Moving by 0 from the current position, as
  // done next, is the way to ask for the position without changing it.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u) << "a failed move keeps the position";
  // The high word: 4 GiB + 2, a sparse file grows there on SetEndOfFile.
  LONG high = 1;
  // The high word goes both ways: it supplies the upper 32 bits of the distance and receives those
  // of the new position. The low half is the return value, so 1 and 2 stand for 4294967298.
  EXPECT_EQ(SetFilePointer(h, 2, &high, FILE_BEGIN), 2u);
  EXPECT_EQ(high, 1);
  // Moving the pointer past the end does not change the size. SetEndOfFile does, taking the
  // current position as the new length, and the same call cuts the file to 3 bytes further down.
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 2u);
  EXPECT_EQ(sizeHigh, 1u);
  // Without a high word the distance is a plain 32-bit one from the start, so this lands on 3
  // although the position was beyond 4 GiB.
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 3u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
  FILETIME when = {0x12345600u, 0x01D00000u};
  // The null in the middle leaves the access time out of the change. The write time must come back
  // exact in both halves, while the creation time is compared by its high half only.
  ASSERT_TRUE(SetFileTime(h, &when, nullptr, &when));
  FILETIME c, a, w;
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(c.dwHighDateTime, when.dwHighDateTime);
  EXPECT_EQ(w.dwHighDateTime, when.dwHighDateTime);
  EXPECT_EQ(w.dwLowDateTime, when.dwLowDateTime);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // The rights belong to the handle, not to the file: the same file that was just written refuses
  // a write, and a change of size, through a handle opened for reading.
  HANDLE r = CreateFileW(u"\\data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(r));
  CloseHandle(r);
  HANDLE wo = CreateFileW(u"\\data.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(ReadFile(wo, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(wo);
}

TEST_F(FsCalls, StoredAttributesAndTheirRules) {
  ASSERT_TRUE(PutFile(u"\\ro.txt", "keep"));
  // A file without stored attributes reports NORMAL and not 0. That value stands alone, and
  // setting it further down clears the others.
  EXPECT_EQ(GetFileAttributesW(u"\\ro.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(SetFileAttributesW(u"\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesW(u"\\RO.TXT"), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // Read-only refuses an open that could change the file, whether by its access or by its
  // disposition. GENERIC_READ with CREATE_ALWAYS fails for the second reason, since the open
  // itself would empty the file.
  struct Case {
    DWORD access;
    DWORD disposition;
    bool opens;
  } cases[] = {
      {GENERIC_READ, OPEN_EXISTING, true},
      {GENERIC_WRITE, OPEN_EXISTING, false},
      {GENERIC_ALL, OPEN_EXISTING, false},
      {GENERIC_READ, CREATE_ALWAYS, false},
      {GENERIC_READ | GENERIC_WRITE, TRUNCATE_EXISTING, false},
  };
  for (const Case& c : cases) {
    HANDLE h = CreateFileW(u"\\ro.txt", c.access, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << std::hex << c.access << " " << c.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    else EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(DeleteFileW(u"\\ro.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  std::string got;
  // Reading the text back shows that the refused CREATE_ALWAYS and TRUNCATE_EXISTING opens did not
  // empty the file before they failed.
  ASSERT_TRUE(GetFile(u"\\ro.txt", &got));
  EXPECT_EQ(got, "keep");
  // Attributes live with the file: they follow a rename.
  ASSERT_TRUE(MoveFileW(u"\\ro.txt", u"\\moved.txt"));
  EXPECT_EQ(GetFileAttributesW(u"\\moved.txt") & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(u"\\moved.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"\\moved.txt"));
  // New files take the attributes given at creation; folders report DIRECTORY.
  HANDLE h = CreateFileW(u"\\t.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"\\t.tmp"), DWORD(FILE_ATTRIBUTE_TEMPORARY));
  ASSERT_TRUE(CreateDirectoryW(u"\\d", nullptr));
  ASSERT_TRUE(SetFileAttributesW(u"\\d", FILE_ATTRIBUTE_HIDDEN));
  // DIRECTORY was not among the attributes set, yet it is reported: it follows from what the entry
  // is, and setting other attributes cannot drop it.
  EXPECT_EQ(GetFileAttributesW(u"\\d"), DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(u"\\"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(FsCalls, RomTreesReadAsInRomAndCannotChange) {
  ASSERT_EQ(::mkdir((fs_ + "/Windows").c_str(), 0755), 0);
  FILE* f = std::fopen((fs_ + "/Windows/core.dll").c_str(), "w");
  std::fputs("MZ", f);
  std::fclose(f);
  ASSERT_EQ(PlatSetDeviceSetting("rom_paths", "\\Windows"), 0);
  MakeDevice("unused");  // a device change brings the manager up again with the setting
  PlatAttachDevice(dev_.c_str());
  // core.dll was on the host before the manager came up with the setting, and it is found as ROM
  // under another case too. Files made later through the calls are not marked.
  DWORD a = GetFileAttributesW(u"\\windows\\CORE.DLL");
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(a & FILE_ATTRIBUTE_INROM);
  HANDLE r = CreateFileW(u"\\Windows\\core.dll", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(r, INVALID_HANDLE_VALUE);
  CloseHandle(r);
  EXPECT_EQ(CreateFileW(u"\\Windows\\core.dll", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(u"\\Windows\\core.dll"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetFileAttributesW(u"\\Windows\\core.dll", FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(MoveFileW(u"\\Windows\\core.dll", u"\\core.dll"));
  // New entries in a ROM tree are RAM files: ordinary, and they may change.
  ASSERT_TRUE(PutFile(u"\\Windows\\new.txt", "x"));
  EXPECT_EQ(GetFileAttributesW(u"\\Windows\\new.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(CreateDirectoryW(u"\\Windows\\ram", nullptr));
  ASSERT_TRUE(MoveFileW(u"\\Windows\\new.txt", u"\\Windows\\ram\\new.txt"));
  EXPECT_TRUE(DeleteFileW(u"\\Windows\\ram\\new.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"\\Windows\\ram"));
  // The folder still holds core.dll, yet the answer is access denied and not that it is not empty,
  // so the ROM rule has to be applied before the emptiness test.
  EXPECT_FALSE(RemoveDirectoryW(u"\\Windows"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CopyFileW(u"\\Windows\\core.dll", u"\\copy.dll", TRUE)) << "reading ROM is fine";
  // The ROM mark describes where the source lives, so it must not travel with the copied
  // attributes.
  EXPECT_EQ(GetFileAttributesW(u"\\copy.dll") & FILE_ATTRIBUTE_INROM, 0u);
}

TEST_F(FsCalls, ShareModesBetweenOpenHandles) {
  ASSERT_TRUE(PutFile(u"\\s.txt", "abc"));
  const DWORD R = GENERIC_READ, Wr = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  // Two opens agree only if the access of each is allowed by the share mode of the other. A writer
  // sharing reads, followed by a reader sharing reads, fails because the reader does not allow the
  // writer already there; adding FILE_SHARE_WRITE to the reader makes it pass. In the last row the
  // first handle has no access at all, so even share mode 0 on both sides causes no conflict.
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  } cases[] = {
      {R, SR, R, SR, true},          {R, SR, Wr, SR, false},        {R, 0, R, SR, false},
      {R, SR | SW, Wr, SR, true},    {Wr, SR, R, SR, false},        {Wr, SR, R, SR | SW, true},
      {Wr, SW, Wr, SW, true},        {R, SR, R, 0, false},          {0, 0, R, 0, true},
  };
  for (const Case& c : cases) {
    HANDLE a = CreateFileW(u"\\s.txt", c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // The second open uses another case, so conflicts have to be found by the file and not by the
    // spelling of its path.
    HANDLE b = CreateFileW(u"\\S.TXT", c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second)
        << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (b == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    else CloseHandle(b);
    // An open file cannot be deleted nor moved away.
    EXPECT_FALSE(DeleteFileW(u"\\s.txt"));
    // The second handle is closed or was never opened, so the first one alone blocks the delete.
    // In the last row even a handle without access is enough.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(u"\\s.txt", u"\\gone.txt"));
    CloseHandle(a);
  }
  // With the handles closed the delete goes through, which shows that neither the refused opens
  // nor the closed ones left a share record behind.
  EXPECT_TRUE(DeleteFileW(u"\\s.txt"));
}

TEST_F(FsCalls, MovesCopiesAndFolders) {
  ASSERT_TRUE(PutFile(u"\\a.txt", "A"));
  ASSERT_TRUE(PutFile(u"\\b.txt", "B"));
  // A move does not replace its target, and B.TXT counts as the existing b.txt.
  EXPECT_FALSE(MoveFileW(u"\\a.txt", u"\\B.TXT"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(MoveFileW(u"\\none.txt", u"\\c.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(MoveFileW(u"\\a.txt", u"\\nodir\\c.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // The new name finds the source itself here, so the check that refuses an existing target has to
  // let this case through.
  ASSERT_TRUE(MoveFileW(u"\\a.txt", u"\\A.txt")) << "a case-only rename";
  EXPECT_EQ(List(u"\\a.*"), std::vector<std::string>{"A.txt"});
  // The last argument asks the copy to fail if the target exists. With TRUE b.txt is kept, with
  // FALSE its text goes from B to A.
  EXPECT_FALSE(CopyFileW(u"\\A.txt", u"\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  ASSERT_TRUE(CopyFileW(u"\\A.txt", u"\\b.txt", FALSE));
  std::string got;
  ASSERT_TRUE(GetFile(u"\\b.txt", &got));
  EXPECT_EQ(got, "A");
  ASSERT_TRUE(PutFile(u"\\new.txt", "N"));
  // The file to be replaced comes first and the one that takes its place second, so b.txt ends up
  // with the text N and the name new.txt is gone.
  ASSERT_TRUE(DeleteAndRenameFileW(u"\\b.txt", u"\\new.txt"));
  ASSERT_TRUE(GetFile(u"\\b.txt", &got));
  EXPECT_EQ(got, "N");
  EXPECT_EQ(GetFileAttributesW(u"\\new.txt"), INVALID_FILE_ATTRIBUTES);
  // The file to be replaced has to exist, so this call cannot stand in for a plain rename.
  EXPECT_FALSE(DeleteAndRenameFileW(u"\\missing.txt", u"\\b.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // Folders: rename with contents, never into themselves; removal needs an empty folder.
  ASSERT_TRUE(CreateDirectoryW(u"\\d1", nullptr));
  ASSERT_TRUE(PutFile(u"\\d1\\in.txt", "I"));
  ASSERT_TRUE(MoveFileW(u"\\d1", u"\\d2"));
  ASSERT_TRUE(GetFile(u"\\d2\\in.txt", &got));
  EXPECT_FALSE(MoveFileW(u"\\d2", u"\\d2\\sub"));
  // With s in place the parent of the new name exists, so the refusal must come from noticing that
  // the target lies below the source and not from a missing folder.
  ASSERT_TRUE(CreateDirectoryW(u"\\d2\\s", nullptr));
  EXPECT_FALSE(MoveFileW(u"\\d2", u"\\d2\\s\\x")) << "nor further below themselves";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(RemoveDirectoryW(u"\\d2\\s"));
  EXPECT_FALSE(RemoveDirectoryW(u"\\d2"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(u"\\b.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
  ASSERT_TRUE(DeleteFileW(u"\\d2\\in.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"\\D2"));
  // The parent of \d2 is the root, which exists, so only the name itself is missing. In \nodir\x
  // the parent is missing, which gives the path error instead.
  EXPECT_FALSE(RemoveDirectoryW(u"\\d2"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(u"\\nodir\\x"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(FsCalls, SearchesMatchTheLastComponentOnly) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Sub", nullptr));
  for (const char* n : {"one.txt", "two.TXT", "three.log", "noext", "a1.txt"}) ASSERT_TRUE(PutFile(u"\\Sub\\" + W(n), "x"));
  // The pattern *.* also finds noext, so the dot does not have to be in the name. Wildcards count
  // only in the last component: \S*\* is a bad name although S* would match Sub.
  struct Case {
    const char16_t* pattern;
    std::vector<std::string> names;  // sorted
    DWORD error;                     // when nothing is found
  } cases[] = {
      {u"\\Sub\\*", {"a1.txt", "noext", "one.txt", "three.log", "two.TXT"}, 0},
      {u"\\Sub\\*.*", {"a1.txt", "noext", "one.txt", "three.log", "two.TXT"}, 0},
      {u"\\sub\\*.txt", {"a1.txt", "one.txt", "two.TXT"}, 0},
      {u"\\Sub\\?1.txt", {"a1.txt"}, 0},
      {u"\\Sub\\t*", {"three.log", "two.TXT"}, 0},
      {u"\\Sub\\ONE.TXT", {"one.txt"}, 0},
      {u"\\sub", {"Sub"}, 0},  // a name without wildcards finds that one entry, a folder too
      {u"\\Sub\\*.doc", {}, ERROR_FILE_NOT_FOUND},
      {u"\\Nope\\*", {}, ERROR_PATH_NOT_FOUND},
      {u"\\S*\\*", {}, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    std::vector<DWORD> attrs;
    std::vector<std::string> got = List(c.pattern, &attrs);
    // The last error is checked right after the search and only for empty results, before other
    // calls can replace it.
    if (c.names.empty()) {
      EXPECT_EQ(GetLastError(), c.error) << Narrow(c.pattern);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.names) << Narrow(c.pattern);
  }
  std::vector<DWORD> attrs;
  EXPECT_EQ(List(u"\\*", &attrs), std::vector<std::string>{"Sub"}) << "never . or ..";
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0], DWORD(FILE_ATTRIBUTE_DIRECTORY));
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(u"\\Sub\\one.txt", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.nFileSizeLow, 1u);
  // A search for an exact name yields its one entry and then ends like a wildcard search, with
  // ERROR_NO_MORE_FILES.
  EXPECT_FALSE(FindNextFileW(h, &d));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  // The first close ended the search, so the same handle must now be refused.
  EXPECT_FALSE(FindClose(h));
}

TEST_F(FsCalls, TempNamesFreeSpaceAndVolumeInfo) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  WCHAR name[MAX_PATH];
  // The return value is the number used in the name, and 0 means failure. As the first file stays
  // in place, the second call has to find another number.
  UINT u1 = GetTempFileNameW(u"\\Temp", u"krt", 0, name);
  ASSERT_NE(u1, 0u);
  std::string first = Narrow(name);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(first.rfind("\\Temp\\krt", 0), 0u) << first;
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES) << "unique 0 creates the file";
  UINT u2 = GetTempFileNameW(u"\\Temp", u"krt", 0, name);
  EXPECT_NE(u2, u1);
  // A number given by the caller goes into the name as hex digits after the prefix, and the same
  // number is returned.
  EXPECT_EQ(GetTempFileNameW(u"\\Temp", u"x", 0x1234, name), 0x1234u);
  EXPECT_EQ(Narrow(name), "\\Temp\\x1234.TMP");
  EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES) << "a given number creates nothing";
  EXPECT_EQ(GetTempFileNameW(u"\\NoSuch", u"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  ULARGE_INTEGER freeBytes, total, totalFree;
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Temp", &freeBytes, &total, &totalFree));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(freeBytes.QuadPart, total.QuadPart);
  CE_VOLUME_INFO info;
  // The caller states the size of the structure before the call, so the field must be filled in
  // first.
  info.cbSize = sizeof info;
  ASSERT_TRUE(CeGetVolumeInfoW(u"\\", CeVolumeInfoLevelStandard, &info));
  EXPECT_GT(info.dwBlockSize, 0u);
  EXPECT_EQ(info.dwAttributes & CE_VOLUME_ATTRIBUTE_REMOVABLE, 0u);
  WCHAR tmp[16];
  EXPECT_EQ(GetTempPathW(16, tmp), 6u);
  EXPECT_EQ(Narrow(tmp), "\\Temp\\");
}

TEST_F(FsCalls, StorageCardsMountAndEjectAtRunTime) {
  std::string host = ScratchDir("card");
  FILE* f = std::fopen((host + "/onCard.txt").c_str(), "w");
  std::fputs("card data", f);
  std::fclose(f);
  WIN32_FIND_DATAW d;
  EXPECT_EQ(FindFirstFlashCard(&d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  // The setting is a list of NAME=FOLDER parts divided by semicolons, and the second card leaves
  // its folder empty. The running manager is then told to apply the list by PlatFsCardsChanged.
  ASSERT_EQ(PlatSetDeviceSetting("storage_cards", ("Storage Card=" + host + ";Storage Card2=").c_str()), 0);
  ASSERT_EQ(PlatFsCardsChanged(), 0);
  std::vector<DWORD> attrs;
  std::vector<std::string> names = List(u"\\*", &attrs);
  ASSERT_EQ(names, (std::vector<std::string>{"Storage Card", "Storage Card2"}));
  EXPECT_EQ(attrs[0], 0x110u);
  EXPECT_EQ(GetFileAttributesW(u"\\storage card"), 0x110u);
  std::string got;
  ASSERT_TRUE(GetFile(u"\\Storage Card\\ONCARD.TXT", &got));
  EXPECT_EQ(got, "card data");
  ASSERT_TRUE(PutFile(u"\\Storage Card2\\new.txt", "2"));
  EXPECT_EQ(ReadHost(dev_ + "/cards/Storage Card2/new.txt"), "2") << "an unnamed folder is DEVICE/cards/NAME";
  // The card search reports the cards in the order of the setting and gives the same attributes as
  // the listing of the root.
  HANDLE c = FindFirstFlashCard(&d);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Narrow(d.cFileName), "Storage Card");
  EXPECT_EQ(d.dwFileAttributes, 0x110u);
  ASSERT_TRUE(FindNextFlashCard(c, &d));
  EXPECT_EQ(Narrow(d.cFileName), "Storage Card2");
  EXPECT_FALSE(FindNextFlashCard(c, &d));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  FindClose(c);
  CE_VOLUME_INFO info;
  info.cbSize = sizeof info;
  ASSERT_TRUE(CeGetVolumeInfoW(u"\\Storage Card", CeVolumeInfoLevelStandard, &info));
  EXPECT_TRUE(info.dwAttributes & CE_VOLUME_ATTRIBUTE_REMOVABLE);
  // Configured sizes: the root and the cards apart; a bad value keeps the host's figures.
  ULARGE_INTEGER hostFree, hostTotal;
  // Taken while no sizes are configured, as the baseline for the rows that must fall back to the
  // host.
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Storage Card", &hostFree, &hostTotal, nullptr));
  struct Space {
    const char* disk;
    const char* card;
    const char16_t* path;
    uint64_t total, free;  // 0 total: the host's figures
  };
  // Values are total/free in bytes. A path to a file answers for the volume that holds it, and
  // disk_space does not reach a card. The last three rows are refused for a free part above the
  // total, a negative number and text after the number.
  const Space spaces[] = {
      {"", "8000000/1000", u"\\Storage Card2\\new.txt", 8000000, 1000},
      {"64000000/32000000", "", u"\\", 64000000, 32000000},
      {"64000000/32000000", "", u"\\Storage Card", 0, 0},
      {"", "5000/6000", u"\\Storage Card", 0, 0},
      {"", "-5/1", u"\\Storage Card", 0, 0},
      {"", "12/3x", u"\\Storage Card", 0, 0},
  };
  for (const Space& c : spaces) {
    // Both settings are written for each row, so nothing carries over from the row before. They
    // apply to the next query without announcing a card change.
    ASSERT_EQ(PlatSetDeviceSetting("disk_space", c.disk), 0);
    ASSERT_EQ(PlatSetDeviceSetting("card_space", c.card), 0);
    ULARGE_INTEGER fr, tot, tf;
    ASSERT_TRUE(GetDiskFreeSpaceExW(c.path, &fr, &tot, &tf)) << c.disk << c.card;
    if (c.total) {
      EXPECT_EQ(tot.QuadPart, c.total) << c.disk << c.card;
      EXPECT_EQ(fr.QuadPart, c.free) << c.disk << c.card;
      EXPECT_EQ(tf.QuadPart, c.free) << c.disk << c.card;
    } else {
      // Only the total is compared with the baseline, because free space on a running host may
      // change between the two calls.
      EXPECT_EQ(tot.QuadPart, hostTotal.QuadPart) << c.disk << c.card;
    }
  }
  ASSERT_EQ(PlatSetDeviceSetting("disk_space", ""), 0);
  ASSERT_EQ(PlatSetDeviceSetting("card_space", ""), 0);
  // The card root cannot be removed or renamed; a cross-volume move copies and deletes.
  EXPECT_FALSE(RemoveDirectoryW(u"\\Storage Card"));
  ASSERT_TRUE(MoveFileW(u"\\Storage Card\\onCard.txt", u"\\fromCard.txt"));
  ASSERT_TRUE(GetFile(u"\\fromCard.txt", &got));
  EXPECT_EQ(got, "card data");
  struct stat st;
  // A move between volumes that copied but kept the source would pass the reads above, so the host
  // folder is checked for the old file.
  EXPECT_NE(::stat((host + "/onCard.txt").c_str(), &st), 0);
  // Eject: an open file on the card is closed, the card leaves searches and the list.
  HANDLE open = CreateFileW(u"\\Storage Card\\held.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  ASSERT_EQ(PlatSetDeviceSetting("storage_cards", ""), 0);
  ASSERT_EQ(PlatFsCardsChanged(), 0);
  // The file moved to the root earlier outlives the card, and both card names are gone.
  EXPECT_EQ(List(u"\\*"), std::vector<std::string>{"fromCard.txt"});
  EXPECT_EQ(FindFirstFlashCard(&d), INVALID_HANDLE_VALUE);
  DWORD n;
  // The handle was valid until the eject and must now be refused, not go on writing into the
  // card's host folder.
  EXPECT_FALSE(WriteFile(open, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(open);
  EXPECT_EQ(GetFileAttributesW(u"\\Storage Card\\held.txt"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
