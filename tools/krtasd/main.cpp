// krtasd: builds krt.asd from a readable token list, lists it, classifies texts with it, and
// trains a token list from ham and spam messages.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <algorithm>
#include <string>
#include <vector>
#include "base/engine_stream.h"
#include "token_source.h"
#include "token_trainer.h"
#include "vm/antispam.h"

namespace {

// Returns 2 so that callers can write "return Usage()". Exit code 2 stands for a bad command line,
// 1 for work that was started and failed.
int Usage() {
  fprintf(stderr,
          "usage: krtasd build TOKENS.txt OUT.asd   build krt.asd from a token list\n"
          "       krtasd list FILE.asd              print every record as a token-list line\n"
          "       krtasd classify FILE.asd TEXT...  print the verdict for each text file\n"
          "       krtasd train [--tokens N] [--min-count N] [--strength S] [--max-word N]\n"
          "                    [--spam-share F] [--prefixes N] [--lookup-budget R]\n"
          "                    [--skip-starts BYTES]"
          " [--origin TEXT] HAM_DIR SPAM_DIR OUT.txt\n"
          "                                         train a token list from two folders of messages\n");
  return 2;
}

// Reads in pieces until fread gives 0, so the size need not be known first. An empty file is a
// success with an empty string. When the open fails, out keeps its old content; after a read error
// it holds the bytes read so far.
bool ReadFile(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out->append(buf, n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it must be asked before fclose.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so the file is closed even after a short write. Its result counts too,
  // because buffered bytes may reach the disk, and fail, only at the close.
  return fclose(f) == 0 && ok;
}

// Prints its own message and returns null on failure, so callers only pass on an exit code. The
// caller owns the returned database and ends it with SpamDb::Free.
SpamDb* LoadAsd(ZdContext* ctx, const char* path) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) {
    fprintf(stderr, "krtasd: cannot read %s\n", path);
    return nullptr;
  }
  EngineStream* s = MemStream::CreateFromBytes(ctx, bytes.data(), bytes.size(), path, KRT_CONTENT_CLIENT);
  SpamDb* db = s ? SpamDb::Load(ctx, s) : nullptr;
  // The stream is released whether or not the load worked, so no path below has to care about it.
  if (s) StreamRelease(s);
  if (!db) fprintf(stderr, "krtasd: %s does not load (engine error 0x%x)\n", path, ZdGetError(ctx));
  return db;
}

// The list is read and parsed completely before the output is opened, so a bad line leaves an
// existing output file as it was. Parse errors are printed as "file:line: reason".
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

// Prints lines that AsdSourceParse reads back. A token " free" with score 65000 comes out as
// "65000  free": the first space separates, the second belongs to the token.
int List(const char* path) {
  ZdContext ctx{0};
  SpamDb* db = LoadAsd(&ctx, path);
  if (!db) return 1;
  for (uint32_t i = 0; i < db->count; ++i) {
    const SpamEntry& e = db->entries[i];
    printf("%u ", e.score);
    for (uint32_t k = 0; k < e.length; ++k) {
      // The unsigned type matters for %02x: a negative char would be widened and print as ffffff80
      // instead of 80.
      uint8_t c = e.bytes[k];
      // A lone backslash would be read back as the start of an escape, so it is doubled. Control
      // bytes go out as \xHH, which also keeps a line feed inside a token from splitting the line.
      if (c == '\\') printf("\\\\");
      else if (c < 0x20 || c >= 0x7F) printf("\\x%02x", c);
      else putchar(c);
    }
    putchar('\n');
  }
  SpamDb::Free(db);
  return 0;
}

// A file that fails is reported and the loop goes on with the next one; the exit code is 1 if at
// least one failed.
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
    // A null stream stands for both an unreadable file and a failed stream creation, so one
    // message covers these and a failed classification.
    if (!s || SpamDb::Classify(db, s, &v) != 0) {
      fprintf(stderr, "krtasd: cannot classify %s\n", texts[i]);
      rc = 1;
    } else {
      // Indexed by the verdict value, so the order must stay 0 unsure, 1 spam, 2 not spam.
      static const char* const kNames[] = {"unsure", "spam", "not spam"};
      printf("%s: %s, score %d/%d\n", texts[i], kNames[v.verdict], v.score, v.scale);
    }
    if (s) StreamRelease(s);
  }
  SpamDb::Free(db);
  return rc;
}

// The regular files of a folder (not its subfolders), in name order.
bool ReadFolder(const char* dir, std::vector<std::string>* out) {
  DIR* d = opendir(dir);
  if (!d) return false;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    // Drops "." and ".." and with them every hidden file.
    if (e->d_name[0] == '.') continue;
    names.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order; sorting gives the trainer the same message order on each run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = std::string(dir) + "/" + name;
    struct stat st;
    // stat follows links, so a link to a regular file is taken. Other kinds are passed over
    // silently, while a regular file that cannot be read fails the whole folder.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string text;
    if (!ReadFile(path.c_str(), &text)) {
      fprintf(stderr, "krtasd: cannot read %s\n", path.c_str());
      return false;
    }
    out->push_back(std::move(text));
  }
  return true;
}

// Accepts a whole decimal number from low to high. The empty text needs its own test because
// strtoul then leaves end at the terminator, as after a good number. A value too large for strtoul
// becomes ULONG_MAX and fails the upper bound.
bool ParseCount(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 10);
  if (!*text || *end || v < low || v > high) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Options are name and value pairs that must stand before the folders. They are also collected in
// command, which is written into the list's header so the training can be repeated.
int Train(int argc, char** argv) {
  AsdTrainOptions o;
  std::string origin;
  std::string command = "krtasd train";
  int i = 2;
  // Stops at the first argument without "--" or when no value follows. For "train --tokens 500 ham
  // spam out.txt", argc is 7 and i ends at 4, which leaves the three paths.
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    bool ok = true;
    if (strcmp(name, "--tokens") == 0) {
      ok = ParseCount(value, 1, KRT_ASD_TRAIN_TOKENS_MAX, &o.tokens);
    } else if (strcmp(name, "--min-count") == 0) {
      ok = ParseCount(value, 1, 1000000, &o.minCount);
    } else if (strcmp(name, "--max-word") == 0) {
      // The word is a token without its delimiter byte, so 3 to 254 here gives tokens of 4 to 255
      // bytes.
      ok = ParseCount(value, 3, 254, &o.maxWord);
    } else if (strcmp(name, "--strength") == 0) {
      char* end = nullptr;
      o.strength = strtod(value, &end);
      // strtod also accepts "nan" and "inf". Every comparison with NaN is false and infinity
      // exceeds the upper bound, so both are refused here.
      ok = *value && !*end && o.strength >= 0.0 && o.strength <= 1000.0;
    } else if (strcmp(name, "--prefixes") == 0) {
      ok = ParseCount(value, 0, 65536, &o.prefixes);
    } else if (strcmp(name, "--skip-starts") == 0) {
      o.skipStarts = value;
      command += std::string(" --skip-starts '") + value + "'";
      // The value is already in command, in quotes because it may hold blanks; going on to the end
      // of the loop would add it a second time.
      continue;
    } else if (strcmp(name, "--lookup-budget") == 0) {
      char* end = nullptr;
      o.lookupBudget = strtod(value, &end);
      ok = *value && !*end && o.lookupBudget >= 0.0 && o.lookupBudget <= 1000.0;
    } else if (strcmp(name, "--spam-share") == 0) {
      char* end = nullptr;
      o.spamShare = strtod(value, &end);
      ok = *value && !*end && o.spamShare >= 0.0 && o.spamShare <= 1.0;
    } else if (strcmp(name, "--origin") == 0) {
      origin = value;
      command += std::string(" --origin '") + value + "'";
      continue;
    } else {
      return Usage();
    }
    if (!ok) {
      fprintf(stderr, "krtasd: bad value for %s: %s\n", name, value);
      return 2;
    }
    command += std::string(" ") + name + " " + value;
  }
  // This also catches an option as the last argument without a value: the loop leaves it in place
  // and the count is not three.
  if (argc - i != 3) return Usage();
  std::vector<std::string> ham, spam;
  if (!ReadFolder(argv[i], &ham) || !ReadFolder(argv[i + 1], &spam)) {
    fprintf(stderr, "krtasd: cannot read the message folders\n");
    return 1;
  }
  // With one side empty its rate would be 0 for each token, and all scores would lean to the other
  // side.
  if (ham.empty() || spam.empty()) {
    fprintf(stderr, "krtasd: both folders need messages (ham %zu, spam %zu)\n", ham.size(), spam.size());
    return 1;
  }
  std::vector<AsdTrainedToken> tokens = AsdTrain(ham, spam, o);
  std::vector<std::string> comments;
  // These become "# " lines, which AsdSourceParse skips, so the trained list can go straight into
  // "krtasd build".
  comments.push_back("Anti-spam tokens for krt.asd (\"krtasd build\"), trained by \"krtasd train\".");
  if (!origin.empty()) comments.push_back(origin);
  comments.push_back("Made by: " + command + " HAM_DIR SPAM_DIR OUT.txt");
  comments.push_back("From " + std::to_string(ham.size()) + " ham and " + std::to_string(spam.size()) +
                     " spam messages; " + std::to_string(tokens.size()) + " tokens, strongest first.");
  comments.push_back("Each line: SCORE TOKEN, SCORE = spam probability x 65535; TOKEN to the end of the line.");
  std::string text = AsdTrainedList(tokens, comments);
  FILE* f = fopen(argv[i + 2], "wb");
  bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "krtasd: cannot write %s\n", argv[i + 2]);
    return 1;
  }
  printf("%s: %zu tokens from %zu ham and %zu spam messages\n", argv[i + 2], tokens.size(), ham.size(),
         spam.size());
  return 0;
}

}  // namespace

// argc is compared before argv[1] is read. Build and list need an exact count; train only needs
// its three paths here, and Train checks the rest after the options.
int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "build") == 0) return Build(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "list") == 0) return List(argv[2]);
  if (argc >= 4 && strcmp(argv[1], "classify") == 0) return Classify(argv[2], argc - 3, argv + 3);
  if (argc >= 5 && strcmp(argv[1], "train") == 0) return Train(argc, argv);
  return Usage();
}
