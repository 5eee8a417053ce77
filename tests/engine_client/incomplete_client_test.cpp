// krtengine against a real kvorn: every item of a scanned object that was not scanned whole
// reaches the scan-error call-back as a KrtScanError, after the object's detections.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/engine_limits.h"
#include "base/zd_context.h"
#include "client_fixture.h"
#include "hostile_archives.h"
#include "krtengine.h"

namespace {

// Scans archives nested too deeply for the engine, and a file that does not exist, and checks what
// the client reports for them. Each test gets a fresh kvorn and session; both call-backs append to
// one Events list, so its order is the order in which the client made the calls. The error
// call-back is left for each test to set, because having none changes the result of the scan.
// ScanFile writes the bytes to the device and then scans them by path.
struct Events {
  std::vector<std::string> order;  // "detection", or "error CODE NAME"
};

int OnDetection(void* user, KrtSession*, ScanObjectOps*, KrtResultList* list) {
  static_cast<Events*>(user)->order.push_back("detection " + std::to_string(list->count));
  return KRT_RESULT_CLEAN;
}

int OnError(void* user, int32_t* code) {
  const auto* e = reinterpret_cast<const KrtScanError*>(code);
  char text[16];
  snprintf(text, sizeof text, "%08x", (uint32_t)e->code);
  static_cast<Events*>(user)->order.push_back(std::string("error ") + text + " " +
                                              (e->innerName ? e->innerName : "<none>"));
  return KRT_RESULT_CLEAN;
}

class IncompleteClientTest : public ClientDevice {
 protected:
  // Hides the base's static function of the same name, so the base must be called here; the device
  // is attached before the library is bound.
  static void SetUpTestSuite() {
    ClientDevice::SetUpTestSuite();
    ASSERT_EQ(KrtApiBind(&krt_), 0);
  }
  void SetUp() override {
    SetOnAccess(1);
    StartKvorn();
    engine_ = krt_.KrtOpen();
    ASSERT_NE(engine_, nullptr);
    krt_.KrtSetDetectionCallback(engine_, OnDetection, &events_);
  }
  void TearDown() override {
    if (engine_) krt_.KrtClose(engine_);
    // The registry outlives the test, so the value set in SetUp is removed again.
    SetOnAccess(-1);
    ClientDevice::TearDown();
  }
  int ScanFile(const std::string& relative, const std::string& bytes) {
    WriteFile(relative, bytes);
    // The zeroed record supplies the terminator after the copied path. The copy checks no bound,
    // so the path must be shorter than record.path.
    PathRecord record = {};
    const std::u16string path = DevicePath(relative);
    std::copy(path.begin(), path.end(), record.path);
    record.attributes = FILE_ATTRIBUTE_ARCHIVE;
    return krt_.KrtScanPath(engine_, &record, 4, KRT_KIND_WALK);
  }
  static KrtApi krt_;
  KrtSession* engine_ = nullptr;
  Events events_;
};
KrtApi IncompleteClientTest::krt_;

// Joins "l1.zip/l2.zip" and so on up to "l32.zip", which makes 246 characters, and then cuts the
// name to the longest inner name that is reported.
std::string Nested33Name() {
  std::string name;
  for (int i = 1; i < 33; ++i) name += (i > 1 ? "/l" : "l") + std::to_string(i) + ".zip";
  return name.substr(0, KRT_SCAN_INNER_NAME_MAX);
}

TEST_F(IncompleteClientTest, ItemsFollowTheDetectionsOfTheirObject) {
  krt_.KrtSetErrorCallback(engine_, OnError, &events_);
  const std::string t = StandardTestFile();
  const std::string deep = hostile::NestedZip(33, t);
  // One object with both outcomes: e.com is detected, while deep.zip is only partly scanned.
  const std::string both = archtest::BuildZip({hostile::Deflated("e.com", t), hostile::Stored("deep.zip", deep)});
  char bound[16];
  snprintf(bound, sizeof bound, "%08x", ZD_E_DECODER_BOUND);
  EXPECT_EQ(ScanFile("My Documents/both.zip", both), KRT_RESULT_CLEAN);
  // The prefix "deep.zip/" takes 9 of the 131 characters, which leaves 122 for the nested names.
  EXPECT_EQ(events_.order, (std::vector<std::string>{"detection 1", std::string("error ") + bound + " deep.zip/" +
                                                                          Nested33Name().substr(0, 131 - 9)}));
  // A buffer: the same through request 1.
  events_.order.clear();
  std::string buffer = deep;
  EXPECT_EQ(krt_.KrtScanBuffer(engine_, buffer.data(), (uint32_t)buffer.size()), KRT_RESULT_CLEAN);
  // The buffer is the nested archive itself, so the name starts at l1.zip without an outer prefix.
  EXPECT_EQ(events_.order, (std::vector<std::string>{std::string("error ") + bound + " " + Nested33Name()}));
}

// Without a scan-error call-back such a file is an error, and it is never taken as clean.
TEST_F(IncompleteClientTest, WithoutACallBackTheFileIsAnError) {
  const std::string deep = hostile::NestedZip(33, StandardTestFile());
  EXPECT_EQ(ScanFile("My Documents/deep.zip", deep), KRT_RESULT_ERROR);
  EXPECT_EQ(ScanFile("My Documents/deep.zip", deep), KRT_RESULT_ERROR) << "not answered from the clean-name cache";
  std::string buffer = deep;
  EXPECT_EQ(krt_.KrtCleanBuffer(engine_, buffer.data(), (uint32_t)buffer.size()), KRT_RESULT_ERROR);
}

// A file kvorn could not scan at all: the call-back's code stays the scan-error code 1, for
// callers that read only it, and the engine's own reason rides beside it.
TEST_F(IncompleteClientTest, AFileThatCannotBeScannedCarriesTheEnginesReason) {
  struct Seen {
    int calls = 0;
    KrtScanError error = {};
  } seen;
  krt_.KrtSetErrorCallback(
      engine_,
      [](void* user, int32_t* code) -> int {
        auto* s = static_cast<Seen*>(user);
        s->calls += 1;
        // The struct is copied because the checks run after the scan has returned; innerName is
        // then only compared with null, not read through.
        s->error = *reinterpret_cast<const KrtScanError*>(code);
        return KRT_RESULT_CLEAN;
      },
      &seen);
  PathRecord record = {};
  const std::u16string path = DevicePath("My Documents/never-written.com");
  std::copy(path.begin(), path.end(), record.path);
  record.attributes = FILE_ATTRIBUTE_ARCHIVE;
  // The call-back took the failure and answered clean, so the scan as a whole does not return an
  // error.
  EXPECT_EQ(krt_.KrtScanPath(engine_, &record, 4, KRT_KIND_WALK), KRT_RESULT_CLEAN);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.error.code, 1);
  EXPECT_EQ((uint32_t)seen.error.engineCode, (uint32_t)ZD_E_FILE_OPEN);
  EXPECT_EQ(seen.error.innerName, nullptr);
}

}  // namespace
