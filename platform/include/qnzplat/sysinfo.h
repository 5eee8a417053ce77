// System facts, each answered from the device configuration so tests can set them.
#pragma once
#include "types.h"

#define IOCTL_HAL_GET_DEVICEID 0x01010054
#define IOCTL_HAL_REBOOT 0x0101003C

// The fixed head of a variable-length answer: both identifiers follow it in the same buffer, and
// each offset counts bytes from the start of this structure. The five fields take 20 bytes, so the
// buffer must be larger than that.
typedef struct _DEVICE_ID {
  DWORD dwSize;
  DWORD dwPresetIDOffset;
  DWORD dwPresetIDBytes;
  DWORD dwPlatformIDOffset;
  DWORD dwPlatformIDBytes;
} DEVICE_ID, *PDEVICE_ID;

// The caller sets dwOSVersionInfoSize to the structure's size before calling GetVersionExW. With
// 2-byte units that is 5 * 4 + 128 * 2 = 276 bytes.
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;  // 3 on this system
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;
#define VER_PLATFORM_WIN32_CE 3

#define SPI_GETPLATFORMTYPE 257
#define SPI_GETOEMINFO 258

#define AC_LINE_OFFLINE 0x00
#define AC_LINE_ONLINE 0x01
#define AC_LINE_BACKUP_POWER 0x02
#define AC_LINE_UNKNOWN 0xFF
#define BATTERY_FLAG_HIGH 0x01
#define BATTERY_FLAG_LOW 0x02
#define BATTERY_FLAG_CRITICAL 0x04
#define BATTERY_FLAG_CHARGING 0x08
#define BATTERY_FLAG_NO_BATTERY 0x80
// Has every flag bit set, so compare with it before testing single bits: 0xFF &
// BATTERY_FLAG_CHARGING is 0x08 and would read as charging.
#define BATTERY_FLAG_UNKNOWN 0xFF
#define BATTERY_PERCENTAGE_UNKNOWN 0xFF
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFFu

// The reserved bytes fill each group of byte fields up to four, which puts BatteryLifeTime at
// offset 4 and BackupBatteryLifeTime at 16 without hidden padding. Only the tail is padded, from
// 53 to 56 bytes.
typedef struct _SYSTEM_POWER_STATUS_EX2 {
  BYTE ACLineStatus;
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE Reserved1;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
  BYTE Reserved2;
  BYTE BackupBatteryFlag;
  BYTE BackupBatteryLifePercent;
  BYTE Reserved3;
  DWORD BackupBatteryLifeTime;
  DWORD BackupBatteryFullLifeTime;
  DWORD BatteryVoltage;
  DWORD BatteryCurrent;
  DWORD BatteryAverageCurrent;
  DWORD BatteryAverageInterval;
  DWORD BatterymAHourConsumed;
  DWORD BatteryTemperature;
  DWORD BackupBatteryVoltage;
  BYTE BatteryChemistry;
} SYSTEM_POWER_STATUS_EX2, *PSYSTEM_POWER_STATUS_EX2;

#define RAS_MaxEntryName 20
#define RAS_MaxDeviceName 32
typedef HANDLE HRASCONN;
// hrasconn is pointer-sized, so the record's size differs between 32-bit and 64-bit builds; take
// dwSize from sizeof. The name array has one unit beyond RAS_MaxEntryName for the terminator.
typedef struct tagRASCONNW {
  DWORD dwSize;
  HRASCONN hrasconn;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
} RASCONNW, *LPRASCONNW;
#define RASCONN RASCONNW
#define LPRASCONN LPRASCONNW

typedef ULONG IPAddr;
typedef struct ip_option_information {
  BYTE Ttl;
  BYTE Tos;
  BYTE Flags;
  BYTE OptionsSize;
  BYTE* OptionsData;
} IP_OPTION_INFORMATION, *PIP_OPTION_INFORMATION;
// A reply buffer needs room for this record plus the echoed data that Data points to.
typedef struct icmp_echo_reply {
  IPAddr Address;
  ULONG Status;
  ULONG RoundTripTime;
  WORD DataSize;
  WORD Reserved;
  PVOID Data;
  IP_OPTION_INFORMATION Options;
} ICMP_ECHO_REPLY, *PICMP_ECHO_REPLY;
#define IP_SUCCESS 0

PLAT_BEGIN_DECLS

PLAT_API BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);
PLAT_API BOOL GetVersionExW(LPOSVERSIONINFOW info);
PLAT_API BOOL SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT winIni);
PLAT_API LANGID GetUserDefaultLangID(void);
PLAT_API LANGID GetSystemDefaultLangID(void);
PLAT_API LCID GetUserDefaultLCID(void);
PLAT_API DWORD GetSystemPowerStatusEx2(PSYSTEM_POWER_STATUS_EX2 status, DWORD length, BOOL update);
// ERROR_BUFFER_TOO_SMALL (603) with the size needed when the buffer is short.
PLAT_API DWORD RasEnumConnections(LPRASCONN conns, LPDWORD size, LPDWORD count);
PLAT_API HANDLE IcmpCreateFile(void);
PLAT_API BOOL IcmpCloseHandle(HANDLE h);
// Answered by the device configuration (network up: one reply; down: 0 replies).
PLAT_API DWORD IcmpSendEcho(HANDLE h, IPAddr dest, LPVOID request, WORD requestSize, PIP_OPTION_INFORMATION options,
                            LPVOID reply, DWORD replySize, DWORD timeout);

PLAT_END_DECLS
