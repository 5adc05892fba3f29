// The evapotranspiration adapter on a 3 x 4 domain without a basin run: the section and its checks
// (codes 44, 45, 46, 10, 12, 33 and the refused Penman-Monteith method), the grids it registers,
// the optional last lines of the section, the layer file names, and one daily Hamon step.
#include "landsurface/verdunstungsmodellklasse.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "support/console_text.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

// The lines of a valid section after its head, one entry per line.
std::vector<std::string> SectionLines(int method) {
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
  kC = 23,
  kCs = 24,
  kDayFraction = 28,
  kCloud = 29,
  kOpenWater = 30
};

class EvapotranspirationTest : public testing::Test {
 protected:
  EvapotranspirationTest()
      : dir_("verdunstungsmodellklasse"),
        diag_(console_, "m.xml", 4),
        gridList_(modelobject::kGridListSize),
        zones_(3, 4, {-9999, 4, 4, -9999, 4, 9, 9, 9, -9999, -9999, 9, -9999}),
        elevation_(3, 4, std::vector<double>(12, 500)),
        temperature_(3, 4, std::vector<double>(12, 15)),
        coverage_(3, 4, std::vector<double>(12, 0.25)),
        other_(3, 4, std::vector<double>(12, 0.3)) {
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "temperature", temperature_.get());
    Put(4, "landuse1", other_.get());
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
    zoneTable_[0] = {0, 0, 1, 0.0006, 0};
    zoneTable_[1] = {0, 0, 4, 3.0 / 7, 0};
    zoneTable_[2] = {0, 0, 9, 4.0 / 7, 0};
    zoneLookup_.assign(10, 0);
    zoneLookup_[4] = 1;
    zoneLookup_[9] = 2;
    extents_[1] = {2, 3};
    extents_[2] = {1, 4};
    extents_[3] = {3, 3};
    context_.preprocessedName = "model.ctl.intern";
    context_.settings.outputControl = 1;
    context_.settings.latitude = 47.5;
    context_.settings.longitude = 11.4;
    context_.settings.referenceMeridian = 15;
    context_.domain.cellsize = 100;
    context_.domain.gridList = gridList_.data();
    context_.domain.zones.zoneLookup = zoneLookup_.data();
    context_.domain.zones.zoneTable = zoneTable_;
    context_.domain.rowExtents = extents_;
    context_.domain.zones.zoneCount = 2;
    context_.domain.zones.highestZoneCode = 9;
    context_.domain.ncols = 4;
    context_.domain.nrows = 3;
    context_.domain.firstRow = 1;
    context_.domain.lastRow = 3;
    context_.domain.minToIntEnd = 0;
    context_.modelTime[6] = 0;
    context_.modelTime[7] = 31;
    context_.modelTime[8] = 12;
    context_.modelTime[9] = 2021;
  }

  void Put(int index, const char* identifier, double** grid) {
    gridList_[index].grid = grid;
    gridList_[index].fileName = std::string(identifier) + ".asc";
    gridList_[index].identifier = identifier;
  }
  // Hides an entry without leaving a hole, at which the search of the grid list would end.
  void Remove(int index) { gridList_[index].identifier = "hidden"; }

  void WriteSection(const std::vector<std::string>& lines, int interval = 1440) {
    std::string text = "[evapotranspiration]\n1   # on\n" + std::to_string(interval) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    text += "\n[other]\n";
    WriteFile("model.ctl.intern", text);
  }

  int Construct(std::unique_ptr<verdunstungsmodellklasse>& model) {
    return ThrownCode(console_, [&] {
      int32_t result = 0;
      model = std::make_unique<verdunstungsmodellklasse>(result, &diag_, "evapotranspiration", context_,
                                                         registry_, 100);
    });
  }

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  TestGrid zones_, elevation_, temperature_, coverage_, other_;
  zone_table_entry zoneTable_[3];
  std::vector<int32_t> zoneLookup_;
  row_extent_entry extents_[4] = {};
  RunContext context_;
  statistics_registry_entry registry_[100] = {};
};

TEST_F(EvapotranspirationTest, SectionChecksStopTheRunWithTheirCodes) {
  struct Case {
    const char* name;
    int method;
    int line;          // the line replaced, -1 for none
    const char* text;  // its new text
    int removedGrid;   // grid-list entry removed, 0 for none
    int expectedCode;
    const char* message;
  };
  const Case cases[] = {
      {"Penman-Monteith is not available", 1, -1, "", 0, 17, "Penman-Monteith"},
      {"eleven Hamon factors", 2, kHamon, "0.9 1.0 1.1 1.2 1.25 1.3 1.3 1.25 1.2 1.1 1.0 x", 0, 45,
       "there have to be 12 (monthly) values for the PEC-parameter for evapotranspiration"},
      {"eleven Haude factors", 2, kHaude, "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 x", 0, 45,
       "there have to be 12 (monthly) values for the fh-parameter for evapotranspiration"},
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
    std::vector<std::string> lines = SectionLines(c.method);
    if (c.line >= 0) lines[c.line] = c.text;
    WriteSection(lines);
    grid_list_entry removed;
    if (c.removedGrid > 0) {
      removed = gridList_[c.removedGrid];
      Remove(c.removedGrid);
    }
    std::unique_ptr<verdunstungsmodellklasse> model;
    EXPECT_EQ(Construct(model), c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(model, nullptr);
    if (c.removedGrid > 0) gridList_[c.removedGrid] = removed;
    for (int i = 15; i < modelobject::kGridListSize; ++i) {
      EXPECT_FALSE(gridList_[i].identifier.has_value()) << "entry " << i << " left registered";
    }
  }
}

TEST_F(EvapotranspirationTest, OneLayerMethodsRefuseSeveralLayers) {
  std::vector<multilayer_landuse_entry> table(2);
  table[0].code = 1;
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
  for (int i = 15; i < modelobject::kGridListSize - 1; ++i) gridList_[i].identifier = "x" + std::to_string(i);
  // Room for the first two grids of layer 0 only: the check before the third has its own text.
  gridList_[20].identifier.reset();
  gridList_[30].identifier.reset();
  WriteSection(SectionLines(2));
  std::unique_ptr<verdunstungsmodellklasse> model;
  EXPECT_EQ(Construct(model), 12);
  EXPECT_NE(Console().find("no free ghrid left of 1000!"), std::string::npos) << Console();
  EXPECT_FALSE(gridList_[20].identifier.has_value()) << "released again";
}

TEST_F(EvapotranspirationTest, RegistersItsGridsAndReadsTheOptionalLines) {
  WriteSection(SectionLines(2), 60);
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_NE(Console().find("should only be used\nfor daily time steps or larger."), std::string::npos);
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
  EXPECT_EQ(gridList_[18].fileName.value_or(""), "etp_Layer_1.grd");
  EXPECT_EQ(gridList_[24].fileName.value_or(""), "correctedradiation");
  double** ssd = gridList_[26].grid;
  EXPECT_EQ(ssd[2][1], 0.5);
  EXPECT_EQ(ssd[1][1], -9999) << "outside the zones";
  EXPECT_DOUBLE_EQ(model->hamonOpenWaterFactor, 0.8);
  EXPECT_EQ(model->cloudinessNames.statistics, "cloud_stat.txt");
  EXPECT_NEAR(model->radiation.x0, 0.24310292, 1e-8);
  model->DeleteModule();
  for (int k = 15; k < 27; ++k) EXPECT_FALSE(gridList_[k].identifier.has_value());

  struct Case {
    const char* cloud;
    const char* openWater;
    const char* cloudFile;
    double factor;
  };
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
  for (const bool routingOnly : {false, true}) {
    SCOPED_TRACE(routingOnly);
    WriteFile("model.ctl.intern",
              std::string("[evapotranspiration]\n") + (routingOnly ? "1" : "0") + "\n60\n");
    context_.routingOnly = routingOnly;
    std::unique_ptr<verdunstungsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    EXPECT_EQ(model->GetFlowControl(), 0);
    EXPECT_EQ(model->controlFile, nullptr);
    EXPECT_EQ(model->SetRadiationCorrectionGrid(other_.get()), 0);
    EXPECT_EQ(model->correctionGrid, nullptr);
    console_.str("");
    model->CalcPotentialEvapotranspiration(0, 1, 2, 3, 2001);
    model->CalcSnowEvaporation(0, 1, 2, 3, 2001);
    model->StartRealEvapotranspiration(0, 1, 2, 3, 2001, 0);
    model->RunSubStep(0, 1, 2, 3, 2001, 1);
    model->SumRealEvapotranspiration(0, 1, 2, 3, 2001, 0);
    model->FlushBuffers();
    EXPECT_EQ(console_.str(), "");
    EXPECT_EQ(model->currentYear, 0);
    EXPECT_FALSE(gridList_[15].identifier.has_value());
  }
}

TEST_F(EvapotranspirationTest, LayerFileNames) {
  EXPECT_EQ(verdunstungsmodellklasse::LayerFileName("etp.grd", 2), "etp_Layer_2.grd");
  EXPECT_EQ(verdunstungsmodellklasse::LayerFileName("etp", 2), "etp_Layer_2");
  EXPECT_EQ(verdunstungsmodellklasse::LayerFileName("out/etp.v1.grd", 3), "out/etp.v1_Layer_3.grd");
}

TEST_F(EvapotranspirationTest, DailyHamonStepFillsTheValidCells) {
  WriteSection(SectionLines(2));
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  model->CalcPotentialEvapotranspiration(0, 0, 20, 6, 2021);
  // 20 June: between the factors of June (1.3, at day 16) and July (1.3).
  const double expected = et_kernels::Hamon(1.3, model->daylightFraction, 15, 1440);
  EXPECT_GT(model->daylightFraction, 0.6);
  EXPECT_LT(model->daylightFraction, 0.7);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const bool valid = zones_.get()[r][c] != -9999;
      EXPECT_DOUBLE_EQ(model->potentialTranspiration[0][r][c], valid ? expected : -9999);
      EXPECT_DOUBLE_EQ(model->potentialInterception[1][r][c], valid ? expected : -9999);
      EXPECT_DOUBLE_EQ(model->potentialEvaporation[r][c], valid ? 0.75 * expected : -9999);
      if (!valid) continue;
      EXPECT_EQ(model->correctedRadiation[r][c], 0) << "Hamon takes no radiation";
      EXPECT_EQ(model->cloudiness[r][c], 0.5);
    }
  }
}

TEST_F(EvapotranspirationTest, DaySunshineIsSummedByDayAndAveragedAtNight) {
  // Hourly Wendling from the sunshine duration (0.3 everywhere): two daytime steps, then a night step.
  Put(15, "sunshine_duration", other_.get());
  context_.domain.minToIntEnd = 60;
  WriteSection(SectionLines(3), 60);
  std::unique_ptr<verdunstungsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  double** ssd = model->ssdTemp;
  model->CalcPotentialEvapotranspiration(0, 10, 21, 6, 2021);
  EXPECT_DOUBLE_EQ(ssd[2][2], 0.3) << "the first daytime step starts the sum";
  EXPECT_GT(model->cloudiness[2][2], 0);
  EXPECT_LT(model->cloudiness[2][2], 1);
  EXPECT_GT(model->correctedRadiation[2][2], 0);
  model->CalcPotentialEvapotranspiration(0, 11, 21, 6, 2021);
  EXPECT_DOUBLE_EQ(ssd[2][2], 0.6);
  model->CalcPotentialEvapotranspiration(0, 23, 21, 6, 2021);
  EXPECT_DOUBLE_EQ(ssd[2][2], 0.3) << "the first night step takes the mean of the day";
  EXPECT_EQ(model->correctedRadiation[2][2], 0);
  EXPECT_EQ(model->cloudiness[2][2], 0.5);
  EXPECT_EQ(ssd[1][1], -9999);
}

TEST_F(EvapotranspirationTest, ResponseUnitsTakeTheValuesOfTheirMasterCells) {
  // Valid cells and their units: (1,2) 1 (1,3) 1 / (2,1) 2 (2,2) 2 (2,3) 1 (2,4) 3 / (3,3) 3; the
  // masters are (1,2), (2,1) and (2,4). The temperature differs in every cell.
  TestGrid units(3, 4, {-9999, 1, 1, -9999, 2, 2, 1, 3, -9999, -9999, 3, -9999});
  TestGrid masters(3, 4, {-9999, 1, -9999, -9999, 2, -9999, -9999, 3, -9999, -9999, -9999, -9999});
  TestGrid temperature(3, 4, {0, 11, 12, 0, 13, 14, 15, 16, 0, 0, 17, 0});
  Put(3, "temperature", temperature.get());
  Put(15, "HydrologicResponseUnits", units.get());
  Put(16, "MasterHydrologicResponseUnits", masters.get());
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
  model->CalcPotentialEvapotranspiration(0, 0, 20, 6, 2021);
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
  EXPECT_EQ(ThrownCode(console_, [&] { model->CalcPotentialEvapotranspiration(0, 0, 21, 6, 2021); }), 1051);
  EXPECT_NE(Console().find("the response unit 7 of the cell in row 2, column 2 of evapotranspiration has no "
                           "master cell"),
            std::string::npos)
      << Console();
}

}  // namespace
