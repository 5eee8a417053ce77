// Sizes and bounds of the history log: file layout, capacities and the record bound.
#pragma once
#include <stdint.h>

// Index file: a 16-byte header, then one 8-byte slot per entry.
constexpr uint32_t kHistoryHeaderBytes = 16;
constexpr uint32_t kHistorySlotBytes = 8;
// Record: a 40-byte head, then two texts with their terminators.
constexpr uint32_t kHistoryRecordHeadBytes = 40;
constexpr uint32_t kHistoryRecordMinBytes = 44;
// A record's length is stored as a u16.
constexpr uint32_t kHistoryRecordMaxBytes = 65535;
// Units both texts may take together so that a record still fits its u16 length.
constexpr uint32_t kHistoryMaxTextUnits = (kHistoryRecordMaxBytes - kHistoryRecordMinBytes) / 2;

// Capacity of a new log, and the largest capacity the log accepts.
constexpr int kHistoryDefaultCapacity = 40;
constexpr int kHistoryMaxCapacity = 1000;
// Largest index file: header and every slot of the largest capacity.
constexpr uint32_t kHistoryMaxIndexBytes = kHistoryHeaderBytes + kHistorySlotBytes * kHistoryMaxCapacity;

// The record file is compacted when its end lies further than this past twice the live bytes.
constexpr uint32_t kHistoryCompactSlackBytes = 64 * 1024;
