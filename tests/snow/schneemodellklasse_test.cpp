// The snow model adapter on a 3 x 4 domain without a basin run: the section and its codes (17,
// 404 to 408, 12, 33), the glacier and permafrost sections (80, 103), the grids and statistics each
// method registers, grids taken over from the grid list, storage grids read from files, the
// warnings and errors that let the construction go on, the links to the neighbours, the snow
// section of the storage content file, and the step: night and day calls, dump files and
// -closeAfterDump (199), response-unit copies (1051), slides, the melt of glacier cells and the
// glacier storages into Qg.
#include "snow/schneemodellklasse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/same_bits.h"
#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "snow/snow_cell_kernels.h"
#include "support/console_text.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/two_zone_test.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"

namespace schneemodellklasse_test {

constexpr double kNodata = -9999;
constexpr int kRows = 3;
constexpr int kCols = 4;

// The section after its head: rows 1..41 and, for methods above 4, rows 42..63. statCode is the code
// of every statistic.
std::vector<std::string> SectionLines(int method, int statCode = 0, int readGrids = 0) {
  const std::string stat = " " + std::to_string(statCode);
  std::vector<std::string> lines = {
      std::to_string(method) + " method",
      "1.0 transzone",
      "0.5 T0R",
      "0.0 T0",
      "0.1 CWH",
      "0.05 CRFR",
      "1 2 3 4 5 6 7 8 9 10 11 12",
      "0.5 0.5 0.5",
      "2 2 2 2 2 2 2 2 2 2 2 2",
      "0.01 z0",
      "0.5 RMFMIN",
      "2.5 RMFMAX",
      "0.5 ALBsnow_min",
      "0.9 ALBsnow_max",
      "rain.asc",
      "11",
      "rain_stat.txt" + stat,
      "snow.asc",
      "12",
      "snow_stat.txt" + stat,
      "days.asc",
      "13",
      "days_stat.txt" + stat,
      "age.asc",
      "14",
      "age_stat.txt" + stat,
      "albedo_stat.txt" + stat,
      "outflow.asc",
      "15",
      "outflow_stat.txt" + stat,
      "melt.asc",
      "16",
      "melt_stat.txt" + stat,
      "solid.asc",
      "17",
      "liquid.asc",
      "18",
      "storage_stat.txt" + stat,
      "total.asc",
      "19",
      std::to_string(readGrids) + " readgrid",
  };
  if (method > 4) {
    const std::vector<std::string> extended = {
        "snowtemp.asc the whole line",
        "20",
        "snowtemp_stat.txt" + stat,
        "surftemp.asc",
        "21",
        "surftemp_stat.txt" + stat,
        "input.asc",
        "22",
        "input_stat.txt" + stat,
        "mobile.asc",
        "23",
        "mobile_stat.txt" + stat,
        "deposition.asc",
        "24",
        "deposition_stat.txt" + stat,
        "55 maxDepositionSlope",
        "2.0 maxDepositionFactor",
        "30 minSlideSlope",
        "0.01 slideMassFrac",
        "1.0 LWINcorr",
        "1.0 LWOUTcorr",
        "1.2 EnBalScaling",
    };
    lines.insert(lines.end(), extended.begin(), extended.end());
  }
  return lines;
}
// Line positions (row of the read order minus one).
enum Line {
  kMethodLine = 0,
  kT0RLine = 2,
  kDdfLine = 6,
  kWmfConstLine = 7,
  kWmfWindLine = 8,
  kRmfMinLine = 10,
  kAlbedoMinLine = 12,
  kAlbedoMaxLine = 13,
  kReadGridLine = 40,
  kSnowTempLine = 41,
  kMaxSlopeLine = 56,
  kMaxFactorLine = 57,
  kMinSlideLine = 58,
  kSlideFracLine = 59,
  kLwInLine = 60,
  kLwOutLine = 61,
  kScalingLine = 62,
};

std::string AsciiGrid(const std::vector<double>& values) {
  std::ostringstream out;
  out << "ncols " << kCols << "\nnrows " << kRows << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) out << values[r * kCols + c] << (c + 1 < kCols ? " " : "\n");
  }
  return out.str();
}

class SnowModelTest : public TwoZoneTest {
 protected:
  SnowModelTest()
      : TwoZoneTest("schneemodellklasse", kRows, kCols, {{2, 4}, {1, 4}, {2, 3}}, {0, 0.5, 0.5}),
        zones_(kRows, kCols, {kNodata, 4, 4, 4,  //
                              4, 4, 9, 9,        //
                              kNodata, 9, 9, kNodata}),
        elevation_(kRows, kCols, {0, 800, 700, 900,  //
                                  600, 700, 500, 650,  //
                                  0, 700, 400, 0}),
        slope_(kRows, kCols, {0, 0, 27.5, 55,  //
                              60, 11, 0, 44,   //
                              0, 33, 22, 0}),
        plain_(kRows, kCols, std::vector<double>(kRows * kCols, 0.25)) {
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "zonegrid_soilmodel", zones_.get());
    Put(4, "albedo", plain_.get());
    Put(5, "landuse1", plain_.get());
    Put(6, "slope_angle", slope_.get());
    Put(7, "slidefraction1", plain_.get());
    Put(8, "slidefraction2", plain_.get());
    Put(9, "slidefraction3", plain_.get());
    Put(10, "slidefraction4", plain_.get());
    Put(11, "deposition_index", plain_.get());
    Put(12, "cloudiness", plain_.get());
    Put(13, "precipitation", plain_.get());
    Put(14, "temperature", plain_.get());
    Put(15, "wind_speed", plain_.get());
    Put(16, "air_humidity", plain_.get());
    Put(17, "AspectCorrectedGlobalRadiation", plain_.get());
    Put(18, "vapor_pressure", plain_.get());
  }

  // Hides an entry without leaving a hole, at which the search of the grid list would end.
  void Hide(int index) { gridList_[index].identifier = "hidden"; }

  // Half a day: the longest interval without a night temperature grid.
  void WriteSection(const std::vector<std::string>& lines, int flowControl = 1, int interval = 720,
                    const std::string& after = "\n[other_section]\n1\n") {
    std::string text = "[snow_model]\n" + std::to_string(flowControl) + "   # flow control\n" +
                       std::to_string(interval) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    text += after;
    WriteFile("model.ctl.intern", text);
  }

  int Construct(std::unique_ptr<schneemodellklasse>& model) {
    return ThrownCode(console_, [&] {
      int32_t result = 0;
      model = std::make_unique<schneemodellklasse>(result, &diag_, "snow_model", context_, registry_, 100);
    });
  }

  std::unique_ptr<schneemodellklasse> Built(const std::vector<std::string>& lines, int flowControl = 1,
                                            int interval = 720) {
    WriteSection(lines, flowControl, interval);
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(Construct(model), 0) << Console();
    return model;
  }

  // Identifier, write code and rows of every entry from 19 on.
  std::vector<std::string> Registered() const {
    std::vector<std::string> entries;
    for (int i = 19; i < modelobject::kGridListSize && gridList_[i].identifier.has_value(); ++i) {
      const grid_list_entry& e = gridList_[i];
      entries.push_back(*e.identifier + " " + std::to_string(e.writeMode + 10 * e.periodStat) + " " + std::to_string(e.firstRow) +
                        ".." + std::to_string(e.lastRow));
    }
    return entries;
  }

  bool NothingLeftRegistered() const {
    for (int i = 19; i < modelobject::kGridListSize; ++i) {
      if (gridList_[i].identifier.has_value()) return false;
    }
    return true;
  }

  TestGrid zones_, elevation_, slope_, plain_;
  statistics_registry_entry registry_[100] = {};
};

TEST_F(SnowModelTest, SwitchedOffModuleReadsAndRegistersNothingAndItsOperationsDoNothing) {
  // The values after the head are not even numbers: none of them is read.
  WriteSection({"not a method"}, 0);
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_EQ(model->controlFile, nullptr);
  EXPECT_TRUE(NothingLeftRegistered());
  console_.str("");
  EXPECT_EQ(model->GetSnowStorageSolid(), nullptr);
  EXPECT_EQ(model->GetSnowMethod(), 0);
  double* row[1] = {nullptr};
  model->SetRadiationCorrectionGrid(row);
  model->BindSnowInputGrids();
  model->SetLayerTemperatureMode(true);
  model->BindSoilSnowLayers(false, nullptr, 0);
  model->SetQgLink(row);
  model->ReadStorageContent("state", 1);
  model->ReadLakeModelSection("[lake_model]");
  int32_t status = -1;
  model->InitTracers(status, 2, nullptr, nullptr, 100);
  EXPECT_EQ(status, 0);
  model->SnowTimeStep(ModelDate{2001, 3, 2, 1, 0});
  model->GlacierAndSlideStep(ModelDate{2001, 3, 2, 1, 0});
  model->FlushBuffers();
  model->FreeTracers();
  EXPECT_EQ(model->radiationCorrectionGrid, nullptr);
  EXPECT_EQ(model->Qg, nullptr);
  EXPECT_EQ(model->status, 0);
  EXPECT_TRUE(model->storageFileName.empty());
  model->DeleteModule();
  EXPECT_FALSE(std::filesystem::exists("state"));
  EXPECT_EQ(model->currentYear, 0);
  EXPECT_EQ(Console(), "deleting module snow_model\n");
  // The dump options are kept whether the module is on or off.
  model->SetDumpOptions(true, false, true, 7);
  EXPECT_TRUE(model->dumpMode);
  EXPECT_TRUE(model->repairAfterDump);
  EXPECT_EQ(model->maxDumpFiles, 7);
}

TEST_F(SnowModelTest, SectionErrorsStopTheRunWithTheirCodesAndLeaveNothingRegistered) {
  struct Case {
    const char* name;
    int method;
    int line;          // the line replaced, -1 for none
    const char* text;  // its new text
    int hiddenGrid;    // grid-list entry hidden, 0 for none
    int expectedCode;
    const char* message;
  };
  const Case cases[] = {
      {"method unreadable", 1, kMethodLine, "x", 0, 17, "error in control file, method for ; snow_modelnot found!"},
      {"T0R unreadable", 1, kT0RLine, "warm", 0, 17, "T0R for ; snow_model"},
      {"monthly line without a number", 1, kDdfLine, "Jan Feb", 0, 17, "DDF (twelve monthly values) for ; snow_model"},
      {"second monthly line empty", 1, kWmfConstLine, "", 0, 17, "WMFconst (twelve monthly values) for "},
      {"third monthly line a comment", 1, kWmfWindLine, "# wind", 0, 17, "WMFwind (twelve monthly values) for "},
      {"negative degree-day factor", 1, kDdfLine, "1 2 3 4 5 6 7 -8 9 10 11 12", 0, 17,
       "DDF (twelve monthly values) for snow_model: the value of month 8 is -8; expected a finite number of 0 "
       "or more"},
      {"degree-day factor not finite", 1, kDdfLine, "nan", 0, 17,
       "DDF (twelve monthly values) for snow_model: the value of month 1 is nan; expected a finite number"},
      {"wind melt factor not finite", 1, kWmfWindLine, "2 2 2 2 2 2 2 2 2 2 2 inf", 0, 17,
       "WMFwind (twelve monthly values) for snow_model: the value of month 12 is inf; expected a finite number"},
      {"snow albedo above 1", 1, kAlbedoMaxLine, "1.5 ALBsnow_max", 0, 17,
       "ALBsnow_max for snow_model: 1.5 is no albedo; expected a number in [0, 1]"},
      {"snow albedo below 0", 1, kAlbedoMinLine, "-0.1 ALBsnow_min", 0, 17,
       "ALBsnow_min for snow_model: -0.1 is no albedo; expected a number in [0, 1]"},
      {"RMFMIN unreadable", 1, kRmfMinLine, "-", 0, 17, "RMFMIN for ; snow_model"},
      {"readgrid unreadable", 1, kReadGridLine, "no", 0, 17, "readgrid forr storage grids for ; snow_model"},
      {"extended line too short", 5, kSnowTempLine, "a", 0, 404,
       "cannot read additional parameters for snow model methods 5 to 11 from model.ctl.intern"},
      {"extended line blank", 8, kSnowTempLine, "  ", 0, 404, "methods 5 to 11 from model.ctl.intern"},
      {"deposition slope below 0", 8, kMaxSlopeLine, "-0.5", 0, 405,
       "maxDepositionSlope not within parameter bounds of [0...90] Here: -0.5"},
      {"deposition slope above 90", 8, kMaxSlopeLine, "90.5", 0, 405, "[0...90] Here: 90.5"},
      {"deposition factor 0", 8, kMaxFactorLine, "0", 0, 406,
       "maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
      {"slide slope 0", 8, kMinSlideLine, "0", 0, 407, "minSlideSlope not within parameter bounds of [0...90]. Here: 0"},
      {"slide slope above 90", 8, kMinSlideLine, "91", 0, 407, "[0...90]. Here: 91"},
      {"slide fraction above 1", 8, kSlideFracLine, "1.5", 0, 408,
       "slideMassFrac not within parameter bounds of (0...1.0]. Here: 1.5"},
      {"LWINcorr 0", 8, kLwInLine, "0", 0, 408,
       "incoming long wave radiation correction factor LWINcorr not within parameter bounds of (0...3.0]. Here: 0"},
      {"LWOUTcorr above 3", 8, kLwOutLine, "3.5", 0, 408,
       "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of (0...3.0]. Here: "
       "3.5"},
      {"slope unreadable", 8, kMinSlideLine, "steep", 0, 17, "minimum slope for slides for ; snow_model"},
      {"no albedo", 1, -1, "", 4, 33, "albedo not found in memory"},
      {"no land use", 1, -1, "", 5, 33, "landuse1 not found in memory"},
      {"no slope for slides", 8, -1, "", 6, 33, "slope_angle not found in memory"},
      {"no slide fraction", 9, -1, "", 9, 33, "slidefraction3 not found in memory"},
      {"no deposition index", 10, -1, "", 11, 33, "deposition_index not found in memory"},
      {"no cloudiness for the energy balance", 5, -1, "", 12, 33, "cloudiness not found in memory"},
      {"no vapour pressure for method 4", 4, -1, "", 18, 33, "vapor_pressure not found in memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = SectionLines(c.method);
    if (c.line >= 0) lines[c.line] = c.text;
    WriteSection(lines);
    const grid_list_entry hidden = c.hiddenGrid > 0 ? gridList_[c.hiddenGrid] : grid_list_entry{};
    if (c.hiddenGrid > 0) Hide(c.hiddenGrid);
    std::unique_ptr<schneemodellklasse> model;
    int32_t result = 0;
    console_.str("");
    int code = 0;
    try {
      model = std::make_unique<schneemodellklasse>(result, &diag_, "snow_model", context_, registry_, 100);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.expectedCode);
    EXPECT_EQ(result, c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_TRUE(NothingLeftRegistered());
    if (c.hiddenGrid > 0) gridList_[c.hiddenGrid] = hidden;
  }
}

TEST_F(SnowModelTest, BoundsAcceptTheirEdges) {
  struct Case {
    int line;
    const char* text;
  };
  for (const Case& c : {Case{kMaxSlopeLine, "0"}, Case{kMaxSlopeLine, "90"}, Case{kMinSlideLine, "90"},
                        Case{kSlideFracLine, "1.0"}, Case{kLwInLine, "3.0"}, Case{kLwOutLine, "3.0"}}) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines = SectionLines(8);
    lines[c.line] = c.text;
    auto model = Built(lines);
    ASSERT_NE(model, nullptr);
    model->DeleteModule();
  }
}

// "[ice_firn]" of the fixed glaciers: rows 1..22 (the statistics named in rows 18, 21 and 22) and a
// line after them that is never read.
std::string IceFirnSection(int method, const std::string& qglac = "qglac.stat 1001", int line = -1,
                           const std::string& text = "") {
  std::vector<std::string> lines = {std::to_string(method) + " Glacier-Method",
                                    "7 DDFice",
                                    "5 DDFfirn",
                                    "4 DDFsnow",
                                    "2 MF",
                                    "0.0008 Aice_min",
                                    "0.0008 Aice_max",
                                    "0.0005 Asnow_min",
                                    "0.0005 Asnow_max",
                                    "24 kice_els",
                                    "48 kfirn_els",
                                    "12 ksnow_els",
                                    "0.1 initial Qice_els",
                                    "0.2 initial Qfirn_els",
                                    "0.3 initial Qsnow_els",
                                    "firn.asc",
                                    "0",
                                    "qfirn.stat 1001",
                                    "ice.asc",
                                    "0",
                                    "qice.stat 1001",
                                    qglac,
                                    "not a value of the fixed glaciers"};
  if (line >= 0) lines[static_cast<size_t>(line)] = text;
  std::string section = "\n[ice_firn]\n";
  for (const std::string& l : lines) section += l + "\n";
  return section + "[other_section]\n1\n";
}

const char* const kPermafrostSection =
    "\n[permafrost]\n1 Permafrost-Method\n2 Min_Snow_Age_Refreeze\n1 Max_SWE_SnowFree\nthaw.stat 1001\n"
    "1e-9 reduced k_sat\n[other_section]\n1\n";

TEST_F(SnowModelTest, FixedGlaciersReadTheirSectionMakeTheirStatisticsAndCountTheirSubbasins) {
  // Zone 4: ice, nothing, firn (code 2 counts 1), nothing, half a glacier; zone 9: none (-1 counts 0).
  TestGrid iceFirn(kRows, kCols, {kNodata, 1, 0, 2,  //
                                  0, 0.5, 0, 0,      //
                                  kNodata, 0, -1, kNodata});
  Put(19, "ice_firn", iceFirn.get());
  WriteSection(SectionLines(1), 1, 720, IceFirnSection(1));
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_EQ(model->glacierMethod, 1);
  EXPECT_EQ(model->DDFice, 7);
  EXPECT_EQ(model->DDFfirn, 5);
  EXPECT_EQ(model->DDFsnow, 4);
  EXPECT_EQ(model->kfirn_els, 48);
  EXPECT_EQ(model->ksnow_els, 12);
  EXPECT_DOUBLE_EQ(model->AiceMean, 0.0008);
  EXPECT_EQ(model->AiceAmplitude, 0);
  EXPECT_EQ(model->glacierRadiationGrid, nullptr);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(model->Qice_slr[i], 0.1);
    EXPECT_EQ(model->Qfirn_slr[i], 0.2);
    EXPECT_EQ(model->Qsnow_slr[i], 0.3);
  }
  EXPECT_EQ(model->Qice_slr[0], 0);
  ASSERT_EQ(model->glacierSubbasins.size(), 3u);
  EXPECT_EQ(model->glacierSubbasins[1].glacierized, 1);
  EXPECT_DOUBLE_EQ(model->glacierSubbasins[1].glacier_fraction_sum, 2.5);
  EXPECT_DOUBLE_EQ(model->glacierSubbasins[1].free_fraction_sum, 2.5);
  EXPECT_EQ(model->glacierSubbasins[2].glacierized, 0);
  EXPECT_EQ(model->glacierSubbasins[2].glacier_fraction_sum, 0);
  EXPECT_EQ(model->glacierSubbasins[2].free_fraction_sum, 4);
  // The snow melt on ice areas beside the total; the snow outside the glaciers writes nothing.
  for (const char* file : {"qfirn.stat", "qice.stat", "qglac.stat", "qglac_qsgl_.stat"}) {
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
  }
  const std::vector<std::string> entries = Registered();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[entries.size() - 3].substr(0, 15), "melt_from_firn ");
  EXPECT_EQ(entries[entries.size() - 2].substr(0, 14), "melt_from_ice ");
  EXPECT_EQ(entries.back().substr(0, 12), "snow_albedo ");
  EXPECT_EQ(model->meltFromIceGrid[2][2], 0);
  EXPECT_EQ(model->meltFromIceGrid[1][1], kNodata);
  model->DeleteModule();
  gridList_[19] = grid_list_entry{};
  EXPECT_TRUE(NothingLeftRegistered());
}

TEST_F(SnowModelTest, GlacierSectionErrorsStopTheRunWithTheirCodes) {
  TestGrid iceFirn(kRows, kCols, std::vector<double>(kRows * kCols, 1));
  struct Case {
    const char* name;
    std::string after;
    bool radiation;  // "global_radiation" in the grid list
    int expectedCode;
    const char* message;
  };
  const Case cases[] = {
      {"method 3", IceFirnSection(3), false, 80,
       "Method for glacier melt must be 1(resp 11 for dynamic model"},
      {"method 10", IceFirnSection(10), false, 80, "t-index with correction by radiation) or 13"},
      {"method 11 without its glacier fractions", IceFirnSection(11), false, 33, "GlacierizedCells"},
      {"qglac without a dot", IceFirnSection(1, "qglac 1001"), false, 103,
       "the name of the qglac-statistic-file for snow_model (qglac) has no \".\""},
      {"DDFfirn unreadable", IceFirnSection(1, "qglac.stat 1001", 2, "x"), false, 17,
       "DDFfirn for ; snow_model"},
      {"statistics row without a code", IceFirnSection(1, "qglac.stat 1001", 20, "qice.stat"), false, 17,
       "name of the qice-statistic-file for "},
      {"no section", "\n[other_section]\n1\n", false, 17, "[ice_firn]"},
      // The application hands the radiation through its wiring (checked there at start-up); a
      // model built alone takes "global_radiation" when it binds its input grids.
      {"method 2 without radiation", IceFirnSection(2), false, 0, ""},
      {"method 2 with radiation", IceFirnSection(2), true, 0, ""},
  };
  TestGrid radiation(kRows, kCols, std::vector<double>(kRows * kCols, 400));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    Put(19, "ice_firn", iceFirn.get());
    if (c.radiation) Put(20, "global_radiation", radiation.get());
    WriteSection(SectionLines(1), 1, 720, c.after);
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(Construct(model), c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    if (c.expectedCode == 0) {
      EXPECT_EQ(model->glacierRadiationGrid, nullptr);
      EXPECT_TRUE(model->GlacierMeltUsesRadiation());
      model->DeleteModule();
    }
    gridList_[19] = grid_list_entry{};
    gridList_[20] = grid_list_entry{};
    EXPECT_TRUE(NothingLeftRegistered());
  }
}

// "[ice_firn]" of the dynamic glaciers: rows 1..53 (every statistic with code 1001, the grids with
// code 0). Line positions are the row numbers minus one; a text replaces its row, drop53 leaves the
// optional last row out.
std::string DynamicIceFirnSection(int method, const std::vector<std::pair<int, std::string>>& rows = {},
                                  bool drop53 = false) {
  std::vector<std::string> lines = {std::to_string(method) + " Glacier-Method",
                                    "7 DDFice",
                                    "5 DDFfirn",
                                    "4 DDFsnow",
                                    "2 MF",
                                    "0.0008 Aice_min",
                                    "0.0008 Aice_max",
                                    "0.0005 Asnow_min",
                                    "0.0005 Asnow_max",
                                    "24 kice_els",
                                    "48 kfirn_els",
                                    "12 ksnow_els",
                                    "0.1 initial Qice_els",
                                    "0.2 initial Qfirn_els",
                                    "0.3 initial Qsnow_els",
                                    "firn.asc",
                                    "0",
                                    "qfirn.stat 1001",
                                    "ice.asc",
                                    "0",
                                    "qice.stat 1001",
                                    "qglac 1001",
                                    "qsnowglac.stat 1001",
                                    "0 read grid parameter",
                                    "3 2800 0.5 firn_levels firn_base deltafirnper100m",
                                    "30 9 GMBEvalDay GMBEvalMonth",
                                    "0.03 1.36 10 2 VAscaling VAexponent numElevBands extraWeight",
                                    "firnstack.asc",
                                    "0",
                                    "firn.stat 1001",
                                    "gmb.asc",
                                    "0",
                                    "oldgmb.asc",
                                    "0",
                                    "gmb1.stat 1001",
                                    "gmb2.stat 1001",
                                    "1.5 debris scaling",
                                    "nonglac.stat 1001",
                                    "solidglac.asc",
                                    "0",
                                    "liquidglac.asc",
                                    "0",
                                    "totalglac.asc",
                                    "0",
                                    "meltglac.asc",
                                    "0",
                                    "surftempglac.asc",
                                    "0",
                                    "snowtempglac.asc",
                                    "0",
                                    "evapglac.asc",
                                    "0",
                                    "2000 0.5 maxSnowPackToCreateGlacier relSizeNewGlacier"};
  for (const auto& [row, text] : rows) lines[static_cast<size_t>(row - 1)] = text;
  if (drop53) lines.pop_back();
  std::string section = "\n[ice_firn]\n";
  for (const std::string& l : lines) section += l + "\n";
  return section + "[other_section]\n1\n";
}

const std::vector<double> kGlacierValues = {kNodata, 0.3, 1, 0,  //
                                           0, 0, 0.5, 0,        //
                                           kNodata, 0, 0, kNodata};
const std::vector<double> kCodeValues = {kNodata, 1, 1, kNodata,        //
                                        kNodata, kNodata, 2, kNodata,  //
                                        kNodata, kNodata, kNodata, kNodata};

// Glacier fractions: (1, 2) 0.3 at 3000 m and (1, 3) 1 at 2700 m in zone 4, (2, 3) 0.5 in zone 9.
class DynamicGlacierTest : public SnowModelTest {
 protected:
  DynamicGlacierTest()
      : glacier_(kRows, kCols, kGlacierValues),
        codes_(kRows, kCols, kCodeValues),
        radiation_(kRows, kCols, std::vector<double>(kRows * kCols, 4000)) {
    elevation_.get()[1][2] = 3000;
    elevation_.get()[1][3] = 2700;
    elevation_.get()[2][3] = 2900;
    // Steps of half a day stamped at their start.
    context_.domain.minToIntEnd = 720;
    Put(19, "GlacierizedCells", glacier_.get());
    Put(20, "GlacierCodes", codes_.get());
    Put(21, "global_radiation", radiation_.get());
  }
  ~DynamicGlacierTest() override {
    for (int i = 19; i <= 21; ++i) gridList_[i] = grid_list_entry{};
  }
  // Entries registered by the model from 22 on.
  std::vector<std::string> Identifiers() const {
    std::vector<std::string> ids;
    for (int i = 22; i < modelobject::kGridListSize && gridList_[i].identifier.has_value(); ++i) {
      ids.push_back(*gridList_[i].identifier);
    }
    return ids;
  }

  TestGrid glacier_, codes_, radiation_;
};

TEST_F(DynamicGlacierTest, DynamicGlaciersReadTheirRowsMakeTheirGridsAndSeedTheFirn) {
  WriteSection(SectionLines(1), 1, 720, DynamicIceFirnSection(11));
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_EQ(model->glacierGrid, glacier_.get());
  EXPECT_EQ(model->glacierCodeGrid, codes_.get());
  EXPECT_TRUE(model->wholeGridOnRoot);
  EXPECT_EQ(model->readGlacierGrids, 0);
  EXPECT_EQ(model->firn_levels, 3);
  EXPECT_EQ(model->GMBEvalDay, 30);
  EXPECT_EQ(model->GMBEvalMonth, 9);
  EXPECT_EQ(model->VAscaling, 0.03);
  EXPECT_EQ(model->VAexponent, 1.36);
  EXPECT_EQ(model->numElevBands, 10);
  EXPECT_EQ(model->extraWeightFactorBand0, 2);
  EXPECT_EQ(model->debrisScaling, 1.5);
  EXPECT_EQ(model->maxSnowPackToCreateGlacier, 2000);
  EXPECT_EQ(model->relSizeNewGlacier, 0.5);
  EXPECT_EQ(Console().find("WARNING"), std::string::npos) << Console();
  // The snow melt on ice areas takes its own row (no name derived from "qglac"), and the snow outside
  // the glaciers is written.
  for (const char* file : {"qfirn.stat", "qice.stat", "qglac", "qsnowglac.stat", "nonglac.stat", "firn.stat",
                           "gmb1.stat", "gmb2.stat"}) {
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
  }
  const std::vector<std::string> expected = {
      "melt_from_firn",          "melt_from_ice",
      "firn_WE_stack",           "GlacierMassBalance",
      "OldGlacierMassBalance",   "SolidSnowStorage_onGlacier",
      "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier",
      "GlacierizedCellsOld",     "GlacierCodesOld",
      "SnowMelt_onGlacier",      "SnowEvaporation_onGlacier"};
  const std::vector<std::string> ids = Identifiers();
  const auto first = std::find(ids.begin(), ids.end(), "melt_from_firn");
  ASSERT_NE(first, ids.end());
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(std::min<size_t>(expected.size(), ids.end() - first))),
            expected);
  // Firn 3 / 2800 / 0.5: 100 a layer at 3000 m, none at 2700 m, nodata outside the glaciers.
  double*** firn = model->firnStack;
  ASSERT_NE(firn, nullptr);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(firn[1][2][k], 100);
    EXPECT_EQ(firn[1][3][k], 0);
    EXPECT_EQ(firn[2][3][k], 50);
    EXPECT_EQ(firn[1][4][k], kNodata);
    EXPECT_EQ(firn[2][2][k], kNodata);
  }
  EXPECT_EQ(firn[1][2][0], 300);
  EXPECT_EQ(model->firnWE.grid[1][2], 300);
  EXPECT_EQ(model->firnWE.grid[1][3], 0);
  EXPECT_EQ(model->firnWE.grid[1][1], kNodata);
  EXPECT_EQ(model->oldGlacierGrid[1][2], 0.3);
  EXPECT_EQ(model->oldGlacierCodes.grid[2][3], 2);
  EXPECT_EQ(model->solidOnGlacier.grid[1][2], 0);
  EXPECT_EQ(model->massBalance.grid[1][1], kNodata);
  EXPECT_EQ(model->glacierRadiationGrid, nullptr);
  EXPECT_EQ(model->surftempOnGlacier.grid, nullptr);  // snow method 1: no temperatures
  model->DeleteModule();
  EXPECT_TRUE(Identifiers().empty());
}

TEST_F(DynamicGlacierTest, DynamicGlacierErrorsAndWarnings) {
  struct Case {
    const char* name;
    std::string after;
    int expectedCode;
    const char* message;
  };
  const Case cases[] = {
      {"row 25 unreadable", DynamicIceFirnSection(11, {{25, "three x"}}), 80,
       "Could not read the three parameters firn_levels (int),\nfirn_base (double), and deltafirnper100m"},
      {"row 26 unreadable", DynamicIceFirnSection(11, {{26, "30 September"}}), 80,
       "Could not read the two parameters GMBEvalDay (int 1...31)\nand GMBEvalMonth (int 1..12)"},
      {"row 27 unreadable", DynamicIceFirnSection(11, {{27, "0.03 1.36 ten 2"}}), 80,
       "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n"},
      {"no elevation band", DynamicIceFirnSection(11, {{27, "0.03 1.36 0 2"}}), 80,
       "section [ice_firn]: VAscaling 0.03, VAexponent 1.36, numElevBands 0, extraWeightFactorBand0 2; expected "
       "numElevBands from 1 to 1000"},
      {"negative weight of band 0", DynamicIceFirnSection(11, {{27, "0.03 1.36 10 -1"}}), 80,
       "extraWeightFactorBand0 -1; expected extraWeightFactorBand0 of 0 or more"},
      {"no firn layer", DynamicIceFirnSection(11, {{25, "0 2800 0.5"}}), 80,
       "The number of firn layers firn_levels (int) must be 1 or more"},
      {"method 12 takes the radiation", DynamicIceFirnSection(12), 0, ""},
      {"row 53 missing", DynamicIceFirnSection(11, {}, true), 0,
       "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"},
      {"day 9 of month 30", DynamicIceFirnSection(11, {{26, "9 30"}}), 0,
       "GMBEvalDay 9 and GMBEvalMonth 30 are no calendar date"},
      {"29 February", DynamicIceFirnSection(11, {{26, "29 2"}}), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    WriteSection(SectionLines(1), 1, 720, c.after);
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(Construct(model), c.expectedCode) << Console();
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    if (c.expectedCode != 0) {
      EXPECT_TRUE(Identifiers().empty());
      continue;
    }
    if (*c.message == '\0') {
      EXPECT_EQ(Console().find("WARNING"), std::string::npos) << Console();
    }
    if (std::string(c.name) == "row 53 missing") {
      EXPECT_EQ(model->maxSnowPackToCreateGlacier, 1000);
      EXPECT_EQ(model->relSizeNewGlacier, 0.25);
    }
    if (std::string(c.name) == "day 9 of month 30") {
      EXPECT_EQ(model->GMBEvalDay, 9);
      EXPECT_EQ(model->GMBEvalMonth, 30);
    }
    model->DeleteModule();
  }
  // Data stamped at the end of the hour: no step ends at midnight.
  console_.str("");
  context_.domain.minToIntEnd = 0;
  WriteSection(SectionLines(1), 1, 60, DynamicIceFirnSection(11));
  std::unique_ptr<schneemodellklasse> model;
  EXPECT_EQ(Construct(model), 0) << Console();
  EXPECT_NE(Console().find("min_to_int_end is 0, so no step ends at midnight"), std::string::npos) << Console();
  model->DeleteModule();
}

TEST_F(DynamicGlacierTest, GlacierCodesAreCheckedBeforeTheSectionIsRead) {
  struct Case {
    const char* name;
    int row, col;
    double glacier, code;  // changed cell
    const char* message;
  };
  const Case cases[] = {
      {"glacier without a code", 3, 2, 0.3, kNodata,
       "There is a cell in the GlacierizedCells-grid having no valid value in \nGlacierCodes (must be an integer ID "
       "for each separate glacier) at row 3 and col 2"},
      {"code with decimals", 3, 2, 0.3, 2.5,
       "): the value 2.5 in row 3, col 2 cannot be used; expected a whole glacier code"},
      {"code beyond the largest", 3, 2, 0.3, 3e9,
       "): the value 3e+09 in row 3, col 2 cannot be used; expected a glacier code of at most 1000000000"},
      {"no glacier", 0, 0, 0, 0, "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"},
      {"no code", 0, 0, 0, 0, ")contains nodata values only. \nDynamic glacier modelling will not be possible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    TestGrid glacier(kRows, kCols, kGlacierValues);
    TestGrid codes(kRows, kCols, kCodeValues);
    if (c.row > 0) {
      glacier.get()[c.row][c.col] = c.glacier;
      codes.get()[c.row][c.col] = c.code;
    } else if (std::string(c.name) == "no glacier") {
      for (int r = 1; r <= kRows; ++r) {
        for (int col = 1; col <= kCols; ++col) glacier.get()[r][col] = std::min(glacier.get()[r][col], 0.0);
      }
    } else {
      // One glacier cell whose code is 0; a code outside the zones does not count.
      for (int r = 1; r <= kRows; ++r) {
        for (int col = 1; col <= kCols; ++col) {
          codes.get()[r][col] = kNodata;
          glacier.get()[r][col] = 0;
        }
      }
      glacier.get()[1][2] = 0.3;
      codes.get()[1][2] = 0;
      codes.get()[1][1] = 5;
    }
    Put(19, "GlacierizedCells", glacier.get());
    Put(20, "GlacierCodes", codes.get());
    WriteSection(SectionLines(1), 1, 720, DynamicIceFirnSection(11));
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(Construct(model), 80);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_TRUE(Identifiers().empty());
  }
}

TEST_F(DynamicGlacierTest, ReadGlacierGridsFillTheirHolesAndTheFirnStackSetsTheLayerCount) {
  // A firn stack of two layers written by a model that made it.
  WriteSection(SectionLines(5), 1, 720, DynamicIceFirnSection(11, {{25, "2 2800 0.5"}}));
  std::unique_ptr<schneemodellklasse> maker;
  ASSERT_EQ(Construct(maker), 0) << Console();
  maker->WriteStack("firnstack.asc", maker->firnStack, 2, true, false, false);
  maker->firnStack[1][1][0] = 0;
  maker->WriteStack("flat.asc", maker->firnStack, 0, true, false, false);
  maker->DeleteModule();

  const std::vector<double> values = {kNodata, 1, 2, 3, 4, kNodata, 6, 7, kNodata, 9, 10, kNodata};
  for (const char* file : {"gmb.asc", "oldgmb.asc", "solidglac.asc", "liquidglac.asc", "totalglac.asc"}) {
    WriteFile(file, AsciiGrid(values));
  }
  const std::vector<double> temperatures = {0, 260, 261, 262, kNodata, kNodata, 265, 266, 0, 268, 269, 0};
  WriteFile("snowtempglac.asc", AsciiGrid(temperatures));
  WriteFile("surftempglac.asc", AsciiGrid(temperatures));
  console_.str("");
  WriteSection(SectionLines(5), 1, 720, DynamicIceFirnSection(11, {{24, "1 read grid parameter"}}));
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_EQ(model->firn_levels, 2);
  EXPECT_EQ(model->firnStack[1][2][1], 100);
  EXPECT_EQ(model->firnStack[1][2][0], 200);
  EXPECT_EQ(model->firnWE.grid[1][2], 200);
  // The storages and mass balances fill (2, 2) from a neighbour with an entry; the temperatures take
  // the melting point without one.
  for (double** grid : {model->massBalance.grid, model->oldMassBalance.grid, model->solidOnGlacier.grid,
                        model->liquidOnGlacier.grid, model->totalOnGlacier.grid}) {
    EXPECT_EQ(grid[2][2], 1);
    EXPECT_EQ(grid[2][3], 6);
  }
  const std::string console = Console();
  size_t replaced = 0;
  for (size_t at = console.find(" replaced by "); at != std::string::npos; at = console.find(" replaced by ", at + 1)) {
    ++replaced;
  }
  EXPECT_EQ(replaced, 5u) << console;
  for (double** grid : {model->snowtempOnGlacier.grid, model->surftempOnGlacier.grid}) {
    EXPECT_EQ(grid[2][1], 273.16);
    EXPECT_EQ(grid[2][2], 273.16);
    EXPECT_EQ(grid[2][3], 265);
  }
  ASSERT_NE(model->energyOnGlacier.grid, nullptr);
  model->DeleteModule();

  // A stack without firn layers is refused.
  console_.str("");
  WriteSection(SectionLines(1), 1, 720,
               DynamicIceFirnSection(11, {{24, "1 read grid parameter"}, {28, "flat.asc"}}));
  EXPECT_EQ(Construct(model), 80);
  EXPECT_NE(Console().find("The firn stack flat.asc has 0 firn layers"), std::string::npos) << Console();
  EXPECT_TRUE(Identifiers().empty());
}

TEST_F(SnowModelTest, PermafrostCountersAreTakenOrMadeAndItsSectionRead) {
  TestGrid thawDepth(kRows, kCols, std::vector<double>(kRows * kCols, 0));
  TestGrid rootDepth(kRows, kCols, std::vector<double>(kRows * kCols, 1.5));
  TestGrid coverDays(kRows, kCols, std::vector<double>(kRows * kCols, 3));
  // One of the two grids alone: no permafrost, the section is not read (it is absent here).
  Put(19, "ThawCoeffPermaFrost", plain_.get());
  Put(20, "root_depth1", rootDepth.get());
  {
    auto model = Built(SectionLines(1));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->snowFreeDaysGrid, nullptr);
    model->DeleteModule();
  }
  Put(21, "PermafrostThawDepth", thawDepth.get());
  {
    WriteSection(SectionLines(1), 1, 720, kPermafrostSection);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    EXPECT_EQ(model->permafrostMethod, 1);
    EXPECT_EQ(model->minSnowAgeRefreeze, 2);
    EXPECT_EQ(model->maxSnowFreeEquivalent, 1);
    EXPECT_EQ(model->reducedKsat, 1e-9);
    EXPECT_EQ(model->rootDepthGrid, rootDepth.get());
    EXPECT_TRUE(std::filesystem::exists("thaw.stat"));
    const std::vector<std::string> entries = Registered();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2].substr(0, 19), "SnowFreeDaysGrid 0 ");
    EXPECT_EQ(entries.back().substr(0, 20), "SnowCoverDaysGrid 0 ");
    EXPECT_EQ(model->snowFreeDaysGrid[2][2], 0);
    EXPECT_EQ(model->snowCoverDaysGrid[1][1], kNodata);
    model->DeleteModule();
  }
  // A registered counter keeps its values; only the other one is made.
  Put(22, "SnowCoverDaysGrid", coverDays.get());
  {
    WriteSection(SectionLines(1), 1, 720, kPermafrostSection);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    EXPECT_EQ(model->snowCoverDaysGrid, coverDays.get());
    EXPECT_EQ(coverDays.get()[2][2], 3);
    EXPECT_EQ(Registered().back().substr(0, 19), "SnowFreeDaysGrid 0 ");
    model->DeleteModule();
    EXPECT_EQ(Registered().back().substr(0, 18), "SnowCoverDaysGrid ");
  }
  // Method 2 does not exist; a missing section is the control-file error.
  std::string method2 = kPermafrostSection;
  method2.replace(method2.find("1 Permafrost"), 1, "2");
  for (const auto& [after, code, message] :
       {std::tuple<std::string, int, const char*>{method2, 80, "method for permafrost melt must be 1 (alpha*sqrt(time))"},
        {"\n[other_section]\n1\n", 17, "[permafrost]"}}) {
    console_.str("");
    WriteSection(SectionLines(1), 1, 720, after);
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(Construct(model), code);
    EXPECT_NE(Console().find(message), std::string::npos) << Console();
  }
  for (int i = 19; i <= 22; ++i) gridList_[i] = grid_list_entry{};
  EXPECT_TRUE(NothingLeftRegistered());
}

TEST_F(SnowModelTest, NightTemperatureIsTakenForStepsLongerThanHalfADay) {
  WriteSection(SectionLines(1), 1, 1440);
  std::unique_ptr<schneemodellklasse> model;
  EXPECT_EQ(Construct(model), 33);
  EXPECT_NE(Console().find("temperature_night not found in memory"), std::string::npos) << Console();
  TestGrid night(kRows, kCols, std::vector<double>(kRows * kCols, -3));
  Put(19, "temperature_night", night.get());
  model = Built(SectionLines(1), 1, 1440);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->nightTemperatureGrid, night.get());
  model->DeleteModule();
  model = Built(SectionLines(1), 1, 720);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->nightTemperatureGrid, nullptr);
  model->DeleteModule();
}

TEST_F(SnowModelTest, EachMethodRegistersItsGridsAndStatistics) {
  const std::vector<std::string> always = {"snowstorage_solid 17 1..3", "snowstorage_liquid 18 1..3",
                                           "snow_storage_total 19 1..3", "days_snow 13 1..3",
                                           "snow_age 14 1..3"};
  const std::vector<std::string> energy = {"snowtemp 20 1..3", "surftemp 21 1..3", "EnergyBalance 0 1..3"};
  const std::vector<std::string> slides = {"max_deposition 0 1..3", "elev_order_row 0 1..3",
                                           "elev_order_col 0 1..3",  "input_mass 22 1..3",
                                           "mobile_mass 23 1..3",    "deposition 24 1..3"};
  const std::vector<std::string> fluxes = {"snow_fraction 12 1..3", "rain_fraction 11 1..3",
                                           "snowcover_outflow 15 1..3", "melt_from_snowcover 16 1..3",
                                           "snow_albedo 3 1..3"};  // the albedo of the state, at the end
  const std::vector<std::string> alwaysStatistics = {
      "outflow_stat.txt", "melt_stat.txt", "storage_stat.txt", "days_stat.txt",
      "age_stat.txt",     "snow_stat.txt", "rain_stat.txt",    "albedo_stat.txt"};
  struct Case {
    int method;
    bool energy;
    bool slides;
  };
  for (const Case& c : {Case{1, false, false}, Case{3, false, false}, Case{4, false, false}, Case{5, true, false},
                        Case{8, false, true}, Case{11, true, false}}) {
    SCOPED_TRACE(c.method);
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      if (entry.path().extension() == ".txt") std::filesystem::remove(entry.path());
    }
    auto model = Built(SectionLines(c.method, 2001));
    ASSERT_NE(model, nullptr);
    std::vector<std::string> expected = always;
    if (c.energy) expected.insert(expected.end(), energy.begin(), energy.end());
    if (c.slides) expected.insert(expected.end(), slides.begin(), slides.end());
    expected.insert(expected.end(), fluxes.begin(), fluxes.end());
    EXPECT_EQ(Registered(), expected);
    EXPECT_EQ(model->wholeGridOnRoot, c.slides);

    std::vector<std::pair<std::string, std::string>> statistics = {
        {"outflow_stat.txt", "snow_melt_(effective_outflow_from_snow_cover)___"},
        {"melt_stat.txt", "snow_melt_only(effective_outflow_from_snow_cover)___"},
        {"storage_stat.txt", "snow_storage_in_mm___"},
        {"days_stat.txt", "snow_days____"},
        {"age_stat.txt", "snow_age____"},
        {"snow_stat.txt", "p_snow____"},
        {"rain_stat.txt", "p_rain____"},
        {"albedo_stat.txt", "albedo____"}};
    if (c.energy) {
      statistics.push_back({"snowtemp_stat.txt", "snowtemp____"});
      statistics.push_back({"surftemp_stat.txt", "surftemp____"});
    }
    if (c.slides) {
      statistics.push_back({"input_stat.txt", "input_mass____"});
      statistics.push_back({"mobile_stat.txt", "mobile_mass____"});
      statistics.push_back({"deposition_stat.txt", "deposition____"});
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) files += entry.path().extension() == ".txt";
    EXPECT_EQ(files, static_cast<int>(statistics.size()));
    for (const auto& [file, title] : statistics) {
      EXPECT_NE(ReadFile(file).find(title + "_submodel:snow_model\n"), std::string::npos) << file;
    }
    // The registry holds the tables in the order of their creation.
    for (size_t k = 0; k < statistics.size(); ++k) {
      ASSERT_NE(registry_[k].title, nullptr);
      EXPECT_EQ(std::string(registry_[k].title), statistics[k].second + "_submodel:snow_model");
    }
    model->DeleteModule();
    EXPECT_TRUE(NothingLeftRegistered());
    EXPECT_EQ(registry_[0].title, nullptr);
  }
}

TEST_F(SnowModelTest, MethodsUpToFourReadNothingAfterTheReadgridLine) {
  // What follows row 41 would be refused by an extended read (a line shorter than 3 characters).
  std::vector<std::string> lines = SectionLines(3);
  lines.push_back("x");
  lines.push_back("not a number");
  auto model = Built(lines);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->maxDepositionSlope, 55.0);
  EXPECT_EQ(model->EnBalScaling, 1.0);
  EXPECT_EQ(Console().find("WARNING"), std::string::npos) << Console();
}

TEST_F(SnowModelTest, SectionValuesAndDerivedMembers) {
  auto model = Built(SectionLines(8));
  ASSERT_NE(model, nullptr);
  // Twelve numbers: January..December in 1..12, December again in 0 and January in 13.
  const double ddf[14] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1};
  for (int m = 0; m < 14; ++m) {
    EXPECT_EQ(model->DDFmonth[m], ddf[m]) << m;
    EXPECT_EQ(model->WMFconst[m], 0.5) << m;  // three numbers: the first everywhere, with a WARNING
    EXPECT_EQ(model->WMFwind[m], 2) << m;
  }
  EXPECT_EQ(model->snowMethod, 8);
  EXPECT_EQ(model->transzone, 1.0);
  EXPECT_EQ(model->T0R, 0.5);
  EXPECT_EQ(model->CRFR, 0.05);
  EXPECT_EQ(model->ALBsnow_max, 0.9);
  EXPECT_EQ(model->maxDepositionFactor, 2.0);
  EXPECT_EQ(model->EnBalScaling, 1.2);
  EXPECT_EQ(model->RMFamplitude, 1.0);
  EXPECT_EQ(model->RMFmean, 1.5);
  EXPECT_EQ(model->seasonFrequency, 0.017214206);
  EXPECT_EQ(model->seasonPhase, -80.0);
  EXPECT_EQ(model->status, 0);
  EXPECT_EQ(model->GetSnowMethod(), 8);
  EXPECT_EQ(model->GetSnowStorageSolid(), gridList_[19].grid);
  EXPECT_NE(Console().find("file snowmod, compiled at "), std::string::npos);
  EXPECT_NE(Console().find("WMFconst (twelve monthly values) for snow_model: the line holds 3 numbers where 12 "
                           "(January to December) or 1 (every month) are expected; its first number, 0.5, is "
                           "taken for every month"),
            std::string::npos)
      << Console();

  // Created grids: nodata outside the zones, 0 inside; the deposition capacity by slope, with
  // maxDepositionSlope 55 and factor 2.
  double** solid = model->solidStorage.grid;
  const double capacity[kRows][kCols] = {{kNodata, 2, 1, 0}, {0, 1.6, 2, 0.4}, {kNodata, 0.8, 1.2, kNodata}};
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const bool valid = zones_.get()[r][c] != kNodata;
      EXPECT_EQ(Held(solid, r, c), valid ? 0 : kNodata);
      EXPECT_NEAR(model->maxDeposition.grid[r][c], capacity[r - 1][c - 1], 1e-12) << r << " " << c;
    }
  }
  // The storages, the days, the age, the albedo state and the snow and rain partition are read and
  // written over the row extents alone and hold no other cell; the slides' grids on process 0 keep
  // whole rows.
  const struct {
    const char* name;
    double** grid;
    bool extents;
  } storage[] = {{"solid", model->solidStorage.grid, true},
                 {"liquid", model->liquidStorage.grid, true},
                 {"total", model->totalStorage.grid, true},
                 {"days", model->snowDays.grid, true},
                 {"age", model->snowAge.grid, true},
                 {"albedo state", model->albedoState.grid, true},
                 {"snowfall", model->snowFraction.grid, true},
                 {"rainfall", model->rainFraction.grid, true},
                 {"deposition", model->deposition.grid, false},
                 {"mobile mass", model->mobileMass.grid, false}};
  for (const auto& g : storage) {
    ASSERT_NE(g.grid, nullptr) << g.name;
    EXPECT_EQ(memory_handling::IsExtentGrid(g.grid), g.extents) << g.name;
  }
  // Elevation order: valid cells in row-major order get the lowest cells first; 700 m twice keeps
  // the row-major order of (1,3) before (2,2) before (3,2).
  const double orderRow[kRows][kCols] = {{kNodata, 3, 2, 2}, {2, 1, 2, 3}, {kNodata, 1, 1, kNodata}};
  const double orderCol[kRows][kCols] = {{kNodata, 3, 3, 1}, {4, 3, 2, 2}, {kNodata, 2, 4, kNodata}};
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      EXPECT_EQ(model->elevationOrderRow.grid[r][c], orderRow[r - 1][c - 1]) << r << " " << c;
      EXPECT_EQ(model->elevationOrderCol.grid[r][c], orderCol[r - 1][c - 1]) << r << " " << c;
    }
  }
  model->DeleteModule();
}

TEST_F(SnowModelTest, WarningsAndErrorsThatLetTheConstructionGoOn) {
  // EnBalScaling missing before the next section: the WARNING, 1.0, and the header line skipped.
  std::vector<std::string> lines = SectionLines(5);
  lines.pop_back();
  lines[kT0RLine] = "-0.5 T0R below T0";
  WriteSection(lines, 1, 720, "[lake_model] header\n");
  std::ostringstream console;
  {
    DiagStream diag(console, "w.xml", 4);
    int32_t result = -1;
    schneemodellklasse model(result, &diag, "snow_model", context_, registry_, 100);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(model.EnBalScaling, 1.0);
    EXPECT_EQ(model.T0R, 0.0);
    model.DeleteModule();
  }
  const std::string text = ConsoleText(console.str());
  EXPECT_NE(text.find("Could not read the optional parameter EnBalScaling (double),\nfor snow melt "
                      "methods with energy ba\366ance that will be used"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)"),
            std::string::npos);
  const std::string file = ReadFile("w.xml");
  EXPECT_NE(file.find("EnBalScaling (double),;for snow melt methods with energy ba&#246;ance"), std::string::npos)
      << file;
  EXPECT_NE(file.find("T0R (threshold temperature rain/snow) &lt; T0"), std::string::npos) << file;
  EXPECT_EQ(std::system("xmllint --noout w.xml"), 0);
}

TEST_F(SnowModelTest, GridsOfTheGridListAreTakenOverAndLeftToTheirOwner) {
  TestGrid solid(kRows, kCols, std::vector<double>(kRows * kCols, 7));
  Put(19, "snowstorage_solid", solid.get());
  Put(20, "max_deposition", plain_.get());
  gridList_[21].identifier = "a later entry";
  gridList_[21].fileName = "later";
  auto model = Built(SectionLines(8));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetSnowStorageSolid(), solid.get());
  EXPECT_EQ(model->solidStorage.index, 19);
  EXPECT_EQ(model->maxDeposition.grid, plain_.get());
  // The new grids take the free entries, never an occupied one: 22 on.
  EXPECT_EQ(*gridList_[22].identifier, "snowstorage_liquid");
  EXPECT_EQ(*gridList_[23].identifier, "snow_storage_total");
  EXPECT_EQ(*gridList_[26].identifier, "elev_order_row");
  EXPECT_EQ(model->maxDeposition.grid[1][2], 0.25) << "taken without change";
  model->DeleteModule();
  EXPECT_EQ(*gridList_[19].identifier, "snowstorage_solid");
  EXPECT_EQ(gridList_[19].grid, solid.get());
  EXPECT_EQ(*gridList_[20].identifier, "max_deposition");
  EXPECT_FALSE(gridList_[22].identifier.has_value());
}

TEST_F(SnowModelTest, FullGridListStopsTheRunWithTwelve) {
  for (int i = 19; i < modelobject::kGridListSize - 1; ++i) {
    gridList_[i].identifier = "x" + std::to_string(i);
    gridList_[i].fileName = "x";
  }
  for (int free : {0, 1, 3}) {
    SCOPED_TRACE(free);
    for (int k = 0; k < free; ++k) {
      gridList_[900 + k].identifier.reset();
      gridList_[900 + k].fileName.reset();
    }
    WriteSection(SectionLines(1));
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(Construct(model), 12);
    EXPECT_NE(Console().find("no free grid left. Please contact the author to set the number of available grids "
                             "to a larger number 1000"),
              std::string::npos)
        << Console();
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(gridList_[900 + k].identifier.has_value() && k < free);
  }
}

TEST_F(SnowModelTest, StorageGridsAreReadWithTheirHolesFilled) {
  const std::vector<double> values = {kNodata, 1, 2, 3, 4, kNodata, 6, 7, kNodata, 9, 10, kNodata};
  for (const char* file : {"solid.asc", "liquid.asc", "total.asc", "days.asc", "age.asc", "surftemp.asc"}) {
    WriteFile(file, AsciiGrid(values));
  }
  WriteFile("snowtemp.asc", AsciiGrid({0, 260, 261, 262, kNodata, kNodata, 265, 266, 0, 268, 269, 0}));
  auto model = Built(SectionLines(5, 0, 1));
  ASSERT_NE(model, nullptr);
  // The hole at (2, 2) takes a neighbour's value with an entry; the snow temperatures take 273.16.
  EXPECT_EQ(model->solidStorage.grid[2][2], 1);
  EXPECT_EQ(model->snowAge.grid[2][2], 1);
  EXPECT_EQ(model->solidStorage.grid[2][3], 6);
  EXPECT_NE(Console().find(" replaced by "), std::string::npos) << Console();
  EXPECT_EQ(model->snowTemperature.grid[2][1], 273.16);
  EXPECT_EQ(model->snowTemperature.grid[2][2], 273.16);
  EXPECT_EQ(model->snowTemperature.grid[2][3], 265);
  EXPECT_EQ(*gridList_[19].fileName, "solid.asc");
  model->DeleteModule();

  // A storage grid without any value in the domain cannot be filled.
  WriteFile("liquid.asc", AsciiGrid(std::vector<double>(kRows * kCols, kNodata)));
  WriteSection(SectionLines(1, 0, 1));
  std::unique_ptr<schneemodellklasse> failed;
  EXPECT_EQ(Construct(failed), 25);
  EXPECT_NE(Console().find("In liquid.asc is a too big hole at x/y = "), std::string::npos) << Console();
  EXPECT_TRUE(NothingLeftRegistered());
}

TEST_F(SnowModelTest, TracersTakeTheIrrigationOrTheInputFlux) {
  tracer_entry tracers[3];
  tracers[1].name = "Cl";
  tracers[2].name = "O18";
  Put(19, "concflux_tracer_1_input", plain_.get());
  Put(20, "concflux_tracer_2_irrigation", zones_.get());
  Put(21, "concflux_tracer_2_input", plain_.get());
  auto model = Built(SectionLines(1));
  ASSERT_NE(model, nullptr);
  int32_t status = -1;
  model->InitTracers(status, 2, tracers, registry_, 100);
  EXPECT_EQ(status, 0) << Console();
  EXPECT_EQ(model->tracerGrids[1].inflowGrid, plain_.get());
  EXPECT_EQ(model->tracerGrids[2].inflowGrid, zones_.get());
  model->FreeTracers();
  model->DeleteModule();

  gridList_[19].identifier = "hidden";
  model = Built(SectionLines(1));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(ThrownCode(console_, [&] { model->InitTracers(status, 2, tracers, registry_, 100); }), 33);
  EXPECT_NE(Console().find("concflux_tracer_1_irrigation"), std::string::npos) << Console();
  model->FreeTracers();
  model->DeleteModule();
}

TEST_F(SnowModelTest, InputGridsAreBoundByTheFlagsAndTheMethod) {
  TestGrid throughfall(kRows, kCols, std::vector<double>(kRows * kCols, 1));
  struct Case {
    const char* name;
    int method;
    bool interceptionFirst;
    bool withThroughfall;
    int hiddenGrid;
    int expectedCode;
    bool windBound;
  };
  const Case cases[] = {
      {"interception first with throughfall", 1, true, true, 0, 0, false},
      {"interception first without throughfall", 1, true, false, 0, 0, false},
      {"snow first takes precipitation", 2, false, true, 0, 0, true},
      {"method 8 needs no wind", 8, false, false, 15, 0, false},
      {"method 2 needs wind", 2, false, false, 15, 33, false},
      {"method 5 needs humidity", 5, false, false, 16, 33, false},
      {"no precipitation", 1, false, true, 13, 33, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withThroughfall) Put(19, "throughfall0", throughfall.get());
    auto model = Built(SectionLines(c.method));
    ASSERT_NE(model, nullptr);
    const grid_list_entry hidden = c.hiddenGrid > 0 ? gridList_[c.hiddenGrid] : grid_list_entry{};
    if (c.hiddenGrid > 0) Hide(c.hiddenGrid);
    // The application's wiring hands the throughfall of an interception above the snow (which
    // grid reaches the snow is tested with the wiring); without it the snow takes the precipitation.
    const bool throughfallTaken = c.interceptionFirst && c.withThroughfall;
    if (throughfallTaken) model->inputWaterGrid = throughfall.get();
    EXPECT_EQ(ThrownCode(console_, [&] { model->BindSnowInputGrids(); }), c.expectedCode) << Console();
    if (c.expectedCode == 0) {
      EXPECT_EQ(model->inputWaterGrid, throughfallTaken ? throughfall.get() : plain_.get());
      EXPECT_EQ(model->temperatureGrid, plain_.get());
      EXPECT_EQ(model->windGrid != nullptr, c.windBound);
      // Bound once: a second call changes nothing.
      model->BindSnowInputGrids();
      EXPECT_EQ(model->inputWaterGrid, throughfallTaken ? throughfall.get() : plain_.get());
    }
    if (c.hiddenGrid > 0) gridList_[c.hiddenGrid] = hidden;
    model->DeleteModule();
    if (c.withThroughfall) gridList_[19] = grid_list_entry{};
  }
}

TEST_F(SnowModelTest, LakeSectionNeedsTheLakeAndPondingGrids) {
  struct Case {
    const char* name;
    std::vector<const char*> grids;
    int lakeSwitch;
    int responseUnits;
    int expectedCode;
    int expectedSwitch;
    const char* message;
  };
  const Case cases[] = {
      {"no lake grid", {}, 1, 0, 0, 0, "no LAKE-grid was found in snow_model\nLake modelling is switched off for snow_model."},
      {"ponding storage of the top layer", {"lake_codes", "ponding_storage_top"}, 1, 0, 0, 1, ""},
      {"lakes switched off", {"lake_codes"}, 0, 0, 0, 0, ""},
      {"response units switch lakes off", {"lake_codes"}, 1, 1, 0, 0, ""},
      {"no ponding grid", {"lake_codes"}, 1, 0, 28, 0, "LAKE-grid was found, but no POND-Grid. For using lakes,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.domain.responseUnitMode = c.responseUnits;
    Put(19, "HydrologicResponseUnits", plain_.get());
    Put(20, "MasterHydrologicResponseUnits", plain_.get());
    int index = 21;
    for (const char* grid : c.grids) Put(index++, grid, slope_.get());
    WriteSection(SectionLines(1), 1, 720, "[lake_model]\n" + std::to_string(c.lakeSwitch) + "\n");
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    EXPECT_EQ(ThrownCode(console_, [&] { model->ReadLakeModelSection("[lake_model]"); }), c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(model->lakeSwitch, c.expectedSwitch);
    EXPECT_EQ(model->pondingGrid != nullptr, c.expectedSwitch != 0);
    EXPECT_EQ(model->controlFile, nullptr);
    model->DeleteModule();
    for (int i = 19; i < index; ++i) gridList_[i] = grid_list_entry{};
  }
}

// --- the snow section of the storage content file ---

class SnowStateTest : public SnowModelTest {
 protected:
  // An active model whose glacier storages exist (the glacier part makes them; here the test does).
  std::unique_ptr<schneemodellklasse> WithStorages(int interval = 720) {
    auto model = Built(SectionLines(1), 1, interval);
    if (model == nullptr) return model;
    const int n = model->subbasinCount;
    model->Qice_slr = new double[n + 1]();
    model->Qfirn_slr = new double[n + 1]();
    model->Qsnow_slr = new double[n + 1]();
    return model;
  }
  int Read(schneemodellklasse& model, const std::string& file, int readSwitch) {
    return ThrownCode(console_, [&] { model.ReadStorageContent(file, readSwitch); });
  }
};

TEST_F(SnowStateTest, WrittenSectionIsReadBackBitForBit) {
  auto writer = WithStorages();
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->subbasinCount, 2);
  const double values[3][3] = {{0, 0.1, 1.0 / 3}, {0, 0.0025, 123456.789012345678}, {0, -0.0, 7.0 / 9}};
  for (int i = 1; i <= 2; ++i) {
    writer->Qice_slr[i] = values[0][i];
    writer->Qfirn_slr[i] = values[1][i];
    writer->Qsnow_slr[i] = values[2][i];
  }
  EXPECT_EQ(Read(*writer, "state_0", 0), 0);  // 0: nothing read, the section is written at the end
  WriteFile("state_0", "[routing_model_v2]\nfirst section\n");
  writer->SetQgLink(nullptr);
  writer->DeleteModule();
  const std::string expected =
      "[routing_model_v2]\nfirst section\n"
      "[snow_model_v2]\n"
      "2 (number of subasins)\n"
      "720 (timestep in minutes)\n"
      "1\t0.10000000000000001(TG code and Qice_slr value)\n"
      "1\t0.0025000000000000001(TG code and Qfirn_slr value)\n"
      "1\t-0(TG code and Qsnow_slr value)\n"
      "2\t0.33333333333333331(TG code and Qice_slr value)\n"
      "2\t123456.78901234567(TG code and Qfirn_slr value)\n"
      "2\t0.77777777777777779(TG code and Qsnow_slr value)\n"
      "\n";
  EXPECT_EQ(ReadFile("state_0"), expected);

  auto reader = WithStorages();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(Read(*reader, "state_0", 1), 0) << Console();
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(reader->Qice_slr[i], values[0][i]);
    EXPECT_EQ(reader->Qfirn_slr[i], values[1][i]);
    EXPECT_EQ(reader->Qsnow_slr[i], values[2][i]);
  }
  EXPECT_EQ(reader->storageFileName, "state_0");
  reader->DeleteModule();
}

TEST_F(SnowStateTest, StoredValuesAreScaledByTheTimeStepsOrTakenAsTheyAreFromTheOldLayout) {
  struct Case {
    const char* name;
    const char* text;
    double ice1, snow2;
    const char* message;
  };
  const Case cases[] = {
      {"hourly state in a daily model",
       "[snow_model_v2]\n2 (number of subasins)\n60.000 (timestep in minutes)\n1\t1.5(a)\n1\t2(b)\n1\t3(c)\n"
       "2\t4(a)\n2\t5(b)\n2\t0.25(c)\n\n",
       36, 6, ""},
      {"old layout",
       "[other]\nx\n[snow_model]\n2 (number of subasins)\n1\t1.5(a)\n1\t2(b)\n1\t3(c)\n2\t4(a)\n2\t5(b)\n2\t0.25(c)\n",
       1.5, 0.25, "INFORMATION: couldn't find section [snow_model_v2], looking now for [snow_model] in state_0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("state_0", c.text);
    Put(19, "temperature_night", plain_.get());
    auto model = WithStorages(1440);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(Read(*model, "state_0", 3), 0) << Console();
    EXPECT_DOUBLE_EQ(model->Qice_slr[1], c.ice1);
    EXPECT_DOUBLE_EQ(model->Qsnow_slr[2], c.snow2);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    model->DeleteModule();
  }
}

TEST_F(SnowStateTest, SectionThatDoesNotFitEndsTheRunWithSeventyOne) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"five subbasins for six", "[snow_model_v2]\n5 (number of subasins)\n1440 (t)\n",
       "(snow model) error in storage file content reading number of subbasins:\nvalue in actual control is:   2\n"
       "but value in storage file is: 5\nKalvo throws..."},
      {"subbasin code out of order", "[snow_model_v2]\n2 (n)\n1440 (t)\n1\t1(a)\n2\t1(b)\n",
       "reading subbasin code:\nvalue in actual control is:   1\nbut value in storage file is: 2"},
      {"truncated", "[snow_model_v2]\n2 (n)\n1440 (t)\n1\t1(a)\n1\t2(b)\n1\t3(c)\n2\t4(a)\n",
       "(snow model) cannot read subbasin code from the storage file state_0"},
      {"unreadable value", "[snow_model_v2]\n2 (n)\n1440 (t)\n1\tmuch(a)\n",
       "(snow model) cannot read Qice_slr value of subbasin 1 from the storage file state_0"},
      {"time step 0", "[snow_model_v2]\n2 (n)\n0.000 (t)\n",
       "(snow model) timestep in minutes of the storage file state_0 is 0, it must be above 0"},
      {"no time step", "[snow_model_v2]\n2 (n)\n", "cannot read timestep in minutes from the storage file state_0"},
      {"no snow section", "[routing_model_v2]\n1\n",
       "(snow model) neither section [snow_model_v2] nor section [snow_model] found in the storage file state_0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("state_0", c.text);
    auto model = WithStorages();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(Read(*model, "state_0", 1), 71);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(model->storageFile, nullptr);
    model->DeleteModule();
  }
}

TEST_F(SnowStateTest, ReadSwitchDecidesWhatIsReadAndWritten) {
  const std::string stored = "[snow_model_v2]\n2 (n)\n720 (t)\n1\t1(a)\n1\t2(b)\n1\t3(c)\n2\t4(a)\n2\t5(b)\n2\t6(c)\n";
  struct Case {
    int readSwitch;
    bool read;
    bool written;
  };
  for (const Case& c : {Case{0, false, true}, Case{1, true, true}, Case{2, false, false}, Case{3, true, true},
                        Case{4, false, false}}) {
    SCOPED_TRACE(c.readSwitch);
    std::filesystem::create_directories("in");
    std::filesystem::create_directories("out");
    WriteFile("in/state_0", stored);
    std::filesystem::remove("out/state_0");
    context_.domain.initialStateDirectory = "in/";
    context_.domain.defaultOutputDirectory = "out/";
    auto model = WithStorages();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(Read(*model, "state_0", c.readSwitch), 0) << Console();
    EXPECT_EQ(model->Qsnow_slr[2], c.read ? 6 : 0);
    model->SetQgLink(nullptr);
    model->DeleteModule();
    EXPECT_EQ(std::filesystem::exists("out/state_0"), c.written);
    EXPECT_EQ(ReadFile("in/state_0"), stored);
  }
  // No file name (soil model off): nothing read, nothing written; no status: nothing written.
  auto model = WithStorages();
  EXPECT_EQ(Read(*model, "", 1), 0);
  EXPECT_TRUE(model->storageFileName.empty());
  model->SetQgLink(nullptr);
  model->DeleteModule();
  std::filesystem::remove("out/state_0");
  model = WithStorages();
  EXPECT_EQ(Read(*model, "state_0", 0), 0);
  model->DeleteModule();
  EXPECT_FALSE(std::filesystem::exists("out/state_0"));
}

TEST_F(SnowStateTest, MissingOrUnwritableFilesGiveWarnings) {
  auto model = WithStorages();
  ASSERT_NE(model, nullptr);
  model->Qice_slr[1] = 5;
  EXPECT_EQ(Read(*model, "absent_0", 1), 0);
  EXPECT_NE(Console().find("in snow/glacier model: error opening storage content file absent_0"), std::string::npos);
  EXPECT_NE(Console().find("glacier model will be run with cold start initialization values"), std::string::npos);
  EXPECT_EQ(model->Qice_slr[1], 5);
  // The cold start still writes its state at the end.
  model->SetQgLink(nullptr);
  model->DeleteModule();
  EXPECT_NE(ReadFile("absent_0").find("1\t5(TG code and Qice_slr value)\n"), std::string::npos);

  model = WithStorages();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(Read(*model, "no_such_dir/state_0", 0), 0);
  model->SetQgLink(nullptr);
  console_.str("");
  model->DeleteModule();
  EXPECT_NE(Console().find("(snow model) cannot open the storage file no_such_dir/state_0 to write the section "
                           "[snow_model_v2]: the snow state is not saved"),
            std::string::npos)
      << Console();
}

TEST_F(SnowStateTest, StorageValueIsComparedRelativelyWithTheControlFile) {
  auto model = WithStorages();
  ASSERT_NE(model, nullptr);
  struct Case {
    const char* stored;
    double expected;
    int code;
  };
  const Case cases[] = {{"100", 100.0005, 0}, {"100", 100.002, 71}, {"0", 0, 0}, {"0", 1, 71}, {"1", 0, 71},
                        {"x", 1, 71}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteFile("values", c.stored);
    model->storageFile = std::fopen("values", "rt");
    double expected = c.expected;
    EXPECT_EQ(ThrownCode(console_, [&] { model->ReadStorageValue(expected, "a value"); }), c.code);
    std::fclose(model->storageFile);
    model->storageFile = nullptr;
  }
  model->DeleteModule();
}

// --- the cell physics and the snow layers of the soil ---

// A stack over rows 1..rows, columns 1..cols and levels 0..levels; every cell its own array, so
// that AddressSanitizer sees a level outside 0..levels.
class StandInStack {
 public:
  StandInStack(int rows, int cols, int levels, double fill)
      : cells_(rows + 1), columns_(rows + 1), rows_(rows + 1, nullptr) {
    for (int r = 1; r <= rows; ++r) {
      cells_[r].resize(cols + 1);
      columns_[r].assign(cols + 1, nullptr);
      for (int c = 1; c <= cols; ++c) {
        cells_[r][c].assign(levels + 1, fill);
        columns_[r][c] = cells_[r][c].data();
      }
      rows_[r] = columns_[r].data();
    }
  }
  double*** get() { return rows_.data(); }
  double* at(int r, int c) { return cells_[r][c].data(); }

 private:
  std::vector<std::vector<std::vector<double>>> cells_;
  std::vector<std::vector<double*>> columns_;
  std::vector<double**> rows_;
};

class SnowLayersTest : public SnowModelTest {
 protected:
  static constexpr int kLayers = 3;

  SnowLayersTest()
      : solid_(kRows, kCols, kLayers, 0),
        liquid_(kRows, kCols, kLayers, 0),
        thickness_(kRows, kCols, kLayers, kNodata),
        density_(kRows, kCols, kLayers, kNodata),
        temperature_(kRows, kCols, kLayers, kNodata),
        short_(kRows, kCols, kLayers - 1, 0),
        upper_(kRows, kCols, std::vector<double>(kRows * kCols, kLayers)),
        table_(2) {
    table_[0].code = 1;
    table_[1].code = 1;
    table_[1].layers_total = kLayers;
    table_[1].DryDensity.assign(kLayers + 1, 100);
    table_[1].thickness.assign(kLayers + 1, 0.1);
  }

  // Registers the stand-in stacks after the module's grids; without the temperature stack unless
  // withTemperature, with a short "SnowDensity" when shortDensity.
  void RegisterStacks(bool withTemperature, bool shortDensity = false) {
    int index = 19;
    while (gridList_[index].identifier.has_value()) ++index;
    first_ = index;
    const auto stack = [&](const char* identifier, double*** values, int levels) {
      Put(index, identifier, nullptr);
      gridList_[index].stack = values;
      gridList_[index].levels = levels;
      ++index;
    };
    stack("SnowWaterEquivalentSolid", solid_.get(), kLayers);
    stack("SnowWaterEquivalentLiquid", liquid_.get(), kLayers);
    Put(index++, "upperIndexSnow", upper_.get());
    stack("SnowLayerThickness", thickness_.get(), kLayers);
    if (shortDensity) {
      stack("SnowDensity", short_.get(), kLayers - 1);
    } else {
      stack("SnowDensity", density_.get(), kLayers);
    }
    if (withTemperature) stack("Temperature_Stack_Snow", temperature_.get(), kLayers);
    last_ = index;
  }
  void UnregisterStacks() {
    for (int i = first_; i < last_; ++i) gridList_[i] = grid_list_entry{};
  }

  StandInStack solid_, liquid_, thickness_, density_, temperature_, short_;
  TestGrid upper_;
  std::vector<soil_table_entry> table_;
  int first_ = 0;
  int last_ = 0;
};

TEST_F(SnowLayersTest, LayersAreBoundFromTheSoilModelsStacksAndFilledFromTheGround) {
  auto model = Built(SectionLines(1));
  ASSERT_NE(model, nullptr);
  RegisterStacks(true);
  model->SetLayerTemperatureMode(true);
  ASSERT_EQ(ThrownCode(console_, [&] { model->BindSoilSnowLayers(true, table_.data(), -1); }), 0) << Console();
  EXPECT_TRUE(model->GetSoilSnowLayersActive());
  EXPECT_TRUE(model->GetLayerTemperatureMode());

  model->AddToSnowLayers(2, 2, false, 1, 30, 3);
  for (int k = 1; k <= kLayers; ++k) {
    EXPECT_DOUBLE_EQ(solid_.at(2, 2)[k], 10);
    EXPECT_DOUBLE_EQ(thickness_.at(2, 2)[k], 0.1);
    EXPECT_DOUBLE_EQ(density_.at(2, 2)[k], 0.1);
    EXPECT_EQ(temperature_.at(2, 2)[k], 0);  // 3 degrees with offset -1, at most 0
  }
  EXPECT_EQ(upper_.get()[2][2], 1);
  EXPECT_EQ(solid_.at(2, 2)[0], 30);
  model->AddToSnowLayers(2, 2, false, 1, -15, 3);
  EXPECT_EQ(upper_.get()[2][2], 2);
  EXPECT_DOUBLE_EQ(thickness_.at(2, 2)[2], 0.05);
  EXPECT_EQ(temperature_.at(2, 2)[1], kNodata);
  model->AddToSnowLayers(2, 3, false, 0.5, 10, -5);
  EXPECT_DOUBLE_EQ(solid_.at(2, 3)[3], 5);
  EXPECT_EQ(temperature_.at(2, 3)[3], -6);
  // Skipped calls (the snow on glaciers) change nothing.
  model->AddToSnowLayers(2, 4, true, 1, 30, 3);
  EXPECT_EQ(solid_.at(2, 4)[0], 0);
  EXPECT_EQ(upper_.get()[2][4], kLayers);
  model->DeleteModule();
  UnregisterStacks();
}

TEST_F(SnowLayersTest, ReplacedStoragesTakeTheLiquidWaterOfTheLayersTheyEmpty) {
  // Three cells of 30 mm of snow in three layers with 1 mm of liquid water each, and 0.2 mm that
  // level 0 collected before (the water that drains into the soil); then the data assimilation's
  // storages replace the snow: none, less, more. No snow step ran before, as in a run whose first
  // step has an observation.
  struct Case {
    const char* name;
    int col;
    double solid, liquid;   // the new storages
    double layerLiquid[4];  // levels 0..3 afterwards
  };
  const Case cases[] = {
      {"no snow: its liquid water leaves with it", 2, 0, 0, {0.2, 0, 0, 0}},
      {"less snow: the emptied top layer's water leaves too", 3, 12, 1.5, {0.2, 0, 0.75, 0.75}},
      {"more snow", 4, 45, 3, {0.2, 1, 1, 1}},
  };
  auto model = Built(SectionLines(1));
  ASSERT_NE(model, nullptr);
  RegisterStacks(false);
  ASSERT_EQ(ThrownCode(console_, [&] { model->BindSoilSnowLayers(true, table_.data(), -1); }), 0) << Console();
  for (const Case& c : cases) {
    model->AddToSnowLayers(2, c.col, false, 1, 30, -5);
    double* liquid = liquid_.at(2, c.col);
    liquid[0] = 0.2;
    for (int k = 1; k <= kLayers; ++k) liquid[k] = 1;
    model->solidStorage.grid[2][c.col] = c.solid;
    model->liquidStorage.grid[2][c.col] = c.liquid;
  }
  model->LayersFollowStorages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(solid_.at(2, c.col)[0], c.solid);
    for (int k = 0; k <= kLayers; ++k) EXPECT_NEAR(liquid_.at(2, c.col)[k], c.layerLiquid[k], 1e-12) << k;
  }
  model->DeleteModule();
  UnregisterStacks();
}

TEST_F(SnowLayersTest, SwitchedOffModelOrSwitchedOffLayersBindNothing) {
  WriteSection({"not a method"}, 0);
  std::unique_ptr<schneemodellklasse> off;
  ASSERT_EQ(Construct(off), 0) << Console();
  RegisterStacks(true);
  off->SetLayerTemperatureMode(true);
  EXPECT_TRUE(off->GetLayerTemperatureMode());  // kept while the module is off
  off->BindSoilSnowLayers(true, table_.data(), -1);
  EXPECT_FALSE(off->GetSoilSnowLayersActive());
  EXPECT_EQ(off->snowLayerSolid, nullptr);
  off->AddToSnowLayers(2, 2, false, 1, 30, 3);
  EXPECT_EQ(solid_.at(2, 2)[0], 0);
  off->DeleteModule();

  auto on = Built(SectionLines(1));
  ASSERT_NE(on, nullptr);
  on->BindSoilSnowLayers(false, nullptr, 0);
  EXPECT_FALSE(on->GetSoilSnowLayersActive());
  on->AddToSnowLayers(2, 2, false, 1, 30, 3);
  EXPECT_EQ(solid_.at(2, 2)[0], 0);
  on->DeleteModule();
  UnregisterStacks();
}

TEST_F(SnowLayersTest, BindingRefusesMissingStacksAndUnusableSnowTypes) {
  struct Case {
    const char* name;
    bool temperatureMode;
    bool temperatureStack;
    bool shortDensity;
    int badLayer;  // layer of snow type 1 whose DryDensity is 0, 0 for none
    double badThickness;
    int expectedCode;
    const char* message;
  };
  const Case cases[] = {
      {"temperature mode needs the temperature stack", true, false, false, 0, 0.1, 33, "Temperature_Stack_Snow"},
      {"new-snow density 0", false, false, false, 2, 0.1, 30,
       "(snow model) [LayeredSnowProperties], snow type 1, layer 2: DryDensity 0 and thickness 0.1 must both be "
       "above 0"},
      {"maximum thickness below 0", false, false, false, 0, -0.1, 30, "layer 1: DryDensity 100 and thickness -0.1"},
      {"stack with a level too few", false, false, true, 0, 0.1, 13,
       "(snow model) the stack SnowDensity has 2 levels, the snow layers need 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = Built(SectionLines(1));
    ASSERT_NE(model, nullptr);
    RegisterStacks(c.temperatureStack, c.shortDensity);
    table_[1].DryDensity.assign(kLayers + 1, 100);
    table_[1].thickness.assign(kLayers + 1, 0.1);
    if (c.badLayer > 0) table_[1].DryDensity[c.badLayer] = 0;
    table_[1].thickness[1] = c.badThickness;
    model->SetLayerTemperatureMode(c.temperatureMode);
    EXPECT_EQ(ThrownCode(console_, [&] { model->BindSoilSnowLayers(true, table_.data(), 0); }), c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_FALSE(model->GetSoilSnowLayersActive());
    model->DeleteModule();
    UnregisterStacks();
  }
  // A table without a snow type.
  auto model = Built(SectionLines(1));
  ASSERT_NE(model, nullptr);
  RegisterStacks(false);
  EXPECT_EQ(ThrownCode(console_, [&] { model->BindSoilSnowLayers(true, nullptr, 0); }), 30);
  EXPECT_NE(Console().find("[LayeredSnowProperties] holds no snow type"), std::string::npos) << Console();
  model->DeleteModule();
  UnregisterStacks();
}

TEST_F(SnowLayersTest, DamagedUpperIndexIsRepairedWithOneWarningPerRun) {
  auto model = Built(SectionLines(1));
  ASSERT_NE(model, nullptr);
  RegisterStacks(false);
  model->BindSoilSnowLayers(true, table_.data(), 0);
  upper_.get()[2][2] = 0;
  upper_.get()[2][3] = kLayers + 5;
  upper_.get()[3][2] = -3;
  console_.str("");
  model->AddToSnowLayers(2, 2, false, 1, 12, -1);
  model->AddToSnowLayers(2, 3, false, 1, -4, -1);
  model->AddToSnowLayers(3, 2, false, 1, 0, -1);
  EXPECT_EQ(upper_.get()[2][2], 2);
  EXPECT_DOUBLE_EQ(solid_.at(2, 2)[0], 12);
  EXPECT_EQ(upper_.get()[2][3], kLayers + 1);
  EXPECT_EQ(upper_.get()[3][2], kLayers);
  model->DeleteModule();
  // One WARNING entry (level 2) in the diagnostics file.
  const std::string file = ReadFile("m.xml");
  const std::string entry =
      "<line level=\"2\" description= \"(snow model) the upper snow layer index 0 of the cell in row 2, column 2 "
      "lies outside 1..4; it is taken from the snow layers";
  const size_t first = file.find(entry);
  EXPECT_NE(first, std::string::npos) << file;
  EXPECT_EQ(file.find("upper snow layer index", first + entry.size()), std::string::npos) << file;
  UnregisterStacks();
}

class SnowCellTest : public SnowLayersTest {
 protected:
  SnowCellTest()
      : precipitation_(kRows, kCols, std::vector<double>(kRows * kCols, 0)),
        depositionIndex_(kRows, kCols, std::vector<double>(kRows * kCols, 0.5)),
        lakes_(kRows, kCols, std::vector<double>(kRows * kCols, 0)),
        ponding_(kRows, kCols, std::vector<double>(kRows * kCols, 2)) {}

  // An hourly model of the method with the step's values set and its forcing grids bound to
  // the test's grids.
  std::unique_ptr<schneemodellklasse> Hourly(int method) {
    auto model = Built(SectionLines(method), 1, 60);
    if (model == nullptr) return model;
    model->inputWaterGrid = precipitation_.get();
    if (model->depositionIndexGrid != nullptr) model->depositionIndexGrid = depositionIndex_.get();
    model->temperatureGrid = plain_.get();
    model->radiationGrid = slope_.get();
    model->humidityGrid = plain_.get();
    model->windGrid = plain_.get();
    model->degreeDayFactor = 3;
    model->seasonalMeltFactor = 2;
    return model;
  }

  TestGrid precipitation_, depositionIndex_, lakes_, ponding_;
};

TEST_F(SnowCellTest, OwnSnowSetsThePartitionThatTheGlacierPartTakes) {
  auto model = Hourly(9);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->T0R, 0.5);
  precipitation_.get()[2][2] = 10;
  double solid = 0, liquid = 0, total = 0, snowT = 0, surfT = 0, evaporation = 0, energy = 0, share = -1;
  // T -3: all snow; deposition index 0.5 raises it to 15 mm, 1 mm unloaded from the canopy.
  EXPECT_EQ(model->SnowCellStep(-3, 1, 1, 2, 2, false, solid, liquid, total, snowT, surfT, evaporation, energy,
                                share),
            0);
  EXPECT_EQ(share, 1);
  EXPECT_EQ(precipitation_.get()[2][2], 15);
  EXPECT_EQ(model->snowFraction.grid[2][2], 16);
  EXPECT_EQ(model->rainFraction.grid[2][2], 0);
  EXPECT_EQ(solid, 16);
  EXPECT_EQ(total, 16);
  // The glacier part takes the same snowfall and leaves the grids alone.
  double gSolid = 0, gLiquid = 0, gTotal = 0;
  model->SnowCellStep(-3, 1, 7, 2, 2, true, gSolid, gLiquid, gTotal, snowT, surfT, evaporation, energy, share);
  EXPECT_EQ(gSolid, 16);
  EXPECT_EQ(precipitation_.get()[2][2], 15);
  EXPECT_EQ(model->snowFraction.grid[2][2], 16);
  // Melt at 4 degrees: DDF 3 per day in hourly steps.
  EXPECT_DOUBLE_EQ(model->SnowCellStep(4, 1, 0, 2, 3, false, solid, liquid, total, snowT, surfT, evaporation,
                                       energy, share),
                   4 * 3.0 / 24);
  model->DeleteModule();
}

TEST_F(SnowCellTest, LakeCellsWithWaterTakeTheirPrecipitationAsRain) {
  auto model = Hourly(1);
  ASSERT_NE(model, nullptr);
  model->lakeSwitch = 1;
  model->lakeCodeGrid = lakes_.get();
  model->pondingGrid = ponding_.get();
  lakes_.get()[2][2] = 3;
  precipitation_.get()[2][2] = 5;
  precipitation_.get()[2][3] = 5;
  double solid = 0, liquid = 0, total = 0, snowT = 0, surfT = 0, evaporation = 0, energy = 0, share = -1;
  model->SnowCellStep(-5, 1, 0, 2, 2, false, solid, liquid, total, snowT, surfT, evaporation, energy, share);
  EXPECT_EQ(share, 0);
  EXPECT_EQ(liquid, 5);
  // A cell off the lake keeps its snow.
  double solid2 = 0, liquid2 = 0;
  model->SnowCellStep(-5, 1, 0, 2, 3, false, solid2, liquid2, total, snowT, surfT, evaporation, energy, share);
  EXPECT_EQ(share, 1);
  EXPECT_EQ(solid2, 5);
  model->DeleteModule();
}

TEST_F(SnowCellTest, EveryMethodGetsTheCellValuesItReads) {
  // The model's call of a cell equals the kernel's call with every value of the cell gathered:
  // a value the model leaves out of a method that reads it changes the melt or the storages.
  const auto uniform = [](double value) { return std::vector<double>(kRows * kCols, value); };
  TestGrid albedo(kRows, kCols, uniform(0.6)), radiation(kRows, kCols, uniform(300));
  TestGrid humidity(kRows, kCols, uniform(0.7)), cloudiness(kRows, kCols, uniform(0.5));
  TestGrid elevation(kRows, kCols, uniform(1500)), surface(kRows, kCols, uniform(-2));
  TestGrid longwave(kRows, kCols, uniform(280)), vapour(kRows, kCols, uniform(5));
  TestGrid correction(kRows, kCols, uniform(0.4)), wind(kRows, kCols, uniform(2));
  struct Case {
    int method;
    double temperature;
    bool surfaceGiven;
  };
  const Case cases[] = {{1, 4, false}, {2, 4, false}, {3, 4, false}, {4, 4, false}, {3, -4, false},
                        {5, 4, false}, {5, -6, false}, {5, -6, true},  {6, 3, true},  {7, -3, false},
                        {11, 2, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE("method " + std::to_string(k.method) + ", T " + std::to_string(k.temperature));
    auto model = Hourly(k.method);
    ASSERT_NE(model, nullptr);
    model->albedoGrid = albedo.get();
    model->radiationGrid = radiation.get();
    model->humidityGrid = humidity.get();
    model->cloudinessGrid = cloudiness.get();
    model->elevationGrid = elevation.get();
    model->surfaceTemperatureGrid = k.surfaceGiven ? surface.get() : nullptr;
    model->canopyLongwaveGrid = k.surfaceGiven ? longwave.get() : nullptr;
    model->vaporPressureGrid = vapour.get();
    model->radiationCorrectionGrid = correction.get();
    model->windGrid = wind.get();
    model->windMeltConstant = 0.4;
    model->windMeltCoefficient = 0.3;
    precipitation_.get()[2][2] = 1.5;

    snow_cell::SnowParameters parameters;
    parameters.method = model->snowMethod;
    parameters.T0R = model->T0R;
    parameters.transzone = model->transzone;
    parameters.T0 = model->T0;
    parameters.CRFR = model->CRFR;
    parameters.EnBalScaling = model->EnBalScaling;
    parameters.LWINcorr = model->LWINcorr;
    parameters.LWOUTcorr = model->LWOUTcorr;
    parameters.heatTransfer = model->layerTemperatureMode;
    parameters.layersBound = model->soilSnowLayersActive;
    snow_cell::SnowStepValues step;
    step.meltFactor = model->seasonalMeltFactor;
    step.degreeDayFactor = model->degreeDayFactor;
    step.windMeltConstant = model->windMeltConstant;
    step.windMeltCoefficient = model->windMeltCoefficient;
    step.stepsPerDay = model->stepsPerDay;
    step.interval = model->interval;
    snow_cell::SnowCellInput input;
    input.temperature = k.temperature;
    input.inputWater = 1.5;
    input.depositionIndex = model->depositionIndexGrid != nullptr ? 0.5 : 0;
    input.albedo = 0.6;
    input.radiation = 300;
    input.wind = 2;
    input.humidity = 0.7;
    input.cloudiness = 0.5;
    input.vapourPressure = 5;
    input.elevation = 1500;
    input.radiationFactor = (0.4 + 1) / 2;
    input.surfaceTemperatureGiven = k.surfaceGiven;
    input.surfaceTemperature = k.surfaceGiven ? -2 : 0;
    input.canopyLongwaveGiven = k.surfaceGiven;
    input.canopyLongwave = k.surfaceGiven ? 280 : 0;
    snow_cell::SnowCellState expected{20, 1, 21, 270, 268, 0, 0, false};
    double expectedShare = -1;
    const double expectedMelt = snow_cell::CellStep(parameters, step, input, expected, nullptr, expectedShare);

    double solid = 20, liquid = 1, total = 21, snowT = 270, surfT = 268, evaporation = 0, energy = 0, share = -1;
    const double melt = model->SnowCellStep(k.temperature, 1, 0, 2, 2, false, solid, liquid, total, snowT, surfT,
                                            evaporation, energy, share);
    EXPECT_EQ(melt, expectedMelt);
    EXPECT_EQ(solid, expected.solid);
    EXPECT_EQ(liquid, expected.liquid);
    EXPECT_EQ(total, expected.total);
    EXPECT_EQ(snowT, expected.snowTemperature);
    EXPECT_EQ(surfT, expected.surfaceTemperature);
    EXPECT_EQ(evaporation, expected.snowEvaporation);
    EXPECT_EQ(energy, expected.energyBalance);
    EXPECT_EQ(share, expectedShare);
    EXPECT_EQ(precipitation_.get()[2][2], input.inputWater);
    model->DeleteModule();
  }
}

TEST_F(SnowCellTest, SeasonalFactorsCountTheDaysOfTheStepsYear) {
  auto model = Hourly(1);
  ASSERT_NE(model, nullptr);
  model->Asnow_min = 0.2;
  model->Asnow_max = 0.6;
  model->Aice_min = 1;
  model->Aice_max = 3;
  // 21 March is day 80 of a common year: the mean; day 81 of a leap year.
  model->WriteTimeMessage(ModelDate{2001, 3, 21, 12, 0}, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(model->SeasonalMeltFactor(21, 3), 1.5);
  EXPECT_DOUBLE_EQ(model->SeasonalSnowRadiationFactor(21, 3), 0.4);
  EXPECT_DOUBLE_EQ(model->SeasonalIceRadiationFactor(21, 3), 2);
  model->WriteTimeMessage(ModelDate{2004, 3, 20, 12, 0}, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(model->SeasonalMeltFactor(20, 3), 1.5);
  EXPECT_NEAR(model->SeasonalMeltFactor(19, 6), 2.5, 1e-4);  // day 171
  EXPECT_NEAR(model->SaturationVapourPressureIce(-10), 2.5946, 1e-4);
  model->DeleteModule();
}

TEST_F(SnowCellTest, EightThreadsOnDifferentCellsGiveTheOneThreadResults) {
  // Energy balance with snow layers bound: every call of a cell changes its storages, its grids
  // and its layers; several steps of warm and cold air.
  const auto run = [&](int threads) {
    auto model = Hourly(5);
    EXPECT_NE(model, nullptr);
    std::vector<double> results;
    if (model == nullptr) return results;
    RegisterStacks(false);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        precipitation_.get()[r][c] = 0.5 * c;
        upper_.get()[r][c] = r == 3 ? 0 : kLayers;  // row 3 damaged: repaired in every thread
        for (int k = 0; k <= kLayers; ++k) {
          solid_.at(r, c)[k] = liquid_.at(r, c)[k] = 0;
          thickness_.at(r, c)[k] = density_.at(r, c)[k] = kNodata;
        }
      }
    }
    model->BindSoilSnowLayers(true, table_.data(), 0);
    struct CellState {
      double solid = 20, liquid = 0, total = 20, snowT = 0, surfT = 0, evaporation = 0, energy = 0, share = 0;
      double melt = 0;
    };
    // The cells of the row extents: the step's cell pass gives SnowCellStep no other.
    std::vector<std::pair<int, int>> places;
    for (int r = 1; r <= kRows; ++r) {
      const row_extent_entry extent = model->rowExtents[r];
      for (int c = extent.firstCol; c <= extent.lastCol; ++c) places.emplace_back(r, c);
    }
    EXPECT_LT(places.size(), static_cast<size_t>(kRows * kCols));
    std::vector<CellState> cells(places.size());
    const double temperatures[] = {-6, -2, 0.5, 3, 6, -4};
    const auto compute = [&](int cell) {
      const auto [r, c] = places[static_cast<size_t>(cell)];
      CellState& s = cells[static_cast<size_t>(cell)];
      for (double t : temperatures) {
        s.melt += model->SnowCellStep(t + 0.1 * r, 1, 0.2, r, c, false, s.solid, s.liquid, s.total, s.snowT, s.surfT,
                                      s.evaporation, s.energy, s.share);
      }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (int cell = t; cell < static_cast<int>(places.size()); cell += threads) compute(cell);
      });
    }
    for (std::thread& thread : pool) thread.join();
    for (const CellState& s : cells) {
      results.insert(results.end(), {s.solid, s.liquid, s.total, s.snowT, s.surfT, s.evaporation, s.energy,
                                     s.share, s.melt});
    }
    for (const auto& [r, c] : places) {
      results.insert(results.end(), {precipitation_.get()[r][c], model->snowFraction.grid[r][c],
                                     model->rainFraction.grid[r][c], upper_.get()[r][c]});
      for (int k = 0; k <= kLayers; ++k) {
        results.insert(results.end(), {solid_.at(r, c)[k], thickness_.at(r, c)[k], density_.at(r, c)[k]});
      }
    }
    model->DeleteModule();
    UnregisterStacks();
    return results;
  };
  const std::vector<double> one = run(1);
  const std::vector<double> eight = run(8);
  ASSERT_EQ(one.size(), eight.size());
  ASSERT_FALSE(one.empty());
  for (size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(std::memcmp(&one[i], &eight[i], sizeof(double)), 0) << "value " << i;
  }
}

// --- the step: cell loop, dump files, response units, slides and glacier storages ---

class SnowStepTest : public SnowCellTest {
 protected:
  // The cells the model computes (zone grid not nodata).
  static bool Valid(int r, int c) { return !((r == 1 && c == 1) || (r == 3 && (c == 1 || c == 4))); }

  // Reads a dump file back: the doubles before the five closing integers, and those integers.
  static bool ReadDump(const std::string& name, std::vector<double>& values, std::vector<int32_t>& date) {
    FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<char> bytes;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    if (bytes.size() < 20 || (bytes.size() - 20) % sizeof(double) != 0) return false;
    values.resize((bytes.size() - 20) / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    date.resize(5);
    std::memcpy(date.data(), bytes.data() + values.size() * sizeof(double), 20);
    return true;
  }

  static std::vector<std::string> DumpFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".dmp") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  // A land-use table of codes 1 and 2 with the albedos (two fixpoints, days 100 and 200) and altitude
  // dependences given for each.
  std::vector<landuse_table_entry> TwoLandUses(const std::string& albedo1, const std::string& albedo2,
                                               const std::string& altitudeDependence) {
    std::vector<landuse_table_entry> table;
    table.emplace_back(2);
    for (int k = 1; k <= 2; ++k) {
      table.emplace_back(k);
      landuse_table_entry::ReadNewFormat(
          table.back(), &diag_,
          std::to_string(k) + " use { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; "
                               "JulDays = 100 200; Albedo = " + (k == 1 ? albedo1 : albedo2) +
              "; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep = " + altitudeDependence +
              "; }\n",
          "VariableDayCount");
    }
    return table;
  }
};

TEST_F(SnowStepTest, HalfADayIsOneCallAndLongerStepsANightAndADayCall) {
  TestGrid night(kRows, kCols, std::vector<double>(kRows * kCols, 2));
  TestGrid day(kRows, kCols, std::vector<double>(kRows * kCols, 0.25));
  Put(19, "temperature_night", night.get());  // 2 degrees by night
  for (const int interval : {720, 721}) {
    SCOPED_TRACE(interval);
    auto model = Built(SectionLines(1), 1, interval);
    ASSERT_NE(model, nullptr);
    model->BindSnowInputGrids();
    model->temperatureGrid = day.get();
    model->inputWaterGrid = precipitation_.get();  // no precipitation
    model->solidStorage.grid[2][2] = 50;
    model->SnowTimeStep(ModelDate{2001, 3, 15, 12, 0});
    // DDF 3 in the middle of March; 1440 / interval steps a day.
    const double spd = 1440.0 / interval;
    EXPECT_EQ(model->degreeDayFactor, 3);
    const double expected = interval <= 720 ? 3 * 0.25 / spd
                                            : 3 * (2 * model->nightFraction + 0.25 * model->daylightFraction) / spd;
    EXPECT_NEAR(model->liquidStorage.grid[2][2], expected, 1e-12);
    EXPECT_NEAR(model->solidStorage.grid[2][2], 50 - expected, 1e-12);
    EXPECT_EQ(model->coverOutflow.grid[2][2], 0);
    EXPECT_EQ(model->totalStorage.grid[2][2], 50);
    if (interval > 720) {
      EXPECT_GT(model->nightFraction, 0);
    }
    model->DeleteModule();
  }
}

TEST_F(SnowStepTest, RainOnBareGroundIsOutflowAndSnowCoverAgesAndShines) {
  auto model = Hourly(1);
  ASSERT_NE(model, nullptr);
  model->T0 = 1;  // no melt at 0.25 degrees
  precipitation_.get()[2][3] = 4;  // 0.25 degrees: snow and rain half and half
  model->solidStorage.grid[2][4] = 20;
  model->snowAge.grid[2][4] = 2;
  model->SnowTimeStep(ModelDate{2016, 3, 15, 6, 0});
  EXPECT_DOUBLE_EQ(model->snowFraction.grid[2][3], 2.5);
  EXPECT_DOUBLE_EQ(model->rainFraction.grid[2][3], 1.5);
  // 2.5 mm of snow hold 0.25 mm of rain: the rest leaves, and no melt.
  EXPECT_DOUBLE_EQ(model->coverOutflow.grid[2][3], 1.25);
  EXPECT_EQ(model->coverMelt.grid[2][3], 0);
  // 5 mm or less is snow-free: no snow day, the age runs on; the albedo stays the land use's (none known).
  EXPECT_EQ(model->snowDays.grid[2][3], 0);
  EXPECT_DOUBLE_EQ(model->snowAge.grid[2][3], 1.0 / 24);
  EXPECT_EQ(model->albedoGrid[2][3], 0.25);
  // A snow cover without fresh snow counts a snow day and ages.
  EXPECT_DOUBLE_EQ(model->snowDays.grid[2][4], 1.0 / 24);
  EXPECT_DOUBLE_EQ(model->snowAge.grid[2][4], 2 + 1.0 / 24);
  EXPECT_DOUBLE_EQ(model->albedoGrid[2][4], 0.5 + 0.4 * std::exp(-0.05 * (2 + 1.0 / 24)));
  EXPECT_DOUBLE_EQ(model->totalStorage.grid[2][4], 20);
  // Cells outside the zones are not touched.
  EXPECT_EQ(Held(model->snowDays.grid, 1, 1), kNodata);
  model->DeleteModule();
}

TEST_F(SnowStepTest, BareCellsTakeTheAlbedoOfTheirOwnLandUse) {
  // Land uses 1 and 2 of albedo 0.2 and 0.3 the whole year; code 0 is no known land use.
  std::vector<landuse_table_entry> table = TwoLandUses("0.2 0.2", "0.3 0.3", "0 0");
  TestGrid landuse(kRows, kCols, {0, 1, 2, 1,  //
                                  2, 1, 0, 2,  //
                                  0, 1, 2, 0});
  TestGrid albedo(kRows, kCols, std::vector<double>(kRows * kCols, 0.25));
  auto model = Hourly(1);
  ASSERT_NE(model, nullptr);
  model->landuseTable = table.data();
  model->landuseGrids[1] = landuse.get();
  model->albedoGrid = albedo.get();
  model->T0 = 1;                       // no melt at 0.25 degrees
  model->solidStorage.grid[1][2] = 4;  // snow at the start, snow-free at the end
  precipitation_.get()[1][3] = 20;     // bare at the start, snow at the end
  model->solidStorage.grid[2][4] = 20;
  const ModelDate when{2016, 3, 15, 6, 0};
  model->SnowTimeStep(when);
  const auto tableAlbedo = [&](int code, int r, int c) {
    return table[code].GetAlbedo(&diag_, when.day, when.month, when.year, 1, r, c, elevation_.get()[r][c]);
  };
  ASSERT_NE(tableAlbedo(1, 2, 2), tableAlbedo(2, 2, 1));
  // Bare cells of land uses 2, 1 and none.
  EXPECT_EQ(albedo.get()[2][1], tableAlbedo(2, 2, 1));
  EXPECT_EQ(albedo.get()[2][2], tableAlbedo(1, 2, 2));
  EXPECT_EQ(albedo.get()[2][3], 0.25);
  // A cell that is snow-free only at the end takes its land use's albedo, one that snows over the
  // snow's, as does a cell under snow all the step.
  EXPECT_EQ(albedo.get()[1][2], tableAlbedo(1, 1, 2));
  EXPECT_GT(albedo.get()[1][3], 0.5);
  EXPECT_GT(albedo.get()[2][4], 0.5);
  model->DeleteModule();
}

// The land-use albedo of a bare cell comes from what the step found once for its land use: a later
// step of the day, a new day, a new elevation or a new land use of the cell must each give the
// table's albedo of that moment, whether the land use's days move with the altitude or not.
TEST_F(SnowStepTest, BareCellsFollowTheirLandUseAlbedoThroughDaysElevationsAndUses) {
  struct Case {
    const char* altitudeDependence;
    size_t usesOfOneAlbedo;  // land uses whose albedo serves all their cells
  };
  for (const Case& k : {Case{"0.05 0.05", 0}, Case{"0 0", 2}}) {
    SCOPED_TRACE(k.altitudeDependence);
    const bool altitudeFree = k.usesOfOneAlbedo > 0;
    // Land uses 1 and 2 of albedo rising from day 100 to day 200.
    std::vector<landuse_table_entry> table = TwoLandUses("0.1 0.5", "0.2 0.8", k.altitudeDependence);
    TestGrid landuse(kRows, kCols, {1, 1, 2, 1,  //
                                    2, 1, 1, 2,  //
                                    1, 1, 2, 1});
    TestGrid albedo(kRows, kCols, std::vector<double>(kRows * kCols, 0.25));
    TestGrid elevation(kRows, kCols, std::vector<double>(kRows * kCols, 0));
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) elevation.get()[r][c] = elevation_.get()[r][c];
    }
    auto model = Hourly(1);
    ASSERT_NE(model, nullptr);
    model->landuseTable = table.data();
    model->landuseGrids[1] = landuse.get();
    model->albedoGrid = albedo.get();
    model->elevationGrid = elevation.get();
    model->T0 = 1;  // no melt at 0.25 degrees
    // Every computed cell bare and without precipitation: each takes its land use's albedo.
    const auto expectTableAlbedo = [&](const ModelDate& when, const char* moment) {
      SCOPED_TRACE(moment);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          if (!Valid(r, c)) continue;
          const int code = static_cast<int>(landuse.get()[r][c]);
          EXPECT_EQ(albedo.get()[r][c], table[code].GetAlbedo(&diag_, when.day, when.month, when.year, 1, r,
                                                              c, elevation.get()[r][c]))
              << r << "," << c;
        }
      }
    };
    struct Step {
      ModelDate when;
      const char* moment;
      int row, col;      // the cell changed before the step (0: none)
      double elevation;  // its new elevation (0: kept)
      double use;        // its new land use (0: kept)
    };
    // A land use whose days do not move with the altitude serves a cell of any finite elevation,
    // the nodata value too; one whose days move would leave the year there.
    const Step steps[] = {
        {{2016, 4, 20, 6, 0}, "first look-up", 0, 0, 0, 0},
        {{2016, 4, 20, 7, 0}, "same day", 0, 0, 0, 0},
        {{2016, 4, 20, 8, 0}, "new elevation", 2, 2, 1900, 0},
        {{2016, 4, 20, 9, 0}, "new land use", 2, 3, 0, 2},
        {{2016, 5, 20, 6, 0}, "new day", 0, 0, 0, 0},
        {{2017, 5, 20, 6, 0}, "same day a year on", 0, 0, 0, 0},
        {{2017, 5, 20, 7, 0}, "nodata elevation", 1, 2, altitudeFree ? -9999.0 : 0.0, 0},
    };
    for (const Step& step : steps) {
      if (step.elevation != 0) elevation.get()[step.row][step.col] = step.elevation;
      if (step.use != 0) landuse.get()[step.row][step.col] = step.use;
      model->SnowTimeStep(step.when);
      expectTableAlbedo(step.when, step.moment);
    }
    EXPECT_EQ(model->LanduseAlbedosOfTheUse(), k.usesOfOneAlbedo);
    // The changes change the albedo (else the steps above would not show a stale one).
    const ModelDate day{2016, 4, 20, 9, 0};
    if (!altitudeFree) {
      EXPECT_NE(table[1].GetAlbedo(&diag_, day.day, day.month, day.year, 1, 2, 2, 1900),
                table[1].GetAlbedo(&diag_, day.day, day.month, day.year, 1, 2, 2, 700));
    }
    EXPECT_NE(table[2].GetAlbedo(&diag_, day.day, day.month, day.year, 1, 2, 3, 500),
              table[1].GetAlbedo(&diag_, day.day, day.month, day.year, 1, 2, 3, 500));
    EXPECT_NE(table[1].GetAlbedo(&diag_, 20, 5, 2016, 1, 1, 2, 800),
              table[1].GetAlbedo(&diag_, 20, 4, 2016, 1, 1, 2, 800));
    EXPECT_NE(table[1].GetAlbedo(&diag_, 20, 5, 2017, 1, 1, 2, 800),
              table[1].GetAlbedo(&diag_, 20, 5, 2016, 1, 1, 2, 800));  // a leap day apart
    model->DeleteModule();
  }
}

TEST_F(SnowStepTest, DumpFilesHaveTheirNamesContentAndLimit) {
  auto model = Hourly(1);
  ASSERT_NE(model, nullptr);
  RegisterStacks(false);
  model->BindSoilSnowLayers(true, table_.data(), 0);
  model->SetDumpOptions(true, false, false, 2);
  // Three cells with snow in layer 1 over an empty layer 2.
  for (const auto& [r, c] : {std::pair{1, 2}, std::pair{2, 2}, std::pair{3, 3}}) {
    solid_.at(r, c)[0] = 8;
    solid_.at(r, c)[1] = 5;
    solid_.at(r, c)[3] = 3;
  }
  liquid_.at(2, 4)[2] = 0.5;  // liquid water in a layer without snow
  solid_.at(2, 4)[3] = 1;
  console_.str("");
  model->SnowTimeStep(ModelDate{2016, 3, 15, 6, 0});
  const std::vector<std::string> files = DumpFiles();
  ASSERT_EQ(files.size(), 2u) << Console();
  EXPECT_EQ(model->dumpCount.load(), 4);
  EXPECT_EQ(Count(Console(), "with maxDumpFiles=2 active!"), 1u) << Console();
  for (const std::string& name : files) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(MPI_0_(swes\(1\)_|swel\(2\)_)dump_row_(\d)_col_(\d)_2016031506\.dmp)")))
        << name;
    const int r = std::stoi(m[2].str());
    const int c = std::stoi(m[3].str());
    std::vector<double> values;
    std::vector<int32_t> date;
    ASSERT_TRUE(ReadDump(name, values, date));
    // Four stacks of levels 0..3, upper index, evaporation, three storages, temperature, albedo,
    // one land use, elevation, input water.
    ASSERT_EQ(values.size(), 26u);
    for (int k = 0; k <= kLayers; ++k) {
      EXPECT_EQ(values[static_cast<size_t>(k)], solid_.at(r, c)[k]);
      EXPECT_EQ(values[static_cast<size_t>(4 + k)], liquid_.at(r, c)[k]);
    }
    EXPECT_EQ(values[16], upper_.get()[r][c]);
    EXPECT_EQ(values[21], 0.25);  // air temperature
    EXPECT_EQ(values[24], elevation_.get()[r][c]);
    EXPECT_EQ(date, (std::vector<int32_t>{0, 6, 15, 3, 2016}));
  }
  // Later events only count.
  model->SnowTimeStep(ModelDate{2016, 3, 15, 7, 0});
  EXPECT_EQ(DumpFiles().size(), 2u);
  EXPECT_EQ(model->dumpCount.load(), 8);
  for (const std::string& name : files) std::filesystem::remove(name);
  model->DeleteModule();
}

TEST_F(SnowStepTest, CloseAfterDumpEndsTheStepWith199AndOneFatalEntry) {
  auto model = Hourly(1);
  ASSERT_NE(model, nullptr);
  RegisterStacks(false);
  model->BindSoilSnowLayers(true, table_.data(), 0);
  model->SetDumpOptions(true, true, false, 0);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      solid_.at(r, c)[1] = 5;
      solid_.at(r, c)[3] = 3;
    }
  }
  EXPECT_EQ(ThrownCode(console_, [&] { model->SnowTimeStep(ModelDate{2016, 3, 15, 6, 0}); }), 199);
  EXPECT_EQ(Count(Console(), "-closeAfterDump active!"), 1u) << Console();
  EXPECT_NE(Console().find("a dumpfile has been written and Kalvo aborts now."), std::string::npos);
  const std::vector<std::string> files = DumpFiles();
  EXPECT_GE(files.size(), 1u);
  for (const std::string& name : files) std::filesystem::remove(name);
  // A dump file that cannot be created is named in a WARNING and counted all the same.
  model->SetDumpOptions(true, false, false, 0);
  model->dumpCount = 0;
  const std::string blocked = "MPI_0_swes(1)_dump_row_2_col_2_2016031506.dmp";
  std::filesystem::create_directory(blocked);
  EXPECT_EQ(ThrownCode(console_, [&] { model->SnowTimeStep(ModelDate{2016, 3, 15, 6, 0}); }), 0);
  EXPECT_EQ(model->dumpCount.load(), 9);
  EXPECT_EQ(Count(Console(), "(snow model) cannot create the dump file " + blocked), 1u) << Console();
  EXPECT_EQ(DumpFiles().size(), 9u);
  for (const std::string& name : DumpFiles()) std::filesystem::remove_all(name);
  model->DeleteModule();
}

TEST_F(SnowStepTest, ResponseUnitsTakeTheirMastersSnowAndAnUnknownUnitIs1051) {
  // Unit 1: zone 4 with its master in row 1, column 2; unit 2: zone 9, master in row 2, column 3.
  TestGrid units(kRows, kCols, {kNodata, 1, 1, 1, 1, 1, 2, 2, kNodata, 2, 2, kNodata});
  TestGrid masters(kRows, kCols, std::vector<double>(kRows * kCols, kNodata));
  masters.get()[1][2] = 1;
  masters.get()[2][3] = 2;
  Put(19, "HydrologicResponseUnits", units.get());
  Put(20, "MasterHydrologicResponseUnits", masters.get());
  std::vector<hru_entry> list(3);
  list[1].masterRow = 1;
  list[1].masterCol = 2;
  list[2].masterRow = 2;
  list[2].masterCol = 3;
  context_.domain.responseUnitMode = 1;
  context_.domain.hruList = &list;
  auto model = Hourly(1);
  ASSERT_NE(model, nullptr);
  model->solidStorage.grid[1][2] = 30;
  model->solidStorage.grid[2][3] = 12;
  model->solidStorage.grid[3][2] = 99;  // not a master: neither computed nor kept
  model->SnowTimeStep(ModelDate{2016, 3, 15, 6, 0});
  EXPECT_EQ(model->solidStorage.grid[3][2], 99);
  EXPECT_EQ(model->snowDays.grid[3][2], 0);
  model->GlacierAndSlideStep(ModelDate{2016, 3, 15, 6, 0});
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (!Valid(r, c)) continue;
      const int mr = units.get()[r][c] == 1 ? 1 : 2;
      const int mc = units.get()[r][c] == 1 ? 2 : 3;
      for (double** grid : {model->solidStorage.grid, model->liquidStorage.grid, model->totalStorage.grid,
                            model->snowDays.grid, model->snowAge.grid, model->albedoGrid, model->coverOutflow.grid}) {
        EXPECT_EQ(grid[r][c], grid[mr][mc]) << r << " " << c;
      }
    }
  }
  EXPECT_DOUBLE_EQ(model->solidStorage.grid[3][2], 12 - 3 * 0.25 / 24);
  // A cell of a unit that the list does not hold.
  units.get()[3][3] = 5;
  EXPECT_EQ(ThrownCode(console_, [&] { model->GlacierAndSlideStep(ModelDate{2016, 3, 15, 7, 0}); }), 1051);
  EXPECT_NE(Console().find("the response unit 5 of the cell in row 3, column 3 of snow_model"), std::string::npos)
      << Console();
  model->DeleteModule();
}

TEST_F(SnowStepTest, SlidesOfMethodEightKeepTheSnowOfTheDomain) {
  auto model = Hourly(8);
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->maxDeposition.grid, nullptr);
  double before = 0;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (!Valid(r, c)) continue;
      model->totalStorage.grid[r][c] = model->solidStorage.grid[r][c] = 10.0 * r + c;
      before += model->totalStorage.grid[r][c];
    }
  }
  for (int step = 0; step < 3; ++step) {
    model->GlacierAndSlideStep(ModelDate{2016, 3, 15, step, 0});
    double after = 0;
    double released = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!Valid(r, c)) continue;
        after += model->totalStorage.grid[r][c];
        released += model->inputMass.grid[r][c];
        EXPECT_NEAR(model->totalStorage.grid[r][c],
                    model->solidStorage.grid[r][c] + model->liquidStorage.grid[r][c], 1e-12);
      }
    }
    EXPECT_NEAR(after, before, 1e-9);
    // Steep cells (slope 55, 60, 33, 44) release a share of their snow.
    EXPECT_GT(released, 0);
    EXPECT_GT(model->inputMass.grid[2][1], 0);
    EXPECT_EQ(model->inputMass.grid[2][2], 0);  // slope 11
  }
  model->DeleteModule();
}

// Hand-filled glacier records: constant ice melt on a glacier share a, recession constant 24 h,
// hourly steps: Q_n = (M / a)(1 - exp(-n / 24)), and the glacier runoff into row 0 of Qg.
TEST_F(SnowStepTest, GlacierStoragesRouteTheMeanMeltIntoQg) {
  auto model = Hourly(1);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->subbasinCount, 2);
  // Zone 4 (position 1): 5 cells, two of them half glacier; zone 9 (position 2): no glacier.
  TestGrid glacier(kRows, kCols, {kNodata, 0.5, 0, 2, 0, 0, 0, 0, kNodata, 0, 0, kNodata});
  TestGrid iceMelt(kRows, kCols, {0, 1.2, 0, 0.4, 0, 0, 5, 5, 0, 5, 5, 0});
  model->glacierGrid = glacier.get();
  model->meltFromIceGrid = iceMelt.get();
  model->glacierSubbasins.assign(3, glacier_subbasin_entry{});
  model->glacierSubbasins[1] = {1, 1.5, 3.5};
  model->kice_els = model->kfirn_els = model->ksnow_els = 24;
  model->Qice_slr = new double[3]();
  model->Qfirn_slr = new double[3]();
  model->Qsnow_slr = new double[3]();
  std::vector<double> water(3, 7.0);
  double* runoff[1] = {water.data()};
  model->SetQgLink(runoff);
  // Mean ice melt over the subbasin's 5 cells: (0.5 * 1.2 + 1 * 0.4) / 5; glacier share 1.5 / 5.
  const double M = (0.5 * 1.2 + 0.4) / 5;
  const double a = 0.3;
  for (int n = 1; n <= 48; ++n) {
    model->GlacierAndSlideStep(ModelDate{2016, 3, 15, n % 24, 0});
    const double Q = M / a * (1 - std::exp(-n / 24.0));
    ASSERT_NEAR(model->Qice_slr[1], Q, 1e-12) << n;
    ASSERT_NEAR(water[1], Q * a, 1e-12) << n;
    EXPECT_EQ(model->Qfirn_slr[1], 0);
    EXPECT_EQ(model->Qsnow_slr[1], 0);
  }
  EXPECT_EQ(water[2], 7);  // a subbasin without glacier is left to the soil model
  EXPECT_EQ(model->Qice_slr[2], 0);
  // A flagged subbasin whose glacier share is gone gives no glacier runoff, never NaN.
  model->glacierSubbasins[1] = {1, 0, 0};
  model->GlacierAndSlideStep(ModelDate{2016, 3, 16, 1, 0});
  EXPECT_EQ(model->Qice_slr[1], 0);
  EXPECT_EQ(water[1], 0);
  model->glacierGrid = nullptr;
  model->meltFromIceGrid = nullptr;
  model->DeleteModule();
}

// A daily model of method 1 at 3 °C (DDF of snow, ice and firn 4, 7 and 5): an ice cell under 5 mm of
// snow melts 5 of snow and 16 of ice, a firn cell under 5 mm 10 of firn, a half glacier without a
// code nothing of the glacier; the melts and the 5 mm that leave each cell's snow cover (the snow on
// the glacier: into the firn storage on the firn, the snow storage elsewhere) pass the glacier
// storages into row 0 of Qg.
TEST_F(SnowStepTest, FixedGlacierCellsMeltSnowThenIceOrFirnIntoTheGlacierRunoff) {
  TestGrid iceFirn(kRows, kCols, {kNodata, 1, 0, 2,  //
                                  0, 0.5, 0, 0,      //
                                  kNodata, 0, 0, kNodata});
  TestGrid warm(kRows, kCols, std::vector<double>(kRows * kCols, 3));
  Put(19, "ice_firn", iceFirn.get());
  Put(20, "temperature_night", warm.get());
  WriteSection(SectionLines(1), 1, 1440, IceFirnSection(1));
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  model->BindSnowInputGrids();
  model->inputWaterGrid = precipitation_.get();  // none
  model->temperatureGrid = warm.get();
  std::vector<double> water(3, 7.0);
  double* runoff[1] = {water.data()};
  model->SetQgLink(runoff);
  for (const auto& [r, c] : {std::pair{1, 2}, std::pair{1, 4}, std::pair{2, 2}, std::pair{1, 3}}) {
    model->solidStorage.grid[r][c] = 5;
    model->totalStorage.grid[r][c] = 5;
  }
  model->SnowTimeStep(ModelDate{2016, 7, 15, 0, 0});
  EXPECT_DOUBLE_EQ(model->meltFromIceGrid[1][2], 16);
  EXPECT_DOUBLE_EQ(model->coverOutflow.grid[1][2], 5);
  EXPECT_DOUBLE_EQ(model->coverMelt.grid[1][2], 5);
  EXPECT_EQ(model->solidStorage.grid[1][2], 0);
  EXPECT_DOUBLE_EQ(model->meltFromFirnGrid[1][4], 10);
  EXPECT_EQ(model->meltFromIceGrid[1][4], 0);
  for (const auto& [r, c] : {std::pair{2, 2}, std::pair{1, 3}}) {
    EXPECT_EQ(model->meltFromIceGrid[r][c], 0);
    EXPECT_EQ(model->meltFromFirnGrid[r][c], 0);
  }
  EXPECT_DOUBLE_EQ(model->coverOutflow.grid[2][2], 5);  // the glacier's snow melts by DDFsnow
  model->GlacierAndSlideStep(ModelDate{2016, 7, 15, 0, 0});
  // Subbasin 4: five cells, glacier share 2.5 / 5; mean melts 16 / 5 of ice, (10 + 5) / 5 of firn
  // and 5 + 0.5 x 5 of snow over 5 cells.
  const double a = 0.5;
  const double ice = 0.1 * std::exp(-1.0) + (1 - std::exp(-1.0)) * 3.2 / a;
  const double firn = 0.2 * std::exp(-0.5) + (1 - std::exp(-0.5)) * 3 / a;
  const double snow = 0.3 * std::exp(-2.0) + (1 - std::exp(-2.0)) * 1.5 / a;
  EXPECT_NEAR(model->Qice_slr[1], ice, 1e-12);
  EXPECT_NEAR(model->Qfirn_slr[1], firn, 1e-12);
  EXPECT_NEAR(model->Qsnow_slr[1], snow, 1e-12);
  EXPECT_NEAR(water[1], (ice + firn + snow) * a, 1e-12);
  EXPECT_EQ(water[2], 7);  // no glacier: left to the soil model
  model->DeleteModule();
  // The total table (code 1001: the mean of the domain) holds the glacier runoff of subbasin 4 over
  // its 5 cells and none of subbasin 9 over its 4.
  std::ifstream table("qglac.stat");
  std::string line, last;
  while (std::getline(table, line)) last = line;
  std::istringstream values(last);
  std::vector<double> numbers;
  double v;
  while (values >> v) numbers.push_back(v);
  ASSERT_EQ(numbers.size(), 5u) << last;
  EXPECT_NEAR(numbers.back(), (ice + firn + snow) * a * 5 / 9, 0.51e-5) << last;
  for (int i = 19; i <= 20; ++i) gridList_[i] = grid_list_entry{};
}

// Kept as the model has always done it: with steps above half a day the night and the day call
// both raise the input water by the deposition index, and the partition grids keep the day call's.
TEST_F(SnowStepTest, NightAndDayCallsBothRaiseTheInputWaterByTheDepositionIndex) {
  TestGrid night(kRows, kCols, std::vector<double>(kRows * kCols, -5));
  TestGrid day(kRows, kCols, std::vector<double>(kRows * kCols, 0.5));
  Put(19, "temperature_night", night.get());
  auto model = Built(SectionLines(9), 1, 1440);
  ASSERT_NE(model, nullptr);
  model->inputWaterGrid = precipitation_.get();
  model->depositionIndexGrid = depositionIndex_.get();  // 0.5
  model->temperatureGrid = day.get();
  model->windGrid = plain_.get();
  precipitation_.get()[2][2] = 10;
  model->SnowTimeStep(ModelDate{2016, 1, 15, 0, 0});
  // Night, all snow: 10 + 0.5 * 10 = 15 mm. Day, half snow: 15 + 0.5 * 7.5 = 18.75 mm.
  EXPECT_DOUBLE_EQ(precipitation_.get()[2][2], 18.75);
  EXPECT_DOUBLE_EQ(model->snowFraction.grid[2][2], 11.25);
  EXPECT_DOUBLE_EQ(model->rainFraction.grid[2][2], 7.5);
  const double w = model->nightFraction;
  EXPECT_GT(w, 0);
  EXPECT_NEAR(model->solidStorage.grid[2][2] + model->liquidStorage.grid[2][2] + model->coverOutflow.grid[2][2],
              w * 15 + (1 - w) * 18.75, 1e-12);
  model->DeleteModule();
}

// --- dynamic glaciers between their annual updates ---

class DynamicGlacierStepTest : public SnowStepTest {
 protected:
  DynamicGlacierStepTest()
      : glacier_(kRows, kCols, kGlacierValues),
        codes_(kRows, kCols, kCodeValues),
        radiation_(kRows, kCols, std::vector<double>(kRows * kCols, 4000)),
        warm_(kRows, kCols, std::vector<double>(kRows * kCols, 3)) {
    context_.domain.minToIntEnd = 1440;
    Put(19, "GlacierizedCells", glacier_.get());
    Put(20, "GlacierCodes", codes_.get());
    Put(21, "global_radiation", radiation_.get());
    Put(22, "temperature_night", warm_.get());
  }
  ~DynamicGlacierStepTest() override {
    for (int i = 19; i <= 22; ++i) gridList_[i] = grid_list_entry{};
  }

  // A daily model of glacier method and snow method at the temperature of warm_.
  std::unique_ptr<schneemodellklasse> Daily(int glacierMethod, int snowMethod) {
    WriteSection(SectionLines(snowMethod), 1, 1440, DynamicIceFirnSection(glacierMethod, {{37, "1.0 debris"}}));
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(Construct(model), 0) << Console();
    if (model == nullptr) return model;
    model->BindSnowInputGrids();
    model->inputWaterGrid = precipitation_.get();
    model->temperatureGrid = warm_.get();
    return model;
  }

  static void SetSnow(schneemodellklasse& model, int r, int c, double own, double onGlacier) {
    model.solidStorage.grid[r][c] = own;
    model.totalStorage.grid[r][c] = own;
    model.solidOnGlacier.grid[r][c] = onGlacier;
    model.totalOnGlacier.grid[r][c] = onGlacier;
  }

  // The last value of the last row of a statistics table (code 1001: the mean of the domain).
  static double LastValue(const std::string& file) {
    std::ifstream table(file);
    std::string line, last;
    while (std::getline(table, line)) last = line;
    std::istringstream values(last);
    double v = 0, back = std::nan("");
    while (values >> v) back = v;
    return back;
  }

  TestGrid glacier_, codes_, radiation_, warm_;
};

// Method 11, daily at 3 °C (DDF of snow, ice and firn 4, 7 and 5, CWH 0.1): the cell of fraction 0.3
// gives both covers the 10 mm of rain and melts 12 of each, so that snow stays on its glacier part and
// no ice melts; a bare cell of three firn layers of 4 mm has a firn melt potential of 15: its layers
// give 12 and the ice the other 3 (not 15 and 3 more); a bare cell without firn melts 21 of ice; a
// cell without glacier clears its glacier storages.
TEST_F(DynamicGlacierStepTest, TemperatureIndexCellsMeltBothCoversThenFirnAndIce) {
  auto model = Daily(11, 1);
  ASSERT_NE(model, nullptr);
  precipitation_.get()[1][2] = 10;
  SetSnow(*model, 1, 2, 20, 20);
  double* firn = model->firnStack[1][3];
  firn[0] = 12;
  firn[1] = firn[2] = firn[3] = 4;
  SetSnow(*model, 2, 2, 0, 9);
  model->liquidOnGlacier.grid[2][2] = 1;
  model->SnowTimeStep(ModelDate{2016, 7, 15, 0, 0});

  EXPECT_DOUBLE_EQ(model->rainFraction.grid[1][2], 10);
  EXPECT_DOUBLE_EQ(model->snowFraction.grid[1][2], 0);
  for (double** solid : {model->solidStorage.grid, model->solidOnGlacier.grid}) EXPECT_DOUBLE_EQ(solid[1][2], 8);
  for (double** liquid : {model->liquidStorage.grid, model->liquidOnGlacier.grid}) {
    EXPECT_DOUBLE_EQ(liquid[1][2], 0.8);
  }
  EXPECT_DOUBLE_EQ(model->coverOutflow.grid[1][2], 21.2);
  EXPECT_DOUBLE_EQ(model->snowMeltOnGlacierGrid[1][2], 21.2);
  EXPECT_DOUBLE_EQ(model->totalOnGlacier.grid[1][2], 8.8);
  EXPECT_EQ(model->meltFromIceGrid[1][2], 0);
  EXPECT_EQ(model->meltFromFirnGrid[1][2], 0);

  EXPECT_DOUBLE_EQ(model->meltFromFirnGrid[1][3], 12);
  EXPECT_DOUBLE_EQ(model->meltFromIceGrid[1][3], 3);
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(firn[k], 0) << k;
  EXPECT_EQ(model->firnWE.grid[1][3], 0);

  EXPECT_DOUBLE_EQ(model->meltFromIceGrid[2][3], 21);
  EXPECT_EQ(model->meltFromFirnGrid[2][3], 0);

  for (double** grid : {model->solidOnGlacier.grid, model->liquidOnGlacier.grid, model->totalOnGlacier.grid}) {
    EXPECT_EQ(grid[2][2], 0);
  }
  model->GlacierAndSlideStep(ModelDate{2016, 7, 15, 0, 0});
  // Rain 10 less 21.2 leaving the glacier's snow; 12 of firn and 3 of ice; 21 of ice.
  EXPECT_NEAR(model->massBalance.grid[1][2], -11.2, 1e-12);
  EXPECT_NEAR(model->massBalance.grid[1][3], -15, 1e-12);
  EXPECT_NEAR(model->massBalance.grid[2][3], -21, 1e-12);
  EXPECT_EQ(model->massBalance.grid[2][2], 0);
  model->DeleteModule();
  // Over the nine cells: the glacier cells by their fractions 0.3, 1 and 0.5, the rest 0.
  const double weighted = -11.2 * 0.3 - 15 - 21 * 0.5;
  EXPECT_NEAR(LastValue("gmb1.stat"), weighted / 9, 0.51e-5);
  EXPECT_NEAR(LastValue("gmb2.stat"), weighted / 1.8, 0.51e-5);
}

// The cell of g 0.5 with 6 mm snow, 1 mm rain, 3 mm leaving its glacier's snow and 2 mm of ice melt
// gains 2 mm; the subbasin table takes it with weight 0.5 (and 0 with 0.5), the glacier part's table
// with its fraction alone.
TEST_F(DynamicGlacierStepTest, MassBalanceRisesByTheStepAndFeedsItsTablesByGlacierShare) {
  auto model = Daily(11, 1);
  ASSERT_NE(model, nullptr);
  TestGrid cold(kRows, kCols, std::vector<double>(kRows * kCols, -5));
  model->temperatureGrid = cold.get();
  model->nightTemperatureGrid = cold.get();
  model->massBalance.grid[2][3] = 40;
  model->SnowTimeStep(ModelDate{2016, 7, 15, 0, 0});
  model->snowFraction.grid[2][3] = 6;
  model->rainFraction.grid[2][3] = 1;
  model->snowMeltOnGlacierGrid[2][3] = 3;
  model->meltFromIceGrid[2][3] = 2;
  model->GlacierAndSlideStep(ModelDate{2016, 7, 15, 0, 0});
  EXPECT_DOUBLE_EQ(model->massBalance.grid[2][3], 42);
  EXPECT_EQ(model->massBalance.grid[1][2], 0);
  model->DeleteModule();
  EXPECT_NEAR(LastValue("gmb1.stat"), 42 * 0.5 / 9, 0.51e-5);
  EXPECT_NEAR(LastValue("gmb2.stat"), 42 * 0.5 / 1.8, 0.51e-5);
}

// The five tables per subbasin that add a cell alike (the firn, ice and snow-on-ice melts, the firn
// and the mass balance: the value with the glacier share g and 0 with 1 - g, or 0 with 1 without a
// glacier share) against the sums of every cell added on its own, bit for bit (dyadic shares and
// values). Subbasin 4 holds the cells of the shares 0.25, 1 and 0 of row 1 and two of 0 in row 2;
// subbasin 9 the others, among them the cell of 0.5 in row 2, whose ice melt is missing: the ice
// table leaves its value part out, which the firn melt table that leads the others adds, so that the
// ice table adds its own weights in that row.
TEST_F(DynamicGlacierStepTest, SubbasinTablesAddEachCellByItsGlacierShare) {
  glacier_.get()[1][2] = 0.25;
  // The columns of the zones 4 and 9, which are the subbasins.
  const int subbasins[kRows][kCols] = {{-1, 1, 1, 1}, {1, 1, 2, 2}, {-1, 2, 2, -1}};
  WriteSection(SectionLines(1), 1, 1440,
               DynamicIceFirnSection(11, {{37, "1.0 debris"},
                                          {18, "qfirn.stat 2001"},
                                          {21, "qice.stat 2001"},
                                          {23, "qsnowglac.stat 2001"},
                                          {30, "firn.stat 2001"},
                                          {35, "gmb1.stat 2001"}}));
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  model->BindSnowInputGrids();
  model->inputWaterGrid = precipitation_.get();
  model->temperatureGrid = warm_.get();
  model->SnowTimeStep(ModelDate{2016, 7, 15, 0, 0});
  struct Melt {
    int r, c;
    double snowMelt, firnMelt, iceMelt, firn;
  };
  const Melt melts[] = {{1, 2, 4, 1, 2, 0}, {1, 3, 2, 3, 6, 12}, {2, 3, 8, 0.5, kNodata, 20}};
  for (const Melt& m : melts) {
    model->snowMeltOnGlacierGrid[m.r][m.c] = m.snowMelt;
    model->meltFromFirnGrid[m.r][m.c] = m.firnMelt;
    model->meltFromIceGrid[m.r][m.c] = m.iceMelt;
    model->firnStack[m.r][m.c][0] = m.firn;
  }
  model->GlacierAndSlideStep(ModelDate{2016, 7, 15, 0, 0});

  // Each table's value of a glacier cell, as the step took it (the mass balance after its increment).
  const auto value = [&](int table, int r, int c) {
    const Melt* m = nullptr;
    for (const Melt& melt : melts) m = melt.r == r && melt.c == c ? &melt : m;
    const double firn = m->firn > 0 ? 1 : 0;
    const double values[5] = {m->snowMelt * firn + m->firnMelt, m->iceMelt, (1 - firn) * m->snowMelt, m->firn,
                              model->massBalance.grid[r][c]};
    return values[table];
  };
  const char* const titles[5] = {"glacier_melt_from_firn_areas__", "glacier_melt_from_ice_areas__",
                                 "snow_melt_from_ice_areas__", "WE_in_firn_[mm_per_subbasin]",
                                 "glacier_mass_balance_[mm_per_subbasin]"};
  for (int table = 0; table < 5; ++table) {
    SCOPED_TRACE(titles[table]);
    const statistics_registry_entry* entry = nullptr;
    for (const statistics_registry_entry& e : registry_) {
      if (e.title != nullptr && std::string(e.title).rfind(titles[table], 0) == 0) entry = &e;
    }
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->valueCount, 3);
    // Every cell on its own, in the order of the rows and columns.
    double weightSums[3] = {}, valueSums[3] = {}, counts[3] = {};
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const int s = subbasins[r - 1][c - 1];
        if (s < 0) continue;
        const double g = std::max(0.0, glacier_.get()[r][c]);
        if (g > 0) {
          const double v = value(table, r, c);
          if (v > kNodata + 1) {
            weightSums[s] += g;
            valueSums[s] += g * v;
            counts[s] += g;
          }
          weightSums[s] += 1 - g;
          counts[s] += 1 - g;
        } else {
          weightSums[s] += 1;
          counts[s] += 1;
        }
      }
    }
    for (int s = 1; s <= 2; ++s) {
      const double mean = weightSums[s] > 0 && counts[s] > 0 ? valueSums[s] / counts[s] : 0;
      EXPECT_TRUE(SameBits(entry->currentValues[s], mean))
          << "subbasin " << s << ": " << entry->currentValues[s] << " against " << mean;
    }
    const double total = (valueSums[1] + valueSums[2]) / (counts[1] + counts[2]);
    EXPECT_TRUE(SameBits(entry->currentValues[3], total)) << entry->currentValues[3] << " against " << total;
  }
  model->DeleteModule();
}

// Method 13 with snow method 1 (July 15: degree-day factor 7 of the monthly table): each cover melts
// 21 mm by the snow model's rule, limited to its snow; the ice melts by the radiation term
// (MF 2 + Aice 0.0008 * 4000) * 3 = 15.6 less the 10 mm of snow melt on the glacier.
TEST_F(DynamicGlacierStepTest, SnowModelMethodMeltsBothCoversAndRadiationTheIce) {
  auto model = Daily(13, 1);
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(model->GlacierMeltUsesRadiation());
  model->BindSnowInputGrids();
  ASSERT_EQ(model->glacierRadiationGrid, radiation_.get());
  SetSnow(*model, 1, 2, 30, 10);
  model->SnowTimeStep(ModelDate{2016, 7, 15, 0, 0});
  EXPECT_NEAR(model->solidStorage.grid[1][2], 9, 1e-12);
  EXPECT_NEAR(model->coverOutflow.grid[1][2], 20.1, 1e-12);
  EXPECT_EQ(model->solidOnGlacier.grid[1][2], 0);
  EXPECT_NEAR(model->snowMeltOnGlacierGrid[1][2], 10, 1e-12);
  EXPECT_NEAR(model->meltFromIceGrid[1][2], 5.6, 1e-12);
  // A bare glacier cell melts the full radiation term.
  EXPECT_NEAR(model->meltFromIceGrid[2][3], 15.6, 1e-12);
  model->GlacierAndSlideStep(ModelDate{2016, 7, 15, 0, 0});
  model->DeleteModule();
}

// Method 13 with the energy balance of snow method 6, daily: a cold night (-5 °C) sublimates or
// deposits and a mild day (6 °C, relative humidity 0.6) evaporates, on both covers. The
// evaporation grids report what the night and the day took together, so that each cover's storage
// loss less its melt outflow is the reported evaporation, and the mass balance loses it too.
TEST_F(DynamicGlacierStepTest, NightAndDayEvaporationOfBothCoversAddUpInTheirGrids) {
  auto model = Daily(13, 6);
  ASSERT_NE(model, nullptr);
  TestGrid day(kRows, kCols, std::vector<double>(kRows * kCols, 6));
  TestGrid night(kRows, kCols, std::vector<double>(kRows * kCols, -5));
  TestGrid humid(kRows, kCols, std::vector<double>(kRows * kCols, 0.6));
  TestGrid wind(kRows, kCols, std::vector<double>(kRows * kCols, 2));
  TestGrid evaporation(kRows, kCols, std::vector<double>(kRows * kCols, 0.5));  // the last step's
  model->temperatureGrid = day.get();
  model->nightTemperatureGrid = night.get();
  model->humidityGrid = humid.get();
  model->windGrid = wind.get();
  model->snowEvaporationGrid = evaporation.get();
  SetSnow(*model, 1, 2, 40, 30);  // g 0.3: both covers
  SetSnow(*model, 2, 2, 40, 0);   // no glacier: the cell's own snow
  model->SnowTimeStep(ModelDate{2016, 3, 15, 0, 0});
  ASSERT_GT(model->nightFraction, 0);
  ASSERT_GT(model->daylightFraction, 0);

  struct Cover {
    const char* name;
    int r, c;
    double before;
    double** solid;
    double** liquid;
    double** outflow;
    double** evaporation;
  };
  const Cover covers[] = {
      {"own snow of the glacier cell", 1, 2, 40, model->solidStorage.grid, model->liquidStorage.grid,
       model->coverOutflow.grid, evaporation.get()},
      {"snow on the glacier", 1, 2, 30, model->solidOnGlacier.grid, model->liquidOnGlacier.grid,
       model->snowMeltOnGlacierGrid, model->evaporationOnGlacier.grid},
      {"own snow of a cell without glacier", 2, 2, 40, model->solidStorage.grid, model->liquidStorage.grid,
       model->coverOutflow.grid, evaporation.get()},
  };
  for (const Cover& cover : covers) {
    SCOPED_TRACE(cover.name);
    const int r = cover.r, c = cover.c;
    EXPECT_NE(cover.evaporation[r][c], 0.5);
    EXPECT_NEAR(cover.before - cover.solid[r][c] - cover.liquid[r][c] - cover.outflow[r][c], cover.evaporation[r][c],
                1e-9);
  }
  // The glacier's mass balance: no snow or rain, the slide terms the step starts with, less the
  // snow leaving the glacier part, its evaporation and the firn and ice melt.
  const auto at = [](double** grid) { return grid != nullptr ? grid[1][2] : 0.0; };
  const double slides = at(model->mobileMass.grid) + at(model->deposition.grid) - at(model->inputMass.grid);
  model->GlacierAndSlideStep(ModelDate{2016, 3, 15, 0, 0});
  EXPECT_NEAR(model->massBalance.grid[1][2],
              slides - model->snowMeltOnGlacierGrid[1][2] - model->evaporationOnGlacier.grid[1][2] -
                  model->meltFromFirnGrid[1][2] - model->meltFromIceGrid[1][2],
              1e-9);
  model->DeleteModule();
}

// A dump of a glacier cell (energy-balance snow method 5, three firn layers) holds after the glacier
// value the snow on the glacier (item 14), its temperatures and energy (15), the cell's energy-balance
// values (16) and the firn layers 0..3 (17), then the wind speed and the date.
TEST_F(DynamicGlacierStepTest, DumpOfAGlacierCellHoldsItsGlacierSnowAndFirn) {
  context_.domain.minToIntEnd = 60;
  WriteSection(SectionLines(5), 1, 60, DynamicIceFirnSection(11, {{37, "1.0 debris"}}));
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  model->inputWaterGrid = precipitation_.get();
  model->temperatureGrid = plain_.get();
  model->radiationGrid = slope_.get();
  model->humidityGrid = plain_.get();
  model->windGrid = plain_.get();
  RegisterStacks(false);
  model->BindSoilSnowLayers(true, table_.data(), 0);
  model->SetDumpOptions(true, false, false, 0);
  solid_.at(1, 2)[0] = 8;
  solid_.at(1, 2)[1] = 5;
  solid_.at(1, 2)[3] = 3;
  model->solidOnGlacier.grid[1][2] = 7;
  model->liquidOnGlacier.grid[1][2] = 0.5;
  model->snowtempOnGlacier.grid[1][2] = 270.5;
  model->surftempOnGlacier.grid[1][2] = 271.5;
  model->energyOnGlacier.grid[1][2] = 12.5;
  model->evaporationOnGlacier.grid[1][2] = 0.25;
  double* firn = model->firnStack[1][2];
  firn[0] = 6;
  firn[1] = 1;
  firn[2] = 2;
  firn[3] = 3;
  model->SnowTimeStep(ModelDate{2016, 3, 15, 6, 0});
  const std::vector<std::string> files = DumpFiles();
  ASSERT_EQ(files.size(), 1u) << Console();
  EXPECT_EQ(files[0], "MPI_0_swes(1)_dump_row_1_col_2_2016031506.dmp");
  std::vector<double> values;
  std::vector<int32_t> date;
  ASSERT_TRUE(ReadDump(files[0], values, date));
  ASSERT_EQ(values.size(), 44u);
  EXPECT_EQ(values[26], 0.3);
  // The snow on the glacier stays: its total was 0 before the step, so nothing melts.
  const std::vector<double> glacierItems = {7, 0.5, 0.25, 270.5, 271.5, 12.5};
  for (size_t k = 0; k < glacierItems.size(); ++k) EXPECT_EQ(values[27 + k], glacierItems[k]) << k;
  EXPECT_EQ(values[33], model->snowTemperature.grid[1][2]);
  EXPECT_EQ(values[34], model->surfaceTemperature.grid[1][2]);
  EXPECT_EQ(values[36], 0.25);  // relative humidity
  EXPECT_EQ(values[38], slope_.get()[1][2]);  // radiation
  // Snow on the glacier part: no firn melts.
  for (size_t k = 0; k <= 3; ++k) EXPECT_EQ(values[39 + k], firn[k]) << k;
  EXPECT_EQ(values[39], 6);
  EXPECT_EQ(values[43], 0.25);  // wind speed
  EXPECT_EQ(date, (std::vector<int32_t>{0, 6, 15, 3, 2016}));
  std::filesystem::remove(files[0]);
  model->DeleteModule();
  UnregisterStacks();
}

// --- the annual update of the dynamic glaciers ---

// Glacier 1 in zone 4 ((1, 2) at 800 m, (1, 3) at 700 m), glacier 2 in zone 9 ((2, 3) at 500 m).
class AnnualGlacierTest : public DynamicGlacierStepTest {
 protected:
  // A daily model of method 11 whose annual update runs at the end of 30 September: three firn
  // layers (none seeded below 2800 m), V = 28.5 A^1.36 over two bands with band 0 changed once more,
  // new glacier cells above 1000 mm of snow with a fraction of 0.25. rows replace rows of the section.
  std::unique_ptr<schneemodellklasse> Annual(const std::vector<std::pair<int, std::string>>& rows = {}) {
    std::vector<std::pair<int, std::string>> all = {
        {37, "1.0 debris"}, {25, "3 2800 0.5"}, {27, "28.5 1.36 2 1"}, {53, "1000 0.25"}};
    all.insert(all.end(), rows.begin(), rows.end());
    WriteSection(SectionLines(1), 1, 1440, DynamicIceFirnSection(11, all));
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(Construct(model), 0) << Console();
    return model;
  }
  static void SetPack(schneemodellklasse& model, int r, int c, double solid, double liquid) {
    model.solidStorage.grid[r][c] = solid;
    model.liquidStorage.grid[r][c] = liquid;
    model.totalStorage.grid[r][c] = solid + liquid;
  }
  static void SetGlacierPack(schneemodellklasse& model, int r, int c, double solid, double liquid) {
    model.solidOnGlacier.grid[r][c] = solid;
    model.liquidOnGlacier.grid[r][c] = liquid;
    model.totalOnGlacier.grid[r][c] = solid + liquid;
  }
  static void Update(schneemodellklasse& model) { model.GlacierAndSlideStep(ModelDate{2016, 9, 30, 0, 0}); }
  static std::vector<double> Firn(schneemodellklasse& model, int r, int c) {
    return std::vector<double>(model.firnStack[r][c], model.firnStack[r][c] + model.firn_levels + 1);
  }
};

// Snow above 1000 mm on the part outside the glacier of (1, 2) (g 0.25) moves into its glacier part:
// 400 mm outside are 1200 mm there, which with the 50 mm it held become firn layer 1 and the mass
// balance; the older layers move down. A cell without glacier holding 1400 mm becomes a glacier cell
// of fraction 0.25 that keeps 1000 mm outside and puts 1400 + 400 * 0.75 / 0.25 = 2600 mm into its
// first firn layer and its mass balance; it takes the code of its northern neighbour. A pack of
// exactly 1000 mm moves nothing; the cell of g 1 loses its snow outside. Glacier 1 must grow a
// little (the new cell's area and the mass balance), but its only firn-free cell, (1, 3), is at 1:
// every refill seeds (1, 4) next to it, which never becomes changeable, and the 31st iteration gives
// the WARNING. The records of the subbasins take the new fractions.
TEST_F(AnnualGlacierTest, SnowBecomesFirnAndDeepPacksMakeGlacierCells) {
  glacier_.get()[1][2] = 0.25;
  auto model = Annual();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->glacierList.glaciers.size(), 2u);
  SetPack(*model, 1, 2, 1300, 100);
  SetGlacierPack(*model, 1, 2, 40, 10);
  double* firn = model->firnStack[1][2];
  firn[0] = 6;
  firn[1] = 1;
  firn[2] = 2;
  firn[3] = 3;
  model->firnWE.grid[1][2] = 6;
  SetPack(*model, 1, 3, 300, 0);
  SetPack(*model, 2, 2, 1120, 280);
  SetPack(*model, 2, 1, 1000, 0);
  Update(*model);

  EXPECT_NEAR(model->totalStorage.grid[1][2], 1000, 1e-9);
  EXPECT_NEAR(model->liquidStorage.grid[1][2], 1000.0 / 14, 1e-9);
  EXPECT_NEAR(model->solidStorage.grid[1][2], 13000.0 / 14, 1e-9);
  EXPECT_NEAR(model->massBalance.grid[1][2], 1200, 1e-9);
  EXPECT_EQ(model->oldMassBalance.grid[1][2], model->massBalance.grid[1][2]);
  const std::vector<double> aged = Firn(*model, 1, 2);
  EXPECT_NEAR(aged[1], 1250, 1e-9);
  EXPECT_EQ(aged[2], 1);
  EXPECT_EQ(aged[3], 2);
  EXPECT_NEAR(aged[0], 1253, 1e-9);
  EXPECT_EQ(model->firnWE.grid[1][2], aged[0]);
  EXPECT_EQ(model->glacierGrid[1][2], 0.25);
  for (double** grid :
       {model->totalOnGlacier.grid, model->solidOnGlacier.grid, model->liquidOnGlacier.grid}) {
    EXPECT_EQ(grid[1][2], 0);
    EXPECT_EQ(grid[2][2], 0);
  }

  EXPECT_EQ(model->totalStorage.grid[1][3], 0);
  EXPECT_EQ(model->solidStorage.grid[1][3], 0);
  EXPECT_EQ(model->glacierGrid[1][3], 1);

  EXPECT_EQ(model->glacierGrid[2][2], 0.25);
  EXPECT_EQ(model->glacierCodeGrid[2][2], 1);
  EXPECT_EQ(model->oldGlacierCodes.grid[2][2], 1);
  EXPECT_EQ(model->oldGlacierGrid[2][2], 0.25);
  EXPECT_NEAR(model->totalStorage.grid[2][2], 1000, 1e-9);
  EXPECT_NEAR(model->liquidStorage.grid[2][2], 200, 1e-9);
  EXPECT_NEAR(model->solidStorage.grid[2][2], 800, 1e-9);
  EXPECT_EQ(Firn(*model, 2, 2), (std::vector<double>{2600, 2600, 0, 0}));
  EXPECT_EQ(model->massBalance.grid[2][2], 2600);
  EXPECT_EQ(model->oldMassBalance.grid[2][2], 2600);

  EXPECT_EQ(model->totalStorage.grid[2][1], 1000);
  EXPECT_EQ(model->glacierGrid[2][1], 0);

  // The seeded neighbour: the glacier's code, no fraction, no firn, no mass balance.
  EXPECT_EQ(model->glacierCodeGrid[1][4], 1);
  EXPECT_EQ(model->glacierGrid[1][4], 0);
  EXPECT_EQ(Firn(*model, 1, 4), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(model->massBalance.grid[1][4], 0);
  EXPECT_EQ(model->glacierList.glaciers[0].cellCount, 4);
  const std::string console = Console();
  EXPECT_EQ(Count(console,
                  "There were too many iterations when trying to remove or add glacier areas for glacier0"),
            1u)
      << console;
  EXPECT_EQ(Count(console, "too many iterations"), 1u);
  // Glacier 2 keeps its area and its cell.
  EXPECT_EQ(model->glacierGrid[2][3], 0.5);

  const glacier_subbasin_entry& zone4 =
      model->glacierSubbasins[static_cast<size_t>(model->subbasinLookup[4])];
  EXPECT_DOUBLE_EQ(zone4.glacier_fraction_sum, 1.5);
  EXPECT_DOUBLE_EQ(zone4.free_fraction_sum, 3.5);
  model->DeleteModule();
  EXPECT_TRUE(model->glacierList.glaciers.empty());
}

// One firn layer: the snow of the glacier part replaces last year's firn.
TEST_F(AnnualGlacierTest, OneFirnLayerIsReplacedEveryYear) {
  auto model = Annual({{25, "1 2800 0.5"}});
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->firn_levels, 1);
  model->firnStack[1][2][0] = model->firnStack[1][2][1] = 6;
  SetGlacierPack(*model, 1, 2, 45, 5);
  Update(*model);
  EXPECT_EQ(Firn(*model, 1, 2), (std::vector<double>{50, 50}));
  EXPECT_EQ(model->firnWE.grid[1][2], 50);
  model->DeleteModule();
}

// Cells coded 0 or -1 are counted in a WARNING at construction. The -1 cell of zone 9, with no coded
// neighbour in its subbasin, starts glacier 2 (the largest code of the list plus 1) with a fraction of
// 0.25, and that glacier grows in its own subbasin only.
TEST_F(AnnualGlacierTest, AnUncodedCellWithoutCodedNeighbourStartsANewGlacier) {
  glacier_.get()[2][3] = 0;
  codes_.get()[2][3] = kNodata;
  codes_.get()[3][3] = -1;
  auto model = Annual();
  ASSERT_NE(model, nullptr);
  EXPECT_NE(Console().find("1 valid cells of the grid GlacierCodes hold 0 or -1"), std::string::npos)
      << Console();
  ASSERT_EQ(model->glacierList.glaciers.size(), 1u);
  Update(*model);
  ASSERT_EQ(model->glacierList.glaciers.size(), 2u);
  EXPECT_EQ(model->glacierList.glaciers[1].code, 2);
  EXPECT_EQ(model->glacierList.glaciers[1].subbasinCode, 9);
  EXPECT_EQ(model->glacierCodeGrid[3][3], 2);
  EXPECT_GE(model->glacierGrid[3][3], 0.25);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (!Valid(r, c)) continue;
      const double g = model->glacierGrid[r][c];
      EXPECT_TRUE(g == kNodata || (g >= 0 && g <= 1)) << r << " " << c << " " << g;
      if (model->glacierCodeGrid[r][c] == 2) {
        EXPECT_EQ(model->subbasinGrid[r][c], 9) << r << " " << c;
      }
    }
  }
  // Glacier 1 has the smallest area and keeps it.
  EXPECT_EQ(model->glacierGrid[1][2], 0.3);
  EXPECT_EQ(model->glacierGrid[1][3], 1);
  model->DeleteModule();
}

TEST_F(AnnualGlacierTest, AGlacierInTwoSubbasinsStopsTheConstruction) {
  codes_.get()[2][3] = 1;
  WriteSection(SectionLines(1), 1, 1440, DynamicIceFirnSection(11, {{37, "1.0 debris"}}));
  std::unique_ptr<schneemodellklasse> model;
  EXPECT_EQ(Construct(model), 84);
  EXPECT_NE(
      Console().find("\n\n=======================================\n!!!! ERROR !!!! \n\nglacier 1 is "
                     "located in more than one subbasin:\nFirst cell was found in subbasin 4,\nwhereas the "
                     "cell in row 2 and col 3 belongs to subbasin 9.\nPlease make sure that each single "
                     "glacier belongs to one specific subbasin only."),
      std::string::npos)
      << Console();
}

// Cells of 1 km²: glacier 1 holds 0.3 + 1 = 1.3 km², V = 28.5 * 1.3^1.36 = 40.720005 km² m; glacier 2
// ((2, 3) 0.5 and (2, 4) 0.02) 0.52 km², 11.711416 km² m. A year of -850 mm on (1, 2) and +170 mm on
// (1, 3) changes glacier 1's volume by (-850 * 0.3 + 170) / 0.85 / 1000 = -0.1 km² m, and it shrinks
// to the area of that volume. Glacier 2 loses so much that it falls to 0.0543 km²: (2, 4) drops below
// 0, takes the code -9999 and leaves the count, and (2, 3) keeps 0.0543. The mass balance of the lost
// fraction goes to the glacier's remaining cells, so that the sum of mass balance times fraction
// stays.
TEST_F(AnnualGlacierTest, VolumesFollowTheMassBalanceAndShrinkingCellsLeave) {
  context_.domain.cellsize = 1000;
  glacier_.get()[2][4] = 0.02;
  codes_.get()[2][4] = 2;
  auto model = Annual();
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->glacierList.glaciers.size(), 2u);
  const glacier_entry& one = model->glacierList.glaciers[0];
  EXPECT_NEAR(one.area, 1.3, 1e-12);
  EXPECT_NEAR(one.volume, 40.72000467091514, 1e-10);
  EXPECT_EQ(one.oldVolume, one.volume);
  EXPECT_NEAR(one.oldArea, 1.3, 1e-12);
  EXPECT_EQ(one.lowestElevation, 700);
  EXPECT_EQ(one.highestElevation, 800);
  ASSERT_EQ(one.bands.size(), 2u);
  EXPECT_EQ(one.bands[0].cellCount, 1);  // (1, 3)
  EXPECT_EQ(one.bands[1].cellCount, 1);  // (1, 2)
  EXPECT_NEAR(model->glacierList.glaciers[1].volume, 11.711415988450018, 1e-10);
  EXPECT_EQ(model->glacierList.glaciers[1].subbasinCode, 9);

  model->massBalance.grid[1][2] = -850;
  model->massBalance.grid[1][3] = 170;
  model->massBalance.grid[2][3] = -1e6;
  Update(*model);
  const double V = 40.72000467091514 - 0.1;
  EXPECT_NEAR(model->glacierList.glaciers[0].oldVolume, V, 1e-10);
  const double area = std::pow(V / 28.5, 1 / 1.36);
  EXPECT_NEAR(model->glacierList.glaciers[0].oldArea, area, 1e-12);
  EXPECT_NEAR(model->glacierGrid[1][2] + model->glacierGrid[1][3], area, 1e-5);
  EXPECT_LT(model->glacierGrid[1][3], 1);
  EXPECT_NEAR(model->massBalance.grid[1][2] * model->glacierGrid[1][2] +
                  model->massBalance.grid[1][3] * model->glacierGrid[1][3],
              -85, 1e-9);

  EXPECT_NEAR(model->glacierGrid[2][3], 0.0543, 1e-9);
  EXPECT_EQ(model->glacierGrid[2][4], 0);
  EXPECT_EQ(model->glacierCodeGrid[2][4], -9999);
  EXPECT_EQ(model->glacierList.glaciers[1].cellCount, 1);
  // The area of its volume, not the area counted by the refill before the last passes (0.12744).
  EXPECT_NEAR(model->glacierList.glaciers[1].oldArea, 0.0543, 1e-15);
  EXPECT_NEAR(model->massBalance.grid[2][3] * model->glacierGrid[2][3], -1e6 * 0.5, 1e-6);
  EXPECT_EQ(model->massBalance.grid[2][4], 0);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (Valid(r, c)) {
        EXPECT_EQ(model->oldMassBalance.grid[r][c], model->massBalance.grid[r][c]) << r << c;
      }
    }
  }
  const std::string console = Console();
  EXPECT_EQ(console.find("too many iterations"), std::string::npos) << console;
  model->DeleteModule();
}

}  // namespace schneemodellklasse_test
