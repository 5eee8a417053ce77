// The detection hand-off: a take without a waiting record answers 0 and frees nothing, two
// records never share the slot, and closing lets a blocked worker go.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "controller/detection_handoff.h"

namespace {

struct Rec {
  int id;
  char name[16];
};

TEST(DetectionHandOff, TakeWithoutARecordAnswersZeroAndKeepsOneSlot) {
  DetectionHandOff<Rec> h;
  ASSERT_TRUE(h.ok());
  Rec out{-1, ""};
  EXPECT_EQ(0, h.Take(&out));
  EXPECT_EQ(0, h.Take(&out));
  EXPECT_EQ(-1, out.id) << "nothing stale answered";
  ASSERT_EQ(0, h.Offer(Rec{1, "one"}));
  // Stray takes did not raise the count: a second offer must wait for the first's take.
  std::atomic<bool> second{false};
  std::thread worker([&] {
    h.Offer(Rec{2, "two"});
    second = true;
  });
  Sleep(150);
  EXPECT_FALSE(second.load());
  EXPECT_EQ(1, h.Take(&out));
  EXPECT_EQ(1, out.id);
  worker.join();
  EXPECT_EQ(1, h.Take(&out));
  EXPECT_EQ(2, out.id);
  EXPECT_EQ(0, h.Take(&out));
}

TEST(DetectionHandOff, EveryRecordOfAWorkerArrivesInOrder) {
  DetectionHandOff<Rec> h;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) h.Offer(Rec{i, ""});
  });
  std::vector<int> got;
  Rec out;
  while (got.size() < 200)
    if (h.Take(&out)) got.push_back(out.id);
  worker.join();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(i, got[i]);
}

TEST(DetectionHandOff, ClosingLetsABlockedWorkerGo) {
  DetectionHandOff<Rec> h;
  ASSERT_EQ(0, h.Offer(Rec{1, ""}));
  std::atomic<int> rc{1};
  std::thread worker([&] { rc = h.Offer(Rec{2, ""}); });
  Sleep(100);
  h.Close();
  worker.join();
  EXPECT_EQ(-1, rc.load());
  EXPECT_EQ(-1, h.Offer(Rec{3, ""}));
}

}  // namespace
