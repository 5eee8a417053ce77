// The user-interface harness: what tests and the device tool use to see and drive the
// headless screen of a process. Modal parts (message boxes, popup menus, the save dialog,
// the folder chooser) are answered from a queue, a callback or live over the automation
// socket; everything shown and answered is logged; the whole state is written as a
// deterministic text dump. The harness only records and answers: it never changes what
// the program does.
#pragma once
#include "types.h"
#include "uidrive.h"
#include "window.h"

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

// What a modal asks for.
#define PLAT_UI_MSGBOX 1
#define PLAT_UI_POPUP 2
#define PLAT_UI_SAVE 3
#define PLAT_UI_FOLDER 4

// One open modal, as a callback sees it.
typedef struct PlatUiAsk {
  int kind;
  unsigned seq;  // 1, 2, ... in the order the modals of the process were opened
  HWND owner;
  DWORD thread;
  const WCHAR* caption;  // message box caption, save-dialog title, folder-chooser title
  const WCHAR* text;     // message box text, the save dialog's proposed file, the start folder
  UINT style;            // message box type, popup or save-dialog flags
} PlatUiAsk;

// A callback answer: 1 answered (value, and text for paths), 0 leave it to the queue.
typedef int (*PlatUiAnswerFn)(const PlatUiAsk* ask, int* value, WCHAR* text, size_t textUnits, void* ctx);

// Environment of a program whose harness listens on its automation socket.
#define PLAT_UI_AUTOMATION_ENV "QNZ_UI_AUTOMATION"
// Milliseconds a modal waits for an answer before it fails loudly; 0 waits for ever.
#define PLAT_UI_TIMEOUT_ENV "QNZ_UI_MODAL_TIMEOUT_MS"
#define PLAT_UI_DEFAULT_TIMEOUT_MS 30000

PLAT_BEGIN_DECLS

// Queues an answer for the next modal of that kind (seq 0) or for one modal (its seq).
// Message box: value IDOK/IDYES/...; popup: the command id (0 cancels); save dialog and
// folder chooser: text the path, or null to cancel. An answer the modal cannot take (a
// button the box lacks, a greyed or missing command, a folder that does not exist) is
// refused, logged, and the modal keeps waiting. 0, or -1 when the queue is full.
PLAT_API int PlatUiAnswerPush(int kind, unsigned seq, int value, const WCHAR* text);
PLAT_API void PlatUiAnswerClear(void);
PLAT_API void PlatUiSetAnswerCallback(PlatUiAnswerFn fn, void* ctx);
// Overrides the time-out (the environment's, else the default).
PLAT_API void PlatUiSetModalTimeout(DWORD ms);
// How many modals are open now (all threads).
PLAT_API int PlatUiOpenModals(void);

// Drive calls. Each posts what the touch or key would post, to the thread that owns the
// target, and answers 0, or -1 when there is no such target. A null window means the
// foreground window (of this process).
// Taps soft key / toolbar button index of the visible bar of a top-level window.
PLAT_API int PlatUiTapSoftKey(HWND top, int index);
// Taps the taskbar icon (hwnd, id), or double-taps it.
PLAT_API int PlatUiTapTrayIcon(HWND hwnd, UINT id, BOOL doubleTap);
// Taps the top-bar OK of a window that shows it.
PLAT_API int PlatUiTapDone(HWND hwnd);
// Taps the first link (or button) of an HTML view whose target holds part; a null view
// means any view of this process with a completed page.
PLAT_API int PlatUiTapLink(HWND view, const char* part);
// Follows the first link of bubble dwID whose target holds part ("cmd:N" posts
// WM_COMMAND(N, dwID) to the sink and takes the bubble down; another link sends SHNN_LINKSEL),
// or dismisses it into the tray (SHNN_DISMISS). The sink must be a window of this process.
PLAT_API int PlatUiBubbleLink(DWORD id, const char* part);
PLAT_API int PlatUiBubbleDismiss(DWORD id);

// Starts the automation socket of this process (done at its first window when the
// environment asks).
// 0 or -1.
PLAT_API int PlatUiAutomationStart(void);

PLAT_END_DECLS

#ifdef __cplusplus
// The deterministic text of this process's screen state: windows, bars, menus, taskbar
// icons, open modals and the log of what was shown and answered.
PLAT_API std::string PlatUiDump(void);
// The log alone, one line per event.
PLAT_API std::string PlatUiLog(void);
// Runs one automation command line ("dump", "answer msgbox yes", "tap softkey 0", "key 13")
// as the socket does; answers the reply text ("ok", "error: ...", or the dump).
PLAT_API std::string PlatUiCommand(const std::string& line);
// This process's display list: its visible windows, soft keys and open modals (the
// automation command "render").
PLAT_API std::string PlatUiRenderList(void);
// Client side: draws the attached device's screen from the display lists of this process
// and of every listening program, in stacking order, with the top bar (foreground title),
// the bottom bar (its soft keys) and the open modals; writes a PNG to pngPath when given and
// the same drawing as characters (6 x 8 pixels a character) to text when given. 0 or -1.
PLAT_API int PlatUiScreenRender(const char* pngPath, std::string* text);
// Client side: sends one command to the automation socket of process pid of the attached
// device. 0 with the reply, -1 when the process does not listen.
PLAT_API int PlatUiRequest(DWORD pid, const std::string& line, std::string* reply);
// The programs of the attached device that answer on their automation socket, in
// process-table order.
PLAT_API std::vector<DWORD> PlatUiListeners();
#endif
