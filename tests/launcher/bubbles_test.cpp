// The device-wide bubble list: adds, replacement by class id and id, removal, the bounds of an
// add, and the stored form read back by another reader (text with separators and non-ASCII
// letters survives; damaged lines are skipped).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "shell/bubbles.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"

namespace {

// Adds and removes bubbles through the SHNotification calls and reads them back through
// PlatBubbleList, so each change is judged by what the list then holds. SetUp creates a temporary
// device and attaches the process to it, which has to come before any list call. Data supplies a
// well-formed record, which a test then varies or spoils. The last test leaves the device's list
// alone and passes a record through BubbleFormatList and BubbleParseList in memory.
const CLSID kClassA = {0x120EB162, 0x6717, 0x46DA, {0x9B, 0x73, 0xF8, 0x8A, 0x06, 0x53, 0xC4, 0x47}};
const CLSID kClassB = {0x00000001, 0x0002, 0x0003, {4, 5, 6, 7, 8, 9, 10, 11}};

class Bubbles : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[512];
    ASSERT_EQ(0, PlatDeviceCreateTemp("bubbles", nullptr, dir, sizeof dir));
    ASSERT_EQ(0, PlatAttachDevice(dir));
    dir_ = dir;
  }
  // The record holds the caller's text pointers, so both strings must live until the add is made.
  // The negative lParam shows whether the sign survives.
  SHNOTIFICATIONDATA Data(const CLSID& c, DWORD id, const char16_t* title, const char16_t* html) {
    SHNOTIFICATIONDATA d{};
    d.cbStruct = sizeof d;
    d.dwID = id;
    d.npPriority = SHNP_INFORM;
    d.csDuration = 20;
    d.clsid = c;
    d.pszTitle = title;
    d.pszHTML = html;
    d.lParam = -5;
    return d;
  }
  std::vector<PLAT_BUBBLE_INFO> List() {
    // One slot beyond the limit, so a list that grew too long would show instead of being cut to
    // the allowed size.
    std::vector<PLAT_BUBBLE_INFO> out(PLAT_BUBBLES_MAX + 1);
    int n = PlatBubbleList(out.data(), (int)out.size());
    EXPECT_GE(n, 0);
    // EXPECT_GE does not leave the method, so a negative answer becomes an empty list here and not
    // a huge size_t.
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
  }
  std::string dir_;
};

TEST_F(Bubbles, AddReplaceAndRemoveByClassAndId) {
  SHNOTIFICATIONDATA a = Data(kClassA, 4711, u"Title", u"<p>one</p>");
  SHNOTIFICATIONDATA b = Data(kClassB, 4711, u"Other", u"two");
  ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&a));
  ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&b));
  a.pszHTML = u"<p>again</p>";
  ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&a));  // same class and id: replaced, not doubled
  std::vector<PLAT_BUBBLE_INFO> list = List();
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(std::u16string(u"<p>again</p>"), list[0].html);
  EXPECT_EQ(4711u, list[0].id);
  EXPECT_EQ((DWORD)SHNP_INFORM, list[0].priority);
  EXPECT_EQ(20u, list[0].durationSec);
  EXPECT_EQ(-5, list[0].lParam);
  // b was added between the two adds of a, so a higher serial for a means that the replacement
  // took a new one.
  EXPECT_GT(list[0].serial, list[1].serial);
  EXPECT_EQ(ERROR_NOT_FOUND, SHNotificationRemove(&kClassA, 4712));
  EXPECT_EQ(ERROR_SUCCESS, SHNotificationRemove(&kClassA, 4711));
  // kClassB still has a bubble with id 4711, so this also shows that the id alone is not enough
  // for a match.
  EXPECT_EQ(ERROR_NOT_FOUND, SHNotificationRemove(&kClassA, 4711));
  list = List();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(std::u16string(u"Other"), list[0].title);
  std::string log;
  FILE* f = fopen((dir_ + "/log/bubbles.log").c_str(), "r");
  ASSERT_TRUE(f);
  char line[8192];
  while (fgets(line, sizeof line, f)) log += line;
  fclose(f);
  EXPECT_NE(std::string::npos, log.find("add {120EB162-6717-46DA-9B73-F88A0653C447} id 4711")) << log;
  EXPECT_NE(std::string::npos, log.find("remove {120EB162-6717-46DA-9B73-F88A0653C447} id 4711")) << log;
}

TEST_F(Bubbles, RefusesBadRecordsAndAFullList) {
  std::u16string longTitle(PLAT_BUBBLE_TITLE_MAX + 1, u'x');
  std::u16string longHtml(PLAT_BUBBLE_HTML_MAX + 1, u'y');
  SHNOTIFICATIONDATA d = Data(kClassA, 1, longTitle.c_str(), u"");
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SHNotificationAdd(&d));
  d = Data(kClassA, 1, u"", longHtml.c_str());
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SHNotificationAdd(&d));
  d = Data(kClassA, 1, u"t", u"h");
  d.cbStruct = 56;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SHNotificationAdd(&d));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, SHNotificationAdd(nullptr));
  EXPECT_EQ(0u, List().size());
  // Ids from 0 to the limit minus one take a slot each. 999 is then a new key and is refused,
  // while 3 is already there.
  for (DWORD i = 0; i < PLAT_BUBBLES_MAX; ++i) {
    d = Data(kClassB, i, u"t", u"h");
    ASSERT_EQ(ERROR_SUCCESS, SHNotificationAdd(&d));
  }
  d = Data(kClassB, 999, u"t", u"h");
  EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, SHNotificationAdd(&d));
  d = Data(kClassB, 3, u"t", u"replaced");  // a replacement still fits
  EXPECT_EQ(ERROR_SUCCESS, SHNotificationAdd(&d));
  EXPECT_EQ(0, PlatBubbleClearAll());
  EXPECT_EQ(0u, List().size());
}

TEST_F(Bubbles, StoredFormRoundTripsAwkwardTextAndSkipsDamage) {
  PLAT_BUBBLE_INFO b{};
  b.clsid = kClassA;
  b.id = 0xFFFFFFFFu;
  b.lParam = INT64_MIN;
  b.sink = 0x10002;
  const char16_t title[] = u"tab\there 100% \u00e9\u4e2d";
  const char16_t html[] = u"line1\nline2\r\n<a href='cmd:10'>\x01</a>";
  memcpy(b.title, title, sizeof title);
  memcpy(b.html, html, sizeof html);
  std::string text = BubbleFormatList({b});
  // The html holds two line feeds, so an unescaped record would count three with its own line end.
  EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n'));
  std::vector<PLAT_BUBBLE_INFO> back;
  // Around the whole record stand a line without fields, a bad class id, the record's first half
  // and a bad escape. The half has no line end, so the added one keeps it apart from the next
  // line.
  BubbleParseList("garbage\nB1\t{bad}\n" + text + text.substr(0, text.size() / 2) + "\nB1\t" + "%ZZ\n", &back);
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(std::u16string(title), back[0].title);
  EXPECT_EQ(std::u16string(html), back[0].html);
  EXPECT_EQ(0xFFFFFFFFu, back[0].id);
  EXPECT_EQ(INT64_MIN, back[0].lParam);
  EXPECT_EQ(0x10002u, back[0].sink);
  EXPECT_EQ(0, memcmp(&kClassA, &back[0].clsid, sizeof(CLSID)));
}

}  // namespace
