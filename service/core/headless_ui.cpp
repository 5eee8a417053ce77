// The stand-in user interface: the main window a second instance activates, and the client
// that keeps the service running.
#include "core/quen_ui.h"

#include "core/av_server.h"
#include "core/service_names.h"
#include "qnzplat/device.h"

namespace {

// Supplies the least the service needs of a user interface: a window created without the visible
// style and one client in the hub. InitInstance makes the window before it adds client_, whose
// registration gives the main loop a client to run for; ExitInstance undoes both in the opposite
// order. A second process finds the window by class and title and sends it the activation message,
// which the window procedure handles.
LRESULT MainWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kMsgActivateMainWindow) {
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    PlatDeviceLog(kServiceLogName, "main window: activated");
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace

int HeadlessClient::QueryClose(int) { return 0; }

void HeadlessClient::CloseCancelled() {}

void HeadlessClient::Close() {
  HubRef hub;
  AVServer::Get(&hub);
  if (hub.object() && registered) hub.object()->RemoveClient(this);
  // Cleared even when the hub is gone, so ExitInstance then skips a second Close.
  registered = false;
}

int HeadlessUI::InitInstance(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kMainWindowClass;
  if (!RegisterClassW(&wc)) return 0;
  window_ = CreateWindowW(kMainWindowClass, kMainWindowTitle, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                          instance, nullptr);
  if (!window_) return 0;
  HubRef hub;
  AVServer::Get(&hub);
  if (!hub.object() || hub.object()->AddClient(&client_) != 0) return 0;
  client_.registered = true;
  return 1;
}

void HeadlessUI::ExitInstance() {
  if (client_.registered) client_.Close();
  if (window_) DestroyWindow(window_);
  window_ = nullptr;
}

void HeadlessUI::ActivateRunningInstance() {
  HWND running = FindWindowW(kMainWindowClass, kMainWindowTitle);
  if (running) SendMessageW(running, kMsgActivateMainWindow, 0, 0);
}
