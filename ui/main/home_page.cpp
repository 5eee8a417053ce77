// The home page's script calls, link keywords and version text.
#include "ui/main/home_page.h"

#include <string.h>

#include "qnzplat/htmlview.h"

namespace {

// Holds the parts of the home page link that need no frame state: matching a tapped link's target
// to an action, running a page script through the document's dispatch interface, and composing the
// short version text. The functions work independently and keep nothing between calls.
struct LinkKeyword {
  const char* keyword;
  HomeLink link;
};
// Scan first: a target naming both a scan and another page starts the scan.
constexpr LinkKeyword kLinkKeywords[] = {
    {"OnScanNow", kHomeLinkScanNow},
    {"OnUpdateNow", kHomeLinkUpdateNow},
    {"OnConfigure", kHomeLinkConfigure},
    {"OnManage", kHomeLinkManage},
};

}  // namespace

HomeLink MatchHomeLink(const char* target) {
  if (!target) return kHomeLinkNone;
  for (const LinkKeyword& k : kLinkKeywords) {
    // A case-sensitive search anywhere in the target: "x/OnManage" matches, "onmanage" does not.
    if (strstr(target, k.keyword)) return k.link;
  }
  return kHomeLinkNone;
}

bool RunPageScript(HWND view, const WCHAR* function, const VARIANT& argument) {
  if (!view || !function) return false;
  IDispatch* document = nullptr;
  SendMessageW(view, DTM_DOCUMENTDISPATCH, 0, (LPARAM)&document);
  if (!document) return false;
  IScriptControl* script = nullptr;
  if (document->QueryInterface(IID_IScriptControl, (void**)&script) < 0 || !script) {
    document->Release();
    return false;
  }
  SAFEARRAYBOUND bound{1, 0};
  SAFEARRAY* args = SafeArrayCreate(VT_VARIANT, 1, &bound);
  if (!args) {
    script->Release();
    document->Release();
    return false;
  }
  LONG index = 0;
  // The array gets its own copy of the argument, so destroying it below leaves the caller's
  // VARIANT untouched.
  bool ok = SafeArrayPutElement(args, &index, (void*)&argument) >= 0;
  BSTR name = SysAllocString(function);
  VARIANT result;
  VariantInit(&result);
  if (ok) ok = name && script->Run(name, &args, &result) >= 0;
  SysFreeString(name);
  SafeArrayDestroy(args);
  VariantClear(&result);
  script->Release();
  document->Release();
  return ok;
}

void ComposeVersion(const WCHAR* engineVersion, const WCHAR* datVersion, WCHAR* out, size_t capacity) {
  if (!out || capacity == 0) return;
  size_t n = 0;
  auto put = [&](WCHAR c) {
    // One unit stays free for the terminator: with capacity 4, what would be 1.4.5 stops after
    // three characters and becomes 1.4.
    if (n + 1 >= capacity) return false;
    out[n++] = c;
    return true;
  };
  out[0] = 0;
  for (const WCHAR* p = engineVersion; p && *p && *p != u'.'; ++p) {
    if (!put(*p)) break;
  }
  bool room = put(u'.');
  int dots = 0;
  for (const WCHAR* p = datVersion; room && p && *p; ++p) {
    if (*p == u'.' && ++dots == 2) break;
    room = put(*p);
  }
  out[n] = 0;
}
