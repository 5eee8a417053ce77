// The window class library's module: the program's instance, the resource instance every
// template, menu, icon and string is loaded from, and the per-thread record that hands a
// window object to its window procedure while the window is being created. One module object
// is published in g_pModule; the library reads the resource instance through it.
#pragma once
#include <atomic>

#include "qnzplat/types.h"

class CComModule {
 public:
  // Publishes itself in g_pModule when no module is published yet.
  CComModule();
  virtual ~CComModule();
  CComModule(const CComModule&) = delete;
  CComModule& operator=(const CComModule&) = delete;

  // Sets the module instance; the resource instance starts as the same handle.
  bool Init(HINSTANCE instance);
  // Forgets both handles; the module can be initialised again.
  void Term();

  HINSTANCE GetModuleInstance() const { return m_hInst; }
  HINSTANCE GetResourceInstance() const { return m_hInstResource.load(); }
  // Interlocked: a string load on another thread sees the old or the new handle, never a
  // torn one. Answers the handle it replaced.
  HINSTANCE SetResourceInstance(HINSTANCE instance) { return m_hInstResource.exchange(instance); }

  // The window-creation record of the calling thread: the object pushed last is the one the
  // next window created by the library on this thread binds to.
  // Static: they work before a module is published.
  static void AddCreateWndData(void* object);
  static void* ExtractCreateWndData();
  // Drops a record that no window took (its creation failed before the first message).
  static void RemoveCreateWndData(void* object);

 private:
  HINSTANCE m_hInst = nullptr;
  std::atomic<HINSTANCE> m_hInstResource{nullptr};
};

// The one module the library uses; null until a module is constructed.
extern CComModule* g_pModule;

// The resource instance of the published module (null without one).
inline HINSTANCE ClassLibResourceInstance() { return g_pModule ? g_pModule->GetResourceInstance() : nullptr; }
// The module instance of the published module (null without one).
inline HINSTANCE ClassLibModuleInstance() { return g_pModule ? g_pModule->GetModuleInstance() : nullptr; }
