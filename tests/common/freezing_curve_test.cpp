// The unfrozen fraction and its slope between the nodes of a freezing curve, at them and outside the
// table, against values worked out by hand.
#include "common/freezing_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace freezing_curve_test {

namespace {

TEST(FreezingCurve, UnfrozenFractionBetweenAndAtTheNodes) {
  // Four steps from 0 down to -10 degrees (nodes every 2.5 degrees), depression 0.5 degrees.
  const double u[] = {1, 0.5, 0.3, 0.2, 0.1};
  const double s[] = {0.4, 0.2, 0.08, 0.04, 0.04};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double T;
    double unfrozen, slope;
  } cases[] = {
      {"above 0 degrees", 0.25, 1, 0},
      {"above the depression", -0.5, 1, 0},
      {"just below the depression", -0.5 - 1e-9, 1 - 0.5 * 0.4e-9, 0.4 - 0.2 * 0.4e-9},
      {"on the first node", -3, 0.5, 0.2},
      {"between the first and the second node", -4.25, 0.4, 0.14},
      {"on the third node", -8, 0.2, 0.04},
      {"in the last step", -9.5, 0.14, 0.04},
      {"at the lowest temperature", -10, 0, 0},
      {"below it", -40, 0, 0},
      {"no number", nan, nan, nan},
  };
  for (const Case& c : cases) {
    double unfrozen = -1;
    double slope = -1;
    freezing_curve::Unfrozen(u, s, 4, -10.0, c.T, [] { return 0.5; }, unfrozen, slope);
    if (std::isnan(c.unfrozen)) {
      EXPECT_TRUE(std::isnan(unfrozen)) << c.name;
      EXPECT_TRUE(std::isnan(slope)) << c.name;
      continue;
    }
    EXPECT_NEAR(unfrozen, c.unfrozen, 1e-12) << c.name;
    EXPECT_NEAR(slope, c.slope, 1e-12) << c.name;
  }
}

}  // namespace

}  // namespace freezing_curve_test
