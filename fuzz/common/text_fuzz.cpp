// Fuzz target: the text parsers that see outside data: UTF-8/UTF-16 conversion and its
// cuts, the date-time text, the line reader and placeholder expansion.
#include <string.h>
#include <string>
#include <vector>
#include "cmn_internal.h"
#include "support/byte_order.h"

namespace {

// Input source for the line reader, which ReadChunks hands out in pieces of at most `chunk` bytes
// so that lines get split across reads.
struct Chunks {
  const uint8_t* data;
  size_t size, pos;
  uint8_t chunk;
};

int ReadChunks(void* handle, void* destination, int maxBytes, void*) {
  Chunks* c = static_cast<Chunks*>(handle);
  size_t n = c->size - c->pos;
  // A chunk of 0 is raised to 1; otherwise a read would return 0 bytes, as at the end, while data
  // remains.
  size_t limit = c->chunk ? c->chunk : 1;
  if (n > limit) n = limit;
  if (n > (size_t)maxBytes) n = (size_t)maxBytes;
  memcpy(destination, c->data + c->pos, n);
  c->pos += n;
  return (int)n;
}

// Checks that UTF-8 to UTF-16 and back is stable, then cuts both forms to `size` units and looks
// for overruns and split characters.
void Conversions(const std::string& text, int size) {
  WCHAR* wide = CmnUtf8ToWideDup(text.c_str());
  char* utf8 = wide ? CmnWideToUtf8Dup(wide) : nullptr;
  WCHAR* again = utf8 ? CmnUtf8ToWideDup(utf8) : nullptr;
  if (wide && again && std::u16string(wide) != std::u16string(again)) __builtin_trap();
  if (wide && utf8) {
    // A cut text is a prefix of the whole one and ends on a character boundary.
    std::vector<char> cut((size_t)size + 1, 'Z');
    // The buffer has one element more than the converter is told of, and that last 'Z' must
    // survive. The cut below for UTF-16 is guarded likewise with 0x5A5A.
    CmnWideToUtf8(cut.data(), wide, size);
    if (cut[(size_t)size] != 'Z' || strncmp(cut.data(), utf8, strlen(cut.data())) != 0) __builtin_trap();
    size_t len = strlen(cut.data());
    // The first byte left out must not be a continuation byte (10xxxxxx). If C3 A9 were cut after
    // C3, A9 & C0 would give 80 and trap.
    if (len && (static_cast<unsigned char>(utf8[len]) & 0xC0) == 0x80) __builtin_trap();
    std::vector<WCHAR> wcut((size_t)size + 1, 0x5A5A);
    CmnUtf8ToWide(wcut.data(), utf8, size);
    if (wcut[(size_t)size] != 0x5A5A) __builtin_trap();
    size_t wl = (size_t)CmnWcsLen(wcut.data());
    // A cut that ends on a high surrogate has lost the second half of its pair.
    if (wl && wcut[wl - 1] >= 0xD800 && wcut[wl - 1] <= 0xDBFF) __builtin_trap();
  }
  CmnFree(wide);
  CmnFree(utf8);
  CmnFree(again);
}

void DateTime(const std::string& text) {
  CmnTimeRecord t;
  if (CmnParseDateTime(&t, text.c_str()) != 0) return;
  char buf[CMN_DATETIME_TEXT_SIZE];
  if (CmnFormatDateTime(buf, sizeof(buf), &t) != 0) __builtin_trap();
  // The round trip is demanded only for fields that fit four digits for the year and two for the
  // others. Other records that parse need only format without error.
  bool plain = t.year >= 0 && t.year <= 9999 && t.month >= 0 && t.month <= 99 && t.day >= 0 && t.day <= 99 &&
               t.hour >= 0 && t.hour <= 99 && t.minute >= 0 && t.minute <= 99 && t.second >= 0 && t.second <= 99;
  CmnTimeRecord back;
  if (plain && (CmnParseDateTime(&back, buf) != 0 || memcmp(&back, &t, sizeof(t)) != 0)) __builtin_trap();
}

void Lines(const uint8_t* data, size_t size, uint8_t chunk, uint8_t ring, uint8_t lineSize) {
  Chunks c = {data, size, 0, chunk};
  std::vector<uint8_t> buffer((size_t)ring + 1);
  CmnLineReader reader;
  CmnLineReaderInit(&reader, &c, ReadChunks, buffer.data(), (uint32_t)buffer.size(), 0);
  // The reader is told lineSize + 1, terminator included, so the element at lineSize + 1 is a
  // guard; with lineSize 0 the room is 1 and the guard sits at index 1.
  std::vector<char> line((size_t)lineSize + 2, 'Z');
  // Bounds the run to size + 2 calls, so a reader that never reports the end cannot hang the
  // target.
  for (size_t guard = 0; guard <= size + 1; ++guard) {
    int len = -1;
    char* got = CmnLineReaderGetLine(&reader, line.data(), lineSize + 1, nullptr, &len);
    if (line[(size_t)lineSize + 1] != 'Z') __builtin_trap();
    if (!got) {
      // Only end of data stops the loop; after any other error reading goes on, which also tests
      // the reader's state after a failure.
      if (CmnGetLastError() == CMN_ERR_END_OF_DATA) return;
      continue;
    }
    if (len < 0 || len > lineSize) __builtin_trap();
  }
}

void Expand(const uint8_t* data, size_t size, int room) {
  std::u16string source;
  for (size_t i = 0; i + 1 < size; i += 2) {
    WCHAR w = (WCHAR)LoadLe16(data + i);
    // A zero unit would end the string for the callee anyway, so the source stops there.
    if (!w) break;
    source.push_back(w);
  }
  std::vector<WCHAR> out((size_t)room + 1, 0x5A5A);
  CmnExpandPath(source.c_str(), out.data(), room);
  // A length below `room` proves that the terminator was written inside the buffer, also when the
  // expansion did not fit.
  if (out[(size_t)room] != 0x5A5A || CmnWcsLen(out.data()) >= room) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = CmnInit() == 0;
  if (!ready || size < 4) return 0;
  uint8_t mode = data[0] % 4, a = data[1], b = data[2], c = data[3];
  const uint8_t* rest = data + 4;
  size_t restSize = size - 4;
  // The input has no terminator, so strnlen bounds the search and the text ends at the first NUL
  // or at the end of the input.
  std::string text(reinterpret_cast<const char*>(rest), strnlen(reinterpret_cast<const char*>(rest), restSize));
  switch (mode) {
    // Adding 1 keeps the room from being 0: a = 64 gives 1, a = 63 gives 64.
    case 0: Conversions(text, 1 + a % 64); break;
    case 1: DateTime(text); break;
    case 2: Lines(rest, restSize, a, b, c); break;
    default: Expand(rest, restSize, 1 + a % 300); break;
  }
  return 0;
}
