// The grids derived during the initialisation: cell sizes, coordinates, slope and aspect, the
// land-use layers, and the errors of the cell sizes and of the preprocessed copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "support/console_text.h"
#include "support/fixture_files.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace defaultini_derived_test {

namespace {

// Must equal the nodata_value that TextGrid writes as literal text: grids are filled with this
// constant and compared with it after they have been read back.
constexpr double kNodata = -9999;
// Degrees per radian, for the results of std::atan: atan(0.1) = 0.0997 becomes about 5.71 degrees.
constexpr double kDegrees = 57.29577951307855;

// A text grid of rows x cols cells of size 100 at (1000, 2000) with value(r, c) in each cell.
std::string TextGrid(int32_t rows, int32_t cols, const std::function<double(int32_t, int32_t)>& value) {
  std::ostringstream out;
  // With 17 significant digits a double survives the way through text. The default of 6 would
  // round an area such as 1.000005 and break the exact comparisons.
  out.precision(17);
  out << "ncols " << cols << "\nnrows " << rows << "\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
      << "nodata_value -9999\n";
  // Row 1 is written first and is therefore the top row, while yllcorner belongs to the lower edge
  // of the last row.
  for (int32_t r = 1; r <= rows; ++r) {
    for (int32_t c = 1; c <= cols; ++c) out << value(r, c) << (c < cols ? " " : "\n");
  }
  return out.str();
}

// The model-wide sections, tables and switches; the grid sections follow.
const std::string kSections =
    "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n[output_list]\n0\n\n"
    "[coordinates]\n47.5\n8.25\n15\n-1\n\n[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n\n"
    "[model_time]\n0\n1\n1\n2000\n23\n31\n1\n2000\n\n"
    "[landuse_table]\n1 land use\n20 field 0.2 150 150 120 90 70 60 60 70 90 120 150 150 90 150 220 280 0 2 "
    "4 0 "
    "0.01 0.05 0.1 0.01 0 0.5 0.9 0 0.1 0.3 0.6 0.1 1.0 2.5\n\n"
    "[soil_table]\n1 soil type\n23 oldloam 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 50 0.01\n\n"
    "[irrigation]\n0\n\n[radiation_correction]\n0\n\n[variable_grids]\n0\n\n"
    "[region_transition_distance]\n300\n\n[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n";

// Runs a whole initialisation from files that the test has written. The fixture, not the
// configuration object, holds the grid list, so a test can look at the entries directly. Each call
// of Initialise replaces the object and clears the list, which ends the use of grid pointers taken
// before it.
class DerivedGridsTest : public testing::Test {
 protected:
  DerivedGridsTest() : dir_("defaultini_derived"), diag_(console_, "d.xml", 4) {}

  // Writes the control file with these standard-grid lines and runs every step up to lastStep;
  // returns the code thrown.
  int Initialise(const std::vector<std::string>& standardGrids, int32_t lastStep = 1000) {
    // The count line comes from the vector, so it matches the number of grid lines that follow.
    std::string text = kSections + "[standard_grids]\n" + std::to_string(standardGrids.size()) + "\n";
    for (const std::string& line : standardGrids) text += line + "\n";
    WriteFile("run.ctl", text);
    // The previous object was given a pointer into gridList_, so it goes before the entries are
    // reset.
    object_.reset();
    gridList_.assign(modelobject::kGridListSize, grid_list_entry{});
    // Without this, a message of an earlier run could satisfy a search in the console text.
    console_.str("");
    // Starts at a value other than 0, so that the check below shows that the constructor has set
    // it.
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
    EXPECT_EQ(result, 0);
    return ThrownCode(console_, [&] {
      // The loop ends when a step reports done, when initStep passes lastStep, or when a step
      // throws. After a throw initStep still tells where the run stopped, which
      // BadCellSizesEndWith66 relies on.
      bool done = false;
      while (!done && object_->initStep <= lastStep) object_->DoInitStep(done);
    });
  }

  // Index 0 means not found, which becomes a null pointer here. Rows and columns of the returned
  // grid count from 1.
  double** Grid(const std::string& identifier) {
    const int32_t index = object_->FindGrid(identifier, false);
    return index > 0 ? gridList_[index].grid : nullptr;
  }
  std::string Console() const { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  // Declared before diag_, whose constructor takes this stream.
  std::ostringstream console_;
  DiagStream diag_;
  // Declared before object_, so that it is destroyed after the object that works on its entries.
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
};

// Every case is a plane, so one slope and one aspect hold for all cells. The aspect is the compass
// direction in which the surface falls: ground that rises to the east falls to the west, 270
// degrees. A flat surface has aspect 0.
TEST_F(DerivedGridsTest, SlopeAndAspectOfTiltedPlanes) {
  struct Case {
    const char* what;
    double east;   // rise per column
    double north;  // rise per row towards row 1
    double slope;
    double aspect;
  };
  // A rise of 10 over a cell of size 100 is a gradient of 0.1. Rising 10 in both directions gives
  // sqrt(0.01 + 0.01) = sqrt(0.02), about 8.05 degrees.
  const double s1 = std::atan(0.1) * kDegrees;
  const Case cases[] = {
      {"flat", 0, 0, 0, 0},
      {"rising to the east faces west", 10, 0, s1, 270},
      {"rising to the west faces east", -10, 0, s1, 90},
      {"rising to the north faces south", 0, 10, s1, 180},
      {"rising to the south faces north", 0, -10, s1, 0},
      {"rising to the north-east faces south-west", 10, 10, std::atan(std::sqrt(0.02)) * kDegrees, 225},
      {"rising to the south-east faces north-west", 10, -10, std::atan(std::sqrt(0.02)) * kDegrees, 315},
  };
  // Every cell is valid, so the row extents cover whole rows and the loops below may read each
  // cell.
  WriteFile("zones.asc", TextGrid(5, 6, [](int32_t, int32_t) { return 1; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The factor 5 - r grows towards row 1, the northern row: with north = 10 and east = 0, row 5
    // lies at 500 and row 1 at 540.
    WriteFile("dem.asc",
              TextGrid(5, 6, [&](int32_t r, int32_t col) { return 500 + c.east * col + c.north * (5 - r); }));
    ASSERT_EQ(Initialise({}), 0) << Console();
    double** slope = Grid("slope_angle");
    double** aspect = Grid("slope_aspect");
    ASSERT_NE(slope, nullptr);
    ASSERT_NE(aspect, nullptr);
    // Interior cells from the plane, border cells filled from them.
    for (int32_t r = 1; r <= 5; ++r) {
      for (int32_t col = 1; col <= 6; ++col) {
        EXPECT_NEAR(slope[r][col], c.slope, 1e-9) << r << " " << col;
        // North has to come out as 0; a result of 360 would fail.
        EXPECT_NEAR(aspect[r][col], c.aspect, 1e-9) << r << " " << col;
      }
    }
    // The derived grids are also written to files, named after the elevation model with its
    // extension replaced.
    EXPECT_TRUE(std::filesystem::exists("dem.intern.sl"));
    EXPECT_TRUE(std::filesystem::exists("dem.intern.ex"));
  }
}

TEST_F(DerivedGridsTest, SlopeAndAspectOfABasinCellDoNotDependOnItsNeighboursOutsideTheBasin) {
  // A curved surface whose border cells take the mean of their neighbours, among them cells outside
  // the basin (column 1 and the ends of rows 1 and 5): the basin's cells get what they get when
  // every cell belongs to the basin, while the grids hold the cells of the row extents alone.
  const auto dem = [](int32_t r, int32_t c) { return 500 + 10.0 * c + 3.0 * r * r + 1.5 * r * c; };
  WriteFile("dem.asc", TextGrid(5, 6, dem));
  WriteFile("zones.asc", TextGrid(5, 6, [](int32_t, int32_t) { return 1; }));
  ASSERT_EQ(Initialise({}), 0) << Console();
  // Copies of the values, slope first and aspect second, because the second run replaces the
  // grids. The sizes 6 and 7 leave index 0 unused, so the indices match those of the grids.
  std::vector<std::vector<double>> whole[2];
  for (int32_t k = 0; k < 2; ++k) {
    double** grid = Grid(k == 0 ? "slope_angle" : "slope_aspect");
    whole[k].assign(6, std::vector<double>(7, 0.0));
    for (int32_t r = 1; r <= 5; ++r) {
      for (int32_t c = 1; c <= 6; ++c) whole[k][static_cast<size_t>(r)][static_cast<size_t>(c)] = grid[r][c];
    }
  }
  // Leaves columns 2 to 5 in rows 1 and 5 and columns 2 to 6 in rows 2 to 4, 23 cells in all.
  const auto inBasin = [](int32_t r, int32_t c) { return c > 1 && !((r == 1 || r == 5) && c == 6); };
  WriteFile("zones.asc", TextGrid(5, 6, [&](int32_t r, int32_t c) { return inBasin(r, c) ? 1 : kNodata; }));
  ASSERT_EQ(Initialise({}), 0) << Console();
  const row_extent_entry* extents = object_->rowExtents;
  ASSERT_NE(extents, nullptr);
  for (int32_t k = 0; k < 2; ++k) {
    double** grid = Grid(k == 0 ? "slope_angle" : "slope_aspect");
    EXPECT_TRUE(memory_handling::IsExtentGrid(grid));
    for (int32_t r = 1; r <= 5; ++r) {
      EXPECT_EQ(extents[r].firstCol, 2);
      EXPECT_EQ(extents[r].lastCol, r == 1 || r == 5 ? 5 : 6);
      // Cells outside the extents have no memory of their own in such a grid, so the loop must
      // stay within them.
      for (int32_t c = extents[r].firstCol; c <= extents[r].lastCol; ++c) {
        // Compared without a tolerance: a neighbour's membership of the basin must not change even
        // the last bit.
        EXPECT_EQ(grid[r][c], whole[k][static_cast<size_t>(r)][static_cast<size_t>(c)])
            << k << " " << r << " " << c;
      }
    }
  }
}

// The elevation model rises by 10 per column, which would give a slope of about 5.71 and an aspect
// of 270. The values 7 and 8 can therefore come only from the given files.
TEST_F(DerivedGridsTest, SlopeAndAspectGivenAsStandardGridsAreKept) {
  WriteFile("zones.asc", TextGrid(3, 3, [](int32_t, int32_t) { return 1; }));
  WriteFile("dem.asc", TextGrid(3, 3, [](int32_t, int32_t c) { return 10.0 * c; }));
  WriteFile("sl.asc", TextGrid(3, 3, [](int32_t, int32_t) { return 7; }));
  WriteFile("ex.asc", TextGrid(3, 3, [](int32_t, int32_t) { return 8; }));
  ASSERT_EQ(Initialise({"sl.asc slope_angle fillcode = 0", "ex.asc slope_aspect fillcode = 0"}), 0)
      << Console();
  EXPECT_EQ(Grid("slope_angle")[2][2], 7);
  EXPECT_EQ(Grid("slope_aspect")[2][2], 8);
  EXPECT_FALSE(std::filesystem::exists("dem.intern.sl"));
}

// Zone grid of 3 x 3 cells with the invalid cell (1, 3).
double Zone(int32_t r, int32_t c) {
  // The invalid cell is at the end of its row, so the extent of row 1 shrinks to columns 1 and 2.
  // An invalid cell between valid ones would remain inside the extent.
  return r == 1 && c == 3 ? kNodata : 1;
}

// The three grids are tied by area = x * y / (100 * 100), and what is missing follows from what is
// given. Sizes 50 and 300 give 1.5; x = 50 with area 2 gives y = 2 * 10000 / 50 = 400; area 4
// alone gives square cells of 100 * sqrt(4) = 200.
TEST_F(DerivedGridsTest, CellSizesFromTheGivenGrids) {
  struct Case {
    const char* what;
    // Each string serves twice: whole as the line in the control file, and up to its first space
    // as the name of the file to write. The function at the same index in values fills that file.
    std::vector<std::string> files;  // name, then its values as a function of (r, c) below
    std::vector<std::function<double(int32_t, int32_t)>> values;
    double x;  // at (2, 2)
    double y;
    double area;
  };
  const Case cases[] = {
      {"none given", {}, {}, 100, 100, 1},
      {"relative area 4 given",
       {"rca.asc RelCellArea fillcode = 0"},
       {[](int32_t, int32_t) { return 4; }},
       200,
       200,
       4},
      {"both sizes given, area made",
       {"cx.asc CellSizeX fillcode = 0", "cy.asc CellSizeY fillcode = 0"},
       {[](int32_t, int32_t) { return 50; }, [](int32_t, int32_t) { return 300; }},
       50,
       300,
       1.5},
      {"all three given and consistent",
       {"cx.asc CellSizeX fillcode = 0", "cy.asc CellSizeY fillcode = 0", "rca.asc RelCellArea fillcode = 0"},
       {[](int32_t, int32_t) { return 50; }, [](int32_t, int32_t) { return 200; },
        [](int32_t, int32_t) { return 1.000005; }},
       50,
       200,
       1.000005},
      {"x and the area given",
       {"cx.asc CellSizeX fillcode = 0", "rca.asc RelCellArea fillcode = 0"},
       {[](int32_t, int32_t) { return 50; }, [](int32_t, int32_t) { return 2; }},
       50,
       400,
       2},
      // Only one size and no area: the other direction is regular.
      {"only x given",
       {"cx.asc CellSizeX fillcode = 0"},
       {[](int32_t, int32_t) { return 50; }},
       50,
       100,
       0.5},
      {"only y given",
       {"cy.asc CellSizeY fillcode = 0"},
       {[](int32_t, int32_t) { return 150; }},
       100,
       150,
       1.5},
  };
  WriteFile("zones.asc", TextGrid(3, 3, Zone));
  WriteFile("dem.asc", TextGrid(3, 3, [](int32_t, int32_t) { return 100; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t k = 0; k < c.files.size(); ++k) {
      WriteFile(c.files[k].substr(0, c.files[k].find(' ')), TextGrid(3, 3, c.values[k]));
    }
    ASSERT_EQ(Initialise(c.files), 0) << Console();
    double** x = Grid("CellSizeX");
    double** y = Grid("CellSizeY");
    double** area = Grid("RelCellArea");
    ASSERT_NE(area, nullptr);
    EXPECT_DOUBLE_EQ(x[2][2], c.x);
    EXPECT_DOUBLE_EQ(y[2][2], c.y);
    // In the consistent case the sizes give exactly 1, and the given 1.000005 is within the
    // permitted 1e-5. It must be kept as it is, not replaced by the computed 1.
    EXPECT_DOUBLE_EQ(area[2][2], c.area);
    // The cell weights are the area grid itself, the same pointer and not a copy.
    EXPECT_EQ(object_->cellWeightGrid, area);
    // The invalid cell is nodata in all three, given ones included. A relative area made here holds
    // the cells of the row extents alone, and (1, 3) lies outside them; the sizes stay whole.
    const bool areaMade = std::none_of(c.files.begin(), c.files.end(), [](const std::string& line) {
      return line.find("RelCellArea") != std::string::npos;
    });
    EXPECT_EQ(memory_handling::IsExtentGrid(area), areaMade);
    EXPECT_FALSE(memory_handling::IsExtentGrid(x));
    EXPECT_FALSE(memory_handling::IsExtentGrid(y));
    EXPECT_EQ(x[1][3], kNodata);
    EXPECT_EQ(y[1][3], kNodata);
    // An area made here has no cell (1, 3) in memory, so only a given one may be read there.
    if (!areaMade) {
      EXPECT_EQ(area[1][3], kNodata);
    }
    EXPECT_NE(Console().find("Checking cell sizes for variable Cells..."), std::string::npos);
    // Releases the grids of this case; x, y and area must not be used after it.
    object_->DeleteModule();
  }
}

// One cell is spoiled per case. Its row 2 and column 3 differ, so a message that swapped them
// would not match.
TEST_F(DerivedGridsTest, BadCellSizesEndWith66) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<double> values;  // at (2, 3); 100 elsewhere (the area 1)
    std::string message;
  };
  // The sizes in the last case give 100 * 100 / 10000 = 1. The given 1.00002 is off by 2e-5, twice
  // the limit, whereas the 5e-6 in CellSizesFromTheGivenGrids passes.
  const Case cases[] = {
      {"x zero",
       {"cx.asc CellSizeX fillcode = 0"},
       {0},
       "cell size in x direction is zero at row 2, column 3,\nread from file cx.asc"},
      {"y zero",
       {"cy.asc CellSizeY fillcode = 0"},
       {0},
       "cell size in y direction is zero at row 2, column 3,\nread from file cy.asc"},
      {"x zero beside y",
       {"cx.asc CellSizeX fillcode = 0", "cy.asc CellSizeY fillcode = 0"},
       {0, 100},
       "cell size in x direction is zero at row 2, column 3,\nread from file cx.asc"},
      {"area off by more than 1e-5",
       {"cx.asc CellSizeX fillcode = 0", "cy.asc CellSizeY fillcode = 0", "rca.asc RelCellArea fillcode = 0"},
       {100, 100, 1.00002},
       "Cell size Y (100, from cx.asc) times\ncell size X (100, from cy.asc) \ndivided by the mean cell area "
       "is 1 "
       "and differs from \nthe relative grid cell size 1.00002 (from rca.asc) by more than 0.001%\n"},
  };
  WriteFile("zones.asc", TextGrid(3, 3, Zone));
  WriteFile("dem.asc", TextGrid(3, 3, [](int32_t, int32_t) { return 100; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t k = 0; k < c.files.size(); ++k) {
      // The value of all other cells keeps them consistent: 1 for a relative area, 100 for a size.
      const double regular = c.files[k].find("RelCellArea") != std::string::npos ? 1 : 100;
      WriteFile(c.files[k].substr(0, c.files[k].find(' ')), TextGrid(3, 3, [&](int32_t r, int32_t col) {
                  return r == 2 && col == 3 ? c.values[k] : regular;
                }));
    }
    EXPECT_EQ(Initialise(c.files), 66);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    // The step that throws does not advance the counter, so the run stands at the step that checks
    // the sizes.
    EXPECT_EQ(object_->initStep, 10);
  }
}

TEST_F(DerivedGridsTest, CoordinatesAccumulateTheCellSizesFromTheLowerLeftCorner) {
  // Widths 50, 150, 100 in every row; heights 100, 200, 100 from the top row down.
  WriteFile("zones.asc", TextGrid(3, 3, Zone));
  WriteFile("dem.asc", TextGrid(3, 3, [](int32_t, int32_t) { return 100; }));
  WriteFile("cx.asc", TextGrid(3, 3, [](int32_t, int32_t c) { return c == 1 ? 50 : c == 2 ? 150 : 100; }));
  WriteFile("cy.asc", TextGrid(3, 3, [](int32_t r, int32_t) { return r == 2 ? 200 : 100; }));
  ASSERT_EQ(Initialise({"cx.asc CellSizeX fillcode = 0", "cy.asc CellSizeY fillcode = 0"}), 0) << Console();
  double** x = Grid("CoordX");
  double** y = Grid("CoordY");
  // On one process the coordinates hold the cells of the row extents alone (row 1 ends at column
  // 2), while their sums run over the whole rows and columns.
  EXPECT_TRUE(memory_handling::IsExtentGrid(x));
  EXPECT_TRUE(memory_handling::IsExtentGrid(y));
  const row_extent_entry* extents = object_->rowExtents;
  ASSERT_NE(extents, nullptr);
  // The invalid cell (1, 3) cuts off the end of row 1.
  EXPECT_EQ(extents[1].lastCol, 2);
  // Index 0 is unused. Going east from 1000, column 2 adds the width 50 and column 3 the width
  // 150. Going up from 2000 in row 3, row 2 adds the height 100 of row 3, and row 1 adds the 200
  // of row 2. A cell's own size does not count towards its own corner.
  const double xs[4] = {0, 1000, 1050, 1200};
  const double ys[4] = {0, 2300, 2100, 2000};
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 3; ++c) {
      // Skips (1, 3), which the coordinate grids do not hold.
      if (c < extents[r].firstCol || c > extents[r].lastCol) continue;
      if (Zone(r, c) == kNodata) {
        EXPECT_EQ(x[r][c], kNodata);
        EXPECT_EQ(y[r][c], kNodata);
        continue;
      }
      EXPECT_EQ(x[r][c], xs[c]) << r << " " << c;
      EXPECT_EQ(y[r][c], ys[r]) << r << " " << c;
    }
  }
  // Regular cells: the lower-left corners.
  WriteFile("zones.asc", TextGrid(3, 4, [](int32_t, int32_t) { return 1; }));
  WriteFile("dem.asc", TextGrid(3, 4, [](int32_t, int32_t) { return 100; }));
  ASSERT_EQ(Initialise({}), 0) << Console();
  // Fetched again, since the second run has replaced the object and its grids.
  x = Grid("CoordX");
  y = Grid("CoordY");
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 4; ++c) {
      // Column 4 starts at 1000 + 3 * 100 = 1300, and row 1 at 2000 + 2 * 100 = 2200.
      EXPECT_EQ(x[r][c], 1000 + (c - 1) * 100.0);
      EXPECT_EQ(y[r][c], 2000 + (3 - r) * 100.0);
    }
  }
  EXPECT_TRUE(std::filesystem::exists("zones.intern.cx"));
  EXPECT_TRUE(std::filesystem::exists("zones.intern.cy"));
  EXPECT_TRUE(std::filesystem::exists("zones.intern.rca"));
  EXPECT_DOUBLE_EQ(object_->maximumElevation, 100);
  // A missing ice grid is only reported; the run has still ended with code 0.
  EXPECT_NE(Console().find("ice-grid not found in memory (at position "), std::string::npos);
}

// Runs the same domain first without and then with a land-use grid. The file alb.asc is named but
// not written: readcode = 0 makes the albedo grid from its default value.
TEST_F(DerivedGridsTest, LanduseLayers) {
  WriteFile("zones.asc", TextGrid(2, 2, [](int32_t, int32_t) { return 1; }));
  WriteFile("dem.asc", TextGrid(2, 2, [](int32_t r, int32_t c) { return 10.0 * r + c; }));
  // Code 20 is the only land use in the table of kSections. The first run does not name this file.
  WriteFile("lu.asc", TextGrid(2, 2, [](int32_t, int32_t) { return 20; }));

  // Without a land-use grid there is no layer grid array.
  ASSERT_EQ(Initialise({}), 0) << Console();
  EXPECT_TRUE(object_->landuseLayerGrids.empty());
  EXPECT_EQ(object_->landuseLayerCount, 0);
  EXPECT_EQ(Console().find("generateMultiLayerParameterGrids..."), std::string::npos);
  // The highest cell is (2, 2) with 10 * 2 + 2 = 22.
  EXPECT_DOUBLE_EQ(object_->maximumElevation, 22);

  // One layer: the land-use grid becomes "landuse1", and its parameter grids are made.
  ASSERT_EQ(Initialise({"lu.asc landuse fillcode = 0",
                        "alb.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2"}),
            0)
      << Console();
  // The array counts layers from 1, so one layer needs two elements. Element 0 holds the same
  // pointer as element 1, not a second grid.
  ASSERT_EQ(object_->landuseLayerGrids.size(), 2u);
  EXPECT_EQ(object_->landuseLayerGrids[1], object_->landuseLayerGrids[0]);
  EXPECT_EQ(object_->landuseLayerCount, 1);
  // The entry has been renamed, so the old identifier leads nowhere; with several layers "landuse"
  // stays in the list.
  EXPECT_EQ(object_->FindGrid("landuse", false), 0);
  EXPECT_EQ(Grid("landuse1")[1][1], 1);  // code 20 at position 1
  EXPECT_NE(Console().find("generateMultiLayerParameterGrids..."), std::string::npos) << Console();
  // One of the parameter grids made per layer, with the layer number at the end of its name.
  EXPECT_GT(object_->FindGrid("root_depth1", false), 0);
}

TEST_F(DerivedGridsTest, MultilayerLanduseMakesOneCodeGridPerLayer) {
  // The fixture brings its own run.ctl. Initialise would overwrite it with kSections, so this test
  // constructs the object and runs the steps itself.
  CopyFixtureFiles("derived_basin");
  int32_t result = -1;
  gridList_.assign(modelobject::kGridListSize, grid_list_entry{});
  object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
  ASSERT_EQ(ThrownCode(console_,
                       [&] {
                         bool done = false;
                         while (!done) object_->DoInitStep(done);
                       }),
            0)
      << Console();
  ASSERT_EQ(object_->landuseLayerCount, 2);
  double** landuse = Grid("landuse");
  double** layer1 = Grid("landuse1");
  double** layer2 = Grid("landuse2");
  ASSERT_NE(layer2, nullptr);
  // A layer grid is not read from a file, so its identifier stands in as the file name.
  EXPECT_EQ(gridList_[object_->FindGrid("landuse1", false)].fileName, "landuse1");
  // The layer grids hold the cells of the row extents alone, one row's cells right behind the last
  // of the row before; the basin has rows narrower than the grid.
  EXPECT_TRUE(memory_handling::IsExtentGrid(layer1));
  EXPECT_TRUE(memory_handling::IsExtentGrid(layer2));
  const row_extent_entry* extents = object_->rowExtents;
  ASSERT_NE(extents, nullptr);
  int32_t narrowRows = 0;
  // Counts the rows whose extent leaves out some of the 10 columns. Without such a row the check
  // of the memory layout below would also pass for a grid of whole rows.
  for (int32_t r = 1; r <= 9; ++r) narrowRows += extents[r].firstCol > 1 || extents[r].lastCol < 10;
  EXPECT_GT(narrowRows, 0);
  for (int32_t r = 2; r <= 9; ++r) {
    // A row without cells has lastCol below firstCol and no address to compare, so pairs with such
    // a row are left out.
    if (extents[r].lastCol < extents[r].firstCol || extents[r - 1].lastCol < extents[r - 1].firstCol) continue;
    EXPECT_EQ(&layer2[r][extents[r].firstCol], &layer2[r - 1][extents[r - 1].lastCol] + 1) << "row " << r;
  }
  // Multilayer code 8 (position 1) has the layers 20, 21; code 2 (position 2) 21, 20; land uses 20
  // and 21 are at positions 1 and 2.
  int32_t checked = 0;
  for (int32_t r = 1; r <= 9; ++r) {
    for (int32_t c = extents[r].firstCol; c <= extents[r].lastCol; ++c) {
      // Cells outside the basin can still lie between the first and last valid cell of a row; they
      // hold nodata in both layers.
      if (object_->zoneGrid[r][c] == kNodata) {
        EXPECT_EQ(layer1[r][c], kNodata) << r << " " << c;
        EXPECT_EQ(layer2[r][c], kNodata) << r << " " << c;
        continue;
      }
      // The land-use grid holds table positions by now, not codes. Position 1 gives layers 1 and
      // 2, position 2 gives layers 2 and 1.
      EXPECT_EQ(layer1[r][c], landuse[r][c] == 1 ? 1 : 2) << r << " " << c;
      EXPECT_EQ(layer2[r][c], landuse[r][c] == 1 ? 2 : 1) << r << " " << c;
      ++checked;
    }
  }
  // The exact count of basin cells makes sure that the loop has compared them all and not skipped
  // some.
  EXPECT_EQ(checked, 73);
  object_->DeleteModule();
}

TEST_F(DerivedGridsTest, UnopenableCopyEndsWith28) {
  WriteFile("zones.asc", TextGrid(2, 2, [](int32_t, int32_t) { return 1; }));
  WriteFile("dem.asc", TextGrid(2, 2, [](int32_t, int32_t) { return 1; }));
  // Stops as soon as initStep has passed 0, at which point the preprocessed copy of the control
  // file exists.
  ASSERT_EQ(Initialise({}, 0), 0) << Console();
  ASSERT_TRUE(std::filesystem::exists("run.ctl.intern"));
  // Removed between two steps, so that the next step finds no copy to open.
  std::filesystem::remove("run.ctl.intern");
  bool done = false;
  EXPECT_EQ(ThrownCode(console_, [&] { object_->DoInitStep(done); }), 28);
  EXPECT_NE(Console().find("error opening run.ctl.intern"), std::string::npos) << Console();
  // The exception leaves the step before it could report the end of the initialisation.
  EXPECT_FALSE(done);
}

}  // namespace

}  // namespace defaultini_derived_test
