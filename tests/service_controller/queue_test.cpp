// The path-scan queue on a device's files: sorted service with files first, duplicates
// refused without regard to letter case, and merging under pressure only of neighbours that
// lose nothing by it.
#include <algorithm>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "queue/scan_queue.h"

namespace {

// These tests call the queue directly, without a controller, and use the base fixture only for the
// common API and for real files, since a path that does not exist is refused. Add fills the queue,
// ScanQueueNext makes an entry current and ScanQueueRelease lets it go. Drain repeats the last two
// until nothing is left, which shows the service order and empties the queue for another round.
class ScanQueueTest : public ControllerDevice {
 protected:
  void SetUp() override {
    ControllerDevice::SetUp();
    // The base SetUp comes first because it clears the test folder; TearDown undoes the two in
    // reverse order.
    ASSERT_EQ(0, ScanQueueInit(&queue_, &api_));
  }
  void TearDown() override {
    ScanQueueFree(&queue_);
    ControllerDevice::TearDown();
  }
  // 0 queued, 1 refused.
  int Add(const std::u16string& path, int action = 1, int unattended = 1, void* requester = nullptr, int mode = 0) {
    // Requests that name no requester share owner_, so they count as coming from one owner for
    // duplicates and merges.
    const ScanQueueRequest r = {path.c_str(), unattended, requester ? requester : &owner_, mode, action};
    return ScanQueueAdd(&queue_, &r);
  }
  // Serves everything: the paths in service order.
  std::vector<std::u16string> Drain() {
    std::vector<std::u16string> out;
    ScanQueueSlot slot;
    while (ScanQueueNext(&queue_, &slot) == 0) {
      // The path is copied out before the entry is released.
      out.push_back(slot.path);
      ScanQueueRelease(&queue_);
    }
    return out;
  }
  ScanQueue queue_;
  int owner_ = 0;
};

TEST_F(ScanQueueTest, ServesFilesFirstThenEachKindInPathOrder) {
  WriteFile("b/x.txt", "x");
  WriteFile("a/x.txt", "x");
  WriteFile("B.txt", "x");
  WriteFile("a.txt", "x");
  // Compared by character code, B.txt would come before a.txt; the expected order shows that case
  // is ignored.
  for (const char* p : {"b", "B.txt", "a", "a.txt"}) ASSERT_EQ(0, Add(DocPath(p)));
  EXPECT_EQ((std::vector<std::u16string>{DocPath("a.txt"), DocPath("B.txt"), DocPath("a"), DocPath("b")}), Drain());
  EXPECT_EQ(0, ScanQueueCount(&queue_));
}

TEST_F(ScanQueueTest, DuplicatesAreRefusedIgnoringCaseWhileQueuedOrCurrent) {
  WriteFile("Doc.txt", "x");
  ASSERT_EQ(0, Add(DocPath("Doc.txt"), 1));
  EXPECT_EQ(1, Add(DocPath("doc.TXT"), 1)) << "the file system does not tell these apart";
  EXPECT_EQ(0, Add(DocPath("doc.txt"), 2)) << "another action is another request";
  // No such file was written, so this is refused although nothing like it is queued.
  EXPECT_EQ(1, Add(DocPath("nothing.txt"), 1));
  EXPECT_EQ(1, Add(DocPath(std::string(300, 'n'))));
  ScanQueueSlot slot;
  ASSERT_EQ(0, ScanQueueNext(&queue_, &slot));
  EXPECT_EQ(1, slot.action) << "equal paths keep their arrival order";
  EXPECT_EQ(1, Add(DocPath("DOC.txt"), 1)) << "the current entry counts too";
  ScanQueueRelease(&queue_);
  // Once released, the same path and action are accepted again, even though the request with
  // action 2 is still queued.
  EXPECT_EQ(0, Add(DocPath("DOC.txt"), 1));
}

TEST_F(ScanQueueTest, AFullQueueMergesTheBestPairOfLikeUnattendedNeighbours) {
  // 62 files that share only "\My Documents\t" pairwise, and one pair that shares "x" too.
  WriteFile("x/1.exe", "x");
  WriteFile("x/2.exe", "x");
  for (int i = 0; i < 62; ++i) WriteFile("f" + std::to_string(100 + i) + "/a.exe", "x");
  // These two and the 62 below fill the queue to 64 entries without any merge.
  ASSERT_EQ(0, Add(DocPath("x/1.exe")));
  ASSERT_EQ(0, Add(DocPath("x/2.exe")));
  for (int i = 0; i < 62; ++i) ASSERT_EQ(0, Add(DocPath("f" + std::to_string(100 + i) + "/a.exe")));
  WriteFile("z.exe", "x");
  // The 65th request forces a merge: x/1.exe and x/2.exe become the folder x, leaving 63 entries,
  // and z.exe makes 64 again.
  ASSERT_EQ(0, Add(DocPath("z.exe")));
  const auto served = Drain();
  ASSERT_EQ(64u, served.size());
  EXPECT_EQ(DocPath("x"), served.back()) << "the merged folder comes after every file";
  // The last entry is left out because it is a folder: by path alone, x would sort before z.exe.
  for (size_t i = 1; i + 1 < served.size(); ++i) EXPECT_LT(api_.CmnWcsICmp(served[i - 1].c_str(), served[i].c_str()), 0);
}

TEST_F(ScanQueueTest, NeighboursThatWouldLoseByAMergeAreKept) {
  WriteFile("a/x/c", "x");
  WriteFile("a/y/c", "x");
  for (int i = 0; i < 62; ++i) WriteFile("k" + std::to_string(100 + i), "x");
  int other = 0;
  // Each row after the first changes one property of the second request, so a refused merge can be
  // traced to that property.
  const struct {
    const char* what;
    int unattended2, action2, mode2;
    void* requester2;
    bool merged;
  } cases[] = {
      {"like neighbours", 1, 1, 0, nullptr, true},
      {"a listener", 0, 1, 0, nullptr, false},
      {"another action", 1, 2, 0, nullptr, false},
      {"another mode", 1, 1, 1, nullptr, false},
      {"another owner", 1, 1, 0, &other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, Add(DocPath("a/x/c")));
    ASSERT_EQ(0, Add(DocPath("a/y/c"), c.action2, c.unattended2, c.requester2, c.mode2));
    // These are queued as attended, so they cannot merge with one another, and the pair under a is
    // the only candidate.
    for (int i = 0; i < 62; ++i) ASSERT_EQ(0, Add(DocPath("k" + std::to_string(100 + i)), 1, 0));
    WriteFile("new", "x");
    EXPECT_EQ(c.merged ? 0 : 1, Add(DocPath("new"))) << "a full queue refuses when nothing merges";
    const auto served = Drain();
    const bool hasParent = std::find(served.begin(), served.end(), DocPath("a")) != served.end();
    EXPECT_EQ(c.merged, hasParent) << "\\a\\x\\c and \\a\\y\\c share \\My Documents\\t\\a only";
    // The count is 64 either way: a merge leaves 63 and admits the new file, while a refusal keeps
    // the original 64.
    EXPECT_EQ(64u, served.size());
  }
}

}  // namespace
