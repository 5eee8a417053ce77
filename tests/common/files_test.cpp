// File calls: open modes, reads and writes, positions, information and attributes.
#include <string.h>
#include "common_fixture.h"

using FilesTest = CmnDeviceTest;

// Drives the file calls through device paths and checks the outcome from the host side with
// WriteHost, ReadHost and HostExists, so the library is not its own witness. Failures are checked
// by their return value and mostly by the error code, which differs by kind of operation. Each
// test gets a fresh device folder from the fixture, so files do not carry over from one test to
// another.
TEST_F(FilesTest, OpenModes) {
  WriteHost("existing.txt", "hello");
  struct Case {
    const char* name;
    const WCHAR* path;
    int flags;
    bool opens;
  } cases[] = {
      {"read an existing file", u"\\existing.txt", CMN_FILE_READ, true},
      {"read a missing file", u"\\missing.txt", CMN_FILE_READ, false},
      {"write creates", u"\\created.txt", CMN_FILE_WRITE, true},
      {"write into a missing folder", u"\\nofolder\\x.txt", CMN_FILE_WRITE, false},
  };
  for (const Case& c : cases) {
    CmnSetLastError(0);
    CmnFileHandle f = CmnFileOpen(c.path, c.flags);
    EXPECT_EQ(c.opens, f != 0) << c.name;
    if (f)
      CmnFileClose(f);
    else
      EXPECT_EQ(CMN_ERR_FILE_OPEN, CmnGetLastError()) << c.name;
  }
  // Opening for writing keeps what the file held.
  CmnFileHandle f = CmnFileOpen(u"\\existing.txt", CMN_FILE_READ | CMN_FILE_WRITE);
  ASSERT_NE(0u, f);
  CmnFileClose(f);
  EXPECT_EQ("hello", ReadHost("existing.txt"));
}

TEST_F(FilesTest, ReadWriteSeekTellTruncate) {
  CmnFileHandle f = CmnFileOpen(u"\\data.bin", CMN_FILE_READ | CMN_FILE_WRITE);
  ASSERT_NE(0u, f);
  EXPECT_EQ(10, CmnFileWrite(f, "0123456789", 10));
  EXPECT_EQ(10, CmnFileTell(f));
  struct Case {
    // Each row starts where the previous one ended, in a file of 10 bytes: 2 from the start, 2 + 3
    // = 5, 10 - 4 = 6. The unknown origin 7 acts like the end and gives 10; a position before the
    // start is refused.
    int offset, origin, position;
  } seeks[] = {{2, 0, 2}, {3, 1, 5}, {-4, 2, 6}, {0, 7, 10}, {-1, 0, -1}};
  for (auto c : seeks) EXPECT_EQ(c.position, CmnFileSeek(f, c.offset, c.origin)) << c.offset << "/" << c.origin;
  EXPECT_EQ(CMN_ERR_FILE_SEEK, CmnGetLastError());
  // Reading 3 bytes from 4 leaves the position at 7, beyond the cut that follows.
  CmnFileSeek(f, 4, 0);
  char buf[16] = {0};
  EXPECT_EQ(3, CmnFileRead(f, buf, 3));
  EXPECT_STREQ("456", buf);
  EXPECT_EQ(0, CmnFileTruncate(f, 6));
  // Truncating also moves the position to the new end, so the next read finds nothing and returns
  // 0, which is not an error.
  EXPECT_EQ(6, CmnFileTell(f));
  EXPECT_EQ(0, CmnFileRead(f, buf, 4));
  EXPECT_EQ(-1, CmnFileTruncate(f, -1));
  EXPECT_EQ(CMN_ERR_FILE_TRUNCATE, CmnGetLastError());
  EXPECT_EQ(-1, CmnFileRead(f, buf, -1));
  EXPECT_EQ(CMN_ERR_FILE_READ, CmnGetLastError());
  CmnFileClose(f);
  // Compared after the close; the refused truncate and read have changed nothing.
  EXPECT_EQ("012345", ReadHost("data.bin"));
  // Handle 0 is what a failed open returns, and the calls must refuse it.
  EXPECT_EQ(-1, CmnFileRead(0, buf, 1));
  EXPECT_EQ(-1, CmnFileWrite(0, buf, 1));
  EXPECT_EQ(CMN_ERR_FILE_WRITE, CmnGetLastError());
  EXPECT_EQ(-1, CmnFileTell(0));
  EXPECT_EQ(CMN_ERR_FILE_TELL, CmnGetLastError());
}

TEST_F(FilesTest, DeleteMoveCopy) {
  WriteHost("a.txt", "A");
  WriteHost("b.txt", "B");
  // Copy and move differ on an existing target: copy overwrites it, move fails and leaves the
  // source, which the next move still finds.
  EXPECT_EQ(0, CmnFileCopy(u"\\a.txt", u"\\b.txt"));  // replaces
  EXPECT_EQ("A", ReadHost("b.txt"));
  EXPECT_EQ(-1, CmnFileMove(u"\\a.txt", u"\\b.txt"));  // a move onto a file fails
  EXPECT_EQ(CMN_ERR_FILE_MOVE, CmnGetLastError());
  EXPECT_EQ(0, CmnFileMove(u"\\a.txt", u"\\c.txt"));
  EXPECT_EQ(0, CmnFileDelete(u"\\c.txt"));
  EXPECT_EQ(-1, CmnFileDelete(u"\\c.txt"));
  EXPECT_EQ(CMN_ERR_FILE_DELETE, CmnGetLastError());
  EXPECT_EQ(-1, CmnFileCopy(u"\\nothing", u"\\d.txt"));
  EXPECT_EQ(CMN_ERR_FILE_COPY, CmnGetLastError());
  EXPECT_EQ(0, CmnDirCreate(u"\\newdir"));
  // Creating a folder that exists is an error, not a silent success.
  EXPECT_EQ(-1, CmnDirCreate(u"\\newdir"));
  EXPECT_EQ(CMN_ERR_DIR_CREATE, CmnGetLastError());
}

TEST_F(FilesTest, Information) {
  WriteHost("Windows/file.txt", "12345");
  // A folder is found with or without its closing backslash and in any case of letters, and
  // reports size 0. The empty path is refused and does not stand for the root.
  struct Case {
    const WCHAR* path;
    int result;
    bool folder;
    uint32_t size;
  } cases[] = {
      {u"\\", 0, true, 0},
      {u"\\Windows\\", 0, true, 0},
      {u"\\windows", 0, true, 0},
      {u"\\Windows\\file.txt", 0, false, 5},
      {u"\\Windows\\missing", -1, false, 0},
      {u"", -1, false, 0},
  };
  for (const Case& c : cases) {
    CmnFileInfo info;
    // Filled with a pattern so that a field the call forgets to write does not pass as zero.
    memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(c.result, CmnFileGetInfo(c.path, &info)) << A(c.path);
    if (c.result != 0) {
      EXPECT_EQ(CMN_ERR_FILE_INFO, CmnGetLastError());
      continue;
    }
    EXPECT_EQ(c.folder, CmnIsDirectoryAttr(info.attributes) == 1) << A(c.path);
    EXPECT_EQ(c.size, info.size) << A(c.path);
  }
  CmnFileInfo info;
  ASSERT_EQ(0, CmnFileGetInfo(u"\\Windows\\file.txt", &info));
  CmnTimeRecord now;
  // Only the year is compared, as the clock moves on between the write and this call.
  CmnGetLocalTime(&now);
  EXPECT_EQ(now.year, info.lastWrite.year) << "last write in local time";
  // A path one unit too long would be cut to an existing name: it is refused instead.
  std::u16string longPath = u"\\Windows\\file.txt" + std::u16string(CMN_PATH_MAX, u'x');
  EXPECT_EQ(-1, CmnFileGetInfo(longPath.c_str(), &info));
}

TEST_F(FilesTest, AttributesAndForceDelete) {
  uint32_t attrs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  // The second argument names what to clear and the third what to set. Hidden has to survive each
  // of these edits.
  CmnFileEditAttributes(&attrs, CMN_ATTR_MASK_READONLY, 0);
  EXPECT_EQ((uint32_t)FILE_ATTRIBUTE_HIDDEN, attrs);
  CmnFileEditAttributes(&attrs, 1, 1);  // only the read-only mask bit counts
  EXPECT_EQ((uint32_t)FILE_ATTRIBUTE_HIDDEN, attrs);
  CmnFileEditAttributes(&attrs, 0, CMN_ATTR_MASK_READONLY);
  EXPECT_EQ((uint32_t)(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), attrs);

  WriteHost("ro.txt", "x");
  ASSERT_EQ(0, CmnFileSetAttributes(u"\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // Setting the attributes a file already has counts as success.
  EXPECT_EQ(0, CmnFileSetAttributes(u"\\ro.txt", FILE_ATTRIBUTE_READONLY));  // unchanged
  // Read-only blocks the plain delete, and the forced one gets past it.
  EXPECT_EQ(-1, CmnFileDelete(u"\\ro.txt"));
  EXPECT_EQ(0, CmnFileForceDelete(u"\\ro.txt"));
  EXPECT_FALSE(HostExists("ro.txt"));
  EXPECT_EQ(-1, CmnFileForceDelete(u"\\ro.txt"));
  // On a missing file the forced delete reports the information error, not the delete error.
  EXPECT_EQ(CMN_ERR_FILE_INFO, CmnGetLastError());
  EXPECT_EQ(-1, CmnFileSetAttributes(u"\\ro.txt", 0));
  EXPECT_EQ(CMN_ERR_FILE_ATTRIBUTES, CmnGetLastError());
}

TEST_F(FilesTest, LineReaderOverAFile) {
  WriteHost("lines.txt", "one\r\ntwo\nthree");
  CmnFileHandle f = CmnFileOpen(u"\\lines.txt", CMN_FILE_READ);
  ASSERT_NE(0u, f);
  // Smaller than the first line, whose "one\r\n" takes 5 bytes, so a line has to be put together
  // from several refills.
  uint8_t ring[4];
  CmnLineReader reader;
  CmnLineReaderInit(&reader, (void*)f, CmnLineReaderReadFile, ring, sizeof(ring), 0);
  char line[16];
  ASSERT_NE(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_STREQ("one", line);
  ASSERT_NE(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_STREQ("two", line);
  // "three" has no line end, so it is not handed out as a line; the reader reports the end of the
  // data.
  EXPECT_EQ(nullptr, CmnLineReaderGetLine(&reader, line, sizeof(line), nullptr, nullptr));
  EXPECT_EQ(CMN_ERR_END_OF_DATA, CmnGetLastError());
  CmnFileClose(f);
}
