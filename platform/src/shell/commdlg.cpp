// The save dialog and the folder chooser: modal, answered through the harness with a path
// or a cancel, their arguments shown and logged.
#include <stdlib.h>

#include <string>

#include "harness/ui_modal.h"
#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"

// Each dialog here fills a UiModal and hands it to UiModalRun, which comes back with text or a
// cancel. The accept callback checks the answer and also rewrites it, so the code after the run
// works on the completed path. The save dialog writes that path into the caller's buffer and keeps
// its failure code per thread. The folder chooser returns a heap block instead, which
// SHGetPathFromIDListW reads and SHFree releases.
struct _ITEMIDLIST {
  uint32_t magic;
  WCHAR path[MAX_PATH];
};

namespace {

// Stamped by SHBrowseForFolderW, checked by SHGetPathFromIDListW and cleared by SHFree.
constexpr uint32_t kListMagic = 0x4C444946;  // "FIDL"
// Pairs of a save dialog's filter shown at most.
constexpr int kMaxFilterPairs = 16;

// Reset at the start of each GetSaveFileNameW, so after a FALSE return a zero means the dialog was
// cancelled.
thread_local DWORD t_dialogError = 0;

bool IsFolder(const std::u16string& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The root keeps its backslash: "\a.txt" gives "\", "\docs\a.txt" gives "\docs", and a bare name
// gives an empty string.
std::u16string FolderOf(const std::u16string& p) {
  size_t cut = p.find_last_of(u"\\/");
  if (cut == std::u16string::npos) return std::u16string();
  return cut == 0 ? std::u16string(u"\\") : p.substr(0, cut);
}

// "All files|(*)|..." from the double-terminated list, bounded.
std::u16string FilterText(LPCWSTR f) {
  std::u16string out;
  if (!f) return out;
  // An empty string ends the list. "All\0*.*\0\0" becomes "All|*.*".
  for (int i = 0; i < kMaxFilterPairs * 2 && *f; ++i) {
    size_t n = 0;
    while (f[n] && n < MAX_PATH) ++n;
    if (!out.empty()) out += u"|";
    out.append(f, n);
    if (f[n]) break;  // over-long part: stop rather than read on
    f += n + 1;
  }
  return out;
}

std::string OfnFlags(DWORD f) {
  std::string s;
  auto add = [&](DWORD bit, const char* name) {
    if (f & bit) s += (s.empty() ? "" : "|") + std::string(name);
    // Named bits are cleared as they are printed, so what is left in f is the unnamed rest, shown
    // as one hex number.
    f &= ~bit;
  };
  add(OFN_OVERWRITEPROMPT, "OFN_OVERWRITEPROMPT");
  add(OFN_HIDEREADONLY, "OFN_HIDEREADONLY");
  add(OFN_PATHMUSTEXIST, "OFN_PATHMUSTEXIST");
  add(OFN_FILEMUSTEXIST, "OFN_FILEMUSTEXIST");
  add(OFN_EXPLORER, "OFN_EXPLORER");
  if (f) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", (unsigned)f);
    s += (s.empty() ? "" : "|") + std::string(buf);
  }
  return s.empty() ? "0" : s;
}

std::string PathName(const UiAnswer& a) { return a.hasText ? UiQuote(a.text) : std::string("cancel"); }

}  // namespace

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  t_dialogError = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    t_dialogError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_dialogError = FNERR_INVALIDFILENAME;
    return FALSE;
  }
  // The scan stops at nMaxFile, so a buffer without a terminator is not read past its end.
  size_t have = 0;
  while (have < ofn->nMaxFile && ofn->lpstrFile[have]) ++have;
  std::u16string proposed(ofn->lpstrFile, have);
  std::u16string initial = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : u"";
  std::u16string ext = ofn->lpstrDefExt ? ofn->lpstrDefExt : u"";
  if (initial.size() >= MAX_PATH) initial.resize(MAX_PATH);
  if (ext.size() > 16) ext.resize(16);
  UiModal m;
  m.kind = PLAT_UI_SAVE;
  m.owner = ofn->hwndOwner;
  m.caption = ofn->lpstrTitle ? ofn->lpstrTitle : u"";
  m.text = proposed;
  m.style = ofn->Flags;
  m.screen = "owner=" + UiHandle(ofn->hwndOwner) + " file=" + UiQuote(proposed) + " folder=" + UiQuote(initial) +
             " filter=" + UiQuote(FilterText(ofn->lpstrFilter)) + " ext=" + UiQuote(ext) +
             " size=" + std::to_string(ofn->nMaxFile) + " flags=" + OfnFlags(ofn->Flags);
  DWORD flags = ofn->Flags;
  // The captures are copies, so the callback does not reach back into the caller's structure. With
  // folder "\docs" and extension "txt", the answer "note" becomes "\docs\note.txt".
  m.accept = [initial, ext, flags](UiAnswer& a, std::string* why) {
    if (!a.hasText) return true;  // cancel
    std::u16string p = a.text;
    if (p.empty()) {
      *why = "empty file name";
      return false;
    }
    if (p[0] != u'\\') p = (initial.empty() || initial.back() == u'\\' ? initial : initial + u"\\") + p;
    size_t slash = p.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? p : p.substr(slash + 1);
    if (name.empty()) {
      *why = "no file name";
      return false;
    }
    // Only the last path part is searched for a dot, so "\a.b\note" still gets the default
    // extension.
    if (name.find(u'.') == std::u16string::npos && !ext.empty()) p += u"." + ext;
    if ((flags & OFN_PATHMUSTEXIST) && !IsFolder(FolderOf(p))) {
      *why = "the folder does not exist";
      return false;
    }
    a.text = p;
    return true;
  };
  m.name = PathName;
  UiModalResult r = UiModalRun(m);
  if (!r.answered || !r.answer.hasText) return FALSE;  // cancelled: no extended error
  const std::u16string& p = r.answer.text;
  // The extra unit is the terminator: a path of 259 units needs nMaxFile of at least 260.
  if (p.size() + 1 > ofn->nMaxFile) {
    t_dialogError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  // Replacing an existing file is only logged here; the call still succeeds.
  if ((ofn->Flags & OFN_OVERWRITEPROMPT) && GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES)
    UiLog("save " + std::to_string(m.seq) + " replaces " + UiQuote(p));
  WStrCopyN(ofn->lpstrFile, p.c_str(), p.size() + 1);
  size_t slash = p.find_last_of(u"\\/");
  size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = p.find_last_of(u'.');
  ofn->nFileOffset = (WORD)nameAt;
  // For "\docs\a.txt" the name offset is 6 and the extension offset 8. A dot in a folder name does
  // not count, and without an extension the offset points at the terminator.
  ofn->nFileExtension = (WORD)(dot != std::u16string::npos && dot >= nameAt ? dot + 1 : p.size());
  return TRUE;
}

DWORD CommDlgExtendedError(void) { return t_dialogError; }

LPITEMIDLIST SHBrowseForFolderW(LPBROWSEINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  UiModal m;
  m.kind = PLAT_UI_FOLDER;
  m.owner = info->hwndOwner;
  m.caption = info->lpszTitle ? info->lpszTitle : u"";
  m.text = u"\\";
  m.style = info->ulFlags;
  m.screen = "owner=" + UiHandle(info->hwndOwner) + " title=" + UiQuote(m.caption) + " start=\"\\\\\"";
  m.accept = [](UiAnswer& a, std::string* why) {
    if (!a.hasText) return true;
    // The length limit leaves room for the terminator in the list's path array.
    if (a.text.empty() || a.text[0] != u'\\' || a.text.size() >= MAX_PATH) {
      *why = "not a device folder path";
      return false;
    }
    while (a.text.size() > 1 && a.text.back() == u'\\') a.text.pop_back();
    if (!IsFolder(a.text)) {
      *why = "the folder does not exist";
      return false;
    }
    return true;
  };
  m.name = PathName;
  UiModalResult r = UiModalRun(m);
  if (!r.answered || !r.answer.hasText) return nullptr;
  // Allocated with calloc because SHFree releases it with free.
  _ITEMIDLIST* list = (_ITEMIDLIST*)calloc(1, sizeof(_ITEMIDLIST));
  if (!list) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  list->magic = kListMagic;
  WStrCopyN(list->path, r.answer.text.c_str(), MAX_PATH);
  if (info->pszDisplayName) {
    std::u16string p = r.answer.text;
    size_t cut = p.find_last_of(u'\\');
    // The display name is the last path part, "sub" for "\docs\sub"; the root has none and shows
    // as "\".
    std::u16string name = (cut == std::u16string::npos || p.size() == 1) ? p : p.substr(cut + 1);
    WStrCopyN(info->pszDisplayName, name.c_str(), MAX_PATH);
  }
  return list;
}

// No buffer size is passed, so path must have room for MAX_PATH units.
BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path) {
  if (!list || !path || list->magic != kListMagic) return FALSE;
  WStrCopyN(path, list->path, MAX_PATH);
  return TRUE;
}

void SHFree(LPVOID p) {
  if (!p) return;
  _ITEMIDLIST* list = (_ITEMIDLIST*)p;
  list->magic = 0;
  free(p);
}
