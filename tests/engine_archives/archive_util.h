// Test helpers for the archive decoders: a host, walking containers, running the Debian
// archive tools in a scratch folder, byte builders and the test string.
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>
#include "decoders/decoder.h"
#include "decoders/decoder_budget.h"

namespace archtest {

// The standard anti-virus test string, assembled here so that no file holds it whole.
std::string TestString();

// Deterministic filler: text-like (compressible) or noisy bytes.
std::string Text(size_t n, uint32_t seed);
std::string Noise(size_t n, uint32_t seed);

void Put16(std::string* s, uint32_t v);
void Put32(std::string* s, uint32_t v);
uint32_t Crc(const std::string& data);
// Raw deflate (no header) of data.
std::string RawDeflate(const std::string& data);

// A host answering the paging query (heap chunks) and, when given, a budget.
struct Host {
  DecoderHost host;
  DecoderBudget* budget = nullptr;
  Host();
};

// One entry of a walked container: its name and content, or failed when OpenStream gave null.
struct Entry {
  std::string name;
  std::string data;
  bool failed = false;
};

struct Walk {
  int32_t opened = -1;        // the class's Open result
  int32_t end = 0;            // the First/Next result that ended the walk (0 or -1)
  std::vector<Entry> entries;
};

// Opens bytes with one decoder class and reads every entry.
// With failReadsFrom >= 0, every read that would reach that offset fails (-1).
Walk WalkWith(DecoderFactory factory, const std::string& bytes, DecoderBudget* budget = nullptr,
              const char* name = "obj", int64_t failReadsFrom = -1);

// Reads a whole stream from its start.
std::string ReadAll(EngineStream* s);

// Everything reachable through the registry: the leaf contents (objects no decoder takes),
// and the deepest nesting seen. Stops below maxDepth.
struct Tree {
  std::vector<std::string> leaves;
  std::vector<std::string> names;
  uint32_t deepest = 0;
};
Tree WalkAll(const std::string& bytes, DecoderBudget* budget = nullptr, uint32_t maxDepth = 8);

// A unique scratch folder under $QNZ_TEST_TMP.
std::string Scratch(const std::string& tag);
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
// Runs a shell command in dir; true on exit status 0.
bool Shell(const std::string& dir, const std::string& command);

// Mutations of an archive for robustness runs.
std::vector<std::string> Damaged(const std::string& bytes, uint32_t seed, size_t count);

// A ZIP archive assembled by hand, for methods and damage no tool makes.
struct ZipItem {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  std::string payload;        // as stored (compressed)
  uint32_t crc = 0;
  uint32_t usize = 0;
  int32_t localMethod = -1;   // a different method in the local header, when >= 0
  int64_t localCrc = -1;      // a different CRC-32 in the local header, when >= 0
  int64_t localCsize = -1;    // a different compressed size in the local header, when >= 0
  int64_t localUsize = -1;    // a different size in the local header, when >= 0
  int64_t centralCsize = -1;  // a different compressed size in the directory, when >= 0
  int32_t pointAt = -1;       // reuse the local header of an earlier item
  bool zip64Offset = false;   // the local-header offset in a zip64 extra field
};
std::string BuildZip(const std::vector<ZipItem>& items, const std::string& prefix = "");

}  // namespace archtest
