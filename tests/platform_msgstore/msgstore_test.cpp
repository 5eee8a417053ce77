// The messaging calls in one process: store table and folder walks, contents tables with
// SetColumns/SeekRow/QueryRows, body streams with SetSize, attachments (nameless, empty,
// deleted), transacted saves, access, concurrent saves, and sinks fed through the
// advising thread's queue.
#include <atomic>
#include <thread>

#include "msgstore_fixture.h"
#include "qnzplat/kernel.h"
#include "qnzplat/systime.h"
#include "qnzplat/window.h"

namespace {

TEST_F(MsgStoreTest, StoresFoldersAndContentsTablesWalkInOrder) {
  IMAPITable* stores = nullptr;
  ASSERT_EQ(S_OK, session_->GetMsgStoresTable(MAPI_UNICODE, &stores));
  SizedSPropTagArray(3, cols) = {3, {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_STORE_SUPPORT_MASK}};
  ASSERT_EQ(S_OK, stores->SetColumns((LPSPropTagArray)&cols, 0));
  auto rows = AllRows(stores, 1);
  stores->Release();
  ASSERT_EQ(2u, rows.size());
  // With SetColumns in force, values come in the requested order, so fixed indexes work: 0 the
  // name, 1 the entry id, 2 the support mask.
  SRow sms{0, 3, rows[0].data()}, mail{0, 3, rows[1].data()};
  EXPECT_EQ(u"SMS", TextOf(Column(sms, PR_DISPLAY_NAME_W)));
  EXPECT_EQ(u"Mail", TextOf(Column(mail, PR_DISPLAY_NAME_W)));
  // An absent value would carry type PT_ERROR, so a matching tag shows that the store really
  // supplies the mask.
  EXPECT_EQ((ULONG)PR_STORE_SUPPORT_MASK, rows[0][2].ulPropTag);

  std::string a = Add(u"SMS", u"IPM.SMStext", u"first", u"one");
  std::string b = Add(u"SMS", u"IPM.SMStext", u"second", nullptr);
  std::string c = Add(u"SMS", u"IPM.SMStext", nullptr, u"three");
  // A message in the other store, which must not show up in the SMS count below.
  Add(u"Mail", u"IPM.Note", u"elsewhere", u"x");
  IMAPIFolder* inbox = Inbox(u"SMS");
  ASSERT_NE(nullptr, inbox);
  IMAPITable* contents = nullptr;
  ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &contents));
  SizedSPropTagArray(2, two) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
  ASSERT_EQ(S_OK, contents->SetColumns((LPSPropTagArray)&two, 0));
  ULONG count = 0;
  ASSERT_EQ(S_OK, contents->GetRowCount(0, &count));
  EXPECT_EQ(3u, count);
  // Batches of 2 over 3 rows make the cursor carry on from one QueryRows call to the next.
  rows = AllRows(contents, 2);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(a, BinOf(&rows[0][0]));
  EXPECT_EQ(b, BinOf(&rows[1][0]));
  EXPECT_EQ(c, BinOf(&rows[2][0]));
  // A message without a subject has the column as an error value, not a text.
  EXPECT_EQ(PROP_TAG(PT_ERROR, PROP_ID(PR_SUBJECT_W)), rows[2][1].ulPropTag);
  EXPECT_EQ(MAPI_E_NOT_FOUND, rows[2][1].Value.err);

  // Seeks stop at the ends of the table, and sought reports the signed distance actually moved.
  // With 3 rows, 9 from the beginning moves 3 and leaves nothing to read; -9 from the end moves
  // -3, back to row 0.
  struct Seek {
    LONG bookmark, count, sought;
    size_t next;  // row the next query starts at; 3 = none left
  } seeks[] = {{BOOKMARK_BEGINNING, 0, 0, 0}, {BOOKMARK_BEGINNING, 2, 2, 2}, {BOOKMARK_END, -1, -1, 2},
               {BOOKMARK_BEGINNING, 9, 3, 3}, {BOOKMARK_END, -9, -3, 0},     {BOOKMARK_CURRENT, 1, 1, 1}};
  for (const Seek& s : seeks) {
    // The previous case's query moved the cursor, so it is rewound first; one step from row 0 then
    // lands on row 1.
    if (s.bookmark == BOOKMARK_CURRENT) {
      ASSERT_EQ(S_OK, contents->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
    }
    // A value none of the cases expects, so a call that fails to set it is noticed.
    LONG sought = 99;
    ASSERT_EQ(S_OK, contents->SeekRow(s.bookmark, s.count, &sought));
    EXPECT_EQ(s.sought, sought) << s.bookmark << " " << s.count;
    LPSRowSet one = nullptr;
    ASSERT_EQ(S_OK, contents->QueryRows(1, 0, &one));
    ASSERT_EQ(s.next < 3 ? 1u : 0u, one->cRows);
    if (s.next < 3) {
      EXPECT_EQ(rows[s.next][0].Value.bin.cb, one->aRow[0].lpProps[0].Value.bin.cb);
    }
    if (s.next < 3) {
      // Compares the first 16 bytes of the entry ids; their lengths were compared just above.
      EXPECT_EQ(0, memcmp(rows[s.next][0].Value.bin.lpb, one->aRow[0].lpProps[0].Value.bin.lpb, 16));
    }
    FreeProws(one);
  }
  contents->Release();
  inbox->Release();
}

// Changes pass through up to two saves: an attachment's own save hands them to the message, and
// the message's save hands them to the store. Leaving out either one must leave the stored value
// as it was.
TEST_F(MsgStoreTest, ChangesReachTheStoreOnlyAtSaveChanges) {
  enum Change { kSubject, kBody, kDeleteAttach, kAttachData };
  struct Case {
    const char* what;
    Change change;
    bool saveAttach;  // attachment changes: the attachment's own save
    bool saveMessage;
    bool reachesStore;
  } cases[] = {
      {"subject, saved", kSubject, false, true, true},
      {"subject, not saved", kSubject, false, false, false},
      {"body, saved", kBody, false, true, true},
      {"body, not saved", kBody, false, false, false},
      {"deleted attachment, saved", kDeleteAttach, false, true, true},
      {"deleted attachment, not saved", kDeleteAttach, false, false, false},
      {"attachment data, both saved", kAttachData, true, true, true},
      {"attachment data, attachment not saved", kAttachData, false, true, false},
      {"attachment data, message not saved", kAttachData, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new message per case keeps one case's saved changes out of the next.
    std::string eid = Add(u"Mail", u"IPM.Note", u"old subject", u"old body", {{u"a.txt", "old data"}});
    IMessage* m = OpenMessage(eid);
    ASSERT_NE(nullptr, m);
    if (c.change == kSubject) {
      ASSERT_EQ(S_OK, SetText(m, PR_SUBJECT_W, u"new subject"));
    }
    if (c.change == kBody) {
      // The size is set because "new" is shorter than "old body"; without it the body would read
      // "new body" and the comparison below would fail.
      ASSERT_EQ(S_OK, WriteStream(m, PR_BODY_W, Wide(u"new"), true));
    }
    if (c.change == kDeleteAttach) {
      ASSERT_EQ(S_OK, m->DeleteAttach(0, 0, nullptr, 0));
    }
    if (c.change == kAttachData) {
      LPATTACH at = nullptr;
      ASSERT_EQ(S_OK, m->OpenAttach(0, nullptr, 0, &at));
      ASSERT_EQ(S_OK, WriteStream(at, PR_ATTACH_DATA_BIN, "new", true));
      if (c.saveAttach) {
        ASSERT_EQ(S_OK, at->SaveChanges(KEEP_OPEN_READWRITE));
      }
      // Released without its own save, the attachment's new data is dropped even though the
      // message is saved afterwards.
      at->Release();
    }
    if (c.saveMessage) {
      ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
    }
    m->Release();

    // Opened again by entry id, so the checks see what the store holds and not the pending state
    // of the first object.
    IMessage* again = OpenMessage(eid, 0);
    ASSERT_NE(nullptr, again);
    std::string body, data;
    ASSERT_TRUE(ReadStream(again, PR_BODY_W, &body));
    IMAPITable* at = nullptr;
    ASSERT_EQ(S_OK, again->GetAttachmentTable(0, &at));
    size_t attachments = AllRows(at).size();
    at->Release();
    LPATTACH a = nullptr;
    // Fails once the deletion has been saved, and data then stays empty; that case is judged by
    // the row count instead.
    if (again->OpenAttach(0, nullptr, 0, &a) == S_OK) {
      ASSERT_TRUE(ReadStream(a, PR_ATTACH_DATA_BIN, &data));
      a->Release();
    }
    bool changed = false;
    switch (c.change) {
      case kSubject: changed = PropText(again, PR_SUBJECT_W) == u"new subject"; break;
      case kBody: changed = body == Wide(u"new"); break;
      case kDeleteAttach: changed = attachments == 0; break;
      case kAttachData: changed = data == "new"; break;
    }
    EXPECT_EQ(c.reachesStore, changed);
    again->Release();
  }
}

TEST_F(MsgStoreTest, BodyStreamRewriteKeepsTheOldTailUnlessTruncated) {
  const std::u16string old = u"a long body with an infected tail";
  struct Case {
    bool setSize;
    // "short" covers the first 5 units, or 10 bytes, of the old text, so without setSize the old
    // text continues from its sixth character.
    std::string expect;
  } cases[] = {{false, Wide(u"short") + Wide(old.substr(5))}, {true, Wide(u"short")}};
  for (const Case& c : cases) {
    std::string eid = Add(u"SMS", u"IPM.SMStext", u"s", old.c_str());
    IMessage* m = OpenMessage(eid);
    ASSERT_EQ(S_OK, WriteStream(m, PR_BODY_W, Wide(u"short"), c.setSize));
    ASSERT_EQ(S_OK, m->SaveChanges(0));
    m->Release();
    m = OpenMessage(eid, 0);
    std::string body;
    ASSERT_TRUE(ReadStream(m, PR_BODY_W, &body));
    EXPECT_EQ(c.expect, body) << "setSize " << c.setSize;
    m->Release();
  }
  // Growing by SetSize fills with zero bytes; seeks are bounded.
  std::string eid = Add(u"SMS", u"IPM.SMStext", u"s", u"ab");
  IMessage* m = OpenMessage(eid);
  LPUNKNOWN u = nullptr;
  ASSERT_EQ(S_OK, m->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READWRITE, MAPI_MODIFY, &u));
  IStream* st = static_cast<IStream*>(u);
  ULARGE_INTEGER six;
  // The body "ab" takes 4 bytes, so a size of 6 adds two zero bytes. Seeking 2 back from the end
  // gives position 4, exactly where the added unit starts.
  six.QuadPart = 6;
  ASSERT_EQ(S_OK, st->SetSize(six));
  LARGE_INTEGER back;
  back.QuadPart = -2;
  ULARGE_INTEGER pos;
  ASSERT_EQ(S_OK, st->Seek(back, STREAM_SEEK_END, &pos));
  EXPECT_EQ(4u, pos.QuadPart);
  char two[2] = {'z', 0};
  ASSERT_EQ(S_OK, st->Write(two, 2, nullptr));
  // Seven bytes back from the end of a 6-byte stream would be position -1, which is refused.
  back.QuadPart = -7;
  EXPECT_EQ(STG_E_INVALIDFUNCTION, st->Seek(back, STREAM_SEEK_END, nullptr));
  ULARGE_INTEGER huge;
  // A size of 1 TiB is refused, and the Commit that follows shows the stream is still usable with
  // its six bytes.
  huge.QuadPart = 1ull << 40;
  EXPECT_EQ(STG_E_MEDIUMFULL, st->SetSize(huge));
  ASSERT_EQ(S_OK, st->Commit(0));
  st->Release();
  std::string body;
  ASSERT_TRUE(ReadStream(m, PR_BODY_W, &body));
  EXPECT_EQ(std::string("a\0b\0z\0", 6), body) << "the message sees its committed stream before saving";
  m->Release();
}

TEST_F(MsgStoreTest, AttachmentsNamelessEmptyDeletedAndNumbered) {
  std::string eid = Add(u"Mail", u"IPM.Note", u"s", u"b",
                        {{nullptr, "lead"}, {u"empty.bin", ""}, {u"x.exe", "payload"}});
  IMessage* m = OpenMessage(eid);
  IMAPITable* t = nullptr;
  ASSERT_EQ(S_OK, m->GetAttachmentTable(0, &t));
  SizedSPropTagArray(2, cols) = {2, {PR_ATTACH_NUM, PR_ATTACH_FILENAME_W}};
  ASSERT_EQ(S_OK, t->SetColumns((LPSPropTagArray)&cols, 0));
  auto rows = AllRows(t);
  t->Release();
  ASSERT_EQ(3u, rows.size());
  // Attachment numbers start at 0, so the three attachments get 0, 1 and 2.
  EXPECT_EQ(0, rows[0][0].Value.l);
  EXPECT_EQ((ULONG)PROP_TAG(PT_ERROR, PROP_ID(PR_ATTACH_FILENAME_W)), rows[0][1].ulPropTag) << "nameless row";
  EXPECT_EQ(u"empty.bin", std::u16string(rows[1][1].Value.lpszW));
  EXPECT_EQ(2, rows[2][0].Value.l);
  struct Want {
    ULONG num;
    std::string data;
  } wants[] = {{0, "lead"}, {1, ""}, {2, "payload"}};
  // The nameless and the empty attachment must open like the others; empty data is a stream of
  // length 0, not a missing property.
  for (const Want& w : wants) {
    LPATTACH a = nullptr;
    ASSERT_EQ(S_OK, m->OpenAttach(w.num, nullptr, 0, &a));
    std::string data;
    ASSERT_TRUE(ReadStream(a, PR_ATTACH_DATA_BIN, &data));
    EXPECT_EQ(w.data, data);
    a->Release();
  }
  ASSERT_EQ(S_OK, m->DeleteAttach(1, 0, nullptr, 0));
  // Deletion counts at once within this open message, before it is saved, for DeleteAttach and
  // OpenAttach alike.
  EXPECT_EQ(MAPI_E_NOT_FOUND, m->DeleteAttach(1, 0, nullptr, 0));
  LPATTACH a = nullptr;
  EXPECT_EQ(MAPI_E_NOT_FOUND, m->OpenAttach(1, nullptr, 0, &a));
  // Numbers 0 to 2 have been given out, so the next is 3 although 1 has just become free.
  ULONG num = 99;
  ASSERT_EQ(S_OK, m->CreateAttach(nullptr, 0, &num, &a));
  EXPECT_EQ(3u, num) << "numbers are not reused";
  a->Release();  // never saved: not part of the message
  ASSERT_EQ(S_OK, m->SaveChanges(0));
  m->Release();
  m = OpenMessage(eid, 0);
  ASSERT_EQ(S_OK, m->GetAttachmentTable(0, &t));
  // No SetColumns this time, so the column order is the table's own and values are looked up by
  // tag. The remaining numbers 0 and 2 show that deleting does not renumber.
  rows = AllRows(t);
  t->Release();
  ASSERT_EQ(2u, rows.size());
  SRow r0{0, (ULONG)rows[0].size(), rows[0].data()}, r1{0, (ULONG)rows[1].size(), rows[1].data()};
  EXPECT_EQ(0, Column(r0, PR_ATTACH_NUM)->Value.l);
  EXPECT_EQ(2, Column(r1, PR_ATTACH_NUM)->Value.l);
  // "payload" is 7 bytes long.
  EXPECT_EQ(7, Column(r1, PR_ATTACH_SIZE)->Value.l);
  m->Release();
}

TEST_F(MsgStoreTest, AccessFollowsTheOpenFlagsAndKeepOpen) {
  std::string eid = Add(u"SMS", u"IPM.SMStext", u"s", u"body", {{u"a", "d"}});
  // Flags of 0 open the message for reading only, and each way of changing it must then be refused
  // with MAPI_E_NO_ACCESS.
  IMessage* ro = OpenMessage(eid, 0);
  ASSERT_NE(nullptr, ro);
  LPUNKNOWN u = nullptr;
  LPATTACH a = nullptr;
  EXPECT_EQ(MAPI_E_NO_ACCESS, SetText(ro, PR_SUBJECT_W, u"x"));
  EXPECT_EQ(MAPI_E_NO_ACCESS, ro->DeleteAttach(0, 0, nullptr, 0));
  EXPECT_EQ(MAPI_E_NO_ACCESS, ro->SaveChanges(0));
  EXPECT_EQ(MAPI_E_NO_ACCESS, ro->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READWRITE, MAPI_MODIFY, &u));
  EXPECT_EQ(MAPI_E_NO_ACCESS, ro->OpenAttach(0, nullptr, MAPI_MODIFY, &a));
  ASSERT_EQ(S_OK, ro->OpenAttach(0, nullptr, 0, &a));
  // The read-only state carries over to an attachment opened without MAPI_MODIFY: asking it for a
  // writable stream fails too.
  EXPECT_EQ(MAPI_E_NO_ACCESS, a->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_MODIFY, &u));
  a->Release();
  ASSERT_EQ(S_OK, ro->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READ, 0, &u));
  IStream* st = static_cast<IStream*>(u);
  // A stream opened for reading answers with the storage error code, not the messaging one.
  EXPECT_EQ(STG_E_ACCESSDENIED, st->Write("xx", 2, nullptr));
  EXPECT_EQ(STG_E_ACCESSDENIED, st->Commit(0));
  st->Release();
  EXPECT_EQ(MAPI_E_NOT_FOUND, ro->OpenProperty(PR_CONTENT_RAW_BIN, &IID_IStream, STGM_READ, 0, &u));
  ro->Release();

  // A save without KEEP_OPEN_READWRITE ends writing through that object.
  IMessage* m = OpenMessage(eid, MAPI_MODIFY);
  // Write access alone does not create a missing property; that takes MAPI_CREATE, which
  // WriteStream passes.
  EXPECT_EQ(MAPI_E_NOT_FOUND, m->OpenProperty(PR_CONTENT_RAW_BIN, &IID_IStream, STGM_READWRITE, MAPI_MODIFY, &u));
  ASSERT_EQ(S_OK, SetText(m, PR_SUBJECT_W, u"one"));
  ASSERT_EQ(S_OK, m->SaveChanges(KEEP_OPEN_READWRITE));
  ASSERT_EQ(S_OK, SetText(m, PR_SUBJECT_W, u"two"));
  ASSERT_EQ(S_OK, m->SaveChanges(0));
  // The save just above lacked KEEP_OPEN_READWRITE, so this third subject is refused and "two" is
  // what the store keeps.
  EXPECT_EQ(MAPI_E_NO_ACCESS, SetText(m, PR_SUBJECT_W, u"three"));
  m->Release();
  m = OpenMessage(eid, 0);
  EXPECT_EQ(u"two", PropText(m, PR_SUBJECT_W));
  m->Release();
}

// SetProps judges values one by one: it answers S_OK, stores what it can, and lists refusals by
// their index in the input. Here the entry id at 0 and the object-typed value at 2 are refused,
// while the subject at 1 is set.
TEST_F(MsgStoreTest, ComputedAndUnknownPropertiesAreRefusedPerValue) {
  std::string eid = Add(u"Mail", u"IPM.Note", u"s", nullptr);
  IMessage* m = OpenMessage(eid);
  std::u16string subj = u"kept";
  SPropValue v[3] = {};
  v[0].ulPropTag = PR_ENTRYID;
  v[0].Value.bin.cb = 4;
  v[0].Value.bin.lpb = (LPBYTE) "abcd";
  v[1].ulPropTag = PR_SUBJECT_W;
  v[1].Value.lpszW = &subj[0];
  v[2].ulPropTag = PROP_TAG(PT_OBJECT, 0x6001);
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(S_OK, m->SetProps(3, v, &problems));
  ASSERT_NE(nullptr, problems);
  ASSERT_EQ(2u, problems->cProblem);
  EXPECT_EQ(0u, problems->aProblem[0].ulIndex);
  EXPECT_EQ(2u, problems->aProblem[1].ulIndex);
  MAPIFreeBuffer(problems);
  EXPECT_EQ(u"kept", PropText(m, PR_SUBJECT_W));
  // The binary content property is kept as bytes, embedded zeros included.
  std::string raw("\x01\x00\xff\x00", 4);
  ASSERT_EQ(S_OK, WriteStream(m, PR_CONTENT_RAW_BIN, raw, true));
  ASSERT_EQ(S_OK, m->SaveChanges(0));
  m->Release();
  m = OpenMessage(eid, 0);
  std::string got;
  ASSERT_TRUE(ReadStream(m, PR_CONTENT_RAW_BIN, &got));
  EXPECT_EQ(raw, got);
  m->Release();
}

// Both objects are opened at the same state of the message. The first save makes the second
// object's copy outdated, so its plain save fails and FORCE_SAVE is needed to overwrite.
TEST_F(MsgStoreTest, ASaveOverANewerChangeIsRefusedUnlessForced) {
  std::string eid = Add(u"SMS", u"IPM.SMStext", u"s", u"b");
  IMessage* first = OpenMessage(eid);
  IMessage* second = OpenMessage(eid);
  ASSERT_EQ(S_OK, SetText(first, PR_SUBJECT_W, u"first"));
  ASSERT_EQ(S_OK, first->SaveChanges(KEEP_OPEN_READWRITE));
  ASSERT_EQ(S_OK, SetText(second, PR_SUBJECT_W, u"second"));
  EXPECT_EQ(MAPI_E_OBJECT_CHANGED, second->SaveChanges(KEEP_OPEN_READWRITE));
  ASSERT_EQ(S_OK, second->SaveChanges(KEEP_OPEN_READWRITE | FORCE_SAVE));
  // The forced save brought this object up to date, so a plain save works again.
  ASSERT_EQ(S_OK, SetText(second, PR_SUBJECT_W, u"again"));
  EXPECT_EQ(S_OK, second->SaveChanges(0)) << "its own last save is the newest";
  first->Release();
  second->Release();
}

// Records what a sink was told, on which thread.
class RecordingSink : public IMAPIAdviseSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  // Only counts and does not delete, because the sinks live on the test's stack.
  ULONG Release() override { return --refs; }
  ULONG OnNotify(ULONG count, LPNOTIFICATION n) override {
    for (ULONG i = 0; i < count; ++i) {
      events.push_back(n[i].ulEventType);
      // The id is copied, since the notification's memory is not relied on after the call returns.
      ids.push_back(std::string((const char*)n[i].info.obj.lpEntryID, n[i].info.obj.cbEntryID));
      types.push_back(n[i].info.obj.ulObjType);
    }
    thread = GetCurrentThreadId();
    return 0;
  }
  // Starts at 1 for the test's own hold. Advise raises it to 2 and Unadvise brings it back to 1,
  // which the test checks.
  std::atomic<ULONG> refs{1};
  // Plain containers without a lock: this relies on OnNotify running on the same thread that reads
  // them, the very rule under test.
  std::vector<ULONG> events, types;
  std::vector<std::string> ids;
  DWORD thread = 0;
};

// Dispatches this thread's messages for up to ms.
void Pump(DWORD ms) {
  DWORD end = GetTickCount() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    DWORD now = GetTickCount();
    // The signed difference stays right when the tick count wraps: with end at 0x10 and now at
    // 0xFFFFFFF0, it gives 32 ms left. The test follows the drain, so queued messages are
    // dispatched even for ms of 0.
    if ((LONG)(end - now) <= 0) return;
    // Sleeps until a message arrives or the time is up. MWMO_INPUTAVAILABLE makes it return for
    // messages already in the queue, including ones seen earlier but not removed.
    MsgWaitForMultipleObjectsEx(0, nullptr, end - now, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

TEST_F(MsgStoreTest, SinksAreCalledOnTheAdvisingThreadWhenItDispatches) {
  RecordingSink all, createdOnly;
  ULONG c1 = 0, c2 = 0;
  // With no entry id given, the sink hears about both stores; the Mail message added near the end
  // reaches it too.
  ASSERT_EQ(S_OK, session_->Advise(0, nullptr, fnevObjectCreated | fnevObjectModified | fnevObjectMoved |
                                                   fnevObjectCopied, &all, &c1));
  ASSERT_EQ(S_OK, session_->Advise(0, nullptr, fnevObjectCreated, &createdOnly, &c2));
  EXPECT_EQ(2u, all.refs.load());
  std::string eid;
  // The changes are made on another thread, which also dispatches its own messages. If the events
  // had gone to that thread's queue, the sinks would have been called there.
  std::thread other([&] {
    eid = Add(u"SMS", u"IPM.SMStext", u"s", u"b");
    IMessage* m = OpenMessage(eid);
    SetText(m, PR_SUBJECT_W, u"t");
    m->SaveChanges(0);
    m->Release();
    Pump(50);  // the other thread's queue has nothing for these sinks
  });
  // eid is written by the other thread and captured by reference, so it may be read only after the
  // join.
  other.join();
  EXPECT_TRUE(all.events.empty()) << "nothing is called before this thread dispatches";
  Pump(300);
  // Add's save gives the created event and the later subject save the modified one, in that order.
  // createdOnly asked for the first kind alone and so gets one.
  ASSERT_EQ(2u, all.events.size());
  EXPECT_EQ(fnevObjectCreated, all.events[0]);
  EXPECT_EQ(fnevObjectModified, all.events[1]);
  EXPECT_EQ(eid, all.ids[0]);
  EXPECT_EQ((ULONG)MAPI_MESSAGE, all.types[0]);
  EXPECT_EQ(GetCurrentThreadId(), all.thread);
  ASSERT_EQ(1u, createdOnly.events.size());
  // After Unadvise the sink is let go and told nothing more.
  ASSERT_EQ(S_OK, session_->Unadvise(c2));
  EXPECT_EQ(MAPI_E_NOT_FOUND, session_->Unadvise(c2));
  EXPECT_EQ(1u, createdOnly.refs.load());
  Add(u"Mail", u"IPM.Note", u"s", u"b");
  Pump(300);
  // The new Mail message brings the remaining sink to 3 events, while the one let go stays at 1.
  EXPECT_EQ(3u, all.events.size());
  EXPECT_EQ(1u, createdOnly.events.size());
  ASSERT_EQ(S_OK, session_->Unadvise(c1));
}

TEST_F(MsgStoreTest, ObjectModelInitialisationIsCountedPerThread) {
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  // S_FALSE means already initialised in the same mode, yet it still counts and needs its own
  // CoUninitialize. The refused change of mode below does not count, so two calls balance this
  // thread.
  EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  // The mode belongs to a thread, so a new one may choose the apartment model while this one is
  // multithreaded.
  std::thread([] {
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  // Succeeds with the other mode only because the count has returned to zero.
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  CoUninitialize();
  // Logon needs the messaging system initialised.
  MAPIUninitialize();
  IMAPISession* s = nullptr;
  EXPECT_EQ(MAPI_E_NOT_INITIALIZED, MAPILogonEx(0, nullptr, nullptr, 0, &s));
  // Restores the count that SetUp made, so that TearDown's MAPIUninitialize still has its match.
  EXPECT_EQ(S_OK, MAPIInitialize(nullptr));
}

TEST_F(MsgStoreTest, ADamagedStoreFileIsRefusedNotRead) {
  Add(u"SMS", u"IPM.SMStext", u"s", u"b");
  std::string path = dir_ + "/msgstore/messages.qms";
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(nullptr, f);
  // Overwrites one byte inside the file and leaves the check sum alone. The session was opened
  // before the damage, so the refusal must come from the calls that follow.
  fseek(f, 40, SEEK_SET);
  fputc(0x5A, f);
  fclose(f);
  IMAPITable* t = nullptr;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, session_->GetMsgStoresTable(0, &t));
  EXPECT_EQ(nullptr, t);
  IMAPIFolder* inbox = nullptr;
  // A 16-byte id made by hand: four zero bytes, a four-letter tag and two little-endian numbers,
  // both 3. With the file damaged, the answer must be corrupt data, not a missing entry.
  std::string fake = std::string(4, '\0') + "QMSE" + std::string("\x03\0\0\0\x03\0\0\0", 8);
  ULONG type;
  EXPECT_EQ(MAPI_E_CORRUPT_DATA, session_->OpenEntry(16, (LPENTRYID)fake.data(), nullptr, 0, &type,
                                                     (LPUNKNOWN*)&inbox));
}

}  // namespace
