// qnzcfg: shows, changes and seals settings files on the host, with the library's own
// settings code (the same parser, formatter and seal as on the device).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#include <string>
#include "oqnz_common_static.h"

namespace {

// Runs one command on one settings file, with parsing, formatting and sealing left to the Cmn
// library. main starts the library, picks Show, Set or Seal by argument count and word, and shuts
// it down again. Each command works on a CmnSettings store that it must destroy; Set and Seal
// write the whole store back through WriteSealed, so nothing is patched in place. Show and Set
// insist on a matching seal in an existing file, Seal does not.
const char kUsage[] =
    "usage: qnzcfg show FILE            list the items of a sealed settings file\n"
    "       qnzcfg set FILE KEY VALUE   set one item and write the file sealed\n"
    "       qnzcfg seal FILE            seal a file edited by hand\n";

// Missing is kept apart from failed because Set starts with an empty store when there is no file,
// but must not overwrite one it could not read.
enum ReadResult { kRead, kMissing, kFailed };

ReadResult ReadFile(const char* path, std::string* data) {
  FILE* f = fopen(path, "rb");
  if (!f) return errno == ENOENT ? kMissing : kFailed;
  data->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    // Tested before appending, so a file of exactly the limit is accepted and data never grows
    // past it.
    if (data->size() + n > CMN_SETTINGS_FILE_MAX_BYTES) {
      fclose(f);
      fprintf(stderr, "qnzcfg: %s: larger than %u bytes\n", path, (unsigned)CMN_SETTINGS_FILE_MAX_BYTES);
      return kFailed;
    }
    data->append(buf, n);
  }
  bool bad = ferror(f) != 0;
  fclose(f);
  return bad ? kFailed : kRead;
}

// Writes beside the file and renames over it, so a failure leaves the old file.
bool WriteSealed(CmnSettings* store, const char* path) {
  char* text = nullptr;
  size_t size = 0;
  if (CmnSettingsFormat(store, &text, &size) != 0) {
    fprintf(stderr, "qnzcfg: cannot format the settings\n");
    return false;
  }
  // Same folder as the target, so the rename stays within one file system; the process id keeps
  // two runs off each other's temporary file.
  std::string temp = std::string(path) + ".qnzcfg-" + std::to_string(getpid());
  FILE* f = fopen(temp.c_str(), "wb");
  bool ok = f && fwrite(text, 1, size, f) == size;
  // Synced before the rename, so that after a crash the new name does not stand for data that
  // never reached the disk.
  if (f) ok = (fflush(f) == 0 && fsync(fileno(f)) == 0 && fclose(f) == 0) && ok;
  ok = ok && rename(temp.c_str(), path) == 0;
  if (!ok) {
    // Printed before unlink, which could change errno.
    fprintf(stderr, "qnzcfg: %s: %s\n", path, strerror(errno));
    unlink(temp.c_str());
  }
  CmnFree(text);
  return ok;
}

// Looks at characters only: "-" and "1-2" pass although they are no numbers. Set refuses them both
// as integers, through strtoll, and as text.
bool LooksInteger(const char* v) {
  if (!*v) return false;
  for (; *v; ++v)
    if (*v != '+' && *v != '-' && (*v < '0' || *v > '9')) return false;
  return true;
}

// Loads a settings file that must exist; null, with the reason printed, when it cannot.
CmnSettings* LoadExisting(const char* path, int checkSeal, const char* refusal) {
  std::string data;
  ReadResult r = ReadFile(path, &data);
  if (r != kRead) {
    if (r == kMissing) fprintf(stderr, "qnzcfg: %s: no such file\n", path);
    return nullptr;
  }
  CmnSettings* store = CmnSettingsCreate();
  if (CmnSettingsLoadBuffer(store, data.data(), data.size(), checkSeal) != 0) {
    fprintf(stderr, "qnzcfg: %s: %s\n", path, refusal);
    CmnSettingsDestroy(store);
    return nullptr;
  }
  return store;
}

int Show(const char* path) {
  CmnSettings* store = LoadExisting(path, 1, "refused: not a settings file, or its seal does not match");
  if (!store) return 1;
  CmnSettingsItem* iterator = nullptr;
  for (CmnSettingsItem* it = CmnSettingsFirst(store, &iterator); it; it = CmnSettingsNext(store, &iterator)) {
    char* value = CmnSettingsItemValueText(it);
    printf("%s %s = %s\n", CmnSettingsItemIsInt(it) ? "int " : "text", CmnSettingsItemKey(it), value ? value : "");
    CmnFree(value);
  }
  printf("seal %x\n", (unsigned)CmnSettingsGetChecksum(store));
  CmnSettingsDestroy(store);
  return 0;
}

int Set(const char* path, const char* key, const char* value) {
  std::string data;
  CmnSettings* store = CmnSettingsCreate();
  ReadResult r = ReadFile(path, &data);
  // Declared before the first goto, since C++ forbids a jump past an initialisation. rc stays 1
  // until the write succeeds.
  int rc = 1;
  CmnSettingsItem* iterator = nullptr;
  bool isInt = LooksInteger(value);
  if (r == kFailed) goto done;
  if (r == kRead && CmnSettingsLoadBuffer(store, data.data(), data.size(), 1) != 0) {
    fprintf(stderr, "qnzcfg: %s: refused: its seal does not match (seal it first if the change was yours)\n", path);
    goto done;
  }
  // An existing key keeps its type.
  for (CmnSettingsItem* it = CmnSettingsFirst(store, &iterator); it; it = CmnSettingsNext(store, &iterator))
    if (strcasecmp(CmnSettingsItemKey(it), key) == 0) isInt = CmnSettingsItemIsInt(it);
  if (isInt) {
    char* end = nullptr;
    errno = 0;
    long long n = strtoll(value, &end, 10);
    // LooksInteger turns away the leading blanks strtoll would skip, *end catches "1-2", errno
    // catches long long overflow, and the range test catches 2147483648.
    if (!LooksInteger(value) || *end || errno || n < INT32_MIN || n > INT32_MAX ||
        CmnSettingsSetInt(store, key, (int)n) != 0) {
      fprintf(stderr, "qnzcfg: %s: integer %s refused for %s\n", path, value, key);
      goto done;
    }
  } else if (!*value || LooksInteger(value)) {
    // Such a text would load back as an integer.
    fprintf(stderr, "qnzcfg: %s: text %s for %s would read back as an integer\n", path, value, key);
    goto done;
  } else if (strlen(value) > INT32_MAX || CmnSettingsSetString(store, key, value, (int)strlen(value)) != 0) {
    fprintf(stderr, "qnzcfg: %s: text refused for %s (empty, quotes, line ends, or too long)\n", path, key);
    goto done;
  }
  rc = WriteSealed(store, path) ? 0 : 1;
done:
  CmnSettingsDestroy(store);
  return rc;
}

int Seal(const char* path) {
  // Loads without the seal test, since a hand edit leaves the old seal wrong; the header and item
  // lines must still parse.
  CmnSettings* store = LoadExisting(path, 0, "not a settings file (header or an item line is wrong)");
  if (!store) return 1;
  int rc = WriteSealed(store, path) ? 0 : 1;
  CmnSettingsDestroy(store);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (CmnInit() != 0) {
    fprintf(stderr, "qnzcfg: cannot start the library\n");
    return 1;
  }
  // Stays 2 when no command fits, as distinct from 1 for a command that failed.
  int rc = 2;
  if (argc == 3 && strcmp(argv[1], "show") == 0)
    rc = Show(argv[2]);
  else if (argc == 5 && strcmp(argv[1], "set") == 0)
    rc = Set(argv[2], argv[3], argv[4]);
  else if (argc == 3 && strcmp(argv[1], "seal") == 0)
    rc = Seal(argv[2]);
  else
    fputs(kUsage, stderr);
  CmnTerm();
  return rc;
}
