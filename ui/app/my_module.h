// The user interface's application module: the one global object everything in the user
// interface hangs off. It holds the resource library (as the class library's resource
// instance), gives its texts, keeps the main window and the frame pointer, the chain of
// message filters and the message loops, the hub handle, and is the hub's client for the
// user interface. Main thread only, except that string loads are serialised with a change of
// the resource library.
#pragma once
#include "core/av_client.h"
#include "core/av_server.h"
#include "qnzplat/kernel.h"
#include "qnzplat/window.h"
#include "ui/app/app_limits.h"
#include "ui/app/message_filter.h"
#include "ui/app/scan_event_manager.h"
#include "ui/classlib/module.h"

class FrameWnd;

class CMyModule : public CComModule, public AVClient {
 public:
  CMyModule();
  ~CMyModule() override;
  CMyModule(const CMyModule&) = delete;
  CMyModule& operator=(const CMyModule&) = delete;

  // Loads the resource library of the user's language ("resources_LLLL", else
  // "\windows\QuenRes.dll") unless that language is loaded already. The library it replaces
  // stays loaded until FreeResources, so every text taken from it in place stays readable.
  void LoadLanguageResources();
  // Frees the resource library and every retired one (unless it is the program's own
  // module) and clears the resource instance. At the end of the user interface only.
  void FreeResources();
  bool HasResources() const { return GetResourceInstance() != nullptr; }
  LANGID uiLanguage() const { return language_; }

  // The text in place, read-only; an empty text for a missing id. It stays valid until the
  // user interface ends, also across a change of language (it then still reads the old
  // language: windows reload their texts when they lay themselves out again).
  const WCHAR* GetResourceString(UINT id);
  // Copies the text (cut to capacity - 1, terminated); the units copied, 0 for a missing id.
  int LoadResourceString(UINT id, WCHAR* buffer, int capacity);

  // Starts the help viewer on the help page's contents; true when it started.
  bool ShowHelp();
  const WCHAR* helpPath() const { return helpPath_; }

  // True when added at the head; false for null or a filter already in the list.
  bool AddMessageFilter(MessageFilter* filter);
  // True when found and unlinked.
  bool RemoveMessageFilter(MessageFilter* filter);
  // True as soon as one filter, newest first, consumed the message.
  bool PreTranslateMessage(MSG* msg);
  // The filters, else translate and dispatch. Always true.
  bool DispatchFilteredMessage(MSG* msg);
  // Handles every pending message; returns when the queue is empty (keeps the screen alive
  // during a long step on the main thread).
  void PumpMessages();
  // 0 on WM_QUIT, 1 when the message retrieval fails.
  int RunMessageLoop();

  // A new handle to the hub the module holds (out is released when there is none).
  void GetServer(HubRef* out);
  // Leaves the hub held (as its client), takes the one given (null detaches), joins it,
  // attaches the scan-event fan-out to its scan manager and hands the message scanner its
  // text source (taken back before leaving). Releases the given handle.
  bool AttachServer(HubRef* hub);
  bool hasServer() const { return hub_.object() != nullptr; }

  // Makes the main window on the first call (the object lives to program exit), shows it,
  // brings it forward and minimises it. True when the window exists.
  bool CreateMainWindow();
  // Destroys the window and the object CreateMainWindow made (at the end of the user
  // interface, while the platform still stands).
  void DeleteMainWindowObject();
  HWND mainWindow() const { return mainWindow_; }
  // Set by the frame's constructor, cleared by its destructor.
  FrameWnd* frame() const { return frame_; }
  void SetFrame(FrameWnd* frame) { frame_ = frame; }

  ScanEventManager& scanEvents() { return scanEvents_; }
  // The message scanner's text source: the text of id from the library in use (any
  // thread), its length, or -1 when the library has none.
  static int MessageText(void* module, int id, WCHAR* out, int units);

  // As the hub's client: never vetoes; Close destroys the main window and leaves the hub.
  int QueryClose(int reason) override;
  void CloseCancelled() override;
  void Close() override;

 private:
  void RetireLibrary(HINSTANCE library);

  HubRef hub_;
  bool clientAdded_ = false;
  ScanEventManager scanEvents_;
  WCHAR helpPath_[kHelpPathChars] = {};
  HWND mainWindow_ = nullptr;
  FrameWnd* frame_ = nullptr;
  FrameWnd* ownedFrame_ = nullptr;
  LANGID language_ = 0;
  MessageFilter* filters_ = nullptr;
  CRITICAL_SECTION lock_;
  HINSTANCE retired_[kRetiredLibrarySlots] = {};
  int retiredCount_ = 0;
};

// The one module of the process.
extern CMyModule gModule;
