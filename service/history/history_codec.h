// The history log's file layout: the index header, its slots and the record, coded
// little-endian with every length checked against the bytes at hand. Pure: no file access.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "oqnz_common.h"

// The index header (the first 16 bytes of history.dat).
struct HistoryHeader {
  uint32_t dataEnd;      // behind the last byte of every live record
  uint32_t reuseStart;   // kept for the layout; placement does not use it
  uint16_t nextSlot;     // slot the next entry takes
  uint16_t reuseLength;  // kept for the layout; placement does not use it
  uint16_t capacity;     // 0 = logging off
  uint8_t wrapped;       // 1 once every slot was used
  uint8_t reserved;
};

// One slot of the index: where its record lies in history.log.
struct HistorySlot {
  uint32_t offset;
  uint16_t length;
};

// The 40-byte head of a record.
struct HistoryRecordHead {
  CmnTimeRecord time;  // UTC
  uint16_t length1;    // units of text 1, without the terminator
  uint16_t length2;
  int32_t category;
  int32_t severity;
  int32_t code;
};

void HistoryEncodeHeader(const HistoryHeader* header, uint8_t out[16]);
void HistoryDecodeHeader(const uint8_t in[16], HistoryHeader* header);
void HistoryEncodeSlot(const HistorySlot* slot, uint8_t out[8]);
void HistoryDecodeSlot(const uint8_t in[8], HistorySlot* slot);

// Bytes of a record with texts of these lengths (44 + 2 x (length1 + length2)).
uint32_t HistoryRecordSize(uint32_t length1, uint32_t length2);

// Number of slots holding entries: capacity when wrapped, else next slot.
uint32_t HistoryUsedSlots(const HistoryHeader* header);

// 0 when the header is consistent with index and record files of these sizes: capacity at
// most 1000, next slot below a non-zero capacity (0 and unwrapped when the capacity is 0),
// wrapped 0 or 1, the used slots inside the index, data end inside the record file.
int HistoryCheckHeader(const HistoryHeader* header, uint64_t indexSize, uint64_t recordSize);

// 0 when a slot can hold a record under this header: at least 44 bytes, ending at or before
// data end.
int HistoryCheckSlot(const HistoryHeader* header, const HistorySlot* slot);

// Writes a record of exactly HistoryRecordSize(head->length1, head->length2) bytes into out
// (size bytes). 0, or -1 when it does not fit or exceeds the u16 bound.
int HistoryEncodeRecord(const HistoryRecordHead* head, const WCHAR* text1, const WCHAR* text2, uint8_t* out,
                        size_t size);

// Decodes and checks a record of size bytes: the length must be exactly that of its texts,
// each text terminated where its length says. 0 with the head and the byte offsets of both
// texts in the record, or -1.
int HistoryDecodeRecord(const uint8_t* in, size_t size, HistoryRecordHead* head, size_t* text1At,
                        size_t* text2At);

// Walk order, newest first. First: the newest used slot, or -1 when the log is empty or
// off. Older: the slot after `slot` in the walk, or -1 when `slot` was the oldest.
int HistoryNewestSlot(const HistoryHeader* header);
int HistoryOlderSlot(const HistoryHeader* header, int slot);
