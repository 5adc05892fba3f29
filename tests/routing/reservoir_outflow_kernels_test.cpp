// The outflow kernels of a reservoir: the rule branch on the example section with hand-computed
// values (one sub-step of an hour at 3e6 m3), the inflow passed on above the table, the capacity,
// the closed window and the volume limit; the hydraulic connection by Manning-Strickler between
// two reservoirs of fixed levels (values from the formula evaluated in Python); the running average.
#include "routing/reservoir_outflow_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The example section: rows 0/0/0, 1e6/2.5/1.0, 5e6/40/20 from days 1 and 182, TargetCap 50 30.
RuleTable ExampleTable() {
  RuleTable t;
  t.rows = 3;
  t.columns = 2;
  t.days = {0, 1, 182};
  t.index = {0, 0, 1e6, 5e6};
  t.rule = {{}, {0, 0, 2.5, 40}, {0, 0, 1.0, 20}};
  t.slope = t.rule;
  t.targetCap = {0, 50, 30};
  t.weekDays = {0, -1, -1};
  t.startHour = {0, -1, -1};
  t.stopHour = {0, -1, -1};
  ComputeRuleSlopes(t);
  return t;
}

double OneHour(const RuleTable& table, double volume, double inflow, int month, int day, bool active = true) {
  RuleOutflowInput input;
  input.volume = volume;
  input.inflow = inflow;
  input.average = volume;
  input.active = active;
  input.choice = ChooseRuleColumn(table, month, day);
  return RuleOutflow(table, 3600, ReservoirSubsteps(60, 3600), input);
}

TEST(RuleOutflow, ExampleSectionReleasesByTheBlendedRule) {
  const RuleTable table = ExampleTable();
  struct Case {
    const char* name;
    double volume, inflow;
    int month, day;
    double expected;
  };
  const Case cases[] = {
      {"1 January", 3e6, 0, 1, 1, 21.25},
      {"1 April, w = 90/181", 3e6, 0, 4, 1, 15.904696132596685},
      {"27 October, w = 299/181", 3e6, 0, 10, 27, 3.491712707182323},
      {"above the table the inflow", 6e6, 12, 1, 1, 12},
      {"inflow above the capacity of 50", 6e6, 70, 1, 1, 50},
      {"inflow above the capacity of 30 in column 2", 6e6, 70, 7, 1, 30},
      {"at the last row the rule", 5e6 - 3600 * 1.0, 1.0, 1, 1, 40},
      {"empty reservoir", 0, 0, 1, 1, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(OneHour(table, c.volume, c.inflow, c.month, c.day), c.expected, 1e-9) << c.name;
  EXPECT_EQ(OneHour(table, 3e6, 0, 1, 1, false), 0);
}

TEST(RuleOutflow, LakeAboveItsTableExtendsTheLastSegmentAndPassesItsInflowAboveTheThreshold) {
  RuleTable table = ExampleTable();
  table.targetCap = {0, -1, -1};
  // A lake of 1e6 m2 with vertical banks: level = volume / 1e6.
  const std::vector<double> levels = {10, 0};
  const std::vector<double> volumes = {1e7, 0};
  struct Case {
    const char* name;
    double inflow;
    bool lake;
    double threshold;
    double expected;
  };
  // One sub-step of an hour from 6e6 m3 on 1 January (column 1: slope (40 - 2.5) / 4e6 above 5e6).
  const Case cases[] = {
      {"lake above the threshold, no inflow", 0, true, 5.5, 40 + 37.5 / 4e6 * 1e6},
      {"lake above the threshold passes its inflow", 100, true, 5.5, 100},
      {"lake below the threshold keeps the extended rule", 100, true, 7, 40 + 37.5 / 4e6 * 1.36e6},
      {"point reservoir passes its inflow", 100, false, 0, 100},
  };
  for (const Case& c : cases) {
    RuleOutflowInput input;
    input.volume = 6e6;
    input.inflow = c.inflow;
    input.average = input.volume;
    input.choice = ChooseRuleColumn(table, 1, 1);
    if (c.lake) {
      input.lakeLevels = &levels;
      input.lakeVolumes = &volumes;
      input.lakeThreshold = c.threshold;
    }
    EXPECT_NEAR(RuleOutflow(table, 3600, 1, input), c.expected, 1e-9) << c.name;
  }
}

TEST(RuleOutflow, SubstepsLongerThanTheStepReleaseNothing) {
  const RuleTable table = ExampleTable();
  EXPECT_EQ(ReservoirSubsteps(60, 3601), 0);
  EXPECT_EQ(ReservoirSubsteps(60, 600), 6);
  RuleOutflowInput input;
  input.volume = 3e6;
  EXPECT_EQ(RuleOutflow(table, 3601, 0, input), 0);
}

TEST(RuleOutflow, LinearReservoirLosesTheSameShareEverySubstep) {
  // Q = V / K with K = 10 h: every sub-step of 600 s keeps 1 - 1/60 of the volume.
  RuleTable table;
  table.rows = 2;
  table.columns = 1;
  table.days = {0, 1};
  table.index = {0, 0, 1e9};
  table.rule = {{}, {0, 0, 1e9 / 36000}};
  table.slope = table.rule;
  table.targetCap = {0, -1};
  table.weekDays = {0, -1};
  table.startHour = table.stopHour = {0, -1};
  ComputeRuleSlopes(table);
  RuleOutflowInput input;
  input.volume = 1e6;
  const double q = RuleOutflow(table, 600, 6, input);
  EXPECT_NEAR(q * 3600, 1e6 * (1 - std::pow(1 - 1.0 / 60, 6)), 1e-6);
}

TEST(HydraulicOutflow, ManningStricklerBetweenTwoLevels) {
  HydraulicConnectionParams channel;
  channel.present = true;
  channel.width = 5;
  channel.bottom = 400;
  channel.length = 1000;
  channel.roughness = 30;
  struct Case {
    double level, target, expected;
  };
  const Case cases[] = {{402, 401, 10.177151706893662},   {400.5, 402, -12.46441435839217},
                        {400, 399, 0},                    {399, 400, 0},
                        {399, 402, -14.392665970217513},  {402, 402, 0},
                        {401, 399, 30 * 5 * std::pow(5.0 / 7, 2.0 / 3) * std::sqrt(0.001)}};
  for (const Case& c : cases) {
    HydraulicOutflowInput input;
    input.level = c.level;
    input.targetLevel = c.target;
    input.volume = 1e9;
    EXPECT_NEAR(HydraulicOutflow(channel, 60, 60, input), c.expected, 1e-9) << c.level << " -> " << c.target;
  }
}

TEST(HydraulicOutflow, ChannelDoesNotDrawTheLakeBelowItsBottom) {
  HydraulicConnectionParams channel;
  channel.width = 5;
  channel.bottom = 400;
  channel.length = 1000;
  channel.roughness = 30;
  HydraulicOutflowInput input;
  input.level = 400.5;
  input.targetLevel = 300;
  input.area = 1000;
  input.volume = 1e9;
  // One sub-step of an hour would pass 3368 m3; only the 500 m3 above the bottom go.
  EXPECT_NEAR(HydraulicOutflow(channel, 3600, 1, input), 500.0 / 3600, 1e-12);
}

TEST(RunningAverage, KeepsTheWindowOfTheLatestVolumes) {
  std::vector<double> recent;
  EXPECT_EQ(UpdateRunningAverage(recent, 10, 3, 60), 10);
  EXPECT_EQ(UpdateRunningAverage(recent, 20, 3, 60), 15);
  EXPECT_EQ(UpdateRunningAverage(recent, 30, 3, 60), 20);
  EXPECT_EQ(UpdateRunningAverage(recent, 60, 3, 60), 110.0 / 3);
  EXPECT_EQ(recent, (std::vector<double>{20, 30, 60}));
  // A window of one hour or less holds the current volume.
  std::vector<double> one{5, 6, 7};
  EXPECT_EQ(UpdateRunningAverage(one, 8, 1, 60), 8);
  EXPECT_EQ(one, std::vector<double>{8});
}

}  // namespace
