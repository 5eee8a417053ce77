// The shared on-access area as bytes: layout, checks, ring, volume table and excluded ids.
#include "event_ring.h"

#include <string.h>

#include "fsfilter_limits.h"
#include "include/oqnzfsd.h"
#include "support/byte_order.h"

// Numbers in the area are read and written in little-endian form at fixed offsets. AreaLayout
// prepares an area and AreaCheckedSlots vets one before its slot count is used; the ring calls
// then check the header again each time. Records enter at the write index and leave at the read
// index, while a used count tells a full ring from an empty one. Only the dropped counter is
// updated atomically, so callers must serialise pushes, pops and table changes.
static_assert(sizeof(SYSTEMTIME) == 16, "the record keeps a 16-byte time");
static_assert(sizeof(OnAccessEventRecord) == fsf::kRecordBytes, "record layout");
// The volume table closes the header, so slot 0 starts right behind its last entry.
static_assert(fsf::kOffVolumes + fsf::kVolumeEntries * fsf::kVolumeUnits * 2 == fsf::kAreaHeaderBytes, "area header");

namespace fsf {
namespace {

uint32_t Word(const AreaView& v, uint32_t off) { return LoadLe32(v.base + off); }
void SetWord(const AreaView& v, uint32_t off, uint32_t value) { StoreLe32(v.base + off, value); }
// Changed only by interlocked calls, because losses may be counted while another poster is in
// RingPush.
LONG volatile* DroppedCell(const AreaView& v) { return reinterpret_cast<LONG volatile*>(v.base + kOffDropped); }

// The header's ring fields are usable only while they agree with the attach-time count.
bool RingHeaderSound(const AreaView& v, uint32_t* write, uint32_t* read, uint32_t* used) {
  // Bounds come from the view's own slot count, not the one in shared memory, so a changed header
  // cannot move an index outside the mapping.
  if (!v.base || v.slots < kSlotsMin || v.slots > kSlotsMax || AreaBytes(v.slots) > v.bytes) return false;
  *write = Word(v, kOffWrite);
  *read = Word(v, kOffRead);
  *used = Word(v, kOffUsed);
  // Used may equal the slot count, which means full; the indexes must stay below it.
  return *write < v.slots && *read < v.slots && *used <= v.slots;
}

uint8_t* Slot(const AreaView& v, uint32_t i) { return v.base + kAreaHeaderBytes + (uint64_t)i * kRecordBytes; }

WCHAR Unit(const uint8_t* p) { return (WCHAR)LoadLe16(p); }

// Entry e of the volume table equals name ignoring case (name at most 63 units).
bool EntryEquals(const AreaView& v, uint32_t e, const WCHAR* name) {
  const uint8_t* entry = v.base + kOffVolumes + (uint64_t)e * kVolumeUnits * 2;
  for (uint32_t i = 0; i < kVolumeUnits; ++i) {
    const WCHAR a = Unit(entry + 2 * i);
    const WCHAR b = name[i];
    // A shorter name differs here at its terminator, so it is not read beyond its end.
    if (WCharLower(a) != WCharLower(b)) return false;
    if (a == 0) return true;
  }
  return false;  // an entry without its terminator matches nothing
}

}  // namespace

// The range is checked at 64 bits before the cast: 4294967301 gives kSlotsMax, where casting first
// would have made it 5.
uint32_t ClampSlots(uint64_t configured, bool present) {
  if (!present) return kSlotsDefault;
  if (configured < kSlotsMin) return kSlotsMin;
  if (configured > kSlotsMax) return kSlotsMax;
  return (uint32_t)configured;
}

uint64_t AreaBytes(uint64_t slots) { return kAreaHeaderBytes + slots * (uint64_t)kRecordBytes; }

bool AreaLayout(const AreaView& v) {
  if (!v.base || v.slots < kSlotsMin || v.slots > kSlotsMax || AreaBytes(v.slots) > v.bytes) return false;
  memset(v.base, 0, (size_t)AreaBytes(v.slots));
  SetWord(v, kOffSlots, v.slots);
  for (uint32_t i = 0; i < v.slots; ++i) StoreLe32(Slot(v, i) + kRecOffSize, kRecordBytes);
  // Written last: until it is 1, AreaCheckedSlots answers 0 for this area.
  SetWord(v, kOffInitialised, 1);
  return true;
}

// Returns 0 for an area that is too short, not laid out, or claims more slots than its bytes can
// hold.
uint32_t AreaCheckedSlots(const uint8_t* base, uint64_t bytes) {
  if (!base || bytes < kAreaHeaderBytes) return 0;
  const uint32_t slots = LoadLe32(base + kOffSlots);
  if (LoadLe32(base + kOffInitialised) != 1 || slots < kSlotsMin || slots > kSlotsMax) return 0;
  return AreaBytes(slots) <= bytes ? slots : 0;
}

// Asks only for a whole header, so a loss is counted even when the ring fields are unusable.
void RingCountDropped(const AreaView& v) {
  if (v.base && v.bytes >= kAreaHeaderBytes) InterlockedIncrement(DroppedCell(v));
}

uint32_t RingDropped(const AreaView& v) {
  // Adding 0 is an atomic read.
  return v.base && v.bytes >= kAreaHeaderBytes ? (uint32_t)InterlockedExchangeAdd(DroppedCell(v), 0) : 0;
}

// Returns 1 when stored. A full or unsound ring keeps its old records, and the new one is counted
// as dropped.
int RingPush(const AreaView& v, const uint8_t* record) {
  uint32_t write = 0, read = 0, used = 0;
  if (!RingHeaderSound(v, &write, &read, &used) || used == v.slots) {
    RingCountDropped(v);
    return 0;
  }
  uint8_t* slot = Slot(v, write);
  memcpy(slot, record, kRecordBytes);
  // The loss so far travels with this record; posters that time out may add to it meanwhile.
  const LONG lost = InterlockedExchangeAdd(DroppedCell(v), 0);
  StoreLe32(slot + kRecOffDropped, (uint32_t)lost);
  // Subtracts what was reported instead of storing zero: if 3 were read and 2 more came in since,
  // 5 - 3 leaves 2 for the next record.
  InterlockedExchangeAdd(DroppedCell(v), -lost);
  SetWord(v, kOffWrite, (write + 1) % v.slots);
  // Raised last, once the record is whole and the write index has moved.
  SetWord(v, kOffUsed, used + 1);
  return 1;
}

// Takes the oldest record. On 0 the output is untouched.
int RingPop(const AreaView& v, uint8_t* out) {
  uint32_t write = 0, read = 0, used = 0;
  if (!RingHeaderSound(v, &write, &read, &used) || used == 0) return 0;
  memcpy(out, Slot(v, read), kRecordBytes);
  SetWord(v, kOffRead, (read + 1) % v.slots);
  SetWord(v, kOffUsed, used - 1);
  return 1;
}

// Copies the record n places after the oldest without removing it. In a ring of 8 slots with read
// at 6, n = 3 gives slot 1.
int RingPeek(const AreaView& v, uint32_t n, uint8_t* out) {
  uint32_t write = 0, read = 0, used = 0;
  if (!RingHeaderSound(v, &write, &read, &used) || n >= used) return 0;
  memcpy(out, Slot(v, (uint32_t)(((uint64_t)read + n) % v.slots)), kRecordBytes);
  return 1;
}

uint32_t RingUsed(const AreaView& v) {
  uint32_t write = 0, read = 0, used = 0;
  return RingHeaderSound(v, &write, &read, &used) ? used : 0;
}

// Returns the entry's index, or -1 when the table is full. A name already present gets its
// existing index and no use count is kept, so one unregister removes it for everyone.
int VolumeTableRegister(const AreaView& v, const WCHAR* name) {
  if (!v.base || v.bytes < kAreaHeaderBytes || !name || !name[0]) return -1;  // an empty name looks free
  WCHAR cut[kVolumeUnits];
  WStrCopyN(cut, name, kVolumeUnits);
  cut[kVolumeUnits - 1] = 0;
  // A free entry is only remembered at first, since the name may still stand further on, behind a
  // gap left by an unregister.
  int firstFree = -1;
  for (uint32_t e = 0; e < kVolumeEntries; ++e) {
    const uint8_t* entry = v.base + kOffVolumes + (uint64_t)e * kVolumeUnits * 2;
    if (Unit(entry) == 0) {
      if (firstFree < 0) firstFree = (int)e;
      continue;
    }
    if (EntryEquals(v, e, cut)) return (int)e;
  }
  if (firstFree < 0) return -1;
  uint8_t* entry = v.base + kOffVolumes + (uint64_t)firstFree * kVolumeUnits * 2;
  memset(entry, 0, kVolumeUnits * 2);
  for (uint32_t i = 0; i < kVolumeUnits && cut[i]; ++i) StoreLe16(entry + 2 * i, cut[i]);
  return firstFree;
}

void VolumeTableUnregister(const AreaView& v, int slot) {
  if (!v.base || v.bytes < kAreaHeaderBytes || slot < 0 || slot >= (int)kVolumeEntries) return;
  // A zero first unit is what marks an entry free; the rest is wiped when the entry is reused.
  StoreLe16(v.base + kOffVolumes + (uint64_t)slot * kVolumeUnits * 2, 0);
}

bool VolumeTableContains(const AreaView& v, const WCHAR* name) {
  if (!v.base || v.bytes < kAreaHeaderBytes || !name || !name[0]) return false;
  for (uint32_t e = 0; e < kVolumeEntries; ++e) {
    const uint8_t* entry = v.base + kOffVolumes + (uint64_t)e * kVolumeUnits * 2;
    if (Unit(entry) != 0 && EntryEquals(v, e, name)) return true;
  }
  return false;
}

uint32_t ExcludedCount(const AreaView& v) {
  if (!v.base || v.bytes < kAreaHeaderBytes) return 0;
  const uint32_t n = Word(v, kOffExcludedCount);
  // The count comes from shared memory, so it is capped to keep reads inside the id array.
  return n > kExcludedMax ? kExcludedMax : n;
}

uint32_t ExcludedAt(const AreaView& v, uint32_t i) {
  // Past the end the answer is 0.
  return i < ExcludedCount(v) ? Word(v, kOffExcluded + 4 * i) : 0;
}

void ExcludedSet(const AreaView& v, const uint32_t* ids, uint32_t count) {
  if (!v.base || v.bytes < kAreaHeaderBytes) return;
  if (count > kExcludedMax) count = kExcludedMax;
  // Cells beyond count are zeroed so that no old id stays behind; ids beyond kExcludedMax are
  // ignored.
  for (uint32_t i = 0; i < kExcludedMax; ++i) SetWord(v, kOffExcluded + 4 * i, i < count ? ids[i] : 0);
  SetWord(v, kOffExcludedCount, count);
}

void RecordBuildRefused(uint8_t* r, const SYSTEMTIME& time, const WCHAR* name, uint32_t process) {
  memset(r, 0, kRecordBytes);
  StoreLe32(r + kRecOffSize, kRecordBytes);
  memcpy(r + kRecOffTime, &time, sizeof time);
  StoreLe32(r + kRecOffKind, ON_ACCESS_KIND_REFUSED);
  // A long name is cut to kRecordNameUnits - 1 units, and the zeroed record supplies the
  // terminator. A null name leaves the field empty.
  for (uint32_t i = 0; name && i + 1 < kRecordNameUnits && name[i]; ++i) StoreLe16(r + kRecOffPayload + 2 * i, name[i]);
  StoreLe32(r + kRecOffProcess, process);
}

void RecordBuildStatus(uint8_t* r, const SYSTEMTIME& time, uint32_t status, uint32_t value) {
  memset(r, 0, kRecordBytes);
  StoreLe32(r + kRecOffSize, kRecordBytes);
  memcpy(r + kRecOffTime, &time, sizeof time);
  StoreLe32(r + kRecOffKind, ON_ACCESS_KIND_STATUS);
  // Status and value take the first two words of the payload, where a refused record holds its
  // name, so readers must look at the kind first.
  StoreLe32(r + kRecOffPayload, status);
  StoreLe32(r + kRecOffPayload + 4, value);
}

}  // namespace fsf
