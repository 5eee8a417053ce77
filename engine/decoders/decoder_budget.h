// The per-request bounds on container nesting, entries and extracted bytes.
#pragma once
#include <stdint.h>
#include "base/zd_context.h"

// Owned by the scan driver for one request and handed to the decoders through the host
// (DECODER_QUERY_BUDGET). Every decoder charges it before each First/Next and before each
// piece it extracts; a refused charge leaves ZD_E_DECODER_BOUND in the context and fails
// that entry only.
struct DecoderBudget {
  ZdContext* ctx;
  uint32_t depthMax;     // KRT_DECODER_DEPTH_MAX unless a caller narrows it
  uint32_t entriesMax;   // KRT_DECODER_ENTRIES_MAX
  uint64_t bytesMax;     // KRT_DECODER_BYTES_MAX
  uint32_t depth;        // containers entered and not yet left
  uint32_t entries;      // entry steps charged
  uint64_t bytes;        // extracted bytes charged
  uint32_t refusals;     // charges refused so far
};

// Full budget with the engine's bounds.
void DecoderBudgetInit(DecoderBudget* budget, ZdContext* ctx);
// One entry step (First or Next): 0, or -1 when the entry budget is spent.
int32_t DecoderBudgetChargeEntry(DecoderBudget* budget);
// Bytes about to be extracted: 0, or -1 when they would pass the byte budget. A refused
// charge takes nothing.
int32_t DecoderBudgetChargeBytes(DecoderBudget* budget, uint64_t bytes);
// Entering a container one level deeper: 0, or -1 past the depth bound (nothing entered).
int32_t DecoderBudgetEnter(DecoderBudget* budget);
void DecoderBudgetLeave(DecoderBudget* budget);
