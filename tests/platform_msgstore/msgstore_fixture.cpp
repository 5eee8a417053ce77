// The message store test fixture and helpers.
#include "msgstore_fixture.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <deque>

#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"

// The device has to be attached before the messaging system starts and the session logs on. A
// failed ASSERT returns at once and leaves session_ null, which TearDown allows for.
void MsgStoreTest::SetUp() {
  char d[4096];
  ASSERT_EQ(0, PlatDeviceCreateTemp("msgstore", nullptr, d, sizeof d));
  dir_ = d;
  ASSERT_EQ(0, PlatAttachDevice(d));
  ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
  ASSERT_EQ(S_OK, MAPILogonEx(0, nullptr, nullptr, 0, &session_));
}

void MsgStoreTest::TearDown() {
  // The session goes before MAPIUninitialize, as it belongs to the messaging system that call
  // shuts down.
  if (session_) {
    session_->Logoff(0, 0, 0);
    session_->Release();
  }
  MAPIUninitialize();
}

// Goes from the store's name to its entry id, from the store to its top folder, and from there to
// the child called "Inbox". The caller releases the result, which is null when no such child is
// found.
IMAPIFolder* MsgStoreTest::Inbox(const char16_t* store) {
  IMAPITable* stores = nullptr;
  EXPECT_EQ(S_OK, session_->GetMsgStoresTable(MAPI_UNICODE, &stores));
  if (!stores) return nullptr;
  std::string storeId;
  for (auto& row : AllRows(stores)) {
    // Only a view over the copied row, so that Column can search it; it owns nothing and must not
    // be freed.
    SRow r{0, (ULONG)row.size(), row.data()};
    if (TextOf(Column(r, PR_DISPLAY_NAME_W)) == store) storeId = BinOf(Column(r, PR_ENTRYID));
  }
  stores->Release();
  LPMDB mdb = nullptr;
  EXPECT_EQ(S_OK, session_->OpenMsgStore(0, (ULONG)storeId.size(), (LPENTRYID)storeId.data(), nullptr,
                                         MDB_NO_DIALOG | MDB_WRITE, &mdb));
  if (!mdb) return nullptr;
  // The macro declares a structure with room for exactly one tag and the same layout as
  // SPropTagArray, which is why its address is cast in the call.
  SizedSPropTagArray(1, want) = {1, {PR_IPM_SUBTREE_ENTRYID}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  EXPECT_EQ(S_OK, mdb->GetProps((LPSPropTagArray)&want, 0, &n, &v));
  mdb->Release();
  // The id is copied out before MAPIFreeBuffer releases the memory it lies in.
  std::string top = BinOf(&v[0]);
  MAPIFreeBuffer(v);
  ULONG type = 0;
  LPUNKNOWN u = nullptr;
  EXPECT_EQ(S_OK, session_->OpenEntry((ULONG)top.size(), (LPENTRYID)top.data(), &IID_IMAPIFolder, 0, &type, &u));
  IMAPIFolder* f = static_cast<IMAPIFolder*>(u);
  IMAPITable* sub = nullptr;
  EXPECT_EQ(S_OK, f->GetHierarchyTable(0, &sub));
  f->Release();
  IMAPIFolder* inbox = nullptr;
  for (auto& row : AllRows(sub)) {
    SRow r{0, (ULONG)row.size(), row.data()};
    if (TextOf(Column(r, PR_DISPLAY_NAME_W)) != u"Inbox") continue;
    std::string eid = BinOf(Column(r, PR_ENTRYID));
    EXPECT_EQ(S_OK, session_->OpenEntry((ULONG)eid.size(), (LPENTRYID)eid.data(), &IID_IMAPIFolder, 0, &type, &u));
    inbox = static_cast<IMAPIFolder*>(u);
  }
  sub->Release();
  return inbox;
}

// A null subject or body leaves that property off the message altogether, which differs from
// setting an empty text. The answer is empty if the Inbox cannot be opened.
std::string MsgStoreTest::Add(const char16_t* store, const char16_t* cls, const char16_t* subject, const char16_t* body,
                              const std::vector<TestAttach>& attachments) {
  IMAPIFolder* inbox = Inbox(store);
  if (!inbox) return "";
  IMessage* m = nullptr;
  EXPECT_EQ(S_OK, inbox->CreateMessage(&IID_IMessage, 0, &m));
  inbox->Release();
  EXPECT_EQ(S_OK, SetText(m, PR_MESSAGE_CLASS_W, cls));
  if (subject) {
    EXPECT_EQ(S_OK, SetText(m, PR_SUBJECT_W, subject));
  }
  EXPECT_EQ(S_OK, SetText(m, PR_SENDER_NAME_W, u"Sender"));
  if (body) {
    EXPECT_EQ(S_OK, WriteStream(m, PR_BODY_W, Wide(body), false));
  }
  for (const TestAttach& a : attachments) {
    ULONG num = 0;
    LPATTACH at = nullptr;
    EXPECT_EQ(S_OK, m->CreateAttach(nullptr, 0, &num, &at));
    if (a.name) {
      EXPECT_EQ(S_OK, SetText(at, PR_ATTACH_FILENAME_W, a.name));
    }
    EXPECT_EQ(S_OK, WriteStream(at, PR_ATTACH_DATA_BIN, a.data, false));
    // An attachment has its own save, which puts it into the message; the message's save further
    // down then puts both into the store.
    EXPECT_EQ(S_OK, at->SaveChanges(0));
    at->Release();
  }
  // KEEP_OPEN_READWRITE keeps the object usable, and the entry id is read from it straight
  // afterwards.
  EXPECT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
  SizedSPropTagArray(1, want) = {1, {PR_ENTRYID}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  EXPECT_EQ(S_OK, m->GetProps((LPSPropTagArray)&want, 0, &n, &v));
  std::string eid = BinOf(&v[0]);
  MAPIFreeBuffer(v);
  m->Release();
  return eid;
}

// Answers null when the open fails, so callers can test for that; otherwise the caller owns one
// reference.
IMessage* MsgStoreTest::OpenMessage(const std::string& eid, ULONG flags) {
  ULONG type = 0;
  LPUNKNOWN u = nullptr;
  HRESULT hr = session_->OpenEntry((ULONG)eid.size(), (LPENTRYID)eid.data(), &IID_IMessage, flags, &type, &u);
  if (hr != S_OK) return nullptr;
  EXPECT_EQ((ULONG)MAPI_MESSAGE, type);
  return static_cast<IMessage*>(u);
}

// Compares property ids without their types. A missing value comes back with type PT_ERROR under
// the same id, so it is still found, and TextOf or BinOf then turns it into an empty string.
const SPropValue* Column(const SRow& row, ULONG tag) {
  for (ULONG i = 0; i < row.cValues; ++i)
    if (PROP_ID(row.lpProps[i].ulPropTag) == PROP_ID(tag)) return &row.lpProps[i];
  return nullptr;
}

std::u16string TextOf(const SPropValue* v) {
  return v && PROP_TYPE(v->ulPropTag) == PT_UNICODE ? std::u16string(v->Value.lpszW) : std::u16string();
}

// Takes the length from cb, so zero bytes inside an entry id survive.
std::string BinOf(const SPropValue* v) {
  return v && PROP_TYPE(v->ulPropTag) == PT_BINARY ? std::string((const char*)v->Value.bin.lpb, v->Value.bin.cb)
                                                   : std::string();
}

// Rows are copied out with their texts and bytes kept alive in a pool for the test's run.
std::vector<std::vector<SPropValue>> AllRows(IMAPITable* t, LONG batch) {
  // Being static, the pool outlives the returned rows. It has no lock, so calls from different
  // threads must not overlap.
  static std::deque<std::string> pool;  // grows without moving what it holds
  std::vector<std::vector<SPropValue>> out;
  // Stops at the first empty batch. Three rows read in batches of 2 arrive as 2, 1 and 0.
  for (;;) {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(S_OK, t->QueryRows(batch, 0, &rows));
    if (!rows) break;
    ULONG n = rows->cRows;
    for (ULONG i = 0; i < n; ++i) {
      std::vector<SPropValue> row(rows->aRow[i].lpProps, rows->aRow[i].lpProps + rows->aRow[i].cValues);
      for (SPropValue& v : row) {
        if (PROP_TYPE(v.ulPropTag) == PT_UNICODE) {
          // Wide adds no terminator, so two zero bytes are appended to end the UTF-16 text.
          pool.push_back(Wide(v.Value.lpszW) + std::string(2, '\0'));
          v.Value.lpszW = (LPWSTR)pool.back().data();
        } else if (PROP_TYPE(v.ulPropTag) == PT_BINARY) {
          pool.push_back(std::string((const char*)v.Value.bin.lpb, v.Value.bin.cb));
          v.Value.bin.lpb = (LPBYTE)pool.back().data();
        }
      }
      out.push_back(row);
    }
    // Safe to free only now: the copied values first pointed into this row set and have been
    // redirected to the pool.
    FreeProws(rows);
    if (n == 0) break;
  }
  return out;
}

std::u16string PropText(IMAPIProp* obj, ULONG tag, bool* found) {
  SizedSPropTagArray(1, want) = {1, {tag}};
  ULONG n = 0;
  LPSPropValue v = nullptr;
  obj->GetProps((LPSPropTagArray)&want, 0, &n, &v);
  std::u16string s = v ? TextOf(&v[0]) : u"";
  // Tells a missing property from an empty text, since both give an empty string.
  if (found) *found = v && PROP_TYPE(v[0].ulPropTag) == PT_UNICODE;
  MAPIFreeBuffer(v);
  return s;
}

bool ReadStream(IMAPIProp* obj, ULONG tag, std::string* out) {
  LPUNKNOWN u = nullptr;
  if (obj->OpenProperty(tag, &IID_IStream, STGM_READ, 0, &u) != S_OK) return false;
  IStream* st = static_cast<IStream*>(u);
  STATSTG stat;
  EXPECT_EQ(S_OK, st->Stat(&stat, STATFLAG_NONAME));
  out->assign((size_t)stat.cbSize.QuadPart, '\0');
  ULONG got = 0;
  // For an empty stream no read is made and got stays 0, so the comparison below still holds.
  if (!out->empty()) {
    EXPECT_EQ(S_OK, st->Read(&(*out)[0], (ULONG)out->size(), &got));
  }
  EXPECT_EQ(out->size(), got);
  st->Release();
  return true;
}

// Writing does not shorten the stream: "new" over "old data" leaves "new data" unless setSize cuts
// it to the length written.
HRESULT WriteStream(IMAPIProp* obj, ULONG tag, const std::string& data, bool setSize) {
  LPUNKNOWN u = nullptr;
  // MAPI_CREATE lets the stream be opened for a property the object does not have yet.
  HRESULT hr = obj->OpenProperty(tag, &IID_IStream, STGM_READWRITE, MAPI_MODIFY | MAPI_CREATE, &u);
  if (hr != S_OK) return hr;
  IStream* st = static_cast<IStream*>(u);
  ULONG wrote = 0;
  hr = st->Write(data.data(), (ULONG)data.size(), &wrote);
  if (hr == S_OK && setSize) {
    ULARGE_INTEGER size;
    size.QuadPart = data.size();
    hr = st->SetSize(size);
  }
  if (hr == S_OK) hr = st->Commit(0);
  st->Release();
  return hr;
}

HRESULT SetText(IMAPIProp* obj, ULONG tag, const char16_t* text) {
  // SPropValue takes a non-const pointer, so a private copy of the text is passed.
  std::u16string t = text;
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = &t[0];
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = obj->SetProps(1, &v, &problems);
  // SetProps can answer S_OK and still refuse a value through the problem array. With a single
  // value, its first problem becomes the result.
  if (hr == S_OK && problems) hr = problems->aProblem[0].scode;
  MAPIFreeBuffer(problems);
  return hr;
}

std::string Wide(const std::u16string& s) {
  std::string b;
  // Low byte first: u'A' (0x0041) becomes 41 00.
  for (char16_t c : s) {
    b.push_back((char)(c & 0xFF));
    b.push_back((char)(c >> 8));
  }
  return b;
}

// The program path is quoted, but args reaches the shell as written, so callers quote their own
// arguments. The answer is -1 if the pipe cannot be opened or the tool did not exit normally.
int Tool(const std::string& args, std::string* out) {
  const char* o = getenv("QNZ_OUT_DIR");
  std::string cmd = "'" + std::string(o ? o : ".") + "/qnzdevice' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string DeliveredId(const std::string& toolOutput) {
  size_t at = toolOutput.find("delivered ");
  std::string eid;
  if (at == std::string::npos) return eid;
  // Starts 10 characters on, just past "delivered ", and turns digit pairs into bytes: "0A1F"
  // gives 0A and 1F. It ends at the first pair that does not begin with a hex digit.
  for (size_t i = at + 10; i + 1 < toolOutput.size() && isxdigit((unsigned char)toolOutput[i]); i += 2)
    eid.push_back((char)strtol(toolOutput.substr(i, 2).c_str(), nullptr, 16));
  return eid;
}
