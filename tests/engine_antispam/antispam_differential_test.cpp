// Anti-spam classifier against a plain reference: every position, every token, all scores.
#include <gtest/gtest.h>
#include <stdint.h>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "vm/antispam.h"
#include "vm/antispam_builder.h"

namespace {

struct Tok {
  uint16_t score;
  std::string bytes;
};

std::vector<uint8_t> BuildAsd(const std::vector<Tok>& toks) {
  std::vector<SpamToken> list;
  for (const Tok& t : toks)
    list.push_back(SpamToken{t.score, static_cast<uint8_t>(t.bytes.size()),
                             reinterpret_cast<const uint8_t*>(t.bytes.data())});
  uint32_t n = static_cast<uint32_t>(list.size());
  int64_t size = SpamDbBuild(list.data(), n, n, nullptr, 0);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  EXPECT_EQ(SpamDbBuild(list.data(), n, n, out.data(), out.size()), size);
  return out;
}

uint32_t Strength(uint16_t s) { return s >= 0x8000u ? s - 0x8000u : 0x8000u - s; }

// The classification written out directly: at every position with four bytes left, the
// longest equal token (of equally long ones the one listed last, as it heads its bucket)
// adds its score; all scores are kept, then the 31 strongest (earlier first among equals)
// padded with the fill score are combined.
SpamVerdict Reference(const std::vector<Tok>& toks, const std::string& text) {
  std::map<std::string, std::vector<size_t>> byHead;
  for (size_t i = 0; i < toks.size(); ++i) byHead[toks[i].bytes.substr(0, 4)].push_back(i);
  std::vector<uint16_t> scores;
  for (size_t pos = 0; pos + 4 <= text.size(); ++pos) {
    auto it = byHead.find(text.substr(pos, 4));
    if (it == byHead.end()) continue;
    const Tok* best = nullptr;
    for (size_t i : it->second) {
      const Tok& t = toks[i];
      if (t.bytes.size() > text.size() - pos || text.compare(pos, t.bytes.size(), t.bytes) != 0) continue;
      if (!best || t.bytes.size() >= best->bytes.size()) best = &t;
    }
    if (best) scores.push_back(best->score);
  }
  double probability = 0.5;
  if (!scores.empty()) {
    std::stable_sort(scores.begin(), scores.end(),
                     [](uint16_t a, uint16_t b) { return Strength(a) > Strength(b); });
    float p[KRT_SPAM_KEEP];
    for (uint32_t i = 0; i < KRT_SPAM_KEEP; ++i)
      p[i] = static_cast<float>(i < scores.size() ? scores[i] : KRT_SPAM_FILL_SCORE) / 65535.0f;
    probability = SpamCombine(p, KRT_SPAM_KEEP);
  }
  SpamVerdict v{};
  SpamDecide(probability, 0.35, &v);
  return v;
}

class AntiSpamDifferential : public ::testing::Test {
 protected:
  void TearDown() override { SpamDb::Free(db_); }

  void Load(const std::vector<Tok>& toks) {
    SpamDb::Free(db_);
    toks_ = toks;
    std::vector<uint8_t> file = BuildAsd(toks);
    EngineStream* s = MemStream::CreateFromBytes(&ctx_, file.data(), file.size(), "krt.asd", KRT_CONTENT_CLIENT);
    ASSERT_NE(s, nullptr);
    db_ = SpamDb::Load(&ctx_, s);
    StreamRelease(s);
    ASSERT_NE(db_, nullptr);
  }

  // The classifier's verdict must equal the reference's in every field.
  void Check(const std::string& text, const char* what, size_t round) {
    EngineStream* s = MemStream::CreateFromBytes(&ctx_, text.data(), text.size(), "text", KRT_CONTENT_CLIENT);
    ASSERT_NE(s, nullptr);
    SpamVerdict got{-7, -7, -7};
    ASSERT_EQ(SpamDb::Classify(db_, s, &got), 0);
    StreamRelease(s);
    SpamVerdict want = Reference(toks_, text);
    ASSERT_EQ(got.verdict, want.verdict) << what << ", round " << round << ", " << text.size() << " bytes";
    ASSERT_EQ(got.score, want.score) << what << ", round " << round << ", " << text.size() << " bytes";
    ASSERT_EQ(got.scale, want.scale);
    // Fed in pieces as they come, cut anywhere, the text gets the same verdict.
    const size_t piece = 1 + rng_() % (2 * KRT_SPAM_READ_BUFFER);
    SpamFeed feed;
    ASSERT_EQ(SpamDb::FeedBegin(db_, &feed), 0);
    for (size_t i = 0; i < text.size(); i += piece)
      SpamDb::Feed(db_, &feed, reinterpret_cast<const uint8_t*>(text.data()) + i,
                   static_cast<uint32_t>(std::min(piece, text.size() - i)));
    SpamVerdict fed{-7, -7, -7};
    ASSERT_EQ(SpamDb::FeedVerdict(db_, &feed, &fed), 0);
    SpamDb::FeedEnd(&feed);
    ASSERT_EQ(fed.verdict, want.verdict) << what << ", fed in pieces of " << piece;
    ASSERT_EQ(fed.score, want.score) << what << ", fed in pieces of " << piece;
  }

  ZdContext ctx_{};
  SpamDb* db_ = nullptr;
  std::vector<Tok> toks_;
  std::mt19937 rng_{20261219};
};

std::string RandomBytes(std::mt19937& rng, size_t n, const std::string& alphabet) {
  std::string s(n, '\0');
  for (char& c : s) c = alphabet.empty() ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
  return s;
}

// Scores away from 0 and 65535 (which leave no number and hide every other difference).
uint16_t RandomScore(std::mt19937& rng) { return static_cast<uint16_t>(1 + rng() % 65534); }

// Copies of tokens at random places, some right at the end of the text and some around
// the places where the classifier refills its buffer.
void Plant(std::mt19937& rng, std::string* text, const std::vector<Tok>& toks, size_t copies) {
  if (toks.empty()) return;
  for (size_t i = 0; i < copies; ++i) {
    const std::string& t = toks[rng() % toks.size()].bytes;
    if (t.size() > text->size()) continue;
    size_t room = text->size() - t.size();
    size_t at = rng() % (room + 1);
    switch (rng() % 4) {
      case 0:
        at = room;  // flush with the end
        break;
      case 1: {
        size_t edge = KRT_SPAM_READ_BUFFER - KRT_SPAM_LOOKAHEAD + 1;  // first refill
        edge = edge - 300 + rng() % 600;
        if (edge <= room) at = edge;
        break;
      }
      default:
        break;
    }
    text->replace(at, t.size(), t);
  }
}

TEST_F(AntiSpamDifferential, TokenDenseTextsOverASmallAlphabet) {
  // Few letters: tokens overlap, share heads and buckets, nest in each other, and appear
  // twice with different scores; nearly every position starts some token.
  const std::string alphabet = "abc";
  for (size_t db = 0; db < 4; ++db) {
    std::vector<Tok> toks;
    size_t count = 5 + db * 20;
    for (size_t i = 0; i < count; ++i) toks.push_back({RandomScore(rng_), RandomBytes(rng_, 4 + rng_() % 9, alphabet)});
    for (size_t i = 0; i < 3; ++i) toks.push_back({RandomScore(rng_), toks[rng_() % count].bytes});
    Load(toks);
    for (size_t round = 0; round < 60; ++round) {
      size_t size = round < 20 ? round : (round < 50 ? rng_() % 3000 : rng_() % 200000);
      Check(RandomBytes(rng_, size, alphabet), "dense", round);
    }
  }
}

TEST_F(AntiSpamDifferential, SparseTokensInRandomBytes) {
  // Long binary tokens, few enough per text that every single one changes the score.
  for (size_t db = 0; db < 3; ++db) {
    std::vector<Tok> toks;
    size_t count = db == 2 ? 3000 : 40;
    for (size_t i = 0; i < count; ++i) {
      size_t length = rng_() % 3 == 0 ? 255 - rng_() % 8 : 4 + rng_() % 60;
      toks.push_back({RandomScore(rng_), RandomBytes(rng_, length, "")});
    }
    // A short token that is the head of a long one.
    toks.push_back({RandomScore(rng_), toks[0].bytes.substr(0, 4)});
    Load(toks);
    for (size_t round = 0; round < 40; ++round) {
      size_t size = round % 4 == 0 ? rng_() % 1000 : rng_() % 300000;
      std::string text = RandomBytes(rng_, size, "");
      Plant(rng_, &text, toks, rng_() % 30);
      Check(text, "sparse", round);
    }
  }
}

TEST_F(AntiSpamDifferential, WordsLikeMail) {
  // Text-like input whose two-byte heads pass the first filter often but whose tokens are
  // rare, and runs of one token long enough to fill and cut the score list many times.
  const char* words[] = {"free money", "click here", "meeting",  "viagra", "the ", "there", "then",
                         "the meeting", "agenda", "winner!", "clic", "free"};
  std::vector<Tok> toks;
  for (const char* w : words) toks.push_back({RandomScore(rng_), w});
  Load(toks);
  const char* filler[] = {"the", "then", "thermal", "free", "freedom", "click", "clicks", "meet", "agenda",
                          "win", "winner!", "money", "\n", "  ", "there"};
  for (size_t round = 0; round < 40; ++round) {
    std::string text;
    size_t target = round < 30 ? rng_() % 5000 : rng_() % 250000;
    while (text.size() < target) {
      text += filler[rng_() % (sizeof filler / sizeof filler[0])];
      text += ' ';
    }
    Plant(rng_, &text, toks, rng_() % 10);
    Check(text, "words", round);
  }
  Check(std::string(200000, 'x') + "viagra", "one token at the end", 0);
}

TEST_F(AntiSpamDifferential, EmptyStore) {
  Load({});
  for (size_t round = 0; round < 5; ++round) Check(RandomBytes(rng_, rng_() % 100000, ""), "empty store", round);
}

}  // namespace
