// The dynamic glacier cell without a model: the initial firn by elevation, firn taken from the top
// layer down with the deficit to the ice, the two snow covers of a glacier cell, ice and firn melt
// once the glacier's snow is gone, and the mass balance of a step. Values computed by hand.
#include "snow/dynamic_glacier_kernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using dynamic_glacier::CoverInput;
using dynamic_glacier::IceAndFirnInput;
using glacier_melt::GlacierMeltParameters;

constexpr double kNodata = -9999;

// Daily, T0 0, degree-day factors of snow, ice and firn 4, 7 and 5; rain above 1.5 °C.
GlacierMeltParameters Daily(int method = dynamic_glacier::kDynamicTemperatureIndex) {
  GlacierMeltParameters p;
  p.method = method;
  p.T0 = 0;
  p.T0R = 0.5;
  p.transzone = 1;
  p.CWH = 0.1;
  p.DDFsnow = 4;
  p.DDFice = 7;
  p.DDFfirn = 5;
  p.MF = 2;
  p.snowRadiationFactor = 0.01;
  p.iceRadiationFactor = 0.02;
  p.stepsPerDay = 1;
  p.nodata = kNodata;
  return p;
}

TEST(DynamicGlacierKernels, InitialFirnGrowsWithElevationAboveTheFirnBase) {
  struct Case {
    double elevation;
    double layer;  // every layer 1..3
  };
  // firn_levels 3, firn_base 2800, 0.5 mm per m (no division by 100).
  const Case cases[] = {{3000, 100}, {2800, 0}, {2700, 0}, {2801, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elevation);
    std::vector<double> levels(4, -1);
    EXPECT_DOUBLE_EQ(dynamic_glacier::SeedFirnColumn(levels.data(), 3, c.elevation, 2800, 0.5), 3 * c.layer);
    EXPECT_DOUBLE_EQ(levels[0], 3 * c.layer);
    for (int k = 1; k <= 3; ++k) EXPECT_DOUBLE_EQ(levels[k], c.layer);
  }
}

TEST(DynamicGlacierKernels, FirnIsTakenFromTheTopLayerDownAndTheDeficitGoesToTheIce) {
  struct Case {
    const char* name;
    std::vector<double> levels;  // 0..f before
    double take;
    std::vector<double> after;  // 0..f
    double deficit;
  };
  const Case cases[] = {
      {"within the top layer", {12, 4, 4, 4}, 3, {9, 1, 4, 4}, 0},
      {"into the second layer", {12, 4, 4, 4}, 5, {7, 0, 3, 4}, 0},
      {"all layers and more", {12, 4, 4, 4}, 15, {0, 0, 0, 0}, 3},
      {"exactly all layers", {12, 4, 4, 4}, 12, {0, 0, 0, 0}, 0},
      {"a nodata layer counts 0", {8, kNodata, 4, 4}, 2, {6, 0, 2, 4}, 0},
      {"nothing to take sums the layers", {kNodata, kNodata, 4, kNodata}, 0, {4, 0, 4, 0}, 0},
      {"no layers", {5}, 2, {0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> levels = c.levels;
    const int f = static_cast<int>(levels.size()) - 1;
    EXPECT_DOUBLE_EQ(dynamic_glacier::TakeFromFirn(levels.data(), f, c.take, kNodata), c.deficit);
    for (int k = 0; k <= f; ++k) EXPECT_DOUBLE_EQ(levels[static_cast<size_t>(k)], c.after[static_cast<size_t>(k)]) << k;
  }
}

TEST(DynamicGlacierKernels, BothCoversTakeTheFullInputAndMeltByTheirOwnSnow) {
  struct Case {
    const char* name;
    double T;
    double P;
    double solid, liquid;                // the cell's cover before
    double glacierSolid, glacierLiquid;  // the glacier's cover before
    double solidAfter, liquidAfter, outflow;
    double glacierSolidAfter, glacierLiquidAfter, glacierOutflow, S;
  };
  const Case cases[] = {
      // Snowfall at -2 °C: no melt; both covers hold the 10 mm.
      {"snowfall", -2, 10, 0, 0, 5, 0, 10, 0, 0, 15, 0, 0, 0},
      // Rain at 3 °C: potential 12; 20 + 10 rain melts 12, holds 0.8: outflow 21.2 on each cover.
      {"rain on snow", 3, 10, 20, 0, 20, 0, 8, 0.8, 21.2, 8, 0.8, 21.2, 12},
      // The glacier's cover held no snow before the step: no melt there, rain passes beyond 0 capacity.
      {"bare glacier", 3, 10, 20, 0, 0, 0, 8, 0.8, 21.2, 0, 0, 10, 0},
      // Little snow: the melt is limited to the solid storage.
      {"melt limited", 3, 0, 20, 0, 5, 0, 8, 0.8, 11.2, 0, 0, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverInput in;
    in.inputWater = c.P;
    in.temperature = c.T;
    in.previousTotal = c.solid + c.liquid;
    in.previousGlacierTotal = c.glacierSolid + c.glacierLiquid;
    double solid = c.solid, liquid = c.liquid, glacierSolid = c.glacierSolid, glacierLiquid = c.glacierLiquid;
    const dynamic_glacier::CoverMelt melt =
        dynamic_glacier::BothCoversStep(Daily(), in, solid, liquid, glacierSolid, glacierLiquid);
    const double s = c.T < 0 ? 1 : 0;
    EXPECT_DOUBLE_EQ(melt.snowfall, s * c.P);
    EXPECT_DOUBLE_EQ(melt.rainfall, (1 - s) * c.P);
    EXPECT_NEAR(solid, c.solidAfter, 1e-12);
    EXPECT_NEAR(liquid, c.liquidAfter, 1e-12);
    EXPECT_NEAR(melt.outflow, c.outflow, 1e-12);
    EXPECT_NEAR(glacierSolid, c.glacierSolidAfter, 1e-12);
    EXPECT_NEAR(glacierLiquid, c.glacierLiquidAfter, 1e-12);
    EXPECT_NEAR(melt.glacierOutflow, c.glacierOutflow, 1e-12);
    EXPECT_NEAR(melt.glacierSnowMelt, c.S, 1e-12);
    // Each cover closes its own balance.
    EXPECT_NEAR(c.solid + c.liquid + c.P, solid + liquid + melt.outflow, 1e-12);
    EXPECT_NEAR(c.glacierSolid + c.glacierLiquid + c.P, glacierSolid + glacierLiquid + melt.glacierOutflow, 1e-12);
  }
}

TEST(DynamicGlacierKernels, IceAndFirnMeltOnlyWithoutSnowOnTheGlacier) {
  struct Case {
    const char* name;
    int method;
    double T;
    double glacierSolid;
    double S;
    double radiation;
    double debris;
    std::vector<double> firn;  // 0..f before
    double ice, firnMelt;
    std::vector<double> firnAfter;
  };
  const Case cases[] = {
      {"snow left on the glacier", 11, 3, 0.1, 0, 0, kNodata, {0, 0}, 0, 0, {0, 0}},
      {"cold", 11, 0, 0, 0, 0, kNodata, {0, 0}, 0, 0, {0, 0}},
      {"bare ice", 11, 3, 0, 0, 0, kNodata, {0, 0}, 21, 0, {0, 0}},
      {"bare ice less the snow melt", 11, 3, 0, 5, 0, kNodata, {0, 0}, 16, 0, {0, 0}},
      {"snow melt above the ice potential", 11, 3, 0, 25, 0, kNodata, {0, 0}, 0, 0, {0, 0}},
      {"debris halves the ice melt", 11, 3, 0, 0, 0, 0.5, {0, 0}, 10.5, 0, {0, 0}},
      {"debris 0 stops the ice melt", 11, 3, 0, 0, 0, 0, {0, 0}, 0, 0, {0, 0}},
      // Three layers of 4: F = 15 empties them, 12 melt from the firn and 3 from the ice (not 15 + 3).
      {"bare firn", 11, 3, 0, 0, 0, kNodata, {12, 4, 4, 4}, 3, 12, {0, 0, 0, 0}},
      {"bare firn with a nodata layer", 11, 3, 0, 0, 0, kNodata, {8, 4, kNodata, 4}, 7, 8, {0, 0, 0, 0}},
      {"firn less the snow melt", 11, 3, 0, 10, 0, kNodata, {12, 4, 4, 4}, 0, 5, {7, 0, 3, 4}},
      {"snow melt above the firn potential", 11, 3, 0, 20, 0, kNodata, {12, 4, 4, 4}, 0, 0, {12, 4, 4, 4}},
      // Radiation (method 12, 13): ice (2 + 0.02 * 200) * 3 = 18, firn (2 + 0.01 * 200) * 3 = 12.
      {"radiation ice", 12, 3, 0, 0, 200, kNodata, {0, 0}, 18, 0, {0, 0}},
      {"radiation firn", 13, 3, 0, 0, 200, kNodata, {20, 20}, 0, 12, {8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IceAndFirnInput in;
    in.temperature = c.T;
    in.glacierSolid = c.glacierSolid;
    in.S = c.S;
    in.radiation = c.radiation;
    in.debris = c.debris;
    std::vector<double> firn = c.firn;
    double ice = 0, firnMelt = 0;
    dynamic_glacier::IceAndFirnStep(Daily(c.method), in, firn.data(), static_cast<int>(firn.size()) - 1, ice, firnMelt);
    EXPECT_NEAR(ice, c.ice, 1e-12);
    EXPECT_NEAR(firnMelt, c.firnMelt, 1e-12);
    for (size_t k = 0; k < firn.size(); ++k) EXPECT_NEAR(firn[k], c.firnAfter[k], 1e-12) << k;
    // What the firn layers lost is the reported firn melt: no water is made or lost.
    double before = 0;
    for (size_t k = 1; k < c.firn.size(); ++k) before += c.firn[k] == kNodata ? 0 : c.firn[k];
    EXPECT_NEAR(before - firn[0], firnMelt, 1e-12);
  }
}

TEST(DynamicGlacierKernels, MassBalanceTakesTheTermsOfItsGrids) {
  dynamic_glacier::MassBalanceTerms t;
  // Snow 6, rain 1, snow melt leaving the glacier's snow 3, no firn melt, ice 2: +2.
  t.snowfall = 6;
  t.rainfall = 1;
  t.glacierSnowOutflow = 3;
  t.iceMelt = 2;
  t.mobileMass = 0.5;
  t.deposition = 0.25;
  t.inputMass = 1;
  t.glacierEvaporation = 0.125;
  EXPECT_DOUBLE_EQ(dynamic_glacier::MassBalanceIncrement(t), 2);
  t.slides = true;
  EXPECT_DOUBLE_EQ(dynamic_glacier::MassBalanceIncrement(t), 1.75);
  t.evaporation = true;
  EXPECT_DOUBLE_EQ(dynamic_glacier::MassBalanceIncrement(t), 1.625);
  t.firnMelt = 1.625;
  EXPECT_DOUBLE_EQ(dynamic_glacier::MassBalanceIncrement(t), 0);
}

}  // namespace
