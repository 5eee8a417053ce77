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

// One process's view of the shared set. Any program on the device can write the mapping,
// so every word read from it is read once, checked against the mapping's bounds and the
// layout, and only then used; a damaged layout answers NAMESET_MISS and changes nothing.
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

  // Counters and free-list state, for the service and for tests (0 outside the mapping).
  uint32_t Word(uint32_t offset) const;
  uint32_t HeapWord(uint32_t offset) const;
  static uint32_t Bucket(const char* name, uint32_t bucketCount);
  static uint32_t Bucket(const char* name, size_t length, uint32_t bucketCount);

 private:
  // The layout words of one operation, read once and checked (see Sound).
  struct Layout {
    uint32_t heap;     // heap offset in the mapping
    uint32_t buckets;
    uint32_t header;   // heap header size
    uint32_t pairs;    // free-list capacity
    uint32_t heapEnd;  // bytes from the heap's start to the mapping's end
  };
  // A checked entry: its name (inside its block) and the name's length.
  struct EntryView {
    const char* name;
    uint32_t length;
  };

  bool Lock();
  int FormatLocked();
  void Unlock();
  uint32_t Get(uint32_t offset) const;  // offset + 4 <= size, checked by the caller
  void Put(uint32_t offset, uint32_t value);
  bool Sound(Layout* layout) const;
  bool Entry(const Layout& l, uint32_t entry, EntryView* view) const;
  bool Entry(const Layout& l, uint32_t entry) const;
  uint32_t HeadSlot(uint32_t bucket) const { return NC_BUCKET_HEADS + 4 * bucket; }
  uint32_t PairSlot(const Layout& l, uint32_t index) const { return l.heap + NH_PAIRS + 8 * index; }
  uint32_t ChainLimit() const { return size / 16 + 1; }
  uint32_t Find(const Layout& l, const char* name, size_t length, uint32_t bucket, uint32_t* previous) const;
  bool FindPrevious(const Layout& l, uint32_t entry, uint32_t bucket, uint32_t* previous) const;
  uint32_t MakeEntry(const Layout& l, const char* name, size_t length);
  uint32_t AllocBlock(const Layout& l, uint32_t bytes);
  void FreeBlock(const Layout& l, uint32_t heapOffset);
  void RemovePair(const Layout& l, uint32_t index);
  void UnlinkRecency(const Layout& l, uint32_t entry);
  void LinkNewest(const Layout& l, uint32_t entry);
  void LinkOldest(const Layout& l, uint32_t entry);
  void RemoveEntry(const Layout& l, uint32_t entry, uint32_t previous, uint32_t bucket);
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
