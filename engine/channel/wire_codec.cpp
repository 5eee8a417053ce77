// The engine request protocol's encoders and decoders, one per message.
#include "channel/wire_codec.h"

#include <string.h>

#include "support/byte_order.h"

namespace {

// Resets the two counts only. Old head bytes and tails stay in place, so an encoder must write
// every byte it counts.
void Begin(WireMessage* m) {
  m->headLength = 0;
  m->tailCount = 0;
}

// Appends without a bounds check: the head has room for 72 bytes, which request 7 fills exactly
// with its code and key field.
void Word(WireMessage* m, uint32_t v) {
  StoreLe32(m->head + m->headLength, v);
  m->headLength += 4;
}

// Keeps the pointer, not the bytes, and adds nothing for an empty range. There is no check against
// WIRE_TAIL_MAX; the fullest message, a named scan reply, uses all 5 tails.
void Tail(WireMessage* m, const void* data, uint32_t length) {
  if (length == 0) return;
  WireTail& t = m->tails[m->tailCount++];
  t.data = data;
  t.length = length;
  t.inlineWord = 0;
}

// Holds a count that has to follow caller bytes and so cannot go into the head. The data pointer
// stays null and readers take word from the tail itself, so the struct can be copied without
// pointing into the old one.
void TailWord(WireMessage* m, uint32_t v) {
  WireTail& t = m->tails[m->tailCount++];
  t.data = nullptr;
  t.length = 4;
  StoreLe32(t.word, v);
  t.inlineWord = 1;
}

// A text's length and its NUL as one tail; -1 when it cannot be one frame.
int TextTail(WireMessage* m, const char* text) {
  if (!text) return -1;
  const size_t n = strlen(text);
  // The bound also keeps n + 1 within 32 bits for the cast below. An empty text still gives a
  // 1-byte tail, its NUL.
  if (n >= IPC_MESSAGE_MAX) return -1;
  Tail(m, text, (uint32_t)n + 1u);
  return 0;
}

// Needs offset <= length, which the decoders check first. A 4-byte request 5 read at offset 4
// gives carried 0 and length 0, with text pointing at the 0 byte the receiver appended.
WireText TextAt(const uint8_t* p, uint32_t length, uint32_t offset) {
  WireText t;
  t.text = reinterpret_cast<const char*>(p + offset);
  t.carried = length - offset;
  const void* nul = memchr(p + offset, 0, t.carried);
  // Without a NUL in the payload the length is all that is carried; the search never goes past the
  // payload's end.
  t.length = nul ? (uint32_t)(static_cast<const uint8_t*>(nul) - (p + offset)) : t.carried;
  return t;
}

}  // namespace

uint64_t WireMessageLength(const WireMessage* m) {
  uint64_t n = m->headLength;
  for (uint32_t i = 0; i < m->tailCount; ++i) n += m->tails[i].length;
  return n;
}

int WireMessageCopy(const WireMessage* m, uint8_t* out, size_t capacity) {
  // Checked before the first write, so out is unchanged when the payload does not fit.
  if (WireMessageLength(m) > capacity) return -1;
  memcpy(out, m->head, m->headLength);
  size_t at = m->headLength;
  for (uint32_t i = 0; i < m->tailCount; ++i) {
    const WireTail& t = m->tails[i];
    memcpy(out + at, t.inlineWord ? t.word : t.data, t.length);
    at += t.length;
  }
  return 0;
}

int WireSend(ShmConnection* c, const WireMessage* m) {
  // The piece array below has room for the head and WIRE_TAIL_MAX tails, so a larger count must be
  // refused before it is filled.
  if (!m || m->tailCount > WIRE_TAIL_MAX) return -1;
  IpcPiece pieces[1 + WIRE_TAIL_MAX];
  pieces[0] = IpcPiece{m->head, m->headLength};
  for (uint32_t i = 0; i < m->tailCount; ++i) {
    const WireTail& t = m->tails[i];
    // The pieces point into m and into the caller's buffers; both must stay unchanged until the
    // send returns.
    pieces[1 + i] = IpcPiece{t.inlineWord ? t.word : t.data, t.length};
  }
  return IpcSendMessage(nullptr, c, pieces, 1 + m->tailCount);
}

int WireSendHello(ShmConnection* c) {
  // Written straight to the channel rather than through IpcSendMessage, because the hello has no
  // frame. A short write counts as failure.
  return ShmWriteAll(c, KRT_SESSION_HELLO, KRT_SESSION_HELLO_SIZE) == KRT_SESSION_HELLO_SIZE ? 0 : -1;
}

// ---- Encoders

int WireEncodeCode(WireMessage* m, int32_t code) {
  Begin(m);
  Word(m, (uint32_t)code);
  return 0;
}

int WireEncodeScanStreamRequest(WireMessage* m, int32_t size, int32_t contentType) {
  Begin(m);
  Word(m, KRT_REQ_SCAN_STREAM);
  Word(m, (uint32_t)size);
  Word(m, (uint32_t)contentType);
  return 0;
}

int WireEncodeUpdateRequest(WireMessage* m, int32_t mode) {
  Begin(m);
  Word(m, KRT_REQ_UPDATE);
  Word(m, (uint32_t)mode);
  return 0;
}

int WireEncodeGetConfigRequest(WireMessage* m, const char* key) {
  Begin(m);
  Word(m, KRT_REQ_GET_CONFIG);
  return TextTail(m, key);
}

int WireEncodeSetConfigRequest(WireMessage* m, const char* key, const char* value) {
  Begin(m);
  if (!key) return -1;
  const size_t n = strlen(key);
  // The longest key is 67 bytes, which leaves at least one 0 byte in the field as its terminator.
  if (n >= KRT_REQ_SET_CONFIG_KEY_FIELD) return -1;
  Word(m, KRT_REQ_SET_CONFIG);
  // Clearing the field pads and ends the key, and keeps bytes of an earlier message in m off the
  // wire. Key "abc" fills offsets 4 to 6, zeros fill 7 to 71, and the value starts at 72.
  memset(m->head + m->headLength, 0, KRT_REQ_SET_CONFIG_KEY_FIELD);
  memcpy(m->head + m->headLength, key, n);
  m->headLength += KRT_REQ_SET_CONFIG_KEY_FIELD;
  return TextTail(m, value);
}

int WireEncodeScanFileRequest(WireMessage* m, int32_t scanType, int32_t contentType, const char* utf7Name) {
  Begin(m);
  if (!utf7Name) return -1;
  const size_t n = strlen(utf7Name);
  if (n >= IPC_MESSAGE_MAX) return -1;
  Word(m, KRT_REQ_SCAN_FILE);
  Word(m, (uint32_t)scanType);
  Word(m, (uint32_t)contentType);
  // The announced length leaves out the NUL, while the tail carries it: a 5-byte name announces 5
  // and makes a payload of 16 + 6 = 22 bytes.
  Word(m, (uint32_t)n);
  Tail(m, utf7Name, (uint32_t)n + 1u);
  return 0;
}

int WireEncodeStatusReply(WireMessage* m, int32_t code, int32_t status, uint32_t error) {
  Begin(m);
  Word(m, (uint32_t)code);
  Word(m, (uint32_t)status);
  Word(m, error);
  return 0;
}

int WireEncodeStatusWordReply(WireMessage* m, int32_t code, int32_t status, uint32_t error, uint32_t word) {
  // This call resets m and writes the 12-byte header, so the extra word lands at offset 12.
  // Resetting again after it would lose the header.
  WireEncodeStatusReply(m, code, status, error);
  Word(m, word);
  return 0;
}

int WireEncodeScanReply(WireMessage* m, int32_t code, const ScanResultRecord* records, uint32_t count,
                        const ScanIncompleteRecord* incomplete, uint32_t incompleteCount) {
  return WireEncodeScanReplyNamed(m, code, records, count, incomplete, incompleteCount, nullptr);
}

int WireEncodeScanReplyNamed(WireMessage* m, int32_t code, const ScanResultRecord* records, uint32_t count,
                             const ScanIncompleteRecord* incomplete, uint32_t incompleteCount,
                             const ScanResultInnerName* names) {
  // The header is written before the arguments are checked, so after -1 m holds a header without
  // its records and must not be sent.
  WireEncodeStatusWordReply(m, code, KRT_STATUS_OK, 0, count);
  if ((count && !records) || (incompleteCount && !incomplete)) return -1;
  // Names follow only results, and only after a trailer an old client can skip.
  const bool named = names && count > 0;
  const bool trailer = incompleteCount > 0 || named;
  // Summed in 64 bits so that large counts cannot wrap before the limit is tested. One record with
  // its name and no incomplete items takes 16 + 136 + 4 + 4 + 132 = 292 bytes.
  const uint64_t bytes =
      KRT_REPLY_SCAN_HEADER_SIZE + (uint64_t)count * sizeof(ScanResultRecord) +
      (trailer ? KRT_INCOMPLETE_COUNT_SIZE + (uint64_t)incompleteCount * sizeof(ScanIncompleteRecord) : 0u) +
      (named ? KRT_INNER_NAMES_COUNT_SIZE + (uint64_t)count * sizeof(ScanResultInnerName) : 0u);
  // Passing this test also means the 32-bit products below cannot overflow.
  if (bytes > IPC_MESSAGE_MAX) return -1;
  Tail(m, records, count * (uint32_t)sizeof(ScanResultRecord));
  if (trailer) {
    // Written even when it is 0 if names follow, because the decoder finds the names section by
    // stepping over this count and its items.
    TailWord(m, incompleteCount);
    if (incompleteCount) Tail(m, incomplete, incompleteCount * (uint32_t)sizeof(ScanIncompleteRecord));
  }
  if (named) {
    TailWord(m, count);
    Tail(m, names, count * (uint32_t)sizeof(ScanResultInnerName));
  }
  return 0;
}

int WireEncodeConfigReply(WireMessage* m, const char* value) {
  if (!value) return -1;
  // Here the announced length includes the NUL: "yes" announces 4 and makes a 20-byte payload, and
  // an empty value announces 1.
  const size_t n = strlen(value) + 1u;
  if (n > IPC_MESSAGE_MAX) return -1;
  WireEncodeStatusWordReply(m, KRT_REQ_GET_CONFIG + 1, KRT_STATUS_OK, 0, (uint32_t)n);
  Tail(m, value, (uint32_t)n);
  return 0;
}

int WireEncodeInfoReply(WireMessage* m, int32_t status, uint32_t error, const char (*slots)[KRT_INFO_SLOT_SIZE]) {
  // Static because the tail keeps a pointer to it after the return. Its 8 x 32 = 256 bytes and the
  // 12-byte header make the 268 bytes of the reply, whatever the status.
  static const char kZero[KRT_INFO_SLOT_COUNT][KRT_INFO_SLOT_SIZE] = {};
  WireEncodeStatusReply(m, KRT_REQ_ENGINE_INFO + 1, status, error);
  Tail(m, slots && status == KRT_STATUS_OK ? slots : kZero, sizeof kZero);
  return 0;
}

int WireEncodeSetSizeCallback(WireMessage* m, int32_t size) {
  Begin(m);
  Word(m, KRT_CB_SET_SIZE);
  Word(m, (uint32_t)size);
  return 0;
}

int WireEncodeWriteCallback(WireMessage* m, int32_t offset, const void* data, int32_t length) {
  Begin(m);
  // The sign is tested before the cast, since a negative length would turn into a huge unsigned
  // one. A length of 0 is accepted, with or without data, and sends the 12 header bytes alone.
  if (length < 0 || (length > 0 && !data) || (uint32_t)length > IPC_MESSAGE_MAX - KRT_CB_RANGE_SIZE) return -1;
  Word(m, KRT_CB_WRITE);
  Word(m, (uint32_t)offset);
  Word(m, (uint32_t)length);
  Tail(m, data, (uint32_t)length);
  return 0;
}

int WireEncodeReadCallback(WireMessage* m, int32_t offset, int32_t length) {
  Begin(m);
  Word(m, KRT_CB_READ);
  Word(m, (uint32_t)offset);
  Word(m, (uint32_t)length);
  return 0;
}

int WireEncodeProgressCallback(WireMessage* m, int32_t done, int32_t expected) {
  Begin(m);
  Word(m, KRT_CB_PROGRESS);
  Word(m, (uint32_t)done);
  Word(m, (uint32_t)expected);
  return 0;
}

int WireEncodeAnswer(WireMessage* m, int32_t first, int32_t second, const void* data, uint32_t length) {
  Begin(m);
  // An answer has no code and no separate count of its data bytes; the receiver derives that count
  // from the frame length less 8.
  if ((length > 0 && !data) || length > IPC_MESSAGE_MAX - KRT_CB_ANSWER_MIN) return -1;
  Word(m, (uint32_t)first);
  Word(m, (uint32_t)second);
  Tail(m, data, length);
  return 0;
}

// ---- Decoders

int WireDecodeCode(const uint8_t* p, uint32_t length, int32_t* code) {
  if (!p || length < KRT_REQ_MIN_PAYLOAD) return -1;
  *code = LoadLeI32(p);
  return 0;
}

int WireDecodeScanStreamRequest(const uint8_t* p, uint32_t length, WireScanStreamRequest* out) {
  // The code word at offset 0 is not compared here: the caller picks the decoder by the code it
  // has read. Bytes beyond the 12 are ignored.
  if (!p || length < KRT_REQ_SCAN_STREAM_SIZE) return -1;
  out->size = LoadLeI32(p + 4);
  out->contentType = LoadLeI32(p + 8);
  return 0;
}

int WireDecodeUpdateRequest(const uint8_t* p, uint32_t length, int32_t* mode) {
  if (!p || length < KRT_REQ_UPDATE_SIZE) return -1;
  *mode = LoadLeI32(p + 4);
  return 0;
}

int WireDecodeGetConfigRequest(const uint8_t* p, uint32_t length, WireText* key) {
  if (!p || length < KRT_REQ_GET_CONFIG_SIZE) return -1;
  *key = TextAt(p, length, 4);
  return 0;
}

int WireDecodeSetConfigRequest(const uint8_t* p, uint32_t length, WireSetConfigRequest* out) {
  if (!p || length < KRT_REQ_SET_CONFIG_SIZE) return -1;
  // The field's end, 72, is passed as the payload length, so the search for the key's NUL cannot
  // run on into the value.
  out->key = TextAt(p, KRT_REQ_SET_CONFIG_VALUE_OFFSET, KRT_REQ_SET_CONFIG_KEY_OFFSET);
  // With no NUL in the field, TextAt returns the full 68 as the length.
  if (out->key.length >= KRT_REQ_SET_CONFIG_KEY_FIELD) return -1;  // not ended inside its field
  // A payload of exactly 72 bytes is accepted and gives an empty value with carried 0.
  out->value = TextAt(p, length, KRT_REQ_SET_CONFIG_VALUE_OFFSET);
  return 0;
}

int WireDecodeScanFileRequest(const uint8_t* p, uint32_t length, WireScanFileRequest* out) {
  if (!p || length < KRT_REQ_SCAN_FILE_SIZE) return -1;
  out->scanType = LoadLeI32(p + 4);
  out->contentType = LoadLeI32(p + 8);
  // Only reported: the name below is bounded by the payload's real length, whatever was announced.
  out->announcedLength = LoadLe32(p + 12);
  out->name = TextAt(p, length, KRT_REQ_SCAN_FILE_NAME_OFFSET);
  return 0;
}

int WireDecodeStatus(const uint8_t* p, uint32_t length, WireStatus* out) {
  if (!p || length < KRT_REPLY_HEADER_SIZE) return -1;
  out->code = LoadLeI32(p);
  out->status = LoadLeI32(p + 4);
  out->error = LoadLe32(p + 8);
  return 0;
}

int WireDecodeScanReply(const uint8_t* p, uint32_t length, WireScanReply* out) {
  // Cleared first, so a failure status leaves the counts 0 and the pointers null.
  memset(out, 0, sizeof *out);
  if (WireDecodeStatus(p, length, &out->head) != 0) return -1;
  // A failure reply is itself decoded successfully: the result is 0, and the caller must look at
  // head.status before using the records.
  if (out->head.status != KRT_STATUS_OK) return 0;
  if (length < KRT_REPLY_SCAN_HEADER_SIZE) return -1;
  const uint64_t count = LoadLe32(p + 12);
  // The count comes from the wire, so the product is taken in 64 bits, where even the largest
  // 32-bit count cannot wrap. Two records end at 16 + 2 x 136 = 288.
  const uint64_t recordsEnd = KRT_REPLY_SCAN_HEADER_SIZE + count * sizeof(ScanResultRecord);
  if (recordsEnd > length) return -1;
  out->count = (uint32_t)count;
  out->records = p + KRT_REPLY_SCAN_HEADER_SIZE;
  const uint64_t rest = length - recordsEnd;
  if (rest == 0) return 0;
  // From here on -1 can come after count and records were filled, so the return value decides
  // whether out may be used.
  if (rest < KRT_INCOMPLETE_COUNT_SIZE) return -1;
  const uint64_t items = LoadLe32(p + recordsEnd);
  if (KRT_INCOMPLETE_COUNT_SIZE + items * sizeof(ScanIncompleteRecord) > rest) return -1;
  out->incompleteCount = (uint32_t)items;
  out->incomplete = p + recordsEnd + KRT_INCOMPLETE_COUNT_SIZE;
  const uint64_t namesAt = recordsEnd + KRT_INCOMPLETE_COUNT_SIZE + items * sizeof(ScanIncompleteRecord);
  // Bytes after the trailer that are no whole names section stay ignored, as before.
  const uint64_t left = length - namesAt;
  // The names are optional: a section that is cut short or counts differently leaves innerNames
  // null and the reply valid. For the 292-byte reply with one record and no items, recordsEnd is
  // 152 and namesAt 156, which leaves 136 = 4 + 132 bytes.
  if (count > 0 && left >= KRT_INNER_NAMES_COUNT_SIZE && LoadLe32(p + namesAt) == count &&
      KRT_INNER_NAMES_COUNT_SIZE + count * sizeof(ScanResultInnerName) <= left)
    out->innerNames = p + namesAt + KRT_INNER_NAMES_COUNT_SIZE;
  return 0;
}

// Needs index < r->count, which is not checked here. Both names are copied as sent, all 64 bytes
// each, with no terminator added.
void WireScanRecordAt(const WireScanReply* r, uint32_t index, ScanResultRecord* out) {
  const uint8_t* at = r->records + (size_t)index * sizeof(ScanResultRecord);
  memcpy(out->recordName, at, KRT_RESULT_NAME_SIZE);
  memcpy(out->detectionName, at + KRT_RESULT_NAME_SIZE, KRT_RESULT_NAME_SIZE);
  out->value6 = LoadLeI32(at + 2 * KRT_RESULT_NAME_SIZE);
  out->value5 = LoadLeI32(at + 2 * KRT_RESULT_NAME_SIZE + 4);
}

// Needs index < r->incompleteCount. The last name byte is overwritten with 0, so a name filling
// all 132 bytes loses its last one.
void WireIncompleteAt(const WireScanReply* r, uint32_t index, ScanIncompleteRecord* out) {
  const uint8_t* at = r->incomplete + (size_t)index * sizeof(ScanIncompleteRecord);
  out->error = LoadLeI32(at);
  memcpy(out->innerName, at + 4, KRT_INCOMPLETE_NAME_SIZE);
  out->innerName[KRT_INCOMPLETE_NAME_SIZE - 1] = 0;
}

void WireInnerNameAt(const WireScanReply* r, uint32_t index, ScanResultInnerName* out) {
  memset(out->innerName, 0, sizeof out->innerName);
  // The name was cleared above, so an index past the end, like a reply without names, reads as "".
  if (!r->innerNames || index >= r->count) return;
  memcpy(out->innerName, r->innerNames + (size_t)index * sizeof(ScanResultInnerName), sizeof out->innerName);
  out->innerName[sizeof out->innerName - 1] = 0;
}

int WireDecodeConfigReply(const uint8_t* p, uint32_t length, WireConfigReply* out) {
  memset(out, 0, sizeof *out);
  // Unlike a scan reply, a failure must carry the fourth word too; a bare 12-byte status reply is
  // refused.
  if (WireDecodeStatus(p, length, &out->head) != 0 || length < KRT_REPLY_CONFIG_HEADER_SIZE) return -1;
  const uint64_t n = LoadLe32(p + 12);
  if (KRT_REPLY_CONFIG_HEADER_SIZE + n > length) return -1;
  out->valueLength = (uint32_t)n;
  // An announced length of 0 gives a null value, so callers test the pointer before reading it as
  // text.
  out->value = n ? reinterpret_cast<const char*>(p + KRT_REPLY_CONFIG_HEADER_SIZE) : nullptr;
  return 0;
}

int WireDecodeInfoReply(const uint8_t* p, uint32_t length, WireInfoReply* out) {
  memset(out, 0, sizeof *out);
  if (WireDecodeStatus(p, length, &out->head) != 0 || length < KRT_REPLY_INFO_SIZE) return -1;
  out->slots = p + KRT_REPLY_HEADER_SIZE;
  return 0;
}

int WireDecodeCallback(const uint8_t* p, uint32_t length, WireCallback* out) {
  memset(out, 0, sizeof *out);
  if (WireDecodeCode(p, length, &out->code) != 0) return -1;
  // The shortest size for the code also tells which words exist: 101 fills a only, 104 neither,
  // and the missing ones stay 0.
  uint32_t need = 0;
  switch (out->code) {
    case KRT_CB_SET_SIZE: need = KRT_CB_SET_SIZE_SIZE; break;
    case KRT_CB_WRITE:
    case KRT_CB_READ: need = KRT_CB_RANGE_SIZE; break;
    case KRT_CB_MAY_CONTINUE: need = KRT_CB_MAY_CONTINUE_SIZE; break;
    case KRT_CB_PROGRESS: need = KRT_CB_PROGRESS_SIZE; break;
    default: return -1;
  }
  if (length < need) return -1;
  if (need >= 8) out->a = LoadLeI32(p + 4);
  if (need >= 12) out->b = LoadLeI32(p + 8);
  if (out->code == KRT_CB_WRITE) {
    out->data = p + KRT_CB_RANGE_SIZE;
    // Counted from the bytes received; b keeps the length the sender announced.
    out->dataLength = length - KRT_CB_RANGE_SIZE;
  }
  return 0;
}

int WireDecodeAnswer(const uint8_t* p, uint32_t length, WireAnswer* out) {
  // Cleared before the length check, so a refused answer leaves both words 0 and data null.
  memset(out, 0, sizeof *out);
  if (!p || length < KRT_CB_ANSWER_MIN) return -1;
  out->first = LoadLeI32(p);
  out->second = LoadLeI32(p + 4);
  out->data = p + KRT_CB_ANSWER_MIN;
  out->dataLength = length - KRT_CB_ANSWER_MIN;
  return 0;
}
