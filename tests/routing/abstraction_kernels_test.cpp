// Abstraction kernels against hand-computed values: the share above a threshold never taking more
// than earlier abstractions left, the rule amounts by discharge with the receiving channel's
// capacity, the volume rules' window, and their withdrawal in the sub-steps of a reservoir's
// outflow with the 0.9 limit of the rule branch and the volume limit of the hydraulic branch.
#include "routing/abstraction_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "routing/reservoir_outflow_kernels.h"

namespace {

// One rule column: index 0, 10, 20 (m3/s or m3) with amounts 0, 2, 4 (m3/s); capacity cap.
RuleTable Table(double cap = -1, std::vector<double> index = {0, 0, 10, 20}, std::vector<double> rule = {0, 0, 2, 4}) {
  RuleTable t;
  t.rows = static_cast<int32_t>(index.size()) - 1;
  t.columns = 1;
  t.days = {0, 1};
  t.index = index;
  t.rule = {{}, rule};
  t.slope = {{}, std::vector<double>(index.size(), 0.0)};
  t.targetCap = {0, cap};
  t.weekDays = {0, -1};
  t.startHour = {0, -1};
  t.stopHour = {0, -1};
  ComputeRuleSlopes(t);
  return t;
}

TEST(ThresholdAbstraction, TakesTheFractionAboveTheThresholdButNeverMoreThanIsLeft) {
  struct Case {
    const char* name;
    double available, taken, threshold, fraction, maximum, expected;
  } cases[] = {
      {"half of the flow", 10, 0, 0, 0.5, 100, 5},
      {"earlier abstractions left 2", 10, 8, 0, 0.5, 100, 2},
      {"half above the threshold", 10, 0, 4, 0.5, 100, 3},
      {"the maximum", 10, 0, 4, 0.5, 2, 2},
      {"below the threshold", 3, 0, 4, 0.5, 100, 0},
      {"left exactly at the threshold", 10, 0, 4, 1.0, 100, 6},
      {"the threshold stays in the river", 10, 3, 4, 1.0, 100, 3},
      {"left below the threshold", 10, 7, 4, 0.5, 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ThresholdAbstraction(c.available, c.taken, c.threshold, c.fraction, c.maximum), c.expected)
        << c.name;
  }
}

TEST(FlowRuleAmount, LooksUpTheDischargeAndKeepsTheReceiverWithinItsCapacity) {
  const RuleColumnChoice one;
  struct Case {
    const char* name;
    double cap;
    bool receiver;
    double receiverFlow, x, expected;
  } cases[] = {
      {"first segment", -1, false, 0, 5, 1},
      {"second segment", -1, false, 0, 15, 3},
      {"above the table: the last row", -1, false, 0, 25, 4},
      {"at the first row: nothing", -1, false, 0, 0, 0},
      {"capacity without receiver", 1, false, 0, 15, 3},
      {"receiver below its capacity", 10, true, 3, 15, 3},
      {"receiver filled up to its capacity", 5, true, 3, 15, 2},
      {"receiver above its capacity", 2, true, 3, 15, 0},
      {"no capacity given: a receiver takes nothing", -1, true, 0, 15, 0},
  };
  for (const Case& c : cases) {
    const RuleTable table = Table(c.cap);
    EXPECT_DOUBLE_EQ(FlowRuleAmount(table, one, c.x, ReceivingChannel{c.receiver, c.receiverFlow}), c.expected)
        << c.name;
  }
}

TEST(VolumeRuleAmount, TakesNothingOutsideTheWindow) {
  const RuleTable table = Table();
  VolumeWithdrawal w;
  w.table = &table;
  w.active = false;
  EXPECT_EQ(VolumeRuleAmount(w, 15), 0);
  w.active = true;
  EXPECT_DOUBLE_EQ(VolumeRuleAmount(w, 15), 3);
  EXPECT_DOUBLE_EQ(VolumeRuleAmount(w, 30), 4);
}

TEST(VolumeWithdrawals, RuleBranchLeavesNineTenthsAndConnectionLeavesNothingNegative) {
  // 1 m3/s whatever the volume (index 0 .. 1e12).
  const RuleTable table = Table(-1, {0, 0, 1e12}, {0, 1, 1});
  VolumeWithdrawal w;
  w.table = &table;
  w.active = true;
  VolumeWithdrawal* list[] = {&w};
  double V = 1000;
  WithdrawByVolumeRulesAtRule(list, 1, 1000, V, 100);
  EXPECT_DOUBLE_EQ(V, 900);
  EXPECT_DOUBLE_EQ(w.sum, 100);
  // Evaluated at an average of 1000 with 950 m3 there: 50 m3 may go, the volume keeps its value.
  w.sum = 0;
  V = 950;
  WithdrawByVolumeRulesAtRule(list, 1, 1000, V, 100);
  EXPECT_DOUBLE_EQ(w.sum, 50);
  EXPECT_DOUBLE_EQ(V, 850);
  w.sum = 0;
  V = 50;
  WithdrawByVolumeRulesAtConnection(list, 1, V, 100);
  EXPECT_DOUBLE_EQ(w.sum, 50);
}

TEST(VolumeWithdrawals, SumOverTheSubStepsOfTheRuleOutflow) {
  // The reservoir releases nothing; the abstraction takes V / 1e6 m3/s in 6 sub-steps of 600 s.
  const RuleTable reservoir = Table(-1, {0, 0, 1e12}, {0, 0, 0});
  const RuleTable rule = Table(-1, {0, 0, 2e6}, {0, 0, 2});
  VolumeWithdrawal w;
  w.table = &rule;
  w.active = true;
  VolumeWithdrawal* list[] = {&w};
  RuleOutflowInput input;
  input.volume = 1e6;
  EXPECT_EQ(RuleOutflow(reservoir, 600, 6, input, list, 1), 0);
  EXPECT_NEAR(w.sum, 1e6 * (1 - std::pow(1 - 6e-4, 6)), 1e-6);
  // Through a hydraulic connection without flow (both levels below the bottom) likewise.
  HydraulicConnectionParams channel{true, 2, 5, 400, 1000, 30};
  HydraulicOutflowInput still;
  still.level = 390;
  still.targetLevel = 390;
  still.volume = 1e6;
  w.sum = 0;
  EXPECT_EQ(HydraulicOutflow(channel, 600, 6, still, list, 1), 0);
  EXPECT_NEAR(w.sum, 1e6 * (1 - std::pow(1 - 6e-4, 6)), 1e-6);
}

}  // namespace
