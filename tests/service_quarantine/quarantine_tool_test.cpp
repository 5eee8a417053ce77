// qnzquar as a real process on a device: it lists the store's items and one written by the
// independent layout writer, checks the folder, and extracts byte-exact to device and host
// paths without replacing what exists unless asked.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "quarantine/quarantine_store.h"
#include "quarantine_layout.h"
#include "run_program.h"
#include "service_device.h"

namespace {

// Runs the built tool against the device that ServiceDevice sets up, so what the tests see is an
// exit code and printed text rather than return values of the store's functions.
class QuarantineTool : public ServiceDevice {
 protected:
  int Run(const std::vector<std::string>& args, std::string* output) {
    // The device directory goes in right after the command: {"extract", name, dest} becomes
    // extract, dir_, name, dest. args must hold at least the command.
    std::vector<std::string> all{args[0], dir_};
    all.insert(all.end(), args.begin() + 1, args.end());
    std::string file = dir_ + "/qnzquar.out";
    int rc = qnztest::RunProgram(qnztest::OutDir() + "/qnzquar", all, file, file);
    std::ifstream in(file, std::ios::binary);
    // assign drops the text of the previous run, so one string serves all the calls of a test.
    output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return rc;
  }
};

TEST_F(QuarantineTool, ListsChecksAndExtracts) {
  QuarantineSetCommonApi(&api_);
  WCHAR folder[CMN_PATH_MAX];
  ASSERT_TRUE(api_.CmnExpandPath(u"%Quarantine%", folder, CMN_PATH_MAX));
  std::string folderDev;
  for (const WCHAR* w = folder; *w; ++w) folderDev.push_back((char)*w);
  api_.CmnDirCreate(u"\\Docs");
  std::string body(5000, 0);
  // 7 has no common factor with 256, so each run of 256 bytes holds every byte value once, zeros
  // and line ends included; an extraction in text mode or up to the first zero would show.
  for (size_t i = 0; i < body.size(); ++i) body[i] = (char)(i * 7 + 3);
  std::ofstream(HostPath("\\Docs\\v.exe"), std::ios::binary) << body;

  QuarantineStore* store = nullptr;
  ASSERT_EQ(0, QuarantineCreate(&store));
  ASSERT_EQ(0, QuarantineOpen(store, folder));
  QuarantineItem* item = QuarantineAddFile(store, u"\\Docs\\v.exe", u"Test.Virus", 1);
  ASSERT_NE(nullptr, item);
  QuarantineItemSetEngineVersion(item, u"1.2.3");
  ASSERT_EQ(0, QuarantineItemSetResult(item, 5));
  QuarantineItemInfo info;
  ASSERT_EQ(0, QuarantineItemGetInfo(item, &info));
  std::string name;
  // Starting over at each backslash leaves only the last path component, the name the tool lists
  // and accepts.
  for (const WCHAR* w = info.itemFilePath; *w; ++w) name = *w == u'\\' ? std::string() : name + (char)*w;
  QuarantineItemRelease(item);
  QuarantineDestroy(store);

  qlayout::Item outside;
  outside.body = "from another tool";
  outside.originalPath = "\\Docs\\other.txt";
  outside.detectionName = "Outside.Name";
  // Year in the upper 16 bits, then month and day in one byte each: this value is listed as
  // 2001/02/03.
  outside.date = (2001u << 16) | (2 << 8) | 3;
  std::ofstream(HostPath(folderDev + "\\QFFFF.TMP"), std::ios::binary) << qlayout::Build(outside);

  std::string out;
  ASSERT_EQ(0, Run({"list"}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find(name + " ")) << out;
  EXPECT_NE(std::string::npos, out.find("size=5000 result=2 status=1")) << out;
  EXPECT_NE(std::string::npos, out.find("engine=1.2.3 ")) << out;
  EXPECT_NE(std::string::npos, out.find("detection=\"Test.Virus\" path=\"\\Docs\\v.exe\"")) << out;
  // 17 is the length of the body text alone; the trailer is not counted.
  EXPECT_NE(std::string::npos, out.find("QFFFF.TMP 2001/02/03 00:00:00 size=17")) << out;
  EXPECT_LT(out.find(name), out.find("QFFFF.TMP")) << "newest first";

  ASSERT_EQ(0, Run({"check"}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("items: 2\nother files: 0")) << out;
  std::ofstream(HostPath(folderDev + "\\stray.bin"), std::ios::binary) << "no trailer here";
  // One file that is not an item turns the exit code from 0 to 1.
  EXPECT_EQ(1, Run({"check"}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("not an item file: stray.bin")) << out;

  EXPECT_EQ(0, Run({"extract", name, "\\Docs\\back.exe"}, &out)) << out;
  EXPECT_EQ(body, ReadHostFile("\\Docs\\back.exe"));
  EXPECT_EQ(1, Run({"extract", name, "\\Docs\\back.exe"}, &out)) << "exists";
  std::string host = dir_ + "/extracted.bin";
  // The lower-case name must still find QFFFF.TMP.
  EXPECT_EQ(0, Run({"extract", "qffff.tmp", host}, &out)) << out;
  std::ifstream in(host, std::ios::binary);
  EXPECT_EQ("from another tool", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  EXPECT_EQ(1, Run({"extract", name, host}, &out)) << "a host file is not replaced either";
  EXPECT_EQ(0, Run({"extract", name, host, "--overwrite"}, &out)) << out;
  // A failed operation exits with 1, as here for an unknown item, and an unknown command with 2.
  EXPECT_EQ(1, Run({"extract", "QNONE.TMP", host}, &out));
  EXPECT_EQ(2, Run({"bogus"}, &out));
}

}  // namespace
