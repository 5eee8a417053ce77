// The tar decoder: GNU long names, ustar prefixes, skipped directories, octal fields,
// checksums, hostile sizes and names, on archives from the tar tool and hand-built ones.
#include <gtest/gtest.h>
#include <stdio.h>
#include "archive_util.h"
#include "decoders/tar_decoder.h"

using namespace archtest;

namespace {

// The width counts the closing zero, so Octal(5, 12) gives the eleven digits 00000000005 and a
// zero byte. The width is only a minimum: a value that needs more digits makes the field longer.
std::string Octal(uint64_t v, size_t width) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
  return std::string(buf) + std::string(1, '\0');
}

// Filled by position in the tests' brace lists, so a new or moved field changes what those lists
// mean.
struct Hdr {
  std::string name;            // up to 100 bytes, placed as is
  std::string size;            // the 12-byte field, as text
  char type = '0';
  std::string mode = "0000644";
  // Added to the correct sum before it is stored; 0 gives a sound header, 1 or -1 one that is off
  // by one.
  int32_t checksumDelta = 0;
};

// Builds one 512-byte header block. Every replace swaps as many bytes as it writes, so the length
// and the later offsets hold. A 100-byte name runs right up to the mode field and leaves no zero
// between them.
std::string Header(const Hdr& h) {
  std::string b(512, '\0');
  b.replace(0, h.name.size(), h.name);
  b.replace(100, h.mode.size(), h.mode);
  b.replace(108, 7, "0001750");
  b.replace(116, 7, "0001750");
  b.replace(124, h.size.size(), h.size);
  b.replace(136, 11, "14500000000");
  b[156] = h.type;
  b.replace(257, 6, std::string("ustar\0", 6));
  uint32_t sum = 0;
  // The checksum is defined over the block with its own field read as eight blanks, so all other
  // fields must be in place before this point.
  b.replace(148, 8, "        ");
  // Summed as unsigned bytes: the 0x80 that starts a base-256 size counts as 128, not as a
  // negative number.
  for (unsigned char c : b) sum += c;
  // Six digits, a zero and a blank fill the eight bytes exactly. A delta of -1 wraps in 32 bits
  // and so takes one off the sum.
  std::string ck = Octal(sum + static_cast<uint32_t>(h.checksumDelta), 7) + " ";
  b.replace(148, 8, ck);
  return b;
}

// Adds no end blocks, so members can be joined with + and the caller chooses how the archive ends.
std::string Member(const std::string& name, const std::string& data, char type = '0') {
  std::string s = Header({name, Octal(data.size(), 12), type});
  s += data;
  // The outer remainder keeps data that already fills its blocks from gaining another: 5 bytes get
  // 507 of padding, 0 or 512 bytes get none.
  s.resize(s.size() + (512 - data.size() % 512) % 512, '\0');
  return s;
}

// The name travels as the data of an L member, closing zero included in its size. It applies to
// the member that follows, so it has to be placed directly before that one.
std::string LongName(const std::string& longName) {
  return Member("././@LongLink", longName + std::string(1, '\0'), 'L');
}

// Two zero blocks, the usual end of a tar.
const std::string kEnd(1024, '\0');

TEST(TarDecoder, ParseOctal) {
  struct Case {
    std::string field;
    int32_t result;
    // Compared only when the result is 0. With a leading 0x80 the rest is a big-endian binary
    // number: final bytes 01 00 give 256, while a 1 in the second of twelve bytes would be 2 to
    // the 80th and is refused.
    uint64_t value;
  } cases[] = {
      {std::string("0000644\0", 8), 0, 0644},   {"0000644 ", 0, 0644},
      {std::string("000644 \0", 8), 0, 0644},   {"  000644", 0, 0644},
      {"   12 3", -1, 0},                         {std::string("\x80\0\0\0\0\0\0\0\0\0\x01\0", 12), 0, 256},
      {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), -1, 0},
      {std::string("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12), -1, 0},
      {std::string("00000000012\0", 12), 0, 10}, {"37777777000 ", 0, 0xFFFFFE00ull},
      {"77777777777 ", 0, 077777777777ull},     {std::string("\0\0\0\0\0\0\0\0", 8), -1, 0},
      {std::string(" \0", 2), -1, 0},           {"0008", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    uint64_t v = 0;
    EXPECT_EQ(TarParseOctal(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size(), &v), c.result);
    if (c.result == 0) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(TarDecoder, HandBuiltArchives) {
  const std::string name100(100, 'q');
  // 600 characters; the cut at 511 keeps the 300 d, the slash and 210 f.
  const std::string long600 = std::string(300, 'd') + "/" + std::string(299, 'f');
  struct Want {
    std::string name;
    std::string data;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Want> entries;
    // What the walk finishes with: 0 for an orderly end, -1 when the archive stops without a zero
    // block or a long name claims more data than there is.
    int32_t end;
  } cases[] = {
      {"plain members", Member("a.txt", "alpha") + Member("b/c.txt", TestString()) + kEnd,
       {{"a.txt", "alpha"}, {"b/c.txt", TestString()}}, 0},
      {"one zero block ends it", Member("a", "x") + std::string(512, '\0'), {{"a", "x"}}, 0},
      {"directories only", Member("d/", "") + Member("d/e/", "") + kEnd, {}, 0},
      {"directory skipped with its data", Member("d/", "junk data") + Member("f", "ff") + kEnd, {{"f", "ff"}}, 0},
      {"size 1 takes one block", Member("one", "1") + Member("two", "22") + kEnd, {{"one", "1"}, {"two", "22"}}, 0},
      {"link of size 0 is an empty entry", Member("ln", "", '2') + kEnd, {{"ln", ""}}, 0},
      {"name field without a zero", Member(name100, "n") + kEnd, {{name100, "n"}}, 0},
      {"long name", LongName("very/" + std::string(200, 'l')) + Member("short", "L") + kEnd,
       {{"very/" + std::string(200, 'l'), "L"}}, 0},
      {"long name cut to 511", LongName(long600) + Member("x", "cut") + kEnd, {{long600.substr(0, 511), "cut"}}, 0},
      {"long directory name skipped", LongName(std::string(150, 'D') + "/") + Member("x", "") + Member("y", "Y") + kEnd,
       {{"y", "Y"}}, 0},
      {"no zero block", Member("a", "x"), {{"a", "x"}}, -1},
      // A block that is no sound header is skipped, as the tar tool does: a bad checksum, or a
      // size that would move the offset backwards or far past the end.
      {"bad checksum later", Member("a", "x") + Header({"b", Octal(1, 12), '0', "0000644", 1}) + kEnd, {{"a", "x"}}, 0},
      {"bad checksum first", Header({"b", Octal(1, 12), '0', "0000644", 1}) + std::string(512, 'y') +
       Member("c", TestString()) + kEnd, {{"c", TestString()}}, 0},
      {"size of -512 in 32 bits", Member("a", "x") + Header({"b", "37777777000 "}) + kEnd, {{"a", "x"}}, 0},
      {"size past the end", Member("a", "x") + Header({"b", "77777777777 "}) + kEnd, {{"a", "x"}}, 0},
      {"numbers padded with blanks on the left", Header({"sp", "         14 ", '0', "   0644"}) +
       std::string("twelve bytes") + std::string(500, '\0') + kEnd, {{"sp", "twelve bytes"}}, 0},
      {"base-256 size", Header({"big", std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12)}) + "fives" +
       std::string(507, '\0') + kEnd, {{"big", "fives"}}, 0},
      {"long-name size past the end",
       Member("a", "x") + Header({"././@LongLink", "37777777000 ", 'L'}) + kEnd, {{"a", "x"}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk w = WalkWith(TarDecoderCreate, c.bytes);
    ASSERT_EQ(w.opened, 0);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(w.entries.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(w.entries[i].name, c.entries[i].name);
      EXPECT_FALSE(w.entries[i].failed);
      EXPECT_EQ(w.entries[i].data, c.entries[i].data);
    }
    EXPECT_EQ(w.end, c.end);
  }
}

TEST(TarDecoder, ProbeRefuses) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", Member("a", "x").substr(0, 300)},
      {"a damaged header with nothing sound after it", Header({"a", Octal(1, 12), '0', "0000644", 1}) +
       std::string(4096, 'n')},
      {"wrong checksum", Header({"a", Octal(1, 12), '0', "0000644", -1}) + kEnd},
      {"zero block first", kEnd},
      {"base-256 size", [] {
         std::string s = Header({"a", Octal(1, 12)});
         // Patched after the checksum was stored: the byte goes from 0x30 to 0x80, the true sum
         // rises by 80 and no longer matches. The accepted base-256 case above has its size in
         // place before summing.
         s[124] = '\x80';
         return s + kEnd;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WalkWith(TarDecoderCreate, c.bytes).opened, -1);
  }
}

TEST(TarDecoder, ArchivesFromTheTarTool) {
  const std::string dir = Scratch("tar");
  // 134 characters, so the path of f.bin passes the 100-byte name field and needs a long-name
  // header or a ustar prefix.
  const std::string deep = "p1/" + std::string(90, 'a') + "/" + std::string(40, 'b');
  // 124 characters without a slash: ustar has nowhere to split it, which is why only the GNU
  // archive includes this file.
  const std::string longFile = std::string(120, 'L') + ".txt";
  // 1537 is three blocks and one byte, so the last block is nearly all padding.
  const std::string data1 = Text(5000, 1) + TestString(), data2 = Noise(1537, 2), data3 = Text(99, 3);
  ASSERT_TRUE(Shell(dir, "mkdir -p '" + deep + "'"));
  WriteFile(dir + "/" + deep + "/f.bin", data1);
  WriteFile(dir + "/" + longFile, data2);
  WriteFile(dir + "/small", data3);
  ASSERT_TRUE(Shell(dir, "tar --format=gnu -cf gnu.tar p1 '" + longFile + "' small"));
  ASSERT_TRUE(Shell(dir, "tar --format=ustar -cf ustar.tar p1 small"));
  // GNU: the long names come through the long-name headers.
  Walk gnu = WalkWith(TarDecoderCreate, ReadFile(dir + "/gnu.tar"));
  ASSERT_EQ(gnu.opened, 0);
  EXPECT_EQ(gnu.end, 0);
  std::map<std::string, std::string> got;
  for (const Entry& e : gnu.entries) got[e.name] = e.data;
  // Checked before the lookups below, since indexing the map with a missing name would add it.
  // Folders are skipped, which leaves the three files.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(got[deep + "/f.bin"], data1);
  EXPECT_EQ(got[longFile], data2);
  EXPECT_EQ(got["small"], data3);
  // ustar: the member's own name field; the prefix (the folders) is left apart.
  Walk ustar = WalkWith(TarDecoderCreate, ReadFile(dir + "/ustar.tar"));
  ASSERT_EQ(ustar.opened, 0);
  EXPECT_EQ(ustar.end, 0);
  got.clear();
  for (const Entry& e : ustar.entries) got[e.name] = e.data;
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got["f.bin"], data1);
  EXPECT_EQ(got["small"], data3);
  // The results are dropped on purpose: damaged input may open or fail, but the walk has to return
  // without crashing.
  for (const std::string& m : Damaged(ReadFile(dir + "/gnu.tar"), 11, 200)) WalkWith(TarDecoderCreate, m);
}

}  // namespace
