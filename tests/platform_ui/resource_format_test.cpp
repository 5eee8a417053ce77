// The resource library format: the compiler's source to the file and back, the checks that
// turn away damaged files, and the compiler's errors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qnzplat/controls.h"
#include "resource/res_format.h"
#include "resource/res_source.h"
#include "resource/res_writer.h"
#include "support/byte_order.h"

namespace {

// Builds resource libraries in memory and checks that reading them gives either the expected
// values or the expected refusal. Source text goes through ResCompileSource into a ResWriter,
// whose finished bytes are copied to an Image, opened with ResImageOpen and then searched and
// parsed. The damage tests enter that path halfway, either by changing finished bytes or by
// handing raw payloads to the writer. Texts are read in place from the opened image, so the Image
// has to stay alive as long as they are used.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// QNZ_SOURCE_DIR must be set: getenv gives null otherwise, and a std::string cannot be built from
// null.
std::string DataDir() { return std::string(getenv("QNZ_SOURCE_DIR")) + "/tests/platform_ui/data"; }

// A source that fails to compile marks the test as failed with the compiler's message but does not
// stop it, so the caller still gets whatever bytes Finish returns.
std::vector<uint8_t> Compile(const std::string& src) {
  ResWriter w;
  std::string err;
  EXPECT_EQ(0, ResCompileSource(src, DataDir(), &w, &err)) << err;
  return w.Finish();
}

// Copies exactly length units and leaves the terminator out, so a wrong stored length shows up as
// an unequal text.
std::u16string Str(const ResText& t) { return std::u16string(t.units, t.length); }

// Keeps an image at an even address, as a loaded library is.
struct Image {
  // Elements of 16 bits give the even address. The count is rounded up, so 7 bytes take 4 words
  // and the spare byte stays zero.
  std::vector<uint16_t> words;
  // The true byte count, which words cannot give back for an odd image.
  size_t size;
  explicit Image(const std::vector<uint8_t>& b) : words((b.size() + 1) / 2), size(b.size()) {
    if (!b.empty()) memcpy(words.data(), b.data(), b.size());
  }
  const uint8_t* data() const { return (const uint8_t*)words.data(); }
  uint8_t* bytes() { return (uint8_t*)words.data(); }
};

}  // namespace

// The ids, names and counts expected here mirror sample.qrc, so the two have to be changed
// together.
TEST(ResourceFormat, SampleSourceCompilesAndReadsBack) {
  Image img(Compile(ReadFile(DataDir() + "/sample.qrc")));
  ResImage r;
  ASSERT_EQ(kResOk, ResImageOpen(img.data(), img.size, &r));
  ResText t;
  ASSERT_EQ(kResOk, ResParseString(ResImageFind(&r, kResString, 1, nullptr), &t));
  EXPECT_EQ(u"First line\nsecond line", Str(t));
  EXPECT_EQ(0, t.units[t.length]) << "stored with its terminator, for in-place use";
  ASSERT_EQ(kResOk, ResParseString(ResImageFind(&r, kResString, 2, nullptr), &t));
  EXPECT_EQ(u"Gr\u00FC\u00DFe", Str(t));

  ResDialog d;
  ASSERT_EQ(kResOk, ResParseDialog(ResImageFind(&r, kResDialog, 105, nullptr), &d));
  EXPECT_EQ(u"Scan", Str(d.caption));
  EXPECT_EQ(u"Sans", Str(d.fontFace));
  ASSERT_EQ(3u, d.items.size());
  EXPECT_EQ(u"boldstatic", Str(d.items[1].className));
  EXPECT_EQ(1001, d.items[1].id);
  // The id has to come back signed; read as an unsigned 16-bit number it would be 65535 and fail
  // here.
  EXPECT_EQ(-1, d.items[0].id);
  // Compared whole, so a missing style bit and an extra one both fail.
  EXPECT_EQ((uint32_t)(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON), d.items[2].style);
  EXPECT_EQ(240, d.items[2].y);

  ResMenu m;
  ASSERT_EQ(kResOk, ResParseMenu(ResImageFind(&r, kResMenu, 126, nullptr), &m));
  ASSERT_EQ(2u, m.items.size());
  ASSERT_EQ(3u, m.items[0].children.size());
  EXPECT_TRUE(m.items[0].flags & kResMenuPopup);
  EXPECT_EQ(kResMenuSeparator, m.items[0].children[1].flags);
  EXPECT_EQ(kResMenuGrayed, m.items[0].children[2].flags);
  EXPECT_EQ(1u, m.items[1].id);

  ResMenuBar b;
  ASSERT_EQ(kResOk, ResParseMenuBar(ResImageFind(&r, kResMenuBar, 183, nullptr), &b));
  EXPECT_EQ(11u, b.menuId);
  ASSERT_EQ(3u, b.buttons.size());
  EXPECT_EQ(0, b.buttons[0].popup);
  EXPECT_EQ(1, b.buttons[1].style) << "separator";
  EXPECT_EQ(-1, b.buttons[2].popup);

  ResIcon ic;
  ASSERT_EQ(kResOk, ResParseIcon(ResImageFind(&r, kResIcon, 1, nullptr), &ic));
  EXPECT_EQ(16, ic.width);
  EXPECT_EQ(u"shield", Str(ic.glyph));
  // The last pixel of 16 x 16, at index 255 and byte offset 1020. Loaded little-endian, 0xFF00A000
  // is the bytes 00 A0 00 FF.
  EXPECT_EQ(0xFF00A000u, LoadLe32(ic.pixels + 4 * 255));

  const ResEntry* page = ResImageFind(&r, kResHtml, 0, u"MAIN.HTM");
  ASSERT_NE(nullptr, page) << "names compare without case";
  // The length comes from the entry, since nothing here promises that a page ends in a zero byte.
  EXPECT_NE(std::string::npos, std::string((const char*)page->data, page->size).find("href=\"OnScanNow\""));

  ResVersion v;
  ASSERT_EQ(kResOk, ResParseVersion(ResImageFind(&r, kResVersion, 1, nullptr), &v));
  // The fixed version holds plain numbers, so the last part is 23; the text value further down
  // keeps its leading zeros as 0023.
  EXPECT_EQ(23, v.fileVersion[3]);
  ASSERT_EQ(1u, v.values.size());
  EXPECT_EQ(u"1.2.0.0023", Str(v.values[0].value));
}

// Each case spoils one thing in a good image and expects the code of the check that should notice
// it, not just any failure.
TEST(ResourceFormat, DamagedFilesAreTurnedAway) {
  // Two entries make the layout fixed: header at 0, table rows at 16 and 32, first payload at 48.
  std::vector<uint8_t> good = Compile("string 7 \"seven\"\ndialog 9 0 0 10 10\n control button 1 \"x\" 0 0 5 5\nend\n");
  struct Case {
    const char* what;
    // Two offsets also choose a branch in the loop below: 48 stands for the text length and 32 for
    // the duplicate. Other offsets are changed directly.
    size_t at;       // byte to change (header 16, table row 16 bytes each)
    int delta;       // added to the byte
    int expected;
  };
  const Case cases[] = {
      {"magic", 0, 1, kResBadHeader},
      {"format version", 4, 1, kResBadHeader},
      {"entry count beyond the table", 6, 40, kResBadTable},
      {"total size", 8, 1, kResBadHeader},
      {"payload offset odd", 16 + 8, 1, kResBadTable},
      {"payload size past the end", 16 + 12, 100, kResBadTable},
      {"text length past its payload", 16 * 3, 9, kResBadPayload},
      {"second entry made a duplicate", 16 + 16, -1, kResDuplicate},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so that damage does not add up.
    Image img(good);
    if (c.at == 16 * 3) {
      // the string payload starts right after the table; its first word is the length
      uint32_t off = LoadLe32(img.data() + 16 + 8);
      img.bytes()[off] = (uint8_t)(img.bytes()[off] + c.delta);
    } else if (c.at == 16 + 16) {
      // Row 1 starts at 32, with its type in the first two bytes and its id four bytes in. Both
      // must match row 0 for the entries to collide.
      StoreLe16(img.bytes() + 32, kResString);  // the dialog entry becomes string 9...
      StoreLe32(img.bytes() + 36, 7);           // ...with the first entry's id
    } else {
      // For the entry count, 2 + 40 = 42 rows would need 16 + 42 * 16 = 688 bytes before any
      // payload.
      img.bytes()[c.at] = (uint8_t)(img.bytes()[c.at] + c.delta);
    }
    ResImage r;
    EXPECT_EQ(c.expected, ResImageOpen(img.data(), img.size, &r)) << c.what;
  }
  // Every cut of the file short of its end is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    // Each cut gets a buffer of its own instead of the full one with a smaller size, so a memory
    // checker can notice reads past the end. The first round is the empty file.
    Image img(std::vector<uint8_t>(good.begin(), good.begin() + (long)n));
    ResImage r;
    EXPECT_NE(kResOk, ResImageOpen(img.data(), n, &r)) << n;
  }
}

TEST(ResourceFormat, PayloadBoundsAreChecked) {
  // Hand-made payloads the writer would never produce.
  auto open = [](uint16_t type, const std::vector<uint8_t>& payload) {
    ResWriter w;
    // Header and table come out sound this way, which leaves the payload as the only thing to
    // refuse.
    w.AddRaw(type, 5, u"", payload);
    Image img(w.Finish());
    ResImage r;
    return ResImageOpen(img.data(), img.size, &r);
  };
  // The length says 2 units, but after a and b comes c where the terminator belongs.
  std::vector<uint8_t> unterminated = {2, 0, 'a', 0, 'b', 0, 'c', 0};
  EXPECT_EQ(kResBadPayload, open(kResString, unterminated));
  std::vector<uint8_t> trailing = {1, 0, 'a', 0, 0, 0, 9, 9};
  EXPECT_EQ(kResBadPayload, open(kResString, trailing)) << "a payload is read to its last byte";
  // A menu of popups nested deeper than allowed.
  std::vector<uint8_t> deep;
  // Each round adds a list holding one popup, and the empty list after the loop closes the
  // innermost one. The menu is therefore complete and only its depth is wrong.
  for (int i = 0; i < 8; ++i) deep.insert(deep.end(), {1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  deep.insert(deep.end(), {0, 0});
  EXPECT_EQ(kResBadPayload, open(kResMenu, deep));
  // An icon that claims more pixels than it carries, and one too large.
  EXPECT_EQ(kResBadPayload, open(kResIcon, {4, 0, 4, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
  // The bytes 0, 1 are 256 in little-endian, so this icon claims 256 x 256. The one above claims 4
  // x 4 pixels, 64 bytes, and carries 4.
  EXPECT_EQ(kResBadPayload, open(kResIcon, {0, 1, 0, 1, 0, 0, 0, 0}));
  // A menubar button whose popup index is below -1.
  EXPECT_EQ(kResBadPayload, open(kResMenuBar, {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0xFE, 0xFF, 0, 0, 0, 0}));
  // Types this reader does not know are kept unparsed.
  EXPECT_EQ(kResOk, open(99, {1, 2, 3}));
}

TEST(ResourceFormat, CompilerReportsTheLineOfEachMistake) {
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {"string 1 \"a\"\nstring 1 \"b\"\n", "line 2: entry defined twice"},
      // The reader finds names with ASCII case folded, so the compiler refuses the same way.
      {"html \"main.htm\" text \"a\"\nhtml \"MAIN.htm\" text \"b\"\n", "line 2: entry defined twice"},
      {"\nstring x \"a\"\n", "line 2: not a number or style name: x"},
      {"string 1 \"open\n", "line 1: a text runs past the end of its line"},
      {"dialog 1 0 0 10 10\n control button 1 \"x\" 0 0 5 5 style WS_NOPE\nend\n",
       "line 2: not a number or style name: WS_NOPE"},
      {"dialog 1 0 0 99999 10\nend\n", "line 1: number out of range: 99999"},
      {"menu 1\n item 1 \"a\"\n", "line 3: menu: item, separator, popup or end expected"},
      {"html \"p\" file \"../etc/passwd\"\n", "line 1: html: a file inside the source's folder"},
      {"version 1 1.2.3 1.2.3.4\nend\n", "line 1: version: four numbers a.b.c.d expected"},
      {"bogus 1\n", "line 1: unknown statement bogus"},
      {"html \"a\\u0000b\" text \"x\"\n", "line 1: html: a name of 1 to 64 units, none of them zero"},
      {"string 1 \"bad \\q\"\n", "line 1: unknown escape \\q"},
  };
  for (const Case& c : cases) {
    // A writer of its own for each case; entries left from an earlier one could otherwise count as
    // defined twice.
    ResWriter w;
    std::string err;
    EXPECT_EQ(-1, ResCompileSource(c.source, DataDir(), &w, &err)) << c.source;
    EXPECT_EQ(c.error, err) << c.source;
  }
}
