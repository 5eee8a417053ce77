// Libraries loaded by device name ("OQNZCommon.dll" -> the built shared object), reference
// counted, and their functions by name or ordinal.
#include "qnzplat/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "sys/device_internal.h"
#include "kernel/handles.h"
#include "module/images.h"
#include "platform_limits.h"
#include "process/process_internal.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"
#include "resource/res_modules.h"

namespace {

// Keeps one record per loaded library, tying a handle value to a dlopen handle, a device name and
// a load count. LoadLibraryW turns a name into a key, looks for a record, and otherwise resolves a
// host file and registers it. FreeLibrary undoes that when the count reaches 0, and
// GetProcAddressW searches the library's export table before its dynamic symbols. The list and the
// records are used under one lock. Data modules are handed to the resource code before the list is
// consulted.
struct Module {
  PlatHandleObject base;
  void* dl = nullptr;
  std::string hostPath;
  std::string deviceKey;  // lower-case device name, "oqnzcommon.dll"
  int refs = 0;           // LoadLibraryW references
  HANDLE value = nullptr;
  bool self = false;
};

// Recursive because dlopen and dlclose run library constructors and destructors on the calling
// thread while it is held, and those may call back into these functions.
std::recursive_mutex g_lock;
std::vector<Module*>* g_modules = new std::vector<Module*>();
Module* g_self = nullptr;

// Closing the handle must not free the record: FreeLibrary still needs its dl afterwards and
// deletes it itself.
void NoClose(PlatHandleObject*) {}

Module* FindByValue(HMODULE h) {
  for (Module* m : *g_modules)
    if (m->value == h) return m;
  return nullptr;
}

Module* FindByKey(const std::string& key) {
  for (Module* m : *g_modules)
    if (m->deviceKey == key) return m;
  return nullptr;
}

// The caller holds g_lock. On null, when the list is full or no handle is left, dl still belongs
// to the caller, who has to close it. The new record starts with 0 references.
Module* Register(void* dl, const std::string& host, const std::string& key) {
  if (g_modules->size() >= kMaxModules) return nullptr;
  Module* m = new Module();
  m->base.kind = kHandleModule;
  m->base.close = NoClose;
  m->dl = dl;
  m->hostPath = host;
  m->deviceKey = key;
  m->value = PlatHandleAlloc(&m->base);
  if (!m->value) {
    delete m;
    return nullptr;
  }
  g_modules->push_back(m);
  return m;
}

// The host file for a library name: the device's image map, else the build folder
// ($QNZ_OUT_DIR) as lib<stem>.so.
bool ResolveHost(const std::string& key, std::string* host) {
  // The image map wins over the build folder. Without a map entry, "oqnzcommon.dll" becomes
  // "liboqnzcommon.so"; the length check demands at least one character before ".dll".
  if (PlatImageLookup(PlatDeviceDirString(), key, host)) return true;
  const char* out = getenv("QNZ_OUT_DIR");
  if (!out || key.size() < 5 || key.compare(key.size() - 4, 4, ".dll") != 0) return false;
  std::string stem = key.substr(0, key.size() - 4);
  // The build names libraries with their own case: find the file case-insensitively.
  std::string want = "lib" + stem + ".so";
  std::string dir = out;
  std::string candidate = dir + "/" + want;
  if (access(candidate.c_str(), R_OK) == 0) {
    *host = candidate;
    return true;
  }
  return PlatFindFileNoCase(dir, want, host);
}

// Null when the library exports no such table; GetProcAddressW then has only dlsym to search by
// name and nothing to search by ordinal.
const PLAT_EXPORT_TABLE* TableOf(void* dl) { return (const PLAT_EXPORT_TABLE*)dlsym(dl, PLAT_EXPORT_TABLE_SYMBOL); }

}  // namespace

HMODULE PlatSelfModuleHandle() {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (!g_self) {
    // dlopen with a null name gives the main program. Its empty key never matches a lookup by
    // name, because those append ".dll" to a key without a dot.
    g_self = Register(dlopen(nullptr, RTLD_NOW), "", "");
    if (g_self) g_self->self = true;
  }
  return g_self ? g_self->value : nullptr;
}

// False for the main program, whose record has no device name to build a path from.
bool PlatModuleDevicePath(HMODULE module, std::u16string* path) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Module* m = FindByValue(module);
  if (!m || m->self) return false;
  *path = PlatUtf8ToWide(std::string(kInstallDirDevice) + "\\" + m->deviceKey);
  return true;
}

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name || !name[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string key = PlatImageKey(PlatWideToUtf8(name));
  // A name without a dot means a library, unlike in PlatImageLookup, where it means a program.
  if (key.find('.') == std::string::npos) key += ".dll";
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (Module* m = FindByKey(key)) {
    m->refs++;
    return m->value;
  }
  std::string host;
  if (!ResolveHost(key, &host)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A library linked at build time is already loaded under its file name: use that copy.
  std::string base = host.substr(host.rfind('/') + 1);
  void* dl = dlopen(base.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!dl) dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  for (Module* m : *g_modules) {
    if (m->dl == dl) {  // the same object under another name
      // dlopen counts every successful open, even of the same object. Closing the extra one keeps
      // a single dlopen reference per record, which the one dlclose in FreeLibrary balances;
      // repeated loads are counted in refs alone.
      dlclose(dl);
      m->refs++;
      return m->value;
    }
  }
  Module* m = Register(dl, host, key);
  if (!m) {
    dlclose(dl);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  m->refs = 1;
  SetLastError(0);
  return m->value;
}

BOOL FreeLibrary(HMODULE module) {
  if (ResModuleIsData(module)) return ResModuleFree(module);
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Module* m = FindByValue(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The main program and records without a load reference report success and stay loaded.
  if (m->self || m->refs == 0) return TRUE;
  if (--m->refs > 0) return TRUE;
  // The record leaves the list before dlclose, so a library destructor that calls back in cannot
  // find a module that is going away.
  for (size_t i = 0; i < g_modules->size(); ++i) {
    if ((*g_modules)[i] == m) {
      g_modules->erase(g_modules->begin() + (long)i);
      break;
    }
  }
  PlatHandleClose(m->value, kHandleModule);
  dlclose(m->dl);
  delete m;
  return TRUE;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Module* m = FindByValue(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Has to come before the ordinal test, since a null pointer would pass it as ordinal 0.
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const PLAT_EXPORT_TABLE* table = TableOf(m->dl);
  if (IS_INTRESOURCE(name)) {
    // A pointer value that fits in 16 bits is a number, not text: (LPCWSTR)7 asks for ordinal 7.
    // Ordinal 0 matches nothing.
    WORD ordinal = (WORD)(ULONG_PTR)name;
    if (table && ordinal)
      for (DWORD i = 0; i < table->count; ++i)
        if (table->entries[i].ordinal == ordinal && table->entries[i].proc) return table->entries[i].proc;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::string sym = PlatWideToUtf8(name);
  if (table)
    for (DWORD i = 0; i < table->count; ++i)
      if (table->entries[i].name && sym == table->entries[i].name && table->entries[i].proc)
        return table->entries[i].proc;
  // Reached when the table is absent or lacks the name. For a dlopen handle dlsym also searches
  // the libraries it depends on, so the function found may come from one of those.
  void* p = dlsym(m->dl, sym.c_str());
  if (!p) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return (FARPROC)p;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return PlatSelfModuleHandle();
  if (HMODULE data = ResModuleByName(name)) return data;
  std::string key = PlatImageKey(PlatWideToUtf8(name));
  if (key.find('.') == std::string::npos) key += ".dll";
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (Module* m = FindByKey(key)) return m->value;
  // Linked at build time and never loaded by name: known once asked for.
  std::string host;
  if (ResolveHost(key, &host)) {
    std::string base = host.substr(host.rfind('/') + 1);
    // RTLD_NOLOAD makes this a question only: a library not yet in the process is not loaded.
    // Success still adds a dlopen reference, hence the dlclose when registering fails.
    void* dl = dlopen(base.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl) {
      Module* m = Register(dl, host, key);  // refs 0: FreeLibrary never unloads it
      if (m) return m->value;
      dlclose(dl);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}
