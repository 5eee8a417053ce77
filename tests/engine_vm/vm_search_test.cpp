// Search and checksum instructions: wildcard MATCH, the pattern automaton and CRC-32.
#include "vm_test_support.h"

#include "support/crc32.h"

namespace {

// Text of a quoted assembler string holding any bytes.
std::string Quoted(const std::string& s) {
  // Each byte becomes a two-digit escape, so quotes, backslashes and zero bytes inside the text
  // need no special case: "a" turns into \x61.
  std::string q = "\"";
  // Taking the characters as unsigned keeps a byte such as 0xE9 from being sign-extended, which
  // would print eight digits instead of two.
  for (unsigned char c : s) {
    char b[8];
    snprintf(b, sizeof b, "\\x%02x", c);
    q += b;
  }
  return q + "\"";
}

// Writes the bytes as one hex(...) operand for the assembler, two digits each with no separator,
// so {0x46, 0x41} gives hex(4641).
std::string HexOf(const std::vector<uint8_t>& v) {
  std::string s = "hex(";
  for (uint8_t b : v) {
    char t[4];
    snprintf(t, sizeof t, "%02x", b);
    s += t;
  }
  return s + ")";
}

// ---- MATCH ----

struct MatchCase {
  const char* what;
  // Bit 0 asks for case folding of the object bytes. The test adds bit 1 itself, so rows leave it
  // out.
  uint32_t flags;
  // Limit on the bytes a match may take from r60, gaps included; 0 sets no limit.
  uint32_t span;
  char gap, any;
  const char* pattern;
  const char* object;
  uint32_t at;       // r60 before
  bool matched;
  uint32_t consumed; // bytes after r60 when matched (flags bit 1 moves r60 there)
};

class MatchTest : public VmFixture, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MatchTest, Pattern) {
  const MatchCase& c = GetParam();
  Attach(Bytes(c.object));
  // Flag bit 1 is forced on so that r60 shows how far a match reached. The gap and any characters
  // go in as numbers through uint8_t, which keeps bytes above 0x7F from turning negative.
  std::string text = "mov pos, " + std::to_string(c.at) + "\nmatch " + std::to_string(c.flags | 2) + ", " +
                     std::to_string(c.span) + ", " + std::to_string((int)(uint8_t)c.gap) + ", " +
                     std::to_string((int)(uint8_t)c.any) + ", " + Quoted(c.pattern) + "\nhalt";
  // A pattern that does not match is a normal outcome: the run must still return 0, and the miss
  // shows in the flag alone.
  ASSERT_EQ(0, Run(text)) << c.what;
  EXPECT_EQ(c.matched, (Flags() & VM_FLAG_MATCHED) != 0) << c.what;
  // A matching MATCH also marks the machine as having a detection, so both signs must agree for
  // hits and misses.
  EXPECT_EQ(c.matched, ScanVmIsDetected(vm) != 0) << c.what;
  // On a miss r60 must stay where the row put it, even when that is past the end of the object, as
  // with 5 on a one-byte object.
  EXPECT_EQ(c.at + (c.matched ? c.consumed : 0), R(VM_REG_POS)) << c.what;
}

// For "ab*cd" on "abxcxcd" the gap tries the c at 3, fails on the x after it, resumes and finds cd
// at 5, so 7 bytes are consumed. For "a*z" on "abcz" the z is the fourth byte, so a span of 3
// misses and 4 matches.
INSTANTIATE_TEST_SUITE_P(
    Wildcard, MatchTest,
    ::testing::Values(
        MatchCase{"fold on upper object", 1, 0, '*', '?', "mz", "MZ", 0, true, 2},
        MatchCase{"fold on lower object", 1, 0, '*', '?', "mz", "mz", 0, true, 2},
        MatchCase{"exact on upper object", 0, 0, '*', '?', "mz", "MZ", 0, false, 0},
        MatchCase{"upper pattern never matches folded bytes", 1, 0, '*', '?', "MZ", "MZ", 0, false, 0},
        MatchCase{"trailing gap", 0, 0, '*', '?', "ab*", "abX", 0, true, 2},
        MatchCase{"only gaps on an empty object", 0, 0, '*', '?', "**", "", 0, true, 0},
        MatchCase{"empty pattern", 0, 0, '*', '?', "", "abc", 1, true, 0},
        MatchCase{"span below the pattern", 0, 4, '*', '?', "abcde", "abcde", 0, false, 0},
        MatchCase{"span equal to the pattern", 0, 5, '*', '?', "abcde", "abcde", 0, true, 5},
        MatchCase{"gap search resumes after a partial", 0, 0, '*', '?', "ab*cd", "abxcxcd", 0, true, 7},
        MatchCase{"gap search misses", 0, 0, '*', '?', "ab*cd", "abxcxce", 0, false, 0},
        MatchCase{"any byte", 0, 0, '*', '?', "a?c", "abc", 0, true, 3},
        MatchCase{"any byte near miss", 0, 0, '*', '?', "a?c", "abd", 0, false, 0},
        MatchCase{"gap wins over any when equal", 0, 0, '*', '*', "a*c", "abbbc", 0, true, 5},
        MatchCase{"any inside a gap segment", 0, 0, '*', '?', "a*?c", "axxbc", 0, true, 5},
        MatchCase{"gap search stops at the span", 0, 3, '*', '?', "a*z", "abcz", 0, false, 0},
        MatchCase{"gap search within the span", 0, 4, '*', '?', "a*z", "abcz", 0, true, 4},
        MatchCase{"object ends", 0, 0, '*', '?', "abc", "ab", 0, false, 0},
        MatchCase{"anchored at r60", 0, 0, '*', '?', "cd", "abcd", 2, true, 2},
        MatchCase{"anchored, not searched", 0, 0, '*', '?', "cd", "abcd", 1, false, 0},
        MatchCase{"r60 past the end", 0, 0, '*', '?', "a", "a", 5, false, 0}));

// ---- pattern automaton ----

struct FaState {
  // Stored as bit 0x80 of the state's kind byte, for both kinds of state.
  bool accepting;
  std::string literal;  // a literal state when not empty
  // Index into the state table, used by a literal state once its whole text has been read; range
  // states carry a target in each range instead.
  uint16_t next;
  std::vector<std::array<uint16_t, 3>> ranges;  // {low, high, next}
};

// Lays out the image as "FA", 16-bit flags, 16-bit table count, one 16-bit offset per table state,
// the start state, then the table states. All words are low byte first. The start state has no
// table entry, so no next index can lead back to it.
std::vector<uint8_t> BuildFa(uint16_t flags, const FaState& start, const std::vector<FaState>& table) {
  auto encode = [](const FaState& s) {
    std::vector<uint8_t> o;
    if (!s.literal.empty()) {
      o.push_back((uint8_t)(VM_FA_KIND_LITERAL | (s.accepting ? 0x80 : 0)));
      // The length is a single byte, as is the range count below, so a state built here can hold
      // at most 255 literal bytes or 255 ranges.
      o.push_back((uint8_t)s.literal.size());
      for (char ch : s.literal) o.push_back((uint8_t)ch);
      o.push_back((uint8_t)s.next);
      o.push_back((uint8_t)(s.next >> 8));
    } else {
      o.push_back((uint8_t)(VM_FA_KIND_RANGE | (s.accepting ? 0x80 : 0)));
      o.push_back((uint8_t)s.ranges.size());
      for (auto& r : s.ranges) o.insert(o.end(), {(uint8_t)r[0], (uint8_t)r[1], (uint8_t)r[2], (uint8_t)(r[2] >> 8)});
    }
    return o;
  };
  std::vector<uint8_t> fa = {'F', 'A', (uint8_t)flags, (uint8_t)(flags >> 8), (uint8_t)table.size(),
                             (uint8_t)(table.size() >> 8)};
  // Leaves zeroed room for the offsets, because a state's position is not known until the states
  // before it have been appended.
  fa.resize(VM_FA_HEADER + 2 * table.size());
  std::vector<uint8_t> s = encode(start);
  fa.insert(fa.end(), s.begin(), s.end());
  for (size_t i = 0; i < table.size(); ++i) {
    // The offset counts from the start of the image and must be taken before the state is
    // appended, while the size still equals its first byte.
    fa[VM_FA_HEADER + 2 * i] = (uint8_t)fa.size();
    fa[VM_FA_HEADER + 2 * i + 1] = (uint8_t)(fa.size() >> 8);
    s = encode(table[i]);
    fa.insert(fa.end(), s.begin(), s.end());
  }
  return fa;
}

// "[0-9]+": a digit, then an accepting state that loops on digits.
std::vector<uint8_t> Digits(uint16_t flags) {
  // The state's range leads to index 0, which is the state itself, so "123" goes from the start to
  // state 0 and stays there for the other two digits.
  FaState loop{true, "", 0, {{'0', '9', 0}}};
  return BuildFa(flags, FaState{false, "", 0, {{'0', '9', 0}}}, {loop});
}

// The literal leads to table state 0, which accepts and has no ranges: reaching it completes the
// match and no further byte can extend it.
std::vector<uint8_t> Literal(uint16_t flags, const std::string& lit) {
  return BuildFa(flags, FaState{false, lit, 0, {}}, {FaState{true, "", 0, {}}});
}

struct FaCase {
  const char* what;
  std::vector<uint8_t> fa;
  const char* input;
  bool found;
  uint32_t start, end;  // inclusive end
};

class FaTest : public VmFixture, public ::testing::WithParamInterface<FaCase> {};

// Runs one automaton through both search instructions, over the object and over a copy in the
// heap, and expects the same answer from each. The positions are reported differently, so the two
// halves check different registers.
TEST_P(FaTest, FindsInTheObjectAndInMemory) {
  const FaCase& c = GetParam();
  Attach(Bytes(c.input));
  // Bit 0 moves r60 to the start; bit 1 to after the end.
  ASSERT_EQ(0, Run("findfa 0, 1, " + HexOf(c.fa) + "\nmov r10, pos\nmov pos, 0\nfindfa 0, 2, " + HexOf(c.fa) +
                   "\nmov r11, pos\nhalt"))
      << c.what;
  // This is the flag of the second search; the first one is covered by r10 when the row expects a
  // hit.
  EXPECT_EQ(c.found, (Flags() & VM_FLAG_MATCHED) != 0) << c.what;
  if (c.found) {
    EXPECT_EQ(c.start, R(10)) << c.what;
    // The expected end is inclusive while r60 goes past it: an end of 4 must leave 5 in r11.
    EXPECT_EQ(c.end + 1, R(11)) << c.what;
  }
  // The same search over the bytes copied to machine memory (a zero-ended string).
  std::string copy = "mov r2, 512\nalloc r3, r2\nmov r4, 0\nmov r5, r3\n";
  // r5 walks through the block while r3 keeps its start for the search. The block has 512 bytes
  // and one goes to the closing zero, so an input may have at most 511.
  for (char ch : std::string(c.input)) copy += "store8 r5, " + std::to_string((uint8_t)ch) + "\ninc r5, r5\n";
  // The length register r4 holds 0, which makes the instruction take the bytes up to the closing
  // zero.
  copy += "store8 r5, 0\nfindfamem r3, r4, 1, " + HexOf(c.fa) + "\nhalt";
  ASSERT_EQ(0, Run(copy)) << c.what;
  EXPECT_EQ(c.found, (Flags() & VM_FLAG_MATCHED) != 0) << c.what;
  if (c.found) {
    // Positions count from the start of the buffer and are not machine addresses; the end in r1 is
    // inclusive, so nothing is added to it.
    EXPECT_EQ(c.start, R(0)) << c.what;
    EXPECT_EQ(c.end, R(1)) << c.what;
  }
}

// In "aaab" the attempt from 0 fails at the third a, but the one from 1 is still running and gives
// 1 to 3. In "1a22b33c" the candidates are 1, 22 and 33; the two longest tie and the earlier, 2 to
// 3, is kept.
INSTANTIATE_TEST_SUITE_P(
    Automaton, FaTest,
    ::testing::Values(
        FaCase{"literal", Literal(0, "abc"), "xxabcxx", true, 2, 4},
        FaCase{"literal near miss", Literal(0, "abc"), "xxabxcx", false, 0, 0},
        FaCase{"literal restarts inside itself", Literal(0, "aab"), "aaab", true, 1, 3},
        FaCase{"fold", Literal(VM_FA_FOLD, "abc"), "xABCx", true, 1, 3},
        FaCase{"no fold", Literal(0, "abc"), "xABCx", false, 0, 0},
        FaCase{"anchored found", Literal(VM_FA_ANCHORED, "ab"), "abx", true, 0, 1},
        FaCase{"anchored not at the start", Literal(VM_FA_ANCHORED, "ab"), "xab", false, 0, 0},
        FaCase{"digits end inside", Digits(0), "ab123c", true, 2, 4},
        FaCase{"digits to the end", Digits(0), "ab123", true, 2, 4},
        // A thread still waiting at an accepting state at the end wins over an earlier candidate.
        FaCase{"end of input wins", Digits(0), "1a22", true, 2, 3},
        FaCase{"longest candidate, ties keep the first", Digits(0), "1a22b33c", true, 2, 3},
        FaCase{"range accepts off, inside", Digits(VM_FA_NO_RANGE_ACCEPT), "ab123c", false, 0, 0},
        FaCase{"range accepts off, at the end", Digits(VM_FA_NO_RANGE_ACCEPT), "ab123", true, 2, 4},
        // An accepting start state would give only empty candidates, which never count.
        FaCase{"empty candidate", BuildFa(0, FaState{true, "", 0, {{'a', 'a', 0}}}, {FaState{false, "", 0, {}}}), "b",
               false, 0, 0},
        FaCase{"empty input", Literal(0, "a"), "", false, 0, 0}));

// Malformed automata end the run with -28 before any input is taken.
TEST_F(VmFixture, MalformedAutomataAreRefused) {
  // After the header and one table offset this image holds the start state: kind, length 3, the
  // letters abc and a two-byte next index. So start + 1 is the literal length and start + 5 the
  // low byte of the index.
  std::vector<uint8_t> good = Literal(0, "abc");
  // Works on a copy, so a row made with it differs from the valid image in one byte.
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> f = good;
    f[at] = v;
    return f;
  };
  const uint32_t start = VM_FA_HEADER + 2;  // one table entry
  std::vector<std::pair<const char*, std::vector<uint8_t>>> rows = {
      {"S = 0 and length 6", {'F', 'A', 0, 0, 0, 0}},
      {"magic", with(1, 'B')},
      {"state table over the program", with(4, 40)},
      {"start kind 3", with(start, 3)},
      {"literal length past the end", with(start + 1, 200)},
      {"next index not below S", with(start + 5, 1)},
      {"table offset past the end", with(VM_FA_HEADER, 250)},
      {"range count past the end",
       BuildFa(0, FaState{false, "", 0, {{'0', '9', 0}}}, {FaState{true, "", 0, {{'0', '9', 0}}}})},
      {"empty literal", with(start + 1, 0)},
  };
  rows.back().second[start + 1] = 0;
  rows[7].second[start + 4 + 1] = 60;  // the table state's range count
  for (auto& [what, fa] : rows) {
    Attach(Bytes("abc"));
    // The object holds "abc", which the unchanged automaton would find, so a search that
    // overlooked the damage would return 0 here.
    EXPECT_EQ(VM_E_AUTOMATON, Run("findfa 0, 0, " + HexOf(fa) + "\nhalt")) << what;
  }
  // An unreachable bad entry does not matter.
  std::vector<uint8_t> spare = BuildFa(0, FaState{false, "abc", 0, {}}, {FaState{true, "", 0, {}}, FaState{true, "", 0, {}}});
  // Entry 1 now points at offset 240 or beyond, past this short image. The literal leads to entry
  // 0, so the search never needs entry 1.
  spare[VM_FA_HEADER + 2] = 0xF0;
  Attach(Bytes("abc"));
  EXPECT_EQ(0, Run("findfa 0, 0, " + HexOf(spare) + "\nhalt"));
  EXPECT_TRUE(Flags() & VM_FLAG_MATCHED);
}

TEST_F(VmFixture, FindFaInputBounds) {
  std::string lit = HexOf(Literal(0, "abc"));
  struct Row {
    const char* text;
    bool found;
  } rows[] = {
      {"findfa 3, 0, LIT", false},             // the maximum cuts the input
      {"findfa 5, 0, LIT", true},
      {"mov pos, 3\nfindfa 0, 0, LIT", false},  // from r60 on
      {"mov pos, 1000\nfindfa 0, 0, LIT", false},  // past the end: empty input, no wrap
  };
  // The text abc lies at 2 to 4 in "xxabc". A maximum of 3 leaves "xxa" and a start at 3 leaves
  // "bc", so both miss, while a maximum of 5 takes in all of it.
  for (const Row& r : rows) {
    Attach(Bytes("xxabc"));
    std::string text = r.text;
    // Each row must contain LIT, because replace throws when find returns no position.
    text.replace(text.find("LIT"), 3, lit);
    ASSERT_EQ(0, Run(text + "\nhalt")) << r.text;
    EXPECT_EQ(r.found, (Flags() & VM_FLAG_MATCHED) != 0) << r.text;
  }
  // A memory range that does not map, and a string without its zero, are address errors.
  EXPECT_EQ(VM_E_UNMAPPED, Run("mov r1, 0x10000000\nmov r2, 4\nfindfamem r1, r2, 0, " + lit + "\nhalt"));
  // The length 0 asks for a zero-ended string, but the byte at tail is the last one of the
  // program, so the scan runs into the end of the segment.
  EXPECT_EQ(VM_E_UNMAPPED, Run("lea r1, tail\nmov r2, 0\nfindfamem r1, r2, 0, " + lit + "\nhalt\ntail: .byte 0x61"));
}

// The automaton spans window refills of a large object.
TEST_F(VmFixture, FindFaAcrossWindowEdges) {
  std::vector<uint8_t> data(3 * VM_WINDOW_CAPACITY, 'x');
  // Two letters lie on each side of the first window edge, so the automaton has to keep its
  // progress through the refill.
  memcpy(&data[VM_WINDOW_CAPACITY - 2], "abcd", 4);
  Attach(data);
  ASSERT_EQ(0, Run("findfa 0, 1, " + HexOf(Literal(0, "abcd")) + "\nhalt"));
  EXPECT_EQ(VM_WINDOW_CAPACITY - 2, R(VM_REG_POS));
}

// The gap search runs on across window refills and stops at the span.
TEST_F(VmFixture, MatchGapAcrossWindowEdges) {
  std::vector<uint8_t> data(3 * VM_WINDOW_CAPACITY, 'x');
  // The c is the last byte of the first window and the d the first byte of the second.
  memcpy(&data[VM_WINDOW_CAPACITY - 1], "cd", 2);
  memcpy(&data[2 * VM_WINDOW_CAPACITY + 5], "ef", 2);
  // "*cd" ends with the d at index VM_WINDOW_CAPACITY, so it takes one byte more than that, and a
  // span of exactly the capacity must miss. "*cd*ef" ends two bytes after 2 * capacity + 5, hence
  // the 7. "*cd*fe" finds its first part but no f followed by e.
  struct Row {
    const char* pattern;
    uint32_t span;
    bool matched;
    uint32_t consumed;
  } rows[] = {
      {"*cd", 0, true, VM_WINDOW_CAPACITY + 1},
      {"*cd", VM_WINDOW_CAPACITY + 1, true, VM_WINDOW_CAPACITY + 1},
      {"*cd", VM_WINDOW_CAPACITY, false, 0},
      {"*cd*ef", 0, true, 2 * VM_WINDOW_CAPACITY + 7},
      {"*cd*fe", 0, false, 0},
  };
  for (const Row& r : rows) {
    Attach(data);
    ASSERT_EQ(0, Run("mov pos, 0\nmatch 2, " + std::to_string(r.span) + ", '*', '?', \"" + r.pattern + "\"\nhalt"));
    EXPECT_EQ(r.matched, (Flags() & VM_FLAG_MATCHED) != 0) << r.pattern << " " << r.span;
    EXPECT_EQ(r.matched ? r.consumed : 0, R(VM_REG_POS)) << r.pattern << " " << r.span;
  }
}

// ---- CRC ----

struct CrcCase {
  const char* what;
  // Operands are the exact flag, the expected value, the length of the first range, then further
  // ranges as offset:length.
  const char* line;
  const char* object;
  bool matched;
};

class CrcTest : public VmFixture, public ::testing::WithParamInterface<CrcCase> {};

TEST_P(CrcTest, Checksum) {
  const CrcCase& c = GetParam();
  Attach(Bytes(c.object));
  ASSERT_EQ(0, Run(std::string(c.line) + "\nmov r1, 1\nhalt")) << c.what;
  EXPECT_EQ(c.matched, (Flags() & VM_FLAG_MATCHED) != 0) << c.what;
  EXPECT_EQ(1u, R(1)) << c.what;  // the program counter passed the whole instruction
  // The ranges are read relative to r60 without moving it.
  EXPECT_EQ(0u, R(VM_REG_POS)) << c.what;
}

// The bytes of all ranges run through one checksum: in "axbc" the length 1 gives a and 2:2 gives
// bc, so the value is that of "abc". A range that leaves the object is a miss and not an error,
// even when the ranges before it would give the right value.
INSTANTIATE_TEST_SUITE_P(
    Crc, CrcTest,
    ::testing::Values(CrcCase{"exact", "crc 1, 0xCA6598D0, 3", "abc", true},
                      CrcCase{"folded", "crc 0, 0xCA6598D0, 3", "ABC", true},
                      CrcCase{"exact upper", "crc 1, 0xCA6598D0, 3", "ABC", false},
                      CrcCase{"wrong value", "crc 1, 0xCA6598D1, 3", "abc", false},
                      CrcCase{"range past the end", "crc 1, 0xCA6598D0, 4", "abc", false},
                      CrcCase{"second range", "crc 1, 0xCA6598D0, 0, 1:3", "xabc", true},
                      CrcCase{"split ranges", "crc 1, 0xCA6598D0, 1, 2:2", "axbc", true},
                      CrcCase{"entry past the end", "crc 1, 0xCA6598D0, 3, 0xFFFF:1", "abc", false},
                      CrcCase{"named", "crcname 1, 0xCA6598D0, 3, \"N\"", "abc", true}));

TEST_F(VmFixture, CrcNameKeepsSixtyFourBytes) {
  Attach(Bytes("abc"));
  std::string longName(70, 'n');
  // Marks the last byte that is kept, so a cut one byte too early or too late changes the compared
  // text.
  longName[63] = 'L';
  ASSERT_EQ(0, Run("crcname 1, 0xCA6598D0, 3, \"" + longName + "\"\nhalt"));
  char name[80];
  // Asking for 70 bytes shows that the cut to 64 comes from the stored name and not from the
  // caller's limit.
  ASSERT_EQ(0, ScanVmGetDetectionName(vm, name, 70));
  EXPECT_EQ(longName.substr(0, 64), std::string(name));
  // A miss leaves the name as it was.
  ASSERT_EQ(0, Run("crcname 1, 0xCA6598D0, 3, \"First\"\ncrcname 1, 0, 3, \"Second\"\nhalt"));
  ASSERT_EQ(0, ScanVmGetDetectionName(vm, name, 64));
  EXPECT_STREQ("First", name);
}

// ---- the standard test string found anywhere ----

std::string DetectionProgram() {
  // The search uses flag bit 0 to leave r60 on the start of the string, where crcname then takes
  // its bytes. On a miss the jump skips crcname, so no name is set.
  std::string s = TestString();
  // The value is computed from the string with a start value of 0, the form the crc instructions
  // compare against.
  uint32_t crc = Crc32Register(0, (const uint8_t*)s.data(), s.size());
  return "findfa 0, 1, " + Quoted(s) + "\njcc !m, done\ncrcname 1, " + std::to_string(crc) + ", " +
         std::to_string(s.size()) + ", \"Test.String\"\ndone: halt";
}

TEST_F(VmFixture, TestStringFoundAtAnyOffsetAndNearMissesNot) {
  const std::string s = TestString();
  // The rows depend on this length: the cut string is its first 67 bytes, and the buffer size
  // below tests for 67.
  ASSERT_EQ(68u, s.size());
  std::string nearMiss = s;
  // Changes a single bit and keeps the length, so nothing but the content can cause the miss.
  nearMiss[40] ^= 0x20;
  struct Row {
    size_t offset;
    std::string planted;
    bool detected;
  } rows[] = {
      {0, s, true},
      {1, s, true},
      {VM_WINDOW_CAPACITY - 30, s, true},  // across the window edge
      {VM_WINDOW_CAPACITY, s, true},
      {20000, s, true},
      {0, nearMiss, false},
      {VM_WINDOW_CAPACITY - 30, nearMiss, false},
      {20000, s.substr(0, 67), false},  // cut by the end of the object
  };
  // At 30 bytes before the window edge, 38 of the 68 bytes fall into the next window.
  for (const Row& r : rows) {
    // Whole strings get 100 bytes of filler after them. The cut one gets none, so that the object
    // ends exactly where its last byte is missing.
    std::vector<uint8_t> data(r.offset + r.planted.size() + (r.planted.size() == 67 ? 0 : 100));
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)('a' + i % 23);
    memcpy(&data[r.offset], r.planted.data(), r.planted.size());
    Attach(data);
    ASSERT_EQ(0, Run(DetectionProgram())) << r.offset;
    EXPECT_EQ(r.detected, ScanVmIsDetected(vm) != 0) << r.offset;
    // Room for the 64 bytes asked for plus the closing zero, which the limit does not count.
    char name[65];
    // The name is read on a hit alone, because the call returns an error when there is no
    // detection.
    if (r.detected) {
      ASSERT_EQ(0, ScanVmGetDetectionName(vm, name, 64));
      EXPECT_STREQ("Test.String", name);
    }
  }
}

}  // namespace
