// A device program for the window tests: owns a window in another process, or talks to the
// test's window from outside. Each verb ends with an exit code the test checks.
#include <stdlib.h>

#include <string>
#include <vector>

#include "qnzplat/platform.h"
#include "qnzplat/window.h"

namespace {

std::u16string W(const std::string& s) { return PlatUtf8ToWide(s); }

LRESULT HelperProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_USER + 1) return (LRESULT)(w + (WPARAM)l);
  if (msg == WM_USER + 2) {
    PostQuitMessage((int)w);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

HWND MakeWindow(const std::string& cls, const std::string& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = HelperProc;
  std::u16string c = W(cls), t = W(title);
  wc.lpszClassName = c.c_str();
  RegisterClassW(&wc);
  return CreateWindowW(c.c_str(), t.c_str(), WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

void SetReady(const std::string& name) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, W(name).c_str());
  SetEvent(e);  // stays open: the test may still be opening it
}

int Run(const std::vector<std::string>& a) {
  if (a.empty()) return 100;
  if (a[0] == "window" && a.size() == 4) {
    // window CLASS TITLE READY: serves its window until told to quit; exits with the code.
    if (!MakeWindow(a[1], a[2])) return 101;
    SetReady(a[3]);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return (int)m.wParam;
  }
  if (a[0] == "deaf" && a.size() == 4) {
    // deaf CLASS TITLE READY: owns a window but never reads its queue.
    if (!MakeWindow(a[1], a[2])) return 101;
    SetReady(a[3]);
    for (;;) Sleep(1000);
  }
  if (a[0] == "send" && a.size() == 3) {
    // send CLASS TITLE: the window's answer to WM_USER+1 (40, 2).
    HWND h = FindWindowW(W(a[1]).c_str(), W(a[2]).c_str());
    if (!h) return 102;
    return (int)SendMessageW(h, WM_USER + 1, 40, 2);
  }
  if (a[0] == "post-quit" && a.size() == 4) {
    HWND h = FindWindowW(W(a[1]).c_str(), W(a[2]).c_str());
    if (!h) return 102;
    return PostMessageW(h, WM_USER + 2, (WPARAM)atoi(a[3].c_str()), 0) ? 0 : 103;
  }
  if (a[0] == "hide-foreground") return ShowWindow(GetForegroundWindow(), SW_HIDE) ? 0 : 1;
  return 100;
}

}  // namespace

int main(int argc, char** argv) {
  // PlatRunWinMain attaches the device; the verbs then run with the arguments as given.
  static std::vector<std::string> args(argv + 1, argv + argc);
  static int code = 0;
  PlatRunWinMain(argc, argv, [](HINSTANCE, HINSTANCE, LPWSTR, int) -> int {
    code = Run(args);
    return code;
  });
  return code;
}
