// The application module on a device: the resource library chosen by language and kept
// while texts taken from it may still be read, string access, help, the message-filter
// chain, its part as the hub's client, and the service's start-up of the user interface
// when the library is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/service_names.h"
#include "qnzplat/module.h"
#include "qnzplat/resource.h"
#include "qnzplat/shell.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/app/quen_ui.h"
#include "ui/app/ui_message.h"
#include "ui_device.h"

namespace {

// Takes the one global module, gModule, through its work on a test device: loading a resource
// library for the language, handing out its texts, offering messages to filters, and joining and
// leaving the hub. The language is set first and takes effect at the next LoadLanguageResources.
// Two tests go through QuenUI instead, whose InitInstance does the start-up in one call and whose
// ExitInstance undoes it. Because gModule outlives each test, those two call its Init again at the
// end, and the filter tests take their local filters off its list.
std::string Utf8(const WCHAR* s) { return PlatWideToUtf8(s); }

class Module : public UiDevice {};

TEST_F(Module, TheLanguageChoosesItsLibraryElseTheDefaultOne) {
  struct Case {
    LANGID language;
    bool languageLibraryInstalled;
    const char* label;
  } const cases[] = {
      {0x0409, true, "Real-time protection"},
      {0x0407, true, "Echtzeitschutz"},
      {0x0407, false, "Real-time protection"},
  };
  // The order counts: the last case removes the German library, and nothing in the loop puts it
  // back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    if (!c.languageLibraryInstalled) Uninstall("resources_0407.dll");
    PlatUiSetLanguage(c.language);
    gModule.LoadLanguageResources();
    ASSERT_TRUE(gModule.HasResources());
    // The module reports the language asked for, even when the texts come from the default
    // library.
    EXPECT_EQ(c.language, gModule.uiLanguage());
    EXPECT_EQ(c.label, Utf8(gModule.GetResourceString(2195)));
    // The second and third cases share a language, and an unchanged language keeps its loaded
    // library; without this the third would still read German texts and never notice the missing
    // file.
    gModule.FreeResources();
  }
}

TEST_F(Module, AnUnchangedLanguageKeepsTheLoadedLibrary) {
  PlatUiSetLanguage(0x0409);
  gModule.LoadLanguageResources();
  HINSTANCE first = gModule.GetResourceInstance();
  ASSERT_NE(nullptr, first);
  // With the file gone, a second load could only fail: the library in use stays.
  Uninstall("QuenRes.dll");
  gModule.LoadLanguageResources();
  EXPECT_EQ(first, gModule.GetResourceInstance());
  EXPECT_EQ("Real-time protection", Utf8(gModule.GetResourceString(2195)));
}

TEST_F(Module, TextsTakenBeforeALanguageChangeStayReadable) {
  PlatUiSetLanguage(0x0409);
  gModule.LoadLanguageResources();
  // Held the way a dialog holds its labels from its creation.
  const WCHAR* held = gModule.GetResourceString(14);
  const std::string before = Utf8(held);
  ASSERT_EQ("Files scanned: %d", before);
  // Each turn differs from the language before it, starting from 0x0409, so each load replaces a
  // library while held still points into the first one.
  for (LANGID language : {0x0407, 0x0409, 0x0407}) {
    PlatUiSetLanguage(language);
    gModule.LoadLanguageResources();
    EXPECT_EQ(before, Utf8(held)) << "the superseded library was freed under a held text";
  }
  EXPECT_EQ("Geprüfte Dateien: %d", Utf8(gModule.GetResourceString(14)));
}

TEST_F(Module, MissingTextsAreEmptyAndCopiesAreBounded) {
  PlatUiSetLanguage(0x0409);
  gModule.LoadLanguageResources();
  // The library has no text 554: the answer is an empty string and not a null pointer, so callers
  // can use it unchecked.
  EXPECT_EQ("", Utf8(gModule.GetResourceString(554)));
  // Filled beforehand, so the zero found in buf[0] shows that a failed load empties the buffer.
  WCHAR buf[8] = {u'x', u'x', 0};
  EXPECT_EQ(0, gModule.LoadResourceString(554, buf, 8));
  EXPECT_EQ(0, buf[0]);
  // The capacity includes the terminator: 8 units hold the 7 characters of "Real-ti" and the
  // closing zero, and the result counts only the characters.
  EXPECT_EQ(7, gModule.LoadResourceString(2195, buf, 8));
  EXPECT_EQ("Real-ti", Utf8(buf));
  // A capacity of 0 must not turn the copy into the in-place form that writes a pointer.
  WCHAR guard[4] = {u'a', u'b', u'c', 0};
  EXPECT_EQ(0, gModule.LoadResourceString(2195, guard, 0));
  EXPECT_EQ("abc", Utf8(guard));
  gModule.FreeResources();
  EXPECT_EQ("", Utf8(gModule.GetResourceString(2195)));
}

TEST_F(Module, TheMessageScannersTextsComeFromTheLibraryInUse) {
  PlatUiSetLanguage(0x0409);
  gModule.LoadLanguageResources();
  WCHAR out[64];
  // A static function that gets its module through the first argument, so it can be handed out as
  // a plain callback with a context pointer.
  int n = CMyModule::MessageText(&gModule, 601, out, 64);
  EXPECT_EQ("Message \"%s\" from %s", Utf8(out));
  EXPECT_EQ((int)WStrLen(out), n);
  EXPECT_EQ(9, CMyModule::MessageText(&gModule, 499, out, 10)) << "cut to the buffer";
  // -1 stands for no text, no room or, further down, no library, which keeps failure apart from a
  // text of length 0.
  EXPECT_EQ(-1, CMyModule::MessageText(&gModule, 554, out, 64));
  EXPECT_EQ(-1, CMyModule::MessageText(&gModule, 601, out, 0));
  gModule.FreeResources();
  EXPECT_EQ(-1, CMyModule::MessageText(&gModule, 601, out, 64));
}

TEST_F(Module, HelpStartsTheViewerOnTheContents) {
  EXPECT_TRUE(gModule.ShowHelp());
  // The start is read back from the log on the device: the viewer's path, then the page with the
  // anchor of its contents.
  std::ifstream in(dir_ + "/log/help.log");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ("start \\windows\\peghelp.exe \\windows\\OQNZHelp.htm#Main_Contents", line);
}

// The list runs through the filters themselves by way of nextFilter, so a filter must leave the
// list before it is destroyed.
struct Filter : MessageFilter {
  Filter(std::string* log, char name, bool consume) : log(log), name(name), consume(consume) {}
  bool PreTranslateMessage(MSG*) override {
    *log += name;
    // Removal clears nextFilter, so the module has to fetch the next filter before it asks this
    // one, or the walk would end here.
    if (unregisterSelf) gModule.RemoveMessageFilter(this);
    return consume;
  }
  std::string* log;
  char name;
  bool consume;
  bool unregisterSelf = false;
};

TEST_F(Module, FiltersAreAskedNewestFirstUntilOneConsumes) {
  std::string log;
  Filter a(&log, 'a', false), b(&log, 'b', true), c(&log, 'c', false);
  ASSERT_TRUE(gModule.AddMessageFilter(&a));
  ASSERT_TRUE(gModule.AddMessageFilter(&b));
  ASSERT_TRUE(gModule.AddMessageFilter(&c));
  EXPECT_FALSE(gModule.AddMessageFilter(&b)) << "already in the list";
  MSG msg{};
  EXPECT_TRUE(gModule.PreTranslateMessage(&msg));
  // c was added last and is asked first; b consumes the message, so a is not asked.
  EXPECT_EQ("cb", log);

  log.clear();
  EXPECT_TRUE(gModule.RemoveMessageFilter(&b));
  EXPECT_FALSE(gModule.RemoveMessageFilter(&b));
  EXPECT_EQ(nullptr, b.nextFilter);
  EXPECT_FALSE(gModule.PreTranslateMessage(&msg));
  EXPECT_EQ("ca", log);

  // A filter leaving the list while it is asked does not cut the walk short.
  log.clear();
  c.unregisterSelf = true;
  EXPECT_FALSE(gModule.PreTranslateMessage(&msg));
  // c still writes its letter on the walk in which it leaves, and a is reached after it; the next
  // walk finds a alone.
  EXPECT_EQ("ca", log);
  log.clear();
  EXPECT_FALSE(gModule.PreTranslateMessage(&msg));
  EXPECT_EQ("a", log);
  EXPECT_TRUE(gModule.RemoveMessageFilter(&a));
}

TEST_F(Module, AConsumedMessageIsNotDispatched) {
  std::string log;
  Filter eat(&log, 'e', true);
  UINT got = 0;
  WNDCLASSW wc{};
  // A lambda without captures is needed for a window procedure, so it reaches the local counter
  // through this static pointer.
  static UINT* seen;
  seen = &got;
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 77) ++*seen;
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = u"FilterProbe";
  RegisterClassW(&wc);
  HWND probe = CreateWindowW(u"FilterProbe", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, probe);
  PostMessageW(probe, WM_USER + 77, 0, 0);
  gModule.PumpMessages();
  // Without a filter the probe does get the message, so the unchanged count below is the filter's
  // doing.
  EXPECT_EQ(1u, got);
  ASSERT_TRUE(gModule.AddMessageFilter(&eat));
  PostMessageW(probe, WM_USER + 77, 0, 0);
  gModule.PumpMessages();
  EXPECT_EQ(1u, got);
  EXPECT_EQ("e", log);
  gModule.RemoveMessageFilter(&eat);
  DestroyWindow(probe);
}

TEST_F(Module, AsTheHubsClientItNeverVetoesAndLeavesOnClose) {
  StartHub();
  HubRef hub;
  gModule.GetServer(&hub);
  ASSERT_NE(nullptr, hub.object());
  EXPECT_EQ(1, hub.object()->ClientCount());
  // 0 means no objection, whichever argument the hub passes.
  EXPECT_EQ(0, gModule.QueryClose(0));
  EXPECT_EQ(0, gModule.QueryClose(1));
  EXPECT_TRUE(gModule.scanEvents().attached());
  // The hub's close round: the module agrees, closes and leaves.
  hub.object()->QueryCloseClients(1);
  EXPECT_EQ(0, hub.object()->ClientCount());
  EXPECT_FALSE(gModule.hasServer());
  EXPECT_FALSE(gModule.scanEvents().attached());
  // The first reference still holds the hub itself, so a new one is needed to see what the module
  // gives out now.
  HubRef after;
  gModule.GetServer(&after);
  EXPECT_EQ(nullptr, after.object()) << "detached: no handle to hand out";
}

TEST_F(Module, ASecondInstanceFindsOnlyTheRunningMainWindow) {
  EXPECT_FALSE(QuenUI::FindAndActivate());
  static int shows;
  // Reset on each run, since a static would carry its count over when the test is repeated in one
  // process.
  shows = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kUiShowHomePage) ++shows;
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = kMainWindowClass;
  RegisterClassW(&wc);
  // The right class with a wrong title, to show that the class alone is not enough.
  HWND other = CreateWindowW(kMainWindowClass, u"Other", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(QuenUI::FindAndActivate()) << "the title must match too";
  HWND main = CreateWindowW(kMainWindowClass, kMainWindowTitle, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(QuenUI::FindAndActivate());
  // Read without pumping, so the message must have reached the window by the time FindAndActivate
  // returns.
  EXPECT_EQ(1, shows);
  DestroyWindow(main);
  DestroyWindow(other);
}

// What the user is told when the resource library is missing.
struct Told {
  int boxes = 0;
  std::string caption, text;
  UINT style = 0;
};

// Records the box and answers OK at once, so start-up is not left waiting for a user.
int RecordBox(const PlatUiAsk* ask, int* value, WCHAR*, size_t, void* ctx) {
  Told* told = (Told*)ctx;
  ++told->boxes;
  told->caption = PlatWideToUtf8(ask->caption);
  told->text = PlatWideToUtf8(ask->text);
  told->style = ask->style;
  *value = IDOK;
  return 1;
}

TEST_F(Module, WithoutAnyLibraryStartUpTellsTheUserFromItsOwnTableAndFails) {
  Uninstall("QuenRes.dll");
  Uninstall("resources_0407.dll");
  // With both libraries gone, the message can come only from the program's own string table, which
  // is handed to QuenUI here.
  std::vector<uint8_t> own = UiBuiltLibrary("qnzserver_strings.res");
  ASSERT_FALSE(own.empty());
  Told told;
  PlatUiSetAnswerCallback(RecordBox, &told);
  QuenUI ui(own.data(), (DWORD)own.size());
  EXPECT_EQ(0, ui.InitInstance(GetModuleHandleW(nullptr)));
  EXPECT_EQ(1, told.boxes);
  EXPECT_EQ("Quendra", told.caption);
  EXPECT_NE(std::string::npos, told.text.find("\\windows\\QuenRes.dll")) << told.text;
  // No placeholder is left over: the library's path has been put into the text.
  EXPECT_EQ(std::string::npos, told.text.find("%s")) << told.text;
  EXPECT_EQ((UINT)(MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST), told.style);
  // Start-up stops at the missing library, before it joins the hub or creates the main window.
  EXPECT_FALSE(gModule.hasServer());
  EXPECT_EQ(nullptr, FindWindowW(kMainWindowClass, kMainWindowTitle));
  ui.ExitInstance();
  // ExitInstance has shut the shared module down, so it is set up again for what runs next.
  gModule.Init(GetModuleHandleW(nullptr));
}

TEST_F(Module, StartUpJoinsTheHubWithTheMainWindowAndShutDownUndoesIt) {
  WriteDefaults({{"SchedScanDelta", 77}});
  api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  // The hub comes up inside InitInstance here and not through StartHub, so the API it works
  // through is set first and the fixture's hubStarted_ by hand.
  AVServer::SetCommonApi(&api_);
  hubStarted_ = true;
  PlatUiSetLanguage(0x0409);
  QuenUI ui;
  ASSERT_EQ(1, ui.InitInstance(GetModuleHandleW(nullptr)));
  HubRef hub;
  AVServer::Get(&hub);
  ASSERT_NE(nullptr, hub.object());
  EXPECT_EQ(1, hub.object()->ClientCount());
  HWND main = FindWindowW(kMainWindowClass, kMainWindowTitle);
  ASSERT_NE(nullptr, main);
  EXPECT_EQ(main, gModule.mainWindow());
  EXPECT_NE(nullptr, gModule.frame());
  MSG msg{};
  msg.hwnd = main;
  // WM_NULL does nothing in a window, so only the result of ProcessMessage is under test.
  msg.message = WM_NULL;
  EXPECT_EQ(1, ui.ProcessMessage(&msg));

  // Shut down without the hub's close round (a later start-up step failed).
  ui.ExitInstance();
  // The test's own reference keeps the hub readable after the module has left it.
  EXPECT_EQ(0, hub.object()->ClientCount());
  EXPECT_EQ(nullptr, FindWindowW(kMainWindowClass, kMainWindowTitle));
  EXPECT_EQ(nullptr, gModule.frame());
  EXPECT_FALSE(gModule.HasResources());
  gModule.Init(GetModuleHandleW(nullptr));
}

TEST_F(Module, TheProgramsOwnTableCarriesItsVersion) {
  std::vector<uint8_t> own = UiBuiltLibrary("qnzserver_strings.res");
  // Gives the running test program the built string table as its own resources, so that the
  // version calls on its own path find it.
  ASSERT_EQ(0, PlatSetModuleResources(GetModuleHandleW(nullptr), own.data(), (DWORD)own.size()));
  WCHAR path[261] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, path, 261), 0u);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, handle, size, block.data()));
  // VerQueryValueW sets this to a place inside block, so block must outlive its use.
  WCHAR* text = nullptr;
  UINT n = 0;
  // 040904B0 names the string table for language 0x0409 and code page 0x04B0 (1200, UTF-16).
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\FileVersion", (LPVOID*)&text, &n));
  EXPECT_EQ("1.2.0.0023", PlatWideToUtf8(text));
}

}  // namespace
