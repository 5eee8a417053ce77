// The event ring's byte layer: slot and dropped counts, the name cut, damaged areas and
// the volume table's root entry.
#include <gtest/gtest.h>

#include <vector>

#include "event_ring.h"
#include "fsfilter_limits.h"
#include "include/oqnzfsd.h"
#include "support/byte_order.h"

using namespace fsf;

namespace {

// Owns the bytes of one ring area and the view that points into them. The vector must stay
// declared before the view, because members are initialised in declaration order and the view
// takes its data pointer. A copied Area would still point into the first one's memory.
struct Area {
  explicit Area(uint32_t slots) : memory((size_t)AreaBytes(slots)), view{memory.data(), memory.size(), slots} {
    EXPECT_TRUE(AreaLayout(view));
  }
  std::vector<uint8_t> memory;
  AreaView view;
};

// The status ends up in the first four payload bytes, which lets a test tell records apart after
// popping them. Returns RingPush's result: 1 when stored, 0 when dropped.
int PushStatus(const AreaView& v, uint32_t status) {
  uint8_t r[kRecordBytes];
  RecordBuildStatus(r, SYSTEMTIME{}, status, 0);
  return RingPush(v, r);
}

// Statuses 0 to 3 fill the four slots and 9 is lost. Status 0 was stored before the loss, so it
// pops with a dropped count of 0. Storing 5 moves the count into that record and clears the area's
// own, leaving 1, 2, 3, 5 with the loss on the last.
TEST(EventRing, FullRingDropsAndTheNextStoredRecordCarriesTheLoss) {
  Area a(4);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(PushStatus(a.view, i), 1);
  EXPECT_EQ(PushStatus(a.view, 9), 0);
  EXPECT_EQ(RingDropped(a.view), 1u);
  OnAccessEventRecord out;
  ASSERT_EQ(RingPop(a.view, reinterpret_cast<uint8_t*>(&out)), 1);
  EXPECT_EQ(out.dropped, 0u);
  EXPECT_EQ(LoadLe32(out.payload), 0u);
  ASSERT_EQ(PushStatus(a.view, 5), 1);
  EXPECT_EQ(RingDropped(a.view), 0u);
  uint32_t seen[4];
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(RingPop(a.view, reinterpret_cast<uint8_t*>(&out)), 1);
    seen[i] = LoadLe32(out.payload);
    EXPECT_EQ(out.size, kRecordBytes);
    EXPECT_EQ(out.dropped, i == 3 ? 1u : 0u);
  }
  EXPECT_EQ(seen[0], 1u);
  EXPECT_EQ(seen[3], 5u);
  EXPECT_EQ(RingPop(a.view, reinterpret_cast<uint8_t*>(&out)), 0);
}

TEST(EventRing, LongNameIsCutTo387UnitsAndTerminated) {
  std::u16string name(400, u'n');
  uint8_t r[kRecordBytes];
  RecordBuildRefused(r, SYSTEMTIME{}, name.c_str(), 77);
  const auto* rec = reinterpret_cast<const OnAccessEventRecord*>(r);
  EXPECT_EQ(rec->kind, ON_ACCESS_KIND_REFUSED);
  EXPECT_EQ(rec->process, 77u);
  // Unit 386 is the last one kept and unit 387 holds the terminator, so a cut name takes 388
  // units, or 776 bytes, of payload.
  EXPECT_EQ(LoadLe16(rec->payload + 2 * 386), u'n');
  EXPECT_EQ(LoadLe16(rec->payload + 2 * 387), 0);
}

TEST(EventRing, SlotCountsAreClampedAndDamagedAreasRefused) {
  // With the flag false the result is 4, the default. With it true the number itself is clamped to
  // 1 through 1024, so 0 becomes 1.
  EXPECT_EQ(ClampSlots(0, false), 4u);
  EXPECT_EQ(ClampSlots(0, true), 1u);
  EXPECT_EQ(ClampSlots(0xFFFFFFFFu, true), 1024u);
  EXPECT_EQ(ClampSlots(17, true), 17u);
  Area a(2);
  EXPECT_EQ(AreaCheckedSlots(a.memory.data(), a.memory.size()), 2u);
  // A header that claims more slots than its object holds is not used.
  StoreLe32(a.memory.data() + kOffSlots, 3);
  EXPECT_EQ(AreaCheckedSlots(a.memory.data(), a.memory.size()), 0u);
  StoreLe32(a.memory.data() + kOffSlots, 0x00100000u);
  EXPECT_EQ(AreaCheckedSlots(a.memory.data(), a.memory.size()), 0u);
  // Indices past the attach-time count drop the record instead of writing past the view.
  StoreLe32(a.memory.data() + kOffSlots, 2);
  StoreLe32(a.memory.data() + kOffWrite, 1000);
  EXPECT_EQ(PushStatus(a.view, 1), 0);
  EXPECT_EQ(RingDropped(a.view), 1u);
  // A write index that cannot be right makes the ring count as empty, not as holding 1000 records.
  EXPECT_EQ(RingUsed(a.view), 0u);
}

// Register returns the entry's index, or -1 for an empty name. A name differing only in case gets
// its existing index back, here 1, and removing index 0 leaves that entry in place.
TEST(EventRing, VolumeTableNeverStoresAnEmptyName) {
  Area a(1);
  EXPECT_EQ(VolumeTableRegister(a.view, u""), -1);
  EXPECT_EQ(VolumeTableRegister(a.view, u"\\"), 0);
  EXPECT_EQ(VolumeTableRegister(a.view, u"\\Storage Card"), 1);
  EXPECT_EQ(VolumeTableRegister(a.view, u"\\STORAGE card"), 1);
  VolumeTableUnregister(a.view, 0);
  EXPECT_TRUE(VolumeTableContains(a.view, u"\\storage card"));
  EXPECT_FALSE(VolumeTableContains(a.view, u"\\"));
  EXPECT_FALSE(VolumeTableContains(a.view, u"\\Other"));
}

}  // namespace
