// The token list krt.asd is built from: accepted and refused lines, and the shipped list.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "base/engine_stream.h"
#include "token_source.h"
#include "vm/antispam.h"

namespace {

// Checks the path from the text token list to a working store. The first test gives AsdSourceParse
// single lines and compares either the token it yields or the line it blames. The second reads the
// shipped list, parses it, turns it into file bytes with AsdSourceBuild, loads those with
// SpamDb::Load and classifies two mails.
TEST(AsdTokenList, ParsesScoresTokensAndEscapes) {
  // A number with a decimal point is a probability scaled by 65535 and rounded: 0.5 gives 32767.5,
  // stored as 32768. A number without one is the raw score, so 12 stays 12. One separator is
  // consumed after it, which is why the space following the tab belongs to the token.
  struct Case {
    const char* text;
    uint32_t errorLine;  // 0: parses
    uint16_t score;      // of the first token
    std::string token;
  } cases[] = {
      {"0.5 free money\n", 0, 32768, "free money"},
      {"# comment\n\n65535 spam\r\n", 0, 65535, "spam"},
      {"0 \\x41\\x42cd", 0, 0, "ABcd"},
      {"1.0 a\\\\bc", 0, 65535, "a\\bc"},
      {"12\t tab then space", 0, 12, " tab then space"},
      {"0.5 abc\n", 1, 0, ""},                  // three bytes
      {"ok 1234\n", 1, 0, ""},                  // no score
      {"65536 abcd\n", 1, 0, ""},               // score too large
      {"1.5 abcd\n", 1, 0, ""},                 // probability above 1
      {"0.5 ab\\qcd\n", 1, 0, ""},              // unknown escape
      {"0.5 abc\\x4\n", 1, 0, ""},              // cut escape
      {"0.5 abcd\n0.5\n", 2, 0, ""},            // score without token
      {"0.5 abcd\n0.5 ", 2, 0, ""},             // empty token
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh list for each case keeps the size check of exactly one token meaningful.
    std::vector<AsdSourceToken> tokens;
    uint32_t line = 0;
    std::string reason;
    int32_t r = AsdSourceParse(c.text, strlen(c.text), &tokens, &line, &reason);
    // Refused input must name the line as well as the reason; lines count from 1, so 0 is free to
    // mean success.
    if (c.errorLine) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(line, c.errorLine);
      EXPECT_FALSE(reason.empty());
    } else {
      ASSERT_EQ(r, 0) << reason;
      ASSERT_EQ(tokens.size(), 1u);
      EXPECT_EQ(tokens[0].score, c.score);
      EXPECT_EQ(tokens[0].bytes, c.token);
    }
  }
  std::string longest(255, 'x');
  std::string tooLong(256, 'x');
  std::vector<AsdSourceToken> tokens;
  uint32_t line = 0;
  std::string reason;
  // The + 2 covers the "1 " in front of the token. The temporary string lives until the call
  // returns, so its data pointer stays valid. 255 bytes is the longest length that fits the
  // record's one length byte, so 256 must be refused.
  EXPECT_EQ(AsdSourceParse(("1 " + longest).data(), longest.size() + 2, &tokens, &line, &reason), 0);
  EXPECT_EQ(AsdSourceParse(("1 " + tooLong).data(), tooLong.size() + 2, &tokens, &line, &reason), -1);
}

TEST(AsdTokenList, ShippedListBuildsALoadableStoreThatSeparatesSpam) {
  const char* root = getenv("QNZ_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::string path = std::string(root) + "/resources/engine/antispam-tokens.txt";
  // Binary mode hands the parser the file's bytes unchanged, line endings included.
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  std::vector<AsdSourceToken> tokens;
  uint32_t line = 0;
  std::string reason;
  ASSERT_EQ(AsdSourceParse(text.data(), text.size(), &tokens, &line, &reason), 0) << line << ": " << reason;
  std::vector<uint8_t> file = AsdSourceBuild(tokens);
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, file.data(), file.size(), "krt.asd", KRT_CONTENT_CLIENT);
  SpamDb* db = SpamDb::Load(&ctx, s);
  StreamRelease(s);
  ASSERT_NE(db, nullptr);
  // Equal counts show that no line was dropped or merged between the list and the loaded store.
  EXPECT_EQ(db->count, tokens.size());
  // Uses the store loaded above, so it must not be called after the store is freed at the end of
  // the test.
  auto classify = [&](const std::string& t) {
    EngineStream* m = MemStream::CreateFromBytes(&ctx, t.data(), t.size(), "mail", KRT_CONTENT_CLIENT);
    SpamVerdict v{};
    EXPECT_EQ(SpamDb::Classify(db, m, &v), 0);
    StreamRelease(m);
    return v;
  };
  // The shipped list is trained on real mail: a mortgage offer and a mailing-list reply.
  SpamVerdict spam = classify(
      "From: \"Mortgage Lenders\" <offers@bestdeals.biz>\nSubject: Guaranteed lowest mortgage rates\n"
      "Content-Type: text/html\n\n<html><body><font face=\"Arial\" size=\"2\"><b>>Refinance</b> today! Our "
      "lenders WILL compete for your mortgage.\n<p>>Free quote. Guaranteed approval on Loans up to $1 MILLION. "
      "This is a limited time offer. To be removed from future mailings, click here.</font></body></html>\n");
  SpamVerdict ham = classify(
      "From: Alan Smith <alan@example.org>\nTo: exmh-users@redhat.com\nSubject: Re: sequences after an update\n"
      "X-Mailer: exmh version 2.5\n\nOn Thu, 22 Aug 2002, Bob wrote:\n> The unseen sequence is lost after I "
      "rebuild the folder cache.\n\nI see the same thing with the CVS version; the patch below fixes it.\n"
      "Thanks,\nAlan\n_______________________________________________\nExmh-users mailing list\n"
      "https://listman.redhat.com/mailman/listinfo/exmh-users\n");
  // Checks verdicts, not scores: the list may change as long as both mails stay outside the unsure
  // band.
  EXPECT_EQ(spam.verdict, SPAM_VERDICT_SPAM);
  EXPECT_EQ(ham.verdict, SPAM_VERDICT_HAM);
  SpamDb::Free(db);
}

}  // namespace
