// The snow layers' update against values worked out by hand (removal, downward move and split of
// the top, compaction, merge, holding capacity, the pores, the absent levels) and the water they
// hold and release: every update keeps the water it gets, also over random sequences.
#include "unsatzone/snow_layer_column.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <random>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/snow_layer_type.h"

namespace snow_layer_column_test {

namespace {

using namespace snow_layer_column;

constexpr double A = kAbsent;

// Three levels of standard thickness 0.1, 0.2, 0.3 m and density 0.1, 0.2, 0.3; freezing curve
// alpha 1, n 2, m 0.5; saturated water content 0.9.
SnowLayerType Type() {
  SnowLayerType t;
  t.N = 3;
  t.thickness = {0, 0.1, 0.2, 0.3};
  t.density = {0, 0.1, 0.2, 0.3};
  t.alpha = {1, 1, 1, 1};
  t.n = {2, 2, 2, 2};
  t.m = {0.5, 0.5, 0.5, 0.5};
  return t;
}

// One cell's levels 0..3; frozen and liquid are set from theta, dz and u unless given.
struct Levels {
  std::vector<double> frozen = std::vector<double>(4, 0), liquid = std::vector<double>(4, 0);
  std::vector<double> theta = std::vector<double>(4, A), thetaSat = std::vector<double>(4, 0.9);
  std::vector<double> dz = std::vector<double>(4, A), u = std::vector<double>(4, 1);
  std::vector<double> T = std::vector<double>(4, A), density = std::vector<double>(4, A);
  void Set(int k, double th, double d, double uk, double Tk) {
    theta[k] = th;
    dz[k] = d;
    u[k] = uk;
    T[k] = Tk;
    density[k] = th;
    frozen[k] = th * 1000 * d * (1 - uk);
    liquid[k] = th * 1000 * d * uk;
  }
  double Water() const {
    double w = 0;
    for (int k = 1; k <= 3; ++k)
      if (theta[k] >= 0) w += theta[k] * 1000 * dz[k];
    return w;
  }
  SnowLayerLevels View() {
    return {frozen.data(), liquid.data(), theta.data(), thetaSat.data(), dz.data(), u.data(), T.data(),
            density.data()};
  }
};

struct Expected {
  double dz, frozen, liquid, T, density;
};

struct Case {
  const char* name;
  double holdingCapacity;
  Levels in;
  double released;
  Expected out[4];  // levels 1..3 (element 0 unused)
};

Levels Make(std::initializer_list<std::array<double, 5>> rows) {
  Levels l;
  for (const auto& r : rows) l.Set(static_cast<int>(r[0]), r[1], r[2], r[3], r[4]);
  return l;
}

TEST(SnowLayerColumn, UpdateGivesTheHandWorkedLayers) {
  const double melt = -std::sqrt(120.0);  // u = 1/11 on alpha 1, n 2, m 0.5
  const Expected none{A, 0, 0, A, A};
  Levels melted = Make({{3, 0.9, 0.1, 0.05, -1}});
  melted.frozen[3] = 90;  // the level had 90 mm frozen before
  Levels overfull = Make({{3, 1, 0.1, 0.5, -1}});
  overfull.thetaSat[3] = 1;
  overfull.frozen[3] = 120;
  const Case cases[] = {
      // The lowest layer loses its snow: its 0.99 mm liquid and 0.01 mm frozen leave; the layers
      // above move down and the former top of 0.3 m splits into 0.2 m (2/3) over 0.1 m (1/3).
      {"removal, move and split",
       0.1,
       Make({{1, 0.2, 0.3, 0, -3}, {2, 0.25, 0.2, 0, -2}, {3, 0.01, 0.1, 0.99, -1}}),
       1.0,
       {{}, {0.2, 40, 0, -3, 0.2}, {0.1, 20, 0, -3, 0.2}, {0.2, 50, 0, -2, 0.25}}},
      // A removed top layer leaves nothing behind.
      {"removal at the top", 0.1, Make({{1, 0.01, 0.1, 0.99, -1}, {2, 0.3, 0.2, 0, -2}, {3, 0.3, 0.3, 0, -3}}), 1.0,
       {{}, none, {0.2, 60, 0, -2, 0.3}, {0.3, 90, 0, -3, 0.3}}},
      // Half of 90 mm liquid: 4.5 mm held, 40.5 mm released; the temperature where the curve
      // gives 1/11 and the thickness scaled by 49.5 / 90.
      {"holding capacity", 0.1, Make({{3, 0.3, 0.3, 0.5, 0}}), 40.5,
       {{}, none, none, {0.165, 45, 4.5, melt, 0.3}}},
      {"capacity 0", 0, Make({{3, 0.3, 0.3, 0.5, -0.5}}), 45, {{}, none, none, {0.15, 45, 0, -2.5, 0.3}}},
      // Saturated and melting: the thickness shrinks with the frozen water (85.5 / 90); the pores
      // then hold no liquid.
      {"melt compaction and pores", 0.1, melted, 4.5, {{}, none, none, {0.095, 85.5, 0, -1, 0.9}}},
      // 50 mm frozen in a layer shrunk to 0.0229 m: the layer grows to 0.05 m instead of losing water.
      {"more water than thickness", 0.1, overfull, 50,
       {{}, none, none, {0.05, 50, 0, -std::sqrt(std::pow(1.0 / 11, -2) - 1), 1}}},
      // Density 0.1 below 0.8 x 0.3: compacted to 0.3, thick enough to stay.
      {"compaction", 0.1, Make({{2, 0.2, 0.2, 0, -2}, {3, 0.1, 0.5, 0, -1}}), 0,
       {{}, none, {0.2, 40, 0, -2, 0.2}, {50.0 / 300, 50, 0, -1, 0.3}}},
      // Compacted to 1/30 m, below 0.075 m: merges with level 2 (T by heat capacity: -4.2); level 1
      // moves down and splits 0.15 / 0.1.
      {"merge", 0.1, Make({{1, 0.2, 0.25, 0, -6}, {2, 0.2, 0.2, 0, -5}, {3, 0.05, 0.2, 0, -1}}), 0,
       {{}, {0.15, 30, 0, -6, 0.2}, {0.1, 20, 0, -6, 0.2}, {0.7 / 3, 50, 0, -4.2, 50 / (700.0 / 3)}}},
      // A top layer no thicker than the standard top thickness stays whole at level 2.
      {"no split", 0.1, Make({{1, 0.3, 0.1, 0, -3}, {2, 0.3, 0.2, 0, -2}, {3, 0.01, 0.1, 1, -1}}), 1.0,
       {{}, none, {0.1, 30, 0, -3, 0.3}, {0.2, 60, 0, -2, 0.3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Levels l = c.in;
    const double before = l.Water();
    SnowLayerLevels view = l.View();
    SnowLayerConstants k;
    k.holdingCapacity = c.holdingCapacity;
    const double r = UpdateSnowLayers(Type(), k, view);
    EXPECT_NEAR(r, c.released, 1e-9);
    double after = 0;
    for (int j = 1; j <= 3; ++j) {
      SCOPED_TRACE(j);
      const Expected& e = c.out[j];
      EXPECT_NEAR(l.dz[j], e.dz, 1e-9);
      EXPECT_NEAR(l.frozen[j], e.frozen, 1e-9);
      EXPECT_NEAR(l.liquid[j], e.liquid, 1e-9);
      EXPECT_NEAR(l.T[j], e.T, 1e-9);
      EXPECT_NEAR(l.density[j], e.density, 1e-9);
      if (e.dz == A) {
        EXPECT_EQ(l.theta[j], A);
      } else {
        EXPECT_NEAR(l.theta[j] * 1000 * l.dz[j], l.frozen[j] + l.liquid[j], 1e-9);
      }
      after += l.frozen[j] + l.liquid[j];
    }
    EXPECT_NEAR(before, after + r, 1e-9);
    EXPECT_EQ(l.frozen[0], 0);
    EXPECT_EQ(l.liquid[0], 0);
  }
}

TEST(SnowLayerColumn, MeltTemperatureInvertsTheFreezingCurve) {
  const double params[][4] = {{1, 2, 0.5, 1}, {0.5, 1.4, 1 - 1 / 1.4, 1.22}, {3, 3, 1, 0.8}, {1, 2, 0.5, 1.22}};
  for (const auto& p : params) {
    for (double a : {1e-6, 0.1, 0.5, 0.707, 0.99, 0.999999}) {
      const double T = MeltTemperature(a, p[0], p[1], p[2], p[3]);
      const double back = std::pow(1 / (1 + std::pow(p[0] * std::fabs(T * p[3]), p[1])), p[2]);
      EXPECT_NEAR(back, a, 1e-12) << p[0] << " " << p[1] << " " << p[2];
      EXPECT_LT(T, 0);
    }
  }
}

TEST(SnowLayerColumn, RandomSequencesKeepTheWater) {
  std::mt19937 random(64);
  std::uniform_real_distribution<double> unit(0, 1);
  const SnowLayerType type = Type();
  for (int run = 0; run < 2000; ++run) {
    Levels l;
    const int lowest = 1 + static_cast<int>(unit(random) * 3);  // present levels lowest..3
    for (int k = lowest; k <= 3; ++k)
      l.Set(k, unit(random) * 0.6, 0.02 + unit(random) * 0.4, unit(random) * unit(random), -10 * unit(random));
    SnowLayerConstants c;
    c.holdingCapacity = unit(random) * 0.2;
    double held = l.Water();
    double released = 0;
    for (int step = 0; step < 6; ++step) {
      SnowLayerLevels view = l.View();
      released += UpdateSnowLayers(type, c, view);
      double after = 0;
      bool present = false;
      for (int k = 1; k <= 3; ++k) {
        if (l.theta[k] < 0) {
          EXPECT_EQ(l.frozen[k] + l.liquid[k], 0);
          EXPECT_FALSE(present) << "present layers run down to the ground";
          continue;
        }
        present = true;
        EXPECT_LE(l.theta[k], 1.0);
        EXPECT_NEAR(l.theta[k] * 1000 * l.dz[k], l.frozen[k] + l.liquid[k], 1e-9);
        after += l.frozen[k] + l.liquid[k];
      }
      ASSERT_NEAR(held, after + released, 1e-9) << run << " " << step;
      // Between two updates the layers melt or freeze and take or lose some water.
      for (int k = 1; k <= 3; ++k) {
        if (l.theta[k] < 0) continue;
        l.u[k] = std::min(1.0, std::max(0.0, l.u[k] + (unit(random) - 0.5) * 0.6));
        const double add = (unit(random) - 0.3) * 0.1 * l.theta[k];
        l.theta[k] += add;
        held += add * 1000 * l.dz[k];
      }
    }
  }
}

TEST(SnowLayerColumn, SnowTypeGivesTheStandardLayersOfItsRecord) {
  std::ostringstream console;
  DiagStream diag(console, "snow_layer_column_test.xml", 0);
  soil_table_entry entry(1);
  soil_table_entry::ReadNewFormat(entry, &diag,
                                  "1 snow MultipleHorizons { layers = 1 1 1; ksat = 1e-4; theta_sat = 0.9; "
                                  "theta_res = 0.02; alpha = 1; Par_n = 2; thickness = 0.1 0.2 0.3; "
                                  "DryDensity = 100 200 300; }");
  const SnowLayerType type = SnowLayerTypeOf(entry);
  const SnowLayerType expected = Type();
  ASSERT_EQ(type.N, 3);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_DOUBLE_EQ(type.thickness[k], expected.thickness[k]);
    EXPECT_DOUBLE_EQ(type.density[k], expected.density[k]);
    EXPECT_EQ(type.alpha[k], 1);
    EXPECT_EQ(type.n[k], 2);
    EXPECT_EQ(type.m[k], 0.5);
  }
}

TEST(SnowLayerColumn, CountsTheLayersWithSnowFromTheGround) {
  const struct {
    std::vector<double> frozen;
    int expected;
  } cases[] = {{{0, 0, 0, 0}, 0}, {{0, 0, 0, 5}, 1}, {{0, 1, 2, 3}, 3}, {{0, 4, 0, 3}, 1}, {{0, 4, 2, 0}, 0}};
  for (const auto& c : cases) EXPECT_EQ(LayersWithSnow(c.frozen.data(), 3), c.expected);
}

}  // namespace

}  // namespace snow_layer_column_test
