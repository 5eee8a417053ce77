// Fuzzes the readable token list parser; what parses must build a krt.asd that loads.
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "base/engine_stream.h"
#include "token_source.h"
#include "vm/antispam.h"

// Takes the input through parser, builder and loader in turn. Text that the parser refuses ends
// the run quietly, but once it parses, a failed load is a bug.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<AsdSourceToken> tokens;
  uint32_t line = 0;
  std::string reason;
  if (AsdSourceParse(reinterpret_cast<const char*>(data), size, &tokens, &line, &reason) != 0) return 0;
  std::vector<uint8_t> file = AsdSourceBuild(tokens);
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, file.data(), file.size(), "krt.asd", KRT_CONTENT_CLIENT);
  if (!s) return 0;
  SpamDb* db = SpamDb::Load(&ctx, s);
  StreamRelease(s);
  // Equal counts show that no token was dropped or merged between the list and the loaded store.
  if (!db || db->count != tokens.size()) __builtin_trap();
  SpamDb::Free(db);
  return 0;
}
