// The line reader of the MIME decoder over a shared source stream.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "decoders/decoder_source.h"

// Reads through a DecoderSource, so it keeps its own offset whatever other readers do with
// the stream.
struct MimeReader {
  DecoderSource src;
  int64_t size;  // the stream's size, found once
};

// 0, or -1 (no memory, size unknown).
int32_t MimeReaderInit(MimeReader* reader, ZdContext* ctx, EngineStream* stream);
void MimeReaderFree(MimeReader* reader);
int64_t MimeReaderTell(const MimeReader* reader);
// 0, or -1 when the offset lies outside the stream.
int32_t MimeReaderSeek(MimeReader* reader, int64_t offset);
// Up to n bytes; count (short only at the end), or -1 on a read failure.
int32_t MimeReaderRead(MimeReader* reader, void* out, int32_t n);

struct MimeLine {
  size_t length;  // bytes in the line, without its LF and trailing CR/LF
  int32_t cut;    // the piece filled the buffer: the line goes on in the next piece
};

// The next line, or a piece of size - 1 bytes of a longer one, NUL-terminated; never reads
// at or beyond end (when end >= 0). 1 a line, 0 none left, -1 read failure.
int32_t MimeReadLine(MimeReader* reader, char* buffer, size_t size, int64_t end, MimeLine* line);
