// The home page as the main window uses it: opened from the library by its res:// address,
// its fourteen script functions each called with one argument, its four links reporting
// their targets; and the icons and version record the library carries.
#include <string>
#include <vector>

#include "quenres_fixture.h"
#include "qnzplat/htmlview.h"
#include "qnzplat/resource.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"

namespace {

struct PageLog {
  bool complete = false;
  std::vector<std::string> hotspots;
};
PageLog gPage;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NOTIFY && l) {
    NMHDR* h = (NMHDR*)l;
    if (h->code == NM_DOCUMENTCOMPLETE) gPage.complete = true;
    if (h->code == NM_HOTSPOT) gPage.hotspots.push_back(((NM_HTMLVIEW*)l)->szTarget ? ((NM_HTMLVIEW*)l)->szTarget : "");
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

class HomePage : public QuenResTest {
 protected:
  void SetUp() override {
    QuenResTest::SetUp();
    gPage = PageLog();
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"QrPageParent";
    RegisterClassW(&wc);
    ASSERT_TRUE(InitHTMLControl(nullptr));
    parent_ = CreateWindowExW(0, u"QrPageParent", u"main", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, parent_);
    view_ = CreateWindowExW(0, DISPLAYCLASS, u"", WS_CHILD | WS_VISIBLE | 0x20, 0, 0, 240, 268, parent_,
                            (HMENU)100, nullptr, nullptr);
    ASSERT_NE(nullptr, view_);
    SendMessageW(view_, DTM_NAVIGATE, 0, (LPARAM)u"res://QuenRes.dll/main.htm");
    for (int i = 0; i < 1000 && !gPage.complete; ++i) {
      Pump();
      if (!gPage.complete) Sleep(1);
    }
    ASSERT_TRUE(gPage.complete) << "the page never completed";
  }
  void TearDown() override {
    if (parent_) DestroyWindow(parent_);
    QuenResTest::TearDown();
  }
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  // Runs a script function of the page with one argument, as the main window does.
  bool Call(const WCHAR* name, VARIANT arg) {
    IDispatch* doc = nullptr;
    SendMessageW(view_, DTM_DOCUMENTDISPATCH, 0, (LPARAM)&doc);
    if (!doc) return false;
    IScriptControl* script = nullptr;
    doc->QueryInterface(IID_IScriptControl, (void**)&script);
    bool ok = false;
    if (script) {
      SAFEARRAYBOUND bound{1, 0};
      SAFEARRAY* args = SafeArrayCreate(VT_VARIANT, 1, &bound);
      LONG at = 0;
      SafeArrayPutElement(args, &at, &arg);
      BSTR n = SysAllocString(name);
      VARIANT result;
      VariantInit(&result);
      ok = script->Run(n, &args, &result) == S_OK;
      VariantClear(&result);
      SysFreeString(n);
      SafeArrayDestroy(args);
      script->Release();
    }
    doc->Release();
    return ok;
  }
  HWND parent_ = nullptr, view_ = nullptr;
};

}  // namespace

TEST_F(HomePage, TakesEachOfItsFourteenFunctionsWithOneArgument) {
  const WCHAR* kTextFunctions[] = {u"SetRealTimeText", u"SetMessageScannerText", u"SetScanDeviceText",
                                   u"SetUpdateNowText", u"SetSettingsText",      u"SetQuarantineText",
                                   u"SetActionText",    u"SetLastRunText",       u"SetOASONOFFSText",
                                   u"SetMSGONOFFSText", u"SetLastScanTime",      u"SetLastUpdateTime"};
  for (const WCHAR* f : kTextFunctions) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"x");
    EXPECT_TRUE(Call(f, v)) << PlatWideToUtf8(f);
    VariantClear(&v);
  }
  for (const WCHAR* f : {u"SetOnAccessState", u"SetMessageScanState"}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 1;
    EXPECT_TRUE(Call(f, v)) << PlatWideToUtf8(f);
  }
  VARIANT v;
  VariantInit(&v);
  EXPECT_FALSE(Call(u"SetNothing", v)) << "a function the page does not declare must fail";
}

TEST_F(HomePage, FourLinksReportTheirTargetsAndShowDefaultLabels) {
  // The labels are pushed only after a reload, so the page shows its own texts first.
  std::string dump = PlatUiDump();
  for (const char* label : {"Real-time protection", "Message scanning", "Scan device", "Update now", "Settings",
                            "Quarantine"})
    EXPECT_NE(std::string::npos, dump.find(label)) << label << " missing from:\n" << dump;

  const char* kLinks[] = {"OnScanNow", "OnUpdateNow", "OnConfigure", "OnManage"};
  for (const char* part : kLinks) {
    ASSERT_EQ(0, PlatUiTapLink(view_, part)) << part;
    Pump();
  }
  ASSERT_EQ(4u, gPage.hotspots.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(std::string::npos, gPage.hotspots[i].find(kLinks[i])) << gPage.hotspots[i];
    // The main window looks for the four names in this order: a target must hold only its own.
    for (size_t k = 0; k < 4; ++k)
      if (k != i) EXPECT_EQ(std::string::npos, gPage.hotspots[i].find(kLinks[k])) << gPage.hotspots[i];
  }
  // A link's target leaves the page where it is (no navigation away from the home page).
  IDispatch* doc = nullptr;
  SendMessageW(view_, DTM_DOCUMENTDISPATCH, 0, (LPARAM)&doc);
  ASSERT_NE(nullptr, doc);
  doc->Release();
}

TEST_F(QuenResTest, IconsAndVersionRecordArePresent) {
  for (UINT id : {1u, 103u}) {
    HANDLE icon = LoadImageW(res_, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0);
    EXPECT_NE(nullptr, icon) << "icon " << id;
    if (icon) DestroyIcon((HICON)icon);
  }
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(u"\\windows\\QuenRes.dll", &handle);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(u"\\windows\\QuenRes.dll", handle, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", (LPVOID*)&fixed, &n));
  EXPECT_EQ(0x00010002u, fixed->dwFileVersionMS);
}
