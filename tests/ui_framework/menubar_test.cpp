// Menu bars of a framework window: one shown at a time, switching by key or window,
// button texts and states, menu items, removal and destruction, a bar that cannot be made,
// the adjustment of bars on shells of major version 4, and the menu routines it uses.
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "qnzplat/device.h"
#include "qnzplat/shell.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "ui/framework/dialog_templates.h"
#include "ui/framework/menu_routines.h"
#include "ui/framework/qn_dialog_impl.h"

namespace {

// The message map is empty and OnLayoutChanged does nothing, so whatever happens to the bars comes
// from the framework's dialog class and from no handler here.
class BarDlg : public CQNDialogImpl<BarDlg> {
 public:
  BarDlg() : CQNDialogImpl<BarDlg>(kAskDlgTemplates) {}
  BEGIN_MSG_MAP(BarDlg)
  END_MSG_MAP()
  void OnLayoutChanged() override {}
};

// Each test starts with a live dialog that has no bars yet and adds those it needs. The dialog is
// a member, so the bars and their window must be gone before the base fixture is torn down.
class MenuBarTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // The template has to be chosen before Create, which builds the window from the chosen id.
    dlg_.SelectTemplate();
    ASSERT_NE(nullptr, dlg_.Create(nullptr));
  }
  // The bars go first, then the dialog, then the base fixture. One test has already destroyed its
  // bars when this runs, so destroying them all has to be harmless on an empty list.
  void TearDown() override {
    dlg_.DestroyAllMenuBars();
    dlg_.DestroyWindow();
    FrameworkTest::TearDown();
  }
  // Which of the bars are shown, as a string of 1 and 0.
  static std::string Shown(const std::vector<HWND>& bars) {
    std::string s;
    // The digits follow the order of the vector: for the bars 174, 175 and 184 with only the last
    // visible, the result is "001".
    for (HWND b : bars) s += IsWindowVisible(b) ? '1' : '0';
    return s;
  }
  static std::string ButtonText(HWND bar, int command) {
    // The buffer starts zeroed, so a command that has no button gives an empty string and not
    // garbage. Without TBIF_BYINDEX in the mask, the toolbar takes the WPARAM as a command id, not
    // a position.
    WCHAR text[64] = {0};
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT;
    info.pszText = text;
    info.cchText = 64;
    SendMessageW(bar, TB_GETBUTTONINFOW, (WPARAM)command, (LPARAM)&info);
    return PlatWideToUtf8(text);
  }
  BarDlg dlg_;
};

TEST_F(MenuBarTest, OneBarIsShownAndSelectionSwitchesIt) {
  // AddMenuBar returns the number of bars held after the call, here 1, 2 and 3. Each new bar
  // becomes the current one and hides the one before it.
  EXPECT_EQ(1, dlg_.AddMenuBar(174, SHCMBF_HMENU));
  EXPECT_EQ(2, dlg_.AddMenuBar(175, SHCMBF_HMENU));
  EXPECT_EQ(3, dlg_.AddMenuBar(184, 0));
  std::vector<HWND> bars = {dlg_.FindMenuBar(174), dlg_.FindMenuBar(175), dlg_.FindMenuBar(184)};
  for (HWND b : bars) ASSERT_NE(nullptr, b);
  EXPECT_EQ("001", Shown(bars));
  EXPECT_EQ(bars[2], dlg_.GetCurrentMenuBar());
  EXPECT_EQ(184u, dlg_.GetCurrentMenuBarKey());

  // The steps build on each other, so their order matters. Being current and being shown are
  // separate: after "175 hidden" the row is "000" but the current index is 1, which is why "show
  // current" then gives "010". The lambdas capture nothing, so they convert to plain function
  // pointers.
  struct Step {
    const char* what;
    void (*act)(BarDlg&, const std::vector<HWND>&);
    const char* shown;
    int current;
  } steps[] = {
      {"select 174", [](BarDlg& d, const std::vector<HWND>&) { d.SelectMenuBar(174, TRUE); }, "100", 0},
      {"unknown key", [](BarDlg& d, const std::vector<HWND>&) { d.SelectMenuBar(999, TRUE); }, "100", 0},
      {"175 hidden", [](BarDlg& d, const std::vector<HWND>& b) { d.SelectMenuBarByHwnd(b[1], FALSE); }, "000", 1},
      {"show current", [](BarDlg& d, const std::vector<HWND>&) { d.ShowMenuBar(TRUE); }, "010", 1},
      {"unknown window", [](BarDlg& d, const std::vector<HWND>&) { d.SelectMenuBarByHwnd((HWND)0x7FF0, TRUE); }, "010", 1},
      {"hide current", [](BarDlg& d, const std::vector<HWND>&) { d.ShowMenuBar(FALSE); }, "000", 1},
  };
  for (const Step& s : steps) {
    s.act(dlg_, bars);
    EXPECT_EQ(s.shown, Shown(bars)) << s.what;
    EXPECT_EQ(bars[(size_t)s.current], dlg_.GetCurrentMenuBar()) << s.what;
  }
}

TEST_F(MenuBarTest, ButtonsAndItemsOfTheBarOfAKey) {
  dlg_.AddMenuBar(174, SHCMBF_HMENU);
  dlg_.AddMenuBar(184, 0);
  HWND scan = dlg_.FindMenuBar(174), log = dlg_.FindMenuBar(184);

  dlg_.SetMenuBarButtonText(174, 1068, u"Restart");
  EXPECT_EQ("Restart", ButtonText(scan, 1068));
  // No bar has the key 999; the call must not fall back to the current bar or to another one.
  dlg_.SetMenuBarButtonText(999, 1068, u"Nobody");
  EXPECT_EQ("Restart", ButtonText(scan, 1068));

  dlg_.EnableMenuBarButton(174, 1, FALSE);
  // TB_GETSTATE returns the whole state, so equality also proves that the enabled bit is cleared
  // while the button is grayed.
  EXPECT_EQ(TBSTATE_INDETERMINATE, SendMessageW(scan, TB_GETSTATE, 1, 0));
  dlg_.EnableMenuBarButton(174, 1, TRUE);
  EXPECT_EQ(TBSTATE_ENABLED, SendMessageW(scan, TB_GETSTATE, 1, 0));

  HMENU actions = (HMENU)SendMessageW(log, SHCMBM_GETSUBMENU, 0, 1248);
  ASSERT_NE(nullptr, actions);
  // FALSE makes the lookup go by command id, not by position. The lambda returns a value, so it
  // can only use EXPECT: an ASSERT needs a function returning void.
  auto grayed = [&](UINT item) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STATE;
    EXPECT_TRUE(GetMenuItemInfoW(actions, item, FALSE, &info));
    return (info.fState & MFS_GRAYED) != 0;
  };
  dlg_.EnableMenuBarItem(184, 1248, 1033, FALSE);
  EXPECT_TRUE(grayed(1033));
  // The neighbouring item proves that only the named item was grayed, not the whole submenu.
  EXPECT_FALSE(grayed(1032));
  dlg_.EnableMenuBarItem(184, 1248, 1033, TRUE);
  EXPECT_FALSE(grayed(1033));
}

TEST_F(MenuBarTest, RemovingAndDestroyingBars) {
  dlg_.AddMenuBar(174, SHCMBF_HMENU);
  dlg_.AddMenuBar(175, SHCMBF_HMENU);
  dlg_.AddMenuBar(177, SHCMBF_HMENU);
  // The handles are fetched now because they are still needed after their bars have left the list.
  // 177 was added last, so it is the current bar.
  HWND b174 = dlg_.FindMenuBar(174), b175 = dlg_.FindMenuBar(175), b177 = dlg_.FindMenuBar(177);

  dlg_.RemoveMenuBar(b174);  // not the current one
  EXPECT_FALSE(IsWindow(b174));
  EXPECT_EQ(2, dlg_.GetMenuBarCount());
  EXPECT_EQ(b177, dlg_.GetCurrentMenuBar());
  EXPECT_TRUE(IsWindowVisible(b177));

  dlg_.RemoveMenuBar(b177);  // the current one
  EXPECT_FALSE(IsWindow(b177));
  EXPECT_EQ(1, dlg_.GetMenuBarCount());
  // No other bar is promoted: 175 is still in the list, yet there is no current bar and the key
  // reads as -1.
  EXPECT_EQ(nullptr, dlg_.GetCurrentMenuBar());
  EXPECT_EQ((UINT)-1, dlg_.GetCurrentMenuBarKey());

  dlg_.RemoveMenuBar(b177);  // gone already: nothing
  EXPECT_EQ(1, dlg_.GetMenuBarCount());

  dlg_.AddMenuBar(178, SHCMBF_HMENU);
  HWND b178 = dlg_.FindMenuBar(178);
  // At this point 175 is hidden and 178 is current, so both kinds have to go.
  dlg_.DestroyAllMenuBars();
  EXPECT_FALSE(IsWindow(b175));
  EXPECT_FALSE(IsWindow(b178));
  EXPECT_EQ(0, dlg_.GetMenuBarCount());
  EXPECT_EQ(nullptr, dlg_.GetCurrentMenuBar());
  EXPECT_EQ((UINT)-1, dlg_.GetCurrentMenuBarKey());
}

TEST_F(MenuBarTest, BarThatCannotBeMadeAddsNothingAndLeavesNoneCurrent) {
  dlg_.AddMenuBar(174, SHCMBF_HMENU);
  HWND b174 = dlg_.FindMenuBar(174);
  // The count comes back unchanged at 1, which is how a failed add shows. The old bar has already
  // given up its place as current by then.
  EXPECT_EQ(1, dlg_.AddMenuBar(9999, SHCMBF_HMENU));
  EXPECT_EQ(nullptr, dlg_.GetCurrentMenuBar());
  EXPECT_FALSE(IsWindowVisible(b174)) << "the previous bar stays hidden";
  dlg_.ShowMenuBar(TRUE);  // no current bar: nothing to show
  EXPECT_FALSE(IsWindowVisible(b174));
}

// A bar's buttons as the harness lists them, "ID TEXT" or "----" each ("41 A|----|42 B|----").
std::string Buttons(HWND bar) {
  // The bar is found by its handle in the dump's text, and its buttons are the lines right below
  // that heading.
  std::string dump = PlatUiDump();
  char head[40];
  snprintf(head, sizeof head, "menubar 0x%X", (unsigned)(uintptr_t)bar);
  size_t at = dump.find(head);
  if (at == std::string::npos) return "no bar";
  std::string out;
  // The variable line holds the position of the newline before the text to be read. On the last
  // line next is npos: substr then stops at the end of the dump, and the loop ends.
  for (size_t line = dump.find('\n', at); line != std::string::npos;) {
    size_t next = dump.find('\n', line + 1);
    std::string l = dump.substr(line + 1, next - line - 1);
    size_t start = l.find_first_not_of(' ');
    if (start == std::string::npos || l[start] != '[') break;  // past the bar's buttons
    // The index in brackets is cut off, then the quotes: [0] 41 "A" becomes 41 "A" and then 41 A.
    // A separator has no quotes and is kept as it is.
    std::string rest = l.substr(l.find("] ") + 2);
    if (rest != "----") {
      size_t q = rest.find('"');
      rest = rest.substr(0, q) + rest.substr(q + 1, rest.find('"', q + 1) - q - 1);
    }
    out += (out.empty() ? "" : "|") + rest;
    line = next;
  }
  return out;
}

TEST_F(MenuBarTest, OlderShellsGetTheirBarsAdjusted) {
  HMODULE lib = LoadSource("oldbars", R"(
menu 500
  item 40080 "Done"
  item 41 "Menu"
end
menu 501
  item 41 "A"
  item 42 "B"
end
menu 502
  item 41 "One"
end
)");
  ASSERT_NE(nullptr, lib);
  HINSTANCE quenres = module_->SetResourceInstance(lib);
  // On version 4 the item 40080 is dropped, leaving "41 Menu", and a bar with two buttons gets a
  // separator after each, while a single button gets none. On version 5 the buttons stay as the
  // resource lists them.
  struct Case {
    const char* version;
    UINT key;
    DWORD flags;
    const char* buttons;
  } cases[] = {
      {"4.21.1088", 500, SHCMBF_HMENU, "41 Menu"},
      {"4.21.1088", 501, SHCMBF_HMENU, "41 A|----|42 B|----"},
      {"4.21.1088", 502, SHCMBF_HMENU, "41 One"},
      {"4.21.1088", 0, SHCMBF_EMPTYBAR, ""},
      {"5.1.1700", 500, SHCMBF_HMENU, "40080 Done|41 Menu"},
      {"5.1.1700", 501, SHCMBF_HMENU, "41 A|42 B"},
  };
  for (const Case& c : cases) {
    // The version changes within one process, so a value remembered from the first case would fail
    // the 5.1.1700 rows.
    ASSERT_EQ(0, PlatSetDeviceSetting("os_version", c.version));
    HWND bar = dlg_.CreateMenuBar(c.key, c.flags);
    ASSERT_NE(nullptr, bar) << c.key;
    EXPECT_EQ(c.buttons, Buttons(bar)) << c.version << " " << c.key;
    DestroyWindow(bar);
  }
  // The old instance goes back before the library is freed, or the module would be left pointing
  // at unloaded resources.
  module_->SetResourceInstance(quenres);
  FreeLibrary(lib);
}

TEST_F(MenuBarTest, MenuRoutines) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 41, u"A");
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 43, u"C");
  // The submenu now belongs to the menu and is destroyed with it, so it is not destroyed
  // separately at the end.
  AppendMenuW(menu, MF_POPUP, (UINT_PTR)sub, u"More");
  HMENU empty = CreatePopupMenu();

  EXPECT_TRUE(MenuIsValid(menu));
  EXPECT_TRUE(MenuIsValid(empty)) << "no item 0, but a live menu";
  EXPECT_FALSE(MenuIsValid((HMENU)0x12345));
  EXPECT_EQ(2, MenuGetItemCount(menu));
  EXPECT_EQ(0, MenuGetItemCount(empty));
  // An invalid handle gives -1, distinct from the 0 of an empty menu. The error code has to be
  // read before another call can replace it.
  EXPECT_EQ(-1, MenuGetItemCount((HMENU)0x12345));
  EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(41, MenuGetItemId(menu, 0));
  EXPECT_EQ(-1, MenuGetItemId(menu, 1)) << "opens a submenu";
  EXPECT_EQ(-1, MenuGetItemId(menu, 2)) << "no such item";
  DestroyMenu(menu);
  DestroyMenu(empty);
}

}  // namespace
