// The message store file codec: what it writes it reads back whole, and counts, lengths
// and references that break a bound or point nowhere are refused even under a good
// check sum.
#include <gtest/gtest.h>

#include <functional>

#include "msgstore/msgstore_limits.h"
#include "msgstore/store_codec.h"
#include "qnzplat/messaging.h"
#include "support/byte_order.h"
#include "support/crc32.h"

namespace {

// A database that keeps the codec's rules: the id comes from nextId, which then moves above it,
// the folder exists, and attachment number 1 is below nextAttach 2. The edits further down each
// break one such rule.
MsDb Sample() {
  MsDb db = MsDefaultDb();
  MsMessage m;
  m.id = db.nextId++;
  m.folder = db.folders[1].id;
  m.change = 3;
  m.nextAttach = 2;
  m.props = {{PR_SUBJECT_W, MsWideBytes(u"subj")}, {PR_BODY_W, MsWideBytes(u"body")},
             {PR_CONTENT_RAW_BIN, std::string("\0\1\2", 3)}, {PR_MESSAGE_CLASS_W, MsWideBytes(u"IPM.Note")}};
  m.attachments = {{1, {{PR_ATTACH_DATA_BIN, ""}}}};
  db.messages.push_back(m);
  return db;
}

// Re-seals bytes after an edit, so only the structure is judged.
std::string Sealed(std::string b) {
  // Drops the old four-byte check sum and appends a new one over the remaining bytes. The input
  // must hold at least four bytes.
  b.resize(b.size() - 4);
  uint8_t crc[4];
  StoreLe32(crc, Crc32((const uint8_t*)b.data(), b.size()));
  return b + std::string((const char*)crc, 4);
}

bool Decodes(const std::string& b) {
  MsDb db;
  return MsDecode((const uint8_t*)b.data(), b.size(), &db);
}

TEST(MsgStoreCodec, RoundTripKeepsEverything) {
  MsDb db = Sample();
  std::string b;
  ASSERT_TRUE(MsEncode(db, &b));
  MsDb back;
  ASSERT_TRUE(MsDecode((const uint8_t*)b.data(), b.size(), &back));
  ASSERT_EQ(db.messages.size(), back.messages.size());
  EXPECT_EQ(db.nextId, back.nextId);
  EXPECT_EQ(db.folders.size(), back.folders.size());
  const MsMessage& m = back.messages[0];
  EXPECT_EQ(3u, m.change);
  EXPECT_EQ(2u, m.nextAttach);
  ASSERT_EQ(4u, m.props.size());
  EXPECT_EQ(std::string("\0\1\2", 3), MsFindProp(m.props, PR_CONTENT_RAW_BIN)->data);
  ASSERT_EQ(1u, m.attachments.size());
  EXPECT_EQ(1u, m.attachments[0].num);
  std::string again;
  ASSERT_TRUE(MsEncode(back, &again));
  // Equal bytes on the second encoding also cover fields that are not compared one by one above.
  EXPECT_EQ(b, again);
}

TEST(MsgStoreCodec, BrokenStructureIsRefused) {
  std::string good;
  ASSERT_TRUE(MsEncode(Sample(), &good));
  MsDb bare = Sample();
  bare.messages.clear();
  std::string head;
  ASSERT_TRUE(MsEncode(bare, &head));
  // Without messages, the encoding ends with the folders and a four-byte check sum, so the message
  // record in the full encoding starts where that check sum sits.
  const size_t msgAt = head.size() - 4;  // the message record follows the folders
  // Confirms the computed offset by reading the message id there, before the edits below rely on
  // it.
  ASSERT_EQ(Sample().messages[0].id, LoadLe32((const uint8_t*)good.data() + msgAt));
  // Offsets from msgAt: 0 is the id, 4 the folder, 12 the next attachment number, 16 the property
  // count and 24 the first value's length. That value is "subj", 8 bytes, so a length of 7 splits
  // a UTF-16 unit.
  struct Case {
    const char* what;
    std::function<void(std::string*)> edit;
  } cases[] = {
      {"store count beyond the bound", [](std::string* b) { StoreLe32((uint8_t*)&(*b)[20], kMsMaxStores + 1); }},
      {"message count beyond the bytes", [](std::string* b) { StoreLe32((uint8_t*)&(*b)[28], 5000); }},
      {"next id not above the ids", [](std::string* b) { StoreLe32((uint8_t*)&(*b)[16], 3); }},
      {"message in no folder", [&](std::string* b) { StoreLe32((uint8_t*)&(*b)[msgAt + 4], 999); }},
      {"message id reused", [&](std::string* b) { StoreLe32((uint8_t*)&(*b)[msgAt], 1); }},
      {"attachment number not below next", [&](std::string* b) { StoreLe32((uint8_t*)&(*b)[msgAt + 12], 1); }},
      {"property count beyond the bytes", [&](std::string* b) { StoreLe32((uint8_t*)&(*b)[msgAt + 16], 1000); }},
      {"value length beyond the bytes", [&](std::string* b) { StoreLe32((uint8_t*)&(*b)[msgAt + 24], 0x7FFFFFF0); }},
      {"odd text length", [&](std::string* b) { StoreLe32((uint8_t*)&(*b)[msgAt + 24], 7); }},
      {"trailing bytes", [](std::string* b) { b->insert(b->size() - 4, "xxxx"); }},
      {"truncated", [](std::string* b) { b->erase(b->size() - 12, 8); }},
  };
  // The unedited bytes must decode, or the refusals below would prove nothing.
  EXPECT_TRUE(Decodes(good));
  for (const Case& c : cases) {
    std::string b = good;
    c.edit(&b);
    EXPECT_FALSE(Decodes(Sealed(b))) << c.what;
  }
  // This edit is not re-sealed, so the stale check sum has to catch it.
  std::string flipped = good;
  flipped[40] ^= 1;
  EXPECT_FALSE(Decodes(flipped)) << "check sum";
  EXPECT_FALSE(Decodes(good.substr(0, 10)));
}

TEST(MsgStoreCodec, EncodeRefusesWhatDecodeWouldRefuse) {
  MsDb db = Sample();
  // Three bytes cannot be UTF-16 text, so a wide text property must not hold them.
  db.messages[0].props.push_back({PR_SENDER_NAME_W, "odd"});
  std::string b;
  EXPECT_FALSE(MsEncode(db, &b));
  db = Sample();
  // The sample already has a subject; a second value with the same tag must be refused.
  db.messages[0].props.push_back({PR_SUBJECT_W, MsWideBytes(u"dup")});
  EXPECT_FALSE(MsEncode(db, &b));
  db = Sample();
  // One unit over the longest permitted store name.
  db.stores[0].name.assign(kMsMaxNameUnits + 1, u'x');
  EXPECT_FALSE(MsEncode(db, &b));
}

}  // namespace
