// Parsing the readable token list and laying it out as krt.asd.
#include "token_source.h"
#include <stdlib.h>
#include <string.h>
#include "base/engine_limits.h"
#include "vm/antispam_builder.h"

namespace {

// Returns -1 for anything but a hex digit; Unescape uses that as its test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The dot decides the meaning: "1" is the score 1 of 65535, while "1.0" is the probability one.
bool ParseScore(const std::string& text, uint16_t* out) {
  if (text.empty() || text.size() > 20) return false;
  if (text.find('.') != std::string::npos) {
    int dots = 0;
    for (char c : text) {
      if (c == '.') dots++;
      else if (c < '0' || c > '9') return false;
    }
    // A lone dot passes the character loop but has no digit, so it is refused by name.
    if (dots != 1 || text == ".") return false;
    double p = strtod(text.c_str(), nullptr);
    if (!(p >= 0.0 && p <= 1.0)) return false;
    *out = SpamScoreFromProbability(p);
    return true;
  }
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so v is at most 655359 before the refusal and cannot wrap.
    if (v > 65535u) return false;
  }
  *out = static_cast<uint16_t>(v);
  return true;
}

bool Unescape(const std::string& in, std::string* out, std::string* reason) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out->push_back(in[i]);
      continue;
    }
    if (i + 1 < in.size() && in[i + 1] == '\\') {
      out->push_back('\\');
      i++;
      continue;
    }
    // Exactly two hex digits are taken: "\x41B" gives the bytes "A" and "B".
    if (i + 3 < in.size() && in[i + 1] == 'x' && HexValue(in[i + 2]) >= 0 && HexValue(in[i + 3]) >= 0) {
      out->push_back(static_cast<char>(HexValue(in[i + 2]) * 16 + HexValue(in[i + 3])));
      i += 3;
      continue;
    }
    *reason = "bad escape (use \\\\ or \\xHH)";
    return false;
  }
  return true;
}

}  // namespace

int32_t AsdSourceParse(const char* text, size_t length, std::vector<AsdSourceToken>* out, uint32_t* errorLine,
                       std::string* reason) {
  out->clear();
  uint32_t lineNo = 0;
  size_t at = 0;
  while (at < length) {
    // The search is bounded by length, so the text needs no terminator, and a last line without a
    // line feed still counts.
    const char* lf = static_cast<const char*>(memchr(text + at, '\n', length - at));
    size_t end = lf ? static_cast<size_t>(lf - text) : length;
    std::string line(text + at, end - at);
    at = lf ? end + 1 : length;
    lineNo++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first blank separates. Further ones belong to the token, so "500  free" holds the
    // five bytes " free".
    size_t sep = line.find_first_of(" \t");
    uint16_t score = 0;
    AsdSourceToken token;
    if (sep == std::string::npos || !ParseScore(line.substr(0, sep), &score)) {
      *errorLine = lineNo;
      *reason = "expected a score (0..65535 or 0.0..1.0), one space and a token";
      return -1;
    }
    if (!Unescape(line.substr(sep + 1), &token.bytes, reason)) {
      *errorLine = lineNo;
      return -1;
    }
    // Lengths are checked after unescaping: "\x20abc" is 4 bytes, not 7.
    if (token.bytes.size() < KRT_SPAM_TOKEN_MIN || token.bytes.size() > KRT_SPAM_TOKEN_MAX) {
      *errorLine = lineNo;
      *reason = "a token has 4 to 255 bytes";
      return -1;
    }
    token.score = score;
    out->push_back(token);
  }
  return 0;
}

// The length is narrowed to one byte, which relies on the 255-byte bound that AsdSourceParse
// enforces. The entries point into the caller's tokens, so these must not change until the second
// SpamDbBuild call is done.
std::vector<uint8_t> AsdSourceBuild(const std::vector<AsdSourceToken>& tokens) {
  std::vector<SpamToken> list;
  list.reserve(tokens.size());
  for (const AsdSourceToken& t : tokens)
    list.push_back(SpamToken{t.score, static_cast<uint8_t>(t.bytes.size()),
                             reinterpret_cast<const uint8_t*>(t.bytes.data())});
  uint32_t n = static_cast<uint32_t>(list.size());
  // The first call has no buffer and only yields the file size; the second fills a buffer of that
  // size.
  int64_t size = SpamDbBuild(list.data(), n, n, nullptr, 0);
  std::vector<uint8_t> file(static_cast<size_t>(size));
  SpamDbBuild(list.data(), n, n, file.data(), file.size());
  return file;
}
