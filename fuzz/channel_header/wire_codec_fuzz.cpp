// Fuzz target: every decoder of the wire codec on one payload (exactly its size, plus the
// 0 byte a receiver appends), and the requests it decodes encoded again: the bytes must
// decode to the same fields.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "channel/wire_codec.h"

namespace {

std::vector<uint8_t> Flat(const WireMessage& m) {
  std::vector<uint8_t> out(WireMessageLength(&m) + 1, 0);
  if (WireMessageCopy(&m, out.data(), out.size()) != 0) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > IPC_MESSAGE_MAX) return 0;
  std::vector<uint8_t> payload(data, data + size);
  payload.push_back(0);  // as IpcReceiveMessage hands it over
  const uint8_t* p = payload.data();
  const uint32_t n = (uint32_t)size;

  WireScanReply scan;
  if (WireDecodeScanReply(p, n, &scan) == 0) {
    if (scan.head.status == KRT_STATUS_OK &&
        16ull + 136ull * scan.count + (scan.incompleteCount ? 4ull + 136ull * scan.incompleteCount : 0) > n) abort();
    // The names section, when taken, lies whole inside the payload after the items.
    if (scan.innerNames &&
        (scan.innerNames < scan.records || scan.innerNames + 132ull * scan.count > p + n)) abort();
    for (uint32_t i = 0; i < scan.count; ++i) {
      ScanResultRecord r;
      WireScanRecordAt(&scan, i, &r);
      ScanResultInnerName place;
      WireInnerNameAt(&scan, i, &place);
      if (strlen(place.innerName) >= KRT_INCOMPLETE_NAME_SIZE) abort();
    }
    for (uint32_t i = 0; i < scan.incompleteCount; ++i) {
      ScanIncompleteRecord r;
      WireIncompleteAt(&scan, i, &r);
      if (strlen(r.innerName) >= KRT_INCOMPLETE_NAME_SIZE) abort();
    }
  }
  WireConfigReply config;
  if (WireDecodeConfigReply(p, n, &config) == 0 && 16ull + config.valueLength > n) abort();  // 16 always needed
  WireInfoReply info;
  WireDecodeInfoReply(p, n, &info);
  WireCallback cb;
  if (WireDecodeCallback(p, n, &cb) == 0 && cb.dataLength > n) abort();
  WireAnswer answer;
  WireDecodeAnswer(p, n, &answer);

  WireMessage m;
  WireSetConfigRequest set;
  // Values with a NUL inside are refused by kvorn; the rest round-trip.
  if (WireDecodeSetConfigRequest(p, n, &set) == 0 &&
      (set.value.length == set.value.carried || set.value.length + 1u == set.value.carried)) {
    WireSetConfigRequest again;
    if (WireEncodeSetConfigRequest(&m, set.key.text, set.value.text) != 0) abort();
    const std::vector<uint8_t> b = Flat(m);
    if (WireDecodeSetConfigRequest(b.data(), (uint32_t)b.size() - 1, &again) != 0) abort();
    if (again.key.length != set.key.length || again.value.length != set.value.length) abort();
  }
  WireScanFileRequest file;
  if (WireDecodeScanFileRequest(p, n, &file) == 0) {
    WireScanFileRequest again;
    if (WireEncodeScanFileRequest(&m, file.scanType, file.contentType, file.name.text) != 0) abort();
    const std::vector<uint8_t> b = Flat(m);
    if (WireDecodeScanFileRequest(b.data(), (uint32_t)b.size() - 1, &again) != 0) abort();
    if (again.scanType != file.scanType || again.name.length != file.name.length ||
        again.announcedLength != file.name.length)
      abort();
  }
  WireScanStreamRequest stream;
  if (WireDecodeScanStreamRequest(p, n, &stream) == 0) {
    WireScanStreamRequest again;
    WireEncodeScanStreamRequest(&m, stream.size, stream.contentType);
    const std::vector<uint8_t> b = Flat(m);
    if (WireDecodeScanStreamRequest(b.data(), (uint32_t)b.size() - 1, &again) != 0 || again.size != stream.size)
      abort();
  }
  return 0;
}
