// The engine request protocol's one codec: a typed encoder and decoder for every request,
// reply, call-back and call-back answer, used by kvorn and by every client. Encoders fill
// a WireMessage (a fixed head and tails sent as one frame); decoders check every length
// against the payload before a field is read and hand back views into it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "channel/channel.h"
#include "channel/protocol.h"

// Head bytes of the largest fixed part (request 7: code and the 68-byte key field).
#define WIRE_HEAD_MAX (4u + KRT_REQ_SET_CONFIG_KEY_FIELD)
#define WIRE_TAIL_MAX 5u

// One tail of a message: bytes held by the caller, or a 32-bit word held in the tail.
typedef struct WireTail {
  const void* data;
  uint32_t length;
  uint8_t word[4];
  int inlineWord;  // 1: the tail is word (4 bytes), data is unused
} WireTail;

// An encoded message. The tails point at the caller's bytes, which must live until the
// message is sent.
typedef struct WireMessage {
  uint8_t head[WIRE_HEAD_MAX];
  uint32_t headLength;
  WireTail tails[WIRE_TAIL_MAX];
  uint32_t tailCount;
} WireMessage;

// Payload bytes of an encoded message (64-bit: the tails may add up past 4 GiB).
uint64_t WireMessageLength(const WireMessage* m);
// Copies the payload into out; -1 when it does not fit.
int WireMessageCopy(const WireMessage* m, uint8_t* out, size_t capacity);
// Sends the message as one frame; 0 or -1.
int WireSend(ShmConnection* c, const WireMessage* m);
// The unframed session hello a client writes before every request; 0 or -1.
int WireSendHello(ShmConnection* c);

// ---- Encoders. Each answers 0, or -1 for arguments that cannot be encoded.
int WireEncodeCode(WireMessage* m, int32_t code);  // requests 11 and 13, call-back 104
int WireEncodeScanStreamRequest(WireMessage* m, int32_t size, int32_t contentType);
int WireEncodeUpdateRequest(WireMessage* m, int32_t mode);
int WireEncodeGetConfigRequest(WireMessage* m, const char* key);
// The key must fit its 68-byte field with its NUL.
int WireEncodeSetConfigRequest(WireMessage* m, const char* key, const char* value);
int WireEncodeScanFileRequest(WireMessage* m, int32_t scanType, int32_t contentType, const char* utf7Name);

// {code, status, error} (replies 8 and 14, failures of 12 use WireEncodeInfoReply).
int WireEncodeStatusReply(WireMessage* m, int32_t code, int32_t status, uint32_t error);
// {code, status, error, word} (replies 4, and the failures of 2, 6 and 10).
int WireEncodeStatusWordReply(WireMessage* m, int32_t code, int32_t status, uint32_t error, uint32_t word);
// Result records and items not fully scanned together, at most, so that a scan reply with
// its trailer fits one frame (7709 with the 1 MiB frame).
#define WIRE_SCAN_REPLY_ITEMS_MAX \
  ((IPC_MESSAGE_MAX - KRT_REPLY_SCAN_HEADER_SIZE - KRT_INCOMPLETE_COUNT_SIZE) / sizeof(ScanResultRecord))
// Success of 2 or 10: the records, then the trailer when incompleteCount > 0; -1 when the
// reply would not fit one frame.
int WireEncodeScanReply(WireMessage* m, int32_t code, const ScanResultRecord* records, uint32_t count,
                        const ScanIncompleteRecord* incomplete, uint32_t incompleteCount);
// The same with the inner name of every record (names: count fields, or null for none):
// with records, the items' count is written even when 0, then the names section.
int WireEncodeScanReplyNamed(WireMessage* m, int32_t code, const ScanResultRecord* records, uint32_t count,
                             const ScanIncompleteRecord* incomplete, uint32_t incompleteCount,
                             const ScanResultInnerName* names);
// Success of 6: the value text and its NUL.
int WireEncodeConfigReply(WireMessage* m, const char* value);
// Reply 12: 268 bytes; slots may be null (all zero) and are zero on failure anyway.
int WireEncodeInfoReply(WireMessage* m, int32_t status, uint32_t error,
                        const char (*slots)[KRT_INFO_SLOT_SIZE]);

int WireEncodeSetSizeCallback(WireMessage* m, int32_t size);
int WireEncodeWriteCallback(WireMessage* m, int32_t offset, const void* data, int32_t length);
int WireEncodeReadCallback(WireMessage* m, int32_t offset, int32_t length);
int WireEncodeProgressCallback(WireMessage* m, int32_t done, int32_t expected);
// {first, second} and the data bytes (answers of every call-back; data only for 103).
int WireEncodeAnswer(WireMessage* m, int32_t first, int32_t second, const void* data, uint32_t length);

// ---- Decoders. Each answers 0, or -1 when the payload is too short for its fields or
// its counts overrun it. Texts point into the payload: they end at their NUL inside the
// payload, or at the 0 byte the receiver appends after every payload (IpcReceiveMessage);
// their lengths are counted inside the payload only.
int WireDecodeCode(const uint8_t* p, uint32_t length, int32_t* code);

typedef struct WireScanStreamRequest {
  int32_t size;
  int32_t contentType;
} WireScanStreamRequest;
int WireDecodeScanStreamRequest(const uint8_t* p, uint32_t length, WireScanStreamRequest* out);

int WireDecodeUpdateRequest(const uint8_t* p, uint32_t length, int32_t* mode);

typedef struct WireText {
  const char* text;
  uint32_t length;   // bytes before the first NUL inside the payload
  uint32_t carried;  // bytes the payload holds from the text's start (NUL included)
} WireText;
int WireDecodeGetConfigRequest(const uint8_t* p, uint32_t length, WireText* key);

typedef struct WireSetConfigRequest {
  WireText key;    // ends inside its 68-byte field
  WireText value;  // runs to the payload's end
} WireSetConfigRequest;
int WireDecodeSetConfigRequest(const uint8_t* p, uint32_t length, WireSetConfigRequest* out);

typedef struct WireScanFileRequest {
  int32_t scanType;
  int32_t contentType;
  uint32_t announcedLength;  // the client's name length (not used by the server)
  WireText name;
} WireScanFileRequest;
int WireDecodeScanFileRequest(const uint8_t* p, uint32_t length, WireScanFileRequest* out);

typedef struct WireStatus {
  int32_t code;
  int32_t status;
  uint32_t error;
} WireStatus;
// Any reply's first three words.
int WireDecodeStatus(const uint8_t* p, uint32_t length, WireStatus* out);

typedef struct WireScanReply {
  WireStatus head;
  uint32_t count;            // result records (0 unless the status is 0)
  const uint8_t* records;    // count x 136 bytes
  uint32_t incompleteCount;  // items not fully scanned
  const uint8_t* incomplete; // incompleteCount x 136 bytes
  const uint8_t* innerNames; // count x 132 bytes, or null when the reply names no places
} WireScanReply;
// Replies 2 and 10. A failure needs its three words only; a success needs its count, the
// records, and a whole trailer when bytes follow the records (1 to 3 bytes, or a count
// whose records overrun the payload, are malformed); after the trailer, the names section
// when a whole one follows (its count equal to the record count). Other bytes after the
// trailer are ignored.
int WireDecodeScanReply(const uint8_t* p, uint32_t length, WireScanReply* out);
void WireScanRecordAt(const WireScanReply* r, uint32_t index, ScanResultRecord* out);
// The item with its name terminated at 131 bytes whatever the sender wrote.
void WireIncompleteAt(const WireScanReply* r, uint32_t index, ScanIncompleteRecord* out);
// The record's inner name terminated at 131 bytes; "" when the reply names no places.
void WireInnerNameAt(const WireScanReply* r, uint32_t index, ScanResultInnerName* out);

typedef struct WireConfigReply {
  WireStatus head;
  uint32_t valueLength;  // the announced length (text and NUL), 0 on failure
  const char* value;     // valueLength bytes, or null
} WireConfigReply;
int WireDecodeConfigReply(const uint8_t* p, uint32_t length, WireConfigReply* out);

typedef struct WireInfoReply {
  WireStatus head;
  const uint8_t* slots;  // KRT_INFO_SLOT_COUNT x KRT_INFO_SLOT_SIZE bytes, not necessarily terminated
} WireInfoReply;
int WireDecodeInfoReply(const uint8_t* p, uint32_t length, WireInfoReply* out);

// A call-back 101-105: a and b are its two words (size; offset and length; done and
// expected), data the bytes a 102 carries after its words.
typedef struct WireCallback {
  int32_t code;
  int32_t a;
  int32_t b;
  const uint8_t* data;
  uint32_t dataLength;
} WireCallback;
// -1 also for a code outside 101..105.
int WireDecodeCallback(const uint8_t* p, uint32_t length, WireCallback* out);

typedef struct WireAnswer {
  int32_t first;
  int32_t second;
  const uint8_t* data;  // the bytes after the two words
  uint32_t dataLength;
} WireAnswer;
int WireDecodeAnswer(const uint8_t* p, uint32_t length, WireAnswer* out);
