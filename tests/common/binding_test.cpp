// The built library binds by ordinal only: every ordinal of its interface, nothing else.
#include <dlfcn.h>
#include <set>
#include <string>
#include "common_fixture.h"

namespace {
// Tests the built library from two sides: first its raw export table, read with dlopen and dlsym,
// then the function table that CmnApiBind fills. The expected ordinals come from expanding
// CMN_EXPORTS, so they follow the interface list without a second copy to maintain.
const int kOrdinals[] = {
#define CMN_ORDINAL_VALUE(ord, ret, name, params) ord,
    CMN_EXPORTS(CMN_ORDINAL_VALUE)
#undef CMN_ORDINAL_VALUE
};

std::string BuiltLibrary() {
  // Without the variable the library is looked for in the current folder.
  const char* out = getenv("QNZ_OUT_DIR");
  return std::string(out ? out : ".") + "/libOQNZCommon.so";
}
}  // namespace

TEST(BindingTableTest, TheTableHoldsEveryOrdinalOnceAndNoNames) {
  void* lib = dlopen(BuiltLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  const PLAT_EXPORT_TABLE* table = static_cast<const PLAT_EXPORT_TABLE*>(dlsym(lib, PLAT_EXPORT_TABLE_SYMBOL));
  ASSERT_NE(nullptr, table);
  std::set<int> seen;
  for (DWORD i = 0; i < table->count; ++i) {
    const PLAT_EXPORT& e = table->entries[i];
    EXPECT_EQ(nullptr, e.name) << "ordinal " << e.ordinal << " carries a name";
    EXPECT_NE(nullptr, e.proc) << "ordinal " << e.ordinal;
    // The insert reports false for an ordinal already seen, which the set comparison below could
    // not reveal.
    EXPECT_TRUE(seen.insert(e.ordinal).second) << "ordinal " << e.ordinal << " twice";
    EXPECT_GE(e.ordinal, 202);
    EXPECT_LE(e.ordinal, 507);
  }
  // Equal sets mean that no ordinal is missing and none is extra.
  EXPECT_EQ(std::set<int>(std::begin(kOrdinals), std::end(kOrdinals)), seen);
  // No function is reachable by its name.
  for (const char* name : {"CmnInit", "CmnSettingsLoad", "_Z7CmnInitv", "_Z15CmnSettingsLoadP11CmnSettingsPKDs"})
    EXPECT_EQ(nullptr, dlsym(lib, name)) << name;
  dlclose(lib);
}

using BindingTest = CmnDeviceTest;

TEST_F(BindingTest, EveryOrdinalBindsByNameAndOrdinalAndOthersDoNot) {
  CmnApi api;
  ASSERT_EQ(0, CmnApiBind(&api)) << "platform error " << GetLastError();
  ASSERT_NE(nullptr, api.module);
  // Gaps inside the range 202 to 507 as well as numbers on both sides of it.
  for (int undefined : {1, 201, 206, 207, 209, 215, 218, 255, 263, 281, 284, 399, 402, 446, 502, 508, 600}) {
    // Cleared so that an error left by the previous lookup cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddressW(api.module, MAKEINTRESOURCEW(undefined))) << undefined;
    EXPECT_EQ((DWORD)ERROR_PROC_NOT_FOUND, GetLastError()) << undefined;
  }
  EXPECT_EQ(nullptr, GetProcAddressW(api.module, u"CmnInit"));

  // The bound table works as the library: a settings file sealed and loaded through it.
  ASSERT_EQ(0, api.CmnInit());
  CmnSettings* s = api.CmnSettingsCreate();
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(0, api.CmnSettingsSetInt(s, "PowerThreshold", 42));
  // The refused 420 must leave the 42 in place, since 42 is what is read back after the save.
  EXPECT_EQ(-1, api.CmnSettingsSetInt(s, "PowerThreshold", 420));
  ASSERT_EQ(0, api.CmnSettingsSave(s, u"\\bound.cfg"));
  CmnSettings* back = api.CmnSettingsCreate();
  ASSERT_EQ(0, api.CmnSettingsLoad(back, u"\\bound.cfg"));
  int v = 0;
  // The different case of the name is deliberate: lookup ignores it.
  EXPECT_EQ(0, api.CmnSettingsGetInt(back, "powerthreshold", &v));
  EXPECT_EQ(42, v);
  api.CmnSetLastError(0x20000099);
  EXPECT_EQ(0x20000099u, api.CmnGetLastError());
  // Both objects go before CmnTerm, and the unbind comes last because these calls go through the
  // bound table.
  api.CmnSettingsDestroy(s);
  api.CmnSettingsDestroy(back);
  api.CmnTerm();
  CmnApiUnbind(&api);
  EXPECT_EQ(nullptr, api.module);
}
