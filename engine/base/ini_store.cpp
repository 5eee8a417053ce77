// IniStore: ordered sections and keys parsed from INI text and written back whole.
#include "base/ini_store.h"

#include <string.h>

#include "base/base_library.h"
#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "base/zd_text.h"

// Keeps INI text as linked sections, each with its linked keys, in the order they were first met.
// Loading reads lines into a local list that the store adopts only once every line has parsed;
// saving renders the whole text in memory before it touches the bound stream. Lookups are linear
// and case-sensitive. Sections are added through a local copy of the head and tail pointers, which
// must then be put back into the store. Edits set the changed flag and a successful save clears
// it. Comments and blank lines are dropped on load, so a save does not bring them back.
struct IniKey {
  IniKey* next;
  char* name;
  char* value;
};

// Owns its name and its keys. The last pointer lets a key be appended without a walk; it is null
// exactly when first is.
struct IniSection {
  IniSection* next;
  char* name;
  IniKey* first;
  IniKey* last;
};

namespace {

const char kBlanks[] = " \t\r\n";
const char kDefaultSection[] = "default";

struct SectionList {
  IniSection* first;
  IniSection* last;
};

// The next link lives inside the key, so it is read before the key is freed. Nothing here unlinks
// the section from its list.
void FreeSection(IniSection* s) {
  IniKey* k = s->first;
  while (k) {
    IniKey* next = k->next;
    ZdFree(k->name);
    ZdFree(k->value);
    ZdFree(k);
    k = next;
  }
  ZdFree(s->name);
  ZdFree(s);
}

// Empties only the list passed in. A store whose pointers were copied into that list still holds
// the old ones, so it has to adopt another list or be freed next.
void FreeSections(SectionList* list) {
  IniSection* s = list->first;
  while (s) {
    IniSection* next = s->next;
    FreeSection(s);
    s = next;
  }
  list->first = list->last = nullptr;
}

IniSection* FindSection(const SectionList* list, const char* name) {
  for (IniSection* s = list->first; s; s = s->next) {
    if (strcmp(s->name, name) == 0) return s;
  }
  return nullptr;
}

IniKey* FindKey(const IniSection* s, const char* name) {
  for (IniKey* k = s->first; k; k = k->next) {
    if (strcmp(k->name, name) == 0) return k;
  }
  return nullptr;
}

// The section is linked only after its name has been copied, so running out of memory leaves the
// list as it was. New sections go to the tail, which keeps file order; a repeated header gets the
// existing section, so its keys gather there.
IniSection* GetOrAddSection(ZdContext* ctx, SectionList* list, const char* name) {
  IniSection* s = FindSection(list, name);
  if (s) return s;
  s = static_cast<IniSection*>(ZdAllocZero(ctx, sizeof(IniSection)));
  if (!s) return nullptr;
  s->name = ZdStrDup(ctx, name);
  if (!s->name) {
    ZdFree(s);
    return nullptr;
  }
  if (list->last) list->last->next = s;
  else list->first = s;
  list->last = s;
  return s;
}

// Adds the key or replaces its value in place; 0 or -1 (out of memory, nothing changed).
int32_t SetKey(ZdContext* ctx, IniSection* s, const char* name, const char* value) {
  // Copied before the old value is freed, so a failure keeps the old value, and a caller may even
  // pass the text that GetValue returned for this very key.
  char* copy = ZdStrDup(ctx, value);
  if (!copy) return -1;
  IniKey* k = FindKey(s, name);
  if (k) {
    ZdFree(k->value);
    k->value = copy;
    return 0;
  }
  // Zeroed memory gives the new key a null next, which is what ends the list once the key is the
  // tail.
  k = static_cast<IniKey*>(ZdAllocZero(ctx, sizeof(IniKey)));
  if (k) k->name = ZdStrDup(ctx, name);
  if (!k || !k->name) {
    ZdFree(k);
    ZdFree(copy);
    return -1;
  }
  k->value = copy;
  if (s->last) s->last->next = k;
  else s->first = k;
  s->last = k;
  return 0;
}

int32_t Malformed(ZdContext* ctx) {
  ZdSetError(ctx, ZD_E_CONFIG_MALFORMED);
  return -1;
}

// Reads every line of the reader into list; the first bad line fails.
int32_t Parse(ZdContext* ctx, BufReader* reader, SectionList* list) {
  // The section of the latest header; null until a header or a key has been read.
  IniSection* current = nullptr;
  size_t length = 0;
  char* line;
  while ((line = BufReader::ReadLine(reader, nullptr, &length)) != nullptr) {
    // The one check of line length. A line longer than the reader's limit came in pieces,
    // and its continuation must not be read as a line of its own; a line the writer could
    // not store again (CR LF added) is refused as well, so whatever loads can be saved.
    if (BufReader::LastLineCut(reader) || length + 2 > KRT_INI_LINE_LIMIT) return Malformed(ctx);
    char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == 0 || *p == '#' || *p == ';') continue;
    if (*p == '[') {
      // The name ends at the first "]" and the rest of the line is ignored: "[a]b]" opens section
      // "a".
      char* close = strchr(p + 1, ']');
      if (!close) return Malformed(ctx);
      *close = 0;
      char* name = p + 1;
      ZdStrTrim(name, kBlanks);
      current = GetOrAddSection(ctx, list, name);
      if (!current) return -1;
      continue;
    }
    // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c".
    char* eq = strchr(p, '=');
    if (!eq) return Malformed(ctx);
    *eq = 0;
    char* key = p;
    char* value = eq + 1;
    ZdStrTrim(key, kBlanks);
    ZdStrTrim(value, kBlanks);
    // Trimming CRs can bare a "[", "#" or ";" that the line did not start with; written
    // back, such a key would read as a header or a comment.
    if (key[0] == '[' || key[0] == '#' || key[0] == ';') return Malformed(ctx);
    // Keys ahead of any header go to the "default" section, which a save then writes with a header
    // of its own. A later "[default]" line adds to the same section.
    if (!current) {
      current = GetOrAddSection(ctx, list, kDefaultSection);
      if (!current) return -1;
    }
    // A key repeated within a section keeps its first place and takes the last value.
    if (SetKey(ctx, current, key, value) < 0) return -1;
  }
  return 0;
}

bool HasLineBreak(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// The length test has to come first: strchr also finds the terminating null, so an empty text
// would otherwise count as starting with a blank.
bool HasOuterBlank(const char* text) {
  size_t n = strlen(text);
  return n > 0 && (strchr(" \t", text[0]) || strchr(" \t", text[n - 1]));
}

// The whole text form, every line checked against the limit before anything is written.
char* BuildText(IniStore* store) {
  StrBuf out;
  if (StrBuf::Init(store->ctx, &out, nullptr) < 0) return nullptr;
  // One more than the limit, for the null, so a line of exactly the limit with its CR LF still
  // fits.
  char line[KRT_INI_LINE_LIMIT + 1];
  for (IniSection* s = store->first; s; s = s->next) {
    int n = ZdSnprintf(line, sizeof(line), "[%s]\r\n", s->name);
    if (n < 0 || static_cast<size_t>(n) > KRT_INI_LINE_LIMIT) goto fail;
    if (StrBuf::Append(&out, line, n) < 0) goto fail;
    for (IniKey* k = s->first; k; k = k->next) {
      n = ZdSnprintf(line, sizeof(line), "%s=%s\r\n", k->name, k->value);
      if (n < 0 || static_cast<size_t>(n) > KRT_INI_LINE_LIMIT) goto fail;
      if (StrBuf::Append(&out, line, n) < 0) goto fail;
    }
  }
  // The caller now owns the text and releases it with ZdFree.
  return StrBuf::Detach(&out);
fail:
  ZdSetError(store->ctx, ZD_E_CONFIG_UNSTORABLE);
  StrBuf::Free(&out);
  return nullptr;
}

int32_t WriteAll(ZdContext* ctx, EngineStream* stream, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    // StreamWrite counts in int32_t, so long text goes out in pieces: 0x90000000 bytes become two
    // of 0x40000000 and one of 0x10000000.
    int32_t piece = left > 0x40000000u ? 0x40000000 : static_cast<int32_t>(left);
    int32_t put = StreamWrite(stream, text, piece);
    // A short write is a failure that needs an error set here; after a negative result the error
    // is left as it stands.
    if (put != piece) {
      if (put >= 0) ZdSetError(ctx, ZD_E_FILE_WRITE);
      return -1;
    }
    text += piece;
    left -= static_cast<size_t>(piece);
  }
  return 0;
}

// A file is saved through a temporary file beside it that then replaces it, so a crash
// mid-save leaves either the old or the new text, never a cut one.
int32_t SaveToFile(IniStore* store, const char* text) {
  ZdContext* ctx = store->ctx;
  const char* name = StreamName(store->stream);
  StrBuf tmp;
  if (StrBuf::Init(ctx, &tmp, name) < 0 || StrBuf::Append(&tmp, ".tmp", -1) < 0) {
    StrBuf::Free(&tmp);
    return -1;
  }
  int32_t r = -1;
  EngineStream* out = FileStream::Create(ctx, tmp.text, 0);
  if (out) {
    if (StreamOpen(out, ZD_MODE_WRITE | ZD_MODE_CREATE) == 0) {
      // Emptying the file first drops whatever an earlier temporary file of the same name held.
      int32_t ok = StreamSetSize(out, 0) == 0 && WriteAll(ctx, out, text) == 0;
      // The file is closed even when writing failed, and the replacement waits for a successful
      // close because a write error may surface only there.
      if (StreamClose(out) == 0 && ok) r = ZdFileReplace(ctx, tmp.text, name);
    }
    StreamRelease(out);
  }
  if (r < 0) {
    // The delete may set an error of its own, so the code of the real failure is kept and put
    // back.
    uint32_t code = ZdGetError(ctx);
    ZdFileDelete(ctx, tmp.text);
    ZdSetError(ctx, code);
  }
  StrBuf::Free(&tmp);
  return r;
}

// Here the text overwrites the old content in place, with no temporary copy, so a failure part way
// can leave a mix of both.
int32_t SaveToStream(IniStore* store, const char* text) {
  EngineStream* s = store->stream;
  if (StreamOpen(s, ZD_MODE_WRITE | ZD_MODE_CREATE) < 0) return -1;
  int32_t ok = WriteAll(store->ctx, s, text) == 0;
  if (ok) {
    // Cut at the end of the text so that a shorter text leaves nothing of a longer one.
    int64_t end = StreamSeek(s, 0, ZD_SEEK_CUR);
    ok = end >= 0 && StreamSetSize(s, end) == 0;
  }
  // Closed after a failed write too; a failed close fails the save as well.
  int32_t closed = StreamClose(s);
  return ok && closed == 0 ? 0 : -1;
}

// The text is built before the stream is touched, so a line over the limit fails with the old
// content intact. The changed flag survives a failure, so a later FlushIfDirty tries again.
int32_t Save(IniStore* store) {
  char* text = BuildText(store);
  if (!text) return -1;
  int32_t r = FileStream::IsFileStream(store->stream) ? SaveToFile(store, text) : SaveToStream(store, text);
  ZdFree(text);
  if (r == 0) store->changed = 0;
  return r;
}

// Copies the two end pointers, not the sections. After a section is added through the copy, Adopt
// must follow, or an empty store would miss the section and a filled one would keep a stale tail.
SectionList ListOf(const IniStore* store) { return SectionList{store->first, store->last}; }

// Overwrites the pointers without freeing anything; the caller must already have dealt with the
// sections they led to.
void Adopt(IniStore* store, const SectionList& list) {
  store->first = list.first;
  store->last = list.last;
}

}  // namespace

// The stream stays bound as the target of later saves, but is open only while it is parsed.
IniStore* IniStore::Load(ZdContext* ctx, EngineStream* stream) {
  IniStore* store = static_cast<IniStore*>(ZdAllocZero(ctx, sizeof(IniStore)));
  if (!store) return nullptr;
  store->ctx = ctx;
  store->stream = stream;
  if (!stream) return store;
  if (StreamOpen(stream, ZD_MODE_READ) < 0) {
    ZdFree(store);
    return nullptr;
  }
  BufReader* reader = BufReader::Create(ctx, stream, StreamReadCallback, KRT_INI_LINE_MAX);
  SectionList list{nullptr, nullptr};
  int32_t r = reader ? Parse(ctx, reader, &list) : -1;
  BufReader::Free(reader);
  // Closed before the result is examined, so success and failure both leave the stream closed.
  StreamClose(stream);
  if (r < 0) {
    // Sections read before the bad line are still only in the local list; freeing the store alone
    // would leak them.
    FreeSections(&list);
    ZdFree(store);
    return nullptr;
  }
  Adopt(store, list);
  return store;
}

int32_t IniStore::Close(IniStore* store, int32_t write) {
  if (!store) return 0;
  int32_t r = 0;
  if (write && store->changed && store->stream) r = Save(store);
  SectionList list = ListOf(store);
  FreeSections(&list);
  ZdFree(store);
  return r;
}

// The bound stream and the changed flag stay as they were. Pointers obtained from GetValue die
// with the old sections.
int32_t IniStore::Reload(IniStore* store, BufReader* reader) {
  SectionList fresh{nullptr, nullptr};
  if (Parse(store->ctx, reader, &fresh) < 0) {
    FreeSections(&fresh);
    return -1;
  }
  SectionList old = ListOf(store);
  FreeSections(&old);
  Adopt(store, fresh);
  return 0;
}

void IniStore::AttachStream(IniStore* store, EngineStream* stream) { store->stream = stream; }

int32_t IniStore::GetValue(IniStore* store, const char* section, const char* key, const char** value) {
  SectionList list = ListOf(store);
  IniSection* s = FindSection(&list, section);
  if (!s) {
    ZdSetError(store->ctx, ZD_E_CONFIG_NO_SECTION);
    return -1;
  }
  IniKey* k = FindKey(s, key);
  if (!k) {
    ZdSetError(store->ctx, ZD_E_CONFIG_NO_KEY);
    return -1;
  }
  *value = k->value;
  return 0;
}

// The rules mirror Parse: a "]" would end the section name early, an "=" would move the split, and
// blanks around a name would be trimmed away.
int32_t IniStore::CanStore(const char* section, const char* key, const char* value) {
  if (!section || !key || !value) return -1;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return -1;
  if (strchr(section, ']') || HasOuterBlank(section) || HasOuterBlank(key)) return -1;
  if (strchr(key, '=') || key[0] == '[' || key[0] == '#' || key[0] == ';') return -1;
  // "[section]" and "key=value", each with CR LF.
  if (strlen(section) + 4 > KRT_INI_LINE_LIMIT) return -1;
  // Summed in 64 bits so that it cannot wrap where size_t has 32. If the limit were 100, key and
  // value could share 97 characters.
  if (static_cast<uint64_t>(strlen(key)) + strlen(value) + 3 > KRT_INI_LINE_LIMIT) return -1;
  return 0;
}

int32_t IniStore::SetValue(IniStore* store, const char* section, const char* key, const char* value) {
  if (CanStore(section, key, value) < 0) {
    ZdSetError(store->ctx, ZD_E_CONFIG_UNSTORABLE);
    return -1;
  }
  SectionList list = ListOf(store);
  IniSection* s = GetOrAddSection(store->ctx, &list, section);
  // Comes before the failure check because a new section is already linked in the local list and
  // must reach the store even when adding the key fails.
  Adopt(store, list);
  if (!s || SetKey(store->ctx, s, key, value) < 0) return -1;
  store->changed = 1;
  return 0;
}

// An unbound store returns 0 with the flag still set, so its edits wait until a stream is
// attached.
int32_t IniStore::FlushIfDirty(IniStore* store) {
  if (!store->changed || !store->stream) return 0;
  return Save(store);
}

int32_t IniStore::Flush(IniStore* store) {
  if (!store->stream) return 0;
  return Save(store);
}

char** IniStore::ListSections(IniStore* store) {
  size_t n = 0;
  for (IniSection* s = store->first; s; s = s->next) n++;
  // The extra zeroed entry ends the list. Zeroing the rest lets FreeList stop at the first name
  // that could not be copied.
  char** names = static_cast<char**>(ZdAllocZero(store->ctx, (n + 1) * sizeof(char*)));
  if (!names) return nullptr;
  size_t i = 0;
  for (IniSection* s = store->first; s; s = s->next, i++) {
    names[i] = ZdStrDup(store->ctx, s->name);
    if (!names[i]) {
      FreeList(names);
      return nullptr;
    }
  }
  return names;
}

void IniStore::FreeList(char** list) {
  if (!list) return;
  for (char** p = list; *p; p++) ZdFree(*p);
  ZdFree(list);
}

// Fills keys that store already has and adds none. With "port=80" in other, "port=@@" becomes
// "port=80" while "port=8080" stays. Running out of memory part way keeps the values replaced so
// far.
int32_t IniStore::MergePlaceholders(IniStore* store, IniStore* other) {
  SectionList mine = ListOf(store);
  for (IniSection* theirs = other->first; theirs; theirs = theirs->next) {
    IniSection* s = FindSection(&mine, theirs->name);
    if (!s) continue;
    for (IniKey* k = theirs->first; k; k = k->next) {
      IniKey* local = FindKey(s, k->name);
      if (!local || strcmp(local->value, "@@") != 0) continue;
      char* copy = ZdStrDup(store->ctx, k->value);
      if (!copy) return -1;
      ZdFree(local->value);
      local->value = copy;
      store->changed = 1;
    }
  }
  return 0;
}

int32_t IniStore::SectionCount(const IniStore* store) {
  int32_t n = 0;
  for (IniSection* s = store->first; s; s = s->next) n++;
  return n;
}

// Unlike GetValue, a missing section sets no error.
int32_t IniStore::KeyCount(const IniStore* store, const char* section) {
  SectionList list = ListOf(store);
  IniSection* s = FindSection(&list, section);
  if (!s) return -1;
  int32_t n = 0;
  for (IniKey* k = s->first; k; k = k->next) n++;
  return n;
}

// Writes at the stream's present position and neither opens, closes nor truncates it. The changed
// flag is left alone, since this is not a save to the bound stream.
int32_t IniStore::WriteTo(IniStore* store, EngineStream* stream) {
  char* text = BuildText(store);
  if (!text) return -1;
  int32_t r = WriteAll(store->ctx, stream, text);
  ZdFree(text);
  return r;
}
