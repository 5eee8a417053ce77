// The per-request decoder budget: nesting depth, entry steps and extracted bytes.
#include "decoders/decoder_budget.h"
#include "base/engine_limits.h"

namespace {

int32_t Refuse(DecoderBudget* b) {
  b->refusals++;
  if (b->ctx) ZdSetError(b->ctx, ZD_E_DECODER_BOUND);
  return -1;
}

}  // namespace

void DecoderBudgetInit(DecoderBudget* b, ZdContext* ctx) {
  b->ctx = ctx;
  b->depthMax = KRT_DECODER_DEPTH_MAX;
  b->entriesMax = KRT_DECODER_ENTRIES_MAX;
  b->bytesMax = KRT_DECODER_BYTES_MAX;
  b->depth = 0;
  b->entries = 0;
  b->bytes = 0;
  b->refusals = 0;
}

int32_t DecoderBudgetChargeEntry(DecoderBudget* b) {
  if (b->entries >= b->entriesMax) return Refuse(b);
  b->entries++;
  return 0;
}

int32_t DecoderBudgetChargeBytes(DecoderBudget* b, uint64_t bytes) {
  // bytes <= bytesMax always holds, so the subtraction cannot wrap.
  if (b->bytes > b->bytesMax || bytes > b->bytesMax - b->bytes) return Refuse(b);
  b->bytes += bytes;
  return 0;
}

int32_t DecoderBudgetEnter(DecoderBudget* b) {
  if (b->depth >= b->depthMax) return Refuse(b);
  b->depth++;
  return 0;
}

void DecoderBudgetLeave(DecoderBudget* b) {
  if (b->depth > 0) b->depth--;
}
