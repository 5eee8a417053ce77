// A device program for the UI platform tests: a full-screen window with an owned dialog in
// another process, answering questions about what it saw as integer sends.
//   screen READY   serves until told to quit (WM_USER+2)
//   clock          exits 1 when it runs on a frozen manual clock, 2 when manual but moving,
//                  0 on the real clock
// Questions (WM_USER+N to its "UiHelper" window): 20 its size as w*10000+h, 21 the last
// WM_SETTINGCHANGE's wParam + 1 (0: none yet), 22 the language it reads now, 23 how many
// WM_SIZE it got since it started.
#include <string>
#include <vector>

#include "qnzplat/clock.h"
#include "qnzplat/platform.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/window.h"

namespace {

LRESULT g_lastSetting = 0;
LRESULT g_sizes = 0;

LRESULT HelperProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_SETTINGCHANGE:
      g_lastSetting = (LRESULT)w + 1;
      return 0;
    case WM_SIZE:
      ++g_sizes;
      return 0;
    case WM_USER + 2:
      PostQuitMessage((int)w);
      return 0;
    case WM_USER + 20: {
      RECT r;
      GetClientRect(hwnd, &r);
      return r.right * 10000 + r.bottom;
    }
    case WM_USER + 21:
      return g_lastSetting;
    case WM_USER + 22:
      return GetUserDefaultLangID();
    case WM_USER + 23:
      return g_sizes;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

int Run(const std::vector<std::string>& a) {
  if (a.size() == 1 && a[0] == "clock") {
    DWORD t0 = GetTickCount();
    Sleep(30);
    if (!PlatClockIsManual()) return 0;
    return GetTickCount() == t0 ? 1 : 2;
  }
  if (a.size() != 2 || a[0] != "screen") return 100;
  WNDCLASSW wc{};
  wc.lpfnWndProc = HelperProc;
  wc.lpszClassName = u"UiHelper";
  RegisterClassW(&wc);
  HWND main = CreateWindowW(u"UiHelper", u"Full", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND owned = CreateWindowW(u"UiHelper", u"Owned", WS_VISIBLE, 0, 0, 10, 10, main, nullptr, nullptr, nullptr);
  if (!main || !owned || !PlatWindowSetFullScreen(main)) return 101;
  ShowWindow(main, SW_MINIMIZE);  // the owner waits minimised behind its dialog
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, PlatUtf8ToWide(a[1]).c_str());
  SetEvent(e);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return (int)m.wParam;
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<std::string> args(argv + 1, argv + argc);
  static int code = 0;
  PlatRunWinMain(argc, argv, [](HINSTANCE, HINSTANCE, LPWSTR, int) -> int {
    code = Run(args);
    return code;
  });
  return code;
}
