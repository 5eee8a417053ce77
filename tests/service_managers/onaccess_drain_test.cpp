// The drain of the filter's event ring through a stand-in event server: history entries of
// refused files, filter statuses and lost records, the rescan object's set-up, and names that
// are unterminated or too long to rescan.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <string>

#include "managers_fixture.h"
#include "onaccess/onaccess_drain.h"
#include "scan/scan_manager.h"

namespace {

// Feeds hand-made event records to DrainOnAccessRing and compares the history, the rescan object
// and the service log with what is expected. Refused and Status append to a queue, and Next hands
// it out from the front through the function pointers the drain gets, answering 0 once it is
// empty. Entries are read newest first, so the expected lists run against the order of the queue.
struct FakeServer : FSHookEventServer {
  FakeServer() {
    GetNextEvent = &Next;
    GetEventHandle = nullptr;
    IsVolumeHooked = nullptr;
  }
  static int Next(FSHookEventServer* self, OnAccessEventRecord* out) {
    FakeServer* s = static_cast<FakeServer*>(self);
    if (s->records.empty()) return 0;
    // Checked before the copy below overwrites it: queued records carry the right size themselves,
    // so a later check would count nothing.
    if (out->size != sizeof *out) ++s->badSize;
    *out = s->records.front();
    s->records.pop_front();
    return 1;
  }
  void Refused(const std::u16string& name, uint32_t dropped, bool terminate = true) {
    OnAccessEventRecord r{};
    r.size = sizeof r;
    r.kind = ON_ACCESS_KIND_REFUSED;
    r.dropped = dropped;
    memset(r.payload, 'z', sizeof r.payload);  // garbage behind the name
    // Lengths are in bytes, two for each UTF-16 unit. The terminator needs two bytes more, so a
    // name that fills the field must come with terminate false.
    memcpy(r.payload, name.data(), 2 * name.size());
    if (terminate) memset(r.payload + 2 * name.size(), 0, 2);
    records.push_back(r);
  }
  void Status(uint32_t status, uint32_t value, uint32_t dropped = 0, uint32_t kind = ON_ACCESS_KIND_STATUS) {
    OnAccessEventRecord r{};
    r.size = sizeof r;
    r.kind = kind;
    r.dropped = dropped;
    // A status record holds the status and then its value, four bytes each; the rest of the
    // payload stays zero.
    memcpy(r.payload, &status, 4);
    memcpy(r.payload + 4, &value, 4);
    records.push_back(r);
  }
  std::deque<OnAccessEventRecord> records;
  int badSize = 0;
};

class Drain : public ManagerDevice {
 protected:
  void SetUp() override {
    ManagerDevice::SetUp();
    // With neither an engine nor a message scanner attached no rescan can run, so what the drain
    // sets on rescan_ stays there to be read.
    scans_.Attach(nullptr, nullptr, log_);
  }
  std::string RescanPath() {
    WCHAR out[kScanPathUnits];
    return rescan_.GetPath(out, kScanPathUnits) ? PlatWideToUtf8(out) : "?";
  }
  FakeServer server_;
  AVFileScan rescan_;
  ScanManager scans_;
};

TEST_F(Drain, DenialsStatusesAndLostRecordsBecomeEntriesInRingOrder) {
  server_.Refused(u"\\My Documents\\a.exe", 0);
  server_.Refused(u"\\My Documents\\b.exe", 2);
  server_.Status(5, 0xC0000005u);
  DrainOnAccessRing(&server_, &rescan_, &scans_, log_, 2);
  // The count 2 came with b.exe, yet its entry is the newest: it is written after the entries of
  // all three records.
  EXPECT_EQ((std::vector<Entry>{{3, 1, 37, "2"},
                                {3, 0, 33, "0xc0000005"},
                                {3, 1, 32, "\\My Documents\\b.exe"},
                                {3, 1, 32, "\\My Documents\\a.exe"}}),
            Entries());
  // Both refused files went through the one rescan object, so the later path is left in it. The
  // action is the last argument of the drain.
  EXPECT_EQ("\\My Documents\\b.exe", RescanPath());
  EXPECT_EQ(2, rescan_.GetAutoAction());
  EXPECT_EQ(0, rescan_.GetMode());
  EXPECT_EQ(0, server_.badSize) << "every read offers a record of 808 bytes";
}

TEST_F(Drain, FilterStatusesByCode) {
  struct Case {
    uint32_t status;
    int code;  // 0: no entry
  } const cases[] = {{0, 34}, {1, 36}, {2, 35}, {3, 36}, {4, 36}, {7, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) {
    log_->Clear();
    // The value 9 must not show up: these entries have an empty text, unlike status 5, whose value
    // is logged in hex.
    server_.Status(c.status, 9);
    DrainOnAccessRing(&server_, &rescan_, &scans_, log_, 0);
    std::vector<Entry> expected;
    if (c.code) expected.push_back(Entry{3, 0, c.code, ""});
    EXPECT_EQ(expected, Entries()) << "status " << c.status;
  }
  log_->Clear();
  // Status 5 is logged when it comes with the known kind, so the empty history shows that the kind
  // decides.
  server_.Status(5, 1, 0, 9);  // a kind nobody knows
  DrainOnAccessRing(&server_, &rescan_, &scans_, log_, 0);
  EXPECT_TRUE(Entries().empty());
}

// A name of up to 387 units is logged whole; a name the scan cannot hold is not rescanned
// (a cut name could be another file), and an unterminated field ends at its last unit.
TEST_F(Drain, LongAndUnterminatedNamesAreLoggedWholeAndNeverRescannedCut) {
  // The folder takes 14 units, so the names are 254 and 314 long. A scan path holds at most 259,
  // so only the first can be rescanned.
  const std::u16string fits = u"\\My Documents\\" + std::u16string(240, u'f');
  const std::u16string longName = u"\\My Documents\\" + std::u16string(300, u'l');
  const std::u16string full(388, u'u');
  server_.Refused(fits, 0);
  server_.Refused(longName, 0);
  DrainOnAccessRing(&server_, &rescan_, &scans_, log_, 4);
  // The path of the first name must be gone too, or a rescan would work on the wrong file.
  EXPECT_EQ("", RescanPath()) << "no prefix of the long name is kept";
  server_.Refused(full, 0, false);
  DrainOnAccessRing(&server_, &rescan_, &scans_, log_, 4);
  const std::vector<Entry> entries = Entries();
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(std::string(387, 'u'), entries[0].text1);
  EXPECT_EQ(PlatWideToUtf8(longName.c_str()), entries[1].text1);
  EXPECT_NE(std::string::npos, ServiceLog().find("not rescanned")) << ServiceLog();
}

TEST_F(Drain, WithoutHistoryOrScansTheRingIsStillEmptied) {
  // The refusal before this asks for a rescan and carries a loss count, so both missing objects
  // would be used if the drain did not check for them.
  server_.Refused(u"\\x", 1);
  server_.Status(0, 0);
  DrainOnAccessRing(&server_, &rescan_, nullptr, nullptr, 0);
  EXPECT_TRUE(server_.records.empty());
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
