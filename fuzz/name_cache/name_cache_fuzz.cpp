// Fuzz target: the shared clean-name cache over a mapping that another program wrote into.
// Each input formats a fresh set, runs a first list of operations, writes its patches into
// the mapping, then runs a second list (lookups, inserts, touches that evict, removals,
// re-formats). The set works on a heap buffer of exactly the mapping's size, so any read or
// write outside the mapping is caught by the sanitizer.
// Input: n1, n1 operation bytes, n2, n2 operation bytes, then patches {u16 offset, u32 value}
// (offset modulo the mapping size; a word that would pass the end is cut there).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "name_cache.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "support/byte_order.h"

namespace {

// Small: two buckets, 16 free-list pairs and room for a few dozen short names.
const uint32_t kMappingBytes = 1024;
const uint32_t kBucketArgument = 16;
const size_t kMaxOperations = 64;

SharedNameSet* g_set;
std::vector<uint8_t> g_memory(kMappingBytes);
std::vector<std::string> g_names;

// Names of several lengths, some with bytes of 0x80 and above, some long enough that a
// touch must evict several entries.
void MakeNames() {
  for (int i = 0; i < 63; ++i) {
    std::string n = "\\f" + std::to_string(i);
    if (i % 4 == 1) n += std::string(20 + i, 'q');
    if (i % 8 == 3) n += "\xc3\xa9\x80";
    if (i % 16 == 7) n += std::string(200, 'z');
    g_names.push_back(n);
  }
}

void Run(uint8_t op) {
  const uint32_t pick = op >> 2;
  if (pick == 63) {
    g_set->Format();
    return;
  }
  const char* name = g_names[pick].c_str();
  switch (op & 3) {
    case 0: g_set->Contains(name); break;
    case 1: g_set->Add(name); break;
    case 2: g_set->Touch(name); break;
    default: g_set->Remove(name); break;
  }
}

// Runs a counted list of operations at data[*at]; false when the input ends first.
bool RunList(const uint8_t* data, size_t size, size_t* at) {
  if (*at >= size) return false;
  size_t n = data[(*at)++];
  if (n > kMaxOperations) n = kMaxOperations;
  for (size_t i = 0; i < n && *at < size; ++i) Run(data[(*at)++]);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[512];
  if (PlatDeviceCreateTemp("namecache-fuzz", nullptr, dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) abort();
  g_set = SharedNameSet::Create(u"FuzzNameCache", kMappingBytes, kBucketArgument);
  if (!g_set) abort();
  // The named mapping only provides the mutex; the words live in an exact-size heap buffer.
  g_set->base = g_memory.data();
  MakeNames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memset(g_memory.data(), 0, g_memory.size());
  if (g_set->InitIfNew() != NAMESET_OK) abort();
  size_t at = 0;
  if (!RunList(data, size, &at)) return 0;
  // The second list runs after the patches that follow it in the input.
  size_t second = at;
  if (second >= size) return 0;
  size_t patches = second + 1 + (data[second] < kMaxOperations ? data[second] : kMaxOperations);
  for (; patches + 6 <= size; patches += 6) {
    const uint32_t offset = LoadLe16(data + patches) % kMappingBytes;
    const uint32_t n = kMappingBytes - offset < 4 ? kMappingBytes - offset : 4;
    uint8_t word[4];
    StoreLe32(word, LoadLe32(data + patches + 2));
    memcpy(g_memory.data() + offset, word, n);
  }
  RunList(data, size, &second);
  // The readers the service uses must stay inside the mapping too.
  for (uint32_t offset = 0; offset < kMappingBytes + 8; offset += 4) {
    g_set->Word(offset);
    g_set->HeapWord(offset);
  }
  g_set->Detach();
  return 0;
}
