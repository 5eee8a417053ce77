// The class library's module object and the per-thread window-creation records.
#include "ui/classlib/module.h"

#include <vector>

CComModule* g_pModule = nullptr;

namespace {
// Records are per thread: a window binds on the thread that creates it.
thread_local std::vector<void*> t_createData;
}  // namespace

CComModule::CComModule() {
  if (!g_pModule) g_pModule = this;
}

CComModule::~CComModule() {
  if (g_pModule == this) g_pModule = nullptr;
}

bool CComModule::Init(HINSTANCE instance) {
  m_hInst = instance;
  m_hInstResource.store(instance);
  return true;
}

void CComModule::Term() {
  m_hInst = nullptr;
  m_hInstResource.store(nullptr);
}

void CComModule::AddCreateWndData(void* object) { t_createData.push_back(object); }

void* CComModule::ExtractCreateWndData() {
  if (t_createData.empty()) return nullptr;
  void* object = t_createData.back();
  t_createData.pop_back();
  return object;
}

void CComModule::RemoveCreateWndData(void* object) {
  for (size_t i = t_createData.size(); i > 0; --i) {
    if (t_createData[i - 1] == object) {
      t_createData.erase(t_createData.begin() + (ptrdiff_t)(i - 1));
      return;
    }
  }
}
