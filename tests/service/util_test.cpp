// The service's utilities: shortening, bounded substitution, 64-bit time arithmetic, the
// registry value types and the single-instance mutex.
#include <gtest/gtest.h>

#include <string>

#include "qnzplat/platform.h"
#include "service_device.h"
#include "util/app_events.h"
#include "util/app_registry.h"
#include "util/app_text.h"
#include "util/app_time.h"

namespace {

// Calls the utility functions directly and compares what they return and write with literal
// expectations. The shortening, substitution and time-difference tests need no device, while the
// UtilDevice tests run on the service fixture because they use device settings, the registry or
// named objects. S turns a null result into the text "<null>", so a refused call fails a
// comparison instead of crashing the string constructor. Time fills a SYSTEMTIME without checking
// ranges, which lets a test build an impossible date on purpose.
std::u16string S(const WCHAR* p) { return p ? std::u16string(p) : std::u16string(u"<null>"); }

TEST(ShortenText, ModesWidthsAndRefusals) {
  const WCHAR* text = u"abcdefghijklmnopqrst";  // 20
  struct Case {
    // The width counts the terminator. Width 10 gives nine characters, such as three dots and
    // "opqrst"; the 20-letter text stays whole only from width 21, and at 20 it becomes 16 letters
    // and the dots.
    size_t width;
    // Mode 0 cuts the front, 1 the end and 2 the middle; 7 is refused. Width 4 has room for the
    // dots alone, and 3 is refused because dots and terminator need four units.
    int mode;
    const char16_t* want;
  } const cases[] = {
      {10, 0, u"...opqrst"}, {10, 1, u"abcdef..."}, {10, 2, u"abc...rst"}, {21, 1, u"abcdefghijklmnopqrst"},
      {20, 1, u"abcdefghijklmnop..."}, {4, 2, u"..."}, {3, 1, nullptr}, {10, 7, nullptr},
  };
  for (const Case& c : cases) {
    // The preset text shows that a refused call leaves the buffer alone as well as returning null.
    WCHAR out[32] = u"untouched";
    WCHAR* r = ShortenText(out, text, c.width, c.mode);
    SCOPED_TRACE(testing::Message() << "width " << c.width << " mode " << c.mode);
    if (!c.want) {
      EXPECT_EQ(nullptr, r);
      EXPECT_EQ(std::u16string(u"untouched"), out);
    } else {
      EXPECT_EQ(std::u16string(c.want), S(r));
      EXPECT_LE(S(r).size(), c.width - 1);
    }
  }
}

TEST(ShortenPath, KeepsFileNameAndWholeFolders) {
  struct Case {
    const char16_t* path;
    // Here too the terminator counts. With "\Sub" the third path shortens to 19 characters, which
    // fits width 20 but not 18, so the whole folder goes and 15 remain. When the file name itself
    // is too long, the middle is cut: 8 + 3 + 8 = 19.
    size_t width;
    const char16_t* want;
  } const cases[] = {
      {u"\\Storage Card\\Folder\\Sub\\file.exe", 25, u"\\...\\Folder\\Sub\\file.exe"},
      {u"\\Storage Card\\Folder\\Sub\\file.exe", 40, u"\\Storage Card\\Folder\\Sub\\file.exe"},
      {u"\\a\\Folder\\Sub\\file.exe", 18, u"\\a\\...\\file.exe"},
      {u"\\a\\Folder\\Sub\\file.exe", 20, u"\\a\\...\\Sub\\file.exe"},
      {u"\\Storage Card\\averyveryverylongname.exe", 20, u"\\Storage...name.exe"},
  };
  for (const Case& c : cases) {
    WCHAR out[64];
    SCOPED_TRACE(PlatWideToUtf8(c.path));
    WCHAR* r = ShortenPath(out, c.path, c.width);
    EXPECT_EQ(std::u16string(c.want), S(r));
    EXPECT_LE(S(r).size(), c.width - 1);
  }
  WCHAR out[8];
  // Width 3 is refused even though "\x" and its terminator would fit in it.
  EXPECT_EQ(nullptr, ShortenPath(out, u"\\x", 3));
}

TEST(FormatStrings, SubstitutesAndCutsToTheBuffer) {
  WCHAR out[16];
  EXPECT_EQ(0, FormatStrings(out, 16, u"%s=%s!", {u"key", u"val"}));
  EXPECT_EQ(std::u16string(u"key=val!"), out);
  // Texts from files and resources may be long: cut, terminated, reported.
  WCHAR small[8] = {0};
  small[7] = u'Z';
  // The size passed is one less than the array, so small[7] acts as a guard. Six characters and
  // the terminator fill the seven units, and the return of 1 reports the cut.
  EXPECT_EQ(1, FormatStrings(small, 7, u"[%s]", {u"\\Storage Card\\very long path.exe"}));
  EXPECT_EQ(std::u16string(u"[\\Stor"), small);
  EXPECT_EQ(u'Z', small[7]) << "nothing written past the size";
  EXPECT_EQ(0, FormatStrings(out, 16, u"%s and %s", {u"one"}));
  EXPECT_EQ(std::u16string(u"one and "), out) << "a missing text is empty";
  EXPECT_EQ(-1, FormatStrings(nullptr, 16, u"%s", {u"x"}));
  EXPECT_EQ(-1, FormatStrings(out, 0, u"%s", {u"x"}));
}

SYSTEMTIME Time(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME t{};
  t.wYear = (WORD)y;
  t.wMonth = (WORD)mo;
  t.wDay = (WORD)d;
  t.wHour = (WORD)h;
  t.wMinute = (WORD)mi;
  t.wSecond = (WORD)s;
  return t;
}

TEST(Times, DifferencesAndSumsStayExactFarApart) {
  SYSTEMTIME a = Time(2007, 1, 3, 4, 5, 6), b = Time(2007, 1, 3, 4, 5, 0);
  int64_t ms = 0;
  // The result is the first time minus the second, so swapping the arguments below flips the sign.
  ASSERT_TRUE(SystemTimeDiffMs(&a, &b, &ms));
  EXPECT_EQ(6000, ms);
  // Beyond the ~29 years where multiplying first overflowed: the sign stays right.
  SYSTEMTIME old = Time(1601, 1, 2), late = Time(9000, 1, 1);
  ASSERT_TRUE(SystemTimeDiffMs(&late, &old, &ms));
  EXPECT_GT(ms, 0);
  EXPECT_EQ(2702428LL * 86400 * 1000, ms);
  ASSERT_TRUE(SystemTimeDiffMs(&old, &late, &ms));
  EXPECT_LT(ms, 0);
  // Garbage records are failures, not times.
  SYSTEMTIME bad = Time(2007, 13, 40);
  EXPECT_FALSE(SystemTimeDiffMs(&bad, &b, &ms));
  SYSTEMTIME t = Time(2007, 1, 1);
  ASSERT_TRUE(SystemTimeAddSeconds(&t, 40LL * 365 * 86400));  // past 32-bit seconds x 10^7
  // 40 x 365 days leaves out the ten leap days from 2008 to 2044, so the sum ends in December 2046
  // and not in 2047.
  EXPECT_EQ(2046, t.wYear);
  ASSERT_TRUE(SystemTimeAddSeconds(&t, -40LL * 365 * 86400));
  EXPECT_EQ(2007, t.wYear);
  EXPECT_EQ(1, t.wMonth);
  SYSTEMTIME keep = Time(2007, 1, 1);
  // Five hundred years back from 2007 lies before 1601, where Windows file time begins.
  EXPECT_FALSE(SystemTimeAddSeconds(&keep, -500LL * 365 * 86400));
  EXPECT_EQ(2007, keep.wYear) << "unchanged on failure";
  EXPECT_FALSE(SystemTimeAddSeconds(&bad, 1));
}

class UtilDevice : public ServiceDevice {};

TEST_F(UtilDevice, FormatDateTimePartsAreLocal) {
  PlatSetDeviceSetting("tz_bias", "-60");  // local = UTC + 1 h
  // The record is in UTC. One hour ahead, 23:30 on the 3rd becomes 00:30 on the 4th, so the date
  // part has to be converted along with the time.
  CmnTimeRecord r{2007, 1, 3, 23, 30, 0};
  WCHAR out[64];
  FormatDateTime(&r, out, 64, 0, 0);
  EXPECT_EQ(std::u16string(u"2007/01/04 00:30:00"), out);
  FormatDateTime(&r, out, 64, 0, 1);
  EXPECT_EQ(std::u16string(u"2007/01/04"), out);
  // A fourth argument of 1 leaves the time in UTC. The fifth picks the part: 0 both, 1 the date, 2
  // the time.
  FormatDateTime(&r, out, 64, 1, 2);
  EXPECT_EQ(std::u16string(u"23:30:00"), out);
  WCHAR small[6];
  FormatDateTime(&r, small, 6, 1, 0);
  EXPECT_EQ(5u, std::u16string(small).size());
}

TEST_F(UtilDevice, RegistryValuesAreReadOnlyAsTheirType) {
  EXPECT_TRUE(SetProductString(u"Text", u"hello"));
  EXPECT_TRUE(SetProductDword(u"Number", 7));
  DWORD v = 0;
  EXPECT_TRUE(GetProductDword(u"Number", &v));
  EXPECT_EQ(7u, v);
  EXPECT_FALSE(GetProductDword(u"Text", &v));
  WCHAR buf[4];
  EXPECT_TRUE(GetProductString(u"Text", buf, 4));
  EXPECT_EQ(std::u16string(u"hel"), buf) << "cut and terminated";
  EXPECT_FALSE(GetProductString(u"Number", buf, 4));
  EXPECT_TRUE(DeleteProductValue(u"Number"));
  EXPECT_FALSE(GetProductDword(u"Number", &v));

  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\KRT\\ENV", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &k, nullptr));
  DWORD d = 0x00410041;  // reads as "AA" without a terminator when taken for text
  RegSetValueExW(k, u"Dword", 0, REG_DWORD, (const BYTE*)&d, 4);
  const WCHAR raw[3] = {u'x', u'y', u'z'};  // stored without its terminator
  RegSetValueExW(k, u"Raw", 0, REG_SZ, (const BYTE*)raw, sizeof raw);
  RegCloseKey(k);
  WCHAR out[8];
  EXPECT_FALSE(ReadEngineEnvValue(u"Dword", out, 8));
  // With no zero left in the buffer, the terminator after "xyz" must come from the read itself.
  for (WCHAR& c : out) c = u'#';
  EXPECT_TRUE(ReadEngineEnvValue(u"Raw", out, 8));
  EXPECT_EQ(std::u16string(u"xyz"), out);
  EXPECT_TRUE(ReadEngineEnvValue(u"Raw", out, 3));
  EXPECT_EQ(std::u16string(u"xy"), out);
}

TEST_F(UtilDevice, SingleInstanceMutexIsKeptByTheFirst) {
  EXPECT_EQ(0, AcquireSingleInstanceMutex(u"TestInstanceMutex"));
  // A repeat within the same process already counts as a second instance.
  EXPECT_EQ(1, AcquireSingleInstanceMutex(u"TestInstanceMutex"));
  HANDLE e = EventCreateNamed(u"TestNamedEvent");
  HANDLE again = EventCreateNamed(u"TestNamedEvent");
  ASSERT_NE(nullptr, again);
  // Setting the event through the second handle and waiting on the first proves that both name one
  // object.
  EventSet(again);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0)) << "manual reset";
  EXPECT_TRUE(EventResetChecked(e));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
  HandleClose(again);
  HandleClose(e);
}

}  // namespace
