// The pre-spin-up's soil temperature profile against values worked out by hand from its equations:
// the conductivity of a layer, the reference depth, and the profiles of a year of
// frost, of a year of frost and thaw over a saturated soil, and of a record that closes no day.
#include "unsatzone/pre_spin_up_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pre_spin_up_kernels_test {

namespace {

using namespace pre_spin_up;

// One year of 365 daily steps.
constexpr double kYear = 365 * 1440 / kMinutesPerYear;

// A column of equal layers (level 0 unused but for the height of the surface).
struct EqualColumn {
  EqualColumn(int32_t n, double h, double saturated, double dryConductivity, double water)
      : thickness(n + 1, h),
        thetaSat(n + 1, saturated),
        dry(n + 1, dryConductivity),
        theta(n + 1, water),
        height(n + 1) {
    for (int32_t i = 0; i <= n; ++i) height[i] = 100 - (i == 0 ? 0 : (i - 0.5) * h);
    column = {thickness.data(), thetaSat.data(), dry.data(), theta.data(), height.data(), n};
  }
  std::vector<double> thickness, thetaSat, dry, theta, height;
  pre_spin_up::Column column;
};

TEST(PreSpinUpKernelTest, LayerConductivityMixesSolidWaterAndAir) {
  // Saturated: no air; s = 1.
  EXPECT_NEAR(LayerConductivity(0.4, 2.0, 0.4, 0.5562), 1.1986996850202087, 1e-13);
  EXPECT_NEAR(LayerConductivity(0.4, 2.0, 0.4, 2.33), 2.125985831208078, 1e-13);
  // Dry: the solid share and the air of every pore.
  EXPECT_NEAR(LayerConductivity(0.45, 1.5, 0.0, 0.5562), 0.55 * 1.5 + 0.0262 * 0.45, 1e-14);
  EXPECT_NEAR(LayerConductivity(0.45, 1.5, 0.2, 0.5562), 0.870038283801492, 1e-13);
}

TEST(PreSpinUpKernelTest, ReferenceLayerIsWhereTheThicknessesReachOneMetre) {
  struct Case {
    std::vector<double> thickness;  // element 0 unused
    int32_t k;
  };
  const Case cases[] = {
      {{0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 10},           // 0.9999999999999999
      {{0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 10},  // twelve layers
      {{0, 0.5, 0.6, 0.4}, 2},
      {{0, 0.2, 0.2, 0.2}, 3},  // 1 m only below the last layer: k = n
      {{0, 1.0, 0.5}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReferenceLayer(c.thickness.data(), static_cast<int32_t>(c.thickness.size()) - 1), c.k);
  }
}

TEST(PreSpinUpKernelTest, AYearOfFrostGivesTheTtopModelsTemperature) {
  // 365 days at -5 degrees over ten layers of 0.1 m: the reference depth is the last layer.
  EqualColumn soil(10, 0.1, 0.45, 1.5, 0.3);
  Climate climate;
  climate.meanTemperature = -5;
  climate.freezingDegreeDays = 1825;
  climate.years = kYear;
  std::vector<double> T(11, 99);
  const Profile p = BuildProfile(soil.column, climate, T.data());
  EXPECT_EQ(p.reference, 10);
  EXPECT_NEAR(p.ttop, -5.0034246575342465, 1e-12);
  EXPECT_DOUBLE_EQ(T[10], p.ttop);
  EXPECT_DOUBLE_EQ(T[0], -5);  // the surface takes the mean
  // Linear in the height between the two.
  const double* g = soil.height.data();
  for (int32_t i = 1; i < 10; ++i) {
    EXPECT_NEAR(T[i], -5 + (g[0] - g[i]) / (g[0] - g[10]) * (p.ttop + 5), 1e-12) << i;
  }
}

TEST(PreSpinUpKernelTest, FrostAndThawOverASaturatedSoil) {
  // 182 days at -10, 183 at +6; twelve saturated layers of 0.1 m, dry conductivity 2.0.
  EqualColumn soil(12, 0.1, 0.4, 2.0, 0.4);
  Climate climate;
  climate.meanTemperature = (-1820.0 + 1098.0) / 365;
  climate.freezingDegreeDays = 1820;
  climate.thawingDegreeDays = 1098;
  climate.years = kYear;
  std::vector<double> T(13, 99);
  const Profile p = BuildProfile(soil.column, climate, T.data());
  EXPECT_EQ(p.reference, 10);
  EXPECT_NEAR(climate.meanTemperature, -1.9781, 5e-5);
  EXPECT_NEAR(p.thawedConductivity, 1.1987, 5e-5);
  EXPECT_NEAR(p.frozenConductivity, 2.1260, 5e-5);
  EXPECT_NEAR(p.ttop, -3.292423484122102, 1e-12);
  // Below the reference depth each frozen layer warms by 0.1 x 0.06 / lambda_f.
  EXPECT_NEAR(T[11] - T[10], 0.002822220125799492, 1e-12);
  EXPECT_NEAR(T[12] - T[11], 0.002822220125799492, 1e-12);
  // A stronger flux from below and n-factors that halve the frost.
  climate.heatFlux = 0.12;
  climate.nFreezing = 0.5;
  const Profile q = BuildProfile(soil.column, climate, T.data());
  EXPECT_NEAR(q.ttop, (1098 * q.thawedConductivity - 0.5 * 1820 * q.frozenConductivity) /
                          (q.frozenConductivity * kYear * 365), 1e-12);
  EXPECT_NEAR(T[11] - T[10], 0.002822220125799492 * 2, 1e-12);
}

TEST(PreSpinUpKernelTest, NoClosedDayBuildsTheThawedProfileFromTheMean) {
  // Steps that never end at midnight: both sums 0, TTOP 0; level 0 keeps its value.
  EqualColumn soil(12, 0.1, 0.4, 2.0, 0.4);
  Climate climate;
  climate.meanTemperature = 3.5;
  climate.years = kYear;
  std::vector<double> T(13, 99);
  const Profile p = BuildProfile(soil.column, climate, T.data());
  EXPECT_EQ(p.ttop, 0);
  EXPECT_EQ(T[0], 99);
  EXPECT_EQ(T[1], 3.5);
  for (int32_t i = 2; i <= 12; ++i) EXPECT_NEAR(T[i] - T[i - 1], 0.005005423856350514, 1e-12) << i;
}

TEST(PreSpinUpKernelTest, AShallowReferenceDepthTakesTheFirstLayersConductivity) {
  // Layers of 0.5 m: k = 2, j = 2 / 3 = 0 -> 1. Layer 1 saturated, layer 2 dry: only layer 1 counts.
  std::vector<double> thickness{0, 0.5, 0.5, 0.5}, thetaSat{0, 0.4, 0.4, 0.4}, dry{0, 2.0, 2.0, 2.0},
      theta{0, 0.4, 0.0, 0.0}, height{10, 9.75, 9.25, 8.75};
  const pre_spin_up::Column column{thickness.data(), thetaSat.data(), dry.data(), theta.data(), height.data(), 3};
  Climate climate;
  climate.meanTemperature = -5;
  climate.freezingDegreeDays = 1825;
  climate.years = kYear;
  std::vector<double> T(4, 99);
  const Profile p = BuildProfile(column, climate, T.data());
  EXPECT_EQ(p.reference, 2);
  EXPECT_NEAR(p.thawedConductivity, 1.1986996850202087, 1e-13);
  // The dry layer below conducts through its frozen (empty) pores alike.
  EXPECT_NEAR(T[3] - T[2], 0.5 * 0.06 / LayerConductivity(0.4, 2.0, 0.0, 2.33), 1e-12);
}

}  // namespace

}  // namespace pre_spin_up_kernels_test
