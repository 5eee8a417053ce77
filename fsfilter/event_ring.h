// The shared on-access area as bytes: layout of a new area, checks of an existing one, the
// ring's push, pop and peek, the volume table and the excluded ids. No locking here: the
// callers hold the area mutex (the dropped count is changed with interlocked operations).
// Every index and count read from the area is checked against the slot count fixed at
// attach time and the view's size, so a damaged area is never written outside its view.
#pragma once
#include <stdint.h>

#include "qnzplat/platform.h"

namespace fsf {

struct AreaView {
  uint8_t* base = nullptr;
  uint64_t bytes = 0;  // bytes of the mapped view
  uint32_t slots = 0;  // slot count checked at attach
};

// Clamps a configured slot count to the supported range (missing: the default).
uint32_t ClampSlots(uint64_t configured, bool present);
// Bytes of an area with this many slots (64-bit: never wraps).
uint64_t AreaBytes(uint64_t slots);
// Zeroes and lays out a new area of view.slots slots; false when the view is too small.
bool AreaLayout(const AreaView& view);
// Reads and checks the slot count of an existing area against its view: the count, or 0.
uint32_t AreaCheckedSlots(const uint8_t* base, uint64_t bytes);

// Push: 1 stored (the record's dropped field takes the pending dropped count), 0 dropped
// (full ring or damaged indices; counted as dropped).
int RingPush(const AreaView& view, const uint8_t* record);
// Pop into out (kRecordBytes): 1 taken, 0 empty or damaged.
int RingPop(const AreaView& view, uint8_t* out);
// Copies the n-th waiting record (0 = next to pop) without taking it: 1, or 0.
int RingPeek(const AreaView& view, uint32_t n, uint8_t* out);
// Records waiting (0 when the header is damaged).
uint32_t RingUsed(const AreaView& view);
void RingCountDropped(const AreaView& view);
uint32_t RingDropped(const AreaView& view);

// Volume table: the slot of name (first free entry, or the equal one), or -1.
int VolumeTableRegister(const AreaView& view, const WCHAR* name);
void VolumeTableUnregister(const AreaView& view, int slot);
bool VolumeTableContains(const AreaView& view, const WCHAR* name);

// Excluded ids kept in the area: count in use (clamped), entry i, replace the list.
uint32_t ExcludedCount(const AreaView& view);
uint32_t ExcludedAt(const AreaView& view, uint32_t i);
void ExcludedSet(const AreaView& view, const uint32_t* ids, uint32_t count);

// Record building: size, time, kind, payload (name cut to 387 units and terminated).
void RecordBuildRefused(uint8_t* record, const SYSTEMTIME& time, const WCHAR* name, uint32_t process);
void RecordBuildStatus(uint8_t* record, const SYSTEMTIME& time, uint32_t status, uint32_t value);

}  // namespace fsf
