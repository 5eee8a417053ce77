// Feeds a message built from arbitrary bytes (class, subject, sender, body stream, raw
// content, attachments with or without names, numbers and data, failing saves) to message
// loading, the attachment walk, the part scan and every action, over an in-memory message
// and an engine stand-in that finds "BAD", fails on "ERR" and cleans "FIX".
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "message/mapi_message.h"
#include "message/message_part_scan.h"

namespace {

// Takes the input apart from front to back. Once it runs out, Byte gives 0 and Bytes and Text give
// empty strings, so even an empty input builds a message. The order of the calls is the input's
// format: moving one changes what existing inputs mean.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::string Bytes() {
    // The length takes two bytes, read in separate statements so their order is fixed: 3 then 10
    // give 3 * 8 + 10 % 8 = 26. The range is 0 to 2047, then cut to what is left.
    size_t want = Byte();
    want = want * 8 + Byte() % 8;
    if (want > n) want = n;
    std::string s((const char*)p, want);
    p += want;
    n -= want;
    return s;
  }
  std::u16string Text() {
    std::string b = Bytes();
    std::u16string s;
    // Pairs are low byte first, and an odd last byte is dropped: five bytes give two units.
    for (size_t i = 0; i + 1 < b.size(); i += 2) s += (char16_t)(b[i] | (b[i + 1] << 8));
    return s;
  }
};

template <typename I>
struct Counted : I {
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    const ULONG r = --refs;
    if (!r) delete this;
    return r;
  }
  virtual ~Counted() = default;
};

// Reads and writes go to a private copy; the bytes behind target change only in Commit, so a
// stream released without it leaves the property as it was. target is borrowed and must outlive
// the stream.
struct Stream : Counted<IStream> {
  std::string* target;
  std::string copy;
  size_t pos = 0;
  explicit Stream(std::string* t) : target(t), copy(*t) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
    const size_t n = pos < copy.size() ? std::min<size_t>(cb, copy.size() - pos) : 0;
    memcpy(pv, copy.data() + pos, n);
    pos += n;
    if (got) *got = (ULONG)n;
    return S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* put) override {
    // Grows only when the write passes the end: 10 bytes held, position 8 and 5 bytes to write
    // give 13. Otherwise bytes are replaced in place and the tail stays.
    if (copy.size() < pos + cb) copy.resize(pos + cb);
    memcpy(&copy[pos], pv, cb);
    pos += cb;
    if (put) *put = cb;
    return S_OK;
  }
  // The origin is ignored: the move is taken as an offset from the start, and the new position is
  // not reported.
  HRESULT Seek(LARGE_INTEGER move, DWORD, ULARGE_INTEGER*) override {
    pos = (size_t)move.QuadPart;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    copy.resize((size_t)size.QuadPart);
    return S_OK;
  }
  HRESULT Commit(DWORD) override {
    *target = copy;
    return S_OK;
  }
  HRESULT Stat(STATSTG* st, DWORD) override {
    memset(st, 0, sizeof *st);
    st->cbSize.QuadPart = copy.size();
    return S_OK;
  }
};

// A part that is not present answers MAPI_E_NOT_FOUND even if it has bytes, which keeps a missing
// property apart from an empty one.
struct Part {
  bool present = false;
  std::string bytes;
};

struct Props : Counted<IMessage> {
  std::vector<std::pair<ULONG, std::u16string>> texts;
  std::vector<std::pair<ULONG, Part>> streams;
  // Makes saves of the message and of its attachments report MAPI_E_OBJECT_CHANGED.
  bool failSave = false;
  struct Attach {
    bool hasNumber, hasName, readable;
    LONG number;
    std::u16string name;
    std::string data;
  };
  std::vector<Attach> attachments;

  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    LPVOID block = nullptr;
    MAPIAllocateBuffer((ULONG)(tags->cValues * sizeof(SPropValue)), &block);
    auto* v = (LPSPropValue)block;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      // Each requested tag keeps its slot. One without a value is marked PT_ERROR while the call
      // still returns S_OK, so a caller must check the tag of each slot.
      v[i].ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[i], PT_ERROR);
      v[i].Value.err = MAPI_E_NOT_FOUND;
      // The loop does not stop at a match, so the last one wins: a value SetProps appended hides
      // the earlier one with the same tag.
      for (auto& t : texts)
        if (t.first == tags->aulPropTag[i]) {
          v[i].ulPropTag = t.first;
          // Points into texts, not into the returned block, so the pointer holds only until texts
          // changes.
          v[i].Value.lpszW = t.second.data();
        }
    }
    *count = tags->cValues;
    *values = v;
    return S_OK;
  }
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray*) override {
    for (ULONG i = 0; i < count; ++i) texts.push_back({values[i].ulPropTag, values[i].Value.lpszW});
    return S_OK;
  }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return E_FAIL; }
  HRESULT SaveChanges(ULONG) override { return failSave ? MAPI_E_OBJECT_CHANGED : S_OK; }
  HRESULT OpenProperty(ULONG tag, LPCIID, ULONG, ULONG, LPUNKNOWN* out) override {
    for (auto& s : streams)
      if (s.first == tag && s.second.present) {
        *out = new Stream(&s.second.bytes);
        return S_OK;
      }
    return MAPI_E_NOT_FOUND;
  }
  HRESULT GetAttachmentTable(ULONG, LPMAPITABLE* table) override;
  HRESULT OpenAttach(ULONG number, LPCIID, ULONG, LPATTACH* out) override;
  HRESULT CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) override { return E_FAIL; }
  HRESULT DeleteAttach(ULONG number, ULONG_PTR, LPVOID, ULONG) override {
    // Rows without a number can't be matched. Numbers may repeat, and then the first row is taken;
    // -2 compares as 0xFFFFFFFE.
    for (size_t i = 0; i < attachments.size(); ++i)
      if (attachments[i].hasNumber && (ULONG)attachments[i].number == number) {
        attachments.erase(attachments.begin() + (long)i);
        return S_OK;
      }
    return MAPI_E_NOT_FOUND;
  }
};

// An opened attachment works on its own copy of the row's data. A change travels from the stream's
// Commit to data.bytes, and from there to the message's row in SaveChanges. owner is not reference
// counted, so the message must outlive it.
struct AttachObject : Counted<IAttach> {
  Props* owner;
  Part data;
  size_t index;
  HRESULT GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return E_FAIL; }
  HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return E_FAIL; }
  HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return E_FAIL; }
  HRESULT SaveChanges(ULONG) override {
    // Rows may have been deleted since the attachment was opened, so the index is checked before
    // use.
    if (index < owner->attachments.size()) owner->attachments[index].data = data.bytes;
    return owner->failSave ? MAPI_E_OBJECT_CHANGED : S_OK;
  }
  HRESULT OpenProperty(ULONG tag, LPCIID, ULONG, ULONG, LPUNKNOWN* out) override {
    if (tag != PR_ATTACH_DATA_BIN || !data.present) return MAPI_E_NOT_FOUND;
    *out = new Stream(&data.bytes);
    return S_OK;
  }
};

HRESULT Props::OpenAttach(ULONG number, LPCIID, ULONG, LPATTACH* out) {
  for (size_t i = 0; i < attachments.size(); ++i)
    if (attachments[i].hasNumber && (ULONG)attachments[i].number == number) {
      auto* a = new AttachObject;
      a->owner = this;
      a->index = i;
      a->data.present = attachments[i].readable;
      a->data.bytes = attachments[i].data;
      *out = a;
      return S_OK;
    }
  return MAPI_E_NOT_FOUND;
}

// Holds a copy of the rows made when the table was requested; later deletions in the message don't
// show here.
struct Table : Counted<IMAPITable> {
  std::vector<Props::Attach> rows;
  size_t pos = 0;
  HRESULT SetColumns(LPSPropTagArray, ULONG) override { return S_OK; }
  HRESULT GetRowCount(ULONG, ULONG* count) override {
    *count = (ULONG)rows.size();
    return S_OK;
  }
  HRESULT SeekRow(LONG, LONG, LONG*) override {
    pos = 0;
    return S_OK;
  }
  // Gives one row per call, whatever count is asked, and an empty set at the end. The set and the
  // row's values are separate blocks, as FreeProws expects.
  HRESULT QueryRows(LONG, ULONG, LPSRowSet* out) override {
    LPVOID block = nullptr;
    MAPIAllocateBuffer(sizeof(SRowSet), &block);
    auto* set = (LPSRowSet)block;
    set->cRows = 0;
    if (pos < rows.size()) {
      const Props::Attach& a = rows[pos++];
      LPVOID values = nullptr;
      // The name lies behind the two values in the same block, so one free releases both. The
      // extra unit is the terminator: "ab" takes 6 bytes.
      const size_t nameBytes = (a.name.size() + 1) * 2;
      MAPIAllocateBuffer((ULONG)(2 * sizeof(SPropValue) + nameBytes), &values);
      auto* v = (LPSPropValue)values;
      auto* name = (WCHAR*)(v + 2);
      memcpy(name, a.name.c_str(), nameBytes);
      // A missing number or name is marked only in the tag; the value beside it is still filled
      // in.
      v[0].ulPropTag = a.hasNumber ? PR_ATTACH_NUM : CHANGE_PROP_TYPE(PR_ATTACH_NUM, PT_ERROR);
      v[0].Value.l = a.number;
      v[1].ulPropTag = a.hasName ? PR_ATTACH_FILENAME_W : CHANGE_PROP_TYPE(PR_ATTACH_FILENAME_W, PT_ERROR);
      v[1].Value.lpszW = name;
      set->cRows = 1;
      set->aRow[0] = SRow{0, 2, v};
    }
    *out = set;
    return S_OK;
  }
};

HRESULT Props::GetAttachmentTable(ULONG, LPMAPITABLE* out) {
  auto* t = new Table;
  t->rows = attachments;
  *out = t;
  return S_OK;
}

// The engine stand-in.
KrtErrorCallback gError = nullptr;
void* gErrorUser = nullptr;
bool Holds(const void* data, uint32_t size, const char* what) {
  // Compares raw bytes, so a marker spelled in UTF-16 does not match, and what must have at least
  // three characters.
  return memmem(data, size, what, 3) != nullptr;
}
KrtSession* SetDetection(QnvSession* s, QnvDetectionCallback cb, void* user) {
  s->onDetection = cb;
  s->detectionUser = user;
  return nullptr;
}
KrtSession* SetError(QnvSession*, KrtErrorCallback cb, void* user) {
  gError = cb;
  gErrorUser = user;
  return nullptr;
}
int RunScanBuffer(QnvSession* s, void* data, uint32_t size) {
  // Tested first, so a buffer with both "ERR" and "BAD" ends as an error. With a callback set, its
  // answer becomes the scan's result.
  if (Holds(data, size, "ERR")) {
    int32_t code = 5;
    return gError ? gError(gErrorUser, &code) : -4;
  }
  if (Holds(data, size, "BAD") || Holds(data, size, "FIX")) return s->onDetection(s->detectionUser, s, nullptr, u"T.x");
  return -1;
}
int CleanBuffer(QnvSession*, void* data, uint32_t size) {
  // Only the first "FIX" is replaced, at the same length: "FIXFIX" becomes "fffFIX", which a new
  // scan still detects. A buffer with just "BAD" can't be cleaned.
  auto* p = (uint8_t*)memmem(data, size, "FIX", 3);
  if (!p) return -4;
  memset(p, 'f', 3);
  return -1;
}
int Verdict(QnvSession*) { return 3; }
int Caps(QnvSession*) { return 1; }

struct Events : MessageScanEvents {
  int limit = 0;
  int BeginItem(const WCHAR*) override { return -1; }
  // The first 64 parts get -1 and later ones -2. The count runs over both scans of an input.
  int BeginPart(int, const WCHAR*) override { return ++limit > 64 ? -2 : -1; }
  int CountInfection(const WCHAR*) override { return -1; }
  int CheckAbort() override { return -1; }
  void WaitScanGate() override {}
  void OnDetection(const MessagePartEvent& e) override {
    if (e.ref.entryIdLength > kMessageEntryIdBytes) abort();
  }
  void OnEngineError(int) override {}
  void OnPartNotScannable(int, const WCHAR*, uint64_t) override {}
};

// Copies at most units - 1 characters and terminates, so units must be at least 1. "gone" into 4
// units gives "gon" and returns 3.
int Texts(void*, int id, WCHAR* out, int units) {
  const char16_t* t = id == kTextReplacedBody ? u"gone" : u"%s / %s %s %d";
  int n = 0;
  for (; n < units - 1 && t[n]; ++n) out[n] = t[n];
  out[n] = 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  auto* m = new Props;
  const uint8_t flags = in.Byte();
  const char16_t* classes[] = {u"IPM.Note", u"IPM.SMStext", u"", u"IPM.Other"};
  // Bit 0 decides whether there is a class and bits 1 and 2 pick it: flags 3 gives IPM.SMStext.
  if (flags & 1) m->texts.push_back({PR_MESSAGE_CLASS_W, classes[(flags >> 1) & 3]});
  if (flags & 8) m->texts.push_back({PR_SUBJECT_W, in.Text()});
  if (flags & 16) m->texts.push_back({PR_SENDER_NAME_W, in.Text()});
  m->failSave = flags & 64;
  Part body, raw;
  // The bytes are consumed even when the part is absent, so this flag does not shift the rest of
  // the input.
  body.present = in.Byte() & 1;
  body.bytes = in.Bytes();
  raw.present = in.Byte() & 1;
  raw.bytes = in.Bytes();
  m->streams.push_back({PR_BODY_W, body});
  m->streams.push_back({PR_CONTENT_RAW_BIN, raw});
  const int attachments = in.Byte() % 8;
  for (int i = 0; i < attachments; ++i) {
    const uint8_t f = in.Byte();
    // Braces fix the evaluation order, so the name is read before the data. With f = 0x1D the row
    // has a number and readable data but no name, and its number is 3 - 2 = 1. Numbers run from -2
    // to 29.
    m->attachments.push_back({(f & 1) != 0, (f & 2) != 0, (f & 4) != 0, (LONG)(f >> 3) - 2, in.Text(), in.Bytes()});
  }
  const uint8_t choice = in.Byte();
  // Small limits from 0 to 508 let short inputs cross the bound: choice 5 gives 20 bytes. The low
  // three bits also pick the attachment sought below.
  const uint64_t limit = (choice & 0x80) ? kMessagePartMaxBytes : (uint64_t)(choice & 0x7F) * 4;
  const int action = in.Byte() % 6;
  const int scope = in.Byte() % 4;
  const std::string id = in.Bytes();

  QnvApi api{};
  api.QnvSetDetectionCallback = SetDetection;
  api.QnvSetErrorCallback = SetError;
  api.QnvRunScanBuffer = RunScanBuffer;
  api.QnvCleanBuffer = CleanBuffer;
  api.QnvGetVerdict = Verdict;
  api.QnvGetActionCaps = Caps;
  QnvSession session{};
  Events events;
  {
    MapiMessage message(m, nullptr, nullptr, limit);
    // Drops the creator's reference; from here m lives only by the reference that message holds.
    m->Release();
    if (message.Load()) {
      MessagePartScanner scanner(&api, &session, &events, Texts, nullptr);
      scanner.SetMessage(&message, (const uint8_t*)id.data(), id.size());
      scanner.ScanMessage(scope, action);
      // After the whole message, one attachment is scanned by itself, on rows the first scan's
      // action may already have changed or deleted.
      if (message.SeekAttachment((int)(choice & 7))) scanner.ScanPart(kPartAttachment, action);
      message.EndAttachments();
    }
  }
  return 0;
}
