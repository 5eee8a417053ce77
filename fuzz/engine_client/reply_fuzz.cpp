// Fuzz target: a sequence of server messages (scan replies, request-1 call-backs, engine
// information replies) fed to the client's parsing, as a request would meet them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "krt_transport.h"
#include "channel/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t buffer[64];
  memset(buffer, 'b', sizeof buffer);
  MemObj obj;
  KrtStreamObject record;
  MemObjInit(&obj, &record, buffer, sizeof buffer, KRT_SCAN_TYPE_CLEAN);
  // Frames: [u16 length][payload], as many as the input holds.
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t n = (size_t)data[at] | ((size_t)data[at + 1] << 8);
    at += 2;
    const size_t take = n < size - at ? n : size - at;
    std::vector<uint8_t> m(data + at, data + at + take);  // exact size, so overreads are caught
    at += take;
    if (m.size() < 4) continue;
    const int32_t code = IpcGetI32(m.data());
    if (code == KRT_REQ_SCAN_FILE + 1 || code == KRT_REQ_SCAN_STREAM + 1) {
      KrtResultList list = {};
      if (KrtBuildResultList(m.data(), (uint32_t)m.size(), &list) == 0) {
        int32_t seen = 0;
        for (KrtResultNode* node = list.head; node; node = node->next) {
          seen += (int32_t)strlen(node->name);
          if (node->innerName && strlen(node->innerName) >= KRT_INCOMPLETE_NAME_SIZE) abort();
        }
        (void)seen;
        list.freeList(&list);
      }
      WireScanReply reply;
      KrtIncompleteList items = {};
      if (WireDecodeScanReply(m.data(), (uint32_t)m.size(), &reply) == 0 && KrtTakeIncomplete(&items, &reply) == 0) {
        for (uint32_t i = 0; i < items.count; ++i)
          if (strlen(items.items[i].innerName) >= KRT_INCOMPLETE_NAME_SIZE) abort();
        free(items.items);
      }
    } else if (code == KRT_REQ_ENGINE_INFO + 1) {
      uint8_t info[KRT_INFO_SIZE];
      uint32_t error = 0;
      KrtParseInfoReply(m.data(), (uint32_t)m.size(), info, &error);
    } else {
      WireCallback cb;
      WireMessage answer;
      uint8_t* owned = nullptr;
      if (WireDecodeCallback(m.data(), (uint32_t)m.size(), &cb) == 0 &&
          KrtServeStreamCallback(&record, &cb, &answer, &owned) == 0) {
        const uint64_t length = WireMessageLength(&answer);
        if (length < 8 || length - 8 > sizeof buffer) abort();  // a read never exceeds the object
      }
      free(owned);
    }
  }
  return 0;
}
