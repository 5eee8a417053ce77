// The clean-name cache shared by every process through one named mapping with an in-place
// heap, guarded by one named mutex.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "krtengine_limits.h"
#include "qnzplat/platform.h"

// Set answers.
#define NAMESET_OK 0         // found, inserted, removed
#define NAMESET_MISS 1       // not found, no room
#define NAMESET_NO_LOCK (-1) // mutex not obtained

// Fixed offsets of the mapping's header and of the heap header, in bytes.
enum NameCacheLayout : uint32_t {
  NC_HEAP_OFFSET = 0,
  NC_USERS = 4,
  NC_HITS = 8,
  NC_MISSES = 12,
  NC_ENTRIES = 16,
  NC_BUCKETS = 20,
  NC_OLDEST = 24,
  NC_NEWEST = 28,
  NC_BUCKET_HEADS = 32,
  NH_CAPACITY = 0,
  NH_FREE = 4,
  NH_HEADER_SIZE = 8,
  NH_PAIR_CAPACITY = 12,
  NH_PAIRS = 16,
  NE_OLDER = 0,
  NE_NEWER = 4,
  NE_NEXT = 8,
  NE_NAME = 12,
};

// One process's view of the shared set.
struct SharedNameSet {
  HANDLE mutex = nullptr;
  HANDLE mapping = nullptr;
  uint8_t* base = nullptr;
  uint32_t size = 0;
  uint32_t bucketArgument = 0;

  // Creates or opens "Mx"+name and "Shm"+name; null when any part fails.
  static SharedNameSet* Create(const WCHAR* name, uint32_t size, uint32_t bucketArgument);
  static void Destroy(SharedNameSet* set);

  int InitIfNew();  // formats when nobody is attached, else Attach
  int Attach();
  int Detach();
  int Format();     // empties a live cache as well
  int Contains(const char* name);
  int Add(const char* name);
  int Touch(const char* name);
  int Remove(const char* name);

  // Counters and free-list state, for the service and for tests.
  uint32_t Word(uint32_t offset) const;
  uint32_t HeapWord(uint32_t offset) const;
  static uint32_t Bucket(const char* name, uint32_t bucketCount);

 private:
  bool Lock();
  int FormatLocked();
  void Unlock();
  bool Sound() const;
  uint32_t* W(uint32_t offset) const { return reinterpret_cast<uint32_t*>(base + offset); }
  uint8_t* Heap() const;
  uint32_t* HW(uint32_t offset) const { return reinterpret_cast<uint32_t*>(Heap() + offset); }
  bool EntryValid(uint32_t entry) const;
  uint32_t* Link(uint32_t entry, uint32_t field) const { return W(entry + field); }
  uint32_t Find(const char* name, uint32_t* previous) const;
  uint32_t MakeEntry(const char* name);
  uint32_t AllocBlock(uint32_t bytes);
  void FreeBlock(uint32_t heapOffset);
  void UnlinkRecency(uint32_t entry);
  void LinkNewest(uint32_t entry);
  void LinkOldest(uint32_t entry);
  void UnlinkChain(uint32_t entry, uint32_t previous);
  void RemoveEntry(uint32_t entry, uint32_t previous);
};

// A process's client: wide paths in, converted to UTF-8.
struct NameCacheClient {
  SharedNameSet* set = nullptr;
  SharedNameSet* attached = nullptr;
  char utf8[KRT_CACHE_NAME_BYTES];

  int Open(uint32_t mappingSize, uint32_t bucketArgument);
  int OpenNamed(const WCHAR* name, uint32_t mappingSize, uint32_t bucketArgument);
  void Close();
  int Contains(const WCHAR* path);
  int Add(const WCHAR* path);
  int Touch(const WCHAR* path);
  int Remove(const WCHAR* path);

 private:
  const char* Key(const WCHAR* path);
};

// Bytes a block for n data bytes takes, and the header's check byte.
uint32_t NameCacheBlockSize(uint32_t dataBytes);
uint32_t NameCacheBlockHeader(uint32_t blockSize);
