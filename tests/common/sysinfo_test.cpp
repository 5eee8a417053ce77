// System information: time and version texts, registry values, the engine environment,
// and the facts the device settings control.
#include <string.h>
#include <string>
#include "common_fixture.h"

using TimeTextTest = CmnLibraryTest;

TEST_F(TimeTextTest, FormatAndParse) {
  const CmnTimeRecord t = {2024, 3, 5, 7, 8, 9};
  char buf[32];
  memset(buf, 'X', sizeof(buf));
  // The text is 19 characters long, so 20 is the smallest size that holds it with its terminator.
  // At 19 the call fails before writing anything, which the untouched 'X' shows.
  EXPECT_EQ(-1, CmnFormatDateTime(buf, 19, &t));
  EXPECT_EQ('X', buf[0]);
  EXPECT_EQ(0, CmnFormatDateTime(buf, 20, &t));
  EXPECT_STREQ("2024/03/05 07:08:09", buf);

  // Fields may lack leading zeros, and blanks before the date, extra blanks between date and time
  // and text after the seconds are accepted. Missing seconds, other separators, an empty text and
  // a year too large for a 32-bit int all give -1.
  struct Case {
    const char* text;
    int result;
    CmnTimeRecord t;
  } cases[] = {
      {"2024/03/05 07:08:09", 0, {2024, 3, 5, 7, 8, 9}},
      {"2024/3/5 7:8:9", 0, {2024, 3, 5, 7, 8, 9}},
      {" 2024/03/05   07:08:09 trailing", 0, {2024, 3, 5, 7, 8, 9}},
      {"2024/03/05 07:08", -1, {}},
      {"2024-03-05 07:08:09", -1, {}},
      {"", -1, {}},
      {"99999999999/1/1 0:0:0", -1, {}},
  };
  for (const Case& c : cases) {
    CmnTimeRecord out = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(c.result, CmnParseDateTime(&out, c.text)) << c.text;
    if (c.result == 0) {
      // The whole record is compared as raw bytes, so a field added to CmnTimeRecord has to be
      // filled in the table as well.
      EXPECT_EQ(0, memcmp(&c.t, &out, sizeof(out))) << c.text;
    }
  }
}

TEST_F(TimeTextTest, Versions) {
  CmnVersion v;
  ASSERT_EQ(0, CmnGetProductVersion(&v));
  // Type 0 gives two parts, type 1 three, and type 2 pads the third to four digits, 23 becoming
  // 0023. The texts are literal, so a new product version needs new rows here.
  struct Case {
    int type, result;
    std::u16string text;
  } cases[] = {{0, 0, u"1.2"}, {1, 0, u"1.2.23"}, {2, 0, u"1.2.0023"}, {3, -1, u""}, {-1, -1, u""}};
  for (const Case& c : cases) {
    WCHAR buf[CMN_VERSION_TEXT_UNITS];
    EXPECT_EQ(c.result, CmnFormatVersion(buf, c.type, &v)) << c.type;
    // The buffer starts uninitialized, so for the refused types 3 and -1 this also requires
    // CmnFormatVersion to leave an empty, terminated text when it fails.
    EXPECT_EQ(c.text, std::u16string(buf)) << c.type;
  }
}

using RegistryValuesTest = CmnDeviceTest;

TEST_F(RegistryValuesTest, ProductKeyStrings) {
  ASSERT_EQ(0, CmnRegSetString(u"UIStartUrl", "res://x/main.htm"));
  char buf[64];
  ASSERT_EQ(0, CmnRegGetString(u"UIStartUrl", buf, sizeof(buf)));
  EXPECT_STREQ("res://x/main.htm", buf);
  // Stored as binary with its terminator.
  HKEY key = CmnOpenProductKey();
  DWORD type = 0, size = 0;
  // With a null data pointer the registry reports only type and size: 16 characters at one byte
  // each plus the terminator make 17, so the value is not held as wide text.
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"UIStartUrl", nullptr, &type, nullptr, &size));
  RegCloseKey(key);
  EXPECT_EQ((DWORD)REG_BINARY, type);
  EXPECT_EQ(17u, size);
  // Too small a buffer answers the registry's error, not a cut value.
  EXPECT_EQ(ERROR_MORE_DATA, CmnRegGetString(u"UIStartUrl", buf, 8));
  EXPECT_EQ(CMN_ERR_REG_GET, CmnGetLastError());
  EXPECT_NE(0, CmnRegGetString(u"Missing", buf, sizeof(buf)));
  EXPECT_EQ(CMN_ERR_REG_GET, CmnGetLastError());

  // The second argument goes in front of the first: "IA" and "0" name the value IA0. Reading it
  // back with the plain getter pins that order, which a prefixed round trip alone would not.
  ASSERT_EQ(0, CmnRegSetStringPrefixed(u"0", u"IA", "op"));
  ASSERT_EQ(0, CmnRegGetString(u"IA0", buf, sizeof(buf)));
  EXPECT_STREQ("op", buf);
  ASSERT_EQ(0, CmnRegGetStringPrefixed(u"0", u"IA", buf, sizeof(buf)));
  EXPECT_STREQ("op", buf);
  // A name past 63 units would be cut onto another value: refused.
  std::u16string name(60, u'n');
  // 60 units of name and 4 of prefix make 64, one more than the limit.
  EXPECT_EQ(-1, CmnRegSetStringPrefixed(name.c_str(), u"IAxx", "x"));
  EXPECT_EQ(CMN_ERR_REG_SET, CmnGetLastError());
  EXPECT_EQ(-1, CmnRegGetStringPrefixed(name.c_str(), u"IAxx", buf, sizeof(buf)));
}

TEST_F(RegistryValuesTest, EngineEnvironmentValues) {
  char buf[16];
  // This lookup has to come before RegCreateKeyExW below, since it is the absent key that it
  // tests.
  EXPECT_EQ(nullptr, CmnGetEngineEnv("ZD_HOME", buf, sizeof(buf))) << "the key is never created";
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\KRT\\ENV", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, &disposition));
  const WCHAR home[] = u"\\krt.fs";
  RegSetValueExW(key, u"ZD_HOME", 0, REG_SZ, reinterpret_cast<const BYTE*>(home), sizeof(home));
  // Stored without a terminator: read as far as the data goes, no further.
  const WCHAR bare[] = {u'a', u'b', u'c'};
  RegSetValueExW(key, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare), sizeof(bare));
  // Three bytes are one and a half wide units. The expected "xy" means the lone last byte still
  // counts, as a unit whose high byte is zero.
  const BYTE odd[] = {'x', 0, 'y'};
  RegSetValueExW(key, u"Odd", 0, REG_SZ, odd, sizeof(odd));
  DWORD number = 5;
  RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  const WCHAR accented[] = u"\x00E9\x00E9\x00E9";
  RegSetValueExW(key, u"Accented", 0, REG_SZ, reinterpret_cast<const BYTE*>(accented), sizeof(accented));
  RegCloseKey(key);
  // Unlike CmnRegGetString, a small buffer here cuts the value: size 4 leaves three characters and
  // the terminator. For Accented, size 6 leaves five bytes, enough for two 2-byte characters but
  // not a third. Names match in either case, and a value that is not a string gives null.
  struct Case {
    const char* name;
    int size;
    const char* expect;
  } cases[] = {
      {"ZD_HOME", 16, "\\krt.fs"}, {"zd_home", 16, "\\krt.fs"}, {"ZD_HOME", 4, "\\kr"},
      {"Bare", 16, "abc"},        {"Odd", 16, "xy"},            {"Number", 16, nullptr},
      {"Missing", 16, nullptr},   {"Accented", 6, "\xC3\xA9\xC3\xA9"},  // cut between characters
  };
  for (const Case& c : cases) {
    memset(buf, 0, sizeof(buf));
    char* got = CmnGetEngineEnv(c.name, buf, c.size);
    if (!c.expect) {
      EXPECT_EQ(nullptr, got) << c.name;
      continue;
    }
    ASSERT_EQ(buf, got) << c.name;
    EXPECT_STREQ(c.expect, buf) << c.name << " " << c.size;
  }
}

using DeviceFactsTest = CmnDeviceTest;

TEST_F(DeviceFactsTest, BatteryFollowsThePowerSetting) {
  // Low means strictly below the threshold: 15 against 20 is low, 20 against 20 is not. With an
  // unknown charge the call fails and leaves the output alone, so that row expects the initial -7
  // back.
  struct Case {
    const char* power;
    int threshold;
    int result, low;
    CmnErrorCode code;
  } cases[] = {
      {"ac", 101, 0, 0, 0},            // on AC power whatever the threshold
      {"battery:15", 20, 0, 1, 0},
      {"battery:20", 20, 0, 0, 0},
      {"battery:0", 1, 0, 1, 0},
      {"battery:100", 100, 0, 0, 0},
      {"unknown", 20, -1, -7, CMN_ERR_BATTERY_PERCENT},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, PlatSetDeviceSetting("power", c.power));
    int low = -7;
    // The successful rows expect code 0, so an error left by an earlier call must be cleared
    // first.
    CmnSetLastError(0);
    EXPECT_EQ(c.result, CmnIsBatteryLow(c.threshold, &low)) << c.power;
    EXPECT_EQ(c.low, low) << c.power;
    EXPECT_EQ(c.code, CmnGetLastError()) << c.power;
  }
}

TEST_F(DeviceFactsTest, LanguageCodes) {
  // The setting is a decimal language identifier. 1041 has no code of its own, so the call returns
  // -1 but still fills the buffer with the identifier in hexadecimal, 0x0411.
  struct Case {
    const char* id;
    int result;
    const char* code;
  } cases[] = {
      {"2057", 0, "ENG"}, {"1036", 0, "FRA"}, {"1031", 0, "DEU"}, {"1040", 0, "ITA"}, {"1034", 0, "SPA"},
      {"1053", 0, "SWE"}, {"1033", 0, "ENU"}, {"1030", 0, "DAN"}, {"1043", 0, "DUT"}, {"2052", 0, "CHI"},
      {"1041", -1, "0x0411"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, PlatSetDeviceSetting("lang_id", c.id));
    char buf[8] = {0};
    EXPECT_EQ(c.result, CmnGetLanguageCode(buf, sizeof(buf))) << c.id;
    EXPECT_STREQ(c.code, buf) << c.id;
    if (c.result) {
      EXPECT_EQ(CMN_ERR_LANGUAGE, CmnGetLastError());
    }
  }
}

TEST_F(DeviceFactsTest, DeviceIdIsPresetThenPlatformBytesInCapitalHex) {
  ASSERT_EQ(0, PlatSetDeviceSetting("device_id", "0aff:00017f"));
  char buf[64];
  ASSERT_EQ(0, CmnGetDeviceId(buf, sizeof(buf)));
  EXPECT_STREQ("0AFF00017F", buf);
  // Here a small buffer cuts the text and the call still succeeds: size 5 holds four digits and
  // the terminator.
  ASSERT_EQ(0, CmnGetDeviceId(buf, 5));
  EXPECT_STREQ("0AFF", buf);
  // More bytes than the 256-byte record holds: not available.
  ASSERT_EQ(0, PlatSetDeviceSetting("device_id", (std::string(600, 'a') + ":01").c_str()));
  EXPECT_EQ(-1, CmnGetDeviceId(buf, sizeof(buf)));
  EXPECT_EQ(CMN_ERR_DEVICE_ID, CmnGetLastError());
}

TEST_F(DeviceFactsTest, PlatformInfoIsBoundedToItsFixedSize) {
  ASSERT_EQ(0, PlatSetDeviceSetting("platform_type", "PocketPC"));
  ASSERT_EQ(0, PlatSetDeviceSetting("os_version", "5.2.21234"));
  ASSERT_EQ(0, PlatSetDeviceSetting("os_csd", "SP1"));
  // The eight extra bytes lie past the size CmnGetPlatformInfo may fill and keep their 'X' unless
  // it overruns. Inside that size the platform type comes first and the version text starts at
  // CMN_PLATFORM_TYPE_SIZE.
  char buf[CMN_PLATFORM_INFO_SIZE + 8];
  memset(buf, 'X', sizeof(buf));
  ASSERT_EQ(0, CmnGetPlatformInfo(buf));
  EXPECT_STREQ("PocketPC", buf);
  EXPECT_STREQ("5.2.21234 SP1", buf + CMN_PLATFORM_TYPE_SIZE);
  // A long service-pack text is cut to the buffer, never past it.
  std::string csd;
  for (int i = 0; i < 127; ++i) csd += "\xC3\xA9";
  ASSERT_EQ(0, PlatSetDeviceSetting("os_csd", csd.c_str()));
  memset(buf, 'X', sizeof(buf));
  ASSERT_EQ(0, CmnGetPlatformInfo(buf));
  // "5.2.21234 " and as many whole two-byte characters as fit in the 159 bytes left.
  EXPECT_EQ(10u + 2 * 74, strlen(buf + CMN_PLATFORM_TYPE_SIZE));
  EXPECT_EQ('X', buf[CMN_PLATFORM_INFO_SIZE]);
}

TEST_F(DeviceFactsTest, NetworkProbe) {
  // The flag is 1 only when there is neither a RAS connection nor a network; either one alone
  // makes it 0. The probe itself returns 0 in both situations, so callers must look at the flag.
  struct Case {
    const char* ras;
    const char* network;
    int unavailable;
  } cases[] = {
      {"", "down", 1},
      {"", "up", 0},
      {"GPRS", "down", 0},
      {"a,b,c,d,e,f,g,h,i,j", "down", 0},  // more connections than the first list holds
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, PlatSetDeviceSetting("ras_connections", c.ras));
    ASSERT_EQ(0, PlatSetDeviceSetting("network", c.network));
    int flag = -1;
    EXPECT_EQ(0, CmnProbeNetwork(&flag)) << c.ras << " " << c.network;
    EXPECT_EQ(c.unavailable, flag) << c.ras << " " << c.network;
  }
}

TEST_F(DeviceFactsTest, HostNameAndTimes) {
  ASSERT_EQ(0, PlatSetDeviceSetting("hostname", "Pocket1"));
  char buf[32];
  ASSERT_EQ(0, CmnGetHostName(buf, sizeof(buf)));
  EXPECT_STREQ("Pocket1", buf);
  // These values come from a running clock, so only loose bounds are checked. Local and system
  // time are not compared, as the zone can move even the year.
  CmnTimeRecord local, utc;
  ASSERT_EQ(0, CmnGetLocalTime(&local));
  ASSERT_EQ(0, CmnGetSystemTime(&utc));
  EXPECT_GE(utc.year, 2020);
  EXPECT_GE(local.month, 1);
  EXPECT_LE(local.month, 12);
}
