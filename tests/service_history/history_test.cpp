// The history log: placement, wrap and newest-first walk, bounded record file over many
// adds, capacity changes, cut texts, damaged and left-over files, a writer killed at random
// moments, and the service opening its log at start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "../support/run_program.h"
#include "history/history_place.h"
#include "history_files.h"

namespace {

// A new record never shares a byte with a live one, whatever order or overlap the slots have.
TEST(HistoryPlacement, FirstGapThatHoldsTheRecordElseBehindTheLast) {
  struct Case {
    std::vector<HistorySlot> live;
    uint32_t size;
    uint32_t want;
  } const cases[] = {
      {{}, 100, 0},
      {{{100, 50}}, 100, 0},                       // the gap before the first record fits exactly
      {{{99, 50}}, 100, 149},                      // one byte short: behind it
      {{{0, 50}, {150, 50}, {300, 60}}, 100, 50},  // the first gap holds it exactly
      {{{0, 50}, {140, 50}, {300, 60}}, 100, 190}, // first gap too small, second holds it
      {{{300, 60}, {0, 50}, {140, 50}}, 100, 190}, // order of the slots does not matter
      {{{0, 50}, {20, 200}, {210, 10}}, 10, 220},  // overlapping slots (damaged) are avoided whole
      {{{0, 44}, {44, 44}}, 44, 88},
  };
  for (const Case& c : cases) {
    // The function gets a mutable array, so each case passes a copy and the check below still uses
    // the slots as listed.
    std::vector<HistorySlot> live = c.live;
    // No case wants 1, so an answer that was never written fails the comparison.
    uint32_t at = 1;
    ASSERT_EQ(0, HistoryPlaceRecord(live.data(), live.size(), c.size, &at));
    EXPECT_EQ(c.want, at) << "size " << c.size;
    // Ranges are half-open: the new record may end exactly where a live one starts, or start where
    // one ends, but may not share a byte.
    for (const HistorySlot& s : c.live) EXPECT_TRUE(at + c.size <= s.offset || at >= s.offset + s.length);
  }
}

TEST(HistoryCodec, RecordsMustMatchTheirLengthsAndTerminators) {
  HistoryRecordHead head{{2026, 12, 19, 10, 0, 1}, 2, 1, 0, 1, 30};
  uint8_t rec[64];
  ASSERT_EQ(0, HistoryEncodeRecord(&head, u"ab", u"c", rec, sizeof rec));
  // A record is a 40-byte head and two zero-terminated texts of 2-byte units: 40 + (2+1)*2 +
  // (1+1)*2 = 50. So text 1 starts at 40 and text 2 at 46, as checked below.
  const size_t size = HistoryRecordSize(2, 1);
  ASSERT_EQ(50u, size);
  HistoryRecordHead back;
  size_t at1, at2;
  ASSERT_EQ(0, HistoryDecodeRecord(rec, size, &back, &at1, &at2));
  EXPECT_EQ(30, back.code);
  EXPECT_EQ(12, back.time.month);
  EXPECT_EQ(40u, at1);
  EXPECT_EQ(46u, at2);
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
    size_t size;
  } const damages[] = {
      {"text 1 longer than the record", 24, 9, size},
      {"text 2 length off by one", 26, 2, size},
      {"text 1 terminator missing", 44, 'x', size},
      {"zero inside text 1", 40, 0, size},
      {"record cut short", 0, 0, size - 2},
      {"record longer than its texts", 0, 0, size + 2},
  };
  for (const Damage& d : damages) {
    // The buffer is zeroed and larger than the record, so the row that claims 52 bytes reads
    // defined memory and is rejected for its length alone.
    uint8_t copy[64] = {};
    memcpy(copy, rec, size);
    if (d.size == size) copy[d.at] = d.value;
    // A unit is two bytes, and both must be zero to make a terminator in the middle of the text.
    if (d.at == 40) copy[41] = 0;
    EXPECT_EQ(-1, HistoryDecodeRecord(copy, d.size, &back, &at1, &at2)) << d.what;
  }
  // One byte less than the 50 needed must be refused, not cut.
  EXPECT_EQ(-1, HistoryEncodeRecord(&head, u"ab", u"c", rec, size - 1)) << "no room";
}

TEST(HistoryRecordText, CopiesAreBoundedAndSizeZeroWritesNothing) {
  HistoryRecord r;
  ASSERT_EQ(0, r.SetText1(u"abcdef"));
  WCHAR out[4] = {u'x', u'x', u'x', u'x'};
  // With size 0 there is no room even for a terminator, so the buffer has to stay untouched; the x
  // checked next proves it.
  EXPECT_EQ(3, r.GetText1(out, 0));
  EXPECT_EQ(u'x', out[0]);
  // Four units hold three letters and the terminator, so "abcdef" is cut to "abc" and the call
  // still answers 0.
  EXPECT_EQ(0, r.GetText1(out, 4));
  EXPECT_EQ(std::u16string(u"abc"), out);
  EXPECT_EQ(0, r.GetText2(out, 4));
  EXPECT_EQ(std::u16string(u""), out) << "an unset text reads empty";
  HistoryRecord c;
  c.code = 7;
  ASSERT_EQ(0, c.SetText2(u"path"));
  ASSERT_EQ(0, r.Copy(c));
  EXPECT_EQ(7, r.code);
  // Copy replaces both texts. The "abcdef" set earlier must go, although the source never had a
  // text 1.
  EXPECT_EQ(std::u16string(u""), r.text1());
  EXPECT_EQ(std::u16string(u"path"), r.text2());
}

class History : public HistoryDevice {
 protected:
  // The base set-up comes first because the log is built on api_.
  void SetUp() override {
    HistoryDevice::SetUp();
    log_ = new HistoryLog(&api_);
  }
  // The log goes before the device it uses is torn down.
  void TearDown() override {
    delete log_;
    HistoryDevice::TearDown();
  }
  // Stands for a restart: the new object knows nothing but what the files hold, so whatever a test
  // finds afterwards was really written.
  void Reopen() {
    delete log_;
    log_ = new HistoryLog(&api_);
    log_->Open();
  }
  HistoryLog* log_ = nullptr;
};

TEST_F(History, ANewLogHasCapacity40AndBothFiles) {
  log_->Open();
  EXPECT_EQ(40, log_->GetMaxEntries());
  EXPECT_EQ(0, log_->GetCount());
  EXPECT_TRUE(LogFileExists("history.dat"));
  EXPECT_TRUE(LogFileExists("history.log"));
  EXPECT_TRUE(Walk(log_).empty());
}

TEST_F(History, WrapsAtCapacityAndWalksNewestFirst) {
  log_->Open();
  // The setter answers 1 when the capacity is accepted and 0 when it is refused.
  ASSERT_EQ(1, log_->SetMaxEntries(3));
  AddNumbered(log_, 1, 2);
  EXPECT_EQ(2, log_->GetCount());
  EXPECT_EQ(Numbered(2, 1), Walk(log_));
  // Entry 3 fills slot 2, the last one, and entry 4 wraps to slot 0 and replaces entry 1. The
  // count stays at 3.
  AddNumbered(log_, 3, 4);
  EXPECT_EQ(3, log_->GetCount());
  EXPECT_EQ(Numbered(4, 2), Walk(log_));
  HistoryRecord* slot0 = log_->GetEntry(0);
  ASSERT_NE(nullptr, slot0);
  EXPECT_EQ(std::u16string(u"e4"), slot0->text1()) << "slot 0 took the fourth entry";
  EXPECT_EQ(std::u16string(10, u'p'), slot0->text2());
  EXPECT_EQ(4, slot0->time.hour);
  Reopen();
  EXPECT_EQ(Numbered(4, 2), Walk(log_)) << "the same after a restart";
}

TEST_F(History, EqualEntriesReuseTheSpaceOfThoseTheyReplace) {
  log_->Open();
  const int cap = 40;
  // Two full turns of the ring, entries 1000 to 1079, let the file reach its settled size before
  // it is measured.
  AddNumbered(log_, 1000, 1000 + 2 * cap - 1);  // equal sizes: four-digit numbers
  int64_t settled = (int64_t)ReadLogFile("history.log").size();
  // Another 721 adds, about 18 turns, must find room in the space that replaced entries give up.
  AddNumbered(log_, 1000 + 2 * cap, 1000 + 20 * cap);
  int64_t after = (int64_t)ReadLogFile("history.log").size();
  // "e1000" is 5 units and the path 10, so a record takes 40 + 12 + 22 = 74 bytes and the bound
  // below is 41 * 74 = 3034.
  const int64_t h = HistoryRecordSize(5, 10);
  EXPECT_EQ(settled, after) << "the record file stopped growing";
  EXPECT_LE(after, (cap + 1) * h) << "one spare record at most";
  HistoryImageReport r;
  EXPECT_EQ(0, CheckFiles(&r));
}

// Thousands of adds of random sizes at both ends of the capacity range, with path-sized texts
// and with one text in eight up to 20000 units: no record ever overlaps another, and the
// record file stays within twice the live bytes plus the compaction slack.
TEST_F(History, ManyAddsOfRandomSizesNeverOverlapAndStayBounded) {
  log_->Open();
  // The four rounds pair each capacity with each kind of text: 40 and 1000 with short texts, then
  // 40 and 1000 with some large ones.
  for (int mix = 0; mix < 4; ++mix) {
    const int cap = mix % 2 ? 1000 : 40;
    const bool large = mix >= 2;
    // Going through capacity 0 drops the entries of the round before, so the counts below start
    // from an empty log.
    ASSERT_EQ(1, log_->SetMaxEntries(0));
    ASSERT_EQ(1, log_->SetMaxEntries(cap));
    // A fixed seed repeats the same sizes on each run, so a failing add number can be reproduced.
    std::mt19937 rng(cap);
    double worst = 0;
    const int adds = cap == 40 ? 2500 : 3000;  // over 60 and 3 turns of the ring
    for (int i = 0; i < adds; ++i) {
      int units = large && rng() % 8 == 0 ? (int)(rng() % 20000) : (int)(rng() % 300);
      std::u16string text2(units, u'x');
      std::string t = "n" + std::to_string(i);
      std::u16string w(t.begin(), t.end());
      log_->AddEntry(0, 1, 1, w.c_str(), text2.c_str(), nullptr);
      // Each check reads both files whole, so it is made at every 199th add and once more after
      // the last.
      if (i % 199 == 0 || i == adds - 1) {
        HistoryImageReport r;
        ASSERT_EQ(0, CheckFiles(&r)) << "add " << i << ": damaged " << r.damaged << " overlaps " << r.overlaps;
        uint64_t fileSize = ReadLogFile("history.log").size();
        ASSERT_LE(fileSize, 2 * r.liveBytes + kHistoryCompactSlackBytes) << "capacity " << cap << " add " << i;
        // Before the first wrap every add is still readable, and from then on exactly cap entries
        // are: at i = 199 with capacity 40 the answer is 40, not 200.
        ASSERT_EQ((uint32_t)std::min(i + 1, cap), r.readable);
        if (r.liveBytes) worst = std::max(worst, (double)fileSize / r.liveBytes);
      }
    }
    printf("capacity %d, %s texts: record file at most %.2f x the live bytes over %d adds\n", cap,
           large ? "some large" : "path-sized", worst, adds);
    std::vector<std::string> walk = Walk(log_);
    ASSERT_EQ((size_t)cap, walk.size());
    EXPECT_EQ("n" + std::to_string(adds - 1), walk.front());
    // The oldest survivor is cap - 1 adds behind the newest: with 2500 adds and capacity 40 the
    // walk runs from n2499 to n2460.
    EXPECT_EQ("n" + std::to_string(adds - cap), walk.back());
  }
}

// Large entries replaced by small ones leave the last large record far out: the record
// file is compacted instead of keeping that space, and the walk is unchanged by it.
TEST_F(History, SmallEntriesReplacingLargeOnesCompactTheRecordFile) {
  log_->Open();
  // Each of these records takes about 60000 bytes, so the file starts at roughly 2.4 million
  // bytes.
  AddNumbered(log_, 1, 40, "e", 30000);
  // Entries are added one at a time so that the size bound is checked at each step from all large
  // to all small, not just at the end.
  for (int i = 41; i <= 80; ++i) {
    AddNumbered(log_, i, i, "e", 10);
    HistoryImageReport r;
    ASSERT_EQ(0, CheckFiles(&r)) << i;
    ASSERT_LE(ReadLogFile("history.log").size(), 2 * r.liveBytes + kHistoryCompactSlackBytes) << i;
  }
  // With all 40 entries small the file must hold them and nothing else: "e41" is 3 units, which
  // gives 40 + 8 + 22 = 70 bytes each and 2800 in all.
  EXPECT_EQ(40 * HistoryRecordSize(3, 10), ReadLogFile("history.log").size());
  EXPECT_EQ(Numbered(80, 41), Walk(log_));
}

TEST_F(History, TextsAreCutSoTheRecordLengthFitsU16) {
  log_->Open();
  struct Case {
    // The wanted lengths follow one rule: texts that fit together are kept whole; otherwise a
    // short text stays whole and the long one gets the rest, and two long ones share the limit by
    // halves. The second half is written as a difference so that both add up to the limit even if
    // it is odd.
    size_t units1, units2, want1, want2;
  } const cases[] = {
      {40000, 40000, kHistoryMaxTextUnits / 2, kHistoryMaxTextUnits - kHistoryMaxTextUnits / 2},
      {40000, 20, kHistoryMaxTextUnits - 20, 20},
      {20, 40000, 20, kHistoryMaxTextUnits - 20},
      {kHistoryMaxTextUnits, 0, kHistoryMaxTextUnits, 0},
      {300, 260, 300, 260},
  };
  for (const Case& c : cases) {
    std::u16string a(c.units1, u'a'), b(c.units2, u'b');
    log_->AddEntry(0, 1, 1, a.c_str(), b.c_str(), nullptr);
    // A fresh walk starts at the newest entry, which is the one just added.
    HistoryIterator it;
    HistoryRecord* r = it.Begin(log_);
    ASSERT_NE(nullptr, r) << c.units1 << "+" << c.units2;
    EXPECT_EQ(c.want1, r->length1());
    EXPECT_EQ(c.want2, r->length2());
    EXPECT_LE(HistoryRecordSize(r->length1(), r->length2()), kHistoryRecordMaxBytes);
  }
  log_->AddEntry(2, 2, 11, nullptr, nullptr, nullptr);
  HistoryIterator it;
  HistoryRecord* r = it.Begin(log_);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(11, r->code);
  EXPECT_EQ(0u, r->length1() + r->length2()) << "null texts are stored empty";
  // The device clock sets this time, so the test asks just for a plausible year.
  EXPECT_GE(r->time.year, 2020) << "a null time is now";
}

TEST_F(History, CapacityChangesKeepTheNewestEntries) {
  struct Case {
    const char* what;
    int capacity, adds, to;
    int count;           // entries after the change
    // This is the new capacity less the entries kept: a wrapped log of 10 grown to 30 takes 20
    // more before it wraps.
    int fillToWrap;      // further adds until the log wraps again
  } const cases[] = {
      {"shrink a wrapped log", 40, 55, 10, 10, 0},
      {"shrink an unwrapped log that holds more", 40, 25, 10, 10, 0},
      {"shrink an unwrapped log that fits", 40, 5, 10, 5, 5},
      {"shrink to exactly the count", 40, 10, 10, 10, 0},
      {"grow a wrapped log", 10, 23, 30, 10, 20},
      {"grow an unwrapped log", 10, 4, 30, 4, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_->Open();
    // The cases share one device, so the entries of the case before are dropped first.
    log_->SetMaxEntries(0);
    ASSERT_EQ(1, log_->SetMaxEntries(c.capacity));
    AddNumbered(log_, 1, c.adds);
    std::string recordsBefore = ReadLogFile("history.log");
    ASSERT_EQ(1, c.to < c.capacity ? log_->Shrink(c.to) : log_->Grow(c.to));
    // Shrink or Grow has already stored the capacity. Setting the same value again must answer 1
    // and must not drop entries, which the count and walk below confirm.
    EXPECT_EQ(1, log_->SetMaxEntries(c.to)) << "the caller's follow-up changes nothing";
    EXPECT_EQ(c.to, log_->GetMaxEntries());
    EXPECT_EQ(c.count, log_->GetCount());
    // With 55 adds and 10 kept, the walk has to read 55 down to 46.
    EXPECT_EQ(Numbered(c.adds, c.adds - c.count + 1), Walk(log_));
    HistoryIterator it;
    HistoryRecord* newest = it.Begin(log_);
    ASSERT_NE(nullptr, newest);
    EXPECT_EQ(c.adds % 24, newest->time.hour) << "entries keep their times";
    // True just where no entry was lost, either to an earlier wrap or to the change itself. In
    // those cases the record file must be the same byte for byte.
    if (c.count == c.adds) {
      EXPECT_EQ(recordsBefore, ReadLogFile("history.log")) << "entries that fit stay where they are";
    }
    // The change goes through a second pair of files, which must be gone once it is finished.
    EXPECT_FALSE(LogFileExists("history_2.dat"));
    EXPECT_FALSE(LogFileExists("history_2.log"));
    Reopen();
    EXPECT_EQ(c.to, log_->GetMaxEntries()) << "the capacity was written with the change";
    // Fills the log to exactly its capacity. When fillToWrap is 0 the range is empty and nothing
    // is added.
    AddNumbered(log_, c.adds + 1, c.adds + c.fillToWrap);
    EXPECT_EQ(c.to, log_->GetCount());
    // One entry more than fits pushes out the oldest. For 5 adds shrunk from 40 to 10, entries 6
    // to 10 fill the log, and entry 11 leaves 11 down to 2.
    AddNumbered(log_, c.adds + c.fillToWrap + 1, c.adds + c.fillToWrap + 1);
    EXPECT_EQ(Numbered(c.adds + c.fillToWrap + 1, c.adds + c.fillToWrap + 2 - c.to), Walk(log_))
        << "the log wraps at the new capacity";
  }
}

TEST_F(History, CapacityZeroStopsLoggingUntilACapacityIsSet) {
  log_->Open();
  AddNumbered(log_, 1, 5);
  ASSERT_EQ(1, log_->SetMaxEntries(0));
  // Adds at capacity 0 are dropped, not kept for later: entries 6 and 7 do not turn up when a
  // capacity is set again.
  AddNumbered(log_, 6, 7);
  EXPECT_EQ(0, log_->GetCount());
  EXPECT_TRUE(Walk(log_).empty());
  Reopen();
  EXPECT_EQ(0, log_->GetMaxEntries()) << "off stays off after a restart";
  // 1000 is the highest capacity. A refused value leaves the log switched off.
  EXPECT_EQ(0, log_->SetMaxEntries(1001));
  ASSERT_EQ(1, log_->SetMaxEntries(20));
  AddNumbered(log_, 8, 8);
  EXPECT_EQ(Numbered(8, 8), Walk(log_));
  // Clear drops the entries but keeps the capacity.
  log_->Clear();
  EXPECT_EQ(20, log_->GetMaxEntries());
  EXPECT_TRUE(Walk(log_).empty());
}

// Builds the 16 header bytes with the fields a case wants to set and zero in the others, through
// the real encoder so that the layout is not repeated here.
std::string Header(uint32_t dataEnd, uint16_t next, uint16_t capacity, uint8_t wrapped) {
  HistoryHeader h{dataEnd, 0, next, 0, capacity, wrapped, 0};
  uint8_t b[16];
  HistoryEncodeHeader(&h, b);
  return std::string((const char*)b, 16);
}

TEST_F(History, ADamagedIndexStartsAnEmptyLog) {
  struct Case {
    const char* what;
    bool dropIndex;
    int cutIndexTo;          // -1: keep its size
    std::string header;      // empty: keep it
    bool dropRecords;
    // A header that can still be trusted for its capacity keeps it, even if the entries are lost:
    // an index cut after three of its twelve slots opens empty with 12. A missing, short or
    // out-of-range header falls back to 40.
    int capacity;            // after Open
  } const cases[] = {
      {"no index", true, -1, "", false, 40},
      {"two bytes of header", false, 2, "", false, 40},
      {"header cut at 14 bytes", false, 14, "", false, 40},
      {"slots cut off", false, 16 + 8 * 3, "", false, 12},
      {"next slot at the capacity", false, -1, Header(0, 12, 12, 0), false, 12},
      {"capacity above 1000", false, -1, Header(0, 0, 1200, 0), false, 40},
      {"capacity 0 with entries", false, -1, Header(0, 3, 0, 0), false, 40},
      {"data end past the record file", false, -1, Header(1u << 30, 5, 12, 0), false, 12},
      {"record file deleted", false, -1, "", true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_->Open();
    log_->SetMaxEntries(0);
    // Twelve differs from the default, so the capacity after opening tells whether the header was
    // used or replaced.
    log_->SetMaxEntries(12);
    AddNumbered(log_, 1, 5);
    std::string index = ReadLogFile("history.dat");
    if (c.cutIndexTo >= 0) index.resize(c.cutIndexTo);
    // Only the header is exchanged; the slots behind it stay as the log wrote them.
    if (!c.header.empty()) index.replace(0, 16, c.header);
    if (c.dropIndex)
      remove(LogFile("history.dat").c_str());
    else
      WriteLogFile("history.dat", index);
    if (c.dropRecords) remove(LogFile("history.log").c_str());
    Reopen();
    EXPECT_EQ(c.capacity, log_->GetMaxEntries());
    EXPECT_EQ(0, log_->GetCount());
    EXPECT_TRUE(Walk(log_).empty());
    AddNumbered(log_, 6, 6);
    EXPECT_EQ(Numbered(6, 6), Walk(log_)) << "logging goes on";
    // The first add after the damage must leave a pair of files that agree again, with nothing of
    // the old state in the way.
    HistoryImageReport r;
    EXPECT_EQ(0, CheckFiles(&r));
  }
}

TEST_F(History, ADamagedRecordIsPassedOverAndNothingIsErased) {
  log_->Open();
  ASSERT_EQ(1, log_->SetMaxEntries(10));
  // In a log that has not wrapped, entry n lies in slot n - 1.
  AddNumbered(log_, 1, 6);
  // Entry 3 lives in slot 2; break its text 1 length, and point slot 4 past the data.
  std::string index = ReadLogFile("history.dat");
  // The index is a 16-byte header followed by 8-byte slots, so slot 2 starts at byte 32.
  std::string records = ReadLogFile("history.log");
  HistorySlot s2;
  HistoryDecodeSlot((const uint8_t*)index.data() + 16 + 8 * 2, &s2);
  // Byte 24 of a record is the low byte of text 1's length. It goes from 2 to 127 units, which no
  // longer matches the record's size.
  records[s2.offset + 24] = 0x7f;
  WriteLogFile("history.log", records);
  // This slot starts 100 bytes behind the end of the record file, so there is nothing to read for
  // it.
  HistorySlot far{(uint32_t)records.size() + 100, 60};
  uint8_t b[8];
  HistoryEncodeSlot(&far, b);
  index.replace(16 + 8 * 4, 8, (const char*)b, 8);
  WriteLogFile("history.dat", index);
  std::vector<std::string> want = {"e6", "e4", "e2", "e1"};
  // The log is not reopened after the files were changed, so the walk has to notice the damage
  // while reading and step over slots 4 and 2.
  EXPECT_EQ(want, Walk(log_));
  EXPECT_EQ(nullptr, log_->GetEntry(2));
  EXPECT_EQ(6, log_->GetCount()) << "the log was not cleared";
  HistoryImageReport r;
  EXPECT_EQ(-1, CheckFiles(&r));
  EXPECT_EQ(2u, r.damaged);
  // New entries never land on the damaged slots' bytes, and the rest survives a resize.
  AddNumbered(log_, 7, 9);
  ASSERT_EQ(1, log_->Shrink(5));
  // Shrinking keeps the newest five entries that can be read. The damaged entry 5 does not use up
  // a place, so e4 is kept in its stead.
  want = {"e9", "e8", "e7", "e6", "e4"};
  EXPECT_EQ(want, Walk(log_));
  EXPECT_EQ(0, CheckFiles(&r)) << "the rewrite left the damaged records out";
}

TEST_F(History, DeletingTheRecordFileWhileOpenShowsNothingThenStartsAgain) {
  log_->Open();
  AddNumbered(log_, 1, 5);
  remove(LogFile("history.log").c_str());
  EXPECT_TRUE(Walk(log_).empty());
  // With its records gone the log starts over at this add: the count is 1, not 6, since the five
  // old slots point at nothing.
  AddNumbered(log_, 6, 6);
  EXPECT_EQ(Numbered(6, 6), Walk(log_));
  EXPECT_EQ(1, log_->GetCount());
}

// An interrupted capacity change: the old pair and the finished history_2 pair of the same
// log are laid out as each moment of the swap leaves them.
TEST_F(History, OpenFinishesOrDropsAnInterruptedCapacityChange) {
  log_->Open();
  // Fifty adds at capacity 40 leave 50 down to 11; the shrink then leaves 50 down to 41. The two
  // walks differ, so each case shows which pair won.
  AddNumbered(log_, 1, 50);
  const std::string oldIndex = ReadLogFile("history.dat"), oldRecords = ReadLogFile("history.log");
  ASSERT_EQ(1, log_->Shrink(10));
  const std::string newIndex = ReadLogFile("history.dat"), newRecords = ReadLogFile("history.log");
  const std::vector<std::string> oldWalk = Numbered(50, 11), newWalk = Numbered(50, 41);
  struct Case {
    const char* what;
    std::string index, records, index2, records2;  // "-": no such file
    // The new pair counts from the moment its index is complete, 16 + 8 * 10 = 96 bytes. Before
    // that the old pair is still whole and is kept; after that the change is carried through, even
    // if the records have already been moved.
    const std::vector<std::string>* want;
  } const cases[] = {
      {"copy of the records cut short", oldIndex, oldRecords, "-", newRecords.substr(0, 100), &oldWalk},
      {"new index cut short", oldIndex, oldRecords, newIndex.substr(0, 40), newRecords, &oldWalk},
      {"new index without its slots", oldIndex, oldRecords, newIndex.substr(0, 16), newRecords, &oldWalk},
      {"both copies complete", oldIndex, oldRecords, newIndex, newRecords, &newWalk},
      {"records already moved", oldIndex, newRecords, newIndex, "-", &newWalk},
      {"old files already gone", "-", "-", newIndex, newRecords, &newWalk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* names[] = {"history.dat", "history.log", "history_2.dat", "history_2.log"};
    const std::string* bytes[] = {&c.index, &c.records, &c.index2, &c.records2};
    for (int i = 0; i < 4; ++i) {
      // Each file is removed first, so that "-" really means no file and nothing of the case
      // before is left.
      remove(LogFile(names[i]).c_str());
      if (*bytes[i] != "-") WriteLogFile(names[i], *bytes[i]);
    }
    Reopen();
    EXPECT_EQ(*c.want, Walk(log_));
    // The capacity must come from the same pair as the entries: 10 with the new walk, 40 with the
    // old one.
    EXPECT_EQ(c.want == &newWalk ? 10 : 40, log_->GetMaxEntries());
    EXPECT_FALSE(LogFileExists("history_2.dat"));
    EXPECT_FALSE(LogFileExists("history_2.log"));
    HistoryImageReport r;
    EXPECT_EQ(0, CheckFiles(&r));
  }
}

// A real writer killed at random moments, while it adds and while it changes the capacity:
// afterwards the log opens, no listed entry is damaged, and the walk reads falling numbers.
TEST_F(History, AWriterKilledAtRandomMomentsLeavesAReadableLog) {
  std::mt19937 rng(20);
  size_t seen = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Even attempts just add; odd ones also switch the capacity, so that a kill can fall into a
    // change. The files stay from one attempt to the next, and the helper continues their
    // numbering.
    const char* const args[] = {attempt % 2 ? "resize-loop" : "add-loop", nullptr};
    long pid = PlatDeviceSpawn(dir_.c_str(), "history_test_helper.exe", args);
    ASSERT_GT(pid, 0);
    // Between 40 and 239 milliseconds.
    Sleep(40 + rng() % 200);
    kill((pid_t)pid, SIGKILL);
    DWORD code = 0;
    // The process must be gone before the log is opened, or it could still write to the files
    // being checked.
    PlatDeviceWait(pid, 10000, &code);
    Reopen();
    HistoryImageReport r;
    EXPECT_EQ(0, CheckFiles(&r)) << "attempt " << attempt << ": damaged " << r.damaged << " overlaps " << r.overlaps
                                 << " header " << r.headerOk;
    std::vector<std::string> walk = Walk(log_);
    EXPECT_EQ((size_t)log_->GetCount(), walk.size()) << "attempt " << attempt;
    // A kill between an entry's slot and its header leaves that entry in the oldest slot of a
    // wrapped log, listed last, until the next add replaces it.
    for (size_t i = 1; i < walk.size(); ++i) {
      // Example: with capacity 40, entry 41 has its slot 0 written but the header still names slot
      // 0 as the next. The walk then reads 40, 39 and so on down to 2, and 41 comes last. Only
      // that last place in a wrapped log is excused.
      if (i == walk.size() - 1 && log_->header()->wrapped && std::stoul(walk[i]) > std::stoul(walk[0])) break;
      ASSERT_GT(std::stoul(walk[i - 1]), std::stoul(walk[i])) << "attempt " << attempt << " at " << i;
    }
    seen = std::max(seen, walk.size());
    // The log opened for this check is closed before the next helper starts. Its replacement stays
    // unopened until Reopen, so two processes do not work on the files at once.
    delete log_;
    log_ = nullptr;
    log_ = new HistoryLog(&api_);
  }
  EXPECT_GT(seen, 0u) << "the writer added entries before it was killed";
}

TEST_F(History, QnzlogListsNewestFirstAndFindsDamage) {
  log_->Open();
  AddNumbered(log_, 1, 3);
  const std::string tool = qnztest::OutDir() + "/qnzlog ";
  const std::string folder = LogFile("");
  std::string out;
  EXPECT_EQ(0, qnztest::RunCollect(tool + "show '" + dir_ + "' 2>&1", &out));
  size_t e3 = out.find("  e3 | pppppppppp"), e2 = out.find("  e2 |"), e1 = out.find("  e1 |");
  // npos is the largest value, so a missing e3 or e2 breaks the order by itself, and just e1 needs
  // a test of its own.
  EXPECT_TRUE(e3 < e2 && e2 < e1 && e1 != std::string::npos) << out;
  EXPECT_NE(std::string::npos, out.find("2026/01/04 03:03:03  detection  severity 1  code 1")) << out;
  EXPECT_NE(std::string::npos, out.find("entries: 3 of capacity 40")) << out;
  EXPECT_EQ(0, qnztest::RunCollect(tool + "check '" + folder + "' 2>&1", &out));
  EXPECT_NE(std::string::npos, out.find("3 used, 3 intact, 0 damaged, 0 overlapping")) << out;

  std::string records = ReadLogFile("history.log");
  // The first records lie back to back, so entry 2 starts behind entry 1's 40 + 6 + 22 = 68 bytes
  // and its text length is at byte 92.
  records[HistoryRecordSize(2, 10) + 24] = 0x55;  // entry 2's text length
  WriteLogFile("history.log", records);
  EXPECT_EQ(1, qnztest::RunCollect(tool + "check '" + folder + "' 2>&1", &out));
  EXPECT_NE(std::string::npos, out.find("1 damaged")) << out;
  EXPECT_NE(std::string::npos, out.find("problems found")) << out;
  // The listing still prints the readable entries, but its exit code reports the damage.
  EXPECT_EQ(1, qnztest::RunCollect(tool + "show '" + folder + "' 2>&1", &out));
  EXPECT_TRUE(out.find("  e3 |") != std::string::npos && out.find("  e2 |") == std::string::npos) << out;

  // Exit code 1 stands for a log that has problems or cannot be found, 2 for a command the tool
  // does not know.
  EXPECT_EQ(1, qnztest::RunCollect(tool + "check '" + folder + "/none' 2>&1", &out));
  EXPECT_EQ(2, qnztest::RunCollect(tool + "list '" + folder + "' 2>&1", &out));
}

TEST_F(History, TheServiceOpensItsLogAtStartUp) {
  WriteDefaults({});
  SpawnServer({});
  // The files are read only once the service reports that it is running, when its log must already
  // be open.
  ASSERT_TRUE(WaitForLog("start-up: running")) << ServiceLog();
  HistoryImageReport r;
  EXPECT_EQ(0, CheckFiles(&r));
  EXPECT_EQ(40, r.header.capacity);
}

}  // namespace
