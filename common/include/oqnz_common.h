// Interface of the common library OQNZCommon: its records, error codes, the type and
// ordinal of every export, and the binder that resolves them by ordinal at run time.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "qnzplat/platform.h"
#include "oqnz_common_limits.h"

// Describes a library boundary that is crossed by ordinal and not by linking. One macro list,
// CMN_EXPORTS, is expanded three times: into the ordinal constants, into a function pointer type
// for each row, and into the slots of CmnApi, so the three cannot drift apart. A client fills a
// CmnApi with CmnApiBind, calls through its slots, and gives it back to CmnApiUnbind when no more
// calls will follow. The records declared in between are passed by pointer across that boundary,
// so their field order and widths belong to the contract as much as the ordinals do. Failure
// reasons travel apart from the results, through a code kept for the calling thread.
typedef uint32_t CmnErrorCode;

// Each code has its top bit clear, so it stays positive even when stored in a signed int and
// cannot be mistaken for the -1 that a failed call answers. Read the code only after a call has
// reported failure, because an older one may still be there after a success.
#define CMN_ERR_SEMAPHORE_CREATE 0x20000004u
#define CMN_ERR_SEMAPHORE_WAIT 0x20000005u
#define CMN_ERR_LOCK_CREATE 0x20000006u
#define CMN_ERR_EVENT_CREATE 0x20000007u
#define CMN_ERR_EVENT_WAIT 0x20000008u
#define CMN_ERR_EVENT_SET 0x20000009u
#define CMN_ERR_EVENT_RESET 0x2000000Au
// A release past the semaphore's maximum (or with a count below 1).
#define CMN_ERR_SEMAPHORE_RELEASE 0x2000000Bu
#define CMN_ERR_FILE_READ 0x2000000Cu
#define CMN_ERR_FILE_WRITE 0x2000000Du
#define CMN_ERR_FILE_SEEK 0x2000000Eu
#define CMN_ERR_FILE_TRUNCATE 0x2000000Fu
#define CMN_ERR_FILE_DELETE 0x20000010u
#define CMN_ERR_FILE_MOVE 0x20000011u
#define CMN_ERR_FILE_COPY 0x20000012u
#define CMN_ERR_PATH_TRUNCATE 0x20000013u
#define CMN_ERR_NO_MEMORY 0x20000014u
#define CMN_ERR_INTERNAL 0x20000015u
// The numbering has gaps (0x20000016 is skipped just above, 0x20000019 just below), so a code
// cannot be derived from its place in the list. Give a new one an explicit value and check that it
// is free.
#define CMN_ERR_FILE_INFO 0x20000017u
#define CMN_ERR_FILE_ATTRIBUTES 0x20000018u
#define CMN_ERR_FILE_TELL 0x2000001Au
#define CMN_ERR_FILE_OPEN 0x2000001Bu
#define CMN_ERR_NOT_A_FOLDER 0x2000001Du
#define CMN_ERR_NO_MORE_ENTRIES 0x2000001Eu
#define CMN_ERR_DIR_CREATE 0x20000020u
#define CMN_ERR_HOST_NAME 0x2000002Eu
#define CMN_ERR_THREAD_WAIT 0x20000035u
// As this is the one outcome of CmnThreadStop, a thread routine needs its own way to learn that it
// must finish, for example an event it checks, after which the owner calls CmnThreadWait.
#define CMN_ERR_THREAD_STOP 0x20000036u
#define CMN_ERR_DEVICE_ID 0x2000003Du
#define CMN_ERR_LANGUAGE 0x20000043u
#define CMN_ERR_POWER_STATUS 0x20000044u
#define CMN_ERR_BATTERY_PERCENT 0x20000045u
#define CMN_ERR_NETWORK_PROBE 0x20000046u
#define CMN_ERR_REG_SET 0x20000047u
#define CMN_ERR_REG_GET 0x20000048u
// These last two codes have 0x2001 in their upper 16 bits where the ones above have 0x2000. A
// range test written for the first group, such as code >> 16 == 0x2000, therefore does not match
// them.
#define CMN_ERR_END_OF_DATA 0x20010001u
#define CMN_ERR_LINE_TOO_LONG 0x20010002u

// Flags of CmnFileOpen.
#define CMN_FILE_READ 0x1
// The flags are single bits, so reading and writing together is 0x1 | 0x2 = 0x3. Test them with &
// and not with ==, or a handle asked for with both would match neither.
#define CMN_FILE_WRITE 0x2
// Masks of CmnFileEditAttributes.
#define CMN_ATTR_MASK_READONLY 0x2

// Declared without a body, so clients can hold only a pointer and cannot copy the object or take
// its size. The pointer comes from CmnThreadCreate, and CmnThreadClose is the last call that may
// receive it; a wait has to come before that.
typedef struct CmnThreadHandle CmnThreadHandle;
// The argument is a bare pointer with no size or ownership attached. Whatever it points to must
// stay alive for as long as the routine uses it, so a local variable of the creating function is
// suitable only if that function waits for the thread before it returns.
typedef int (*CmnThreadRoutine)(void* argument);
// This is the platform's critical section under another name, not an opaque type, so the compiler
// would accept a copy of it. A critical section must not be copied or moved once initialized; pass
// the pointer from CmnLockCreate around instead. The thread that owns it may enter again, and must
// then leave once for each enter.
typedef CRITICAL_SECTION CmnLock;
// The system file handle with every bit inverted: a failed open reads as 0.
typedef uintptr_t CmnFileHandle;

// Nothing in the record says which clock it came from: CmnGetLocalTime and CmnGetSystemTime fill
// the same type. Compare or subtract two records only when both are local or both are system time,
// otherwise the result is off by the time zone offset.
typedef struct CmnTimeRecord {
  // The fields run from most to least significant, so comparing them in this order and stopping at
  // the first difference gives the order in time.
  int32_t year, month, day, hour, minute, second;
} CmnTimeRecord;

typedef struct CmnVersion {
  int32_t major, minor, release, build;
} CmnVersion;

// The caller provides this record and CmnFileGetInfo writes into it. Its members are all 32 bits
// wide, which gives 4 + 24 + 4 = 32 bytes without padding; widening one of them would move the
// rest for clients built with the old layout.
typedef struct CmnFileInfo {
  // Larger files wrap: one of 5 GiB (5,368,709,120 bytes) reads as 1,073,741,824, and one of
  // exactly 4 GiB reads as 0. A zero here is therefore no proof that a file is empty.
  uint32_t size;  // low 32 bits
  CmnTimeRecord lastWrite;  // local time
  uint32_t attributes;
} CmnFileInfo;

// The name is stored inside the record, so it stays usable without a separate allocation, but the
// record is large: two bytes for each of CMN_PATH_MAX units, plus the other fields. A recursive
// walk that keeps one on the stack at each level pays that cost for each level of depth.
typedef struct CmnDirEntry {
  // Holds at most CMN_PATH_MAX - 1 units and the terminator. The constant also fixes the offsets
  // of the fields below, so the library and its clients must be built with the same value.
  WCHAR name[CMN_PATH_MAX];
  uint32_t size;
  CmnTimeRecord lastWrite;
  // Pass this word to CmnIsDirectoryAttr to tell a folder from a file, for example before
  // descending into it.
  uint32_t attributes;
} CmnDirEntry;

// Holds the state of one listing between calls: CmnDirOpen yields it, CmnDirNext takes it for each
// entry, and CmnDirClose ends it. Nested folders need an enumerator each, and each successful open
// needs its own close.
typedef struct CmnDirEnumerator CmnDirEnumerator;

// Bytes read (at most maxBytes), 0 at the end of the data, below 0 on error.
typedef int (*CmnReadCallback)(void* handle, void* destination, int maxBytes, void* extra);

// Unlike the opaque types here, this one is laid out in full so that the caller can place it on
// the stack or inside another object. CmnLineReaderInit must run before CmnLineReaderGetLine.
// There is no export that destroys a reader, so the source and the buffer remain the caller's to
// release. The callback's extra argument has no field here because it is passed anew with each
// CmnLineReaderGetLine call.
typedef struct CmnLineReader {
  void* handle;
  // CmnLineReaderReadFile has exactly this signature and can be given here directly. A custom
  // callback must return 0 only at the real end of the data; fewer bytes than asked for is a
  // normal answer. The request size is a signed int although bufferSize is unsigned, so one
  // request cannot exceed 2,147,483,647 bytes.
  CmnReadCallback read;
  // Storage supplied by the caller through CmnLineReaderInit. It has to stay at the same address,
  // with at least bufferSize bytes, until the reader is no longer used.
  uint8_t* buffer;
  uint32_t bufferSize;
  // CmnLineReaderInit takes a starting value for this, so a reader can begin with bytes that are
  // already in the buffer. The value must not be above bufferSize.
  uint32_t held;
  uint32_t readPos;
  uint32_t writePos;
} CmnLineReader;

// Reached only through the exports, from CmnSettingsCreate to CmnSettingsDestroy. Values are
// addressed by text key, and integers and strings have separate getters and setters.
typedef struct CmnSettings CmnSettings;
// Obtained from CmnSettingsFirst and CmnSettingsNext. No export frees an item, so treat it as part
// of its store and do not use it after CmnSettingsDestroy. The position of a traversal is kept in
// the caller's own iterator variable, which must be passed unchanged from one call to the next.
typedef struct CmnSettingsItem CmnSettingsItem;

// Conventions of the exports below:
// - A failure answers -1 (or null, or 0 for a handle) and leaves a CmnErrorCode in the
//   calling thread's context; a success does not clear it. A thread that never called
//   CmnInit and was not made by CmnThreadCreate keeps a last error of its own.
// - Buffers whose size is not passed: CmnPathSplitFirst's two outputs CMN_PATH_MAX
//   units, CmnIntToWide's CMN_INT_TEXT_UNITS units, CmnGetPlatformInfo's
//   CMN_PLATFORM_INFO_SIZE bytes, CmnFormatVersion's CMN_VERSION_TEXT_UNITS units.
// - Results that would not fit their destination (expanded and joined paths, paths past
//   CMN_PATH_MAX - 1 units) come out empty or fail; they are never cut.
// - CmnThreadStop always fails (CMN_ERR_THREAD_STOP): threads are not ended by force.
// Every export: X(ordinal, result, name, parameters).
#define CMN_EXPORTS(X)                                                                         \
  /* runtime */                                                                                \
  X(204, int, CmnInit, (void))                                                                 \
  X(205, int, CmnTerm, (void))                                                                 \
  X(202, CmnErrorCode, CmnGetLastError, (void))                                                \
  X(203, void, CmnSetLastError, (CmnErrorCode code))                                           \
  X(211, CmnThreadHandle*, CmnThreadCreate, (CmnThreadRoutine routine, void* argument))        \
  X(212, int, CmnThreadWait, (CmnThreadHandle * thread, uint32_t timeoutMs))                   \
  X(213, void, CmnThreadClose, (CmnThreadHandle * thread))                                     \
  X(214, int, CmnThreadStop, (CmnThreadHandle * thread))                                       \
  X(216, int, CmnReserved216, (void))                                                          \
  X(217, int, CmnReserved217, (void))                                                          \
  X(227, HANDLE, CmnEventCreate, (int manual))                                                 \
  X(228, int, CmnEventWait, (HANDLE event))                                                    \
  X(229, int, CmnEventSet, (HANDLE event))                                                     \
  X(230, int, CmnEventReset, (HANDLE event))                                                   \
  X(231, void, CmnEventClose, (HANDLE event))                                                  \
  X(223, HANDLE, CmnSemaphoreCreate, (int initialCount))                                       \
  X(224, int, CmnSemaphoreWait, (HANDLE semaphore))                                            \
  X(225, int, CmnSemaphoreRelease, (HANDLE semaphore, int count))                              \
  X(226, void, CmnSemaphoreClose, (HANDLE semaphore))                                          \
  X(232, CmnLock*, CmnLockCreate, (void))                                                      \
  X(233, int, CmnLockEnter, (CmnLock * lock))                                                  \
  X(234, int, CmnLockLeave, (CmnLock * lock))                                                  \
  X(235, void, CmnLockDestroy, (CmnLock * lock))                                               \
  X(208, void*, CmnAlloc, (size_t bytes))                                                      \
  X(210, void, CmnFree, (void* block))                                                         \
  X(400, void*, CmnReportOpen, (void))                                                         \
  X(401, void, CmnReportClose, (void* report))                                                 \
  X(412, int, CmnReportIsPathSkipped, (void* report, const WCHAR* path, int kind, int requester)) \
  X(405, void*, CmnReportError, (void* report, int zero, int code, const char* message))       \
  X(406, void*, CmnReportDetection, (void* report, const char* path, const char* name, const char* text)) \
  X(407, void*, CmnReportAction, (void* report, const char* path, const char* name, int result)) \
  X(408, void*, CmnReportActivity, (void* report, int state, int activity))                   \
  X(503, int, CmnReserved503, (void))                                                          \
  X(504, int, CmnReserved504, (void))                                                          \
  X(505, intptr_t, CmnPassThrough505, (intptr_t value))                                        \
  /* text */                                                                                   \
  X(300, char*, CmnWideToUtf8, (char* buffer, const WCHAR* text, int size))                    \
  X(301, WCHAR*, CmnUtf8ToWide, (WCHAR * buffer, const char* text, int size))                  \
  X(307, char*, CmnWideToUtf8Dup, (const WCHAR* text))                                         \
  X(314, WCHAR*, CmnUtf8ToWideDup, (const char* text))                                         \
  X(302, char*, CmnAllocChars, (size_t count))                                                 \
  X(312, WCHAR*, CmnAllocWide, (size_t count))                                                 \
  X(303, char*, CmnStrDup, (const char* text))                                                 \
  X(313, WCHAR*, CmnWcsDup, (const WCHAR* text))                                               \
  X(308, void, CmnFreeUtf8, (char* text))                                                      \
  X(315, void, CmnFreeWide, (WCHAR * text))                                                    \
  X(316, int, CmnWcsLen, (const WCHAR* text))                                                  \
  X(318, WCHAR*, CmnWcsCopyN, (WCHAR * destination, const WCHAR* source, int size))            \
  X(317, WCHAR*, CmnWcsCatN, (WCHAR * destination, const WCHAR* source, int size))             \
  X(321, int, CmnWcsCmp, (const WCHAR* a, const WCHAR* b))                                     \
  X(322, int, CmnWcsICmp, (const WCHAR* a, const WCHAR* b))                                    \
  X(323, WCHAR*, CmnIntToWide, (WCHAR * buffer, int value, int radix))                         \
  X(306, char*, CmnTrim, (char* text, const char* set))                                        \
  X(492, int, CmnLineReaderReadFile, (void* file, void* destination, int size, void* extra))   \
  X(493, int, CmnLineReaderInit, (CmnLineReader * reader, void* handle, CmnReadCallback read,  \
                                  uint8_t* buffer, uint32_t bufferSize, uint32_t held))        \
  X(494, int, CmnLineReaderReset, (CmnLineReader * reader, uint32_t * heldOut))                \
  X(497, char*, CmnLineReaderGetLine, (CmnLineReader * reader, char* line, int size, void* extra, int* lengthOut)) \
  X(477, int, CmnFileForceDelete, (const WCHAR* path))                                         \
  /* files, paths and placeholders */                                                          \
  X(236, CmnFileHandle, CmnFileOpen, (const WCHAR* path, int flags))                           \
  X(237, int, CmnFileClose, (CmnFileHandle file))                                              \
  X(238, int, CmnFileRead, (CmnFileHandle file, void* buffer, int size))                       \
  X(239, int, CmnFileWrite, (CmnFileHandle file, const void* data, int size))                  \
  X(240, int, CmnFileSeek, (CmnFileHandle file, int offset, int origin))                       \
  X(241, int, CmnFileTell, (CmnFileHandle file))                                               \
  X(242, int, CmnFileTruncate, (CmnFileHandle file, int length))                               \
  X(243, int, CmnFileDelete, (const WCHAR* path))                                              \
  X(244, int, CmnFileMove, (const WCHAR* from, const WCHAR* to))                               \
  X(245, int, CmnFileCopy, (const WCHAR* from, const WCHAR* to))                               \
  X(246, int, CmnFileGetInfo, (const WCHAR* path, CmnFileInfo* info))                          \
  X(247, int, CmnFileEditAttributes, (uint32_t * attributes, uint32_t clearMask, uint32_t setMask)) \
  X(248, int, CmnFileSetAttributes, (const WCHAR* path, uint32_t attributes))                  \
  X(254, int, CmnDirCreate, (const WCHAR* path))                                               \
  X(249, WCHAR*, CmnPathJoin, (const WCHAR* folder, const WCHAR* name))                        \
  X(250, WCHAR*, CmnExpandPath, (const WCHAR* source, WCHAR* destination, int size))           \
  X(251, WCHAR*, CmnJoinAndExpandPath, (const WCHAR* folder, const WCHAR* name, WCHAR* destination, int size)) \
  X(252, int, CmnPathSplitFirst, (const WCHAR* path, WCHAR* first, WCHAR* rest))               \
  X(253, int, CmnPathTruncate, (WCHAR * path, int count))                                      \
  X(256, int, CmnGetScanRoots, (WCHAR * *roots))                                               \
  X(257, int, CmnIsScanRootUsable, (const WCHAR* root))                                        \
  X(258, CmnDirEnumerator*, CmnDirOpen, (const WCHAR* path, int streaming))                    \
  X(260, int, CmnDirNext, (CmnDirEnumerator * enumerator, CmnDirEntry * entry))                \
  X(259, int, CmnDirClose, (CmnDirEnumerator * enumerator))                                    \
  X(261, int, CmnIsDirectoryAttr, (uint32_t attributes))                                       \
  X(262, WCHAR*, CmnMakeTempName, (const WCHAR* folder))                                       \
  /* system information */                                                                     \
  X(280, int, CmnGetDeviceId, (char* buffer, int size))                                        \
  X(282, int, CmnGetPlatformInfo, (char* buffer))                                              \
  X(337, int, CmnGetProductVersion, (CmnVersion * version))                                    \
  X(283, int, CmnGetLanguageCode, (char* buffer, int size))                                    \
  X(286, int, CmnRegGetString, (const WCHAR* name, char* buffer, int size))                    \
  X(287, int, CmnRegSetString, (const WCHAR* name, const char* text))                          \
  X(430, int, CmnRegGetStringPrefixed, (const WCHAR* name, const WCHAR* prefix, char* buffer, int size)) \
  X(431, int, CmnRegSetStringPrefixed, (const WCHAR* name, const WCHAR* prefix, const char* text)) \
  X(288, int, CmnGetLocalTime, (CmnTimeRecord * time))                                         \
  X(289, int, CmnGetSystemTime, (CmnTimeRecord * time))                                        \
  X(416, int, CmnFormatDateTime, (char* buffer, int size, const CmnTimeRecord* time))          \
  X(417, int, CmnParseDateTime, (CmnTimeRecord * time, const char* text))                      \
  X(506, int, CmnFormatVersion, (WCHAR * buffer, int type, const CmnVersion* version))         \
  X(460, int, CmnIsBatteryLow, (int thresholdPercent, int* low))                               \
  X(507, char*, CmnGetEngineEnv, (const char* name, char* buffer, int size))                   \
  X(330, int, CmnGetHostName, (char* buffer, int size))                                        \
  X(292, int, CmnProbeNetwork, (int* unavailable))                                             \
  X(325, int, CmnReserved325, (intptr_t value))                                                \
  /* settings */                                                                               \
  X(432, CmnSettings*, CmnSettingsCreate, (void))                                              \
  X(433, int, CmnSettingsDestroy, (CmnSettings * store))                                       \
  X(434, uint32_t, CmnSettingsGetChecksum, (CmnSettings * store))                              \
  X(435, int, CmnSettingsGetInt, (CmnSettings * store, const char* key, int* value))           \
  X(436, int, CmnSettingsGetString, (CmnSettings * store, const char* key, char* buffer, int* length)) \
  X(437, int, CmnSettingsSetInt, (CmnSettings * store, const char* key, int value))            \
  X(438, int, CmnSettingsSetString, (CmnSettings * store, const char* key, const char* text, int length)) \
  X(439, int, CmnSettingsSave, (CmnSettings * store, const WCHAR* path))                       \
  X(440, int, CmnSettingsLoad, (CmnSettings * store, const WCHAR* path))                       \
  X(441, int, CmnSettingsLoadEx, (CmnSettings * store, const WCHAR* path, int check))          \
  X(442, CmnSettingsItem*, CmnSettingsFirst, (CmnSettings * store, CmnSettingsItem * *iterator)) \
  X(443, CmnSettingsItem*, CmnSettingsNext, (CmnSettings * store, CmnSettingsItem * *iterator)) \
  X(444, const char*, CmnSettingsItemKey, (CmnSettingsItem * item))                            \
  X(445, char*, CmnSettingsItemValueText, (CmnSettingsItem * item))

// Ordinals: CMN_ORD_<name>.
#define CMN_DECLARE_ORDINAL(ord, ret, name, params) CMN_ORD_##name = ord,
// The first row becomes CMN_ORD_CmnInit = 204. Since each constant has an explicit value, rows may
// stand in any order and numbers may be skipped. Two rows with the same ordinal would still
// compile, because enumerators may share a value, and both slots would then resolve to one
// function; check for duplicates when adding a row.
enum CmnOrdinal { CMN_EXPORTS(CMN_DECLARE_ORDINAL) };
#undef CMN_DECLARE_ORDINAL

// Function types: CmnFn_<name>.
#define CMN_DECLARE_TYPE(ord, ret, name, params) typedef ret(*CmnFn_##name) params;
// A row such as CmnThreadClose becomes typedef void(*CmnFn_CmnThreadClose)(CmnThreadHandle *
// thread). The parameter list carries its own parentheses so that commas inside it do not split
// the macro arguments. An address found by ordinal has no type information, so neither compiler
// nor loader notices when a row disagrees with the real function: the signature here must match it
// exactly.
CMN_EXPORTS(CMN_DECLARE_TYPE)
#undef CMN_DECLARE_TYPE

// The library bound by ordinal: the module first, then one slot per export.
typedef struct CmnApi {
  // The slots point into this module's code, so it must stay loaded while a call is running or may
  // still be made. Copying the struct copies only the handle and the pointers; after CmnApiUnbind
  // on one copy, the pointers in the others must not be called.
  HMODULE module;
// Only the type name is pasted together; the member keeps the plain export name. The first row
// gives CmnFn_CmnInit CmnInit, and a call then reads api.CmnInit().
#define CMN_DECLARE_SLOT(ord, ret, name, params) CmnFn_##name name;
  // Slots follow the order of the rows, not of the ordinals: CmnEventCreate (227) comes before
  // CmnSemaphoreCreate (223). Inserting or moving a row shifts the slots after it, so code that
  // shares a CmnApi must be rebuilt together. Binding is all or nothing, which means that after
  // CmnApiBind returns 0 no slot needs its own null test.
  CMN_EXPORTS(CMN_DECLARE_SLOT)
#undef CMN_DECLARE_SLOT
} CmnApi;

// Library name the binder loads.
#define CMN_LIBRARY_NAME u"OQNZCommon.dll"

// Loads OQNZCommon by name and resolves every slot by ordinal. 0, or -1 (the api is
// cleared and the library released) when the library or any ordinal is missing; the
// platform's last error then tells which.
int CmnApiBind(CmnApi* api);
// Releases the library; the api is cleared.
void CmnApiUnbind(CmnApi* api);
