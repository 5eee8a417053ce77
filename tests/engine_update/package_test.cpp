// The update package reader, the catalog choice and the signature-database delta, with
// packages and deltas made by krtpkg's writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krtpkg_lib.h"
#include "store_fixtures.h"
#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "store/sig_index.h"
#include "update/sdb_delta.h"
#include "update/update_catalog.h"
#include "update/update_package.h"

namespace {

// Each test builds input bytes in memory, feeds them to the engine's own readers and compares the
// results with tables of expected values. Packages go through ReadPackage, which walks the parts
// and collects them in a Walk. Catalog text goes through Catalog into a store, from which a
// section and then its file URLs are drawn. Deltas run against a small database that the Delta
// fixture makes anew for each test; they are read through MemRead and the descrambling callback,
// and the remaining keys are then checked. Expected failures are checked by the error code left in
// the ZdContext as well as by the return value.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Part {
  UpdatePartHeaders headers;
  std::string body;
};

// Every part up to the end: 0 with the parts, or -1 and the error.
struct Walk {
  int32_t rc;
  uint32_t error;
  std::vector<Part> parts;
};

// Walks the package in the order the reader needs: open, first part, headers, body to its end,
// next part. The stream reference stays with this function, so it is released on the failed open
// as well as after Close.
Walk ReadPackage(const Bytes& bytes) {
  ZdContext ctx{0};
  Walk w{0, 0, {}};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, bytes.data(), bytes.size(), "p", 0);
  UpdatePackage* p = UpdatePackage::Open(&ctx, s);
  if (!p) {
    StreamRelease(s);
    return Walk{-1, ctx.error, {}};
  }
  int32_t more = UpdatePackage::FirstPart(p);
  // The cap of 100 parts keeps a reader that never reports the end from hanging the test. Such a
  // walk would still give rc 0, so callers check the part count too.
  for (int guard = 0; more == 1 && guard < 100; ++guard) {
    Part part;
    UpdatePartReadHeaders(p, &part.headers);
    char buf[7];  // odd piece size on purpose
    int32_t got;
    while ((got = UpdatePackage::ReadBody(p, buf, sizeof buf)) > 0) part.body.append(buf, got);
    // A body that fails part-way is dropped, so w.parts holds complete parts and the earlier ones
    // stay for the caller to count.
    if (got < 0) {
      more = -1;
      break;
    }
    w.parts.push_back(part);
    more = UpdatePackage::NextPart(p);
  }
  w.rc = more < 0 ? -1 : 0;
  w.error = more < 0 ? ctx.error : 0;
  UpdatePackage::Close(p);
  StreamRelease(s);
  return w;
}

// The first body has blank lines of its own, so the part must end by its length and not at an
// empty line. The second is empty, and the third needs at least 429 reads of 7 bytes (428 * 7 =
// 2996).
TEST(UpdatePackage, PartsWrittenByKrtpkgReadBack) {
  std::vector<KrtPkgPart> parts = {
      {"xlm", "12", "", Text("module bytes\r\n\r\nwith blank lines")},
      {"dru", "7", "3", Text("")},
      {"cfg", "2", "", Text(std::string(3000, 'c'))},
  };
  Walk w = ReadPackage(KrtPkgBuildPackage(parts));
  ASSERT_EQ(w.rc, 0);
  ASSERT_EQ(w.parts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(w.parts[i].headers.name, parts[i].name.c_str());
    EXPECT_STREQ(w.parts[i].headers.version, parts[i].version.c_str());
    EXPECT_STREQ(w.parts[i].headers.needXlm, parts[i].needXlm.c_str());
    EXPECT_EQ(w.parts[i].body, std::string(parts[i].body.begin(), parts[i].body.end()));
  }
  // Only the magic: no parts, a normal end.
  w = ReadPackage(Text("KPKG"));
  EXPECT_EQ(w.rc, 0);
  EXPECT_TRUE(w.parts.empty());
}

// Accepted forms: header names in either case, LF or CRLF line ends, spaces and tabs before the
// value. The 39-digit version comes back as its first 31 characters instead of failing. A
// ContentLength must be a plain decimal number that fits, so a trailing letter, a sign, an
// overflow or an empty value fails the package.
TEST(UpdatePackage, HeaderForms) {
  struct {
    const char* package;
    int32_t rc;
    const char* body;     // of the first part
    const char* version;  // of the first part
  } cases[] = {
      {"KPKGcontentlength:   12\nX-Version: 1\n\nhello world!", 0, "hello world!", "1"},
      {"KPKGCONTENTLENGTH:\t3\r\nx-version:\t \tv9\r\n\r\nabc", 0, "abc", "v9"},
      {"KPKGX-Version: 123456789012345678901234567890123456789\nContentLength: 0\n\n", 0, "",
       "1234567890123456789012345678901"},
      // content-length with a hyphen is another header: no ContentLength
      {"KPKGcontent-length: 3\n\nabc", -1, nullptr, nullptr},
      {"KPKGContentLength: 3x\n\nabc", -1, nullptr, nullptr},
      {"KPKGContentLength: -3\n\nabc", -1, nullptr, nullptr},
      {"KPKGContentLength: 99999999999999999999999\n\nabc", -1, nullptr, nullptr},
      {"KPKGContentLength: \n\nabc", -1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Walk w = ReadPackage(Text(c.package));
    EXPECT_EQ(w.rc, c.rc) << c.package;
    // Rows that expect a failure have null body and version, which must not reach the comparisons.
    if (c.rc == 0 && w.rc == 0) {
      ASSERT_EQ(w.parts.size(), 1u) << c.package;
      EXPECT_EQ(w.parts[0].body, c.body);
      EXPECT_STREQ(w.parts[0].headers.version, c.version);
    }
  }
}

TEST(UpdatePackage, DamageAfterGoodPartsFailsInsteadOfEndingQuietly) {
  Bytes good = KrtPkgBuildPackage({{"dru", "1", "", Text("abc")}});
  struct {
    const char* name;
    std::string tail;
    uint32_t error;
  } cases[] = {
      {"garbage after a part", "garbage", ZD_E_PKG_PART},
      {"empty line only", "\n", ZD_E_PKG_PART},
      {"headers without ContentLength", "X-Name: xlm\n\nzz", ZD_E_PKG_PART},
      {"headers without the empty line", "ContentLength: 1\n", ZD_E_PKG_PART},
      {"body past the end", "ContentLength: 10\n\nshort", ZD_E_MODULE_REJECTED},
  };
  for (const auto& c : cases) {
    // Each tail goes behind a fresh copy of the same good package, so the reader has delivered one
    // whole part before it meets the damage.
    Bytes bytes = good;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    Walk w = ReadPackage(bytes);
    EXPECT_EQ(w.rc, -1) << c.name;
    EXPECT_EQ(w.error, c.error) << c.name;
    // The good part stays and nothing of the damaged one is added, even in the last row, where 5
    // of 10 promised body bytes exist.
    EXPECT_EQ(w.parts.size(), 1u) << c.name;
  }
  EXPECT_EQ(ReadPackage(Text("KPKX")).error, ZD_E_PKG_MAGIC);
  // A file shorter than the four magic bytes gives the same error as a wrong magic.
  EXPECT_EQ(ReadPackage(Text("KP")).error, ZD_E_PKG_MAGIC);
}

// With "X-Note: " the line has 608 characters, so it takes three pieces (255 + 255 + 98). The
// later ones hold just the letter n and must be taken neither for headers nor for the empty line
// that ends them.
TEST(UpdatePackage, LongHeaderLinesComeInPieces) {
  // A 600-byte header line arrives as pieces of 255; the ContentLength after it still counts.
  std::string pkg = "KPKGX-Note: " + std::string(600, 'n') + "\nContentLength: 2\nX-Name: asd\n\nok";
  Walk w = ReadPackage(Text(pkg));
  ASSERT_EQ(w.rc, 0);
  ASSERT_EQ(w.parts.size(), 1u);
  EXPECT_EQ(w.parts[0].body, "ok");
  EXPECT_STREQ(w.parts[0].headers.name, "asd");
}

// Returns null when the text does not parse. Otherwise the caller owns the store and closes it;
// the store is used after the stream reference taken here has been released.
IniStore* Catalog(ZdContext* ctx, const std::string& text) {
  EngineStream* s = MemStream::CreateFromBytes(ctx, text.data(), text.size(), "c", 0);
  IniStore* store = CatalogLoad(ctx, s);
  StreamRelease(s);
  return store;
}

TEST(UpdateCatalog, ChoosesTheVersionSectionElseFull) {
  ZdContext ctx{0};
  IniStore* cat = Catalog(&ctx,
                          "[1|5|7]\nFilePath=http://h/d/\nFileNames=a.pkg; b.pkg\nTotalSize=10\n"
                          "[1|0|0]\nFilePath=http://h/r/\nFileNames=r.pkg\nTotalSize=0\n"
                          "[full]\nFilePath=http://h/f/\nFileNames=f.pkg\nTotalSize=99\n"
                          "[2|0|0]\nFilePath=http://h/x/\nFileNames=x.pkg\n");
  ASSERT_NE(cat, nullptr);
  std::string longEv(70, '9');
  struct {
    const char* ev;
    const char* xv;
    const char* sv;
    int32_t rc;
    const char* section;
    uint64_t total;
  } cases[] = {
      {"1", "5", "7", 0, "1|5|7", 10},
      {"1", "0", "0", 0, "1|0|0", 0},  // NeedReset: XV and SV sent as 0
      {"3", "0", "0", 0, "full", 99},
      {"2", "0", "0", -1, "", 0},  // the matching section lacks TotalSize
      {longEv.c_str(), "0", "0", 0, "full", 99},
  };
  for (const auto& c : cases) {
    // A new selection for each row, so the empty section and zero total expected after a failure
    // cannot be left over from the row before.
    CatalogSelection sel;
    // The section name is the three values joined by bars, as in 1|5|7. A missing section falls
    // back to "full", and so does an ev of 70 digits, but a section that matches and is incomplete
    // fails without the fallback.
    EXPECT_EQ(CatalogSelectSection(&ctx, cat, c.ev, c.xv, c.sv, &sel), c.rc) << c.ev;
    EXPECT_STREQ(sel.section, c.section);
    EXPECT_EQ(sel.totalSize, c.total);
    if (c.rc) {
      EXPECT_EQ(ctx.error, ZD_E_UPDATE_CATALOG);
    }
  }
  CatalogSelection sel;
  ASSERT_EQ(CatalogSelectSection(&ctx, cat, "1", "5", "7", &sel), 0);
  char url[UPD_FILE_URL_MAX + 1];
  // The cursor keeps the place in the file list between calls and has to start at 0 for each
  // selection.
  size_t cursor = 0;
  std::vector<std::string> urls;
  while (CatalogNextFileUrl(&ctx, &sel, &cursor, url) == 1) urls.push_back(url);
  // Each URL is FilePath with one name put behind it. The blank after the semicolon is a separator
  // and does not get into the second URL.
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/d/a.pkg", "http://h/d/b.pkg"}));
  IniStore::Close(cat, 0);

  // The total is 2 to the power 64, one more than a uint64_t can hold.
  cat = Catalog(&ctx, "[full]\nFilePath=p/\nFileNames=ok " + std::string(128, 'n') + "\nTotalSize=18446744073709551616\n");
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(CatalogSelectSection(&ctx, cat, "1", "1", "1", &sel), -1);  // TotalSize overflows
  IniStore::Close(cat, 0);
  cat = Catalog(&ctx, "[full]\nFilePath=p/\nFileNames=ok " + std::string(128, 'n') + "\nTotalSize=5\n");
  ASSERT_EQ(CatalogSelectSection(&ctx, cat, "1", "1", "1", &sel), 0);
  // The cursor still stands at the end of the previous list. The names are now parted by a blank
  // alone, so "ok" is the first name and the run of 128 letters the second.
  cursor = 0;
  EXPECT_EQ(CatalogNextFileUrl(&ctx, &sel, &cursor, url), 1);
  EXPECT_EQ(CatalogNextFileUrl(&ctx, &sel, &cursor, url), -1);  // a name over 127 characters
  IniStore::Close(cat, 0);
  // The section line lacks its closing bracket. No store comes back, so there is nothing to close.
  EXPECT_EQ(Catalog(&ctx, "[full\nFilePath=x\n"), nullptr);
}

// A delta over memory through the descrambling source.
struct MemSource {
  const Bytes* bytes;
  size_t at;
};
// Hands out the bytes from m->at on and returns how many it copied; 0 means the end.
int32_t MemRead(void* user, void* buffer, int32_t n) {
  MemSource* m = static_cast<MemSource*>(user);
  size_t left = m->bytes->size() - m->at;
  size_t take = std::min<size_t>(left, (size_t)n);
  // The fixed part of an operation is 7 bytes (length, op, id), so a limit of 5 forces the reader
  // to join at least two reads even there.
  take = std::min<size_t>(take, 5);  // short reads on purpose
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (take) memcpy(buffer, m->bytes->data() + m->at, take);
  m->at += take;
  return (int32_t)take;
}

// Passes the record checks: one category and one pattern of two bytes, the shortest length not
// refused in the tests below.
Bytes GoodRecord(const std::string& name) { return Body(RecordSpec{{7}, name, {{0, 0, "ab"}}}); }

// Keys 10, 20 and 30 lie inside the default range of 1 to 100 and 500 outside it, so each test can
// see both what a delta changes and what it must leave alone.
class Delta : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = MakeDb(&ctx_, file_, {{10, GoodRecord("ten")}, {20, GoodRecord("twenty")}, {30, GoodRecord("thirty")},
                                {500, GoodRecord("outside")}});
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(SdbClose(db_), 0);
    ASSERT_EQ(SdbSetMode(db_, SDB_MODE_WRITE), 0);
  }
  // The handle is freed here, before the members ctx_ and file_ that it was made from are
  // destroyed.
  void TearDown() override { SdbFree(db_); }

  int32_t Apply(const std::vector<KrtDeltaOp>& ops, bool endMark = true, SdbRange range = {1, 100}) {
    Bytes delta;
    std::string error;
    EXPECT_EQ(KrtPkgBuildDelta(ops, endMark, &delta, &error), 0) << error;
    return ApplyBytes(delta, range);
  }
  // Takes raw delta bytes, so tests can pass streams that the writer would not produce. The
  // descrambling callback pulls from MemRead; both sources live on this stack frame and serve this
  // one call.
  int32_t ApplyBytes(const Bytes& delta, SdbRange range = {1, 100}) {
    MemSource mem{&delta, 0};
    DeltaSource source{MemRead, &mem};
    // Cleared so that a table row cannot pass on the error of the row before.
    ctx_.error = 0;
    return SdbApplyDelta(&ctx_, db_, &range, DescrambleReadCallback, &source);
  }
  std::vector<uint32_t> Keys() {
    std::vector<uint32_t> keys;
    SdbEntry e;
    for (int more = SdbFirst(db_, &e); more == 1; more = SdbNext(db_, &e)) keys.push_back(e.key);
    // Sorted so that the expected lists do not depend on the order in which the database walks its
    // records.
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  std::string NameOf(uint32_t key) {
    if (SdbFind(db_, key) != 0) return "<none>";
    Bytes body(4096);
    // SdbRead is given no key: it reads the record that SdbFind has just selected.
    int32_t n = SdbRead(db_, 0, body.data(), (uint32_t)body.size());
    SigRecordInfo info;
    SigRecord::GetInfo(body.data(), (uint32_t)n, &info);
    return info.name;
  }
  // The index builds over the database as it stands (a bad record would fail it).
  bool IndexBuilds() {
    SigIndex* index = SigIndex::Build(&ctx_, db_);
    SigIndex::Destroy(index);
    return index != nullptr;
  }
  ZdContext ctx_{0};
  TestStream file_;
  SdbHandle* db_ = nullptr;
};

// Op 1 adds or replaces, 2 deletes one id, 3 deletes from the first id to the last. From 10, 20,
// 30, 500 the delta adds 40, rewrites 10 and deletes 20. Record 30 survives the range 25 to 150
// because that range is not trimmed to 100 but ignored.
TEST_F(Delta, AddsReplacesAndDeletesInsideTheRange) {
  ASSERT_EQ(Apply({{1, 40, 0, GoodRecord("forty")},
                   {1, 10, 0, GoodRecord("ten again")},
                   {1, 200, 0, GoodRecord("beyond the range")},
                   {2, 20, 0, {}},
                   {2, 77, 0, {}},          // not there: nothing to do
                   {3, 25, 150, {}},        // last id beyond the range: skipped whole
                   {2, 500, 0, {}}}),       // outside the range: kept
            0);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{10, 30, 40, 500}));
  EXPECT_EQ(NameOf(10), "ten again");
  // The range 5 to 35 lies wholly inside 1 to 100, so it applies and takes 10 and 30.
  ASSERT_EQ(Apply({{3, 5, 35, {}}}), 0);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{40, 500}));
  ASSERT_EQ(Apply({}), 0);  // just the end mark
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{40, 500}));
  EXPECT_TRUE(IndexBuilds());
}

TEST_F(Delta, BadRecordsFailTheDeltaAndNeverReachTheDatabase) {
  RecordSpec nine{{7}, "nine", {}};
  // The patterns p0 to p8 have a valid length of two bytes, so their count is the one thing wrong.
  for (int i = 0; i < 9; ++i) nine.patterns.push_back({0, 0, "p" + std::to_string(i)});
  struct {
    const char* name;
    Bytes body;
    uint32_t error;
  } cases[] = {
      {"no categories", Body(RecordSpec{{}, "none", {}}), ZD_E_SIG_NO_CATEGORY},
      {"empty body", Bytes{}, ZD_E_SIG_NO_CATEGORY},
      {"category 64", Body(RecordSpec{{3, 64}, "big", {}}), ZD_E_SIG_CATEGORY},
      {"nine patterns", Body(nine), ZD_E_SIG_PATTERNS},
      {"one-byte pattern", Body(RecordSpec{{7}, "short", {{0, 0, "a"}}}), ZD_E_SIG_PATTERNS},
  };
  // The rows share one database. Record 41 is added by the first row and replaced by the later
  // ones, so the same key list fits them all.
  for (const auto& c : cases) {
    EXPECT_EQ(Apply({{1, 41, 0, GoodRecord("before")}, {1, 42, 0, c.body}}), -1) << c.name;
    EXPECT_EQ(ctx_.error, c.error) << c.name;
    // The record applied before the failure stays; the bad one is not written.
    EXPECT_EQ(Keys(), (std::vector<uint32_t>{10, 20, 30, 41, 500})) << c.name;
    EXPECT_TRUE(IndexBuilds()) << c.name;
  }
}

// An operation is a 16-bit length, an op byte, a 32-bit id and then that many data bytes, numbers
// low byte first; a length of 0xFFFF is the end mark. A stream that stops without the mark is an
// error, even an empty one.
TEST_F(Delta, MalformedStreamsFail) {
  Bytes oversized;  // an add of 0xFFFC bytes: more than one database write takes
  {
    // Length 0xFFFC, op 1, id 50. The id is in range and the stream is complete with its end mark,
    // so the size alone can make it fail.
    Bytes plain = {0xFC, 0xFF, 1, 50, 0, 0, 0};
    plain.resize(plain.size() + 0xFFFC, 0);
    plain.push_back(0xFF);
    plain.push_back(0xFF);
    for (auto& b : plain) b ^= 0x5B;
    oversized = plain;
  }
  auto scrambled = [](Bytes plain) {
    for (auto& b : plain) b ^= 0x5B;
    return plain;
  };
  struct {
    const char* name;
    Bytes delta;
    uint32_t error;
  } cases[] = {
      {"empty", Bytes{}, ZD_E_DELTA_END},
      {"no end mark", scrambled({0, 0, 2, 10, 0, 0, 0}), ZD_E_DELTA_END},
      {"cut inside the length", scrambled({0xFF}), ZD_E_DELTA_END},
      {"cut inside an id", scrambled({0, 0, 2, 10, 0}), ZD_E_DELTA_END},
      {"cut inside the data", scrambled({10, 0, 1, 60, 0, 0, 0, 1, 2}), ZD_E_DELTA_END},
      {"unknown op", scrambled({0, 0, 4, 0, 0, 0, 0, 0xFF, 0xFF}), ZD_E_DELTA_OP},
      {"add over the write limit", oversized, ZD_E_SDB_RANGE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyBytes(c.delta), -1) << c.name;
    EXPECT_EQ(ctx_.error, c.error) << c.name;
  }
  // The deletes before the cut stay applied.
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{20, 30, 500}));
  std::string error;
  Bytes out;
  // The writer refuses the same size, which is why the oversized stream above is put together by
  // hand.
  EXPECT_EQ(KrtPkgBuildDelta({{1, 1, 0, Bytes(0xFFFC, 0)}}, true, &out, &error), -1);
}

}  // namespace
