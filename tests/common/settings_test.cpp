// The settings store and its sealed file: typed items, validation, refusals, the seal.
#include <string.h>
#include <string>
#include <vector>
#include "common_fixture.h"

namespace {

// Items as "key=value" (integers) or "key='value'" (texts), in store order.
std::vector<std::string> Items(CmnSettings* store) {
  std::vector<std::string> out;
  CmnSettingsItem* iterator = nullptr;
  // The first call sets the iterator and each later call moves it on, so both need the same
  // variable.
  for (CmnSettingsItem* it = CmnSettingsFirst(store, &iterator); it; it = CmnSettingsNext(store, &iterator)) {
    // The text is allocated for the caller, so it is freed once it has been copied.
    char* v = CmnSettingsItemValueText(it);
    std::string value = v ? v : "(null)";
    CmnFree(v);
    // The quotes keep the types apart: an integer 7 reads k=7, a text would read k='7'.
    out.push_back(std::string(CmnSettingsItemKey(it)) + (CmnSettingsItemIsInt(it) ? "=" + value : "='" + value + "'"));
  }
  return out;
}

// Copies the formatted file by its size and gives the library's buffer back.
std::string Sealed(CmnSettings* store) {
  char* text = nullptr;
  size_t size = 0;
  EXPECT_EQ(0, CmnSettingsFormat(store, &text, &size));
  std::string out(text ? text : "", size);
  CmnFree(text);
  return out;
}

// A sealed file of the given item lines, sealed as the library seals.
std::string SealLines(const std::vector<std::string>& items) {
  std::string body = "<QNZ_Settings>\r\n";
  for (const std::string& l : items) body += l + "\r\n";
  body += "</QNZ_Settings>\r\n";
  // The seal covers the header, the items, the footer and their line ends, but not the seal line
  // itself.
  uint32_t reg = CmnSealFeed(CmnSealBegin(), body.data(), body.size());
  char seal[32];
  // Plain hexadecimal without leading zeros, so the number of digits varies.
  snprintf(seal, sizeof(seal), "#!/>%x\r\n", (unsigned)CmnSealFinish(reg));
  return body + seal;
}

// Owns its settings object. A copy would destroy the same object twice, so the tests keep it as a
// local.
struct Store {
  CmnSettings* s = CmnSettingsCreate();
  ~Store() { CmnSettingsDestroy(s); }
};

// The four leading spaces belong to the format: a line with three is refused further down.
const std::vector<std::string> kTwoItems = {"    <data type=\"PowerThreshold\" value=\"20\"/>",
                                            "    <data type=\"LastScan\" value=\"2024/03/05 07:08:09\"/>"};

}  // namespace

using SettingsStoreTest = CmnLibraryTest;

// The first set fixes both the type and the spelling of a key: setting "ALPHA" to 2 changes the
// value, but the item is still listed as "Alpha". A set or get of the other type is refused and
// changes nothing.
TEST_F(SettingsStoreTest, TypedItemsKeepTheirFirstTypeAndOrder) {
  Store st;
  EXPECT_EQ(nullptr, CmnSettingsFirst(st.s, nullptr));
  EXPECT_EQ(0, CmnSettingsSetInt(st.s, "Alpha", 1));
  EXPECT_EQ(0, CmnSettingsSetString(st.s, "Beta", "text", 4));
  EXPECT_EQ(0, CmnSettingsSetInt(st.s, "ALPHA", 2));  // keys match ignoring case
  EXPECT_EQ(-1, CmnSettingsSetString(st.s, "alpha", "x", 1));
  EXPECT_EQ(-1, CmnSettingsSetInt(st.s, "beta", 3));
  EXPECT_EQ(0, CmnSettingsSetString(st.s, "beta", "longer", 3));  // first three bytes
  EXPECT_EQ((std::vector<std::string>{"Alpha=2", "Beta='lon'"}), Items(st.s));

  int v = 0;
  EXPECT_EQ(0, CmnSettingsGetInt(st.s, "alpha", &v));
  EXPECT_EQ(2, v);
  EXPECT_EQ(-1, CmnSettingsGetInt(st.s, "Beta", &v));
  EXPECT_EQ(-1, CmnSettingsGetInt(st.s, "Gamma", &v));
  char buf[8];
  // Carries the room in and the text length out. "lon" needs 4 bytes with its terminator, so 3 is
  // refused, while 4 succeeds and comes back as 3.
  int len = 3;
  EXPECT_EQ(-1, CmnSettingsGetString(st.s, "Beta", buf, &len));  // the length must be below the room
  len = 4;
  EXPECT_EQ(0, CmnSettingsGetString(st.s, "BETA", buf, &len));
  EXPECT_STREQ("lon", buf);
  EXPECT_EQ(3, len);
  EXPECT_EQ(-1, CmnSettingsGetString(st.s, "Alpha", buf, &len));
}

// The length is an upper bound; copying stops at the terminator even when 100 is claimed for "ab".
TEST_F(SettingsStoreTest, SetStringNeverReadsPastTheText) {
  Store st;
  EXPECT_EQ(0, CmnSettingsSetString(st.s, "k", "ab", 100));
  EXPECT_EQ((std::vector<std::string>{"k='ab'"}), Items(st.s));
}

// Limits go by the exact spelling of the key, although lookups ignore case: PowerThreshold refuses
// 101 but powerthreshold takes it. The pairs sit on the borders, such as 1000 and 1001 for
// LogHistorySize, and a key without limits takes even the smallest integer.
TEST_F(SettingsStoreTest, Validation) {
  struct Case {
    const char* key;
    int value;
    int result;
  } cases[] = {
      {"PowerThreshold", 0, 0},      {"PowerThreshold", 100, 0},   {"PowerThreshold", 101, -1},
      {"PowerThreshold", -1, -1},    {"powerthreshold", 101, 0},   {"LogHistorySize", 0, -1},
      {"LogHistorySize", 1000, 0},   {"LogHistorySize", 1001, -1}, {"nUpdateTimeout", 0, -1},
      {"ASCI", 1, 0},                {"BatteryCheckInterval", 0, -1}, {"SchedScanDelta", -1, -1},
      {"IpUpDelay", 0, 0},           {"ScanAfterUpdate", 2, -1},   {"NetProbeEnabled", 1, 0},
      {"Unlisted", INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    // A new store for each case, so the type of an earlier item cannot affect the result.
    Store st;
    EXPECT_EQ(c.result, CmnSettingsSetInt(st.s, c.key, c.value)) << c.key << " " << c.value;
  }
}

// A quote would end the key or value early when the file is read, and a line break would split the
// item line, so such input is refused when set instead of spoiling the saved file.
TEST_F(SettingsStoreTest, SetsRefuseWhatCouldNotBeReadBack) {
  // An item line has 28 fixed characters: 16 up to the key, 9 between key and value, and 3 at the
  // end. With a key of MAX - 29 and a value of 1 the line is exactly MAX long.
  const std::string longKey(CMN_SETTINGS_ITEM_LINE_MAX - 28 - 1, 'k');  // with a 1-byte value the line is full
  struct Case {
    const char* name;
    std::string key, text;
    int result;
  } cases[] = {
      {"quote in text", "k", "a\"b", -1},
      {"carriage return in text", "k", "a\rb", -1},
      {"line feed in text", "k", "a\nb", -1},
      {"quote in key", "k\"", "v", -1},
      {"line feed in key", "k\n", "v", -1},
      {"line just fits", longKey, "v", 0},
      {"line one byte too long", longKey, "vv", -1},
  };
  for (const Case& c : cases) {
    Store st;
    EXPECT_EQ(c.result, CmnSettingsSetString(st.s, c.key.c_str(), c.text.c_str(), (int)c.text.size())) << c.name;
  }
  Store st;
  EXPECT_EQ(-1, CmnSettingsSetInt(st.s, std::string(CMN_SETTINGS_ITEM_LINE_MAX, 'k').c_str(), 1));
  EXPECT_EQ(-1, CmnSettingsSetInt(st.s, "a\"b", 1));
  // An empty text is refused as well; in a file an empty value loads as the integer 0.
  EXPECT_EQ(-1, CmnSettingsSetString(st.s, "k", "", 0));
  // None of the refused sets may leave an item behind.
  EXPECT_EQ(nullptr, CmnSettingsFirst(st.s, nullptr));
}

// Fills the line once by the key and once by the text, each MAX - 29 long beside a single byte and
// the 28 fixed ones, so the writer and the loader must agree on the limit.
TEST_F(SettingsStoreTest, TheLongestItemsRoundTrip) {
  Store st;
  std::string key(CMN_SETTINGS_ITEM_LINE_MAX - 28 - 1, 'k');
  ASSERT_EQ(0, CmnSettingsSetString(st.s, key.c_str(), "v", 1));
  ASSERT_EQ(0, CmnSettingsSetString(st.s, "t", std::string(CMN_SETTINGS_ITEM_LINE_MAX - 29, 'x').c_str(),
                                    CMN_SETTINGS_ITEM_LINE_MAX - 29));
  Store back;
  std::string file = Sealed(st.s);
  ASSERT_EQ(0, CmnSettingsLoadBuffer(back.s, file.data(), file.size(), 1));
  EXPECT_EQ(Items(st.s), Items(back.s));
}

using SettingsFileTest = CmnLibraryTest;

TEST_F(SettingsFileTest, ASealedFileLoadsBackWithItsItemsInOrder) {
  Store st;
  CmnSettingsSetInt(st.s, "PowerThreshold", 20);
  CmnSettingsSetString(st.s, "LastScan", "2024/03/05 07:08:09", 19);
  CmnSettingsSetInt(st.s, "Negative", -5);
  // Five bytes, because each accented letter takes two; they must pass through unchanged.
  CmnSettingsSetString(st.s, "Name", "\xC3\xA9t\xC3\xA9", 5);
  std::string file = Sealed(st.s);
  EXPECT_EQ(0u, file.find("<QNZ_Settings>\r\n    <data type=\"PowerThreshold\" value=\"20\"/>\r\n"));
  // Also shows that SealLines seals as the library does, which the tests with hand-made files
  // depend on.
  EXPECT_EQ(file, SealLines({"    <data type=\"PowerThreshold\" value=\"20\"/>",
                             "    <data type=\"LastScan\" value=\"2024/03/05 07:08:09\"/>",
                             "    <data type=\"Negative\" value=\"-5\"/>",
                             "    <data type=\"Name\" value=\"\xC3\xA9t\xC3\xA9\"/>"}));
  Store back;
  ASSERT_EQ(0, CmnSettingsLoadBuffer(back.s, file.data(), file.size(), 1));
  EXPECT_EQ(Items(st.s), Items(back.s));
  // The store keeps the seal of its last checked load.
  size_t at = file.find("#!/>");
  // Skips the 4 characters of the marker and reads the digits after it as hexadecimal.
  EXPECT_EQ(strtoul(file.c_str() + at + 4, nullptr, 16), CmnSettingsGetChecksum(back.s));
}

TEST_F(SettingsFileTest, CheckedLoadsRefuseTheWholeFile) {
  const std::string good = SealLines(kTwoItems);
  std::string flipped = good;
  // Makes 20 into 30, a valid value, so nothing but the seal can refuse it.
  flipped[good.find("20")] = '3';
  std::string lfOnly;
  for (char c : good)
    if (c != '\r') lfOnly += c;
  // Both offsets are taken from the good file and stay valid in each variant, since each starts as
  // a new copy.
  const size_t footer = good.find("</QNZ_Settings>");
  const size_t seal = good.find("#!/>");
  std::string longLine = good;
  longLine.insert(footer, std::string(600, 'x') + "\r\n");
  std::string longAfterFooter = good;
  longAfterFooter.insert(seal, std::string(600, 'x') + "\r\n");
  std::string sealUpper = good;
  // Changes just the digits, from behind the marker up to the carriage return.
  for (size_t i = seal + 4; sealUpper[i] != '\r'; ++i) sealUpper[i] = (char)toupper(sealUpper[i]);
  std::string sealJunk = good;
  // Lands between the last digit and the line end.
  sealJunk.insert(good.size() - 2, "z");
  std::string commentAfterFooter = good;
  // Added after sealing, so the seal does not cover it; the test below seals such a line properly.
  commentAfterFooter.insert(seal, "# note\r\n\r\n");

  struct Case {
    const char* name;
    std::string data;
    int result;
  } cases[] = {
      {"as written", good, 0},
      {"line feeds alone", lfOnly, 0},
      {"seal digits in capitals", sealUpper, 0},
      {"one item byte changed", flipped, -1},
      {"cut after the items (no footer, no seal)", good.substr(0, footer), -1},
      {"cut after the footer", good.substr(0, seal), -1},
      {"cut inside the seal line", good.substr(0, seal + 3), -1},
      {"seal line without its line end", good.substr(0, good.size() - 2), -1},
      {"a 600-byte line before the footer", longLine, -1},
      {"a 600-byte line after the footer", longAfterFooter, -1},
      {"junk after the seal digits", sealJunk, -1},
      {"an unsealed line after the footer", commentAfterFooter, -1},
      {"wrong header", "<QNZ_Setting>\r\n" + good.substr(16), -1},
      {"empty", "", -1},
  };
  for (const Case& c : cases) {
    Store st;
    // Shows what a load does to existing items: an accepted file adds its items after this one, a
    // refused one removes it too.
    CmnSettingsSetInt(st.s, "Earlier", 1);
    EXPECT_EQ(c.result, CmnSettingsLoadBuffer(st.s, c.data.data(), c.data.size(), 1)) << c.name;
    if (c.result == 0)
      EXPECT_EQ((std::vector<std::string>{"Earlier=1", "PowerThreshold=20", "LastScan='2024/03/05 07:08:09'"}),
                Items(st.s))
          << c.name;
    else
      EXPECT_TRUE(Items(st.s).empty()) << c.name << ": a refused load empties the store";
  }
}

TEST_F(SettingsFileTest, ASealedCommentAfterTheFooterIsPartOfTheSeal) {
  // Lines between the footer and the seal are fed; a file sealed with them loads.
  std::string body = "<QNZ_Settings>\r\n</QNZ_Settings>\r\n";
  uint32_t reg = CmnSealFeed(CmnSealBegin(), body.data(), body.size());
  // Feeding goes on from the register left by the body, and the seal is finished only after the
  // comment line.
  reg = CmnSealFeed(reg, "# note\r\n", 8);
  char seal[32];
  snprintf(seal, sizeof(seal), "#!/>%x\r\n", (unsigned)CmnSealFinish(reg));
  // The blank line behind the comment was not fed, yet the file must load, so blank lines there do
  // not count towards the seal.
  std::string file = body + "# note\r\n\r\n" + seal;
  Store st;
  EXPECT_EQ(0, CmnSettingsLoadBuffer(st.s, file.data(), file.size(), 1));
}

// With the check off, a missing footer, a missing seal or a wrong one is accepted, but a malformed
// or refused item still fails the load. Such a failure empties the store: in the type conflict the
// first item was good and is gone all the same.
TEST_F(SettingsFileTest, UncheckedLoadsKeepWhatWasReadBeforeTheEnd) {
  const std::string good = SealLines(kTwoItems);
  const size_t footer = good.find("</QNZ_Settings>");
  std::string tampered = good;
  tampered[good.find("20")] = '3';
  struct Case {
    const char* name;
    std::string data;
    int result;
    std::vector<std::string> items;
  } cases[] = {
      {"cut before the footer", good.substr(0, footer), 0, {"PowerThreshold=20", "LastScan='2024/03/05 07:08:09'"}},
      {"tampered", tampered, 0, {"PowerThreshold=30", "LastScan='2024/03/05 07:08:09'"}},
      {"no seal at all", good.substr(0, good.find("#!/>")), 0, {"PowerThreshold=20", "LastScan='2024/03/05 07:08:09'"}},
      {"bad item line", "<QNZ_Settings>\r\n   <data type=\"a\" value=\"1\"/>\r\n", -1, {}},
      {"missing value", "<QNZ_Settings>\r\n    <data type=\"a\"/>\r\n", -1, {}},
      {"refused value", "<QNZ_Settings>\r\n    <data type=\"PowerThreshold\" value=\"101\"/>\r\n", -1, {}},
      {"lower-case key not validated", "<QNZ_Settings>\r\n    <data type=\"powerthreshold\" value=\"101\"/>\r\n", 0,
       {"powerthreshold=101"}},
      {"type conflict", "<QNZ_Settings>\r\n    <data type=\"a\" value=\"1\"/>\r\n    <data type=\"A\" value=\"x\"/>\r\n",
       -1, {}},
  };
  for (const Case& c : cases) {
    Store st;
    EXPECT_EQ(c.result, CmnSettingsLoadBuffer(st.s, c.data.data(), c.data.size(), 0)) << c.name;
    EXPECT_EQ(c.items, Items(st.s)) << c.name;
  }
}

// Anything outside the 32-bit range fails the load instead of being kept as text. "1-2" holds only
// signs and digits, so it counts as an integer and gives 1, the part before the second sign, while
// the letter in "7a" makes it a text.
TEST_F(SettingsFileTest, ValueTypesAfterALoad) {
  // A text made only of signs and digits comes back as an integer.
  struct Case {
    const char* value;
    const char* item;
    int result;
  } cases[] = {
      {"007", "k=7", 0},          {"7a", "k='7a'", 0},      {"", "k=0", 0},
      {"-12", "k=-12", 0},        {"+5", "k=5", 0},         {"1-2", "k=1", 0},
      {"2147483647", "k=2147483647", 0}, {"-2147483648", "k=-2147483648", 0},
      {"2147483648", nullptr, -1}, {"99999999999999999999", nullptr, -1},
  };
  for (const Case& c : cases) {
    std::string line = std::string("    <data type=\"k\" value=\"") + c.value + "\"/>";
    // Properly sealed, so the result depends on the value alone.
    std::string file = SealLines({line});
    Store st;
    EXPECT_EQ(c.result, CmnSettingsLoadBuffer(st.s, file.data(), file.size(), 1)) << c.value;
    // A null item marks a refused load, where only the result is compared.
    if (c.item) {
      EXPECT_EQ((std::vector<std::string>{c.item}), Items(st.s)) << c.value;
    }
  }
}

// The key contains the very text that introduces a value. The loader must take the value after the
// key's closing quote; the doubled '=' in the expected item is the key's own followed by the one
// Items adds.
TEST_F(SettingsFileTest, AKeyCannotPoseAsTheValue) {
  std::string file = SealLines({"    <data type=\"a value=\" value=\"x\"/>"});
  Store st;
  ASSERT_EQ(0, CmnSettingsLoadBuffer(st.s, file.data(), file.size(), 1));
  EXPECT_EQ((std::vector<std::string>{"a value=='x'"}), Items(st.s));
}

// If this test fails after a change to the seal, files sealed before that change would no longer
// load with the check on.
TEST_F(SettingsFileTest, TheSealIsTheDocumentedOne) {
  // Computed bit by bit from the published description, apart from the library's table.
  auto feed = [](uint32_t reg, const std::string& bytes) {
    for (unsigned char b : bytes) {
      reg ^= b;
      // One step of the reflected CRC-32, low bit first. The register starts at 0 and is not
      // inverted at the end, unlike in the common form.
      for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
  };
  // Lays the number out lowest byte first whatever the machine's own order.
  auto word = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
  std::string body = "<QNZ_Settings>\r\n    <data type=\"PowerThreshold\" value=\"20\"/>\r\n</QNZ_Settings>\r\n";
  // Read from the inside out: one fixed word goes in before the body and another after it, so a
  // plain checksum of the body alone does not match.
  uint32_t reg = feed(feed(feed(0, word(0x3C51A7E9u)), body), word(0x9E0D4B27u));
  char seal[32];
  snprintf(seal, sizeof(seal), "#!/>%x\r\n", (unsigned)reg);
  Store st;
  CmnSettingsSetInt(st.s, "PowerThreshold", 20);
  EXPECT_EQ(body + seal, Sealed(st.s));
}
