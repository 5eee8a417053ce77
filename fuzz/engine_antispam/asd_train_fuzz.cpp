// Fuzz target of "krtasd train": any bytes as messages (split at 0xFF, alternating ham and
// spam); the trained list must parse back token for token and build a store that loads.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "base/engine_stream.h"
#include "token_source.h"
#include "token_trainer.h"
#include "vm/antispam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::vector<std::string> sets[2];
  size_t start = 0;
  int side = 0;
  // Running to i == size closes the last message, which has no 0xFF after it. Bytes 41 FF 42 give
  // "A" to sets[0] and "B" to sets[1]; two 0xFF in a row give an empty message.
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0xFF) {
      sets[side].emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
      side ^= 1;
      start = i + 1;
    }
  }
  AsdTrainOptions o;
  o.minCount = 1;
  o.tokens = 64;
  // The options reuse the leading message bytes, with fixed values when the input is too short.
  // maxWord runs from 3 to 42: a first byte of 45 gives 3 + 5 = 8.
  o.maxWord = size > 0 ? 3 + data[0] % 40 : 24;
  o.prefixes = size > 1 ? data[1] % 8 : 0;
  o.lookupBudget = size > 2 ? (data[2] % 4) * 50.0 : 0.0;
  // Steps of a quarter from 0 to 1, so both extremes are reached.
  o.spamShare = size > 3 ? (data[3] % 5) / 4.0 : 0.5;
  std::vector<AsdTrainedToken> list = AsdTrain(sets[0], sets[1], o);
  if (list.size() > o.tokens) abort();
  std::string text = AsdTrainedList(list, {"fuzz"});
  std::vector<AsdSourceToken> parsed;
  uint32_t line = 0;
  std::string reason;
  if (AsdSourceParse(text.data(), text.size(), &parsed, &line, &reason) != 0 || parsed.size() != list.size()) abort();
  // Tokens are compared by position, so the text must keep the order of the list as well as each
  // token's bytes and score.
  for (size_t i = 0; i < list.size(); ++i)
    if (parsed[i].bytes != list[i].token.bytes || parsed[i].score != list[i].token.score) abort();
  std::vector<uint8_t> file = AsdSourceBuild(parsed);
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, file.data(), file.size(), "krt.asd", KRT_CONTENT_CLIENT);
  if (!s) return 0;
  SpamDb* db = SpamDb::Load(&ctx, s);
  StreamRelease(s);
  if (!db || db->count != list.size()) abort();
  SpamDb::Free(db);
  return 0;
}
