// The scan driver: one scan request into one list of detections, over the detection machine,
// the signature index, the anti-spam classifier and the content decoders.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "decoders/decoder.h"
#include "decoders/decoder_budget.h"
#include "server/engine_state.h"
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

// One detection.
struct ScanResultNode {
  ScanResultNode* next;
  char* recordName;     // or null
  char* detectionName;  // or null
  uint32_t value5;
  uint32_t value6;
};

struct ScanResultList {
  uint32_t count;
  ScanResultNode* head;
  void (*free)(ScanResultList* list);
};

ScanResultNode* ResultNodeNew(ZdContext* ctx, const char* recordName, const char* detectionName, uint32_t value5,
                              uint32_t value6);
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
};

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
};

void ScanContextInit(ScanContext* context, Scanner* scanner, int32_t scanType);
void ScanContextFree(ScanContext* context);

// Request 9: the file by engine name. Request 1: a client-held object (scan type from the
// source). The out list is the caller's to free. 0 or -1 with the error in the context.
int32_t ScanFile(Scanner* scanner, const char* name, int32_t contentType, int32_t scanType, ScanResultList* out);
int32_t ScanRemoteStream(Scanner* scanner, const RemoteSource* source, ScanResultList* out);
// Any stream the caller made (request 1 builds its remote stream itself).
int32_t ScanStreamObject(Scanner* scanner, EngineStream* stream, int32_t scanType, ScanResultList* out);

// The steps, for tests and for the request server.
int32_t ScanRecursive(ScanContext* context, EngineStream* stream, const char* name);
int32_t ScanObject(ScanContext* context, EngineStream* stream, const char* name, int32_t alreadyOpen);
int32_t ScanContainer(ScanContext* context, DecoderContainer* container);
int32_t ScanOneStream(Scanner* scanner, EngineStream* stream, const ScanOptions* options, ScanResultList* list);
int32_t ScanRunEngine(Scanner* scanner);
int32_t ScanDetectContentType(Scanner* scanner, int32_t* type);
int32_t ScanAntiSpam(Scanner* scanner, EngineStream* stream, ScanResultList* list);
void ScanMergeResults(ScanContext* context, ScanResultList* out);

