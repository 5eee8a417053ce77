// The detection-machine assembler and disassembler (text form described in docs/vm.md).
#include "krtasm_lib.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "krt_constants.h"
#include "support/byte_order.h"
#include "vm/vm_limits.h"

namespace {

// ---- text helpers ----

std::string Trim(std::string_view s) {
  // The cast to unsigned char is required: isspace is undefined for negative values, which bytes
  // from 0x80 may be as plain char.
  size_t a = 0, b = s.size();
  while (a < b && isspace((unsigned char)s[a])) ++a;
  while (b > a && isspace((unsigned char)s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Used for mnemonics, registers and condition names, so their case does not matter. Labels are
// stored as written, and Number looks them up that way.
std::string Lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Cuts a comment (';' or '#') that is not inside a string.
std::string StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Inside a string a backslash takes the next character with it, so \" does not end the string
    // and a later ';' stays text.
    if (quoted && c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ';' || c == '#')) return std::string(line.substr(0, i));
  }
  return std::string(line);
}

// Splits operands at commas outside strings and brackets.
std::vector<std::string> SplitOperands(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // The pair is copied unchanged, because String decodes the escapes later. Here it only has to
    // keep \" from ending the string.
    if (quoted && c == '\\' && i + 1 < s.size()) {
      cur += c;
      cur += s[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    // Commas inside brackets stay in the operand, so fa(1, "x") is one operand that Automaton
    // splits again.
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')') --depth;
    if (!quoted && depth == 0 && c == ',') {
      out.push_back(Trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  std::string last = Trim(cur);
  // A line without operands gives an empty list, but "r1," gives two, the second empty, so the
  // stray comma is noticed by the count or value check.
  if (!last.empty() || !out.empty()) out.push_back(last);
  return out;
}

// State of one assembly, kept over both passes: the labels learned in the first are used in the
// second. Helpers return false after storing a message in error, so checks can be chained with ||.
struct Asm {
  std::map<std::string, uint32_t> labels;
  bool final = false;  // second pass: every label must be known
  std::string error;

  bool Fail(const std::string& what) {
    // The first message wins. Inner helpers fail first with the precise cause, and a more general
    // message from their caller must not replace it.
    if (error.empty()) error = what;
    return false;
  }

  // Takes an alias or r0 to r63. It sets no error because it also serves as a probe through
  // IsRegister; Reg is the variant that reports.
  bool Register(const std::string& t, uint32_t* r) {
    std::string s = Lower(t);
    static const std::map<std::string, uint32_t> aliases = {
        {"size", VM_REG_SIZE}, {"flags", VM_REG_FLAGS}, {"pos", VM_REG_POS},
        {"sp", VM_REG_SP},     {"pc", VM_REG_PC}};
    auto a = aliases.find(s);
    if (a != aliases.end()) {
      *r = a->second;
      return true;
    }
    // The digit test is needed because strtoul would also accept a sign or blanks, as in "r-1".
    if (s.size() < 2 || s[0] != 'r' || !isdigit((unsigned char)s[1])) return false;
    char* end = nullptr;
    unsigned long v = strtoul(s.c_str() + 1, &end, 10);
    if (*end != 0 || v > 63) return false;
    *r = (uint32_t)v;
    return true;
  }

  // Callers ask this before trying a value, so a label spelled like a register is read as the
  // register.
  bool IsRegister(const std::string& t) {
    uint32_t r;
    return Register(t, &r);
  }

  // Tries a quoted character, then a number, then a label. Numbers are limited to 32 bits.
  bool Number(const std::string& t, uint64_t* v) {
    std::string s = Trim(t);
    if (s.empty()) return Fail("missing value");
    if (s.size() == 3 && s[0] == '\'' && s[2] == '\'') {
      *v = (uint8_t)s[1];
      return true;
    }
    bool negative = false;
    if (s[0] == '-') {
      negative = true;
      s = s.substr(1);
    }
    if (!s.empty() && isdigit((unsigned char)s[0])) {
      char* end = nullptr;
      // Base 0 follows C: 0x10 is 16 and 010 is 8.
      unsigned long long x = strtoull(s.c_str(), &end, 0);
      if (*end != 0) return Fail("bad number '" + t + "'");
      if (x > 0xFFFFFFFFull) return Fail("number too large '" + t + "'");
      *v = negative ? (uint32_t)(0u - (uint32_t)x) : x;
      return true;
    }
    auto it = labels.find(s);
    if (it != labels.end()) {
      *v = it->second;
      return true;
    }
    // On the first pass a label may still be defined further down. Zero stands in for it and fits
    // every range; the second pass puts in the real offset or fails.
    if (!final && !s.empty() && (isalpha((unsigned char)s[0]) || s[0] == '_')) {
      *v = 0;
      return true;
    }
    return Fail("unknown label or bad value '" + t + "'");
  }

  // The range check on a forward label only bites on the second pass, when its real offset is
  // known.
  bool Value(const std::string& t, uint32_t max, uint32_t* v) {
    uint64_t x;
    if (!Number(t, &x)) return false;
    if (x > max) return Fail("value out of range '" + t + "'");
    *v = (uint32_t)x;
    return true;
  }

  bool String(const std::string& t, std::string* out) {
    std::string s = Trim(t);
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return Fail("expected a quoted string");
    out->clear();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      char c = s[i];
      if (c != '\\') {
        *out += c;
        continue;
      }
      // The last character is the closing quote, so a backslash directly before it has nothing to
      // escape.
      if (++i >= s.size() - 1) return Fail("bad escape");
      char e = s[i];
      if (e == 'n') *out += '\n';
      else if (e == 't') *out += '\t';
      else if (e == 'r') *out += '\r';
      else if (e == '0') *out += '\0';
      else if (e == '\\' || e == '"') *out += e;
      else if (e == 'x' && i + 2 < s.size() - 1 && isxdigit((unsigned char)s[i + 1]) &&
               isxdigit((unsigned char)s[i + 2])) {
        *out += (char)strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16);
        // Moves to the second hex digit; the loop's own step then leaves the escape.
        i += 2;
      } else {
        return Fail("bad escape");
      }
    }
    return true;
  }

  // Appends to out without clearing it. Blanks between digits are dropped first, so "46 41" and
  // "4641" give the same two bytes.
  bool Hex(const std::string& t, std::vector<uint8_t>* out) {
    std::string digits;
    for (char c : t)
      if (!isspace((unsigned char)c)) digits += c;
    if (digits.size() % 2) return Fail("odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2) {
      if (!isxdigit((unsigned char)digits[i]) || !isxdigit((unsigned char)digits[i + 1]))
        return Fail("bad hex digit");
      out->push_back((uint8_t)strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
    }
    return true;
  }

  // An automaton operand: "literal", fa(FLAGS, "literal") or hex(...).
  bool Automaton(const std::string& t, std::vector<uint8_t>* fa) {
    std::string s = Trim(t);
    std::string low = Lower(s.substr(0, 4));
    // The bytes are taken as they are, with no look at their structure. The 5 removed characters
    // are "hex(" and the closing bracket.
    if (low == "hex(" && s.back() == ')') return Hex(s.substr(4, s.size() - 5), fa);
    uint32_t flags = 0;
    std::string lit;
    if (Lower(s.substr(0, 3)) == "fa(" && s.back() == ')') {
      auto parts = SplitOperands(s.substr(3, s.size() - 4));
      if (parts.size() != 2) return Fail("fa() takes flags and a literal");
      if (!Value(parts[0], 0xFFFF, &flags) || !String(parts[1], &lit)) return false;
    } else if (!String(s, &lit)) {
      return false;
    }
    // The length is stored in one byte, which sets the upper bound.
    if (lit.empty() || lit.size() > 255) return Fail("automaton literal of 1 to 255 bytes");
    // Start state: the literal, then state 0: accepting, no ranges.
    uint32_t start = VM_FA_HEADER + 2;
    // Must equal the number of bytes written before the accepting state. For "abc" these are 10 up
    // to the literal's length, 3 for the literal and 2 zeros, so 15. Change it together with the
    // pushes below.
    uint32_t accept = start + 2 + (uint32_t)lit.size() + 2;
    fa->assign({'F', 'A', (uint8_t)flags, (uint8_t)(flags >> 8), 1, 0, (uint8_t)accept,
                (uint8_t)(accept >> 8), VM_FA_KIND_LITERAL, (uint8_t)lit.size()});
    for (char c : lit) fa->push_back((uint8_t)c);
    fa->push_back(0);
    fa->push_back(0);
    fa->push_back(VM_FA_KIND_RANGE | VM_FA_ACCEPTING);
    fa->push_back(0);
    return true;
  }

  // Builds the condition word from flag names and numbers joined by '|'. A leading '!' sets 0x8000
  // and applies to the whole list, not to the first name alone.
  bool Condition(const std::string& t, uint32_t* cond) {
    std::string s = Lower(Trim(t));
    uint32_t v = 0;
    if (!s.empty() && s[0] == '!') {
      v |= 0x8000;
      s = Trim(s.substr(1));
    }
    // Encoded as the inverting bit with no flag bits, the same word that "!0" gives.
    if (s == "always") {
      *cond = 0x8000;
      return true;
    }
    static const std::map<std::string, uint32_t> names = {
        {"d", VM_FLAG_DETECTED}, {"stop", VM_FLAG_STOP}, {"m", VM_FLAG_MATCHED}, {"z", VM_FLAG_Z},
        {"c", VM_FLAG_C},        {"n", VM_FLAG_N},       {"v", VM_FLAG_V},       {"clean", VM_FLAG_CLEAN}};
    size_t at = 0;
    // The comparison includes the end, so "z|" is tried once more with an empty part and fails
    // with "missing value" instead of passing quietly.
    while (at <= s.size()) {
      size_t bar = s.find('|', at);
      std::string part = Trim(s.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      auto it = names.find(part);
      if (it != names.end()) {
        v |= it->second;
      } else {
        uint32_t x;
        if (!Value(part, 0xFFFF, &x)) return false;
        v |= x;
      }
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    *cond = v;
    return true;
  }

  // Appends two bytes, low byte first. Higher bits are cut off without an error, so callers bound
  // the value before.
  static void Put16(std::vector<uint8_t>* o, uint32_t v) {
    o->resize(o->size() + 2);
    StoreLe16(o->data() + o->size() - 2, (uint16_t)v);
  }
  static void Put32(std::vector<uint8_t>* o, uint32_t v) {
    o->resize(o->size() + 4);
    StoreLe32(o->data() + o->size() - 4, v);
  }

  // Comes first in each chain of checks: the || then stops before an operand that is not there is
  // indexed.
  bool Count(const std::vector<std::string>& ops, size_t n, const std::string& m) {
    if (ops.size() != n) return Fail(m + " takes " + std::to_string(n) + " operand(s)");
    return true;
  }

  bool Reg(const std::string& t, uint32_t* r) {
    if (!Register(t, r)) return Fail("expected a register, got '" + t + "'");
    return true;
  }

  // One instruction or data line to bytes.
  bool Line(const std::string& mnemonicIn, const std::vector<std::string>& ops, std::vector<uint8_t>* o);
};

struct AluOp {
  const char* name;
  uint8_t code;
};
const AluOp kAlu[] = {{"sdiv", 2}, {"add", 33}, {"sub", 34}, {"udiv", 35},
                      {"mul", 36}, {"and", 39}, {"or", 40},  {"xor", 41}};
const AluOp kUnary[] = {{"neg", 6}, {"inc", 37}, {"dec", 38}, {"not", 42}};

// Appends the bytes of one instruction or data line. It runs in both passes and must give the same
// length in each, or the labels of the first pass would be wrong in the second. The encoding is
// therefore picked by mnemonic and operand kind, not by a label's offset.
bool Asm::Line(const std::string& mnemonicIn, const std::vector<std::string>& ops, std::vector<uint8_t>* o) {
  std::string m = Lower(mnemonicIn);
  uint32_t a, b, d, v;
  for (const AluOp& op : kAlu) {
    if (m != op.name) continue;
    if (!Count(ops, 3, m) || !Reg(ops[0], &d) || !Reg(ops[1], &a)) return false;
    if (IsRegister(ops[2])) {
      Reg(ops[2], &b);
      // The text names the destination first, the bytes put the first source before it: "add r3,
      // r1, r2" becomes 33, 1, 3, 2.
      o->insert(o->end(), {op.code, (uint8_t)a, (uint8_t)d, (uint8_t)b});
    } else {
      if (!Value(ops[2], 0xFFFFFFFF, &v)) return false;
      // Registers end at 63, so bit 0x80 is free to mark an immediate: "add r3, r1, 5" becomes 33,
      // 0x81, 3, then 5, 0, 0, 0.
      o->insert(o->end(), {op.code, (uint8_t)(a | 0x80), (uint8_t)d});
      Put32(o, v);
    }
    return true;
  }
  for (const AluOp& op : kUnary) {
    if (m != op.name) continue;
    if (!Count(ops, 2, m) || !Reg(ops[0], &d) || !Reg(ops[1], &a)) return false;
    o->insert(o->end(), {op.code, (uint8_t)a, (uint8_t)d});
    return true;
  }
  if (m == "halt" || m == "ret") {
    if (!Count(ops, 0, m)) return false;
    o->push_back(m == "halt" ? 0 : 54);
    return true;
  }
  if (m == "lea") {
    if (!Count(ops, 2, m) || !Reg(ops[0], &d) || !Value(ops[1], 0xFFFFFFFF, &v)) return false;
    o->insert(o->end(), {1, (uint8_t)d});
    Put32(o, v);
    return true;
  }
  if (m == "mov") {
    if (!Count(ops, 2, m) || !Reg(ops[0], &d)) return false;
    if (IsRegister(ops[1])) {
      Reg(ops[1], &a);
      o->insert(o->end(), {29, (uint8_t)d, (uint8_t)a});
    } else {
      if (!Value(ops[1], 0xFFFFFFFF, &v)) return false;
      // Here the marker sits on the destination, as there is no source register: "mov r2, 7"
      // starts with 29, 0x82.
      o->insert(o->end(), {29, (uint8_t)(d | 0x80)});
      Put32(o, v);
    }
    return true;
  }
  if (m == "cmp" || m == "test") {
    uint8_t code = m == "cmp" ? 45 : 7;
    if (!Count(ops, 2, m) || !Reg(ops[0], &a)) return false;
    if (IsRegister(ops[1])) {
      Reg(ops[1], &b);
      o->insert(o->end(), {code, (uint8_t)a, (uint8_t)b});
    } else {
      if (!Value(ops[1], 0xFFFFFFFF, &v)) return false;
      o->insert(o->end(), {code, (uint8_t)(a | 0x80)});
      Put32(o, v);
    }
    return true;
  }
  if (m == "shl" || m == "shr") {
    uint8_t code = m == "shl" ? 43 : 44;
    if (!Count(ops, 3, m) || !Reg(ops[0], &d) || !Reg(ops[1], &a)) return false;
    if (IsRegister(ops[2])) {
      Reg(ops[2], &b);
      o->insert(o->end(), {code, (uint8_t)a, (uint8_t)d, (uint8_t)b});
    } else {
      if (!Value(ops[2], 0xFF, &v)) return false;
      // A shift count takes one byte, unlike the four of other immediates: "shl r1, r2, 4" becomes
      // 43, 0x82, 1, 4.
      o->insert(o->end(), {code, (uint8_t)(a | 0x80), (uint8_t)d, (uint8_t)v});
    }
    return true;
  }
  // The writer picks the width: 5 bytes for jmp, 3 for jmp16. It cannot follow from the target,
  // since a forward label is still 0 when the first pass fixes the sizes.
  if (m == "jmp" || m == "jmp16") {
    if (!Count(ops, 1, m)) return false;
    if (m == "jmp") {
      if (!Value(ops[0], 0xFFFFFFFF, &v)) return false;
      o->push_back(4);
      Put32(o, v);
    } else {
      if (!Value(ops[0], 0xFFFF, &v)) return false;
      o->push_back(46);
      Put16(o, v);
    }
    return true;
  }
  // The condition word also tells the target's form: 0x2000 for a register, 0x4000 for 32 bits,
  // neither for 16 bits. A register target takes the first form for jccl too.
  if (m == "jcc" || m == "jccl") {
    uint32_t cond;
    if (!Count(ops, 2, m) || !Condition(ops[0], &cond)) return false;
    if (IsRegister(ops[1])) {
      Reg(ops[1], &a);
      o->push_back(5);
      Put16(o, cond | 0x2000);
      o->push_back((uint8_t)a);
    } else if (m == "jccl" || (cond & 0x4000)) {
      if (!Value(ops[1], 0xFFFFFFFF, &v)) return false;
      o->push_back(5);
      Put16(o, cond | 0x4000);
      Put32(o, v);
    } else {
      if (!Value(ops[1], 0xFFFF, &v)) return false;
      o->push_back(5);
      Put16(o, cond);
      Put16(o, v);
    }
    return true;
  }
  if (m == "jmpr" || m == "push" || m == "pop" || m == "free" || m == "callr") {
    if (!Count(ops, 1, m) || !Reg(ops[0], &a)) return false;
    // callr shares opcode 53 with the other calls and needs a form byte: 0x20 register, 0x40
    // 32-bit, 0 16-bit, 0x80 the two words of callm.
    if (m == "callr") o->insert(o->end(), {53, 0x20, (uint8_t)a});
    else o->insert(o->end(), {(uint8_t)(m == "jmpr" ? 30 : m == "push" ? 47 : m == "pop" ? 48 : 11), (uint8_t)a});
    return true;
  }
  if (m == "call" || m == "call16") {
    if (!Count(ops, 1, m)) return false;
    if (m == "call") {
      if (!Value(ops[0], 0xFFFFFFFF, &v)) return false;
      o->insert(o->end(), {53, 0x40});
      Put32(o, v);
    } else {
      if (!Value(ops[0], 0xFFFF, &v)) return false;
      o->insert(o->end(), {53, 0x00});
      Put16(o, v);
    }
    return true;
  }
  if (m == "callm") {
    if (!Count(ops, 2, m) || !Value(ops[0], 0xFFFF, &a) || !Value(ops[1], 0xFFFF, &b)) return false;
    o->insert(o->end(), {53, 0x80});
    Put16(o, a);
    Put16(o, b);
    return true;
  }
  if (m == "alloc") {
    if (!Count(ops, 2, m) || !Reg(ops[0], &d) || !Reg(ops[1], &a)) return false;
    o->insert(o->end(), {9, (uint8_t)d, (uint8_t)a});
    return true;
  }
  if (m == "hostcall") {
    if (!Count(ops, 1, m) || !Value(ops[0], 0xFFFFFFFF, &v)) return false;
    o->push_back(10);
    Put32(o, v);
    return true;
  }
  static const std::map<std::string, uint8_t> sizes = {{"32", 0}, {"8", 1}, {"16", 2}};
  // rfind with position 0 tests for a prefix. What follows must be 8, 16 or 32, so a bare "load"
  // is an unknown mnemonic.
  if (m.rfind("store", 0) == 0 || m.rfind("load", 0) == 0) {
    bool store = m[0] == 's';
    auto it = sizes.find(m.substr(store ? 5 : 4));
    if (it == sizes.end()) return Fail("unknown mnemonic '" + m + "'");
    uint8_t size = it->second;
    if (!Count(ops, 2, m)) return false;
    if (!store) {
      if (!Reg(ops[0], &d) || !Reg(ops[1], &a)) return false;
      // The address register goes before the destination: "load8 r1, r2" becomes 32, 1, 2, 1.
      o->insert(o->end(), {32, size, (uint8_t)a, (uint8_t)d});
      return true;
    }
    if (!Reg(ops[0], &a)) return false;
    if (IsRegister(ops[1])) {
      Reg(ops[1], &b);
      o->insert(o->end(), {31, size, (uint8_t)a, (uint8_t)b});
      return true;
    }
    // The bound follows the store width, so store8 refuses 256 instead of cutting it to 0.
    if (!Value(ops[1], size == 0 ? 0xFFFFFFFF : size == 1 ? 0xFF : 0xFFFF, &v)) return false;
    // The immediate marker is on the size byte, not on the register: "store16 r1, 0x1234" becomes
    // 31, 0x82, 1, 0x34, 0x12.
    o->insert(o->end(), {31, (uint8_t)(size | 0x80), (uint8_t)a});
    if (size == 0) Put32(o, v);
    else if (size == 1) o->push_back((uint8_t)v);
    else Put16(o, v);
    return true;
  }
  if (m.rfind("read", 0) == 0 || m.rfind("write", 0) == 0) {
    bool write = m[0] == 'w';
    std::string rest = m.substr(write ? 5 : 4);
    if (rest == "blk") {
      if (!Count(ops, 3, m) || !Reg(ops[0], &d) || !Reg(ops[1], &a) || !Reg(ops[2], &b)) return false;
      // The registers are written in reverse of the text: "readblk r1, r2, r3" becomes 51, 3, 2,
      // 1.
      o->insert(o->end(), {(uint8_t)(write ? 52 : 51), (uint8_t)b, (uint8_t)a, (uint8_t)d});
      return true;
    }
    uint8_t be = 0;
    // The suffix is cut off before the size lookup and kept as bit 0x80, so "read16be r4" becomes
    // 49, 0x82, 4.
    if (rest.size() > 2 && rest.substr(rest.size() - 2) == "be") {
      be = 0x80;
      rest = rest.substr(0, rest.size() - 2);
    }
    auto it = sizes.find(rest);
    if (it == sizes.end()) return Fail("unknown mnemonic '" + m + "'");
    if (!Count(ops, 1, m) || !Reg(ops[0], &a)) return false;
    o->insert(o->end(), {(uint8_t)(write ? 50 : 49), (uint8_t)(it->second | be), (uint8_t)a});
    return true;
  }
  if (m == "match") {
    uint32_t flags, span, gap, any;
    std::string pat;
    if (!Count(ops, 5, m) || !Value(ops[0], 0xFF, &flags) || !Value(ops[1], 0xFFFF, &span) ||
        !Value(ops[2], 0xFF, &gap) || !Value(ops[3], 0xFF, &any) || !String(ops[4], &pat))
      return false;
    // The pattern's length goes into one byte ahead of the pattern.
    if (pat.size() > 255) return Fail("pattern longer than 255 bytes");
    o->insert(o->end(), {8, (uint8_t)flags});
    Put16(o, span);
    o->insert(o->end(), {(uint8_t)gap, (uint8_t)any, (uint8_t)pat.size()});
    o->insert(o->end(), pat.begin(), pat.end());
    return true;
  }
  if (m == "findfa" || m == "findfamem") {
    // Built apart from the output because its length is written before its bytes.
    std::vector<uint8_t> fa;
    uint32_t flags;
    if (!Count(ops, m == "findfa" ? 3 : 4, m)) return false;
    if (m == "findfa") {
      uint32_t max;
      if (!Value(ops[0], 0xFFFF, &max) || !Value(ops[1], 0xFFFF, &flags) || !Automaton(ops[2], &fa)) return false;
      if (fa.size() > 0xFFFF) return Fail("automaton too long");
      o->push_back(3);
      Put16(o, max);
    } else {
      if (!Reg(ops[0], &a) || !Reg(ops[1], &b) || !Value(ops[2], 0xFFFF, &flags) || !Automaton(ops[3], &fa))
        return false;
      if (fa.size() > 0xFFFF) return Fail("automaton too long");
      o->insert(o->end(), {12, (uint8_t)a, (uint8_t)b});
    }
    Put16(o, flags);
    Put16(o, (uint32_t)fa.size());
    o->insert(o->end(), fa.begin(), fa.end());
    return true;
  }
  if (m == "crc" || m == "crcname") {
    bool named = m == "crcname";
    if (ops.size() < (named ? 4u : 3u)) return Fail(m + " needs fold, expected, length" + (named ? ", name" : ""));
    uint32_t fold, expected, length;
    if (!Value(ops[0], 0xFF, &fold) || !Value(ops[1], 0xFFFFFFFF, &expected) || !Value(ops[2], 0xFFFF, &length))
      return false;
    // For crcname the last operand is the name, not a range. With six operands rangesEnd is 5,
    // which leaves two ranges after the three fixed values.
    size_t rangesEnd = named ? ops.size() - 1 : ops.size();
    // The number of ranges is stored in one byte. No range at all is accepted.
    if (rangesEnd - 3 > 255) return Fail("more than 255 ranges");
    o->insert(o->end(), {(uint8_t)(named ? 26 : 25), (uint8_t)fold, (uint8_t)(rangesEnd - 3)});
    Put16(o, length);
    Put32(o, expected);
    for (size_t i = 3; i < rangesEnd; ++i) {
      size_t colon = ops[i].find(':');
      uint32_t off, len;
      if (colon == std::string::npos) return Fail("range must be offset:length");
      if (!Value(ops[i].substr(0, colon), 0xFFFF, &off) || !Value(ops[i].substr(colon + 1), 0xFFFF, &len))
        return false;
      Put16(o, off);
      Put16(o, len);
    }
    if (named) {
      std::string name;
      if (!String(ops.back(), &name)) return false;
      if (name.size() > 255) return Fail("name longer than 255 bytes");
      o->push_back((uint8_t)name.size());
      o->insert(o->end(), name.begin(), name.end());
    }
    return true;
  }
  if (m == ".byte") {
    for (const std::string& t : ops) {
      if (!Value(t, 0xFF, &v)) return false;
      o->push_back((uint8_t)v);
    }
    return true;
  }
  // Labels are allowed as values, so this can lay out tables of code offsets.
  if (m == ".word") {
    for (const std::string& t : ops) {
      if (!Value(t, 0xFFFFFFFF, &v)) return false;
      Put32(o, v);
    }
    return true;
  }
  if (m == ".string") {
    std::string s;
    if (!Count(ops, 1, m) || !String(ops[0], &s)) return false;
    // No terminator is added; text that needs one must end in \0.
    o->insert(o->end(), s.begin(), s.end());
    return true;
  }
  return Fail("unknown mnemonic '" + m + "'");
}

// Collects what .slot and .export say. The slot has a flag of its own because 0 is a valid slot
// and could not show that the line was absent.
struct ModuleInfo {
  uint32_t slot = 0;
  bool haveSlot = false;
  std::vector<std::string> exports;  // "-" for an absent one
};

// Two passes: the first learns the label offsets, the second emits with them.
int Assemble(std::string_view text, std::vector<uint8_t>* body, ModuleInfo* module,
             std::map<std::string, uint32_t>* labelsOut, std::string* error) {
  // One object for both passes, so the labels survive from the first to the second.
  Asm as;
  for (int pass = 0; pass < 2; ++pass) {
    as.final = pass == 1;
    // The second pass emits everything again; without clearing, the body and the export list would
    // hold each entry twice.
    body->clear();
    if (module) module->exports.clear();
    size_t at = 0;
    int lineNo = 0;
    // The end is marked by at being one past the size, so a last line without a line feed is still
    // handled and empty text ends after one round.
    while (at <= text.size()) {
      size_t nl = text.find('\n', at);
      std::string_view raw = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
      ++lineNo;
      std::string line = Trim(StripComment(raw));
      // Labels: "name:" at the start of a line.
      for (;;) {
        // Repeats, so one line may carry several labels before its instruction, as in "a: b:
        // halt".
        size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        std::string name = Trim(line.substr(0, colon));
        bool ident = !name.empty() && (isalpha((unsigned char)name[0]) || name[0] == '_');
        for (char c : name) ident = ident && (isalnum((unsigned char)c) || c == '_' || c == '.');
        // Other colons end the search here: in "crc 0, 1, 4, 0:4" the text before the colon has
        // blanks and commas, so it is no label.
        if (!ident) break;
        if (pass == 0) {
          // Tested on the first pass only, since on the second each label is already in the map.
          if (as.labels.count(name)) {
            *error = "line " + std::to_string(lineNo) + ": label '" + name + "' defined twice";
            return -1;
          }
          // Offsets count from the start of the code, not of the finished image with its header.
          as.labels[name] = (uint32_t)body->size();
        }
        line = Trim(line.substr(colon + 1));
      }
      if (line.empty()) continue;
      size_t sp = 0;
      while (sp < line.size() && !isspace((unsigned char)line[sp])) ++sp;
      std::string mnemonic = Lower(line.substr(0, sp));
      std::vector<std::string> ops = SplitOperands(line.substr(sp));
      bool ok;
      if (mnemonic == ".slot" || mnemonic == ".export") {
        ok = true;
        if (!module) {
          ok = as.Fail(mnemonic + " only in module text");
        } else if (mnemonic == ".slot") {
          uint32_t slot;
          ok = ops.size() == 1 && as.Value(ops[0], 0xFFFFFFFF, &slot);
          if (ok) {
            module->slot = slot;
            module->haveSlot = true;
          } else {
            // Only shows when Value has not already stored a more exact message, for example with
            // two operands.
            as.Fail(".slot takes one number");
          }
        } else {
          // Kept as text, because an exported label may be defined later; KrtAsmModule resolves
          // the names after both passes.
          for (const std::string& e : ops) module->exports.push_back(e);
        }
      } else {
        ok = as.Line(mnemonic, ops, body);
      }
      if (!ok) {
        *error = "line " + std::to_string(lineNo) + ": " + as.error;
        return -1;
      }
    }
  }
  if (labelsOut) *labelsOut = as.labels;
  return 0;
}

}  // namespace

// Gives the bare code without a header. With no module to fill, .slot and .export lines are
// errors.
int KrtAsmBody(std::string_view text, std::vector<uint8_t>* body, std::string* error) {
  return Assemble(text, body, nullptr, nullptr, error);
}

// Puts an 8-byte header before the body. The image is left alone until the text has assembled and
// its size has passed the check.
int KrtAsmProgram(std::string_view text, std::vector<uint8_t>* image, std::string* error) {
  std::vector<uint8_t> body;
  if (Assemble(text, &body, nullptr, nullptr, error) < 0) return -1;
  // The header holds the body size as two 16-bit parts, which limits it to 2 * 65535 bytes.
  if (body.size() > 2u * 0xFFFF) {
    *error = "program body longer than 131070 bytes";
    return -1;
  }
  // The first part is filled before the second is used: 70000 bytes give 65535 and 4465, while up
  // to 65535 bytes leave the second at 0.
  uint32_t first = body.size() > 0xFFFF ? 0xFFFF : (uint32_t)body.size();
  uint32_t second = (uint32_t)body.size() - first;
  image->assign({0x55, 0x56, (uint8_t)second, (uint8_t)(second >> 8), VM_PROGRAM_HEADER_MIN, 0,
                 (uint8_t)first, (uint8_t)(first >> 8)});
  image->insert(image->end(), body.begin(), body.end());
  return 0;
}

// Lays out a module as header, export table, code. On failure the image may already hold a partly
// filled header, so use it only after a return of 0.
int KrtAsmModule(std::string_view text, std::vector<uint8_t>* image, std::string* error) {
  std::vector<uint8_t> code;
  ModuleInfo info;
  std::map<std::string, uint32_t> labels;
  if (Assemble(text, &code, &info, &labels, error) < 0) return -1;
  if (!info.haveSlot || info.slot >= VM_MODULE_SLOTS) {
    *error = "module needs a .slot line with a slot 0 to 15";
    return -1;
  }
  if (code.empty()) {
    *error = "module has no code";
    return -1;
  }
  uint32_t n = (uint32_t)info.exports.size();
  // Offset of the code: each export takes 4 bytes, so three of them move it 12 bytes past the
  // header.
  uint32_t c = VM_MODULE_HEADER + 4 * n;
  std::vector<uint8_t>& o = *image;
  // Drops old content and zeroes header and table, so fields not set below read as 0.
  o.assign(c, 0);
  memcpy(o.data(), VM_MODULE_MAGIC, 4);
  auto put = [&](uint32_t at, uint32_t v) { StoreLe32(o.data() + at, v); };
  put(20, info.slot);
  put(24, c);
  put(28, (uint32_t)code.size());
  put(32, n);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string& e = info.exports[i];
    // An export written as "-" keeps its entry in the table, so the exports after it keep their
    // index.
    uint32_t v = VM_EXPORT_ABSENT;
    if (e != "-") {
      auto it = labels.find(e);
      if (it != labels.end()) {
        v = it->second;
      } else {
        // A name that is no label may be a plain number, which is stored as given and not compared
        // with the code size.
        char* end = nullptr;
        unsigned long x = strtoul(e.c_str(), &end, 0);
        if (e.empty() || *end != 0) {
          *error = "export '" + e + "' names no label";
          return -1;
        }
        v = (uint32_t)x;
      }
    }
    put(VM_MODULE_HEADER + 4 * i, v);
  }
  // Appended only after the table is complete; its length must match the size stored at 28.
  o.insert(o.end(), code.begin(), code.end());
  return 0;
}

// XOR with one fixed byte, in place, so a second call restores the input.
void KrtAsmScramble(std::vector<uint8_t>* bytes) {
  for (uint8_t& b : *bytes) b ^= (uint8_t)KRT_SCRAMBLE_BYTE;
}
