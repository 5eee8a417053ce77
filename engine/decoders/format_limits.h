// Caps of the message and package decoders (MIME, MMS, SIS, CAB) where the formats set none.
#pragma once

// MIME: nested parse levels (multiparts and encapsulated messages), parts of one message,
// and the longest header value kept (continuation lines past it are dropped).
#define KRT_MIME_DEPTH_MAX 64u
#define KRT_MIME_PARTS_MAX 10000u
#define KRT_MIME_HEADER_VALUE_MAX (64u * 1024u)
// MIME line pieces: headers and boundary lines, body lines (both with the terminating zero).
#define KRT_MIME_HEADER_LINE 4095u
#define KRT_MIME_BODY_LINE 511u
// MIME header names are shorter than this; entry names too.
#define KRT_MIME_NAME_MAX 128u
#define KRT_MIME_ENTRY_NAME 256u
// Probe window at the start of a MIME object.
#define KRT_MIME_PROBE 255u

// MMS: longest text value, longest WSP long-integer, longest uintvar (bytes), entry names.
#define KRT_MMS_TEXT_MAX 2048u
#define KRT_MMS_LONG_MAX 30u
#define KRT_MMS_UINTVAR_MAX 5u
#define KRT_MMS_ENTRY_NAME 512u
#define KRT_MMS_PROBE 128u
#define KRT_MMS_PIECE 2048u

// SIS: read pieces of compressed file data, the work buffer, entry names (UTF-16 units).
#define KRT_SIS_IN_PIECE 4096u
#define KRT_SIS_OUT_PIECE 16384u
#define KRT_SIS_COPY_PIECE 20480u
#define KRT_SIS_NAME_UNITS 256u

// CAB: entry names.
#define KRT_CAB_ENTRY_NAME 512u
