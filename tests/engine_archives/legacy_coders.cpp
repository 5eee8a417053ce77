// Minimal test-side encoders for the legacy ZIP methods (see legacy_coders.h).
#include "legacy_coders.h"
#include <map>
#include <unordered_map>

namespace archtest {

// Produces the compressed streams that the legacy decoders are tested with. Shrink is an LZW
// encoder that writes its codes directly, while imploding takes two steps: ImplodeTokens splits
// the data into literals and matches, and Implode writes the trees followed by the coded tokens.
// All bit output goes through BitWriter, whose Finish must come last because it flushes the
// partial byte. Both implode steps need the same literalTree and bigWindow values, since these set
// the shortest match and the reach of a distance.
void BitWriter::Put(uint32_t value, uint32_t bits) {
  for (uint32_t i = 0; i < bits; ++i) {
    acc |= ((value >> i) & 1u) << count;
    // Full bytes leave at once, so between calls count is 0 to 7. Put(257, 9) on an empty writer
    // emits 0x01 and keeps one pending 1 bit.
    if (++count == 8) {
      out.push_back(static_cast<char>(acc));
      acc = 0;
      count = 0;
    }
  }
}

std::string BitWriter::Finish() {
  if (count) out.push_back(static_cast<char>(acc));
  acc = count = 0;
  return out;
}

std::string Shrink(const std::string& data) {
  BitWriter w;
  if (data.empty()) return "";
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
  // Codes below 256 are the bytes themselves and 256 introduces commands, so new strings start at
  // 257.
  uint32_t next = 257, size = 9;
  auto emit = [&](uint32_t code) {
    // Widens until the code fits, and each command is written at the old width. Code 600 at 9 bits
    // gives 256 and 1 in 9 bits, then 600 in 10 bits.
    while (code >= (1u << size)) {
      w.Put(256, size);
      w.Put(1, size);
      ++size;
    }
    w.Put(code, size);
  };
  uint32_t cur = static_cast<uint8_t>(data[0]);
  for (size_t i = 1; i < data.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(data[i]);
    auto it = dict.find({cur, c});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    emit(cur);
    // The last code is 8191, which fits 13 bits, so emit never widens past 13. Once the table is
    // full, encoding goes on with the strings it has. For "aaaa" the output is 97, 257, 97, with
    // 257 used right after it was made.
    if (next < 8192) dict[{cur, c}] = next++;
    cur = c;
  }
  // The loop emits a string only when the next byte breaks it, so the last one is still pending
  // here.
  emit(cur);
  return w.Finish();
}

std::string PackCodes(const std::vector<std::pair<uint32_t, uint32_t>>& codesAndSizes) {
  BitWriter w;
  for (const auto& cs : codesAndSizes) w.Put(cs.first, cs.second);
  return w.Finish();
}

namespace {

// Trees used by the encoder: uneven lengths, so that canonical order matters.
struct Tree {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
};

Tree MakeTree(std::vector<uint8_t> lengths) {
  Tree t;
  t.lengths = lengths;
  t.codes.assign(lengths.size(), 0);
  uint32_t count[17] = {0};
  for (uint8_t l : lengths) count[l]++;
  uint32_t next[17] = {0}, code = 0;
  for (uint32_t len = 1; len <= 16; ++len) {
    next[len] = code;
    // Codes of one length are consecutive, and the next length continues from there with a zero
    // bit appended. For LengthTree the first codes are 0 (1 bit), 2 (2 bits), 96 (7 bits) and 196
    // (8 bits), and the 60 codes from 196 end at 255.
    code = (code + count[len]) << 1;
  }
  for (size_t s = 0; s < lengths.size(); ++s) t.codes[s] = next[lengths[s]]++;
  return t;
}

Tree LiteralTree() {
  // ' ' 1 bit, 'e' 8 bits, every other byte 9 bits: 1/2 + 1/256 + 254/512 = 1.
  std::vector<uint8_t> l(256, 9);
  l[' '] = 1;
  l['e'] = 8;
  return MakeTree(l);
}

Tree LengthTree() {
  // 1, 2, 7, 7, then 60 codes of 8 bits: 1/2 + 1/4 + 2/128 + 60/256 = 1.
  std::vector<uint8_t> l(64, 8);
  l[0] = 1;
  l[1] = 2;
  l[2] = l[3] = 7;
  return MakeTree(l);
}

// With 64 equal lengths of 6 the codes are simply the symbol numbers.
Tree DistanceTree() { return MakeTree(std::vector<uint8_t>(64, 6)); }

void PutLengths(std::string* out, const std::vector<uint8_t>& lengths) {
  std::string runs;
  for (size_t i = 0; i < lengths.size();) {
    size_t j = i;
    while (j < lengths.size() && lengths[j] == lengths[i] && j - i < 16) ++j;
    // The low four bits hold the length minus 1 and the high four the run's count minus 1, hence
    // the limit of 16 per run. DistanceTree becomes four bytes 0xF5 behind a leading 3.
    runs.push_back(static_cast<char>((lengths[i] - 1) | ((j - i - 1) << 4)));
    i = j;
  }
  out->push_back(static_cast<char>(runs.size() - 1));
  *out += runs;
}

// The stream carries each code's bits from its most significant one, complemented.
void PutCode(BitWriter* w, const Tree& t, uint32_t symbol) {
  uint32_t len = t.lengths[symbol], c = t.codes[symbol];
  // Code 2 of length 2, binary 10, goes out as 0 and then 1.
  for (uint32_t b = len; b-- > 0;) w->Put(((c >> b) & 1u) ^ 1u, 1);
}

}  // namespace

std::vector<ImplodeToken> ImplodeTokens(const std::string& data, bool literalTree, bool bigWindow) {
  // The longest match is the minimum plus length symbol 63 plus a full extra byte: 320, or 321
  // with a literal tree.
  const uint32_t minLen = literalTree ? 3 : 2, maxLen = minLen + 63 + 255;
  const uint32_t window = bigWindow ? 8192 : 4096;
  std::vector<ImplodeToken> tokens;
  std::unordered_map<uint32_t, std::vector<size_t>> heads;
  auto key = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[i])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[i + 2])) << 16);
  };
  for (size_t i = 0; i < data.size();) {
    uint32_t bestLen = 0, bestDist = 0;
    // The key reads three bytes, so the last two positions cannot start a match. Candidates share
    // all three, so no match found here is shorter than 3 even where 2 is allowed.
    if (i + 3 <= data.size()) {
      auto& chain = heads[key(i)];
      // Goes from the newest position back, over at most 32 candidates. Older ones are only
      // farther away, so the first beyond the window ends the search, and on equal lengths the
      // nearest wins.
      for (size_t k = chain.size(); k-- > 0 && chain.size() - k <= 32;) {
        size_t p = chain[k];
        if (i - p > window) break;
        uint32_t len = 0;
        while (i + len < data.size() && len < maxLen && data[p + len] == data[i + len]) ++len;
        if (len > bestLen) {
          bestLen = len;
          bestDist = static_cast<uint32_t>(i - p);
        }
      }
    }
    size_t step = 1;
    if (bestLen >= minLen) {
      tokens.push_back({false, 0, bestDist, bestLen});
      step = bestLen;
    } else {
      tokens.push_back({true, static_cast<uint8_t>(data[i]), 0, 0});
    }
    // Advances i over the whole token and records the positions inside a match too, so later
    // matches can start there. Recording after the search keeps a position from matching itself.
    for (size_t k = 0; k < step; ++k, ++i)
      if (i + 3 <= data.size()) heads[key(i)].push_back(i);
  }
  return tokens;
}

std::string Implode(const std::vector<ImplodeToken>& tokens, bool literalTree, bool bigWindow) {
  const Tree lit = LiteralTree(), len = LengthTree(), dist = DistanceTree();
  std::string out;
  if (literalTree) PutLengths(&out, lit.lengths);
  PutLengths(&out, len.lengths);
  PutLengths(&out, dist.lengths);
  BitWriter w;
  const uint32_t lowBits = bigWindow ? 7 : 6, base = literalTree ? 3 : 2;
  for (const ImplodeToken& t : tokens) {
    if (t.literal) {
      w.Put(1, 1);
      if (literalTree)
        PutCode(&w, lit, t.byte);
      else
        w.Put(t.byte, 8);
      continue;
    }
    w.Put(0, 1);
    uint32_t d = t.distance - 1;
    // Distances are stored minus 1, low bits first and the rest as a tree symbol. The largest,
    // 4096 or 8192, leaves 63, the last symbol of the distance tree.
    w.Put(d & ((1u << lowBits) - 1), lowBits);
    PutCode(&w, dist, d >> lowBits);
    uint32_t l = t.length - base;
    // Symbol 63 means that an extra byte follows, even when that byte is 0. With a base of 3,
    // length 100 gives l = 97, so symbol 63 and the byte 34.
    if (l >= 63) {
      PutCode(&w, len, 63);
      w.Put(l - 63, 8);
    } else {
      PutCode(&w, len, l);
    }
  }
  return out + w.Finish();
}

}  // namespace archtest
