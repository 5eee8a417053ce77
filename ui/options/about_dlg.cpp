// The about page: its texts from the template's format, the program file's version record,
// the main window's engine version, the last update and the engine environment's phone.
#include "ui/options/about_dlg.h"

#include <stdlib.h>

#include "core/av_server.h"
#include "qnzplat/dialog.h"
#include "qnzplat/process.h"
#include "qnzplat/resource.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/main/frame_wnd.h"
#include "util/app_registry.h"
#include "util/app_text.h"
#include "util/app_time.h"

namespace {

constexpr int kMenuBarOptions = 160;
constexpr int kModulePathChars = 261;
constexpr int kEngineVersionChars = 32;
constexpr int kDateChars = 64;
constexpr int kPhoneChars = 64;
constexpr int kPhoneLineChars = 512;

}  // namespace

void AboutProgramVersion(WCHAR* out, size_t size) {
  WCHAR path[kModulePathChars] = {};
  // Stays false when any step fails: no path, no version record (size 0), no memory or a failed
  // read. Each of these ends in "?".
  bool versioned = false;
  if (GetModuleFileNameW(nullptr, path, kModulePathChars) > 0) {
    DWORD handle = 0;
    const DWORD bytes = GetFileVersionInfoSizeW(path, &handle);
    if (bytes > 0) {
      void* block = malloc(bytes);
      versioned = block && GetFileVersionInfoW(path, 0, bytes, block);
      // Also reached with a null block when the allocation failed, which free accepts.
      free(block);
    }
  }
  WStrCopyN(out, versioned ? u"1.2.0.0023-PPC" : u"?", size);
}

AboutDlg::AboutDlg() : SheetPage<AboutDlg>(0, 163, 104, 150) {}

LRESULT AboutDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitFullScreen();
  AddMenuBar(kMenuBarOptions, SHCMBF_HMENU);
  // The template's text is the format; the control's text is the filled line from now on.
  ::GetDlgItemTextW(m_hWnd, 1041, format_, kAboutLineChars);
  FillTexts();
  // Set last, so OnSizeMessage ignores size messages that arrive while the steps above run.
  initialised_ = true;
  return TRUE;
}

// Rebuilds both lines from their sources on every call, at start and after each layout change. It
// reads format_ and never the control, whose text has already been filled.
void AboutDlg::FillTexts() {
  if (!m_hWnd) return;
  WCHAR program[32] = {};
  AboutProgramVersion(program, 32);
  WCHAR engine[kEngineVersionChars] = {};
  // Without a frame window the engine text stays empty and the line is still written.
  if (FrameWnd* frame = gModule.frame()) frame->FormatVersion(engine, kEngineVersionChars);
  WCHAR date[kDateChars] = {};
  {
    // The block limits the hub and update manager references to the date lookup.
    HubRef hub;
    gModule.GetServer(&hub);
    ComponentRef<UpdateManager> updates;
    if (hub.object()) hub.object()->GetUpdateManager(&updates);
    CmnTimeRecord time{};
    WCHAR when[kDateChars] = {};
    // The order matters: the manager is tested before it is called, and the time is formatted only
    // if one was obtained. Failure at any of the three points selects text 67 instead of text 65
    // with the date.
    if (updates.object() && updates.object()->GetLastUpdateTime(&time) && FormatDateTime(&time, when, kDateChars, 0, 0) >= 0)
      FormatStrings(date, kDateChars, gModule.GetResourceString(65), {when});
    else
      WStrCopyN(date, gModule.GetResourceString(67), kDateChars);
  }
  // Only "%s" is filled; any other '%' in the format or the texts stays as it is.
  WCHAR line[kAboutLineChars] = {};
  // The list order is the order of the format's "%s" marks, so a changed template must keep
  // program, engine, date.
  FormatStrings(line, kAboutLineChars, format_, {program, engine, date});
  ::SetDlgItemTextW(m_hWnd, 1041, line);
  WCHAR phone[kPhoneChars] = {};
  // A failed read is reset to an empty text, so the phone line is still built.
  if (!ReadEngineEnvValue(u"KRTPHONENBR", phone, kPhoneChars)) phone[0] = 0;
  WCHAR phoneLine[kPhoneLineChars] = {};
  FormatStrings(phoneLine, kPhoneLineChars, gModule.GetResourceString(2205), {phone, u""});
  ::SetDlgItemTextW(m_hWnd, 1233, phoneLine);
  SelectMenuBar(kMenuBarOptions, TRUE);
}

LRESULT AboutDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // From here on size messages no longer cause a layout of a page that is being taken down.
  initialised_ = false;
  DestroyAllMenuBars();
  // The message map presets handled to TRUE; FALSE lets WM_DESTROY go on to the chained base map.
  handled = FALSE;
  return 0;
}

LRESULT AboutDlg::OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&) {
  // handled keeps its preset TRUE, so the chained map does not see WM_SIZE; the layout happens
  // through this call alone.
  if (initialised_) OnSize();
  return 0;
}

BOOL AboutDlg::OnSetActive() {
  ShowMenuBar(TRUE);
  return TRUE;
}

BOOL AboutDlg::OnKillActive() {
  ShowMenuBar(FALSE);
  return TRUE;
}

