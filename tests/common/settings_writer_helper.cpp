// Helper process for the settings tests: saves one settings file over and over, each
// round with every item set to the round number, until it is killed.
#include <stdio.h>
#include <stdlib.h>
#include "cmn_internal.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s DEVICE FILE ITEMS\n", argv[0]);
    return 2;
  }
  if (PlatAttachDevice(argv[1]) != 0 || CmnInit() != 0) return 3;
  WCHAR path[CMN_PATH_MAX];
  CmnUtf8ToWide(path, argv[2], CMN_PATH_MAX);
  int items = atoi(argv[3]);
  CmnSettings* store = CmnSettingsCreate();
  for (int round = 1;; ++round) {
    for (int i = 0; i < items; ++i) {
      char key[32];
      snprintf(key, sizeof(key), "Item%04d", i);
      if (CmnSettingsSetInt(store, key, round) != 0) return 4;
    }
    CmnSettingsSave(store, path);
    if (round == 1) {
      printf("saved\n");
      fflush(stdout);
    }
  }
}
