// Saving and loading settings files on the device: replacement without loss.
#include <string>
#include <thread>
#include "common_fixture.h"

namespace {
// Holds a settings object for one scope and destroys it at the end. The tests fill one Store, save
// it to the device and load the file into a second Store, so what they compare has been through
// the file. The host helpers look at the same file from outside the device, to check its bytes or
// to damage it. A save writes a ".tmp" file beside the target and then renames it, and most of the
// tests disturb one of those two steps.
struct Store {
  CmnSettings* s = CmnSettingsCreate();
  ~Store() { CmnSettingsDestroy(s); }
};
// A missing key, or one that holds a text, gives -999, a value no test here stores.
int GetInt(CmnSettings* s, const char* key) {
  int v = -999;
  CmnSettingsGetInt(s, key, &v);
  return v;
}
}  // namespace

using SettingsSaveTest = CmnDeviceTest;

TEST_F(SettingsSaveTest, SavedFileLoadsWithTheCheckAndIsWhatTheFormatSays) {
  Store st;
  CmnSettingsSetInt(st.s, "PowerThreshold", 20);
  CmnSettingsSetString(st.s, "LastScan", "2024/03/05 07:08:09", 19);
  ASSERT_EQ(0, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  char* text = nullptr;
  size_t size = 0;
  ASSERT_EQ(0, CmnSettingsFormat(st.s, &text, &size));
  // The file must match the formatted text byte for byte, with nothing before or after it.
  EXPECT_EQ(std::string(text, size), ReadHost("oqnzapp.cfg"));
  CmnFree(text);
  // The rename has used up the temporary file.
  EXPECT_FALSE(HostExists("oqnzapp.cfg.tmp"));
  Store back;
  ASSERT_EQ(0, CmnSettingsLoad(back.s, u"\\oqnzapp.cfg"));
  EXPECT_EQ(20, GetInt(back.s, "PowerThreshold"));
}

// The read-only mark on the old file must not stop the rename from taking its place.
TEST_F(SettingsSaveTest, SaveReplacesAnExistingReadOnlyFile) {
  Store st;
  CmnSettingsSetInt(st.s, "Value", 1);
  ASSERT_EQ(0, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  ASSERT_EQ(0, CmnFileSetAttributes(u"\\oqnzapp.cfg", FILE_ATTRIBUTE_READONLY));
  CmnSettingsSetInt(st.s, "Value", 2);
  ASSERT_EQ(0, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  Store back;
  ASSERT_EQ(0, CmnSettingsLoad(back.s, u"\\oqnzapp.cfg"));
  EXPECT_EQ(2, GetInt(back.s, "Value"));
}

TEST_F(SettingsSaveTest, AFailedSaveLeavesThePreviousFile) {
  Store st;
  CmnSettingsSetInt(st.s, "Value", 1);
  ASSERT_EQ(0, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  const std::string before = ReadHost("oqnzapp.cfg");
  // The new content cannot be written beside the old file.
  MakeHostDir("oqnzapp.cfg.tmp");
  CmnSettingsSetInt(st.s, "Value", 2);
  // A folder already has the temporary name, so the save fails before it touches the real file.
  EXPECT_EQ(-1, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  EXPECT_EQ(before, ReadHost("oqnzapp.cfg"));
  Store back;
  ASSERT_EQ(0, CmnSettingsLoad(back.s, u"\\oqnzapp.cfg"));
  EXPECT_EQ(1, GetInt(back.s, "Value"));
}

// A reader holding the file (a scanner reading it) makes the rename meet a sharing
// violation for a moment: the save waits that out instead of failing, and fails, leaving the
// previous file, only when the file stays held.
TEST_F(SettingsSaveTest, ASaveWaitsForAReaderThatHoldsTheFileForAMoment) {
  Store st;
  CmnSettingsSetInt(st.s, "Value", 1);
  ASSERT_EQ(0, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  CmnFileHandle reader = CmnFileOpen(u"\\oqnzapp.cfg", CMN_FILE_READ);
  ASSERT_TRUE(reader);
  // Lets go of the file after 150 milliseconds, while the save below is expected to be retrying.
  std::thread release([&] {
    Sleep(150);
    CmnFileClose(reader);
  });
  CmnSettingsSetInt(st.s, "Value", 2);
  EXPECT_EQ(0, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  // The thread uses `reader` by reference, so it must end before the variable is given a new
  // handle.
  release.join();
  Store back;
  ASSERT_EQ(0, CmnSettingsLoad(back.s, u"\\oqnzapp.cfg"));
  EXPECT_EQ(2, GetInt(back.s, "Value"));

  reader = CmnFileOpen(u"\\oqnzapp.cfg", CMN_FILE_READ);
  ASSERT_TRUE(reader);
  CmnSettingsSetInt(st.s, "Value", 3);
  // Nobody closes the reader until the call returns, so the save has to give up by itself.
  EXPECT_EQ(-1, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  CmnFileClose(reader);
  // The failed save also clears away its temporary file.
  EXPECT_FALSE(HostExists("oqnzapp.cfg.tmp"));
  Store kept;
  ASSERT_EQ(0, CmnSettingsLoad(kept.s, u"\\oqnzapp.cfg"));
  EXPECT_EQ(2, GetInt(kept.s, "Value"));
}

TEST_F(SettingsSaveTest, ALeftoverOfAnInterruptedSaveDoesNotLeakIn) {
  // Much longer than the new content: if the leftover were not cut off first, its tail would
  // follow the seal.
  WriteHost("oqnzapp.cfg.tmp", std::string(5000, 'J'));
  Store st;
  CmnSettingsSetInt(st.s, "Value", 3);
  ASSERT_EQ(0, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  Store back;
  ASSERT_EQ(0, CmnSettingsLoad(back.s, u"\\oqnzapp.cfg"));
  EXPECT_EQ(3, GetInt(back.s, "Value"));
}

// A file that cannot be opened leaves the store alone, unlike one that opens and is then refused,
// which empties it.
TEST_F(SettingsSaveTest, LoadOfAMissingFileLeavesTheStore) {
  Store st;
  CmnSettingsSetInt(st.s, "Kept", 1);
  EXPECT_EQ(-1, CmnSettingsLoad(st.s, u"\\missing.cfg"));
  EXPECT_EQ(1, GetInt(st.s, "Kept"));
  EXPECT_EQ(-1, CmnSettingsSave(st.s, u"\\no such folder\\x.cfg"));
}

TEST_F(SettingsSaveTest, ATamperedFileOnTheDeviceIsRefusedAndEmptiesTheStore) {
  Store st;
  CmnSettingsSetInt(st.s, "PowerThreshold", 20);
  ASSERT_EQ(0, CmnSettingsSave(st.s, u"\\oqnzapp.cfg"));
  std::string data = ReadHost("oqnzapp.cfg");
  // Turns 20 into 90, which is still an allowed value, so the seal alone decides.
  data[data.find("20")] = '9';
  WriteHost("oqnzapp.cfg", data);
  Store back;
  CmnSettingsSetInt(back.s, "Earlier", 1);
  EXPECT_EQ(-1, CmnSettingsLoad(back.s, u"\\oqnzapp.cfg"));
  // The item set before the load is gone too.
  EXPECT_EQ(nullptr, CmnSettingsFirst(back.s, nullptr));
  // Without the check the same file loads.
  EXPECT_EQ(0, CmnSettingsLoadEx(back.s, u"\\oqnzapp.cfg", 0));
  EXPECT_EQ(90, GetInt(back.s, "PowerThreshold"));
}
