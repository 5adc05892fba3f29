// The evapotranspiration adapter on a 3 x 4 domain without a basin run: the section and its checks
// (codes 44, 45, 46, 10, 12 and 33), the grids it registers,
// the optional last lines of the section, the layer file names, one daily Hamon step; Penman-Monteith
// (the day/night split, the shared net radiation, two layers with a missing one, the night-only
// step), the lake section with its codes, Hamon's open-water factor, the snow evaporation and the
// real evapotranspiration totals.
#include "landsurface/verdunstungsmodellklasse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "support/cell_by_cell_table.h"
#include "support/console_text.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/two_zone_test.h"
#include "tables/multilayer_landuse_entry.h"

namespace verdunstungsmodellklasse_test {

namespace {

// The lines of a valid section after its head, one entry per line.
std::vector<std::string> SectionLines(int method) {
  // The position of an entry is its index, counted from 0: the names of Line below and the bare
  // indices in the tests (6 for the etp statistics, 9 etr, 12 evap, 15 evar, 21 eip, 22 rgex) both
  // rely on it. A line inserted in the middle shifts everything after it. The number behind a
  // statistics file name is its output code: 0 switches the table off, the 2001 that some tests
  // put there writes a row every step.
  return {std::to_string(method) + "   # method",
          "0.9 1.0 1.1 1.2 1.25 1.3 1.3 1.25 1.2 1.1 1.0 0.9",
          "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22",
          "1.0  # fk",
          "etp.grd",
          "0",
          "etp_stat.txt 0",
          "etr.grd",
          "0",
          "etr_stat.txt 0",
          "evap.grd",
          "0",
          "evap_stat.txt 0",
          "evar.grd",
          "0",
          "evar_stat.txt 0",
          "evsnow.grd",
          "0",
          "evsnow_stat.txt 0",
          "eip.grd",
          "0",
          "eip_stat.txt 0",
          "rgex_stat.txt 0",
          "0.23 0.52 0.25 0",
          "0.072 -0.808 1.749 -0.239",
          "0.62 0.08",
          "1500",
          "5 5 6 6 7 7 7 7 6 6 5 5",
          "0.6 0.2",
          "cloud_stat.txt 0",
          "HamonCorrectionOpenWater = 0.8"};
}

// Positions in SectionLines.
enum Line {
  kMethod = 0,
  kHamon = 1,
  kHaude = 2,
  // Four radiation coefficients that have to add up to 1, here 0.23 + 0.52 + 0.25 + 0. The first
  // one must also keep within its own bounds: 0.04 is refused as too small and 0.6 as too large.
  kC = 23,
  kCs = 24,
  // The line before this one, kDayFraction - 1 = 27, holds the twelve monthly temperature
  // amplitudes and is reached that way in the section checks.
  kDayFraction = 28,
  // This line and the next are optional; when they are empty the module falls back to the file
  // name "cloudiness" and a factor of 1.
  kCloud = 29,
  kOpenWater = 30
};

// A domain of seven valid cells with one vegetation layer. Zone 4 holds (1,2), (1,3) and (2,1),
// zone 9 holds (2,2), (2,3), (2,4) and (3,3), hence the areas 3/7 and 4/7. Rows and columns count
// from 1. Slots 1 to 14 of the grid list are taken here, so a test adds its own grids from slot 15
// on, and the module registers its grids in the free slots after those.
class EvapotranspirationTest : public TwoZoneTest {
 protected:
  // The pairs are the first and last valid column of each row and must agree with zones_: row 1
  // has cells in columns 2 to 3, row 2 in 1 to 4, row 3 in column 3 alone.
  EvapotranspirationTest()
      : TwoZoneTest("verdunstungsmodellklasse", 3, 4, {{2, 3}, {1, 4}, {3, 3}}, {0.0006, 3.0 / 7, 4.0 / 7}),
        zones_(3, 4, {-9999, 4, 4, -9999, 4, 9, 9, 9, -9999, -9999, 9, -9999}),
        elevation_(3, 4, std::vector<double>(12, 500)),
        temperature_(3, 4, std::vector<double>(12, 15)),
        coverage_(3, 4, std::vector<double>(12, 0.25)),
        other_(3, 4, std::vector<double>(12, 0.3)) {
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "temperature", temperature_.get());
    // One grid of 0.3 serves as land use, leaf area, root depth, resistances, roughness, albedo
    // and radiation. Writing into it would change all of these inputs at once, so a test that
    // needs another value puts a grid of its own into the slot. As land use, 0.3 counts as present
    // because it is not -9999.
    Put(4, "landuse1", other_.get());
    Put(5, "leaf_area_index1", other_.get());
    Put(6, "root_depth1", other_.get());
    // The coverage of 0.25 leaves 0.75 of a cell to the soil, the origin of the factor 0.75 on the
    // potential evaporation in the Hamon tests.
    Put(7, "vegetation_coverage_degree1", coverage_.get());
    Put(8, "SurfaceCanopyResistance1", other_.get());
    Put(9, "SurfaceIntercepResistance1", other_.get());
    Put(10, "RoughnessLength1", other_.get());
    Put(11, "albedo", other_.get());
    Put(12, "global_radiation", other_.get());
    Put(13, "temperature_14", temperature_.get());
    Put(14, "air_humidity_14", other_.get());
    SetSiteAndRunEnd();
  }

  // Hides an entry without leaving a hole, at which the search of the grid list would end.
  void Remove(int index) { gridList_[index].identifier = "hidden"; }

  // Puts the head (flow control 1 and the interval in minutes) before the lines and a following
  // section after them, so that the reader meets a section end behind the optional last lines. The
  // interval goes into the file alone; a test with hourly steps also sets domain.minToIntEnd.
  void WriteSection(const std::vector<std::string>& lines, int interval = 1440) {
    std::string text = "[evapotranspiration]\n1   # on\n" + std::to_string(interval) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    text += "\n[other]\n";
    WriteFile("model.ctl.intern", text);
  }

  // Returns 0 when the constructor does not throw. When it throws, the assignment to model never
  // takes place, so a null pointer passed in stays null; the section checks rely on this.
  int Construct(std::unique_ptr<verdunstungsmodellklasse>& model) {
    return ThrownCode(console_, [&] {
      int32_t result = 0;
      model = std::make_unique<verdunstungsmodellklasse>(result, &diag_, "evapotranspiration", context_,
                                                         registry_, 100);
    });
  }

  // A test's module is a local variable and is destroyed before these members, so the raw pointers
  // from get() stay valid for as long as the module uses them.
  TestGrid zones_, elevation_, temperature_, coverage_, other_;
  // Zeroed entries have no title, which marks them as unused for a search by title. The length of
  // 100 is also the size given to the module in Construct and has to follow any change here.
  statistics_registry_entry registry_[100] = {};
};

// Each case starts from a valid section and spoils one thing, either a line or a grid of the list,
// so the code and the message can be traced to that one cause. After the throw the slots from 15
// on must be empty again, including those of grids the constructor may have registered before it
// failed.
TEST_F(EvapotranspirationTest, SectionChecksStopTheRunWithTheirCodes) {
  struct Case {
    const char* name;
    // The numbers as the cases use them: 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude. The
    // method decides which grids are required, so the same missing grid stops one method and not
    // another.
    int method;
    int line;          // the line replaced, -1 for none
    const char* text;  // its new text
    int removedGrid;   // grid-list entry removed, 0 for none
    int expectedCode;
    // A part of the expected console text, not the whole of it; it is searched for as a substring.
    const char* message;
  };
  // The spoiled lines keep the other rules intact where they can. 0.04 + 0.52 + 0.25 + 0.19 and
  // 0.6 + 0.2 + 0.2 still add up to 1, so the bounds of the diffuse fraction answer and not the
  // sum, while 0.23 + 0.52 + 0.35 gives 1.1 with a valid first value. Monthly values are counted
  // up to the first one that is not a finite number: with nan in sixth place the line holds 5. The
  // first case removes no grid because the fixture offers neither air humidity nor vapour pressure
  // for the step itself.
  const Case cases[] = {
      {"Penman-Monteith without humidity and vapour pressure", 1, -1, "", 0, 46,
       "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1)."},
      {"eleven Hamon factors", 2, kHamon, "0.9 1.0 1.1 1.2 1.25 1.3 1.3 1.25 1.2 1.1 1.0 x", 0, 45,
       "there have to be 12 (monthly) values for the PEC-parameter for evapotranspiration"},
      {"eleven Haude factors", 2, kHaude, "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 x", 0, 45,
       "there have to be 12 (monthly) values for the fh-parameter for evapotranspiration"},
      {"eleven Hamon factors and the twelfth on the next line", 2, kHamon,
       "0.9 1.0 1.1 1.2 1.25 1.3 1.3 1.25 1.2 1.1 1.0 # December on the next line", 0, 45,
       "there have to be 12 (monthly) values for the PEC-parameter for evapotranspiration on one line of "
       "model.ctl; the line holds 11 finite numbers"},
      {"thirteen Haude factors", 2, kHaude, "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22 0.22", 0,
       45, "fh-parameter for evapotranspiration on one line of model.ctl; the line holds more than 12 finite numbers"},
      {"a Hamon factor not finite", 2, kHamon, "0.9 1.0 1.1 1.2 1.25 nan 1.3 1.25 1.2 1.1 1.0 0.9", 0, 45,
       "the line holds 5 finite numbers"},
      {"eleven temperature amplitudes", 2, kDayFraction - 1, "5 5 6 6 7 7 7 7 6 6 5", 0, 17,
       "monthly temperature amplitudes for evapotranspiration: expected 12 finite numbers on one line"},
      {"day fraction above 1", 2, kDayFraction, "1.5 0.2", 0, 10,
       "the fraction for the bright day is between 0..1\nread: amplitude_fraction_day: 1.5"},
      {"day fraction without the variability", 2, kDayFraction, "0.6", 0, 10,
       "error reading fraction for temperature amplitude for day/night\nor the annual variability"},
      {"diffuse fraction too small", 2, kC, "0.04 0.52 0.25 0.19", 0, 10,
       "fraction of diffuse radiation is too small: 0.04"},
      {"diffuse fraction too large", 2, kC, "0.6 0.2 0.2 0", 0, 10,
       "fraction of diffuse radiation is too large: 0.6"},
      {"coefficients not summing to 1", 2, kC, "0.23 0.52 0.35 0", 0, 10, "muessen in ihrer Summe 1 ergeben"},
      {"no sunshine relationship", 2, kCs, "0.3 0 0 0", 0, 10,
       "There must be at minimum a linear relationship"},
      {"no threshold in 0..1", 2, kCs, "-2 1 0 0", 0, 10,
       "CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239"},
      {"Wendling without radiation and sunshine", 3, -1, "", 12, 46,
       "erlative sunshine duration (SSD, in 1/1)  or global radiation"},
      {"Haude without humidity and vapour pressure", 4, -1, "", 14, 46,
       "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1)."},
      {"Hamon without temperature", 2, -1, "", 3, 33, "temperature not found in memory"},
      {"Haude without the temperature at 14 h", 4, -1, "", 13, 33, "temperature_14 not found in memory"},
      {"a missing layer grid", 2, -1, "", 10, 33, "RoughnessLength1 not found in memory"},
      {"Wendling without albedo", 3, -1, "", 11, 33, "albedo not found in memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for every case, so that a replaced line does not carry over into the next one.
    std::vector<std::string> lines = SectionLines(c.method);
    if (c.line >= 0) lines[c.line] = c.text;
    WriteSection(lines);
    grid_list_entry removed;
    if (c.removedGrid > 0) {
      // The entry is copied before Remove overwrites its identifier, and put back below once the
      // case is over. Without the copy the later cases would miss the grid as well and stop with
      // the wrong code.
      removed = gridList_[c.removedGrid];
      Remove(c.removedGrid);
    }
    std::unique_ptr<verdunstungsmodellklasse> model;
    EXPECT_EQ(Construct(model), c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(model, nullptr);
    if (c.removedGrid > 0) gridList_[c.removedGrid] = removed;
    // The search begins behind the fourteen inputs of the fixture; an identifier found here would
    // belong to a grid of a module that no longer exists.
    for (int i = 15; i < modelobject::kGridListSize; ++i) {
      EXPECT_FALSE(gridList_[i].identifier.has_value()) << "entry " << i << " left registered";
    }
  }
}

TEST_F(EvapotranspirationTest, OneLayerMethodsRefuseSeveralLayers) {
  std::vector<multilayer_landuse_entry> table(2);
  table[0].code = 1;
  // The second entry carries the two layers that the message reports. Method 3 handles a single
  // layer, so the constructor has to stop with 44 before any step runs.
  table[1].layer_count = 2;
  context_.multilayerLanduseTable = table.data();
  WriteSection(SectionLines(3));
  std::unique_ptr<verdunstungsmodellklasse> model;
  EXPECT_EQ(Construct(model), 44);
  EXPECT_NE(Console().find("only possible\nfor unlayered Vegetation. Actual parameters: method: 3, number of "
                           "layers: 2"),
            std::string::npos)
      << Console();
}

TEST_F(EvapotranspirationTest, FullGridListStopsTheRun) {
  // The names x15, x16 and so on fill the list up to the slot before the last. The last slot stays
  // empty, yet it is not handed out, otherwise the third grid would still find room.
  for (int i = 15; i < modelobject::kGridListSize - 1; ++i) gridList_[i].identifier = "x" + std::to_string(i);
  // Room for the first two grids of layer 0 only: the check before the third has its own text.
  gridList_[20].identifier.reset();
  // With 20 and 30 as the two free slots, the first two grids of layer 0 succeed and the third
  // fails. That leaves two registrations to be undone when the constructor throws; slot 20 is
  // checked for it.
  gridList_[30].identifier.reset();
  WriteSection(SectionLines(2));
  std::unique_ptr<verdunstungsmodellklasse> model;
  EXPECT_EQ(Construct(model), 12);
  EXPECT_NE(Console().find("no free ghrid left of 1000!"), std::string::npos) << Console();
  EXPECT_FALSE(gridList_[20].identifier.has_value()) << "released again";
}

TEST_F(EvapotranspirationTest, RegistersItsGridsAndReadsTheOptionalLines) {
  // An interval of 60 minutes with Hamon is accepted, but has to leave the warning about daily
  // steps on the console.
  WriteSection(SectionLines(2), 60);
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_NE(Console().find("should only be used\nfor daily time steps or larger."), std::string::npos);
  // The order of registration: three grids for layer 0, which holds the totals, three for layer 1,
  // then six that exist once. That makes 3 * 2 + 6 = 12 grids in the slots 15 to 26, and the
  // indices used below follow from it.
  const char* expected[] = {"pot_transpiration0",
                            "real_transpiration0",
                            "potential_InterceptionEvap0",
                            "pot_transpiration1",
                            "real_transpiration1",
                            "potential_InterceptionEvap1",
                            "potential_evaporation",
                            "real_evaporation",
                            "snow_evaporation",
                            "AspectCorrectedGlobalRadiation",
                            "cloudiness",
                            "SSDTemp"};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(gridList_[15 + k].identifier.value_or(""), expected[k]);
  // Slot 18 is 15 + 3, the potential transpiration of layer 1. Its file name is that of the
  // section, etp.grd, with the layer put before the extension.
  EXPECT_EQ(gridList_[18].fileName.value_or(""), "etp_Layer_1.grd");
  EXPECT_EQ(gridList_[24].fileName.value_or(""), "correctedradiation");
  double** ssd = gridList_[26].grid;
  // The sunshine grid starts at 0.5 in the cells of the basin, before any step has written to it.
  EXPECT_EQ(ssd[2][1], 0.5);
  // Row 1 begins at column 2, so (1,1) has no place of its own in a grid that stores the row
  // extents alone. Held answers for such a cell with the nodata value; indexing the row directly
  // would read outside its cells.
  EXPECT_EQ(Held(ssd, 1, 1), -9999) << "outside the zones";
  // On one process every grid holds the cells of the row extents alone, layer 0 of the real
  // transpiration too (process 0 of several gathers the lake cells of every process into its whole
  // rows).
  for (int k = 0; k < 12; ++k)
    EXPECT_TRUE(memory_handling::IsExtentGrid(gridList_[15 + k].grid)) << expected[k];
  EXPECT_DOUBLE_EQ(model->hamonOpenWaterFactor, 0.8);
  EXPECT_EQ(model->cloudinessNames.statistics, "cloud_stat.txt");
  // The point where the slope of the cubic from the kCs line vanishes: -0.808 + 2 * 1.749 x - 3 *
  // 0.239 x^2 = 0 gives x = (3.498 - 3.14939) / 1.434 = 0.2431.
  EXPECT_NEAR(model->radiation.x0, 0.24310292, 1e-8);
  // DeleteModule has to clear all twelve slots. The constructions below then find them free and
  // register there again.
  model->DeleteModule();
  for (int k = 15; k < 27; ++k) EXPECT_FALSE(gridList_[k].identifier.has_value());

  struct Case {
    const char* cloud;
    const char* openWater;
    const char* cloudFile;
    double factor;
  };
  // Without the equals sign the open-water entry is not taken and the factor stays 1. A cloudiness
  // line with a name but no code falls back to the default file name, and the line after it is
  // still read, which gives the 0.7 of the last case.
  const Case cases[] = {{"cloud_stat.txt 0", "HamonCorrectionOpenWater 0.8", "cloud_stat.txt", 1.0},
                        {"", "", "cloudiness", 1.0},
                        {"c", "HamonCorrectionOpenWater=0.7", "cloudiness", 0.7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cloud);
    std::vector<std::string> lines = SectionLines(2);
    lines[kCloud] = c.cloud;
    lines[kOpenWater] = c.openWater;
    WriteSection(lines);
    std::unique_ptr<verdunstungsmodellklasse> other;
    ASSERT_EQ(Construct(other), 0) << Console();
    EXPECT_EQ(other->cloudinessNames.statistics, c.cloudFile);
    EXPECT_DOUBLE_EQ(other->hamonOpenWaterFactor, c.factor);
  }
}

TEST_F(EvapotranspirationTest, SwitchedOffModuleDoesNothing) {
  // Two ways to switch the module off: flow control 0 in the section, or flow control 1 in a run
  // that does routing alone. The state afterwards must be the same for both.
  for (const bool routingOnly : {false, true}) {
    SCOPED_TRACE(routingOnly);
    // The section ends after its interval. A module that read on although it is off would miss the
    // monthly factors and stop with a code, so the 0 below also shows that reading ended in time.
    WriteFile("model.ctl.intern",
              std::string("[evapotranspiration]\n") + (routingOnly ? "1" : "0") + "\n60\n");
    context_.routingOnly = routingOnly;
    std::unique_ptr<verdunstungsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    EXPECT_EQ(model->GetFlowControl(), 0);
    EXPECT_EQ(model->controlFile, nullptr);
    EXPECT_EQ(model->SetRadiationCorrectionGrid(other_.get()), 0);
    EXPECT_EQ(model->correctionGrid, nullptr);
    // The console is emptied after the construction, so any text found below was written by one of
    // the step calls.
    console_.str("");
    // The calls run through a whole step in its usual order with none of the grids allocated; each
    // one has to return before it touches a grid. The year staying 0 shows that the date was not
    // taken over either.
    model->CalcPotentialEvapotranspiration(ModelDate{2001, 3, 2, 1, 0});
    model->CalcSnowEvaporation(ModelDate{2001, 3, 2, 1, 0});
    model->StartRealEvapotranspiration(ModelDate{2001, 3, 2, 1, 0}, 0);
    model->RunSubStep(ModelDate{2001, 3, 2, 1, 0}, 1);
    model->SumRealEvapotranspiration(ModelDate{2001, 3, 2, 1, 0}, 0);
    model->FlushBuffers();
    EXPECT_EQ(console_.str(), "");
    EXPECT_EQ(model->currentYear, 0);
    EXPECT_FALSE(gridList_[15].identifier.has_value());
  }
}

TEST_F(EvapotranspirationTest, LayerFileNames) {
  // The layer goes before the last dot, so a name with several dots keeps its earlier parts, and a
  // name without a dot gets the layer at its end.
  EXPECT_EQ(verdunstungsmodellklasse::LayerFileName("etp.grd", 2), "etp_Layer_2.grd");
  EXPECT_EQ(verdunstungsmodellklasse::LayerFileName("etp", 2), "etp_Layer_2");
  EXPECT_EQ(verdunstungsmodellklasse::LayerFileName("out/etp.v1.grd", 3), "out/etp.v1_Layer_3.grd");
}

TEST_F(EvapotranspirationTest, DailyHamonStepFillsTheValidCells) {
  WriteSection(SectionLines(2));
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  // A step of a whole day in one call, dated at hour 0. The daylight fraction used for the
  // expected value is the one the module sets during this call, so it can be read only afterwards.
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 20, 0, 0});
  // 20 June: between the factors of June (1.3, at day 16) and July (1.3).
  const double expected = et_kernels::Hamon(1.3, model->daylightFraction, 15, 1440);
  // The fraction comes from the module and feeds the expected value as well; this range keeps a
  // wrong day length from passing unnoticed on both sides.
  EXPECT_GT(model->daylightFraction, 0.6);
  EXPECT_LT(model->daylightFraction, 0.7);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const bool valid = zones_.get()[r][c] != -9999;
      // With a single layer and no lakes the total in layer 0 equals the value of the layer. Hamon
      // gives transpiration and interception the same amount, so both are compared with one
      // number.
      EXPECT_DOUBLE_EQ(Held(model->potentialTranspiration[0], r, c), valid ? expected : -9999);
      EXPECT_DOUBLE_EQ(Held(model->potentialInterception[1], r, c), valid ? expected : -9999);
      // The soil takes the uncovered share of the cell, 1 - 0.25.
      EXPECT_DOUBLE_EQ(Held(model->potentialEvaporation, r, c), valid ? 0.75 * expected : -9999);
      // The radiation and cloudiness grids are indexed directly below, which works only for cells
      // inside the row extents; the cells outside the basin therefore leave here.
      if (!valid) continue;
      EXPECT_EQ(model->correctedRadiation[r][c], 0) << "Hamon takes no radiation";
      EXPECT_EQ(model->cloudiness[r][c], 0.5);
    }
  }
}

// The zone-4 mean of the last row of a statistics file (a row of each step with code 2001).
double ZoneFourOfLastRow(const std::string& file) {
  std::ifstream in(file);
  std::string line, last;
  // A data row begins with its year, here 2021, so a leading 2 tells it from the header lines.
  // Each match replaces the one before, which leaves the last step written.
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '2') last = line;
  }
  EXPECT_FALSE(last.empty()) << file;
  std::istringstream row(last);
  double year = 0, month = 0, day = 0, hour = 0, zone4 = 0;
  // Year, month, day and hour come first and the zones follow, with zone 4 in the first zone
  // column, the fifth value of the row.
  row >> year >> month >> day >> hour >> zone4;
  return zone4;
}

TEST_F(EvapotranspirationTest, PotentialStatisticsThatAreOnGetTheirOwnValues) {
  // The cells pass only the statistics that are on: each one must still get its own grid's values,
  // whichever others are off. Zone 4 holds (1,2), (1,3) and (2,1); (1,3) has no land use in layer 1,
  // whose statistics take 0 there. Hamon fills transpiration and interception with h, the soil
  // evaporation with 0.75 h (coverage 0.25), the cloudiness with 0.5 and the radiation with 0.
  TestGrid landuse(3, 4, std::vector<double>(12, 0.3));
  // The layer has no land use in one of the three cells of zone 4. Its mean is then (h + 0 + h) /
  // 3 = 2h / 3, while layer 0 keeps h. The difference would show a layer table that was given the
  // values of the total.
  landuse.get()[1][3] = -9999;
  Put(4, "landuse1", landuse.get());
  struct Case {
    const char* name;
    bool transpiration, interception, evaporation, radiation, cloudiness;
  };
  // The combinations leave gaps at different places in the sequence of tables. If values were
  // assigned by their position among all statistics and not among those switched on, a table
  // behind a gap would show a neighbour's number.
  const Case cases[] = {
      {"all on", true, true, true, true, true},
      {"transpiration and cloudiness", true, false, false, false, true},
      {"interception and evaporation", false, true, true, false, false},
      {"radiation alone", false, false, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> lines = SectionLines(2);
    const auto code = [](bool on) { return on ? std::string(" 2001") : std::string(" 0"); };
    // The indices 6, 12, 21 and 22 are the statistics lines of the transpiration, the soil
    // evaporation, the interception and the radiation in SectionLines.
    lines[6] = "etp_stat.txt" + code(k.transpiration);
    lines[12] = "evap_stat.txt" + code(k.evaporation);
    lines[21] = "eip_stat.txt" + code(k.interception);
    lines[22] = "rgex_stat.txt" + code(k.radiation);
    lines[kCloud] = "cloud_stat.txt" + code(k.cloudiness);
    WriteSection(lines);
    std::unique_ptr<verdunstungsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 20, 0, 0});
    // The files are read while the module still exists, so the rows have to be written out before
    // the means are looked up.
    model->FlushBuffers();
    const double h = et_kernels::Hamon(1.3, model->daylightFraction, 15, 1440);
    struct Expected {
      bool on;
      const char* file;
      double mean;
    };
    // The expected means h, 2h / 3, 0.75h, 0 and 0.5 differ from each other, so a table filled
    // from the wrong grid fails here, apart from the layer tables of transpiration and
    // interception, which agree with each other under Hamon.
    const Expected expected[] = {
        {k.transpiration, "etp_stat.txt", h},
        {k.transpiration, "etp_stat_Layer_1.txt", 2 * h / 3},
        {k.interception, "eip_stat.txt", h},
        {k.interception, "eip_stat_Layer_1.txt", 2 * h / 3},
        {k.evaporation, "evap_stat.txt", 0.75 * h},
        {k.radiation, "rgex_stat.txt", 0},
        {k.cloudiness, "cloud_stat.txt", 0.5},
    };
    for (const Expected& e : expected) {
      if (e.on) {
        EXPECT_NEAR(ZoneFourOfLastRow(e.file), e.mean, 1e-5) << e.file;
      }
    }
    // The module goes first and its files are removed after it. The next case thus starts without
    // old files, and a row found there was written by that case.
    model.reset();
    for (const Expected& e : expected) std::remove(e.file);
  }
}

TEST_F(EvapotranspirationTest, DaySunshineIsSummedByDayAndAveragedAtNight) {
  // Hourly Wendling from the sunshine duration (0.3 everywhere): two daytime steps, then a night step.
  Put(15, "sunshine_duration", other_.get());
  // Has to match the interval of 60 minutes written into the section, so that the dates below are
  // taken as steps of one hour.
  context_.domain.minToIntEnd = 60;
  WriteSection(SectionLines(3), 60);
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  double** ssd = model->ssdTemp;
  // At 10 h the sum takes the first 0.3 in place of the initial 0.5. At 11 h it grows to 0.6, and
  // at 23 h the sum over two steps becomes the mean 0.6 / 2 = 0.3. The order of the calls matters,
  // because the grid serves as a sum by day and as a mean by night.
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 21, 10, 0});
  EXPECT_DOUBLE_EQ(ssd[2][2], 0.3) << "the first daytime step starts the sum";
  EXPECT_GT(model->cloudiness[2][2], 0);
  EXPECT_LT(model->cloudiness[2][2], 1);
  EXPECT_GT(model->correctedRadiation[2][2], 0);
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 21, 11, 0});
  EXPECT_DOUBLE_EQ(ssd[2][2], 0.6);
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 21, 23, 0});
  EXPECT_DOUBLE_EQ(ssd[2][2], 0.3) << "the first night step takes the mean of the day";
  // There is no radiation to correct at night, and the cloudiness goes back to 0.5, the same value
  // that a step without radiation data shows.
  EXPECT_EQ(model->correctedRadiation[2][2], 0);
  EXPECT_EQ(model->cloudiness[2][2], 0.5);
  EXPECT_EQ(Held(ssd, 1, 1), -9999);
}

TEST_F(EvapotranspirationTest, ResponseUnitsTakeTheValuesOfTheirMasterCells) {
  // Valid cells and their units: (1,2) 1 (1,3) 1 / (2,1) 2 (2,2) 2 (2,3) 1 (2,4) 3 / (3,3) 3; the
  // masters are (1,2), (2,1) and (2,4). The temperature differs in every cell.
  TestGrid units(3, 4, {-9999, 1, 1, -9999, 2, 2, 1, 3, -9999, -9999, 3, -9999});
  // A unit number stands in its master cell and nodata in the others. The positions have to agree
  // with the rows and columns given in the list below.
  TestGrid masters(3, 4, {-9999, 1, -9999, -9999, 2, -9999, -9999, 3, -9999, -9999, -9999, -9999});
  // Every valid cell has a temperature of its own, from 11 to 17, so a result shows which cell it
  // was computed from. (2,3) has 15 itself but belongs to unit 1 and must show the value for 11.
  TestGrid temperature(3, 4, {0, 11, 12, 0, 13, 14, 15, 16, 0, 0, 17, 0});
  Put(3, "temperature", temperature.get());
  Put(15, "HydrologicResponseUnits", units.get());
  Put(16, "MasterHydrologicResponseUnits", masters.get());
  // The list is indexed by the unit number, so entry 0 stays empty and the three units occupy 1 to
  // 3.
  std::vector<hru_entry> list(4);
  const int32_t masterCells[4][2] = {{0, 0}, {1, 2}, {2, 1}, {2, 4}};
  for (int k = 1; k <= 3; ++k) {
    list[k].id = k;
    list[k].masterRow = masterCells[k][0];
    list[k].masterCol = masterCells[k][1];
  }
  context_.domain.responseUnitMode = 1;
  context_.domain.hruList = &list;
  WriteSection(SectionLines(2));
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 20, 0, 0});
  // The fraction is read from the module at the time of the call, after the step has set it.
  const auto hamon = [&](double t) { return et_kernels::Hamon(1.3, model->daylightFraction, t, 1440); };
  struct Case {
    int r, c;
    double temperature;  // of the unit's master cell
  };
  const Case cases[] = {{1, 2, 11}, {1, 3, 11}, {2, 3, 11}, {2, 1, 13}, {2, 2, 13}, {2, 4, 16}, {3, 3, 16}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.r) + "," + std::to_string(k.c));
    EXPECT_DOUBLE_EQ(model->potentialTranspiration[0][k.r][k.c], hamon(k.temperature));
    EXPECT_DOUBLE_EQ(model->potentialInterception[1][k.r][k.c], hamon(k.temperature));
    EXPECT_DOUBLE_EQ(model->potentialEvaporation[k.r][k.c], 0.75 * hamon(k.temperature));
  }

  // Units outside the list: the first such cell in row order is named, whatever the threads.
  units.get()[2][2] = 7;
  units.get()[3][3] = 9;
  EXPECT_EQ(ThrownCode(console_,
                       [&] {
                         model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 21, 0, 0});
                       }),
            1051);
  EXPECT_NE(Console().find("the response unit 7 of the cell in row 2, column 2 of evapotranspiration has no "
                           "master cell"),
            std::string::npos)
      << Console();
}

// --- Penman-Monteith, lakes, snow and the real evapotranspiration ---

TEST_F(EvapotranspirationTest, PenmanMonteithDailyStepSplitsTheTemperatureAndSharesTheNetRadiation) {
  // Uniform inputs: every valid cell gives the same result, so one pair of kernel calls is enough
  // for the comparison. The night temperature of 9 against 15 by day makes a mix-up of the two
  // parts visible.
  TestGrid night(3, 4, std::vector<double>(12, 9));
  TestGrid wind(3, 4, std::vector<double>(12, 2));
  TestGrid vapor(3, 4, std::vector<double>(12, 11));
  TestGrid net(3, 4, std::vector<double>(12, 3500));
  TestGrid sunshine(3, 4, std::vector<double>(12, 0.3));
  TestGrid rse(3, 4, std::vector<double>(12, 150));
  TestGrid lai(3, 4, std::vector<double>(12, 3));
  TestGrid z0(3, 4, std::vector<double>(12, 0.1));
  TestGrid rsc(3, 4, std::vector<double>(12, 60));
  TestGrid ri(3, 4, std::vector<double>(12, 20));
  Put(5, "leaf_area_index1", lai.get());
  Put(8, "SurfaceCanopyResistance1", rsc.get());
  Put(9, "SurfaceIntercepResistance1", ri.get());
  Put(10, "RoughnessLength1", z0.get());
  // Takes the slot of the global radiation, so the module finds net radiation alone and has to
  // draw the relative radiation for the temperature split from the sunshine duration.
  Put(12, "net_radiation", net.get());
  Put(15, "temperature_night", night.get());
  Put(16, "wind_speed", wind.get());
  Put(17, "vapor_pressure", vapor.get());
  Put(18, "sunshine_duration", sunshine.get());
  Put(19, "SurfaceEvaporationResistance", rse.get());
  WriteSection(SectionLines(1));
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_TRUE(model->netRadiation);
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 20, 0, 0});

  // The relative radiation from the sunshine duration, the amplitude of June and July (7 K), the
  // annual term of day 171 and the elevation of 500 m.
  const double er = 0.23 + 0.52 * 0.3 + 0.25 * 0.09;
  // 20 June 2021 is day 171 of the year, 151 days to the end of May and 20 more. The cosine is
  // about -0.980 there, which makes the term about -0.196.
  const double annual = 0.2 * std::cos(2 * 3.141592653 * 171 / 365);
  const double f = 7 * er * std::exp(-500.0 / 1500);
  // f is 7 * 0.4085 * exp(-1/3) = 2.049. The day rises by 2.049 * (0.6 - 0.196) to about 15.83 and
  // the night falls by 2.049 * (0.4 + 0.196) to about 7.78. The annual term enters with opposite
  // signs, so the two shifts together always make up f.
  const double dayT = 15 + f * (0.6 + annual);
  const double nightT = 9 - f * (0.4 - annual);
  const double daylight = model->daylightFraction;
  ASSERT_GT(daylight, 0.6);
  ASSERT_NEAR(model->nightFraction, 1 - daylight, 1e-12);

  // The step length is left at the kernel's default, which has to be that of a daily step for the
  // comparison to hold. c0 repeats the first coefficient of the section.
  et_kernels::PenmanMonteithStep step;
  step.c0 = 0.23;
  et_kernels::PenmanMonteithCell cell;
  cell.elevation = 500;
  cell.hasVaporPressure = true;
  cell.vaporPressure = 11;
  cell.wind = 2;
  cell.hasNetRadiation = true;
  cell.netRadiation = 3500;
  cell.evaporationResistance = 150;
  et_kernels::PenmanMonteithLayer layer;
  layer.lai = 3;
  layer.vcf = 0.25;
  layer.rsc = 60;
  layer.ri = 20;
  layer.z0 = 0.1;
  // A single layer is both the first to meet the radiation and the one above the soil, so it sets
  // both flags; the soil evaporation is taken from its result.
  layer.top = layer.lowest = true;
  // One carry goes through both calls and keeps what the layers leave of the radiation. Its day
  // part is read again at the end of the test.
  et_kernels::PenmanMonteithCarry carry;
  const auto n = et_kernels::PenmanMonteith(step, cell, layer, false, nightT, 1 - daylight, carry);
  const auto d = et_kernels::PenmanMonteith(step, cell, layer, true, dayT, daylight, carry);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      // The split writes the new temperatures back into the input grids. Cells outside the basin
      // must keep their 15, which shows that the write follows the row extents and not the whole
      // rectangle.
      if (zones_.get()[r][c] == -9999) {
        EXPECT_EQ(temperature_.get()[r][c], 15) << "only the cells of the basin change";
        EXPECT_EQ(Held(model->potentialTranspiration[1], r, c), -9999);
        continue;
      }
      EXPECT_NEAR(temperature_.get()[r][c], dayT, 1e-12);
      EXPECT_NEAR(night.get()[r][c], nightT, 1e-12);
      EXPECT_NEAR(model->potentialTranspiration[1][r][c], d.transpiration + n.transpiration, 1e-12);
      EXPECT_NEAR(model->potentialInterception[1][r][c], d.interception + n.interception, 1e-12);
      EXPECT_NEAR(model->potentialEvaporation[r][c], d.soil + n.soil, 1e-12);
      EXPECT_GT(model->potentialEvaporation[r][c], 0);
      EXPECT_NEAR(model->potentialTranspiration[0][r][c],
                  model->potentialTranspiration[1][r][c] + model->potentialEvaporation[r][c], 1e-12)
          << "the soil evaporation counts once in the total";
      EXPECT_EQ(model->realTranspiration[1][r][c], 0);
    }
  }
  // The net radiation counts once over the day: both parts together absorb VCF B Rn of the day.
  const double b = 1 - std::exp(-0.3 * 3);
  // The divisor is the latent heat of vaporization in Wh per kg, about 684.2 at 15.83 °C, so 3500
  // corresponds to 5.115 mm. The cover of 0.25 absorbs 0.25 * 0.593 of it, and about 4.356 mm are
  // left. Dividing the day's remainder by the daylight fraction brings it back to the whole day.
  EXPECT_NEAR(carry.dayLeft / daylight + 0, 3500 / (694.67 - 0.6589 * dayT) * (1 - 0.25 * b), 1e-9);
}

TEST_F(EvapotranspirationTest, PenmanMonteithLayersBelowAMissingLayerAndTheNightOnlyStep) {
  // Two layers; in cell (2,2) layer 1 has no land use, so layer 2 takes the step's radiation and
  // sets the aerodynamic resistance; elsewhere layer 2 lies below layer 1.
  std::vector<multilayer_landuse_entry> table(2);
  // The extinction of 0.4 and the leaf area scale of 5 differ from what the single-layer test
  // works with, so values not taken from the table would be noticed. The same two numbers go into
  // the kernel cell below.
  table[0].code = 1;
  table[1].layer_count = 2;
  table[1].k_extinct = 0.4;
  table[1].LAI_scale = 5;
  context_.multilayerLanduseTable = table.data();
  TestGrid multilayer(3, 4, std::vector<double>(12, 1));
  // The missing layer is marked in the land use and in the leaf area alike, at the sixth value,
  // which is row 2, column 2.
  TestGrid landuse1(3, 4, {1, 1, 1, 1, 1, -9999, 1, 1, 1, 1, 1, 1});
  TestGrid lai1(3, 4, {4, 4, 4, 4, 4, -9999, 4, 4, 4, 4, 4, 4});
  TestGrid one(3, 4, std::vector<double>(12, 1));
  TestGrid wind(3, 4, std::vector<double>(12, 3));
  TestGrid humidity(3, 4, std::vector<double>(12, 0.6));
  TestGrid radiationGrid(3, 4, std::vector<double>(12, 0));
  TestGrid rse(3, 4, std::vector<double>(12, 100));
  TestGrid lai2(3, 4, std::vector<double>(12, 1.5));
  TestGrid rsc(3, 4, std::vector<double>(12, 70));
  TestGrid z0(3, 4, std::vector<double>(12, 0.5));
  Put(4, "landuse1", landuse1.get());
  Put(5, "leaf_area_index1", lai1.get());
  Put(8, "SurfaceCanopyResistance1", rsc.get());
  Put(10, "RoughnessLength1", z0.get());
  Put(12, "global_radiation", radiationGrid.get());
  // Once layers are in play, this grid holds the land use code of the cell, and each layer has its
  // own numbered set of grids. The set for layer 2 has to be complete, as a missing layer grid
  // stops the construction.
  Put(15, "landuse", multilayer.get());
  Put(16, "landuse2", one.get());
  Put(17, "leaf_area_index2", lai2.get());
  Put(18, "root_depth2", one.get());
  Put(19, "vegetation_coverage_degree2", coverage_.get());
  Put(20, "SurfaceCanopyResistance2", rsc.get());
  Put(21, "SurfaceIntercepResistance2", other_.get());
  Put(22, "RoughnessLength2", z0.get());
  Put(23, "wind_speed", wind.get());
  Put(24, "air_humidity", humidity.get());
  Put(25, "SurfaceEvaporationResistance", rse.get());
  context_.domain.minToIntEnd = 60;
  WriteSection(SectionLines(1), 60);
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  ASSERT_EQ(model->layerCount, 2);
  // At 22 h in June the step lies in the dark, so the module computes a night part alone. The
  // kernel calls below accordingly take the full step as night, with a share of 1 and the unsplit
  // 15 °C.
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 21, 22, 0});
  ASSERT_LT(model->daylightFraction, 0.01) << "a step of the night";

  // The length and the Stefan-Boltzmann constant are both set for one hour. They belong together:
  // changing the one without the other would give a longwave loss for a different span of time.
  et_kernels::PenmanMonteithStep step;
  step.intervalMinutes = 60;
  step.stefanBoltzmann = 5.67e-8;
  step.c0 = 0.23;
  et_kernels::PenmanMonteithCell cell;
  cell.elevation = 500;
  cell.humidity = 0.6;
  cell.wind = 3;
  // Taken from the module's own grid, as no sunshine duration is registered and the step relies on
  // the value the module keeps for the night.
  cell.sunshine = model->ssdTemp[2][2];
  cell.evaporationResistance = 100;
  cell.extinction = 0.4;
  cell.laiScale = 5;
  et_kernels::PenmanMonteithLayer upper;
  upper.lai = 4;
  upper.vcf = 0.25;
  upper.rsc = 70;
  upper.ri = 0.3;
  upper.z0 = 0.5;
  upper.top = true;
  // A copy of the upper layer, so cover, resistances and roughness agree, and the two differ in
  // leaf area and position alone.
  et_kernels::PenmanMonteithLayer lower = upper;
  lower.lai = 1.5;
  lower.top = false;
  lower.lowest = true;

  // Layer 1 over layer 2.
  et_kernels::PenmanMonteithCarry carry;
  // The upper layer has to be computed first, because the carry hands on to the lower one what is
  // left. The leaf area above is not added by the kernel; the caller sets it between the two
  // calls.
  const auto top = et_kernels::PenmanMonteith(step, cell, upper, false, 15, 1, carry);
  carry.laiAbove = 4;
  const auto below = et_kernels::PenmanMonteith(step, cell, lower, false, 15, 1, carry);
  // Transpiration below 0 is cut off for each layer, whereas the soil evaporation is compared
  // without a cut, and it enters the total below in that form.
  EXPECT_NEAR(model->potentialTranspiration[1][2][3], std::max(0.0, top.transpiration), 1e-12);
  EXPECT_NEAR(model->potentialTranspiration[2][2][3], std::max(0.0, below.transpiration), 1e-12);
  EXPECT_NEAR(model->potentialEvaporation[2][3], below.soil, 1e-12);
  EXPECT_NEAR(model->potentialTranspiration[0][2][3],
              model->potentialTranspiration[1][2][3] + model->potentialTranspiration[2][2][3] + below.soil,
              1e-12);
  // Layer 2 alone.
  et_kernels::PenmanMonteithCarry alone;
  lower.top = true;
  const auto only = et_kernels::PenmanMonteith(step, cell, lower, false, 15, 1, alone);
  // The missing layer gets 0 and not the nodata value, so a sum over the layers needs no special
  // case for it.
  EXPECT_EQ(model->potentialTranspiration[1][2][2], 0);
  EXPECT_EQ(model->potentialInterception[1][2][2], 0);
  EXPECT_NEAR(model->potentialTranspiration[2][2][2], std::max(0.0, only.transpiration), 1e-12);
  EXPECT_NEAR(model->potentialEvaporation[2][2], only.soil, 1e-12);
  EXPECT_GT(model->potentialTranspiration[2][2][2], 0);
}

TEST_F(EvapotranspirationTest, PenmanMonteithLayersOfEachCellShareTheAirOfItsOwnDayAndNight) {
  // The air of a part of the step (pressure, vapour pressures, slope over gamma) is computed once per
  // cell and part and given to every layer: each cell's two layers, in a daily step of a day and a
  // night part, equal the kernel computing the air per layer at that cell's own temperatures.
  std::vector<multilayer_landuse_entry> table(2);
  table[0].code = 1;
  table[1].layer_count = 2;
  table[1].k_extinct = 0.4;
  table[1].LAI_scale = 5;
  context_.multilayerLanduseTable = table.data();
  // The seven valid cells have seven different temperatures by day, by night and seven different
  // elevations. Air computed once and then kept for a neighbouring cell, or exchanged between day
  // and night, changes at least one of the results. The cells outside the basin hold values that
  // must not be used.
  TestGrid temperature(3, 4, {3, 15, 9, 3, 21, -4, 12, 7, 3, 3, 17, 3});
  TestGrid night(3, 4, {1, 6, 2, 1, 13, -11, 8, 0, 1, 1, 4, 1});
  TestGrid elevation(3, 4, {500, 400, 1300, 500, 900, 2100, 700, 600, 500, 500, 1800, 500});
  TestGrid multilayer(3, 4, std::vector<double>(12, 1));
  TestGrid lai1(3, 4, std::vector<double>(12, 4));
  TestGrid one(3, 4, std::vector<double>(12, 1));
  TestGrid wind(3, 4, std::vector<double>(12, 3));
  TestGrid humidity(3, 4, std::vector<double>(12, 0.6));
  TestGrid rse(3, 4, std::vector<double>(12, 100));
  TestGrid lai2(3, 4, std::vector<double>(12, 1.5));
  TestGrid rsc(3, 4, std::vector<double>(12, 70));
  TestGrid z0(3, 4, std::vector<double>(12, 0.5));
  TestGrid net(3, 4, std::vector<double>(12, 3500));
  Put(2, "[elevation_model]", elevation.get());
  Put(3, "temperature", temperature.get());
  Put(5, "leaf_area_index1", lai1.get());
  Put(8, "SurfaceCanopyResistance1", rsc.get());
  Put(10, "RoughnessLength1", z0.get());
  Put(12, "net_radiation", net.get());
  Put(15, "landuse", multilayer.get());
  Put(16, "landuse2", one.get());
  Put(17, "leaf_area_index2", lai2.get());
  Put(18, "root_depth2", one.get());
  Put(19, "vegetation_coverage_degree2", coverage_.get());
  Put(20, "SurfaceCanopyResistance2", rsc.get());
  Put(21, "SurfaceIntercepResistance2", other_.get());
  Put(22, "RoughnessLength2", z0.get());
  Put(23, "wind_speed", wind.get());
  Put(24, "air_humidity", humidity.get());
  Put(25, "SurfaceEvaporationResistance", rse.get());
  Put(26, "temperature_night", night.get());
  WriteSection(SectionLines(1));
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  ASSERT_EQ(model->layerCount, 2);
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 20, 0, 0});
  ASSERT_TRUE(model->netRadiation);
  const double daylight = model->daylightFraction;
  const double nightPart = model->nightFraction;
  // Both parts have to be longer than 0.01 of the step. Otherwise the module could leave one of
  // them out, and the test would no longer see the day and night air side by side.
  ASSERT_GT(daylight, 0.01);
  ASSERT_GT(nightPart, 0.01);

  et_kernels::PenmanMonteithStep step;
  step.c0 = 0.23;
  // Counts the compared cells, so the test cannot pass by skipping them all.
  int checked = 0;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      if (zones_.get()[r][c] == -9999) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      et_kernels::PenmanMonteithCell cell;
      cell.elevation = elevation.get()[r][c];
      cell.humidity = 0.6;
      cell.wind = 3;
      cell.hasNetRadiation = true;
      cell.netRadiation = 3500;
      cell.evaporationResistance = 100;
      cell.extinction = 0.4;
      cell.laiScale = 5;
      et_kernels::PenmanMonteithLayer upper;
      upper.lai = 4;
      upper.vcf = 0.25;
      upper.rsc = 70;
      upper.ri = 0.3;
      upper.z0 = 0.5;
      upper.top = true;
      et_kernels::PenmanMonteithLayer lower = upper;
      lower.lai = 1.5;
      lower.top = false;
      lower.lowest = true;
      // The temperatures of the parts as the step split them in this cell.
      const double dayT = temperature.get()[r][c];
      // Read after the step, because the module has overwritten both grids with the split
      // temperatures; before the step they would still hold the inputs.
      const double nightT = night.get()[r][c];
      // Each cell starts a new carry. Inside it the upper layer goes through night and day before
      // the lower one begins, since the lower layer needs what both parts of the upper one leave
      // over.
      et_kernels::PenmanMonteithCarry carry;
      const auto upperNight = et_kernels::PenmanMonteith(step, cell, upper, false, nightT, nightPart, carry);
      const auto upperDay = et_kernels::PenmanMonteith(step, cell, upper, true, dayT, daylight, carry);
      carry.laiAbove = 4;
      const auto lowerNight = et_kernels::PenmanMonteith(step, cell, lower, false, nightT, nightPart, carry);
      const auto lowerDay = et_kernels::PenmanMonteith(step, cell, lower, true, dayT, daylight, carry);
      // The cut at 0 acts on the sum of day and night. A negative night may thus reduce the day's
      // amount; cutting each part by itself would give a larger value.
      const double first = std::max(0.0, upperDay.transpiration + upperNight.transpiration);
      const double second = std::max(0.0, lowerDay.transpiration + lowerNight.transpiration);
      const double soil = lowerDay.soil + lowerNight.soil;
      // Exact equality, not a tolerance: sharing the air among the layers must not change a single
      // bit. For the same reason the total below is added in the order first, second, soil, as
      // another order may round differently.
      EXPECT_EQ(model->potentialTranspiration[1][r][c], first);
      EXPECT_EQ(model->potentialTranspiration[2][r][c], second);
      EXPECT_EQ(model->potentialInterception[2][r][c],
                std::max(0.0, lowerDay.interception + lowerNight.interception));
      EXPECT_EQ(model->potentialEvaporation[r][c], soil);
      EXPECT_EQ(model->potentialTranspiration[0][r][c], first + second + soil);
      EXPECT_GT(second, 0);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 7);
}

// Writes the section, a lake section (null: none) and constructs the module; returns the code
// thrown by ReadLakeModelSection.
class LakeTest : public EvapotranspirationTest {
 protected:
  // A return of -1 means that the construction failed and the lake section was not read at all, a
  // value apart from the module's own codes. Since the lake section has to stand behind the
  // evapotranspiration section, the file is put together here and not by WriteSection.
  int ReadLake(const char* lake, std::unique_ptr<verdunstungsmodellklasse>& model, bool failingClose = false) {
    std::string text = "[evapotranspiration]\n1\n1440\n";
    for (const std::string& line : SectionLines(2)) text += line + "\n";
    if (lake != nullptr) text += std::string("\n[lake_model]\n") + lake;
    text += "\n[other]\n";
    WriteFile("model.ctl.intern", text);
    if (failingClose) {
      // Closes the file for real and then reports EOF, which is what fclose returns on failure.
      // The error path runs this way without a file left open.
      struct FailingClose : verdunstungsmodellklasse {
        using verdunstungsmodellklasse::verdunstungsmodellklasse;
        int32_t CloseLakeSection(FILE* file) override {
          std::fclose(file);
          return EOF;
        }
      };
      int32_t result = 0;
      model = std::make_unique<FailingClose>(result, &diag_, "evapotranspiration", context_, registry_, 100);
    } else if (Construct(model) != 0) {
      return -1;
    }
    // Drops the text of the construction, so that the messages checked by the caller come from the
    // lake section alone.
    console_.str("");
    return ThrownCode(console_, [&] { model->ReadLakeModelSection("[lake_model]"); });
  }
};

TEST_F(LakeTest, LakeSectionEntriesAndCodes) {
  TestGrid lakes(3, 4, {-9999, 1, 0, -9999, 2, 0, 0, 1, -9999, -9999, 0, -9999});
  TestGrid pond(3, 4, {0, 5.0, 0, 0, 5.1, 6, 0, 0, 0, 0, 0, 0});
  struct Case {
    const char* name;
    bool lakeGrid;
    bool pondGrid;
    const char* section;
    bool failingClose;
    int code;
    const char* message;
  };
  // The section holds four values: flow control, initialization method, albedo and roughness of
  // open water. A flow control of 0 ends the reading, which is why the case with the model off
  // needs no further lines. A lake grid makes the section necessary; without a lake grid even a
  // missing section is accepted.
  const Case cases[] = {
      {"no lake grid: INFO and no section read", false, true, nullptr, false, 0,
       "no LAKE-grid was found in evapotranspiration\nLake modelling is switched off for "
       "evapotranspiration.\n"},
      {"lake grid without the section", true, true, nullptr, false, 17, "[lake_model]"},
      {"lake grid without a pond grid", true, false, "1\n1\n0.08\n0.001\n", false, 28,
       "LAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids as well as the MAXPOND grid"},
      {"initialization method 3", true, true, "1\n3\n0.08\n0.001\n", false, 211,
       "Error in initialization method for [lake_model].\nAllowed values are 1 (no change of grids) or 2"},
      {"z0_OpenWater 0", true, true, "1\n1\n0.08\n0\n", false, 17, "z0_OpenWater for [lake_model] must be above 0"},
      {"albedo unreadable", true, true, "1\n1\nx\n0.001\n", false, 17, "Albedo_OpenWater for "},
      {"closing the control file fails", true, true, "1\n2\n0.08\n0.001\n", true, 11,
       "error closing model.ctl.intern"},
      {"lake model off", true, true, "0\n", false, 0, ""},
      {"lake model on", true, true, "1\n2\n0.08\n0.001\n", false, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both slots are emptied before each case, since the grids of the previous one would otherwise
    // decide whether a lake or pond grid is found.
    gridList_[15] = {};
    gridList_[16] = {};
    if (k.lakeGrid) Put(15, "lake_codes", lakes.get());
    // Beside a lake grid the pond grid gets its other name, so the case with the model on also
    // shows that the second name is accepted.
    if (k.pondGrid) Put(16, k.lakeGrid ? "ponding_storage_top" : "ponding_storage", pond.get());
    // Without a lake grid slot 15 would be a hole and the search would end before it reached the
    // pond grid in slot 16. An unrelated entry closes the gap.
    if (!k.lakeGrid && k.pondGrid) Put(15, "unrelated", lakes.get());
    std::unique_ptr<verdunstungsmodellklasse> model;
    EXPECT_EQ(ReadLake(k.section, model, k.failingClose), k.code);
    EXPECT_NE(console_.str().find(k.message), std::string::npos) << console_.str();
    EXPECT_EQ(model->controlFile, nullptr) << "the control file is closed";
    const bool on = std::string(k.name) == "lake model on";
    // With code 11 the values have already been read when closing fails, so the state of the lake
    // model is left open for that case.
    if (k.code != 11) {
      EXPECT_EQ(model->lakeFlowControl != 0, on);
      EXPECT_EQ(model->lakeCodeGrid != nullptr, on);
    }
    if (on) {
      EXPECT_EQ(model->pondGrid, pond.get()) << "ponding_storage_top when ponding_storage is absent";
      EXPECT_DOUBLE_EQ(model->lakeAlbedo, 0.08);
      EXPECT_DOUBLE_EQ(model->lakeZ0, 0.001);
    }
    // Releases the slots the module has taken, so the next case can set up its inputs from slot 15
    // again.
    model->DeleteModule();
  }
  // Response units switch the lake model off once its flow control is read.
  Put(15, "lake_codes", lakes.get());
  Put(16, "ponding_storage", pond.get());
  TestGrid units(3, 4, std::vector<double>(12, 1));
  Put(17, "HydrologicResponseUnits", units.get());
  Put(18, "MasterHydrologicResponseUnits", units.get());
  context_.domain.responseUnitMode = 1;
  std::unique_ptr<verdunstungsmodellklasse> model;
  // The initialization method 7 is invalid and would stop the run with 211. The result 0 shows
  // that the reader left before it.
  EXPECT_EQ(ReadLake("1\n7\n0.08\n0.001\n", model), 0) << "nothing after the flow control is read";
  EXPECT_EQ(model->lakeFlowControl, 0);
  EXPECT_EQ(model->controlFile, nullptr);
}

TEST_F(LakeTest, HamonOpenWaterFactorActsAbovePondFivePointZero) {
  // (1,2) lake with pond 5.0: as is; (2,1) lake with pond 5.1: times 0.8; (2,2) pond 6 but lake
  // code 0: the factor acts too (a lake code that is not nodata); (1,3) no pond.
  TestGrid lakes(3, 4, {-9999, 1, 0, -9999, 2, 0, 0, 1, -9999, -9999, 0, -9999});
  TestGrid pond(3, 4, {0, 5.0, 0, 0, 5.1, 6, 0, 0, 0, 0, 0, 0});
  Put(15, "lake_codes", lakes.get());
  Put(16, "ponding_storage", pond.get());
  std::unique_ptr<verdunstungsmodellklasse> model;
  // Initialization method 1 leaves the grids as they are, so the pond values set above are the
  // ones the step compares with its limit.
  ASSERT_EQ(ReadLake("1\n1\n0.08\n0.001\n", model), 0) << console_.str();
  model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 20, 0, 0});
  const double hamon = et_kernels::Hamon(1.3, model->daylightFraction, 15, 1440);
  // The limit itself does not count as open water: 5.0 keeps the plain value and 5.1 gets the
  // factor of 0.8 from the last line of the section.
  EXPECT_DOUBLE_EQ(model->potentialTranspiration[0][1][2], hamon);
  EXPECT_DOUBLE_EQ(model->potentialTranspiration[0][2][1], 0.8 * hamon);
  EXPECT_DOUBLE_EQ(model->potentialTranspiration[0][2][2], 0.8 * hamon);
  EXPECT_DOUBLE_EQ(model->potentialTranspiration[0][1][3], hamon);
}

// The snow evaporation on the test domain: method 2, the potentials set by hand after the step.
class SnowEvaporationTest : public EvapotranspirationTest {
 protected:
  // The glacier grids have to be in the list before the step looks for them, and the snow grid and
  // the method have to be set before the first step. The step at the end comes before any
  // potentials set by hand, as it would overwrite them. The function returns void because
  // ASSERT_EQ needs that.
  void Build(int32_t snowMethod, const std::vector<std::string>& lines = SectionLines(2)) {
    Put(15, "GlacierizedCells", glacier_.get());
    Put(16, "SnowEvaporation_onGlacier", glacierEvaporation_.get());
    // The same grid stands for the total and the solid storage, so the two agree at every moment
    // and one expected value covers both.
    Put(17, "TotalSnowStorage_onGlacier", glacierSnow_.get());
    Put(18, "SolidSnowStorage_onGlacier", glacierSnow_.get());
    WriteSection(lines);
    ASSERT_EQ(Construct(model_), 0) << Console();
    EXPECT_EQ(model_->SetSnowStorageGrid(snow_.get()), 1);
    model_->SetSnowMethod(snowMethod);
    model_->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 20, 0, 0});
  }
  // Sets layer 1 and the soil alone; the total in layer 0 keeps the value of the step and is not
  // used in these tests.
  void Potentials(int r, int c, double transpiration, double evaporation) {
    model_->potentialTranspiration[1][r][c] = transpiration;
    model_->potentialEvaporation[r][c] = evaporation;
  }

  TestGrid snow_{3, 4, std::vector<double>(12, 0)};
  TestGrid glacier_{3, 4, std::vector<double>(12, 0)};
  TestGrid glacierSnow_{3, 4, std::vector<double>(12, 0)};
  // Starts at -1, a value no evaporation can take. An expected 0 therefore proves that the cell
  // was written and not merely left alone.
  TestGrid glacierEvaporation_{3, 4, std::vector<double>(12, -1)};
  // Declared last and so destroyed first, while the grids it refers to still exist.
  std::unique_ptr<verdunstungsmodellklasse> model_;
};

TEST_F(SnowEvaporationTest, SnowGivesUpThePotentialsAndGlaciersKeepThem) {
  struct Case {
    const char* name;
    int r, c;
    double snow, glacier, glacierSnow;
    double evaporated, transpiration, evaporation, snowLeft, glacierEvaporated, glacierSnowLeft;
  };
  // Layer-1 potential transpiration 2 and potential evaporation 4 in every case.
  const Case cases[] = {
      {"3 mm of snow", 1, 2, 3, 0, 0, 3, 0, 3, 0, 0, 0},
      {"10 mm of snow", 1, 3, 10, 0, 0, 6, 0, 0, 4, 0, 0},
      {"glacier fraction 1: the ordinary snow untouched", 2, 1, 10, 1, 5, 0, 2, 4, 10, 5, 0},
      {"glacier fraction 0.25: both parts, the glacier on what is left", 2, 2, 3, 0.25, 5, 3, 0, 3, 0, 3, 2},
      {"glacier fraction above 1 counts as 1", 2, 3, 1, 7, 1, 0, 2, 4, 1, 1, 0},
      {"no snow: the glacier still evaporates", 2, 4, 0, 0.5, 10, 0, 2, 4, 0, 6, 4},
  };
  // The grids are filled before Build and the potentials after it; the cases sit in different
  // cells, so one step covers them all.
  for (const Case& k : cases) {
    snow_.get()[k.r][k.c] = k.snow;
    glacier_.get()[k.r][k.c] = k.glacier;
    glacierSnow_.get()[k.r][k.c] = k.glacierSnow;
  }
  Build(1);
  for (const Case& k : cases) Potentials(k.r, k.c, 2, 4);
  // With 3 mm of snow the transpiration gives its 2 first and the soil the missing 1, which leaves
  // 0 and 3. With a glacier share of 0.25 the glacier then takes those remaining 3 from its 5, and
  // 2 are left. The glacier reads the potentials but does not reduce them: at a share of 1 it
  // evaporates 5 of the possible 6 and the potentials stay at 2 and 4.
  model_->CalcSnowEvaporation(ModelDate{2021, 6, 20, 0, 0});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_DOUBLE_EQ(model_->snowEvaporation[k.r][k.c], k.evaporated);
    EXPECT_DOUBLE_EQ(model_->potentialTranspiration[1][k.r][k.c], k.transpiration);
    EXPECT_DOUBLE_EQ(model_->potentialEvaporation[k.r][k.c], k.evaporation);
    EXPECT_DOUBLE_EQ(snow_.get()[k.r][k.c], k.snowLeft);
    EXPECT_DOUBLE_EQ(glacierEvaporation_.get()[k.r][k.c], k.glacierEvaporated);
    EXPECT_DOUBLE_EQ(glacierSnow_.get()[k.r][k.c], k.glacierSnowLeft);
  }
}

TEST_F(SnowEvaporationTest, SnowMethodSixZeroesThePotentialsUnderSnow) {
  snow_.get()[1][2] = 5;
  // Under method 6 snow on the ground suppresses the potentials without evaporating itself. (1,2)
  // with 5 mm loses both values, (1,3) without snow keeps them.
  Build(6);
  Potentials(1, 2, 2, 4);
  Potentials(1, 3, 2, 4);
  model_->CalcSnowEvaporation(ModelDate{2021, 6, 20, 0, 0});
  EXPECT_EQ(model_->potentialTranspiration[1][1][2], 0);
  EXPECT_EQ(model_->potentialEvaporation[1][2], 0);
  EXPECT_EQ(model_->snowEvaporation[1][2], 0);
  EXPECT_EQ(snow_.get()[1][2], 5) << "the snow is not touched";
  EXPECT_EQ(model_->potentialTranspiration[1][1][3], 2) << "no snow, no change";
  EXPECT_EQ(model_->potentialEvaporation[1][3], 4);
}

TEST_F(SnowEvaporationTest, LossOfSnowEqualsSnowEvaporationEqualsLossOfPotentials) {
  // A fixed seed makes the run repeatable, but the numbers drawn by the distribution may differ
  // between standard libraries. The test therefore checks balances and no single values.
  std::mt19937 random(27);
  std::uniform_real_distribution<double> amount(0, 8);
  for (int r = 1; r <= 3; ++r) {
    // About one cell in three has no snow, so cells with and without evaporation both enter the
    // sums.
    for (int c = 1; c <= 4; ++c) snow_.get()[r][c] = random() % 3 == 0 ? 0 : amount(random);
  }
  Build(3);
  double before = 0, potentials = 0;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      // Cells outside the basin also hold snow from the loop above. They are left out of both
      // sides of the balance, since the step does not touch them.
      if (zones_.get()[r][c] == -9999) continue;
      Potentials(r, c, amount(random), amount(random));
      before += snow_.get()[r][c];
      potentials += model_->potentialTranspiration[1][r][c] + model_->potentialEvaporation[r][c];
    }
  }
  model_->CalcSnowEvaporation(ModelDate{2021, 6, 20, 0, 0});
  double after = 0, evaporated = 0, left = 0;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      if (zones_.get()[r][c] == -9999) continue;
      after += snow_.get()[r][c];
      evaporated += model_->snowEvaporation[r][c];
      left += model_->potentialTranspiration[1][r][c] + model_->potentialEvaporation[r][c];
      EXPECT_GE(snow_.get()[r][c], 0);
    }
  }
  // Guards against an empty success: if nothing evaporated, both balances below would hold with
  // zeros.
  EXPECT_GT(evaporated, 1);
  EXPECT_NEAR(before - after, evaporated, 1e-12);
  EXPECT_NEAR(potentials - left, evaporated, 1e-12);
}

TEST_F(SnowEvaporationTest, RealEvapotranspirationTotalsAndGlacierWeights) {
  // Zone 4: (1,2) glacier 0.25, (1,3) and (2,1) none. Layer-1 real transpiration 2 everywhere,
  // real evaporation 1, snow evaporation 0.5, interception evaporation 0.25.
  glacier_.get()[1][2] = 0.25;
  TestGrid interceptionEvaporation(3, 4, std::vector<double>(12, 0.25));
  std::vector<std::string> lines = SectionLines(2);
  lines[9] = "etr_stat.txt 2001";  // means per zone
  lines[15] = "evar_stat.txt 2001";
  Build(1, lines);
  // Stands in for the models that fill these grids between the start and the summing up of the
  // real values. It runs after StartRealEvapotranspiration in both steps and leaves out the total
  // in layer 0, which SumRealEvapotranspiration completes.
  const auto fill = [&] {
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        if (zones_.get()[r][c] == -9999) continue;
        model_->realTranspiration[1][r][c] = 2;
        model_->realEvaporation[r][c] = 1;
        model_->snowEvaporation[r][c] = 0.5;
        glacierEvaporation_.get()[r][c] = 0.1;
      }
    }
  };
  // Without the interception model's grid the total is its own value plus the snow evaporation.
  model_->CalcSnowEvaporation(ModelDate{2021, 6, 20, 0, 0});
  model_->StartRealEvapotranspiration(ModelDate{2021, 6, 20, 0, 0}, 0);
  EXPECT_FALSE(model_->interceptionEvaporationFound);
  fill();
  model_->SumRealEvapotranspiration(ModelDate{2021, 6, 20, 0, 0}, 0);
  // The total holds the 0.5 of snow evaporation alone, although layer 1 and the soil were filled
  // with 2 and 1: without the interception grid these are not added.
  EXPECT_DOUBLE_EQ(model_->realTranspiration[0][1][2], 0.5);
  // The next step finds it.
  model_->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 21, 0, 0});
  model_->CalcSnowEvaporation(ModelDate{2021, 6, 21, 0, 0});
  Put(19, "interception_evaporation0", interceptionEvaporation.get());
  model_->StartRealEvapotranspiration(ModelDate{2021, 6, 21, 0, 0}, 0);
  ASSERT_TRUE(model_->interceptionEvaporationFound);
  fill();
  model_->SumRealEvapotranspiration(ModelDate{2021, 6, 21, 0, 0}, 0);
  // Snow 0.5, interception 0.25, soil 1 and layer 1 with 2 make 3.75. The glacier share of this
  // cell does not reduce the grid value; it acts in the zone means further down.
  EXPECT_DOUBLE_EQ(model_->realTranspiration[0][1][2], 0.5 + 0.25 + 1 + 2);
  EXPECT_DOUBLE_EQ(model_->realTranspiration[0][3][3], 3.75);
  // (1, 1) lies outside the basin: on one process the total holds no cell there, its row's cells
  // begin at column 2.
  EXPECT_TRUE(memory_handling::IsExtentGrid(model_->realTranspiration[0]));
  EXPECT_EQ(model_->rowExtents[1].firstCol, 2);
  model_->FlushBuffers();
  // The zone means: zone 4 holds (1,2) with glacier fraction 0.25 and two cells without.
  const auto zoneFour = [](const char* file) {
    // The header lines, the relative areas, the rows of the steps.
    std::ifstream in(file);
    std::string line, last;
    int rows = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '2') {
        last = line;
        ++rows;
      }
    }
    // One row for each of the two steps. Together with the day checked below this makes sure that
    // the second step is being compared, the one with the interception grid.
    EXPECT_EQ(rows, 2) << file << "\n" << ReadFile(file);
    std::istringstream row(last);
    double year = 0, month = 0, day = 0, hour = 0, zone4 = 0;
    row >> year >> month >> day >> hour >> zone4;
    EXPECT_EQ(day, 21) << file;
    return zone4;
  };
  // The layer counts with 0 on the glacier part of (1,2): (1.5 + 2 + 2) / 3 = 1.8333.
  EXPECT_NEAR(zoneFour("etr_stat_Layer_1.txt"), (0.75 * 2 + 0.25 * 0 + 2 + 2) / 3, 1e-5);
  // The total is the exception: its glacier part takes the glacier's own evaporation of 0.1 and
  // not 0. This gives (2.8125 + 0.025 + 3.75 + 3.75) / 3 = 3.4458.
  EXPECT_NEAR(zoneFour("etr_stat.txt"), (0.75 * 3.75 + 0.25 * 0.1 + 3.75 + 3.75) / 3, 1e-5);
  EXPECT_NEAR(zoneFour("evar_stat.txt"), (0.75 * 1 + 1 + 1) / 3, 1e-5);
}

// Two rows of 150 cells, longer than the chunks in which the row loops hand their cells to the tables,
// with the glacier grids of the snow model and the interception's evaporation.
class WideEvapotranspirationTest : public TwoZoneTest {
 protected:
  static constexpr int32_t kRows = 2;
  // With chunks of 64 cells a row splits into 64 + 64 + 22, so there are two full chunks and an
  // incomplete one at the end.
  static constexpr int32_t kCols = 150;
  static constexpr double kNodataValue = -9999;
  WideEvapotranspirationTest()
      : TwoZoneTest("verdunstungsmodellklasse_wide", kRows, kCols, {{1, kCols}, {1, kCols}}, {0, 0.5, 0.5}) {
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "temperature", temperature_.get());
    Put(4, "landuse1", landuse_.get());
    Put(5, "leaf_area_index1", other_.get());
    Put(6, "root_depth1", other_.get());
    Put(7, "vegetation_coverage_degree1", coverage_.get());
    Put(8, "SurfaceCanopyResistance1", other_.get());
    Put(9, "SurfaceIntercepResistance1", other_.get());
    Put(10, "RoughnessLength1", other_.get());
    Put(11, "albedo", other_.get());
    Put(12, "global_radiation", other_.get());
    Put(13, "temperature_14", temperature_.get());
    Put(14, "air_humidity_14", other_.get());
    Put(15, "GlacierizedCells", glacier_.get());
    Put(16, "SnowEvaporation_onGlacier", glacierEvaporation_.get());
    Put(17, "TotalSnowStorage_onGlacier", glacierSnow_.get());
    Put(18, "SolidSnowStorage_onGlacier", glacierSnow_.get());
    // Cell weights are a grid of their own here. They are 1 at first, and the test fills them with
    // a pattern before each construction.
    Put(19, "RelCellArea", weights_.get());
    Put(20, "interception_evaporation0", interceptionEvaporation_.get());
    SetSiteAndRunEnd();
  }

  static TestGrid Filled(double value) {
    return TestGrid(kRows, kCols, std::vector<double>(kRows * kCols, value));
  }

  // The current values of the registered table whose title begins with title.
  const double* CurrentValues(const std::string& title) const {
    for (const statistics_registry_entry& e : registry_) {
      // Unused entries have no title and are passed over before the string is built from it. The
      // comparison is one of beginnings, so a title may carry more text after the searched name;
      // the first match wins.
      if (e.title != nullptr && std::string(e.title).rfind(title, 0) == 0) return e.currentValues;
    }
    return nullptr;
  }

  // Every grid is allocated on its own, so changing one input leaves the others alone. The zones
  // begin as a single zone 4 and are rewritten for each pattern.
  TestGrid zones_ = Filled(4), elevation_ = Filled(500), temperature_ = Filled(15), landuse_ = Filled(0.3),
           coverage_ = Filled(0.25), other_ = Filled(0.3), glacier_ = Filled(0),
           glacierEvaporation_ = Filled(0), glacierSnow_ = Filled(0), snow_ = Filled(0), weights_ = Filled(1),
           interceptionEvaporation_ = Filled(0);
  statistics_registry_entry registry_[100] = {};
};

TEST_F(WideEvapotranspirationTest, TablesEqualThoseOfTheCellsAddedOneByOne) {
  // The tables of the potential values (the layers' transpiration and interception, the soil
  // evaporation, the radiation and the cloudiness) and of the real ones (the total, layer 1's
  // transpiration and the soil evaporation), a row every step, over zone patterns that keep a zone for
  // a whole row, for runs of cells or for one cell, with glacier shares next to the ends of the chunks,
  // cells without land use and cell weights of several sizes: each table holds the bits of a table
  // that takes the same cells one by one, a real value's glacier part with 0.
  const ZonePatternCase cases[] = {
      {"one zone", ZoneOfOneZone, false, false},
      {"runs of zones", ZoneOfRuns, true, false},
      {"alternating zones", ZoneAlternating, false, true},
      {"a zone coming back", ZoneComingBack, true, true},
  };
  // In row 1 the second chunk (columns 65 to 128) has a glacier share in its last cell only.
  const std::pair<int32_t, double> glacierCells[] = {{1, 0.5},    {63, 0.25}, {64, 1},
                                                     {128, 0.25}, {129, 0.5}, {150, 1}};
  const ModelDate when{2021, 6, 20, 0, 0};
  for (const ZonePatternCase& k : cases) {
    SCOPED_TRACE(k.name);
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        zones_.get()[r][c] = k.zone(r, c);
        // The temperature rises along the row and differs between the rows, so a value added for
        // the wrong column changes the mean.
        temperature_.get()[r][c] = 5 + 0.1 * c + r;
        // Every eleventh column has no land use. Those gaps fall at changing places in the chunks
        // of 64, as 11 does not divide 64.
        landuse_.get()[r][c] = c % 11 == 0 ? kNodataValue : 0.3;
        glacier_.get()[r][c] = 0;
        weights_.get()[r][c] = PatternWeight(k, c, kNodataValue);
      }
      if (k.glaciers) PlaceGlacierShares(glacier_.get(), r, kCols, glacierCells);
    }
    zones_.get()[2][30] = kNodataValue;  // not a cell of the basin
    // Every statistic on, a row every step.
    WriteFile("model.ctl.intern",
              SectionWithEveryStatistic("[evapotranspiration]\n1   # on\n1440\n", SectionLines(2)));
    std::unique_ptr<verdunstungsmodellklasse> model;
    ASSERT_EQ(ThrownCode(console_,
                         [&] {
                           int32_t result = 0;
                           model = std::make_unique<verdunstungsmodellklasse>(
                               result, &diag_, "evapotranspiration", context_, registry_, 100);
                         }),
              0)
        << Console();
    ASSERT_EQ(model->SetSnowStorageGrid(snow_.get()), 1);
    model->SetSnowMethod(1);
    model->CalcPotentialEvapotranspiration(when);

    // Each valid cell's additions, in the order of the rows and columns.
    const auto expectTable = [&](const std::string& title, auto addCell) {
      SCOPED_TRACE(title);
      // Collects the additions first, one entry for each and in row order, because the reference
      // table has to receive them in that sequence.
      std::vector<CellByCellAdd> adds;
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) {
          // The last argument is the position of the zone in the zone table, 1 for zone 4 and 2
          // for the other, and not the zone number itself.
          if (zones_.get()[r][c] != kNodataValue) addCell(adds, r, c, zones_.get()[r][c] == 4 ? 1 : 2);
        }
      }
      const std::vector<double> expected =
          CellByCellMeans(diag_, weights_.get(), kRows, kCols, zoneTable_, adds, "each.txt");
      const double* values = CurrentValues(title);
      ASSERT_EQ(expected.size(), 3u);
      ASSERT_NE(values, nullptr);
      for (size_t i = 0; i < 3; ++i) {
        // Compares the bits. EXPECT_DOUBLE_EQ would let a few units in the last place pass and
        // hide a changed order of addition. The values of the registry begin at column 1, so
        // expected[i] belongs to values[i + 1].
        EXPECT_EQ(std::memcmp(&values[i + 1], &expected[i], sizeof(double)), 0)
            << "column " << i + 1 << ": " << values[i + 1] << " for " << expected[i];
      }
    };
    // A potential value: the whole cell, 0 in a layer without land use.
    const auto potential = [&](double** grid, bool layer) {
      // The grid and the flag are captured by value because they are parameters of the outer
      // lambda and no longer exist once it has returned; the fixture's grids outlive the calls.
      return [&, grid, layer](std::vector<CellByCellAdd>& adds, int32_t r, int32_t c, int32_t zone) {
        // The grid itself may hold something else in a cell without land use, and the table must
        // still get 0 there. The soil, the totals and the radiation belong to no layer and take
        // the grid value as it is.
        const double value = layer && landuse_.get()[r][c] == kNodataValue ? 0 : grid[r][c];
        adds.push_back({r, c, zone, value, 1});
      };
    };
    expectTable("pot_transpiration0", potential(model->potentialTranspiration[0], false));
    expectTable("pot_transpiration1", potential(model->potentialTranspiration[1], true));
    expectTable("potential_InterceptionEvap0", potential(model->potentialInterception[0], false));
    expectTable("potential_InterceptionEvap1", potential(model->potentialInterception[1], true));
    expectTable("potential_evaporation", potential(model->potentialEvaporation, false));
    expectTable("Global_Radiation", potential(model->correctedRadiation, false));
    expectTable("cloudiness", potential(model->cloudiness, false));

    // The snow evaporation finds the glaciers' own, which the glacier part of the total takes.
    model->CalcSnowEvaporation(when);
    model->StartRealEvapotranspiration(when, 0);
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        // Every thirteenth column gets an extra million. Added to numbers of a few units it makes
        // the rounding depend on the order of the additions, so a sum formed in another sequence
        // is likely to differ in its last bits.
        model->realTranspiration[1][r][c] = 0.02 * c + r + (c % 13 == 0 ? 1e6 : 0);
        model->realEvaporation[r][c] = 0.3 + 0.01 * c * r;
        model->snowEvaporation[r][c] = c % 4 == 0 ? 0.5 : 0;
        glacierEvaporation_.get()[r][c] = 0.1 + 0.001 * c;
        interceptionEvaporation_.get()[r][c] = 0.25 * r;
      }
    }
    model->SumRealEvapotranspiration(when, 0);
    // A real value: the free part with the value, the glacier part with 0; the total as one value.
    const auto real = [&](double** grid, bool layer) {
      return [&, grid, layer](std::vector<CellByCellAdd>& adds, int32_t r, int32_t c, int32_t zone) {
        const double g = glacier_.get()[r][c];
        // Cells on a glacier are entered twice: a share of 0.25 gives the value with 0.75 and a 0
        // with 0.25. The weights add up to the whole cell, and the zero part lowers the mean.
        adds.push_back({r, c, zone, layer && landuse_.get()[r][c] == kNodataValue ? 0 : grid[r][c], 1 - g});
        // Without a glacier there is no second entry, which keeps the sequence of additions the
        // same as in the table under test.
        if (g != 0) adds.push_back({r, c, zone, 0, g});
      };
    };
    expectTable("total_Evapotranspiration", [&](std::vector<CellByCellAdd>& adds, int32_t r, int32_t c,
                                                int32_t zone) {
      const double g = glacier_.get()[r][c];
      // The total is mixed first and added once with the weight 1. Splitting it into two additions
      // like the other real values could round differently and would fail the comparison of bits.
      adds.push_back(
          {r, c, zone, (1 - g) * model->realTranspiration[0][r][c] + g * glacierEvaporation_.get()[r][c], 1});
    });
    expectTable("real_transpiration1", real(model->realTranspiration[1], true));
    expectTable("real_evaporation", real(model->realEvaporation, false));
    // The module is destroyed before its registry entries are cleared. Clearing them matters
    // because CurrentValues takes the first matching title and could otherwise return a table of
    // the previous pattern.
    model.reset();
    for (statistics_registry_entry& e : registry_) e = {};
  }
}

}  // namespace

}  // namespace verdunstungsmodellklasse_test
