// Explode and unshrink: round trips from the test-side encoders (both windows, with and
// without a literal tree), table limits, partial clears, hostile streams, and both methods
// inside ZIP archives.
#include <gtest/gtest.h>
#include <string.h>
#include "archive_util.h"
#include "decoders/zip_decoder.h"
#include "decoders/zip_explode.h"
#include "decoders/zip_unshrink.h"
#include "legacy_coders.h"

using namespace archtest;

namespace {

// Feeds a string in pieces of a given size; collects the output.
struct Pipe {
  std::string in;
  size_t piece = 16384;
  // Offset of the next unread byte; it never passes in.size().
  size_t at = 0;
  std::string out;
  // A negative value accepts everything and 0 refuses the very first call.
  int32_t refuseAfter = -1;  // output calls accepted before refusing
  int32_t outputs = 0;
};

uint32_t PipeInput(void* data, const uint8_t** where, uint64_t, uint32_t) {
  Pipe* p = static_cast<Pipe*>(data);
  // At most one piece is handed out per call, whatever amount is asked for, and the count becomes
  // 0 once the string is used up. The pointer goes straight into the string, so in must not change
  // during a run.
  size_t n = std::min(p->piece, p->in.size() - p->at);
  *where = reinterpret_cast<const uint8_t*>(p->in.data() + p->at);
  p->at += n;
  return static_cast<uint32_t>(n);
}

int32_t PipeOutput(void* data, const uint8_t* bytes, uint32_t length) {
  Pipe* p = static_cast<Pipe*>(data);
  // A refused call is neither counted nor stored, so out holds only accepted bytes.
  if (p->refuseAfter >= 0 && p->outputs >= p->refuseAfter) return -1;
  p->outputs++;
  p->out.append(reinterpret_cast<const char*>(bytes), length);
  return 0;
}

// Zeroed once and then shared by every RunLegacy call, so a run starts from whatever the one
// before it left here, including a failed one.
ZdContext g_ctx{};

// csize is passed separately so that a test can declare more input than the pipe holds; the
// shorter overload declares exactly the pipe's size.
int32_t RunLegacy(bool explode, Pipe* p, uint32_t usize, uint32_t flags, uint32_t csize) {
  ZipLegacyIo io{PipeInput, p, PipeOutput, p, csize, usize, flags};
  return explode ? ExplodeEntry(&g_ctx, &io) : UnshrinkEntry(&g_ctx, &io);
}

int32_t RunLegacy(bool explode, Pipe* p, uint32_t usize, uint32_t flags = 0) {
  return RunLegacy(explode, p, usize, flags, static_cast<uint32_t>(p->in.size()));
}

TEST(Explode, RoundTrips) {
  const std::string text = Text(60000, 1) + TestString();
  std::string spread = Text(9000, 2);
  spread += spread.substr(0, 3000);  // matches from 8 KiB back
  struct Case {
    // The small pieces matter as much as the data: with 5 bytes at a time, the tree lists and many
    // codes are split between input calls.
    const char* what;
    std::string data;
    bool literalTree, bigWindow;
    size_t piece;
  } cases[] = {
      {"4K, no literal tree", text, false, false, 16384},
      {"4K, literal tree", text, true, false, 16384},
      {"8K, no literal tree", spread, false, true, 16384},
      {"8K, literal tree", spread, true, true, 5},
      {"noise", Noise(20000, 3), true, true, 1000},
      {"long runs (length code 63 and its extra byte)", std::string(5000, 'z') + std::string(3000, ' '), true, false,
       16384},
      // Ends on a 2-bit code: the look-ahead to the table's width passes the last byte.
      {"short last code", "x ", true, false, 16384},
      {"one byte", "e", true, true, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe p;
    p.in = Implode(ImplodeTokens(c.data, c.literalTree, c.bigWindow), c.literalTree, c.bigWindow);
    p.piece = c.piece;
    // The stream itself does not say which trees or window it was made with, so the flags have to
    // repeat the encoder's choice.
    uint32_t flags = (c.literalTree ? 4u : 0u) | (c.bigWindow ? 2u : 0u);
    EXPECT_EQ(RunLegacy(true, &p, static_cast<uint32_t>(c.data.size()), flags), 0);
    EXPECT_EQ(p.out, c.data);
  }
}

TEST(Explode, MatchRules) {
  using T = ImplodeToken;
  struct Case {
    const char* what;
    // Written by hand, because ImplodeTokens finds no 2-byte matches and none that start before
    // the data. In the last case one byte is out when distance 3 is used: the copy takes two zeros
    // from before the start, then the "a", then the first of the zeros just written, giving five
    // bytes.
    std::vector<T> tokens;
    bool literalTree;
    std::string want;
  } cases[] = {
      {"2-byte match without a literal tree", {{true, 'a', 0, 0}, {true, 'b', 0, 0}, {false, 0, 2, 2}}, false, "abab"},
      {"3-byte match with a literal tree", {{true, 'a', 0, 0}, {false, 0, 1, 3}}, true, "aaaa"},
      {"before the first byte reads zeros", {{true, 'a', 0, 0}, {false, 0, 3, 4}}, false, std::string("a\0\0a\0", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe p;
    p.in = Implode(c.tokens, c.literalTree, false);
    EXPECT_EQ(RunLegacy(true, &p, static_cast<uint32_t>(c.want.size()), c.literalTree ? 4 : 0), 0);
    EXPECT_EQ(p.out, c.want);
  }
}

TEST(Explode, Failures) {
  const std::string data = Text(3000, 4);
  const std::string good = Implode(ImplodeTokens(data, true, false), true, false);
  std::string overfull = good;
  // Byte 0 counts the runs, so byte 1 is the first run: 0xF8, sixteen symbols of length 9. As 0x00
  // it covers a single symbol, and the list describes 241 symbols instead of 256.
  overfull[1] = '\x00';  // first literal run now one symbol of length 1 (incomplete)
  struct Case {
    const char* what;
    std::string in;
    // Each case sets both sizes itself, as several of them lie about one: the halved input still
    // declares the full csize, and the oversized case declares almost 4 GiB of output for 3000
    // bytes of data.
    uint32_t usize, csize;
    int32_t refuseAfter;
    bool ok;
  } cases[] = {
      {"empty entry", "", 0, 0, -1, true},
      {"bad length list", std::string("\x00\x00", 2), 10, 2, -1, false},
      {"damaged tree", overfull, 3000, static_cast<uint32_t>(overfull.size()), -1, false},
      // A declared size far past the data stops soon after the input runs out.
      {"size far past the data", good, 0xFFFFFFF0u, static_cast<uint32_t>(good.size()), -1, false},
      {"input shorter than declared", good.substr(0, good.size() / 2), 3000, static_cast<uint32_t>(good.size()), -1,
       false},
      {"output refused", good, 3000, static_cast<uint32_t>(good.size()), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe p;
    p.in = c.in;
    p.refuseAfter = c.refuseAfter;
    // The flags are fixed at 4, matching the literal tree and 4 KiB window that good was encoded
    // with.
    int32_t r = RunLegacy(true, &p, c.usize, 4, c.csize);
    if (c.ok)
      EXPECT_EQ(r, 0);
    else
      EXPECT_LT(r, 0);
    // 1 MiB is far above the 3000 real bytes and far below the huge declared size, so a decoder
    // that kept producing output after its input ended would be caught.
    EXPECT_LE(p.out.size(), 1u << 20);
  }
}

TEST(Unshrink, RoundTrips) {
  struct Case {
    const char* what;
    std::string data;
    size_t piece;
  } cases[] = {
      {"text through every code size", Text(200000, 5) + TestString(), 16384},
      // Noise fills the table: later additions are dropped, decoding goes on.
      {"noise past a full table", Noise(60000, 6), 333},
      {"repeats (a code used as soon as it is made)", std::string(10000, 'a'), 16384},
      {"one byte", "Q", 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe p;
    p.in = Shrink(c.data);
    p.piece = c.piece;
    // The declared size is exact here, unlike in the hand-made sequences of the next test.
    EXPECT_EQ(RunLegacy(false, &p, static_cast<uint32_t>(c.data.size())), 0);
    EXPECT_EQ(p.out, c.data);
  }
}

TEST(Unshrink, ClearsAndLimits) {
  using V = std::vector<std::pair<uint32_t, uint32_t>>;
  // a b 257="ab" 258="ba": 259="abb" has parent 257; 258 and 259 are nobody's parent.
  const V head{{'a', 9}, {'b', 9}, {257, 9}, {258, 9}, {256, 9}, {2, 9}};
  V cleared = head;
  cleared.push_back({257, 9});  // kept: still "ab"
  // The previous string is "ab", so this yields "aba" and the whole output is "ababba" + "ab" +
  // "aba".
  cleared.push_back({259, 9});  // freed: now the previous string and its first byte
  V selfParent = head;
  selfParent.push_back({257, 9});  // 258 is added with the freed 258 as its parent
  selfParent.push_back({'c', 9});
  // Following the parents of 258 would lead back to 258 itself without end, so the decoder has to
  // notice this and fail.
  selfParent.push_back({258, 9});
  V wide{{'a', 9}};
  // Each pair is written at the width in force before it. Four take the size from 9 to 13, and the
  // fifth asks for 14, which must be refused.
  for (int i = 0; i < 5; ++i) wide.push_back({256, 9 + i}), wide.push_back({1, 9 + i});
  wide.push_back({'a', 14});
  // 7 is neither the widening command (1) nor the partial clear (2), so both codes must vanish
  // from the output.
  V ignored{{'a', 9}, {256, 9}, {7, 9}, {'b', 9}};
  struct Case {
    const char* what;
    V codes;
    int32_t result;
    std::string want;
  } cases[] = {
      {"partial clear frees the leaves", cleared, 0, "ababbaababa"},
      {"a code whose parent was freed fails", selfParent, -4, ""},
      {"code size past 13 fails", wide, -4, ""},
      {"unknown sub-code ignored", ignored, 0, "ab"},
      {"single code", {{'Z', 9}}, 0, "Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe p;
    p.in = PackCodes(c.codes);
    // The declared 100 bytes exceed every wanted output, the longest being 11, so the successful
    // cases also show that running out of input is a normal end for unshrink. Explode is held to
    // the opposite rule in its failure cases.
    EXPECT_EQ(RunLegacy(false, &p, 100), c.result);
    // What was written before a failure is left open, so only successful cases compare output.
    if (c.result == 0) {
      EXPECT_EQ(p.out, c.want);
    }
  }
  // Hostile streams end without hanging or touching memory past the tables.
  for (uint32_t seed = 0; seed < 60; ++seed) {
    Pipe p;
    p.in = Noise(4000, seed);
    RunLegacy(false, &p, 100);
    Pipe q;
    q.in = Noise(4000, seed);
    RunLegacy(true, &q, 100000, seed & 6);
  }
}

TEST(LegacyInZip, ShrunkAndImplodedEntries) {
  const std::string data = Text(50000, 8) + TestString();
  // Every item declares the CRC-32 and size of the full data, whatever its payload, so the bad
  // entry differs from the others only in its compressed bytes.
  auto item = [&](const char* name, uint16_t method, uint16_t flags, const std::string& payload) {
    ZipItem it;
    it.name = name;
    it.method = method;
    it.flags = flags;
    it.payload = payload;
    it.crc = Crc(data);
    it.usize = static_cast<uint32_t>(data.size());
    return it;
  };
  std::string broken = Shrink(data);
  broken.resize(broken.size() / 3);
  std::vector<ZipItem> items{
      item("shrunk", 1, 0, Shrink(data)),
      item("imploded-4k", 6, 0, Implode(ImplodeTokens(data, false, false), false, false)),
      item("imploded-8k-lit", 6, 6, Implode(ImplodeTokens(data, true, true), true, true)),
      item("imploded-bad", 6, 4, std::string("\x00\x00\x00", 3)),
      item("stored", 0, 0, data),
  };
  Walk w = WalkWith(ZipDecoderCreate, BuildZip(items));
  ASSERT_EQ(w.opened, 0);
  // The count includes the bad entry: its failure must not end the walk, and the stored entry
  // behind it must still be read.
  ASSERT_EQ(w.entries.size(), 5u);
  for (const Entry& e : w.entries) {
    SCOPED_TRACE(e.name);
    // Entries are told apart by name, so this string has to match the one in the item list.
    if (e.name == "imploded-bad") {
      EXPECT_TRUE(e.failed);
    } else {
      EXPECT_FALSE(e.failed);
      EXPECT_EQ(e.data, data);
    }
  }
}

}  // namespace
