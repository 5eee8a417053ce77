// The buffered reader through which a container reads its source stream.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/engine_stream.h"

// Several readers (and several probes) share one source stream, so the stream's own
// position means nothing to a reader: it keeps its own logical offset (Tell = offset of the
// buffer + position in it) and seeks the stream before every refill and every direct read.
struct DecoderSource {
  ZdContext* ctx;
  EngineStream* stream;   // not counted: the container holds the reference
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t count;         // valid bytes in the buffer
  uint32_t pos;           // next byte within the buffer
  int64_t bufferOffset;   // stream offset of buffer[0]
  int32_t ended;          // the last refill reached the end of the stream
  int32_t failed;         // a seek or read of the stream failed
};

// capacity 0 takes KRT_DECODER_SOURCE_BUFFER. 0, or -1 (no memory).
int32_t DecoderSourceInit(DecoderSource* src, ZdContext* ctx, EngineStream* stream, uint32_t capacity);
void DecoderSourceFree(DecoderSource* src);
int64_t DecoderSourceTell(const DecoderSource* src);
// Moves the logical offset (>= 0); the buffer is kept when the offset lies inside it.
int32_t DecoderSourceSeek(DecoderSource* src, int64_t offset);
// The stream's size, or -1.
int64_t DecoderSourceSize(DecoderSource* src);
// 0..255, or -1 at the end or on failure (tell them apart by failed).
int32_t DecoderSourceGetByte(DecoderSource* src);
// Up to n bytes from the logical offset; fewer only at the end. Count, or -1 on failure.
int32_t DecoderSourceRead(DecoderSource* src, void* out, int32_t n);
// Reads at offset (then the logical offset is offset + count).
int32_t DecoderSourceReadAt(DecoderSource* src, int64_t offset, void* out, int32_t n);
// The next line without its LF and trailing CRs, NUL-terminated in out (capacity >= 2).
// A line longer than capacity - 1 comes in pieces; *cut tells whether no LF ended this one.
// 1 a line, 0 the end, -1 failure.
int32_t DecoderSourceReadLine(DecoderSource* src, char* out, size_t capacity, size_t* length, int32_t* cut);
