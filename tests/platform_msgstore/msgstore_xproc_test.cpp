// The message store across real processes: an arrival delivered by the device tool reaches
// a sink of this process through its queue, writers in several processes at once lose
// nothing, and the tool's listing shows what each message now holds.
#include <fstream>
#include <set>
#include <thread>

#include "msgstore_fixture.h"
#include "qnzplat/kernel.h"
#include "qnzplat/systime.h"
#include "qnzplat/window.h"

namespace {

// Each test changes the stores in a device directory through this process, the device tool, or
// both, then checks the outcome through MAPI calls or the tool's listing. Arrivals come back
// through this sink: OnNotify keeps the entry ids of created messages in arrival order, and the
// first test pumps window messages until the ids it expects are there. The sink lives on a test's
// stack, so AddRef and Release count nothing, and it must be unadvised before it goes out of
// scope.
class ArrivalSink : public IMAPIAdviseSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Entry ids are binary, so the string is built from pointer and length; a zero byte inside an id
  // does not cut it short.
  ULONG OnNotify(ULONG count, LPNOTIFICATION n) override {
    for (ULONG i = 0; i < count; ++i)
      if (n[i].ulEventType == fnevObjectCreated)
        created.push_back(std::string((const char*)n[i].info.obj.lpEntryID, n[i].info.obj.cbEntryID));
    return 0;
  }
  std::vector<std::string> created;
};

// The temporary stream closes at the end of its statement, so the data is on disk before the path
// is handed to another process.
std::string HostFile(const std::string& dir, const char* name, const std::string& data) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

TEST_F(MsgStoreTest, ADeliveredArrivalReachesASinkOfAnotherProcess) {
  ArrivalSink sink;
  ULONG conn = 0;
  ASSERT_EQ(S_OK, session_->Advise(0, nullptr, fnevObjectCreated | fnevObjectModified, &sink, &conn));
  std::string body = HostFile(dir_, "body.txt", "caf\xc3\xa9 text");
  std::string att = HostFile(dir_, "tool.exe", "MZ payload");
  std::string empty = HostFile(dir_, "empty.dat", "");
  // This process has read the store before the other one changes it.
  auto inboxCount = [&] {
    IMAPIFolder* inbox = Inbox(u"Mail");
    IMAPITable* t = nullptr;
    EXPECT_EQ(S_OK, inbox->GetContentsTable(0, &t));
    // Starts at a count that no check here expects, so a GetRowCount that leaves n alone cannot
    // pass.
    ULONG n = 99;
    t->GetRowCount(0, &n);
    t->Release();
    inbox->Release();
    return n;
  };
  // This message also raises a created event, so it takes sink.created[0] and the delivered one
  // takes [1].
  Add(u"Mail", u"IPM.Note", u"earlier", u"b");
  ASSERT_EQ(1u, inboxCount());
  std::string out;
  ASSERT_EQ(0, Tool("deliver '" + dir_ + "' mail --from Ann --subject Hello --body '" + body +
                        "' --attach-unnamed '" + empty + "' --attach '" + att + "'",
                    &out));
  std::string eid = DeliveredId(out);
  ASSERT_EQ(16u, eid.size()) << out;
  DWORD end = GetTickCount() + 10000;
  // The signed difference keeps the deadline right when the tick count wraps past zero.
  // Dispatching is what lets the sink run, so sleeping alone would not do.
  while (sink.created.size() < 2 && (LONG)(end - GetTickCount()) > 0) {
    MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  ASSERT_EQ(2u, sink.created.size());
  EXPECT_EQ(eid, sink.created[1]);
  EXPECT_EQ(2u, inboxCount());
  IMessage* m = OpenMessage(sink.created[1], 0);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(u"IPM.Note", PropText(m, PR_MESSAGE_CLASS_W));
  EXPECT_EQ(u"Hello", PropText(m, PR_SUBJECT_W));
  EXPECT_EQ(u"Ann", PropText(m, PR_SENDER_NAME_W));
  std::string text;
  ASSERT_TRUE(ReadStream(m, PR_BODY_W, &text));
  // The two UTF-8 bytes c3 a9 in the body file must come back as the one character U+00E9.
  EXPECT_EQ(Wide(u"caf\u00e9 text"), text);
  LPATTACH a = nullptr;
  // Attachments are numbered in command-line order: the unnamed empty file is 0 and tool.exe is 1.
  ASSERT_EQ(S_OK, m->OpenAttach(1, nullptr, 0, &a));
  EXPECT_EQ(u"tool.exe", PropText(a, PR_ATTACH_FILENAME_W));
  ASSERT_TRUE(ReadStream(a, PR_ATTACH_DATA_BIN, &text));
  EXPECT_EQ("MZ payload", text);
  a->Release();
  ASSERT_EQ(S_OK, m->OpenAttach(0, nullptr, 0, &a));
  // Starts true, so the check passes only if PropText reports the name as missing.
  bool named = true;
  PropText(a, PR_ATTACH_FILENAME_W, &named);
  EXPECT_FALSE(named);
  a->Release();
  m->Release();
  ASSERT_EQ(S_OK, session_->Unadvise(conn));
}

TEST_F(MsgStoreTest, WritersInSeveralProcessesLoseNothing) {
  std::string body = HostFile(dir_, "b.txt", "x");
  const int kWriters = 6;
  std::vector<std::thread> writers;
  // Sized before the threads start and never resized, so each thread can write its own element.
  // The -1 marks a writer that stored no exit code.
  std::vector<int> codes(kWriters, -1);
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      codes[i] = Tool("deliver '" + dir_ + "' sms --subject w" + std::to_string(i) + " --body '" + body + "'");
    });
  // This process writes meanwhile too.
  std::string mine = Add(u"SMS", u"IPM.SMStext", u"mine", u"b");
  // Both the exit codes and the inbox are complete only after every join.
  for (auto& t : writers) t.join();
  for (int c : codes) EXPECT_EQ(0, c);
  IMAPIFolder* inbox = Inbox(u"SMS");
  IMAPITable* t = nullptr;
  ASSERT_EQ(S_OK, inbox->GetContentsTable(0, &t));
  std::set<std::u16string> subjects;
  for (auto& row : AllRows(t)) {
    SRow r{0, (ULONG)row.size(), row.data()};
    subjects.insert(TextOf(Column(r, PR_SUBJECT_W)));
  }
  t->Release();
  inbox->Release();
  // Six tool subjects, w0 to w5, plus "mine" make seven different ones; a lost write would leave
  // fewer.
  EXPECT_EQ((size_t)kWriters + 1, subjects.size());
  EXPECT_TRUE(subjects.count(u"mine"));
}

TEST_F(MsgStoreTest, TheListingShowsWhatEachMessageNowHolds) {
  std::string eid = Add(u"SMS", u"IPM.SMStext", u"Hi", u"first body", {{nullptr, "abc"}, {u"e.txt", ""}});
  IMessage* m = OpenMessage(eid);
  // "cut" overwrites the first three characters of "first body" and the tail stays, giving "cutst
  // body": ten characters of two bytes, hence the 20 bytes listed below.
  ASSERT_EQ(S_OK, WriteStream(m, PR_BODY_W, Wide(u"cut"), false));
  ASSERT_EQ(S_OK, m->SaveChanges(0));
  m->Release();
  std::string out;
  ASSERT_EQ(0, Tool("messages '" + dir_ + "'", &out));
  EXPECT_NE(std::string::npos, out.find("store SMS\n")) << out;
  EXPECT_NE(std::string::npos, out.find("  folder Inbox: 1 messages\n")) << out;
  EXPECT_NE(std::string::npos, out.find("IPM.SMStext\n      subject: \"Hi\"\n      sender: \"Sender\"\n")) << out;
  EXPECT_NE(std::string::npos, out.find("body: 20 bytes \"cutst body\"")) << out;
  EXPECT_NE(std::string::npos, out.find("attachment 0 (no name) 3 bytes\n")) << out;
  EXPECT_NE(std::string::npos, out.find("attachment 1 \"e.txt\" 0 bytes\n")) << out;
  // Nothing was added to Mail, yet an empty store must still be listed with its Inbox.
  EXPECT_NE(std::string::npos, out.find("store Mail\n  folder Inbox: 0 messages\n")) << out;
}

}  // namespace
