// Device tool verbs for the message store: deliver drops a message into a store's Inbox as
// an arrival (sinks of running programs are told), messages lists every store with what
// each message now holds. Both go through the device's messaging calls.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qnzplat/device.h"
#include "qnzplat/messaging.h"
#include "qnzplat/wstr.h"
#include "verbs.h"

namespace {

// Delivers a message into the Inbox of the SMS or Mail store, and prints the stores, folders and
// messages of a device. VerbDeliver logs on through Session, finds the folder with FindInbox, and
// fills a new message with properties, streams and attachments before saving it. VerbMessages
// walks stores, folders and contents with nested ForRows calls and hands each entry ID to
// PrintMessage. Interfaces are released by the code that holds them, before Session logs off at
// the end of the verb.
constexpr size_t kMaxInputFile = 16u << 20;  // the store's bound for one value

int Fail(const char* what, HRESULT hr) {
  fprintf(stderr, "qnz device: %s (0x%08X)\n", what, (unsigned)hr);
  return 1;
}

// Stops reading once the data passes the bound, so a huge file is not loaded whole; exactly
// 16777216 bytes still passes. False covers a file that cannot be opened, a read error and too
// much data.
bool ReadHostFile(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, n);
    if (out->size() > kMaxInputFile) break;
  }
  bool ok = !ferror(f) && out->size() <= kMaxInputFile;
  fclose(f);
  return ok;
}

std::string Hex(const SBinary& b) {
  std::string s;
  char t[3];
  for (ULONG i = 0; i < b.cb; ++i) {
    snprintf(t, sizeof t, "%02x", b.lpb[i]);
    s += t;
  }
  return s;
}

// Text for a listing line: control characters and NULs escaped, so a tail behind a
// terminator shows.
std::string Shown(const std::u16string& w) {
  // Converted piecewise: a NUL would end the conversion.
  std::string out;
  // start marks the text not yet converted. Each unit below 0x20 ends a run, and the extra step at
  // i == w.size() puts out the last one. The units a, NUL, b, tab come out as a\0b\x09.
  size_t start = 0;
  for (size_t i = 0; i <= w.size(); ++i) {
    if (i == w.size() || w[i] < 0x20) {
      out += PlatWideToUtf8(w.substr(start, i - start));
      if (i < w.size()) {
        char t[8];
        if (w[i] == 0)
          snprintf(t, sizeof t, "\\0");
        else if (w[i] == '\n')
          snprintf(t, sizeof t, "\\n");
        else
          snprintf(t, sizeof t, "\\x%02x", (unsigned)w[i]);
        out += t;
      }
      start = i + 1;
    }
  }
  return out;
}

// Holds the logon while a verb runs. The destructor undoes only what succeeded, in reverse order:
// logoff and release while MAPI is still initialised, then MAPIUninitialize. Open is to be called
// once per object, since a second logon would overwrite s_.
class Session {
 public:
  ~Session() {
    if (s_) {
      s_->Logoff(0, 0, 0);
      s_->Release();
    }
    if (init_) MAPIUninitialize();
  }
  HRESULT Open() {
    HRESULT hr = MAPIInitialize(nullptr);
    if (hr != S_OK) return hr;
    init_ = true;
    return MAPILogonEx(0, nullptr, nullptr, 0, &s_);
  }
  IMAPISession* get() { return s_; }

 private:
  IMAPISession* s_ = nullptr;
  bool init_ = false;
};

// Calls fn(row) for each row of a table.
template <class Fn>
HRESULT ForRows(IMAPITable* t, Fn fn) {
  // Reads up to 16 rows at a time until a batch comes back empty, so 20 rows may arrive as 16, 4
  // and 0. The rows are freed after each batch: a pointer into a row is valid only inside fn, and
  // what must last has to be copied.
  for (;;) {
    LPSRowSet rows = nullptr;
    HRESULT hr = t->QueryRows(16, 0, &rows);
    if (hr != S_OK) return hr;
    ULONG n = rows->cRows;
    for (ULONG i = 0; i < n; ++i) fn(rows->aRow[i]);
    FreeProws(rows);
    if (n == 0) return S_OK;
  }
}

// The tag holds the property's type too, so a column that came back as an error or in another type
// is not matched and gives null. The pointer leads into the row.
const SPropValue* Col(const SRow& r, ULONG tag) {
  for (ULONG i = 0; i < r.cValues; ++i)
    if (r.lpProps[i].ulPropTag == tag) return &r.lpProps[i];
  return nullptr;
}

// The interface is named twice, as T and as iid, and the two must match, since the cast checks
// nothing. On success the caller owns one reference; otherwise the result is null and *hr holds
// the reason.
template <class T>
T* Open(IMAPISession* s, const SBinary& eid, LPCIID iid, ULONG flags, HRESULT* hr) {
  LPUNKNOWN u = nullptr;
  ULONG type = 0;
  *hr = s->OpenEntry(eid.cb, (LPENTRYID)eid.lpb, iid, flags, &type, &u);
  return *hr == S_OK ? static_cast<T*>(u) : nullptr;
}

// Reads a whole stream property; false when the message has none.
bool ReadStream(IMAPIProp* obj, ULONG tag, std::string* out) {
  LPUNKNOWN u = nullptr;
  if (obj->OpenProperty(tag, &IID_IStream, STGM_READ, 0, &u) != S_OK) return false;
  IStream* st = static_cast<IStream*>(u);
  STATSTG stat;
  bool ok = st->Stat(&stat, STATFLAG_NONAME) == S_OK;
  if (ok) {
    out->assign((size_t)stat.cbSize.QuadPart, '\0');
    ULONG got = 0;
    // An empty stream counts as read without a call; a short read gives false, as does a failing
    // Stat.
    ok = out->empty() || (st->Read(&(*out)[0], (ULONG)out->size(), &got) == S_OK && got == out->size());
  }
  st->Release();
  return ok;
}

HRESULT WriteStream(IMAPIProp* obj, ULONG tag, const std::string& data) {
  LPUNKNOWN u = nullptr;
  // The flags create the property when it is not there yet. The caller must still save the object
  // to keep the data.
  HRESULT hr = obj->OpenProperty(tag, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &u);
  if (hr != S_OK) return hr;
  IStream* st = static_cast<IStream*>(u);
  ULONG wrote = 0;
  hr = st->Write(data.data(), (ULONG)data.size(), &wrote);
  if (hr == S_OK) hr = st->Commit(0);
  st->Release();
  return hr;
}

std::u16string Text(const SPropValue* v) {
  return v && PROP_TYPE(v->ulPropTag) == PT_UNICODE ? std::u16string(v->Value.lpszW) : std::u16string();
}

// The Inbox of the store named name.
IMAPIFolder* FindInbox(IMAPISession* s, const char16_t* name, HRESULT* hr) {
  IMAPITable* stores = nullptr;
  if ((*hr = s->GetMsgStoresTable(MAPI_UNICODE, &stores)) != S_OK) return nullptr;
  // The entry ID is copied because ForRows frees the row after the lambda has returned. It stays
  // empty when no store has this exact name.
  std::string storeId;
  ForRows(stores, [&](const SRow& r) {
    const SPropValue* eid = Col(r, PR_ENTRYID);
    if (Text(Col(r, PR_DISPLAY_NAME_W)) == name && eid) storeId.assign((const char*)eid->Value.bin.lpb, eid->Value.bin.cb);
  });
  stores->Release();
  *hr = MAPI_E_NOT_FOUND;
  if (storeId.empty()) return nullptr;
  LPMDB store = nullptr;
  if ((*hr = s->OpenMsgStore(0, (ULONG)storeId.size(), (LPENTRYID)storeId.data(), nullptr, MDB_NO_DIALOG | MDB_WRITE,
                             &store)) != S_OK)
    return nullptr;
  SizedSPropTagArray(1, want) = {1, {PR_IPM_SUBTREE_ENTRYID}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  *hr = store->GetProps((LPSPropTagArray)&want, 0, &n, &v);
  store->Release();
  // v is freed here too; MAPIFreeBuffer accepts null. A warning for a property not returned is not
  // S_OK either, so v[0] is read only when it holds the ID.
  if (*hr != S_OK) return MAPIFreeBuffer(v), nullptr;
  IMAPIFolder* top = Open<IMAPIFolder>(s, v[0].Value.bin, &IID_IMAPIFolder, 0, hr);
  MAPIFreeBuffer(v);
  if (!top) return nullptr;
  IMAPITable* sub = nullptr;
  *hr = top->GetHierarchyTable(0, &sub);
  top->Release();
  if (*hr != S_OK) return nullptr;
  IMAPIFolder* inbox = nullptr;
  ForRows(sub, [&](const SRow& r) {
    const SPropValue* eid = Col(r, PR_ENTRYID);
    HRESULT ignored;
    // Testing inbox first keeps the first match; a second Open would overwrite the pointer and
    // lose its reference.
    if (!inbox && eid && Text(Col(r, PR_DISPLAY_NAME_W)) == u"Inbox")
      inbox = Open<IMAPIFolder>(s, eid->Value.bin, &IID_IMAPIFolder, 0, &ignored);
  });
  sub->Release();
  *hr = inbox ? S_OK : MAPI_E_NOT_FOUND;
  return inbox;
}

int DeliverUsage() {
  fprintf(stderr,
          "usage: deliver DIR sms|mail [--from NAME] [--subject TEXT] [--body FILE] [--raw-body FILE]\n"
          "               [--attach FILE]... [--attach-unnamed FILE]...\n");
  return 2;
}

struct Attachment {
  std::string name;  // empty: no file name
  std::string data;
};

void PrintMessage(IMAPISession* s, const SBinary& eid) {
  HRESULT hr;
  IMessage* m = Open<IMessage>(s, eid, &IID_IMessage, 0, &hr);
  if (!m) {
    printf("    message %s: cannot open (0x%08X)\n", Hex(eid).c_str(), (unsigned)hr);
    return;
  }
  SizedSPropTagArray(3, want) = {3, {PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_SENDER_NAME_W}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  m->GetProps((LPSPropTagArray)&want, 0, &n, &v);
  // GetProps returns values in the order of want, so 1 is the subject and 2 the sender. A property
  // the message lacks comes back with an error type instead of PT_UNICODE and is shown as none.
  auto shownProp = [&](int i) {
    return v && PROP_TYPE(v[i].ulPropTag) == PT_UNICODE ? "\"" + Shown(v[i].Value.lpszW) + "\"" : std::string("none");
  };
  printf("    message %s %s\n", Hex(eid).c_str(), v && PROP_TYPE(v[0].ulPropTag) == PT_UNICODE
                                                        ? PlatWideToUtf8(v[0].Value.lpszW).c_str()
                                                        : "(no class)");
  printf("      subject: %s\n", shownProp(1).c_str());
  printf("      sender: %s\n", shownProp(2).c_str());
  MAPIFreeBuffer(v);
  std::string body;
  if (ReadStream(m, PR_BODY_W, &body)) {
    std::u16string w;
    // Joins two bytes into one unit, low byte first, as VerbDeliver writes them: 68 00 69 00 gives
    // "hi" and is reported as 4 bytes. An odd last byte is counted but not shown.
    for (size_t i = 0; i + 1 < body.size(); i += 2) w.push_back((char16_t)((uint8_t)body[i] | (uint8_t)body[i + 1] << 8));
    printf("      body: %zu bytes \"%s\"\n", body.size(), Shown(w).c_str());
  } else {
    printf("      body: none\n");
  }
  if (ReadStream(m, PR_CONTENT_RAW_BIN, &body)) printf("      raw body: %zu bytes\n", body.size());
  IMAPITable* at = nullptr;
  if (m->GetAttachmentTable(0, &at) == S_OK) {
    ForRows(at, [&](const SRow& r) {
      const SPropValue* num = Col(r, PR_ATTACH_NUM);
      const SPropValue* name = Col(r, PR_ATTACH_FILENAME_W);
      const SPropValue* size = Col(r, PR_ATTACH_SIZE);
      printf("      attachment %ld %s %ld bytes\n", num ? (long)num->Value.l : -1L,
             name ? ("\"" + Shown(name->Value.lpszW) + "\"").c_str() : "(no name)", size ? (long)size->Value.l : 0L);
    });
    at->Release();
  }
  m->Release();
}

}  // namespace

int VerbDeliver(int argc, char** argv) {
  if (argc < 2) return DeliverUsage();
  const char* kind = argv[1];
  bool sms = !strcmp(kind, "sms");
  if (!sms && strcmp(kind, "mail")) return DeliverUsage();
  const char* from = nullptr;
  const char* subject = nullptr;
  std::string body, raw;
  bool hasBody = false, hasRaw = false;
  std::vector<Attachment> attachments;
  // Each option takes a value, so one at the end without it is a usage error. The files are read
  // here, before the device is attached, so an unreadable one leaves no half-made message. A
  // repeated --body replaces the earlier one; --attach adds up.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return DeliverUsage();
    const char* val = argv[++i];
    if (a == "--from") {
      from = val;
    } else if (a == "--subject") {
      subject = val;
    } else if (a == "--body" || a == "--raw-body") {
      std::string* into = a == "--body" ? &body : &raw;
      if (!ReadHostFile(val, into)) return fprintf(stderr, "qnz device: cannot read %s (at most 16 MiB)\n", val), 1;
      (a == "--body" ? hasBody : hasRaw) = true;
    } else if (a == "--attach" || a == "--attach-unnamed") {
      Attachment at;
      if (!ReadHostFile(val, &at.data)) return fprintf(stderr, "qnz device: cannot read %s (at most 16 MiB)\n", val), 1;
      if (a == "--attach") {
        const char* slash = strrchr(val, '/');
        at.name = slash ? slash + 1 : val;
      }
      attachments.push_back(std::move(at));
    } else {
      return DeliverUsage();
    }
  }
  if (PlatAttachDevice(argv[0]) != 0) return fprintf(stderr, "qnz device: %s is not a device\n", argv[0]), 1;
  Session session;
  HRESULT hr = session.Open();
  if (hr != S_OK) return Fail("cannot log on to the message store", hr);
  IMAPIFolder* inbox = FindInbox(session.get(), sms ? u"SMS" : u"Mail", &hr);
  if (!inbox) return Fail("no Inbox in the store", hr);
  IMessage* m = nullptr;
  hr = inbox->CreateMessage(&IID_IMessage, 0, &m);
  inbox->Release();
  if (hr != S_OK) return Fail("cannot create the message", hr);
  // The properties below hold pointers into these strings, which must stay unchanged until
  // SetProps has returned.
  std::u16string cls = sms ? u"IPM.SMStext" : u"IPM.Note";
  std::u16string subj = subject ? PlatUtf8ToWide(subject) : u"";
  std::u16string sender = from ? PlatUtf8ToWide(from) : u"";
  std::vector<SPropValue> props;
  SPropValue p{};
  p.ulPropTag = PR_MESSAGE_CLASS_W;
  p.Value.lpszW = &cls[0];
  props.push_back(p);
  // Tests the pointer, not the text: --subject "" sets an empty subject, while leaving the option
  // out sets none.
  if (subject) {
    p.ulPropTag = PR_SUBJECT_W;
    p.Value.lpszW = &subj[0];
    props.push_back(p);
  }
  if (from) {
    p.ulPropTag = PR_SENDER_NAME_W;
    p.Value.lpszW = &sender[0];
    props.push_back(p);
  }
  hr = m->SetProps((ULONG)props.size(), props.data(), nullptr);
  if (hr == S_OK && hasBody) {
    std::u16string w = PlatUtf8ToWide(body);
    std::string bytes;
    // Each unit becomes two bytes, low byte first, whatever the machine's own order: U+00E9 gives
    // E9 00. No terminator is added.
    for (char16_t c : w) bytes += std::string{(char)(c & 0xFF), (char)(c >> 8)};
    hr = WriteStream(m, PR_BODY_W, bytes);
  }
  if (hr == S_OK && hasRaw) hr = WriteStream(m, PR_CONTENT_RAW_BIN, raw);
  // hr is part of the condition, so a failure in the properties, the streams or an earlier
  // attachment skips the rest and reaches the one check below.
  for (size_t i = 0; hr == S_OK && i < attachments.size(); ++i) {
    ULONG num = 0;
    LPATTACH at = nullptr;
    hr = m->CreateAttach(nullptr, 0, &num, &at);
    if (hr != S_OK) break;
    std::u16string name = PlatUtf8ToWide(attachments[i].name);
    if (!attachments[i].name.empty()) {
      SPropValue n{};
      n.ulPropTag = PR_ATTACH_FILENAME_W;
      n.Value.lpszW = &name[0];
      hr = at->SetProps(1, &n, nullptr);
    }
    if (hr == S_OK) hr = WriteStream(at, PR_ATTACH_DATA_BIN, attachments[i].data);
    // An attachment must be saved before it is released, and the message saved after it, for the
    // attachment to be kept.
    if (hr == S_OK) hr = at->SaveChanges(0);
    at->Release();
  }
  // The message stays open after the save because its entry ID is read from it next.
  if (hr == S_OK) hr = m->SaveChanges(KEEP_OPEN_READWRITE);
  if (hr != S_OK) {
    m->Release();
    return Fail("cannot deliver the message", hr);
  }
  SizedSPropTagArray(1, want) = {1, {PR_ENTRYID}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  if (m->GetProps((LPSPropTagArray)&want, 0, &n, &v) == S_OK) printf("delivered %s\n", Hex(v[0].Value.bin).c_str());
  MAPIFreeBuffer(v);
  m->Release();
  return 0;
}

int VerbMessages(int argc, char** argv) {
  if (argc != 1) return fprintf(stderr, "usage: messages DIR\n"), 2;
  if (PlatAttachDevice(argv[0]) != 0) return fprintf(stderr, "qnz device: %s is not a device\n", argv[0]), 1;
  Session session;
  HRESULT hr = session.Open();
  if (hr != S_OK) return Fail("cannot log on to the message store", hr);
  IMAPISession* s = session.get();
  IMAPITable* stores = nullptr;
  if ((hr = s->GetMsgStoresTable(MAPI_UNICODE, &stores)) != S_OK) return Fail("cannot read the store table", hr);
  ForRows(stores, [&](const SRow& r) {
    const SPropValue* eid = Col(r, PR_ENTRYID);
    printf("store %s\n", Shown(Text(Col(r, PR_DISPLAY_NAME_W))).c_str());
    // return leaves only this row's lambda, so a store that cannot be read shows its name alone
    // and the listing goes on.
    if (!eid) return;
    LPMDB store = nullptr;
    if (s->OpenMsgStore(0, eid->Value.bin.cb, (LPENTRYID)eid->Value.bin.lpb, nullptr, MDB_NO_DIALOG, &store) != S_OK)
      return;
    SizedSPropTagArray(1, want) = {1, {PR_IPM_SUBTREE_ENTRYID}};
    ULONG n = 0;
    LPSPropValue v = nullptr;
    HRESULT h = store->GetProps((LPSPropTagArray)&want, 0, &n, &v);
    store->Release();
    IMAPIFolder* top = h == S_OK ? Open<IMAPIFolder>(s, v[0].Value.bin, &IID_IMAPIFolder, 0, &h) : nullptr;
    MAPIFreeBuffer(v);
    IMAPITable* sub = nullptr;
    if (!top || top->GetHierarchyTable(0, &sub) != S_OK) {
      if (top) top->Release();
      return;
    }
    top->Release();
    // Lists the folders directly under the subtree; it does not go down into theirs.
    ForRows(sub, [&](const SRow& fr) {
      const SPropValue* feid = Col(fr, PR_ENTRYID);
      HRESULT fh;
      IMAPIFolder* f = feid ? Open<IMAPIFolder>(s, feid->Value.bin, &IID_IMAPIFolder, 0, &fh) : nullptr;
      IMAPITable* contents = nullptr;
      if (!f || f->GetContentsTable(0, &contents) != S_OK) {
        if (f) f->Release();
        return;
      }
      ULONG count = 0;
      contents->GetRowCount(0, &count);
      printf("  folder %s: %lu messages\n", Shown(Text(Col(fr, PR_DISPLAY_NAME_W))).c_str(), (unsigned long)count);
      ForRows(contents, [&](const SRow& mr) {
        const SPropValue* meid = Col(mr, PR_ENTRYID);
        if (meid) PrintMessage(s, meid->Value.bin);
      });
      contents->Release();
      f->Release();
    });
    sub->Release();
  });
  stores->Release();
  return 0;
}
