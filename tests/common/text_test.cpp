// Text helpers: conversions and their cuts, wide copies and comparisons, trimming.
#include <string.h>
#include "common_fixture.h"

using TextTest = CmnLibraryTest;

TEST_F(TextTest, WideToUtf8CutsAtCharacterBoundaries) {
  // U+00E9 is 2 bytes, U+20AC 3, U+1F600 (a surrogate pair) 4.
  const WCHAR text[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'z', 0};
  // The characters end at bytes 1, 3, 6, 10 and 11, and each needs one byte more for the
  // terminator. So a size of 6 still stops after the second character, and the third appears at 7.
  struct Case {
    int size;
    const char* expect;
  } cases[] = {
      {1, ""},
      {2, "a"},
      {3, "a"},  // room for 2 bytes: the 2-byte character does not fit with 'a'
      {4, "a\xC3\xA9"},
      {6, "a\xC3\xA9"},
      {7, "a\xC3\xA9\xE2\x82\xAC"},
      {10, "a\xC3\xA9\xE2\x82\xAC"},  // the 4-byte character needs 11 with the terminator
      {11, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {64, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
  };
  for (const Case& c : cases) {
    char buf[64];
    memset(buf, 'X', sizeof(buf));
    EXPECT_EQ(buf, CmnWideToUtf8(buf, text, c.size));
    EXPECT_STREQ(c.expect, buf) << "size " << c.size;
    // Size 64 is the whole buffer, so there is no byte after it to look at.
    if (c.size < 64) {
      EXPECT_EQ('X', buf[c.size]) << "wrote past the size " << c.size;
    }
  }
}

TEST_F(TextTest, WideToUtf8WithSizeZeroLeavesTheBuffer) {
  char buf[4] = {'k', 'e', 'e', 'p'};
  CmnWideToUtf8(buf, u"abc", 0);
  CmnWideToUtf8(buf, u"abc", -5);
  // Not even a terminator may be written for a size of zero or less. The buffer has none of its
  // own, hence memcmp and not a string comparison.
  EXPECT_EQ(0, memcmp(buf, "keep", 4));
}

TEST_F(TextTest, Utf8ToWideNeverSplitsASurrogatePair) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" would
  // become part of \x80.
  const char* text = "a\xF0\x9F\x98\x80" "b";
  // Sizes count wide units with the terminator. Size 3 has room for 'a' and one more unit, but the
  // pair needs two, so it is dropped whole until size 4.
  struct Case {
    int size;
    std::u16string expect;
  } cases[] = {
      {1, u""}, {2, u"a"}, {3, u"a"}, {4, u"a\xD83D\xDE00"}, {5, u"a\xD83D\xDE00" u"b"},
  };
  for (const Case& c : cases) {
    WCHAR buf[8];
    for (WCHAR& w : buf) w = 0x7777;
    CmnUtf8ToWide(buf, text, c.size);
    EXPECT_EQ(c.expect, std::u16string(buf)) << "size " << c.size;
    if (c.size < 8) {
      EXPECT_EQ(0x7777, buf[c.size]) << "wrote past the size " << c.size;
    }
  }
}

TEST_F(TextTest, InvalidInputBecomesReplacementCharacters) {
  // Each rejected byte gives one U+FFFD, so the three bytes of an encoded surrogate give three.
  // Decoding resumes at the next byte, which keeps the 'z' in the last row.
  struct Case {
    const char* utf8;
    std::u16string wide;
  } cases[] = {
      {"\xC3", u"\xFFFD"},               // cut sequence
      {"\xC0\xAF", u"\xFFFD\xFFFD"},     // overlong
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // encoded surrogate
      {"\xF5\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
      {"a\x80z", u"a\xFFFDz"},
  };
  for (const Case& c : cases) {
    WCHAR* w = CmnUtf8ToWideDup(c.utf8);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(c.wide, std::u16string(w)) << c.utf8;
    CmnFreeWide(w);
  }
  // A low surrogate with no high one before it, and a high one cut off by the end of the text,
  // each become U+FFFD, which is EF BF BD in UTF-8.
  const WCHAR lone[] = {u'x', 0xDC00, u'y', 0xD800, 0};
  char* u = CmnWideToUtf8Dup(lone);
  ASSERT_NE(nullptr, u);
  EXPECT_STREQ("x\xEF\xBF\xBDy\xEF\xBF\xBD", u);
  CmnFreeUtf8(u);
}

TEST_F(TextTest, DuplicatesHoldTheWholeText) {
  const WCHAR path[] = u"\\Storage Card\\\x00C9t\x00E9\\\x6587\x4EF6.txt";
  char* u = CmnWideToUtf8Dup(path);
  ASSERT_NE(nullptr, u);
  EXPECT_STREQ("\\Storage Card\\\xC3\x89t\xC3\xA9\\\xE6\x96\x87\xE4\xBB\xB6.txt", u);
  WCHAR* back = CmnUtf8ToWideDup(u);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(std::u16string(path), std::u16string(back));
  CmnFreeUtf8(u);
  CmnFreeWide(back);
  EXPECT_EQ(nullptr, CmnWideToUtf8Dup(nullptr));
  char* s = CmnStrDup("copy");
  WCHAR* w = CmnWcsDup(u"copy");
  EXPECT_STREQ("copy", s);
  EXPECT_EQ(u"copy", std::u16string(w));
  CmnFree(s);
  CmnFree(w);
}

TEST_F(TextTest, ComparisonsFoldOnlyAsciiLetters) {
  // The column sign is for the exact comparison and isign for the folding one. '[' is 0x5B, above
  // 'A' (0x41) but below 'a' (0x61), so its order against "A" turns round once the capital is
  // folded.
  struct Case {
    std::u16string a, b;
    int sign, isign;
  } cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"A", u"a", -1, 0},
      {u"Readme.TXT", u"readme.txt", -1, 0},
      {u"\x00C9", u"\x00E9", -1, -1},  // accented capital and small letter stay different
      {u"ab", u"abc", -1, -1},
      {u"b", u"A", 1, 1},
      {u"[", u"A", 1, -1},  // '[' sits between 'Z' and 'a': capitals fold down to small letters
  };
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sign, sign(CmnWcsCmp(c.a.c_str(), c.b.c_str()))) << A(c.a.c_str()) << " " << A(c.b.c_str());
    EXPECT_EQ(c.isign, sign(CmnWcsICmp(c.a.c_str(), c.b.c_str()))) << A(c.a.c_str()) << " " << A(c.b.c_str());
  }
  // The result is the difference of the two units, here -32, and not just a sign.
  EXPECT_EQ(0x00C9 - 0x00E9, CmnWcsCmp(u"\x00C9", u"\x00E9"));
}

TEST_F(TextTest, BoundedCopyAndConcatenation) {
  WCHAR buf[8];
  EXPECT_EQ(u"abc", std::u16string(CmnWcsCopyN(buf, u"abcdef", 4)));
  CmnWcsCopyN(buf, u"ab", 8);
  // The size is that of the whole destination, not the room left: 6 allows five units and the
  // terminator, so "ab" gains only "cde".
  EXPECT_EQ(u"abcde", std::u16string(CmnWcsCatN(buf, u"cdefgh", 6)));
  // No room left: the destination stays as it is.
  EXPECT_EQ(u"abcde", std::u16string(CmnWcsCatN(buf, u"x", 5)));
  // A size below the present length must not shorten the text either.
  EXPECT_EQ(u"abcde", std::u16string(CmnWcsCatN(buf, u"x", 3)));
  EXPECT_EQ(5, CmnWcsLen(buf));
  buf[0] = u'q';
  CmnWcsCopyN(buf, u"zzz", 0);
  EXPECT_EQ(u'q', buf[0]);
}

TEST_F(TextTest, IntegerToText) {
  // Only radix 10 writes a minus sign; the others show the 32-bit pattern, so -1 in radix 2 takes
  // 32 digits. Radixes outside 2 to 36 give an empty text.
  struct Case {
    int value, radix;
    std::u16string expect;
  } cases[] = {
      {0, 10, u"0"},          {-42, 10, u"-42"},         {INT32_MIN, 10, u"-2147483648"},
      {255, 16, u"ff"},       {-1, 16, u"ffffffff"},     {5, 2, u"101"},
      {-1, 2, u"11111111111111111111111111111111"},     {35, 36, u"z"},
      {7, 1, u""},            {7, 37, u""},
  };
  for (const Case& c : cases) {
    WCHAR buf[CMN_INT_TEXT_UNITS];
    EXPECT_EQ(c.expect, std::u16string(CmnIntToWide(buf, c.value, c.radix))) << c.value << " radix " << c.radix;
  }
}

TEST_F(TextTest, TrimRemovesLeadingThenTrailingSetCharacters) {
  struct Case {
    const char *text, *set, *expect;
  } cases[] = {
      {"  x  ", " ", "x"},   {"     ", " ", ""},      {"", " ", ""},
      {"\t a b \r\n", " \t\r\n", "a b"}, {"xyx", "x", "y"}, {"abc", "", "abc"},
  };
  for (const Case& c : cases) {
    char buf[32];
    strcpy(buf, c.text);
    EXPECT_STREQ(c.expect, CmnTrim(buf, c.set)) << "[" << c.text << "]";
  }
}

TEST_F(TextTest, AllocationsAreZeroFilledAndSized) {
  char* c = CmnAllocChars(3);
  WCHAR* w = CmnAllocWide(3);
  ASSERT_NE(nullptr, c);
  ASSERT_NE(nullptr, w);
  // The count leaves out the terminator: asking for 3 gives 4 elements, all zero.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(0, c[i]);
    EXPECT_EQ(0, w[i]);
  }
  CmnFree(c);
  CmnFree(w);
  CmnSetLastError(0);
  // Adding the terminator to SIZE_MAX wraps to zero, and so does doubling SIZE_MAX / 2 + 1 for
  // two-byte units. Both must be refused, not turned into tiny blocks.
  EXPECT_EQ(nullptr, CmnAllocChars(SIZE_MAX));
  EXPECT_EQ(nullptr, CmnAllocWide(SIZE_MAX / 2));
  EXPECT_EQ(CMN_ERR_NO_MEMORY, CmnGetLastError());
}
