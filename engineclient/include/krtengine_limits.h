// Limits and fixed values of the engine client libraries krtengine and QNVSeng.
#pragma once
#include <stdint.h>

// Units of a PathRecord's path, terminator included.
#define KRT_PATH_UNITS 260
// Bytes of a clean-name cache key (UTF-8, terminator included); longer names are never cached.
#define KRT_CACHE_NAME_BYTES 260
// The clean-name cache mapping as krtengine opens it: bytes, and the bucket argument
// (bucket count = argument / 8, free-list pairs = argument).
#define KRT_CACHE_MAPPING_BYTES 260000u
#define KRT_CACHE_BUCKET_ARGUMENT 1000u
// Named-object names of the cache are cut to this many units after their prefix.
#define KRT_CACHE_NAME_CUT 240

// Largest reply payload the client accepts, in bytes.
#define KRT_CLIENT_RECEIVE_MAX (16u * 1024u * 1024u)
// Client waits on the channel run in slices of this many milliseconds; between slices the
// server's process is looked for.
#define KRT_CLIENT_WAIT_SLICE_MS 200u
// Image name of the engine server's process.
#define KRT_SERVER_IMAGE u"kvorn.exe"
// Marker left in the transport's error while a request has no answer yet.
#define KRT_ERROR_PENDING 0xDEADBEEFu
// Error code sent with a negative answer to the update call-backs (engine and update class).
#define KRT_UPDATE_CANCELLED 0x3000005
// Scan-error code handed to the call-back when a file request fails.
#define KRT_SCAN_ERROR_FILE 1

// Engine information record and its fields, in bytes.
#define KRT_INFO_SIZE 120u
#define KRT_INFO_MAKER_SIZE 8u
#define KRT_INFO_FIELD_SIZE 16u
#define KRT_INFO_FIELD_COUNT 7u

// Storage cards followed by the card list, at most.
#define KRT_CARD_MAX 32
// Scan roots asked of the common library, at most.
#define QNV_SCAN_ROOT_MAX 32
// Depth of a full walk (two units per folder level).
#define KRT_WALK_DEPTH 260

// Names of the gate events and of the product's registry key.
#define KRT_SCAN_GATE_NAME u"{ceyay5KA-zry5-ibM0-or5ok-lth1BEYApyM}"
#define KRT_UPDATE_GATE_NAME u"{CHQ79X-HVjk-asx5-uk62M-gzo7XHg71R}"
#define KRT_PRODUCT_KEY u"SOFTWARE\\Orvane\\Quendra Mobile"
#define KRT_VALUE_ON_ACCESS u"fOnAccessEnable"
#define KRT_VALUE_SCAN_VOLUME u"fScanVolume"
#define KRT_ON_ACCESS_ON 2u
// The clean-name cache's objects: prefixes and name.
#define KRT_CACHE_NAME u"OrvNameCache"
#define KRT_CACHE_MUTEX_PREFIX u"Mx"
#define KRT_CACHE_MAPPING_PREFIX u"Shm"
