// The engine-state seam of the request handlers: configuration values of krt.cfg, the
// engine information, the scanner and the update.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "channel/protocol.h"
#include "base/zd_context.h"

struct ServerEngine;
struct Scanner;

ServerEngine* ServerEngineCreate(ZdContext* ctx);
void ServerEngineDestroy(ServerEngine* engine);
// The scanner for one scan request (marks the start of the request for the engine state).
Scanner* ServerEngineScanner(ServerEngine* engine);

// A client's read of a "default" value: ScanEnable, UpdateURL, LastUpdate, or any key
// named with a leading "$". 0 with the value cut to size - 1 characters, else -1 with
// ZD_E_CONFIG_DENIED or ZD_E_CONFIG_NOT_DEFAULT.
int32_t ServerConfigGet(ServerEngine* engine, const char* name, char* out, size_t size);
// A client's write: ScanEnable, UpdateURL, or a "$" name. -1 with ZD_E_CONFIG_DENIED, or
// ZD_E_CONFIG_UNSTORABLE for text krt.cfg cannot hold as it is, or the save's error.
int32_t ServerConfigSet(ServerEngine* engine, const char* name, const char* value);

// The eight texts of the engine information, each terminated within its slot.
int32_t ServerEngineInfo(ServerEngine* engine, char slots[KRT_INFO_SLOT_COUNT][KRT_INFO_SLOT_SIZE]);

// Progress of an update: kind 1 asks whether to go on, kind 2 reports bytes done and
// expected. Answers the client's word (negative: stop), or -1 when the exchange failed.
typedef int32_t (*ServerUpdateProgress)(void* user, int32_t kind, int32_t done, int32_t expected);
// 0, or -1 with the error (ZD_E_UPDATE_STOPPED when the progress call-back said stop).
int32_t ServerEngineUpdate(ServerEngine* engine, ServerUpdateProgress progress, void* user);
