// Pages in a sheet: the page callback hands each page object to its dialog procedure, the
// sheet's notices reach the page's handlers (a refusal keeps the page or the sheet), the
// sheet object takes the sheet window over and sees its messages, a turned screen relays
// out every page made, and closing the sheet lets every object go. Also the bold label.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "qnzplat/uidrive.h"
#include "ui/framework/bold_static.h"
#include "ui/framework/dialog_templates.h"
#include "ui/framework/property_page.h"
#include "ui/framework/property_sheet.h"

namespace {

std::vector<std::string> g_calls;

class LogPage : public CPropertyPageImpl<LogPage> {
 public:
  LogPage(const char* name, const QnTemplateSet& t) : CPropertyPageImpl<LogPage>(t), name_(name) {}
  BEGIN_MSG_MAP(LogPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    CHAIN_MSG_MAP(CPropertyPageImpl<LogPage>)
  END_MSG_MAP()
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const PROPSHEETPAGEW* psp = (const PROPSHEETPAGEW*)lParam;
    bool mine = psp && psp->lParam == (LPARAM) static_cast<CPropertyPageImplBase*>(this);
    Log(std::string("init") + (mine ? " mine" : " other") + (m_hWnd ? " bound" : ""));
    return TRUE;
  }
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&) {
    OnSize();
    return 0;
  }
  BOOL OnSetActive() {
    Log("setactive");
    return TRUE;
  }
  BOOL OnKillActive() {
    Log("killactive");
    return !keepCurrent;
  }
  BOOL OnApply() {
    Log("apply");
    return !refuseApply;
  }
  void OnLayoutChanged() override { Log("layout " + std::to_string(GetCurrentTemplateId())); }
  void OnFinalMessage(HWND) override { Log("final"); }

  bool keepCurrent = false;
  bool refuseApply = false;

 private:
  void Log(const std::string& s) { g_calls.push_back(name_ + " " + s); }
  std::string name_;
};

class LogSheet : public CPropertySheet {
 public:
  BEGIN_MSG_MAP(LogSheet)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    CHAIN_MSG_MAP(CPropertySheet)
  END_MSG_MAP()

  HWND Create(HWND parent, std::vector<LogPage*> pages) {
    std::vector<HPROPSHEETPAGE> handles;
    for (LogPage* p : pages) handles.push_back(p->CreatePage(this));
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof(h);
    h.dwFlags = PSH_MODELESS | PSH_USECALLBACK | PSH_NOAPPLYNOW;
    h.hwndParent = parent;
    h.hInstance = ClassLibResourceInstance();
    h.pszCaption = u"Quendra";
    h.nPages = (UINT)handles.size();
    h.phpage = handles.data();
    h.pfnCallback = Callback;
    s_creating = this;
    PropertySheetW(&h);
    s_creating = nullptr;
    return m_hWnd;
  }
  LRESULT OnOk(WORD, WORD, HWND, BOOL& bHandled) {
    g_calls.push_back("sheet ok");
    bHandled = FALSE;  // the sheet's own procedure closes it
    return 0;
  }
  void OnFinalMessage(HWND) override { g_calls.push_back("sheet final"); }

 private:
  static int Callback(HWND hwnd, UINT msg, LPARAM) {
    if (msg == PSCB_GETVERSION) return PSVERSION_TABSBOTTOM;
    if (msg == PSCB_INITIALIZED && s_creating) s_creating->SubclassWindow(hwnd);
    return 0;
  }
  static LogSheet* s_creating;
};
LogSheet* LogSheet::s_creating = nullptr;

class PageSheetTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    g_calls.clear();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> c;
    c.swap(g_calls);
    return c;
  }
};

TEST_F(PageSheetTest, PagesInASheetGetTheirObjectsAndNotices) {
  LogPage about("about", kAboutDlgTemplates), scan("scan", kScanOptionsDlgTemplates);
  LogSheet sheet;
  ASSERT_NE(nullptr, sheet.Create(nullptr, {&about, &scan}));
  EXPECT_EQ((std::vector<std::string>{"about init mine bound", "about setactive"}), Take());
  ASSERT_NE(nullptr, about.m_hWnd);
  EXPECT_EQ(sheet.m_hWnd, GetParent(about.m_hWnd));
  EXPECT_EQ(nullptr, scan.m_hWnd) << "made when first shown";
  EXPECT_EQ(about.m_hWnd, sheet.GetActivePage());
  EXPECT_EQ(&sheet, (LogSheet*)about.m_pSheet);
  // The tab texts are the templates' captions.
  char tabs[512];
  PlatUiDescribe(sheet.GetTabControl(), tabs, sizeof tabs);
  EXPECT_NE(nullptr, strstr(tabs, "\"About\"")) << tabs;
  EXPECT_NE(nullptr, strstr(tabs, "\"Scan\"")) << tabs;

  sheet.SetActivePage(scan.m_hPage);
  EXPECT_EQ((std::vector<std::string>{"about killactive", "scan init mine bound", "scan setactive"}), Take());
  EXPECT_EQ(1, sheet.GetActiveIndex());

  scan.keepCurrent = true;
  sheet.SetActivePage(0);
  EXPECT_EQ(std::vector<std::string>{"scan killactive"}, Take());
  EXPECT_EQ(1, sheet.GetActiveIndex()) << "the page refused to be left";
  scan.keepCurrent = false;

  // A turned screen: the sheet follows the work area and each page made relays itself out.
  PlatScreenSet(320, 240);
  FwPump();
  std::vector<std::string> turned = Take();
  std::sort(turned.begin(), turned.end());
  EXPECT_EQ((std::vector<std::string>{"about layout 150", "scan layout 157"}), turned);

  // OK: the sheet object sees it first; a page that refuses to apply keeps the sheet open.
  about.refuseApply = true;
  SendMessageW(sheet.m_hWnd, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(IsWindow(sheet.m_hWnd));
  EXPECT_EQ((std::vector<std::string>{"sheet ok", "scan killactive", "about apply"}), Take());
  about.refuseApply = false;
  HWND sheetWindow = sheet.m_hWnd;
  SendMessageW(sheetWindow, WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(IsWindow(sheetWindow));
  EXPECT_EQ(nullptr, sheet.m_hWnd);
  EXPECT_EQ(nullptr, about.m_hWnd);
  EXPECT_EQ(nullptr, scan.m_hWnd);
  std::vector<std::string> closed = Take();
  for (const char* line : {"about final", "scan final", "sheet final"})
    EXPECT_NE(closed.end(), std::find(closed.begin(), closed.end(), line)) << line;

  // Opened again on a turned screen after the resource library was replaced (a language
  // change frees the old one), the pages are made anew from the new library's landscape
  // templates.
  HMODULE copy = LoadQuenResCopy("QuenResCopy");
  ASSERT_NE(nullptr, copy);
  HINSTANCE old = module_->SetResourceInstance(copy);
  ASSERT_NE(nullptr, sheet.Create(nullptr, {&about, &scan}));
  EXPECT_EQ(copy, scan.m_psp.hInstance);
  EXPECT_EQ(150u, about.GetCurrentTemplateId());
  EXPECT_EQ(MAKEINTRESOURCEW(157), scan.m_psp.pszTemplate);
  EXPECT_NE(nullptr, about.m_hWnd);
  DestroyWindow(sheet.m_hWnd);
  module_->SetResourceInstance(old);
  FreeLibrary(copy);
}

class ScanLikeDlg : public CQNDialogImpl<ScanLikeDlg> {
 public:
  ScanLikeDlg() : CQNDialogImpl<ScanLikeDlg>(kScanProgressDlgTemplates) {}
  BEGIN_MSG_MAP(ScanLikeDlg)
  END_MSG_MAP()
  void OnLayoutChanged() override {}
};

LONG WeightOf(HFONT font) {
  LOGFONTW lf{};
  if (GetObjectW(font, (int)sizeof(lf), &lf) != (int)sizeof(lf)) return -1;
  return lf.lfWeight;
}

TEST_F(PageSheetTest, BoldLabelShowsTheDialogsFontInBold) {
  ScanLikeDlg d;
  d.SelectTemplate();
  ASSERT_NE(nullptr, d.Create(nullptr));
  HWND label = GetDlgItem(d.m_hWnd, 1060);  // "boldstatic" in the template
  HWND plain = GetDlgItem(d.m_hWnd, 1063);  // "static"
  ASSERT_NE(nullptr, label);
  HFONT bold = (HFONT)SendMessageW(label, WM_GETFONT, 0, 0);
  HFONT normal = (HFONT)SendMessageW(plain, WM_GETFONT, 0, 0);
  EXPECT_EQ(FW_BOLD, WeightOf(bold));
  EXPECT_EQ(FW_NORMAL, WeightOf(normal));
  EXPECT_EQ("Device scan", FwText(label)) << "the static's own behaviour stays";
  char line[256];
  PlatUiDescribe(label, line, sizeof line);
  EXPECT_NE(nullptr, strstr(line, "bold")) << line;
  // A second font message reuses the bold font made the first time.
  SendMessageW(label, WM_SETFONT, (WPARAM)normal, TRUE);
  EXPECT_EQ(bold, (HFONT)SendMessageW(label, WM_GETFONT, 0, 0));
  d.DestroyWindow();
  EXPECT_EQ(-1, WeightOf(bold)) << "the bold font goes with the label";
  EXPECT_TRUE(BoldStatic::RegisterClass()) << "registered already";
}

}  // namespace
