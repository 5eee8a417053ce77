// The protocol's pure pieces on the client side: detection lists from replies, the
// call-backs of request 1, the engine information reply, UTF-7 names.
#include <stdlib.h>
#include <string.h>

#include "krt_transport.h"
#include "channel/protocol.h"

namespace {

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

uint8_t* Answer(int32_t first, uint32_t dataBytes, uint32_t* length) {
  uint8_t* a = static_cast<uint8_t*>(malloc(8u + dataBytes));
  if (!a) return nullptr;
  IpcPutI32(a, first);
  IpcPutI32(a + 4, 0);
  *length = 8u + dataBytes;
  return a;
}

}  // namespace

void KrtFreeResultList(KrtResultList* list) {
  if (!list) return;
  KrtResultNode* n = list->head;
  while (n) {
    KrtResultNode* next = n->next;
    free(n->name);
    free(n->variant);
    free(n);
    n = next;
  }
  list->head = nullptr;
  list->count = 0;
}

int KrtBuildResultList(const uint8_t* payload, uint32_t length, KrtResultList* list) {
  if (!payload || !list || length < KRT_REPLY_SCAN_HEADER_SIZE) return -1;
  const uint64_t count = IpcGetU32(payload + 12);
  if (KRT_REPLY_SCAN_HEADER_SIZE + count * sizeof(ScanResultRecord) > length) return -1;
  list->count = 0;
  list->head = nullptr;
  list->freeList = KrtFreeResultList;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* r = payload + KRT_REPLY_SCAN_HEADER_SIZE + i * sizeof(ScanResultRecord);
    auto* node = static_cast<KrtResultNode*>(calloc(1, sizeof(KrtResultNode)));
    if (!node) continue;  // that record only is dropped
    node->name = CopyText(reinterpret_cast<const char*>(r), KRT_RESULT_NAME_SIZE);
    node->variant = CopyText(reinterpret_cast<const char*>(r + KRT_RESULT_NAME_SIZE), KRT_RESULT_NAME_SIZE);
    node->first = IpcGetI32(r + 2 * KRT_RESULT_NAME_SIZE);
    node->second = IpcGetI32(r + 2 * KRT_RESULT_NAME_SIZE + 4);
    node->next = list->head;
    list->head = node;
    list->count += 1;
  }
  return 0;
}

int KrtServeStreamCallback(KrtStreamObject* obj, const uint8_t* m, uint32_t length, uint8_t** answer,
                           uint32_t* answerLength) {
  if (!obj || !m || !answer || !answerLength || length < 4) return -1;
  *answer = nullptr;
  *answerLength = 0;
  const int32_t code = IpcGetI32(m);
  if (code == KRT_CB_SET_SIZE) {
    if (length < 8) return -1;
    const int32_t size = IpcGetI32(m + 4);
    const int32_t r = obj->SetSize && size >= 0 ? obj->SetSize(obj->self, size) : -1;
    *answer = Answer(r, 0, answerLength);
    return *answer ? 0 : -1;
  }
  if (code == KRT_CB_WRITE) {
    if (length < 12) return -1;
    const int64_t offset = IpcGetI32(m + 4);
    const int64_t k = IpcGetI32(m + 8);
    const int64_t carried = (int64_t)length - 12;
    int32_t r = -1;
    // Only bytes the message really carries are ever written.
    if (obj->Write && offset >= 0 && k >= 0 && k <= carried) r = obj->Write(obj->self, (int32_t)offset, m + 12, (int32_t)k);
    *answer = Answer(r, 0, answerLength);
    return *answer ? 0 : -1;
  }
  if (code == KRT_CB_READ) {
    if (length < 12) return -1;
    const int64_t offset = IpcGetI32(m + 4);
    const int64_t k = IpcGetI32(m + 8);
    if (!obj->Read || offset < 0 || k < 0 || k > (int64_t)KRT_CLIENT_RECEIVE_MAX) {
      *answer = Answer(-1, 0, answerLength);
      return *answer ? 0 : -1;
    }
    uint8_t* a = Answer(0, (uint32_t)k, answerLength);
    if (!a) {
      *answer = Answer(-1, 0, answerLength);
      return *answer ? 0 : -1;
    }
    const int32_t r = obj->Read(obj->self, (int32_t)offset, a + 8, (int32_t)k);
    if (r < 0 || r > k) {
      free(a);
      *answer = Answer(-1, 0, answerLength);
      return *answer ? 0 : -1;
    }
    IpcPutI32(a, r);
    *answerLength = 8u + (uint32_t)r;
    *answer = a;
    return 0;
  }
  return -1;
}

int KrtParseInfoReply(const uint8_t* p, uint32_t length, uint8_t* info, uint32_t* error) {
  if (!p || !info || length < KRT_REPLY_INFO_SIZE || IpcGetI32(p) != KRT_REQ_ENGINE_INFO + 1) return -1;
  if (IpcGetI32(p + 4) != KRT_STATUS_OK) {
    if (error) *error = IpcGetU32(p + 8);
    return -1;
  }
  const uint8_t* slot = p + KRT_REPLY_HEADER_SIZE;
  memset(info, 0, KRT_INFO_SIZE);
  for (uint32_t i = 0; i < KRT_INFO_SLOT_COUNT; ++i, slot += KRT_INFO_SLOT_SIZE) {
    const uint32_t width = i == 0 ? KRT_INFO_MAKER_SIZE : KRT_INFO_FIELD_SIZE;
    uint8_t* field = i == 0 ? info : info + KRT_INFO_MAKER_SIZE + (i - 1) * KRT_INFO_FIELD_SIZE;
    uint32_t n = 0;
    while (n + 1 < width && slot[n]) ++n;
    memcpy(field, slot, n);
    field[n] = 0;
  }
  return 0;
}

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

int32_t MemObjRead(void* self, int32_t offset, uint8_t* buffer, int32_t length) {
  const MemObj* o = static_cast<MemObj*>(self);
  if (offset < 0 || length < 0) return -1;
  if ((uint64_t)offset >= o->size) return 0;
  const uint64_t n = o->size - (uint64_t)offset < (uint64_t)length ? o->size - (uint64_t)offset : (uint64_t)length;
  memcpy(buffer, o->data + offset, n);
  return (int32_t)n;
}

int32_t MemObjWrite(void* self, int32_t offset, const uint8_t* data, int32_t length) {
  MemObj* o = static_cast<MemObj*>(self);
  if (offset < 0 || length < 0 || (uint64_t)offset + (uint64_t)length > o->size) return -1;
  if (length) memcpy(o->data + offset, data, (size_t)length);
  return length;  // the remote stream moves on by the count written
}

char* Utf7Encode(const WCHAR* text, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (!text && length) return nullptr;
  // Each unit takes at most 8/3 characters plus the run marks; this bounds every form.
  const uint64_t cap = (uint64_t)length / 2 * 7 + 6 + (uint64_t)length * 3;
  if (cap > (uint64_t)SIZE_MAX / 2) return nullptr;
  char* out = static_cast<char*>(malloc((size_t)cap));
  if (!out) return nullptr;
  size_t n = 0;
  bool shifted = false;
  uint32_t bits = 0;
  int count = 0;
  auto close = [&]() {
    if (count > 0) out[n++] = kAlphabet[(bits << (6 - count)) & 0x3F];
    out[n++] = '-';
    shifted = false;
    bits = 0;
    count = 0;
  };
  for (size_t i = 0; i < length; ++i) {
    const WCHAR c = text[i];
    if (c >= 32 && c <= 126) {
      if (shifted) close();
      if (c == '+') {
        out[n++] = '+';
        out[n++] = '-';
      } else {
        out[n++] = (char)c;
      }
      continue;
    }
    if (!shifted) {
      out[n++] = '+';
      shifted = true;
    }
    bits = (bits << 16) | c;
    count += 16;
    while (count >= 6) {
      count -= 6;
      out[n++] = kAlphabet[(bits >> count) & 0x3F];
    }
    bits &= (1u << count) - 1u;
  }
  if (shifted) close();
  out[n] = 0;
  return out;
}
