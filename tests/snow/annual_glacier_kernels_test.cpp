// The annual glacier update of one cell without a model: snow above the threshold into the glacier
// part (a cell of g 0.25 with 1400 mm moves 400, and its glacier part gains 1200), the firn ageing
// and a new glacier cell (r 0.25, 1400 mm: 1000 stay outside, 2600 become firn and mass balance).
#include "snow/annual_glacier_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using annual_glacier::CellSnow;

CellSnow Pack(double solid, double liquid, double glacierSolid = 0, double glacierLiquid = 0) {
  CellSnow s;
  s.solid = solid;
  s.liquid = liquid;
  s.total = solid + liquid;
  s.glacierSolid = glacierSolid;
  s.glacierLiquid = glacierLiquid;
  s.glacierTotal = glacierSolid + glacierLiquid;
  return s;
}

TEST(AnnualGlacierKernels, SnowAboveTheThresholdMovesIntoTheGlacierPart) {
  struct Case {
    const char* name;
    double g;
    CellSnow before;
    double moved;
    CellSnow after;
  };
  const Case cases[] = {
      // 400 of 1400 (a tenth liquid) leave; the glacier part, a third of the outside, gains 1200.
      {"g 0.25, 1400 mm", 0.25, Pack(1260, 140, 10, 0), 400, Pack(900, 100, 1090, 120)},
      {"g 0.5: the same depth", 0.5, Pack(1500, 0), 500, Pack(1000, 0, 500, 0)},
      {"exactly the threshold", 0.25, Pack(1000, 0), 0, Pack(1000, 0)},
      {"below the threshold", 0.25, Pack(600, 50), 0, Pack(600, 50)},
      {"g 1: nothing outside to move", 1, Pack(1500, 0), 0, Pack(1500, 0)},
      {"g 0: no glacier part", 0, Pack(1500, 0), 0, Pack(1500, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellSnow s = c.before;
    EXPECT_NEAR(annual_glacier::MoveSnowIntoGlacier(s, c.g, 1000), c.moved, 1e-12);
    EXPECT_NEAR(s.total, c.after.total, 1e-9);
    EXPECT_NEAR(s.liquid, c.after.liquid, 1e-9);
    EXPECT_NEAR(s.solid, c.after.solid, 1e-9);
    EXPECT_NEAR(s.glacierTotal, c.after.glacierTotal, 1e-9);
    EXPECT_NEAR(s.glacierLiquid, c.after.glacierLiquid, 1e-9);
    EXPECT_NEAR(s.glacierSolid, c.after.glacierSolid, 1e-9);
    // The cell keeps its water: (1 - g) outside plus g on the glacier part.
    const double g = c.g;
    EXPECT_NEAR((1 - g) * s.total + g * s.glacierTotal, (1 - g) * c.before.total + g * c.before.glacierTotal,
                1e-9);
  }
}

TEST(AnnualGlacierKernels, FirnAgesByOneLevel) {
  struct Case {
    const char* name;
    std::vector<double> before;  // levels 0..f
    double glacierSnow;
    std::vector<double> after;
  };
  const Case cases[] = {
      {"three levels: the oldest is dropped", {60, 10, 20, 30}, 5, {35, 5, 10, 20}},
      {"one level: replaced", {40, 40}, 7, {7, 7}},
      {"no snow left", {3, 1, 2}, 0, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> levels = c.before;
    CellSnow s = Pack(3, 0, c.glacierSnow * 0.9, c.glacierSnow * 0.1);
    EXPECT_NEAR(annual_glacier::AgeFirn(levels.data(), static_cast<int32_t>(levels.size()) - 1, s), c.after[0],
                1e-12);
    for (size_t k = 0; k < levels.size(); ++k) EXPECT_NEAR(levels[k], c.after[k], 1e-12) << k;
    EXPECT_EQ(s.glacierTotal + s.glacierLiquid + s.glacierSolid, 0);
    EXPECT_EQ(s.total, 3);
  }
}

TEST(AnnualGlacierKernels, ADeepPackStartsAGlacierCell) {
  // r 0.25, 1400 mm (a tenth liquid): 1000 stay outside; the glacier part takes 1400 + 400 * 3 = 2600,
  // which becomes firn level 1, the firn total and the cell's mass balance.
  std::vector<double> levels = {50, 20, 20, 10};
  CellSnow s = Pack(1260, 140);
  EXPECT_NEAR(annual_glacier::StartGlacierCell(levels.data(), 3, s, 0.25, 1000), 2600, 1e-9);
  EXPECT_NEAR(levels[0], 2600, 1e-9);
  EXPECT_NEAR(levels[1], 2600, 1e-9);
  EXPECT_EQ(levels[2], 0);
  EXPECT_EQ(levels[3], 0);
  EXPECT_NEAR(s.total, 1000, 1e-9);
  EXPECT_NEAR(s.liquid, 100, 1e-9);
  EXPECT_NEAR(s.solid, 900, 1e-9);
  EXPECT_EQ(s.glacierTotal + s.glacierLiquid + s.glacierSolid, 0);
  // The cell's water is kept: 0.75 * 1000 + 0.25 * 2600 = 1400.
  EXPECT_NEAR(0.75 * s.total + 0.25 * levels[0], 1400, 1e-9);
}

TEST(AnnualGlacierKernels, TheSnowOutsideKeepsItsWaterWhenTheGlacierPartChanges) {
  struct Case {
    const char* name;
    double before, after;  // glacier fractions
    CellSnow snow;
    CellSnow expected;
    double taken;  // mm over the new glacier part
  };
  const Case cases[] = {
      // 0.5 of the cell held 300 mm; 0.75 of it holds the same 150 mm of the cell.
      {"shrinks from 0.5 to 0.25", 0.5, 0.25, Pack(270, 30), Pack(180, 20), 0},
      {"leaves the cell", 0.4, 0, Pack(270, 30), Pack(162, 18), 0},
      // The quarter of the cell that the glacier part covers held 75 mm of the cell, 150 over its 0.5.
      {"grows from 0.25 to 0.5", 0.25, 0.5, Pack(270, 30), Pack(270, 30), 150},
      {"covers the whole cell", 0.8, 1, Pack(270, 30), Pack(0, 0), 60},
      {"gives back part of a whole cell (no snow outside it)", 1, 0.6, Pack(40, 10), Pack(0, 0), 0},
      {"unchanged", 0.3, 0.3, Pack(270, 30), Pack(270, 30), 0},
      {"nodata before, no glacier after", -9999, 0, Pack(270, 30), Pack(270, 30), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellSnow s = c.snow;
    EXPECT_NEAR(annual_glacier::KeepSnowOutsideGlacier(s, c.before, c.after), c.taken, 1e-9);
    EXPECT_NEAR(s.total, c.expected.total, 1e-9);
    EXPECT_NEAR(s.liquid, c.expected.liquid, 1e-9);
    EXPECT_NEAR(s.solid, c.expected.solid, 1e-9);
    // The cell's snow outside the glacier before is there after, outside it or in the glacier part.
    if (c.before < 1) {
      const double before = std::max(c.before, 0.0);
      EXPECT_NEAR((1 - c.after) * s.total + c.after * c.taken, (1 - before) * c.snow.total, 1e-9);
    }
  }
}

// The tracer of a cell's snow as the update moves it, for the moves above (1 mg/l: the load is the
// water; other concentrations: by hand). A load tracer keeps the cell's load, cover x its share plus
// the glacier part's, to 1e-12; an evaporating one mixes into the glacier part by water.
TEST(AnnualGlacierKernels, TheCoverTracerFollowsItsSnowIntoTheGlacierPart) {
  struct Case {
    const char* name;
    annual_glacier::CoverMove move;  // cover water, outside before, after, moved, glacier water
    double cover, glacier;           // before
    double expectedCover, expectedGlacier;
  };
  const Case cases[] = {
      // g 0.25, 1400 mm: 400 mm over the part outside (300 over the cell) go into the glacier part.
      {"snow above the threshold", {1400, 0.75, 0.75, 300, 80}, 1400, 80, 1000, 380},
      {"the same at 2 mg/l", {1400, 0.75, 0.75, 300, 80}, 2800, 160, 2000, 760},
      // A new cell (r 0.25): 1000 mm stay outside over 0.75 of the cell, 650 mm of the cell's go in.
      {"new glacier cell", {1400, 1, 0.75, 650, 0}, 1400, 0, 1000, 650},
      // A glacier part growing from 0.2 to 0.5 takes the snow of 0.3 of the cell, 100 mm deep.
      {"growing part", {100, 0.8, 0.5, 30, 40}, 100, 40, 100, 70},
      {"growing to the whole cell", {100, 0.4, 0, 40, 40}, 100, 40, 0, 80},
      // A shrinking part (0.5 to 0.2) leaves the load to the larger part outside: 50 over 0.8.
      {"shrinking part", {100, 0.5, 0.8, 0, 40}, 100, 40, 62.5, 40},
      {"load without water goes with a vanishing part", {0, 0.3, 0, 0, 10}, 5, 10, 0, 11.5},
      {"a whole glacier cell's cover has no area", {50, 0, 0, 0, 10}, 7, 10, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double cover = c.cover;
    double glacier = c.glacier;
    annual_glacier::MoveCoverTracer(cover, glacier, false, c.move);
    EXPECT_NEAR(cover, c.expectedCover, 1e-12 * c.cover);
    EXPECT_NEAR(glacier, c.expectedGlacier, 1e-12 * (c.cover + c.glacier));
    const double before = c.cover * c.move.outsideBefore + c.glacier;
    EXPECT_NEAR(cover * c.move.outsideAfter + glacier, before, 1e-12 * before);
  }
  // Evaporating: the cover keeps 1.5 mg/l; the glacier part's 80 mm at 3 mg/l take 300 mm at 1.5.
  double cover = 1.5;
  double glacier = 3;
  annual_glacier::MoveCoverTracer(cover, glacier, true, {1400, 0.75, 0.75, 300, 80});
  EXPECT_EQ(cover, 1.5);
  EXPECT_NEAR(glacier, (80 * 3 + 300 * 1.5) / 380.0, 1e-15);
}

}  // namespace

