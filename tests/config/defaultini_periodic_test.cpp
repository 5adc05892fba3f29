// The per-step grid services of defaultini on one process: periodic re-reading and restoring,
// output of all grids, zonal statistics of the grids and the number of sub-steps.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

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
  template <typename Expected>
  testing::AssertionResult Matches(Process& process, double** grid, Expected&& expected) {
    std::string first;
    const int64_t wrong = process.Differences(grid, expected, first);
    if (wrong == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " cells differ; first " << first;
  }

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
      EXPECT_TRUE(Matches(process, run.object.gridList[Scenario::kLai].grid,
                          [s](int32_t r, int32_t c) { return Scenario::ExpectedLai(s, r, c); }))
          << "lai, step " << s;
      EXPECT_TRUE(Matches(process, run.object.gridList[Scenario::kLanduse].grid,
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
// new multilayer entries.
TEST_F(PeriodicGridsTest, ReReadLanduseRefillsTheLayerGrids) {
  Scenario::WriteGrid(
      "landuse.asc_2024030100",
      [](int32_t, int32_t r, int32_t c) { return static_cast<double>(kMultilayerCodes[(r + c) % 2]); }, 0);
  Process process(basin_, 0, &diag_);
  process.MakeTables();
  process.MakeMultilayerTable({{5, 1}, {7}});  // entry 1 (code 8): land use 5, 1; entry 2 (code 2): 7
  defaultini& object = *process.object;
  object.cellsize = 1;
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
  ASSERT_EQ(ThrownCode(console_, [&] { object.UpdatePeriodicGrids(0, 0, 1, 3, 2024, 1440); }), 0)
      << Console();
  // Codes 8 and 2 stand for entries 1 and 2; land-use codes 5, 1, 7 for positions 1, 2, 3.
  EXPECT_TRUE(Matches(process, landuse, [](int32_t r, int32_t c) { return (r + c) % 2 == 0 ? 1.0 : 2.0; }));
  auto layer = [](int32_t j) {
    return [j](int32_t r, int32_t c) {
      if (!InBasin(r, c)) return r == 5 ? -9999.0 : 0.0;  // the hole lies inside the row's extent
      if ((r + c) % 2 == 0) return j == 1 ? 1.0 : 2.0;
      return j == 1 ? 3.0 : -9999.0;
    };
  };
  EXPECT_TRUE(Matches(process, layers[1], layer(1)));
  EXPECT_TRUE(Matches(process, layers[2], layer(2)));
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
    if (c.code == 0) EXPECT_EQ(substeps, c.substeps) << c.text;
    EXPECT_NE(ConsoleText(console.str()).find(c.message), std::string::npos) << ConsoleText(console.str());
    EXPECT_EQ(object.controlFile, nullptr);
  }
}

}  // namespace
