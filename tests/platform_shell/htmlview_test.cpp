// The HTML view and COM-lite: counted strings, variants and arrays; the page parser's
// links, buttons, script functions and element texts on well-formed and broken pages;
// the view's later completion, document object, script convention, link taps with and
// without the parent's veto, reloads, and pages from a resource library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "htmlview/html_page.h"
#include "qnzplat/devtool.h"
#include "qnzplat/htmlview.h"
#include "qnzplat/platform.h"
#include "qnzplat/uiharness.h"
#include "resource/res_writer.h"

namespace {

// One string, s, travels through the test: a takes it over by plain assignment and is its single
// owner from then on, while VariantCopy and SafeArrayPutElement make copies of their own. That is
// why s is never passed to SysFreeString and the last VariantClear releases it.
TEST(ComLite, StringsVariantsAndArrays) {
  BSTR s = SysAllocString(u"Quendra");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(7u, SysStringLen(s));
  EXPECT_EQ(0u, SysStringLen(nullptr));
  BSTR part = SysAllocStringLen(u"abc\0def", 7);
  EXPECT_EQ(7u, SysStringLen(part)) << "the length is counted, not found at a zero";
  SysFreeString(part);
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = s;
  EXPECT_EQ(S_OK, VariantCopy(&b, &a));
  EXPECT_NE(a.bstrVal, b.bstrVal) << "a copy owns its own string";
  EXPECT_EQ(std::u16string(u"Quendra"), std::u16string(b.bstrVal));
  EXPECT_EQ(S_OK, VariantClear(&b));
  EXPECT_EQ(VT_EMPTY, b.vt);
  // Arrays: one dimension of variants with lower bound 0 only.
  SAFEARRAYBOUND one{1, 0}, based{1, 1};
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_I4, 1, &one));
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_VARIANT, 2, &one));
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_VARIANT, 1, &based));
  SAFEARRAY* arr = SafeArrayCreate(VT_VARIANT, 1, &one);
  ASSERT_NE(nullptr, arr);
  // The array has one element, so index 0 is the valid one; -1 and 1 are the nearest misses on
  // either side.
  for (LONG bad : {-1L, 1L}) EXPECT_EQ(DISP_E_BADINDEX, SafeArrayPutElement(arr, &bad, &a));
  LONG at = 0;
  EXPECT_EQ(S_OK, SafeArrayPutElement(arr, &at, &a));
  VARIANT n;
  VariantInit(&n);
  n.vt = VT_I4;
  n.lVal = 42;
  EXPECT_EQ(S_OK, SafeArrayPutElement(arr, &at, &n)) << "the string before is freed";
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(S_OK, SafeArrayGetElement(arr, &at, &out));
  EXPECT_EQ(VT_I4, out.vt);
  EXPECT_EQ(42, out.lVal);
  // Starts at a value that is not the right answer, so a call that returns S_OK without writing hi
  // is caught. One element from lower bound 0 ends at 0 + 1 - 1 = 0.
  LONG hi = -5;
  EXPECT_EQ(S_OK, SafeArrayGetUBound(arr, 1, &hi));
  EXPECT_EQ(0, hi);
  EXPECT_EQ(S_OK, SafeArrayDestroy(arr));
  VariantClear(&a);  // frees s
}

// Passes the size along with the bytes, so zero bytes within a page reach the parser. Callers read
// the page after their temporary string is gone, which requires the page to keep its own copies of
// the texts.
HtmlPage Parse(const std::string& html) {
  HtmlPage p;
  HtmlParsePage((const uint8_t*)html.data(), html.size(), &p);
  return p;
}

TEST(HtmlPage, LinksButtonsFunctionsAndElements) {
  HtmlPage p = Parse(
      "<html><head><title> Home &amp; more </title>\n"
      "<script type=\"text/javascript\">\n"
      "function SetRealTimeText(t) { RealTimeText.innerText = t; }\n"
      "function  SetLastRunText (t) {}\n"
      "var x = 'function NotOne'; xfunction Nope(a) {}\n"
      "Function Upper(a) {}\n"
      "function SetRealTimeText(t) {}\n"
      "</SCRIPT></head><body>\n"
      "<p>Real-time: <span id=\"RealTimeText\">off</span></p>\n"
      "<a href=\"javascript:OnScanNow()\">Scan <b>now</b></a>\n"
      "<a href='next.htm'>Next</a> <a href=plain>Plain</a> <a name=x>no target</a>\n"
      "<!-- <a href=\"commented\">x</a> -->\n"
      "<input type='button' name='cmd:10' value='OK'> <input type=text name=q>\n"
      "<div id=Outer>a <i id=Inner>b</i> c</div>\n"
      "<p>1 &lt; 2 &#x41;&#66; &bogus; &#;</p>\n"
      "</body></html>");
  EXPECT_EQ("Home & more", p.title);
  // The second SetRealTimeText adds no second entry, and extra blanks around SetLastRunText are
  // skipped. NotOne has no parenthesis after it, xfunction is another word, and Function fails
  // because the keyword is matched by case.
  EXPECT_EQ((std::vector<std::string>{"SetRealTimeText", "SetLastRunText"}), p.functions);
  // Three anchors with an href and one push button count. The anchor with just a name, the anchor
  // inside the comment and the text field do not.
  ASSERT_EQ(4u, p.links.size());
  EXPECT_EQ("javascript:OnScanNow()", p.links[0].href);
  EXPECT_EQ("Scan now", p.links[0].text);
  EXPECT_EQ("next.htm", p.links[1].href);
  EXPECT_EQ("plain", p.links[2].href);
  EXPECT_EQ("cmd:10", p.links[3].href);
  EXPECT_TRUE(p.links[3].button);
  EXPECT_EQ("OK", p.links[3].text);
  // Elements are listed in the order their tags open: Outer comes before Inner although it closes
  // later.
  ASSERT_EQ(3u, p.elements.size());
  EXPECT_EQ("off", p.elements[0].text);
  EXPECT_EQ("a b c", p.elements[1].text) << "an element's text includes its children's";
  EXPECT_EQ("b", p.elements[2].text);
  // HtmlLineText fills in element texts at the time of the call, so lines are turned to text here
  // rather than compared raw. Both character references decode, 0x41 to A and 66 to B, while the
  // unknown and the empty one stay as typed.
  std::vector<std::string> shown;
  for (const std::string& l : p.lines) shown.push_back(HtmlLineText(p, l));
  EXPECT_EQ((std::vector<std::string>{"Real-time: off", "Scan now Next Plain no target [OK]", "a b c",
                                      "1 < 2 AB &bogus; &#;"}),
            shown);
  p.elements[0].text = "on";
  EXPECT_EQ("Real-time: on", HtmlLineText(p, p.lines[0])) << "a line shows an element's current text";
  EXPECT_FALSE(p.truncated);
}

TEST(HtmlPage, BrokenAndOversizedPagesStayBounded) {
  struct Case {
    std::string html;
    size_t links;
    // True where a limit cut something: 300 * 1024 = 307200 bytes of text, 300 links of which 256
    // are kept, an address of 5000 characters. Missing quotes, brackets or end tags alone do not
    // set it.
    bool truncated;
  } cases[] = {
      {"<a href=\"never closed", 1, false},
      {"<script>function Open(", 0, false},
      {"<!-- comment without end <a href=x>", 0, false},
      {"< a href=x>not a tag</a>", 0, false},
      {"<<<<>>>><a href=y>", 1, false},
      {std::string(300 * 1024, 'x'), 0, true},
      {[] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "<a href=l" + std::to_string(i) + ">x</a>";
         return s;
       }(),
       256, true},
      {"<a href=\"" + std::string(5000, 'h') + "\">long</a>", 1, true},
      {std::string("\0<a href=z>\xff\xfe", 14), 1, false},
  };
  for (const Case& c : cases) {
    HtmlPage p = Parse(c.html);
    EXPECT_EQ(c.links, p.links.size()) << c.html.substr(0, 60);
    EXPECT_EQ(c.truncated, p.truncated) << c.html.substr(0, 60);
    // The 5000-character address is where this bites: its link is kept, with the address held to
    // 2048 at most.
    for (const HtmlLink& l : p.links) EXPECT_LE(l.href.size(), 2048u);
  }
}

// Records the view's notifications to its parent; a hotspot is answered with g_veto.
std::vector<std::string> g_notes;
// Nonzero tells the view that the parent took the tap, so the link is not followed; SetUp puts it
// back to 0.
LRESULT g_veto = 0;
// Writes a notification as code, control id and target with blanks between, so a test can compare
// it as one string, such as the NM_HOTSPOT number followed by " 100 javascript:OnScanNow()". A
// null target is spelled out because a null pointer cannot be appended to a std::string.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NOTIFY) {
    const NM_HTMLVIEW* nm = (const NM_HTMLVIEW*)l;
    g_notes.push_back(std::to_string(nm->hdr.code) + " " + std::to_string(nm->hdr.idFrom) + " " +
                      (nm->szTarget ? nm->szTarget : "(null)"));
    return nm->hdr.code == NM_HOTSPOT ? g_veto : 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

class HtmlView : public ::testing::Test {
 protected:
  // Runs once for the suite: the device has to be attached before files can be written to it, and
  // both window classes have to exist before SetUp creates windows from them.
  static void SetUpTestSuite() {
    char d[4096];
    ASSERT_EQ(0, PlatDeviceCreateTemp("htmlview", nullptr, d, sizeof d));
    ASSERT_EQ(0, PlatAttachDevice(d));
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"HtmlParent";
    RegisterClassW(&wc);
    ASSERT_TRUE(InitHTMLControl(nullptr));
    ASSERT_TRUE(InitHTMLControl(nullptr)) << "again is fine";
    // Both functions have empty bodies, so text that later appears in RealTimeText cannot come
    // from running the script: the view itself carries SetX(value) over to the element with id X.
    Write(u"\\Temp\\main.htm",
          "<script>function SetRealTimeText(t){}\nfunction SetOnAccessState(v){}</script>"
          "<span id=RealTimeText>?</span><span id=OnAccessState></span>"
          "<a href=\"javascript:OnScanNow()\">Scan</a><a href=\"other.htm\">Other</a>");
    Write(u"\\Temp\\other.htm", "<p>other page</p>");
    ResWriter w;
    w.AddHtml(u"main.htm", "<script>function SetLastRunText(t){}</script><b id=LastRunText>never</b>");
    std::vector<uint8_t> lib = w.Finish();
    Write(u"\\Windows\\QuenRes.dll", std::string(lib.begin(), lib.end()));
  }
  // Replaces a file on the attached device. A failed ASSERT leaves just this function, not the
  // caller, so SetUpTestSuite would carry on with the next file.
  static void Write(const char16_t* path, const std::string& bytes) {
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr));
    CloseHandle(f);
  }
  void SetUp() override {
    g_notes.clear();
    g_veto = 0;
    parent_ = CreateWindowW(u"HtmlParent", u"Main", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    view_ = CreateWindowExW(0, DISPLAYCLASS, u"", 0x56000020, 0, 0, 240, 268, parent_, (HMENU)(uintptr_t)100,
                            nullptr, nullptr);
    ASSERT_NE(nullptr, view_);
  }
  // Destroying the parent takes the child view with it. The pump afterwards clears messages still
  // queued on this thread, which the next test would otherwise receive.
  void TearDown() override {
    DestroyWindow(parent_);
    Pump();
  }
  void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  // Fetches the document's script object, or null while the view has no document. The caller owns
  // the returned reference and must Release it.
  IScriptControl* Script() {
    IDispatch* d = nullptr;
    if (!SendMessageW(view_, DTM_DOCUMENTDISPATCH, 0, (LPARAM)&d) || !d) return nullptr;
    IScriptControl* sc = nullptr;
    HRESULT hr = d->QueryInterface(IID_IScriptControl, (void**)&sc);
    d->Release();
    return SUCCEEDED(hr) ? sc : nullptr;
  }
  // Runs name(value) as the product does; answers Run's result.
  HRESULT Call(IScriptControl* sc, const char16_t* name, const char16_t* value) {
    SAFEARRAYBOUND b{1, 0};
    SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 1, &b);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value);
    LONG at = 0;
    // The array stores a copy, which is why v is cleared right after and the copy goes with
    // SafeArrayDestroy.
    SafeArrayPutElement(a, &at, &v);
    VariantClear(&v);
    BSTR n = SysAllocString(name);
    VARIANT r;
    HRESULT hr = sc->Run(n, &a, &r);
    SysFreeString(n);
    SafeArrayDestroy(a);
    VariantClear(&r);
    return hr;
  }
  HWND parent_ = nullptr, view_ = nullptr;
};

TEST_F(HtmlView, NavigationCompletesLaterAndTheScriptConventionShows) {
  SendMessageW(view_, DTM_ENABLESHRINK, 0, -1);
  ASSERT_TRUE(SendMessageW(view_, DTM_NAVIGATE, 0, (LPARAM)u"\\Temp\\main.htm"));
  EXPECT_TRUE(g_notes.empty()) << "completion is not reported inside DTM_NAVIGATE";
  EXPECT_EQ(nullptr, Script()) << "no document before completion";
  Pump();
  ASSERT_EQ(1u, g_notes.size());
  EXPECT_EQ(std::to_string(NM_DOCUMENTCOMPLETE) + " 100 \\Temp\\main.htm", g_notes[0]);
  IScriptControl* sc = Script();
  ASSERT_NE(nullptr, sc);
  IUnknown* unk = nullptr;
  EXPECT_EQ(E_NOINTERFACE, sc->QueryInterface(IID{1, 2, 3, {4}}, (void**)&unk));
  EXPECT_EQ(S_OK, Call(sc, u"SetRealTimeText", u"Real-time protection"));
  EXPECT_TRUE(FAILED(Call(sc, u"SetNothing", u"x"))) << "only declared functions run";
  std::string d = PlatUiDump();
  EXPECT_NE(std::string::npos, d.find("html url=\"\\\\Temp\\\\main.htm\" navigations=1 complete shrink")) << d;
  EXPECT_NE(std::string::npos, d.find("element RealTimeText \"Real-time protection\"")) << d;
  // The line break right after the parenthesis matters: a failed call has " failed" there, as the
  // next check shows.
  EXPECT_NE(std::string::npos, d.find("script SetRealTimeText(\"Real-time protection\")\n")) << d;
  EXPECT_NE(std::string::npos, d.find("script SetNothing(\"x\") failed")) << d;
  // A reload (no address, refresh flags) makes a new document; the old one fails.
  ASSERT_TRUE(SendMessageW(view_, DTM_NAVIGATE, 0x1020, 0));
  // sc still holds a reference to the first document, so calling it is valid, but that document is
  // cut off as soon as the reload is asked for, before the new page has completed.
  EXPECT_TRUE(FAILED(Call(sc, u"SetRealTimeText", u"late")));
  Pump();
  EXPECT_EQ(2u, g_notes.size());
  EXPECT_TRUE(FAILED(Call(sc, u"SetRealTimeText", u"late"))) << "a document belongs to its navigation";
  sc->Release();
  EXPECT_FALSE(SendMessageW(view_, DTM_NAVIGATE, 0, 0)) << "no address and no refresh";
  d = PlatUiDump();
  EXPECT_NE(std::string::npos, d.find("navigations=2 complete")) << d;
  EXPECT_NE(std::string::npos, d.find("element RealTimeText \"?\"")) << "reloaded page shows its own text";
}

TEST_F(HtmlView, LinkTapsAskTheParentThenNavigate) {
  SendMessageW(view_, DTM_NAVIGATE, 0, (LPARAM)u"\\Temp\\main.htm");
  Pump();
  g_notes.clear();
  EXPECT_EQ(-1, PlatUiTapLink(view_, "OnNowhere"));
  // A null window lets the harness find the view itself, and part of the address is enough to pick
  // the link.
  ASSERT_EQ(0, PlatUiTapLink(nullptr, "OnScanNow"));
  Pump();
  ASSERT_EQ(1u, g_notes.size()) << "a script link does not navigate";
  EXPECT_EQ(std::to_string(NM_HOTSPOT) + " 100 javascript:OnScanNow()", g_notes[0]);
  // The parent handles it: no navigation.
  g_veto = 1;
  ASSERT_EQ(0, PlatUiTapLink(view_, "other"));
  Pump();
  EXPECT_EQ(2u, g_notes.size());
  EXPECT_NE(std::string::npos, PlatUiDump().find("navigations=1 complete"));
  // Answered 0: the view follows the link, relative to its page.
  g_veto = 0;
  ASSERT_EQ(0, PlatUiTapLink(view_, "other"));
  Pump();
  // Counted since the clear: the script link's hotspot, the vetoed one, the one answered 0, then
  // the completion at index 3. Its target shows other.htm resolved against \Temp\main.htm.
  ASSERT_EQ(4u, g_notes.size());
  EXPECT_EQ(std::to_string(NM_DOCUMENTCOMPLETE) + " 100 \\Temp\\other.htm", g_notes[3]);
}

TEST_F(HtmlView, PagesFromTheNamedResourceLibrary) {
  struct Case {
    const char16_t* url;
    const char* expect;  // in the dump
  } cases[] = {
      {u"res://QuenRes.dll/main.htm", "element LastRunText \"never\""},
      {u"res://QuenRes/MAIN.HTM", "element LastRunText \"never\""},
      {u"res://QuenRes.dll/none.htm", "error no page none.htm in \\Windows\\QuenRes.dll"},
      {u"res://Missing.dll/main.htm", "error no library \\Windows\\Missing.dll"},
      {u"res://QuenRes.dll", "error bad res: address"},
      {u"\\Temp\\none.htm", "error no file \\Temp\\none.htm"},
  };
  // The library is found with or without .dll and the page name in either case. The same view
  // serves each round, so each dump describes the latest address.
  for (const Case& c : cases) {
    g_notes.clear();
    ASSERT_TRUE(SendMessageW(view_, DTM_NAVIGATE, 0, (LPARAM)c.url));
    Pump();
    EXPECT_EQ(1u, g_notes.size()) << "a failed load completes too";
    std::string d = PlatUiDump();
    EXPECT_NE(std::string::npos, d.find(c.expect)) << PlatWideToUtf8(c.url) << "\n" << d;
  }
}

}  // namespace
