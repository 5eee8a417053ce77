// Limits, sizes and layout constants of the update formats, the signature check and the
// HTTP client, with their units.
#pragma once
#include <stdint.h>

// ---- signed trailer ----
#define UPD_TRAILER_MAGIC "OQWN"
#define UPD_TRAILER_FIXED 8u            // bytes: u32 signature length, 4-byte magic
#define UPD_SIGNATURE_MAX 128u          // bytes; a 1024-bit key signs with k = 128
#define UPD_VERIFY_PIECE 256u           // content bytes hashed per read

// ---- public key blob ----
#define UPD_KEY_TAG 0xF1CAu
#define UPD_KEY_NUMBER_TAG 0xDADEu
#define UPD_KEY_BLOB_SIZE 144u          // 1024-bit modulus and 4-byte exponent
#define UPD_KEY_NUMBER_MAX 512u         // bytes of one number in a blob (4096 bits)

// ---- signature block ----
#define UPD_BLOCK_MIN_FF 8u             // least run of 0xFF bytes
#define UPD_DIGEST_SIZE 32u             // SHA-256

// ---- big numbers ----
#define BIG_DIGIT_BITS 16u
#define BIG_DIGITS_MAX 1024u            // digits of any intermediate (16384 bits)

// ---- package ----
#define UPD_PACKAGE_MAGIC "KPKG"
#define UPD_PACKAGE_MAGIC_SIZE 4u
#define UPD_PART_LINE_MAX 256u          // line maximum of the part header reader
#define UPD_PART_VALUE_MAX 31u          // header values are used up to this many characters
#define UPD_PART_HEADER_LINES_MAX 4096u // header lines of one part before it is refused
#define UPD_PACKAGE_SIZE_MAX 0x7FFFFFFFull  // bytes; positions of a 32-bit stream

// ---- catalog ----
#define UPD_CATALOG_LINE_MAX 1024u
#define UPD_CATALOG_SECTION_MAX 63u     // characters of "EV|XV|SV"
#define UPD_FILE_NAME_MAX 127u          // characters of one name in FileNames
#define UPD_FILE_URL_MAX 511u           // characters of FilePath + name
#define UPD_TOTAL_SIZE_MAX 0xFFFFFFFFull  // largest TotalSize, bytes

// ---- signature-database delta ----
#define UPD_DELTA_END 0xFFFFu           // length field that ends the delta
#define UPD_DELTA_OP_ADD 1u
#define UPD_DELTA_OP_DELETE 2u
#define UPD_DELTA_OP_DELETE_RANGE 3u
#define UPD_DELTA_BUFFER_FIRST 1024u    // first size of the record data buffer, bytes
#define UPD_DELTA_FALLBACK_LOW 1u       // id range of a section without a usable IdDomain
#define UPD_DELTA_FALLBACK_HIGH 0xFFFFFFFEu

// ---- HTTP client ----
#define VHTTP_RECV_BUFFER 4096u         // receive buffer of a connection, bytes
#define VHTTP_LINE_BUFFER 4096u         // one formatted request line, bytes (4095 characters)
#define VHTTP_RESPONSE_LINE 511u        // response line buffer handed to the line reader
#define VHTTP_PIECE 512u                // body pieces sent and received, bytes
#define VHTTP_CONNECT_TIMEOUT_MS 30000u // connect must finish within this
#define VHTTP_IDLE_TIMEOUT_MS 60000u    // a send or receive without progress for this long fails
#define VHTTP_HEADER_LINES_MAX 256u     // response header lines before the response is refused
#define VHTTP_TRAILER_LINES_MAX 256u    // trailer lines after the last chunk
#define VHTTP_CHUNK_DIGITS_MAX 8u       // a chunk size above 32 bits is refused
#define VHTTP_CONTENT_LENGTH_MAX (1ull << 56)  // largest response Content-Length taken, bytes

// ---- download connection ----
#define NET_DESCRIPTION_MAX 127u        // characters of a destination description
#define NET_HOST_NAME_MAX 63u           // characters of the device host name looked up
#define NET_ESTABLISH_TIMEOUT_MS 30000u // one destination must connect within this
#define NET_DESTINATIONS_MAX 64u        // destinations walked before the list counts as ended
#define NET_PRIORITY_BACKGROUND 0x200u  // high-priority background class of a connection
#define NET_TEST_TIMEOUT_MIN_MS 50u     // shortest time-out the engine environment may set

// ---- update driver ----
#define UPD_COPY_PIECE 1024u            // bytes copied per step into engine files
#define UPD_DOWNLOAD_SLICE 4096u        // bytes appended to the download buffer per step
#define UPD_CATALOG_SIZE_MAX (1u << 20) // largest catalog download, bytes
#define UPD_DOMAINS_MAX 64u             // IdDomain ranges collected for the prune
#define UPD_HOLD_MS 30000u              // test hold: longest wait at a stage
#define UPD_HOLD_STEP_MS 50u
