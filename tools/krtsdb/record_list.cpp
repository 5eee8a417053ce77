// The readable record list of krtsdb: parsed into record bodies, and printed back from them.
#include "record_list.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <sstream>

#include "base/zd_context.h"
#include "store/sig_record.h"
#include "store/sig_record_writer.h"
#include "support/byte_order.h"

namespace {

// Turns the text list into binary record bodies and prints a body back in the same language.
// ParseRecordList runs a two-state loop over the lines: outside a record it expects 'record KEY',
// inside one the item lines go through the small text parsers into one shared SigRecordWriter, and
// 'end' copies the writer's bytes out. FormatRecord walks the items of a body and uses a named
// line form only where its checks pass, otherwise the raw 'item' form. The two functions must keep
// the same words, number forms and escapes.
struct Parser {
  std::vector<std::string> lines;
  size_t at = 0;
  std::string* error;

  int Fail(size_t line, const std::string& what) {
    *error = "line " + std::to_string(line + 1) + ": " + what;
    return -1;
  }
};

// Strips '\r' as well as blanks, so lists with CRLF line ends parse the same.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits off the first word; the rest is trimmed.
void SplitWord(const std::string& line, std::string* word, std::string* rest) {
  size_t sp = line.find_first_of(" \t");
  *word = line.substr(0, sp);
  *rest = sp == std::string::npos ? std::string() : Trim(line.substr(sp));
}

// Decimal or 0x-hexadecimal, wholly within max.
bool ParseNumber(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  size_t i = 0;
  int base = 10;
  // The size test asks for a digit after the prefix: a bare "0x" is read as decimal and fails on
  // the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + (uint64_t)d;
    // Checking after each digit keeps v at or below max before the next multiplication. With the
    // largest max used here, 0xFFFFFFFF, v * 16 + 15 fits in 64 bits, so a long input cannot wrap
    // round to a small value.
    if (v > max) return false;
  }
  *out = v;
  return true;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits, spaces allowed between bytes.
bool ParseHex(const std::string& s, std::vector<uint8_t>* out) {
  // Holds the high digit of a half-read byte, or -1 between bytes. So "4142" and "41 42" both give
  // 0x41 0x42, while "4 1" and "414" are refused; empty text is accepted and gives no bytes.
  int hi = -1;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (hi >= 0) return false;
      continue;
    }
    int v = HexValue(c);
    if (v < 0) return false;
    if (hi < 0) {
      hi = v;
    } else {
      out->push_back((uint8_t)(hi * 16 + v));
      hi = -1;
    }
  }
  return hi < 0;
}

// "text" with \\, \", \xHH escapes.
bool ParseQuoted(const std::string& s, std::vector<uint8_t>* out) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out->push_back((uint8_t)c);
      continue;
    }
    // A backslash right before the closing quote has nothing to escape; without this test the
    // closing quote itself would be taken as the escaped character.
    if (i + 2 >= s.size()) return false;
    char e = s[++i];
    if (e == '\\' || e == '"') {
      out->push_back((uint8_t)e);
    } else if (e == 'x' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out->push_back((uint8_t)(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Only a regular file is read: a folder or a device named in a list is an error, not a
// stream that fails (or blocks) in the middle of reading.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  struct stat st;
  bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  out->clear();
  uint8_t buffer[65536];
  while (ok) {
    size_t n = fread(buffer, 1, sizeof buffer, f);
    out->insert(out->end(), buffer, buffer + n);
    // A short read means end of file or an error, and only ferror tells which.
    if (n < sizeof buffer) {
      ok = !ferror(f);
      break;
    }
  }
  fclose(f);
  return ok;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Writes the form ParseQuoted reads. Spaces stay as they are because the quotes shield them from
// Trim; bytes outside 0x20 to 0x7E become \xHH, such as \x0a for a line feed, so a pattern stays
// on one line.
std::string Quoted(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += (char)c;
    } else if (c >= 0x20 && c < 0x7F) {
      s += (char)c;
    } else {
      char b[5];
      snprintf(b, sizeof(b), "\\x%02x", c);
      s += b;
    }
  }
  return s + "\"";
}

}  // namespace

// Records finished before an error stay in *records, which is only appended to, so the result must
// be looked at before they are used.
int ParseRecordList(std::string_view text, const std::string& baseDir, AssembleFn assemble,
                    std::vector<ListedRecord>* records, std::string* error) {
  Parser p;
  p.error = error;
  {
    std::string all(text);
    std::istringstream in(all);
    std::string line;
    while (std::getline(in, line)) p.lines.push_back(line);
  }
  ZdContext ctx{0};
  SigRecordWriter w;
  SigRecordWriter::Init(&ctx, &w);
  bool open = false;
  ListedRecord current{0, {}, 0};
  int rc = 0;
  for (size_t n = 0; n < p.lines.size() && rc == 0; ++n) {
    std::string line = Trim(p.lines[n]);
    // Only a line that starts with '#' is a comment; a later '#' belongs to the item's text.
    if (line.empty() || line[0] == '#') continue;
    std::string word, rest;
    SplitWord(line, &word, &rest);
    uint64_t v;
    int added = 0;
    if (!open) {
      if (word != "record") {
        rc = p.Fail(n, "expected 'record KEY'");
      } else if (!ParseNumber(rest, 0xFFFFFFFFu, &v)) {
        rc = p.Fail(n, "bad record key");
      } else {
        open = true;
        current = ListedRecord{(uint32_t)v, {}, (int)n + 1};
        // One writer serves all records, so the previous record's items are dropped here. This
        // relies on Free leaving the writer ready for use.
        SigRecordWriter::Free(&w);
      }
      continue;
    }
    if (word == "end") {
      current.body.assign(w.bytes, w.bytes + w.length);
      records->push_back(current);
      open = false;
      continue;
    }
    if (word == "categories") {
      std::vector<uint8_t> cats;
      for (const auto& c : Words(rest)) {
        // The comma operator frees the writer first and then yields Fail's -1. These early returns
        // skip the Free at the end of the function, so each needs its own.
        if (!ParseNumber(c, 255, &v)) return SigRecordWriter::Free(&w), p.Fail(n, "bad category " + c);
        cats.push_back((uint8_t)v);
      }
      added = SigRecordWriter::AddCategories(&w, cats.data(), (uint32_t)cats.size());
    } else if (word == "name") {
      added = SigRecordWriter::AddName(&w, rest.c_str());
    } else if (word == "value5" || word == "value6") {
      if (!ParseNumber(rest, 0xFFFF, &v)) return SigRecordWriter::Free(&w), p.Fail(n, "bad value");
      // value5 pairs with SECOND and value6 with FIRST. FormatRecord uses the same pairing;
      // changing one side alone would swap the two values when a listing is built again.
      added = SigRecordWriter::AddValue(&w, word == "value5" ? SIG_ITEM_VALUE_SECOND : SIG_ITEM_VALUE_FIRST,
                                        (uint16_t)v);
    } else if (word == "item") {  // item TYPE HEX: any item as it stands
      std::string typeText, hex;
      SplitWord(rest, &typeText, &hex);
      std::vector<uint8_t> data;
      if (!ParseNumber(typeText, 0xFFFE, &v) || !ParseHex(hex, &data))
        return SigRecordWriter::Free(&w), p.Fail(n, "bad item");
      added = SigRecordWriter::AddItem(&w, (uint16_t)v, data.data(), (uint32_t)data.size());
    } else if (word == "pattern" || word == "pattern-hex") {
      std::string startText, tail, lengthText, bytesText;
      SplitWord(rest, &startText, &tail);
      SplitWord(tail, &lengthText, &bytesText);
      uint64_t start, length;
      std::vector<uint8_t> bytes;
      bool ok = ParseNumber(startText, 0xFFFFFFFFu, &start) && ParseNumber(lengthText, 0xFFFFFFFFu, &length) &&
                (word == "pattern" ? ParseQuoted(bytesText, &bytes) : ParseHex(bytesText, &bytes));
      if (!ok) return SigRecordWriter::Free(&w), p.Fail(n, "expected '" + word + " START LENGTH BYTES'");
      // Counts decoded bytes, not characters: "\x41" stands for one byte and is too short.
      if (bytes.size() < SIG_PATTERN_MIN || bytes.size() > SIG_PATTERN_MAX)
        return SigRecordWriter::Free(&w), p.Fail(n, "a pattern has 2 to 255 bytes");
      added = SigRecordWriter::AddPattern(&w, (uint32_t)start, (uint32_t)length, bytes.data(), (uint32_t)bytes.size());
    } else if (word == "program-file" || word == "program-hex" || word == "program-asm") {
      std::vector<uint8_t> image;
      if (word == "program-file") {
        std::string path = !rest.empty() && rest[0] == '/' ? rest : baseDir + "/" + rest;
        if (!ReadFile(path, &image)) return SigRecordWriter::Free(&w), p.Fail(n, "cannot read " + path);
      } else if (word == "program-hex") {
        if (!ParseHex(rest, &image)) return SigRecordWriter::Free(&w), p.Fail(n, "bad hex");
      } else {
        if (!assemble) return SigRecordWriter::Free(&w), p.Fail(n, "inline assembly is not available");
        std::string source;
        size_t first = n;
        // Takes the lines untrimmed, so blank lines and '#' lines reach the assembler too. The
        // loop stops on end-program and the outer ++n steps past it; first keeps the opening line
        // for error messages.
        for (++n; n < p.lines.size() && Trim(p.lines[n]) != "end-program"; ++n) source += p.lines[n] + "\n";
        if (n == p.lines.size()) return SigRecordWriter::Free(&w), p.Fail(first, "program-asm without end-program");
        std::string why;
        if (assemble(source, &image, &why) != 0)
          return SigRecordWriter::Free(&w), p.Fail(first, "program: " + why);
      }
      added = SigRecordWriter::AddItem(&w, SIG_ITEM_PROGRAM, image.data(), (uint32_t)image.size());
    } else {
      return SigRecordWriter::Free(&w), p.Fail(n, "unknown line '" + word + "'");
    }
    if (added != 0) rc = p.Fail(n, "record too large or item out of range");
  }
  // open implies that at least one line was read, so size() - 1 cannot wrap.
  if (rc == 0 && open) rc = p.Fail(p.lines.size() - 1, "record without 'end'");
  SigRecordWriter::Free(&w);
  return rc;
}

std::string FormatRecord(uint32_t key, const uint8_t* body, uint32_t length) {
  char head[32];
  snprintf(head, sizeof(head), "record 0x%08x\n", key);
  std::string out = head;
  SigTlv walk;
  SigTlvItem item;
  for (int more = SigTlv::First(&walk, body, length, &item); more; more = SigTlv::Next(&walk, &item)) {
    uint32_t count;
    const uint8_t* list;
    SigPatternItem pat;
    // The categories line can express a count byte plus count entries and no more: 3 categories
    // need length 4. Surplus bytes would be lost, so such an item falls through to the raw form.
    if (item.type == SIG_ITEM_CATEGORIES && SigRecord::ParseCategories(&item, &count, &list) == 0 &&
        count + 1 == item.length) {
      out += "  categories";
      for (uint32_t i = 0; i < count; ++i) out += " " + std::to_string(list[i]);
      out += "\n";
    } else if (item.type == SIG_ITEM_NAME && memchr(item.data, '\n', item.length) == nullptr &&
               memchr(item.data, 0, item.length) == nullptr && item.length > 0 && item.data[0] != ' ' &&
               item.data[item.length - 1] != ' ') {
      // On the way back SplitWord trims the text and AddName gets a C string, so names that are
      // empty, hold a line feed or zero byte, or begin or end with a space are left to the item
      // form.
      out += "  name " + std::string((const char*)item.data, item.length) + "\n";
    } else if ((item.type == SIG_ITEM_VALUE_SECOND || item.type == SIG_ITEM_VALUE_FIRST) && item.length == 2) {
      // Stored low byte first: the bytes 34 12 print as 4660.
      out += std::string(item.type == SIG_ITEM_VALUE_SECOND ? "  value5 " : "  value6 ") +
             std::to_string(LoadLe16(item.data)) + "\n";
    } else if (item.type == SIG_ITEM_PATTERN && SigRecord::ParsePattern(&item, &pat) == 0 &&
               SIG_PATTERN_HEADER + pat.length == item.length) {
      out += "  pattern " + std::to_string(pat.regionStart) + " " + std::to_string(pat.regionLength) + " " +
             Quoted(pat.bytes, pat.length) + "\n";
    } else if (item.type == SIG_ITEM_PROGRAM) {
      out += "  program-hex " + Hex(item.data, item.length) + "\n";
    } else {
      out += "  item " + std::to_string(item.type) + " " + Hex(item.data, item.length) + "\n";
    }
  }
  return out + "end\n";
}
