// A stand-in for the updater the launcher hands over to: it records that it ran, clears
// DoUpdate, and starts the launcher again, as an updater does once it is done.
#include <string>

#include "qnzplat/platform.h"

namespace {

const WCHAR kProductKey[] = u"SOFTWARE\\Orvane\\Quendra Mobile";
const WCHAR kLauncherMutex[] = u"{B09F88BD-3B6F-4ce5-8F25-3E6D7D880D9D}";

// The launcher that started us ends right after; a new one started before it is gone would
// take itself for a second instance.
void WaitLauncherGone() {
  for (int i = 0; i < 100; ++i) {
    HANDLE m = CreateMutexW(nullptr, FALSE, kLauncherMutex);
    const bool existed = m && GetLastError() == ERROR_ALREADY_EXISTS;
    if (m) CloseHandle(m);
    if (!existed) return;
    Sleep(100);
  }
}

int UpdaterMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  PlatDeviceLog("qnwupdate", ("started pid " + std::to_string(GetCurrentProcessId())).c_str());
  HKEY k;
  WCHAR dir[MAX_PATH] = u"\\Program Files\\OQNW\\";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
    DWORD zero = 0, type = 0, size = sizeof dir - sizeof(WCHAR);
    RegSetValueExW(k, u"DoUpdate", 0, REG_DWORD, (const BYTE*)&zero, sizeof zero);
    if (RegQueryValueExW(k, u"InstallDir", nullptr, &type, (BYTE*)dir, &size) != ERROR_SUCCESS || type != REG_SZ)
      WStrCopyN(dir, u"\\Program Files\\OQNW\\", MAX_PATH);
    dir[MAX_PATH - 1] = 0;
    RegCloseKey(k);
  }
  size_t n = WStrLen(dir);
  if (n && dir[n - 1] != u'\\') WStrCat(dir, MAX_PATH, u"\\");
  WStrCat(dir, MAX_PATH, u"QNZLauncher.exe");
  WaitLauncherGone();
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(dir, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
    CloseHandle(pi.hProcess);
    PlatDeviceLog("qnwupdate", "done; launcher started again");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return PlatRunWinMain(argc, argv, UpdaterMain); }
