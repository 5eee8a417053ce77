// The string tables: every text the user interface asks for is there with the conversions
// its caller passes, in order; the texts kept elsewhere are not; the language library
// changes only the texts it means to.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "quenres_fixture.h"
#include "qnzplat/resource.h"
#include "qnzplat/wstr.h"
#include "resource/res_format.h"

namespace {

struct TextCase {
  UINT id;
  const char* conversions;  // what the caller formats into it
};

// Every text of the user interface and the message scanner with what its caller puts in.
const TextCase kTexts[] = {
    // action names and outcome words (arguments of other formats)
    {1, ""}, {29, ""}, {78, ""}, {27, ""}, {28, ""}, {77, ""},
    // combo box rows
    {2, ""}, {3, ""}, {4, ""}, {5, ""}, {8, ""}, {9, ""}, {10, ""}, {11, ""}, {35, ""},
    {503, ""}, {504, ""}, {505, ""}, {555, ""}, {556, ""}, {557, ""},
    // list headers and cell texts
    {12, ""}, {13, ""}, {19, ""}, {20, ""}, {21, ""}, {22, ""}, {25, ""}, {26, ""},
    {70, ""}, {71, ""}, {72, ""}, {73, ""}, {24, ""}, {30, ""}, {31, ""}, {32, ""},
    {40, ""}, {41, ""}, {42, ""}, {43, ""}, {44, ""}, {74, ""}, {75, ""}, {76, ""},
    {100, ""}, {101, ""}, {102, ""}, {103, ""}, {104, ""}, {105, ""}, {106, ""},
    {110, ""}, {111, ""}, {112, ""}, {113, ""}, {114, ""},
    // scan progress: the label pieces get numbers (14, 15) and texts (16, 17)
    {14, "d"}, {15, "d"}, {16, "s"}, {17, "s"},
    {120, ""}, {121, ""}, {122, ""}, {130, ""}, {131, ""}, {132, ""}, {133, ""}, {134, ""},
    {135, ""}, {136, ""}, {137, ""}, {558, ""},
    // action status lines: the action name or the outcome word
    {138, "s"}, {139, "s"}, {140, "s"}, {141, "s"}, {144, "s"}, {145, "s"},
    {58, ""}, {59, ""}, {96, "s"}, {97, ""},
    // prompts: title, texts of the detection, name
    {90, "sss"}, {91, "ssss"}, {92, "sss"},
    // bubbles: title, object, name (and the outcome word)
    {61, "sss"}, {93, "sss"}, {36, "sss"}, {60, "ssss"}, {87, "ssss"}, {83, "s"},
    {516, "d"}, {517, "f"}, {518, "f"},
    // dates and versions
    {64, "s"}, {65, "s"}, {66, ""}, {67, ""}, {2107, "s"}, {2108, "s"}, {2205, "ss"},
    // activity log and quarantine page
    {33, "s"}, {34, "s"}, {85, ""}, {80, "df"}, {81, ""}, {82, "df"}, {84, ""},
    {506, ""}, {512, ""}, {513, "s"}, {514, ""}, {515, ""},
    // update dialog
    {79, ""}, {531, ""}, {532, ""}, {534, "s"}, {535, ""}, {536, ""}, {537, ""}, {538, "s"},
    {539, ""}, {540, ""}, {541, ""}, {542, ""}, {543, ""}, {545, ""}, {546, ""}, {547, ""},
    {548, "dd"}, {559, ""}, {37, ""}, {38, ""}, {45, ""}, {46, ""}, {562, ""}, {563, ""},
    // message scanner
    {499, ""}, {600, "ss"}, {601, "ss"},
    // home page labels
    {2195, ""}, {2196, ""}, {2197, ""}, {2198, ""}, {2199, ""}, {2200, ""}, {2201, ""},
    {2202, ""}, {2203, ""}, {2204, ""},
};

std::u16string Str(const WCHAR* p, int n) { return p ? std::u16string(p, (size_t)n) : std::u16string(); }

// What the activity log puts into text 300 + code.
const char* HistoryConversions(int code) {
  static const std::set<int> kTwo = {1, 2, 3, 4, 5, 9, 30, 31, 50, 51};
  static const std::set<int> kOne = {29, 32, 33, 37};
  return kTwo.count(code) ? "ss" : kOne.count(code) ? "s" : "";
}

}  // namespace

TEST_F(QuenResTest, EveryTextIsPresentWithTheConversionsItsCallerPasses) {
  for (const TextCase& c : kTexts) {
    int n = 0;
    const WCHAR* p = Text(res_, c.id, &n);
    ASSERT_NE(nullptr, p) << "text " << c.id;
    EXPECT_EQ(0, p[n]) << "text " << c.id << " is not terminated in place";
    EXPECT_EQ(c.conversions, QrConversions(Str(p, n))) << "text " << c.id << ": " << PlatWideToUtf8(Str(p, n));
  }
}

TEST_F(QuenResTest, EveryHistoryCodeAndEveryEndCodeHasAText) {
  // The log may hold any code its writers use (0 to 53), and the dialogs show 400 + the end
  // code of a scan or an update that no other text names.
  for (int code = 0; code <= 53; ++code) {
    int n = 0;
    const WCHAR* p = Text(res_, 300 + code, &n);
    ASSERT_NE(nullptr, p) << "history code " << code;
    EXPECT_EQ(HistoryConversions(code), QrConversions(Str(p, n))) << "history code " << code;
  }
  for (int code = 0; code <= 33; ++code) {
    int n = 0;
    const WCHAR* p = Text(res_, 400 + code, &n);
    ASSERT_NE(nullptr, p) << "end code " << code;
    EXPECT_EQ("", QrConversions(Str(p, n))) << "end code " << code;
  }
}

TEST_F(QuenResTest, BubbleTextsCarryTheirTwoLinks) {
  // The notifier and the quarantine alert act on WM_COMMAND 10 (open) and 4 (next/dismiss).
  for (UINT id : {36u, 60u, 61u, 87u, 93u, 83u}) {
    int n = 0;
    const WCHAR* p = Text(res_, id, &n);
    std::string t = PlatWideToUtf8(Str(p, n));
    EXPECT_NE(std::string::npos, t.find("href=\"cmd:10\"")) << "text " << id;
    EXPECT_NE(std::string::npos, t.find("href=\"cmd:4\"")) << "text " << id;
  }
}

TEST_F(QuenResTest, TextsOfOtherTablesAreNotInTheLibrary) {
  // 554 must show while the library is missing and 603-606 are the scheduler's; 200-202 are
  // the launcher's own.
  for (UINT id : {200u, 201u, 202u, 554u, 603u, 604u, 605u, 606u}) EXPECT_EQ(nullptr, Text(res_, id)) << id;

  HMODULE server = Load("qnzserver_strings.res");
  ASSERT_NE(nullptr, server);
  int n = 0;
  const WCHAR* p = Text(server, 554, &n);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("s", QrConversions(Str(p, n)));
  const struct {
    UINT id;
    const char* text;
  } kPrompts[] = {{603, "Do you want to Update Quendra?"}, {604, "Update now?"}, {605, "Scan now?"},
                  {606, "Do you want to start scanning?"}};
  for (const auto& c : kPrompts) {
    p = Text(server, c.id, &n);
    EXPECT_EQ(c.text, PlatWideToUtf8(Str(p, n))) << c.id;
  }
  FreeLibrary(server);
}

TEST_F(QuenResTest, LanguageLibraryDiffersOnlyInItsTexts) {
  HMODULE lang = Load("resources_0407.dll");
  ASSERT_NE(nullptr, lang);
  int n = 0;
  const WCHAR* p = Text(lang, 2195, &n);
  EXPECT_EQ("Echtzeitschutz", PlatWideToUtf8(Str(p, n)));
  FreeLibrary(lang);

  std::vector<uint8_t> base = QrReadBuilt("QuenRes.dll"), other = QrReadBuilt("resources_0407.dll");
  ResImage a, b;
  ASSERT_EQ(kResOk, ResImageOpen(base.data(), base.size(), &a));
  ASSERT_EQ(kResOk, ResImageOpen(other.data(), other.size(), &b));
  ASSERT_EQ(a.entries.size(), b.entries.size());

  const std::set<uint32_t> kChanged = {14, 15, 130, 558, 2195, 2196, 2197, 2198, 2199, 2200, 2201, 2202};
  std::set<uint32_t> changed;
  for (const ResEntry& e : a.entries) {
    std::u16string name(e.name.units ? e.name.units : u"", e.name.length);
    const ResEntry* o = ResImageFind(&b, e.type, e.id, name.empty() ? nullptr : name.c_str());
    ASSERT_NE(nullptr, o) << "type " << e.type << " id " << e.id;
    if (e.size == o->size && std::equal(e.data, e.data + e.size, o->data)) continue;
    ASSERT_EQ(kResString, e.type) << "entry " << e.id << " of type " << e.type << " differs";
    changed.insert(e.id);
    ResText ta{}, tb{};
    ASSERT_EQ(kResOk, ResParseString(&e, &ta));
    ASSERT_EQ(kResOk, ResParseString(o, &tb));
    EXPECT_EQ(QrConversions(std::u16string(ta.units, ta.length)), QrConversions(std::u16string(tb.units, tb.length)))
        << "text " << e.id;
  }
  EXPECT_EQ(kChanged, changed);
}
