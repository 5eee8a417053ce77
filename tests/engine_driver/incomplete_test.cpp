// The scan driver in this process over hostile archives: what the archive tools unpack is
// scanned, and whatever could not be scanned whole is an incomplete item (bounds, paging
// memory, step budget, detections past the reply's bound, a file that grew), never clean.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_archives.h"
#include "kvorn_fixture.h"
#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "base/zd_context.h"
#include "krt_constants.h"
#include "qnzplat/registry.h"
#include "server/engine_state.h"
#include "server/scan_driver.h"

namespace {

using hostile::Deflated;
using hostile::Stored;
using hostile::TarMember;

const uint32_t kStepBudget = ZD_E_VM_BASE + (uint32_t)(-KRT_VM_ERR_STEP_BUDGET);

struct Outcome {
  int32_t status = -99;
  uint32_t error = 0;
  std::vector<std::string> detections;
  std::vector<std::pair<uint32_t, std::string>> incomplete;
  bool Found() const {
    for (const std::string& d : detections)
      if (d == "Test-File.Standard") return true;
    return false;
  }
};

class ScanHonesty : public KvornDevice {
 protected:
  void SetUp() override {
    KvornDevice::SetUp();
    ctx_ = ZdInit();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    ScannerDestroy(scanner_);
    EngineClose(state_);
    ZdTerm(ctx_);
    KvornDevice::TearDown();
  }
  // The default signatures, or with records given, a database built from them.
  void StartEngine(const std::string& sdb, const std::string& records = "") {
    if (records.empty()) {
      WriteHost("krt.fs/krt.sdb", sdb);
    } else {
      BuildSdb(records);
    }
    state_ = EngineStateCreate(ctx_);
    ASSERT_NE(state_, nullptr);
    scanner_ = ScannerCreate(state_);
    ASSERT_NE(scanner_, nullptr);
  }
  Outcome Scan(const std::string& bytes) {
    WriteHost("My Documents/obj", bytes);
    return ScanName("\\My Documents\\obj");
  }
  Outcome ScanName(const char* name) {
    Outcome o;
    ScanResultList list{0, nullptr, ResultListFree};
    ScanIncompleteList items{nullptr, 0, 0};
    o.status = ::ScanFile(scanner_, name, KRT_CONTENT_CLIENT, SCAN_TYPE_DETECT, &list, &items);
    o.error = ZdGetError(ctx_);
    for (ScanResultNode* n = list.head; n; n = n->next) o.detections.push_back(n->detectionName ? n->detectionName : "");
    for (uint32_t i = 0; i < items.count; ++i) o.incomplete.push_back({items.items[i].error, items.items[i].innerName});
    ResultListFree(&list);
    ScanIncompleteListFree(&items);
    return o;
  }
  ZdContext* ctx_ = nullptr;
  EngineState* state_ = nullptr;
  Scanner* scanner_ = nullptr;
};

// Archives that unzip, GNU tar and gunzip unpack although they bend the format: the payload
// they extract is found. Each payload is reachable only through the decoder under test.
TEST_F(ScanHonesty, ArchivesTheToolsUnpackAreScanned) {
  StartEngine(DefaultSdb());
  const std::string t = TestFileBytes();
  archtest::ZipItem badCrc = Deflated("e.com", t), badSizes = Deflated("e.com", t), shortDir = Deflated("e.com", t),
                    method = Deflated("e.com", t);
  badCrc.localCrc = badCrc.crc ^ 0x5A5A;
  badSizes.localCsize = 3;
  badSizes.localUsize = 4;
  shortDir.centralCsize = 5;  // the directory's size cuts the deflated data short
  method.method = 0;          // the directory says stored, the local header deflated
  method.localMethod = 8;
  const std::string gz = hostile::Gzip("e.com", t);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"zip: local CRC differs", archtest::BuildZip({badCrc})},
      {"zip: local sizes differ", archtest::BuildZip({badSizes})},
      {"zip: directory size differs", archtest::BuildZip({shortDir})},
      {"zip: local method differs", archtest::BuildZip({method})},
      {"zip: 200 bytes of prefix data", archtest::Noise(200, 4) + archtest::BuildZip({Deflated("e.com", t)})},
      {"tar: numbers padded with leading blanks",
       hostile::Tar({{"e.gz", gz, "  " + hostile::Octal(gz.size(), 10) + " ", "   0644 ", 0}})},
      {"tar: base-256 size", hostile::Tar({{"e.gz", gz, hostile::Base256(gz.size()), "", 0}})},
      {"tar: first member with a bad checksum", hostile::Tar({{"a.txt", "first", "", "", 7}, {"e.gz", gz, "", "", 0}})},
      {"gzip: file name of 600 bytes", hostile::Gzip(std::string(600, 'n'), t)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Scan(c.bytes);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.Found());
    EXPECT_TRUE(o.incomplete.empty()) << o.incomplete.front().first;
  }
}

// Bounds are never silent: what lies past them makes the object "not fully scanned", and
// what was found before them is still reported.
TEST_F(ScanHonesty, ArchivesPastTheBoundsAreNotFullyScanned) {
  // Room for the overlapping entries in resident memory: the test is about the byte budget.
  SetEngineEnv(u"KRT_PGM_PAGES", u"4096");
  StartEngine(DefaultSdb());
  SetEngineEnv(u"KRT_PGM_PAGES", nullptr);
  const std::string t = TestFileBytes();
  std::string deepName;
  for (int i = 1; i < 33; ++i) deepName += (i > 1 ? "/l" : "l") + std::to_string(i) + ".zip";
  // 256 directory entries over one deflated 4 MiB entry: under 20 KB, 1 GiB unpacked.
  const std::string overlap = hostile::ManyEntriesZip(256, std::string(4u << 20, '\0'), t);
  const struct {
    const char* what;
    std::string bytes;
    bool found;
    uint32_t error;      // of the one item expected, 0 for none
    std::string inner;   // its inner name (cut to the field)
  } cases[] = {
      {"zip nested 32 deep", hostile::NestedZip(32, t), true, 0, ""},
      {"zip nested 33 deep", hostile::NestedZip(33, t), false, ZD_E_DECODER_BOUND,
       deepName.substr(0, KRT_SCAN_INNER_NAME_MAX)},
      {"zip of 120,000 tiny entries, the payload last", hostile::ManyEntriesZip(120000, "x", t), false,
       ZD_E_DECODER_BOUND, ""},
      {"overlapping entries use up the byte budget", overlap, false, ZD_E_DECODER_BOUND, "e.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Scan(c.bytes);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.Found(), c.found) << o.detections.size() << " detections, " << o.incomplete.size() << " items";
    if (c.error == 0) {
      EXPECT_TRUE(o.incomplete.empty());
    } else {
      ASSERT_FALSE(o.incomplete.empty());
      EXPECT_EQ(o.incomplete.front().first, c.error);
      EXPECT_EQ(o.incomplete.front().second, c.inner);
    }
  }
  EXPECT_LT(overlap.size(), 20000u);
}

// The engine environment can narrow the byte budget: an entry past it is not scanned whole.
TEST_F(ScanHonesty, ANarrowedByteBudgetLeavesLargerEntriesIncomplete) {
  SetEngineEnv(u"KRT_DECODER_BYTES", u"4096");
  StartEngine(DefaultSdb());
  SetEngineEnv(u"KRT_DECODER_BYTES", nullptr);
  const std::string t = TestFileBytes();
  Outcome o = Scan(hostile::Gzip("small.com", t));
  EXPECT_TRUE(o.Found());
  EXPECT_TRUE(o.incomplete.empty());
  o = Scan(hostile::Gzip("large.com", std::string(8192, ' ') + t));
  EXPECT_FALSE(o.Found());
  ASSERT_EQ(o.incomplete.size(), 1u);
  EXPECT_EQ(o.incomplete[0], (std::pair<uint32_t, std::string>{ZD_E_DECODER_BOUND, "large.com"}));
  // A long UTF-8 name is cut at a character boundary.
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xC3\xA9";
  o = Scan(hostile::Gzip(name, std::string(8192, ' ') + t));
  ASSERT_EQ(o.incomplete.size(), 1u);
  EXPECT_EQ(o.incomplete[0].second, name.substr(0, 130));
}

// Entries of a megabyte and more are scanned as they are extracted: the test file is found
// wherever it lies, an entry whose directory misstates its size is still scanned whole, and
// one past the byte budget is not fully scanned, as for a small entry.
TEST_F(ScanHonesty, LargeEntriesAreScannedAsTheyAreExtracted) {
  SetEngineEnv(u"KRT_DECODER_BYTES", u"3145728");
  StartEngine(DefaultSdb());
  SetEngineEnv(u"KRT_DECODER_BYTES", nullptr);
  const std::string t = TestFileBytes();
  // Text, so the deflated entry holds no copy of the test file for the archive's own scan.
  auto entry = [&t](size_t size, size_t at) {
    std::string b;
    for (uint32_t i = 0; b.size() < size; ++i) b += "line " + std::to_string(i * 7919u % 100003u) + " of the entry\n";
    b.resize(size);
    b.replace(at, t.size(), t);
    return b;
  };
  const size_t big = 2u << 20;
  archtest::ZipItem overstated = Deflated("big.com", entry(big, big - t.size()));
  overstated.usize += 100;  // the directory and the local header promise more than there is
  archtest::ZipItem small = Deflated("big.com", entry(10000, 5000));
  small.usize = big;  // a large size declared over a few kilobytes
  archtest::ZipItem understated = Deflated("big.com", entry(big, big - t.size()));
  understated.usize = 1u << 20;  // a piece passes the size given, so the entry is read on
  const struct {
    const char* what;
    std::string bytes;
    size_t found;  // the archive's own detection counts too (a stored entry is in its bytes)
    std::vector<std::pair<uint32_t, std::string>> incomplete;
  } cases[] = {
      {"at the end", archtest::BuildZip({Deflated("big.com", entry(big, big - t.size()))}), 1, {}},
      {"at the start", archtest::BuildZip({Deflated("big.com", entry(big, 0))}), 1, {}},
      {"across pieces", archtest::BuildZip({Deflated("big.com", entry(big, 8 * 65536 - 20))}), 1, {}},
      {"stored", archtest::BuildZip({Stored("big.com", entry(big, big - t.size()))}), 2, {}},
      {"size overstated", archtest::BuildZip({overstated}), 1, {}},
      {"size understated", archtest::BuildZip({understated}), 1, {}},
      {"a large size declared, a small entry", archtest::BuildZip({small}), 1, {}},
      {"past the byte budget", archtest::BuildZip({Deflated("big.com", entry(4u << 20, (4u << 20) - t.size()))}), 0,
       {{ZD_E_DECODER_BOUND, "big.com"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Scan(c.bytes);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ((size_t)std::count(o.detections.begin(), o.detections.end(), "Test-File.Standard"), c.found);
    EXPECT_EQ(o.incomplete, c.incomplete);
  }
}

// A large text entry gets the anti-spam verdicts of the same text scanned as a file.
TEST_F(ScanHonesty, LargeEntriesGetTheSpamVerdictOfTheirText) {
  const char* out = getenv("QNZ_OUT_DIR");
  std::ifstream in(std::string(out ? out : ".") + "/engine/krt.asd", std::ios::binary);
  std::ostringstream asd;
  asd << in.rdbuf();
  ASSERT_FALSE(asd.str().empty());
  WriteHost("krt.fs/krt.asd", asd.str());
  StartEngine(DefaultSdb());
  std::string text = "Subject: you have won\r\n\r\n";
  while (text.size() < (3u << 19))
    text += "Refinance today! Our lenders WILL compete for your Mortgage. Guaranteed Loans. " +
            std::to_string(text.size()) + " ";
  const Outcome plain = Scan(text);
  ASSERT_EQ(plain.status, 0);
  ASSERT_FALSE(plain.detections.empty());
  const Outcome zipped = Scan(archtest::BuildZip({Deflated("mail.txt", text)}));
  EXPECT_EQ(zipped.status, 0);
  EXPECT_EQ(zipped.detections, plain.detections) << "the entry is scanned as the file was";
}

// More detections than a reply may carry: the first KRT_SCAN_RESULTS_MAX are reported, the
// rest are one incomplete item.
TEST_F(ScanHonesty, DetectionsPastTheReplyBoundAreCutAndReported) {
  StartEngine(DefaultSdb());
  const std::string t = TestFileBytes();
  // 10,000 directory entries over one deflated local entry holding the test file.
  const Outcome o = Scan(hostile::ManyEntriesZip(10000, t, "clean"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.detections.size(), (size_t)KRT_SCAN_RESULTS_MAX);
  ASSERT_EQ(o.incomplete.size(), 1u);
  EXPECT_EQ(o.incomplete[0].first, (uint32_t)ZD_E_RESULTS_BOUND);
  EXPECT_EQ(o.incomplete[0].second, "f" + std::to_string(KRT_SCAN_RESULTS_MAX))
      << "the first object whose detections were dropped";
}

// A program that never ends uses up its steps: the object's scan is not whole, while the
// other records' detections stay. An entry too large for the paging memory is not scanned.
TEST_F(ScanHonesty, StepBudgetAndPagingMemoryMakeObjectsIncomplete) {
  StartEngine("", MarkerRecord(1, "7", "R.Loop", "loopmark", "Loop", "spin:   jmp spin\n") +
                      MarkerRecord(2, "7", "R.Mark", "plainmark", "Plain"));
  Outcome o = Scan("x loopmark plainmark x");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.detections, std::vector<std::string>{"Plain"});
  ASSERT_EQ(o.incomplete.size(), 1u);
  EXPECT_EQ(o.incomplete[0], (std::pair<uint32_t, std::string>{kStepBudget, ""}));

  // The default paging memory holds entries of about 8.5 MB; this one is 12 MB.
  std::string big(12u << 20, 'z');
  big += "plainmark";
  o = Scan(hostile::Gzip("big.txt", big));
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.detections.empty());
  ASSERT_EQ(o.incomplete.size(), 1u);
  EXPECT_EQ(o.incomplete[0], (std::pair<uint32_t, std::string>{ZD_E_PAGING, "big.txt"}));
}

// A file read only up to the size it had when opened; what it gained later is reported.
TEST_F(ScanHonesty, AFileThatGrowsIsReadUpToItsSizeAtOpen) {
  ZdContext* ctx = ctx_;
  WriteHost("My Documents/grow.txt", "0123456789");
  EngineStream* s = FileStream::Create(ctx, "\\My Documents\\grow.txt", KRT_CONTENT_CLIENT);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(StreamOpen(s, ZD_MODE_READ), 0);
  std::ofstream(HostPath("My Documents/grow.txt"), std::ios::app) << "more bytes after the open";
  EXPECT_EQ(StreamSeek(s, 0, ZD_SEEK_END), 10);
  EXPECT_EQ(StreamSeek(s, 4, ZD_SEEK_SET), 4);
  char buffer[64];
  EXPECT_EQ(StreamRead(s, buffer, sizeof buffer), 6);
  EXPECT_EQ(StreamRead(s, buffer, sizeof buffer), 0);
  EXPECT_EQ(FileStream::Grew(s), 0);
  EXPECT_EQ(StreamClose(s), 0);
  EXPECT_EQ(FileStream::Grew(s), 1);
  StreamRelease(s);

  // An unchanged file is not reported.
  StartEngine(DefaultSdb());
  const Outcome o = Scan("nothing to see");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.incomplete.empty());
}

}  // namespace
