// The precipitation correction kernels: the factor of rain and snow, and the refit of a regression
// to corrected values against hand values and the numpy fits of
// tests/fixtures/elevation_regression/reference.py.
#include "meteo/precicorrclass_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using meteo_kernels::CorrectionFactor;
using meteo_kernels::CorrectionFactors;
using meteo_kernels::RefitRegression;
using meteo_kernels::RegressionSegments;

const CorrectionFactors kFactors{0, 1, 0.1, 1.5, 0.2};  // limit 0 degrees; rain 1 + 0.1 w, snow 1.5 + 0.2 w

TEST(PrecipitationCorrectionFactor, RainAboveTheLimitSnowAtAndBelowIt) {
  const struct {
    double t, w, expected;
  } cases[] = {{5, 0, 1}, {5, 3, 1.3}, {0.01, 10, 2}, {0, 3, 2.1}, {-4, 0, 1.5}, {-4, 5, 2.5}};
  for (const auto& c : cases) EXPECT_NEAR(CorrectionFactor(kFactors, c.t, c.w), c.expected, 1e-12) << c.t;
}

RegressionSegments Segments(double lower, double upper, double i1, double g1, double i2, double g2, double i3,
                            double g3) {
  RegressionSegments s;
  s.lowerBound = lower;
  s.upperBound = upper;
  s.intercept[1] = i1;
  s.gradient[1] = g1;
  s.intercept[2] = i2;
  s.gradient[2] = g2;
  s.intercept[3] = i3;
  s.gradient[3] = g3;
  return s;
}

TEST(PrecipitationRegressionRefit, SegmentsTwoAndThreeEqualTheNumpyFits) {
  RegressionSegments s = Segments(0, 500, 2, 0, 2, 0.004, 1, 0.006);
  RefitRegression(s, 2000, 9999, [](double z) { return CorrectionFactor(kFactors, 10 - 0.008 * z, 2 + 0.004 * z); });
  EXPECT_NEAR(s.intercept[2], 2.3400000000000003, 1e-9);
  EXPECT_NEAR(s.gradient[2], 0.0063999999999999986, 1e-12);
  EXPECT_NEAR(s.intercept[3], -13.144545454545424, 1e-9);
  EXPECT_NEAR(s.gradient[3], 0.028909090909090909, 1e-12);
  EXPECT_NEAR(s.upperBound, 687.92407108238956, 1e-7) << "where segments 2 and 3 meet";
  EXPECT_EQ(s.intercept[1], 2);
}

TEST(PrecipitationRegressionRefit, ConstantFactorScalesTheSegmentsAndJoinsTheMiddle) {
  RegressionSegments s = Segments(300, 1200, 1, 0.002, 0, 0, 0.5, 0.003);
  RefitRegression(s, 2500, 9999, [](double) { return 1.2; });
  EXPECT_NEAR(s.intercept[1], 1.2, 1e-12);
  EXPECT_NEAR(s.gradient[1], 0.0024, 1e-15);
  EXPECT_NEAR(s.intercept[3], 0.6, 1e-11);
  EXPECT_NEAR(s.gradient[3], 0.0036, 1e-14);
  // The middle segment from (300, 1.92) to (1200, 4.92).
  EXPECT_NEAR(s.gradient[2], 3.0 / 900, 1e-14);
  EXPECT_NEAR(s.intercept[2], 1.92 - 300 * (3.0 / 900), 1e-11);
  EXPECT_EQ(s.upperBound, 1200);
}

TEST(PrecipitationRegressionRefit, DegenerateBoundsEndAndKeepTheirSegments) {
  // An upper bound of 0: segment 2 has no samples to span and keeps its coefficients; segment 3 is
  // refitted from 0 to the maximum elevation.
  RegressionSegments zero = Segments(0, 0, 2, 0, 2, 0.004, 1, 0.006);
  RefitRegression(zero, 1000, 9999, [](double) { return 2.0; });
  EXPECT_EQ(zero.gradient[2], 0.004);
  EXPECT_EQ(zero.intercept[2], 2);
  EXPECT_NEAR(zero.gradient[3], 0.012, 1e-14);
  EXPECT_NEAR(zero.intercept[3], 2, 1e-11);
  // A negative upper bound: segment 2 stays finite, segment 3 is refitted, the bound stays.
  RegressionSegments negative = Segments(0, -100, 2, 0, 2, 0.004, 1, 0.006);
  RefitRegression(negative, 1000, 9999, [](double) { return 2.0; });
  EXPECT_EQ(negative.gradient[2], 0.004);
  EXPECT_EQ(negative.upperBound, -100);
  EXPECT_NEAR(negative.gradient[3], 0.012, 1e-14);
  // A missing first intercept leaves the record alone.
  RegressionSegments missing = Segments(0, 500, -10000, 0, 2, 0.004, 1, 0.006);
  RefitRegression(missing, 1000, 9999, [](double) { return 2.0; });
  EXPECT_EQ(missing.gradient[3], 0.006);
  EXPECT_EQ(missing.upperBound, 500);
}

}  // namespace
