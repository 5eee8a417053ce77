// Nested archives through the registry: the test string in a tar in a gzip in a zip, four
// levels deep, damaged nested archives walked whole, and sources whose reads fail.
#include <gtest/gtest.h>
#include <algorithm>
#include "archive_util.h"
#include "decoders/gz_decoder.h"
#include "decoders/tar_decoder.h"
#include "decoders/zip_decoder.h"

using namespace archtest;

namespace {

bool Holds(const Tree& t, const std::string& what) {
  return std::any_of(t.leaves.begin(), t.leaves.end(),
                     [&](const std::string& l) { return l.find(what) != std::string::npos; });
}

TEST(NestedArchives, TestStringFoundFourDeep) {
  const std::string dir = Scratch("nested");
  WriteFile(dir + "/payload.com", TestString());
  WriteFile(dir + "/other.txt", Text(3000, 1));
  ASSERT_TRUE(Shell(dir, "tar -cf l1.tar payload.com other.txt && gzip -9 -k l1.tar && zip -q -9 l3.zip l1.tar.gz"));
  ASSERT_TRUE(Shell(dir, "tar -cf l4.tar l3.zip && gzip -c l4.tar > l5.tgz && zip -q -0 l6.zip l5.tgz"));
  struct Case {
    const char* file;
    uint32_t depth;  // containers above the payload
    const char* name;
  } cases[] = {
      {"l1.tar", 1, "|payload.com"},
      {"l1.tar.gz", 2, "|l1.tar|payload.com"},
      {"l3.zip", 3, "|l1.tar.gz|l1.tar|payload.com"},
      {"l4.tar", 4, "|l3.zip|l1.tar.gz|l1.tar|payload.com"},
      {"l6.zip", 6, "|l5.tgz|l4.tar|l3.zip|l1.tar.gz|l1.tar|payload.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Tree t = WalkAll(ReadFile(dir + "/" + c.file));
    EXPECT_TRUE(Holds(t, TestString()));
    // A tar holding a zip is also a zip with data in front (its end record is in the tar's
    // tail), as the archive tools see it: the payload may be reached more than one way.
    EXPECT_GE(t.deepest, c.depth);
    bool named = false;
    for (size_t i = 0; i < t.leaves.size(); ++i)
      if (t.leaves[i] == TestString() && t.names[i] == std::string("top") + c.name) named = true;
    EXPECT_TRUE(named);
  }
  // Damaged variants of the deepest archive end without a crash or a hang.
  for (const std::string& m : Damaged(ReadFile(dir + "/l6.zip"), 3, 120)) WalkAll(m);
}

}  // namespace

namespace {

// A source whose reads fail part way: every decoder fails the entry (or refuses the
// object) instead of taking the failure for data.
TEST(ArchiveReadFailures, FailedSourceReadsFailTheEntry) {
  const std::string dir = Scratch("readfail");
  const std::string data = Text(200000, 9);
  WriteFile(dir + "/big.txt", data);
  ASSERT_TRUE(Shell(dir, "gzip -c big.txt > big.gz && tar -cf big.tar big.txt && zip -q -0 big.zip big.txt"));
  struct Case {
    const char* file;
    DecoderFactory factory;
  } cases[] = {
      {"big.gz", GzDecoderCreate},
      {"big.tar", TarDecoderCreate},
      {"big.zip", ZipDecoderCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = ReadFile(dir + "/" + c.file);
    Walk w = WalkWith(c.factory, bytes, nullptr, "obj", static_cast<int64_t>(bytes.size() / 2));
    for (const Entry& e : w.entries) EXPECT_TRUE(e.failed);
  }
}

}  // namespace
