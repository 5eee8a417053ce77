// Fixed sizes, offsets, names and time-outs of the on-access filter and its shared objects.
#pragma once
#include <stdint.h>

#include "qnzplat/platform.h"

namespace fsf {

// The shared area: header, volume table, then the ring of records.
constexpr uint32_t kAreaHeaderBytes = 4144;
constexpr uint32_t kRecordBytes = 808;
constexpr uint32_t kOffActive = 0;
constexpr uint32_t kOffInitialised = 4;
constexpr uint32_t kOffSlots = 8;
constexpr uint32_t kOffWrite = 12;
constexpr uint32_t kOffRead = 16;
constexpr uint32_t kOffUsed = 20;
constexpr uint32_t kOffDropped = 24;
constexpr uint32_t kOffExcluded = 28;
constexpr uint32_t kOffExcludedCount = 44;
constexpr uint32_t kOffVolumes = 48;
constexpr uint32_t kExcludedMax = 4;
constexpr uint32_t kVolumeEntries = 32;
constexpr uint32_t kVolumeUnits = 64;

// Ring slots: the registry's cOnAccessIPCSlots, clamped; 4 when missing.
constexpr uint32_t kSlotsDefault = 4;
constexpr uint32_t kSlotsMin = 1;
constexpr uint32_t kSlotsMax = 1024;

// Record fields.
constexpr uint32_t kRecOffSize = 0;
constexpr uint32_t kRecOffTime = 4;
constexpr uint32_t kRecOffDropped = 20;
constexpr uint32_t kRecOffKind = 24;
constexpr uint32_t kRecOffPayload = 28;
constexpr uint32_t kRecOffProcess = 804;
constexpr uint32_t kRecordNameUnits = 388;  // 387 units and the terminator

// The filter's own small shared object: the verdict epoch and the identities of the
// server-instance holder and of the excluded processes (the area keeps their ids).
constexpr uint32_t kSideMagic = 0x5346514Fu;  // "OQFS"
constexpr uint32_t kSideOffMagic = 0;
constexpr uint32_t kSideOffEpoch = 4;
constexpr uint32_t kSideOffHolderPid = 8;
constexpr uint32_t kSideOffHolderStart = 16;
constexpr uint32_t kSideOffExcluded = 24;  // kExcludedMax x {u32 pid, u32 0, u64 start}
constexpr uint32_t kSideEntryBytes = 16;
constexpr uint32_t kSideBytes = kSideOffExcluded + kExcludedMax * kSideEntryBytes;

// Named objects.
#define FSF_AREA_MUTEX_NAME u"7AA3AD16-D7EF-4417-89A6-0F732565F66F"
#define FSF_AREA_NAME u"94E871CE-2580-4ea6-82D5-CC5B9976C0C7"
#define FSF_DATA_EVENT_NAME u"21A396D9-522D-4e3c-B875-1316B93CD54C"
#define FSF_SIDE_NAME u"OQNZFSD.FilterState"
#define FSF_UNLOAD_EVENT_NAME u"{F2A052E8-7547-489a-89B0-785434F888B8}"

// Time-outs of the area mutex, in milliseconds.
constexpr DWORD kMutexWaitMs = 30000;
constexpr DWORD kPostWaitMs = 5000;

// Registry.
#define FSF_PRODUCT_KEY u"SOFTWARE\\Orvane\\Quendra Mobile"
#define FSF_VALUE_ON_ACCESS u"fOnAccessEnable"
#define FSF_VALUE_SLOTS u"cOnAccessIPCSlots"
#define FSF_VALUE_CACHE_DEPTH u"cOnAccessCacheDepth"
constexpr DWORD kOnAccessOn = 2;

// Process images never scanned on their own behalf, and the service's image.
#define FSF_ENGINE_SERVER_IMAGE u"kvorn.exe"
#define FSF_SERVICE_IMAGE u"QNZServer.exe"

// Paths: a file handle's volume-relative path, the full name (prefix + path) and the prefix.
constexpr uint32_t kPathUnits = 260;
constexpr uint32_t kFullNameUnits = 388;
constexpr uint32_t kPrefixUnits = 64;
// Full names handed to the engine must fit its path record, terminator included.
constexpr uint32_t kEnginePathUnits = 260;
// Detection text kept per scan, in units.
constexpr uint32_t kDetectionUnits = 128;
// Depth handed to the engine for one file.
constexpr int kScanDepth = 260;
// Watcher thread stack reservation.
constexpr DWORD kWatcherStack = 4096;
// Identities remembered by the engine-server test (pid + start time -> image).
constexpr uint32_t kImageCacheEntries = 16;
// A live server-instance holder is looked up in the process table at most this often.
constexpr DWORD kHolderRecheckMs = 1000;
// Verdict cache of one volume: clean paths remembered (the oldest unused give way), and
// its hash buckets (a power of two).
constexpr uint32_t kVerdictEntries = 16384;
constexpr uint32_t kVerdictBuckets = 8192;
// A setting kept while the registry's change count stands still is read again this late
// anyway (a hive written other than through the registry calls).
constexpr DWORD kSettingRecheckMs = 1000;
// Exception code posted with status 5 for a C++ exception out of the engine.
constexpr uint32_t kExceptionCode = 0xE06D7363u;

// Access bits and dispositions the filter looks at.
constexpr DWORD kAccessScanned = GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED;
constexpr DWORD kAccessWriting = GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

}  // namespace fsf
