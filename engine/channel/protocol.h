// The engine request protocol on the wire: message codes, payload layouts and sizes.
#pragma once
#include <stdint.h>

// The 8 bytes a client writes, unframed, before every request.
#define KRT_SESSION_HELLO "KRT-CONN"
#define KRT_SESSION_HELLO_SIZE 8u

// Requests (odd); a reply carries the request code plus 1.
enum : int32_t {
  KRT_REQ_SCAN_STREAM = 1,
  KRT_REQ_UPDATE = 3,
  KRT_REQ_GET_CONFIG = 5,
  KRT_REQ_SET_CONFIG = 7,
  KRT_REQ_SCAN_FILE = 9,
  KRT_REQ_ENGINE_INFO = 11,
  KRT_REQ_STOP = 13,
};

// Call-backs the server sends during a request.
enum : int32_t {
  KRT_CB_SET_SIZE = 101,
  KRT_CB_WRITE = 102,
  KRT_CB_READ = 103,
  KRT_CB_MAY_CONTINUE = 104,
  KRT_CB_PROGRESS = 105,
};

// Status word of replies.
#define KRT_STATUS_OK 0
#define KRT_STATUS_FAILED (-1)

// Shortest payload each request needs before its fields are read, in bytes.
#define KRT_REQ_MIN_PAYLOAD 4u
#define KRT_REQ_SCAN_STREAM_SIZE 12u
#define KRT_REQ_UPDATE_SIZE 8u
#define KRT_REQ_GET_CONFIG_SIZE 4u   // the appended NUL terminates an empty key
#define KRT_REQ_SET_CONFIG_SIZE 72u  // key field 4..71, value from 72
#define KRT_REQ_SET_CONFIG_KEY_OFFSET 4u
#define KRT_REQ_SET_CONFIG_KEY_FIELD 68u
#define KRT_REQ_SET_CONFIG_VALUE_OFFSET 72u
#define KRT_REQ_SCAN_FILE_SIZE 16u
#define KRT_REQ_SCAN_FILE_NAME_OFFSET 16u

// Reply sizes.
#define KRT_REPLY_HEADER_SIZE 12u    // code, status, error
#define KRT_REPLY_SCAN_HEADER_SIZE 16u  // ... and the record count
#define KRT_REPLY_CONFIG_HEADER_SIZE 16u  // ... and the value length
#define KRT_REPLY_INFO_SIZE 268u
#define KRT_INFO_SLOT_COUNT 8u
#define KRT_INFO_SLOT_SIZE 32u
// A value read by request 5 is cut to this many characters.
#define KRT_CONFIG_VALUE_MAX 511u

// One detection in a scan reply (136 bytes).
#define KRT_RESULT_NAME_SIZE 64u
struct ScanResultRecord {
  char recordName[KRT_RESULT_NAME_SIZE];
  char detectionName[KRT_RESULT_NAME_SIZE];
  int32_t value6;  // value item 6 of the signature record, 0 when absent
  int32_t value5;  // value item 5, 0 when absent
};
static_assert(sizeof(ScanResultRecord) == 136, "wire record size");

// Answers to call-backs carry at least two words.
#define KRT_CB_ANSWER_MIN 8u
// Shortest call-back messages: 101 {code, size}; 102 and 103 {code, offset, length}; 104
// {code}; 105 {code, done, expected}.
#define KRT_CB_SET_SIZE_SIZE 8u
#define KRT_CB_RANGE_SIZE 12u
#define KRT_CB_MAY_CONTINUE_SIZE 4u
#define KRT_CB_PROGRESS_SIZE 12u

// What a scan reply (2 or 10) may carry after its result records: u32 count, then that many
// items the engine could not scan whole. The trailer is left out when there are none, so a
// reply without such items is the same bytes as before; old clients, which check only that
// the records fit, ignore it.
#define KRT_INCOMPLETE_NAME_SIZE 132u
struct ScanIncompleteRecord {
  int32_t error;                             // the engine's error code for the bound or failure
  char innerName[KRT_INCOMPLETE_NAME_SIZE];  // joined entry name, "" for the object itself; NUL-terminated
};
static_assert(sizeof(ScanIncompleteRecord) == 136, "wire record size");
#define KRT_INCOMPLETE_COUNT_SIZE 4u

// After the items (their count written even when 0) a scan reply may name where inside the
// scanned object each result was found: u32 count (equal to the record count), then one
// 132-byte field per result record, in record order: the joined entry name, "" for the
// object itself; NUL-terminated. Left out when there are no results; clients that do not
// know it ignore the bytes after the items.
struct ScanResultInnerName {
  char innerName[KRT_INCOMPLETE_NAME_SIZE];
};
static_assert(sizeof(ScanResultInnerName) == 132, "wire field size");
#define KRT_INNER_NAMES_COUNT_SIZE 4u
