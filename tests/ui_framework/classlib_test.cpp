// The window class library: message maps route each kind of entry to its handler (first
// match wins, a declining handler passes the message on, chained base and member maps, the
// default procedure for the rest); window and dialog objects are bound on creation and let
// go after their last message, also when they destroy themselves inside a handler; a failed
// creation leaves no record behind; subclassing passes on what the map does not take.
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "qnzplat/wstr.h"
#include "ui/classlib/dialog_impl.h"
#include "ui/classlib/window_impl.h"

namespace {

std::vector<std::string> g_calls;

constexpr UINT kRangeFirst = WM_USER + 30;
constexpr UINT kRangeLast = WM_USER + 39;
constexpr UINT kDeclined = WM_USER + 40;
constexpr UINT kMemberMsg = WM_USER + 41;
constexpr UINT kNobody = WM_USER + 42;
constexpr UINT kDestroySelf = WM_USER + 43;

class MemberMap : public CMessageMap {
 public:
  BEGIN_MSG_MAP(MemberMap)
    MESSAGE_HANDLER(kMemberMsg, OnMember)
  END_MSG_MAP()
  LRESULT OnMember(UINT, WPARAM, LPARAM, BOOL&) {
    g_calls.push_back("member");
    return 41;
  }
};

class MapWnd;
using MapTraits = CWinTraits<WS_VISIBLE | WS_CLIPCHILDREN, 0>;
using MapBaseT = CWindowImplBaseT<CWindow, MapTraits>;
class MapWndBase : public CWindowImpl<MapWnd, CWindow, MapTraits> {
 public:
  DECLARE_WND_CLASS_EX(u"FwMapWnd", CS_HREDRAW | CS_VREDRAW, 5)
  BEGIN_MSG_MAP(MapWndBase)
    MESSAGE_HANDLER(kDeclined, OnBase)
  END_MSG_MAP()
  LRESULT OnBase(UINT, WPARAM, LPARAM, BOOL&) {
    g_calls.push_back("base");
    return 40;
  }
};

class MapWnd : public MapWndBase {
 public:
  BEGIN_MSG_MAP(MapWnd)
    COMMAND_HANDLER(1001, 0, OnCmdIdCode)
    COMMAND_ID_HANDLER(1001, OnCmdId)
    COMMAND_CODE_HANDLER(7, OnCmdCode)
    NOTIFY_HANDLER(1066, (UINT)-2, OnNotifyIdCode)
    NOTIFY_CODE_HANDLER((UINT)-101, OnNotifyCode)
    MESSAGE_RANGE_HANDLER(kRangeFirst, kRangeLast, OnRange)
    MESSAGE_HANDLER(kDeclined, OnDecline)
    MESSAGE_HANDLER(kDestroySelf, OnDestroySelf)
    CHAIN_MSG_MAP_MEMBER(member_)
    CHAIN_MSG_MAP(MapWndBase)
  END_MSG_MAP()

  LRESULT OnCmdIdCode(WORD code, WORD id, HWND, BOOL&) { return Log("cmd-id-code", id, code, 1); }
  LRESULT OnCmdId(WORD code, WORD id, HWND, BOOL&) { return Log("cmd-id", id, code, 2); }
  LRESULT OnCmdCode(WORD code, WORD id, HWND, BOOL&) { return Log("cmd-code", id, code, 3); }
  LRESULT OnNotifyIdCode(int id, LPNMHDR h, BOOL&) { return Log("notify-id-code", id, (int)h->code, 4); }
  LRESULT OnNotifyCode(int id, LPNMHDR h, BOOL&) { return Log("notify-code", id, (int)h->code, 5); }
  LRESULT OnRange(UINT msg, WPARAM, LPARAM, BOOL&) { return Log("range", (int)(msg - WM_USER), 0, 6); }
  LRESULT OnDecline(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    g_calls.push_back("decline");
    bHandled = FALSE;
    return 99;
  }
  // Destroys its own window and then still uses the object: the object must outlive this.
  LRESULT OnDestroySelf(UINT, WPARAM, LPARAM, BOOL&) {
    ::DestroyWindow(m_hWnd);
    g_calls.push_back("after destroy " + std::string(deleteOnFinal ? "heap" : "stack"));
    afterDestroy = true;
    return 0;
  }
  void OnFinalMessage(HWND hWnd) override {
    g_calls.push_back(std::string("final ") + (hWnd ? "hwnd" : "null") + (m_hWnd ? " bound" : " unbound") +
                      (afterDestroy ? " after" : " before"));
    if (deleteOnFinal) delete this;
  }

  bool deleteOnFinal = false;
  bool afterDestroy = false;

 private:
  LRESULT Log(const char* what, int a, int b, LRESULT r) {
    g_calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
    return r;
  }
  MemberMap member_;
};

class ClassLibTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    g_calls.clear();
  }
};

TEST_F(ClassLibTest, MessageMapRoutesEachEntryKind) {
  MapWnd w;
  ASSERT_NE(nullptr, w.Create(nullptr, nullptr, u"map"));
  NMHDR click{nullptr, 1066, (UINT)-2};
  NMHDR changed{nullptr, 1067, (UINT)-101};
  NMHDR otherCode{nullptr, 1066, (UINT)-3};
  struct Case {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    std::vector<std::string> calls;
  } cases[] = {
      {WM_COMMAND, MAKEWPARAM(1001, 0), 0, 1, {"cmd-id-code 1001 0"}},  // the first matching entry wins
      {WM_COMMAND, MAKEWPARAM(1001, 5), 0, 2, {"cmd-id 1001 5"}},
      {WM_COMMAND, MAKEWPARAM(1500, 7), 0, 3, {"cmd-code 1500 7"}},
      {WM_COMMAND, MAKEWPARAM(1500, 8), 0, 0, {}},
      {WM_NOTIFY, 1066, (LPARAM)&click, 4, {"notify-id-code 1066 -2"}},
      {WM_NOTIFY, 1067, (LPARAM)&changed, 5, {"notify-code 1067 -101"}},
      {WM_NOTIFY, 1066, (LPARAM)&otherCode, 0, {}},
      {kRangeFirst, 0, 0, 6, {"range 30 0"}},
      {kRangeLast, 0, 0, 6, {"range 39 0"}},
      {kNobody, 0, 0, 0, {}},
      {kDeclined, 0, 0, 40, {"decline", "base"}},
      {kMemberMsg, 0, 0, 41, {"member"}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    EXPECT_EQ(c.result, SendMessageW(w.m_hWnd, c.msg, c.wParam, c.lParam)) << c.msg << " " << c.wParam;
    EXPECT_EQ(c.calls, g_calls) << c.msg << " " << c.wParam;
  }
  // What no entry takes reaches the default procedure, which keeps the text.
  EXPECT_TRUE(SetWindowTextW(w.m_hWnd, u"kept"));
  EXPECT_EQ("kept", FwText(w.m_hWnd));
  w.DestroyWindow();
}

TEST_F(ClassLibTest, WindowIsBoundAtCreationAndLetGoAfterItsLastMessage) {
  MapWnd w;
  HWND first = w.Create(nullptr, nullptr, u"life");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, w.m_hWnd);
  EXPECT_EQ(first, FindWindowW(u"FwMapWnd", u"life"));
  // The traits' styles apply when the caller gives none.
  EXPECT_EQ((DWORD)(WS_VISIBLE | WS_CLIPCHILDREN), (DWORD)GetWindowLongW(first, GWL_STYLE) & (WS_VISIBLE | WS_CLIPCHILDREN));
  EXPECT_EQ(nullptr, w.Create(nullptr, nullptr, u"twice")) << "one window per object";
  EXPECT_TRUE(::DestroyWindow(first));
  EXPECT_EQ(nullptr, w.m_hWnd);
  EXPECT_EQ(std::vector<std::string>{"final hwnd unbound before"}, g_calls);
  // The object can make a new window afterwards.
  HWND second = w.Create(nullptr, nullptr, u"again");
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(6, SendMessageW(second, kRangeFirst + 1, 0, 0));
  w.DestroyWindow();
}

TEST_F(ClassLibTest, WindowDestroyedInsideItsHandlerIsLetGoAfterTheHandler) {
  for (bool heap : {false, true}) {
    g_calls.clear();
    MapWnd stackObject;
    MapWnd* w = heap ? new MapWnd : &stackObject;
    w->deleteOnFinal = heap;
    HWND h = w->Create(nullptr, nullptr, u"self");
    ASSERT_NE(nullptr, h);
    SendMessageW(h, kDestroySelf, 0, 0);
    EXPECT_FALSE(IsWindow(h));
    std::string kind = heap ? "heap" : "stack";
    EXPECT_EQ((std::vector<std::string>{"after destroy " + kind, "final hwnd unbound after"}), g_calls) << kind;
  }
}

class FwDialog : public CDialogImpl<FwDialog> {
 public:
  enum { IDD = 143 };  // the ask dialog's portrait template
  BEGIN_MSG_MAP(FwDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_USER + 50, OnAnswer)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&) {
    g_calls.push_back("init " + std::to_string(lParam) + (m_hWnd ? " bound" : " unbound"));
    if (postOk) PostMessageW(m_hWnd, WM_COMMAND, IDOK, 0);
    return TRUE;
  }
  LRESULT OnAnswer(UINT, WPARAM, LPARAM, BOOL&) { return 77; }
  LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
    g_calls.push_back("ok");
    EndDialog(42);
    return 0;
  }
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&) {
    g_calls.push_back("cancel");
    if (destroyOnCancel) {
      DestroyWindow();
      g_calls.push_back(m_hWnd ? "after destroy" : "after destroy, let go");  // the object is still there
    }
    return 0;
  }
  void OnFinalMessage(HWND) override {
    g_calls.push_back("final");
    if (deleteOnFinal) delete this;
  }
  bool postOk = false;
  bool destroyOnCancel = false;
  bool deleteOnFinal = false;
};

TEST_F(ClassLibTest, ModelessDialogRoutesAndAnswersThroughTheDialogManager) {
  FwDialog d;
  HWND h = d.Create(nullptr, 5);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(h, d.m_hWnd);
  EXPECT_NE(nullptr, GetDlgItem(h, 1225)) << "made from the resource instance's template";
  EXPECT_EQ(77, SendMessageW(h, WM_USER + 50, 0, 0)) << "a handled message answers its result";
  // WM_CLOSE has no entry: the dialog manager's default turns it into IDCANCEL.
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_TRUE(d.DestroyWindow());
  EXPECT_EQ(nullptr, d.m_hWnd);
  EXPECT_EQ((std::vector<std::string>{"init 5 bound", "cancel", "final"}), g_calls);
  // Created again, the object gets a new window.
  ASSERT_NE(nullptr, d.Create(nullptr, 6));
  d.DestroyWindow();
}

TEST_F(ClassLibTest, DialogDestroyedInsideItsHandlerIsLetGoAfterTheHandler) {
  FwDialog* d = new FwDialog;
  d->destroyOnCancel = true;
  d->deleteOnFinal = true;
  HWND h = d->Create(nullptr, 1);
  ASSERT_NE(nullptr, h);
  SendMessageW(h, WM_CLOSE, 0, 0);  // IDCANCEL from the dialog manager
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ((std::vector<std::string>{"init 1 bound", "cancel", "after destroy", "final"}), g_calls);
}

TEST_F(ClassLibTest, FailedCreationLeavesNoRecordForTheNextWindow) {
  // A record left behind would bind the next window made on this thread without one of its
  // own to this object, through the wrong type.
  FwDialog missing;
  EXPECT_EQ(nullptr, missing.CreateFromTemplate(nullptr, 9999));
  MapWnd refused;
  EXPECT_EQ(nullptr, refused.MapBaseT::Create(nullptr, nullptr, u"x", 0, 0, 0, u"NoSuchClass", nullptr));
  EXPECT_EQ(nullptr, missing.m_hWnd);
  EXPECT_EQ(nullptr, CComModule::ExtractCreateWndData());
}

TEST_F(ClassLibTest, ModalDialogAnswersEndDialogsResult) {
  FwDialog d;
  d.postOk = true;
  EXPECT_EQ(42, d.DoModal(nullptr, 9));
  EXPECT_EQ(nullptr, d.m_hWnd);
  EXPECT_EQ((std::vector<std::string>{"init 9 bound", "ok", "final"}), g_calls);
}

// A push button taken over: a tap goes to the object, everything else to the button.
class TakenButton : public CWindowImpl<TakenButton> {
 public:
  BEGIN_MSG_MAP(TakenButton)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnDown)
  END_MSG_MAP()
  LRESULT OnDown(UINT, WPARAM, LPARAM, BOOL&) {
    g_calls.push_back("down");
    return 0;
  }
  void OnFinalMessage(HWND) override { g_calls.push_back("final"); }
};

TEST_F(ClassLibTest, SubclassedWindowPassesOnWhatTheMapDoesNotTake) {
  HWND button = CreateWindowExW(0, u"button", u"B", WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 50, 20, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(nullptr, button);
  TakenButton t, second;
  ASSERT_TRUE(t.SubclassWindow(button));
  EXPECT_FALSE(second.SubclassWindow(button)) << "a window has one library object";
  SendMessageW(button, WM_LBUTTONDOWN, 0, 0);
  SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(BST_CHECKED, SendMessageW(button, BM_GETCHECK, 0, 0)) << "the button's own procedure keeps its state";
  EXPECT_EQ(button, t.UnsubclassWindow());
  SendMessageW(button, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(std::vector<std::string>{"down"}, g_calls) << "nothing reaches the object once let go";
  ASSERT_TRUE(second.SubclassWindow(button));
  DestroyWindow(button);
  EXPECT_EQ(nullptr, second.m_hWnd);
  EXPECT_EQ((std::vector<std::string>{"down", "final"}), g_calls);
}

}  // namespace
