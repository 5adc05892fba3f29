// Output of grids and stacks by output code on one process: schedules, file names, statistics.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "gridio/output_scenario.h"
#include "support/console_text.h"
#include "support/resident_memory.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

using Scenario = OutputScenario;

class OutputTest : public testing::Test {
 protected:
  OutputTest()
      : dir_("output"),
        diag_(console_, "o.xml", 4),
        gridList_(modelobject::kGridListSize),
        domain_([] {
          RunDomain domain;
          domain.writeAsciiGrids = true;
          return domain;
        }()),
        object_(&diag_, "run.ctl.intern", domain_) {
    object_.name = "snow_model";
    domain_.gridList = gridList_.data();
    domain_.ncols = Scenario::kCols;
    domain_.nrows = Scenario::kRows;
    domain_.firstRow = 1;
    domain_.lastRow = Scenario::kRows;
    domain_.cellsize = 1;
    domain_.nodata = Scenario::kNodata;
    extents_.assign(Scenario::kRows + 1, row_extent_entry{0, -1});
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      for (int32_t c = 1; c <= Scenario::kCols; ++c) {
        if (!Scenario::InBasin(r, c)) continue;
        if (extents_[r].firstCol == 0) extents_[r].firstCol = c;
        extents_[r].lastCol = c;
      }
    }
    domain_.rowExtents = extents_.data();
    double** zones =
        Grid([](int32_t r, int32_t c) { return Scenario::InBasin(r, c) ? 1.0 : Scenario::kNodata; });
    object_.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zone_grid", 0, 1, Scenario::kRows);
    SetEnd(ModelDate{2025, 1, 1, 24, 0});
  }
  ~OutputTest() override {
    for (int32_t i = 1; i < modelobject::kGridListSize - 1; ++i) {
      if (gridList_[i].fileName) object_.ReleaseGrid(i);
    }
    for (double** grid : grids_) object_.free_matrix(grid, 1, Scenario::kRows, 1, Scenario::kCols);
    for (double*** stack : stacks_) object_.free_matrix_3d(stack, 1, Scenario::kRows);
    std::signal(SIGINT, SIG_DFL);
  }

  template <typename Value>
  double** Grid(Value&& value) {
    double** grid = object_.matrix(1, Scenario::kRows, 1, Scenario::kCols, Scenario::kRows);
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      for (int32_t c = 1; c <= Scenario::kCols; ++c) grid[r][c] = value(r, c);
    }
    grids_.push_back(grid);
    return grid;
  }
  template <typename Value>
  void Fill(double** grid, Value&& value) {
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      for (int32_t c = 1; c <= Scenario::kCols; ++c) grid[r][c] = value(r, c);
    }
  }
  void SetDate(const ModelDate& when) {
    object_.currentMinute = when.minute;
    object_.currentHour = when.hour;
    object_.currentDay = when.day;
    object_.currentMonth = when.month;
    object_.currentYear = when.year;
  }
  void SetEnd(const ModelDate& when) { object_.SetEndDate(when); }
  double Cell(const std::string& file, int32_t r, int32_t c) {
    const std::vector<double> cells = TextGridCells(file);
    const size_t at = static_cast<size_t>((r - 1) * Scenario::kCols + (c - 1));
    return at < cells.size() ? cells[at] : 1e300;
  }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  RunDomain domain_;  // viewed by object_
  GridFileObject object_;
  std::vector<row_extent_entry> extents_;
  std::vector<double**> grids_;
  std::vector<double***> stacks_;
};

// Every output code of the table over six dated steps writes exactly its files, with the values
// computed by hand from the step values; missing values enter no statistic.
TEST_F(OutputTest, OutputCodesWriteTheirFilesOverARun) {
  std::filesystem::create_directory("out");
  double** values = Grid([](int32_t, int32_t) { return 0.0; });
  const std::vector<Scenario::Case> cases = Scenario::Cases();
  std::vector<int32_t> indices;
  for (const Scenario::Case& c : cases) {
    const int32_t index = static_cast<int32_t>(indices.size()) + 2;
    object_.RegisterGrid(index, c.name, values, nullptr, 1, "grid" + std::to_string(index), c.code, 1,
                         Scenario::kRows);
    indices.push_back(index);
  }
  for (int32_t s = 1; s <= Scenario::kSteps; ++s) {
    int64_t d[5];
    Scenario::Date(s, d);
    SetDate(ModelDate{d[4], d[3], d[2], d[1], d[0]});
    Fill(values, [&](int32_t r, int32_t c) { return Scenario::Value(s, r, c); });
    for (size_t k = 0; k < cases.size(); ++k) {
      ASSERT_EQ(ThrownCode(console_, [&] { object_.OutputGrid(indices[k], 1, false); }), 0) << Console();
      if (cases[k].code == Scenario::kTwiceCode && s == Scenario::kTwiceStep)
        object_.OutputGrid(indices[k], 1, false);
    }
  }

  ASSERT_NO_FATAL_FAILURE(Scenario::ExpectWrittenFiles());
  // A few cells by hand: (1, 2) holds 2 - w, (4, 1) 1 + 2w, (3, 4) 4 + w at even steps only.
  EXPECT_EQ(Cell("msum_202402.sum", 1, 2), 2);  // -1 + 3
  EXPECT_EQ(Cell("extremes.min", 4, 1), -9);
  EXPECT_EQ(Cell("extremes.max", 4, 1), 19);
  EXPECT_EQ(Cell("runmean.mit", 3, 4), 7);  // (3 + 5 + 13) / 3
  EXPECT_EQ(Cell("runmean.mit", 2, 2), -9999);
  EXPECT_EQ(Cell("every.asc", 4, 8), -9999);         // outside the basin, 77 in the grid
  EXPECT_EQ(gridList_[indices[0]].stepsCounter, 0);  // code 0: nothing counted
}

// Two objects whose bands differ (rows 1..4 and 2..3) write the daily sums of their grids in turn,
// each sum grid made in the output scratch that the objects of a process share: every file holds the
// object's own sums, nodata outside its band and outside the basin, whichever object wrote before.
TEST_F(OutputTest, ObjectsOfDifferentBandsWriteTheirOwnStatisticsInTurn) {
  RunDomain narrowDomain = domain_;
  narrowDomain.firstRow = 2;
  narrowDomain.lastRow = 3;
  GridFileObject narrow(&diag_, "run.ctl.intern", narrowDomain);
  narrow.name = "interception_model";
  double** wide = Grid([](int32_t, int32_t) { return 0.0; });
  double** band = narrow.matrix(2, 3, 1, Scenario::kCols, Scenario::kRows);
  object_.RegisterGrid(2, "wide", wide, nullptr, 1, "wide", 40, 1, Scenario::kRows);
  narrow.RegisterGrid(3, "band", band, nullptr, 1, "band", 40, 2, 3);
  // Two steps a day: the wide grid holds 10 r + c + s, the band 100 + 10 r + c + 2 s.
  const auto wideValue = [](int32_t r, int32_t c, int32_t s) { return 10.0 * r + c + s; };
  const auto bandValue = [](int32_t r, int32_t c, int32_t s) { return 100.0 + 10 * r + c + 2 * s; };
  for (int32_t s = 1; s <= 4; ++s) {
    SetDate(ModelDate{2024, 3, 1 + (s - 1) / 2, s % 2 == 1 ? 12 : 24, 0});
    narrow.SetEndDate(ModelDate{2025, 1, 1, 24, 0});
    narrow.currentMinute = object_.currentMinute;
    narrow.currentHour = object_.currentHour;
    narrow.currentDay = object_.currentDay;
    narrow.currentMonth = object_.currentMonth;
    narrow.currentYear = object_.currentYear;
    Fill(wide, [&](int32_t r, int32_t c) { return wideValue(r, c, s); });
    for (int32_t r = 2; r <= 3; ++r) {
      for (int32_t c = 1; c <= Scenario::kCols; ++c) band[r][c] = bandValue(r, c, s);
    }
    // The narrow object writes first on the first day, second on the second.
    const auto writeNarrow = [&] { return ThrownCode(console_, [&] { narrow.OutputGrid(3, 1, false); }); };
    if (s <= 2) {
      ASSERT_EQ(writeNarrow(), 0) << Console();
    }
    ASSERT_EQ(ThrownCode(console_, [&] { object_.OutputGrid(2, 1, false); }), 0) << Console();
    if (s > 2) {
      ASSERT_EQ(writeNarrow(), 0) << Console();
    }
  }
  for (int32_t day = 1; day <= 2; ++day) {
    const std::string stamp = "_002403.0" + std::to_string(day) + "s";
    const int32_t s1 = 2 * day - 1, s2 = 2 * day;
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      for (int32_t c = 1; c <= Scenario::kCols; ++c) {
        const bool valid = Scenario::InBasin(r, c);
        const double wideSum = valid ? wideValue(r, c, s1) + wideValue(r, c, s2) : Scenario::kNodata;
        const double bandSum =
            valid && r >= 2 && r <= 3 ? bandValue(r, c, s1) + bandValue(r, c, s2) : Scenario::kNodata;
        EXPECT_EQ(Cell("wide" + stamp, r, c), wideSum) << "day " << day << " cell " << r << "," << c;
        EXPECT_EQ(Cell("band" + stamp, r, c), bandSum) << "day " << day << " cell " << r << "," << c;
      }
    }
  }
  narrow.ReleaseGrid(3);
  narrow.free_matrix(band, 2, 3, 1, Scenario::kCols);
}

// The shared output scratch given back between the outputs of a run is made again by the next output
// that needs it, all nodata: the daily sums written after every release hold the values of their
// steps. A large scratch grid gives its memory back.
TEST_F(OutputTest, ReleasedOutputScratchIsMadeAgainByTheNextOutput) {
  double** wide = Grid([](int32_t, int32_t) { return 0.0; });
  object_.RegisterGrid(2, "wide", wide, nullptr, 1, "wide", 40, 1, Scenario::kRows);
  const auto value = [](int32_t r, int32_t c, int32_t s) { return 10.0 * r + c + s; };
  for (int32_t s = 1; s <= 4; ++s) {
    SetDate(ModelDate{2024, 3, 1 + (s - 1) / 2, s % 2 == 1 ? 12 : 24, 0});
    Fill(wide, [&](int32_t r, int32_t c) { return value(r, c, s); });
    ASSERT_EQ(ThrownCode(console_, [&] { object_.OutputGrid(2, 1, false); }), 0) << Console();
    // A scratch grid left with values of its own, then given back.
    double** scratch = object_.OutputScratch(1, Scenario::kRows);
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      for (int32_t c = 1; c <= Scenario::kCols; ++c) scratch[r][c] = -5;
    }
    GridFileObject::ReleaseOutputScratch();
  }
  for (int32_t day = 1; day <= 2; ++day) {
    const std::string file = "wide_002403.0" + std::to_string(day) + "s";
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      for (int32_t c = 1; c <= Scenario::kCols; ++c) {
        const double sum =
            Scenario::InBasin(r, c) ? value(r, c, 2 * day - 1) + value(r, c, 2 * day) : Scenario::kNodata;
        EXPECT_EQ(Cell(file, r, c), sum) << "day " << day << " cell " << r << "," << c;
      }
    }
  }

  RunDomain largeDomain = domain_;
  largeDomain.ncols = 1000;
  largeDomain.nrows = 1000;
  largeDomain.lastRow = 1000;
  largeDomain.rowExtents = nullptr;
  GridFileObject large(&diag_, "run.ctl.intern", largeDomain);
  double** scratch = large.OutputScratch(1, 1000);
  for (int32_t r = 1; r <= 1000; r += 111) ASSERT_EQ(scratch[r][r], Scenario::kNodata) << r;
  const size_t before = ResidentBytes();
  GridFileObject::ReleaseOutputScratch();
  const size_t after = ResidentBytes();
  const size_t grid = 1000 * 1001 * sizeof(double);
  EXPECT_GT(before, after + grid - (size_t{2} << 20)) << "before " << before << ", after " << after;
  scratch = large.OutputScratch(1, 1000);
  for (int32_t r = 1; r <= 1000; r += 111) ASSERT_EQ(scratch[r][1000 - r], Scenario::kNodata) << r;
}

// End of a day, month and year by the calendar, with the step end shifted by min_to_int_end.
TEST_F(OutputTest, EndOfDayMonthAndYearFollowTheCalendar) {
  struct Case {
    int64_t minute, hour, day, month, year;
    double minToIntEnd;
    bool endOfDay, endOfMonth, endOfYear;
  };
  const Case cases[] = {
      {0, 24, 28, 2, 2024, 0, true, false, false},    {0, 24, 29, 2, 2024, 0, true, true, false},
      {0, 24, 28, 2, 2023, 0, true, true, false},     {0, 24, 28, 2, 1900, 0, true, true, false},
      {0, 24, 28, 2, 2000, 0, true, false, false},    {0, 24, 30, 4, 2024, 0, true, true, false},
      {0, 12, 30, 4, 2024, 0, false, false, false},   {0, 23, 31, 12, 2024, 60, true, true, true},
      {0, 24, 31, 12, 2024, 60, false, false, false}, {30, 23, 31, 1, 2024, 30, true, true, false},
  };
  double** values = Grid([](int32_t, int32_t) { return 1.0; });
  SetEnd(ModelDate{3000, 1, 1, 0, 0});
  for (const Case& c : cases) {
    domain_.minToIntEnd = c.minToIntEnd;
    SetDate(ModelDate{c.year, c.month, c.day, c.hour, c.minute});
    for (int32_t code : {4, 6, 7})
      object_.RegisterGrid(code, "g" + std::to_string(code), values, nullptr, 1, "g", code, 1, 4);
    for (int32_t code : {4, 6, 7}) object_.OutputGrid(code, 1, false);
    const std::string stamp = "_" + std::to_string(c.year * 10000 + c.month * 100 + c.day) + "." +
                              (c.hour < 10 ? "0" : "") + std::to_string(c.hour * 100 + c.minute);
    const std::string date = std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                             std::to_string(c.day) + " " + std::to_string(c.hour) + ":" +
                             std::to_string(c.minute);
    EXPECT_EQ(std::filesystem::exists("g4"), c.endOfDay) << date;
    EXPECT_EQ(std::filesystem::exists("g6" + stamp), c.endOfMonth) << date << " g6" << stamp;
    EXPECT_EQ(std::filesystem::exists("g7" + stamp), c.endOfYear) << date;
    for (const auto& item : std::filesystem::directory_iterator(".")) {
      if (item.path().extension() != ".xml") std::filesystem::remove(item.path());
    }
    for (int32_t code : {4, 6, 7}) object_.ReleaseGrid(code);
  }
}

// Date-stamped names: the directory stays in front, the base is cut before its first "."; stamps
// that print alike get a counter, also for stacks whose stamp has no minute.
TEST_F(OutputTest, DateStampedNamesCountOutputsThatPrintAlike) {
  std::filesystem::create_directory("out");
  double** values = Grid([](int32_t, int32_t) { return 2.0; });
  object_.RegisterGrid(2, "out/temp.asc", values, nullptr, 1, "temp", 2, 1, 4);
  object_.RegisterGrid(3, "temp", values, nullptr, 1, "plain", 2, 1, 4);
  object_.RegisterGrid(4, ".hidden", values, nullptr, 1, "hidden", 2, 1, 4);
  SetDate(ModelDate{2023, 3, 5, 12, 0});
  for (int k = 0; k < 3; ++k) object_.OutputGrid(2, 1, false);
  object_.OutputGrid(3, 1, false);
  object_.OutputGrid(4, 1, false);
  SetDate(ModelDate{2023, 3, 5, 13, 0});
  object_.OutputGrid(2, 1, false);
  for (const char* name :
       {"out/temp_20230305.1200", "out/temp_20230305.1200_001", "out/temp_20230305.1200_002",
        "out/temp_20230305.1300", "temp_20230305.1200", "_20230305.1200"}) {
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists("out/temp_20230305.1300_001"));

  double*** stack = object_.matrix_3d(1, Scenario::kRows, 1, Scenario::kCols, 2, Scenario::kRows);
  stacks_.push_back(stack);
  double** none = nullptr;
  object_.RegisterGrid(5, "soilmoisture.stk", none, stack, 2, "soil_moisture", 2, 1, 4);
  object_.RegisterGrid(6, "ab", none, stack, 2, "ab", 5, 1, 4);
  SetDate(ModelDate{2023, 3, 5, 12, 0});
  object_.OutputStack(5);
  SetDate(ModelDate{2023, 3, 5, 12, 30});
  object_.OutputStack(5);
  SetEnd(ModelDate{2023, 3, 5, 24, 0});
  SetDate(ModelDate{2023, 3, 5, 24, 0});
  object_.OutputStack(6);
  for (const char* name : {"soil_20230305.012", "soil_20230305.012_001", "ab_20230305.024", "ab"}) {
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  }
  EXPECT_NE(ReadFile("soil_20230305.012").find("numlevels"), std::string::npos);
}

// The vegetation-period statistic sums the valid values of the cells inside their period; the
// mean divides by the period's duration; writing does not change the sums, resetting clears them.
TEST_F(OutputTest, VegetationPeriodStatisticsSumAndMeanInsideThePeriod) {
  // Start >= 0 and stop <= 0: inside the period. Column 1 before it, column 2 after it.
  double** start = Grid([](int32_t, int32_t c) { return c == 1 ? -1.0 : 3.0; });
  double** stop = Grid([](int32_t, int32_t c) { return c == 2 ? 2.0 : -4.0; });
  double** duration = Grid([](int32_t, int32_t c) { return c == 5 ? 0.0 : 4.0; });
  double** values = Grid([](int32_t, int32_t) { return 0.0; });
  int32_t index = 2;
  for (const char* layer : {"1", "2"}) {
    object_.RegisterGrid(index++, "s", start, nullptr, 1, std::string("VegetationStart") + layer, 0, 1, 4);
    object_.RegisterGrid(index++, "p", stop, nullptr, 1, std::string("VegetationStop") + layer, 0, 1, 4);
    object_.RegisterGrid(index++, "d", duration, nullptr, 1, std::string("VegetationDuration") + layer, 0, 1,
                         4);
  }
  object_.RegisterGrid(8, "et.asc", values, nullptr, 1, "et", 1000, 1, 4);
  gridList_[9].outname = "et_Layer_2.asc";
  object_.RegisterGrid(9, "etm.asc", values, nullptr, 1, "etm", 2000, 1, 4);
  SetEnd(ModelDate{3000, 1, 1, 0, 0});
  SetDate(ModelDate{2024, 6, 10, 24, 0});
  for (int32_t s = 1; s <= 3; ++s) {
    Fill(values, [&](int32_t r, int32_t c) { return r == 3 && s == 2 ? -9999.0 : s * c; });
    if (s == 3) gridList_[8].vegWriteFlag = gridList_[9].vegWriteFlag = gridList_[8].vegResetFlag = 1;
    object_.OutputGrid(8, 1, false);
    object_.OutputGrid(9, 1, false);
  }
  EXPECT_EQ(gridList_[8].vegWriteFlag, 0);
  EXPECT_EQ(gridList_[8].vegResetFlag, 0);
  // Columns 3 and 4: (1 + 2 + 3) c; row 3 missed step 2. Column 5 has no duration.
  EXPECT_EQ(Cell("et_0024_vegper.sum", 2, 3), 18);
  EXPECT_EQ(Cell("et_0024_vegper.sum", 3, 4), 16);
  EXPECT_EQ(Cell("et_0024_vegper.sum", 2, 1), -9999);  // before the period
  EXPECT_EQ(Cell("et_0024_vegper.sum", 2, 2), -9999);  // after it
  EXPECT_EQ(Cell("etm_0024_vegper.mit", 2, 4), 6);     // 24 / 4
  EXPECT_EQ(Cell("etm_0024_vegper.mit", 2, 5), -9999);
  // The sum of et was reset, the one of etm was not divided by its write.
  Fill(values, [](int32_t, int32_t c) { return 10.0 * c; });
  gridList_[8].vegWriteFlag = gridList_[9].vegWriteFlag = 1;
  SetDate(ModelDate{2025, 6, 11, 24, 0});
  object_.OutputGrid(8, 1, false);
  object_.OutputGrid(9, 1, false);
  EXPECT_EQ(Cell("et_0025_vegper.sum", 2, 3), 30);
  EXPECT_EQ(Cell("etm_0025_vegper.mit", 2, 4), 16);  // (24 + 40) / 4

  // Without "_Layer_" the grids of layer 1 are needed.
  for (int32_t i = 2; i <= 4; ++i) gridList_[i].identifier = "other" + std::to_string(i);
  object_.RegisterGrid(10, "x.asc", values, nullptr, 1, "x", 1001, 1, 4);
  EXPECT_EQ(ThrownCode(console_, [&] { object_.OutputGrid(10, 1, false); }), 33);
  EXPECT_NE(Console().find("VegetationStart1 not found in memory"), std::string::npos);
}

// Minimum and maximum are written at the end date unless the caller suppresses them; a stack
// entry's statistics take level 1 of its stack.
TEST_F(OutputTest, SuppressedStatisticsAndStackLevelOne) {
  double** values = Grid([](int32_t, int32_t c) { return c; });
  object_.RegisterGrid(2, "ext.asc", values, nullptr, 1, "ext", 300, 1, 4);
  double*** stack = object_.matrix_3d(1, Scenario::kRows, 1, Scenario::kCols, 2, Scenario::kRows);
  stacks_.push_back(stack);
  for (int32_t r = 1; r <= Scenario::kRows; ++r) {
    for (int32_t c = 1; c <= Scenario::kCols; ++c) stack[r][c][1] = 100 + c;
  }
  double** stackGrid = Grid([](int32_t, int32_t) { return 0.0; });
  object_.RegisterGrid(3, "st.asc", stackGrid, stack, 2, "st", 10, 1, 4);
  SetDate(ModelDate{2025, 1, 1, 24, 0});
  object_.OutputGrid(2, 1, true);
  object_.OutputGrid(3, 1, false);
  EXPECT_FALSE(std::filesystem::exists("ext.min"));
  EXPECT_FALSE(std::filesystem::exists("ext.max"));
  object_.OutputGrid(2, 1, false);
  EXPECT_EQ(Cell("ext.min", 2, 3), 3);
  EXPECT_EQ(Cell("st.sum", 2, 3), 103);
}

// The period counts of a cell follow its own valid values when values go missing only after some
// steps of a period, in a later period, or in every cell at once: means divide by each cell's own
// count and a cell without any valid value in its period stays nodata.
TEST_F(OutputTest, PeriodMeansCountEachCellWhenValuesGoMissingLate) {
  struct Case {
    const char* name;
    bool (*missing)(int32_t s, int32_t r, int32_t c);
  };
  const Case cases[] = {
      {"none", [](int32_t, int32_t, int32_t) { return false; }},
      {"one cell at step 4", [](int32_t s, int32_t r, int32_t c) { return s == 4 && r == 3 && c == 4; }},
      {"one cell but at step 5", [](int32_t s, int32_t r, int32_t c) { return s != 5 && r == 2 && c == 5; }},
      {"every cell at step 2", [](int32_t s, int32_t, int32_t) { return s == 2; }},
      {"one cell at the last step", [](int32_t s, int32_t r, int32_t c) { return s == 6 && r == 1 && c == 8; }},
      {"two cells in the first period", [](int32_t s, int32_t r, int32_t c) { return s == 1 && r <= 3 && c >= 7; }},
  };
  const auto value = [](int32_t s, int32_t r, int32_t c) { return c + 0.5 * r * s + (s % 3) * 0.25; };
  // Run mean (code 50) and daily means (code 80) of the scenario's six dated steps.
  const std::vector<Scenario::File> files = {
      {"cm.mit", Scenario::Kind::Mean, {1, 2, 3, 4, 5, 6}},
      {"cd_002402.28m", Scenario::Kind::Mean, {1}},
      {"cd_002402.29m", Scenario::Kind::Mean, {2}},
      {"cd_002403.01m", Scenario::Kind::Mean, {3, 4}},
      {"cd_002412.31m", Scenario::Kind::Mean, {5}},
      {"cd_002501.01m", Scenario::Kind::Mean, {6}},
  };
  int32_t entry = 2;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double** values = Grid([](int32_t, int32_t) { return 0.0; });
    // Fresh entries for every case: nothing carried over from the one before.
    const int32_t runMean = entry++;
    const int32_t dailyMean = entry++;
    object_.RegisterGrid(runMean, "cm.asc", values, nullptr, 1, "cm", 50, 1, Scenario::kRows);
    object_.RegisterGrid(dailyMean, "cd.asc", values, nullptr, 1, "cd", 80, 1, Scenario::kRows);
    for (int32_t s = 1; s <= Scenario::kSteps; ++s) {
      int64_t d[5];
      Scenario::Date(s, d);
      SetDate(ModelDate{d[4], d[3], d[2], d[1], d[0]});
      Fill(values, [&](int32_t r, int32_t c) { return k.missing(s, r, c) ? Scenario::kNodata : value(s, r, c); });
      for (int32_t index : {runMean, dailyMean}) {
        ASSERT_EQ(ThrownCode(console_, [&] { object_.OutputGrid(index, 1, false); }), 0) << Console();
      }
    }
    for (const Scenario::File& f : files) {
      for (int32_t r = 1; r <= Scenario::kRows; ++r) {
        for (int32_t c = 1; c <= Scenario::kCols; ++c) {
          double sum = 0;
          int32_t count = 0;
          for (int32_t s : f.steps) {
            if (k.missing(s, r, c)) continue;
            sum += value(s, r, c);
            ++count;
          }
          const double want = Scenario::InBasin(r, c) && count > 0 ? sum / count : Scenario::kNodata;
          EXPECT_NEAR(Cell(f.name, r, c), want, 1e-4) << f.name << " cell " << r << ", " << c;
        }
      }
    }
  }
}

}  // namespace
