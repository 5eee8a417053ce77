// The engine's limits and tunables, with their units. Every fixed size, bound and default
// of the engine server's layers is named here.
#pragma once
#include <stdint.h>

// Engine home folder when ZD_HOME is not set, and the registry key of the environment.
#define KRT_HOME_DEFAULT "\\krt.fs"
#define KRT_ENV_KEY "SOFTWARE\\Orvane\\KRT\\ENV"

// Named semaphores: maximum count.
#define KRT_SEM_MAX_COUNT 4096

// Longest accepted frame payload on the channel, bytes. Replies with many records and read
// answers (8 + KRT_REMOTE_READ_MAX) are far below it.
#define KRT_MESSAGE_MAX (1024u * 1024u)
// Server-side wait for the client (hello, request body, call-back answers), milliseconds.
#define KRT_CLIENT_TIMEOUT_MS 30000u
// Largest piece asked for in one read call-back, bytes.
#define KRT_REMOTE_READ_MAX 8192u

// ChunkBuffer: chunk size without paging memory, bytes.
#define KRT_CHUNK_DEFAULT 512u

// BufReader: the buffer is at least this many bytes (else 2 x line maximum).
#define KRT_BUFREADER_MIN_BUFFER 512u
// StrBuf: smallest capacity and smallest growth step, bytes.
#define KRT_STRBUF_MIN 256u
// ExpandTemplate: staging buffer, bytes.
#define KRT_TEMPLATE_STAGING 32u

// INI text: the reader's line maximum (lines come in pieces of at most 511 characters),
// and the longest line the writer stores, CR LF included (it fits a 511-byte buffer).
#define KRT_INI_LINE_MAX 512u
#define KRT_INI_LINE_LIMIT 510u

// Paging memory geometry: defaults, and the ranges the environment may choose from
// (a value outside falls back to the default).
#define KRT_PGM_PAGESIZE_DEFAULT 4096u     // bytes
#define KRT_PGM_PAGESIZE_MIN 512u
#define KRT_PGM_PAGESIZE_MAX 65536u
#define KRT_PGM_PAGES_DEFAULT 128u         // pages resident at most
#define KRT_PGM_PAGES_MIN 1u
#define KRT_PGM_PAGES_MAX 65536u
#define KRT_PGM_SWAPPAGES_DEFAULT 2048u    // page slots in the swap file; 0 means none
#define KRT_PGM_SWAPPAGES_MIN 0u
#define KRT_PGM_SWAPPAGES_MAX 1048576u
// Resident memory and swap file size also stay below these, bytes.
#define KRT_PGM_RESIDENT_BYTES_MAX (256ull * 1024u * 1024u)
#define KRT_PGM_SWAP_BYTES_MAX (4ull * 1024u * 1024u * 1024u)

// Signature database geometry: defaults and accepted environment ranges.
#define KRT_SDB_SIZE_DEFAULT 204800u       // bytes
#define KRT_SDB_SIZE_MIN 1024u
#define KRT_SDB_SIZE_MAX (64u * 1024u * 1024u)
#define KRT_SDB_BLKSIZE_DEFAULT 160u       // bytes, a multiple of 8
#define KRT_SDB_BLKSIZE_MIN 8u
#define KRT_SDB_BLKSIZE_MAX 0xFFF8u
#define KRT_SDB_INODES_DEFAULT 1200u
#define KRT_SDB_INODES_MIN 1u
#define KRT_SDB_INODES_MAX 65535u

// Content decoders: containers nest at most this deep (the outer object is depth 0), and
// one request extracts at most this many entries and bytes over all its containers.
#define KRT_DECODER_DEPTH_MAX 32u
#define KRT_DECODER_ENTRIES_MAX 100000u
#define KRT_DECODER_BYTES_MAX (1024ull * 1024u * 1024u)
// The engine environment value that narrows the byte budget (decimal bytes, 1 up to the
// bound; anything else keeps the bound): for small devices and for tests.
#define KRT_DECODER_BYTES_ENV "KRT_DECODER_BYTES"
// Scan replies: at most this many detections and "not fully scanned" items per request, so
// that 16 + (136 + 132) x results + 4 + 136 x items + 4 (records, inner names, items) stays
// below KRT_MESSAGE_MAX. Detections past the bound are dropped (one ZD_E_RESULTS_BOUND item
// says so); items past theirs are dropped.
#define KRT_SCAN_RESULTS_MAX 3600u
#define KRT_SCAN_INCOMPLETE_MAX 512u
// Longest inner name an incomplete item keeps, bytes (the wire field holds 131 and a NUL).
#define KRT_SCAN_INNER_NAME_MAX 131u
// Buffer of the reader every container reads its source through, bytes.
#define KRT_DECODER_SOURCE_BUFFER 4096u

// Anti-spam classifier: scores kept and combined, the score list's room before it is cut,
// the text buffer, and the look-ahead kept before a refill (longer than the longest token).
#define KRT_SPAM_KEEP 31u
#define KRT_SPAM_LIST_MAX 512u
#define KRT_SPAM_TEXT_BUFFER 1024u
#define KRT_SPAM_LOOKAHEAD 256u
// The classifier reads the text in pieces of this size (look-ahead included): fewer reads
// and moves of the look-ahead per byte.
#define KRT_SPAM_READ_BUFFER (64u * 1024u)
// Tokens are looked up by their first four bytes; a record's length byte caps them at 255.
#define KRT_SPAM_TOKEN_MIN 4u
#define KRT_SPAM_TOKEN_MAX 255u
// Bits of the filter that rules out most text positions before the bucket walk: at least
// the minimum (small enough to stay in the first-level cache), else 16 per token, at most
// the maximum; always a power of two.
#define KRT_SPAM_FILTER_BITS_MIN (1u << 16)
#define KRT_SPAM_FILTER_BITS_MAX (1u << 24)
