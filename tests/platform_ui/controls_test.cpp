// The standard controls on a dialog of the tests' own: what each tells its parent, and
// when it stays silent; the list view's rows, columns and gestures; fonts, the text measure
// and the cursor; the superclass of "static".
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/resource.h"
#include "ui_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Template 200 holds every control the tests below address by id. Button 13 opens a group with
// WS_GROUP and static 16 opens the next one, so 13, 14 and 15 form one radio group. Only button 11
// carries BS_NOTIFY, which sets it apart from button 10. The string is raw, so the line break in
// the text of 1229 reaches the resource loader as a backslash and an n.
const char kSource[] = R"(
dialog 200 0 26 240 268 caption "Controls"
  control button 10 "Plain" 0 0 60 16 style WS_TABSTOP
  control button 11 "Notify" 0 20 60 16 style WS_TABSTOP|BS_NOTIFY
  control button 12 "Check" 0 40 60 16 style BS_AUTOCHECKBOX
  control button 13 "One" 0 60 60 16 style BS_AUTORADIOBUTTON|WS_GROUP
  control button 14 "Two" 0 80 60 16 style BS_AUTORADIOBUTTON
  control button 15 "Three" 0 100 60 16 style BS_AUTORADIOBUTTON
  control static 16 "after" 0 120 60 16 style WS_GROUP
  control link 1096 "Settings" 70 0 60 13
  control combobox 1097 "" 70 20 100 60 style CBS_DROPDOWNLIST|WS_TABSTOP
  control listbox 1207 "" 70 40 100 13 style LBS_NOTIFY|WS_TABSTOP
  control SysListView32 1100 "" 0 140 240 100 style LVS_REPORT|WS_TABSTOP
  control msctls_progress32 1101 "" 0 250 240 10
  control boldstatic 1229 "Bold\nlabel" 70 60 100 26
end
)";

// What DlgProc saw, as text lines in order of arrival. Tests compare the whole list, so an extra,
// missing or misplaced notification fails them.
struct Recorder {
  Lines log;
  // The parent's answer to NM_HOLDQUERY. With 1 the parent takes the gesture and no GN_CONTEXTMENU
  // may follow; with 0 it does follow.
  LRESULT holdAnswer = 0;
};
// The way from DlgProc to the running fixture, as the dialog is created with parameter 0. SetUp
// points it at rec_ and TearDown sets it back to null; with null, DlgProc leaves every message to
// the dialog manager.
Recorder* g_r = nullptr;

// Logs a WM_COMMAND as id and code, and a WM_NOTIFY as id and code with details for two codes. The
// code is cast to int because NMHDR keeps it unsigned: -101 would otherwise be printed as
// 4294967195.
INT_PTR DlgProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (!g_r) return FALSE;
  if (msg == WM_COMMAND) {
    g_r->log.push_back("command " + std::to_string(LOWORD(w)) + " " + std::to_string(HIWORD(w)));
    return TRUE;
  }
  if (msg == WM_NOTIFY) {
    // Only the common header may be read at first. Its code tells which larger structure it
    // begins, so each cast below depends on the test of the code before it.
    NMHDR* h = (NMHDR*)l;
    std::string line = "notify " + std::to_string(h->idFrom) + " " + std::to_string((int)h->code);
    if ((int)h->code == LVN_ITEMCHANGED) {
      NMLISTVIEW* nm = (NMLISTVIEW*)l;
      // The states are LVIS bits: 1 is LVIS_FOCUSED and 2 is LVIS_SELECTED. "2->3" is therefore a
      // selected row that also gains the focus mark.
      line += " row " + std::to_string(nm->iItem) + " " + std::to_string(nm->uOldState) + "->" +
              std::to_string(nm->uNewState);
    }
    if ((int)h->code == GN_CONTEXTMENU) line += " at " + std::to_string(((NMRGINFO*)l)->dwItemSpec);
    g_r->log.push_back(line);
    // The return value of a dialog procedure only says that the message was handled. The answer
    // itself has to go into DWL_MSGRESULT, and without the TRUE below it would not be passed back
    // to the control.
    if ((int)h->code == NM_HOLDQUERY) SetWindowLongW(hwnd, DWL_MSGRESULT, g_r->holdAnswer);
    return TRUE;
  }
  return FALSE;
}

// The "boldstatic" superclass as a program makes it: the base procedure kept, a bold font
// made from the one WM_SETFONT brings.
WNDPROC g_staticProc = nullptr;
// Swaps the font in w before the base procedure stores it, so WM_GETFONT later returns the bold
// copy. A null font, and one whose record cannot be read in full, is passed on unchanged.
LRESULT BoldProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_SETFONT && w) {
    LOGFONTW lf;
    // GetObjectW returns the number of bytes it filled. With less than the whole record, the copy
    // would be made from unset fields of lf.
    if (GetObjectW((HGDIOBJ)w, sizeof lf, &lf) == (int)sizeof lf) {
      lf.lfWeight = FW_BOLD;
      w = (WPARAM)CreateFontIndirectW(&lf);
    }
  }
  return CallWindowProcW(g_staticProc, hwnd, msg, w, l);
}

// If the class is still registered from an earlier test, this leaves at once and g_staticProc
// keeps the value set then. Otherwise the whole class record of "static" is copied, so the new
// class keeps the styles and extra bytes its base procedure counts on; only the procedure and the
// name change.
void RegisterBold() {
  WNDCLASSW wc{};
  if (GetClassInfoW(nullptr, u"boldstatic", &wc)) return;
  ASSERT_TRUE(GetClassInfoW(nullptr, WC_STATIC, &wc));
  // Has to be stored before a window of the new class exists, because BoldProc calls through it
  // from the window's first message on.
  g_staticProc = wc.lpfnWndProc;
  wc.lpfnWndProc = BoldProc;
  wc.lpszClassName = u"boldstatic";
  ASSERT_NE(0, RegisterClassW(&wc));
}

// Each test gets a newly made dialog 200 and an empty log. No test here shows the dialog, which is
// why the description test expects it to be hidden.
class Controls : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Control 1229 is of class "boldstatic", so the class has to exist before the dialog is
    // created from its template.
    RegisterBold();
    lib_ = UiLoadLibrary("ctlres", kSource);
    // Set before the dialog is made, since its procedure is already called during creation.
    // Whatever that logs is dropped by the clear below, and a test sees only what it caused
    // itself.
    g_r = &rec_;
    dlg_ = CreateDialogParamW(lib_, MAKEINTRESOURCEW(200), nullptr, DlgProc, 0);
    ASSERT_NE(nullptr, dlg_);
    rec_.log.clear();
  }
  void TearDown() override {
    // The dialog goes first, while g_r still points at rec_ and the library with its template is
    // still loaded.
    DestroyWindow(dlg_);
    g_r = nullptr;
    FreeLibrary(lib_);
    UiTest::TearDown();
  }
  HWND Item(int id) { return GetDlgItem(dlg_, id); }
  LRESULT Send(int id, UINT m, WPARAM w = 0, LPARAM l = 0) { return SendDlgItemMessageW(dlg_, id, m, w, l); }
  // The key is only posted, so nothing happens until the loop has emptied the queue.
  // IsDialogMessageW sees each message first and uses the navigation keys, except those the
  // focused control wants; what it does not take is dispatched here.
  void Key(UINT vk) {
    ASSERT_EQ(0, PlatUiKey(dlg_, vk));
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessageW(dlg_, &m)) DispatchMessageW(&m);
  }
  // Inserts at index 0, 1, 2 and so on, and gives row i the parameter 100 + i: the second row can
  // later be found by 101. An ASSERT in here leaves only this helper, not the test that called it.
  void AddRows(const std::vector<std::u16string>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      LVITEMW it{};
      it.mask = LVIF_TEXT | LVIF_PARAM;
      it.iItem = (int)i;
      // The field is not const because the same structure also serves for reading. An insertion
      // only reads the text.
      it.pszText = (LPWSTR)rows[i].c_str();
      it.lParam = (LPARAM)(100 + i);
      ASSERT_EQ((LRESULT)i, Send(1100, LVM_INSERTITEMW, 0, (LPARAM)&it));
    }
  }
  Recorder rec_;
  HMODULE lib_ = nullptr;
  HWND dlg_ = nullptr;
};

}  // namespace

TEST_F(Controls, ButtonsTellOnlyClicksUnlessAskedForMore) {
  SetFocus(Item(10));
  SetFocus(Item(11));
  SetFocus(Item(10));
  // 6 is BN_SETFOCUS and 7 is BN_KILLFOCUS. Button 10 gained and lost the focus too, yet has no
  // line.
  EXPECT_EQ((Lines{"command 11 6", "command 11 7"}), rec_.log) << "focus news only with BS_NOTIFY";
  rec_.log.clear();
  ASSERT_EQ(0, PlatUiClick(dlg_, 12));
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dlg_, 12));
  ASSERT_EQ(0, PlatUiClick(dlg_, 12));
  EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(dlg_, 12));
  CheckDlgButton(dlg_, 12, BST_CHECKED);  // set by the program: no notification
  EXPECT_EQ((Lines{"command 12 0", "command 12 0"}), rec_.log);
  // Automatic radios of one group exclude each other; the group ends at the next WS_GROUP.
  PlatUiClick(dlg_, 13);
  PlatUiClick(dlg_, 15);
  // The click on 13 checked it and the click on 15 cleared it again, so only the last of the three
  // is set.
  EXPECT_EQ((std::vector<UINT>{0, 0, 1}),
            (std::vector<UINT>{IsDlgButtonChecked(dlg_, 13), IsDlgButtonChecked(dlg_, 14), IsDlgButtonChecked(dlg_, 15)}));
  // Here the ids 13 to 15 bound the set: 14 is checked and the others are cleared, among them 15
  // from the click before.
  CheckRadioButton(dlg_, 13, 15, 14);
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dlg_, 14));
  EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(dlg_, 15));
  EnableWindow(Item(10), FALSE);
  EXPECT_EQ(-1, PlatUiClick(dlg_, 10)) << "a disabled button cannot be clicked";
}

TEST_F(Controls, LinkTapNotifiesItsParent) {
  ASSERT_EQ(0, PlatUiClick(dlg_, 1096));
  // The link reports through WM_NOTIFY, not through WM_COMMAND as the buttons do, and one tap
  // gives exactly one line.
  EXPECT_EQ((Lines{"notify 1096 10105"}), rec_.log);
}

TEST_F(Controls, ComboTellsOnlyTheUsersChoice) {
  for (const char16_t* t : {u"Never", u"Daily", u"Weekly"}) Send(1097, CB_ADDSTRING, 0, (LPARAM)t);
  EXPECT_EQ(0, Send(1097, CB_SETITEMDATA, 2, 7));
  // CB_SETCURSEL answers with the row now selected. For -1 it answers CB_ERR although the clearing
  // worked, so the result alone does not mean failure; CB_GETCURSEL confirms the empty selection.
  EXPECT_EQ(1, Send(1097, CB_SETCURSEL, 1));
  EXPECT_EQ(CB_ERR, Send(1097, CB_SETCURSEL, (WPARAM)-1)) << "-1 clears";
  EXPECT_EQ(-1, Send(1097, CB_GETCURSEL));
  EXPECT_TRUE(rec_.log.empty()) << "CB_SETCURSEL is silent";
  ASSERT_EQ(0, PlatUiChoose(dlg_, 1097, 2));
  EXPECT_EQ(2, Send(1097, CB_GETCURSEL));
  EXPECT_EQ(7, Send(1097, CB_GETITEMDATA, 2));
  WCHAR t[16];
  // The length leaves out the terminator: "Weekly" gives 6. Row 3 is one past the last of the
  // three rows and gives CB_ERR.
  EXPECT_EQ(6, Send(1097, CB_GETLBTEXT, 2, (LPARAM)t));
  EXPECT_EQ(std::u16string(u"Weekly"), t);
  EXPECT_EQ(CB_ERR, Send(1097, CB_GETLBTEXT, 3, (LPARAM)t));
  // One choice gives CBN_DROPDOWN (7), CBN_SELCHANGE (1) and CBN_CLOSEUP (8), in this order. The
  // log was not cleared since the start, so this also shows that the reads in between are silent.
  EXPECT_EQ((Lines{"command 1097 7", "command 1097 1", "command 1097 8"}), rec_.log);
  EXPECT_EQ(-1, PlatUiChoose(dlg_, 1097, 3));
  Send(1097, CB_RESETCONTENT);
  EXPECT_EQ(0, Send(1097, CB_GETCOUNT));
}

TEST_F(Controls, SpinnerStepsWithTheArrowKeysWithinItsRows) {
  for (const char16_t* t : {u"1", u"2", u"3"}) Send(1207, LB_ADDSTRING, 0, (LPARAM)t);
  Send(1207, LB_SETCURSEL, 0);
  SetFocus(Item(1207));
  // Cleared after the selection and the focus are set, so that the count below covers the key
  // presses alone.
  rec_.log.clear();
  struct Step {
    UINT key;
    int sel;
  };
  // Three rows and six presses: 0 goes to 1, to 2, stays at 2, then back to 1, to 0, and stays at
  // 0. The third and sixth press meet an end and change nothing, which leaves four notifications.
  const Step steps[] = {{VK_RIGHT, 1}, {VK_RIGHT, 2}, {VK_RIGHT, 2}, {VK_LEFT, 1}, {VK_LEFT, 0}, {VK_LEFT, 0}};
  for (const Step& s : steps) {
    Key(s.key);
    EXPECT_EQ(s.sel, Send(1207, LB_GETCURSEL)) << s.key;
  }
  EXPECT_EQ(4u, rec_.log.size()) << "LBN_SELCHANGE for each real step only";
  WCHAR t[4];
  EXPECT_EQ(1, Send(1207, LB_GETTEXT, 1, (LPARAM)t));
  EXPECT_EQ(1, Send(1207, LB_GETTEXTLEN, 2));
  EXPECT_EQ(LB_ERR, Send(1207, LB_GETTEXTLEN, 3));
}

TEST_F(Controls, ListViewColumnsRowsAndTexts) {
  // The first value is the mask of the bits to change, the second their new state.
  Send(1100, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  const char16_t* heads[] = {u"Name", u"Date"};
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNW c{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, LVCFMT_LEFT, 50, (LPWSTR)heads[i], 0, 0};
    EXPECT_EQ(i, Send(1100, LVM_INSERTCOLUMNW, (WPARAM)i, (LPARAM)&c));
  }
  HWND header = (HWND)Send(1100, LVM_GETHEADER);
  // The header is a window of its own, and its item count has to follow the list's columns.
  EXPECT_EQ(2, SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  WCHAR buf[600];
  LVCOLUMNW get{LVCF_TEXT, 0, 0, buf, 600, 0};
  ASSERT_TRUE(Send(1100, LVM_GETCOLUMNW, 1, (LPARAM)&get));
  EXPECT_EQ(std::u16string(u"Date"), buf);
  AddRows({u"virus.com", u"a.txt"});
  std::u16string longText(700, u'x');
  // The row travels in the message's first parameter, here 0; the structure brings only the column
  // and the text.
  LVITEMW sub{};
  sub.iSubItem = 1;
  sub.pszText = (LPWSTR)longText.c_str();
  ASSERT_TRUE(Send(1100, LVM_SETITEMTEXTW, 0, (LPARAM)&sub));
  LVITEMW read{};
  read.iSubItem = 1;
  read.pszText = buf;
  read.cchTextMax = 520;
  // The limit counts the terminator, so 520 gives 519 units of the 700. It also stays below the
  // 600 units of buf.
  EXPECT_EQ(519, Send(1100, LVM_GETITEMTEXTW, 0, (LPARAM)&read)) << "cut to the caller's 520 units";
  // Widths from the text measure: 6 px a unit plus the padding; the header's text counts
  // with USEHEADER; the last column then takes the rest of the 240 px.
  Send(1100, LVM_SETCOLUMNWIDTH, 0, (LPARAM)LVSCW_AUTOSIZE);
  // The longest text in column 0 is "virus.com" with 9 units: 9 * 6 + 12 = 66 px.
  EXPECT_EQ(9 * 6 + 12, Send(1100, LVM_GETCOLUMNWIDTH, 0));
  Send(1100, LVM_SETCOLUMNWIDTH, 1, (LPARAM)LVSCW_AUTOSIZE_USEHEADER);
  // The rest of the list would be 240 - 66 = 174 px, less than the 4212 px of the text, so the
  // text decides. It also shows that the list kept all 700 units and only the read above was cut.
  EXPECT_EQ(700 * 6 + 12, Send(1100, LVM_GETCOLUMNWIDTH, 1));
  // Entry i names the column shown at place i, so this puts "Date" first. The second array names
  // column 1 twice and is refused; the order read back still begins with 1.
  int order[2] = {1, 0};
  EXPECT_TRUE(Send(1100, LVM_SETCOLUMNORDERARRAY, 2, (LPARAM)order));
  int bad[2] = {1, 1};
  EXPECT_FALSE(Send(1100, LVM_SETCOLUMNORDERARRAY, 2, (LPARAM)bad)) << "not a permutation";
  int back[2] = {};
  Send(1100, LVM_GETCOLUMNORDERARRAY, 2, (LPARAM)back);
  EXPECT_EQ(1, back[0]);
  LVFINDINFOW f{LVFI_PARAM, nullptr, 101};
  // Starting at -1 makes the search begin with row 0. The parameter 101 belongs to row 1, as
  // AddRows gave it.
  EXPECT_EQ(1, Send(1100, LVM_FINDITEMW, (WPARAM)-1, (LPARAM)&f));
  LVITEMW p{};
  p.mask = LVIF_PARAM;
  p.iItem = 1;
  ASSERT_TRUE(Send(1100, LVM_GETITEMW, 0, (LPARAM)&p));
  EXPECT_EQ(101, p.lParam);
  EXPECT_EQ(2, Send(1100, LVM_GETITEMCOUNT));
}

TEST_F(Controls, ListViewSelectionNotifiesEveryChangeAndTheSetAfterUserActions) {
  AddRows({u"a", u"b", u"c"});
  LVITEMW all{};
  all.stateMask = LVIS_SELECTED;
  all.state = LVIS_SELECTED;
  // Row -1 applies the state to all rows with one message.
  Send(1100, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&all);
  EXPECT_EQ(3, Send(1100, LVM_GETSELECTEDCOUNT));
  EXPECT_EQ(3u, rec_.log.size()) << "one LVN_ITEMCHANGED per row; no selection-set news for a message";
  // The search begins after the given row: after 0 it finds 1, and after 2 no row is left.
  EXPECT_EQ(1, Send(1100, LVM_GETNEXTITEM, 0, LVNI_SELECTED));
  EXPECT_EQ(-1, Send(1100, LVM_GETNEXTITEM, 2, LVNI_SELECTED));
  rec_.log.clear();
  ASSERT_EQ(0, PlatUiChoose(dlg_, 1100, 2));
  // Rows 0 and 1 lose their selection first; row 2 had it already and only gains the focus mark, 2
  // to 3. Then come NM_CLICK (-2) and a single -161 for the set as a whole.
  EXPECT_EQ((Lines{"notify 1100 -101 row 0 2->0", "notify 1100 -101 row 1 2->0", "notify 1100 -101 row 2 2->3",
                   "notify 1100 -2", "notify 1100 -161"}),
            rec_.log);
  rec_.log.clear();
  Send(1100, LVM_DELETEITEM, 2);
  // LVN_DELETEITEM (-103) comes first. The -161 follows although a message did this, because the
  // set went from one row to none.
  EXPECT_EQ((Lines{"notify 1100 -103", "notify 1100 -161"}), rec_.log) << "the selected row went";
  EXPECT_EQ(0, Send(1100, LVM_GETSELECTEDCOUNT));
  rec_.log.clear();
  SetFocus(Item(1100));
  Key(VK_DOWN);  // the list wants the arrows: the dialog does not move the focus
  EXPECT_EQ(Item(1100), GetFocus());
  // Two rows are left and none is selected, so Down selects the first one and not the second.
  EXPECT_EQ(0, Send(1100, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED));
}

TEST_F(Controls, TapAndHoldAsksFirstThenOffersTheContextMenu) {
  AddRows({u"a", u"b"});
  rec_.holdAnswer = 1;
  ASSERT_EQ(0, PlatUiHold(dlg_, 1100, 1));
  // Only the last line is compared, as this first hold also selects row 1 and logs that. The
  // second hold finds the row selected, so its whole log can be checked.
  EXPECT_EQ("notify 1100 -50", rec_.log.back()) << "a parent that takes the gesture gets no menu";
  rec_.log.clear();
  rec_.holdAnswer = 0;
  ASSERT_EQ(0, PlatUiHold(dlg_, 1100, 1));
  EXPECT_EQ((Lines{"notify 1100 -50", "notify 1100 1000 at 1"}), rec_.log) << "the row was selected already";
}

TEST_F(Controls, ProgressBarKeepsItsPositionInRange) {
  // PBM_SETRANGE answers with the range before the call. A new bar already has 0 to 100, so the
  // old and the new range are the same.
  EXPECT_EQ(MAKELONG(0, 100), Send(1101, PBM_SETRANGE, 0, MAKELPARAM(0, 100)));
  struct Case {
    int set, expected;
  };
  const Case cases[] = {{50, 50}, {150, 100}, {-5, 0}, {100, 100}};
  for (const Case& c : cases) {
    // The cast turns -5 into a huge unsigned value. The bar has to read it as signed to reach 0
    // and not 100.
    Send(1101, PBM_SETPOS, (WPARAM)c.set);
    EXPECT_EQ(c.expected, Send(1101, PBM_GETPOS)) << c.set;
  }
}

TEST_F(Controls, FontsMeasureAndTheBoldSuperclass) {
  HFONT f = (HFONT)Send(1229, WM_GETFONT);
  LOGFONTW lf;
  // LOGFONTW is five 4-byte numbers, eight single bytes and a name of 32 two-byte units: 20 + 8 +
  // 64 = 92. A wider LONG or WCHAR on some platform would change the sum.
  ASSERT_EQ(92, GetObjectW(f, sizeof lf, &lf)) << "the record's size on the handheld system too";
  EXPECT_EQ(FW_BOLD, lf.lfWeight) << "the superclass made its bold font from the dialog's";
  // No font is selected before measuring, so the DC has to bring the control's own. SelectObject
  // below confirms this by returning f as the font it replaced.
  HDC dc = GetDC(Item(1229));
  SIZE sz;
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Bold\nlabel", 10, &sz));
  // The line break splits the 10 units into "Bold" with 4 and "label" with 5. The wider line gives
  // 40 px, and the two lines give a height of 2 * 13 = 26.
  EXPECT_EQ(5 * 8, sz.cx) << "bold: 8 px a unit, the widest line";
  EXPECT_EQ(26, sz.cy);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_EQ(f, old);
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"abc", 3, &sz));
  EXPECT_EQ(18, sz.cx);
  EXPECT_EQ(1, ReleaseDC(Item(1229), dc));
  // By now the DC holds another font and has been released. The second call has to fail, since the
  // handle is no longer valid.
  EXPECT_TRUE(DeleteObject(f));
  EXPECT_FALSE(DeleteObject(f));
  EXPECT_TRUE(DeleteObject(GetStockObject(DEFAULT_GUI_FONT))) << "stock fonts stay";
  EXPECT_EQ(92, GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf));
}

TEST_F(Controls, WaitCursorBalanceIsObservable) {
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  ASSERT_NE(nullptr, wait);
  // SetCursor returns the cursor it replaces. Handing that value back restores the arrow, and the
  // second call must in turn return the wait cursor.
  HCURSOR before = SetCursor(wait);
  EXPECT_STREQ("wait", PlatUiCursorName());
  EXPECT_EQ(wait, SetCursor(before));
  EXPECT_STREQ("arrow", PlatUiCursorName());
}

TEST_F(Controls, DescriptionIsDeterministic) {
  Send(1097, CB_ADDSTRING, 0, (LPARAM)u"Daily");
  Send(1097, CB_SETCURSEL, 0);
  Send(1101, PBM_SETPOS, 40);
  CheckDlgButton(dlg_, 12, BST_CHECKED);
  char buf[4096];
  size_t n = PlatUiDescribe(dlg_, buf, sizeof buf);
  // Checked before buf is used as a string: a length below the buffer's size leaves room for the
  // terminator.
  ASSERT_LT(n, sizeof buf);
  std::string text = buf;
  char head[64];
  // The handle differs from run to run, so the first line is built here. #32770 is the system's
  // class name for dialogs.
  snprintf(head, sizeof head, "0x%X #32770 \"Controls\" 0,26 240x268 hidden\n", (unsigned)(uintptr_t)dlg_);
  EXPECT_EQ(0u, text.find(head)) << text;
  // Each line is searched for by itself, so the order of the controls is not fixed here. The
  // label's line break has to appear as a backslash and an n, which keeps each control on one
  // line. The link's entry is only a beginning and leaves the rest of its line open.
  for (const char* line : {"button #12 \"Check\" 0,40 60x16 kind=check checked\n",
                           "combobox #1097 \"\" 70,20 100x60 rows=1 cur=0 sel=\"Daily\"\n",
                           "msctls_progress32 #1101 \"\" 0,250 240x10 pos=40 range=0-100\n",
                           "boldstatic #1229 \"Bold\\nlabel\" 70,60 100x26 bold\n", "link #1096 \"Settings\""})
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
  EXPECT_EQ(n, PlatUiDescribe(dlg_, buf, sizeof buf)) << "the same twice";
  EXPECT_EQ(text, std::string(buf));
}
