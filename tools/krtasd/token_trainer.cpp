// Training a token list from ham and spam messages: candidates, message counts and scores.
#include "token_trainer.h"
#include <math.h>
#include <stdio.h>
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include "base/engine_limits.h"
#include "vm/antispam_builder.h"

namespace {

struct Counts {
  uint32_t ham = 0;
  uint32_t spam = 0;
  uint32_t stamp = 0;  // 1 + the last message counted, so a message counts once
};

using CountMap = std::unordered_map<std::string_view, Counts>;

inline bool IsWordByte(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

// Length of the word run starting at text[at], at most limit.
size_t WordRun(const std::string& text, size_t at, size_t limit) {
  size_t n = 0;
  while (at + n < text.size() && n < limit && IsWordByte(static_cast<uint8_t>(text[at + n]))) n++;
  return n;
}

void Bump(Counts* c, uint32_t stamp, bool isSpam) {
  if (c->stamp == stamp) return;
  c->stamp = stamp;
  if (isSpam) c->spam++;
  else c->ham++;
}

// Every whole word with the byte before it, once per message.
void CountWords(const std::string& text, uint32_t stamp, bool isSpam, uint32_t maxWord, CountMap* map) {
  const size_t minWord = KRT_SPAM_TOKEN_MIN - 1;
  for (size_t p = 0; p + 1 < text.size(); ++p) {
    if (IsWordByte(static_cast<uint8_t>(text[p]))) continue;
    size_t run = WordRun(text, p + 1, maxWord + 1);
    // Longer words are left out whole, not cut, so no token ends inside a word by accident.
    if (run >= minWord && run <= maxWord) Bump(&(*map)[std::string_view(text).substr(p, run + 1)], stamp, isSpam);
    p += run;
  }
}

// Every candidate met as a substring: after a delimiter byte, any leading part of the word
// that follows (the classifier matches bytes, so " free" is also met in " freedom").
void CountSubstrings(const std::string& text, uint32_t stamp, bool isSpam, uint32_t maxWord, CountMap* map) {
  const size_t minWord = KRT_SPAM_TOKEN_MIN - 1;
  std::string_view view(text);
  for (size_t p = 0; p + 1 < text.size(); ++p) {
    if (IsWordByte(static_cast<uint8_t>(text[p]))) continue;
    size_t run = WordRun(text, p + 1, maxWord);
    for (size_t k = minWord; k <= run; ++k) {
      auto it = map->find(view.substr(p, k + 1));
      if (it != map->end()) Bump(&it->second, stamp, isSpam);
    }
  }
}

uint32_t PrefixOf(std::string_view key) {
  return static_cast<uint8_t>(key[0]) | static_cast<uint32_t>(static_cast<uint8_t>(key[1])) << 8;
}

uint32_t StartOf(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}

double Score(const Counts& c, size_t hamTotal, size_t spamTotal, const AsdTrainOptions& o) {
  double spamRate = spamTotal ? static_cast<double>(c.spam) / static_cast<double>(spamTotal) : 0.0;
  double hamRate = hamTotal ? static_cast<double>(c.ham) / static_cast<double>(hamTotal) : 0.0;
  double p = spamRate + hamRate > 0.0 ? spamRate / (spamRate + hamRate) : o.prior;
  double n = static_cast<double>(c.ham) + static_cast<double>(c.spam);
  double f = (o.strength * o.prior + n * p) / (o.strength + n);
  return std::min(1.0 - o.clamp, std::max(o.clamp, f));
}

void AppendEscaped(std::string* out, const std::string& bytes) {
  for (unsigned char c : bytes) {
    if (c == '\\') {
      *out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      *out += hex;
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

std::vector<AsdTrainedToken> AsdTrain(const std::vector<std::string>& ham, const std::vector<std::string>& spam,
                                      const AsdTrainOptions& o) {
  uint32_t maxWord = std::min<uint32_t>(std::max<uint32_t>(o.maxWord, KRT_SPAM_TOKEN_MIN - 1), KRT_SPAM_TOKEN_MAX - 1);
  // First pass: whole words, to find the candidates met often enough.
  CountMap words;
  uint32_t stamp = 0;
  for (const std::string& m : ham) CountWords(m, ++stamp, false, maxWord, &words);
  for (const std::string& m : spam) CountWords(m, ++stamp, true, maxWord, &words);
  CountMap candidates;
  for (const auto& [key, c] : words)
    if (static_cast<uint64_t>(c.ham) + c.spam >= o.minCount) candidates.emplace(key, Counts{});
  words.clear();
  // Second pass: the candidates' counts as substrings.
  stamp = 0;
  for (const std::string& m : ham) CountSubstrings(m, ++stamp, false, maxWord, &candidates);
  for (const std::string& m : spam) CountSubstrings(m, ++stamp, true, maxWord, &candidates);

  struct Ranked {
    std::string_view key;
    Counts counts;
    double score;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (const auto& [key, c] : candidates) ranked.push_back({key, c, Score(c, ham.size(), spam.size(), o)});
  // Strongest first; more evidence, then the bytes, break ties so the list is reproducible.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    double sa = fabs(a.score - 0.5), sb = fabs(b.score - 0.5);
    if (sa != sb) return sa > sb;
    uint64_t na = static_cast<uint64_t>(a.counts.ham) + a.counts.spam;
    uint64_t nb = static_cast<uint64_t>(b.counts.ham) + b.counts.spam;
    if (na != nb) return na > nb;
    return a.key < b.key;
  });
  // Each side keeps its share of the list, so the more frequent side cannot crowd out the other.
  const uint32_t spamSlots = static_cast<uint32_t>(o.tokens * o.spamShare + 0.5);
  const uint32_t slots[2] = {o.tokens - spamSlots, spamSlots};
  uint32_t used[2] = {0, 0};
  // The text is looked up at every position and a position whose first two bytes start no
  // token costs one table read, so the first-two-byte spread bounds the scanning cost: only
  // the prefixes that carry the most strength among the strongest candidates may start one.
  std::vector<bool> allowed(65536, o.prefixes == 0);
  if (o.prefixes) {
    std::vector<double> weight(65536, 0.0);
    const size_t look = std::min<size_t>(ranked.size(), static_cast<size_t>(o.tokens) * 2);
    for (size_t i = 0; i < look; ++i)
      weight[PrefixOf(ranked[i].key)] += fabs(ranked[i].score - 0.5);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < 65536; ++i)
      if (weight[i] > 0.0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return weight[a] > weight[b]; });
    for (size_t i = 0; i < o.prefixes && i < order.size(); ++i) allowed[order[i]] = true;
  }
  // A position whose first four bytes start a token costs a bucket walk, found or not. With
  // a budget, a token whose four-byte start is new to the list must fit the walks it adds per
  // thousand bytes of the training text.
  std::unordered_map<uint32_t, uint64_t> starts;
  uint64_t textBytes = 0;
  if (o.lookupBudget > 0.0) {
    for (const auto* set : {&ham, &spam})
      for (const std::string& m : *set) {
        textBytes += m.size();
        for (size_t p = 0; p + KRT_SPAM_TOKEN_MIN <= m.size(); ++p)
          if (!IsWordByte(static_cast<uint8_t>(m[p]))) starts[StartOf(m.data() + p)]++;
      }
  }
  std::unordered_map<uint32_t, bool> admitted;
  double walks = 0.0;
  std::vector<AsdTrainedToken> out;
  for (const Ranked& r : ranked) {
    if (out.size() >= o.tokens) break;
    const int side = r.score > 0.5 ? 1 : 0;
    if (used[side] >= slots[side] || !allowed[PrefixOf(r.key)]) continue;
    if (o.skipStarts.find(r.key[0]) != std::string::npos) continue;
    if (o.lookupBudget > 0.0 && textBytes > 0) {
      const uint32_t start = StartOf(r.key.data());
      if (!admitted.count(start)) {
        const double cost = 1000.0 * static_cast<double>(starts[start]) / static_cast<double>(textBytes);
        if (walks + cost > o.lookupBudget) continue;
        walks += cost;
        admitted[start] = true;
      }
    }
    used[side]++;
    AsdTrainedToken t;
    t.token.bytes.assign(r.key.data(), r.key.size());
    t.token.score = SpamScoreFromProbability(r.score);
    t.ham = r.counts.ham;
    t.spam = r.counts.spam;
    out.push_back(std::move(t));
  }
  return out;
}

std::string AsdTrainedList(const std::vector<AsdTrainedToken>& tokens, const std::vector<std::string>& comments) {
  std::string out;
  for (const std::string& c : comments) out += "# " + c + "\n";
  for (const AsdTrainedToken& t : tokens) {
    out += std::to_string(t.token.score) + " ";
    AppendEscaped(&out, t.token.bytes);
    out += "\n";
  }
  return out;
}
