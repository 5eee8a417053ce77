// qnzscan's request: one file scanned by kvorn with request 9 over the channel.
#include <string.h>

#include "scan_tool.h"
#include "channel/channel.h"
#include "channel/protocol.h"

namespace {

// Scan type 1 (report only) and the content type clients send for files.
const int32_t kScanType = 1;
const int32_t kContentType = 7;
// How long one scan may take in kvorn before the tool gives up on it.
const uint32_t kReplyWaitMs = 600000;

// The length is bounded because a name that fills its whole field has no terminator.
std::string Field(const char* p) { return std::string(p, strnlen(p, KRT_RESULT_NAME_SIZE)); }

}  // namespace

// Returns 0 only once every record has been copied out, otherwise -1. The error text is preset
// before the exchange, so it means something only when the result is -1.
int ScanOne(const std::string& engineName, std::vector<Detection>* detections, std::string* error) {
  detections->clear();
  ShmChannelConfig* config = ShmChannelConfigNew(nullptr);
  if (!config) {
    *error = "out of memory";
    return -1;
  }
  // Both waits are set before the client is opened with this configuration.
  config->link.clientWaitMs = kReplyWaitMs;
  config->link.claimWaitMs = kReplyWaitMs;
  int rc = -1;
  ShmClient* client = ShmClientOpen(config);
  ShmConnection* c = client ? ShmClientFirstConnect(client) : nullptr;
  *error = "kvorn does not answer";
  if (c && ShmWriteAll(c, KRT_SESSION_HELLO, KRT_SESSION_HELLO_SIZE) == KRT_SESSION_HELLO_SIZE) {
    uint8_t head[KRT_REQ_SCAN_FILE_NAME_OFFSET];
    IpcPutI32(head, KRT_REQ_SCAN_FILE);
    IpcPutI32(head + 4, kScanType);
    IpcPutI32(head + 8, kContentType);
    // The length leaves out the terminator that the second piece does send: a 10-byte name gives
    // length 10 and 11 bytes of data.
    IpcPutI32(head + 12, (int32_t)engineName.size());
    const IpcPiece pieces[2] = {{head, sizeof head}, {engineName.data(), (uint32_t)engineName.size() + 1}};
    uint8_t* reply = nullptr;
    uint32_t n = 0;
    if (IpcSendMessage(nullptr, c, pieces, 2) == 0 && IpcReceiveMessage(nullptr, c, &reply, &n) == 0) {
      // The size is tested first so that a reply too short for its header is not read. A valid
      // answer carries the request number plus one.
      if (n < KRT_REPLY_SCAN_HEADER_SIZE || IpcGetI32(reply) != KRT_REQ_SCAN_FILE + 1) {
        *error = "kvorn sent a reply of another request";
      } else if (IpcGetI32(reply + 4) != KRT_STATUS_OK) {
        char text[32];
        snprintf(text, sizeof text, "error 0x%x", IpcGetU32(reply + 8));
        *error = text;
      } else {
        const uint32_t count = IpcGetU32(reply + 12);
        // Computed in 64 bits so a huge count cannot wrap around to a matching size. A count of 0
        // needs exactly the header.
        if ((uint64_t)count * sizeof(ScanResultRecord) + KRT_REPLY_SCAN_HEADER_SIZE != n) {
          *error = "kvorn sent a damaged reply";
        } else {
          for (uint32_t i = 0; i < count; ++i) {
            const char* r = reinterpret_cast<const char*>(reply + KRT_REPLY_SCAN_HEADER_SIZE) + i * sizeof(ScanResultRecord);
            detections->push_back({Field(r), Field(r + KRT_RESULT_NAME_SIZE)});
          }
          rc = 0;
        }
      }
      // Each Field call made its own copy, so the detections stay valid after this.
      IpcFree(c, reply);
    }
  }
  // Released in reverse order of creation: connection, client, then configuration.
  if (c) ShmClose(c);
  ShmClientClose(client);
  ShmChannelConfigFree(config);
  return rc;
}
