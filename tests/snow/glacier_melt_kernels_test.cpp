// The melt of a glacier cell of fixed extent without a model: a table of hand-computed cases of the
// temperature-index and the radiation method (Hock 1999: M = (MF / spd + a I)(T - T0)), the water
// and tracer that such a cell gives its subbasin's glacier storages, and the permafrost thaw of
// Stefan's solution over 30 snow-free days at 1, 24 and 96 steps a day.
#include "snow/glacier_melt_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "snow/snow_step_kernels.h"

namespace glacier_melt_kernels_test {

namespace {

using glacier_melt::GlacierCellInput;
using glacier_melt::GlacierMeltParameters;

constexpr double kNodata = -9999;

// Daily, T0 0, degree-day factors of snow, ice and firn 4, 7 and 5.
GlacierMeltParameters DailyTemperatureIndex() {
  GlacierMeltParameters p;
  p.method = glacier_melt::kTemperatureIndex;
  p.T0 = 0;
  p.T0R = 0.5;
  p.transzone = 1;
  p.CWH = 0;
  p.DDFsnow = 4;
  p.DDFice = 7;
  p.DDFfirn = 5;
  p.stepsPerDay = 1;
  p.nodata = kNodata;
  return p;
}

TEST(GlacierMeltKernels, TemperatureIndexMeltsSnowFirstThenIceOrFirn) {
  struct Case {
    const char* name;
    double code;
    double snow;    // solid snow of the cell before the step (mm)
    double debris;  // nodata: no debris value
    double snowMelt, iceMelt, firnMelt;
  };
  const Case cases[] = {
      {"ice under 5 mm of snow", 1, 5, kNodata, 5, 16, 0},
      {"ice under 20 mm of snow", 1, 20, kNodata, 12, 0, 0},
      {"firn under 5 mm of snow", 2, 5, kNodata, 5, 0, 10},
      {"bare ice", 1, 0, kNodata, 0, 21, 0},
      {"bare ice under debris 0.5", 1, 0, 0.5, 0, 10.5, 0},
      {"bare ice, debris nodata", 1, 0, kNodata, 0, 21, 0},
      {"bare ice under debris 0", 1, 0, 0, 0, 0, 0},
      {"bare firn under debris 0", 2, 0, 0, 0, 0, 15},
      {"a fraction 0.5 without a code", 0.5, 0, kNodata, 0, 0, 0},
      {"snow melt above the debris-reduced ice potential", 1, 10, 0.2, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlacierCellInput in;
    in.temperature = 3;
    in.code = c.code;
    in.debris = c.debris;
    in.previousTotal = c.snow;
    double solid = c.snow;
    double liquid = 0;
    const auto melt = glacier_melt::GlacierCellStep(DailyTemperatureIndex(), in, solid, liquid);
    EXPECT_DOUBLE_EQ(melt.snowMelt, c.snowMelt);
    EXPECT_DOUBLE_EQ(melt.iceMelt, c.iceMelt);
    EXPECT_DOUBLE_EQ(melt.firnMelt, c.firnMelt);
    EXPECT_DOUBLE_EQ(solid, c.snow - c.snowMelt);
    // No holding capacity: the melt leaves the cover.
    EXPECT_DOUBLE_EQ(melt.outflow, c.snowMelt);
    EXPECT_DOUBLE_EQ(melt.meltOutflow, c.snowMelt);
  }
}

TEST(GlacierMeltKernels, ColdStepsAndFreshSnowMeltNoIce) {
  GlacierMeltParameters p = DailyTemperatureIndex();
  GlacierCellInput in;
  in.code = 1;
  in.inputWater = 10;
  // At -1 °C all input is snow, and nothing melts.
  in.temperature = -1;
  double solid = 0;
  double liquid = 0;
  auto melt = glacier_melt::GlacierCellStep(p, in, solid, liquid);
  EXPECT_DOUBLE_EQ(melt.snowfall, 10);
  EXPECT_DOUBLE_EQ(melt.rainfall, 0);
  EXPECT_DOUBLE_EQ(solid, 10);
  EXPECT_EQ(melt.iceMelt, 0);
  // At 0.5 °C half of it is snow; the fresh snow on the bare ice of the step before does not melt
  // (no storage before the step) and keeps the ice from melting.
  in.temperature = 0.5;
  solid = 0;
  melt = glacier_melt::GlacierCellStep(p, in, solid, liquid);
  EXPECT_DOUBLE_EQ(melt.snowfall, 5);
  EXPECT_DOUBLE_EQ(melt.rainfall, 5);
  EXPECT_DOUBLE_EQ(solid, 5);
  EXPECT_EQ(melt.snowMelt, 0);
  EXPECT_EQ(melt.iceMelt, 0);
  EXPECT_DOUBLE_EQ(melt.outflow, 5);  // the rain
  EXPECT_EQ(melt.meltOutflow, 0);
}

// Hourly, MF 2, Aice 0.0008, Asnow 0.0005, Ieff 400, 4 °C, bare:
// ice (2/24 + 0.0008 * 400) * 4 = 1.613333, firn (2/24 + 0.0005 * 400) * 4 = 1.133333.
TEST(GlacierMeltKernels, RadiationMethodMeltsByMeltFactorAndRadiation) {
  GlacierMeltParameters p = DailyTemperatureIndex();
  p.method = glacier_melt::kRadiationIndex;
  p.stepsPerDay = 24;
  p.MF = 2;
  p.iceRadiationFactor = 0.0008;
  p.snowRadiationFactor = 0.0005;
  GlacierCellInput in;
  in.temperature = 4;
  in.radiation = 400;
  double solid = 0;
  double liquid = 0;
  in.code = 1;
  EXPECT_NEAR(glacier_melt::GlacierCellStep(p, in, solid, liquid).iceMelt, 1.6133333333333333, 1e-12);
  in.code = 2;
  EXPECT_NEAR(glacier_melt::GlacierCellStep(p, in, solid, liquid).firnMelt, 1.1333333333333333, 1e-12);
  // Snow on the ice melts by the snow's factor: 10 mm melt 1.133333 and cover the ice.
  in.code = 1;
  in.previousTotal = 10;
  solid = 10;
  const auto melt = glacier_melt::GlacierCellStep(p, in, solid, liquid);
  EXPECT_NEAR(melt.snowMelt, 1.1333333333333333, 1e-12);
  EXPECT_EQ(melt.iceMelt, 0);
}

// What a glacier cell of fixed extent gives the glacier storages of its subbasin: the ice's and the
// firn's melt, and the outflow of the cell's snow cover with its load (concentration x mm), which
// seeps through the firn on a firn cell and runs off the ice as the snow on the ice elsewhere.
TEST(GlacierMeltKernels, FixedGlacierRoutesTheSnowCoversOutflowIntoTheStorages) {
  struct Case {
    const char* name;
    double code, outflow, iceMelt, firnMelt, concentration;
    glacier_melt::StorageInflows water, load;
  };
  const Case cases[] = {
      {"rain and melt off the snow on the ice", 1, 3, 0, 0, 0.5, {0, 0, 3}, {0, 0, 1.5}},
      {"bare ice melts, its rain runs off", 1, 2, 5, 0, 0.25, {5, 0, 2}, {0, 0, 0.5}},
      {"the snow's outflow seeps through the firn", 2, 3, 0, 4, 0.5, {0, 7, 0}, {0, 1.5, 0}},
      {"a fraction without a code has no firn", 0.5, 3, 0, 0, 2, {0, 0, 3}, {0, 0, 6}},
      {"a code of neither ice nor firn", 3, 1.5, 0, 0, 1, {0, 0, 1.5}, {0, 0, 1.5}},
      {"nothing leaves a cold cover", 1, 0, 0, 0, 1, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto water = glacier_melt::FixedGlacierInflows(c.code, c.outflow, c.iceMelt, c.firnMelt);
    EXPECT_DOUBLE_EQ(water.ice, c.water.ice);
    EXPECT_DOUBLE_EQ(water.firn, c.water.firn);
    EXPECT_DOUBLE_EQ(water.snow, c.water.snow);
    const auto load = glacier_melt::FixedGlacierLoads(c.code, c.outflow, c.concentration);
    EXPECT_DOUBLE_EQ(load.ice, c.load.ice);
    EXPECT_DOUBLE_EQ(load.firn, c.load.firn);
    EXPECT_DOUBLE_EQ(load.snow, c.load.snow);
  }
}

// A whole glacier cell of fixed extent over a wet week of hourly steps (snow, rain on snow, melt down
// to the bare glacier, rain on it): its input water and the melt of the ice or firn are what its snow
// cover holds at the end and what the storages took, and a tracer at 2 mg/l in the input water is
// what the cover holds and the storages took (the ice and the firn hold none).
TEST(GlacierMeltKernels, FixedGlacierCellKeepsItsWaterAndTracer) {
  GlacierMeltParameters p = DailyTemperatureIndex();
  p.stepsPerDay = 24;
  p.CWH = 0.1;
  constexpr double kInflow = 2;
  for (const double code : {1.0, 2.0}) {
    SCOPED_TRACE(code);
    double solid = 0, liquid = 0, stored = 0;
    double input = 0, melted = 0;
    glacier_melt::StorageInflows water, load;
    for (int step = 0; step < 24 * 7; ++step) {
      GlacierCellInput in;
      in.code = code;
      in.inputWater = step % 5 == 0 ? 2.5 : 0;
      in.temperature = step < 48 ? -2 : (step % 24) / 2.0 - 1;
      in.previousTotal = solid + liquid;
      stored = snow_step::TracerBeforeSnow(stored, false, 1, solid + liquid, in.inputWater, kInflow);
      const auto melt = glacier_melt::GlacierCellStep(p, in, solid, liquid);
      const double concentration =
          snow_step::TracerAfterSnow(stored, false, 0, melt.outflow, melt.outflow + solid + liquid);
      const auto w = glacier_melt::FixedGlacierInflows(code, melt.outflow, melt.iceMelt, melt.firnMelt);
      const auto l = glacier_melt::FixedGlacierLoads(code, melt.outflow, concentration);
      water.ice += w.ice, water.firn += w.firn, water.snow += w.snow;
      load.ice += l.ice, load.firn += l.firn, load.snow += l.snow;
      input += in.inputWater;
      melted += melt.iceMelt + melt.firnMelt;
    }
    const double taken = water.ice + water.firn + water.snow;
    // The cover melted away and the glacier beneath with it; rain ran off.
    EXPECT_GT(melted, 10);
    EXPECT_GT(taken - melted, 10);
    EXPECT_NEAR(input + melted, solid + liquid + taken, 1e-12);
    EXPECT_EQ(load.ice, 0);
    EXPECT_NEAR(kInflow * input, stored + load.firn + load.snow, 1e-12);
    // The snow's outflow goes where the melt of the glacier beneath it goes.
    EXPECT_EQ(code == 2 ? water.snow + load.snow : water.firn + load.firn, 0);
  }
}

// alpha = sqrt(2 k T 86400 / (Lf rho_w w)) for k 1.8 W/(m K), T 10 K, Lf 3.34e5 J/kg, w 0.3; after 30
// snow-free days the thaw depth is Stefan's sqrt(2 k T t / (Lf rho_w w)) = 0.9650168 m, whatever the
// number of steps a day, and it lowers the root depth of the land use (1.5 m in every step) to it.
TEST(GlacierMeltKernels, PermafrostFollowsStefansSolution) {
  const double alpha = std::sqrt(2 * 1.8 * 10 * 86400 / (3.34e5 * 1000 * 0.3));
  EXPECT_NEAR(alpha, 0.1761872, 1e-7);
  const double stefan = std::sqrt(2 * 1.8 * 10 * 30 * 86400 / (3.34e5 * 1000 * 0.3));
  EXPECT_NEAR(stefan, 0.9650168, 1e-7);
  for (const int stepsPerDay : {1, 24, 96}) {
    SCOPED_TRACE(stepsPerDay);
    snow_step::PermafrostRule rule;
    rule.maxSnowFreeEquivalent = 1;
    rule.minSnowAgeRefreeze = 2;
    rule.stepsPerDay = stepsPerDay;
    double freeDays = 0, coverDays = 0, thaw = 0, root = 1.5;
    for (int n = 0; n < 30 * stepsPerDay; ++n) {
      root = 1.5;  // the land use's root depth of the step, which the thaw depth limits
      snow_step::PermafrostStep(rule, 0, alpha, freeDays, coverDays, thaw, root);
    }
    EXPECT_NEAR(thaw, stefan, 1e-9);
    EXPECT_NEAR(root, stefan, 1e-9);
    // Snow for Min_Snow_Age_Refreeze days refreezes: thaw and root depth 0.
    for (int n = 0; n < 2 * stepsPerDay; ++n) {
      root = 1.5;
      snow_step::PermafrostStep(rule, 20, alpha, freeDays, coverDays, thaw, root);
    }
    EXPECT_EQ(thaw, 0);
    EXPECT_EQ(freeDays, 0);
    EXPECT_EQ(root, 0);
  }
}

}  // namespace

}  // namespace glacier_melt_kernels_test
