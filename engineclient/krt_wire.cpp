// The protocol's pure pieces on the client side: detection lists and the items not fully
// scanned from replies, the call-backs of request 1, the engine information reply.
#include "krt_transport.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The caller releases the result with free; null means there was no memory. width must be at least
// 1. A field of width 4 holding ABCD with no terminator gives ABC.
char* CopyText(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n]) ++n;
  if (n == width) n = width - 1;  // an unterminated field keeps its first width - 1 bytes
  char* out = static_cast<char*>(malloc(n + 1));
  if (!out) return nullptr;
  memcpy(out, field, n);
  out[n] = 0;
  return out;
}

}  // namespace

void KrtFreeResultList(KrtResultList* list) {
  if (!list) return;
  KrtResultNode* n = list->head;
  while (n) {
    KrtResultNode* next = n->next;
    free(n->name);
    free(n->variant);
    free(n->innerName);
    free(n);
    n = next;
  }
  list->head = nullptr;
  list->count = 0;
}

// On -1 the list is untouched. Otherwise the old head is overwritten without being freed, so pass
// an empty list or one already released.
int KrtBuildResultList(const uint8_t* payload, uint32_t length, KrtResultList* list) {
  WireScanReply r;
  if (!list || WireDecodeScanReply(payload, length, &r) != 0 || r.head.status != KRT_STATUS_OK) return -1;
  list->count = 0;
  list->head = nullptr;
  list->freeList = KrtFreeResultList;
  for (uint32_t i = 0; i < r.count; ++i) {
    ScanResultRecord record;
    WireScanRecordAt(&r, i, &record);
    auto* node = static_cast<KrtResultNode*>(calloc(1, sizeof(KrtResultNode)));
    if (!node) continue;  // that record only is dropped
    node->name = CopyText(record.recordName, KRT_RESULT_NAME_SIZE);
    node->variant = CopyText(record.detectionName, KRT_RESULT_NAME_SIZE);
    // Without inner names the pointer stays null from calloc. Name and variant can be null too
    // when their copy found no memory, yet the node still counts.
    if (r.innerNames) {
      ScanResultInnerName place;
      WireInnerNameAt(&r, i, &place);
      node->innerName = CopyText(place.innerName, sizeof place.innerName);
    }
    node->first = record.value6;
    node->second = record.value5;
    // Prepending reverses the order: records 0, 1, 2 end up as 2, 1, 0.
    node->next = list->head;
    list->head = node;
    list->count += 1;
  }
  return 0;
}

// items must be null or heap memory from an earlier call. The old ones go first, so a failed
// allocation leaves an empty list, not the former one.
int KrtTakeIncomplete(KrtIncompleteList* list, const WireScanReply* reply) {
  free(list->items);
  list->items = nullptr;
  list->count = 0;
  if (reply->incompleteCount == 0) return 0;
  list->items = static_cast<ScanIncompleteRecord*>(calloc(reply->incompleteCount, sizeof(ScanIncompleteRecord)));
  if (!list->items) return -1;
  for (uint32_t i = 0; i < reply->incompleteCount; ++i) WireIncompleteAt(reply, i, &list->items[i]);
  list->count = reply->incompleteCount;
  return 0;
}

// A stream operation that fails is still answered, with -1 inside the message; a direct -1 here
// means a missing argument or an unknown code. When *owned is set, the caller frees it once done
// with the answer.
int KrtServeStreamCallback(KrtStreamObject* obj, const WireCallback* cb, WireMessage* answer, uint8_t** owned) {
  if (!obj || !cb || !answer || !owned) return -1;
  *owned = nullptr;
  if (cb->code == KRT_CB_SET_SIZE) {
    const int32_t r = obj->SetSize && cb->a >= 0 ? obj->SetSize(obj->self, cb->a) : -1;
    return WireEncodeAnswer(answer, r, 0, nullptr, 0);
  }
  if (cb->code == KRT_CB_WRITE) {
    const int64_t offset = cb->a;
    const int64_t k = cb->b;
    int32_t r = -1;
    // Only bytes the message really carries are ever written.
    if (obj->Write && offset >= 0 && k >= 0 && k <= (int64_t)cb->dataLength)
      r = obj->Write(obj->self, (int32_t)offset, cb->data, (int32_t)k);
    return WireEncodeAnswer(answer, r, 0, nullptr, 0);
  }
  if (cb->code == KRT_CB_READ) {
    const int64_t offset = cb->a;
    const int64_t k = cb->b;
    if (!obj->Read || offset < 0 || k < 0 || k > (int64_t)(IPC_MESSAGE_MAX - KRT_CB_ANSWER_MIN))
      return WireEncodeAnswer(answer, -1, 0, nullptr, 0);
    // The extra byte keeps a read of 0 bytes from asking malloc for 0, which may return null and
    // look like a failure.
    uint8_t* data = static_cast<uint8_t*>(malloc((size_t)k + 1u));
    if (!data) return WireEncodeAnswer(answer, -1, 0, nullptr, 0);
    const int32_t r = obj->Read(obj->self, (int32_t)offset, data, (int32_t)k);
    // A count above k would send bytes past those asked for; a short count is fine and sends just
    // r bytes.
    if (r < 0 || r > k) {
      free(data);
      return WireEncodeAnswer(answer, -1, 0, nullptr, 0);
    }
    *owned = data;
    return WireEncodeAnswer(answer, r, 0, data, (uint32_t)r);
  }
  return -1;
}

// *error is written only when the reply decoded but carries a failing status. info changes on
// success only.
int KrtParseInfoReply(const uint8_t* p, uint32_t length, uint8_t* info, uint32_t* error) {
  WireInfoReply r;
  if (!info || WireDecodeInfoReply(p, length, &r) != 0 || r.head.code != KRT_REQ_ENGINE_INFO + 1) return -1;
  if (r.head.status != KRT_STATUS_OK) {
    if (error) *error = r.head.error;
    return -1;
  }
  const uint8_t* slot = r.slots;
  memset(info, 0, KRT_INFO_SIZE);
  for (uint32_t i = 0; i < KRT_INFO_SLOT_COUNT; ++i, slot += KRT_INFO_SLOT_SIZE) {
    const uint32_t width = i == 0 ? KRT_INFO_MAKER_SIZE : KRT_INFO_FIELD_SIZE;
    // Slot 0 fills the start of info and the others follow in equal fields: slot 3 lands at
    // KRT_INFO_MAKER_SIZE + 2 * KRT_INFO_FIELD_SIZE.
    uint8_t* field = i == 0 ? info : info + KRT_INFO_MAKER_SIZE + (i - 1) * KRT_INFO_FIELD_SIZE;
    uint32_t n = 0;
    while (n + 1 < width && slot[n]) ++n;
    memcpy(field, slot, n);
    field[n] = 0;
  }
  return 0;
}

// record keeps a pointer to obj, and obj one to data, so both must outlive the use of record.
void MemObjInit(MemObj* obj, KrtStreamObject* record, void* data, uint32_t size, int scanType) {
  obj->data = static_cast<uint8_t*>(data);
  obj->size = size;
  obj->requestedSize = -1;
  record->self = obj;
  record->GetSize = [](void* self) -> int32_t {
    const MemObj* o = static_cast<MemObj*>(self);
    return o->size > (uint32_t)INT32_MAX ? -1 : (int32_t)o->size;
  };
  record->SetSize = [](void* self, int32_t size) -> int32_t {
    static_cast<MemObj*>(self)->requestedSize = size;  // the readable size stays
    return 0;
  };
  record->Read = MemObjRead;
  record->Write = MemObjWrite;
  record->scanType = scanType;
  record->contentType = KRT_CONTENT_TYPE;
}

// Reads are cut at the end: with size 100, offset 90 and length 20 give 10 bytes, and offset 100
// gives 0.
int32_t MemObjRead(void* self, int32_t offset, uint8_t* buffer, int32_t length) {
  const MemObj* o = static_cast<MemObj*>(self);
  if (offset < 0 || length < 0) return -1;
  if ((uint64_t)offset >= o->size) return 0;
  const uint64_t n = o->size - (uint64_t)offset < (uint64_t)length ? o->size - (uint64_t)offset : (uint64_t)length;
  memcpy(buffer, o->data + offset, n);
  return (int32_t)n;
}

// All or nothing, and the buffer does not grow: with size 100, offset 90 and length 20 give -1 and
// leave the data as it was.
int32_t MemObjWrite(void* self, int32_t offset, const uint8_t* data, int32_t length) {
  MemObj* o = static_cast<MemObj*>(self);
  if (offset < 0 || length < 0 || (uint64_t)offset + (uint64_t)length > o->size) return -1;
  if (length) memcpy(o->data + offset, data, (size_t)length);
  return length;  // the remote stream moves on by the count written
}
