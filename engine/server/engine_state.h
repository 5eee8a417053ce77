// The engine state: krt.cfg, krt.sdb and its index, krt.xlm, krt.asd, the decoder registry
// and the paging memory, kept in step with the engine files through the stamp block and
// guarded across processes by the two engine semaphores.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "base/paging_memory.h"
#include "base/zd_context.h"
#include "base/zd_files.h"
#include "vm/scan_vm.h"

struct SdbHandle;
struct SigIndex;
struct SpamDb;
struct DecoderRegistry;
typedef struct DecoderClass* (*DecoderFactory)(ZdContext* ctx);

// Flags of the engine files (reload, publish).
enum : int32_t {
  ENGINE_FILE_CFG = 1,
  ENGINE_FILE_SDB = 2,
  ENGINE_FILE_XLM = 4,
  ENGINE_FILE_ASD = 8,
  ENGINE_FILE_ALL = 15,
};

// Slots of the stamps in the block and in the state, in block order.
enum : uint32_t {
  ENGINE_STAMP_SDB = 0,
  ENGINE_STAMP_XLM = 1,
  ENGINE_STAMP_CFG = 2,
  ENGINE_STAMP_ASD = 3,
  ENGINE_STAMP_COUNT = 4,
};

// The named stamp block "krtshm": u32 instance counter, then four stamps of three u32.
#define ENGINE_SHM_NAME "krtshm"
#define ENGINE_SHM_SIZE 52u
#define ENGINE_BIG_LOCK_NAME "krtlbsem"
#define ENGINE_STAMP_LOCK_NAME "krtshsem"
#define ENGINE_SECTION "default"

// Device description (what the update URL carries and krt.cfg records).
struct DeviceIdentity {
  char maker[8];
  char model[16];
  char subModel[16];
  char softVer[16];
  char serialNumber[64];
  char phoneNumber[32];
};

// The engine information record (120 bytes of terminated texts).
struct EngineInfo {
  char maker[8];
  char model[16];
  char subModel[16];
  char softVer[16];
  char verKrt[16];
  char verEng[16];
  char verXlm[16];
  char verSdb[16];
};
static_assert(sizeof(EngineInfo) == 120, "engine information size");

struct EngineState {
  uint32_t instance;
  ZdContext* ctx;
  char swapName[64];
  PagingMemory* paging;
  SdbHandle* db;            // only while a lock asks for one
  SigIndex* index;          // null: no detections
  uint8_t* moduleImage;     // krt.xlm unscrambled, or null
  ScanVmModule module;
  IniStore* cfg;
  DecoderRegistry* registry;
  SpamDb* spam;             // null: anti-spam off
  EngineStream* sdbStream;
  EngineStream* cfgStream;
  uint32_t lockDepth;       // exclusive holds (re-entrant)
  ZdFileStamp seen[ENGINE_STAMP_COUNT];
  ZdSem* stampLock;         // "krtshsem"
  ZdSem* bigLock;           // "krtlbsem"
  ZdShm* shm;               // "krtshm"
  uint8_t* block;
  // Set by EngineBeginRequest: the next lock also compares the files' own stamps, so a
  // file replaced by a program that publishes nothing is still noticed once per request.
  int32_t checkFiles;
  uint32_t cfgGeneration;   // grows with every reload of krt.cfg
  uint32_t reloads;         // grows with every EngineReload (results made before are stale)
  char* stampNames[ENGINE_STAMP_COUNT];  // the files as they are stat'ed, in slot order
  // The home folder's watch: while it tells of no change to the four files, a request
  // takes no stamps of its own. Null: every request takes them.
  struct PlatFolderWatch* homeWatch;
  uint64_t decoderBytesMax;  // extracted bytes per request (KRT_DECODER_BYTES_ENV narrows it)
};

EngineState* EngineStateCreate(ZdContext* ctx);
// Frees everything; ignores null.
void EngineClose(EngineState* state);

// Marks the start of a client request (see checkFiles).
void EngineBeginRequest(EngineState* state);
// Shared or exclusive; databaseMode 1 read or 2 write opens the database handle. The
// exclusive lock is re-entrant: nested pairs only count. 0 or -1.
int32_t EngineLock(EngineState* state, int32_t exclusive, int32_t databaseMode);
int32_t EngineUnlock(EngineState* state);
// Reloads the files named by flags and those whose block stamp differs from the one seen.
// The caller holds both semaphores. 0 or -1 (the files stay; the next lock retries).
int32_t EngineReload(EngineState* state, int32_t flags);
// Writes the current stamps of the named files into the block and the state; answers the
// flags of the files published. The caller holds "krtshsem".
int32_t EnginePublishStamps(EngineState* state, int32_t flags);

// Configuration access of requests 5 and 7.
struct ConfigHandle {
  EngineState* state;
  uint32_t generation;  // krt.cfg reloads seen when a value was set
  int32_t setValues;
};
ConfigHandle* ConfigHandleOpen(EngineState* state);
int32_t ConfigGetValue(ConfigHandle* handle, const char* name, char* buffer, size_t size);
int32_t ConfigSetValue(ConfigHandle* handle, const char* name, const char* value);
// Saves under the exclusive lock and frees the handle. -1 when the save failed or when a
// reload under that lock dropped a value set through the handle.
int32_t ConfigHandleClose(ConfigHandle* handle);

// Adds every missing default key and the device identity; saves when changed. 0 or -1.
int32_t ConfigApplyDefaults(ZdContext* ctx, IniStore* store);
int32_t ConfigWriteDeviceIdentity(ZdContext* ctx, IniStore* store, const DeviceIdentity* identity, int32_t save);
// The section's value, else "default"'s, else "0".
const char* ConfigGetWithDefault(IniStore* store, const char* section, const char* key);
// 1 when text is one of the null-terminated list.
int32_t StrListFind(const char* const* list, const char* text);

struct SdbGeometry {
  uint32_t size;
  uint32_t blockSize;
  uint32_t inodes;
};
void SdbGetGeometry(EngineState* state, SdbGeometry* out);
void EngineFillInfo(EngineState* state, const char* section, EngineInfo* info);
// krt.cfg "default"/"ScanEnable" as a number, not 0 (default "1").
int32_t ScanIsEnabled(EngineState* state);

// Reads the device identity from the engine environment, then the telephony interface, then
// the defaults. Always 0: every missing source falls back.
int32_t GetDeviceIdentity(ZdContext* ctx, DeviceIdentity* identity);

// krt.xlm unscrambled and validated: 0 with the image (size + 1 bytes, the caller frees it)
// and the module; -1 with ZD_E_MODULE_REJECTED for a rejected module, or the read's error.
// An empty file gives 0 with no image (no module installed).
int32_t XlmLoad(ZdContext* ctx, const char* name, uint8_t** image, ScanVmModule* module);
// The anti-spam data, or null (missing or bad file: anti-spam stays off).
SpamDb* AsdLoad(ZdContext* ctx, const char* name);
int32_t EngineInitPagingMemory(EngineState* state);
// The paging memory's handle for decoders (may be null).
Pgm* EnginePagingHandle(EngineState* state);

// The decoder table the registry is built from (DecoderFactoryTable). A test build of kvorn
// may give its own strong definition to add decoders of its own.
const DecoderFactory* EngineDecoderFactories(void);
