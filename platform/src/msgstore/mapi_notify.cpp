// Advise connections and notifications. A thread that advises gets a hidden window of the
// sink class; a change is posted to every such window of the device with integer
// parameters (event and object type; object and parent ids), and the window procedure,
// running on the advising thread when it dispatches its messages, calls the sinks.
#include "msgstore/msgstore_internal.h"

#include <mutex>

#include "msgstore/msgstore_limits.h"
#include "qnzplat/kernel.h"
#include "qnzplat/window.h"

namespace {

const WCHAR kSinkClass[] = u"QnzMsgStoreSink";

struct Connection {
  ULONG id;
  const void* session;
  HWND window;
  ULONG mask;
  IMAPIAdviseSink* sink;
};

std::mutex g_lock;
std::vector<Connection> g_connections;
ULONG g_nextConnection = 1;
bool g_classRegistered = false;
thread_local HWND t_window = nullptr;

void Dispatch(HWND hwnd, WPARAM w, LPARAM l) {
  ULONG event = (ULONG)(w & 0xFFFFFFFFu);
  ULONG objType = (ULONG)((w >> 32) & 0xFFFFu);
  uint32_t id = (uint32_t)((uint64_t)l & 0xFFFFFFFFu);
  uint32_t parent = (uint32_t)((uint64_t)l >> 32);
  std::vector<IMAPIAdviseSink*> sinks;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (const Connection& c : g_connections) {
      if (c.window == hwnd && (c.mask & event)) {
        c.sink->AddRef();
        sinks.push_back(c.sink);
      }
    }
  }
  std::string eid = MsEntryId(objType, id);
  std::string pid = parent ? MsEntryId(MAPI_FOLDER, parent) : std::string();
  for (IMAPIAdviseSink* s : sinks) {
    // Each sink gets its own copy, so one that writes into it cannot change the next one's.
    std::string e = eid, p = pid;
    NOTIFICATION n{};
    n.ulEventType = event;
    n.info.obj.cbEntryID = (ULONG)e.size();
    n.info.obj.lpEntryID = (LPENTRYID)e.data();
    n.info.obj.ulObjType = objType;
    n.info.obj.cbParentID = (ULONG)p.size();
    n.info.obj.lpParentID = p.empty() ? nullptr : (LPENTRYID)p.data();
    s->OnNotify(1, &n);
    s->Release();
  }
}

LRESULT SinkProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kMsNotifyMessage) {
    Dispatch(hwnd, w, l);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// The calling thread's sink window, made on first use; call under g_lock.
HWND ThreadWindow() {
  if (t_window && IsWindow(t_window)) return t_window;
  if (!g_classRegistered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = SinkProc;
    wc.lpszClassName = kSinkClass;
    if (!RegisterClassW(&wc)) {
      WNDCLASSW have{};
      if (!GetClassInfoW(nullptr, kSinkClass, &have)) return nullptr;
    }
    g_classRegistered = true;
  }
  t_window = CreateWindowExW(0, kSinkClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return t_window;
}

// Drops the calling thread's window once none of its connections is left; under g_lock.
void ForgetWindowIfUnused() {
  if (!t_window) return;
  for (const Connection& c : g_connections)
    if (c.window == t_window) return;
  DestroyWindow(t_window);
  t_window = nullptr;
}

}  // namespace

HRESULT MsAdvise(const void* session, ULONG eventMask, IMAPIAdviseSink* sink, ULONG* connection) {
  if (!sink || !connection) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(g_lock);
  HWND w = ThreadWindow();
  if (!w) return MAPI_E_CALL_FAILED;
  sink->AddRef();
  Connection c{g_nextConnection++, session, w, eventMask, sink};
  if (g_nextConnection == 0) g_nextConnection = 1;
  g_connections.push_back(c);
  *connection = c.id;
  return S_OK;
}

HRESULT MsUnadvise(const void* session, ULONG connection) {
  IMAPIAdviseSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_connections.size(); ++i) {
      if (g_connections[i].id == connection && g_connections[i].session == session) {
        sink = g_connections[i].sink;
        g_connections.erase(g_connections.begin() + (long)i);
        break;
      }
    }
    if (sink) ForgetWindowIfUnused();
  }
  if (!sink) return MAPI_E_NOT_FOUND;
  sink->Release();
  return S_OK;
}

void MsUnadviseAll(const void* session) {
  std::vector<IMAPIAdviseSink*> sinks;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_connections.size();) {
      if (g_connections[i].session == session) {
        sinks.push_back(g_connections[i].sink);
        g_connections.erase(g_connections.begin() + (long)i);
      } else {
        ++i;
      }
    }
    ForgetWindowIfUnused();
  }
  for (IMAPIAdviseSink* s : sinks) s->Release();
}

void MsNotify(ULONG eventType, ULONG objType, uint32_t id, uint32_t parentFolder) {
  static PlatWindowInfo list[kMsMaxListedWindows];
  static std::mutex listLock;
  std::lock_guard<std::mutex> g(listLock);
  int n = PlatWindowList(list, (int)kMsMaxListedWindows);
  WPARAM w = (WPARAM)eventType | ((WPARAM)(objType & 0xFFFFu) << 32);
  LPARAM l = (LPARAM)((uint64_t)id | ((uint64_t)parentFolder << 32));
  for (int i = 0; i < n; ++i) {
    if (std::u16string(list[i].className) != kSinkClass) continue;
    PostMessageW((HWND)(uintptr_t)list[i].hwnd, kMsNotifyMessage, w, l);
  }
}
