// Telephony line calls over the device's one phone line: line applications and open lines
// are process-local records; the radio state is the device setting `radio`, read at each
// call so a change made from outside is seen at once.
#include "qnzplat/tapi.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "qnzplat/kernel.h"
#include "sys/device_internal.h"

namespace {

// Keeps two maps under one lock, applications by id and open lines by id with the application each
// belongs to, and answers the line calls from them. A caller registers with lineInitializeEx,
// opens lines under the id it gets, and ends with lineShutdown, which also drops the lines it left
// open. Each call checks its handle against the maps, so an unknown or already closed id gets an
// error code. Success is 0.
constexpr DWORD kLowestApiVersion = 0x00010004;
constexpr DWORD kLineDevices = 1;
constexpr size_t kMaxLineApps = 64;
constexpr size_t kMaxOpenLines = 64;

struct LineApp {
  HANDLE event = nullptr;  // made for the event option, closed at shutdown
};

struct Lines {
  std::mutex lock;
  std::unordered_map<DWORD, LineApp> apps;
  std::unordered_map<DWORD, HLINEAPP> lines;  // line -> its application
  DWORD next = 1;
};

Lines& State() {
  static Lines* s = new Lines();  // never torn down: calls may come during exit
  return *s;
}

// Needs the lock held by the caller. The counter skips 0 when it wraps, so 0 is never handed out
// as a handle.
DWORD NextId(Lines& s) {
  DWORD id = s.next++;
  if (s.next == 0) s.next = 1;
  return id;
}

// Only the exact text `off` turns the radio off; whatever else comes back counts as on.
bool RadioOn() { return PlatSettingString("radio", "on") != "off"; }

}  // namespace

LONG lineInitializeEx(LPHLINEAPP app, HINSTANCE, LINECALLBACK callback, LPCWSTR appName, LPDWORD numDevs,
                      LPDWORD apiVersion, LPLINEINITIALIZEEXPARAMS params) {
  if (!app || !numDevs || !apiVersion) return LINEERR_INVALPOINTER;
  if (appName && !*appName) return LINEERR_INVALAPPNAME;
  if (*apiVersion < kLowestApiVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  DWORD option = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
  if (params) {
    // The size is checked before the other fields are touched, because a smaller structure may not
    // hold them.
    if (params->dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS)) return LINEERR_STRUCTURETOOSMALL;
    option = params->dwOptions;
    params->dwNeededSize = params->dwUsedSize = (DWORD)sizeof(LINEINITIALIZEEXPARAMS);
  }
  if (option != LINEINITIALIZEEXOPTION_USEHIDDENWINDOW && option != LINEINITIALIZEEXOPTION_USEEVENT &&
      option != LINEINITIALIZEEXOPTION_USECOMPLETIONPORT)
    return LINEERR_INVALPARAM;
  // A hidden-window application needs its callback; no events are ever sent to it.
  if (option == LINEINITIALIZEEXOPTION_USEHIDDENWINDOW && !callback) return LINEERR_INVALPOINTER;
  // A known option that is not offered, so it gets a different error from the unknown values
  // refused above.
  if (option == LINEINITIALIZEEXOPTION_USECOMPLETIONPORT) return LINEERR_OPERATIONFAILED;
  LineApp a;
  if (option == LINEINITIALIZEEXOPTION_USEEVENT) {
    // Manual-reset and initially unsignalled. It is made before the lock is taken, so the limit
    // check below has to close it again when it refuses the application.
    a.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!a.event) return LINEERR_NOMEM;
  }
  Lines& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.apps.size() >= kMaxLineApps) {
    if (a.event) CloseHandle(a.event);
    return LINEERR_NOMEM;
  }
  DWORD id = NextId(s);
  s.apps[id] = a;
  // The caller only borrows the handle: the record keeps it and lineShutdown closes it.
  if (params && a.event) params->Handles.hEvent = a.event;
  *app = id;
  *numDevs = kLineDevices;
  // A caller that asks for a newer version is lowered to the current one, whereas lineOpen refuses
  // such a version.
  if (*apiVersion > TAPI_CURRENT_VERSION) *apiVersion = TAPI_CURRENT_VERSION;
  return 0;
}

LONG lineShutdown(HLINEAPP app) {
  HANDLE event = nullptr;
  {
    Lines& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.apps.find(app);
    if (it == s.apps.end()) return LINEERR_INVALAPPHANDLE;
    event = it->second.event;
    s.apps.erase(it);
    // Lines go in the same locked step as their application, so no line is left pointing to an
    // erased one.
    for (auto l = s.lines.begin(); l != s.lines.end();) l = l->second == app ? s.lines.erase(l) : std::next(l);
  }
  if (event) CloseHandle(event);
  return 0;
}

LONG lineOpen(HLINEAPP app, DWORD deviceId, LPHLINE line, DWORD apiVersion, DWORD, DWORD_PTR_T, DWORD privileges,
              DWORD, LPLINECALLPARAMS) {
  Lines& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.apps.count(app)) return LINEERR_INVALAPPHANDLE;
  if (!line) return LINEERR_INVALPOINTER;
  if (deviceId >= kLineDevices) return LINEERR_BADDEVICEID;
  if (apiVersion < kLowestApiVersion || apiVersion > TAPI_CURRENT_VERSION) return LINEERR_INCOMPATIBLEAPIVERSION;
  const DWORD known = LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
  // At least one privilege is required, and a single unknown bit fails the whole call.
  if (privileges == 0 || (privileges & ~known)) return LINEERR_INVALPRIVSELECT;
  if (s.lines.size() >= kMaxOpenLines) return LINEERR_NOMEM;
  DWORD id = NextId(s);
  s.lines[id] = app;
  *line = id;
  return 0;
}

LONG lineClose(HLINE line) {
  Lines& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.lines.erase(line) ? 0 : LINEERR_INVALLINEHANDLE;
}

LONG lineGetEquipmentState(HLINE line, LPDWORD equipState, LPDWORD radioSupport) {
  {
    Lines& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.lines.count(line)) return LINEERR_INVALLINEHANDLE;
  }
  // The handle is judged before the pointers, so a bad line with null pointers reports the line.
  if (!equipState || !radioSupport) return LINEERR_INVALPOINTER;
  bool on = RadioOn();
  *equipState = on ? LINEEQUIPSTATE_FULL : LINEEQUIPSTATE_MINIMUM;
  *radioSupport = on ? LINERADIOSUPPORT_ON : LINERADIOSUPPORT_OFF;
  return 0;
}
