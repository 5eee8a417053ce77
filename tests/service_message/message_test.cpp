// Message scanning against a real kvorn: messages delivered to the device's store by the
// device tool, scanned part by part, acted on, and read back from the store by the tool
// (another process, so only what was saved shows).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../engine_client/client_fixture.h"
#include "message/mapi_message.h"
#include "message/message_part_scan.h"
#include "krtengine_limits.h"
#include "message/message_scanner.h"
#include "qnzplat/wstr.h"

namespace {

// These 17 characters are the 17 bytes the raw body case looks for; as a wide body with its
// terminator they take (17 + 1) * 2 = 36 bytes.
const char16_t kReplacement[] = u"Removed: infected";

// Answers with the length written, or -1 for an id it has no text for. The two part formats take
// the part's name or kind first and the message's subject or sender second.
int Texts(void*, int id, WCHAR* out, int units) {
  const char16_t* t = id == kTextReplacedBody ? kReplacement
                      : id == kTextAttachmentPart ? u"%s in %s"
                      : id == kTextMessagePart ? u"%s from %s"
                                               : nullptr;
  if (!t) return -1;
  WStrCopyN(out, t, (size_t)units);
  return (int)WStrLen(out);
}

// Keeps what the scanner reports and steers nothing: with -1 from each callback the walk goes on
// to the next part, and the gate is not waited for. The tests here therefore run the scan on their
// own thread without a worker.
struct Recorder : MessageScanEvents {
  int BeginItem(const WCHAR*) override { return -1; }
  int BeginPart(int kind, const WCHAR*) override {
    parts.push_back(kind);
    return -1;
  }
  int CountInfection(const WCHAR*) override { return -1; }
  int CheckAbort() override { return -1; }
  void WaitScanGate() override {}
  void OnDetection(const MessagePartEvent& e) override { detections.push_back(e); }
  void OnEngineError(int value) override { errors.push_back(value); }
  void OnPartNotScannable(int kind, const WCHAR*, uint64_t bytes) override { unscannable.push_back({kind, bytes}); }
  std::vector<int> parts;
  std::vector<MessagePartEvent> detections;
  std::vector<int> errors;
  std::vector<std::pair<int, uint64_t>> unscannable;
};

// Two lower-case digits for each byte, high half first, so 0x0a gives "0a". This is the form in
// which the tool's listing is searched for an entry id.
std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) s += std::string{d[c >> 4], d[c & 15]};
  return s;
}

std::string Narrow(const WCHAR* w) { return PlatWideToUtf8(w); }

// Gives each test a running kvorn, an engine session and a MAPI session. Messages go in and are
// inspected through the tool's process, while the scan itself runs here, so a change that was made
// but not saved cannot pass for a success.
class MessageScanTest : public ClientDevice {
 protected:
  static void SetUpTestSuite() {
    ClientDevice::SetUpTestSuite();
    ASSERT_EQ(QnvApiBind(&qnv_), 0);
  }
  void SetUp() override {
    // The engine process has to run before a session to it can be opened.
    StartKvorn();
    session_ = qnv_.QnvOpen();
    ASSERT_NE(session_, nullptr);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &mapi_), S_OK);
  }
  void TearDown() override {
    // TearDown also runs when an assertion ended SetUp early, so each session is checked before it
    // is closed. The MAPI session goes before MAPIUninitialize, and both before the base class
    // takes the device down.
    if (mapi_) {
      mapi_->Logoff(0, 0, 0);
      mapi_->Release();
    }
    MAPIUninitialize();
    if (session_) qnv_.QnvClose(session_);
    ClientDevice::TearDown();
  }

  // Runs the device tool; its standard output.
  static std::string Tool(const std::string& args, int* status = nullptr) {
    // Without the variable the tool is looked for in the current directory. Its error output is
    // dropped, so a failure shows in the status and in whatever it printed before.
    const char* o = getenv("QNZ_OUT_DIR");
    const std::string cmd = "'" + std::string(o ? o : ".") + "/qnzdevice' " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // pclose answers with a wait status, not an exit code. When popen failed, or the tool was
    // ended by a signal, WIFEXITED is false and the caller gets -1, which differs from every exit
    // code.
    const int st = p ? pclose(p) : -1;
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
  }
  static std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // tool finds the whole file.
    std::ofstream(path, std::ios::binary) << bytes;
    // The quotes are for the shell: the result is pasted into the tool's command line as it
    // stands.
    return "'" + path + "'";
  }
  // Delivers a message; its entry id.
  std::string Deliver(const std::string& args) {
    int status = -1;
    const std::string out = Tool("deliver '" + dir_ + "' " + args, &status);
    EXPECT_EQ(status, 0) << out;
    std::string eid;
    // The marker is 10 characters long, and the hex digits right behind it are read in pairs up to
    // the first character that is no digit: "0a1b" gives the bytes 0x0a and 0x1b. Without the
    // marker the loop does not start and the id stays empty.
    const size_t at = out.find("delivered ");
    for (size_t i = at + 10; at != std::string::npos && i + 1 < out.size() && isxdigit((unsigned char)out[i]); i += 2)
      eid.push_back((char)strtol(out.substr(i, 2).c_str(), nullptr, 16));
    EXPECT_EQ(eid.size(), 16u);
    return eid;
  }
  // The tool's listing of one message: from its entry id up to the next message.
  std::string Listing(const std::string& eid) {
    const std::string all = Tool("messages '" + dir_ + "'");
    // The id stands somewhere inside the message's first line, so the start is moved back to the
    // beginning of that line.
    const size_t at = all.find(Hex(eid));
    if (at == std::string::npos) return "";
    const size_t line = all.rfind('\n', at);
    size_t end = all.find("\n  message", at);
    // The last message of a store has no next message, so the next store's heading ends it; with
    // neither, the listing runs to the end of the output.
    if (end == std::string::npos) end = all.find("\nstore", at);
    // The count end - line takes in the newline at end. When the id is on the very first line,
    // line is npos and the unsigned subtraction gives end + 1, which is the right count from
    // position 0.
    return all.substr(line == std::string::npos ? 0 : line + 1, end == std::string::npos ? std::string::npos : end - line);
  }
  // The caller owns the reference it gets and must release it; null means the entry could not be
  // opened.
  IMessage* Open(const std::string& eid, ULONG flags) {
    ULONG type = 0;
    LPUNKNOWN u = nullptr;
    if (FAILED(mapi_->OpenEntry((ULONG)eid.size(), (LPENTRYID)eid.data(), &IID_IMessage, flags, &type, &u))) return nullptr;
    return static_cast<IMessage*>(u);
  }
  // The context Reopen gets through its user pointer. It lives on Scan's stack and is declared
  // before the message object, so it outlasts it.
  struct Target {
    MessageScanTest* test;
    std::string eid;
    bool changeFirst;  // another writer saves the message first
  };
  static IMessage* Reopen(void* user) {
    auto* t = static_cast<Target*>(user);
    IMessage* m = t->test->Open(t->eid, MAPI_MODIFY);
    // The order makes the conflict: m is opened first, then a second object changes and saves the
    // same message. When the scanner later saves m, the store has moved on since m was opened.
    if (m && t->changeFirst) {
      IMessage* other = t->test->Open(t->eid, MAPI_MODIFY);
      SPropValue v{};
      v.ulPropTag = PR_SENDER_NAME_W;
      v.Value.lpszW = const_cast<WCHAR*>(u"someone else");
      EXPECT_EQ(other->SetProps(1, &v, nullptr), S_OK);
      EXPECT_EQ(other->SaveChanges(0), S_OK);
      other->Release();
    }
    return m;
  }
  // Opens the message read-only, loads it and scans it whole.
  int Scan(const std::string& eid, int action, Recorder* seen, uint64_t limit = kMessagePartMaxBytes,
           bool changeFirst = false, uint64_t idLength = 0) {
    // Flags 0 open the message for reading; write access is asked for in Reopen alone.
    IMessage* m = Open(eid, 0);
    EXPECT_NE(m, nullptr);
    // The same value the scan gives for an engine failure, so callers that expect -1 fail here
    // too.
    if (!m) return -4;
    Target target{this, eid, changeFirst};
    MapiMessage message(m, &MessageScanTest::Reopen, &target, limit);
    m->Release();
    EXPECT_EQ(message.Load(), 1);
    MessagePartScanner scanner(&qnv_, session_, seen, Texts, nullptr);
    std::string id = eid;
    // A length other than 0 pads the real id with 'x' or cuts it, which lets a test offer an id of
    // any length. The scanner is handed a pointer into this string, so the string has to stay
    // unchanged until ScanMessage returns.
    id.resize(idLength ? idLength : eid.size(), 'x');
    scanner.SetMessage(&message, reinterpret_cast<const uint8_t*>(id.data()), id.size());
    return scanner.ScanMessage(kScopeAll, action);
  }

  // Bound once for the suite, while the sessions below are opened anew for each test.
  static QnvApi qnv_;
  QnvSession* session_ = nullptr;
  IMAPISession* mapi_ = nullptr;
};
QnvApi MessageScanTest::qnv_;

// A piece of the standard test file that shows it is still in a message.
const char kTestFileMark[] = "ANTIVIRUS-TEST-FILE";
// The test file stands in the middle of other text, so a detection shows that the body is searched
// and not merely compared from its start.
const std::string kInfected = "Hello, see this: " + StandardTestFile() + " and a long tail after it";

TEST_F(MessageScanTest, InfectedBodyIsActedOnAndTheStoreShowsIt) {
  struct Case {
    const char* what;
    std::string args;
    // What the scanner is asked to do with an infected part: 1 reports, 2 deletes, 3 quarantines,
    // 4 cleans.
    int action;
    // The outcome the detection carries: 2 deleted, 7 reported, 6 quarantine refused, 3 clean
    // failed. For a message part the last two leave the content as it was.
    int result;
    bool replaced;      // the store holds the replacement afterwards
    const char* shows;  // what the store's listing then holds
  } cases[] = {
      {"sms body deleted", "sms --from Ann --subject Hi --body " + File("b1", kInfected), 2, 2, true,
       "\"Removed: infected\\0\""},
      {"mail body deleted, no subject", "mail --from Bob --body " + File("b2", kInfected), 2, 2, true,
       "\"Removed: infected\\0\""},
      {"sms text in the subject", "sms --from Cy --subject '" + kInfected + "'", 2, 2, true,
       "subject: \"Removed: infected\""},
      // Raw content is replaced by the text's bytes, kept binary.
      {"mail raw content deleted", "mail --subject Raw --raw-body " + File("b3", kInfected), 2, 2, true,
       "raw body: 17 bytes"},
      {"non-ASCII body, scanned as complete UTF-8", "mail --subject U --body " +
       File("b7", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x82\xac " + kInfected), 2, 2, true,
       "\"Removed: infected\\0\""},
      {"reported only", "sms --subject R --body " + File("b4", kInfected), 1, 7, false, kTestFileMark},
      {"quarantine refused", "sms --subject Q --body " + File("b5", kInfected), 3, 6, false, kTestFileMark},
      {"clean failed", "mail --subject C --body " + File("b6", kInfected), 4, 3, false, kTestFileMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string eid = Deliver(c.args);
    Recorder seen;
    // -1 means the walk reached its end. It says nothing about the action: the refused quarantine
    // and the failed clean give it too, and their outcome is in the detection.
    EXPECT_EQ(Scan(eid, c.action, &seen), -1);
    ASSERT_EQ(seen.detections.size(), 1u);
    const MessagePartEvent& e = seen.detections[0];
    EXPECT_EQ(e.detection.actionResult, c.result);
    EXPECT_EQ(e.detection.infectionType, 3);
    // The attachment name is empty because the infected part is a body or a subject.
    EXPECT_EQ(Narrow(e.attachName), "");
    EXPECT_EQ(e.ref.entryIdLength, 16u);
    EXPECT_EQ(std::string((const char*)e.ref.entryId, 16), eid);
    const std::string listing = Listing(eid);
    EXPECT_NE(listing.find(c.shows), std::string::npos) << listing;
    // Finding the replacement is not enough, as the old text might still stand beside it, so the
    // test file's mark must be gone as well.
    if (c.replaced) {
      EXPECT_EQ(listing.find(kTestFileMark), std::string::npos) << listing;
    }
    // Scanned again, what the store now holds is clean only when it was replaced.
    Recorder again;
    // Action 1 changes nothing, so this scan is a pure check of what was saved: no detection after
    // a replacement, the same single one otherwise.
    EXPECT_EQ(Scan(eid, 1, &again), -1);
    EXPECT_EQ(again.detections.size(), c.replaced ? 0u : 1u);
  }
}

TEST_F(MessageScanTest, ShorterReplacementLeavesNoTailOfTheOldBody) {
  // The tail makes the old body far longer than its replacement, so writing over the start without
  // cutting the stream would leave hundreds of units behind.
  const std::string eid = Deliver("mail --subject T --body " + File("tail", kInfected + std::string(500, 'x')));
  Recorder seen;
  ASSERT_EQ(Scan(eid, 2, &seen), -1);
  ASSERT_EQ(seen.detections.size(), 1u);
  IMessage* m = Open(eid, 0);
  ASSERT_NE(m, nullptr);
  LPUNKNOWN u = nullptr;
  ASSERT_EQ(m->OpenProperty(PR_BODY_W, &IID_IStream, STGM_READ, 0, &u), S_OK);
  auto* s = static_cast<IStream*>(u);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  // The size comes from the stream of a newly opened message, so it is the saved one: 18 units of
  // two bytes, 36 in all.
  EXPECT_EQ(st.cbSize.QuadPart, (WStrLen(kReplacement) + 1) * 2) << "the text and its terminator, nothing behind";
  s->Release();
  m->Release();
}

TEST_F(MessageScanTest, AttachmentsBehindNamelessAndEmptyOnesAreScannedAndDeleted) {
  const std::string eid = Deliver("mail --subject Att --body " + File("clean", "nothing here") + " --attach-unnamed " +
                                  File("noname", "plain") + " --attach " + File("empty.txt", "") + " --attach " +
                                  File("bad.com", StandardTestFile()) + " --attach " + File("after.txt", "fine"));
  Recorder seen;
  EXPECT_EQ(Scan(eid, 2, &seen), -1);
  // The unnamed and the empty attachment are passed over without a BeginPart, yet they must not
  // end the walk or shift it: bad.com behind them is still found, and after.txt is reached
  // although bad.com was deleted in between.
  EXPECT_EQ(seen.parts, (std::vector<int>{kPartBody, kPartAttachment, kPartAttachment}))
      << "the body, bad.com and after.txt";
  ASSERT_EQ(seen.detections.size(), 1u);
  const MessagePartEvent& e = seen.detections[0];
  EXPECT_EQ(Narrow(e.attachName), "bad.com");
  EXPECT_EQ(e.detection.actionResult, 2);
  // Built from the format "%s in %s" with the attachment's name and the message's subject.
  EXPECT_EQ(Narrow(e.detection.path), "bad.com in Att");
  const std::string listing = Listing(eid);
  EXPECT_EQ(listing.find("bad.com"), std::string::npos) << listing;
  // The deletion must hit bad.com and nothing else, so its neighbours on both sides are looked
  // for, those that were not scanned included.
  EXPECT_NE(listing.find("after.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("empty.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("(no name)"), std::string::npos) << listing;
}

TEST_F(MessageScanTest, FailedSaveIsReportedAsAFailedAction) {
  struct Case {
    const char* what;
    std::string args;
    int action;
    int result;
    const char* still;  // the infected part in the store's listing
  } cases[] = {
      {"body delete", "sms --subject S --body " + File("s1", kInfected), 2, 4, kTestFileMark},
      {"attachment delete", "mail --subject S --attach " + File("bad2.com", StandardTestFile()), 2, 4,
       "\"bad2.com\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string eid = Deliver(c.args);
    Recorder seen;
    // The last argument lets another writer save first, so the scanner's own save is the one that
    // fails. The walk still ends with -1; the failure shows as result 4 in the detection.
    EXPECT_EQ(Scan(eid, c.action, &seen, kMessagePartMaxBytes, true), -1);
    ASSERT_EQ(seen.detections.size(), 1u);
    EXPECT_EQ(seen.detections[0].detection.actionResult, c.result);
    EXPECT_NE(Listing(eid).find(c.still), std::string::npos) << "the infected part is still there";
  }
}

TEST_F(MessageScanTest, PartsBeyondTheBoundAreNotScannableAndTheRestIsScanned) {
  // 5000 characters are 10000 bytes as a wide body and 5000 bytes as an attachment, both above the
  // bound of 4096 used here, while the test file behind them is well below it.
  const std::string big(5000, 'z');
  const std::string eid = Deliver("mail --subject Big --body " + File("bigbody", big) + " --attach " +
                                  File("big.bin", big) + " --attach " + File("bad3.com", StandardTestFile()));
  Recorder seen;
  EXPECT_EQ(Scan(eid, 1, &seen, 4096), -1);
  ASSERT_EQ(seen.unscannable.size(), 2u);
  EXPECT_EQ(seen.unscannable[0].first, kPartBody);
  // The event carries the part's full size, 10000 bytes here, and not the bound or the number of
  // bytes read.
  EXPECT_EQ(seen.unscannable[0].second, 2 * big.size()) << "the body stream is UTF-16";
  EXPECT_EQ(seen.unscannable[1], (std::pair<int, uint64_t>{kPartAttachment, big.size()}));
  ASSERT_EQ(seen.detections.size(), 1u);
  EXPECT_EQ(Narrow(seen.detections[0].attachName), "bad3.com");
}

TEST_F(MessageScanTest, AnEntryIdTooLongToKeepLeavesTheDetectionWithoutAReference) {
  const std::string eid = Deliver("sms --subject L --body " + File("long", kInfected));
  // The longest id that fits is kept whole; one byte more gives length 0 and not a shortened id,
  // which could name a different message.
  struct Case {
    uint64_t length;
    uint32_t kept;
  } cases[] = {{kMessageEntryIdBytes, kMessageEntryIdBytes}, {kMessageEntryIdBytes + 1, 0}};
  for (const Case& c : cases) {
    Recorder seen;
    // Action 1 leaves the message infected, so the second case finds the same body again.
    EXPECT_EQ(Scan(eid, 1, &seen, kMessagePartMaxBytes, false, c.length), -1);
    ASSERT_EQ(seen.detections.size(), 1u);
    EXPECT_EQ(seen.detections[0].ref.entryIdLength, c.kept) << c.length;
  }
}

TEST_F(MessageScanTest, EngineFailureEndsTheWalkWithAnErrorEvent) {
  const std::string eid = Deliver("mail --subject E --body " + File("e", "clean text") + " --attach " +
                                  File("bad4.com", StandardTestFile()));
  // The engine goes down after the session was opened and the message delivered, so the failure
  // comes in the middle of scanning the first part.
  KillKvorn();
  Recorder seen;
  EXPECT_EQ(Scan(eid, 2, &seen), -4);
  // BeginPart is told before the engine is asked, so the failed body is in the list. The infected
  // attachment behind it is not begun: the walk stops with -4 and exactly one error event.
  EXPECT_EQ(seen.parts, std::vector<int>{kPartBody}) << "nothing after the failed part";
  EXPECT_EQ(seen.errors.size(), 1u);
  EXPECT_TRUE(seen.detections.empty());
}

TEST(MessageTexts, FormattingIsBoundedAndReferencesAreExact) {
  struct Case {
    const char16_t* format;
    int units;
    const char* want;
  } cases[] = {
      {u"%s from %s", 64, "subject from sender"},
      {u"%s from %s", 10, "subject f"},
      {u"%s %s %s", 64, "subject sender %s"},
      {u"100%", 64, "100%"},
      {u"", 64, ""},
  };
  // The unit count includes the terminator: 10 units hold the nine characters of "subject f". A
  // third %s has no value left and is copied as it is, as is a lone % at the end.
  for (const Case& c : cases) {
    WCHAR out[64];
    MessageFormatTwo(out, c.units, c.format, u"subject", u"sender");
    EXPECT_EQ(PlatWideToUtf8(out), c.want);
  }
  // Both start zeroed, so the ids differ in their last byte at first and then not at all; after
  // that the attachment number alone makes the two unequal.
  MessageRef a{}, b{};
  a.entryIdLength = b.entryIdLength = 3;
  memcpy(a.entryId, "abc", 3);
  memcpy(b.entryId, "abd", 3);
  EXPECT_FALSE(MessageRef::Equals(&a, &b));
  b.entryId[2] = 'c';
  EXPECT_TRUE(MessageRef::Equals(&a, &b));
  b.attachNumber = 1;
  EXPECT_FALSE(MessageRef::Equals(&a, &b));
}

// What the message scanner reports through its callback, and the records fetched.
struct ScannerEvents {
  struct Seen {
    void* requester;
    int code;
    int value;
  };
  // Called on the scanner's worker thread while the test thread reads, so every access to seen
  // takes the lock.
  static void Routine(void* user, void* requester, int code, int value) {
    auto* self = static_cast<ScannerEvents*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    self->seen.push_back({requester, code, value});
  }
  // Hands out a copy, so the caller can walk it while the worker adds further events.
  std::vector<Seen> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
  // Fetches records as the main thread does until done holds (or 20 s passed); fetch false
  // leaves every record where it is.
  bool Until(AVMessageScanner* scanner, const std::function<bool(const std::vector<Seen>&)>& done, bool fetch = true) {
    // Gives up after 20 seconds with false, so a worker that hangs fails the test and does not
    // block it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      // Shared by all calls, so no two threads may be in Until at once.
      static MessageScanEvent e;
      while (fetch && scanner->GetLastEvent(&e)) records.push_back(e);
      // Asked after the records were fetched, so a condition may look at them too. One that is
      // true at once makes Until a single fetching round, which some tests use just for that.
      if (done(Events())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The value is not compared: callers wait for the kind of event first and then check what it
  // said.
  static bool Has(const std::vector<Seen>& events, void* requester, int code) {
    for (const Seen& e : events)
      if (e.requester == requester && e.code == code) return true;
    return false;
  }
  std::mutex lock;
  std::vector<Seen> seen;
  // Filled and cleared on the test's thread alone, so it needs no lock.
  std::vector<MessageScanEvent> records;
};

std::string RecordEntryId(const MessageScanEvent& e) {
  return std::string((const char*)e.ref.entryId, e.ref.entryIdLength);
}

// The common library with the battery's answer set by the test.
int g_batteryLow = 0;
// The worker asks through the function table, so a test sets the global before it makes its
// request.
int FakeBatteryLow(int, int* low) {
  *low = g_batteryLow;
  return 0;
}

// Parts above this are not read by the scanners of these tests.
constexpr uint64_t kTestPartLimit = 64 * 1024;

// Adds a running AVMessageScanner to the engine and MAPI sessions. Its worker scans arriving
// messages by itself and takes requests; the tests follow it through callback events and through
// the records they fetch.
class MessageScannerTest : public MessageScanTest {
 protected:
  static void SetUpTestSuite() {
    MessageScanTest::SetUpTestSuite();
    ASSERT_EQ(CmnApiBind(&api_), 0);
    ASSERT_EQ(api_.CmnInit(), 0);
    // Comes after the bind, which fills the table, and before any scanner starts using it.
    api_.CmnIsBatteryLow = &FakeBatteryLow;
  }
  static void TearDownTestSuite() {
    api_.CmnTerm();
    CmnApiUnbind(&api_);
    MessageScanTest::TearDownTestSuite();
  }
  void SetUp() override {
    g_batteryLow = 0;
    MessageScanTest::SetUp();
    // Callback, cookie and texts are in place before Start, because from then on the worker may
    // scan an arrival and report it at any moment.
    scanner_.SetCallback(&ScannerEvents::Routine, &events_);
    scanner_.SetCookie(receipt());
    scanner_.SetTextSource(Texts, nullptr);
    ASSERT_EQ(scanner_.Start(nullptr), 1);
  }
  void TearDown() override {
    // The worker is stopped before the base class closes the engine and the MAPI session.
    scanner_.Stop();
    MessageScanTest::TearDown();
  }
  // The address serves as a mark to compare with and must not be used as an object: behind it is
  // an int. Events of arrival scans, and the detections of silent message requests, name it as
  // their requester.
  AVRealTimeMsgScan* receipt() { return reinterpret_cast<AVRealTimeMsgScan*>(&receiptTag_); }
  // Clears what was seen so far.
  void Forget() {
    // Records belong to the test's thread and are cleared without the lock; the seen events are
    // shared with the worker and need it.
    events_.records.clear();
    std::lock_guard<std::mutex> hold(events_.lock);
    events_.seen.clear();
  }
  // The events one requester heard, as "code:value " in order.
  std::string Heard(void* requester) {
    // A walk that reported one infected part reads "12:0 0:7 13:2 ". Events of other requesters
    // are left out, so an arrival scan in between does not disturb the comparison.
    std::string text;
    for (const auto& seen : events_.Events())
      if (seen.requester == requester) text += std::to_string(seen.code) + ":" + std::to_string(seen.value) + " ";
    return text;
  }
  // Delivers a message and waits until its arrival scan is over (a request is only taken
  // once the worker is idle again); its entry id.
  std::string DeliverAndSettle(const std::string& args, const char16_t* subject) {
    const std::string eid = Deliver(args);
    // The status naming the subject shows that the worker has come to this message. The comparison
    // covers the subject's length, so the status text may go on behind it.
    EXPECT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>&) {
      MessageScanStatus status{};
      scanner_.GetStatus(&status);
      return WStrNCmp(status.messageText, subject, WStrLen(subject)) == 0;
    }));
    // A zeroed reference gives the worker nothing to scan, and settle_ as the requester keeps the
    // answer apart from those a test waits for under requester_.
    MessageRef none{};
    EXPECT_EQ(scanner_.RequestMessageScan(&none, &settle_, 0, 1), 0);
    EXPECT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
      return ScannerEvents::Has(seen, &settle_, 11);
    }));
    return eid;
  }

  static CmnApi api_;
  int receiptTag_ = 0;
  int requester_ = 0;
  int settle_ = 0;
  // Declared before the scanner and so destroyed after it: a callback during the scanner's
  // destruction still finds the recorder alive.
  ScannerEvents events_;
  AVMessageScanner scanner_{&api_, kTestPartLimit};
};
CmnApi MessageScannerTest::api_;

TEST_F(MessageScannerTest, ArrivingMessageIsScannedInItsReceiptScopeAndActedOn) {
  scanner_.SetAutoAction(2);
  // The receipt flag left unread scans attachments only: the infected body stays.
  const std::string eid = Deliver("sms --from Ann --subject Arrived --body " + File("ab", kInfected) + " --attach " +
                                  File("arrived.com", StandardTestFile()));
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>&) { return !events_.records.empty(); }));
  // The deletion is a change of the message: its own arrival scan finds nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The condition holds at once, so this just fetches whatever came in during the pause. A second
  // record would then show in the count below.
  events_.Until(&scanner_, [](const std::vector<ScannerEvents::Seen>&) { return true; });
  ASSERT_EQ(events_.records.size(), 1u);
  const MessageScanEvent& e = events_.records[0];
  EXPECT_EQ(e.actionResult, 2);
  // text[3] holds the attachment's name and text[0] the path made from the text source.
  EXPECT_EQ(Narrow(e.text[3]), "arrived.com");
  EXPECT_EQ(RecordEntryId(e), eid);
  for (const auto& seen : events_.Events()) {
    EXPECT_EQ(seen.requester, receipt());
    EXPECT_EQ(seen.code, 0) << "arrival scans make no start or end";
  }
  const std::string listing = Listing(eid);
  EXPECT_EQ(listing.find("arrived.com"), std::string::npos) << listing;
  EXPECT_NE(listing.find(kTestFileMark), std::string::npos) << "the body was not in scope: " << listing;
}

TEST_F(MessageScannerTest, StoreWalkReportsEveryInfectedMessageOfEveryStore) {
  // With deletion set, the arrival scans would remove the attachments before the walk could find
  // them.
  scanner_.SetAutoAction(0);  // arrivals are only reported
  const std::string sms = Deliver("sms --subject W1 --attach " + File("w1.com", StandardTestFile()));
  const std::string mail = Deliver("mail --subject W2 --attach " + File("w2.com", StandardTestFile()));
  const std::string clean = Deliver("mail --subject W3 --attach " + File("w3.txt", "nothing"));
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>&) { return events_.records.size() >= 2; }));
  // The arrival scans reported the same messages, so their records must go, or the ids below would
  // be found without any walk.
  events_.records.clear();
  ASSERT_EQ(scanner_.RequestStoreScan(0, 0, 1, &requester_), 0);
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
    return ScannerEvents::Has(seen, &requester_, 13);
  }));
  // Event 12 tells the start and 13 the end of a store walk. The value of 13 is 2 for completed, 3
  // for aborted and 4 for failed.
  int started = 0, ended = -1;
  for (const auto& seen : events_.Events())
    if (seen.requester == &requester_) {
      if (seen.code == 12) ++started;
      if (seen.code == 13) ended = seen.value;
    }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ended, 2) << "completed";
  std::vector<std::string> ids;
  for (const MessageScanEvent& e : events_.records) {
    EXPECT_EQ(e.actionResult, 7) << "reported";
    ids.push_back(RecordEntryId(e));
  }
  // The ids are searched for and not compared by position, so the order in which the stores are
  // walked does not matter.
  EXPECT_NE(std::find(ids.begin(), ids.end(), sms), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), mail), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), clean), ids.end());
  MessageScanStatus status{};
  scanner_.GetStatus(&status);
  EXPECT_GE(status.messages, 3);
  EXPECT_EQ(status.bodies, 0) << "the demand flag left unread scans attachments only";
}

TEST_F(MessageScannerTest, SingleMessageRequestsTellTheirRequesterAndSilentOnesStillReportDetections) {
  // The infected part is the body, which an arrival scan leaves alone here, so each request below
  // finds it anew.
  const std::string eid = Deliver("sms --subject One --body " + File("one", kInfected));
  ASSERT_TRUE(events_.Until(&scanner_, [](const std::vector<ScannerEvents::Seen>&) { return true; }));
  struct Case {
    const char* what;
    bool silent;
    uint32_t idLength;
    int detections;
    // -1 stands for the silent request, which gets no event 11 at all. With no reference there is
    // nothing to open, and the request ends as failed with 4.
    int result;  // of event 11
  } cases[] = {
      {"told", false, 16, 1, 2},
      {"silent", true, 16, 1, -1},
      {"no reference", false, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_.records.clear();
    {
      std::lock_guard<std::mutex> hold(events_.lock);
      events_.seen.clear();
    }
    MessageRef ref{};
    ref.partKind = kPartBody;
    ref.entryIdLength = c.idLength;
    // The bytes are the same in every case; in the last one the length of 0 alone makes the
    // reference empty.
    memcpy(ref.entryId, eid.data(), eid.size());
    // A null requester makes a message request silent. Its detection is still reported, under the
    // receipt's mark.
    void* requester = c.silent ? nullptr : &requester_;
    ASSERT_EQ(scanner_.RequestMessageScan(&ref, requester, 0, 1), 0);
    // A silent request tells no end, so the fetched record is the one sign that it was carried
    // out.
    if (c.silent) {
      ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>&) {
        return (int)events_.records.size() >= c.detections;
      }));
    } else {
      ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
        return ScannerEvents::Has(seen, requester, 11);
      }));
    }
    EXPECT_EQ((int)events_.records.size(), c.detections);
    for (const auto& seen : events_.Events()) {
      EXPECT_NE(seen.requester, nullptr) << "every event names a requester";
      if (c.silent) {
        EXPECT_EQ(seen.code, 0);
        EXPECT_EQ(seen.requester, receipt());
      }
      if (seen.code == 11) {
        EXPECT_EQ(seen.value, c.result);
      }
    }
  }
}

TEST_F(MessageScannerTest, StopEndsAWorkerWaitingForItsRecordToBeFetched) {
  scanner_.SetAutoAction(0);
  Deliver("sms --subject S1 --attach " + File("s1.com", StandardTestFile()));
  Deliver("sms --subject S2 --attach " + File("s2.com", StandardTestFile()));
  // Nobody fetches: the worker holds the first record and waits to hand over the next.
  ASSERT_TRUE(events_.Until(
      &scanner_, [](const std::vector<ScannerEvents::Seen>& seen) { return !seen.empty(); }, false));
  // Time for the worker to finish the first message and run into the wait with the second; the
  // pause gives no event to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = std::chrono::steady_clock::now();
  scanner_.Stop();
  // The bound shows that Stop wakes the worker from its wait for a fetch that nobody will make.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_FALSE(scanner_.IsRunning());
  MessageRef ref{};
  // A stopped scanner refuses requests with 3, the same answer a busy one gives. TearDown calls
  // Stop once more, so a second Stop has to do no harm.
  EXPECT_EQ(scanner_.RequestMessageScan(&ref, &requester_, 0, 1), 3);
  EXPECT_EQ(scanner_.RequestStoreScan(0, 0, 1, &requester_), 3);
}

TEST_F(MessageScannerTest, StoreWalkRequestsWhileOneRunsAreRefusedUnlessBothAreSilent) {
  scanner_.SetAutoAction(0);
  Deliver("mail --subject G --attach " + File("g.txt", "plain"));
  // Its arrival scan began; a request taken after it tells that it is over (a gate held
  // during an arrival scan would keep every request from being taken).
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>&) {
    MessageScanStatus status{};
    scanner_.GetStatus(&status);
    return status.messageText[0] == u'G';
  }));
  MessageRef none{};
  ASSERT_EQ(scanner_.RequestMessageScan(&none, &requester_, 0, 1), 0);
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
    return ScannerEvents::Has(seen, &requester_, 11);
  }));
  // Resetting this named event holds the worker before a part, and setting it lets the worker go
  // on. That gives the test a walk which cannot finish until it is told to.
  HANDLE gate = OpenEventW(EVENT_ALL_ACCESS, FALSE, KRT_SCAN_GATE_NAME);
  ASSERT_NE(gate, nullptr);
  // Just their addresses matter, as marks for the two walks. A silent walk also tells its
  // requester the end, so both cases can wait for event 13.
  int first = 0, second = 0;
  struct Case {
    const char* what;
    int firstSilent, secondSilent;
    int secondAnswer;
    int firstResult, secondResult;  // -1: not asked to end
  } cases[] = {
      {"told walk, told request refused; abort", 0, 0, 3, 3, -1},
      {"silent walk replaced by a silent one", 1, 1, 0, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> hold(events_.lock);
      events_.seen.clear();
    }
    // Closed before the first request: otherwise a short walk could be over before the second one
    // is made, and there would be nothing to refuse or replace.
    ResetEvent(gate);  // the worker waits before its first part
    ASSERT_EQ(scanner_.RequestStoreScan(c.firstSilent, 0, 1, &first), 0);
    EXPECT_EQ(scanner_.RequestStoreScan(c.secondSilent, 0, 1, &second), c.secondAnswer);
    // In the refused case the first walk is aborted by hand and ends with 3. In the silent case
    // the second request does that itself: the first walk ends with 3 and the second runs to its
    // end with 2.
    if (c.secondAnswer != 0) {
      EXPECT_EQ(scanner_.AbortStoreScan(), 0);
    }
    SetEvent(gate);
    ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
      return ScannerEvents::Has(seen, &first, 13) && (c.secondResult < 0 || ScannerEvents::Has(seen, &second, 13));
    }));
    for (const auto& seen : events_.Events()) {
      if (seen.code == 13) {
        EXPECT_EQ(seen.value, seen.requester == &first ? c.firstResult : c.secondResult);
      }
    }
  }
  CloseHandle(gate);
}

TEST_F(MessageScannerTest, APartTooLargeToReadReachesTheRequesterAsAnErrorAndTheWalkGoesOn) {
  scanner_.SetAutoAction(0);
  // The first attachment is 65537 bytes, one more than these scanners read, and the infected one
  // comes behind it.
  const std::string eid = DeliverAndSettle("mail --subject Huge --attach " +
                                               File("huge.bin", std::string(kTestPartLimit + 1, 'h')) + " --attach " +
                                               File("after.com", StandardTestFile()),
                                           u"Huge");
  struct Case {
    const char* what;
    int silent;
    bool error;  // event 14 reaches the requester
  } cases[] = {{"told", 0, true}, {"silent", 1, false}};
  // Both walks meet the same message because nothing is deleted. The silent one keeps back just
  // the error event 14; the detection and the end are told in both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    ASSERT_EQ(scanner_.RequestStoreScan(c.silent, 0, 1, &requester_), 0);
    ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
      return ScannerEvents::Has(seen, &requester_, 13);
    }));
    const std::string heard = Heard(&requester_);
    EXPECT_EQ(heard.find("14:" + std::to_string(KRT_SCAN_ERROR_FILE) + " ") != std::string::npos, c.error) << heard;
    EXPECT_NE(heard.find("0:7 "), std::string::npos) << "the attachment after it was scanned: " << heard;
    EXPECT_NE(heard.find("13:2 "), std::string::npos) << "the walk completed: " << heard;
    bool found = false;
    for (const MessageScanEvent& e : events_.records) found = found || RecordEntryId(e) == eid;
    EXPECT_TRUE(found);
  }
}

TEST_F(MessageScannerTest, LowBatteryAbortsOnlyRequestsThatCheckIt) {
  scanner_.SetAutoAction(0);
  const std::string eid =
      DeliverAndSettle("sms --subject Batt --body " + File("batt", kInfected) + " --attach " +
                           File("batt.com", StandardTestFile()),
                       u"Batt");
  // Checking and a low battery are both needed to abort: with either one at 0 the scan completes
  // with 2. Walks tell it in event 13 and message requests in event 11.
  struct Case {
    const char* what;
    bool store;
    int batteryCheck, low;
    int endCode, result;
  } cases[] = {
      {"walk, low battery", true, 1, 1, 13, 3},  {"walk, battery not checked", true, 0, 1, 13, 2},
      {"walk, battery fine", true, 1, 0, 13, 2}, {"message, low battery", false, 1, 1, 11, 3},
      {"message, not checked", false, 0, 1, 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    // Set before the request, as the worker may ask for the battery as soon as it takes it.
    g_batteryLow = c.low;
    MessageRef ref{};
    ref.partKind = kPartBody;
    ref.entryIdLength = (uint32_t)eid.size();
    memcpy(ref.entryId, eid.data(), eid.size());
    const int answer = c.store ? scanner_.RequestStoreScan(0, c.batteryCheck, 1, &requester_)
                               : scanner_.RequestMessageScan(&ref, &requester_, c.batteryCheck, 1);
    ASSERT_EQ(answer, 0);
    ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
      return ScannerEvents::Has(seen, &requester_, c.endCode);
    }));
    const std::string heard = Heard(&requester_);
    EXPECT_NE(heard.find(std::to_string(c.endCode) + ":" + std::to_string(c.result) + " "), std::string::npos)
        << heard;
    // Stopped at the first check, before any part; else this message's infected part is found.
    bool found = false;
    for (const MessageScanEvent& e : events_.records) found = found || RecordEntryId(e) == eid;
    // Result 3 goes with no record at all, so the abort came before the infected part and not
    // after it.
    EXPECT_EQ(found, c.result != 3) << heard;
    if (c.result == 3) {
      EXPECT_TRUE(events_.records.empty()) << heard;
    }
  }
  g_batteryLow = 0;
}

TEST_F(MessageScannerTest, AWorkerLateForStartIsStoppedNotLeftRunning) {
  ScannerEvents late;
  // No wait at all: the worker has nearly always not yet logged on and opened its engine
  // session when Start gives up; one that made it is stopped and another tried.
  std::unique_ptr<AVMessageScanner> scanner;
  // Whether a worker is ready in time is a race, so up to 50 scanners are tried. One whose Start
  // succeeded is destroyed at the end of its round, and the first that gave up is kept.
  for (int attempt = 0; attempt < 50 && !scanner; ++attempt) {
    auto one = std::make_unique<AVMessageScanner>(&api_, kTestPartLimit, 0);
    one->SetCallback(&ScannerEvents::Routine, &late);
    one->SetCookie(receipt());
    if (one->Start(nullptr) == 0) scanner = std::move(one);
  }
  ASSERT_TRUE(scanner) << "Start never gave up";
  EXPECT_FALSE(scanner->IsRunning());
  MessageRef none{};
  // To its callers a scanner that gave up is like one that was stopped: both kinds of request are
  // refused with 3.
  EXPECT_EQ(scanner->RequestMessageScan(&none, &requester_, 0, 1), 3);
  EXPECT_EQ(scanner->RequestStoreScan(0, 0, 1, &requester_), 3);
  // An arrival the worker would have scanned: the fixture's scanner reports it, this one not.
  Deliver("sms --subject Late --attach " + File("late.com", StandardTestFile()));
  // The record from the fixture's scanner proves that the arrival was announced, so the silence of
  // the late one means something. The pause then gives a leftover worker time to betray itself.
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>&) { return !events_.records.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(late.Events().empty());
  // Destroying the scanner must not bring out any event either; late was declared first and is
  // still there to catch one.
  scanner.reset();
  EXPECT_TRUE(late.Events().empty());
}

TEST_F(MessageScannerTest, APendingSilentWalkReplacedByAToldOneEndsForItsRequester) {
  scanner_.SetAutoAction(0);
  const std::string eid = DeliverAndSettle("mail --subject Hold --attach " + File("hold.txt", "plain"), u"Hold");
  HANDLE gate = OpenEventW(EVENT_ALL_ACCESS, FALSE, KRT_SCAN_GATE_NAME);
  ASSERT_NE(gate, nullptr);
  Forget();
  // The worker takes a message request and waits at the gate: the walks stay pending.
  ResetEvent(gate);
  MessageRef ref{};
  ref.partKind = kPartBody;
  ref.entryIdLength = (uint32_t)eid.size();
  memcpy(ref.entryId, eid.data(), eid.size());
  // This request occupies the worker at the closed gate, so the walks asked for next are waiting
  // and not yet running.
  ASSERT_EQ(scanner_.RequestMessageScan(&ref, &settle_, 0, 1), 0);
  int silent = 0, told = 0;
  // Three walks meet in the one waiting place: the silent one takes it, the told one pushes it
  // out, and the last silent one is refused and leaves the told one in place.
  ASSERT_EQ(scanner_.RequestStoreScan(1, 0, 1, &silent), 0);
  EXPECT_EQ(scanner_.RequestStoreScan(0, 0, 1, &told), 0) << "a told walk replaces a pending silent one";
  EXPECT_EQ(scanner_.RequestStoreScan(1, 0, 1, &requester_), 3) << "but not the other way round";
  SetEvent(gate);
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
    return ScannerEvents::Has(seen, &told, 13);
  }));
  // The whole string is compared: there is no 12 before the end, so the replaced walk was dropped
  // without having begun.
  EXPECT_EQ(Heard(&silent), "13:3 ") << "ended aborted, never started";
  const std::string heard = Heard(&told);
  // rfind with position 0 tests the beginning of the string: the told walk's first event has to be
  // its start.
  EXPECT_EQ(heard.rfind("12:0 ", 0), 0u) << heard;
  EXPECT_NE(heard.find("13:2 "), std::string::npos) << heard;
  // The answer 3 was all the refused requester got, and no end event follows for a walk that was
  // not accepted.
  EXPECT_EQ(Heard(&requester_), "");
  CloseHandle(gate);
}

TEST_F(MessageScannerTest, TextsComeFromTheSourceHandedOverAndStopWithIt) {
  scanner_.SetAutoAction(0);
  const std::string eid =
      DeliverAndSettle("sms --from Tex --subject Texts --attach " + File("texts.com", StandardTestFile()), u"Texts");
  // The attachment number stays 0 and so names the message's first attachment.
  MessageRef ref{};
  ref.partKind = kPartAttachment;
  ref.entryIdLength = (uint32_t)eid.size();
  memcpy(ref.entryId, eid.data(), eid.size());
  struct Case {
    MessageTextSource source;
    const char* path;
  } cases[] = {{Texts, "texts.com in Texts"}, {nullptr, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Forget();
    // Changed between two requests on a running scanner. Without a source the detection is still
    // recorded and just its path is empty.
    scanner_.SetTextSource(c.source, nullptr);
    ASSERT_EQ(scanner_.RequestMessageScan(&ref, &requester_, 0, 1), 0);
    ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
      return ScannerEvents::Has(seen, &requester_, 11);
    }));
    ASSERT_EQ(events_.records.size(), 1u);
    EXPECT_EQ(Narrow(events_.records[0].text[0]), c.path);
  }
}

// A text source that holds its first caller until released.
struct HeldTexts {
  static int Text(void* user, int id, WCHAR* out, int units) {
    auto* self = static_cast<HeldTexts*>(user);
    // The exchange lets exactly one caller see false and wait; later calls pass straight through
    // to the ordinary texts.
    if (!self->entered.exchange(true)) {
      // The flag is set before the lock is taken, and the notification is sent under the lock. A
      // test that saw the flag unset is by then already waiting, so the wake-up cannot be lost.
      std::unique_lock<std::mutex> hold(self->lock);
      self->changed.notify_all();
      // There is no time limit here: the worker stays inside the source until the test sets
      // released.
      self->changed.wait(hold, [&] { return self->released; });
    }
    return Texts(nullptr, id, out, units);
  }
  std::atomic<bool> entered{false};
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
};

TEST_F(MessageScannerTest, ATextSourceIsNotCalledAnyMoreOnceItWasReplaced) {
  const std::string eid = DeliverAndSettle("sms --subject Held --body " + File("held", "plain"), u"Held");
  // Lives on this test's stack and is gone before the fixture stops the scanner, so the source
  // must have been taken back by then.
  HeldTexts held;
  scanner_.SetTextSource(&HeldTexts::Text, &held);
  MessageRef ref{};
  ref.partKind = kPartBody;
  ref.entryIdLength = (uint32_t)eid.size();
  memcpy(ref.entryId, eid.data(), eid.size());
  Forget();
  ASSERT_EQ(scanner_.RequestMessageScan(&ref, &requester_, 0, 1), 0);
  {
    std::unique_lock<std::mutex> hold(held.lock);
    // From here on the worker is known to be inside the source, which is the moment the
    // replacement has to cope with.
    ASSERT_TRUE(held.changed.wait_for(hold, std::chrono::seconds(10), [&] { return held.entered.load(); }));
  }
  // The user interface drops its source (its library is about to go) while the worker is in it.
  std::atomic<bool> replaced{false};
  // SetTextSource is expected to block, so it runs on its own thread and leaves this one free to
  // release the source.
  std::thread dropper([&] {
    scanner_.SetTextSource(nullptr, nullptr);
    replaced = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Once SetTextSource has returned, its caller may free the old source and its context. It must
  // therefore not return while a call into them is still running.
  EXPECT_FALSE(replaced.load()) << "returned while the old source was still running";
  {
    std::lock_guard<std::mutex> hold(held.lock);
    held.released = true;
  }
  held.changed.notify_all();
  // After the join the replacement has returned, and the request must still end properly although
  // its texts went away in the middle.
  dropper.join();
  EXPECT_TRUE(replaced.load());
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
    return ScannerEvents::Has(seen, &requester_, 11);
  }));
}

TEST_F(MessageScannerTest, AMessageTheEngineCouldNotScanEndsTheWholeWalkAsFailed) {
  scanner_.SetAutoAction(0);
  DeliverAndSettle("sms --subject Dead1 --attach " + File("dead1.txt", "plain"), u"Dead1");
  DeliverAndSettle("sms --subject Dead2 --attach " + File("dead2.txt", "plain"), u"Dead2");
  // Both arrivals are dealt with before the engine goes, so the failure falls to the walk.
  KillKvorn();
  Forget();
  ASSERT_EQ(scanner_.RequestStoreScan(0, 0, 1, &requester_), 0);
  ASSERT_TRUE(events_.Until(&scanner_, [&](const std::vector<ScannerEvents::Seen>& seen) {
    return ScannerEvents::Has(seen, &requester_, 13);
  }));
  const std::string heard = Heard(&requester_);
  // The start is told, then the engine error at once, with no detection in between.
  EXPECT_EQ(heard.rfind("12:0 14:", 0), 0u) << heard;
  EXPECT_NE(heard.find("13:4 "), std::string::npos) << "failed, not completed: " << heard;
  MessageScanStatus status{};
  scanner_.GetStatus(&status);
  // Each of the two messages has one attachment, so a count of 2 would mean that the walk had gone
  // on to the second message.
  EXPECT_EQ(status.attachments, 1) << "nothing after the first part the engine failed on";
}

}  // namespace
