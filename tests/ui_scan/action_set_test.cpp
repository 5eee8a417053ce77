// The ask dialog's exclusions are a set: an action excluded twice counts once.
#include <gtest/gtest.h>

#include "ui/ask/action_set.h"

namespace {

TEST(ActionSet, RepeatedExclusionCountsOnce) {
  ActionSet s;
  // Add returns true for a repeat as well: the result says that the code is one the set accepts,
  // not that it is new.
  EXPECT_TRUE(s.Add(askdlg::kChoiceQuarantine));
  EXPECT_TRUE(s.Add(askdlg::kChoiceQuarantine));
  EXPECT_TRUE(s.Add(askdlg::kChoiceQuarantine));
  EXPECT_EQ(1, s.Count());
  EXPECT_FALSE(s.Full()) << "clean and delete are still offered";
  EXPECT_TRUE(s.Has(askdlg::kChoiceQuarantine));
  EXPECT_FALSE(s.Has(askdlg::kChoiceClean));
  s.Add(askdlg::kChoiceDelete);
  s.Add(askdlg::kChoiceClean);
  EXPECT_TRUE(s.Full());
  EXPECT_EQ(3, s.Count());
  s.Clear();
  EXPECT_EQ(0, s.Count());
}

TEST(ActionSet, OnlyTheThreeActionsAreExcluded) {
  ActionSet s;
  // A refused code must leave the set as it was, so after five refusals the count is still 0.
  for (int code : {askdlg::kChoiceIgnore, 1, 5, -1, 99}) EXPECT_FALSE(s.Add(code)) << code;
  EXPECT_EQ(0, s.Count());
  EXPECT_FALSE(s.Has(askdlg::kChoiceIgnore));
}

}  // namespace
