// The one stream interface behind every object the engine reads or writes, its three
// implementations (files, memory buffers, client-held objects), the chunked memory buffer,
// and the call-back transport through which client-held objects are reached.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"
#include "base/zd_files.h"

struct Pgm;
struct PgmBlock;

// Eleven words; self is the first argument of every operation.
struct EngineStream {
  void* self;
  int32_t (*AddRef)(void* self);
  int32_t (*Release)(void* self);  // frees the stream when the count reaches 0
  const char* (*GetName)(void* self);
  int32_t (*Open)(void* self, int32_t mode);  // ZD_MODE_* bits; 0 or -1
  int32_t (*Close)(void* self);
  int64_t (*Seek)(void* self, int64_t offset, int32_t origin);  // new position or -1
  int32_t (*Read)(void* self, void* buffer, int32_t length);    // bytes read or -1
  int32_t (*Write)(void* self, const void* bytes, int32_t length);  // bytes written or -1
  int32_t (*SetSize)(void* self, int64_t size);
  // value >= 0 sets the content type; answers the current one (-1 only reads it).
  int32_t (*Attribute)(void* self, int32_t value);
};

// Content types carried by streams (and categories of the signature index).
enum : int32_t {
  KRT_CONTENT_UNKNOWN = 0,  // the scan driver detects it
  KRT_CONTENT_TEXT = 1,     // message text: the other type the anti-spam classifier reads
  KRT_CONTENT_CLIENT = 7,   // what clients send for files and buffers
};

// Calls through the table.
inline int32_t StreamAddRef(EngineStream* s) { return s->AddRef(s->self); }
inline int32_t StreamRelease(EngineStream* s) { return s->Release(s->self); }
inline const char* StreamName(EngineStream* s) { return s->GetName(s->self); }
inline int32_t StreamOpen(EngineStream* s, int32_t mode) { return s->Open(s->self, mode); }
inline int32_t StreamClose(EngineStream* s) { return s->Close(s->self); }
inline int64_t StreamSeek(EngineStream* s, int64_t offset, int32_t origin) { return s->Seek(s->self, offset, origin); }
inline int32_t StreamRead(EngineStream* s, void* buffer, int32_t n) { return s->Read(s->self, buffer, n); }
inline int32_t StreamWrite(EngineStream* s, const void* bytes, int32_t n) { return s->Write(s->self, bytes, n); }
inline int32_t StreamSetSize(EngineStream* s, int64_t size) { return s->SetSize(s->self, size); }
inline int32_t StreamAttribute(EngineStream* s, int32_t value) { return s->Attribute(s->self, value); }

// Reads until n bytes or the end of the stream: the count (short only at the end), or -1.
inline int32_t StreamReadFull(EngineStream* s, void* buffer, int32_t n) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < n) {
    int32_t got = StreamRead(s, out + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

// A growable buffer of chunks that never moves data; with paging memory its chunks are
// paging-memory blocks that can be swapped out while not locked.
struct ChunkBufferChunk {
  ChunkBufferChunk* next;  // circular list
  ChunkBufferChunk* prev;
  uint32_t used;
  uint32_t capacity;
  PgmBlock* block;  // paging-memory block, or null for a heap chunk
  uint8_t* data;    // heap chunk: right behind this header; paged: null (lock the block)
};

struct ChunkBuffer {
  ZdContext* ctx;
  ChunkBufferChunk* first;  // null while empty
  Pgm* pgm;                 // or null
  ChunkBufferChunk* current;
  uint32_t chunkSize;       // the paging memory's page size, else KRT_CHUNK_DEFAULT
  uint32_t offset;          // within the current chunk
  int64_t position;
  int64_t size;

  static ChunkBuffer* Create(ZdContext* ctx, Pgm* pgm);  // pgm may be null
  static void Free(ChunkBuffer* buffer);                 // ignores null
  static int32_t Read(ChunkBuffer* buffer, void* out, int32_t n);
  static int32_t Write(ChunkBuffer* buffer, const void* bytes, int32_t n);
  // Writes in pieces of at most slice bytes; a short piece fails (-1).
  static int32_t WriteSliced(ChunkBuffer* buffer, const void* bytes, int32_t n, int32_t slice);
  static int64_t Seek(ChunkBuffer* buffer, int64_t offset, int32_t origin);
  static int64_t Size(const ChunkBuffer* buffer);
  // Only shrinks (or keeps) the size; 0 or -1.
  static int32_t SetSize(ChunkBuffer* buffer, int64_t size);
  static uint32_t ChunkCount(const ChunkBuffer* buffer);
};

// An engine file as a stream; not open at creation, count 1. Nested opens are counted;
// every Open rewinds.
struct FileStream {
  static EngineStream* Create(ZdContext* ctx, const char* name, int32_t contentType);
  // 1 when the stream was made by FileStream::Create.
  static int32_t IsFileStream(const EngineStream* stream);
  // Reads stop at the size the file had when it was opened, so a file that grows or never
  // ends cannot hold a reader. 1 when the file was found larger than that at a close (what
  // lay past it was not read); 0 otherwise and for other streams.
  static int32_t Grew(const EngineStream* stream);
};

// A ChunkBuffer as a stream. With ownsBuffer the buffer is freed with the stream.
struct MemStream {
  static EngineStream* Create(ZdContext* ctx, ChunkBuffer* buffer, const char* name, int32_t contentType,
                              int32_t ownsBuffer);
  // A stream over a new owned buffer holding a copy of length bytes, positioned at 0.
  static EngineStream* CreateFromBytes(ZdContext* ctx, const void* bytes, size_t length, const char* name,
                                       int32_t contentType);
  // The buffer behind a stream made by MemStream (null for other streams).
  static ChunkBuffer* Buffer(EngineStream* stream);
};

// An object the client holds: its operations run as call-backs during a request.
struct RemoteSource {
  int32_t scanType;     // 1 detect, 2 clean
  int32_t contentType;
  void* user;
  int64_t (*GetSize)(void* user);                    // size kept for the request
  int32_t (*SetSize)(void* user, int64_t size);      // 0 or -1; may be null
  // Bytes read at offset (fewer near the end), or -1; may be null.
  int32_t (*Read)(void* user, int64_t offset, void* buffer, int32_t length);
  // Bytes written at offset, or -1; may be null.
  int32_t (*Write)(void* user, int64_t offset, const void* bytes, int32_t length);
  int32_t (*Flush)(void* user);
};

// The client-held object as a stream; its content type is the source's. The source record
// is copied. Short reads and writes advance by what was done.
struct RemoteStream {
  static EngineStream* Create(ZdContext* ctx, const RemoteSource* source, const char* name);
};

// How the server reaches the client during a request: sends one call-back message (the
// payload, its first word the code) and receives the client's framed answer into answer.
// Answers the answer's length (bytes beyond capacity are dropped) or -1 when the exchange
// failed (peer gone, time-out, answer over the message limit). message and answer may be
// the same buffer: the message is sent whole before the answer is received.
struct RemoteTransport {
  void* self;
  int32_t (*Call)(void* self, const void* message, uint32_t length, void* answer, uint32_t capacity);
};

// The client side of request 1 as the server sees it: the transport and the size the
// request announced (updated by a successful set-size).
struct RemoteClient {
  ZdContext* ctx;
  RemoteTransport transport;
  int64_t size;
  uint8_t* scratch;  // message and answer space of the call-backs
};
// 0 or -1 (out of memory). The transport record is copied.
int32_t RemoteClientInit(RemoteClient* client, ZdContext* ctx, const RemoteTransport* transport, int64_t size);
void RemoteClientFree(RemoteClient* client);
// A source whose operations are call-backs 101 (set size), 102 (write), 103 (read).
void RemoteClientSource(RemoteClient* client, int32_t scanType, int32_t contentType, RemoteSource* out);

int64_t RemoteSourceGetSize(void* client);
// Call-back 101: answer 0 accepts and the kept size becomes size; else -1.
int32_t RemoteSourceSetSize(void* client, int64_t size);
// Call-back 103, in pieces of at most KRT_REMOTE_READ_MAX: a negative answer fails; the
// count is cut to what was asked and to the bytes the answer carries.
int32_t RemoteSourceRead(void* client, int64_t offset, void* buffer, int32_t length);
// Call-back 102: a negative answer fails; a count is cut to length.
int32_t RemoteSourceWrite(void* client, int64_t offset, const void* bytes, int32_t length);
int32_t RemoteSourceFlush(void* client);  // does nothing

// One call-back made of count 32-bit words whose answer is one word (104, 105): 0 with
// *answer, or -1 when the exchange failed or the answer is shorter than 8 bytes.
int32_t RemoteTransportAsk(const RemoteTransport* transport, const int32_t* words, uint32_t count,
                           int32_t* answer);
