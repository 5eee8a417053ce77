// Libraries by device name: one copy per process, reference counts, ordinals and names,
// module names and snapshots.
#include <string>

#include "test_device.h"

// C linkage keeps the name unmangled, so the lookup by the plain string "PlatTestModDirect" can be
// compared with this function's address.
extern "C" int PlatTestModDirect(void);  // linked at build time as well

namespace {

class Modules : public DeviceTest {};

// Looked-up procedures are cast to this type before the call, so it must match their real
// signature.
typedef int (*IntFn)(void);

TEST_F(Modules, LoadedOnceWhetherLinkedOrLoadedByName) {
  HMODULE a = LoadLibraryW(u"PlatTestMod.dll");
  ASSERT_NE(nullptr, a);
  HMODULE b = LoadLibraryW(u"\\Program Files\\Quendra Mobile\\PLATTESTMOD.DLL");
  EXPECT_EQ(a, b);
  // The copy linked into this test is the one loaded by name.
  EXPECT_EQ((FARPROC)&PlatTestModDirect, GetProcAddressW(a, u"PlatTestModDirect"));
  EXPECT_EQ(a, GetModuleHandleW(u"plattestmod.dll"));
  // Each successful load took a reference, so there are two frees; GetModuleHandleW takes none and
  // needs no third.
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(nullptr, LoadLibraryW(u"NoSuchLib.dll"));
  EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, GetLastError());
}

TEST_F(Modules, ProceduresByOrdinalAndByName) {
  HMODULE m = LoadLibraryW(u"PlatTestMod.dll");
  ASSERT_NE(nullptr, m);
  const struct {
    const char16_t* name;  // null: by ordinal
    WORD ordinal;
    int want;  // 0: not found
  } cases[] = {
      {nullptr, 5, 5}, {nullptr, 7, 7}, {nullptr, 6, 0}, {u"Named", 0, 42}, {u"PlatTestModDirect", 0, 99},
      {u"Missing", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ordinal);
    // An ordinal travels in the name parameter, packed into the pointer value. Ordinal 5 must give
    // a function that returns 5, while ordinal 6 must give null.
    FARPROC p = GetProcAddressW(m, c.name ? c.name : MAKEINTRESOURCEW(c.ordinal));
    if (!c.want) {
      EXPECT_EQ(nullptr, p);
      EXPECT_EQ((DWORD)ERROR_PROC_NOT_FOUND, GetLastError());
    } else {
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(c.want, ((IntFn)p)());
    }
  }
  WCHAR path[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(m, path, MAX_PATH), 0u);
  // The path comes back in lower case although the load used mixed case.
  EXPECT_EQ(std::u16string(u"\\Program Files\\Quendra Mobile\\plattestmod.dll"), path);
  FreeLibrary(m);
}

TEST_F(Modules, ModuleSnapshotListsTheLibraryByDeviceName) {
  HMODULE m = LoadLibraryW(u"PlatTestMod.dll");
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  MODULEENTRY32W e;
  // The structure's size has to be set before the first call, as the snapshot functions check it.
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL ok = Module32FirstW(s, &e); ok; ok = Module32NextW(s, &e))
    found = found || WStrICmp(e.szModule, u"PlatTestMod.dll") == 0;
  CloseToolhelp32Snapshot(s);
  EXPECT_TRUE(found);
  FreeLibrary(m);
}

TEST_F(Modules, ProgramImagePathAndInvalidHandles) {
  WCHAR path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  // 30 is the length of the directory prefix with both outer backslashes, so the program's own
  // file name is left out of the comparison.
  EXPECT_EQ(0, WStrNICmp(path, u"\\Program Files\\Quendra Mobile\\", 30));
  WCHAR tiny[5];
  // Five characters hold four of the path plus the terminator, so the cut result is "\Pro" and the
  // answer is 4.
  EXPECT_EQ(4u, GetModuleFileNameW(nullptr, tiny, 5));
  EXPECT_EQ(0, tiny[4]);
  EXPECT_EQ(nullptr, GetProcAddressW((HMODULE)(uintptr_t)0x999, u"x"));
  EXPECT_FALSE(FreeLibrary((HMODULE)(uintptr_t)0x999));
}

}  // namespace
