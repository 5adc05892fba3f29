// The overland flow kernels on 3 x 3 and 5 x 5 elevation models: steepest descent on planes tilted
// towards each direction, ties and their aspect, the sectors of the aspect, the shares beside the main
// direction, pits and flats, shares that only point downhill, the fluxes of one direction against
// Manning's formula and the outflow ceilings, the velocity cap of method 5, the effective roughness
// (cultivation 1 by its formula, cultivation 2 against effective_strickler_reference.py), and the plan
// curvature of quadratic surfaces.
#include "surfacerouting/overland_flow_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace overland_flow_kernels_test {

namespace {

using overland::CellWindow;
using overland::FlowDirection;
using overland::FlowSettings;
using overland::RoughnessParameters;

constexpr double kNodata = -9999;

// The window of an interior cell from a 3 x 3 array of surfaces (row 0 north, column 0 west); every
// neighbour counts.
CellWindow Window(const double (&z)[3][3]) {
  CellWindow w;
  w.surface = z[1][1];
  w.elevation = z[1][1];
  w.interior = true;
  for (int32_t k = 1; k <= 8; ++k) {
    const double v = z[1 + overland::kRowOffset[k]][1 + overland::kColumnOffset[k]];
    w.neighbourSurface[k] = v;
    w.neighbourElevation[k] = v;
    w.counts[k] = true;
    w.valid[k] = true;
  }
  return w;
}

// Aspect of the descent of a plane with the central differences gx (east) and gy (north), by atan2.
double Atan2Aspect(double gx, double gy) {
  double a = std::atan2(-gx, -gy) * 180 / M_PI;
  return a < 0 ? a + 360 : a;
}

TEST(OverlandFlowDirection, SteepestDescentOnPlanesTiltedTowardsEachDirection) {
  const double L = 10;
  for (int32_t k = 1; k <= 8; ++k) {
    double z[3][3];
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t c = 0; c < 3; ++c) {
        z[r][c] = 100 - ((r - 1) * overland::kRowOffset[k] + (c - 1) * overland::kColumnOffset[k]);
      }
    }
    const FlowDirection d = overland::CalcFlowDirection(Window(z), L);
    SCOPED_TRACE(k);
    EXPECT_EQ(d.kind, overland::kInteriorCell);
    EXPECT_EQ(d.aspect, (k - 1) * 45.0);
    const double expected = k % 2 == 0 ? 2 / (L * 1.414) : 1 / L;
    EXPECT_DOUBLE_EQ(d.slope, expected);
  }
}

TEST(OverlandFlowDirection, TiesTakeTheAspectOfTheCentralDifferences) {
  struct Case {
    double z[3][3];
    double gx, gy;
  };
  // Two or more equally steep directions; gx = (zE - zW) / 2L, gy = (zN - zS) / 2L with L = 1.
  const Case cases[] = {
      {{{11, 9, 11}, {11, 10, 9}, {11, 11, 11}}, -1, -1},       // N and E: aspect 45
      {{{11, 11, 11}, {9, 10, 11}, {11, 9, 11}}, 1, 1},         // W and S: aspect 225
      {{{11, 9.5, 11}, {9, 10, 11}, {11, 11, 11}}, 1, -0.75},  // W then N less steep: no tie
      {{{11, 9, 11}, {9, 10, 9}, {11, 11, 11}}, 0, -1},         // N, E, W: aspect 0
      {{{11, 11, 11}, {9, 10, 9}, {11, 9, 11}}, 0, 1},          // E, S, W: aspect 180
      {{{11, 11, 11}, {11, 10, 9}, {11, 9.5, 11}}, -1, 0.75},  // E alone
  };
  for (const Case& c : cases) {
    const CellWindow w = Window(c.z);
    const FlowDirection d = overland::CalcFlowDirection(w, 1);
    int32_t steepest = 0;
    for (int32_t k = 1; k <= 8; ++k) {
      const double g = (w.surface - w.neighbourSurface[k]) / (k % 2 == 0 ? 1.414 : 1);
      if (g == d.slope) ++steepest;
    }
    if (steepest > 1) {
      EXPECT_NEAR(d.aspect, Atan2Aspect(c.gx, c.gy), 1e-9);
    } else {
      EXPECT_EQ(std::fmod(d.aspect, 45.0), 0.0);
    }
  }
}

TEST(OverlandFlowDirection, RiverAndBorderCells) {
  double z[3][3] = {{11, 9, 11}, {11, 10, 11}, {11, 11, 11}};
  CellWindow w = Window(z);
  w.river = true;
  const FlowDirection river = overland::CalcFlowDirection(w, 1);
  EXPECT_EQ(river.kind, overland::kRiverCell);
  EXPECT_EQ(river.slope, 0);
  EXPECT_EQ(river.aspect, 0);
  // A border cell without a northern row: its steepest counting neighbour is to the east.
  w.river = false;
  w.interior = false;
  for (int32_t k : {1, 2, 8}) w.counts[k] = w.valid[k] = false;
  w.neighbourSurface[3] = 9.5;
  FlowDirection border = overland::CalcFlowDirection(w, 1);
  EXPECT_EQ(border.kind, overland::kOtherCell);
  EXPECT_EQ(border.aspect, 90);
  EXPECT_EQ(border.slope, 0.5);
  // No neighbour counts: a tie of all, mirrored to a flat, slope 0.
  for (int32_t k = 1; k <= 8; ++k) w.counts[k] = false;
  border = overland::CalcFlowDirection(w, 1);
  EXPECT_EQ(border.slope, 0);
  EXPECT_EQ(border.aspect, 0);
}

// A bowl: every neighbour 1 m lower.
CellWindow Bowl() {
  const double z[3][3] = {{9, 9, 9}, {9, 10, 9}, {9, 9, 9}};
  return Window(z);
}

TEST(OverlandFlowWeights, AspectSectorsAndTheNorthernBorder) {
  struct Case {
    double aspect;
    int32_t main;
  };
  const Case cases[] = {{0, 1}, {22.4, 1}, {22.5, 2}, {90, 3}, {202.5, 6}, {337.4, 8}, {337.5, 1}, {337.6, 1}, {359.9, 1}};
  for (const Case& c : cases) {
    double weights[9] = {};
    double main = -1;
    int32_t kind = overland::kInteriorCell;
    overland::CalcFlowWeights(Bowl(), 2, 0, 1, c.aspect, 0, kind, weights, main);
    SCOPED_TRACE(c.aspect);
    EXPECT_EQ(main, c.main);
    EXPECT_EQ(weights[c.main], 1);
    EXPECT_EQ(kind, overland::kInteriorCell);
  }
}

TEST(OverlandFlowWeights, SideSharesFollowThePlanCurvatureAndTheAspect) {
  struct Case {
    double aspect;
    double curvature;
    double raw[9];  // shares before the division by their sum
  };
  // The shares beside a main direction of deviation 0: about 0.7071 each (degrees as 0.017453 radians).
  const double cw = std::cos(45 * 0.017453);
  const double ccw = std::sin(45 * 0.017453);
  const double z10 = std::cos(10 * 0.017453);
  const double g = 35 * 0.017453;
  const Case cases[] = {
      {0, -0.1, {0, 1, cw, 0, 0, 0, 0, 0, ccw}},
      {0, 0, {0, 1, cw, 0, 0, 0, 0, 0, ccw}},
      {0, 0.1, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {90, -0.1, {0, 0, ccw, 1, cw, 0, 0, 0, 0}},
      {10, -0.1, {0, z10, z10 * std::sin(g), 0, 0, 0, 0, 0, z10 * std::cos(g)}},
      {10, 0.1, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    double weights[9] = {};
    double main = 0;
    int32_t kind = overland::kInteriorCell;
    overland::CalcFlowWeights(Bowl(), 1, 0, 1, c.aspect, c.curvature, kind, weights, main);
    double sum = 0;
    for (int32_t k = 1; k <= 8; ++k) sum += c.raw[k];
    SCOPED_TRACE(c.aspect);
    for (int32_t k = 1; k <= 8; ++k) EXPECT_NEAR(weights[k], c.raw[k] / sum, 1e-12) << k;
  }
  // The rounded values: 0.7071 beside a single steepest direction; 0.985, 0.565 and 0.807 for
  // directions 1, 2 and 8 at 10 degrees.
  EXPECT_NEAR(cw, 0.7071, 1e-4);
  EXPECT_NEAR(ccw, 0.7071, 1e-4);
  EXPECT_NEAR(z10, 0.985, 5e-4);
  EXPECT_NEAR(z10 * std::sin(g), 0.565, 5e-4);
  EXPECT_NEAR(z10 * std::cos(g), 0.807, 5e-4);
}

TEST(OverlandFlowWeights, PitsAndFlatsKeepTheirWater) {
  const double pit[3][3] = {{11, 11, 11}, {11, 10, 11}, {11, 11, 11}};
  const double flat[3][3] = {{10, 10, 10}, {10, 10, 10}, {10, 10, 10}};
  for (int32_t method = 1; method <= 5; ++method) {
    for (const auto* z : {&pit, &flat}) {
      const CellWindow w = Window(*z);
      const FlowDirection d = overland::CalcFlowDirection(w, 1);
      int32_t kind = d.kind;
      double weights[9] = {0, 0.5, 0.5};  // shares of the previous sub-step are cleared
      double main = 4;
      overland::CalcFlowWeights(w, method, 1, d.slope, d.aspect, -1, kind, weights, main);
      EXPECT_EQ(main, 0) << method;
      for (int32_t k = 1; k <= 8; ++k) EXPECT_EQ(weights[k], 0) << method;
      EXPECT_EQ(weights[0], 6);  // directions 1 and 2 changed
      double velocities[9] = {};
      double fluxes[9] = {};
      FlowSettings settings{method, 10, 1, 60, 1e-6, 50, 1};
      RoughnessParameters roughness;
      roughness.kst = 20;
      CellWindow wet = w;
      wet.depth = 0.1;
      EXPECT_EQ(overland::CalcVelocities(wet, settings, roughness, 0.9, kind, weights, 0, true, velocities, fluxes), 0);
    }
  }
}

TEST(OverlandFlowWeights, KindThreeSharesAndTheirTies) {
  // A border cell without a northern row: drops E 1, SE 1.4142135 (a share of 1 as well), S 0.5.
  double z[3][3] = {{0, 0, 0}, {2, 0, -1}, {2, -0.5, -1.4142135}};
  CellWindow w = Window(z);
  w.interior = false;
  for (int32_t k : {1, 2, 8}) w.counts[k] = w.valid[k] = false;
  // Methods 2, 4, 5: the first of E (3) and SE (4), whose shares are equal, takes all.
  for (int32_t method : {2, 4, 5}) {
    double weights[9] = {};
    double main = 0;
    int32_t kind = overland::kOtherCell;
    overland::CalcFlowWeights(w, method, 0, 1, 90, 0, kind, weights, main);
    EXPECT_EQ(main, 3);
    EXPECT_EQ(weights[3], 1);
    EXPECT_EQ(weights[4], 0);
    EXPECT_EQ(weights[5], 0);
  }
  // Methods 1 and 3: shares by drop (diagonals divided by 1.4142135).
  double weights[9] = {};
  double main = 0;
  int32_t kind = overland::kOtherCell;
  overland::CalcFlowWeights(w, 1, 0, 1, 90, 0, kind, weights, main);
  EXPECT_EQ(main, 3);
  EXPECT_NEAR(weights[3], 1 / 2.5, 1e-12);
  EXPECT_NEAR(weights[4], 1 / 2.5, 1e-12);
  EXPECT_NEAR(weights[5], 0.5 / 2.5, 1e-12);
}

TEST(OverlandFlowWeights, EverySharePointsToALowerSurface) {
  // A 5 x 5 surface of saddles, ridges and equal heights.
  const double dem[5][5] = {{10, 9, 9, 8, 7},
                            {9, 9, 8, 8, 8},
                            {9, 8, 8, 7.5, 9},
                            {8, 8.5, 7, 7, 6},
                            {7, 7, 7, 6, 5}};
  for (int32_t method : {1, 2, 3, 4}) {
    for (double curvature : {-0.1, 0.1}) {
      for (int32_t r = 1; r <= 3; ++r) {
        for (int32_t c = 1; c <= 3; ++c) {
          double z[3][3];
          for (int32_t i = 0; i < 3; ++i) {
            for (int32_t j = 0; j < 3; ++j) z[i][j] = dem[r - 1 + i][c - 1 + j];
          }
          const CellWindow w = Window(z);
          const FlowDirection d = overland::CalcFlowDirection(w, 1);
          int32_t kind = d.kind;
          double weights[9] = {};
          double main = 0;
          overland::CalcFlowWeights(w, method, 0, d.slope, d.aspect, curvature, kind, weights, main);
          double sum = 0;
          for (int32_t k = 1; k <= 8; ++k) {
            if (weights[k] > 0) {
              EXPECT_LT(w.neighbourSurface[k], w.surface) << r << c << k;
            }
            sum += weights[k];
          }
          if (main > 0) {
            EXPECT_NEAR(sum, 1, 1e-12);
          }
        }
      }
    }
  }
}

// An interior cell draining north only: surface z, northern neighbour z - F, the others higher.
CellWindow NorthOnly(double F, double depth) {
  const double z[3][3] = {{20, 10 - F, 20}, {20, 10, 20}, {20, 20, 20}};
  CellWindow w = Window(z);
  w.depth = depth;
  return w;
}

TEST(OverlandFlowVelocities, OneDirectionIsTheLeastOfManningAndTheCeilings) {
  struct Case {
    double F;
    double depth;
  };
  const double L = 10;
  const double kst = 20;
  const double maxSub = 60;
  // Manning least, the ceiling of the drop least, the ceiling of the depth least.
  const Case cases[] = {{0.1, 0.01}, {0.1, 0.5}, {5, 0.05}, {0.05, 0.002}, {1, 0.2}};
  for (int32_t method = 1; method <= 4; ++method) {
    for (const Case& c : cases) {
      const CellWindow w = NorthOnly(c.F, c.depth);
      FlowSettings settings{method, L, 10, maxSub, 1e-10, 200, 1};
      RoughnessParameters roughness;
      roughness.kst = kst;
      double weights[9] = {0, 1};
      double velocities[9] = {};
      double fluxes[9] = {};
      const double total =
          overland::CalcVelocities(w, settings, roughness, 0.9, overland::kInteriorCell, weights, 1, true, velocities, fluxes);
      const double manning = kst * std::sqrt(c.F / L) * L * std::pow(c.depth, 5.0 / 3);
      const double expected = std::min({manning, 2 * L * L * c.F / maxSub, L * L * c.depth / maxSub});
      SCOPED_TRACE(testing::Message() << method << " " << c.F << " " << c.depth);
      EXPECT_NEAR(total, expected, 1e-4 * expected);
      EXPECT_EQ(fluxes[0], fluxes[1]);
      for (int32_t k = 2; k <= 8; ++k) EXPECT_EQ(fluxes[k], 0);
      EXPECT_GT(velocities[1], 0);
    }
  }
}

TEST(OverlandFlowVelocities, DryAndShallowCellsGiveNothing) {
  for (double depth : {0.0, 5e-5}) {
    for (int32_t method = 1; method <= 5; ++method) {
      FlowSettings settings{method, 10, 10, 60, 1e-10, 200, 1};
      RoughnessParameters roughness;
      roughness.kst = 20;
      double weights[9] = {0, 1};
      double velocities[9] = {0, 0.3};
      double fluxes[9] = {};
      const double total = overland::CalcVelocities(NorthOnly(1, depth), settings, roughness, 0.9,
                                                    overland::kInteriorCell, weights, 1, true, velocities, fluxes);
      EXPECT_EQ(total, 0) << method << " " << depth;
      EXPECT_EQ(velocities[1], 0) << method << " " << depth;
    }
  }
}

TEST(OverlandFlowVelocities, MethodFiveCapsTheVelocity) {
  const double L = 10;
  const double minSub = 2;
  for (int32_t k : {1, 2}) {
    const double z[3][3] = {{20, 5, 0}, {20, 10, 20}, {20, 20, 20}};
    CellWindow w = Window(z);
    w.depth = 0.5;
    FlowSettings settings{5, L, minSub, 60, 1e-10, 200, 1};
    RoughnessParameters roughness;
    double weights[9] = {};
    weights[k] = 1;
    double velocities[9] = {};
    double fluxes[9] = {};
    overland::CalcVelocities(w, settings, roughness, 0.9, overland::kInteriorCell, weights, k, true, velocities, fluxes);
    const double D = k == 2 ? L * 1.4142135 : L;
    EXPECT_DOUBLE_EQ(velocities[k], D / (20 * minSub));
    EXPECT_DOUBLE_EQ(fluxes[0], velocities[k] * D * 0.5);
  }
}

TEST(OverlandFlowVelocities, UnchangedSharesKeepTheirVelocities) {
  EXPECT_TRUE(overland::NeedsVelocities(1, 7, 3, 5));
  EXPECT_TRUE(overland::NeedsVelocities(1, 8, 0, 5));
  EXPECT_TRUE(overland::NeedsVelocities(1, 8, 5, 5));
  EXPECT_TRUE(overland::NeedsVelocities(5, 8, 3, 5));
  EXPECT_FALSE(overland::NeedsVelocities(1, 8, 3, 5));
  FlowSettings settings{1, 10, 10, 60, 1e-10, 200, 1};
  RoughnessParameters roughness;
  double weights[9] = {0, 0.5, 0.5};
  double velocities[9] = {0, 0.2, 0.3};
  double fluxes[9] = {0.9, 0.4, 0.5};
  EXPECT_EQ(overland::CalcVelocities(NorthOnly(1, 0.1), settings, roughness, 0.9, 2, weights, 2, false, velocities,
                                     fluxes),
            0.5);
  EXPECT_EQ(velocities[1], 0.2);
  EXPECT_EQ(fluxes[1], 0.4);
  fluxes[0] = 0.9;
  EXPECT_EQ(overland::CalcVelocities(NorthOnly(1, 0.1), settings, roughness, 0.9, 2, weights, 0, false, velocities,
                                     fluxes),
            0.9);
}

TEST(OverlandRoughness, PlainStricklerWhereNoDragCounts) {
  RoughnessParameters e;
  e.kst = 17;
  e.minCropDepth = 0.01;
  e.maxErrorANL = 1e-6;
  e.maxIterANL = 50;
  e.cropDistX = e.cropDistY = 0.2;
  e.dragCoefficient = 1.1;
  struct Case {
    int32_t cultivation;
    double stemDiameter;
    double h;
  };
  const Case cases[] = {{3, 0.01, 0.1}, {2, 0.0005, 0.1}, {2, 0.01, 0.005}, {0, 0.01, 0.1}, {2, 0.01, 0.0}};
  for (const Case& c : cases) {
    e.cultivation = c.cultivation;
    e.stemDiameter = c.stemDiameter;
    EXPECT_EQ(overland::EffectiveStrickler(e, 0.3, c.h, 0.2), 17) << c.cultivation << " " << c.h;
  }
  // A cell without land use: the floor, no division by 0.
  e.kst = 0;
  e.cultivation = 3;
  EXPECT_EQ(overland::EffectiveStrickler(e, 0.3, 0.1, 0.2), 0.001);
}

TEST(OverlandRoughness, ResidueCoveredSoilSwitchesItsCoefficientsAt20000) {
  RoughnessParameters e;
  e.kst = 17;
  e.cultivation = 1;
  e.coeff1[0] = 2;
  e.coeff1[1] = 0.5;
  e.coeff1[2] = 0.3;
  e.coeff2[0] = 4;
  e.coeff2[1] = 0.4;
  e.coeff2[2] = 0.2;
  e.residueCoverage = 0.3;
  struct Case {
    double v, h;
    const double* c;
  };
  const Case cases[] = {{0.1, 0.01, e.coeff1}, {0.5, 0.009999, e.coeff1}, {0.5, 0.01, e.coeff2}, {1, 0.1, e.coeff2}};
  for (const Case& c : cases) {
    const double re = 4000000 * c.v * c.h;
    const double expected = 1 / (c.c[0] * std::pow(30.0, c.c[1]) / std::pow(re, c.c[2]));
    EXPECT_NEAR(overland::EffectiveStrickler(e, c.v, c.h, 0.1), expected, 1e-12 * expected) << re;
  }
  // Still water: the floor instead of a division by 0.
  EXPECT_EQ(overland::EffectiveStrickler(e, 0, 0.1, 0.1), 0.001);
}

TEST(OverlandRoughness, CropStemsAsTheReferenceScript) {
  struct Case {
    double v, h, s, D, ax, ay, expected;
  };
  // effective_strickler_reference.py
  const Case cases[] = {
      {0.05, 0.02, 0.1, 0.005, 0.25, 0.1, 10.243941515742856},
      {0.2, 0.05, 0.2, 0.01, 0.5, 0.2, 15.932178682066523},
      {0.01, 0.01, 0.05, 0.002, 0.15, 0.08, 7.9566166464819874},
      {1.5, 0.1, 0.3, 0.008, 0.3, 0.3, 18.206150455219369},
      {0.4, 0.03, 0.02, 0.004, 0.2, 0.012, 9.9173598644761203},
      {0.9, 0.04, 0.1, 0.01, 0.4, 0.25, 19.293085049015961},
  };
  RoughnessParameters e;
  e.kst = 20;
  e.cultivation = 2;
  e.dragCoefficient = 1.1;
  e.minCropDepth = 0.001;
  e.maxErrorANL = 1e-6;
  e.maxIterANL = 50;
  for (const Case& c : cases) {
    e.stemDiameter = c.D;
    e.cropDistX = c.ax;
    e.cropDistY = c.ay;
    EXPECT_NEAR(overland::EffectiveStrickler(e, c.v, c.h, c.s), c.expected, 1e-11 * c.expected) << c.v;
  }
}

TEST(OverlandPlanCurvature, QuadraticSurfacesAreExact) {
  struct Case {
    double a, b, c, g, h;
  };
  const Case cases[] = {{0.01, -0.02, 0.005, 0.3, -0.2},
                        {-0.03, 0.01, -0.02, 0.0, 0.5},
                        {0.02, 0.02, 0.0, -0.4, 0.1},
                        {0, 0, 0, 0.2, 0.3}};  // a plane
  const double L = 10;
  for (const Case& q : cases) {
    // 5 x 5 cells; x east from the centre column, y north (the previous row).
    const auto surface = [&](int32_t r, int32_t c) {
      const double x = (c - 2) * L;
      const double y = (2 - r) * L;
      return q.a * x * x + q.b * y * y + q.c * x * y + q.g * x + q.h * y + 500;
    };
    for (int32_t r = 1; r <= 3; ++r) {
      for (int32_t c = 1; c <= 3; ++c) {
        double z[3][3];
        for (int32_t i = 0; i < 3; ++i) {
          for (int32_t j = 0; j < 3; ++j) z[i][j] = surface(r - 1 + i, c - 1 + j);
        }
        const double x = (c - 2) * L;
        const double y = (2 - r) * L;
        const double G = 2 * q.a * x + q.c * y + q.g;
        const double H = 2 * q.b * y + q.c * x + q.h;
        const double expected = 2 * (q.a * H * H + q.b * G * G - q.c * G * H) / (G * G + H * H);
        EXPECT_NEAR(overland::PlanCurvature(z, L, kNodata), expected, 1e-12) << r << " " << c;
      }
    }
  }
  const double flat[3][3] = {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};
  EXPECT_EQ(overland::PlanCurvature(flat, L, kNodata), 0);
  const double hole[3][3] = {{5, 5, 5}, {5, 5, kNodata}, {5, 5, 5}};
  EXPECT_EQ(overland::PlanCurvature(hole, L, kNodata), kNodata);
}

TEST(OverlandPlanCurvature, NeighbourMeanSkipsNodataAndAbsentCells) {
  const double values[3][3] = {{1, kNodata, 3}, {4, 99, 6}, {kNodata, 8, 9}};
  const bool all[3][3] = {{true, true, true}, {true, true, true}, {true, true, true}};
  int32_t count = 0;
  EXPECT_DOUBLE_EQ(overland::NeighbourMean(values, all, kNodata, count), (1 + 3 + 4 + 6 + 8 + 9) / 6.0);
  EXPECT_EQ(count, 6);
  const bool topRowOutside[3][3] = {{false, false, false}, {true, true, true}, {true, true, true}};
  EXPECT_DOUBLE_EQ(overland::NeighbourMean(values, topRowOutside, kNodata, count), (4 + 6 + 8 + 9) / 4.0);
  const double none[3][3] = {{kNodata, kNodata, kNodata}, {kNodata, 1, kNodata}, {kNodata, kNodata, kNodata}};
  EXPECT_EQ(overland::NeighbourMean(none, all, kNodata, count), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace

}  // namespace overland_flow_kernels_test
