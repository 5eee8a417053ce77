// Resource libraries loaded as data files: the search, the read-only image kept while the
// library is loaded, texts in both modes, entry lookups for the window layer, icons, and
// version records.
#include "resource/res_modules.h"

#include <string.h>
#include <sys/mman.h>

#include <memory>
#include <mutex>

#include "kernel/handles.h"
#include "process/process_internal.h"
#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/module.h"
#include "qnzplat/process.h"
#include "qnzplat/wstr.h"
#include "resource/res_limits.h"
#include "support/byte_order.h"

namespace {

// Keeps a list of loaded resource images and answers lookups from it. An image enters the list
// through LoadLibraryExW, which reads a file and counts references, or through
// PlatSetModuleResources, which attaches a copy to a code module; ResImageOpen must accept it
// first. Lookups take g_lock, go through Find and Entry to one entry and parse it in place, so the
// texts and bytes they hand out live only as long as that image. Icons and version blocks are
// copied out instead and outlive it. Version queries go by path and read the file for the moment
// if no listed image belongs to it.
struct ResModule {
  // Goes into the handle table only for data libraries; an attached image is listed under its code
  // module's own value.
  PlatHandleObject base;
  HMODULE value = nullptr;   // the handle value (data libraries) or the code module
  // True for a file loaded by LoadLibraryExW. ResModuleFree refuses the others, which stay until
  // another image replaces them.
  bool data = false;
  // Loads not yet matched by a free; stays 0 for an attached image.
  int refs = 0;
  std::u16string path;       // device path of the file
  std::u16string fileKey;    // lower-case file name, "quenres.dll"
  uint8_t* image = nullptr;  // page-aligned copy, read-only once checked
  size_t size = 0;
  // size rounded up to whole pages, the length munmap needs: 5000 bytes map as 8192.
  size_t mapped = 0;
  ResImage parsed;
};

// base must stay the first member, because the handle code's PlatHandleObject pointer is cast
// straight to IconObject.
struct IconObject {
  PlatHandleObject base;
  ResIconData data;
};

// Recursive because LoadStringW, LoadImageW and the ResModule lookups hold it while they call
// Entry, which takes it again.
std::recursive_mutex g_lock;
// Never deleted, so a call made while static objects are being destroyed still finds the list.
std::vector<ResModule*>* g_mods = new std::vector<ResModule*>();

// Closing the handle must not free the module: ResModuleFree does that itself through Release,
// right after the close.
void NoClose(PlatHandleObject*) {}
// Its address is also the mark by which DestroyIcon and ResIconInfo tell an icon from other UI
// objects.
void IconClose(PlatHandleObject* o) { delete (IconObject*)o; }

// Call with g_lock held; the pointer may be stale as soon as the lock is let go.
ResModule* Find(HMODULE h) {
  if (!h) return nullptr;
  for (ResModule* m : *g_mods)
    if (m->value == h) return m;
  return nullptr;
}

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) c = WCharLower(c);
  return s;
}

std::u16string FileName(const std::u16string& path) {
  size_t at = path.find_last_of(u"\\/");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

// Looks at the last path part only, so a dot in a folder name does not count.
bool HasExtension(const std::u16string& name) { return FileName(name).find(u'.') != std::u16string::npos; }

// The image is copied into its own pages and made read-only: the UI keeps text pointers
// into it, and nothing may write through them.
bool ReadImage(const std::u16string& path, ResModule* m) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(f, &high);
  bool ok = false;
  // 0xFFFFFFFF is GetFileSize's failure value, and a high word other than 0 means 4 GB or more.
  if (size != 0xFFFFFFFFu && high == 0 && size >= kResHeaderBytes && size <= kResMaxFileBytes) {
    size_t pages = ((size_t)size + 4095) & ~(size_t)4095;
    void* mem = mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem != MAP_FAILED) {
      // ReadFile may deliver less than asked, so it is repeated until the size is reached; an
      // error or an early end leaves total short and the image is refused.
      DWORD got = 0, total = 0;
      while (total < size && ReadFile(f, (uint8_t*)mem + total, size - total, &got, nullptr) && got) total += got;
      // The parsed entries point into mem, so the mapping has to stay at this address for as long
      // as m->parsed is used.
      if (total == size && ResImageOpen((const uint8_t*)mem, size, &m->parsed) == kResOk) {
        mprotect(mem, pages, PROT_READ);
        m->image = (uint8_t*)mem;
        m->size = size;
        m->mapped = pages;
        ok = true;
      } else {
        munmap(mem, pages);
      }
    }
  }
  CloseHandle(f);
  // Set after CloseHandle so that call cannot replace it. A file that could not be opened has
  // returned earlier with CreateFileW's own error.
  if (!ok) SetLastError(ERROR_BAD_FORMAT);
  return ok;
}

// Call under g_lock for a listed module, and drop its list slot before the lock is released.
// Deleting the module alone would leave its pages mapped.
void Release(ResModule* m) {
  if (m->image) munmap(m->image, m->mapped);
  delete m;
}

std::u16string ProgramFolder() {
  const std::u16string& self = PlatSelfImagePath();
  size_t at = self.find_last_of(u'\\');
  return at == std::u16string::npos ? std::u16string() : self.substr(0, at);
}

// Sets the last error on failure. The entry belongs to the module, so callers hold g_lock across
// this call and the parse that follows.
const ResEntry* Entry(HMODULE h, uint16_t type, LPCWSTR id) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  ResModule* m = Find(h);
  if (!m || !m->image) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The id is either a small number carried in the pointer or a real name; a number must not be
  // read as a string.
  const ResEntry* e = IS_INTRESOURCE(id) ? ResImageFind(&m->parsed, type, (uint32_t)(uintptr_t)id, nullptr)
                                         : ResImageFind(&m->parsed, type, 0, id);
  if (!e) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return e;
}

// The version block handed to callers: "QVER", the fixed part, a count, then key and value
// texts each with its terminator.
std::vector<uint8_t> VersionBlock(const ResVersion& v) {
  std::vector<uint8_t> b(8 + sizeof(VS_FIXEDFILEINFO));
  memcpy(b.data(), "QVER", 4);
  VS_FIXEDFILEINFO fi{};
  fi.dwSignature = 0xFEEF04BD;
  fi.dwStrucVersion = 0x00010000;
  // The first number of each pair goes in the high half: 1, 2, 3, 4 gives 0x00010002 here and
  // 0x00030004 below.
  fi.dwFileVersionMS = (DWORD)v.fileVersion[0] << 16 | v.fileVersion[1];
  fi.dwFileVersionLS = (DWORD)v.fileVersion[2] << 16 | v.fileVersion[3];
  fi.dwProductVersionMS = (DWORD)v.productVersion[0] << 16 | v.productVersion[1];
  fi.dwProductVersionLS = (DWORD)v.productVersion[2] << 16 | v.productVersion[3];
  memcpy(b.data() + 8, &fi, sizeof fi);
  StoreLe32(b.data() + 4, (uint32_t)v.values.size());
  // Copies length + 1 units; the extra one is the zero unit the parser has already found in the
  // image. Key "A" with value "1" adds 4 + 4 = 8 bytes.
  auto put = [&](const ResText& t) {
    size_t at = b.size();
    b.resize(at + ((size_t)t.length + 1) * 2);
    memcpy(b.data() + at, t.units, ((size_t)t.length + 1) * 2);
  };
  for (const ResVersionValue& kv : v.values) {
    put(kv.key);
    put(kv.value);
  }
  return b;
}

// Only the case of the paths is evened out, so another spelling of a loaded file's path reads the
// file again.
bool VersionOf(LPCWSTR path, std::vector<uint8_t>* out) {
  if (!path) return false;
  std::u16string want = Lower(path);
  std::lock_guard<std::recursive_mutex> g(g_lock);
  const ResImage* img = nullptr;
  for (ResModule* m : *g_mods) {
    // An attached image has no path of its own and answers for the program file.
    std::u16string p = m->data ? m->path : Lower(PlatSelfImagePath());
    if (m->image && Lower(p) == want) img = &m->parsed;
  }
  ResModule temp;
  if (!img) {
    if (!ReadImage(path, &temp)) return false;
    img = &temp.parsed;
  }
  bool ok = false;
  // The first version entry that parses wins; any further ones are ignored.
  for (const ResEntry& e : img->entries) {
    ResVersion v;
    if (e.type == kResVersion && ResParseVersion(&e, &v) == kResOk) {
      *out = VersionBlock(v);
      ok = true;
      break;
    }
  }
  // temp lives on the stack, so Release, which deletes its argument, cannot be used. The block
  // holds copies by now, so the pages may go.
  if (temp.image) munmap(temp.image, temp.mapped);
  temp.image = nullptr;
  if (!ok) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return ok;
}

}  // namespace

bool ResModuleIsData(HMODULE h) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  ResModule* m = Find(h);
  return m && m->data;
}

BOOL ResModuleFree(HMODULE h) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  ResModule* m = Find(h);
  if (!m || !m->data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only the last free goes on; until then the handle and every pointer into the image stay good.
  if (--m->refs > 0) return TRUE;
  for (size_t i = 0; i < g_mods->size(); ++i)
    if ((*g_mods)[i] == m) {
      g_mods->erase(g_mods->begin() + (long)i);
      break;
    }
  PlatHandleClose(m->value, kHandleResModule);
  Release(m);
  return TRUE;
}

// The folder part is ignored and ".dll" is added where there is no extension, so "quenres" finds
// "quenres.dll". No reference is taken for the caller.
HMODULE ResModuleByName(const WCHAR* name) {
  if (!name) return nullptr;
  std::u16string key = Lower(FileName(name));
  if (!HasExtension(key)) key += u".dll";
  std::lock_guard<std::recursive_mutex> g(g_lock);
  for (ResModule* m : *g_mods)
    if (m->data && m->fileKey == key) return m->value;
  return nullptr;
}

// The result is used after the lock is gone, so the caller must keep the module loaded, and its
// image unreplaced, for that time.
const ResImage* ResModuleImage(HMODULE h) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  ResModule* m = Find(h);
  return m && m->image ? &m->parsed : nullptr;
}

std::u16string ResModulePath(HMODULE h) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  ResModule* m = Find(h);
  return m && m->data ? m->path : std::u16string();
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE, DWORD flags) {
  if (!(flags & LOAD_LIBRARY_AS_DATAFILE)) return LoadLibraryW(name);
  if (!name || !name[0] || WStrLen(name) >= MAX_PATH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string n = name;
  if (!HasExtension(n)) n += u".dll";
  std::vector<std::u16string> tries;
  // A name with a backslash is tried as it stands. A bare "quenres" is tried as quenres.dll in the
  // program's folder, then in \windows.
  if (n.find(u'\\') != std::u16string::npos) {
    tries.push_back(n);
  } else {
    tries.push_back(ProgramFolder() + u"\\" + n);
    tries.push_back(u"\\windows\\" + n);
  }
  std::lock_guard<std::recursive_mutex> g(g_lock);
  for (const std::u16string& path : tries) {
    std::u16string key = Lower(path);
    // Looked up before the disk is touched: a second load of the same path gives the same handle
    // and needs a free of its own.
    for (ResModule* m : *g_mods)
      if (m->data && Lower(m->path) == key) {
        ++m->refs;
        return m->value;
      }
    if (GetFileAttributesW(path.c_str()) == 0xFFFFFFFFu) continue;
    // Images attached to code modules take up places in this limit too.
    if (g_mods->size() >= kResMaxModules) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto m = std::make_unique<ResModule>();
    if (!ReadImage(path, m.get())) return nullptr;  // a damaged library is not passed over
    m->base.kind = kHandleResModule;
    m->base.close = NoClose;
    m->data = true;
    m->refs = 1;
    m->path = path;
    m->fileKey = Lower(FileName(path));
    m->value = PlatHandleAlloc(&m->base);
    if (!m->value) {
      // The smart pointer would only delete the module; Release also unmaps the image.
      Release(m.release());
      return nullptr;
    }
    // The list holds a plain pointer; ownership passes to it with the release below.
    g_mods->push_back(m.get());
    SetLastError(0);
    return m.release()->value;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// Copies the caller's bytes, so its buffer is not needed afterwards. A data library's handle is
// refused, as its image belongs to the file.
int PlatSetModuleResources(HMODULE module, const void* image, DWORD size) {
  if (!module || !image || size < kResHeaderBytes || size > kResMaxFileBytes || ResModuleIsData(module)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto m = std::make_unique<ResModule>();
  size_t pages = ((size_t)size + 4095) & ~(size_t)4095;
  void* mem = mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return -1;
  memcpy(mem, image, size);
  // Tested before the list is touched, so a bad image leaves the module's former one in use.
  if (ResImageOpen((const uint8_t*)mem, size, &m->parsed) != kResOk) {
    munmap(mem, pages);
    SetLastError(ERROR_BAD_FORMAT);
    return -1;
  }
  mprotect(mem, pages, PROT_READ);
  m->image = (uint8_t*)mem;
  m->size = size;
  m->mapped = pages;
  m->value = module;
  std::lock_guard<std::recursive_mutex> g(g_lock);
  // A module has one image at most. Replacing it unmaps the old one, and with it every text, page
  // or entry pointer taken from there.
  for (size_t i = 0; i < g_mods->size(); ++i)
    if ((*g_mods)[i]->value == module) {
      Release((*g_mods)[i]);
      g_mods->erase(g_mods->begin() + (long)i);
      break;
    }
  g_mods->push_back(m.release());
  return 0;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  if (!buffer || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(g_lock);
  const ResEntry* e = Entry(instance, kResString, MAKEINTRESOURCEW(id));
  ResText t;
  if (!e || ResParseString(e, &t) != kResOk) {
    // With size 0, buffer stands for a pointer variable, so nothing is written to it on failure.
    if (size > 0) buffer[0] = 0;
    return 0;
  }
  // Size 0 asks for the text itself: the caller's variable gets a read-only pointer into the
  // image, good while the module stays loaded.
  if (size == 0) {
    *(LPCWSTR*)(void*)buffer = t.units;
    return (int)t.length;
  }
  // One place is kept for the terminator: a text of 6 units with size 4 copies 3, ends them with a
  // zero and returns 3.
  size_t n = t.length < (uint32_t)(size - 1) ? t.length : (size_t)(size - 1);
  memcpy(buffer, t.units, n * sizeof(WCHAR));
  buffer[n] = 0;
  return (int)n;
}

bool ResModuleDialog(HMODULE h, LPCWSTR id, ResDialog* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  const ResEntry* e = Entry(h, kResDialog, id);
  return e && ResParseDialog(e, out) == kResOk;
}

bool ResModuleMenu(HMODULE h, LPCWSTR id, ResMenu* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  const ResEntry* e = Entry(h, kResMenu, id);
  return e && ResParseMenu(e, out) == kResOk;
}

bool ResModuleMenuBar(HMODULE h, LPCWSTR id, ResMenuBar* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  const ResEntry* e = Entry(h, kResMenuBar, id);
  return e && ResParseMenuBar(e, out) == kResOk;
}

// Hands out the page in place, with its size in bytes; no terminator is checked for, so the caller
// must go by size.
bool ResModuleHtml(HMODULE h, LPCWSTR name, const uint8_t** data, uint32_t* size) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  const ResEntry* e = Entry(h, kResHtml, name);
  if (!e) return false;
  *data = e->data;
  *size = e->size;
  return true;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (type != IMAGE_ICON) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  ResIcon icon;
  {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    const ResEntry* e = Entry(instance, kResIcon, name);
    if (!e || ResParseIcon(e, &icon) != kResOk) return nullptr;
    auto* o = new IconObject();
    o->base.kind = kHandleUiObject;
    o->base.close = IconClose;
    o->data.imageWidth = icon.width;
    o->data.imageHeight = icon.height;
    o->data.glyph.assign(icon.glyph.units, icon.glyph.length);
    // Each pixel is put together from its bytes, because the payload is only sure to start at an
    // even address, not at a multiple of 4.
    for (size_t i = 0; i < (size_t)icon.width * icon.height; ++i) o->data.pixels.push_back(LoadLe32(icon.pixels + i * 4));
    o->data.resourceId = IS_INTRESOURCE(name) ? (uint32_t)(uintptr_t)name : 0;
    // Only both sides at 0 together with the flag give 32 x 32. With cx 16 and cy 0 the width is
    // 16 and the height the stored one. The pixels are not scaled here; their own size stays in
    // imageWidth and imageHeight.
    bool systemSize = (flags & LR_DEFAULTSIZE) && cx == 0 && cy == 0;
    o->data.width = systemSize ? 32 : (cx ? cx : icon.width);
    o->data.height = systemSize ? 32 : (cy ? cy : icon.height);
    HANDLE h = PlatHandleAlloc(&o->base);
    if (!h) PlatHandleRelease(&o->base);
    return h;
  }
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) { return LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE); }

BOOL DestroyIcon(HICON icon) {
  PlatHandleObject* o = PlatHandleAcquire(icon, kHandleUiObject);
  if (!o) return FALSE;
  // kHandleUiObject does not prove an icon; the close function does. Any other object is left open
  // and FALSE returned.
  bool isIcon = o->close == IconClose;
  PlatHandleRelease(o);
  return isIcon ? PlatHandleClose(icon, kHandleUiObject) : FALSE;
}

bool ResIconInfo(HICON icon, ResIconData* out) {
  PlatHandleObject* o = PlatHandleAcquire(icon, kHandleUiObject);
  if (!o) return false;
  bool ok = o->close == IconClose;
  // Copied while the acquired reference still holds the object.
  if (ok) *out = ((IconObject*)o)->data;
  PlatHandleRelease(o);
  return ok;
}

// Builds the whole block just to measure it; GetFileVersionInfoW builds it again.
DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) {
  if (handle) *handle = 0;
  std::vector<uint8_t> b;
  return VersionOf(path, &b) ? (DWORD)b.size() : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD, DWORD size, LPVOID data) {
  std::vector<uint8_t> b;
  if (!data || !VersionOf(path, &b)) return FALSE;
  // The block is copied whole or not at all, since a cut one would break the walk in
  // VerQueryValueW.
  if (size < b.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(data, b.data(), b.size());
  return TRUE;
}

// Results point into the caller's block, so they last as long as that buffer. length is in bytes
// for the fixed part and the translation, but in units with the terminator for a text.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub, LPVOID* out, UINT* length) {
  const uint8_t* b = (const uint8_t*)block;
  if (!b || !sub || !out || memcmp(b, "QVER", 4) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!WStrCmp(sub, u"\\")) {
    *out = (LPVOID)(b + 8);
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (!WStrICmp(sub, u"\\VarFileInfo\\Translation")) {
    // The same for every block, and static so that the pointer handed out stays good after the
    // return.
    static const DWORD kTranslation = 0x04B00409;
    *out = (LPVOID)&kTranslation;
    if (length) *length = 4;
    return TRUE;
  }
  const WCHAR kPrefix[] = u"\\StringFileInfo\\";
  size_t plen = WStrLen(kPrefix);
  if (WStrNICmp(sub, kPrefix, plen)) return FALSE;
  // The part between the prefix and this backslash is skipped unread, so every language code leads
  // to the same values.
  const WCHAR* key = WStrChr(sub + plen, u'\\');
  if (!key) return FALSE;
  ++key;
  // The block came from GetFileVersionInfoW: its texts are terminated, count bounds the walk.
  uint32_t count = LoadLe32(b + 4);
  const WCHAR* p = (const WCHAR*)(const void*)(b + 8 + sizeof(VS_FIXEDFILEINFO));
  // The cap equals the parser's own limit, so no value of a block built here is missed.
  for (uint32_t i = 0; i < count && i < kResMaxVersionValues; ++i) {
    const WCHAR* k = p;
    const WCHAR* v = k + WStrLen(k) + 1;
    p = v + WStrLen(v) + 1;
    if (!WStrICmp(k, key)) {
      *out = (LPVOID)v;
      if (length) *length = (UINT)WStrLen(v) + 1;
      return TRUE;
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return FALSE;
}
