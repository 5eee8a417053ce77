// A device program for the shell tests: shows a window with a menu bar and a taskbar icon,
// then a message box or waits for a soft key, so a test or the device tool can see and
// answer it over the automation socket. Exits with what it got.
#include <string>

#include "qnzplat/bubbles.h"
#include "qnzplat/platform.h"
#include "qnzplat/shell.h"
#include "qnzplat/window.h"

namespace {

UINT g_command = 0;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_COMMAND) {
    g_command = (UINT)w;
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

void SetReady(const std::string& name) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, PlatUtf8ToWide(name).c_str());
  SetEvent(e);  // stays open: the test may still be opening it
}

HWND MakeScreen() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"ShellHelper";
  RegisterClassW(&wc);
  HWND h = CreateWindowW(u"ShellHelper", u"Helper", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  if (!h) return nullptr;
  SetForegroundWindow(h);
  SHMENUBARINFO mb{};
  mb.cbSize = sizeof mb;
  mb.hwndParent = h;
  mb.dwFlags = SHCMBF_EMPTYBAR;
  if (!SHCreateMenuBar(&mb)) return nullptr;
  TBBUTTON b[2]{};
  b[0].idCommand = 1091;
  b[0].fsState = TBSTATE_ENABLED;
  b[0].iString = (INT_PTR)u"Update";
  b[1].idCommand = 1092;
  b[1].fsState = TBSTATE_ENABLED;
  b[1].iString = (INT_PTR)u"Close";
  SendMessageW(mb.hwndMB, TB_ADDBUTTONSW, 2, (LPARAM)b);
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = h;
  nid.uID = 10;
  nid.uFlags = NIF_MESSAGE | NIF_TIP;
  nid.uCallbackMessage = WM_APP + 1;
  WStrCopyN(nid.szTip, u"Quendra", 64);
  Shell_NotifyIconW(NIM_ADD, &nid);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  std::string verb = argv[1];
  HWND h = MakeScreen();
  if (!h) return 101;
  if (verb != "bubble") SetReady(argv[2]);
  if (verb == "msgbox") {
    // msgbox READY: the box's answer.
    return MessageBoxW(h, u"Do you want to start scanning?", u"Scan now?", MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
  }
  if (verb == "bubble") {
    // bubble READY: shows bubble 200 with the window as its sink; exits with the command
    // of the link followed.
    SHNOTIFICATIONDATA d{};
    d.cbStruct = sizeof d;
    d.dwID = 200;
    d.npPriority = SHNP_INFORM;
    d.csDuration = 60;
    d.clsid = CLSID{0x7BDAB679, 0xF54F, 0x485A, {0x90, 0xF7, 0x8D, 0xF7, 0xAE, 0x5A, 0x77, 0x6D}};
    d.hwndSink = h;
    d.pszHTML = u"Update the signatures? <a href=\"cmd:10\">Update</a>";
    d.pszTitle = u"Quendra";
    if (SHNotificationAdd(&d) != 0) return 103;
    SetReady(argv[2]);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return (int)(g_command & 0xFF);
  }
  if (verb == "softkey") {
    // softkey READY: the command of the first soft key or popup choice that arrives.
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return (int)(g_command & 0xFFFF) % 256;
  }
  return 102;
}
