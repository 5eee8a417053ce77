// The CAB decoder over cabinets made by gcab: entries in file order with stored names,
// only the first cabinet, names that cannot steer the library, incomplete sets, the byte
// charge, and damaged cabinets.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "../engine_archives/archive_util.h"
#include "decoders/cab_decoder.h"
#include "format_builders.h"

using namespace archtest;

namespace {

struct Made {
  std::string dir;
  std::string cab;
};

// A cabinet of the files (name, content) made by gcab, MSZIP-compressed when zip.
Made MakeCab(const std::vector<std::pair<std::string, std::string>>& files, bool zip, const std::string& tag) {
  Made m;
  m.dir = Scratch("cab-" + tag);
  std::string list;
  for (const auto& f : files) {
    size_t slash = f.first.rfind('/');
    if (slash != std::string::npos) {
      EXPECT_TRUE(Shell(m.dir, "mkdir -p '" + f.first.substr(0, slash) + "'"));
    }
    WriteFile(m.dir + "/" + f.first, f.second);
    list += " '" + f.first + "'";
  }
  EXPECT_TRUE(Shell(m.dir, std::string("gcab -c ") + (zip ? "-z " : "") + "out.cab" + list));
  m.cab = ReadFile(m.dir + "/out.cab");
  return m;
}

const std::vector<std::pair<std::string, std::string>> kThree = {
    {"big.bin", Text(100000, 1) + Noise(20000, 2)}, {"dir/b.txt", "second file\n"}, {"c.txt", Text(3000, 3)}};

TEST(CabDecoder, EveryFileInCabinetOrderWithItsStoredName) {
  for (bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "MSZIP" : "stored");
    Made m = MakeCab(kThree, zip, "three");
    ASSERT_EQ(m.cab.substr(0, 4), "MSCF");
    Walk w = WalkWith(CabDecoderCreate, m.cab, nullptr, "three.cab");
    ASSERT_EQ(w.opened, 0);
    ASSERT_EQ(w.entries.size(), 3u);
    EXPECT_EQ(w.entries[0].name, "big.bin");
    EXPECT_EQ(w.entries[1].name, "dir\\b.txt");
    EXPECT_EQ(w.entries[2].name, "c.txt");
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_FALSE(w.entries[i].failed);
      EXPECT_EQ(w.entries[i].data, kThree[i].second) << i;
    }
    // The files come out as gcab's own extraction gives them.
    ASSERT_TRUE(Shell(m.dir, "mkdir x && gcab -x -C x out.cab && cmp x/c.txt c.txt"));
  }
}

// No Debian tool makes LZX cabinets: one hand-made LZX folder of an uncompressed block,
// beside the same files stored.
TEST(CabDecoder, HandMadeStoredAndLzxFolders) {
  const std::vector<fmttest::CabItem> files = {{"one.txt", Text(10001, 5)}, {"sub\\two.bin", Noise(6000, 6)}};
  for (uint16_t method : {0, 3}) {
    SCOPED_TRACE(method);
    Walk w = WalkWith(CabDecoderCreate, fmttest::BuildCab(files, method));
    ASSERT_EQ(w.opened, 0);
    ASSERT_EQ(w.entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_FALSE(w.entries[i].failed);
      EXPECT_EQ(w.entries[i].name, files[i].name);
      EXPECT_EQ(w.entries[i].data, files[i].data);
    }
  }
}

// The container's name is the outer entry's name: whatever it is, the library only ever
// opens the source and the entry's stream.
TEST(CabDecoder, ContainerNameCannotSteerTheLibrary) {
  Made m = MakeCab(kThree, true, "names");
  for (const char* name : {":out:", ":in:", "out.cab", "(nil)", ""}) {
    Walk w = WalkWith(CabDecoderCreate, m.cab, nullptr, name);
    ASSERT_EQ(w.opened, 0) << name;
    ASSERT_EQ(w.entries.size(), 3u) << name;
    EXPECT_EQ(w.entries[1].data, "second file\n") << name;
  }
  // The same through the registry after every other probe moved the stream.
  Tree t = WalkAll(m.cab);
  ASSERT_EQ(t.leaves.size(), 3u);
  EXPECT_EQ(t.leaves[2], kThree[2].second);
}

TEST(CabDecoder, OnlyTheFirstCabinetOfTheSourceIsWalked) {
  Made one = MakeCab({{"first.txt", "in the first cabinet"}}, true, "one");
  Made two = MakeCab({{"second.txt", "in the second cabinet"}}, true, "two");
  Walk w = WalkWith(CabDecoderCreate, one.cab + two.cab);
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].name, "first.txt");
  EXPECT_EQ(w.entries[0].data, "in the first cabinet");
}

// A file whose folder goes on in the next cabinet of a set cannot be extracted alone.
TEST(CabDecoder, FileOfAFolderContinuedInTheNextCabinetFails) {
  Made m = MakeCab({{"a.txt", "alpha file"}, {"b.txt", "beta file"}}, true, "set");
  std::string cab = m.cab;
  const uint32_t filesAt = static_cast<uint8_t>(cab[16]) | static_cast<uint8_t>(cab[17]) << 8;
  // The second CFFILE: after the first one's 16 bytes and its name.
  size_t second = filesAt + 16 + cab.find('\0', filesAt + 16) - (filesAt + 16) + 1;
  ASSERT_EQ(cab.substr(second + 16, 5), "b.txt");
  // It now claims 40000 bytes in folder "continued to next".
  cab[second + 0] = static_cast<char>(40000 & 0xFF);
  cab[second + 1] = static_cast<char>(40000 >> 8);
  cab[second + 8] = static_cast<char>(0xFE);
  cab[second + 9] = static_cast<char>(0xFF);
  Walk w = WalkWith(CabDecoderCreate, cab);
  ASSERT_EQ(w.opened, 0);
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_FALSE(w.entries[0].failed);
  EXPECT_EQ(w.entries[0].data, "alpha file");
  EXPECT_TRUE(w.entries[1].failed);
}

// A file is charged its offset in the folder plus its length: the decoder runs through
// everything before it.
TEST(CabDecoder, EachFileIsChargedItsOffsetPlusLength) {
  Made m = MakeCab({{"a.bin", Noise(70000, 4)}, {"b.txt", "tiny"}}, true, "charge");
  DecoderBudget budget;
  DecoderBudgetInit(&budget, nullptr);
  budget.bytesMax = 100000;
  Walk w = WalkWith(CabDecoderCreate, m.cab, &budget);
  ASSERT_EQ(w.entries.size(), 2u);
  EXPECT_FALSE(w.entries[0].failed);
  EXPECT_TRUE(w.entries[1].failed);
  EXPECT_EQ(budget.bytes, 70000u);
  EXPECT_EQ(budget.refusals, 1u);
}

// Found by fuzzing: after this damaged folder the library reads through a file it never
// opened; the entry fails and nothing crashes.
TEST(CabDecoder, LibraryReadOfAnUnopenedFileFailsTheEntry) {
  const std::string cab(
      "\x4d\x53\x43\x46\x00\x00\x00\x00\x81\x00\x00\x00\x00\x00\x00\x00"
      "\x2c\x00\x00\x00\x00\x00\x00\x00\x03\x01\x01\x00\x02\x00\x00\x00"
      "\x00\x00\x00\x6f\x2e\x00\x00\x00\x01\x01\x00\x00\x1a\x08\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x6d\xa2\xba\xc4\x20\x00\x6f\x6e\x6c\x2e"
      "\x74\x78\x74\x00\x06\x00\x00\x00\x1a\x00\x00\x00\x00\x00\x8b\x00"
      "\x00\x00\x00\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\x78\x74\x00\x06\x00"
      "\x00\x00\x1a\x00\x00\x00\x3e\x20\x00\x64\x69\x72\x5c\x00\x00",
      111);
  Walk w = WalkWith(CabDecoderCreate, cab);
  ASSERT_EQ(w.opened, 0);
  for (const Entry& e : w.entries) EXPECT_TRUE(e.failed) << e.name;
}

TEST(CabDecoder, NotACabinetOrDamaged) {
  EXPECT_EQ(WalkWith(CabDecoderCreate, "MSCF").opened, -1);
  EXPECT_EQ(WalkWith(CabDecoderCreate, "MSCX" + std::string(100, '\0')).opened, -1);
  Made m = MakeCab(kThree, true, "damaged");
  for (const std::string& d : Damaged(m.cab, 41, 300)) EXPECT_GE(WalkWith(CabDecoderCreate, d).end, -1);
}

}  // namespace
