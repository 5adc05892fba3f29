#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "support/console_text.h"
#include "support/layer_grid_basin.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace defaultini_layergrids_test {

namespace {

using layer_grid_basin::Basin;
using layer_grid_basin::kNodata;

const char* const kPlainTables =
    "[multilayer_landuse]\n"
    "2 multilayer land uses\n"
    "1 grass { Landuse_Layers = 1, -9999; }\n"
    "2 crop_under_meadow { Landuse_Layers = 3, 1; }\n"
    "[landuse_table]\n"
    "3 land uses\n"
    "3 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4; Z0 = 0.02 0.1; VCF = 0.6 0.9;\n"
    "  RootDepth = 0.3 0.6; AltDep = 0.025 -0.025; }\n"
    "5 forest 0.15 85 85 85 85 85 85 85 85 85 85 85 85 105 166 258 350 1 5 5 1 0.5 1 1 0.5 0.9 0.9 0.9 0.9 "
    "0.4 1 1 0.4 1.5 4.0\n"
    "7 crop { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  JulDays = 1 5 9 366; Albedo = 0.1 0.2 0.3 0.1; rsc = 50 60 70 50; LAI = 0 2 5 0;\n"
    "  Z0 = 0 0.2 0.5 0; VCF = 0.2 1.4 0.8 0.2; RootDepth = 0 0.4 0.8 0; AltDep = 0 0 0 0;\n"
    "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3; }\n";

// Layer-1 positions: meadow, forest and crop in turn; the cell (2, 3) has no land use.
double Layer1(int32_t r, int32_t c) {
  if (r == 2 && c == 3) return kNodata;
  return (r * 3 + c) % 3 + 1;
}
// Layer-2 positions: crop below meadow cells in the left half, none elsewhere.
double Layer2(int32_t r, int32_t c) {
  return c <= 5 && Layer1(r, c) == 1 ? 3 : kNodata;
}

class LayerGridTest : public testing::Test {
 protected:
  LayerGridTest() : dir_("layer_grids"), diag_(console_, "d.xml", 4) {}

  std::unique_ptr<Basin> Make(const std::string& tables, const std::vector<Basin::CellValue>& layers) {
    return std::make_unique<Basin>(1, 0, &diag_, tables, layers);
  }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

// The parameter grids of every layer hold the lookups of the cell's entry at the date, limited as
// the daily update (or, for the start values, the set-up) limits them; cells without a land use hold
// nodata.
testing::AssertionResult GridsMatchLookups(Basin& b, int64_t day, int64_t month, int64_t year,
                                           bool start = false) {
  defaultini& o = b.Object();
  int64_t wrong = 0;
  std::string first;
  auto check = [&](const char* what, int32_t r, int32_t c, int32_t n, double got, double want) {
    if (std::abs(got - want) <= 1e-12) return;
    if (wrong++ == 0) {
      first = std::string(what) + std::to_string(n) + " at (" + std::to_string(r) + ", " + std::to_string(c) +
              ") is " + std::to_string(got) + ", expected " + std::to_string(want);
    }
  };
  b.ForOwnCells([&](int32_t r, int32_t c) {
    const double z = layer_grid_basin::Elevation(r, c);
    for (int32_t n = 1; n <= o.landuseLayerCount; ++n) {
      const double position = o.landuseLayerGrids[n][r][c];
      auto grid = [&](const char* word) { return b.Grid(word + std::to_string(n))[r][c]; };
      if (position == kNodata) {
        for (const char* word : {"leaf_area_index", "root_depth", "vegetation_coverage_degree",
                                 "SurfaceCanopyResistance", "RoughnessLength"})
          check(word, r, c, n, grid(word), kNodata);
        if (n == 1) check("albedo", r, c, n, b.Grid("albedo")[r][c], kNodata);
        continue;
      }
      const landuse_table_entry& e = o.landuseTable[static_cast<int32_t>(position)];
      const int32_t jd = calendar::DayOfYear(day, month, year);
      check("leaf_area_index", r, c, n, grid("leaf_area_index"),
            std::max(e.GetLeafAreaIndexJD(nullptr, jd, n, r, c, z), 0.0));
      check("root_depth", r, c, n, grid("root_depth"),
            std::max(e.GetRootDepthJD(nullptr, jd, n, r, c, z), 0.01));
      check("vegetation_coverage_degree", r, c, n, grid("vegetation_coverage_degree"),
            std::clamp(e.GetVegetationCoverageJD(nullptr, jd, n, r, c, z), 0.0, 1.0));
      check("SurfaceCanopyResistance", r, c, n, grid("SurfaceCanopyResistance"),
            e.GetCanopyResistance(nullptr, day, month, year, n, r, c, z));
      check("SurfaceIntercepResistance", r, c, n, grid("SurfaceIntercepResistance"),
            e.GetInterceptionResistance(nullptr, day, month, year, n, r, c, z));
      const double z0 = e.GetRoughnessLengthJD(nullptr, jd, n, r, c, z);
      check("RoughnessLength", r, c, n, grid("RoughnessLength"), z0 <= 0 || (start && z0 < 0.01) ? 0.01 : z0);
      if (n == 1) {
        check("albedo", r, c, n, b.Grid("albedo")[r][c], e.GetAlbedoJD(nullptr, jd, n, r, c, z));
        check("SurfaceEvaporationResistance", r, c, n, b.Grid("SurfaceEvaporationResistance")[r][c],
              e.GetEvaporationResistance(nullptr, day, month, year, n, r, c, z));
      }
    }
  });
  if (wrong == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong << " values differ on " << day << "." << month << "." << year
                                     << "; first: " << first;
}

// Ten days of hourly steps from 28.12.1999 (data stamped at the start of the hour): the grids
// change at the 23:00 step only, and then hold the lookups of that day; before the first of them,
// those of the day before the start (27.12.), as in a run that went on through the start.
void RunTenHourlyDays(Basin& b, std::vector<std::string>& failures) {
  defaultini& o = b.Object();
  int64_t day = 28;
  int64_t month = 12;
  int64_t year = 1999;
  for (int32_t d = 0; d < 10; ++d) {
    for (int64_t hour = 0; hour < 24; ++hour) {
      o.UpdateLanduseParameters(ModelDate{year, month, day, hour, 0}, 60);
      if (hour == 12) {
        // Between the midnights the grids keep the values of the last one (or of the start).
        const int64_t previousDay = d == 0 ? 27 : (day == 1 ? 31 : day - 1);
        const int64_t previousMonth = d == 0 ? 12 : (day == 1 ? 12 : month);
        const int64_t previousYear = d == 0 ? 1999 : (day == 1 ? 1999 : year);
        auto result = GridsMatchLookups(b, previousDay, previousMonth, previousYear, d == 0);
        if (!result) failures.push_back(std::string("noon: ") + result.message());
      }
    }
    auto result = GridsMatchLookups(b, day, month, year);
    if (!result) failures.push_back(result.message());
    if (++day > calendar::DaysInMonth(month, year)) {
      day = 1;
      month = month % 12 + 1;
      if (month == 1) ++year;
    }
  }
}

TEST_F(LayerGridTest, HourlyStepsWriteTheLookupsOfEachDayAtMidnight) {
  auto b = Make(kPlainTables, {Layer1});
  defaultini& o = b->Object();
  b->SetStart(28, 12, 1999);
  ASSERT_EQ(ThrownCode(console_, [&] { o.generateMultiLayerParameterGrids(1); }), 0) << Console();
  // The start values are those of the day before the start, which the 23:00 step of that day
  // would have set.
  ASSERT_TRUE(GridsMatchLookups(*b, 27, 12, 1999, true));
  // Meadow at (4, 3), 455 m: fixpoints 101 (LAI 1) and 249 (LAI 4); 27.12. is day -5 of the
  // segment from -116 to 101.
  ASSERT_EQ(Layer1(4, 3), 1);
  EXPECT_NEAR(b->Grid("leaf_area_index1")[4][3], (106.0 * 4 + 111.0 * 1) / 217.0, 1e-12);
  // Crop limits: Z0 0 becomes 0.01, VCF 1.4 is cut to 1, RootDepth 0 becomes 0.01.
  ASSERT_EQ(Layer1(1, 2), 3);
  EXPECT_EQ(b->Grid("RoughnessLength1")[1][2], 0.01);

  std::vector<std::string> failures;
  RunTenHourlyDays(*b, failures);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures; first: " << failures[0];
  // Meadow counts every step (no balance start); the crop from its fixpoint 2 (5.1., the 23:00
  // step) on: that step and the 24 of 6.1.
  EXPECT_EQ(b->Grid("VegetationDuration1")[4][3], 240);
  EXPECT_EQ(b->Grid("VegetationStart1")[1][2], 5);
  EXPECT_EQ(b->Grid("VegetationStop1")[1][2], -1);
  EXPECT_EQ(b->Grid("VegetationDuration1")[1][2], 25);
  EXPECT_EQ(b->Grid("VegetationStart1")[2][3], kNodata);
}

// The resistances of the old monthly format follow the month lengths of the date's year: in a leap
// year the days from 1 March on fall on other dates than their days of the year in a common year.
TEST_F(LayerGridTest, MonthlyResistancesOfALeapYearFollowTheDate) {
  std::string tables = kPlainTables;
  const std::string flat = "85 85 85 85 85 85 85 85 85 85 85 85";
  tables.replace(tables.find(flat), flat.size(), "10 20 30 40 50 60 70 80 90 100 110 120");
  auto b = Make(tables, {Layer1});
  defaultini& o = b->Object();
  b->SetStart(27, 2, 2000);
  ASSERT_EQ(ThrownCode(console_, [&] { o.generateMultiLayerParameterGrids(1); }), 0) << Console();
  EXPECT_TRUE(GridsMatchLookups(*b, 26, 2, 2000, true));
  struct Date {
    int64_t day, month;
  };
  for (const Date& d : {Date{27, 2}, Date{28, 2}, Date{29, 2}, Date{1, 3}, Date{2, 3}, Date{15, 3}}) {
    o.UpdateLanduseParameters(ModelDate{2000, d.month, d.day, 23, 0}, 60);
    EXPECT_TRUE(GridsMatchLookups(*b, d.day, d.month, 2000));
  }
  // Forest at (1, 1): the March value on 15 March, and on 29 February 14 of the 29 days from the
  // February value (20) towards it (30).
  ASSERT_EQ(Layer1(1, 1), 2);
  EXPECT_EQ(b->Grid("SurfaceCanopyResistance1")[1][1], 30);
  o.UpdateLanduseParameters(ModelDate{2000, 2, 29, 23, 0}, 60);
  EXPECT_NEAR(b->Grid("SurfaceCanopyResistance1")[1][1], 20 + 10 * 14.0 / 29, 1e-12);
}

TEST_F(LayerGridTest, SecondLayerGetsItsGridsWhereItHasALanduse) {
  auto b = Make(kPlainTables, {Layer1, Layer2});
  defaultini& o = b->Object();
  b->SetStart(28, 12, 1999);
  ASSERT_EQ(ThrownCode(console_, [&] { o.generateMultiLayerParameterGrids(2); }), 0) << Console();
  for (const char* word : {"root_depth", "vegetation_coverage_degree", "leaf_area_index",
                           "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength",
                           "VegetationStart", "VegetationStop", "VegetationDuration"}) {
    EXPECT_NE(b->Grid(word + std::string("2")), nullptr) << word;
  }
  EXPECT_EQ(b->Grid("leaf_area_index3"), nullptr);
  std::vector<std::string> failures;
  RunTenHourlyDays(*b, failures);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures; first: " << failures[0];
  // (1, 1): forest in layer 1, nothing in layer 2; (1, 3): meadow over crop.
  ASSERT_EQ(Layer2(1, 1), kNodata);
  EXPECT_EQ(b->Grid("leaf_area_index2")[1][1], kNodata);
  EXPECT_GT(b->Grid("leaf_area_index1")[1][1], 0);
  ASSERT_EQ(Layer2(1, 3), 3);
  EXPECT_EQ(b->Grid("VegetationDuration2")[1][3], 25);
  EXPECT_EQ(b->Grid("VegetationDuration1")[1][3], 240);
}

// The layer grids made here hold the cells of the basin's row extents alone, one row's cells right
// behind the last of the row before, and every loop finds in them the lookups of its cells; a layer
// grid found in the grid list keeps whole rows, with nodata outside the extents.
TEST_F(LayerGridTest, MadeLayerGridsHoldOnlyTheCellsOfTheRowExtents) {
  auto b = Make(kPlainTables, {Layer1, Layer2});
  defaultini& o = b->Object();
  b->SetStart(28, 12, 1999);
  double** given = b->process.NewGrid([](int32_t, int32_t) { return 123.0; });
  b->process.Register(7, "leaf_area_index2", given);  // behind the grids of the basin
  ASSERT_EQ(ThrownCode(console_, [&] { o.generateMultiLayerParameterGrids(2); }), 0) << Console();
  ASSERT_EQ(b->Grid("leaf_area_index2"), given);
  ASSERT_NE(o.rowExtents, nullptr);
  int32_t narrowRows = 0;
  for (int32_t r = 1; r <= layer_grid_basin::kRows; ++r)
    narrowRows += o.rowExtents[r].firstCol > 1 || o.rowExtents[r].lastCol < layer_grid_basin::kCols;
  ASSERT_GT(narrowRows, 0) << "the basin needs rows narrower than the grid";

  for (const char* word : {"root_depth", "vegetation_coverage_degree", "leaf_area_index",
                           "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength",
                           "VegetationStart", "VegetationStop", "VegetationDuration"}) {
    for (int32_t n = 1; n <= 2; ++n) {
      const std::string name = word + std::to_string(n);
      double** grid = b->Grid(name);
      ASSERT_NE(grid, nullptr) << name;
      if (grid == given) {
        EXPECT_FALSE(memory_handling::IsExtentGrid(grid)) << name;
        for (int32_t r = 1; r <= layer_grid_basin::kRows; ++r) {
          for (int32_t c = 1; c <= layer_grid_basin::kCols; ++c) {
            if (c < o.rowExtents[r].firstCol || c > o.rowExtents[r].lastCol) {
              EXPECT_EQ(grid[r][c], kNodata) << name << " at (" << r << ", " << c << ")";
            }
          }
        }
        continue;
      }
      EXPECT_TRUE(memory_handling::IsExtentGrid(grid)) << name;
      for (int32_t r = 2; r <= layer_grid_basin::kRows; ++r) {
        EXPECT_EQ(&grid[r][o.rowExtents[r].firstCol], &grid[r - 1][o.rowExtents[r - 1].lastCol] + 1)
            << name << " row " << r;
      }
    }
  }
  // The evaporation resistance made here, which its readers take at the basin's cells alone, too.
  double** resistance = b->Grid("SurfaceEvaporationResistance");
  ASSERT_NE(resistance, nullptr);
  EXPECT_TRUE(memory_handling::IsExtentGrid(resistance));
  for (int32_t r = 2; r <= layer_grid_basin::kRows; ++r) {
    EXPECT_EQ(&resistance[r][o.rowExtents[r].firstCol], &resistance[r - 1][o.rowExtents[r - 1].lastCol] + 1)
        << "row " << r;
  }
  std::vector<std::string> failures;
  RunTenHourlyDays(*b, failures);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures; first: " << failures[0];
}

TEST_F(LayerGridTest, VegetationRequestsAreRaisedOnTheTableDays) {
  auto b = Make(kPlainTables, {Layer1});
  defaultini& o = b->Object();
  b->SetStart(30, 12, 1999);
  ASSERT_EQ(ThrownCode(console_, [&] { o.generateMultiLayerParameterGrids(1); }), 0) << Console();
  int32_t listed = 0;
  while (o.gridList[listed + 1].identifier) ++listed;
  ASSERT_GT(listed, 10);
  auto flags = [&](int32_t grid_list_entry::*field) {
    int32_t count = 0;
    for (int32_t i = 1; i <= listed; ++i) count += o.gridList[i].*field;
    return count;
  };
  struct Step {
    int64_t day, month, year, hour;
    int32_t writes, resets;
  };
  // The table's write day is 365 (31.12.1999), its reset day 1; requests are raised at midnight.
  const Step steps[] = {{30, 12, 1999, 23, 0, 0},
                        {31, 12, 1999, 22, 0, 0},
                        {31, 12, 1999, 23, listed, 0},
                        {1, 1, 2000, 23, listed, listed}};
  for (const Step& s : steps) {
    o.UpdateLanduseParameters(ModelDate{s.year, s.month, s.day, s.hour, 0}, 60);
    EXPECT_EQ(flags(&grid_list_entry::vegWriteFlag), s.writes) << s.day << "." << s.month << " " << s.hour;
    EXPECT_EQ(flags(&grid_list_entry::vegResetFlag), s.resets) << s.day << "." << s.month << " " << s.hour;
  }
}

TEST_F(LayerGridTest, InfoEntryFollowsTheInformationInterval) {
  struct Case {
    int32_t interval;
    bool written;
  };
  for (const Case& c : {Case{6, true}, Case{24, true}, Case{5, false}, Case{0, false}, Case{-3, false}}) {
    auto b = Make(kPlainTables, {Layer1});
    defaultini& o = b->Object();
    b->SetStart(1, 3, 2001);
    ASSERT_EQ(ThrownCode(console_, [&] { o.generateMultiLayerParameterGrids(1); }), 0);
    o.SetInfoInterval(c.interval);
    console_.str("");
    for (int64_t hour = 0; hour < 24; ++hour) o.UpdateLanduseParameters(ModelDate{2001, 3, 1, hour, 0}, 60);
    const std::string expected = "   actual parameters 1.3.2001 23. h (time of meteo data)";
    EXPECT_EQ(Console().find(expected) != std::string::npos, c.written) << c.interval << ": " << Console();
  }
}

TEST_F(LayerGridTest, SetUpFailuresEndWithTheirCodes) {
  {
    auto b = Make(kPlainTables, {Layer1});
    b->Object().gridList[3].identifier = "not_albedo";
    b->SetStart(1, 1, 2001);
    EXPECT_EQ(ThrownCode(console_, [&] { b->Object().generateMultiLayerParameterGrids(1); }), 12);
    EXPECT_NE(Console().find("Albedo Grid not found for use within Landuse-Table."), std::string::npos);
    EXPECT_EQ(b->Grid("leaf_area_index1"), nullptr);
  }
  std::string dynamic = kPlainTables;
  dynamic.replace(dynamic.find("3 land uses"), 11, "4 land uses");
  dynamic +=
      "9 larch { method = DynamicPhenology_3; RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1 120 200 366; DP1_t1_dorm = 10; DP1_T_Bf = 5; JDReset_TStart = 300;\n"
      "  maxStartJDforDP1 = 150; ForcingThreshold = -1 100 -1 -1; Albedo = 0.2 0.2 0.2 0.2;\n"
      "  rsc = 90 70 70 90; LAI = 0 4 4 0; Z0 = 1 1 1 1; VCF = 0.5 0.9 0.9 0.5;\n"
      "  RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }\n";
  {
    // A state stack of an earlier run without the spare level.
    auto b = Make(dynamic, {Layer1});
    double*** stack = b->Object().matrix_3d(1, layer_grid_basin::kRows, 1, layer_grid_basin::kCols, 4,
                                            layer_grid_basin::kRows);
    grid_list_entry& entry = b->Object().gridList[10];
    entry.identifier = "MultipleStartTimes1";
    entry.fileName = "mst.stack";
    entry.grid = b->Grid("albedo");
    entry.stack = stack;
    entry.levels = 4;
    b->SetStart(1, 1, 2001);
    EXPECT_EQ(ThrownCode(console_, [&] { b->Object().generateMultiLayerParameterGrids(1); }), 12);
    EXPECT_NE(Console().find("\"MultipleStartTimes1\" in the grid list has too few levels"),
              std::string::npos)
        << Console();
    b->Object().free_matrix_3d(stack, 1, layer_grid_basin::kRows);
  }
  {
    auto b = Make(dynamic, {Layer1});
    b->Object().gridList[4].identifier = "not_temperature";
    b->SetStart(1, 1, 2001);
    ASSERT_EQ(ThrownCode(console_, [&] { b->Object().generateMultiLayerParameterGrids(1); }), 0);
    EXPECT_EQ(ThrownCode(console_,
                         [&] {
                           b->Object().UpdateLanduseParameters(ModelDate{2001, 1, 1, 0, 0}, 60);
                         }),
              33);
    EXPECT_NE(Console().find("could not find grid with label \"temperature\""), std::string::npos);
  }
}

TEST_F(LayerGridTest, MissingTemperaturesStayOutOfTheDailyMean) {
  const std::string tables =
      "[landuse_table]\n1 land use\n"
      "4 beech { method = DynamicPhenology_1; RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
      "  JulDays = 1, -1, 30, 366; F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 300;\n"
      "  maxStartJDforDP1 = 150; Albedo = 0.2 0.2 0.2 0.2; rsc = 90 90 70 90; LAI = 0.5 0.5 6 0.5;\n"
      "  Z0 = 1 1 1 1; VCF = 0.8 0.8 0.95 0.8; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; }\n";
  auto b = Make(tables, {[](int32_t, int32_t) { return 1.0; }});
  defaultini& o = b->Object();
  b->SetStart(1, 1, 2001);
  ASSERT_EQ(ThrownCode(console_, [&] { o.generateMultiLayerParameterGrids(1); }), 0) << Console();
  o.Domain().minToIntEnd = 24 * 60;
  // Three daily steps of 2, 4 and 9 degrees; the cell (3, 3) misses its temperature on day 2.
  const double temperatures[] = {2, 4, 9};
  for (int32_t d = 1; d <= 3; ++d) {
    for (int32_t r = 1; r <= layer_grid_basin::kRows; ++r)
      for (int32_t c = 1; c <= layer_grid_basin::kCols; ++c) b->temperature[r][c] = temperatures[d - 1];
    if (d == 2) b->temperature[3][3] = kNodata;
    console_.str("");
    o.UpdateLanduseParameters(ModelDate{2001, 1, d, 0, 0}, 1440);
    const bool warned = Console().find("1 missing values of the grid \"temperature\"") != std::string::npos;
    EXPECT_EQ(warned, d == 2) << Console();
  }
  // The seven-day mean on the third day is the mean of three daily means.
  EXPECT_DOUBLE_EQ(b->Grid("TemperatureMOVAVG7")[1][2], 5.0);
  EXPECT_DOUBLE_EQ(b->Grid("TemperatureMOVAVG7")[3][3], 11.0 / 3.0);
  EXPECT_EQ(b->Grid("TemperatureAVG")[1][2], 0);
}

}  // namespace

}  // namespace defaultini_layergrids_test
