// The registry a process has read stays current: values another process writes, deletes
// or replaces with a same-size value are seen by this process's very next read, and the
// change count moves with every write.
#include <string>

#include "test_device.h"

namespace {

class RegistryChange : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\PlatTest\\Shared", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key_, nullptr));
  }
  void TearDown() override { RegCloseKey(key_); }
  LONG Read(const char16_t* name, DWORD* v) {
    DWORD size = sizeof *v;
    return RegQueryValueExW(key_, name, nullptr, nullptr, (BYTE*)v, &size);
  }
  HKEY key_ = nullptr;
};

TEST_F(RegistryChange, SameSizeValueWrittenByAnotherProcessIsSeenAtOnce) {
  // The child writes w0-0 = 0 and w0-1 = 1, the same size as what this process holds.
  for (int round = 0; round < 3; ++round) {
    for (DWORD i = 0; i < 2; ++i) {
      DWORD mine = 0xBEEF00 + i;
      std::u16string name = i ? u"w0-1" : u"w0-0";
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, (const BYTE*)&mine, sizeof mine));
      DWORD v = 0;
      ASSERT_EQ(ERROR_SUCCESS, Read(name.c_str(), &v));
      ASSERT_EQ(mine, v);
    }
    ASSERT_EQ(0, Wait(Spawn({"reg-writer", "0", "2"})));
    for (DWORD i = 0; i < 2; ++i) {
      DWORD v = 0xFFFF;
      ASSERT_EQ(ERROR_SUCCESS, Read(i ? u"w0-1" : u"w0-0", &v)) << "round " << round;
      EXPECT_EQ(i, v) << "round " << round << ": a stale cached value was answered";
    }
  }
}

TEST_F(RegistryChange, ValueMadeByAnotherProcessAfterAMissIsFound) {
  DWORD v = 0;
  ASSERT_EQ(ERROR_FILE_NOT_FOUND, Read(u"w1-0", &v));
  ASSERT_EQ(0, Wait(Spawn({"reg-writer", "1", "1"})));
  ASSERT_EQ(ERROR_SUCCESS, Read(u"w1-0", &v));
  EXPECT_EQ(0u, v);
}

TEST_F(RegistryChange, ChangeCountMovesWithTheWritesOfEveryProcessAndOnlyWithThem) {
  uint32_t start = 0, afterRead = 0, afterChild = 0, afterOwn = 0;
  ASSERT_EQ(0, PlatRegistryChangeCount(&start));
  DWORD v = 0;
  Read(u"w2-0", &v);
  ASSERT_EQ(0, PlatRegistryChangeCount(&afterRead));
  EXPECT_EQ(start, afterRead) << "a read writes nothing";
  ASSERT_EQ(0, Wait(Spawn({"reg-writer", "2", "1"})));
  ASSERT_EQ(0, PlatRegistryChangeCount(&afterChild));
  EXPECT_NE(afterRead, afterChild);
  const DWORD mine = 7;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, u"w2-0", 0, REG_DWORD, (const BYTE*)&mine, sizeof mine));
  ASSERT_EQ(0, PlatRegistryChangeCount(&afterOwn));
  EXPECT_NE(afterChild, afterOwn);
}

}  // namespace
