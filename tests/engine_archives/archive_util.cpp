// Test helpers for the archive decoders (see archive_util.h).
#include "archive_util.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <atomic>
#include <fstream>
#include <sstream>
#include "decoders/decoder_container.h"
#include "base/engine_stream.h"

namespace archtest {

namespace {

// Makes archive bytes for tests and runs decoders over them. WalkWith drives one decoder over one
// input and records each entry, while WalkAll builds the full registry and descends through nested
// containers with WalkStream. Both pass a Host whose callback hands out the caller's budget, and
// both share the one static context returned here. The other helpers produce repeatable text,
// noise, damaged copies and ZIP files whose headers can be made to disagree, and handle scratch
// directories and shell commands.
ZdContext* Ctx() {
  static ZdContext ctx{};
  return &ctx;
}

// Answers a query by copying a pointer into the buffer and returning its size; -1 means the query
// is not answered. The length check comes first because both answers are pointer-sized.
int32_t HostQuery(void* user, int32_t id, void* buffer, int32_t length) {
  Host* h = static_cast<Host*>(user);
  if (length < static_cast<int32_t>(sizeof(void*))) return -1;
  if (id == DECODER_QUERY_PAGING) {
    // A null pointer here is a successful answer, unlike the -1 given for unknown queries or for a
    // missing budget.
    void* none = nullptr;
    memcpy(buffer, &none, sizeof(none));
    return sizeof(void*);
  }
  if (id == DECODER_QUERY_BUDGET && h->budget) {
    memcpy(buffer, &h->budget, sizeof(h->budget));
    return sizeof(void*);
  }
  return -1;
}

// A stream that yields no decoder results becomes a leaf with its full content; otherwise each
// entry of each container is walked one level deeper. At maxDepth no decoder is tried, so a limit
// of 0 returns the top stream itself as the only leaf.
void WalkStream(DecoderRegistry* reg, EngineStream* s, Host* host, uint32_t depth, uint32_t maxDepth, Tree* tree) {
  if (depth > tree->deepest) tree->deepest = depth;
  DecoderResult* results = nullptr;
  if (depth < maxDepth) DecoderRegistry::OpenAll(reg, s, StreamName(s), &host->host, &results);
  if (!results) {
    tree->leaves.push_back(ReadAll(s));
    tree->names.push_back(StreamName(s) ? StreamName(s) : "");
    return;
  }
  for (DecoderResult* r = results; r; r = r->next) {
    if (!r->container) continue;
    for (int32_t k = ContainerFirst(r->container); k == 1; k = ContainerNext(r->container)) {
      EngineStream* e = ContainerOpenStream(r->container);
      // An entry that cannot be opened leaves no leaf, so it shows up only as a missing one.
      if (!e) continue;
      WalkStream(reg, e, host, depth + 1, maxDepth, tree);
      StreamRelease(e);
    }
  }
  // Runs after the entry streams of this level have been released; the early return above has no
  // results to free.
  DecoderRegistry::FreeResults(reg, &results);
}

// A memory stream whose reads fail from a given offset on.
struct FailingStream {
  EngineStream iface;
  // Owned: released together with the wrapper when the last reference goes.
  EngineStream* inner;
  int64_t failAt;
  int32_t refs;
};

FailingStream* Fs(void* self) { return static_cast<FailingStream*>(self); }
int32_t FsAddRef(void* self) {
  Fs(self)->refs++;
  return 0;
}
int32_t FsRelease(void* self) {
  FailingStream* f = Fs(self);
  if (--f->refs == 0) {
    StreamRelease(f->inner);
    delete f;
  }
  return 0;
}
const char* FsName(void* self) { return StreamName(Fs(self)->inner); }
int32_t FsOpen(void* self, int32_t mode) { return StreamOpen(Fs(self)->inner, mode); }
int32_t FsClose(void* self) { return StreamClose(Fs(self)->inner); }
int64_t FsSeek(void* self, int64_t offset, int32_t origin) { return StreamSeek(Fs(self)->inner, offset, origin); }
int32_t FsRead(void* self, void* buffer, int32_t length) {
  FailingStream* f = Fs(self);
  // The wrapper keeps no position of its own; a seek by 0 from the current place asks the inner
  // stream for it.
  int64_t pos = StreamSeek(f->inner, 0, ZD_SEEK_CUR);
  // The requested length counts, not the bytes available. With failAt 100, a 64-byte read at 0
  // succeeds and the next one at 64 fails, because 128 is past the limit.
  if (pos + length > f->failAt) return -1;
  return StreamRead(f->inner, buffer, length);
}
int32_t FsWrite(void*, const void*, int32_t) { return -1; }
int32_t FsSetSize(void*, int64_t) { return -1; }
int32_t FsAttribute(void* self, int32_t value) { return StreamAttribute(Fs(self)->inner, value); }

// Takes over the caller's reference to inner without adding one, so the caller then releases just
// the returned stream.
EngineStream* Failing(EngineStream* inner, int64_t failAt) {
  FailingStream* f = new FailingStream{{}, inner, failAt, 1};
  f->iface = EngineStream{f, FsAddRef, FsRelease, FsName, FsOpen, FsClose, FsSeek, FsRead, FsWrite, FsSetSize, FsAttribute};
  return &f->iface;
}

}  // namespace

std::string TestString() {
  // Pieces in order; joined they form the 68-byte string.
  const char* parts[] = {"X5O!P%@AP[4\\PZX54(P^)7CC)7}$", "EICAR", "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"};
  std::string s;
  for (const char* p : parts) s += p;
  return s;
}

// Builds compressible text that is identical for the same seed. The last word is cut to reach
// exactly n bytes.
std::string Text(size_t n, uint32_t seed) {
  static const char* words[] = {"scan ", "engine ", "archive ", "entry ", "deflate ", "window ", "the ", "a ",
                                "table\n", "of ", "shrink ", "code "};
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    // Uses the upper bits because the low bits of this kind of generator repeat after short
    // periods. The 12 must match the number of words.
    s += words[(x >> 16) % 12];
  }
  s.resize(n);
  return s;
}

std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // The shifts and xors below would keep a zero state at zero for ever; adding 7 makes seed 0
  // usable.
  uint32_t x = seed + 7;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// Writes the low 16 bits, least significant byte first, and drops the rest: 0x12345 becomes 45 23.
void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v));
  s->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits select bare deflate data without the zlib header and checksum, the form
  // ZIP entries hold.
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // An output buffer of at least deflateBound bytes lets the single Z_FINISH call complete.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The callback's user pointer is this object's own address, so a copied Host would still answer
// from the original.
Host::Host() { host = DecoderHost{this, HostQuery}; }

// Rewinds, then reads until nothing more comes. A read error ends the loop just like the end of
// data, so the caller gets the bytes read so far and no sign of failure.
std::string ReadAll(EngineStream* s) {
  std::string out;
  if (StreamSeek(s, 0, ZD_SEEK_SET) != 0) return out;
  char buf[8192];
  for (;;) {
    int32_t n = StreamRead(s, buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Walk WalkWith(DecoderFactory factory, const std::string& bytes, DecoderBudget* budget, const char* name,
              int64_t failReadsFrom) {
  Walk w;
  ZdContext* ctx = Ctx();
  DecoderClass* cls = factory(ctx);
  EXPECT_NE(cls, nullptr);
  // EXPECT_NE records the failure but carries on, so this return is what prevents the null
  // dereference.
  if (!cls) return w;
  EngineStream* s = MemStream::CreateFromBytes(ctx, bytes.data(), bytes.size(), name, 7);
  if (failReadsFrom >= 0) s = Failing(s, failReadsFrom);
  Host host;
  host.budget = budget;
  DecoderPair pair{nullptr, nullptr};
  w.opened = cls->Open(cls->self, s, name, &pair, &host.host);
  if (w.opened == 0) {
    int32_t k = ContainerFirst(pair.container);
    // The walk is bounded: a decoder that repeats entries for ever fails here, not hangs.
    for (size_t guard = 0; k == 1 && guard < 200000; ++guard) {
      Entry e;
      e.name = ContainerEntryName(pair.container);
      EngineStream* es = ContainerOpenStream(pair.container);
      if (es) {
        e.data = ReadAll(es);
        StreamRelease(es);
      } else {
        // Marks an entry that would not open, which is different from one that opened and was
        // empty.
        e.failed = true;
      }
      w.entries.push_back(e);
      k = ContainerNext(pair.container);
    }
    // Keeps the value that ended the walk; a 1 here means the guard stopped it while entries were
    // still coming.
    w.end = k;
    // The container goes first, then the stream it was opened on, then the decoder class that made
    // it.
    ContainerRelease(pair.container);
  }
  StreamRelease(s);
  cls->Release(cls->self);
  return w;
}

Tree WalkAll(const std::string& bytes, DecoderBudget* budget, uint32_t maxDepth) {
  Tree tree;
  ZdContext* ctx = Ctx();
  DecoderRegistry* reg = DecoderRegistry::Create(ctx, DecoderFactoryTable);
  EXPECT_NE(reg, nullptr);
  if (!reg) return tree;
  Host host;
  host.budget = budget;
  EngineStream* s = MemStream::CreateFromBytes(ctx, bytes.data(), bytes.size(), "top", 7);
  WalkStream(reg, s, &host, 0, maxDepth, &tree);
  StreamRelease(s);
  DecoderRegistry::Destroy(reg);
  return tree;
}

// The process id and a counter keep directories apart between processes and between calls. The
// path is placed in single quotes for the shell, so the tag must not contain one.
std::string Scratch(const std::string& tag) {
  static std::atomic<uint32_t> counter{0};
  const char* root = getenv("QNZ_TEST_TMP");
  std::string base = root && *root ? root : "/tmp";
  mkdir(base.c_str(), 0755);
  std::string dir = base + "/archives-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return dir;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Shell(const std::string& dir, const std::string& command) {
  // The parentheses make the redirection cover the whole command, even one with several steps, and
  // && makes a failed cd count as failure.
  std::string cmd = "cd '" + dir + "' && ( " + command + " ) >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Returns count damaged copies, cycling through four kinds of damage; the same seed gives the same
// copies. Empty input returns an empty list, since the positions are taken modulo its size.
std::vector<std::string> Damaged(const std::string& bytes, uint32_t seed, size_t count) {
  std::vector<std::string> out;
  uint32_t x = seed * 747796405u + 1;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const size_t n = bytes.size();
  for (size_t i = 0; i < count && n > 0; ++i) {
    std::string m = bytes;
    switch (i % 4) {
      case 0:  // cut short
        // The new length is between 0 and n - 1, so the copy is shorter than the input in each
        // case.
        m.resize(next() % n);
        break;
      case 1:  // a few bytes changed
        for (int k = 0; k < 4; ++k) m[next() % n] = static_cast<char>(next());
        break;
      case 2:  // a run of 0xFF (huge sizes and counts)
      {
        size_t at = next() % n;
        for (size_t k = at; k < at + 4 && k < n; ++k) m[k] = '\xFF';
        break;
      }
      default:  // a block repeated (overlapping parts)
      {
        // The block is 1 to 600 bytes long and substr clips it at the end of the input. It is
        // inserted rather than written over, so later data shifts away from the offsets recorded
        // for it.
        size_t at = next() % n, len = 1 + next() % 600;
        m.insert(next() % n, bytes.substr(at, len));
        break;
      }
    }
    out.push_back(m);
  }
  return out;
}

// Writes local headers with payloads, then the central directory, then the end record. Payloads
// are stored as given, so the caller compresses them and supplies crc and usize. The local* and
// centralCsize fields replace one header's value when not negative, which makes the two headers
// disagree.
std::string BuildZip(const std::vector<ZipItem>& items, const std::string& prefix) {
  std::string out = prefix;
  std::string central;
  std::vector<uint32_t> offsets;
  for (const ZipItem& it : items) {
    uint32_t at;
    if (it.pointAt >= 0) {
      // Reuses the local header of an earlier item, so two directory entries share the same data
      // and nothing new is written. The index must refer to an item already handled.
      at = offsets[static_cast<size_t>(it.pointAt)];
    } else {
      // Offsets count from the end of the prefix: with a 100-byte prefix the first header is still
      // at 0.
      at = static_cast<uint32_t>(out.size() - prefix.size());
      Put32(&out, 0x04034b50);
      Put16(&out, 20);
      Put16(&out, it.flags);
      Put16(&out, it.localMethod >= 0 ? static_cast<uint32_t>(it.localMethod) : it.method);
      Put32(&out, 0);
      Put32(&out, it.localCrc >= 0 ? static_cast<uint32_t>(it.localCrc) : it.crc);
      Put32(&out, it.localCsize >= 0 ? static_cast<uint32_t>(it.localCsize) : static_cast<uint32_t>(it.payload.size()));
      Put32(&out, it.localUsize >= 0 ? static_cast<uint32_t>(it.localUsize) : it.usize);
      Put16(&out, static_cast<uint32_t>(it.name.size()));
      Put16(&out, 0);
      out += it.name;
      out += it.payload;
    }
    offsets.push_back(at);
    Put32(&central, 0x02014b50);
    Put16(&central, 20);
    Put16(&central, 20);
    Put16(&central, it.flags);
    Put16(&central, it.method);
    Put32(&central, 0);
    Put32(&central, it.crc);
    Put32(&central, it.centralCsize >= 0 ? static_cast<uint32_t>(it.centralCsize)
                                         : static_cast<uint32_t>(it.payload.size()));
    Put32(&central, it.usize);
    Put16(&central, static_cast<uint32_t>(it.name.size()));
    // The extra field takes 12 bytes: a 2-byte id, a 2-byte size and the 8-byte offset.
    Put16(&central, it.zip64Offset ? 12 : 0);
    Put16(&central, 0);
    Put16(&central, 0);
    Put16(&central, 0);
    Put32(&central, 0);
    // All ones in the 32-bit field tells a reader to take the offset from the ZIP64 extra field
    // written after the name.
    Put32(&central, it.zip64Offset ? 0xFFFFFFFFu : at);
    central += it.name;
    if (it.zip64Offset) {
      Put16(&central, 1);
      Put16(&central, 8);
      Put32(&central, at);
      Put32(&central, 0);
    }
  }
  uint32_t cdAt = static_cast<uint32_t>(out.size() - prefix.size());
  out += central;
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  // More entries than 16 bits hold: the count says "see the directory", as tools do.
  const uint32_t count = items.size() < 0xFFFF ? static_cast<uint32_t>(items.size()) : 0xFFFFu;
  Put16(&out, count);
  Put16(&out, count);
  Put32(&out, static_cast<uint32_t>(central.size()));
  Put32(&out, cdAt);
  Put16(&out, 0);
  return out;
}

}  // namespace archtest
