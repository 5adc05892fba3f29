// The per-step grid services of defaultini on one process: periodic re-reading and restoring,
// output of all grids, zonal statistics of the grids and the number of sub-steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "config/periodic_scenario.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

using Scenario = PeriodicScenario;
using namespace code_check_basin;

class PeriodicGridsTest : public testing::Test {
 protected:
  PeriodicGridsTest()
      : dir_("periodic_grids"), diag_(console_, "d.xml", 4), basin_(kRows, kCols, 1, InBasin) {}

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
};

// Re-read at the first step and at the first step of March from the files of those dates, the
// values of the initialisation back after the persistent steps, the land-use codes recoded after
// every re-read and restore; every grid written by its code and "lai" counted into its table.
TEST_F(PeriodicGridsTest, PeriodicGridsAreReReadRestoredWrittenAndCounted) {
  Scenario::WriteFiles();
  Process process(basin_, 0, &diag_);
  {
    Scenario::Run run(process, basin_, &diag_);
    for (int32_t s = 1; s <= Scenario::kSteps; ++s) {
      ASSERT_EQ(ThrownCode(console_, [&] { run.Step(s); }), 0) << Console();
      EXPECT_TRUE(process.Matches(run.object.gridList[Scenario::kLai].grid,
                                  [s](int32_t r, int32_t c) { return Scenario::ExpectedLai(s, r, c); }))
          << "lai, step " << s;
      EXPECT_TRUE(process.Matches(run.object.gridList[Scenario::kLanduse].grid,
                                  [s](int32_t r, int32_t c) { return Scenario::ExpectedLanduse(s, r, c); }))
          << "landuse, step " << s;
    }
    run.object.FlushAllStatistics();
    EXPECT_EQ(run.object.gridList[Scenario::kLai].periodicFileName, "lai.asc_2024030100");
  }
  EXPECT_EQ(Scenario::CheckFiles(), "");
  EXPECT_EQ(Scenario::CheckTable(), "");
}

// A re-read "landuse" with a multilayer table fills the layer grids with the layer codes of the
// new multilayer entries, nodata outside the basin.
TEST_F(PeriodicGridsTest, ReReadLanduseRefillsTheLayerGrids) {
  Scenario::WriteGrid(
      "landuse.asc_2024030100",
      [](int32_t, int32_t r, int32_t c) { return static_cast<double>(kMultilayerCodes[(r + c) % 2]); }, 0);
  Process process(basin_, 0, &diag_);
  process.MakeTables();
  process.MakeMultilayerTable({{5, 1}, {7}});  // entry 1 (code 8): land use 5, 1; entry 2 (code 2): 7
  defaultini& object = *process.object;
  object.Domain().cellsize = 1;
  double** landuse = process.NewGrid([](int32_t r, int32_t c) { return MultilayerValue(r, c); });
  double** layers[3] = {landuse, process.NewGrid([](int32_t, int32_t) { return 0.0; }),
                        process.NewGrid([](int32_t, int32_t) { return 0.0; })};
  process.Register(3, "landuse", landuse);
  object.standardGridCount = 1;
  object.landuseLayerCount = 2;
  object.landuseLayerGrids.assign(layers, layers + 3);
  grid_list_entry& entry = object.gridList[3];
  entry.periodicity[0] = 1;
  entry.periodicity[1] = 1;
  entry.periodicityWord = "Y";
  entry.periodicity[4] = 9999;
  ASSERT_EQ(ThrownCode(console_, [&] { object.check_landuse_Codes(3); }), 0) << Console();
  ASSERT_EQ(ThrownCode(console_,
                       [&] {
                         object.UpdatePeriodicGrids(ModelDate{2024, 3, 1, 0, 0}, 1440);
                       }),
            0)
      << Console();
  // Codes 8 and 2 stand for entries 1 and 2; land-use codes 5, 1, 7 for positions 1, 2, 3.
  EXPECT_TRUE(process.Matches(landuse, [](int32_t r, int32_t c) { return (r + c) % 2 == 0 ? 1.0 : 2.0; }));
  auto layer = [](int32_t j) {
    return [j](int32_t r, int32_t c) {
      if (!InBasin(r, c)) return -9999.0;
      if ((r + c) % 2 == 0) return j == 1 ? 1.0 : 2.0;
      return j == 1 ? 3.0 : -9999.0;
    };
  };
  EXPECT_TRUE(process.Matches(layers[1], layer(1)));
  EXPECT_TRUE(process.Matches(layers[2], layer(2)));
}

// The period word chooses the date value that is watched; a grid is re-read at step M of every
// N-th period, the first step beginning period 1.
TEST_F(PeriodicGridsTest, PeriodicityChoosesTheStepsOfTheReReads) {
  struct Case {
    const char* word;
    int32_t periods, step;
    std::vector<std::vector<int64_t>> dates;  // hour, day, month, year
    std::vector<int32_t> source;              // step whose file the grid holds after each step
  };
  const std::vector<Case> cases = {
      {"M",
       1,
       1,
       {{0, 27, 2, 2024}, {0, 28, 2, 2024}, {0, 29, 2, 2024}, {0, 1, 3, 2024}, {0, 2, 3, 2024}},
       {1, 1, 1, 4, 4}},
      {"D", 1, 1, {{0, 1, 3, 2024}, {0, 2, 3, 2024}, {0, 3, 3, 2024}}, {1, 1, 1}},
      {"Y",
       2,
       1,
       {{0, 1, 11, 2023}, {0, 1, 12, 2023}, {0, 1, 1, 2024}, {0, 1, 2, 2024}, {0, 1, 1, 2025}},
       {0, 0, 3, 3, 3}},
      {"H",
       1,
       3,
       {{1, 1, 3, 2024},
        {2, 1, 3, 2024},
        {3, 1, 3, 2024},
        {4, 1, 3, 2024},
        {1, 2, 3, 2024},
        {2, 2, 3, 2024},
        {3, 2, 3, 2024}},
       {0, 0, 3, 3, 3, 3, 7}},
      {"x", 1, 1, {{0, 1, 3, 2024}, {0, 1, 4, 2024}}, {0, 0}},
  };
  Process process(basin_, 0, &diag_);
  defaultini& object = *process.object;
  object.Domain().cellsize = 1;
  object.standardGridCount = 1;
  for (const Case& c : cases) {
    for (size_t s = 0; s < c.dates.size(); ++s) {
      const auto& d = c.dates[s];
      char stamp[32];
      std::snprintf(stamp, sizeof(stamp), "_%04ld%02ld%02ld%02ld", static_cast<long>(d[3]),
                    static_cast<long>(d[2]), static_cast<long>(d[1]), static_cast<long>(d[0]));
      const double step = static_cast<double>(s + 1);
      Scenario::WriteGrid(
          std::string("g.asc") + stamp, [step](int32_t, int32_t, int32_t) { return step; }, 0);
    }
    double** grid = process.NewGrid([](int32_t, int32_t) { return 0.0; });
    process.Register(3, "g", grid);
    grid_list_entry& entry = object.gridList[3];
    entry.periodicity[0] = c.periods;
    entry.periodicity[1] = c.step;
    entry.periodicity[2] = entry.periodicity[3] = 0;
    entry.periodicity[4] = 9999;
    entry.periodicityWord = c.word;
    for (size_t s = 0; s < c.dates.size(); ++s) {
      const auto& d = c.dates[s];
      ASSERT_EQ(ThrownCode(console_,
                           [&] {
                             object.UpdatePeriodicGrids(ModelDate{d[3], d[2], d[1], d[0], 0}, 60);
                           }),
                0)
          << Console();
      EXPECT_EQ(grid[2][3], c.source[s]) << c.word << " " << c.periods << " " << c.step << ", step " << s + 1;
    }
  }
}

TEST(ReadGroundwaterSubsteps, SectionGivesTheNumberOfSubsteps) {
  struct Case {
    const char* text;  // control file; null: no file
    int32_t substeps;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"[output_interval]\n1\n", 1, 0, ""},
      {"[soil_surface_groundwater_substeps]\n4 sub steps\n", 4, 0, ""},
      {"[soil_surface_groundwater_substeps]\nfour\n", 0, 17,
       "error in control file, sub step counter from [soil_surface_groundwater_substeps] not found; not "
       "found!"},
      {"[soil_surface_groundwater_substeps]\n0\n", 0, 17,
       "the number of sub-steps must be 1 or more, found 0"},
      {"[soil_surface_groundwater_substeps]\n-3\n", 0, 17, "found -3"},
      {"[soil_surface_groundwater_substeps]\n99999999999\n", 0, 17, "not found"},
      {nullptr, 0, 28, "Error opening run.ctl.intern"},
  };
  ScratchDir dir("substeps");
  std::ostringstream console;
  DiagStream diag(console, "d.xml", 4);
  std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
  for (const Case& c : cases) {
    std::filesystem::remove("run.ctl.intern");
    if (c.text != nullptr) WriteFile("run.ctl.intern", c.text);
    int32_t result = -1;
    defaultini object(result, &diag, "run.ctl.intern", nullptr, 200, 2, gridList.data());
    int32_t substeps = 0;
    EXPECT_EQ(ThrownCode(console, [&] { substeps = object.ReadGroundwaterSubsteps(); }), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(substeps, c.substeps) << c.text;
    }
    EXPECT_NE(ConsoleText(console.str()).find(c.message), std::string::npos) << ConsoleText(console.str());
    EXPECT_EQ(object.controlFile, nullptr);
  }
}

}  // namespace
