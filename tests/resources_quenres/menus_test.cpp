// Menus and menu bars, made by the shell the way the windows make them: every command they
// offer is one their window handles, and each holds the commands its window switches on
// and off (soft keys by command id, the list actions under button 1248).
#include <set>
#include <string>

#include "quenres_fixture.h"
#include "qnzplat/shell.h"

namespace {

using Ids = std::set<UINT>;

// Commands of a menu and its submenus (separators left out).
void Collect(HMENU menu, Ids* out, int depth = 0) {
  int n = GetMenuItemCount(menu);
  ASSERT_GE(n, 0);
  for (int i = 0; i < n && depth < 4; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
    ASSERT_TRUE(GetMenuItemInfoW(menu, (UINT)i, TRUE, &info));
    if (info.hSubMenu) Collect(info.hSubMenu, out, depth + 1);
    else if (!(info.fType & MFT_SEPARATOR)) out->insert(info.wID);
  }
}

// The main window's command table.
const Ids kMainCommands = {2001, 40058, 2002, 40063, 2004, 2005, 2006, 40060, 40059, 2007, 2012};

struct BarCase {
  UINT id;
  Ids handled;    // what the window does something with
  Ids required;   // what the window needs to find there
  Ids softKeys;   // commands that must be top-level buttons (enabled, greyed or renamed by id)
};

// Menu resources given to SHCreateMenuBar with SHCMBF_HMENU.
const BarCase kSoftKeyBars[] = {
    {126, kMainCommands, {2004, 2005, 40058, 40060, 40059, 40063, 2012}, {}},
    {160, {40069}, {40069}, {40069}},
    {161, {40069}, {40069}, {40069}},
    {174, {1068, IDOK, IDCANCEL}, {1068}, {1068}},
    {175, {1069, IDOK, IDCANCEL}, {1069}, {1069}},
    {177, {1091, IDOK, IDCANCEL}, {1091}, {1091}},
    {178, {1092, IDOK}, {1092}, {1092}},
    {179, {1099, 1101}, {1099, 1101}, {}},
    {187, {IDOK, IDCANCEL}, {IDOK, IDCANCEL}, {IDOK}},
    {188, {IDCANCEL}, {IDCANCEL}, {}},
};

// Menu-bar (toolbar) resources: button 1248 opens the actions.
const BarCase kToolBars[] = {
    {183, {1070, 1071, 1075}, {1070, 1071, 1075}, {IDOK}},
    {184, {1032, 1033}, {1032, 1033}, {40069}},
    {186, {2101, 2103, 2104, 2105, 2106, 2210}, {2101, 2103, 2104, 2105, 2106, 2210}, {40069}},
};

// Popup menus: the first submenu is what is shown.
const BarCase kPopups[] = {
    {10, kMainCommands, {2004, 2005, 2001, 2006, 2012}, {}},
    {11, {2101, 2103, 2104, 2105}, {2101, 2103, 2104, 2105}, {}},
    {12, {2101, 2103, 2104, 2105}, {2101, 2103, 2104, 2105}, {}},
};

int ButtonIndex(HWND bar, UINT command) {
  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_STATE;
  return (int)SendMessageW(bar, TB_GETBUTTONINFOW, command, (LPARAM)&info);
}

void ExpectCommands(const BarCase& c, const Ids& got) {
  for (UINT id : got) EXPECT_TRUE(c.handled.count(id)) << "menu " << c.id << " offers " << id << ", which nothing handles";
  for (UINT id : c.required) EXPECT_TRUE(got.count(id)) << "menu " << c.id << " lacks " << id;
}

class Menus : public QuenResTest {
 protected:
  void SetUp() override {
    QuenResTest::SetUp();
    host_ = CreateWindowExW(0, u"static", u"host", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, host_);
  }
  void TearDown() override {
    if (host_) DestroyWindow(host_);
    QuenResTest::TearDown();
  }
  HWND Bar(UINT id, DWORD flags) {
    SHMENUBARINFO mb{};
    mb.cbSize = sizeof mb;
    mb.hwndParent = host_;
    mb.dwFlags = flags | SHCMBF_HIDESIPBUTTON;
    mb.nToolBarId = id;
    mb.hInstRes = res_;
    return SHCreateMenuBar(&mb) ? mb.hwndMB : nullptr;
  }
  HWND host_ = nullptr;
};

}  // namespace

TEST_F(Menus, SoftKeyBarsOfferTheCommandsTheirWindowsHandle) {
  for (const BarCase& c : kSoftKeyBars) {
    HWND bar = Bar(c.id, SHCMBF_HMENU);
    ASSERT_NE(nullptr, bar) << "menu bar " << c.id;
    HMENU menu = (HMENU)SendMessageW(bar, SHCMBM_GETMENU, 0, 0);
    ASSERT_NE(nullptr, menu) << c.id;
    Ids got;
    Collect(menu, &got);
    ExpectCommands(c, got);
    for (UINT id : c.softKeys) EXPECT_GE(ButtonIndex(bar, id), 0) << "menu bar " << c.id << " has no soft key " << id;
    DestroyWindow(bar);
  }
  // Without a command of its own for OK, 188 leaves the user nothing but skipping.
  HWND bar = Bar(188, SHCMBF_HMENU);
  EXPECT_LT(ButtonIndex(bar, IDOK), 0);
  DestroyWindow(bar);
}

TEST_F(Menus, ListBarsOpenTheirActionsUnderButton1248) {
  for (const BarCase& c : kToolBars) {
    HWND bar = Bar(c.id, 0);
    ASSERT_NE(nullptr, bar) << "menu bar " << c.id;
    EXPECT_GE(ButtonIndex(bar, 1248), 0) << c.id;
    for (UINT id : c.softKeys) EXPECT_GE(ButtonIndex(bar, id), 0) << "menu bar " << c.id << " has no button " << id;
    HMENU actions = (HMENU)SendMessageW(bar, SHCMBM_GETSUBMENU, 0, 1248);
    ASSERT_NE(nullptr, actions) << c.id;
    Ids got;
    Collect(actions, &got);
    ExpectCommands(c, got);
    DestroyWindow(bar);
  }
}

TEST_F(Menus, PopupMenusShowTheirCommandsInTheFirstSubmenu) {
  for (const BarCase& c : kPopups) {
    HMENU menu = LoadMenuW(res_, MAKEINTRESOURCEW(c.id));
    ASSERT_NE(nullptr, menu) << c.id;
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_NE(nullptr, popup) << "menu " << c.id << " has no first submenu";
    Ids got;
    Collect(popup, &got);
    ExpectCommands(c, got);
    DestroyMenu(menu);
  }
}
