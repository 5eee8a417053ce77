// The update manager in one process: every update result's end code and history entry, the
// clean-name cache reset after new data, the restart after an update that needs one, and the
// listener slots.
#include <gtest/gtest.h>

#include "managers_fixture.h"
#include "onaccess/name_cache_service.h"
#include "update/update_manager.h"

namespace {

// The hooks have no useful way to be handed the fixture, since CountReset takes no argument, so
// they reach its log through this global. SetUp points it at the current test's string before it
// installs them; a hook that ran earlier would write through null.
std::string* g_calls = nullptr;
int CountReset() {
  *g_calls += "reset ";
  return 1;
}
void CountRestart(void*) { *g_calls += "restart "; }

// Both hooks and the listener append to the one string calls_, so comparing that string checks the
// order between them as well as the calls themselves.
class Updates : public ManagerDevice {
 protected:
  void SetUp() override {
    ManagerDevice::SetUp();
    g_calls = &calls_;
    manager_.Attach(nullptr, log_);
    manager_.SetHooks(&CountReset, &CountRestart, nullptr);
    ASSERT_EQ(0, manager_.Advise(&listener_));
  }
  std::string calls_;
  TextUpdateListener listener_{&calls_};
  UpdateManager manager_;
};

TEST_F(Updates, EachResultGivesItsEndCodeAndHistoryEntry) {
  struct Case {
    int result, severity, code, endCode;
    const char* calls;  // besides the end
  } const cases[] = {
      {0, 0, 14, 3, ""},         {1, 0, 14, 3, ""},  {2, 2, 12, 2, ""},  {3, 1, 13, 1, ""},  {4, 1, 14, 9, ""},
      {5, 2, 15, 0, "reset "},   {6, 2, 15, 0, "reset "},                {7, 2, 12, 2, ""},  {8, 1, 16, 11, ""},
      {18, 1, 26, 21, ""},       {19, 1, 13, 1, ""}, {20, 1, 27, 22, ""}, {21, 1, 14, 9, ""}, {22, 1, 28, 23, ""},
      {23, 1, 38, 24, ""},       {24, 1, 43, 25, ""}, {25, 1, 44, 26, ""}, {26, 0, 14, 3, ""}, {27, 1, 46, 28, ""},
      {31, 1, 52, 32, ""},       {32, 0, 53, 33, ""}, {33, 0, 14, 3, ""},  {-4, 0, 14, 3, ""},
  };
  for (const Case& c : cases) {
    // Log and history are emptied for each result, so the exact comparisons below also prove that
    // nothing was called twice and that one entry was written.
    calls_.clear();
    log_->Clear();
    EXPECT_TRUE(manager_.OnEngineEvent(nullptr, 7, c.result));
    std::string expected = std::string(c.calls) + "E" + std::to_string(c.endCode) + " ";
    // For result 5 the whole string is "reset E0 restart ": cache first, then the listeners, then
    // the restart. Result 6 has the same end code and reset but must not restart.
    if (c.result == 5) expected += "restart ";  // after the listeners were told
    EXPECT_EQ(expected, calls_) << "result " << c.result;
    EXPECT_EQ((std::vector<Entry>{{2, c.severity, c.code, ""}}), Entries()) << "result " << c.result;
  }
  // Event 6 tells the listeners of a start. Event 5 is answered with false and adds nothing, so
  // one "S " remains.
  calls_.clear();
  EXPECT_TRUE(manager_.OnEngineEvent(nullptr, 6, 0));
  EXPECT_FALSE(manager_.OnEngineEvent(nullptr, 5, 0));
  EXPECT_EQ("S ", calls_);
}

TEST_F(Updates, SixListenerSlotsAndARefusedStartWritesNothing) {
  TextUpdateListener more[6] = {TextUpdateListener(&calls_), TextUpdateListener(&calls_), TextUpdateListener(&calls_),
                                TextUpdateListener(&calls_), TextUpdateListener(&calls_), TextUpdateListener(&calls_)};
  // The fixture's own listener already holds a slot, so five more fill all six and the next is
  // refused with 5.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0, manager_.Advise(&more[i]));
  EXPECT_EQ(5, manager_.Advise(&more[5]));
  EXPECT_EQ(0, manager_.Unadvise(&more[0]));
  EXPECT_EQ(3, manager_.Unadvise(&more[0]));
  manager_.OnEngineEvent(nullptr, 6, 0);
  // Five of the six are left after the Unadvise: the fixture's listener and four of these.
  EXPECT_EQ("S S S S S ", calls_);
  EXPECT_EQ(3, manager_.StartUpdate(0)) << "no engine controller";
  EXPECT_EQ(3, manager_.Cancel());
  EXPECT_FALSE(manager_.startedHere());
  EXPECT_TRUE(Entries().empty());
}

// The service's reset empties the shared cache for every client at once.
TEST_F(Updates, CleanNameCacheResetEmptiesItForOtherClients) {
  NameCacheClient other;
  ASSERT_EQ(0, NameCacheOpenDefault(&other));
  ASSERT_EQ(1, other.Add(u"\\My Documents\\clean.txt"));
  ASSERT_EQ(1, other.Contains(u"\\My Documents\\clean.txt"));
  EXPECT_EQ(1, ResetCleanNameCache());
  EXPECT_EQ(0, other.Contains(u"\\My Documents\\clean.txt"));
  other.Close();
  NameCacheClient closed;
  EXPECT_EQ(0, NameCacheReset(&closed)) << "not attached";
}

}  // namespace
