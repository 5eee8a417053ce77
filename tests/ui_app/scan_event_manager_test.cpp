// The user interface's scan-event fan-out: four slots kept contiguous in registration order,
// the newest listener called first, the handled flag, and its place among the scan
// manager's listeners.
#include <gtest/gtest.h>

#include <string>

#include "ui/app/scan_event_manager.h"
#include "ui/app/my_module.h"
#include "ui_device.h"

namespace {

// The first three tests drive a local ScanEventManager with recording listeners. They share one
// log string, so the order of calls and their arguments are checked in a single comparison: each
// callback adds its listener's name, an event letter, the value and "+" or "-" for a scan that is
// present or null. A listener logs before it acts on the event, so one that stops it still
// appears. The last test uses the global module and a running hub instead, and reads membership
// from what Unadvise answers.
struct Listener : AVScanEvent {
  Listener(std::string* log, char name) : log(log), name(name) {}
  void OnScanStarted(AVScan* scan) override { Note('s', scan, 0); }
  void OnScanEnded(AVScan* scan, int endCode) override { Note('e', scan, endCode); }
  void OnDetection(AVScan* scan, const Detection* detection, int action) override {
    Note('d', scan, action);
    lastDetection = detection;
  }
  void Note(char what, AVScan* scan, int value) {
    *log += std::string(1, name) + what + std::to_string(value) + (scan ? "+" : "-") + " ";
    // Both switches go through manager, so it must be set before either is used; the first test
    // leaves all three unset.
    if (stopHere) manager->SetHandled();
    if (removeOther) manager->RemoveListener(removeOther);
  }
  std::string* log;
  char name;
  const Detection* lastDetection = nullptr;
  bool stopHere = false;
  ScanEventManager* manager = nullptr;
  AVScanEvent* removeOther = nullptr;
};

TEST(ScanEventFanOut, SlotsStayContiguousAndTheNewestHearsFirst) {
  std::string log;
  Listener a(&log, 'a'), b(&log, 'b'), c(&log, 'c'), d(&log, 'd'), e(&log, 'e');
  ScanEventManager m;
  EXPECT_TRUE(m.AddListener(&a));
  EXPECT_TRUE(m.AddListener(&b));
  EXPECT_TRUE(m.AddListener(&c));
  EXPECT_FALSE(m.AddListener(&b)) << "registered twice";
  EXPECT_FALSE(m.AddListener(nullptr));
  // Taking out the middle one of a, b, c moves c from slot 3 to slot 2. Slots are counted from 1.
  EXPECT_TRUE(m.RemoveListener(&b));
  EXPECT_EQ(&a, m.listener(1));
  EXPECT_EQ(&c, m.listener(2));
  EXPECT_EQ(nullptr, m.listener(3));
  EXPECT_EQ(nullptr, m.listener(4));
  EXPECT_FALSE(m.RemoveListener(&b));
  EXPECT_FALSE(m.RemoveListener(nullptr));

  int scanTag = 0;
  AVScan* scan = (AVScan*)&scanTag;  // passed through, never called
  Detection found{};
  m.OnScanStarted(scan);
  m.OnDetection(scan, &found, 3);
  m.OnScanEnded(nullptr, 7);
  EXPECT_EQ("cs0+ as0+ cd3+ ad3+ ce7- ae7- ", log);
  EXPECT_EQ(&found, a.lastDetection);

  // a and c remain, so b and d take slots 3 and 4 and e finds no room.
  EXPECT_TRUE(m.AddListener(&b));
  EXPECT_TRUE(m.AddListener(&d));
  EXPECT_FALSE(m.AddListener(&e)) << "a fifth listener";
  EXPECT_EQ(&d, m.listener(4));
}

TEST(ScanEventFanOut, TheHandledFlagStopsTheEventAndIsClearedForTheNext) {
  std::string log;
  Listener a(&log, 'a'), b(&log, 'b'), c(&log, 'c');
  ScanEventManager m;
  for (Listener* l : {&a, &b, &c}) {
    l->manager = &m;
    m.AddListener(l);
  }
  b.stopHere = true;
  m.OnScanStarted(nullptr);
  // With b no longer stopping, a can hear the second event only if the flag from the first was
  // cleared.
  b.stopHere = false;
  m.OnScanEnded(nullptr, 0);
  EXPECT_EQ("cs0- bs0- ce0- be0- ae0- ", log);
}

TEST(ScanEventFanOut, AListenerRemovedDuringAnEventIsNotCalled) {
  std::string log;
  Listener a(&log, 'a'), b(&log, 'b'), c(&log, 'c');
  ScanEventManager m;
  for (Listener* l : {&a, &b, &c}) {
    l->manager = &m;
    m.AddListener(l);
  }
  // c is called first and removes a while a is still waiting its turn. The removal also shifts b
  // down a slot, yet b must be called exactly once.
  c.removeOther = &a;
  m.OnScanStarted(nullptr);
  EXPECT_EQ("cs0- bs0- ", log);
}

class FanOutOnHub : public UiDevice {};

TEST_F(FanOutOnHub, TheModuleJoinsTheScanManagerOnceAndLeavesIt) {
  StartHub();
  HubRef hub;
  gModule.GetServer(&hub);
  ComponentRef<ScanManager> scans;
  hub.object()->GetScanManager(&scans);
  ASSERT_NE(nullptr, scans.object());
  // Joined: unregistering it answers 0 once; joined again on the next attach.
  EXPECT_EQ(0, scans.object()->Unadvise(&gModule.scanEvents()));
  // 3 is the answer for a listener that is not registered.
  EXPECT_EQ(3, scans.object()->Unadvise(&gModule.scanEvents()));
  HubRef again;
  AVServer::Get(&again);
  gModule.AttachServer(&again);
  EXPECT_EQ(0, scans.object()->Unadvise(&gModule.scanEvents()));
  EXPECT_EQ(3, scans.object()->Unadvise(&gModule.scanEvents())) << "attached twice";
  // The listener has already left the scan manager here, so only the attached state is checked.
  HubRef none;
  gModule.AttachServer(&none);
  EXPECT_FALSE(gModule.scanEvents().attached());
}

}  // namespace
