// The sealed settings file: formatting, saving by replacement, and loading with or
// without the seal check.
#include "cmn_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kHeader[] = "<QNZ_Settings>";
const char kFooter[] = "</QNZ_Settings>";
const char kItemPrefix[] = "    <data ";
const char kSealPrefix[] = "#!/>";
const char kLineEnd[] = "\r\n";
const WCHAR kSaveSuffix[] = u".tmp";

uint32_t FeedLine(uint32_t reg, const char* line, size_t len) {
  reg = CmnSealFeed(reg, line, len);
  return CmnSealFeed(reg, kLineEnd, 2);
}

// A growing text block.
struct Text {
  char* data;
  size_t size, capacity;
};

bool Put(Text* t, const char* s, size_t n) {
  if (t->size + n + 1 > t->capacity) {
    size_t want = t->capacity ? t->capacity : 1024;
    while (want < t->size + n + 1) {
      if (want > SIZE_MAX / 2) return false;
      want *= 2;
    }
    char* grown = static_cast<char*>(CmnAlloc(want));
    if (!grown) return false;
    if (t->size) memcpy(grown, t->data, t->size);
    CmnFree(t->data);
    t->data = grown;
    t->capacity = want;
  }
  memcpy(t->data + t->size, s, n);
  t->size += n;
  t->data[t->size] = 0;
  return true;
}

bool PutLine(Text* t, uint32_t* reg, const char* line, size_t len) {
  if (reg) *reg = FeedLine(*reg, line, len);
  return Put(t, line, len) && Put(t, kLineEnd, 2);
}

// An integer value: empty, or made only of '+', '-' and digits.
bool LooksInteger(const char* v) {
  for (; *v; ++v)
    if (*v != '+' && *v != '-' && (*v < '0' || *v > '9')) return false;
  return true;
}

// Decimal conversion as the C library's atoi reads such a value; false when it does not
// fit in 32 bits.
bool ParseInteger(const char* v, int* out) {
  bool negative = false;
  if (*v == '+' || *v == '-') negative = *v++ == '-';
  int64_t n = 0;
  while (*v >= '0' && *v <= '9') {
    n = n * 10 + (*v++ - '0');
    if (n > (int64_t)INT32_MAX + 1) return false;
  }
  if (negative) n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  *out = (int)n;
  return true;
}

// `    <data type="KEY" value="VALUE"/>`: cuts the line in place; false when a part is missing.
bool SplitItem(char* line, char** key, char** value) {
  if (strncmp(line, kItemPrefix, sizeof(kItemPrefix) - 1) != 0) return false;
  char* k = strstr(line + sizeof(kItemPrefix) - 1, "type=\"");
  if (!k) return false;
  k += 6;
  char* kEnd = strchr(k, '"');
  if (!kEnd) return false;
  // The value is looked for after the key, so a key cannot pose as it.
  char* v = strstr(kEnd + 1, "value=\"");
  if (!v) return false;
  v += 7;
  char* vEnd = strchr(v, '"');
  if (!vEnd) return false;
  *kEnd = 0;
  *vEnd = 0;
  *key = k;
  *value = v;
  return true;
}

bool ParseSeal(const char* text, uint32_t* seal) {
  uint64_t v = 0;
  size_t digits = 0;
  for (; *text; ++text, ++digits) {
    char c = *text;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0 || digits >= 8) return false;
    v = v * 16 + (uint64_t)d;
  }
  if (digits == 0) return false;
  *seal = (uint32_t)v;
  return true;
}

// The rules of a load over any line reader. With the check, nothing short of a matching
// seal line is accepted: a file cut short or holding an over-long line is refused whole.
int ParseSettings(CmnSettings* store, CmnLineReader* reader, void* extra, int check) {
  char line[CMN_SETTINGS_LINE_SIZE];
  int len = 0;
  uint32_t reg = check ? CmnSealBegin() : 0;
  if (!CmnLineReaderGetLine(reader, line, sizeof(line), extra, &len)) return -1;
  if (strcmp(line, kHeader) != 0) return -1;
  if (check) reg = FeedLine(reg, line, (size_t)len);
  for (;;) {
    if (!CmnLineReaderGetLine(reader, line, sizeof(line), extra, &len)) return check ? -1 : 0;
    if (len == 0) continue;
    if (check) reg = FeedLine(reg, line, (size_t)len);
    if (strcmp(line, kFooter) == 0) break;
    char *key, *value;
    if (!SplitItem(line, &key, &value)) return -1;
    if (LooksInteger(value)) {
      int number = 0;
      if (!ParseInteger(value, &number) || CmnSettingsSetInt(store, key, number) != 0) return -1;
    } else if (CmnSettingsSetString(store, key, value, (int)strlen(value)) != 0) {
      return -1;
    }
  }
  if (!check) return 0;
  for (;;) {
    if (!CmnLineReaderGetLine(reader, line, sizeof(line), extra, &len)) return -1;
    if (strncmp(line, kSealPrefix, sizeof(kSealPrefix) - 1) == 0) break;
    if (len) reg = FeedLine(reg, line, (size_t)len);
  }
  uint32_t seal = CmnSealFinish(reg);
  CmnSettingsSetSeal(store, seal);
  uint32_t stored = 0;
  if (!ParseSeal(line + sizeof(kSealPrefix) - 1, &stored) || stored != seal) return -1;
  return 0;
}

struct Memory {
  const uint8_t* data;
  size_t size, pos;
};

int ReadMemory(void* handle, void* destination, int maxBytes, void*) {
  Memory* m = static_cast<Memory*>(handle);
  size_t n = m->size - m->pos;
  if (maxBytes < 0) return -1;
  if (n > (size_t)maxBytes) n = (size_t)maxBytes;
  memcpy(destination, m->data + m->pos, n);
  m->pos += n;
  return (int)n;
}

int LoadWith(CmnSettings* store, void* handle, CmnReadCallback read, int check) {
  uint8_t ring[CMN_SETTINGS_READ_BUFFER];
  CmnLineReader reader;
  CmnLineReaderInit(&reader, handle, read, ring, sizeof(ring), 0);
  if (ParseSettings(store, &reader, nullptr, check) == 0) return 0;
  CmnSettingsClear(store);
  return -1;
}

// The old file goes only as the new one takes its name. A reader holding either file
// (another program scanning it) has it only for a moment: the rename waits that out instead
// of losing the change.
bool ReplaceWithTemp(const WCHAR* path, const WCHAR* temp) {
  for (int attempt = 1;; ++attempt) {
    if (DeleteAndRenameFileW(path, temp)) return true;
    if (GetLastError() != ERROR_SHARING_VIOLATION || attempt >= CMN_SETTINGS_RENAME_TRIES) return false;
    Sleep(CMN_SETTINGS_RENAME_WAIT_MS);
  }
}

}  // namespace

int CmnSettingsFormat(CmnSettings* store, char** text, size_t* size) {
  if (!store || !text || !size) return -1;
  *text = nullptr;
  *size = 0;
  Text t = {nullptr, 0, 0};
  uint32_t reg = CmnSealBegin();
  bool ok = PutLine(&t, &reg, kHeader, sizeof(kHeader) - 1);
  CmnSettingsItem* iterator = nullptr;
  for (CmnSettingsItem* it = CmnSettingsFirst(store, &iterator); ok && it; it = CmnSettingsNext(store, &iterator)) {
    char line[CMN_SETTINGS_LINE_SIZE];
    char* value = CmnSettingsItemValueText(it);
    int n = snprintf(line, sizeof(line), "    <data type=\"%s\" value=\"%s\"/>", CmnSettingsItemKey(it),
                     value ? value : "");
    CmnFree(value);
    // Sets refuse what would not fit; a cut line would not load back.
    ok = n > 0 && (size_t)n <= CMN_SETTINGS_ITEM_LINE_MAX && PutLine(&t, &reg, line, (size_t)n);
  }
  ok = ok && PutLine(&t, &reg, kFooter, sizeof(kFooter) - 1);
  if (ok) {
    char seal[32];
    int n = snprintf(seal, sizeof(seal), "%s%x", kSealPrefix, (unsigned)CmnSealFinish(reg));
    ok = PutLine(&t, nullptr, seal, (size_t)n);
  }
  if (!ok) {
    CmnFree(t.data);
    return -1;
  }
  *text = t.data;
  *size = t.size;
  return 0;
}

int CmnSettingsLoadBuffer(CmnSettings* store, const void* data, size_t size, int check) {
  if (!store || (!data && size)) return -1;
  Memory m = {static_cast<const uint8_t*>(data), size, 0};
  return LoadWith(store, &m, ReadMemory, check);
}

int CmnSettingsLoad(CmnSettings* store, const WCHAR* path) { return CmnSettingsLoadEx(store, path, 1); }

int CmnSettingsLoadEx(CmnSettings* store, const WCHAR* path, int check) {
  if (!store || !path) return -1;
  CmnFileHandle file = CmnFileOpen(path, CMN_FILE_READ);
  if (!file) return -1;
  int result = LoadWith(store, (void*)file, CmnLineReaderReadFile, check);
  CmnFileClose(file);
  return result;
}

// The new content goes to a file beside the old one, which is replaced only once the new
// one is complete: a failed or interrupted save leaves the previous file.
int CmnSettingsSave(CmnSettings* store, const WCHAR* path) {
  if (!store || !path) return -1;
  size_t pathLen = (size_t)CmnWcsLen(path);
  const size_t suffixLen = sizeof(kSaveSuffix) / sizeof(WCHAR) - 1;
  if (pathLen == 0 || pathLen + suffixLen > CMN_PATH_MAX - 1) return -1;
  WCHAR temp[CMN_PATH_MAX];
  memcpy(temp, path, pathLen * sizeof(WCHAR));
  memcpy(temp + pathLen, kSaveSuffix, (suffixLen + 1) * sizeof(WCHAR));

  char* text = nullptr;
  size_t size = 0;
  if (CmnSettingsFormat(store, &text, &size) != 0) return -1;
  int result = -1;
  CmnFileForceDelete(temp);  // a leftover of an interrupted save
  CmnFileHandle file = CmnFileOpen(temp, CMN_FILE_WRITE);
  if (file) {
    bool ok = size <= INT32_MAX && CmnFileTruncate(file, 0) == 0;
    ok = ok && CmnFileWrite(file, text, (int)size) == (int)size;
    ok = ok && FlushFileBuffers((HANDLE)~file);
    CmnFileClose(file);
    if (ok) {
      CmnFileInfo info;
      if (CmnFileGetInfo(path, &info) == 0) {
        CmnFileEditAttributes(&info.attributes, CMN_ATTR_MASK_READONLY, 0);
        CmnFileSetAttributes(path, info.attributes);
        ok = ReplaceWithTemp(path, temp);
      } else {
        ok = CmnFileMove(temp, path) == 0;
      }
    }
    if (ok)
      result = 0;
    else
      CmnFileForceDelete(temp);
  }
  CmnFree(text);
  return result;
}
