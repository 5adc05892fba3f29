// The groundwater model's set-up: its grids under their identifiers and in their order, the depth of
// the soil column as layer 1, the start heads derived or read, "[groundwater_tuning]", the optional
// Use-Pond-Flag line, "[lake_model]", and every failure with its entry and code.
#include "groundwater/gwflowclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/groundwater_basin.h"
#include "support/scratch_dir.h"

namespace gwflowclass_test {

namespace {

// The text of an entry as the console shows it: without its level prefix and its end mark.
std::string Shown(std::string entry) {
  for (const char* prefix : {"FATAL: ", "INFO: "}) {
    if (entry.rfind(prefix, 0) == 0) entry.erase(0, std::string(prefix).size());
  }
  const size_t end = entry.find("[end-entry]");
  if (end != std::string::npos) entry.erase(end);
  return entry;
}

using groundwater_basin::GroundwaterBasin;
using groundwater_basin::N;
using groundwater_basin::Section;

// 3 x 4 cells: (2, 2) outside the zones; (3, 4) under a glacier (valid, not active).
const std::vector<double> kZones = {1, 1, 2, 2, 1, N, 2, 5, 5, 5, 5, 5};
const std::vector<double> kGlacier = {0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 0, 1};

class GwflowConstruction : public testing::Test {
 protected:
  GwflowConstruction() : dir_("gwflow_construction") {}

  // A basin of layers aquifer layers with the glacier grid.
  std::unique_ptr<GroundwaterBasin> Basin(int layers = 1) {
    auto basin = std::make_unique<GroundwaterBasin>(3, 4, kZones, layers);
    basin->Put("ice_firn", kGlacier);
    return basin;
  }

  ScratchDir dir_;
};

TEST_F(GwflowConstruction, OwnGridsTakeTheirIdentifiersFilesAndEntriesInOrder) {
  // The heads of the iteration before are kept (under the identifier of the previous-step heads)
  // only for the adaptive relaxation, the one sweep that reads them.
  for (const bool adaptive : {false, true}) {
    SCOPED_TRACE(adaptive ? "adaptive relaxation" : "fixed relaxation");
    auto basin = Basin(2);
    const int before = basin->lastEntry_;
    Section section;
    section.layers = 2;
    section.sor = adaptive ? "0" : "1";
    ASSERT_EQ(basin->Build(section), 0) << basin->Console();
    EXPECT_EQ(basin->result, 0);

    struct Expected {
      const char* identifier;
      const char* file;
      int first;
      int last;
    };
    // Heads layer by layer first, then the other grids of each layer.
    std::vector<Expected> expected = {
        {"gw_head_1", "heads_1.asc", 1, 3},
        {"gw_head_old_1", "heads_1_old.asc", 1, 3},
        {"gw_head_2", "heads_2.asc", 1, 3},
        {"gw_head_old_2", "heads_2_old.asc", 1, 3},
        {"gw_head_old_old_1", "gw_head_old_old_1", 1, 3},
        {"gw_transmissivity_x_1", "gw_transmissivity_x_1", 1, 3},
        {"gw_transmissivity_y_1", "gw_transmissivity_y_1", 1, 3},
        {"gw_flow_x_1", "flow_x_1.asc", 1, 3},
        {"gw_flow_y_1", "flow_y_1.asc", 1, 3},
        {"gw_balance1", "balance_1.asc", 1, 3},
        {"gw_leakage_1", "gw_leakage_1", 1, 3},
        {"aquifer_upper_limit1", "aquifer_upper_limit1", 1, 3},
        {"gw_head_old_old_2", "gw_head_old_old_2", 1, 3},
    };
    if (adaptive) expected.insert(expected.begin() + 5, {"gw_head_old_old_1", "gw_head_old_old_1", 1, 3});
    for (size_t k = 0; k < expected.size(); ++k) {
      const grid_list_entry& entry = basin->gridList_[before + 1 + static_cast<int>(k)];
      SCOPED_TRACE(expected[k].identifier);
      EXPECT_EQ(entry.identifier.value_or(""), expected[k].identifier);
      EXPECT_EQ(entry.fileName.value_or(""), expected[k].file);
      EXPECT_EQ(entry.firstRow, expected[k].first);
      EXPECT_EQ(entry.lastRow, expected[k].last);
    }
    const int perLayer = adaptive ? 9 : 8;
    EXPECT_EQ(basin->gridList_[before + 4 + 2 * perLayer].identifier.value_or(""), "aquifer_upper_limit2");
    // The look-up by the shared identifier finds the previous-step head.
    gwflowclass& m = *basin->model;
    EXPECT_EQ(m.FindGrid("gw_head_old_old_1", true), before + 5);
    EXPECT_EQ(m.gridList[before + 5].grid, m.layers[1].previousHead.grid);
    if (adaptive) {
      EXPECT_EQ(m.gridList[before + 6].grid, m.layers[1].iterateHead.grid);
    } else {
      EXPECT_EQ(m.layers[1].iterateHead.grid, nullptr);
    }
    EXPECT_EQ(m.adaptiveRelaxation, adaptive ? 1 : 0);

    // Start values: heads at the table, nodata (start head) or 0 (head) outside the zones; layer 1
    // is the loam's 1.2 m, the top of layer 2 lies 1.2 m below the ground.
    const gwflowclass::AquiferLayer& one = m.layers[1];
    const gwflowclass::AquiferLayer& two = m.layers[2];
    EXPECT_DOUBLE_EQ(one.head.grid[1][1], 498);
    EXPECT_DOUBLE_EQ(one.startHead.grid[3][4], 498);
    EXPECT_EQ(one.head.grid[2][2], 0);
    EXPECT_EQ(one.startHead.grid[2][2], N);
    EXPECT_DOUBLE_EQ(one.thickness[1][3], 1.2);
    EXPECT_DOUBLE_EQ(one.upperLimit.grid[1][3], 500);
    EXPECT_DOUBLE_EQ(two.upperLimit.grid[1][3], 498.8);
    EXPECT_EQ(two.upperLimit.grid[2][2], N);
    EXPECT_DOUBLE_EQ(two.transmissivityX.grid[3][1], 8e-4);  // (10 m - 2 m) x 1e-4 m/s
    EXPECT_DOUBLE_EQ(one.transmissivityY.grid[3][1], (1.2 - 2) * 1e-4);
    EXPECT_EQ(two.flowY.grid[1][1], 0);
    EXPECT_EQ(two.balance.grid[1][1], 0);
    EXPECT_EQ(two.leakage.grid[2][2], N);
    EXPECT_EQ(m.method, 1);

    m.DeleteModule();
    for (int k = before + 1; k < modelobject::kGridListSize; ++k) {
      EXPECT_FALSE(basin->gridList_[k].identifier.has_value()) << k;
    }
  }
}

TEST_F(GwflowConstruction, LayerOneIsAsDeepAsTheSoilColumn) {
  // Soil 3: three 0.2 m layers, repeated to the six of the loam: 1.2 m, not its own 0.6 m.
  struct Case {
    const char* name;
    double soil;
    double thickness;  // the grid's value before
    double expected;
  };
  const Case cases[] = {
      {"loam, six 0.2 m layers", 1, 10, 1.2},
      {"sand over loam, 3 x 0.1 m and 3 x 0.3 m", 2, 0.1, 1.2},
      {"three 0.2 m layers in a six-layer model", 3, 3, 1.2},
      {"the thickness grid nodata", 1, N, N},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto basin = Basin(2);
    basin->soils_.emplace_back(1);
    soil_table_entry::ReadNewFormat(basin->soils_.back(), &basin->diag_,
                                    "3 short MultipleHorizons { layers = 3; ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; "
                                    "alpha = 3.6; Par_n = 1.56; thickness = 0.2; }");
    basin->soils_[0].code = 3;
    basin->Connect(basin->soils_, basin->landuses_);
    basin->Set("soil_types", c.soil);
    basin->Set("soil_types", {c.soil, c.soil, c.soil, c.soil, c.soil, c.soil, c.soil, c.soil, c.soil, c.soil,
                              c.soil, N});
    basin->Set("aquifer_thickness_1", c.thickness);
    if (c.thickness == N) basin->Set("ice_firn", 1);  // no active cell is left to refuse it
    Section section;
    section.layers = 2;
    ASSERT_EQ(basin->Build(section), 0) << basin->Console();
    const gwflowclass& m = *basin->model;
    EXPECT_NEAR(m.layers[1].thickness[1][1], c.expected, 1e-12);
    EXPECT_NEAR(m.layers[2].upperLimit.grid[1][1], c.expected == N ? 500 - N : 500 - c.expected, 1e-9);
    // The glacier cell has no soil: its layer 1 has no thickness.
    EXPECT_EQ(m.layers[1].thickness[3][4], N);
  }
}

TEST_F(GwflowConstruction, StartHeadsAddTheSurfaceWaterWhereTheTableReachesTheSurface) {
  struct Case {
    const char* name;
    double distance;
    const char* pondLine;
    bool pondGrid;
    bool siltingUp;
    bool siltingUpDirectRunoff;
    double expected;  // above the terrain
  };
  const Case cases[] = {
      {"pond of 20 mm", -0.0005, "1", true, false, false, 0.0195},
      {"table 0.5 m deep", -0.5, "1", true, false, false, -0.5},
      {"pond flag 0: the silting-up storage", -0.0005, "0", true, true, false, -0.0005 + 0.03},
      {"silting-up storage with its direct runoff: none", -0.0005, "0", true, true, true, -0.0005},
      {"pond flag without pond grid", -0.0005, "1", false, false, false, -0.0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto basin = Basin();
    basin->Set("groundwater_distance", c.distance);
    if (c.pondGrid) basin->Put("ponding_storage", 20);
    if (c.siltingUp) basin->Put("SurfStorSiltingUp", 30);
    if (c.siltingUpDirectRunoff) basin->Put("DirectRunoffSiltingUp", 0);
    Section section;
    section.pondLine = c.pondLine;
    ASSERT_EQ(basin->Build(section), 0) << basin->Console();
    const gwflowclass::AquiferLayer& layer = basin->model->layers[1];
    EXPECT_NEAR(layer.head.grid[1][2], 500 + c.expected, 1e-12);
    EXPECT_NEAR(layer.startHead.grid[3][1], 500 + c.expected, 1e-12);
    EXPECT_NEAR(layer.previousHead.grid[3][1], 500 + c.expected, 1e-12);
  }
}

TEST_F(GwflowConstruction, StartHeadsAreReadFromTheHeadFileAndItsOldName) {
  EXPECT_EQ(gwflowclass::StartHeadFileName("heads"), "heads_old");
  EXPECT_EQ(gwflowclass::StartHeadFileName("a.b.asc"), "a.b_old.asc");
  const auto grid = [](double value) {
    std::string text = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) text += std::to_string(value + 10 * r + c) + (c == 4 ? "\n" : " ");
    }
    return text;
  };
  WriteFile("heads", grid(100));
  WriteFile("heads_old", grid(200));
  WriteFile("a.b.asc", grid(300));
  WriteFile("a.b_old.asc", grid(400));
  auto basin = Basin(2);
  Section section;
  section.layers = 2;
  section.readGrid = 1;
  section.headFiles = {"heads", "a.b.asc"};
  ASSERT_EQ(basin->Build(section), 0) << basin->Console();
  const gwflowclass& m = *basin->model;
  EXPECT_DOUBLE_EQ(m.layers[1].head.grid[2][3], 123);
  EXPECT_DOUBLE_EQ(m.layers[1].startHead.grid[2][3], 223);
  EXPECT_DOUBLE_EQ(m.layers[2].head.grid[3][1], 331);
  EXPECT_DOUBLE_EQ(m.layers[2].startHead.grid[1][4], 414);
  // The previous-step head starts as the head.
  EXPECT_DOUBLE_EQ(m.layers[2].previousHead.grid[3][1], 331);
  EXPECT_EQ(m.gridList[m.layers[2].startHead.entry].fileName.value_or(""), "a.b_old.asc");

  // Without the second file of a layer the model cannot start.
  std::filesystem::remove("a.b_old.asc");
  auto missing = Basin(2);
  EXPECT_EQ(missing->Build(section), 21);
  EXPECT_NE(missing->Console().find("a.b_old.asc"), std::string::npos) << missing->Console();
}

TEST_F(GwflowConstruction, StartHeadsThatNoAquiferCanHaveEndTheConstruction) {
  // One cell of the start heads of layer 2 (or of their old name) changed.
  const auto grid = [](double base, int32_t row, int32_t col, const char* value) {
    std::string text = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        text += (r == row && c == col ? std::string(value) : std::to_string(base + 10 * r + c)) + (c == 4 ? "\n" : " ");
      }
    }
    return text;
  };
  struct Case {
    const char* file;
    const char* value;
    const char* entry;
  };
  const Case cases[] = {
      {"heads2", "-9999",
       "FATAL: in modul groundwater_flow: the start heads heads2 of layer 2 hold -9999 at row 2, column 3, a cell of "
       "the aquifer; expected a head in m a.s.l. from -11000 to 9000 (nodata gives the cell no head to start from)"
       "[end-entry]"},
      {"heads2_old", "1e9", "the start heads heads2_old of layer 2 hold 1e+09 at row 2, column 3, a cell of the "
                            "aquifer; expected a head in m a.s.l. from -11000 to 9000 (a head beyond any ground"},
      {"heads2", "-12000", "the start heads heads2 of layer 2 hold -12000 at row 2, column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.value);
    WriteFile("heads1", grid(100, 0, 0, ""));
    WriteFile("heads1_old", grid(100, 0, 0, ""));
    WriteFile("heads2", grid(50, std::string(c.file) == "heads2" ? 2 : 0, 3, c.value));
    WriteFile("heads2_old", grid(50, std::string(c.file) == "heads2_old" ? 2 : 0, 3, c.value));
    auto basin = Basin(2);
    Section section;
    section.layers = 2;
    section.readGrid = 1;
    section.headFiles = {"heads1", "heads2"};
    EXPECT_EQ(basin->Build(section), 22);
    EXPECT_NE(basin->Console().find(Shown(c.entry)), std::string::npos) << basin->Console();
  }
}

TEST_F(GwflowConstruction, TuningSectionSetsTheFrozenDepthScalingUpToAnEmptyLine) {
  struct Case {
    const char* name;
    const char* after;  // the text after "[groundwater_flow]"
    double expected;
  };
  const Case cases[] = {
      {"0.5", "[groundwater_tuning]\nfrozenDepthScaling = 0.5\n\n", 0.5},
      {"x", "[groundwater_tuning]\nfrozenDepthScaling = x\n\n", 0},
      {"no equals sign", "[groundwater_tuning]\nfrozenDepthScaling 0.5\n\n", 0},
      {"blank after the equals sign", "[groundwater_tuning]\nfrozenDepthScaling =  \n\n", 1},
      {"no section", "[other]\nfrozenDepthScaling = 0.5\n\n", 1},
      {"read past the next tag", "[groundwater_tuning]\n \tfrozenDepthScaling=0.25\n[next]\nfrozenDepthScaling=0.75\n",
       0.75},
      {"ends at an empty line", "[groundwater_tuning]\nfrozenDepthScaling=0.5\n\nfrozenDepthScaling=0.75\n", 0.5},
      {"ends at a blank line with CR LF", "[groundwater_tuning]\nfrozenDepthScaling=0.5\r\n  \r\nfrozenDepthScaling=2\n",
       0.5},
      {"a last line without its line end", "[groundwater_tuning]\nfrozenDepthScaling=0.5", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto basin = Basin();
    Section section;
    section.after = c.after;
    ASSERT_EQ(basin->Build(section), 0) << basin->Console();
    EXPECT_DOUBLE_EQ(basin->model->frozenDepthScaling, c.expected);
  }
}

TEST_F(GwflowConstruction, UsePondFlagLineIsOptional) {
  struct Case {
    const char* name;
    const char* line;
    bool pondGrid;
    int flag;
    int found;
    const char* info;
  };
  const Case cases[] = {
      {"1 with the pond grid", "1 use ponds", true, 1, 1,
       "INFO: in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in "
       "GW-Model"},
      {"1 without it", "1", false, 1, 0,
       "INFO: in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used "
       "in GW-Model"},
      {"0 and a comment", "0 no ponds here", true, 0, 0,
       "INFO: in modul groundwater_flow: Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
      {"absent", "", true, 0, 0,
       "INFO: in modul groundwater_flow: no POND-Grid will be used because Use-Pond-Flag is not present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto basin = Basin();
    if (c.pondGrid) basin->Put("ponding_storage", 0);
    Section section;
    section.pondLine = c.line;
    ASSERT_EQ(basin->Build(section), 0) << basin->Console();
    const gwflowclass& m = *basin->model;
    EXPECT_EQ(m.usePondFlag, c.flag);
    EXPECT_EQ(m.pondGridFound, c.found);
    EXPECT_EQ(m.pondEntry > 0, c.found == 1);
    EXPECT_NE(basin->Console().find(Shown(c.info)), std::string::npos) << basin->Console();
    // The layer values follow whatever the line was.
    EXPECT_EQ(m.layers[1].headFile, "heads_1.asc");
  }
}

TEST_F(GwflowConstruction, FailuresEndTheConstructionWithTheirEntryAndCode) {
  using Prepare = std::function<void(GroundwaterBasin&, Section&)>;
  struct Case {
    const char* name;
    Prepare prepare;
    int code;
    std::string text;
    int layers = 1;
  };
  const auto lake = [](const char* pondLine, const char* values) {
    return [=](GroundwaterBasin& b, Section& s) {
      b.Put("lake_codes", 0);
      s.pondLine = pondLine;
      s.after = std::string("[lake_model]\n") + values;
    };
  };
  const std::vector<Case> cases = {
      {"section missing", [](GroundwaterBasin&, Section&) {}, 17,
       "error in control file, [groundwater_flow]; (EOF)not found!"},
      {"a value unreadable", [](GroundwaterBasin&, Section& s) { s.alpha = "x"; }, 17, "alpha in "},
      {"no layer", [](GroundwaterBasin&, Section& s) { s.layers = 0; }, 17, "number of layers in "},
      {"control row below 0", [](GroundwaterBasin&, Section& s) { s.controlCell = "-1 1"; }, 8,
       "FATAL: in modul groundwater_flow:\nrow index (-1) for output-cell must be between 1 and 3 (Input as row "
       "col) or 0 0 [end-entry]"},
      {"control row nrows + 1", [](GroundwaterBasin&, Section& s) { s.controlCell = "4 1"; }, 8, "row index (4)"},
      {"control column ncols + 1", [](GroundwaterBasin&, Section& s) { s.controlCell = "1 5"; }, 9,
       "FATAL: in modul groundwater_flow:\ncolumn index (5) for output-cell must be between 1 and 4 (Input as "
       "row col) [end-entry]"},
      {"control row with column 0", [](GroundwaterBasin&, Section& s) { s.controlCell = "2 0"; }, 9,
       "column index (0)"},
      {"baseflow missing", [](GroundwaterBasin& b, Section&) { b.gridList_[b.Entry("baseflow")].identifier = "x"; },
       33, "baseflow not found in memory,\nThese data are needed within groundwater_flow"},
      {"leakage coefficient missing",
       [](GroundwaterBasin& b, Section& s) {
         s.layers = 2;
         b.gridList_[b.Entry("gw_kolmation_1")].identifier = "x";
       },
       33, "gw_kolmation_1 not found in memory", 2},
      {"cell sizes missing with relative cell areas", [](GroundwaterBasin& b, Section&) { b.Put("RelCellArea", 1); },
       33, "CellSizeX not found in memory"},
      {"frozen soil missing with ThawDepthTMod", [](GroundwaterBasin& b, Section&) { b.Put("ThawDepthTMod", 0); },
       33, "frozenSoilInGroundwater not found in memory"},
      {"grid list full",
       [](GroundwaterBasin& b, Section&) {
         while (b.lastEntry_ < modelobject::kGridListSize - 2) b.Put("filler" + std::to_string(b.lastEntry_), 0);
       },
       12, "FATAL: no free grid (gridmaxanzahl must be larger than 1000)!\n[end-entry]"},
      {"storage coefficient 0",
       [](GroundwaterBasin& b, Section&) { b.Grid("gw_storage_coeff_1")[1][2] = 0; }, 22,
       "FATAL: in modul groundwater_flow: grid gw_storage_coeff_1 (file gw_storage_coeff_1.asc) of layer 1 holds "
       "0 at row 1, column 2; expected a finite value above 0, at most 1 (the storage coefficient is a fraction of "
       "the volume)[end-entry]"},
      {"storage coefficient above 1",
       [](GroundwaterBasin& b, Section&) { b.Grid("gw_storage_coeff_1")[2][3] = 15; }, 22,
       "grid gw_storage_coeff_1 (file gw_storage_coeff_1.asc) of layer 1 holds 15 at row 2, column 3; expected a "
       "finite value above 0, at most 1"},
      {"fixed head beyond any ground",
       [](GroundwaterBasin& b, Section&) { b.Grid("gw_boundary_fix_h_1")[3][2] = 1e9; }, 22,
       "grid gw_boundary_fix_h_1 (file gw_boundary_fix_h_1.asc) of layer 1 holds the fixed head 1e+09 at row 3, "
       "column 2; expected nodata (a free cell) or a head in m a.s.l. from -11000 to 9000"},
      {"conductivity nodata",
       [](GroundwaterBasin& b, Section&) { b.Grid("gw_k_x_1")[3][1] = N; }, 22,
       "grid gw_k_x_1 (file gw_k_x_1.asc) of layer 1 holds -9999 at row 3, column 1; expected a finite value of 0 "
       "or more"},
      {"conductivity not a number",
       [](GroundwaterBasin& b, Section&) { b.Grid("gw_k_y_1")[2][3] = std::numeric_limits<double>::quiet_NaN(); },
       22, "grid gw_k_y_1 (file gw_k_y_1.asc) of layer 1 holds nan at row 2, column 3"},
      {"thickness of layer 2 negative",
       [](GroundwaterBasin& b, Section& s) {
         s.layers = 2;
         b.Grid("aquifer_thickness_2")[1][4] = -1;
       },
       22, "grid aquifer_thickness_2 (file aquifer_thickness_2.asc) of layer 2 holds -1 at row 1, column 4", 2},
      {"leakage coefficient negative",
       [](GroundwaterBasin& b, Section& s) {
         s.layers = 2;
         b.Grid("gw_kolmation_1")[1][1] = -1e-6;
       },
       22, "grid gw_kolmation_1 (file gw_kolmation_1.asc) of layer 1 holds -1e-06 at row 1, column 1", 2},
      {"soil code not in the table", [](GroundwaterBasin& b, Section&) { b.Grid("soil_types")[2][1] = 7; }, 22,
       "grid soil_types (file soil_types.asc) holds the code 7"},
      {"lake grid without its section",
       [](GroundwaterBasin& b, Section& s) {
         b.Put("lake_codes", 0);
         s.pondLine = "1";
       },
       17, "error in control file, [lake_model]; (EOF)not found!"},
      {"lakes without the pond flag", lake("", "1\n1\n"), 214,
       "FATAL: \n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
       "[lake_model].\npond_use must be set in groundwater_flow\nfor using the [lake_model]\n\n"
       "=======================================\n[end-entry]"},
      {"lakes without a pond grid", lake("1", "1\n1\n"), 28,
       "FATAL: \n=======================================\n!!!! ERROR !!!! \n\n\nLAKE-grid was found, but no "
       "POND-Grid. For using lakes,\nboth grids must be present.\n\n=======================================\n"
       "[end-entry]"},
      {"lake initialisation method 3",
       [&](GroundwaterBasin& b, Section& s) {
         lake("1", "1\n3\n")(b, s);
         b.Put("ponding_storage", 0);
       },
       214, "Lake initialization method (3) not valid.\nAllowed values are 1 (no change of grids) or 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto basin = Basin(c.layers);
    Section section;
    c.prepare(*basin, section);
    const int before = basin->lastEntry_;
    const std::string text = section.Text();
    WriteFile("model.ctl.intern", text);
    if (std::string(c.name) != "section missing") {
      EXPECT_EQ(basin->Build(text), c.code);
    } else {
      EXPECT_EQ(basin->Build("[other]\n0\n"), c.code);
    }
    EXPECT_EQ(basin->result, c.code);
    EXPECT_NE(basin->Console().find(Shown(c.text)), std::string::npos) << basin->Console();
    // Nothing of the model is left in the grid list.
    for (int k = before + 1; k < modelobject::kGridListSize; ++k) {
      EXPECT_FALSE(basin->gridList_[k].identifier.has_value()) << k;
    }
  }
}

TEST_F(GwflowConstruction, LakeSettingsThatAreValidAreKept) {
  struct Case {
    const char* values;
    int flowControl;
    int method;
  };
  for (const Case& c : {Case{"0\n", 0, 0}, Case{"1\n2\n", 1, 2}}) {
    SCOPED_TRACE(c.values);
    auto basin = Basin();
    basin->Put("lake_codes", 0);
    basin->Put("ponding_storage", 0);
    Section section;
    section.pondLine = "1";
    section.after = std::string("[lake_model]\n") + c.values;
    ASSERT_EQ(basin->Build(section), 0) << basin->Console();
    EXPECT_EQ(basin->model->lakeFlowControl, c.flowControl);
    EXPECT_EQ(basin->model->lakeInitialisation, c.method);
    EXPECT_EQ(basin->model->controlFile, nullptr);
  }
  auto without = Basin();
  ASSERT_EQ(without->Build(Section{}), 0);
  EXPECT_NE(without->Console().find("no LAKE-grid was found in groundwater_flow\nLake modelling is switched "
                                    "off for groundwater_flow.\n"),
            std::string::npos);
}

TEST_F(GwflowConstruction, ApplicationConstructionKeepsAnActiveSection) {
  auto basin = Basin(2);
  const int before = basin->lastEntry_;
  Section section;
  section.layers = 2;
  section.pondLine = "0";
  int32_t result = -1;
  bool registered = false;
  EXPECT_EQ(basin->BuildAsApplication(section, [&](gwflowclass& model) {
    result = model.GetFlowControl();
    registered = model.FindGrid("gw_head_2", true) > before;
  }),
            0);
  EXPECT_EQ(basin->result, 0);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(registered);
  EXPECT_EQ(basin->Console().find("not available yet"), std::string::npos) << basin->Console();
  // Its grids are released with it.
  for (int k = before + 1; k < modelobject::kGridListSize; ++k) {
    EXPECT_FALSE(basin->gridList_[k].identifier.has_value()) << k;
  }

  // Switched off, in routing-only mode as well, it takes no grid and reads no value.
  for (bool routingOnly : {false, true}) {
    auto off = Basin();
    off->context_.routingOnly = routingOnly;
    WriteFile("model.ctl.intern", routingOnly ? "[groundwater_flow]\n1\n60\n" : "[groundwater_flow]\n0\n60\n");
    int32_t result = -1;
    gwflowclass model(result, &off->diag_, "groundwater_flow", off->context_, nullptr, 0, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(model.GetFlowControl(), 0);
    EXPECT_EQ(model.controlFile, nullptr);
    EXPECT_EQ(model.FirstFreeGridEntry(1), off->lastEntry_ + 1);
    model.DeleteModule();
  }
}

}  // namespace

}  // namespace gwflowclass_test
