// The MIME decoder: parses a message's part tree at open, then decodes one part a time.
#include "decoders/mime_decoder.h"
#include <string.h>
#include "decoders/decoder_container.h"
#include "decoders/format_limits.h"
#include "decoders/mime_reader.h"
#include "decoders/mime_transfer.h"
#include "base/zd_text.h"

namespace {

constexpr uint32_t kPartContainer = 1;  // the body was parsed into children: never an entry

struct MimeHeader {
  MimeHeader* next;
  char* name;
  char* value;
};

struct MimePart;

struct MimeList {
  MimePart* head;
  MimePart* tail;
};

struct MimePart {
  MimePart* nextAll;      // the message's list of all parts, in creation order
  MimePart* nextSibling;  // the list that holds the part
  MimeHeader* headers;
  MimeHeader* headersTail;
  MimeList children;
  uint32_t number;
  uint32_t flags;
  char* boundary;
  int64_t begin;
  int64_t bodyStart;
  int64_t bodyEnd;
};

struct MimeMessage {
  ZdContext* ctx;
  MimeReader* reader;
  MimeList top;
  MimePart* allHead;
  MimePart* allTail;
  uint32_t nextNumber;
  char* line;  // KRT_MIME_HEADER_LINE bytes
};

struct MimeContainer {
  DecoderContainerBase base;
  MimeReader reader;
  int32_t readerReady;
  MimeMessage* message;
  MimePart* current;
  char entryName[KRT_MIME_ENTRY_NAME];
};

// ----- parse tree -----

void FreeParts(MimeMessage* m) {
  for (MimePart* p = m->allHead; p;) {
    MimePart* next = p->nextAll;
    for (MimeHeader* h = p->headers; h;) {
      MimeHeader* hn = h->next;
      ZdFree(h->name);
      ZdFree(h->value);
      ZdFree(h);
      h = hn;
    }
    ZdFree(p->boundary);
    ZdFree(p);
    p = next;
  }
  m->allHead = m->allTail = nullptr;
}

void FreeMessage(MimeMessage* m) {
  if (!m) return;
  FreeParts(m);
  ZdFree(m->line);
  ZdFree(m);
}

MimePart* NewPart(MimeMessage* m, MimeList* list) {
  if (m->nextNumber > KRT_MIME_PARTS_MAX) {
    ZdSetError(m->ctx, ZD_E_DECODER_BOUND);
    return nullptr;
  }
  MimePart* p = static_cast<MimePart*>(ZdAllocZero(m->ctx, sizeof(MimePart)));
  if (!p) return nullptr;
  p->number = m->nextNumber++;
  p->begin = p->bodyStart = p->bodyEnd = -1;
  if (m->allTail) m->allTail->nextAll = p;
  else m->allHead = p;
  m->allTail = p;
  if (list->tail) list->tail->nextSibling = p;
  else list->head = p;
  list->tail = p;
  return p;
}

const char* FindHeader(const MimePart* p, const char* name) {
  for (const MimeHeader* h = p->headers; h; h = h->next)
    if (ZdStrICmp(h->name, name) == 0) return h->value;
  return nullptr;
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The header being collected: its name and a value that grows up to the cap.
struct Pending {
  int32_t active;
  char name[KRT_MIME_NAME_MAX];
  char* value;
  size_t length;
  size_t capacity;
};

int32_t PendingAppend(ZdContext* ctx, Pending* pd, const char* text, size_t n) {
  if (pd->length >= KRT_MIME_HEADER_VALUE_MAX) return 0;
  if (n > KRT_MIME_HEADER_VALUE_MAX - pd->length) n = KRT_MIME_HEADER_VALUE_MAX - pd->length;
  if (pd->length + n + 1 > pd->capacity) {
    size_t cap = pd->capacity ? pd->capacity : 256;
    while (cap < pd->length + n + 1) cap *= 2;
    if (cap > KRT_MIME_HEADER_VALUE_MAX + 1) cap = KRT_MIME_HEADER_VALUE_MAX + 1;
    char* grown = static_cast<char*>(ZdAlloc(ctx, cap));
    if (!grown) return -1;
    if (pd->length) memcpy(grown, pd->value, pd->length);
    ZdFree(pd->value);
    pd->value = grown;
    pd->capacity = cap;
  }
  memcpy(pd->value + pd->length, text, n);
  pd->length += n;
  pd->value[pd->length] = '\0';
  return 0;
}

// Lookups take a header's first occurrence, and only these names are ever looked up: the
// others, and repeats, are not kept (a block of millions of short headers costs nothing).
bool KeepsHeader(const MimePart* part, const char* name) {
  static const char* const kUsed[] = {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding"};
  for (const char* used : kUsed)
    if (ZdStrICmp(name, used) == 0) return FindHeader(part, used) == nullptr;
  return false;
}

// Moves the pending header to the end of the part's list when it is kept. 0 or -1.
int32_t PendingStore(ZdContext* ctx, Pending* pd, MimePart* part) {
  if (!pd->active) return 0;
  pd->active = 0;
  if (!KeepsHeader(part, pd->name)) {
    pd->length = 0;
    if (pd->value) pd->value[0] = '\0';
    return 0;
  }
  MimeHeader* h = static_cast<MimeHeader*>(ZdAllocZero(ctx, sizeof(MimeHeader)));
  if (!h) return -1;
  h->name = ZdStrDup(ctx, pd->name);
  h->value = ZdStrDupN(ctx, pd->value ? pd->value : "", pd->length);
  pd->length = 0;
  if (pd->value) pd->value[0] = '\0';
  if (!h->name || !h->value) {
    ZdFree(h->name);
    ZdFree(h->value);
    ZdFree(h);
    return -1;
  }
  if (part->headersTail) part->headersTail->next = h;
  else part->headers = h;
  part->headersTail = h;
  return 0;
}

int32_t ParseHeaderBlock(MimeMessage* m, MimePart* part, int64_t end, Pending* pd) {
  int32_t prevCut = 0;
  for (;;) {
    MimeLine ml;
    int32_t r = MimeReadLine(m->reader, m->line, KRT_MIME_HEADER_LINE, end, &ml);
    if (r < 0) return -1;
    if (r == 0) return 0;
    const char* line = m->line;
    int32_t wasCut = prevCut;
    prevCut = ml.cut;
    if (wasCut) {
      // The rest of a line longer than one piece belongs to the same header.
      if (PendingAppend(m->ctx, pd, line, ml.length) != 0) return -1;
      continue;
    }
    if (ml.length == 0) return 0;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!pd->active) return -1;
      if (PendingAppend(m->ctx, pd, "\r\n", 2) != 0 || PendingAppend(m->ctx, pd, line, ml.length) != 0) return -1;
      continue;
    }
    if (PendingStore(m->ctx, pd, part) != 0) return -1;
    const char* colon = static_cast<const char*>(memchr(line, ':', ml.length));
    if (!colon) return -1;
    size_t nameLength = static_cast<size_t>(colon - line);
    if (nameLength >= KRT_MIME_NAME_MAX) return -1;
    for (size_t i = 0; i < nameLength; ++i)
      if (!IsNameChar(line[i])) return -1;
    memcpy(pd->name, line, nameLength);
    pd->name[nameLength] = '\0';
    pd->active = 1;
    pd->length = 0;
    if (PendingAppend(m->ctx, pd, colon + 1, ml.length - nameLength - 1) != 0) return -1;
  }
}

// Reads one header block into the part. 0 or -1.
int32_t ParseHeaders(MimeMessage* m, MimePart* part, int64_t end) {
  Pending pd;
  memset(&pd, 0, sizeof(pd));
  int32_t r = ParseHeaderBlock(m, part, end, &pd);
  if (r == 0) r = PendingStore(m->ctx, &pd, part);
  ZdFree(pd.value);
  return r;
}

// The boundary parameter of a Content-Type value: 1 with *out (a new text), 0 none, -1 bad.
int32_t BoundaryOf(ZdContext* ctx, const char* contentType, char** out) {
  const char* at = contentType ? MimeFindText(contentType, "boundary=") : nullptr;
  if (!at) return 0;
  at += 9;
  while (*at == ' ' || *at == '\t') at++;
  const char* stop;
  if (*at == '"') {
    at++;
    stop = strchr(at, '"');
    if (!stop) return -1;
  } else {
    stop = strchr(at, ';');
    if (!stop) stop = at + strlen(at);
  }
  *out = ZdStrDupN(ctx, at, static_cast<size_t>(stop - at));
  return *out ? 1 : -1;
}

int32_t ParsePart(MimeMessage* m, MimeList* list, int64_t end, const char* boundary, int32_t digest, uint32_t depth);

// After a list is read: encapsulated messages are parsed into their part's children.
int32_t ParseEncapsulated(MimeMessage* m, MimeList* list, int32_t digestList, uint32_t depth) {
  for (MimePart* p = list->head; p; p = p->nextSibling) {
    const char* ct = FindHeader(p, "Content-Type");
    // Inside a digest a body part without a Content-Type is a message; the list's first
    // part is the preamble (or the digest's own header part) and never one.
    bool message = ct ? MimeFindText(ct, "message/rfc822") != nullptr : (digestList && p != list->head);
    if (!message) continue;
    p->flags |= kPartContainer;
    if (MimeReaderSeek(m->reader, p->bodyStart) != 0) return -1;
    if (ParsePart(m, &p->children, p->bodyEnd, nullptr, 0, depth + 1) != 0) return -1;
  }
  return 0;
}

int32_t ParsePart(MimeMessage* m, MimeList* list, int64_t end, const char* boundary, int32_t digest, uint32_t depth) {
  if (depth >= KRT_MIME_DEPTH_MAX) {
    ZdSetError(m->ctx, ZD_E_DECODER_BOUND);
    return -1;
  }
  // The first part of a call given a boundary is the preamble: no headers, never a digest
  // body part. A call that finds its boundary in its first part takes that part's digest
  // type for the parts that follow.
  const bool givenBoundary = boundary != nullptr;
  int32_t digestList = givenBoundary ? digest : 0;
  bool first = true;
  for (;;) {
    MimePart* part = NewPart(m, list);
    if (!part) return -1;
    part->begin = MimeReaderTell(m->reader);
    if (!(givenBoundary && first) && ParseHeaders(m, part, end) != 0) return -1;
    first = false;
    const char* ct = FindHeader(part, "Content-Type");
    char* own = nullptr;
    int32_t b = BoundaryOf(m->ctx, ct, &own);
    if (b < 0) return -1;
    if (b > 0) {
      part->boundary = own;
      if (!boundary) {
        boundary = part->boundary;
        digestList = MimeFindText(ct, "multipart/digest") != nullptr;
      } else {
        int32_t inner = MimeFindText(ct, "multipart/digest") != nullptr;
        if (ParsePart(m, &part->children, end, part->boundary, inner, depth + 1) != 0) return -1;
      }
    }
    part->bodyStart = MimeReaderTell(m->reader);
    if (!boundary) {
      part->bodyEnd = end >= 0 ? end : m->reader->size;
      break;
    }
    const size_t blen = strlen(boundary);
    bool closed = false;
    bool found = false;
    int32_t prevCut = 0;
    for (;;) {
      int64_t lineStart = MimeReaderTell(m->reader);
      MimeLine ml;
      int32_t r = MimeReadLine(m->reader, m->line, KRT_MIME_HEADER_LINE, end, &ml);
      if (r < 0) return -1;
      if (r == 0) break;
      int32_t atLineStart = !prevCut;
      prevCut = ml.cut;
      if (!atLineStart || ml.length < 2 + blen || m->line[0] != '-' || m->line[1] != '-' ||
          memcmp(m->line + 2, boundary, blen) != 0)
        continue;
      part->bodyEnd = lineStart;
      found = true;
      closed = ml.length >= 4 + blen && m->line[2 + blen] == '-' && m->line[3 + blen] == '-';
      break;
    }
    if (!found) return -1;
    if (closed) break;
  }
  // The reader goes on after this call's last line, whatever the encapsulated parts read.
  int64_t resume = MimeReaderTell(m->reader);
  if (ParseEncapsulated(m, list, digestList, depth) != 0) return -1;
  return MimeReaderSeek(m->reader, resume);
}

MimeMessage* ParseMessage(ZdContext* ctx, MimeReader* reader) {
  MimeMessage* m = static_cast<MimeMessage*>(ZdAllocZero(ctx, sizeof(MimeMessage)));
  if (!m) return nullptr;
  m->ctx = ctx;
  m->reader = reader;
  m->nextNumber = 1;
  m->line = static_cast<char*>(ZdAlloc(ctx, KRT_MIME_HEADER_LINE));
  if (!m->line || ParsePart(m, &m->top, -1, nullptr, 0, 0) != 0) {
    FreeMessage(m);
    return nullptr;
  }
  ZdFree(m->line);
  m->line = nullptr;
  return m;
}

// ----- entry names -----

bool EndsBareValue(char c) {
  return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ')' || c == '<' ||
         c == '>' || c == '@' || c == ',' || c == ';' || c == ':' || c == '\\' || c == '"' || c == '/' ||
         c == '[' || c == ']' || c == '?' || c == '=';
}

// The parameter value after key in value into out; 1 taken, 0 none or rejected.
int32_t ParameterValue(const char* value, const char* key, char* out, size_t size) {
  const char* at = value ? MimeFindText(value, key) : nullptr;
  if (!at) return 0;
  at += strlen(key);
  size_t n = 0;
  if (*at == '"') {
    for (++at;; ++at) {
      char c = *at;
      if (c == '\0') return 0;
      if (c == '"') break;
      if (c == '\\') {
        c = *++at;
        if (c == '\0') return 0;
      }
      if (n + 2 >= size) return 0;  // 255 characters or more
      out[n++] = c;
    }
  } else {
    for (; !EndsBareValue(*at); ++at) {
      if (n + 2 >= size) return 0;
      out[n++] = *at;
    }
  }
  out[n] = '\0';
  return 1;
}

// The entry name of a part that names no file.
const char kUnnamedPart[] = "noname";

// True when the object is the body of an unnamed part of a message read before. Such a body
// is text, not a message (only message/rfc822 parts hold messages, and those are parsed in
// place); reading it as one again would peel a plain text file one header-like paragraph per
// nesting level until the depth bound.
bool IsUnnamedPartBody(const char* name) {
  if (!name) return false;
  const size_t n = strlen(name), k = sizeof(kUnnamedPart) - 1;
  return n > k && name[n - k - 1] == '|' && strcmp(name + n - k, kUnnamedPart) == 0;
}

void PartName(const MimePart* p, char* out, size_t size) {
  if (ParameterValue(FindHeader(p, "Content-Disposition"), "filename=", out, size)) return;
  if (ParameterValue(FindHeader(p, "Content-Type"), "name=", out, size)) return;
  ZdStrNCopy(out, kUnnamedPart, size);
}

// ----- container -----

MimeContainer* Mc(void* self) { return static_cast<MimeContainer*>(self); }

bool IsEntry(const MimePart* p) { return !(p->flags & kPartContainer) && p->bodyEnd - p->bodyStart > 2; }

int32_t Settle(MimeContainer* c, MimePart* p) {
  while (p && !IsEntry(p)) p = p->nextAll;
  c->current = p;
  if (!p) return 0;
  PartName(p, c->entryName, sizeof(c->entryName));
  return 1;
}

int32_t MimeFirst(void* self) { return Settle(Mc(self), Mc(self)->message->allHead); }

int32_t MimeNext(void* self) {
  MimeContainer* c = Mc(self);
  return c->current ? Settle(c, c->current->nextAll) : 0;
}

const char* MimeEntryName(void* self) { return Mc(self)->current ? Mc(self)->entryName : nullptr; }

int32_t SinkOut(void* user, const void* bytes, int32_t n) {
  return DecoderSinkWrite(static_cast<DecoderSink*>(user), bytes, n);
}

int32_t MimeExtract(void* self, DecoderSink* sink) {
  MimeContainer* c = Mc(self);
  if (!c->current) return -1;
  MimeOutput out{sink, SinkOut};
  return MimeDecodeBody(&c->reader, FindHeader(c->current, "Content-Transfer-Encoding"), c->current->bodyStart,
                        c->current->bodyEnd, &out);
}

void MimeEnd(void* self) {
  MimeContainer* c = Mc(self);
  FreeMessage(c->message);
  c->message = nullptr;
  if (c->readerReady) MimeReaderFree(&c->reader);
  c->readerReady = 0;
}

const DecoderContainerOps kMimeOps = {MimeFirst, MimeNext, MimeEntryName, nullptr, nullptr, MimeExtract, nullptr,
                                      MimeEnd};

int32_t MimeOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  if (!stream || !pair) return -1;
  if (IsUnnamedPartBody(StreamName(stream))) return -1;
  char head[KRT_MIME_PROBE + 1];
  if (StreamSeek(stream, 0, ZD_SEEK_SET) != 0) return -1;
  int32_t got = StreamRead(stream, head, KRT_MIME_PROBE);
  if (got <= 0) return -1;
  head[got] = '\0';
  if (!MimeDecoderProbe(head)) return -1;
  DecoderContainerBase* base = DecoderContainerNew(cls, sizeof(MimeContainer), name, stream, host, &kMimeOps);
  if (!base) return -1;
  MimeContainer* c = Mc(base);
  if (MimeReaderInit(&c->reader, cls->ctx, stream) != 0) {
    DecoderContainerRelease(base);
    return -1;
  }
  c->readerReady = 1;
  c->message = ParseMessage(cls->ctx, &c->reader);
  if (!c->message) {
    DecoderContainerRelease(base);
    return -1;
  }
  return DecoderPairAccept(pair, base);
}

}  // namespace

int32_t MimeDecoderProbe(const char* text) {
  const char* colon = strchr(text, ':');
  const char* lf = strchr(text, '\n');
  if (!colon || !lf || colon > lf || colon == text) return 0;
  for (const char* p = text; p < colon; ++p)
    if (!IsNameChar(*p)) return 0;
  return 1;
}

DecoderClass* MimeDecoderCreate(ZdContext* ctx) {
  return DecoderClassNew(ctx, sizeof(DecoderClass), "MIME Decoder", MimeOpen);
}
