// Dialog templates: each window's three templates (square, portrait, landscape) hold the
// control ids its code talks to, as the kind of control the code expects, inside the area
// the window gets on that screen; and a window made from one can be re-laid out to the
// others, as the framework does when the screen turns.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quenres_fixture.h"
#include "qnzplat/dialog.h"
#include "qnzplat/controls.h"
#include "qnzplat/resource.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/wstr.h"
#include "resource/res_format.h"

namespace {

struct DialogCase {
  const char* window;
  uint32_t square, portrait, landscape;
  bool page;  // a property page (page area) rather than a full-screen dialog (work area)
  std::vector<int> ids;
};

const DialogCase kDialogs[] = {
    {"scan progress", 170, 105, 147, false,
     {1060, 1061, 1063, 1065, 1066, 1067, 1068, 1069, 1072, 1073, 1074, 1087, 1213, 1214, 1215, 1216, 1217, 1218}},
    {"detection notifier", 168, 107, 153, false, {1063, 1066, 1070, 1071, 1072, 1074, 1075}},
    {"update now", 171, 106, 158, false, {1021, 1022, 1090, 1093, 1094, 1095, 1096, 1219, 1220}},
    {"ask", 166, 143, 151, false, {1225, 1226, 1227, 1228, 1229, 1230, 1231}},
    {"scan options", 162, 101, 157, true, {1000, 1001, 1002, 1003, 1004, 1005, 1008}},
    {"message-scan options", 164, 118, 155, true, {1208, 1209, 1210}},
    {"update options", 165, 102, 159, true, {1006, 1007, 1020, 1021, 1022, 1221}},
    {"about", 163, 104, 150, true, {1041, 1233}},
    {"activity log", 167, 103, 152, true, {1031, 1034, 1211, 1223}},
    {"quarantine", 169, 108, 156, true, {1100, 1102, 1104, 1106, 1107, 1206, 1207, 1224}},
};

enum Kind { kStatic, kPush, kCheck, kRadio, kCombo, kListView, kListBox, kProgress, kLink };

// What the code does with each id: a check box is read with BM_GETCHECK right after its
// click (so it must toggle itself), a combo box and a spinner list must notify a choice, a
// list view is filled in report mode.
Kind KindOf(int id) {
  static const std::map<int, Kind> kKinds = {
      {1000, kCheck}, {1001, kCheck}, {1002, kCheck}, {1003, kCheck}, {1008, kCheck}, {1208, kCheck},
      {1006, kCheck}, {1007, kCheck}, {1221, kCheck}, {1225, kRadio}, {1226, kRadio}, {1227, kRadio},
      {1231, kRadio}, {1004, kCombo}, {1005, kCombo}, {1209, kCombo}, {1210, kCombo}, {1020, kCombo},
      {1067, kCombo}, {1087, kCombo}, {1066, kListView}, {1031, kListView}, {1100, kListView},
      {1207, kListBox}, {1211, kListBox}, {1218, kProgress}, {1094, kProgress}, {1096, kLink},
      {1065, kPush}, {1068, kPush}, {1069, kPush}, {1070, kPush}, {1071, kPush}, {1075, kPush},
      {1093, kPush}, {1104, kPush}};
  auto it = kKinds.find(id);
  return it == kKinds.end() ? kStatic : it->second;
}

std::string Narrow(const ResText& t) { return PlatWideToUtf8(std::u16string(t.units, t.length)); }

// Why the control does not fit what its id is used for; empty when it does.
std::string Misfit(const ResDialogItem& c) {
  std::string cls = Narrow(c.className);
  uint32_t s = c.style;
  switch (KindOf(c.id)) {
    case kStatic: return cls == "static" || cls == "boldstatic" ? "" : "not a label: " + cls;
    case kPush: return cls == "button" && (s & 0xF) <= (uint32_t)BS_DEFPUSHBUTTON ? "" : "not a push button";
    case kCheck: return cls == "button" && (s & 0xF) == (uint32_t)BS_AUTOCHECKBOX ? "" : "not an automatic check box";
    case kRadio: return cls == "button" && (s & 0xF) == (uint32_t)BS_AUTORADIOBUTTON ? "" : "not an automatic radio";
    case kCombo: return cls == "combobox" && (s & 3) == (uint32_t)CBS_DROPDOWNLIST ? "" : "not a drop-down list";
    case kListView: return cls == "SysListView32" && (s & 3) == (uint32_t)LVS_REPORT ? "" : "not a report list view";
    case kListBox: return cls == "listbox" && (s & LBS_NOTIFY) ? "" : "not a notifying list box";
    case kProgress: return cls == "msctls_progress32" ? "" : "not a progress bar";
    case kLink: return cls == "link" ? "" : "not a link";
  }
  return "?";
}

struct Shape {
  const char* name;
  int width, height;
};
const Shape kShapes[] = {{"square", 240, 240}, {"portrait", 240, 320}, {"landscape", 320, 240}};

class Templates : public QuenResTest {
 protected:
  void SetUp() override {
    QuenResTest::SetUp();
    bytes_ = QrReadBuilt("QuenRes.dll");
    ASSERT_EQ(kResOk, ResImageOpen(bytes_.data(), bytes_.size(), &image_));
  }
  bool Parse(uint32_t id, ResDialog* out) {
    const ResEntry* e = ResImageFind(&image_, kResDialog, id, nullptr);
    return e && ResParseDialog(e, out) == kResOk;
  }
  std::vector<uint8_t> bytes_;
  ResImage image_;
};

INT_PTR CALLBACK PlainProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

TEST_F(Templates, EachWindowHasItsControlsInEveryShapeInsideItsArea) {
  for (const DialogCase& d : kDialogs) {
    const uint32_t ids[] = {d.square, d.portrait, d.landscape};
    std::vector<int> order[3];
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(std::string(d.window) + " " + kShapes[s].name + " template " + std::to_string(ids[s]));
      ResDialog t;
      ASSERT_TRUE(Parse(ids[s], &t));
      // A full-screen dialog gets the work area (the screen less the two 26 px bars); a page
      // the sheet's page area, less the 20 px tab strip.
      int w = kShapes[s].width, h = kShapes[s].height - 52 - (d.page ? 20 : 0);
      EXPECT_EQ(w, t.cx);
      EXPECT_EQ(h, t.cy);
      std::multiset<int> seen;
      for (const ResDialogItem& c : t.items) {
        order[s].push_back(c.id);
        seen.insert(c.id);
        EXPECT_TRUE(c.x >= 0 && c.y >= 0 && c.cx > 0 && c.cy > 0 && c.x + c.cx <= w && c.y + c.cy <= h)
            << "control " << c.id << " at " << c.x << "," << c.y << " " << c.cx << "x" << c.cy;
        EXPECT_EQ("", Misfit(c)) << "control " << c.id;
      }
      for (int id : d.ids) EXPECT_EQ(1u, seen.count(id)) << "control " << id;
      if (d.page) EXPECT_GT(t.caption.length, 0u) << "a page's caption is its tab text";
    }
    EXPECT_EQ(order[1], order[0]) << d.window << ": square and portrait hold other controls";
    EXPECT_EQ(order[1], order[2]) << d.window << ": landscape and portrait hold other controls";
  }
}

TEST_F(Templates, AboutLineHoldsTheFormatOfItsThreeTexts) {
  for (uint32_t id : {163u, 104u, 150u}) {
    ResDialog t;
    ASSERT_TRUE(Parse(id, &t));
    for (const ResDialogItem& c : t.items)
      if (c.id == 1041) EXPECT_EQ("sss", QrConversions(std::u16string(c.text.units, c.text.length))) << id;
  }
}

TEST_F(Templates, AWindowTurnsBetweenItsThreeTemplates) {
  HWND host = CreateWindowExW(0, u"static", u"host", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, host);
  for (const DialogCase& d : kDialogs) {
    SCOPED_TRACE(d.window);
    HWND dlg = CreateDialogParamW(res_, MAKEINTRESOURCEW(d.portrait), host, PlainProc, 0);
    ASSERT_NE(nullptr, dlg);
    for (uint32_t to : {d.landscape, d.square, d.portrait}) {
      ASSERT_TRUE(RelayoutDialog(res_, dlg, MAKEINTRESOURCEW(to))) << "to template " << to;
      ResDialog t;
      ASSERT_TRUE(Parse(to, &t));
      // Every id'd control now sits where the template puts it.
      for (const ResDialogItem& c : t.items) {
        if (c.id == -1) continue;
        HWND ctl = GetDlgItem(dlg, c.id);
        ASSERT_NE(nullptr, ctl) << c.id;
        RECT r;
        GetWindowRect(ctl, &r);
        POINT at{r.left, r.top};
        ScreenToClient(dlg, &at);
        EXPECT_EQ(c.x, at.x) << c.id;
        EXPECT_EQ(c.y, at.y) << c.id;
        EXPECT_EQ(c.cx, r.right - r.left) << c.id;
        EXPECT_EQ(c.cy, r.bottom - r.top) << c.id;
      }
    }
    DestroyWindow(dlg);
  }
  DestroyWindow(host);
}
