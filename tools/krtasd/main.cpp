// krtasd: builds krt.asd from a readable token list, lists it, and classifies texts with it.
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "base/engine_stream.h"
#include "token_source.h"
#include "vm/antispam.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: krtasd build TOKENS.txt OUT.asd   build krt.asd from a token list\n"
          "       krtasd list FILE.asd              print every record as a token-list line\n"
          "       krtasd classify FILE.asd TEXT...  print the verdict for each text file\n");
  return 2;
}

bool ReadFile(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

SpamDb* LoadAsd(ZdContext* ctx, const char* path) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) {
    fprintf(stderr, "krtasd: cannot read %s\n", path);
    return nullptr;
  }
  EngineStream* s = MemStream::CreateFromBytes(ctx, bytes.data(), bytes.size(), path, KRT_CONTENT_CLIENT);
  SpamDb* db = s ? SpamDb::Load(ctx, s) : nullptr;
  if (s) StreamRelease(s);
  if (!db) fprintf(stderr, "krtasd: %s does not load (engine error 0x%x)\n", path, ZdGetError(ctx));
  return db;
}

int Build(const char* in, const char* out) {
  std::string text;
  if (!ReadFile(in, &text)) {
    fprintf(stderr, "krtasd: cannot read %s\n", in);
    return 1;
  }
  std::vector<AsdSourceToken> tokens;
  uint32_t line = 0;
  std::string reason;
  if (AsdSourceParse(text.data(), text.size(), &tokens, &line, &reason) != 0) {
    fprintf(stderr, "%s:%u: %s\n", in, line, reason.c_str());
    return 1;
  }
  if (!WriteFile(out, AsdSourceBuild(tokens))) {
    fprintf(stderr, "krtasd: cannot write %s\n", out);
    return 1;
  }
  printf("%s: %zu tokens\n", out, tokens.size());
  return 0;
}

int List(const char* path) {
  ZdContext ctx{0};
  SpamDb* db = LoadAsd(&ctx, path);
  if (!db) return 1;
  for (uint32_t i = 0; i < db->count; ++i) {
    const SpamEntry& e = db->entries[i];
    printf("%u ", e.score);
    for (uint32_t k = 0; k < e.length; ++k) {
      uint8_t c = e.bytes[k];
      if (c == '\\') printf("\\\\");
      else if (c < 0x20 || c >= 0x7F) printf("\\x%02x", c);
      else putchar(c);
    }
    putchar('\n');
  }
  SpamDb::Free(db);
  return 0;
}

int Classify(const char* asd, int count, char** texts) {
  ZdContext ctx{0};
  SpamDb* db = LoadAsd(&ctx, asd);
  if (!db) return 1;
  int rc = 0;
  for (int i = 0; i < count; ++i) {
    std::string text;
    SpamVerdict v{};
    EngineStream* s = nullptr;
    if (ReadFile(texts[i], &text))
      s = MemStream::CreateFromBytes(&ctx, text.data(), text.size(), texts[i], KRT_CONTENT_CLIENT);
    if (!s || SpamDb::Classify(db, s, &v) != 0) {
      fprintf(stderr, "krtasd: cannot classify %s\n", texts[i]);
      rc = 1;
    } else {
      static const char* const kNames[] = {"unsure", "spam", "not spam"};
      printf("%s: %s, score %d/%d\n", texts[i], kNames[v.verdict], v.score, v.scale);
    }
    if (s) StreamRelease(s);
  }
  SpamDb::Free(db);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "build") == 0) return Build(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "list") == 0) return List(argv[2]);
  if (argc >= 4 && strcmp(argv[1], "classify") == 0) return Classify(argv[2], argc - 3, argv + 3);
  return Usage();
}
