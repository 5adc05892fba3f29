// Zones, regions and region weights of the configuration object, against hand-computed values.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/fixture_files.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace defaultini_zones_test {

namespace {

// The same value is set as the domain's nodata and written into the test grids, so a cell holding
// it counts for no zone and no region.
constexpr double kNodata = -9999;
constexpr double N = kNodata;

using Rows = std::vector<std::vector<double>>;  // rows 1..n as [0..n-1], columns likewise

// Make has to come first, since Grid and AddRegions allocate through the object it builds.
// AddRegions is optional and must precede Weights; Rank and Weights then run the code under test
// and hand back its error code, 0 meaning success.
class DefaultiniZonesTest : public testing::Test {
 protected:
  DefaultiniZonesTest()
      : dir_("defaultini_zones"), diag_(console_, "d.xml", 4), gridList_(modelobject::kGridListSize) {}

  // A configuration object over a zone grid (entry 1, named zoneFile) and an elevation model.
  void Make(const Rows& zones, double cellsize = 100, const std::string& zoneFile = "zones.asc") {
    // The old object is destroyed while the grid list it was given still holds its entries; only
    // then is the list cleared for the next object. Tests can therefore call Make repeatedly and
    // start afresh each time.
    object_.reset();
    gridList_.assign(modelobject::kGridListSize, grid_list_entry{});
    // Starts at a value other than success, so the 0 checked below must have been written by the
    // constructor.
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
    ASSERT_EQ(result, 0);
    defaultini& d = *object_;
    // The size is taken from the literal: zones needs at least one row, and the first row sets the
    // column count for all others. Both sizes must stand before any grid is made, because Grid
    // asks the object for its row count.
    d.Domain().nrows = static_cast<int32_t>(zones.size());
    d.Domain().ncols = static_cast<int32_t>(zones[0].size());
    d.Domain().cellsize = cellsize;
    d.Domain().nodata = kNodata;
    d.Domain().firstRow = 1;
    d.Domain().lastRow = d.nrows;
    // The zone grid takes entry 1 and the elevation model entry 2. The next free entry is thus 3,
    // which is where the tests expect the region grid, whether added by AddRegions or made by the
    // object.
    d.RegisterGrid(1, zoneFile, Grid(zones), nullptr, 1, "[zone_grid]", 0, 1, d.nrows);
    d.RegisterGrid(2, "dem.asc", d.NewGrid(1, d.nrows, 500), nullptr, 1, "[elevation_model]", 0, 1, d.nrows);
    d.zoneGrid = gridList_[1].grid;
    // Drops what construction and registration wrote, so that later searches in the console text
    // see messages of the ranking and weighting alone.
    console_.str("");
  }

  // A grid of the object holding values.
  double** Grid(const Rows& values) {
    // Object grids count rows and columns from 1, the literal from 0, hence the shift by one in
    // both indices: values[0][2] lands in grid[1][3].
    double** grid = object_->NewGrid(1, object_->nrows, kNodata);
    for (size_t r = 0; r < values.size(); ++r) {
      for (size_t c = 0; c < values[r].size(); ++c) grid[r + 1][c + 1] = values[r][c];
    }
    return grid;
  }

  void AddRegions(const Rows& regions) {
    object_->RegisterGrid(3, "regions.asc", Grid(regions), nullptr, 1, "regression_regions", 0, 1,
                          object_->nrows);
    // Counts the region grid just added. The weight grids add to this number: with two regions it
    // goes from 1 to 4, for two weight grids and one grid of neighbouring regions.
    object_->standardGridCount = 1;
  }

  // ThrownCode turns an error code thrown by the ranking into a return value, so a test can
  // compare it instead of being ended by it.
  int Rank() {
    return ThrownCode(console_, [&] {
      object_->RankZoneGrid(gridList_.data(), nullptr, object_->ncols, object_->nrows, object_->nodata);
    });
  }

  // Ranks the zones and makes the region weight grids with "[region_transition_distance]" body.
  int Weights(const std::string& distance) {
    WriteFile("run.ctl", "[region_transition_distance]\n" + distance);
    const int code = Rank();
    // The weights build on the ranked zones, so after a failed ranking its code is returned and
    // the weight grids are not attempted.
    if (code != 0) return code;
    return ThrownCode(console_, [&] { object_->MakeRegionWeightGrids(); });
  }

  double** Found(const std::string& identifier) {
    // An index of 0 or less means that no grid has this identifier; callers get a null pointer and
    // use it to check that a grid was not made.
    const int32_t index = object_->FindGrid(identifier, false);
    return index > 0 ? gridList_[index].grid : nullptr;
  }

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  // Declared last so that it is destroyed first: the object holds pointers to diag_ and to the
  // storage of gridList_, which have to outlive it.
  std::unique_ptr<defaultini> object_;
};

TEST_F(DefaultiniZonesTest, OneZoneWithItsAreaAndRowExtents) {
  Rows zones(3, std::vector<double>(10, N));
  zones[0][2] = zones[0][8] = 7;  // row 1: columns 3 and 9
  // 7.4 is cut to the code 7 and joins the zone of row 1. Row 2 stays nodata, so the zone has 2 +
  // 10 = 12 cells.
  for (int c = 0; c < 10; ++c) zones[2][c] = 7.4;
  Make(zones, 250);
  ASSERT_EQ(Rank(), 0) << Console();
  const defaultini& d = *object_;
  EXPECT_NE(Console().find("ranking zones from zones.asc for defaults"), std::string::npos);
  EXPECT_EQ(d.zoneCount, 1);
  EXPECT_EQ(d.highestZoneCode, 7);
  EXPECT_EQ(d.zoneLookup[7], 1);
  EXPECT_EQ(d.zoneLookup[0], 0);
  // The lookup is indexed by zone code and reaches from 0 to the highest code, here 7, which makes
  // 8 entries.
  EXPECT_EQ(d.zoneLookupStore.size(), 8u);
  EXPECT_EQ(d.zoneTable[1].zoneCode, 7);
  EXPECT_EQ(d.zoneTable[1].valueSum, 12);
  EXPECT_EQ(d.zoneTable[1].weightSum, 12);
  EXPECT_EQ(d.zoneTable[1].weightedCount, 12);
  EXPECT_EQ(d.zoneTable[1].relativeArea, 1);
  EXPECT_EQ(d.zoneTable[0].zoneCode, 0);
  EXPECT_EQ(d.zoneTable[0].valueSum, 0);
  // Entry 0 of the table is no zone; its relativeArea holds the total area in square kilometres:
  // 12 cells of 250 m x 250 m give 0.75.
  EXPECT_DOUBLE_EQ(d.zoneTable[0].relativeArea, 12 * 250.0 * 250.0 / 1000000);
  // The extent runs from the first to the last valid column and may enclose nodata: columns 4 to 8
  // of this row lie inside it.
  EXPECT_EQ(d.rowExtents[1].firstCol, 3);
  EXPECT_EQ(d.rowExtents[1].lastCol, 9);
  // A row without valid cells gets 0 and -1, so a loop from firstCol to lastCol does not run at
  // all.
  EXPECT_EQ(d.rowExtents[2].firstCol, 0);
  EXPECT_EQ(d.rowExtents[2].lastCol, -1);
  EXPECT_EQ(d.rowExtents[3].firstCol, 1);
  EXPECT_EQ(d.rowExtents[3].lastCol, 10);
}

TEST_F(DefaultiniZonesTest, ZonesInAscendingOrderKeepTheirFirstValue) {
  // Codes are cut, not rounded: 7.6, 7.2 and 7 form zone 7, 3 and 3.9 zone 3, 12 and 12.5 zone 12.
  // That gives 3, 2 and 2 of the 7 valid cells.
  Make({{12, 7.6, N, 3}, {7.2, 3.9, 12.5, 7}});
  ASSERT_EQ(Rank(), 0) << Console();
  const defaultini& d = *object_;
  ASSERT_EQ(d.zoneCount, 3);
  EXPECT_EQ(d.highestZoneCode, 12);
  // The table keeps the uncut value met first, going row by row. For zone 7 that is 7.6 from row
  // 1, while the lookup below is still indexed by the cut code 7.
  const double codes[] = {3, 7.6, 12};
  const double cells[] = {2, 3, 2};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(d.zoneTable[k].zoneCode, codes[k - 1]);
    EXPECT_EQ(d.zoneTable[k].valueSum, cells[k - 1]);
    EXPECT_DOUBLE_EQ(d.zoneTable[k].relativeArea, cells[k - 1] / 7);
  }
  EXPECT_EQ(d.zoneLookup[3], 1);
  EXPECT_EQ(d.zoneLookup[7], 2);
  EXPECT_EQ(d.zoneLookup[12], 3);
  // No cell has code 5; such gaps between the codes stay 0, which is no valid rank because ranks
  // start at 1.
  EXPECT_EQ(d.zoneLookup[5], 0);
}

TEST_F(DefaultiniZonesTest, ZoneCodesAndCounts) {
  struct Case {
    const char* what;
    std::vector<double> values;
    int code;
    std::string message;
  };
  const std::string invalid = "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!\n";
  // Both limits, 0 and 32767, are allowed. Cutting turns -0.5 into 0, which passes with a warning,
  // whereas -2 stays negative and is refused like 32768.
  const Case cases[] = {
      {"lowest and highest code", {0, 32767}, 0, ""},
      {"-0.5 has code 0", {-0.5, 5}, 0,
       "zone grid zones.asc: the code -0.5 in row 1, col 1 is not a whole number and is used as 0 (1 cell(s)"},
      {"above the highest code", {1, 32768}, 3, invalid},
      {"negative code", {-2, 1}, 3, invalid},
      {"nodata only", {N, N}, 7, "all cells in the zone grid zones.asc are NODATA!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make({c.values});
    EXPECT_EQ(Rank(), c.code);
    // An empty message is found at position 0 of any text, so the case without an expected message
    // passes this check.
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    if (c.code == 0) {
      // In both accepted cases the lowest code is 0, so it gets rank 1. Without a cell of code 0
      // this entry would be 0, as in the first test.
      EXPECT_EQ(object_->zoneLookup[0], 1);
    } else {
      EXPECT_EQ(object_->zoneTable, nullptr);
    }
  }

  for (int zones : {16000, 16001}) {
    std::vector<double> values(zones);
    // Descending even codes, so the ranking has to sort them and leave gaps in the lookup. For
    // 16001 zones the highest code is 32002, still below 32767, so the number of zones alone
    // causes the refusal.
    for (int i = 0; i < zones; ++i) values[i] = 2 * (zones - i);
    Make({values});
    if (zones == 16000) {
      ASSERT_EQ(Rank(), 0);
      EXPECT_EQ(object_->zoneCount, 16000);
      EXPECT_EQ(object_->highestZoneCode, 32000);
      EXPECT_EQ(object_->zoneTable[16000].zoneCode, 32000);
      EXPECT_EQ(object_->zoneLookup[2], 1);
    } else {
      EXPECT_EQ(Rank(), 4);
      EXPECT_NE(Console().find("too much zones in zones.asc, (max. 16000)!\n"), std::string::npos);
    }
  }
}

TEST_F(DefaultiniZonesTest, TwoRegionsShareTheTransitionDistance) {
  // g = 1000 m / 100 m = 10 cells; region 1 in columns 1..10, region 2 in 11..30.
  std::vector<double> zones(30, 1);
  std::vector<double> regions(30, 2);
  // c counts from 0, so this fills columns 1 to 10 of the grid.
  for (int c = 0; c < 10; ++c) regions[c] = 1;
  Make({zones, zones});
  AddRegions({regions, regions});
  ASSERT_EQ(Weights("1000\n"), 0) << Console();
  const defaultini& d = *object_;
  EXPECT_EQ(d.transitionDistance, 1000);
  EXPECT_EQ(d.regionCount, 2);
  EXPECT_EQ(d.largestRegionCode, 2);
  EXPECT_EQ(d.regionLookup[1], 1);
  EXPECT_EQ(d.regionLookup[2], 2);
  EXPECT_EQ(d.regionCentres[1].cellCount, 20);
  // The mean of rows 1 and 2 is 1.5 and the centre row is that mean cut to 1; likewise the mean
  // column 5.5 gives centre column 5.
  EXPECT_EQ(d.regionCentres[1].meanRow, 1.5);
  EXPECT_EQ(d.regionCentres[1].centreRow, 1);
  EXPECT_EQ(d.regionCentres[1].meanCol, 5.5);
  EXPECT_EQ(d.regionCentres[1].centreCol, 5);
  EXPECT_EQ(d.regionCentres[2].meanCol, 20.5);
  EXPECT_EQ(d.regionCentres[2].centreCol, 20);

  double** w1 = Found("regression_weights1");
  double** w2 = Found("regression_weights2");
  double** r2 = Found("regression_regions2");
  ASSERT_NE(w1, nullptr);
  ASSERT_NE(w2, nullptr);
  ASSERT_NE(r2, nullptr);
  // With two regions a cell has at most one other region, so no grid of third rank is made.
  EXPECT_EQ(Found("regression_regions3"), nullptr);
  EXPECT_EQ(Found("regression_weights3"), nullptr);
  // The own weight is 0.5 + distance / (2 x 10), with the distance in cells to the nearest cell of
  // the other region. Column 7 is 4 cells from column 11: 0.5 + 0.2 = 0.7, and the other region
  // gets the remaining 0.3. At distance 10 the own weight reaches 1, yet the other region is still
  // recorded; beyond it the entry is 0.
  const struct {
    int col;
    double own, other, otherRegion;
  } cells[] = {
      {7, 0.7, 0.3, 2},                    // the other region 4 cells away
      {10, 0.55, 0.45, 2},                 // a neighbour of the other region
      {11, 0.55, 0.45, 1}, {30, 1, 0, 0},  // the other region beyond the disc
      {1, 1, 0, 2},                        // the other region at the edge of the disc
  };
  for (const auto& c : cells) {
    for (int r = 1; r <= 2; ++r) {
      SCOPED_TRACE(c.col);
      EXPECT_DOUBLE_EQ(w1[r][c.col], c.own);
      EXPECT_DOUBLE_EQ(w2[r][c.col], c.other);
      EXPECT_EQ(r2[r][c.col], c.otherRegion);
    }
  }
  EXPECT_NE(Console().find("ranking regions from regions.asc for defaults"), std::string::npos);
  EXPECT_NE(Console().find("generating region weight grids..\n"), std::string::npos) << Console();
  // Written once under their names, then no more.
  EXPECT_TRUE(std::filesystem::exists("regions.intern.w1"));
  EXPECT_TRUE(std::filesystem::exists("regions.intern.r2"));
  EXPECT_TRUE(std::filesystem::exists("regions.intern.w2"));
  EXPECT_EQ(gridList_[object_->weightGridIndex[1]].writeMode, 0);
  EXPECT_EQ(object_->standardGridCount, 4);
}

TEST_F(DefaultiniZonesTest, ThreeRegionsWeighTheNearestCellsOfTheOtherTwo) {
  // g = 10 cells; region 1 in columns 1..10, region 2 in 11..12, region 3 in 13..30.
  std::vector<double> regions(30, 3);
  for (int c = 0; c < 12; ++c) regions[c] = c < 10 ? 1 : 2;
  Make({std::vector<double>(30, 1)});
  AddRegions({regions});
  ASSERT_EQ(Weights("1000\n"), 0) << Console();
  // The unused first element lets w be indexed by the number in the grid's name, starting at 1.
  double** w[4] = {nullptr, Found("regression_weights1"), Found("regression_weights2"),
                   Found("regression_weights3")};
  double** r2 = Found("regression_regions2");
  double** r3 = Found("regression_regions3");
  ASSERT_NE(w[3], nullptr);
  ASSERT_NE(r3, nullptr);
  // Column 9: region 2 at distance 2, region 3 at distance 4, so a0 = 8, a2 = 12, a3 = 14,
  // f = 0.9 - 0.5 cos(0.8 x 1.5707963) and k = 1/a - f/20.
  EXPECT_EQ(r2[1][9], 2);
  EXPECT_EQ(r3[1][9], 3);
  // The a values are 10 - 2, 10 + 2 and 10 + 4, and each weight is its k divided by the sum of the
  // three: about 0.08773 / (0.08773 + 0.04606 + 0.03415) = 0.5224.
  EXPECT_NEAR(w[1][1][9], 0.5223673670578554, 1e-12);
  EXPECT_NEAR(w[2][1][9], 0.2742601977944202, 1e-12);
  EXPECT_NEAR(w[3][1][9], 0.20337243514772446, 1e-12);
  // Column 30 sees only its own region; column 1 sees region 2 at the edge of the disc.
  EXPECT_EQ(w[1][1][30], 1);
  EXPECT_EQ(w[2][1][30], 0);
  EXPECT_EQ(w[3][1][30], 0);
  EXPECT_EQ(r2[1][30], 0);
  EXPECT_EQ(w[1][1][1], 1);
  EXPECT_EQ(w[2][1][1], 0);
  EXPECT_EQ(w[3][1][1], 0);
  EXPECT_EQ(r2[1][1], 2);
  // Whatever the number of regions within reach, the weights of a cell must add up to 1; the
  // tolerance allows for rounding in the sum.
  for (int c = 1; c <= 30; ++c) EXPECT_NEAR(w[1][1][c] + w[2][1][c] + w[3][1][c], 1, 1e-12) << c;
}

TEST_F(DefaultiniZonesTest, TransitionDistanceZeroBecomesOneHundredthOfAMetre) {
  std::vector<double> regions(6, 1);
  regions[3] = regions[4] = regions[5] = 2;
  Make({std::vector<double>(6, 1)}, 1);
  AddRegions({regions});
  ASSERT_EQ(Weights("0\n"), 0) << Console();
  // With cells of 1 m this distance is 0.01 cells, so even a direct neighbour, 1 cell away, lies
  // outside the disc. The border between columns 3 and 4 is therefore sharp and every cell belongs
  // wholly to its own region.
  EXPECT_EQ(object_->transitionDistance, 0.01);
  double** w1 = Found("regression_weights1");
  double** r2 = Found("regression_regions2");
  for (int c = 1; c <= 6; ++c) {
    EXPECT_EQ(w1[1][c], 1) << c;
    EXPECT_EQ(r2[1][c], 0) << c;
  }
}

TEST_F(DefaultiniZonesTest, WithoutRegionGridEveryCellIsRegionOne) {
  Make({{N, 4, 4}, {4, 4, N}}, 100, "zones.asc");
  ASSERT_EQ(Weights("500\n"), 0) << Console();
  const defaultini& d = *object_;
  EXPECT_EQ(d.regionCount, 1);
  EXPECT_EQ(d.largestRegionCode, 1);
  EXPECT_EQ(d.regionCentres[1].cellCount, 4);
  EXPECT_EQ(d.regionCentres[1].meanRow, 1.5);
  EXPECT_EQ(d.regionCentres[1].meanCol, 2);
  EXPECT_EQ(gridList_[3].identifier, "regression_regions");
  // The part of the zone file name after the last "." gives way to "intern.r1". The weight grid's
  // name is derived in the same way from this new name, which is why "intern" appears twice in it.
  EXPECT_EQ(gridList_[3].fileName, "zones.intern.r1");
  EXPECT_EQ(gridList_[4].identifier, "regression_weights1");
  EXPECT_EQ(gridList_[4].fileName, "zones.intern.intern.w1");
  // A single region has no neighbours, so nothing follows its weight grid. The count of 2 below
  // stands for the made region grid and that weight grid.
  EXPECT_FALSE(gridList_[5].fileName.has_value());
  EXPECT_EQ(d.standardGridCount, 2);
  double** regions = gridList_[3].grid;
  double** w1 = gridList_[4].grid;
  EXPECT_EQ(regions[1][1], kNodata);
  EXPECT_EQ(regions[1][2], 1);
  EXPECT_EQ(w1[1][1], 0);  // outside the row's extent nothing is written
  EXPECT_EQ(w1[1][2], 1);
  EXPECT_EQ(w1[2][1], 1);
  EXPECT_EQ(w1[2][3], 0);
  // Only the weight grid is written; the made region grid is not.
  EXPECT_TRUE(std::filesystem::exists("zones.intern.intern.w1"));
  EXPECT_FALSE(std::filesystem::exists("zones.intern.r1"));

  // Names without "." and names whose last "." belongs to a directory.
  Make({{4}}, 100, "zones");
  ASSERT_EQ(Weights("500\n"), 0) << Console();
  EXPECT_EQ(gridList_[3].fileName, "zones.intern.r1");
  EXPECT_EQ(gridList_[4].fileName, "zones.intern.intern.w1");
  // The name is cut at the last "." wherever it stands, so "2/zones" is lost here and "run"
  // remains.
  Make({{4}}, 100, "run.2/zones");
  ASSERT_EQ(Weights("500\n"), 0) << Console();
  EXPECT_EQ(gridList_[3].fileName, "run.intern.r1");
}

TEST_F(DefaultiniZonesTest, InvalidCellsInsideTheExtentsHoldNodata) {
  // Column 2 is invalid but lies within the row's extent of 1 to 4, unlike the invalid cells of
  // the previous test, which lie outside and keep 0 in the weight grid.
  Make({{1, N, 1, 1}});
  AddRegions({{1, 2, 2, 1}});
  ASSERT_EQ(Weights("300\n"), 0) << Console();
  double** regions = gridList_[3].grid;
  EXPECT_EQ(regions[1][2], kNodata);  // masked on process 0
  for (const char* identifier : {"regression_weights1", "regression_regions2", "regression_weights2"}) {
    EXPECT_EQ(Found(identifier)[1][2], kNodata) << identifier;
  }
  // Column 2 is masked, so the nearest cell of region 2 is column 3, at distance 2. With 300 m /
  // 100 m = 3 cells the weight is 0.5 + 2 / (2 x 3).
  EXPECT_DOUBLE_EQ(Found("regression_weights1")[1][1], 2 / 6.0 + 0.5);
}

TEST_F(DefaultiniZonesTest, BadRegionsEndTheRun) {
  struct Case {
    const char* what;
    std::vector<double> regions;
    std::string distance;
    int code;
    std::string message;
  };
  std::vector<double> many(31);
  // Codes 1 to 31, one region more than allowed; the case with 30 drops the last one to sit
  // exactly on the limit.
  for (int c = 0; c < 31; ++c) many[c] = c + 1;
  const Case cases[] = {
      {"region code 0",
       {1, 0, 1},
       "100\n",
       3,
       "invalid region code in regions.asc!\n (codes has to be between 1 and 32767)!\n"},
      {"nodata at a valid cell", {1, N, 1}, "100\n", 3, "invalid region code in regions.asc!"},
      {"31 regions", many, "100\n", 4, "too much zones in regions.asc, (max. 30)!\n"},
      {"30 regions", std::vector<double>(many.begin(), many.end() - 1), "100\n", 0, ""},
      {"unreadable distance",
       {1, 1, 1},
       "far\n",
       17,
       "error in control file, transition distance (if or if not using a region grid) ; defaultsnot found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every cell is in zone 1, so every region value counts as valid and the ranking succeeds; the
    // expected codes come from making the weights.
    Make({std::vector<double>(c.regions.size(), 1)});
    AddRegions({c.regions});
    EXPECT_EQ(Weights(c.distance), c.code);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    // The control file has to be closed after success and after each kind of failure.
    EXPECT_EQ(object_->controlFile, nullptr);
  }

  // A grid list without a free entry for the made region grid or for the weight grids.
  for (bool withRegions : {false, true}) {
    SCOPED_TRACE(withRegions ? "weight grids" : "region grid");
    Make({{1, 1}});
    if (withRegions) AddRegions({{1, 1}});
    // A file name marks an entry as taken. Entries 1 and 2, and 3 if regions were added, are
    // already in use, so filling up to 999 leaves no room for the next grid.
    for (int32_t index = withRegions ? 4 : 3; index <= 999; ++index) gridList_[index].fileName = "taken";
    const std::string message =
        std::string("no free grid found in memory (at position 1000)") + (withRegions ? "\n" : "\n\n");
    EXPECT_EQ(Weights("100\n"), 12);
    EXPECT_NE(Console().find(message), std::string::npos) << Console();
  }

  // The section is required also without a region grid.
  Make({{1, 1}});
  WriteFile("run.ctl", "[other]\n1\n");
  // Ranks directly, since Weights would write the very section that must be missing here.
  ASSERT_EQ(Rank(), 0);
  EXPECT_EQ(ThrownCode(console_, [&] { object_->MakeRegionWeightGrids(); }), 17);
  EXPECT_NE(Console().find("error in control file, [region_transition_distance]; (EOF)not found!"),
            std::string::npos)
      << Console();
}

TEST_F(DefaultiniZonesTest, BasinZonesAndRegionWeights) {
  CopyFixtureFiles("zones_basin");
  int32_t result = -1;
  // The only test that does without Make: the object reads its grids itself from the fixture
  // files, through the same steps as in a real run.
  object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
  ASSERT_EQ(result, 0);
  // The whole loop runs inside ThrownCode, so an error in any step ends it and shows up as the
  // code.
  const int code = ThrownCode(console_, [&] {
    bool done = false;
    while (!done) object_->DoInitStep(done);
  });
  ASSERT_EQ(code, 0) << Console();
  const defaultini& d = *object_;

  // Zones 3, 5 and 7 with 11, 12 and 6 of the 29 cells.
  ASSERT_EQ(d.zoneCount, 3);
  EXPECT_EQ(d.highestZoneCode, 7);
  const double codes[] = {3, 5, 7};
  const double cells[] = {11, 12, 6};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(d.zoneTable[k].zoneCode, codes[k - 1]);
    EXPECT_EQ(d.zoneTable[k].valueSum, cells[k - 1]);
    EXPECT_DOUBLE_EQ(d.zoneTable[k].relativeArea, cells[k - 1] / 29);
    EXPECT_EQ(d.zoneLookup[static_cast<int>(codes[k - 1])], k);
  }
  // 29 cells make 0.29 square kilometres, which means cells of 100 m.
  EXPECT_DOUBLE_EQ(d.zoneTable[0].relativeArea, 0.29);
  // Element 0 only fills the place of the unused row 0. The widths 3, 5, 7, 8 and 6 add up to the
  // 29 cells, so no row has a gap; row 6 is empty.
  const int extents[7][2] = {{0, 0}, {3, 5}, {2, 6}, {1, 7}, {1, 8}, {2, 7}, {0, -1}};
  for (int r = 1; r <= 6; ++r) {
    EXPECT_EQ(d.rowExtents[r].firstCol, extents[r][0]) << r;
    EXPECT_EQ(d.rowExtents[r].lastCol, extents[r][1]) << r;
  }

  // Region 1 west, region 2 east: 16 and 13 cells.
  ASSERT_EQ(d.regionCount, 2);
  EXPECT_EQ(d.regionCentres[1].cellCount, 16);
  EXPECT_DOUBLE_EQ(d.regionCentres[1].meanRow, 51.0 / 16);
  EXPECT_DOUBLE_EQ(d.regionCentres[1].meanCol, 45.0 / 16);
  EXPECT_EQ(d.regionCentres[1].centreRow, 3);
  // The mean 45 / 16 = 2.8125 is cut to 2; rounding would give 3.
  EXPECT_EQ(d.regionCentres[1].centreCol, 2);
  EXPECT_EQ(d.regionCentres[2].cellCount, 13);
  EXPECT_DOUBLE_EQ(d.regionCentres[2].meanRow, 45.0 / 13);
  EXPECT_EQ(d.regionCentres[2].centreRow, 3);
  EXPECT_EQ(d.regionCentres[2].meanCol, 6);
  EXPECT_EQ(d.regionCentres[2].centreCol, 6);

  // reference.py beside the fixture: g = 4 cells.
  const Rows weights = {{N, N, .75, .625, .625, N, N, N},
                        {N, .875, .75, .625, .625, .75, N, N},
                        {1, .875, .75, .625, .625, .75, .875, N},
                        {1, .875, .75, .625, .625, .75, .875, 1},
                        {N, .875, .75, .625, .625, .75, .875, N}};
  const Rows others = {{N, N, 2, 2, 1, N, N, N},
                       {N, 2, 2, 2, 1, 1, N, N},
                       {2, 2, 2, 2, 1, 1, 1, N},
                       {2, 2, 2, 2, 1, 1, 1, 1},
                       {N, 2, 2, 2, 1, 1, 1, N}};
  double** w1 = Found("regression_weights1");
  double** w2 = Found("regression_weights2");
  double** r2 = Found("regression_regions2");
  for (int r = 1; r <= 5; ++r) {
    for (int c = d.rowExtents[r].firstCol; c <= d.rowExtents[r].lastCol; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
      // Exact comparison works because the weights are 0.5 + distance / 8, which binary numbers
      // hold without error: column 4 is 1 cell from region 2 and gets 0.625, column 1 is 4 cells
      // away and gets 1.
      EXPECT_EQ(w1[r][c], weights[r - 1][c - 1]);
      EXPECT_EQ(r2[r][c], others[r - 1][c - 1]);
      if (weights[r - 1][c - 1] != N) {
        EXPECT_EQ(w2[r][c], 1 - weights[r - 1][c - 1]);
      }
    }
  }
}

}  // namespace

}  // namespace defaultini_zones_test
