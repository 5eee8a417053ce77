// Limits and fixed names of the device file system, its manager and the device host.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qnzfs {

// A device path holds at most this many units (MAX_PATH with the terminator).
constexpr size_t kMaxPathUnits = 259;
// Attributes the layer stores itself (Linux has no place for them).
constexpr uint32_t kStoredAttributeMask = 0x1 | 0x2 | 0x4 | 0x20 | 0x100 | 0x2000;
// Extended attributes that hold them beside each file.
constexpr const char* kAttributeXattr = "user.qnz.attributes";
constexpr const char* kCreationXattr = "user.qnz.creation";
constexpr const char* kRamXattr = "user.qnz.ram";  // made through the layer inside a ROM tree
// Device settings this layer reads.
constexpr const char* kSettingRomPaths = "rom_paths";          // "\Windows;\Other"
constexpr const char* kSettingCards = "storage_cards";         // "Storage Card=/host/dir;Storage Card2="
// Sizes GetDiskFreeSpaceExW answers instead of the host folder's, "TOTAL/FREE" in bytes: the
// root volume, and every storage card.
constexpr const char* kSettingDiskSpace = "disk_space";
constexpr const char* kSettingCardSpace = "card_space";
constexpr const char* kSettingFsHost = "fs_host";              // 1: calls go to the device host
constexpr const char* kEnvFsHost = "QNZ_FS_HOST";
// 1: resolve paths by the component walk even where the kernel resolves beneath a folder
// in one call (so tests cover both).
constexpr const char* kEnvWalkOnly = "QNZ_FS_WALK_ONLY";
// A folder watch names at most this many entries of interest.
constexpr size_t kMaxWatchNames = 16;
// Folder listings a process keeps for lookups that ignore case, the entries one may hold
// (a larger folder is read at each such lookup), and how much older than the read the
// folder's change time must be for the listing to be kept (above any clock step of a file
// system's times).
constexpr size_t kListingFolders = 32;
constexpr size_t kListingEntries = 4096;
constexpr int64_t kListingSettleNanos = 100000000;
// Storage cards mounted at once.
constexpr size_t kMaxCards = 8;
// Mount folder names are short single components.
constexpr size_t kMaxCardNameUnits = 31;
// Units of a mount folder the filter's volume information carries (its field holds 64
// with the terminator).
constexpr size_t kMountFolderUnits = 63;
// Block size told when the host folder's own cannot be learnt (and to filters).
constexpr uint32_t kDefaultBlockBytes = 4096;
// GetTempFileNameW tries this many names before giving up.
constexpr unsigned kTempNameAttempts = 65535;
// Device host protocol: one message body at most (a write of 16 MiB plus its header).
constexpr uint32_t kMaxMessageBytes = 16u * 1024 * 1024 + 4096;
// A reply up to this many bytes past its length word comes in the same receive call.
constexpr size_t kReplyInlineBytes = 4096;
// Microseconds a program watches its connection for a reply before it sleeps, and the host
// a connection for the next request after a reply (a program's next call usually follows
// within the time of one small scan); pauses before a watcher yields its core; watches that
// ran out in a row before a thread stops watching, and how often it tries again then.
constexpr uint64_t kReplyWatchMicros = 40;
constexpr uint64_t kRequestWatchMicros = 100;
// A call that met a sharing violation waits for the closes other programs already sent, at
// most this long in all, looking again at least this often.
constexpr int kQuietCloseSettleMs = 1000;
constexpr int kQuietCloseRecheckMicros = 200;
constexpr uint32_t kWatchPauses = 8;
constexpr uint32_t kWatchMissesMax = 4;
constexpr uint32_t kWatchProbeEvery = 16;
constexpr unsigned kWatchSlots = 2;
// A manager read answers at most this much data in one reply (room left for its header).
constexpr uint32_t kMaxReadReplyBytes = kMaxMessageBytes - 4096;
// An auto-started host ends after this long without any client process.
constexpr int kHostIdleMilliseconds = 3000;
// How long a program waits for a host it started to listen.
constexpr int kHostStartMilliseconds = 10000;
// A stopped host is waited for this long.
constexpr int kHostStopMilliseconds = 5000;
// A search answers this many entries a message (the program serves its next calls from them).
constexpr size_t kSearchBatchEntries = 64;
// Copies through the dispatch move this much per read and write.
constexpr size_t kCopyChunkBytes = 256 * 1024;
// Writes and manager reads of one call go in pieces that fit one message.
constexpr uint32_t kTransferChunkBytes = 8u * 1024 * 1024;
// Name of the device host program beside the platform library.
constexpr const char* kHostProgram = "qnzhost";
// Error numbers the system has and types.h does not list.
constexpr uint32_t kErrorNotSameDevice = 17;

}  // namespace qnzfs
