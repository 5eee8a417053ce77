// The library's window table (handle to object) and class registration.
#include "ui/classlib/window_impl.h"

#include <mutex>
#include <unordered_map>


namespace {
std::mutex g_tableLock;
std::unordered_map<HWND, void*>& Table() {
  static std::unordered_map<HWND, void*> table;
  return table;
}
}  // namespace

bool ClassLibBindWindow(HWND hWnd, void* object) {
  if (!hWnd || !object) return false;
  std::lock_guard<std::mutex> g(g_tableLock);
  return Table().emplace(hWnd, object).second;
}

void* ClassLibFindWindow(HWND hWnd) {
  std::lock_guard<std::mutex> g(g_tableLock);
  auto it = Table().find(hWnd);
  return it == Table().end() ? nullptr : it->second;
}

void ClassLibUnbindWindow(HWND hWnd, void* object) {
  std::lock_guard<std::mutex> g(g_tableLock);
  auto it = Table().find(hWnd);
  if (it != Table().end() && it->second == object) Table().erase(it);
}

ATOM CWndClassInfo::Register(WNDPROC proc) {
  if (m_atom) return m_atom;
  if (!m_wc.lpszClassName && !m_szAutoName[0]) {
    // A name of our own from the record's address: unique in the process.
    static const char kHex[] = "0123456789abcdef";
    const char16_t prefix[] = u"classlib:";
    size_t n = 0;
    for (; prefix[n]; ++n) m_szAutoName[n] = prefix[n];
    uintptr_t v = (uintptr_t)this;
    for (int shift = (int)sizeof(v) * 8 - 4; shift >= 0; shift -= 4) m_szAutoName[n++] = (WCHAR)kHex[(v >> shift) & 0xF];
    m_szAutoName[n] = 0;
  }
  WNDCLASSW wc = m_wc;
  wc.lpszClassName = ClassName();
  wc.lpfnWndProc = proc;
  wc.hInstance = ClassLibModuleInstance();
  if (m_lpszCursorID && !wc.hCursor) wc.hCursor = LoadCursorW(nullptr, m_lpszCursorID);
  WNDCLASSW existing;
  if (GetClassInfoW(wc.hInstance, wc.lpszClassName, &existing)) {
    m_atom = 1;  // registered before (another object of the class, or an earlier run)
    return m_atom;
  }
  m_atom = RegisterClassW(&wc);
  return m_atom;
}
