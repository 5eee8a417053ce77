// The registry: value types stored byte-exact, size queries, enumeration, deletion,
// case-insensitive names, and one hive shared safely by several writer processes.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "test_device.h"

namespace {

// Each test gets a fresh device from the base fixture, so the hive starts with just what device
// creation put there. Tests open or make keys under HKEY_LOCAL_MACHINE, mostly through Create,
// write values and read them back with the Reg calls. Two tests add helper processes that write to
// the same hive, and the kill and damage tests also look at the hive's files in dir_ directly.
// Test code closes the keys it opened, because no fixture step does it.
class Registry : public DeviceTest {
 protected:
  // Opens the key if it exists and makes it otherwise, along with missing parents on the path. A
  // failure is recorded but does not stop the test, and the caller then gets whatever is in k,
  // null at the start. The caller owns the handle and must close it.
  HKEY Create(const char16_t* path) {
    HKEY k = nullptr;
    DWORD disp = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp));
    return k;
  }
};

TEST_F(Registry, DeviceCreateWritesTheProductKey) {
  HKEY k;
  // The path is spelled in mixed case on purpose, so this also shows that key lookup ignores case.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\orvane\\QUENDRA MOBILE", 0, KEY_READ, &k));
  WCHAR buf[64];
  // Registry data sizes are in bytes, not characters: 64 two-byte units make 128.
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"installdir", nullptr, &type, (BYTE*)buf, &size));
  EXPECT_EQ((DWORD)REG_SZ, type);
  EXPECT_EQ(std::u16string(u"\\Program Files\\Quendra Mobile"), buf);
  RegCloseKey(k);
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\KRT\\ENV", 0, KEY_READ, &k));
  RegCloseKey(k);
}

TEST_F(Registry, ValuesRoundTripByteExactWithSizeQueries) {
  HKEY k = Create(u"SOFTWARE\\PlatTest\\Values");
  // The explicit length is needed because the first byte is zero; without it the string would be
  // empty.
  const std::string binary("\x00\x01\xFF\x00zz", 6);
  // Ten units with both terminators, so 20 bytes must come back.
  const char16_t sz[] = u"text\0tail";  // stored as given, embedded terminator included
  DWORD dw = 0xA1B2C3D4;
  const struct {
    const char16_t* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
  } cases[] = {
      {u"Bin", REG_BINARY, (const BYTE*)binary.data(), (DWORD)binary.size()},
      {u"Sz", REG_SZ, (const BYTE*)sz, (DWORD)sizeof sz},
      {u"Dw", REG_DWORD, (const BYTE*)&dw, 4},
      {u"Empty", REG_BINARY, nullptr, 0},
  };
  // All four values are written before the first read, so a write that disturbs a neighbour would
  // show.
  for (const auto& c : cases) ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, c.name, 0, c.type, c.data, c.size));
  for (const auto& c : cases) {
    SCOPED_TRACE(PlatWideToUtf8(c.name));
    DWORD type = 0, size = 0;
    // With no data buffer the call succeeds and reports just type and size.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, c.name, nullptr, &type, nullptr, &size));
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.type, type);
    BYTE buf[64];
    if (c.size > 0) {
      // One byte too few must fail yet still report the full need: for Bin, 5 goes in and 6 comes
      // back.
      DWORD shortSize = c.size - 1;
      EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(k, c.name, nullptr, &type, buf, &shortSize));
      EXPECT_EQ(c.size, shortSize);
    }
    // The size goes in as capacity and comes out as length, so it is set again before the real
    // read.
    size = sizeof buf;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, c.name, nullptr, &type, buf, &size));
    EXPECT_EQ(c.size, size);
    // Empty has a null data pointer, which memcmp must not be given.
    if (c.size) {
      EXPECT_EQ(0, memcmp(buf, c.data, c.size));
    }
  }
  DWORD size = 4;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(k, u"Missing", nullptr, nullptr, nullptr, &size));
  RegCloseKey(k);
}

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
  HKEY k = Create(u"SOFTWARE\\PlatTest\\Case");
  DWORD one = 1, two = 2;
  RegSetValueExW(k, u"MixedCase", 0, REG_DWORD, (const BYTE*)&one, 4);
  RegSetValueExW(k, u"MIXEDCASE", 0, REG_DWORD, (const BYTE*)&two, 4);  // the same value
  WCHAR name[32];
  // The name size counts characters and comes back without the terminator, 9 for MixedCase; the
  // value size counts bytes.
  DWORD nameSize = 32, v = 0, vs = 4;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(k, 0, name, &nameSize, nullptr, nullptr, (BYTE*)&v, &vs));
  EXPECT_EQ(std::u16string(u"MixedCase"), name);
  EXPECT_EQ(9u, nameSize);
  EXPECT_EQ(2u, v);
  // The last call left 9 here. With room restored, the end of the list is the expected reason for
  // failure, which proves that both writes went to one value.
  nameSize = 32;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(k, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
  RegCloseKey(k);
}

TEST_F(Registry, EnumerationDeletionAndMissingKeys) {
  HKEY parent = Create(u"SOFTWARE\\PlatTest\\Tree");
  // Making Deep also makes Beta on the way, which the enumeration below relies on.
  HKEY child = Create(u"SOFTWARE\\PlatTest\\Tree\\Beta\\Deep");
  RegCloseKey(child);
  RegCloseKey(Create(u"SOFTWARE\\PlatTest\\Tree\\Alpha"));
  std::set<std::u16string> seen;
  WCHAR name[32];
  // The name size is reset on each turn because the call overwrites it. Any error other than the
  // end of the list leaves the test, so the loop cannot spin on a failing call.
  for (DWORD i = 0;; ++i) {
    DWORD n = 32;
    LONG rc = RegEnumKeyExW(parent, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, rc);
    seen.insert(name);
  }
  // A set makes the check independent of enumeration order, and Deep must not appear because it is
  // no direct child.
  EXPECT_EQ((std::set<std::u16string>{u"Alpha", u"Beta"}), seen);
  // Two characters hold neither Alpha nor Beta, so it doesn't matter which comes first.
  DWORD tiny = 2;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(parent, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr));
  // A key with sub-keys is refused; its sub-keys go first.
  EXPECT_NE(ERROR_SUCCESS, RegDeleteKeyW(parent, u"Beta"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"Beta\\Deep"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, u"beta"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(parent, u"Beta"));
  HKEY k;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(parent, u"Beta", 0, KEY_READ, &k));
  DWORD v = 5;
  RegSetValueExW(parent, u"V", 0, REG_DWORD, (const BYTE*)&v, 4);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(parent, u"v"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(parent, u"v"));
  EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(parent));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(parent));
}

TEST_F(Registry, ConcurrentWriterProcessesLoseNothing) {
  const int kWriters = 4, kEach = 40;
  std::vector<long> pids;
  // All writers are started before any is waited for, so that their writes can overlap.
  for (int w = 0; w < kWriters; ++w) pids.push_back(Spawn({"reg-writer", std::to_string(w), std::to_string(kEach)}));
  for (long pid : pids) EXPECT_EQ(0, Wait(pid, 120000));
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\PlatTest\\Shared", 0, KEY_READ, &k));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      std::u16string name = PlatUtf8ToWide("w" + std::to_string(w) + "-" + std::to_string(i));
      // The starting value lies outside the written range 0 to 39, so an untouched buffer cannot
      // pass.
      DWORD v = 0xFFFF, size = 4;
      ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, name.c_str(), nullptr, nullptr, (BYTE*)&v, &size))
          << PlatWideToUtf8(name) << " lost";
      EXPECT_EQ((DWORD)i, v);
    }
  }
  RegCloseKey(k);
}

TEST_F(Registry, KillMidWriteLeavesTheHiveReadable) {
  HKEY k = Create(u"SOFTWARE\\PlatTest\\Keep");
  DWORD keep = 0x600D;
  RegSetValueExW(k, u"Keep", 0, REG_DWORD, (const BYTE*)&keep, 4);
  RegCloseKey(k);
  for (int round = 0; round < 5; ++round) {
    std::u16string ready = UniqueName("ready");
    // The event exists before the helper starts, and manual reset keeps it set even if the helper
    // signals before the wait begins.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    long pid = Spawn({"reg-churn", PlatWideToUtf8(ready)});
    // Must precede the kill below, since a pid of zero or less would address a group of processes
    // instead of one.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 20000));
    CloseHandle(e);
    // The delay grows from 20 ms to 72 ms over the five rounds, to vary the point of the kill.
    usleep(20000 + round * 13000);  // lands somewhere inside a write
    kill((pid_t)pid, SIGKILL);
    Wait(pid);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\PlatTest\\Keep", 0, KEY_READ, &k));
    DWORD v = 0, size = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(k, u"Keep", nullptr, nullptr, (BYTE*)&v, &size));
    EXPECT_EQ(keep, v);
    RegCloseKey(k);
    // Every churned value is whole: one byte repeated.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\PlatTest\\Churn", 0, KEY_READ, &k));
    std::vector<BYTE> buf(256 * 1024);
    for (int i = 0; i < 4; ++i) {
      std::u16string name = PlatUtf8ToWide("v" + std::to_string(i));
      DWORD n = (DWORD)buf.size();
      // A failed read is skipped, since the kill may come before that value was first written.
      if (RegQueryValueExW(k, name.c_str(), nullptr, nullptr, buf.data(), &n) != ERROR_SUCCESS) continue;
      ASSERT_EQ(buf.size(), n);
      for (BYTE b : buf) ASSERT_EQ(buf[0], b);
    }
    RegCloseKey(k);
  }
  // The next write clears what the killed writers left behind.
  k = Create(u"SOFTWARE\\PlatTest\\Keep");
  RegSetValueExW(k, u"Keep", 0, REG_DWORD, (const BYTE*)&keep, 4);
  RegCloseKey(k);
  // The scan comes after the write above, which does the clearing. It compares the first 17
  // characters, so temporary files with any suffix are caught.
  DIR* d = opendir(dir_.c_str());
  ASSERT_NE(nullptr, d);
  while (struct dirent* e = readdir(d)) EXPECT_NE(0, strncmp(e->d_name, "registry.hive.tmp", 17)) << e->d_name;
  closedir(d);
}

TEST_F(Registry, DamagedHiveIsRefusedNotOverwritten) {
  std::string hive = dir_ + "/registry.hive";
  // Update mode changes one byte and keeps the rest; a plain write mode would empty the file.
  FILE* f = fopen(hive.c_str(), "r+b");
  ASSERT_NE(nullptr, f);
  fseek(f, 20, SEEK_SET);
  fputc(0x5A ^ 0xFF, f);
  fclose(f);
  // The inode number is the witness: replacing the hive with a newly written file would normally
  // give the path another one.
  struct stat before;
  stat(hive.c_str(), &before);
  HKEY k;
  EXPECT_NE(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &k, nullptr));
  struct stat after;
  stat(hive.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
