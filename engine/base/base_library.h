// The engine's base library: buffered byte and line reader, integer-keyed hash table,
// heapsort, string builder, "$(NAME)" template expander and entry-name joining.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"

struct EngineStream;

// Reads up to size bytes for the reader; 0 or less means end (or error).
typedef int32_t (*BufReadFn)(void* user, void* buffer, int32_t size, void* extra);

// Buffered reader with byte push-back and line reading.
struct BufReader {
  ZdContext* ctx;
  void* user;
  BufReadFn read;
  uint8_t* buffer;
  uint32_t capacity;  // max(2 x line maximum, KRT_BUFREADER_MIN_BUFFER)
  uint32_t lineMax;
  uint32_t count;     // buffered bytes
  uint32_t start;     // offset of the next buffered byte
  char* line;         // lineMax + 1 bytes
  int32_t lastCut;    // the last line handed out was a piece of a longer line

  // Null with the error in ctx; lineMax is at least 2.
  static BufReader* Create(ZdContext* ctx, void* user, BufReadFn read, uint32_t lineMax);
  static void Free(BufReader* reader);  // ignores null
  static void Reset(BufReader* reader);  // drops the buffered bytes
  static uint32_t Buffered(const BufReader* reader);
  static int32_t GetByte(BufReader* reader);  // 0..255, or -1 at the end
  static int32_t UngetByte(BufReader* reader, int32_t byte);  // 0 or -1
  // The next line without its LF and trailing CRs (valid until the next call), or null at
  // the end. A last line without LF is handed out too. A line longer than lineMax - 1
  // characters comes in pieces; LastLineCut tells whether the line just returned was such
  // a piece (no LF came within it).
  static char* ReadLine(BufReader* reader, void* extra, size_t* outLength);
  static int32_t LastLineCut(const BufReader* reader);
  // Buffered bytes first (at most n); only when none are buffered, straight from the source.
  static int32_t Read(BufReader* reader, void* buffer, int32_t n, void* extra);
};

// A BufReadFn over an EngineStream (user is the stream).
int32_t StreamReadCallback(void* user, void* buffer, int32_t size, void* extra);

struct HashEntry {
  HashEntry* next;
  uint32_t key;
  void* value;
};
struct HashIter {
  struct HashTable* table;
  uint32_t bucket;       // bucket of the next entry
  HashEntry** link;      // the link that points to the entry last passed over
  HashEntry* current;    // the entry last passed over (null after UnlinkCurrent)
  HashEntry* next;
};
// Keys are unique unless a caller inserts a key twice without asking for uniqueness.
struct HashTable {
  ZdContext* ctx;
  uint32_t buckets;  // always a number IsPrime accepts
  uint32_t count;
  HashEntry** bucket;

  // Buckets: the smallest number above n that IsPrime accepts. 0 or -1.
  static int32_t Init(ZdContext* ctx, HashTable* table, uint32_t n);
  // With unique non-null and set: an existing entry with the key is returned and *unique
  // cleared. Else a new entry at the front of its bucket (growing first when the entries
  // reach twice the buckets), *unique set to 1 when given. Null when out of memory.
  static HashEntry* Insert(HashTable* table, uint32_t key, void* value, int32_t* unique);
  static HashEntry* Lookup(const HashTable* table, uint32_t key);
  static uint32_t Count(const HashTable* table);
  static int32_t Grow(HashTable* table);  // 0 or -1
  static HashEntry* First(HashTable* table, HashIter* iter);
  static HashEntry* Next(HashIter* iter);
  // Removes the entry the iterator has just passed over and answers it (free it with
  // FreeEntry); iteration goes on with Next.
  static HashEntry* UnlinkCurrent(HashIter* iter);
  static void FreeEntry(HashTable* table, HashEntry* entry);
  static void Free(HashTable* table);  // entries and buckets, not the values
};

// n below 4 counts as prime; otherwise no odd i from 3 with i < n / 2 divides it.
int32_t IsPrime(uint32_t n);
// Times n can be halved while above 1 (0 for 0 and 1).
uint32_t FloorLog2(uint64_t n);

typedef int (*HeapCompareFn)(const void* a, const void* b);
// In place, ascending, not stable; -1 (ZD_E_NO_MEMORY) when the scratch element cannot be had.
int32_t HeapSort(ZdContext* ctx, void* elements, size_t count, size_t size, HeapCompareFn compare);
void HeapSiftDown(uint8_t* elements, size_t root, size_t count, size_t size, HeapCompareFn compare, void* scratch);

// String builder.
struct StrBuf {
  ZdContext* ctx;
  char* text;
  size_t length;
  size_t capacity;

  static int32_t Init(ZdContext* ctx, StrBuf* builder, const char* text);  // text may be null
  // length -1: the whole text. 0 or -1.
  static int32_t Append(StrBuf* builder, const char* text, int64_t length);
  static char* Detach(StrBuf* builder);  // hands out the text (never null after Init) and clears
  static void Free(StrBuf* builder);
};

// Answers the text of a placeholder name (length bytes, not terminated), or null.
typedef const char* (*TemplateLookupFn)(void* user, const char* name, size_t length);
// "$(NAME)" placeholders replaced through lookup; "\" copies the next character. A "$" not
// followed by "(", a missing ")", a failed lookup, or a lone "\" at the very end fails (null).
char* ExpandTemplate(ZdContext* ctx, const char* text, TemplateLookupFn lookup, void* user);

// "container|entry", allocated.
char* JoinItemName(ZdContext* ctx, const char* container, const char* entry);
