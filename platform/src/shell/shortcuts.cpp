// Special folders and shortcut files through the device's file system.
#include "qnzplat/shortcuts.h"

#include <string>

#include "shell/shortcut_file.h"
#include "qnzplat/files.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"

namespace {

// Maps folder ids to fixed device paths and stores a link as a small text file. SHCreateShortcut
// writes what ShortcutFormat yields, and SHGetShortcutTarget reads it back through ShortcutParse,
// so both sides share one text form. No state is kept between calls; failures return FALSE, with
// the reason left in the last error.
struct SpecialFolder {
  int csidl;
  const WCHAR* path;
};
const SpecialFolder kFolders[] = {
    {CSIDL_PROGRAMS, u"\\Windows\\Start Menu\\Programs"},
    {CSIDL_PERSONAL, u"\\My Documents"},
    {CSIDL_STARTUP, u"\\Windows\\StartUp"},
    {CSIDL_WINDOWS, u"\\Windows"},
    {CSIDL_PROGRAM_FILES, u"\\Program Files"},
};

// Makes every folder of path that is missing.
bool MakeFolders(const std::u16string& path) {
  // Starts at 1 so the leading backslash gives no empty part. "\\Windows\\StartUp" yields
  // "\\Windows" at 8 and the whole path at 16, parents first.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != u'\\') continue;
    std::u16string part = path.substr(0, pos);
    DWORD a = GetFileAttributesW(part.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

}  // namespace

BOOL SHGetSpecialFolderPath(HWND, LPWSTR path, int csidl, BOOL create) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const SpecialFolder& f : kFolders) {
    if (f.csidl != csidl) continue;
    if (create && !MakeFolders(f.path)) return FALSE;
    // The caller's buffer must hold MAX_PATH units. Without create the path is returned even if
    // the folder does not exist.
    WStrCopyN(path, f.path, MAX_PATH);
    return TRUE;
  }
  path[0] = 0;
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL SHCreateShortcut(LPWSTR shortcut, LPWSTR target) {
  if (!shortcut || !target || !target[0] || WStrLen(target) > PLAT_SHORTCUT_TARGET_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string data = ShortcutFormat(target);
  // CREATE_NEW makes an existing shortcut an error instead of overwriting it.
  HANDLE f = CreateFileW(shortcut, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  BOOL ok = WriteFile(f, data.data(), (DWORD)data.size(), &written, nullptr) && written == data.size();
  // Saved at once, because CloseHandle and DeleteFileW can change the last error. A short write
  // may leave it 0, hence the fallback below.
  DWORD err = GetLastError();
  CloseHandle(f);
  if (!ok) {
    DeleteFileW(shortcut);  // never leave half a shortcut
    SetLastError(err ? err : ERROR_WRITE_FAULT);
  }
  return ok;
}

BOOL SHGetShortcutTarget(LPCWSTR shortcut, LPWSTR target, int units) {
  if (!shortcut || !target || units <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  target[0] = 0;
  HANDLE f = CreateFileW(shortcut, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return FALSE;
  std::string data;
  char buf[1024];
  DWORD got = 0;
  bool ok = true;
  // Exactly 4096 bytes pass, as four full reads and then an empty one; one byte more ends the loop
  // as a failure.
  while (ok) {
    if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) ok = false;
    else if (got == 0) break;
    else if (data.size() + got > kShortcutFileMaxBytes) ok = false;
    else data.append(buf, got);
  }
  CloseHandle(f);
  std::u16string text;
  if (!ok || !ShortcutParse(data, &text)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // units counts the terminator: a text of 10 units needs 11. A longer text is refused, not cut.
  if (text.size() + 1 > (size_t)units) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  WStrCopyN(target, text.c_str(), (size_t)units);
  return TRUE;
}
