// The ZIP decoder: the probe, the directory walk and its skipping rules, stored and
// deflated data, local-header checks, hostile sizes and counts, and tool-made archives.
#include <gtest/gtest.h>
#include "archive_util.h"
#include "decoders/decoder_budget.h"
#include "decoders/zip_decoder.h"

using namespace archtest;

namespace {

ZipItem Stored(const std::string& name, const std::string& data) {
  ZipItem it;
  it.name = name;
  it.payload = data;
  it.crc = Crc(data);
  it.usize = static_cast<uint32_t>(data.size());
  return it;
}

ZipItem Deflated(const std::string& name, const std::string& data) {
  ZipItem it = Stored(name, data);
  it.method = 8;
  it.payload = RawDeflate(data);
  return it;
}

TEST(ZipDecoder, Probe) {
  const std::string zip = BuildZip({Stored("a", "abc")});
  struct Case {
    const char* what;
    std::string bytes;
    int32_t opened;
  } cases[] = {
      {"plain archive", zip, 0},
      // "PK" first, the local signature at 124 (the last place the probe sees).
      {"signature at 124", "PK" + std::string(122, 'z') + zip, 0},
      // Past that, or without "PK" first, the end record at the end finds it.
      {"signature at 125", "PK" + std::string(123, 'z') + zip, 0},
      {"no PK first", "xK" + std::string(10, 'z') + zip, 0},
      {"neither", "xK" + std::string(10, 'z') + zip.substr(0, zip.size() - 22), -1},
      {"only a local signature", std::string("PK\x03\x04", 4), -1},
      {"no central directory", zip.substr(0, 40), -1},
      {"three bytes", "PK\x03", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk w = WalkWith(ZipDecoderCreate, c.bytes);
    EXPECT_EQ(w.opened, c.opened);
    if (c.opened == 0) {
      ASSERT_EQ(w.entries.size(), 1u);
      EXPECT_EQ(w.entries[0].data, "abc");
    }
  }
}

TEST(ZipDecoder, EntriesAndSkippingRules) {
  const std::string big = Text(100000, 7) + TestString();
  ZipItem method11 = Stored("m11", "eleven");
  method11.method = 11;
  ZipItem otherLocal = Stored("otherlocal", "local says deflate");
  otherLocal.localMethod = 8;
  ZipItem badCrc = Stored("badcrc", "checksum not enforced");
  badCrc.crc ^= 1;  // both headers agree: delivered all the same
  ZipItem longer = Stored("longer", std::string(20, 'L'));
  longer.usize = 10;  // the read passes the declared size: delivered in full
  ZipItem shorter = Stored("shorter", std::string(20, 'S'));
  shorter.usize = 20;
  ZipItem overDeclared = Deflated("over", big);
  overDeclared.usize = 5000000;
  ZipItem encrypted = Stored("enc", "\x01\x02\x03 ciphertext as stored");
  encrypted.flags = 1;
  ZipItem encDeflated = Deflated("encdef", big);
  encDeflated.flags = 1;
  for (char& ch : encDeflated.payload) ch = static_cast<char>(ch ^ 0x5A);
  ZipItem far = Deflated("far", big);
  far.zip64Offset = true;
  const std::string name600(600, 'n');
  struct Want {
    std::string name;
    bool failed;
    std::string data;
  };
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    std::string prefix;
    std::vector<Want> want;
  } cases[] = {
      {"stored and deflated", {Stored("s.txt", "stored"), Deflated("d.bin", big)}, "",
       {{"s.txt", false, "stored"}, {"d.bin", false, big}}},
      {"skipped: directories, empty names, empty files",
       {Stored("dir/", ""), Stored("win\\", "x"), Stored("", "noname"), Stored("empty", ""), Stored("kept", "k")}, "",
       {{"kept", false, "k"}}},
      {"only directories", {Stored("a/", ""), Stored("a/b/", "")}, "", {}},
      // A local header naming another method: the entry as the directory says, then as the
      // local header says (which fails here).
      {"method 11 fails alone, another local method is a second reading",
       {method11, otherLocal, Stored("ok", "fine")}, "",
       {{"m11", true, ""}, {"otherlocal", false, "local says deflate"}, {"otherlocal", true, ""}, {"ok", false, "fine"}}},
      {"CRC not enforced", {badCrc}, "", {{"badcrc", false, "checksum not enforced"}}},
      {"stored sizes", {longer, shorter}, "", {{"longer", false, std::string(20, 'L')}, {"shorter", false, std::string(20, 'S')}}},
      {"deflate ends at its stream's end", {overDeclared}, "", {{"over", false, big}}},
      {"encrypted", {encrypted, encDeflated}, "", {{"enc", false, encrypted.payload}, {"encdef", true, ""}}},
      {"local offset in the zip64 field", {Stored("near", "n"), far}, "", {{"near", false, "n"}, {"far", false, big}}},
      {"name cut to 511", {Stored(name600, "long")}, "", {{name600.substr(0, 511), false, "long"}}},
      {"data before the archive", {Stored("p", "prefixed"), Deflated("q", big)}, "PK" + std::string(60, '-'),
       {{"p", false, "prefixed"}, {"q", false, big}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk w = WalkWith(ZipDecoderCreate, BuildZip(c.items, c.prefix));
    ASSERT_EQ(w.opened, 0);
    EXPECT_EQ(w.end, 0);
    ASSERT_EQ(w.entries.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(w.entries[i].name, c.want[i].name);
      EXPECT_EQ(w.entries[i].failed, c.want[i].failed) << c.want[i].name;
      if (!c.want[i].failed) {
        EXPECT_EQ(w.entries[i].data, c.want[i].data) << c.want[i].name;
      }
    }
  }
}

TEST(ZipDecoder, ManyDirectoryEntriesOnOneLocalEntryAreBounded) {
  // Every central entry points at the same deflated megabyte: the request's byte budget
  // ends the extraction, the walk itself still ends.
  const std::string data = Text(1 << 20, 3);
  std::vector<ZipItem> items{Deflated("bomb", data)};
  for (int i = 1; i < 3000; ++i) {
    ZipItem it = items[0];
    it.pointAt = 0;
    items.push_back(it);
  }
  ZdContext ctx{};
  DecoderBudget budget;
  DecoderBudgetInit(&budget, &ctx);
  budget.bytesMax = 8ull << 20;
  Walk w = WalkWith(ZipDecoderCreate, BuildZip(items), &budget);
  ASSERT_EQ(w.opened, 0);
  size_t delivered = 0;
  for (const Entry& e : w.entries)
    if (!e.failed) ++delivered;
  EXPECT_EQ(delivered, 8u);
  EXPECT_LE(budget.bytes, budget.bytesMax);
  EXPECT_EQ(ctx.error, ZD_E_DECODER_BOUND);
  // The entry budget ends the walk of a directory too long for it.
  DecoderBudget entries;
  DecoderBudgetInit(&entries, &ctx);
  entries.entriesMax = 100;
  w = WalkWith(ZipDecoderCreate, BuildZip(items), &entries);
  EXPECT_EQ(w.entries.size(), 100u);
  EXPECT_EQ(w.end, -1);
}

TEST(ZipDecoder, ArchivesFromTheZipTool) {
  const std::string dir = Scratch("zip");
  const std::string a = Text(200000, 1) + TestString(), b = Noise(40000, 2), c = Text(17, 3);
  ASSERT_TRUE(Shell(dir, "mkdir -p sub/deeper && : > sub/empty"));
  WriteFile(dir + "/a.txt", a);
  WriteFile(dir + "/sub/b.bin", b);
  WriteFile(dir + "/sub/deeper/c", c);
  ASSERT_TRUE(Shell(dir, "zip -q -r -9 deflated.zip a.txt sub && zip -q -r -0 stored.zip a.txt sub"));
  ASSERT_TRUE(Shell(dir, "cat a.txt | zip -q streamed.zip - && zip -q -fz zip64.zip a.txt"));
  for (const char* file : {"deflated.zip", "stored.zip"}) {
    SCOPED_TRACE(file);
    Walk w = WalkWith(ZipDecoderCreate, ReadFile(dir + "/" + file));
    ASSERT_EQ(w.opened, 0);
    EXPECT_EQ(w.end, 0);
    std::map<std::string, std::string> got;
    for (const Entry& e : w.entries) {
      EXPECT_FALSE(e.failed) << e.name;
      got[e.name] = e.data;
    }
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got["a.txt"], a);
    EXPECT_EQ(got["sub/b.bin"], b);
    EXPECT_EQ(got["sub/deeper/c"], c);
  }
  // Written from a pipe: sizes follow the data in a descriptor.
  // Forced zip64: sizes in the extra fields.
  for (const char* file : {"streamed.zip", "zip64.zip"}) {
    SCOPED_TRACE(file);
    Walk s = WalkWith(ZipDecoderCreate, ReadFile(dir + "/" + file));
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_FALSE(s.entries[0].failed);
    EXPECT_TRUE(s.entries[0].data == a);
  }
  for (const std::string& m : Damaged(ReadFile(dir + "/deflated.zip"), 5, 300)) WalkWith(ZipDecoderCreate, m);
}

}  // namespace
