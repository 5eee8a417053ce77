// Builders of the test material for the message and package decoders (format_builders.h).
#include "format_builders.h"
#include <zlib.h>
#include "../engine_archives/archive_util.h"

namespace fmttest {

// Each group of up to three bytes becomes four characters, with '=' filling in for missing bytes:
// "ABC" gives "QUJD" and "A" gives "QQ==". Empty data yields just eol when lineLength is 0, and an
// empty string otherwise.
std::string Base64(const std::string& data, size_t lineLength, const std::string& eol) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  for (size_t i = 0; i < data.size(); i += 3) {
    // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended into the upper
    // bits of v.
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    size_t n = data.size() - i < 3 ? data.size() - i : 3;
    if (n > 1) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (n > 2) v |= static_cast<uint8_t>(data[i + 2]);
    flat += kAlphabet[(v >> 18) & 63];
    flat += kAlphabet[(v >> 12) & 63];
    flat += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    flat += n > 2 ? kAlphabet[v & 63] : '=';
  }
  if (lineLength == 0) return flat + eol;
  std::string out;
  for (size_t i = 0; i < flat.size(); i += lineLength) out += flat.substr(i, lineLength) + eol;
  return out;
}

// Bytes outside the printable range, and '=' itself, become "=XX"; a tab or a carriage return in
// data is therefore escaped, while a space stays literal.
std::string Qp(const std::string& data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t col = 0;
  for (unsigned char c : data) {
    if (c == '\n') {
      out += "\r\n";
      col = 0;
      continue;
    }
    std::string piece;
    if ((c >= 33 && c <= 126 && c != '=') || c == ' ') piece = std::string(1, static_cast<char>(c));
    else piece = std::string("=") + kHex[c >> 4] + kHex[c & 15];
    // The limit of 75 leaves room for the '=' of the soft break. The piece is measured whole, so
    // an escape is never split: at column 73 a three-character escape would reach 76 and moves to
    // the next line.
    if (col + piece.size() > 75) {
      out += "=\r\n";
      col = 0;
    }
    out += piece;
    col += piece.size();
  }
  return out;
}

std::string Uu(const std::string& data, const std::string& tail, const std::string& mode) {
  // Zero is written as a backtick rather than a space; other values are shifted by 32.
  auto enc = [](uint32_t v) { return static_cast<char>(v ? v + 32 : '`'); };
  std::string out = "begin " + mode + " payload.bin\n";
  for (size_t i = 0; i < data.size(); i += 45) {
    size_t n = data.size() - i < 45 ? data.size() - i : 45;
    // The count character tells how many bytes of the line are real: a full line of 45 starts with
    // 'M' (77).
    out += static_cast<char>(32 + n);
    for (size_t k = 0; k < n; k += 3) {
      // A short last group is filled with zeros and still gives four characters; the count
      // character lets a reader drop the filler.
      uint8_t b[3] = {0, 0, 0};
      for (size_t j = 0; j < 3 && k + j < n; ++j) b[j] = static_cast<uint8_t>(data[i + k + j]);
      out += enc(b[0] >> 2);
      out += enc(((b[0] << 4) | (b[1] >> 4)) & 63);
      out += enc(((b[1] << 2) | (b[2] >> 6)) & 63);
      out += enc(b[2] & 63);
    }
    out += "\n";
  }
  out += "`\n";
  return out + tail;
}

// Seven bits per byte, highest group first, with the top bit set on all but the last byte: 300
// gives 0x82 0x2C. Zero still gives one byte.
std::string Uintvar(uint64_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  for (v >>= 7; v; v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

std::string MmsEntry(const std::string& mediaType, const std::string& headers, const std::string& data) {
  // The first length covers the media type and the extra headers together, so both are joined
  // before measuring.
  std::string h = mediaType + headers;
  return Uintvar(h.size()) + Uintvar(data.size()) + h + data;
}

std::string MmsPdu(const std::vector<std::string>& entries, uint64_t count, const std::string& extraFields) {
  std::string p;
  p += "\x8C\x84";                // Message-Type: retrieve-conf
  p += "\x98" + Text("T-1234");   // Transaction-Id
  p += "\x8D\x92";                // MMS-Version 1.2
  // Extra fields must come before Content-Type, which ends the header.
  p += extraFields;
  p += "\x84\xB3";                // Content-Type: multipart.related
  p += "\x89" + Text("application/smil");  // Type
  p += "\x8A" + Text("<start>");  // Start
  // The default ~0 writes the real number of entries; another value goes out unchanged, so a test
  // can announce more or fewer than are present.
  p += Uintvar(count == ~0ull ? entries.size() : count);
  for (const std::string& e : entries) p += e;
  return p;
}

namespace {

std::string Zlib(const std::string& data) {
  // n starts as the worst-case capacity and compress2 replaces it with the actual length, to which
  // the buffer is then cut.
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  out.resize(n);
  return out;
}

// Overwrites four bytes in place, low byte first; the string must already reach at + 4.
void Set32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

std::string Sis(const std::vector<SisRecord>& records, uint16_t languages, bool release6, bool compressed,
                bool utf16, int32_t recordCount) {
  using archtest::Put16;
  using archtest::Put32;
  std::string h;
  Put32(&h, 0x10000000u);
  Put32(&h, release6 ? 0x10003A12u : 0x1000006Du);
  Put32(&h, 0x10000419u);
  Put32(&h, 0);  // UID4 checksum: not read
  Put16(&h, 0);  // checksum
  Put16(&h, languages);
  // A negative recordCount means the real number; zero or more is written as given, even if it
  // disagrees with records.
  Put16(&h, static_cast<uint32_t>(recordCount >= 0 ? recordCount : static_cast<int32_t>(records.size())));
  h.resize(36, '\0');
  Put16(&h, (utf16 ? 1u : 0u) | (compressed ? 0u : 8u));
  h.resize(52, '\0');
  Put32(&h, 0);  // file records pointer, set below
  h.resize(release6 ? 68 : 64, '\0');
  const uint32_t recordsAt = static_cast<uint32_t>(h.size());
  Set32(&h, 52, recordsAt);
  // Records first, then names and data; pointers are patched as the blobs are laid out.
  struct Patch {
    // Position of the pointer field, counted from the start of the record area, not of the file.
    size_t at;
    std::string blob;
  };
  std::vector<Patch> patches;
  std::string recs;
  for (const SisRecord& r : records) {
    if (!r.isFile) {
      recs += r.raw;
      continue;
    }
    const SisFile& f = r.file;
    size_t R = recs.size();
    // A simple file uses just its first variant, so variants must not be empty.
    uint32_t V = f.multi ? static_cast<uint32_t>(f.variants.size()) : 1;
    std::string rec;
    Put32(&rec, f.multi ? 1 : 0);
    Put32(&rec, 0);  // file type
    Put32(&rec, 0);  // details
    Put32(&rec, 0);  // source name length
    Put32(&rec, 0);  // source name pointer
    std::string name;
    for (char c : f.name) {
      name += c;
      if (utf16) name += '\x01';  // a high byte the entry name drops
    }
    Put32(&rec, static_cast<uint32_t>(name.size()));
    // Taken before the placeholder is appended, while rec.size() is still the offset of the
    // pointer field. The length before it counts bytes, so a UTF-16 "ab" has length 4.
    patches.push_back({R + rec.size(), name});
    Put32(&rec, 0);
    std::vector<std::string> stored;
    for (uint32_t i = 0; i < V; ++i) stored.push_back(compressed ? Zlib(f.variants[i]) : f.variants[i]);
    // All lengths come first, then all pointers, in the same variant order.
    for (uint32_t i = 0; i < V; ++i) Put32(&rec, static_cast<uint32_t>(stored[i].size()));
    for (uint32_t i = 0; i < V; ++i) {
      patches.push_back({R + rec.size(), stored[i]});
      Put32(&rec, 0);
    }
    // The fields written so far take 28 + 8 * V bytes, so the resize only adds zeros: none before
    // release 6, 8 + 4 * V after. With V = 1 the multi formulas give the simple sizes, 36 and 48.
    size_t size = f.multi ? (release6 ? 36 + 12 * V : 28 + 8 * V) : (release6 ? 48 : 36);
    rec.resize(size, '\0');
    recs += rec;
  }
  std::string out = h + recs;
  for (const Patch& p : patches) {
    // The blob lands at the current end of out, so that size is its absolute file offset and must
    // be stored before appending.
    Set32(&out, recordsAt + p.at, static_cast<uint32_t>(out.size()));
    out += p.blob;
  }
  return out;
}

namespace {

// The LZX bit stream: bits taken most significant first from 16-bit little-endian words.
struct LzxBits {
  std::string out;
  uint32_t word = 0;
  int used = 0;
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      word = (word << 1) | ((value >> i) & 1u);
      if (++used == 16) Flush();
    }
  }
  // Pads a partial word with zero low bits; with nothing pending it adds nothing, so calling it on
  // a word boundary is harmless.
  void Flush() {
    if (used == 0) return;
    word <<= (16 - used);
    out.push_back(static_cast<char>(word & 0xFF));
    out.push_back(static_cast<char>(word >> 8));
    word = 0;
    used = 0;
  }
};

}  // namespace

// Method 3 wraps the joined files in an LZX block; another method value goes into the folder
// record as is, with the bytes stored unchanged.
std::string BuildCab(const std::vector<CabItem>& files, uint16_t method) {
  using archtest::Put16;
  using archtest::Put32;
  std::string all;
  for (const CabItem& f : files) all += f.data;
  std::string payload;
  uint16_t typeCompress = method;
  if (method == 3) {
    typeCompress = 0x1503;
    LzxBits b;
    b.Put(0, 1);  // no E8 translation
    b.Put(3, 3);  // uncompressed block
    // The 24-bit block size is sent as its upper 16 bits, then its lower 8. With the 4 bits before
    // it that makes 28, and the flush pads them to 32.
    b.Put(static_cast<uint32_t>(all.size()) >> 8, 16);
    b.Put(static_cast<uint32_t>(all.size()) & 0xFF, 8);
    b.Flush();  // aligned to 16 bits before R0..R2
    payload = b.out;
    for (int i = 0; i < 3; ++i) Put32(&payload, 1);
    payload += all;
    // An odd block gets one filler byte. It counts in the stored payload size but not in the
    // uncompressed size: 101 data bytes give a payload of 4 + 12 + 101 + 1 = 118.
    if (all.size() & 1) payload.push_back('\0');
  } else {
    payload = all;
  }
  std::string fileRecords;
  // Runs over the uncompressed folder contents, so files must be listed in the order they were
  // joined in all.
  uint32_t offset = 0;
  for (const CabItem& f : files) {
    Put32(&fileRecords, static_cast<uint32_t>(f.data.size()));
    Put32(&fileRecords, offset);
    Put16(&fileRecords, 0);       // folder 0
    Put16(&fileRecords, 0x5A21);  // date
    Put16(&fileRecords, 0x6000);  // time
    Put16(&fileRecords, 0x20);    // archive attribute
    fileRecords += f.name + std::string(1, '\0');
    offset += static_cast<uint32_t>(f.data.size());
  }
  // The 36-byte cabinet header and one 8-byte folder record precede the file records.
  const uint32_t filesAt = 36 + 8;
  const uint32_t dataAt = filesAt + static_cast<uint32_t>(fileRecords.size());
  std::string cab = "MSCF";
  Put32(&cab, 0);
  // Total cabinet size; the 8 is the data block's header of checksum and two sizes.
  Put32(&cab, dataAt + 8 + static_cast<uint32_t>(payload.size()));
  Put32(&cab, 0);
  Put32(&cab, filesAt);
  Put32(&cab, 0);
  cab.push_back(3);  // version 1.3
  cab.push_back(1);
  Put16(&cab, 1);    // folders
  Put16(&cab, static_cast<uint32_t>(files.size()));
  Put16(&cab, 0);    // flags
  Put16(&cab, 0x1234);
  Put16(&cab, 0);
  Put32(&cab, dataAt);  // the folder's first data block
  Put16(&cab, 1);
  Put16(&cab, typeCompress);
  cab += fileRecords;
  Put32(&cab, 0);  // no checksum
  Put16(&cab, static_cast<uint32_t>(payload.size()));
  Put16(&cab, static_cast<uint32_t>(all.size()));
  return cab + payload;
}

}  // namespace fmttest
