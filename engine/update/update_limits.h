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
