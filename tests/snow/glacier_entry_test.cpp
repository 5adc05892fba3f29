// A glacier and its elevation bands without a model: the volume-area relation, the volume of a
// year's mass balance, the bands and the cells entered into them, the fraction per application and
// the change of a band's cells with its caps. Values computed by hand.
#include "snow/glacier_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/glacier_list_target.h"
#include "support/fuzz_corpus.h"

namespace {

glacier_entry Glacier(double lowest, double highest, int32_t bands, int32_t extraWeight = 0) {
  glacier_entry glacier;
  glacier.lowestElevation = lowest;
  glacier.highestElevation = highest;
  glacier.bandCount = bands;
  glacier.extraWeightBand0 = extraWeight;
  glacier.BuildBands();
  return glacier;
}

TEST(GlacierEntry, StartsWithTheDefaults) {
  const glacier_entry g;
  EXPECT_EQ(g.code, 0);
  EXPECT_EQ(g.cellSize, 100);
  EXPECT_EQ(g.VAscaling, 28.5);
  EXPECT_EQ(g.VAexponent, 1.36);
  EXPECT_EQ(g.bandCount, 1);
  EXPECT_EQ(g.extraWeightBand0, 0);
  EXPECT_EQ(g.lowestElevation, 10000);
  EXPECT_EQ(g.highestElevation, -10000);
  EXPECT_EQ(g.cellCount, 0);
  EXPECT_EQ(g.area + g.volume + g.oldArea + g.oldVolume + g.lostMassBalance + g.addedMassBalance, 0);
  EXPECT_TRUE(g.bands.empty());
}

// V = c A^gamma with c 28.5 and gamma 1.36: 2 km² hold 73.155276 km² m, and back; at or below
// c 0.0543^gamma = 0.542216 the area is 0.0543 km² and the volume that smallest one.
TEST(GlacierEntry, AreaFromVolumeFollowsTheVolumeAreaRelation) {
  const double two = 28.5 * std::pow(2.0, 1.36);
  const double smallest = 28.5 * std::pow(0.0543, 1.36);
  EXPECT_NEAR(two, 73.155276, 1e-6);
  EXPECT_NEAR(smallest, 0.542216, 1e-6);
  struct Case {
    const char* name;
    double area, volume;
    double newArea, newVolume, oldArea, oldVolume;
  };
  const Case cases[] = {
      {"2 km² back from its volume", 0.5, two, 2, two, 0, 0},
      {"no volume yet: taken from the area", 2, 0, 2, two, 2, two},
      {"no volume and no area: the smallest", 0, 0, 0.0543, smallest, 0, smallest},
      {"just above the smallest", 1, smallest * 1.000001, std::pow(smallest * 1.000001 / 28.5, 1 / 1.36),
       smallest * 1.000001, 0, 0},
      {"at the smallest", 1, smallest, 0.0543, smallest, 0, 0},
      {"below the smallest", 1, 0.1, 0.0543, smallest, 0, 0},
      {"a negative volume", 1, -3, 0.0543, smallest, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glacier_entry g;
    g.area = c.area;
    g.volume = c.volume;
    EXPECT_NEAR(g.AreaFromVolume(), c.newArea, 1e-12);
    EXPECT_NEAR(g.area, c.newArea, 1e-12);
    EXPECT_NEAR(g.volume, c.newVolume, 1e-12);
    EXPECT_NEAR(g.oldArea, c.oldArea, 1e-12);
    EXPECT_NEAR(g.oldVolume, c.oldVolume, 1e-12);
  }
}

TEST(GlacierEntry, MassBalanceTurnsIntoIceVolume) {
  // 1000 mm over 1 km² of glacier: 1 m of water, 1 / 0.85 m of ice.
  EXPECT_NEAR(GlacierVolumeChange(1000, 0, 1, 1000), 1 / 0.85, 1e-12);
  EXPECT_NEAR(GlacierVolumeChange(-200, 300, 0.5, 100), -500 / 0.85 * 0.5 / 1000 * 0.01, 1e-15);
  EXPECT_EQ(GlacierVolumeChange(700, 700, 1, 100), 0);
}

TEST(GlacierEntry, BandsSplitTheElevationRangeEvenly) {
  EXPECT_TRUE(Glacier(1000, 1200, 0).bands.empty());
  EXPECT_TRUE(Glacier(1000, 1200, -2).bands.empty());
  const glacier_entry g = Glacier(1000, 1300, 3);
  ASSERT_EQ(g.bands.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(g.bands[k].lowerElevation, 1000 + 100 * k);
    EXPECT_DOUBLE_EQ(g.bands[k].upperElevation, 1100 + 100 * k);
    EXPECT_DOUBLE_EQ(g.bands[k].width, 100);
    EXPECT_EQ(g.bands[k].cellCount, 0);
  }
}

TEST(GlacierEntry, CellsEnterTheBandOfTheirElevation) {
  struct Case {
    const char* name;
    double lowest, highest;
    double elevation;
    int band;  // -1: no band
  };
  const Case cases[] = {
      {"lower limit of band 0", 1000, 1200, 1000, 0},
      {"just below band 1", 1000, 1200, 1099.999, 0},
      {"lower limit of band 1", 1000, 1200, 1100, 1},
      {"the highest elevation", 1000, 1200, 1200, 1},
      {"above the glacier", 1000, 1200, 1500, 1},
      {"below the glacier", 1000, 1200, 800, 0},
      // An update without new cells leaves the range of one cell: bands of width 0.
      {"width 0, at the elevation", 1000, 1000, 1000, 0},
      {"width 0, above", 1000, 1000, 1000.5, 1},
      {"width 0, below", 1000, 1000, 999, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glacier_entry g = Glacier(c.lowest, c.highest, 2);
    double fraction = 0.5, code = 3;
    g.AddCellToBand(&fraction, &code, c.elevation);
    EXPECT_EQ(g.bandCellCount, 1);
    for (int k = 0; k < 2; ++k) {
      const elevation_band_entry& band = g.bands[k];
      ASSERT_EQ(band.cellCount, k == c.band ? 1 : 0) << k;
      ASSERT_EQ(band.fractionCells.size(), static_cast<size_t>(band.cellCount));
      if (k == c.band) {
        EXPECT_EQ(band.fractionCells[0], &fraction);
        EXPECT_EQ(band.codeCells[0], &code);
        EXPECT_EQ(band.changeable[0], 0);
      }
    }
  }
  // Without bands a cell is not entered.
  glacier_entry none = Glacier(1000, 1200, 0);
  double fraction = 0.5, code = 3;
  none.AddCellToBand(&fraction, &code, 1100);
  EXPECT_EQ(none.bandCellCount, 0);
}

// Two bands, w0 1: band 0 is changed four times and band 1 once per pass sequence; with 10 and 5
// changeable cells and 9 cells to add, F = 9 / (2 * 10 + 1 * 5 + 1 * 2 * 10) = 0.2.
TEST(GlacierEntry, FractionPerIterationSpreadsTheChangeOverThePasses) {
  glacier_entry g = Glacier(1000, 1200, 2, 1);
  std::vector<double> fractions(18, 0.1), codes(18, 3);
  fractions[15] = 1;  // full: cannot grow
  fractions[16] = 1;
  fractions[17] = 0;  // empty: may grow, but not shrink
  for (int j = 0; j < 18; ++j) {
    const double elevation = j < 10 || j >= 15 ? 1050 : 1150;
    g.AddCellToBand(&fractions[j], &codes[j], elevation);
  }
  fractions[17] = 1;  // now full too
  g.cellsToChange = 9;
  int64_t changeable = 0;
  EXPECT_NEAR(g.FractionPerIteration(&changeable), 0.2, 1e-12);
  EXPECT_EQ(changeable, 15);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(g.bands[0].changeable[10 + j], 1) << j;
  // The pass sequence of the area change: band 0 four times, band 1 once; nothing capped.
  double remainder = 0;
  for (int k = 1; k <= 2; ++k) {
    for (int l = 0; l < k; ++l) {
      for (int repeat = 0; repeat <= (l == 0 ? g.extraWeightBand0 : 0); ++repeat) {
        remainder += g.bands[l].ChangeCells(0.2);
      }
    }
  }
  EXPECT_NEAR(remainder, 0, 1e-12);
  double added = 0;
  for (int j = 0; j < 15; ++j) added += fractions[j] - 0.1;
  EXPECT_NEAR(added, 9, 1e-5);
  EXPECT_NEAR(fractions[0], 0.9, 1e-12);
  EXPECT_NEAR(fractions[12], 0.3, 1e-12);
  // Flags stay set: shrinking now, the full cells stay out although they could shrink.
  g.cellsToChange = -1;
  EXPECT_NEAR(g.FractionPerIteration(&changeable), -1.0 / 45, 1e-12);
  EXPECT_EQ(changeable, 15);
  // No changeable cell at all: 0.
  glacier_entry empty = Glacier(1000, 1200, 2, 1);
  empty.cellsToChange = 4;
  EXPECT_EQ(empty.FractionPerIteration(&changeable), 0);
  EXPECT_EQ(changeable, 0);
}

TEST(GlacierEntry, ChangeCellsCapsAndSpreadsTheRest) {
  struct Case {
    const char* name;
    std::vector<double> fractions, codes;
    double x;
    std::vector<double> fractionsAfter, codesAfter;
    double remainder;
    bool errorLine;
  };
  const Case cases[] = {
      {"nothing capped", {0.1, 0.5}, {3, 3}, 0.2, {0.3, 0.7}, {3, 3}, 0, false},
      // 0.9 takes 0.1 and the other cell the rest: 0.4 placed in two iterations.
      {"capped at 1", {0.9, 0.5}, {3, 3}, 0.2, {1, 0.8}, {3, 3}, 0, false},
      // The leaving cell gives its 0.1 (b - c), the other the remaining 0.3.
      {"leaving the glacier", {0.1, 0.5}, {3, 3}, -0.2, {0, 0.2}, {kLeftGlacierCode, 3}, 0, false},
      {"a cell without a code is not touched", {0.1, 0.5}, {-1, 3}, 0.2, {0.1, 0.9}, {-1, 3}, 0, false},
      // 2.3 to add, room for 2.28: five iterations, 0.02 left and the line written.
      {"five iterations", {0.24, 0.27, 0.54, 0.79, 0.88}, {3, 3, 3, 3, 3}, 0.46, {1, 1, 1, 1, 1}, {3, 3, 3, 3, 3},
       0.02, true},
      {"no cells", {}, {}, 0.3, {}, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    elevation_band_entry band;
    std::vector<double> fractions = c.fractions, codes = c.codes;
    for (size_t j = 0; j < fractions.size(); ++j) band.Add(&fractions[j], &codes[j]);
    testing::internal::CaptureStderr();
    const double remainder = band.ChangeCells(c.x);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(remainder, c.remainder, 1e-12);
    for (size_t j = 0; j < fractions.size(); ++j) {
      EXPECT_NEAR(fractions[j], c.fractionsAfter[j], 1e-12) << j;
      EXPECT_EQ(codes[j], c.codesAfter[j]) << j;
    }
    EXPECT_EQ(error, c.errorLine ? "error: could not remove or add the required number of cells for the glacier\n" : "");
  }
}

// What the set-up refuses in "GlacierCodes" (on cells of the catchment) and in the parameters of
// "[ice_firn]": a code cut to a whole number would merge two glaciers, no band would leave every
// glacier at its extent, a negative weight would turn growth into shrinkage.
TEST(GlacierEntry, CodesAndParametersThatCannotBeUsedAreNamed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double code;
    const char* expected;
  } codes[] = {{3, nullptr},    {1e9, nullptr},     {0, nullptr},
               {-1, nullptr},   {-9999, nullptr},   {nan, nullptr},  // no glacier: not checked
               {3.5, "a whole glacier code"},       {1e9 + 1, "a glacier code of at most 1000000000"},
               {3e10, "a glacier code of at most 1000000000"}};
  for (const auto& c : codes) {
    const char* problem = GlacierCodeProblem(c.code);
    EXPECT_EQ(std::string(problem ? problem : "-"), std::string(c.expected ? c.expected : "-")) << c.code;
  }
  const struct {
    double scaling, exponent;
    int32_t bands, extra;
    const char* expected;
  } parameters[] = {{28.5, 1.36, 5, 0, nullptr},
                    {28.5, 1.36, 1000, 3, nullptr},
                    {0, 1.36, 5, 0, "VAscaling above 0"},
                    {nan, 1.36, 5, 0, "VAscaling above 0"},
                    {28.5, -1.36, 5, 0, "VAexponent above 0"},
                    {28.5, 1.36, 0, 0, "numElevBands from 1 to 1000"},
                    {28.5, 1.36, 1001, 0, "numElevBands from 1 to 1000"},
                    {28.5, 1.36, 5, -1, "extraWeightFactorBand0 of 0 or more"}};
  for (const auto& c : parameters) {
    const char* problem = GlacierParameterProblem(c.scaling, c.exponent, c.bands, c.extra);
    EXPECT_EQ(std::string(problem ? problem : "-"), std::string(c.expected ? c.expected : "-"))
        << c.scaling << " " << c.exponent << " " << c.bands << " " << c.extra;
  }
}

// The list keeps the order in which codes were first met; a new glacier copies the prototype with its
// code and subbasin. Counted cells of 0.01 km²: 0.5, 0.25 and 1 of glacier, 0.0175 km², the range
// widened by the cells free of firn only (2400 is under firn). Its volume 28.5 x 0.0175^1.36 lies
// below that of 0.0543 km²: the old area and volume are the smallest ones. A glacier of no area is
// set up with 0.01 km².
TEST(GlacierEntry, TheListEntersEachCodeOnceAndSetsUpItsVolume) {
  glacier_list list;
  glacier_entry prototype;
  prototype.bandCount = 2;
  list.Enter(7, 2, prototype).CountCell(0.5, 2500, true, 0.01, -9999);
  list.Enter(3, 2, prototype).CountCell(-9999, 2000, true, 0.01, -9999);
  list.Enter(7, 2, prototype).CountCell(0.25, 2700, true, 0.01, -9999);
  list.Enter(7, 2, prototype).CountCell(1, 2400, false, 0.01, -9999);
  ASSERT_EQ(list.glaciers.size(), 2u);
  EXPECT_EQ(list.Position(7), 0);
  EXPECT_EQ(list.Position(3), 1);
  EXPECT_EQ(list.Position(4), -1);
  EXPECT_EQ(list.Position(1e12), -1);
  glacier_entry& g = list.glaciers[0];
  EXPECT_EQ(g.code, 7);
  EXPECT_EQ(g.subbasinCode, 2);
  EXPECT_EQ(g.cellCount, 3);
  EXPECT_NEAR(g.area, 0.0175, 1e-15);
  EXPECT_EQ(g.lowestElevation, 2500);
  EXPECT_EQ(g.highestElevation, 2700);
  EXPECT_EQ(list.glaciers[1].area, 0);
  g.SetUpVolume(0.01);
  EXPECT_NEAR(g.area, 0.0175, 1e-15);
  EXPECT_NEAR(g.volume, 28.5 * std::pow(0.0175, 1.36), 1e-12);
  EXPECT_NEAR(g.oldVolume, 28.5 * std::pow(0.0543, 1.36), 1e-12);
  EXPECT_EQ(g.oldArea, glacier_entry::kSmallestArea);
  ASSERT_EQ(g.bands.size(), 2u);
  EXPECT_EQ(g.bands[1].lowerElevation, 2600);
  list.glaciers[1].SetUpVolume(0.01);
  EXPECT_EQ(list.glaciers[1].area, 0.01);
}

// One sequence of passes changes band 0 (1 + extraWeightBand0) x nb times and band k nb - k times:
// two bands, weight 1, 0.1 per application: the low cell gains 0.4, the high one 0.1.
TEST(GlacierEntry, OneSequenceOfPassesWeightsTheLowestBand) {
  glacier_entry g = Glacier(1000, 1200, 2, 1);
  double low = 0.2, high = 0.2, code = 3;
  double lowCode = 3;
  g.AddCellToBand(&low, &lowCode, 1050);
  g.AddCellToBand(&high, &code, 1150);
  EXPECT_NEAR(g.ChangeBandsOnce(0.1), 0, 1e-12);
  EXPECT_NEAR(low, 0.6, 1e-12);
  EXPECT_NEAR(high, 0.3, 1e-12);
}

// Every input of the fuzz target's corpus is set up and changed, or refused with 80 or 84.
TEST(GlacierListFuzzing, CorpusReplays) {
  GlacierListTarget target;
  ReplayFuzzCorpus(
      "glacier_fuzz_corpus", {80, 84},
      [&](const uint8_t* data, size_t size) {
        testing::internal::CaptureStderr();  // the band's line on a change that cannot be placed
        const int code = target.Read(data, size);
        testing::internal::GetCapturedStderr();
        return code;
      },
      2);
}

}  // namespace
