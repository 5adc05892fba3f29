// The channel table kernels without a basin: Manning-Strickler velocities against the exact root of
// v = m r^(2/3) s, the spill onto the flood plains, the sub-channel count, the row of a runoff depth
// and the storage factors.
#include "routing/wq_table_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Exact velocity of discharge q in a rectangle of width b: the root of v = m r(v)^(2/3) s with
// r = a / (2 a / b + b), a = q / v, by bisection.
double ExactVelocity(double q, double b, double m, double s) {
  const auto f = [&](double v) {
    const double a = q / v;
    const double r = a / (2 * a / b + b);
    return m * std::pow(r, 2.0 / 3.0) * s - v;
  };
  double lo = 1e-9, hi = 100;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (f(mid) > 0 ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(WqTableKernels, ManningVelocityIsWithinOneAndAHalfPercentOfTheExactRoot) {
  struct Case {
    double q, b, m, s;
  };
  const Case cases[] = {{0.05, 2, 25, std::sqrt(0.002)}, {5, 8, 25, std::sqrt(0.002)},
                        {120, 30, 10, std::sqrt(0.0005)}, {0.001, 0.1, 1, 0.0316},
                        {40, 4, 35, std::sqrt(0.01)}};
  for (const Case& c : cases) {
    double depth = 0, radius = 0;
    const double v = ManningVelocity(c.q, c.b, depth, radius, 1.0, c.m, c.s, 0.005, 50);
    const double exact = ExactVelocity(c.q, c.b, c.m, c.s);
    EXPECT_NEAR(v, exact, 0.015 * exact) << c.q << " m3/s in " << c.b << " m";
    EXPECT_GT(depth, 0);
    EXPECT_GT(radius, 0);
  }
}

TEST(WqTableKernels, ManningVelocityStopsAtTheCountAndGivesZeroWithoutFlow) {
  double depth = -1, radius = -1;
  // One evaluation from 1 m/s: area 2, depth 1, radius 2 / 4.
  const double v = ManningVelocity(2, 2, depth, radius, 1.0, 10, 0.1, 1e-12, 1);
  EXPECT_DOUBLE_EQ(depth, 1);
  EXPECT_DOUBLE_EQ(radius, 0.5);
  EXPECT_DOUBLE_EQ(v, std::pow(0.5, 0.66667) * 10 * 0.1);
  EXPECT_EQ(ManningVelocity(2, 2, depth, radius, 0.0, 10, 0.1, 0.005, 50), 0);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(radius, 0);
}

TEST(WqTableKernels, DefaultsReplaceValuesOfZeroOrLessAndTheSlopeIsKeptAsItsRoot) {
  const double zeros[10] = {};
  const ChannelParameters d = ChannelParametersWithDefaults(zeros);
  EXPECT_EQ(d.kMain, 0.01);
  EXPECT_EQ(d.kFlood, 0.01);
  EXPECT_EQ(d.widthMain, 0.1);
  EXPECT_EQ(d.widthFlood, 0.1);
  EXPECT_EQ(d.depthMain, 0.1);
  EXPECT_EQ(d.manningMain, 1.0);
  EXPECT_EQ(d.manningFlood, 1.0);
  EXPECT_EQ(d.sqrtSlope, 0.0316);
  EXPECT_EQ(d.length, 1.0);
  EXPECT_EQ(d.catchmentArea, 1e-6);
  const double given[10] = {0.4, 5, 8, 30, 1.2, 25, 10, 0.0004, 4300, 56.1};
  const ChannelParameters g = ChannelParametersWithDefaults(given);
  EXPECT_DOUBLE_EQ(g.sqrtSlope, 0.02);
  EXPECT_EQ(g.length, 4300);
}

TEST(WqTableKernels, RowsRunFromQMinToQMaxAndWaterSpillsOnlyAboveTheChannelDepth) {
  const double values[10] = {0.4, 5, 2, 20, 0.5, 25, 10, 0.002, 4000, 50};
  const ChannelParameters channel = ChannelParametersWithDefaults(values);
  WqTableInput input;
  input.qMin = 1;
  input.qMax = 2000;
  input.numIntervals = 10;
  input.timeStep = 60;
  input.subint = 4;
  WqRows rows;
  ASSERT_EQ(BuildWqRows(channel, input, rows), 0);
  ASSERT_EQ(rows.qspec.size(), 12u);
  EXPECT_NEAR(rows.qspec[1], 1, 1e-12);
  EXPECT_NEAR(rows.qspec[11], 2000, 1e-9);
  for (int i = 1; i <= 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(rows.qmm[i], rows.qspec[i] * 0.0036, 1e-12);
    EXPECT_NEAR(rows.Q[i], rows.qspec[i] / 1000 * 50, 1e-12);
    if (rows.df[i] == 0) {
      EXPECT_EQ(rows.floodShare[i], 0);
      EXPECT_LE(rows.dm[i], 0.5);
    } else {
      // The passes end with the flood depth balancing the main depth above the channel.
      EXPECT_NEAR(rows.dm[i] - rows.df[i], 0.5, 0.01);
      EXPECT_GT(rows.floodShare[i], 0);
    }
    // Discharge-weighted velocity and the travel time through 4000 m.
    const double share = rows.floodShare[i];
    EXPECT_NEAR(rows.v[i], (1 - share) * rows.vm[i] + share * rows.vf[i], 1e-12);
    EXPECT_NEAR(rows.t[i], 4000 / rows.v[i] / 3600, 1e-12);
  }
  EXPECT_EQ(rows.df[1], 0);
  EXPECT_GT(rows.df[11], 0);
  // Travel times fall with the discharge, so row 1 holds the longest delay.
  EXPECT_EQ(rows.maxDelta, rows.delta[1]);
  EXPECT_EQ(rows.numStorageElements,
            static_cast<int32_t>((4 + rows.maxDelta) * rows.numSubchannels));
}

TEST(WqTableKernels, ZeroVelocityGivesTheRowOfTheInfiniteTravelTime) {
  const double values[10] = {1, 1, 2, 2, 1, 1e-320, 1e-320, 0.001, 100, 10};
  WqTableInput input;
  input.qMin = 1;
  input.qMax = 100;
  input.numIntervals = 4;
  WqRows rows;
  EXPECT_EQ(BuildWqRows(ChannelParametersWithDefaults(values), input, rows), 5);
  EXPECT_FALSE(std::isfinite(rows.t[5]));
}

TEST(WqTableKernels, SubchannelCountIsTheLeastThatKeepsEachWithinOneStep) {
  struct Case {
    double tMin, tMax, step, expected;
  };
  const Case cases[] = {
      {2.0, 1.0, 1.0, 1},   // exactly one step apart: one sub-channel
      {2.5, 1.0, 1.0, 2},   // 1.25 <= 0.5 + 1
      {5.0, 1.0, 1.0, 4},   // 4/3 > 1, 4/4 = 1
      {5.1, 1.0, 1.0, 5},
      {10.0, 0.5, 0.25, 38},  // (10 - 0.5) / 0.25
      // Beyond 2^53 a step of one no longer changes the count: it is returned without stepping.
      {1e300, 1.0, 1.0, 1e300},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubchannelCount(c.tMin, c.tMax, c.step), c.expected) << c.tMin << " " << c.tMax;
  }
}

TEST(WqTableKernels, RowOfARunoffDepth) {
  // qMin 0.1, qMax 1000, 40 intervals, hourly steps: rows 1..41.
  const double dLogQ = LogStep(0.1, 1000, 40);
  struct Case {
    double mm;
    int32_t row;
  };
  const double perMm = 16666.668 / 60;  // l/s/km2 per mm and hour
  const Case cases[] = {
      {0.0, 1},                                      // 1e-7 l/s/km2 lies below qMin
      {-3.0, 1},                                     // negative runoff as none
      {0.1 / perMm, 1},                              // exactly qMin
      {0.1 * std::exp(1.5 * dLogQ) / perMm, 2},      // between the rows 1 and 2 of the table
      {0.1 * std::exp(20.5 * dLogQ) / perMm, 21},
      {1000 / perMm * 0.999, 40},                    // the last interval ends at qMax
      {1000 / perMm * 1.01, 41},
      {1e6, 41},                                     // above qMax: the last row
      {1e300, 41},
  };
  for (const Case& c : cases) EXPECT_EQ(WqRowOf(c.mm, 60, 0.1, dLogQ, 40), c.row) << c.mm;
  EXPECT_EQ(WqRowOf(5.0, 60, 0.1, 0.0, 40), 1);
}

TEST(WqTableKernels, StorageConstantsInHoursBecomeFactorsOfTheStep) {
  EXPECT_DOUBLE_EQ(StorageFactor(2, 1), std::exp(-0.5));
  EXPECT_DOUBLE_EQ(StorageFactor(2, 0.25), std::exp(-0.125));
  EXPECT_NEAR(StorageConstantOfFactor(StorageFactor(7.5, 24), 24), 7.5, 1e-12);
  EXPECT_EQ(StorageConstantOfFactor(1, 1), 0);
  EXPECT_EQ(StorageConstantOfFactor(0, 1), -9999);
}

}  // namespace
