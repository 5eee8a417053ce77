// The HTML view window: navigation that completes later on the view's thread, pages from
// resource libraries and device files, link taps, and the document object whose script
// control runs the page's declared functions.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "harness/ui_modal.h"
#include "htmlview/html_internal.h"
#include "htmlview/html_limits.h"
#include "htmlview/html_page.h"
#include "qnzplat/files.h"
#include "qnzplat/htmlview.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"
#include "resource/res_format.h"

namespace {

// Private messages of the view to itself.
constexpr UINT kMsgLoad = WM_USER + 0x3B0;  // wParam the navigation's serial
constexpr UINT kMsgTap = WM_USER + 0x3B1;   // wParam the link index, lParam the serial
// Largest resource library read for a page.
constexpr DWORD kMaxLibraryBytes = 16u * 1024u * 1024u;

// State of one view window. Navigate, Load, Tap, ViewProc and the documents handed to callers all
// share it under g_lock; hwnd is set once, before the view enters the map, so it is read without
// the lock.
struct View {
  HWND hwnd = nullptr;
  HWND parent = nullptr;
  UINT_PTR id = 0;
  std::u16string url;
  unsigned navigations = 0;
  // Goes up on each navigation and once more on destruction, so a posted message or held document
  // carrying an older value is recognised as stale.
  unsigned serial = 0;  // of the latest navigation
  bool complete = false;
  bool shrink = false;
  std::string loadError;
  // Replaced only when a load finishes. During a navigation it still holds the former page, so
  // readers test complete first.
  HtmlPage page;
  // Calls logged by Document::Run, oldest first; a navigation does not empty it.
  std::deque<std::string> scripts;
  IScriptControl* doc = nullptr;  // one reference, while the page is complete
};

// Guards the map and the views in it. It is not recursive: code holding it must not send messages
// to the parent or call Navigate, Find or Document::Run, which take it again.
std::mutex g_lock;
std::map<HWND, std::shared_ptr<View>> g_views;

// Returns shared ownership, so a caller can go on using the view after WM_DESTROY has erased it
// from the map.
std::shared_ptr<View> Find(HWND h) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_views.find(h);
  return it == g_views.end() ? nullptr : it->second;
}

std::string Utf8(const std::u16string& s) { return PlatWideToUtf8(s); }

// Reads at most cap bytes in blocks. A longer file still counts as success, with cut set and the
// leading bytes kept; a failed read returns false and may leave part of the file in out.
bool ReadDeviceFile(const std::u16string& path, DWORD cap, std::string* out, bool* cut) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  out->clear();
  *cut = false;
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) {
      CloseHandle(f);
      return false;
    }
    if (got == 0) break;
    // The size of out never exceeds cap, so the subtraction below cannot wrap. With cap 10000, the
    // first block brings 8192 bytes and a full second one adds only 1808. A file of exactly cap
    // bytes is not cut.
    if (out->size() + got > cap) {
      out->append(buf, cap - out->size());
      *cut = true;
      break;
    }
    out->append(buf, got);
  }
  CloseHandle(f);
  return true;
}

// The page bytes of a URL: res://LIBRARY/NAME from the library file (a bare library name
// lives in \Windows, ".dll" added when it has no extension), else a device path.
bool LoadSource(const std::u16string& url, std::string* bytes, std::string* error) {
  bool cut = false;
  std::u16string u = url;
  if (u.rfind(u"res://", 0) == 0) {
    std::u16string rest = u.substr(6);
    size_t slash = rest.find(u'/');
    if (slash == std::u16string::npos || slash == 0 || slash + 1 >= rest.size()) {
      *error = "bad res: address";
      return false;
    }
    std::u16string lib = rest.substr(0, slash), name = rest.substr(slash + 1);
    // The extension is added before the directory: "shell" becomes "shell.dll", then
    // "\Windows\shell.dll". A name that starts with a backslash is taken as a full path.
    if (lib.find(u'.') == std::u16string::npos) lib += u".dll";
    if (lib[0] != u'\\') lib = u"\\Windows\\" + lib;
    std::string image;
    // A library cut at the cap is refused, whereas an overlong page file further down is accepted
    // with its leading bytes.
    if (!ReadDeviceFile(lib, kMaxLibraryBytes, &image, &cut) || cut) {
      *error = "no library " + Utf8(lib);
      return false;
    }
    ResImage ri;
    if (ResImageOpen((const uint8_t*)image.data(), image.size(), &ri) != kResOk) {
      *error = "not a resource library: " + Utf8(lib);
      return false;
    }
    const ResEntry* e = ResImageFind(&ri, kResHtml, 0, name.c_str());
    if (!e) {
      *error = "no page " + Utf8(name) + " in " + Utf8(lib);
      return false;
    }
    // Copied out because image is local and goes away on return.
    bytes->assign((const char*)e->data, e->size);
    return true;
  }
  if (u.rfind(u"file://", 0) == 0) u = u.substr(7);
  if (!ReadDeviceFile(u, (DWORD)kHtmlMaxPageBytes, bytes, &cut)) {
    *error = "no file " + Utf8(u);
    return false;
  }
  return true;
}

// A link's target as a URL to navigate to; empty when the view does not navigate for it.
std::u16string Resolve(const std::u16string& base, const std::string& href) {
  if (href.empty() || href[0] == '#' || href.rfind("javascript:", 0) == 0 || href.rfind("cmd:", 0) == 0)
    return std::u16string();
  std::u16string h = PlatUtf8ToWide(href);
  if (h.find(u"://") != std::u16string::npos || h[0] == u'\\') return h;
  size_t cut = base.find_last_of(u"/\\");
  if (cut == std::u16string::npos) return h;
  return base.substr(0, cut + 1) + h;
}

// Formats the arguments for the script log: integers in decimal, strings quoted, other types as
// the word empty. At most 16 are shown, and an absent array gives an empty text.
std::string ArgText(SAFEARRAY** params) {
  if (!params || !*params) return "";
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(*params, 1, &lo)) || FAILED(SafeArrayGetUBound(*params, 1, &hi))) return "";
  std::string out;
  for (LONG i = lo; i <= hi && i - lo < 16; ++i) {
    VARIANT v;
    VariantInit(&v);
    // The element arrives as a copy, so each round clears v to free any string it holds.
    if (SUCCEEDED(SafeArrayGetElement(*params, &i, &v))) {
      if (!out.empty()) out += ", ";
      if (v.vt == VT_I4) out += std::to_string(v.lVal);
      else if (v.vt == VT_BSTR) out += UiQuote(v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"");
      else out += "empty";
    }
    VariantClear(&v);
  }
  return out;
}

// The value a SetX call shows: the first argument as text.
std::string FirstValue(SAFEARRAY** params) {
  if (!params || !*params) return "";
  LONG lo = 0;
  if (FAILED(SafeArrayGetLBound(*params, 1, &lo))) return "";
  VARIANT v;
  VariantInit(&v);
  std::string out;
  if (SUCCEEDED(SafeArrayGetElement(*params, &lo, &v))) {
    if (v.vt == VT_I4) out = std::to_string(v.lVal);
    else if (v.vt == VT_BSTR && v.bstrVal) out = PlatWideToUtf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)));
  }
  VariantClear(&v);
  return out;
}

// The document of one completed navigation. It outlives neither its navigation's meaning:
// after the view navigates again or goes, its calls fail.
class Document final : public IScriptControl {
 public:
  // The weak reference avoids a cycle, since the view itself holds a reference to its document. A
  // document kept by a caller may therefore outlive the view.
  Document(std::weak_ptr<View> view, unsigned serial) : view_(std::move(view)), serial_(serial) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(&iid, &IID_IUnknown) || IsEqualGUID(&iid, &IID_IDispatch) ||
        IsEqualGUID(&iid, &IID_IScriptControl)) {
      *out = static_cast<IScriptControl*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  // Resolves one name per call. An id is the function's position in the page plus one, so the
  // first function gets 1 and zero, which COM reserves for the default member, is never given out.
  HRESULT GetIDsOfNames(REFIID, LPWSTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count != 1 || !names[0]) return E_INVALIDARG;
    std::shared_ptr<View> v = view_.lock();
    if (!v) return E_FAIL;
    std::string want = PlatWideToUtf8(names[0]);
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < v->page.functions.size(); ++i)
      if (v->page.functions[i] == want) {
        ids[0] = (DISPID)(i + 1);
        return S_OK;
      }
    ids[0] = -1;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, void*, UINT*) override {
    std::string name;
    {
      // The inner scope releases g_lock before Run takes it again; holding it across that call
      // would deadlock.
      std::shared_ptr<View> v = view_.lock();
      if (!v) return E_FAIL;
      std::lock_guard<std::mutex> g(g_lock);
      if (id < 1 || (size_t)id > v->page.functions.size()) return DISP_E_MEMBERNOTFOUND;
      name = v->page.functions[(size_t)id - 1];
    }
    SAFEARRAYBOUND b{params ? params->cArgs : 0, 0};
    SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 1, &b);
    if (!a) return E_OUTOFMEMORY;
    for (UINT i = 0; params && i < params->cArgs; ++i) {
      LONG at = (LONG)i;
      // IDispatch passes arguments in reverse. For f(1, 2), rgvarg[0] is 2 and rgvarg[1] is 1, so
      // i = 0 takes index 1 and the array ends up in written order.
      SafeArrayPutElement(a, &at, &params->rgvarg[params->cArgs - 1 - i]);  // last argument first
    }
    BSTR n = SysAllocString(PlatUtf8ToWide(name).c_str());
    HRESULT hr = Run(n, &a, result);
    SysFreeString(n);
    SafeArrayDestroy(a);
    return hr;
  }
  // Runs no script code: it checks that the page declares the name, logs the call and applies the
  // Set convention. The result stays an empty variant. A document from an earlier navigation fails
  // before anything is logged.
  HRESULT Run(BSTR name, SAFEARRAY** params, VARIANT* result) override {
    if (result) VariantInit(result);
    std::shared_ptr<View> v = view_.lock();
    std::string fn = name ? PlatWideToUtf8(std::u16string(name, SysStringLen(name))) : std::string();
    std::string call = fn + "(" + ArgText(params) + ")";
    std::lock_guard<std::mutex> g(g_lock);
    if (!v || v->serial != serial_ || !v->complete) return E_FAIL;
    bool declared = false;
    for (const std::string& f : v->page.functions) declared = declared || f == fn;
    // Must be called with g_lock held; drops the oldest entries beyond the limit.
    auto log = [&](const std::string& line) {
      v->scripts.push_back(line);
      while (v->scripts.size() > kHtmlMaxScriptLog) v->scripts.pop_front();
    };
    if (!declared) {
      log(call + " failed: not a function of the page");
      return DISP_E_UNKNOWNNAME;
    }
    log(call);
    // The page's convention: SetX(value) shows value as the text of element X.
    if (fn.size() > 3 && fn.compare(0, 3, "Set") == 0) {
      // SetPrice("12") gives the element with id "Price" the text "12"; elements sharing that id
      // all change. A first argument that is neither an integer nor a string, or is absent,
      // empties the text.
      std::string id = fn.substr(3), value = FirstValue(params);
      if (value.size() > kHtmlMaxValueBytes) value.resize(kHtmlMaxValueBytes);
      for (HtmlElement& e : v->page.elements)
        if (e.id == id) e.text = value;
    }
    return S_OK;
  }

 private:
  std::weak_ptr<View> view_;
  unsigned serial_;
  std::atomic<ULONG> refs_{1};
};

// Gives up the view's own reference; callers holding theirs keep the object alive. Call it with
// g_lock held.
void DropDocument(View& v) {
  if (v.doc) v.doc->Release();
  v.doc = nullptr;
}

// Starts a navigation and returns before anything is read. Raising the serial and dropping the
// document at once makes earlier documents, loads and taps stale.
void Navigate(const std::shared_ptr<View>& v, const std::u16string& url) {
  std::lock_guard<std::mutex> g(g_lock);
  v->url = url;
  ++v->navigations;
  ++v->serial;
  v->complete = false;
  v->loadError.clear();
  DropDocument(*v);
  // Completes later: the parent hears of it after this call returned.
  PostMessageW(v->hwnd, kMsgLoad, v->serial, 0);
  UiLog("html " + UiHandle(v->hwnd) + " navigate " + UiQuote(url));
}

// Second half of a navigation. Reading and parsing happen without g_lock, so the serial is checked
// before the work and again before its result is stored.
void Load(const std::shared_ptr<View>& v, unsigned serial) {
  std::u16string url;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (serial != v->serial) return;  // a later navigation replaced it
    url = v->url;
  }
  std::string bytes, error;
  bool ok = LoadSource(url, &bytes, &error);
  HtmlPage page;
  // A failed load parses zero bytes and still completes with that page, so the parent is notified
  // either way and loadError keeps the reason.
  HtmlParsePage((const uint8_t*)bytes.data(), ok ? bytes.size() : 0, &page);
  HWND parent;
  UINT_PTR id;
  std::string target = Utf8(url);
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (serial != v->serial) return;
    v->page = std::move(page);
    v->loadError = ok ? std::string() : error;
    v->complete = true;
    // The new object starts with one reference, which belongs to the view until DropDocument.
    v->doc = new Document(v, serial);
    parent = v->parent;
    id = v->id;
  }
  UiLog("html " + UiHandle(v->hwnd) + " complete " + UiQuote(url) + (ok ? "" : " (" + error + ")"));
  NM_HTMLVIEW nm{};
  nm.hdr.hwndFrom = v->hwnd;
  nm.hdr.idFrom = id;
  nm.hdr.code = NM_DOCUMENTCOMPLETE;
  nm.szTarget = target.c_str();
  // Sent without g_lock, because the parent may answer by asking for the document or navigating
  // again, and both take the lock. target stays alive until the call returns, which keeps szTarget
  // valid.
  if (parent) SendMessageW(parent, WM_NOTIFY, (WPARAM)id, (LPARAM)&nm);
}

void Tap(const std::shared_ptr<View>& v, size_t index, unsigned serial) {
  std::string href;
  std::u16string base;
  HWND parent;
  UINT_PTR id;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // The index only has meaning for the page it was posted for, so a tap that arrives after
    // another navigation is ignored.
    if (serial != v->serial || !v->complete || index >= v->page.links.size()) return;
    href = v->page.links[index].href;
    base = v->url;
    parent = v->parent;
    id = v->id;
  }
  NM_HTMLVIEW nm{};
  nm.hdr.hwndFrom = v->hwnd;
  nm.hdr.idFrom = id;
  nm.hdr.code = NM_HOTSPOT;
  nm.szTarget = href.c_str();
  // The parent decides first: a nonzero answer means it dealt with the link, while zero, or having
  // no parent, lets the view follow it. href and base are copies, since the handler may replace
  // the page.
  LRESULT handled = parent ? SendMessageW(parent, WM_NOTIFY, (WPARAM)id, (LPARAM)&nm) : 0;
  UiLog("html " + UiHandle(v->hwnd) + " hotspot " + UiQuote(PlatUtf8ToWide(href)) + " answered " +
        std::to_string((long long)handled));
  if (handled) return;
  std::u16string next = Resolve(base, href);
  // The parent may have destroyed the window while handling the notification.
  if (!next.empty() && next.size() < kHtmlMaxUrlUnits && IsWindow(v->hwnd)) Navigate(v, next);
}

LRESULT ViewProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_CREATE) {
    auto v = std::make_shared<View>();
    const CREATESTRUCTW* cs = (const CREATESTRUCTW*)l;
    v->hwnd = hwnd;
    v->parent = cs ? cs->hwndParent : nullptr;
    // For a child window, hMenu carries the control id, which the notifications return in idFrom.
    v->id = cs ? (UINT_PTR)cs->hMenu : 0;
    std::lock_guard<std::mutex> g(g_lock);
    g_views[hwnd] = v;
    return 0;
  }
  std::shared_ptr<View> v = Find(hwnd);
  // Messages sent before WM_CREATE or after WM_DESTROY find no view and get default handling.
  if (!v) return DefWindowProcW(hwnd, msg, w, l);
  switch (msg) {
    case WM_DESTROY: {
      std::lock_guard<std::mutex> g(g_lock);
      // The view's reference must be released here, as View has no destructor that would do it.
      // The local v keeps the view alive past the erase.
      DropDocument(*v);
      ++v->serial;  // documents still held fail from now on
      g_views.erase(hwnd);
      return 0;
    }
    case DTM_ENABLESHRINK: {
      std::lock_guard<std::mutex> g(g_lock);
      v->shrink = l != 0;
      return 0;
    }
    case DTM_NAVIGATE: {
      LPCWSTR url = (LPCWSTR)l;
      if (!url) {
        std::u16string again;
        {
          // The address is copied in a scope of its own because Navigate takes g_lock.
          std::lock_guard<std::mutex> g(g_lock);
          again = v->url;
        }
        // No address: with the refresh flag, the page shown is loaded again.
        if (!(w & NAVIGATEFLAG_REFRESH) || again.empty()) return FALSE;
        Navigate(v, again);
        return TRUE;
      }
      size_t n = 0;
      while (n < kHtmlMaxUrlUnits && url[n]) ++n;
      // The scan stops at the limit, so an unterminated address is not read further. The longest
      // accepted one has kHtmlMaxUrlUnits - 1 units.
      if (n == 0 || n >= kHtmlMaxUrlUnits) return FALSE;
      Navigate(v, std::u16string(url, n));
      return TRUE;
    }
    case DTM_DOCUMENTDISPATCH: {
      IDispatch** out = (IDispatch**)l;
      if (!out) return FALSE;
      std::lock_guard<std::mutex> g(g_lock);
      *out = nullptr;
      if (!v->complete || !v->doc) return FALSE;  // no document before the page completes
      // This reference belongs to the caller, who must release it.
      v->doc->AddRef();
      *out = v->doc;
      return TRUE;
    }
    case kMsgLoad:
      Load(v, (unsigned)w);
      return 0;
    case kMsgTap:
      Tap(v, (size_t)w, (unsigned)l);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

}  // namespace

// Registers the window class once per process. Later calls return the first outcome, so a failed
// registration is not tried again.
BOOL InitHTMLControl(HINSTANCE) {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ViewProc;
    wc.lpszClassName = DISPLAYCLASS;
    ok = RegisterClassW(&wc) != 0;
  });
  return ok ? TRUE : FALSE;
}

std::string HtmlDescribe(HWND hwnd, int indent) {
  std::shared_ptr<View> v = Find(hwnd);
  if (!v) return std::string();
  std::string pad((size_t)indent, ' '), out;
  std::lock_guard<std::mutex> g(g_lock);
  out += pad + "html url=" + UiQuote(v->url) + " navigations=" + std::to_string(v->navigations) +
         (v->complete ? " complete" : " loading") + (v->shrink ? " shrink" : "") + "\n";
  if (!v->loadError.empty()) out += pad + "  error " + v->loadError + "\n";
  // While loading, page still holds the previous content, so only the header line is given.
  if (!v->complete) return out;
  const HtmlPage& p = v->page;
  if (!p.title.empty()) out += pad + "  title " + UiQuote(PlatUtf8ToWide(p.title)) + "\n";
  for (const HtmlLink& l : p.links)
    out += pad + (l.button ? "  button " : "  link ") + UiQuote(PlatUtf8ToWide(l.href)) + " " +
           UiQuote(PlatUtf8ToWide(l.text)) + "\n";
  if (!p.functions.empty()) {
    std::string names;
    for (const std::string& f : p.functions) names += (names.empty() ? "" : " ") + f;
    out += pad + "  functions " + names + "\n";
  }
  for (const HtmlElement& e : p.elements)
    out += pad + "  element " + e.id + " " + UiQuote(PlatUtf8ToWide(e.text)) + "\n";
  for (const std::string& s : v->scripts) out += pad + "  script " + s + "\n";
  if (p.truncated) out += pad + "  (page cut at a limit)\n";
  return out;
}

// Taps the first link or button whose href contains part, in the given view or, when view is null,
// in any completed one. Returns 0 once the tap is posted, before the parent has seen it, and -1 if
// nothing matches or posting fails.
int HtmlTapLink(HWND view, const std::string& part) {
  std::lock_guard<std::mutex> g(g_lock);
  for (auto& [h, v] : g_views) {
    if (view && h != view) continue;
    if (!v->complete) continue;
    for (size_t i = 0; i < v->page.links.size(); ++i)
      if (v->page.links[i].href.find(part) != std::string::npos) {
        UiLog("html " + UiHandle(h) + " tap " + UiQuote(PlatUtf8ToWide(v->page.links[i].href)));
        return PostMessageW(h, kMsgTap, (WPARAM)i, (LPARAM)v->serial) ? 0 : -1;
      }
  }
  return -1;
}

std::vector<std::string> HtmlRenderLines(HWND hwnd) {
  std::vector<std::string> out;
  std::shared_ptr<View> v = Find(hwnd);
  if (!v) return out;
  std::lock_guard<std::mutex> g(g_lock);
  if (!v->complete) return out;
  // Element texts are filled in at each call, so values set through Run show up without parsing
  // the page again.
  for (const std::string& l : v->page.lines) out.push_back(HtmlLineText(v->page, l));
  return out;
}
