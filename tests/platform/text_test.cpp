// Wide text helpers, the bounded formatter and the UTF-8 <-> UTF-16 conversions.
#include <gtest/gtest.h>

#include <string>

#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"

namespace {

// Runs the formatter, the string helpers and the UTF conversions mostly over tables of input and
// expected text; no device is needed. F formats into a fixed buffer of 64 units and also checks
// that the returned count matches the text, so the format table tests the return value as well.
// The short-buffer tests put a mark just past the size they pass, to show that writing stops
// there.
template <typename... Args>
std::u16string F(const char16_t* fmt, Args... args) {
  WCHAR out[64];
  int n = WStrFormat(out, 64, fmt, args...);
  EXPECT_EQ((int)WStrLen(out), n);
  return out;
}

TEST(WideFormat, ConversionsTheProductUses) {
  // A width includes the sign, so -7 under %04d has room for just two zeros.
  const struct {
    std::u16string got;
    const char16_t* want;
  } cases[] = {
      {F(u"%d|%i", -12, 34), u"-12|34"},
      {F(u"%u", 0xFFFFFFFFu), u"4294967295"},
      {F(u"%x/%X", 0xBEEFu, 0xBEEFu), u"beef/BEEF"},
      {F(u"0x%08x", 0xBEEFu), u"0x0000beef"},
      {F(u"%04d", 7), u"0007"},
      {F(u"%04d", -7), u"-007"},
      {F(u"[%5s][%-5s]", u"ab", u"ab"), u"[   ab][ab   ]"},
      {F(u"%ls", u"wide"), u"wide"},
      {F(u"%hs", "narrow"), u"narrow"},
      {F(u"%c%%", 'Z'), u"Z%"},
      {F(u"%lld", -9000000000LL), u"-9000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.want), c.got);
}

TEST(WideFormat, CutTextIsTerminatedAndReported) {
  WCHAR out[6];
  for (WCHAR& c : out) c = u'#';
  // Five units hold four characters and the terminator, so "abc-12345" is cut after the dash.
  EXPECT_EQ(-1, WStrFormat(out, 5, u"%s-%d", u"abc", 12345));
  EXPECT_EQ(std::u16string(u"abc-"), out);
  EXPECT_EQ(u'#', out[5]);  // nothing past the size given
  EXPECT_EQ(-1, WStrFormat(out, 0, u"x"));
}

TEST(WideStrings, CaseInsensitiveCompareAndBoundedCopy) {
  // Case folding must reach accented letters, not just ASCII.
  EXPECT_EQ(0, WStrICmp(u"\\Program Files\\ÉTÉ", u"\\program files\\été"));
  EXPECT_NE(0, WStrICmp(u"abc", u"abd"));
  EXPECT_LT(WStrICmp(u"ab", u"abc"), 0);
  // The first nine characters match apart from case; the rest is not compared.
  EXPECT_EQ(0, WStrNICmp(u"KVORN.exe", u"kvorn.EXE.bak", 9));
  WCHAR buf[4];
  EXPECT_EQ(3u, WStrCopyN(buf, u"abcdef", 4));
  EXPECT_EQ(std::u16string(u"abc"), buf);
  WCHAR cat[6] = u"ab";
  // The size is the whole buffer, not the room left: two characters present, three added and the
  // terminator fill six.
  WStrCat(cat, 6, u"cdefgh");
  EXPECT_EQ(std::u16string(u"abcde"), cat);
  EXPECT_EQ(std::u16string(u"\\d"), WStrRChr(u"a\\b\\c\\d", u'\\'));
  EXPECT_EQ(nullptr, WStrChr(u"abc", u'x'));
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string wide;
};

TEST(Utf, RoundTripsValidText) {
  const Utf8Case cases[] = {
      {"ascii", "kvorn.exe", u"kvorn.exe"},
      {"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.wide, PlatUtf8ToWide(c.utf8));
    EXPECT_EQ(c.utf8, PlatWideToUtf8(c.wide));
  }
}

TEST(Utf, InvalidInputBecomesReplacementOrFailsOnRequest) {
  // The number of replacements matters: a cut-off sequence gives one for its two bytes, the
  // overlong pair gives one per byte, and the encoded surrogate one for all three. The first
  // literal is split because "b" would otherwise be read as part of the hex escape.
  const Utf8Case cases[] = {
      {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
      {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.wide, PlatUtf8ToWide(c.utf8));
    WCHAR out[16];
    // Cleared so that the code checked below must come from this call.
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(), (int)c.utf8.size(), out, 16));
    EXPECT_EQ((DWORD)ERROR_NO_UNICODE_TRANSLATION, GetLastError());
  }
  // The array has no terminator, so the length is passed along.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ("a\xEF\xBF\xBD" "b", PlatWideToUtf8(std::u16string(lone, 3)));
}

TEST(Utf, SizeQueryAndShortBuffers) {
  // Length query counts the terminator when the source length is -1.
  EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9" "ab", -1, nullptr, 0));
  // Three bytes for the euro sign, two letters and the terminator make 6.
  EXPECT_EQ(6, WideCharToMultiByte(CP_UTF8, 0, u"\u20ACab", -1, nullptr, 0, nullptr, nullptr));
  char narrow[8];
  memset(narrow, '#', sizeof narrow);
  SetLastError(0);
  // The euro sign needs three bytes; two are given: nothing is written past them.
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 2, nullptr, nullptr));
  EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ('#', narrow[2]);
  WCHAR wide[4];
  wide[1] = u'#';
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, wide, 1));  // a pair needs two units
  EXPECT_EQ(u'#', wide[1]);
}

}  // namespace
