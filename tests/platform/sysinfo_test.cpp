// Time and system facts answered from the device configuration.
#include <time.h>

#include <string>

#include "qnzplat/sockets.h"
#include "test_device.h"

namespace {

// Checks time conversion and formatting on their own, then the system facts that a device answers
// from its settings. The DeviceFacts tests change a setting, mostly through PlatSetDeviceSetting,
// and expect the next query in the same process to show it without attaching again. Each of them
// has its own fresh device, so settings do not carry over between tests. ToUnix turns system times
// into plain seconds for the clock test.
class DeviceFacts : public DeviceTest {};

TEST(TimeConversions, SystemTimeFileTimeRoundTripAndInvalidFields) {
  // The third field is the day of the week. It is given as 0 although the date is a Thursday, so
  // the 4 that comes back must have been computed from the date.
  SYSTEMTIME st = {2024, 2, 0, 29, 23, 59, 58, 999};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(2024, back.wYear);
  EXPECT_EQ(2, back.wMonth);
  EXPECT_EQ(29, back.wDay);
  EXPECT_EQ(4, back.wDayOfWeek);  // a Thursday
  EXPECT_EQ(999, back.wMilliseconds);
  // File times count from this moment, so both halves must be zero.
  SYSTEMTIME epoch = {1601, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  EXPECT_EQ(0u, ft.dwLowDateTime);
  EXPECT_EQ(0u, ft.dwHighDateTime);
  // Each row breaks one rule: day past the month's end, month 13, day 0, hour 24, minute 60,
  // millisecond 1000, and a date before the count begins.
  const SYSTEMTIME invalid[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
      {2024, 13, 0, 1, 0, 0, 0, 0},  {2024, 4, 0, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0},  {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
      {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const auto& bad : invalid) {
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft)) << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
  }
  // The largest 64-bit count must be refused rather than turned into some date.
  FILETIME huge = {0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &back));
}

TEST(TimeFormats, FixedTimeAndDateFormats) {
  // Single-digit month, day and time fields make missing zero padding visible.
  SYSTEMTIME st = {2025, 3, 0, 7, 9, 5, 4, 0};
  WCHAR buf[32];
  // The result counts the terminator: eight characters and one more make 9.
  EXPECT_EQ(9, GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, 32));
  EXPECT_EQ(std::u16string(u"09:05:04"), buf);
  EXPECT_EQ(6, GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, buf, 32));
  EXPECT_EQ(std::u16string(u"09:05"), buf);
  // A null buffer of size 0 asks for the length, ten characters plus the terminator.
  EXPECT_EQ(11, GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, nullptr, 0));
  EXPECT_EQ(11, GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, 32));
  EXPECT_EQ(std::u16string(u"2025/03/07"), buf);
  // The mark sits just past the four units offered next. The date needs 11, so the call must fail
  // and leave the mark alone.
  buf[4] = u'#';
  EXPECT_EQ(0, GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, 4));
  EXPECT_EQ(u'#', buf[4]);
}

// Joins the two halves into a count of 100 ns ticks, divides down to whole seconds and moves the
// start from 1601 to 1970. For 1970-01-01 the ticks give 11644473600 seconds, so the result is 0.
// The high half is widened before the shift, or its bits would be lost. The conversion result is
// not checked, so the argument must be a valid time.
long long ToUnix(const SYSTEMTIME& st) {
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  return (long long)(((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime) / 10000000ull) - 11644473600ll;
}

TEST_F(DeviceFacts, ConfigurationFileReadsAsPeopleWriteIt) {
  FILE* f = fopen((dir_ + "/device.conf").c_str(), "w");
  ASSERT_NE(nullptr, f);
  // Covers the reading rules: blanks around names and values are dropped but inner ones stay, the
  // later of two power lines wins, and comment lines count for nothing even with an equals sign in
  // them.
  fputs("# a comment = not a setting\n  hostname =  Spaced Name  \npower=ac\npower = battery:9\nbroken line\n", f);
  fclose(f);
  const struct {
    const char* key;
    int len;
    const char* value;
  } cases[] = {{"hostname", 11, "Spaced Name"}, {"power", 9, "battery:9"}, {"# a comment", -1, ""}, {"broken line", -1, ""}};
  for (const auto& c : cases) {
    // Starts non-empty, so a missing key must actively clear the buffer as well as answer -1.
    char buf[32] = "x";
    EXPECT_EQ(c.len, PlatDeviceSetting(c.key, buf, sizeof buf)) << c.key;
    EXPECT_STREQ(c.value, buf);
  }
  char small[4];
  EXPECT_EQ(11, PlatDeviceSetting("hostname", small, sizeof small));  // the length, cut copy
  EXPECT_STREQ("Spa", small);
  // The file holds two power lines at this point; reading back "ac" shows that no older line still
  // wins.
  ASSERT_EQ(0, PlatSetDeviceSetting("power", "ac"));  // rewrites in place, once
  char buf[32];
  EXPECT_EQ(2, PlatDeviceSetting("power", buf, sizeof buf));
  EXPECT_EQ(-1, PlatSetDeviceSetting("bad key", "v"));
  // A line break in a value would start another line in the file, so it is refused.
  EXPECT_EQ(-1, PlatSetDeviceSetting("key", "two\nlines"));
}

TEST_F(DeviceFacts, ClockOffsetAndTimeZoneBias) {
  // The offset is in seconds and the bias in minutes. The rows run the clock unchanged, three days
  // ahead and 400 days back.
  const struct {
    long long offset;
    int bias;
  } cases[] = {{0, 0}, {86400 * 3, -120}, {-86400 * 400, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(0, PlatSetDeviceSetting("clock_offset", std::to_string(c.offset).c_str()));
    ASSERT_EQ(0, PlatSetDeviceSetting("tz_bias", std::to_string(c.bias).c_str()));
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    GetLocalTime(&local);
    long long host = (long long)time(nullptr);
    // The clocks are read one after another, so a few seconds of difference are allowed.
    EXPECT_NEAR((double)(host + c.offset), (double)ToUnix(utc), 3.0);
    // Local time is UTC minus the bias: -120 puts it 7200 seconds ahead, 300 puts it 18000 behind.
    EXPECT_NEAR((double)(ToUnix(utc) - c.bias * 60), (double)ToUnix(local), 3.0);
    FILETIME ft, lft, back;
    SystemTimeToFileTime(&utc, &ft);
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
    ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &back));
    EXPECT_EQ(0, CompareFileTime(&ft, &back));
    TIME_ZONE_INFORMATION tz;
    GetTimeZoneInformation(&tz);
    EXPECT_EQ(c.bias, tz.Bias);
  }
}

TEST_F(DeviceFacts, DeviceIdLayoutAndSizeQuery) {
  // The hex digits before the colon give two preset bytes, those after it four platform bytes, so
  // six bytes follow the structure.
  ASSERT_EQ(0, PlatSetDeviceSetting("device_id", "aabb:01020304"));
  DEVICE_ID small = {0, 0, 0, 0, 0};
  DWORD got = 0;
  // A buffer with room for the bare structure fails, but dwSize then tells how much to allocate.
  EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, &small, sizeof small, &got));
  EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(sizeof(DEVICE_ID) + 6, small.dwSize);
  std::vector<BYTE> buf(small.dwSize);
  ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, buf.data(), (DWORD)buf.size(), &got));
  DEVICE_ID* id = (DEVICE_ID*)buf.data();
  ASSERT_EQ(2u, id->dwPresetIDBytes);
  ASSERT_EQ(4u, id->dwPlatformIDBytes);
  // Widened to 64 bits so that the sum cannot wrap, and checked before the offset is used as an
  // index.
  ASSERT_LE((uint64_t)id->dwPlatformIDOffset + id->dwPlatformIDBytes, buf.size());
  EXPECT_EQ(0xAA, buf[id->dwPresetIDOffset]);
  EXPECT_EQ(0x04, buf[id->dwPlatformIDOffset + 3]);
}

TEST_F(DeviceFacts, VersionPlatformTypePowerAndLanguage) {
  OSVERSIONINFOW v;
  // The caller states the structure size before the call.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(5u, v.dwMajorVersion);  // the default
  EXPECT_EQ((DWORD)VER_PLATFORM_WIN32_CE, v.dwPlatformId);
  PlatSetDeviceSetting("os_version", "4.21.1088");
  PlatSetDeviceSetting("os_csd", "Service Pack 2");
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(4u, v.dwMajorVersion);
  EXPECT_EQ(21u, v.dwMinorVersion);
  EXPECT_EQ(1088u, v.dwBuildNumber);
  EXPECT_EQ(std::u16string(u"Service Pack 2"), v.szCSDVersion);

  WCHAR type[32];
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof type, type, 0));
  EXPECT_EQ(std::u16string(u"PocketPC"), type);
  PlatSetDeviceSetting("platform_type", "SmartPhone");
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof type, type, 0));
  EXPECT_EQ(std::u16string(u"SmartPhone"), type);
  // Four bytes hold two characters, too few for the name.
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, 4, type, 0));

  // An unknown power state is reported as 255 in both fields, not as an empty battery.
  const struct {
    const char* setting;
    BYTE ac, percent;
  } power[] = {{"ac", AC_LINE_ONLINE, 100}, {"battery:42", AC_LINE_OFFLINE, 42}, {"unknown", 255, 255}};
  for (const auto& p : power) {
    SCOPED_TRACE(p.setting);
    PlatSetDeviceSetting("power", p.setting);
    SYSTEM_POWER_STATUS_EX2 s;
    EXPECT_EQ(sizeof s, GetSystemPowerStatusEx2(&s, sizeof s, TRUE));
    EXPECT_EQ(p.ac, s.ACLineStatus);
    EXPECT_EQ(p.percent, s.BatteryLifePercent);
  }
  PlatSetDeviceSetting("lang_id", "0x0407");
  EXPECT_EQ(0x0407, GetUserDefaultLangID());
}

TEST_F(DeviceFacts, DialUpListGrowsWithError603) {
  PlatSetDeviceSetting("ras_connections", "GPRS,Work");
  RASCONNW one[1];
  one[0].dwSize = sizeof(RASCONNW);
  DWORD size = sizeof one, count = 0;
  // There is room for one entry and two are configured. The failed call leaves the needed size in
  // size, which the second call passes on unchanged.
  EXPECT_EQ((DWORD)ERROR_BUFFER_TOO_SMALL, RasEnumConnections(one, &size, &count));
  EXPECT_EQ(2 * sizeof(RASCONNW), size);
  std::vector<RASCONNW> all(2);
  all[0].dwSize = sizeof(RASCONNW);
  EXPECT_EQ(0u, RasEnumConnections(all.data(), &size, &count));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(std::u16string(u"Work"), all[1].szEntryName);
}

TEST_F(DeviceFacts, EchoProbeFollowsNetworkSettingAndHostName) {
  HANDLE icmp = IcmpCreateFile();
  ASSERT_NE(INVALID_HANDLE_VALUE, icmp);
  char reply[sizeof(ICMP_ECHO_REPLY) + 64];
  char request[8] = "probe";
  // The target is the loopback address in network byte order, and the result is the number of
  // replies.
  EXPECT_EQ(1u, IcmpSendEcho(icmp, 0x0100007F, request, 8, nullptr, reply, sizeof reply, 1000));
  EXPECT_EQ((ULONG)IP_SUCCESS, ((ICMP_ECHO_REPLY*)reply)->Status);
  // The same request now gets no reply: the setting decides, even for loopback.
  PlatSetDeviceSetting("network", "down");
  EXPECT_EQ(0u, IcmpSendEcho(icmp, 0x0100007F, request, 8, nullptr, reply, sizeof reply, 1000));
  EXPECT_EQ(0u, IcmpSendEcho(icmp, 0x0100007F, request, 8, nullptr, reply, 8, 1000));  // too small a reply
  EXPECT_TRUE(IcmpCloseHandle(icmp));
  PlatSetDeviceSetting("hostname", "PhoneOne");
  char name[16];
  ASSERT_EQ(0, PlatGetHostName(name, sizeof name));
  EXPECT_STREQ("PhoneOne", name);
  // The name needs nine bytes with its terminator, so four must fail.
  EXPECT_EQ(SOCKET_ERROR, PlatGetHostName(name, 4));
  WSADATA wsa;
  EXPECT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
  EXPECT_EQ(0, WSACleanup());
}

}  // namespace
