// System information: device id, platform and product version, language, power and
// battery, host name and the network probe.
#include "cmn_internal.h"

#include <stdio.h>
#include <string.h>
#include "qnzplat/sockets.h"

namespace {

// Wraps system queries so that each answers through an output argument or buffer and returns 0 or
// -1, with a last-error code set on many of the failures. The battery check first asks for the
// power source and reads the charge only when the device is not on AC power. The network probe
// looks for an open RAS connection first and sends a broadcast ping only when it finds none. In
// both of these the return value tells whether the question could be answered, and the answer
// itself is in the output argument.
struct CmnLanguage {
  LANGID id;
  const char* code;
};
const CmnLanguage kCmnLanguages[] = {
    {0x0809, "ENG"}, {0x040C, "FRA"}, {0x0407, "DEU"}, {0x0410, "ITA"}, {0x040A, "SPA"},
    {0x041D, "SWE"}, {0x0409, "ENU"}, {0x0406, "DAN"}, {0x0413, "DUT"}, {0x0804, "CHI"},
};

const CmnVersion kProductVersion = {1, 2, 0, 23};

// 2 on AC power, 1 otherwise; -1 when the power status is not available.
int CmnGetPowerSource(void) {
  SYSTEM_POWER_STATUS_EX2 status;
  memset(&status, 0, sizeof(status));
  // TRUE asks for current values from the battery driver instead of cached ones.
  if (GetSystemPowerStatusEx2(&status, sizeof(status), TRUE) == 0) {
    CmnSetLastError(CMN_ERR_POWER_STATUS);
    return -1;
  }
  // Everything but a reported AC line counts as battery, including backup power and an unknown
  // line state.
  return status.ACLineStatus == AC_LINE_ONLINE ? 2 : 1;
}

// 0 to 100; -1 when the system does not report it.
int CmnGetBatteryPercent(void) {
  SYSTEM_POWER_STATUS_EX2 status;
  memset(&status, 0, sizeof(status));
  // The system reports an unknown charge as 255, so a value above 100 is treated as a failed
  // reading.
  if (GetSystemPowerStatusEx2(&status, sizeof(status), TRUE) == 0 || status.BatteryLifePercent > 100) {
    CmnSetLastError(CMN_ERR_BATTERY_PERCENT);
    return -1;
  }
  return status.BatteryLifePercent;
}

// Returns 0 once the echo has been sent, whether or not a reply came; *unavailable holds the
// outcome. On -1 *unavailable is not written.
int CmnPingBroadcast(int* unavailable) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) {
    CmnSetLastError(CMN_ERR_NETWORK_PROBE);
    return -1;
  }
  // Stays -1 unless the echo is sent, so the setup failures below share one cleanup path that also
  // balances WSAStartup with WSACleanup.
  int result = -1;
  HANDLE icmp = IcmpCreateFile();
  uint8_t* payload = static_cast<uint8_t*>(CmnAlloc(CMN_ICMP_PAYLOAD_BYTES));
  uint8_t* reply = static_cast<uint8_t*>(CmnAlloc(CMN_ICMP_REPLY_BYTES));
  if (icmp && icmp != INVALID_HANDLE_VALUE && payload && reply) {
    // The address with all bits set is the limited broadcast, so one reply from any host on the
    // local network is enough. Zero replies, by timeout or by error, count as unavailable.
    DWORD replies = IcmpSendEcho(icmp, 0xFFFFFFFFu, payload, CMN_ICMP_PAYLOAD_BYTES, nullptr, reply,
                                 CMN_ICMP_REPLY_BYTES, CMN_ICMP_TIMEOUT_MS);
    *unavailable = replies ? 0 : 1;
    result = 0;
  } else {
    CmnSetLastError(CMN_ERR_NETWORK_PROBE);
  }
  if (icmp && icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(icmp);
  CmnFree(payload);
  CmnFree(reply);
  WSACleanup();
  return result;
}

}  // namespace

int CmnGetDeviceId(char* buffer, int size) {
  alignas(8) uint8_t record[CMN_DEVICE_ID_RECORD_SIZE];
  memset(record, 0, sizeof(record));
  DEVICE_ID* id = reinterpret_cast<DEVICE_ID*>(record);
  // The driver call expects the size of the whole record here, not just that of the DEVICE_ID
  // header.
  id->dwSize = sizeof(record);
  DWORD returned = 0;
  if (!buffer || size <= 0 || !KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, record, sizeof(record), &returned))
    goto fail;
  {
    // The offsets and lengths come from the driver, so they are added in 64 bits: 0xFFFFFFF0 +
    // 0x20 would wrap to 0x10 in 32 bits and pass the check below.
    uint64_t presetEnd = (uint64_t)id->dwPresetIDOffset + id->dwPresetIDBytes;
    uint64_t platformEnd = (uint64_t)id->dwPlatformIDOffset + id->dwPlatformIDBytes;
    if (presetEnd > sizeof(record) || platformEnd > sizeof(record) || id->dwPresetIDOffset < sizeof(DEVICE_ID) ||
        id->dwPlatformIDOffset < sizeof(DEVICE_ID) || id->dwPresetIDBytes + id->dwPlatformIDBytes == 0)
      goto fail;
    // Two digits per byte of both ranges, at most the whole record.
    WCHAR text[CMN_DEVICE_ID_RECORD_SIZE * 2 + 1];
    size_t n = 0;
    const char* hex = "0123456789ABCDEF";
    for (DWORD i = 0; i < id->dwPresetIDBytes; ++i) {
      uint8_t b = record[id->dwPresetIDOffset + i];
      text[n++] = (WCHAR)hex[b >> 4];
      text[n++] = (WCHAR)hex[b & 15];
    }
    for (DWORD i = 0; i < id->dwPlatformIDBytes; ++i) {
      uint8_t b = record[id->dwPlatformIDOffset + i];
      text[n++] = (WCHAR)hex[b >> 4];
      text[n++] = (WCHAR)hex[b & 15];
    }
    text[n] = 0;
    // A buffer too small for all the digits gets the leading ones, and the call still returns 0.
    CmnWideToUtf8(buffer, text, size);
    return 0;
  }
fail:
  CmnSetLastError(CMN_ERR_DEVICE_ID);
  return -1;
}

// The buffer holds CMN_PLATFORM_INFO_SIZE bytes: the platform type in the first
// CMN_PLATFORM_TYPE_SIZE, then the OS version text cut to the rest.
int CmnGetPlatformInfo(char* buffer) {
  if (!buffer) return -1;
  memset(buffer, 0, CMN_PLATFORM_INFO_SIZE);
  WCHAR type[CMN_PLATFORM_TYPE_QUERY_UNITS];
  memset(type, 0, sizeof(type));
  if (!SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof(type), type, 0)) return -1;
  type[CMN_PLATFORM_TYPE_QUERY_UNITS - 1] = 0;
  CmnWideToUtf8(buffer, type, CMN_PLATFORM_TYPE_SIZE);
  OSVERSIONINFOW os;
  memset(&os, 0, sizeof(os));
  os.dwOSVersionInfoSize = sizeof(os);
  // A failure here returns -1 with the platform type already in the buffer.
  if (!GetVersionExW(&os)) return -1;
  os.szCSDVersion[sizeof(os.szCSDVersion) / sizeof(WCHAR) - 1] = 0;
  char servicePack[sizeof(os.szCSDVersion) / sizeof(WCHAR) * 3 + 1];  // at most 3 bytes a unit
  CmnWideToUtf8(servicePack, os.szCSDVersion, sizeof(servicePack));
  char version[sizeof(servicePack) + 40];
  snprintf(version, sizeof(version), "%u.%u.%u %s", (unsigned)os.dwMajorVersion, (unsigned)os.dwMinorVersion,
           (unsigned)os.dwBuildNumber, servicePack);
  // Cut to the room left, at a character boundary.
  size_t len = strlen(version);
  // One byte is set aside for the terminator. If the cut falls on a UTF-8 continuation byte, the
  // loop below steps back to the lead byte, and that whole character is dropped.
  const size_t room = CMN_PLATFORM_INFO_SIZE - CMN_PLATFORM_TYPE_SIZE - 1;
  if (len > room) {
    len = room;
    while (len && (static_cast<unsigned char>(version[len]) & 0xC0) == 0x80) --len;
    version[len] = 0;
  }
  memcpy(buffer + CMN_PLATFORM_TYPE_SIZE, version, strlen(version) + 1);
  return 0;
}

int CmnGetProductVersion(CmnVersion* version) {
  if (version) *version = kProductVersion;
  return 0;
}

int CmnGetLanguageCode(char* buffer, int size) {
  LANGID id = GetUserDefaultLangID();
  for (const CmnLanguage& l : kCmnLanguages) {
    if (l.id != id) continue;
    if (buffer && size > 0) snprintf(buffer, (size_t)size, "%s", l.code);
    return 0;
  }
  // An unlisted language still gets a text, such as "0x0411", although the call returns -1.
  if (buffer && size > 0) snprintf(buffer, (size_t)size, "0x%04X", (unsigned)id);
  CmnSetLastError(CMN_ERR_LANGUAGE);
  return -1;
}

int CmnGetLocalTime(CmnTimeRecord* time) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  if (time) CmnTimeFromSystem(&st, time);
  return 0;
}

int CmnGetSystemTime(CmnTimeRecord* time) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  if (time) CmnTimeFromSystem(&st, time);
  return 0;
}

int CmnIsBatteryLow(int thresholdPercent, int* low) {
  int source = CmnGetPowerSource();
  if (source < 0) return -1;
  // On AC power the charge is not read, so this case works even when the system does not report a
  // percentage.
  if (source == 2) {
    if (low) *low = 0;
    return 0;
  }
  int percent = CmnGetBatteryPercent();
  if (percent < 0) return -1;
  // The threshold itself is not low: with 20, a charge of 19 is low and 20 is not.
  if (low) *low = percent < thresholdPercent ? 1 : 0;
  return 0;
}

int CmnGetHostName(char* buffer, int size) {
  if (buffer && size > 0 && PlatGetHostName(buffer, size) == 0) {
    // Ends the text even if the name filled the whole buffer.
    buffer[size - 1] = 0;
    return 0;
  }
  CmnSetLastError(CMN_ERR_HOST_NAME);
  return -1;
}

int CmnProbeNetwork(int* unavailable) {
  if (!unavailable) {
    CmnSetLastError(CMN_ERR_NETWORK_PROBE);
    return -1;
  }
  RASCONN fixed[CMN_RAS_ENTRIES];
  memset(fixed, 0, sizeof(fixed));
  // RasEnumConnections reads the structure size from the first entry only.
  fixed[0].dwSize = sizeof(RASCONN);
  RASCONN* list = fixed;
  DWORD size = sizeof(fixed), count = 0;
  DWORD r = RasEnumConnections(list, &size, &count);
  if (r == ERROR_BUFFER_TOO_SMALL) {
    // The size just reported must hold at least one entry, because list[0] is written below, and
    // is capped to bound the allocation. A refused size falls through to the ping.
    if (size < sizeof(RASCONN) || size > CMN_RAS_LIST_MAX_BYTES) {
      r = ERROR_INVALID_DATA;
    } else {
      list = static_cast<RASCONN*>(CmnAlloc(size));
      if (!list) {
        CmnSetLastError(CMN_ERR_INTERNAL);
        return -1;
      }
      list[0].dwSize = sizeof(RASCONN);
      count = 0;
      r = RasEnumConnections(list, &size, &count);
      // Only r and count are used from here on, so the list can go at once.
      CmnFree(list);
    }
  }
  if (r == ERROR_SUCCESS && count > 0) {
    *unavailable = 0;
    return 0;
  }
  return CmnPingBroadcast(unavailable);
}
