// Training a token list from two sets of messages (ham and spam), for "krtasd train".
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "token_source.h"

// Most tokens a trained list may hold: keeps the per-position lookup cheap (a bigger store
// means more text positions reach a bucket walk).
#define KRT_ASD_TRAIN_TOKENS_MAX 20000u

struct AsdTrainOptions {
  uint32_t tokens = 3000;     // kept at most
  uint32_t minCount = 8;      // messages a token must appear in (ham + spam)
  double strength = 1.0;      // weight of the prior for rare tokens
  double prior = 0.5;         // probability a token is given before any evidence
  double clamp = 0.01;        // scores stay within [clamp, 1 - clamp]
  uint32_t maxWord = 24;      // longest word part of a token
  double spamShare = 0.5;     // part of the kept tokens that score above one half
  uint32_t prefixes = 0;      // distinct first two bytes the tokens may have (0: any)
  std::string skipStarts;     // delimiter bytes whose tokens are left out
  double lookupBudget = 0.0;  // bucket walks per 1000 bytes of the training text (0: no bound)
};

struct AsdTrainedToken {
  AsdSourceToken token;
  uint32_t ham;   // ham messages holding it
  uint32_t spam;  // spam messages holding it
};

// Picks tokens "delimiter byte + word" (a word: ASCII letters, digits and bytes from 0x80;
// 4 to maxWord + 1 bytes). Counts are messages holding the token anywhere as a substring,
// which is how the classifier meets it. Each token's score is the prior-weighted spam
// probability of its counts; the strongest are kept, strongest first, spamShare of them
// from the spam side (score above one half) and the rest from the ham side.
std::vector<AsdTrainedToken> AsdTrain(const std::vector<std::string>& ham, const std::vector<std::string>& spam,
                                      const AsdTrainOptions& options);

// The token list text: comment lines (each prefixed with "# "), then one "SCORE TOKEN" line
// per token with the score as a whole number and bytes that the list cannot hold escaped.
std::string AsdTrainedList(const std::vector<AsdTrainedToken>& tokens, const std::vector<std::string>& comments);
