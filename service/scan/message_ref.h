// The identity of one part of one message: what the message scanner reports with a
// detection and takes in a request, and what the scan objects and the detection lists keep
// to find the message again. One fixed layout on both sides.
#pragma once
#include <stdint.h>
#include <string.h>

#include "scan/scan_limits.h"

struct MessageRef {
  int32_t partKind;        // 0 body, 1 attachment
  int32_t attachNumber;    // PR_ATTACH_NUM, attachments only
  uint32_t entryIdLength;  // 0: the message cannot be found again
  uint8_t entryId[kMessageEntryIdBytes];

  // Both exist, equal numbers and the same first entryIdLength bytes.
  static bool Equals(const MessageRef* a, const MessageRef* b) {
    if (!a || !b) return false;
    if (a->partKind != b->partKind || a->attachNumber != b->attachNumber || a->entryIdLength != b->entryIdLength)
      return false;
    if (a->entryIdLength > kMessageEntryIdBytes) return false;
    return memcmp(a->entryId, b->entryId, a->entryIdLength) == 0;
  }
};

static_assert(sizeof(MessageRef) == kMessageIdentityBytes, "a message identity is one reference");
