// Training a token list from small synthetic ham and spam sets: counts, scores, selection and
// the written list.
#include <gtest/gtest.h>
#include <string.h>
#include <map>
#include <string>
#include <vector>
#include "base/engine_stream.h"
#include "token_source.h"
#include "token_trainer.h"
#include "vm/antispam.h"

namespace {

struct Sets {
  std::vector<std::string> ham, spam;
};

// Ten of each. " hello" is in all, " viagra" (repeated) in spam only, " meeting" in ham
// only, " free" is a spam word that ham meets only inside " freedom", " rare" is in two.
Sets MakeSets() {
  Sets s;
  for (int i = 0; i < 10; ++i) {
    s.ham.push_back("Re: hello team, the meeting on freedom of speech is at " + std::to_string(i) + "\n");
    s.spam.push_back("Re: hello friend, viagra viagra viagra is free\n");
  }
  s.ham[0] += " rare\n";
  s.spam[0] += " rare\n";
  return s;
}

std::map<std::string, AsdTrainedToken> ByBytes(const std::vector<AsdTrainedToken>& list) {
  std::map<std::string, AsdTrainedToken> m;
  for (const AsdTrainedToken& t : list) m[t.token.bytes] = t;
  return m;
}

TEST(AsdTrain, CountsMessagesHoldingTheTokenAsASubstring) {
  Sets s = MakeSets();
  AsdTrainOptions o;
  o.minCount = 3;
  o.spamShare = 0.5;
  auto m = ByBytes(AsdTrain(s.ham, s.spam, o));
  ASSERT_TRUE(m.count(" viagra"));
  EXPECT_EQ(m[" viagra"].spam, 10u) << "a message counts once, however often it holds the token";
  EXPECT_EQ(m[" viagra"].ham, 0u);
  ASSERT_TRUE(m.count(" free"));
  EXPECT_EQ(m[" free"].ham, 10u) << "ham meets \" free\" inside \" freedom\"";
  EXPECT_EQ(m[" free"].spam, 10u);
  ASSERT_TRUE(m.count(" meeting"));
  EXPECT_GT(m[" viagra"].token.score, 60000);
  EXPECT_LT(m[" meeting"].token.score, 5000);
  EXPECT_EQ(m[" hello"].token.score, 32768) << "as often in both sets";
  EXPECT_FALSE(m.count(" rare")) << "below the minimum count";
  EXPECT_FALSE(m.count("viagra")) << "tokens start at the byte before a word";
}

TEST(AsdTrain, RareTokensArePulledTowardThePriorAndScoresStayClamped) {
  Sets s = MakeSets();
  s.spam[1] += " lottery\n";
  s.spam[2] += " lottery\n";
  AsdTrainOptions o;
  o.minCount = 2;
  o.strength = 1.0;
  o.clamp = 0.01;
  auto m = ByBytes(AsdTrain(s.ham, s.spam, o));
  // Two spam messages, no ham: (1 x 0.5 + 2 x 1.0) / (1 + 2).
  EXPECT_NEAR(m[" lottery"].token.score / 65535.0, 2.5 / 3.0, 1e-4);
  // Ten spam messages, no ham: (0.5 + 10) / 11.
  EXPECT_NEAR(m[" viagra"].token.score / 65535.0, 10.5 / 11.0, 1e-4);
  o.strength = 0.0;
  m = ByBytes(AsdTrain(s.ham, s.spam, o));
  EXPECT_EQ(m[" viagra"].token.score, 64880) << "0.99 at most";
  EXPECT_EQ(m[" meeting"].token.score, 655) << "0.01 at least";
}

TEST(AsdTrain, KeepsTheStrongestWithEachSidesShare) {
  Sets s = MakeSets();
  AsdTrainOptions o;
  o.minCount = 3;
  o.tokens = 4;
  o.spamShare = 0.5;
  std::vector<AsdTrainedToken> list = AsdTrain(s.ham, s.spam, o);
  ASSERT_EQ(list.size(), 4u);
  int spamSide = 0;
  for (const AsdTrainedToken& t : list) spamSide += t.token.score > 32768;
  EXPECT_EQ(spamSide, 2);
  for (size_t i = 1; i < list.size(); ++i)
    EXPECT_GE(abs(list[i - 1].token.score - 32768) + 1, abs(list[i].token.score - 32768)) << "strongest first";
  o.spamShare = 0.0;
  for (const AsdTrainedToken& t : AsdTrain(s.ham, s.spam, o)) EXPECT_LT(t.token.score, 32768);
}

TEST(AsdTrain, CostBoundsLimitWhichTokensMayStartWhere) {
  Sets s = MakeSets();
  for (int i = 0; i < 10; ++i) {
    s.spam[i] += "\nviagra\n";
    s.ham[i] += "\nmeeting\n";
  }
  AsdTrainOptions o;
  o.minCount = 3;
  const size_t all = AsdTrain(s.ham, s.spam, o).size();
  o.prefixes = 1;
  std::vector<AsdTrainedToken> one = AsdTrain(s.ham, s.spam, o);
  ASSERT_FALSE(one.empty());
  EXPECT_LT(one.size(), all);
  for (const AsdTrainedToken& t : one) EXPECT_EQ(t.token.bytes.substr(0, 2), one[0].token.bytes.substr(0, 2));
  o.prefixes = 0;
  o.skipStarts = "\n";
  for (const AsdTrainedToken& t : AsdTrain(s.ham, s.spam, o)) EXPECT_NE(t.token.bytes[0], '\n');
  o.skipStarts.clear();
  // Every four-byte start here is met far more often than once per million bytes.
  o.lookupBudget = 0.001;
  EXPECT_TRUE(AsdTrain(s.ham, s.spam, o).empty());
  // " viagra" starts " via", met 3 times in each of ten ~60-byte spam messages: a budget
  // of a few walks per 1000 bytes admits it but not every start.
  o.lookupBudget = 60.0;
  const size_t bounded = AsdTrain(s.ham, s.spam, o).size();
  EXPECT_GT(bounded, 0u);
  EXPECT_LT(bounded, all);
}

TEST(AsdTrain, WrittenListParsesBackAndTheStoreSeparatesTheSets) {
  Sets s = MakeSets();
  // Bytes the list must escape: a line feed before a word, a backslash, a high byte.
  for (int i = 0; i < 10; ++i) s.spam[i] += "\nBUY\\now \xE9t\xE9 cash\n";
  AsdTrainOptions o;
  o.minCount = 3;
  std::vector<AsdTrainedToken> list = AsdTrain(s.ham, s.spam, o);
  std::string text = AsdTrainedList(list, {"first comment", "second"});
  EXPECT_EQ(text.rfind("# first comment\n# second\n", 0), 0u);
  std::vector<AsdSourceToken> parsed;
  uint32_t line = 0;
  std::string reason;
  ASSERT_EQ(AsdSourceParse(text.data(), text.size(), &parsed, &line, &reason), 0) << line << ": " << reason;
  ASSERT_EQ(parsed.size(), list.size());
  bool sawEscaped = false;
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(parsed[i].bytes, list[i].token.bytes);
    EXPECT_EQ(parsed[i].score, list[i].token.score);
    sawEscaped |= parsed[i].bytes == "\nBUY" || parsed[i].bytes == " \xE9t\xE9";
  }
  EXPECT_TRUE(sawEscaped);

  std::vector<uint8_t> file = AsdSourceBuild(parsed);
  ZdContext ctx{0};
  EngineStream* st = MemStream::CreateFromBytes(&ctx, file.data(), file.size(), "krt.asd", KRT_CONTENT_CLIENT);
  SpamDb* db = SpamDb::Load(&ctx, st);
  StreamRelease(st);
  ASSERT_NE(db, nullptr);
  auto classify = [&](const std::string& t) {
    EngineStream* m = MemStream::CreateFromBytes(&ctx, t.data(), t.size(), "mail", KRT_CONTENT_CLIENT);
    SpamVerdict v{};
    EXPECT_EQ(SpamDb::Classify(db, m, &v), 0);
    StreamRelease(m);
    return v.verdict;
  };
  std::string spamText, hamText;
  for (int i = 0; i < 8; ++i) spamText += "so viagra is free, BUY\\now cash ";
  for (int i = 0; i < 8; ++i) hamText += "the team meeting moves to friday ";
  EXPECT_EQ(classify(spamText), SPAM_VERDICT_SPAM);
  EXPECT_EQ(classify(hamText), SPAM_VERDICT_HAM);
  SpamDb::Free(db);
}

}  // namespace
