// The device host's message records: what a program sends comes back the same, and a
// damaged message is refused whole, whatever its counts claim.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/fs_wire.h"

using namespace qnzfs;

namespace {

// Encodes requests and replies, decodes them again and compares the fields, then feeds the request
// decoder bodies that are each damaged in one way. A message starts with a 4-byte length that the
// decoders do not take, so Body cuts it off for requests and the reply test steps over it by hand.
std::string Body(const FsRequest& rq) {
  std::string msg;
  EncodeRequest(rq, &msg);
  return msg.substr(4);
}

TEST(FsWire, RequestsAndRepliesRoundTrip) {
  FsRequest rq;
  rq.op = kOpMove;
  // Top and bottom bits are both set, so losing either half of the 64-bit value shows.
  rq.arg[0] = 0x8000000000000001ull;
  rq.str[0] = u"\\Storage Card\\a.txt";
  rq.str[1] = u"\\b\u00e9.txt";
  rq.data = {1, 2, 3};
  std::string body = Body(rq);
  FsRequest back;
  ASSERT_EQ(DecodeRequest(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &back), 0);
  EXPECT_EQ(back.op, rq.op);
  EXPECT_EQ(back.arg[0], rq.arg[0]);
  EXPECT_EQ(back.str[0], rq.str[0]);
  EXPECT_EQ(back.str[1], rq.str[1]);
  EXPECT_EQ(back.data, rq.data);
  FsReply rp;
  rp.result = 7;
  rp.error = 183;
  rp.out[1] = 9;
  rp.data = {4, 5};
  std::string msg;
  EncodeReply(rp, &msg);
  uint32_t len;
  std::memcpy(&len, msg.data(), 4);
  // The length counts what follows it, not its own 4 bytes.
  EXPECT_EQ(len, msg.size() - 4);
  FsReply rb;
  ASSERT_EQ(DecodeReply(reinterpret_cast<const uint8_t*>(msg.data()) + 4, msg.size() - 4, &rb), 0);
  EXPECT_EQ(rb.result, 7u);
  EXPECT_EQ(rb.error, 183u);
  EXPECT_EQ(rb.out[1], 9u);
  EXPECT_EQ(rb.data, rp.data);
}

TEST(FsWire, DamagedRequestsAreRefused) {
  FsRequest rq;
  rq.op = kOpOpen;
  rq.str[0] = u"\\x";
  rq.data = {1};
  const std::string good = Body(rq);
  // The first string count is at 36 and the data count at 44, so contents start at 48. The "cut
  // string" row keeps 50 bytes, one of the two units of "\x".
  const size_t kStrLen0 = 4 + 32, kDataLen = 4 + 32 + 8;  // offsets of the counts
  auto with = [&](size_t at, uint32_t v) {
    std::string b = good;
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  // Doubling 0x80000001 in 32 bits gives 2, a byte count that would look harmless.
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"cut header", good.substr(0, 20)},
      {"cut string", good.substr(0, kDataLen + 4 + 2)},
      {"unit count that wraps when doubled", with(kStrLen0, 0x80000001u)},
      {"huge data count", with(kDataLen, 0xFFFFFFFFu)},
      {"trailing byte", good + "x"},
      {"unknown operation", with(0, kOpLast)},
      {"operation zero", with(0, 0)},
      {"zero inside a string", [&] {
         FsRequest z = rq;
         // The explicit length 4 keeps the inner zero; without it the string would end after "\a".
         z.str[0] = std::u16string(u"\\a\0b", 4);
         return Body(z);
       }()},
  };
  for (const Case& c : cases) {
    FsRequest out;
    EXPECT_EQ(DecodeRequest(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), &out), -1) << c.what;
  }
  FsRequest ok;
  EXPECT_EQ(DecodeRequest(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &ok), 0) << "control row";
}

}  // namespace
