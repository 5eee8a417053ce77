// Path routines of the shell library: shortening a path to a width, and whether a path
// of the device exists.
#include <string>

#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "shell/shell_limits.h"

namespace {

// Width of a text in the fixed metric of the headless screen.
long Width(const std::u16string& s) { return (long)s.size() * kShellCharWidth; }

}  // namespace

BOOL PathCompactPathW(HANDLE, LPWSTR path, UINT width) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t n = WStrLen(path);
  if (n >= MAX_PATH) n = MAX_PATH - 1;  // a path buffer holds MAX_PATH units
  std::u16string p(path, n);
  if (Width(p) <= (long)width) return TRUE;
  size_t cut = p.find_last_of(u"\\/");
  std::u16string name = cut == std::u16string::npos ? p : p.substr(cut + 1);
  std::u16string folder = cut == std::u16string::npos ? std::u16string() : p.substr(0, cut);
  std::u16string sep = cut == std::u16string::npos ? std::u16string() : p.substr(cut, 1);
  std::u16string out;
  // The folder gives way first: its start is kept as far as it fits before "...\name".
  if (!folder.empty()) {
    for (size_t k = folder.size(); k-- > 0 && out.empty();) {
      std::u16string c = folder.substr(0, k) + u"..." + sep + name;
      if (Width(c) <= (long)width) out = c;
    }
  }
  // Then the end of the name.
  if (out.empty()) {
    for (size_t k = name.size(); k-- > 0 && out.empty();) {
      std::u16string c = name.substr(0, k) + u"...";
      if (Width(c) <= (long)width) out = c;
    }
  }
  if (out.empty()) out = std::u16string(u"...").substr(0, (size_t)(width / kShellCharWidth));
  WStrCopyN(path, out.c_str(), out.size() + 1);
  return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path || !*path) return FALSE;
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}
