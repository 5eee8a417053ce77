// The engine's formatter, text routines and UTF-7 names.
#include <gtest/gtest.h>

#include <string>

#include "base/zd_text.h"

namespace {

// Unchecked front door to the formatter, so that conversions the compiler would flag
// (they are the point of some cases) can be written.
int Format(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = ZdVsnprintf(out, size, format, args);
  va_end(args);
  return r;
}

// The text is held as std::string because F formats into a local buffer that is gone once it
// returns.
struct FormatCase {
  const char* label;
  std::string produced;
  const char* expected;
};

// Copies the formatted text out of a 128-byte stack buffer, so an expected text has to stay under
// 128 characters. The formatter's return value is dropped here; the ZdSnprintf test covers it.
std::string F(const char* format, ...) {
  char out[128];
  va_list args;
  va_start(args, format);
  ZdVsnprintf(out, sizeof(out), format, args);
  va_end(args);
  return out;
}

TEST(ZdFormat, Conversions) {
  const FormatCase cases[] = {
      {"hex is eight digits", F("%x", 255u), "000000ff"},
      {"negative decimal", F("%d", -5), "-5"},
      {"int minimum", F("%i", INT32_MIN), "-2147483648"},
      {"unsigned", F("%u", 4294967295u), "4294967295"},
      {"percent", F("100%%"), "100%"},
      {"unknown conversion copied", F("%q"), "%q"},
      {"width copied, no argument used", F("%5d|%d", 7), "%5d|7"},
      {"long reads a 64-bit long", F("%ld", -9000000000L), "-9000000000"},
      {"long unsigned", F("%lu", 18446744073709551615UL), "18446744073709551615"},
      {"long hex of a 32-bit value keeps 8 digits", F("%lx", 255UL), "000000ff"},
      {"long hex of a 64-bit value is not cut", F("%lx", 0x123456789abUL), "00000123456789ab"},
      {"%l followed by another letter copied", F("%lq%d", 3), "%lq3"},
      {"trailing percent", F("ab%"), "ab%"},
      {"text", F("<%s>", "x y"), "<x y>"},
      {"null text", F("%s", static_cast<const char*>(nullptr)), "(null)"},
  };
  // The label is printed on a mismatch because every case shares this one assertion.
  for (const auto& c : cases) EXPECT_EQ(c.produced, c.expected) << c.label;
}

// Expects sixteen digits with leading zeros, so the upper half 00007fff must survive; a 32-bit
// path would leave only 12345678.
TEST(ZdFormat, PointerIsNotCut) {
  char out[64];
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7fff12345678ull));
  ZdSnprintf(out, sizeof(out), "%p", p);
  EXPECT_STREQ(out, "00007fff12345678");
}

TEST(ZdSnprintf, DropsThePieceThatDoesNotFitAndEverythingAfter) {
  char out[8];
  memset(out, 'Z', sizeof(out));
  // "abc" and "WXYZ" take 7 characters, and the terminator fills the eighth byte, so "def" is
  // dropped. The result still counts all 10 characters, which is how a caller can tell that text
  // was lost.
  EXPECT_EQ(ZdSnprintf(out, sizeof(out), "abc%sdef", "WXYZ"), 10);
  EXPECT_STREQ(out, "abcWXYZ");

  // "cd" would need 5 bytes with its terminator, so the whole piece goes: the result is "ab", not
  // "abc".
  char tiny[4];
  EXPECT_EQ(Format(tiny, sizeof(tiny), "%s%s", "ab", "cd"), 4);
  EXPECT_STREQ(tiny, "ab");
  // The buffer is never written past, also for size 1 and 0.
  char one[2] = {'x', 'y'};
  EXPECT_EQ(ZdSnprintf(one, 1, "%d", 12345), 5);
  EXPECT_EQ(one[0], 0);
  // The second byte is a guard: size 1 leaves room for the terminator alone.
  EXPECT_EQ(one[1], 'y');
  EXPECT_EQ(ZdSnprintf(one, 0, "abc"), 3);
}

TEST(ZdFormat, SinkCanAbort) {
  // The sink captures nothing and reaches its budget through the user pointer. With a budget of 1,
  // the first call brings it to 0 and is accepted; the next brings it to -1 and is refused, and
  // ZdFormatV must hand that failure back.
  auto sink = [](void* user, const char*, size_t) -> int { return --*static_cast<int*>(user) < 0 ? -1 : 0; };
  int allowed = 1;
  auto call = [&](const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = ZdFormatV(sink, &allowed, format, args);
    va_end(args);
    return r;
  };
  EXPECT_EQ(call("a%db", 1), -1);
}

TEST(ZdText, Numbers) {
  struct {
    const char* text;
    int32_t value;
  } atoi[] = {{"42", 42},          {"-17x", -17},  {"+8", 8}, {"", 0}, {"x1", 0}, {"2147483647", 2147483647},
              {"2147483648", INT32_MIN},  // wraps instead of being undefined
              {"99999999999", static_cast<int32_t>(99999999999ull & 0xFFFFFFFFu)}};
  for (const auto& c : atoi) EXPECT_EQ(ZdAtoi(c.text), c.value) << c.text;
  // Digits beyond eight push the oldest out, so "123456789" leaves 0x23456789. Parsing stops at
  // the first character that is no hex digit, which makes "0x10" yield 0: the prefix is not
  // understood.
  struct {
    const char* text;
    uint32_t value;
  } hex[] = {{"1ff", 511}, {"123456789", 0x23456789u}, {"DeadBeefg", 0xdeadbeefu}, {"0x10", 0}, {"", 0}};
  for (const auto& c : hex) EXPECT_EQ(ZdHexToInt(c.text), c.value) << c.text;
}

TEST(ZdText, TrimTokensAndFixedFields) {
  char text[] = " \t a b \t";
  ZdStrTrim(text, " \t");
  EXPECT_STREQ(text, "a b");
  char blank[] = "   ";
  ZdStrTrim(blank, " ");
  EXPECT_STREQ(blank, "");

  // Runs of separators yield no empty tokens. Although "alpha" is cut to "alp", the cursor moves
  // past the whole word, so the next token is "be" and not "ha". The trailing comma gives no
  // further token.
  const char* cursor = ",,alpha,,be,";
  char token[4];
  ASSERT_EQ(ZdNextToken(&cursor, ",", token, sizeof(token)), 1);
  EXPECT_STREQ(token, "alp");  // cut to size - 1 and terminated
  ASSERT_EQ(ZdNextToken(&cursor, ",", token, sizeof(token)), 1);
  EXPECT_STREQ(token, "be");
  EXPECT_EQ(ZdNextToken(&cursor, ",", token, sizeof(token)), 0);

  // A fill that cuts still terminates, and the rest of the field is zero.
  char field[6];
  memset(field, 'X', sizeof(field));
  ZdStrNCopy(field, "abcdefgh", sizeof(field));
  EXPECT_STREQ(field, "abcde");
  ZdStrNCopy(field, "ab", sizeof(field));
  // Compares all six bytes by explicit length, since a plain string comparison would stop at the
  // first zero and miss leftovers of "abcde".
  EXPECT_EQ(std::string(field, sizeof(field)), std::string("ab\0\0\0\0", 6));
}

TEST(ZdText, WideConversionsReportCuts) {
  WCHAR wide[4];
  // The byte 0xe4 must widen to 0x00E4; sign extension of a negative char would give 0xFFE4.
  EXPECT_EQ(ZdCharToWide("ab\xe4", wide, 4), 3);
  EXPECT_EQ(wide[2], 0xE4);
  // A negative result reports a cut, and its size is the number of units stored: three, plus the
  // terminator checked next.
  EXPECT_EQ(ZdCharToWide("abcdef", wide, 4), -3);
  EXPECT_EQ(wide[3], 0);
  char narrow[8];
  const WCHAR w[] = {'h', 0x1234, 'i', 0};
  // A unit above 0xFF keeps its low byte, 0x1234 becoming 0x34, and this loss is not reported as a
  // cut.
  EXPECT_EQ(ZdWideToChar(w, narrow, sizeof(narrow)), 3);
  EXPECT_EQ(static_cast<unsigned char>(narrow[1]), 0x34);
}

TEST(ZdText, FileTimes) {
  EXPECT_EQ(ZdFileTimeToUnix(116444736000000000ull), 0u);
  // File times count 100 ns ticks, 10000000 to the second, so one day past the Unix epoch gives
  // 86400. Times before that epoch yield 0 rather than wrapping.
  EXPECT_EQ(ZdFileTimeToUnix(116444736000000000ull + 10000000ull * 86400), 86400u);
  EXPECT_EQ(ZdFileTimeToUnix(1), 0u);
}

// Returns an empty string both for a refused name and for a valid empty one, so callers must look
// at ok to tell them apart. A refusal must also set ZD_E_NAME_UNUSABLE in the context.
std::u16string Decode(const std::string& text, bool* ok) {
  ZdContext ctx{0};
  size_t n = 0;
  WCHAR* w = ZdUtf7ToWide(&ctx, text.data(), text.size(), &n);
  *ok = w != nullptr;
  if (!w) {
    EXPECT_EQ(ctx.error, ZD_E_NAME_UNUSABLE) << text;
    return u"";
  }
  // Copied by the reported length, so a wrong count shows up in the comparison; the decoder's
  // buffer is freed only afterwards.
  std::u16string s(w, n);
  ZdFree(w);
  return s;
}

// Each base64 digit carries 6 bits and each unit takes 16. "AGEAYgBj" is 48 bits, exactly three
// units; "AOQ" is 18 bits, one unit and two spare zero bits. "AGF" differs from "AGE" only in
// those spare bits, which are 01, so it is refused.
TEST(ZdUtf7, Decoding) {
  struct {
    std::string text;
    bool ok;
    std::u16string wide;
  } cases[] = {
      {"+AGEAYgBj-", true, u"abc"},
      {"a+-b", true, u"a+b"},
      {"\\Temp\\a.txt", true, u"\\Temp\\a.txt"},
      {"x+AOQ-y", true, u"x\u00e4y"},
      {"", true, u""},
      {"+AGE-+-", true, u"a+"},       // a "+-" may follow a closed run
      {"+AGE", false, u""},           // not closed
      {"+AGE-+AGI-", false, u""},     // two runs back to back
      {"ab+", false, u""},            // "+" at the very end
      {"+AGE.", false, u""},          // closed by something other than "-"
      {"+AGF-", false, u""},          // leftover bits not zero
      {"+AGEA-", false, u""},         // six leftover bits
      {"a\tb", false, u""},           // control byte
      {"a\x7f", false, u""},
      {"\xc3\xa4", false, u""},       // names are 7-bit
      {"+AAA-", false, u""},          // a NUL unit would cut the name
      {std::string("a\0b", 3), false, u""},
  };
  for (const auto& c : cases) {
    bool ok = false;
    std::u16string got = Decode(c.text, &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.wide) << c.text;
    }
  }
}

TEST(ZdUtf7, EncoderOutputDecodesBack) {
  ZdContext ctx{0};
  // Tab and newline must come out encoded, because the decoder refuses raw control bytes. The last
  // name is a surrogate pair, two units that must both survive.
  const std::u16string names[] = {u"plain.txt", u"a+b", u"\u00e4\u00f6\u00fc.zip", u"x\u4e2d\u6587y", u"\t\n",
                                  u"\u00e4+\u00e4", u"\U0001F600"};
  for (const auto& name : names) {
    char* utf7 = ZdWideToUtf7(&ctx, reinterpret_cast<const WCHAR*>(name.data()), name.size());
    ASSERT_NE(utf7, nullptr);
    bool ok = false;
    EXPECT_EQ(Decode(utf7, &ok), name) << utf7;
    EXPECT_TRUE(ok) << utf7;
    ZdFree(utf7);
  }
}

}  // namespace
