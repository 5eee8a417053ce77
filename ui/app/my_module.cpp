// The application module: resource library, texts, help, message filters and loops, the
// hub, and the main window's creation.
#include "ui/app/my_module.h"

#include "core/service_names.h"
#include "qnzplat/module.h"
#include "qnzplat/process.h"
#include "qnzplat/resource.h"
#include "qnzplat/sysinfo.h"
#include "qnzplat/wstr.h"
#include "ui/main/frame_wnd.h"
#include "util/held_lock.h"

namespace {

constexpr WCHAR kHelpPath[] = u"\\windows\\OQNZHelp.htm";
constexpr WCHAR kHelpViewer[] = u"\\windows\\peghelp.exe";
constexpr WCHAR kHelpContents[] = u"#Main_Contents";
constexpr WCHAR kDefaultLibrary[] = u"\\windows\\QuenRes.dll";
constexpr WCHAR kEmptyText[] = u"";
// "resources_" and four hexadecimal digits.
constexpr int kLanguageLibraryNameChars = 32;

}  // namespace

CMyModule gModule;

CMyModule::CMyModule() {
  InitializeCriticalSection(&lock_);
  WStrCopyN(helpPath_, kHelpPath, kHelpPathChars);
  SetResourceInstance(nullptr);
}

CMyModule::~CMyModule() {
  DeleteCriticalSection(&lock_);
  scanEvents_.Detach();
  hub_.Release();
}

void CMyModule::RetireLibrary(HINSTANCE library) {
  if (!library || library == GetModuleInstance()) return;
  for (int i = 0; i < retiredCount_; ++i) {
    // Loaded again since it was retired: one kept reference is enough.
    if (retired_[i] == library) {
      FreeLibrary(library);
      return;
    }
  }
  // Beyond the table the library simply stays loaded to the end of the process.
  if (retiredCount_ < kRetiredLibrarySlots) retired_[retiredCount_++] = library;
}

void CMyModule::LoadLanguageResources() {
  HeldLock held(&lock_);
  LANGID language = GetUserDefaultLangID();
  if (language == language_) return;
  language_ = language;
  // Texts taken in place from the old library may still be held (a dialog's labels): it
  // stays loaded instead of being freed.
  RetireLibrary(GetResourceInstance());
  SetResourceInstance(nullptr);
  WCHAR name[kLanguageLibraryNameChars];
  WStrFormat(name, kLanguageLibraryNameChars, u"resources_%x%x%x%x", (language >> 12) & 0xF, (language >> 8) & 0xF,
             (language >> 4) & 0xF, language & 0xF);
  HINSTANCE library = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!library) library = LoadLibraryExW(kDefaultLibrary, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  SetResourceInstance(library);
}

void CMyModule::FreeResources() {
  HeldLock held(&lock_);
  HINSTANCE current = GetResourceInstance();
  if (current && current != GetModuleInstance()) FreeLibrary(current);
  SetResourceInstance(nullptr);
  for (int i = 0; i < retiredCount_; ++i) FreeLibrary(retired_[i]);
  retiredCount_ = 0;
  language_ = 0;
}

const WCHAR* CMyModule::GetResourceString(UINT id) {
  HeldLock held(&lock_);
  HINSTANCE library = GetResourceInstance();
  if (!library) return kEmptyText;
  const WCHAR* text = nullptr;
  int n = LoadStringW(library, id, (LPWSTR)&text, 0);
  return n > 0 && text ? text : kEmptyText;
}

int CMyModule::LoadResourceString(UINT id, WCHAR* buffer, int capacity) {
  // A capacity of 0 would ask for the text's address instead of a copy.
  if (!buffer || capacity <= 0) return 0;
  buffer[0] = 0;
  HeldLock held(&lock_);
  HINSTANCE library = GetResourceInstance();
  if (!library) return 0;
  int n = LoadStringW(library, id, buffer, capacity);
  if (n <= 0) buffer[0] = 0;
  return n > 0 ? n : 0;
}

bool CMyModule::ShowHelp() {
  WCHAR commandLine[kHelpPathChars + 16];
  WStrFormat(commandLine, sizeof commandLine / sizeof commandLine[0], u"%s%s", helpPath_, kHelpContents);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(kHelpViewer, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) return false;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return true;
}

bool CMyModule::AddMessageFilter(MessageFilter* filter) {
  if (!filter) return false;
  for (MessageFilter* f = filters_; f; f = f->nextFilter) {
    if (f == filter) return false;
  }
  filter->nextFilter = filters_;
  filters_ = filter;
  return true;
}

bool CMyModule::RemoveMessageFilter(MessageFilter* filter) {
  if (!filter) return false;
  for (MessageFilter** link = &filters_; *link; link = &(*link)->nextFilter) {
    if (*link != filter) continue;
    *link = filter->nextFilter;
    filter->nextFilter = nullptr;
    return true;
  }
  return false;
}

bool CMyModule::PreTranslateMessage(MSG* msg) {
  for (MessageFilter* f = filters_; f;) {
    // Taken first: a filter may unregister itself while it handles the message.
    MessageFilter* next = f->nextFilter;
    if (f->PreTranslateMessage(msg)) return true;
    f = next;
  }
  return false;
}

bool CMyModule::DispatchFilteredMessage(MSG* msg) {
  if (!PreTranslateMessage(msg)) {
    TranslateMessage(msg);
    DispatchMessageW(msg);
  }
  return true;
}

void CMyModule::PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchFilteredMessage(&msg);
}

int CMyModule::RunMessageLoop() {
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return 0;
    if (got == -1) return 1;
    DispatchFilteredMessage(&msg);
  }
}

void CMyModule::GetServer(HubRef* out) {
  if (!out) return;
  if (hub_.object()) {
    AVServer::Get(out);
  } else {
    out->Release();
  }
}

int CMyModule::MessageText(void* module, int id, WCHAR* out, int units) {
  if (!module || id < 0) return -1;
  int n = ((CMyModule*)module)->LoadResourceString((UINT)id, out, units);
  return n > 0 ? n : -1;
}

bool CMyModule::AttachServer(HubRef* hub) {
  // Taken back first: the source reads this module's library, which may go after this.
  if (hub_.object()) hub_.object()->SetMessageTexts(nullptr, nullptr);
  if (hub_.object() && clientAdded_) hub_.object()->RemoveClient(this);
  clientAdded_ = false;
  scanEvents_.Detach();
  hub_.Release();
  if (hub && hub->object()) {
    // The hub is one object: a second handle to it is taken from the hub itself.
    AVServer::Get(&hub_);
    if (hub_.object()) {
      clientAdded_ = hub_.object()->AddClient(this) == 0;
      scanEvents_.Attach(hub_.object());
      // It reads the library in use on each call: a language change needs no new hand-over.
      hub_.object()->SetMessageTexts(MessageText, this);
    }
  }
  if (hub) hub->Release();
  return true;
}

bool CMyModule::CreateMainWindow() {
  if (!ownedFrame_) ownedFrame_ = new FrameWnd();
  if (!ownedFrame_->IsWindow()) {
    mainWindow_ = ownedFrame_->Create(nullptr, &CWindow::rcDefault, kMainWindowTitle);
  }
  if (!mainWindow_ || !::IsWindow(mainWindow_)) return false;
  ShowWindow(mainWindow_, SW_SHOWNORMAL);
  SetForegroundWindow(mainWindow_);
  ShowWindow(mainWindow_, SW_MINIMIZE);
  return true;
}

void CMyModule::DeleteMainWindowObject() {
  if (ownedFrame_ && ownedFrame_->IsWindow()) ownedFrame_->DestroyWindow();
  delete ownedFrame_;
  ownedFrame_ = nullptr;
  mainWindow_ = nullptr;
}

int CMyModule::QueryClose(int) { return 0; }

void CMyModule::CloseCancelled() {}

void CMyModule::Close() {
  if (mainWindow_ && ::IsWindow(mainWindow_)) ::DestroyWindow(mainWindow_);
  mainWindow_ = nullptr;
  scanEvents_.Detach();
  HubRef none;
  AttachServer(&none);
}
