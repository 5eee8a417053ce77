// The bold static control: class registration, the per-window object, the bold font.
#include "ui/framework/bold_static.h"

#include <new>

namespace {
constexpr WCHAR kBoldStaticClass[] = u"boldstatic";
constexpr WCHAR kStaticClass[] = u"static";
WNDPROC g_staticProc = nullptr;  // the base class's procedure, kept at registration
}  // namespace

bool BoldStatic::RegisterClass() {
  WNDCLASSW wc;
  if (GetClassInfoW(ClassLibModuleInstance(), kBoldStaticClass, &wc)) return true;
  if (!GetClassInfoW(nullptr, kStaticClass, &wc) || !wc.lpfnWndProc) return false;
  g_staticProc = wc.lpfnWndProc;
  wc.lpfnWndProc = ClassProc;
  wc.hInstance = ClassLibModuleInstance();
  wc.lpszClassName = kBoldStaticClass;
  return RegisterClassW(&wc) != 0;
}

LRESULT BoldStatic::ClassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The first message of a new window: give it an object. Without memory the window stays
  // a plain static.
  if (!ClassLibFindWindow(hWnd)) {
    BoldStatic* object = new (std::nothrow) BoldStatic;
    if (object) {
      object->m_pfnSuperWindowProc = g_staticProc;
      if (object->Bind(hWnd)) {
        ::SetWindowLongW(hWnd, GWL_WNDPROC, (LONG_PTR)object->GetWindowProc());
      } else {
        delete object;
      }
    }
    if (!ClassLibFindWindow(hWnd)) {
      ::SetWindowLongW(hWnd, GWL_WNDPROC, (LONG_PTR)g_staticProc);
      return ::CallWindowProcW(g_staticProc, hWnd, uMsg, wParam, lParam);
    }
  }
  return WindowProc(hWnd, uMsg, wParam, lParam);
}

LRESULT BoldStatic::OnSetFont(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!m_boldFont && wParam) {
    LOGFONTW lf;
    if (GetObjectW((HGDIOBJ)wParam, (int)sizeof(lf), &lf) == (int)sizeof(lf)) {
      lf.lfWeight = FW_BOLD;
      m_boldFont = CreateFontIndirectW(&lf);
    }
  }
  WPARAM font = m_boldFont ? (WPARAM)m_boldFont : wParam;
  return DefWindowProc(uMsg, font, lParam);
}

void BoldStatic::OnFinalMessage(HWND) {
  if (m_boldFont) DeleteObject(m_boldFont);
  m_boldFont = nullptr;
  delete this;
}
