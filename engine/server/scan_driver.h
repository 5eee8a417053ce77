// The scan driver: one scan request into one list of detections, over the detection machine,
// the signature index, the anti-spam classifier and the content decoders.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "decoders/decoder.h"
#include "decoders/decoder_budget.h"
#include "server/engine_state.h"
#include "server/scan_ahead.h"
#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "vm/scan_vm.h"
#include "vm/vm_host_services.h"

struct SigMatcher;

// Scan types of requests.
enum : int32_t {
  SCAN_TYPE_DETECT = 1,  // report only: the object never changes
  SCAN_TYPE_CLEAN = 2,
};

// Object flags of the scanner.
enum : uint32_t {
  SCAN_OBJECT_OPEN = 1,      // programs may still run on it (cleared by service 25)
  SCAN_OBJECT_WRITABLE = 2,  // reopened with write access
};

// Machine services the driver answers itself.
enum : uint32_t {
  SCAN_SERVICE_NOTHING = 1,
  SCAN_SERVICE_TRACE_NUMBER = 2,
  SCAN_SERVICE_TRACE_TEXT = 3,
  SCAN_SERVICE_OBJECT_NAME = 17,
  SCAN_SERVICE_CLOSE_OBJECT = 25,
};

// The anti-spam verdict as a detection: record name, and the values of items 5 and 6 it
// carries (its detection name is the score).
#define SCAN_SPAM_RECORD_NAME "SPAM"
enum : uint32_t {
  SCAN_SPAM_ITEM5 = 2,  // what tells a spam verdict from a detection
  SCAN_SPAM_ITEM6 = 1,
};

// One detection.
struct ScanResultNode {
  ScanResultNode* next;
  char* recordName;     // or null
  char* detectionName;  // or null
  uint32_t value5;      // the signature record's value item 5
  uint32_t value6;      // and its value item 6
  char* innerName;      // where inside the scanned object (joined entry names, "" for the
                        // object itself); null until the result joins the request's
};

struct ScanResultList {
  uint32_t count;
  ScanResultNode* head;
  void (*free)(ScanResultList* list);
};

ScanResultNode* ResultNodeNew(ZdContext* ctx, const char* recordName, const char* detectionName, uint32_t item5,
                              uint32_t item6);
void ResultNodeFree(ScanResultNode* node);
// Frees every node and sets the count to 0.
void ResultListFree(ScanResultList* list);

// Per object. A negative answer of result stops the object's scan.
struct ScanOptions {
  int32_t scanType;
  int32_t contentType;
  void* user;
  int32_t (*result)(void* user, int32_t kind, ScanResultNode* node);
};
int32_t ScanIgnoreResult(void* user, int32_t kind, ScanResultNode* node);

struct Scanner {
  EngineState* state;
  EngineStream* stream;  // the current object (borrowed)
  uint32_t flags;
  int64_t size;
  ScanOptions options;
  ScanResultList* results;
  ScanVmAllocator allocator;
  ScanVm* vm;
  ScanVmObjectOps objectOps;
  ScanVmHostCall hostCall;
  VmHostServices hostServices;  // services 10 to 24
  SigMatcher* matcher;
  int64_t readPosition;  // where the pre-filter's reader left the stream
  uint8_t* program;      // copy of the program of the record being run
  uint32_t programCapacity;
  // Why the current object's programs could not all run whole (step budget, heap); 0 none.
  uint32_t incomplete;
  ScanAhead* ahead;  // the request's, while one runs; else null
};

// What a request could not scan whole: an object or entry given up at a bound, for want of
// paging memory or heap, on a read error, or cut at the size it had when opened. Damaged
// container data that merely ends an entry is not such an item.
struct ScanIncompleteItem {
  uint32_t error;   // the engine error code
  char* innerName;  // entry names joined by "/" ("" for the object itself), at most
                    // KRT_SCAN_INNER_NAME_MAX bytes
};
struct ScanIncompleteList {
  ScanIncompleteItem* items;
  uint32_t count;
  uint32_t capacity;
};
// Frees the items and empties the list.
void ScanIncompleteListFree(ScanIncompleteList* list);

Scanner* ScannerCreate(EngineState* state);
void ScannerDestroy(Scanner* scanner);  // ignores null
int32_t ScannerGetEngineInfo(Scanner* scanner, EngineInfo* info);

// One per-object node of a request: the object's results and its name.
struct ScanObjectNode {
  ScanObjectNode* next;
  ScanResultList results;
  char* name;
};

// One request.
struct ScanContext {
  EngineState* state;
  Scanner* scanner;
  int32_t scanType;
  ScanObjectNode* objects;  // newest first
  void (*freeObjects)(ScanContext* context);
  DecoderBudget budget;  // nesting, entries and bytes of the whole request
  DecoderHost host;
  uint32_t resultCount;  // detections kept so far (at most KRT_SCAN_RESULTS_MAX)
  int32_t resultsCut;    // detections were dropped at the bound
  ScanIncompleteList incomplete;
  // The entry being scanned, its names joined by "/" and cut to KRT_SCAN_INNER_NAME_MAX.
  char innerName[KRT_SCAN_INNER_NAME_MAX + 1];
  uint32_t innerLength;
  ScanAhead ahead;  // the entry being extracted, scanned alongside (report-only scans)
};

void ScanContextInit(ScanContext* context, Scanner* scanner, int32_t scanType);
void ScanContextFree(ScanContext* context);

// Request 9: the file by engine name. The out lists are the caller's to free; incomplete
// may be null. 0 or -1 with the error in the context (then both lists are empty).
int32_t ScanFile(Scanner* scanner, const char* name, int32_t contentType, int32_t scanType, ScanResultList* out,
                 ScanIncompleteList* incomplete);
// Any stream the caller made (request 1 builds its remote stream over the client's object).
int32_t ScanStreamObject(Scanner* scanner, EngineStream* stream, int32_t scanType, ScanResultList* out,
                         ScanIncompleteList* incomplete);

// The steps, for tests and for the request server.
int32_t ScanRecursive(ScanContext* context, EngineStream* stream, const char* name);
int32_t ScanObject(ScanContext* context, EngineStream* stream, const char* name, int32_t alreadyOpen);
// -1 when the walk ended in a failure or an entry failed; entries that could not be scanned
// whole are incomplete items by then, so callers go on either way.
int32_t ScanContainer(ScanContext* context, DecoderContainer* container);
// Records an incomplete item for the current entry (with entryName, one level below it).
// Items past KRT_SCAN_INCOMPLETE_MAX are dropped. 0 or -1 (out of memory).
int32_t ScanAddIncomplete(ScanContext* context, uint32_t error, const char* entryName);
// Whether a failure's code means "not scanned whole" rather than damaged data.
int32_t ScanIsIncompleteError(uint32_t error);
int32_t ScanOneStream(Scanner* scanner, EngineStream* stream, const ScanOptions* options, ScanResultList* list);
int32_t ScanRunEngine(Scanner* scanner);
int32_t ScanDetectContentType(Scanner* scanner, int32_t* type);
int32_t ScanAntiSpam(Scanner* scanner, EngineStream* stream, ScanResultList* list);
void ScanMergeResults(ScanContext* context, ScanResultList* out);

