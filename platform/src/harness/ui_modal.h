// The modal loop shared by message boxes, popup menus, the save dialog and the folder
// chooser: the open modal is shown to the harness, the calling thread keeps serving its
// messages and timers, and an answer comes from the callback, the queue or the socket.
// Also the harness log and the text quoting the dump uses.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "qnzplat/uiharness.h"

struct UiAnswer {
  int kind = 0;
  unsigned seq = 0;  // 0: the next modal of the kind
  int value = 0;
  bool hasText = false;
  std::u16string text;
};

struct UiModal {
  int kind = 0;
  unsigned seq = 0;  // set when opened
  HWND owner = nullptr;
  DWORD thread = 0;
  std::u16string caption, text;
  UINT style = 0;
  // What the dump shows while it is open (one or more lines, no trailing newline).
  std::string screen;
  // Takes an answer (and may put it in its own terms: a command named by its text gets its id) or refuses it, saying why.
  std::function<bool(UiAnswer&, std::string* why)> accept;
  // How the taken answer reads in the log ("IDYES", "1032", "\"\\My Documents\"", "cancel").
  std::function<std::string(const UiAnswer&)> name;
};

struct UiModalResult {
  bool answered = false;  // false: timed out, or the thread's queue got WM_QUIT
  UiAnswer answer;
};

// Runs the modal on the calling thread until it is answered.
UiModalResult UiModalRun(UiModal& modal);
// One line in the harness log (no newline).
void UiLog(const std::string& line);
// Text for the dump and log: UTF-8 in double quotes, with \n, \", \\ and control units escaped.
std::string UiQuote(const std::u16string& text);
std::string UiQuote(const WCHAR* text);
// "0x%X", as the window descriptions write handles.
std::string UiHandle(const void* h);
// The open modals' screen lines, in opening order.
std::string UiModalScreens();
// Whether the calling thread runs a modal now.
bool UiInModal();
// The open modals as the renderer draws them: kind, caption, text, and the screen line.
struct UiModalView {
  int kind;
  std::u16string caption, text;
  std::string screen;
};
std::vector<UiModalView> UiOpenModalViews();
