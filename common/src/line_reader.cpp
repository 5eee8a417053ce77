// Buffered line reader over a read call-back, with the caller's buffer as a ring.
#include "cmn_internal.h"

#include <string.h>

int CmnLineReaderInit(CmnLineReader* reader, void* handle, CmnReadCallback read, uint8_t* buffer,
                      uint32_t bufferSize, uint32_t held) {
  if (!reader) return -1;
  reader->handle = handle;
  reader->read = read;
  reader->buffer = buffer;
  reader->bufferSize = bufferSize;
  reader->held = held <= bufferSize ? held : bufferSize;
  reader->readPos = 0;
  reader->writePos = bufferSize ? reader->held % bufferSize : 0;
  return 0;
}

int CmnLineReaderReset(CmnLineReader* reader, uint32_t* heldOut) {
  if (!reader) return -1;
  if (heldOut) {
    uint32_t held = reader->held;
    if (held && reader->buffer && reader->bufferSize) {
      // Unroll the ring: the run up to the buffer's end, then the wrapped rest.
      uint8_t* copy = static_cast<uint8_t*>(CmnAlloc(held));
      if (!copy) return -1;
      uint32_t first = reader->bufferSize - reader->readPos;
      if (first > held) first = held;
      memcpy(copy, reader->buffer + reader->readPos, first);
      memcpy(copy + first, reader->buffer, held - first);
      memcpy(reader->buffer, copy, held);
      CmnFree(copy);
    }
    *heldOut = held;
  }
  memset(reader, 0, sizeof(*reader));
  return 0;
}

namespace {

// Fills the empty ring from the call-back: >0 bytes read, 0 end of data, <0 error.
int Refill(CmnLineReader* reader, void* extra) {
  if (!reader->read || !reader->buffer || reader->bufferSize == 0 || reader->bufferSize > INT32_MAX) return -1;
  reader->readPos = reader->writePos = 0;
  int got = reader->read(reader->handle, reader->buffer, (int)reader->bufferSize, extra);
  if (got <= 0) return got;
  // A call-back that claims more than it was given room for is broken.
  if ((uint32_t)got > reader->bufferSize) return -1;
  reader->held = (uint32_t)got;
  reader->writePos = (uint32_t)got % reader->bufferSize;
  return got;
}

void Consume(CmnLineReader* reader, uint32_t n) {
  reader->readPos = (reader->readPos + n) % reader->bufferSize;
  reader->held -= n;
}

}  // namespace

char* CmnLineReaderGetLine(CmnLineReader* reader, char* line, int size, void* extra, int* lengthOut) {
  if (!reader || !line || size < 1) {
    CmnSetLastError(CMN_ERR_LINE_TOO_LONG);
    return nullptr;
  }
  uint32_t room = (uint32_t)size - 1;  // bytes the line can take besides its terminator
  uint32_t pos = 0;
  for (;;) {
    if (reader->held == 0) {
      int got = Refill(reader, extra);
      if (got == 0) CmnSetLastError(CMN_ERR_END_OF_DATA);
      if (got <= 0) return nullptr;
    }
    uint32_t run = reader->bufferSize - reader->readPos;
    if (run > reader->held) run = reader->held;
    const uint8_t* p = reader->buffer + reader->readPos;
    // The line feed may lie one byte past the room: a line that fills the buffer exactly.
    uint32_t look = run < room - pos + 1 ? run : room - pos + 1;
    const uint8_t* lf = static_cast<const uint8_t*>(memchr(p, '\n', look));
    if (lf) {
      uint32_t n = (uint32_t)(lf - p);
      memcpy(line + pos, p, n);
      pos += n;
      Consume(reader, n + 1);
      while (pos && line[pos - 1] == '\r') --pos;
      line[pos] = 0;
      if (lengthOut) *lengthOut = (int)pos;
      return line;
    }
    if (pos == room) {
      CmnSetLastError(CMN_ERR_LINE_TOO_LONG);
      return nullptr;
    }
    uint32_t n = run < room - pos ? run : room - pos;
    memcpy(line + pos, p, n);
    pos += n;
    Consume(reader, n);
  }
}
