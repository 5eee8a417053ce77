// Templates by screen shape: a dialog is made from the template of the screen it is created
// on and a page chooses its template when it is constructed; turning the screen moves the
// controls to the new shape's template, keeping their state, and calls OnLayoutChanged;
// a size change without a change of shape, or between shapes that share a template, moves
// nothing; a relayout that cannot be done leaves the controls where they are.
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "qnzplat/uidrive.h"
#include "ui/framework/dialog_templates.h"
#include "ui/framework/property_page.h"
#include "ui/framework/qn_dialog_impl.h"

namespace {

// The ask dialog's templates differ in the radio 1225's rectangle.
constexpr int kRadio = 1225;
constexpr int kText = 1229;
struct Shape {
  int w, h;
  UINT id;
  LONG radioWidth, radioHeight;
};
constexpr Shape kPortrait = {240, 320, 143, 232, 16};
constexpr Shape kLandscape = {320, 240, 151, 312, 14};
constexpr Shape kSquare = {240, 240, 166, 232, 14};

class AskLikeDlg : public CQNDialogImpl<AskLikeDlg> {
 public:
  explicit AskLikeDlg(const QnTemplateSet& t = kAskDlgTemplates) : CQNDialogImpl<AskLikeDlg>(t) {}
  BEGIN_MSG_MAP(AskLikeDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
  END_MSG_MAP()
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    InitFullScreen();
    return TRUE;
  }
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&) {
    lastResult = OnSize();
    return 0;
  }
  void OnLayoutChanged() override { ++layouts; }
  int layouts = 0;
  DWORD lastResult = 0;
};

LONG Width(HWND h) {
  RECT r = FwRectOf(h);
  return r.right - r.left;
}
LONG Height(HWND h) {
  RECT r = FwRectOf(h);
  return r.bottom - r.top;
}

using LayoutTest = FrameworkTest;

TEST_F(LayoutTest, DialogIsMadeFromTheTemplateOfTheScreenItIsCreatedOn) {
  for (const Shape& s : {kPortrait, kLandscape, kSquare}) {
    PlatScreenSet(s.w, s.h);
    AskLikeDlg d;
    EXPECT_EQ(143u, d.GetCurrentTemplateId()) << "portrait until chosen";
    d.SelectTemplate();
    EXPECT_EQ(s.id, d.GetCurrentTemplateId()) << s.w << "x" << s.h;
    ASSERT_NE(nullptr, d.Create(nullptr));
    HWND radio = GetDlgItem(d.m_hWnd, kRadio);
    EXPECT_EQ(s.radioWidth, Width(radio)) << s.id;
    EXPECT_EQ(s.radioHeight, Height(radio)) << s.id;
    d.DestroyWindow();
  }
}

class AboutLikePage : public CPropertyPageImpl<AboutLikePage> {
 public:
  AboutLikePage() : CPropertyPageImpl<AboutLikePage>(kAboutDlgTemplates) {}
  void OnLayoutChanged() override {}
};

TEST_F(LayoutTest, PageChoosesItsTemplateWhenConstructed) {
  struct Case {
    int w, h;
    UINT id;
  } cases[] = {{240, 320, 104}, {320, 240, 150}, {240, 240, 163}};
  for (const Case& c : cases) {
    PlatScreenSet(c.w, c.h);
    AboutLikePage p;
    EXPECT_EQ(c.id, p.GetCurrentTemplateId());
    EXPECT_EQ(MAKEINTRESOURCEW(c.id), p.m_psp.pszTemplate);
    EXPECT_EQ(g_pModule->GetResourceInstance(), p.m_psp.hInstance);
    EXPECT_EQ((DWORD)PSP_USECALLBACK, p.m_psp.dwFlags) << "no title id: the tab text is the caption";
    EXPECT_EQ((LPARAM) static_cast<CPropertyPageImplBase*>(&p), p.m_psp.lParam);
  }
}

TEST_F(LayoutTest, TurningTheScreenRelaysOutOnceForEachChangeOfShape) {
  AskLikeDlg d;
  d.SelectTemplate();
  ASSERT_NE(nullptr, d.Create(nullptr));
  HWND radio = GetDlgItem(d.m_hWnd, kRadio);
  SendMessageW(radio, BM_SETCHECK, BST_CHECKED, 0);
  SetDlgItemTextW(d.m_hWnd, kText, u"Threat: Test.File");

  struct Step {
    Shape shape;
    int layouts;
  } steps[] = {{kLandscape, 1}, {kLandscape, 1}, {kPortrait, 2}, {kSquare, 3}};
  for (const Step& s : steps) {
    PlatScreenSet(s.shape.w, s.shape.h);
    FwPump();
    EXPECT_EQ(s.layouts, d.layouts) << s.shape.w << "x" << s.shape.h;
    EXPECT_EQ(s.shape.id, d.GetCurrentTemplateId());
    EXPECT_EQ(s.shape.radioWidth, Width(radio));
    EXPECT_EQ(s.shape.radioHeight, Height(radio));
    EXPECT_EQ(0u, d.lastResult);
  }
  // The controls were moved, not made again.
  EXPECT_EQ(radio, GetDlgItem(d.m_hWnd, kRadio));
  EXPECT_EQ(BST_CHECKED, SendMessageW(radio, BM_GETCHECK, 0, 0));
  EXPECT_EQ("Threat: Test.File", FwText(GetDlgItem(d.m_hWnd, kText)));
  // A size change that keeps the screen's shape moves nothing.
  MoveWindow(d.m_hWnd, 0, 26, 200, 200, TRUE);
  EXPECT_EQ(3, d.layouts);
  d.DestroyWindow();
}

TEST_F(LayoutTest, DialogMadeOnATurnedScreenRelaysOutWhenTurnedBack) {
  PlatScreenSet(320, 240);
  AskLikeDlg d;
  d.SelectTemplate();
  ASSERT_NE(nullptr, d.Create(nullptr));
  PlatScreenSet(240, 320);
  FwPump();
  EXPECT_EQ(1, d.layouts);
  EXPECT_EQ(143u, d.GetCurrentTemplateId());
  EXPECT_EQ(kPortrait.radioHeight, Height(GetDlgItem(d.m_hWnd, kRadio)));
  d.DestroyWindow();
}

TEST_F(LayoutTest, ShapesSharingATemplateChangeTheOrientationOnly) {
  AskLikeDlg d(QnTemplateSet{166, 143, 143});
  d.SelectTemplate();
  ASSERT_NE(nullptr, d.Create(nullptr));
  PlatScreenSet(320, 240);
  FwPump();
  EXPECT_EQ(-1, d.GetOrientation());
  EXPECT_EQ(0, d.layouts);
  EXPECT_EQ(143u, d.GetCurrentTemplateId());
  EXPECT_EQ(kPortrait.radioWidth, Width(GetDlgItem(d.m_hWnd, kRadio)));
  d.DestroyWindow();
}

TEST_F(LayoutTest, RelayoutThatCannotBeDoneKeepsTheControlsAndReportsIt) {
  // The landscape id is another window's template (other controls): the relayout refuses.
  AskLikeDlg d(QnTemplateSet{166, 143, 147});
  d.SelectTemplate();
  ASSERT_NE(nullptr, d.Create(nullptr));
  HWND radio = GetDlgItem(d.m_hWnd, kRadio);
  PlatScreenSet(320, 240);
  FwPump();
  EXPECT_EQ(0, d.layouts);
  EXPECT_NE(0u, d.lastResult);
  EXPECT_EQ(147u, d.GetCurrentTemplateId()) << "the new id is recorded whatever the outcome";
  EXPECT_EQ(kPortrait.radioHeight, Height(radio));
  d.DestroyWindow();
}

}  // namespace
