// The client's protocol pieces in-process: UTF-7 names, detection lists from replies, the
// call-backs of request 1 over a memory object, the engine information reply.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../support/kvorn_channel.h"
#include "krt_transport.h"
#include "channel/protocol.h"

namespace {

// Feeds hand-made bytes straight to the client's encoder, reply parsers and call-back server, with
// no channel or second thread involved. ScanReply builds a reply from a four-word header and
// fixed-size records, and tests then cut it, extend it or let its count lie. MemObjTest keeps a
// ten-byte object in memory and passes each call-back message through decoding and serving, as one
// step. Most failure cases check both the result code and that nothing was left half changed.
std::vector<uint8_t> Words(std::initializer_list<int32_t> words) { return qnztest::RequestWords(words); }

// A claimedCount of 0 or more is announced in place of the true number of records, which lets a
// test make the header disagree with what follows it.
std::vector<uint8_t> ScanReply(int32_t code, const std::vector<std::pair<std::string, std::string>>& records,
                               int64_t claimedCount = -1) {
  std::vector<uint8_t> out = Words({code, 0, 0, (int32_t)(claimedCount >= 0 ? claimedCount : records.size())});
  int32_t n = 0;
  for (const auto& r : records) {
    ScanResultRecord rec = {};
    // The record starts zeroed and one byte less than the field is copied, so even a long text
    // stays terminated.
    strncpy(rec.recordName, r.first.c_str(), sizeof rec.recordName - 1);
    strncpy(rec.detectionName, r.second.c_str(), sizeof rec.detectionName - 1);
    // Numbering from 1 makes records tell apart in the list: the third carries 3 and 103, which
    // the list shows as first and second.
    rec.value6 = ++n;
    rec.value5 = 100 + n;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    out.insert(out.end(), p, p + sizeof rec);
  }
  return out;
}

// In the third case the 16 bits of 00E9 are split into sixes, 0, 14 and 36 after padding, giving
// AOk. Two such units share one run and their 32 bits need six characters, AOkA6Q. A plus is
// written as +-, and a tab is encoded rather than passed through.
TEST(Utf7EncodeTest, EncodesAsTheChannelExpects) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"\\My Documents\\a.txt", "\\My Documents\\a.txt"},
      {u"a+b", "a+-b"},
      {u"\u00e9", "+AOk-"},
      {u"\u00e9\u00e9x", "+AOkA6Q-x"},
      {u"", ""},
      {u"tab\there", "tab+AAk-here"},
  };
  for (const Case& c : cases) {
    char* s = Utf7Encode(c.in.data(), c.in.size());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), c.out);
    // The encoder hands over a malloc'ed string that the caller must free.
    free(s);
  }
}

TEST(Utf7EncodeTest, WorstCaseFitsItsBuffer) {
  std::u16string worst;
  // Alternating the two keeps neighbouring CJK units from sharing a run, so each costs five
  // characters and each plus two: 1050 characters for 300 units.
  for (int i = 0; i < 300; ++i) worst += i % 2 ? u'+' : u'\u4e2d';
  char* s = Utf7Encode(worst.data(), worst.size());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(strlen(s), 150u * 5 + 150u * 2);  // each CJK unit alone in its run, each plus doubled
  free(s);
}

// The parser puts the last record at the head, so C comes first and A is reached after two steps.
// Freeing also resets the head.
TEST(ResultListTest, RecordsAreListedFromTheLastOne) {
  const auto reply = ScanReply(10, {{"A", "a"}, {"B", "b"}, {"C", "c"}});
  KrtResultList list = {};
  ASSERT_EQ(KrtBuildResultList(reply.data(), (uint32_t)reply.size(), &list), 0);
  ASSERT_EQ(list.count, 3);
  EXPECT_STREQ(list.head->name, "C");
  EXPECT_STREQ(list.head->variant, "c");
  EXPECT_EQ(list.head->first, 3);
  EXPECT_EQ(list.head->second, 103);
  EXPECT_STREQ(list.head->next->next->name, "A");
  list.freeList(&list);
  EXPECT_EQ(list.head, nullptr);
}

// A reply of just the header is valid. The list still gets its freeList function, so callers can
// free it without looking at the count.
TEST(ResultListTest, EmptyReplyGivesAnEmptyListThatCanBeFreed) {
  const auto reply = ScanReply(10, {});
  KrtResultList list = {};
  ASSERT_EQ(KrtBuildResultList(reply.data(), (uint32_t)reply.size(), &list), 0);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.head, nullptr);
  ASSERT_NE(list.freeList, nullptr);
  list.freeList(&list);
}

// The size check has to hold for a short header, a count larger than the data, a count whose byte
// total overflows 32 bits and a record that lacks its last byte. Each must fail as a whole, with
// no list handed out.
TEST(ResultListTest, ShortOrOverrunningRepliesFail) {
  auto two = ScanReply(10, {{"A", "a"}, {"B", "b"}});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"header cut", Words({10, 0, 0})},
      {"count beyond the records", ScanReply(10, {{"A", "a"}}, 2)},
      {"count that wraps 32-bit arithmetic", ScanReply(10, {{"A", "a"}}, 0x1E1E1E1F)},
      {"last record cut", std::vector<uint8_t>(two.begin(), two.end() - 1)},
  };
  for (const Case& c : cases) {
    KrtResultList list = {};
    EXPECT_EQ(KrtBuildResultList(c.bytes.data(), (uint32_t)c.bytes.size(), &list), -1) << c.what;
    EXPECT_EQ(list.head, nullptr) << c.what;
  }
}

TEST(ResultListTest, UnterminatedTextsAreCutInsideTheirField) {
  auto reply = ScanReply(10, {{"", ""}});
  // The header takes 16 bytes and the two texts 64 bytes each, so this fills both completely. The
  // parser must keep 63 characters of each to have room for the terminator.
  memset(reply.data() + 16, 'N', 128);  // both texts without a terminator
  KrtResultList list = {};
  ASSERT_EQ(KrtBuildResultList(reply.data(), (uint32_t)reply.size(), &list), 0);
  EXPECT_EQ(strlen(list.head->name), 63u);
  EXPECT_EQ(strlen(list.head->variant), 63u);
  list.freeList(&list);
}

// The trailer of items not fully scanned: kept beside the detections, whose list keeps its
// layout; a damaged trailer makes the whole reply malformed.
TEST(ResultListTest, ItemsNotFullyScannedAreTakenFromTheTrailer) {
  auto reply = ScanReply(10, {{"A", "a"}});
  // The announced count and the number of items written are separate arguments, so the trailer can
  // promise more than it holds.
  const auto withTrailer = [&](uint32_t count, size_t items) {
    auto r = reply;
    const auto c = Words({(int32_t)count});
    r.insert(r.end(), c.begin(), c.end());
    for (size_t i = 0; i < items; ++i) {
      ScanIncompleteRecord item = {};
      // Errors and names rise with the index: the second item has 0x0300000B and a.zip/1.com.
      item.error = 0x0300000A + (int32_t)i;
      snprintf(item.innerName, sizeof item.innerName, "a.zip/%zu.com", i);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&item);
      r.insert(r.end(), p, p + sizeof item);
    }
    return r;
  };
  const auto good = withTrailer(2, 2);
  KrtResultList list = {};
  ASSERT_EQ(KrtBuildResultList(good.data(), (uint32_t)good.size(), &list), 0);
  EXPECT_EQ(list.count, 1);
  list.freeList(&list);
  WireScanReply r;
  // The same bytes are decoded a second time because the detection list has no place for the
  // items; KrtTakeIncomplete copies them into an array the caller releases with free.
  ASSERT_EQ(WireDecodeScanReply(good.data(), (uint32_t)good.size(), &r), 0);
  KrtIncompleteList items = {};
  ASSERT_EQ(KrtTakeIncomplete(&items, &r), 0);
  ASSERT_EQ(items.count, 2u);
  EXPECT_EQ(items.items[1].error, 0x0300000B);
  EXPECT_STREQ(items.items[1].innerName, "a.zip/1.com");
  free(items.items);

  // The first has three items announced and two present, the second lacks its last byte, and the
  // third ends right after the records.
  for (const auto& bad : {withTrailer(3, 2), std::vector<uint8_t>(good.begin(), good.end() - 1),
                          std::vector<uint8_t>(reply.begin(), reply.end()) /* fine */}) {
    KrtResultList l = {};
    const int rc = KrtBuildResultList(bad.data(), (uint32_t)bad.size(), &l);
    // Only the reply without a trailer has the length of the plain one, which is how the loop
    // knows the sound case.
    if (bad.size() == reply.size()) {
      EXPECT_EQ(rc, 0) << "no trailer at all";
      l.freeList(&l);
    } else {
      EXPECT_EQ(rc, -1) << bad.size();
    }
  }
  auto cut = reply;
  // A trailer may be absent, but once any bytes follow the records they must hold a whole
  // four-byte count.
  cut.insert(cut.end(), {1, 0});  // two bytes of a count
  KrtResultList l = {};
  EXPECT_EQ(KrtBuildResultList(cut.data(), (uint32_t)cut.size(), &l), -1);
}

class MemObjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.assign("0123456789");
    // The object refers to the string's own buffer, so what a write call-back changes can be read
    // back from data_.
    MemObjInit(&obj_, &record_, data_.data(), (uint32_t)data_.size(), KRT_SCAN_TYPE_CLEAN);
  }
  // Serves one call-back and hands back its answer words and data.
  std::vector<uint8_t> Serve(const std::vector<uint8_t>& message, int* served) {
    WireCallback cb;
    WireMessage answer;
    uint8_t* owned = nullptr;
    *served = -1;
    // A message that cannot be decoded never reaches the object and leaves served at -1, the same
    // value a refused call-back gives.
    if (WireDecodeCallback(message.data(), (uint32_t)message.size(), &cb) == 0)
      *served = KrtServeStreamCallback(&record_, &cb, &answer, &owned);
    std::vector<uint8_t> out;
    if (*served == 0) {
      out.resize(WireMessageLength(&answer));
      // The answer is copied out before owned is freed, since it may still refer to that memory.
      EXPECT_EQ(WireMessageCopy(&answer, out.data(), out.size()), 0);
    }
    free(owned);
    return out;
  }
  std::string data_;
  MemObj obj_;
  KrtStreamObject record_;
};

// The object holds 10 bytes: offset 6 plus 4 just fits, while 7 plus 4 would end at 11 and is
// refused without writing a part. A refusal is still an answer, so served is 0 and the first
// answer word is -1.
TEST_F(MemObjTest, WriteCallbackAnswersTheBytesWrittenAndStaysInBounds) {
  struct Case {
    const char* what;
    int32_t offset;
    int32_t length;
    std::string carried;
    int32_t answer;
    std::string after;
  } cases[] = {
      {"four at size - 4", 6, 4, "WXYZ", 4, "012345WXYZ"},
      {"four at size - 3", 7, 4, "WXYZ", -1, "0123456789"},
      {"negative offset", -2, 4, "WXYZ", -1, "0123456789"},
      {"negative length", 0, -1, "", -1, "0123456789"},
      {"more announced than carried", 0, 8, "WX", -1, "0123456789"},
      {"offset and length that wrap", 0x7FFFFFFF, 0x7FFFFFFF, "W", -1, "0123456789"},
  };
  for (const Case& c : cases) {
    // Restores the ten digits and the object, so that a write in one case cannot colour the next.
    SetUp();
    auto m = Words({KRT_CB_WRITE, c.offset, c.length});
    m.insert(m.end(), c.carried.begin(), c.carried.end());
    int served = -9;
    const auto a = Serve(m, &served);
    ASSERT_EQ(served, 0) << c.what;
    ASSERT_EQ(a.size(), 8u) << c.what;
    EXPECT_EQ(IpcGetI32(a.data()), c.answer) << c.what;
    EXPECT_EQ(data_, c.after) << c.what;
  }
}

// A read is shortened to what is left: 10 bytes from offset 8 give the two bytes 89. At or beyond
// the end it answers 0, and -1 is kept for a negative offset or length.
TEST_F(MemObjTest, ReadCallbackAnswersWhatTheObjectHolds) {
  struct Case {
    int32_t offset;
    int32_t length;
    int32_t answer;
    std::string bytes;
  } cases[] = {
      {0, 4, 4, "0123"}, {8, 10, 2, "89"}, {10, 4, 0, ""}, {-1, 4, -1, ""}, {0, -5, -1, ""}, {0x7FFFFFFF, 1, 0, ""},
  };
  for (const Case& c : cases) {
    int served = -9;
    const auto a = Serve(Words({KRT_CB_READ, c.offset, c.length}), &served);
    ASSERT_EQ(served, 0);
    ASSERT_GE(a.size(), 8u);
    EXPECT_EQ(IpcGetI32(a.data()), c.answer) << c.offset << "," << c.length;
    // The data starts after the two answer words, at byte 8.
    EXPECT_EQ(std::string(a.begin() + 8, a.end()), c.bytes) << c.offset << "," << c.length;
  }
}

// The wish is only noted for the owner to look at; GetSize goes on reporting 10 and the buffer is
// not resized.
TEST_F(MemObjTest, SetSizeIsRecordedButTheReadableSizeStays) {
  int served = -9;
  const auto a = Serve(Words({KRT_CB_SET_SIZE, 4}), &served);
  ASSERT_EQ(served, 0);
  EXPECT_EQ(IpcGetI32(a.data()), 0);
  EXPECT_EQ(obj_.requestedSize, 4);
  EXPECT_EQ(record_.GetSize(record_.self), 10);
}

// Progress is a known call-back but not one a stream object answers; the others lack the length,
// both arguments, or even a whole first word.
TEST_F(MemObjTest, UnknownOrShortCallbacksAreNotServed) {
  const std::vector<std::vector<uint8_t>> messages = {Words({KRT_CB_PROGRESS, 1, 2}), Words({KRT_CB_WRITE, 0}),
                                                      Words({KRT_CB_READ}), {1, 2}};
  for (const auto& m : messages) {
    int served = -9;
    Serve(m, &served);
    EXPECT_EQ(served, -1);
  }
}

TEST(InfoReplyTest, SlotsFillTheRecordAndShortRepliesFail) {
  std::vector<uint8_t> reply = Words({12, 0, 0});
  reply.resize(KRT_REPLY_INFO_SIZE, 0);
  const char* texts[] = {"MakerNameTooLong", "Model", "Sub", "1.0", "5", "6", "7", "0123456789ABCDEFGHIJ"};
  // Eight text slots of 32 bytes each follow the three header words.
  for (int i = 0; i < 8; ++i) memcpy(reply.data() + 12 + 32 * i, texts[i], strlen(texts[i]));
  uint8_t info[KRT_INFO_SIZE];
  uint32_t error = 0;
  ASSERT_EQ(KrtParseInfoReply(reply.data(), (uint32_t)reply.size(), info, &error), 0);
  // The first field of the record has 8 bytes and those after it 16, so the maker is cut to 7
  // characters and the last text to 15. The slot with index 5 lands at 8 + 16 * 4.
  EXPECT_STREQ(reinterpret_cast<char*>(info), "MakerNa");
  EXPECT_STREQ(reinterpret_cast<char*>(info + 8 + 16 * 4), "6");
  EXPECT_STREQ(reinterpret_cast<char*>(info + 8 + 16 * 6), "0123456789ABCDE");
  EXPECT_EQ(KrtParseInfoReply(reply.data(), KRT_REPLY_INFO_SIZE - 1, info, &error), -1);
  // With status -1 the parser must fail although the length is right, and pass on the server's
  // error word.
  std::vector<uint8_t> failed = Words({12, -1, 0x3000001});
  failed.resize(KRT_REPLY_INFO_SIZE, 0);
  EXPECT_EQ(KrtParseInfoReply(failed.data(), (uint32_t)failed.size(), info, &error), -1);
  EXPECT_EQ(error, 0x3000001u);
}

}  // namespace
