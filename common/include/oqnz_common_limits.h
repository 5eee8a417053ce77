// Limits and fixed values of the common library, in one place.
#pragma once

// Paths: units including the terminator.
#define CMN_PATH_MAX 260
// Longest placeholder name between the two percent signs.
#define CMN_PLACEHOLDER_NAME_MAX 31
// Longest registry value name built from a prefix and a name (units, without terminator).
#define CMN_REG_VALUE_NAME_MAX 63
// Largest engine environment value accepted from the registry (bytes).
#define CMN_ENV_VALUE_MAX_BYTES (64u * 1024u)
// Largest install-folder value read from the registry (bytes).
#define CMN_INSTALL_DIR_MAX_BYTES (CMN_PATH_MAX * 2u)

// Sizes of the system-information buffers (bytes).
#define CMN_DEVICE_ID_RECORD_SIZE 256
#define CMN_PLATFORM_TYPE_SIZE 32
// Units asked of the system for the platform type text.
#define CMN_PLATFORM_TYPE_QUERY_UNITS 64
// CmnGetPlatformInfo's buffer: the platform type, then the OS version text, cut to fit.
#define CMN_PLATFORM_INFO_SIZE 192
#define CMN_DATETIME_TEXT_SIZE 20
#define CMN_VERSION_TEXT_UNITS 64
// CmnIntToWide writes at most 32 digits, a sign and the terminator.
#define CMN_INT_TEXT_UNITS 34

// Network probe.
#define CMN_RAS_ENTRIES 8
#define CMN_RAS_LIST_MAX_BYTES (64u * 1024u)
#define CMN_ICMP_PAYLOAD_BYTES 32
#define CMN_ICMP_REPLY_BYTES 896
#define CMN_ICMP_TIMEOUT_MS 100

// Runtime.
#define CMN_SEMAPHORE_MAXIMUM 0x7FFFFFFF
#define CMN_THREAD_PRIORITY 4
// Temporary names tried before giving up when every candidate exists.
#define CMN_TEMP_NAME_TRIES 0x10000

// Settings file.
#define CMN_SETTINGS_LINE_SIZE 512
// Longest item line a set accepts: the line and its carriage return must fit the
// reader's 511 bytes.
#define CMN_SETTINGS_ITEM_LINE_MAX (CMN_SETTINGS_LINE_SIZE - 2)
#define CMN_SETTINGS_READ_BUFFER 1024
// Largest settings file accepted by the host tool (bytes).
#define CMN_SETTINGS_FILE_MAX_BYTES (16u * 1024u * 1024u)
// A save whose rename meets the file held open (a scanner reading it) tries again this
// often, this far apart, before it fails.
#define CMN_SETTINGS_RENAME_TRIES 40
#define CMN_SETTINGS_RENAME_WAIT_MS 25
// The two fixed 32-bit values the seal runs over before and after the file's lines,
// each fed as four bytes, least significant first.
#define CMN_SEAL_START_VALUE 0x3C51A7E9u
#define CMN_SEAL_END_VALUE 0x9E0D4B27u
