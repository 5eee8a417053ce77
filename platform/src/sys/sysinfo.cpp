// System facts answered from the device configuration: device id, OS version, platform
// type, language, power, dial-up connections and the network echo probe.
#include "qnzplat/sysinfo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "sys/boot_internal.h"
#include "sys/device_internal.h"
#include "kernel/handles.h"
#include "qnzplat/device.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"

// Answers questions about the system from the device's settings instead of the host. Each call
// looks its setting up again and keeps no copy here, with a built-in default if the device has
// none. Calls that fill a caller's buffer check its size before writing the full answer, and some
// report the size needed. The echo probe sends nothing: it makes up a reply from the network
// settings, and its handle exists only to be checked and closed.
#define ERROR_INVALID_SIZE 632
#define IP_REQ_TIMED_OUT 11010

namespace {

// Decodes two digits per byte and refuses an odd length. After a failure out may hold the bytes
// decoded so far, so the caller has to clear it. Empty text is valid and gives no bytes.
bool ParseHex(const std::string& text, std::string* out) {
  out->clear();
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char b[3] = {text[i], text[i + 1], 0};
    char* end;
    long v = strtol(b, &end, 16);
    // strtol stops at the first character it cannot use, so for "4g" end points at the g and the
    // text is refused.
    if (*end) return false;
    out->push_back((char)v);
  }
  return true;
}

// "PRESETHEX:PLATFORMHEX" (or only the platform part).
void DeviceIdParts(std::string* preset, std::string* platform) {
  std::string v = PlatSettingString("device_id", "5155454e445241:0102030405060708090a0b0c0d0e0f10");
  size_t colon = v.find(':');
  std::string a = colon == std::string::npos ? "" : v.substr(0, colon);
  std::string b = colon == std::string::npos ? v : v.substr(colon + 1);
  // The halves are judged apart: "zz:0102" gives an empty preset and a platform part of two bytes.
  // Text without a colon is all platform part.
  if (!ParseHex(a, preset)) preset->clear();
  if (!ParseHex(b, platform)) platform->clear();
}

struct IcmpObject {
  PlatHandleObject base;
};
// The cast back holds because base is the first member of IcmpObject, so both share one address.
void CloseIcmp(PlatHandleObject* self) { delete (IcmpObject*)self; }

}  // namespace

BOOL KernelIoControl(DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned) {
  if (returned) *returned = 0;
  if (code == IOCTL_HAL_REBOOT) {
    // The request is logged and noted, then the call returns to the program as a success. Nothing
    // is restarted at this point.
    PlatDeviceLog("reboots", "reboot requested");
    PlatNoteRebootRequest();
    return TRUE;
  }
  if (code != IOCTL_HAL_GET_DEVICEID) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string preset, platform;
  DeviceIdParts(&preset, &platform);
  // The two ids follow the structure directly. The default setting has 14 and 32 digits, so 7 and
  // 16 bytes, and 23 bytes are needed beyond the structure.
  uint64_t need = sizeof(DEVICE_ID) + preset.size() + platform.size();
  if (!out || outSize < need) {
    // Callers may ask twice, first with a small buffer to learn the size. dwSize is written only
    // if the buffer can hold a DWORD.
    if (out && outSize >= sizeof(DWORD)) ((DEVICE_ID*)out)->dwSize = (DWORD)need;  // how much to ask for
    if (returned) *returned = (DWORD)need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DEVICE_ID* id = (DEVICE_ID*)out;
  id->dwSize = (DWORD)need;
  // Offsets count from the start of the structure, not from the end of the header. With a 7-byte
  // preset, the platform id starts at sizeof(DEVICE_ID) + 7.
  id->dwPresetIDOffset = sizeof(DEVICE_ID);
  id->dwPresetIDBytes = (DWORD)preset.size();
  id->dwPlatformIDOffset = (DWORD)(sizeof(DEVICE_ID) + preset.size());
  id->dwPlatformIDBytes = (DWORD)platform.size();
  memcpy((char*)out + id->dwPresetIDOffset, preset.data(), preset.size());
  memcpy((char*)out + id->dwPlatformIDOffset, platform.data(), platform.size());
  if (returned) *returned = (DWORD)need;
  return TRUE;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  unsigned major = 5, minor = 1, build = 1700;
  std::string v = PlatSettingString("os_version", "5.1.1700");
  // The number of parts read decides which are used: "5.1" gives n = 2 and so build 0, not the
  // 1700 set above.
  int n = sscanf(v.c_str(), "%u.%u.%u", &major, &minor, &build);
  if (n < 1) major = 5;
  info->dwMajorVersion = major;
  info->dwMinorVersion = n >= 2 ? minor : 0;
  info->dwBuildNumber = n >= 3 ? build : 0;
  info->dwPlatformId = VER_PLATFORM_WIN32_CE;
  std::u16string csd = PlatUtf8ToWide(PlatSettingString("os_csd", ""));
  WStrCopyN(info->szCSDVersion, csd.c_str(), 128);
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT) {
  std::string text;
  if (action == SPI_GETPLATFORMTYPE) text = PlatSettingString("platform_type", "PocketPC");
  else if (action == SPI_GETOEMINFO) text = PlatSettingString("oem_info", "Quendra Emulated Device");
  else {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The terminator counts towards the size: "PocketPC" is 8 characters, so 9 units of 2 bytes, and
  // param must be at least 18.
  std::u16string w = PlatUtf8ToWide(text);
  // param is the buffer size in bytes.
  if (!value || param < (w.size() + 1) * sizeof(WCHAR)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(value, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

LANGID GetUserDefaultLangID(void) { return (LANGID)PlatSettingInt("lang_id", 0x0409); }
LANGID GetSystemDefaultLangID(void) { return GetUserDefaultLangID(); }
// A locale id with the default sort order has the same value as its language id, so no conversion
// is needed.
LCID GetUserDefaultLCID(void) { return GetUserDefaultLangID(); }

DWORD GetSystemPowerStatusEx2(PSYSTEM_POWER_STATUS_EX2 status, DWORD length, BOOL) {
  if (!status || length == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Filled here in full and copied out at the end up to the caller's length, so a caller with a
  // shorter structure gets just its leading fields.
  SYSTEM_POWER_STATUS_EX2 s;
  memset(&s, 0, sizeof s);
  std::string power = PlatSettingString("power", "ac");
  s.BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BackupBatteryFlag = BATTERY_FLAG_UNKNOWN;
  s.BackupBatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  s.BackupBatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BackupBatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  // "battery:40" gives 40 percent and the high flag. From 34 up is high, 6 to 33 low, 0 to 5
  // critical. A value above 100 falls through to unknown.
  unsigned pct = 0;
  if (power == "ac") {
    s.ACLineStatus = AC_LINE_ONLINE;
    s.BatteryFlag = BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING;
    s.BatteryLifePercent = 100;
  } else if (sscanf(power.c_str(), "battery:%u", &pct) == 1 && pct <= 100) {
    s.ACLineStatus = AC_LINE_OFFLINE;
    s.BatteryLifePercent = (BYTE)pct;
    s.BatteryFlag = pct > 33 ? BATTERY_FLAG_HIGH : pct > 5 ? BATTERY_FLAG_LOW : BATTERY_FLAG_CRITICAL;
  } else {  // "unknown" and anything unreadable
    s.ACLineStatus = AC_LINE_UNKNOWN;
    s.BatteryFlag = BATTERY_FLAG_UNKNOWN;
    s.BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  }
  DWORD n = length < sizeof s ? length : (DWORD)sizeof s;
  memcpy(status, &s, n);
  return n;
}

DWORD RasEnumConnections(LPRASCONN conns, LPDWORD size, LPDWORD count) {
  if (!size || !count) return ERROR_INVALID_PARAMETER;
  if (conns && conns->dwSize != sizeof(RASCONNW)) return ERROR_INVALID_SIZE;
  std::vector<std::string> names;
  std::string list = PlatSettingString("ras_connections", "");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    // Empty entries are dropped, so "a,,b" gives two names and a trailing comma adds none.
    if (comma > pos) names.push_back(list.substr(pos, comma - pos));
    pos = comma + 1;
  }
  uint64_t need = (uint64_t)names.size() * sizeof(RASCONNW);
  *count = (DWORD)names.size();
  // A null buffer is a question about the size: count and size are filled in and
  // ERROR_BUFFER_TOO_SMALL is returned, even with no connections.
  if (!conns || *size < need) {
    *size = (DWORD)need;
    return names.empty() && conns ? 0 : ERROR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    conns[i].dwSize = sizeof(RASCONNW);
    // Made from the position, so the first two are 0x1000 and 0x1001. No object stands behind
    // them, and they are never zero.
    conns[i].hrasconn = (HRASCONN)(uintptr_t)(0x1000 + i);
    std::u16string w = PlatUtf8ToWide(names[i]);
    WStrCopyN(conns[i].szEntryName, w.c_str(), RAS_MaxEntryName + 1);
  }
  *size = (DWORD)need;
  return 0;
}

HANDLE IcmpCreateFile(void) {
  IcmpObject* o = new IcmpObject();
  o->base.kind = kHandleIcmp;
  o->base.close = CloseIcmp;
  HANDLE h = PlatHandleAlloc(&o->base);
  if (!h) {
    // The table did not take the object, so it is still owned here and must be freed.
    delete o;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

BOOL IcmpCloseHandle(HANDLE h) { return PlatHandleClose(h, kHandleIcmp); }

DWORD IcmpSendEcho(HANDLE h, IPAddr dest, LPVOID request, WORD requestSize, PIP_OPTION_INFORMATION, LPVOID reply,
                   DWORD replySize, DWORD) {
  PlatHandleObject* o = PlatHandleAcquire(h, kHandleIcmp);
  if (!o) return 0;
  // Acquiring only proves that the handle is open and of the right kind. The object holds no state
  // for the probe, so it is released at once.
  PlatHandleRelease(o);
  // The system's rule asks for 8 bytes beyond the echoed data, room for an ICMP error message. A
  // 32-byte request needs the structure plus 40. The sum is made in 64 bits so it cannot wrap.
  if (!reply || (uint64_t)replySize < (uint64_t)sizeof(ICMP_ECHO_REPLY) + requestSize + 8) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (PlatSettingString("network", "up") != "up") {
    SetLastError(IP_REQ_TIMED_OUT);
    return 0;
  }
  ICMP_ECHO_REPLY* r = (ICMP_ECHO_REPLY*)reply;
  memset(r, 0, sizeof *r);
  r->Address = dest;
  r->Status = IP_SUCCESS;
  r->RoundTripTime = (ULONG)PlatSettingInt("network_rtt", 10);
  r->DataSize = requestSize;
  // Points into the caller's own buffer right behind the structure, so the data lives as long as
  // that buffer.
  r->Data = (char*)reply + sizeof(ICMP_ECHO_REPLY);
  if (request && requestSize) memcpy(r->Data, request, requestSize);
  return 1;
}
