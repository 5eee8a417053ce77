// krtpkg as a program: a catalog and a package it signs pass the engine's trailer check and
// read back part by part; a delta it writes applies; refusals exit 1, usage errors 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/run_program.h"
#include "openssl_cli.h"
#include "store_fixtures.h"
#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "update/sdb_delta.h"
#include "update/update_catalog.h"
#include "update/update_package.h"
#include "update/update_verifier.h"

namespace {

// Runs krtpkg as a child process and reads its output files back with the engine's own code, so
// writer and reader are checked against each other. Put supplies input files, Run returns the exit
// code, and Verified passes a file through the trailer check and returns what remains. The long
// test follows one delta from a text record through a package into a database; the other one pins
// the exit codes.
class Krtpkg : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = updtest::TempDir(); }
  int Run(const std::vector<std::string>& args) {
    return qnztest::RunProgram(qnztest::OutDir() + "/krtpkg", args, dir_ + "/out.txt", dir_ + "/out.txt");
  }
  std::string Put(const std::string& name, const std::string& text) {
    // Returning the path lets a file be created inside the argument list that names it.
    updtest::WriteFile(dir_ + "/" + name, Bytes(text.begin(), text.end()));
    return dir_ + "/" + name;
  }
  // The file after the engine's trailer check, or "<refused>".
  std::string Verified(const std::string& path) {
    Bytes bytes = updtest::ReadFile(path);
    ZdContext ctx{0};
    EngineStream* s = MemStream::CreateFromBytes(&ctx, bytes.data(), bytes.size(), "f", 0);
    std::string out = "<refused>";
    if (PackageVerifyTrailer(&ctx, s) == 0) {
      // Seeking to the end gives the length after the check, and that no longer includes the
      // trailer: the signed catalog reads back equal to its source text.
      out.assign((size_t)StreamSeek(s, 0, 2), 0);
      StreamSeek(s, 0, 0);
      StreamRead(s, out.data(), (int32_t)out.size());
    }
    StreamRelease(s);
    return out;
  }
  std::string dir_;
  std::string key_ = updtest::DevKeyText();
};

TEST_F(Krtpkg, SignedCatalogAndPackageReadBack) {
  std::string ini = "[full]\nFilePath=http://127.0.0.1/u/\nFileNames=p.pkg\nTotalSize=10\n";
  ASSERT_EQ(Run({"catalog", "--key", key_, "--out", dir_ + "/cat", Put("cat.ini", ini)}), 0);
  EXPECT_EQ(Verified(dir_ + "/cat"), ini);
  EXPECT_EQ(Run({"verify", dir_ + "/cat"}), 0);

  Put("recs.txt", "record 5\n  categories 7\n  name T.A\n  pattern 0 0 \"ab\"\nend\n");
  // Adding record 5 and deleting record 9 gives the delta one change of each kind to prove later.
  ASSERT_EQ(Run({"delta", "--out", dir_ + "/d.dru", "--add", dir_ + "/recs.txt", "--delete", "9"}), 0);
  ASSERT_EQ(Run({"package", "--key", key_, "--out", dir_ + "/p.pkg", "--part", "xlm", "3", Put("m", "module"),
                 "--part", "dru", "8", dir_ + "/d.dru", "--need-xlm", "3"}),
            0);
  std::string content = Verified(dir_ + "/p.pkg");
  ASSERT_NE(content, "<refused>");
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, content.data(), content.size(), "p", 0);
  UpdatePackage* p = UpdatePackage::Open(&ctx, s);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(UpdatePackage::FirstPart(p), 1);
  UpdatePartHeaders h;
  UpdatePartReadHeaders(p, &h);
  EXPECT_STREQ(h.name, "xlm");
  EXPECT_EQ(UpdatePackage::BodyLength(p), 6u);
  ASSERT_EQ(UpdatePackage::NextPart(p), 1);
  UpdatePartReadHeaders(p, &h);
  EXPECT_STREQ(h.name, "dru");
  EXPECT_STREQ(h.version, "8");
  // The need-xlm option came after the dru part on the command line and is read back from that
  // part's headers.
  EXPECT_STREQ(h.needXlm, "3");
  // The delta body applies through the package reader.
  TestStream file;
  // The database starts with record 9 alone, so both the added 5 and the deleted 9 are visible
  // changes.
  SdbHandle* db = MakeDb(&ctx, file, {{9, Body(RecordSpec{{7}, "old", {}})}});
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(SdbClose(db), 0);
  ASSERT_EQ(SdbSetMode(db, SDB_MODE_WRITE), 0);
  // The reader still stands on the dru part, so ReadBody delivers the delta's bytes. The lambda
  // captures nothing and gets the package through the user pointer.
  DeltaSource source{[](void* u, void* b, int32_t n) { return UpdatePackage::ReadBody((UpdatePackage*)u, b, n); }, p};
  // The range must include both 5 and 9, the ids that the delta touches.
  SdbRange range{1, 100};
  EXPECT_EQ(SdbApplyDelta(&ctx, db, &range, DescrambleReadCallback, &source), 0) << std::hex << ctx.error;
  EXPECT_EQ(SdbFind(db, 5), 0);
  EXPECT_EQ(SdbFind(db, 9), -1);
  SdbFree(db);
  // The result 0 marks the end of the package.
  EXPECT_EQ(UpdatePackage::NextPart(p), 0);
  UpdatePackage::Close(p);
  StreamRelease(s);
}

TEST_F(Krtpkg, RefusalsAndUsage) {
  EXPECT_EQ(Run({"catalog", "--key", key_, "--out", dir_ + "/bad", Put("bad.ini", "[full\n")}), 1);
  // A missing key counts as a refusal with exit 1, while the incomplete package command below is a
  // usage error with exit 2.
  EXPECT_EQ(Run({"catalog", "--out", dir_ + "/nokey", Put("ok.ini", "[full]\n")}), 1);
  EXPECT_EQ(Run({"verify", Put("plain", "not signed at all")}), 1);
  EXPECT_EQ(Run({"package", "--key", key_}), 2);
  EXPECT_EQ(Run({"frobnicate"}), 2);
  Put("k.txt", "# no numbers\n");
  // This signs the plain file written above, so the key file without numbers is what gets refused.
  EXPECT_EQ(Run({"sign", "--key", dir_ + "/k.txt", dir_ + "/plain", dir_ + "/x"}), 1);
}

}  // namespace
