// Limits and layout constants of the signature database and the signature index.
#pragma once
#include <stdint.h>
#include "base/engine_limits.h"

// ---- krt.sdb file layout ----
#define SDB_MAGIC "SGDB"
#define SDB_FORMAT_VERSION 1u
#define SDB_HEADER_SIZE 48u            // bytes; the inode table starts right after it
#define SDB_VERSION_TEXT_SIZE 16u      // bytes, NUL included
#define SDB_INODE_SIZE 8u              // bytes per inode
#define SDB_BLOCK_LINK_SIZE 2u         // bytes per block-table entry
#define SDB_FORMAT_RESERVE 304u        // bytes kept aside by the format geometry
#define SDB_MAX_BLOCKS 65534u          // block numbers are u16 and 0xFFFF marks a chain end
#define SDB_CHAIN_END 0xFFFFu
#define SDB_BLOCK_FREE 0u
#define SDB_BLOCK_ALIGN 8u             // block sizes are multiples of this
#define SDB_DATA_ALIGN 4u              // the data area starts on this boundary
#define SDB_FILE_ALIGN 32u             // the file is padded to this boundary
#define SDB_ZERO_PIECE 512u            // bytes per zero write while formatting
#define SDB_MAX_IO_OFFSET 0xFFFBu      // largest offset or length of one write
#define SDB_MAX_RECORD_END 0xFFFCu     // a record never ends beyond this

// Geometry defaults of a new database (the engine's, so there is one place for them).
#define SDB_DEFAULT_FILE_SIZE KRT_SDB_SIZE_DEFAULT
#define SDB_DEFAULT_BLOCK_SIZE KRT_SDB_BLKSIZE_DEFAULT
#define SDB_DEFAULT_INODES KRT_SDB_INODES_DEFAULT

// Handle modes.
#define SDB_MODE_CLOSED (-1)
#define SDB_MODE_READ 1
#define SDB_MODE_WRITE 2

// ---- signature records ----
#define SIG_ITEM_END 0xFFFFu           // data length that ends the item list
#define SIG_ITEM_HEADER 4u             // bytes: u16 length, u16 type
#define SIG_ITEM_ALIGN 4u              // items start on this boundary
#define SIG_ITEM_CATEGORIES 1u
#define SIG_ITEM_NAME 2u
#define SIG_ITEM_PROGRAM 3u
#define SIG_ITEM_VALUE_SECOND 5u       // second 32-bit value of a detection result
#define SIG_ITEM_VALUE_FIRST 6u        // first 32-bit value of a detection result
#define SIG_ITEM_PATTERN 7u
#define SIG_PATTERN_HEADER 9u          // bytes: u32 start, u32 length, u8 pattern length
#define SIG_PATTERN_MIN 2u             // the key takes the first two bytes
#define SIG_PATTERN_MAX 255u
#define SIG_MAX_PATTERNS 8u            // pattern items per record
#define SIG_CATEGORY_COUNT 64u         // categories 0..63
#define SIG_CATEGORY_CONTENT_TYPE 62u  // content-type detection programs
#define SIG_NAME_FIELD 64u             // bytes of a name field, NUL included (63 characters)

// ---- index and pre-filter ----
#define SIG_BYKEY_TABLE_REQUEST 64u
#define SIG_CATEGORY_TABLE_REQUEST 4u
#define SIG_CANDIDATE_TABLE_REQUEST 64u
#define SIG_WINDOW_SIZE 8192u          // bytes read per pre-filter window
#define SIG_WINDOW_OVERLAP 128u        // least step back before a window, bytes
#define SIG_KEY_COUNT 65536u           // two-byte keys
#define SIG_SKIP_SPAN_MAX 64u          // longest pattern prefix the skip table looks at, bytes
// With many patterns most two-byte blocks occur in some pattern and the skips stay short; the
// skip table then looks at three-byte blocks hashed into 2^SIG_BLOCK3_BITS entries. Chosen
// when the patterns' blocks would fill more than 1/SIG_BLOCK3_LOAD_DIVISOR of the two-byte table.
#define SIG_BLOCK3_BITS 18u
#define SIG_BLOCK3_LOAD_DIVISOR 4u
#define SIG_BLOCK3_MIN_SPAN 4u         // shorter patterns gain nothing from three-byte blocks

// Error codes are the engine's own (base/zd_context.h).
