// The sheets and the update-now dialog in QNZServer on a device made and booted by the
// device tool, driven through its automation socket: scan-page check boxes switched with the
// keys keep their new state across a restart of the device, an update from a local signed
// server runs from the update-now dialog to its result, the activity log exports a file
// Python's csv module reads back into the rows the page shows, and a quarantined file is
// restored from the viewer to its place byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../service_quarantine/quarantine_layout.h"
#include "booted_server.h"
#include "history/history_log.h"
#include "oqnz_common.h"
#include "qnzplat/wstr.h"
#include "../support/update_server.h"

namespace {

class BootedSheets : public BootedServer {
 protected:
  // The dump line of the control with that id, or "".
  std::string Control(int id) {
    const std::string dump = Ask("dump");
    const std::string tag = " #" + std::to_string(id) + " ";
    const size_t at = dump.find(tag);
    if (at == std::string::npos) return "";
    const size_t begin = dump.rfind('\n', at) + 1;
    return dump.substr(begin, dump.find('\n', at) - begin);
  }
  bool IsChecked(int id) { return Control(id).find(" checked") != std::string::npos; }
  // The handle of the window whose dump line holds text (its first word), or "".
  std::string Handle(const std::string& text) {
    const std::string dump = Ask("dump");
    const size_t at = dump.find(text);
    if (at == std::string::npos) return "";
    size_t begin = dump.rfind('\n', at) + 1;
    while (dump[begin] == ' ') ++begin;
    return dump.substr(begin, dump.find(' ', begin) - begin);
  }
  // A page's soft keys are its own bar's (the bar's parent is the page).
  std::string TapPageKey(const std::string& page, int index) {
    return Ask("tap softkey " + std::to_string(index) + " " + Handle("#32770 #0 \"" + page + "\""));
  }
  // Answers the popup that the soft key opens with a command.
  void Command(const std::string& window, int softKey, int command) {
    ASSERT_EQ("ok", Ask("tap softkey " + std::to_string(softKey) + " " + window).substr(0, 2)) << Ask("dump");
    ASSERT_TRUE(WaitFor([&] { return Ask("modals").rfind("1", 0) == 0; }, 5000)) << Ask("log");
    ASSERT_EQ("ok", Ask("answer popup " + std::to_string(command)).substr(0, 2));
  }
};

TEST_F(BootedSheets, ScanPageSwitchesSurviveARestartAndAnUpdateRunsFromTheDialog) {
  Start();
  if (HasFatalFailure()) return;
  ASSERT_EQ("ok", Ask("tap link OnConfigure").substr(0, 2));
  ASSERT_TRUE(WaitDump("Scan storage cards when inserted")) << Ask("dump");
  const bool media = IsChecked(1000), sync = IsChecked(1001);
  // The page gives the focus to 1000; the next tab stop is 1001.
  ASSERT_EQ("ok", Ask("key action").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return IsChecked(1000) != media; }, 5000)) << Control(1000);
  ASSERT_EQ("ok", Ask("key tab").substr(0, 2));
  // A key goes to the control that has the focus when it is asked for, and the answer comes
  // before the page has taken the tab: the next key waits for the focus to move.
  ASSERT_TRUE(WaitFor([&] { return Control(1001).find(" focus") != std::string::npos; }, 5000)) << Ask("dump");
  ASSERT_EQ("ok", Ask("key action").substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return IsChecked(1001) != sync; }, 5000)) << Control(1001);
  // Done closes the sheet.
  ASSERT_EQ("ok", TapPageKey("Scan", 0).substr(0, 2)) << Ask("dump");
  ASSERT_TRUE(WaitFor([&] { return Control(1000).empty(); }, 5000)) << Ask("dump");

  int code = -1;
  Tool("halt DIR", &code);
  ASSERT_EQ(0, code);
  Start();
  if (HasFatalFailure()) return;
  ASSERT_EQ("ok", Ask("tap link OnConfigure").substr(0, 2));
  ASSERT_TRUE(WaitDump("Scan storage cards when inserted")) << Ask("dump");
  EXPECT_NE(media, IsChecked(1000)) << Control(1000);
  EXPECT_NE(sync, IsChecked(1001)) << Control(1001);
  ASSERT_EQ("ok", TapPageKey("Scan", 0).substr(0, 2));
  ASSERT_TRUE(WaitFor([&] { return Control(1000).empty(); }, 5000)) << Ask("dump");

  LocalUpdateServer server(dir_ + "/upd", {0x311, "UiUpd.Rec", "uiupdmark", "UiUpd.Detection"});
  server.Start();
  if (HasFatalFailure()) return;
  ASSERT_EQ("ok", Ask("tap link OnUpdateNow").substr(0, 2));
  ASSERT_TRUE(WaitDump("Tap Update to get new signatures.")) << Ask("dump");
  ASSERT_EQ("ok", Ask("tap softkey 0").substr(0, 2));
  // New data, and scanning after an update is on: a scan is offered.
  ASSERT_TRUE(WaitDump("Update done. Scan the device now?", 90000)) << Ask("dump");
  EXPECT_TRUE(WaitDump("Last update: ")) << Ask("dump");
}

// What the device holds before it boots: history entries whose texts hold commas, quotes and
// a line break, and one quarantine item whose place is free.
TEST_F(BootedSheets, TheActivityLogExportsWhatItShowsAndAQuarantinedFileIsRestoredByteForByte) {
  CmnApi api{};
  ASSERT_EQ(0, CmnApiBind(&api));
  ASSERT_EQ(0, api.CmnInit());
  api.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
  {
    HistoryLog log(&api);
    log.Open();
    log.AddEntry(0, 1, 1, u"Test.File, \"quoted\"", u"\\My Documents\\a,b\nc.txt", nullptr);
    log.AddEntry(3, 1, 32, u"\\Temp\\x,y.txt", nullptr, nullptr);
  }
  std::string body;
  for (int i = 0; i < 3000; ++i) body += (char)(i * 37 % 256);
  WCHAR folder[CMN_PATH_MAX];
  ASSERT_TRUE(api.CmnExpandPath(u"%Quarantine%", folder, CMN_PATH_MAX));
  api.CmnDirCreate(folder);
  qlayout::Item item;
  item.body = body;
  item.originalPath = "\\My Documents\\back.bin";
  item.detectionName = "T.Back";
  item.date = (2005u << 16) | (1u << 8) | 1u;
  WriteHostFile(PlatWideToUtf8(folder) + "\\Q1.TMP", qlayout::Build(item));
  api.CmnTerm();
  CmnApiUnbind(&api);

  Start();
  if (HasFatalFailure()) return;
  const std::string main = Handle("WVarnel \"Quendra\"");
  Command(main, 1, 40059);  // Menu, Activity log
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitDump("Entries kept:")) << Ask("dump");
  Command(Handle("#32770 #0 \"Activity\""), 1, 1033);  // Menu, Export
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return Ask("modals").rfind("1", 0) == 0; }, 5000)) << Ask("log");
  ASSERT_EQ("ok", Ask("answer folder \"\\\\My Documents\"").substr(0, 2));
  ASSERT_TRUE(WaitDump("Report saved to:")) << Ask("dump");

  // Python's csv module reads the file; each row, written as the dump writes a list row,
  // is a row the page shows.
  const std::string report = HostPath("\\My Documents\\Quendra Mobile Report.txt");
  const std::string script =
      "import csv, sys\n"
      "def q(t):\n"
      "    out = ''\n"
      "    for b in t.encode('utf-8'):\n"
      "        c = chr(b)\n"
      "        if c == '\\n': out += '\\\\n'\n"
      "        elif c in '\"\\\\': out += '\\\\' + c\n"
      "        elif b < 0x20: out += '\\\\x%02X' % b\n"
      "        else: out += c if b < 0x80 else '\\\\u%04x' % b\n"
      "    return '\"' + out + '\"'\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    rows = list(csv.reader(f))\n"
      "print(' '.join(rows[0]))\n"
      "for i, r in enumerate(rows[1:]): print('row %d ' % i + ' '.join(q(c) for c in r))\n";
  WriteHostFile("\\My Documents\\read.py", script);
  FILE* p = popen(("python3 '" + HostPath("\\My Documents\\read.py") + "' '" + report + "'").c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string lines;
  char buf[1024];
  while (fgets(buf, sizeof buf, p)) lines += buf;
  ASSERT_EQ(0, pclose(p)) << lines;
  const std::string dump = Ask("dump");
  size_t begin = lines.find('\n') + 1;
  EXPECT_EQ("Event Date Level Category", lines.substr(0, begin - 1));
  int rows = 0;
  for (size_t end; (end = lines.find('\n', begin)) != std::string::npos; begin = end + 1, ++rows)
    EXPECT_NE(std::string::npos, dump.find(lines.substr(begin, end - begin))) << lines.substr(begin, end - begin) << "\n" << dump;
  EXPECT_GE(rows, 2);
  EXPECT_NE(std::string::npos, lines.find("a,b\\nc.txt: Test.File, \\\"quoted\\\"")) << lines;

  // The quarantine page: its one row selected with the keys, restored to its place.
  Command(main, 1, 40060);  // Menu, Quarantine
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitDump("back.bin")) << Ask("dump");
  const std::string page = Handle("#32770 #0 \"Quarantine\"");
  ASSERT_EQ("ok", Ask("key down " + page).substr(0, 2));
  ASSERT_TRUE(WaitDump("selected")) << Ask("dump");
  Command(page, 1, 2104);  // Actions, Restore
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitFor([&] { return HostExists("\\My Documents\\back.bin"); }, 10000)) << Ask("dump");
  EXPECT_EQ(body, ReadHostFile("\\My Documents\\back.bin"));
}

}  // namespace
