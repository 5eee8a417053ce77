// A device program for the service tests: saves settings through the catalogue without end
// (killed by the test at a random moment).
#include <string.h>

#include "oqnz_common.h"
#include "qnzplat/platform.h"
#include "settings/setting_ids.h"
#include "settings/settings_catalogue.h"

namespace {

int HelperMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  CmnApi api;
  if (CmnApiBind(&api) != 0 || api.CmnInit() != 0) return 2;
  if (WStrCmp(commandLine, u"save-loop")) return 3;
  SettingsCatalogue c(&api);
  if (c.Open(u"\\Program Files\\Quendra Mobile\\oqnzapp.cfg") != 0) return 4;
  for (int i = 2;; ++i) {
    if (c.SetInt(kIntIpUpDelay, i) != 0) return 5;
    c.SetInt(kIntWakeupDelay, i);
  }
}

}  // namespace

int main(int argc, char** argv) { return PlatRunWinMain(argc, argv, HelperMain); }
