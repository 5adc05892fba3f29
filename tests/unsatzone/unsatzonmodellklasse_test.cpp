// The unsaturated zone's adapter on a 4 x 5 domain with the subbasins 1, 2 and 5, two six-layer soils
// and two corner cells outside: every option on (the grids it registers with their rows and codes, its
// statistics, the control-point files, the progress tags), the refused sections with their FATAL
// entries and codes, the per-subbasin block, the tuning section with both line ends, the irrigation
// thresholds against the closed-form retention curve, the lake set-up, drains below the profile, the
// storage file name and the switched-off module.
#include "unsatzone/unsatzonmodellklasse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "gridio/statistics_registry_entry.h"
#include "gridio/zonalstatistic.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/unsat_tables.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"

namespace unsatzonmodellklasse_test {

namespace {

// The nodata value. The input grids carry it in the two corner cells outside the basin, and the
// grids the model makes are expected to show it there too. Optional grids also carry it in basin
// cells to which they do not apply, such as cells without irrigation or without a lake.
constexpr double N = -9999;
// Rows and columns count from 1. A grid given as a list runs row by row, so element i is the cell
// (i / 5 + 1, i % 5 + 1) in integer division: element 6 is the cell (2,2) and element 16 the cell
// (4,2).
constexpr int kRows = 4;
constexpr int kCols = 5;

using namespace unsat_section;

// The section read with its start state from the files that a test wrote before: the water
// contents, the heads (hydraulic and geodetic alike), the groundwater distance and zero grids.
void ReadStartFromWrittenFiles(std::vector<std::string>& lines) {
  // With 1 the model reads its state from the files named below instead of computing a start from
  // ini_gw_level. The names therefore have to point to files that exist before Construct is
  // called.
  lines[kReadGrid] = "1";
  // Each grid takes two lines of the section, the file name at kFirstGrid + 2 * pair and its
  // output code on the line after it. Pair 3 (theta) thus has its name at kFirstGrid + 6. Just the
  // name is replaced here; the code keeps the value it had in lines.
  const auto name = [&](int pair, const std::string& file) { lines[kFirstGrid + 2 * pair] = file; };
  name(3, "theta.stk");
  // Pair 4 is the hydraulic and pair 5 the geodetic head. They can share a file where a test does
  // not compare the two; the round trip of a computed start names a separate file for each.
  name(4, "heads.stk");
  name(5, "heads.stk");
  name(7, "distance.asc");
  name(8, "zero.asc");
  name(10, "zero.asc");
  name(16, "zero.asc");
}

// The values are found by their position, not by the words after them, so inserting or dropping a
// line shifts what follows. Tests depend on some of them: 12.5 and -0.006 give the lower boundary
// temperature, 800, 0.58 and 1e-10 replace negative soil values, and the pair 60 and 1800 is
// searched for as text and replaced in the heat-step test.
const char* const kHeatTransfer =
    "[heat_transfer]\n1\n2 method\n0\n0\n12.5 dTModLowBoundBase\n-0.006\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n"
    "4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ncp/temper.txt\nout/temper_stat.txt 0\n"
    "out/temper.stk\n0\nout/thaw.asc\n0\nout/se.stk\n0\n";

// Fixture with the domain, the tables and the diagnostics that a model needs. A test usually
// adjusts the lines of Lines(), adds grids with Put, writes the control file with WriteControl and
// then calls Construct. The order of the Put and WriteControl calls does not matter as long as
// both come before Construct, which is where the file and the grid list are read.
class UnsatzoneTest : public testing::Test, public UnsatDomain {
 public:
  // Fills what the model is handed by pointer or reference, so a test starts from a complete
  // set-up. The subbasins 1, 2 and 5 cover 5, 4 and 9 cells, and the soils 9 cells each; the
  // glacier and soil water sums expected further down follow from these counts.
  UnsatzoneTest() : UnsatDomain(kRows, kCols), dir_("unsatzonmodellklasse"), diag_(console_, "m.xml", 4) {
    std::filesystem::create_directories("out");
    std::filesystem::create_directories("cp");
    // Soil 1 (loam) in the subbasins 1 and 2, soil 2 in subbasin 5.
    PutSurface({N, 1, 1, 2, 2, 1, 1, 2, 2, 5, 1, 5, 5, 5, 5, 5, 5, 5, 5, N},
               {N, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, N});

    // Entry 0 is not a soil but the head of the table: its code holds the number of soils that
    // follow, and the model stores its layer count in it. The soils therefore start at index 1,
    // and the code has to follow if a soil is added.
    soils_.emplace_back(2);
    soils_[0].code = 2;
    const char* texts[] = {kLoam, kSandOverLoam};
    for (int k = 1; k <= 2; ++k) {
      soils_.emplace_back(k);
      soil_table_entry::ReadNewFormat(soils_.back(), &diag_, texts[k - 1]);
    }
    AddMeadow(landuses_, &diag_);
    // Irrigation types: 1 by suction (3.45 m dry, 0.1 m wet), 2 by ETR/ETP (wet at HReduDry).
    irrigation_.resize(3);
    // As in the soil table, entry 0 holds the number of types. The values 1 and 2 in the
    // irrigation_codes grids select entries by their position here, not by the 11 and 12 passed to
    // the constructors below.
    irrigation_[0].code = 2;
    irrigation_[1] = irrigation_table_entry(11);
    irrigation_[1].method = 3;
    irrigation_[1].psi_dry = 3.45;
    irrigation_[1].psi_wet = 0.1;
    irrigation_[2] = irrigation_table_entry(12);
    irrigation_[2].method = 4;
    irrigation_[2].psi_dry = 3.45;
    irrigation_[2].psi_wet = 0.1;

    FillThreeZones(zoneTable_, zoneLookup_, 0.3, 0.2, 0.5);
    Connect(soils_, landuses_);
  }

  // Hides an entry without leaving a hole, at which the search of the grid list would end.
  void Hide(const std::string& identifier) { gridList_[Entry(identifier)].identifier = "hidden"; }

  // Builds the whole control file anew, so nothing of an earlier call remains. The section is read
  // line by line, and its switch and second line are fixed here, so index 0 of lines is the third
  // line below the tag. Further sections go into more, behind an empty line; the closing [other]
  // tag bounds whatever section comes last.
  void WriteControl(const std::vector<std::string>& lines, const std::string& more = "") {
    std::string text = "[unsatzon_model]\n1   # on\n60\n";
    for (const std::string& line : lines) text += line + "\n";
    text += "\n" + more + "\n[other]\n";
    WriteFile("model.ctl.intern", text);
  }

  // Returns 0 if the constructor runs through, otherwise the code it threw. When it throws, the
  // assignment does not happen and model_ keeps its former object. When it succeeds, the former
  // object is destroyed only after the new one is complete. Tests whose model has registered grids
  // therefore call FinishModel(false) before constructing again, so that the new model does not
  // meet the old entries in the list.
  int Construct(bool withIrrigation = false) {
    return ThrownCode(console_, [&] {
      int32_t result = 0;
      // The 100 is the length of registry_ and has to change together with it. Without irrigation
      // the table pointer is null.
      model_ = std::make_unique<unsatzonmodellklasse>(result, &diag_, "unsatzon_model", context_, registry_, 100,
                                                      withIrrigation ? irrigation_.data() : nullptr, RiverLinkData{});
    });
  }

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  // Members are built in the order of their declaration, and diag_ takes this stream in the
  // constructor's initializer list, so console_ has to stay above it.
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  std::vector<irrigation_table_entry> irrigation_;
  statistics_registry_entry registry_[100] = {};
  // Declared last and so destroyed first, while the tables, the registry and the diagnostics that
  // the model was given still exist.
  std::unique_ptr<unsatzonmodellklasse> model_;
};

}  // namespace

namespace {

TEST_F(UnsatzoneTest, EveryOptionOnRegistersItsGridsStatisticsAndControlPointFiles) {
  std::vector<std::string> lines = Lines();
  // Method 3 calculates its timestep, while method 2 has a fixed one. The minimum step, its
  // statistic and the grid of the substeps with its code are the four lines appended to the
  // section below.
  lines[kMethode] = "3";
  lines[kSurfaceWater] = "2";
  lines[kPond] = "1";
  lines[kDrain] = "1";
  lines[kClay] = "1";
  lines[kFirstStatistic + 8] = "out/qd_stat.txt 2001";  // QD, written
  lines[kFirstGrid + 2 * 3 + 1] = "5";                     // Theta stack code
  lines[kFirstGrid + 2 * 14 + 1] = "2";                    // QD grid code
  lines[kControlPoint] = "2 3";
  lines.insert(lines.end(), {"30 minimum step", "out/substeps_stat.txt 0", "out/substeps.asc", "0"});
  // The ArcVeg section needs an active heat transfer; without it construction is refused with code
  // 1100, as the table of refused sections shows.
  WriteControl(lines, std::string(kHeatTransfer) + "\n[ArcVegIntegration]\n1\nout/excess.stk\n0\n");
  Put("max_ponding_storage", 0.01);
  Put("drainage_depth", 0.5);
  Put("drainage_distance", 10);
  Put("clay_depth", 1);
  Put("temperature", 5);
  Put("IceWedgeUpperDepth", 0.3);
  Put("IceWedgeLowerDepth", 1.0);
  Put("irrigation_codes", {N, 1, 1, 2, 2, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N});
  Put("flow_times", 3600);
  // Taken after the last Put, because each Put adds an entry and moves lastEntry_. One more Put
  // below this line would shift the expected positions.
  const int firstFree = lastEntry_ + 1;
  ASSERT_EQ(Construct(true), 0) << Console();
  unsatzonmodellklasse& m = *model_;

  // Each grid and stack at consecutive entries from the first free one: identifier, code, levels.
  struct Registered {
    const char* identifier;
    int code;
    int levels;
  };
  // The order is the order of registration for a computed start, and the loop compares by
  // position, so a new grid in the model has to be inserted here at its place. A read start
  // registers in another order, with the soil stacks before the groundwater distance. The codes 5
  // and 2 are those set above for theta and QD.
  const Registered expected[] = {
      {"groundwater_distance", 0, 1}, {"ponding_storage", 0, 1},    {"theta", 5, 6},
      {"geodetic_heads", 0, 6},       {"hydraulic_heads", 0, 6},    {"T_Lower_Boundary_Condition", 0, 1},
      {"Soil_Temperature_Stack", 0, 6}, {"Soil_SE_Stack", 0, 6},    {"ExcessIceFactor", 0, 6},
      {"baseflow", 0, 1},             {"groundwater_level", 0, 1},  {"Theta_in_GWLEVEL", 0, 1},
      {"q_down", 0, 6},               {"q_downext", 0, 1},          {"SB_1_grid", 0, 1},
      {"MeanThetaInRootZone", 0, 1},  {"irrigation_amounts", 0, 1}, {"Max_Pumping", 0, 1},
      {"SBLOW_grid", 0, 1},           {"SBHIGH_grid", 0, 1},        {"ETR2ETP", 0, 1},
      {"GWTableExtern", 0, 1},        {"Balance", 0, 1},            {"tangens_beta", 0, 1},
      {"SB_2_grid", 0, 1},            {"macropore_infiltration", 0, 1}, {"number_of_substeps", 0, 1},
      {"ROOTgrid", 0, 1},             {"groundwater_recharge", 0, 1}, {"Capillar_Uprise", 0, 1},
      {"Percolation", 0, 1},          {"directflow", 2, 1},         {"interflow", 0, 1},
      {"infiltration_excess", 0, 1},  {"total_infiltration", 0, 1}, {"infiltration_saturation", 0, 1},
      {"ThawDepthTMod", 0, 1},        {"drainage_flow", 0, 1},      {"drainage_level", 0, 1},
  };
  int index = firstFree;
  for (const Registered& r : expected) {
    SCOPED_TRACE(r.identifier);
    const grid_list_entry& entry = gridList_[index++];
    EXPECT_EQ(entry.identifier.value_or(""), r.identifier);
    // The write mode is the last digit of the output code. The codes used here are below 10 and so
    // equal their write mode; a code such as 10, which asks for a statistic, has the write mode 0.
    EXPECT_EQ(entry.writeMode, r.code % 10);
    EXPECT_EQ(entry.levels, r.levels);
    EXPECT_EQ(entry.firstRow, 1);
    EXPECT_EQ(entry.lastRow, kRows);
    EXPECT_NE(entry.grid, nullptr);
    // A stack has a plain grid beside it as well, so the grid pointer is set in both kinds of
    // entry and the stack pointer alone tells them apart.
    EXPECT_EQ(entry.stack != nullptr, r.levels == 6);
  }
  // The first entry without an identifier ends the list, so this shows that the model registered
  // nothing beyond the expected grids.
  EXPECT_FALSE(gridList_[index].identifier.has_value());
  EXPECT_EQ(gridList_[Entry("theta")].fileName.value_or(""), "out/grid3.asc");
  EXPECT_EQ(gridList_[Entry("q_downext")].fileName.value_or(""), "q_downext");
  EXPECT_EQ(gridList_[Entry("ETR2ETP")].fileName.value_or("?"), "");

  // 0/nodata, 1.0/nodata, 0 everywhere, the slope in radians with the short pi.
  EXPECT_EQ(Grid("directflow")[1][1], N);
  EXPECT_EQ(Grid("directflow")[1][2], 0);
  EXPECT_EQ(Grid("ETR2ETP")[2][2], 1.0);
  EXPECT_EQ(Grid("ETR2ETP")[4][5], N);
  EXPECT_EQ(Grid("Balance")[1][1], 0);
  // The comparison is exact, so the expected value has to use the same ten digits of pi and the
  // same order of operations as the model. A full-precision pi would differ in the last places.
  EXPECT_EQ(Grid("tangens_beta")[3][3], 30 * 3.141592653 / 180);
  EXPECT_EQ(Grid("tangens_beta")[1][1], N);
  // Drains at 0.5 m: loam layers of 0.2 m reach 0.49 m at level 3, sand over loam (3 x 0.1 m,
  // 3 x 0.3 m) at level 4.
  EXPECT_EQ(Grid("drainage_level")[2][2], 3);
  EXPECT_EQ(Grid("drainage_level")[3][3], 4);
  EXPECT_EQ(Grid("drainage_level")[1][1], 0);
  // "max_ponding_storage" in mm.
  EXPECT_EQ(Grid("max_ponding_storage")[2][2], 10);
  EXPECT_EQ(Grid("max_ponding_storage")[1][1], 0.01);

  // The tags stand in a fixed order, not in that of the control lines. The digit in srf2 goes with
  // the 2 given on the surface water line.
  EXPECT_EQ(m.feature_tags, "+ft,+ir,+srf2,+dr,+cl,+po,");
  EXPECT_EQ(m.n_soil_layers, 6);
  EXPECT_EQ(soils_[0].layers_total, 6);
  EXPECT_EQ(m.storage_file_name, "state_0");
  EXPECT_EQ(m.dParameterMinStep, 30);
  EXPECT_EQ(m.dTModLowBoundBase, 12.5);
  EXPECT_EQ(m.dTModLapseRate, -0.006);
  EXPECT_EQ(m.dTModNFactorThawing, 1);
  EXPECT_TRUE(m.IsHeatTransferActive());
  // The heat transfer and the ArcVeg integration are built: no WARNING of either.
  EXPECT_EQ(Console().find("heat transfer and frozen soil of the soil column solver are not available"),
            std::string::npos);
  EXPECT_EQ(Console().find("ArcVeg integration of the soil column solver is not available"), std::string::npos);
  // Negative soil-table values become the heat transfer's defaults.
  EXPECT_EQ(soils_[1].DryHeatCapacity[3], 800);
  EXPECT_EQ(soils_[2].DryThermalConduct[6], 0.58);
  EXPECT_EQ(soils_[1].KMinFrozenSoil, 1e-10);
  EXPECT_EQ(Console().find("no flow travel time grid"), std::string::npos);

  // Compared by position and character for character; the blanks at the end of some titles belong
  // to them. The position is not that of the control line: QD is set on line kFirstStatistic + 8
  // but is statistic 6 here.
  const std::vector<std::string> titles = {
      "groundwater level [m below surface] (GWSTAND)", "groundwater recharge per zone [mm] (GWN)",
      "rel. soil moisture 0..root depth per zone ", "abs. soil moisture 0..profile depth per zone ",
      "root depth [mm per zone] ", "Infiltration excess [mm per zone]  ", "direct discharge [mm per Zone] (QD)",
      "Interflow [mm per zone]", "base flow [mm per Zone]", "total runoff [mm per zone] (sum of QB, QI und QD)",
      "macropore_infiltration_per_zone_[mm] ", "total_infiltration_per_zone_[mm] ",
      "Number_of_Substeps_per_Time_Step[-] ", "soil thaw depth [m] ", "drainage discharge [mm per zone] (QDRAIN)",
      "ponding water storage content [mm per zone]  ",
      "water in the runoff concentration [mm per zone] (flow-time zones and linear storages)"};
  ASSERT_EQ(m.statistics.size(), titles.size());
  for (size_t k = 0; k < titles.size(); ++k) EXPECT_EQ(m.statistics[k].title, titles[k]);
  EXPECT_EQ(m.statistics[6].table->precision, 6);
  EXPECT_EQ(m.statistics[5].table->precision, 5);
  EXPECT_TRUE(m.statistics[0].table->minuteColumn == false);
  EXPECT_NE(ReadFile("out/qd_stat.txt").find("direct discharge [mm per Zone] (QD)_submodel:unsatzon_model"),
            std::string::npos);

  // The control point's files with their first lines.
  const std::map<std::string, std::string> firstLines = {
      {"cp/hhyd.txt", "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t\n"},
      {"cp/theta.txt", "YY\tMM\tDD\tHH\ttheta[2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t\n"},
      {"cp/qbottom.txt", "YY\tMM\tDD\tHH\tq_bottom[2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t\n"},
      {"cp/etr.txt",
       "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t[4]\t[5]\t[6]\t\n"},
      {"cp/interflow.txt", "YY\tMM\tDD\tHH\tinterflow_per_layer[2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t\n"},
      {"cp/temper.txt", "YY\tMM\tDD\tHH\ttemper[2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t\n"},
      {"cp/other.txt",
       "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
       "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n"}};
  for (const auto& [file, line] : firstLines) EXPECT_EQ(ReadFile(file), line) << file;
  ASSERT_EQ(m.controlPointBuffers.size(), 7u);
  EXPECT_EQ(m.controlPointBuffers[1].values, 25);
  // The row count is a fixed block divided by the size of a row, with 29 being four more than the
  // 25 values: 2097152 / 232 gives 9039, the remainder being dropped by integer division. If the
  // number of values changes, both lines have to change.
  EXPECT_EQ(m.controlPointBuffers[1].rows, 2097152 / (29 * 8));

  // The end of the run frees what construction made and gives the entries back.
  m.FinishModel(false);
  EXPECT_EQ(Entry("theta"), 0);
  EXPECT_EQ(Entry("drainage_level"), 0);
  EXPECT_TRUE(m.statistics.empty());
  // Nine grids were added with Put, so the first of them lies eight entries before the last. It
  // still being there shows that the model gave back its own entries without moving those of
  // others.
  EXPECT_EQ(Entry("max_ponding_storage"), lastEntry_ - 8);
}

}  // namespace

namespace {

TEST_F(UnsatzoneTest, RefusedSectionsEndConstructionWithTheirEntryAndCode) {
  // One lake cell at (1,2) makes the model look for a [lake_model] section, so that the lake
  // refusals below can be reached.
  Put("lake_codes", {N, 1, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N});
  const std::string lake = "[lake_model]\n1\n2\n";
  // Each case changes one line, adds sections, or does both, and names the code and the piece of
  // text that the refusal must produce. Everything else stays valid, so that the refusal comes
  // from the change alone.
  struct Case {
    const char* what;
    int line;  // -1: none
    std::string value;
    std::string more;
    int code;
    std::string message;
  };
  const std::string group = "\npossible error by using the same parameters\nfor groups of subbasins:";
  // The level of the last entry of the diagnostics file: 0 FATAL, 1 ERROR.
  const auto lastLevel = [] {
    const std::string file = ReadFile("m.xml");
    const size_t at = file.rfind("<line level=\"");
    // The searched text is 13 characters long, so the digit of the level stands right behind it at
    // offset 13. A file without entries gives -1, which matches neither expected level.
    return at == std::string::npos ? -1 : file[at + 13] - '0';
  };
  // The index in a message counts from 0 for the code line, where the third entry "five" is
  // code[2], but from 1 for the parameter lines, where the second entry "x" is kelsqi[2]. The last
  // two cases switch the lake off with a 0 in [lake_model], so that construction gets past the
  // lake set-up to the refusal they are meant to show.
  const Case cases[] = {
      {"row", kControlPoint, "5 1", "", 8,
       "in modul unsatzon_model:\nrow index (5) for output-cell must be between 1 and 4 (Input as row col) "
       "or 0 0 "},
      {"negative row", kControlPoint, "-1 1", "", 8, "row index (-1) for output-cell"},
      {"column", kControlPoint, "1 6", "", 9,
       "in modul unsatzon_model:\ncolumn index (6) for output-cell must be between 1 and 5 (Input as row "
       "col) "},
      {"method", kMethode, "1", "", 91,
       "in modul unsatzon_model:\ninvalid method (1)\npossible values are:\n 2 for Finite Differences with "
       "fixed timestep\n 3 for Finite Differences with dynamically calculated timestep\n"},
      {"method 4", kMethode, "4", "", 91, "invalid method (4)"},
      {"short code line", kCodeLine, "1 2", "", 10,
       "\n-----------------error------------\nthe zone grid zonegrid_soilmodel.asc holds the code 5 (first in "
       "row 2, column 5), but the code line of the subbasin parameters of unsatzon_model (in model.ctl.intern) "
       "ends with the code 2; expected the codes up to the largest code 5 of the zone grid" + group},
      {"unknown code", kCodeLine, "1 4 5", "", 10,
       "error! there is no code 4 (from model.ctl.intern) for a subbasin in unsatzon_model: the zone grid "
       "zonegrid_soilmodel.asc holds no such code"},
      {"code above the largest", kCodeLine, "1 6", "", 10, "error! there is no code 6"},
      {"unreadable code", kCodeLine, "1 2 five", "", 10,
       "\n-----------------error------------\nerror reading code[2] for unsatzon_model" + group},
      {"unreadable kelsqi", kKelsqi, "1 x 1", "", 10,
       "\n-----------------error------------\nerror reading kelsqi[2] for unsatzon_model" + group},
      {"kelsqlat 0", kKelsqlat, "0.5 0 0.5", "", 10, "kelsqlat[2] for unsatzon_model is 0, which has no reciprocal"},
      {"short kelsqd line", kKelsqd, "2 2 # kelsqd", "", 10,
       "assigned!\nthe kelsqd line of model.ctl, \"2 2 # kelsqd\", starts with 2 numbers; expected 3, one for "
       "each subbasin code of the code line"},
      {"value", kKsatClay, "none", "", 17, "error in control file,  k_sat. for clay  ; unsatzon_modelnot found!"},
      {"storage name", kStorage, std::string(998, 's'), "", 17,
       "error in control file, name of the storage content file ; unsatzon_modelnot found!"},
      {"grid name", kFirstGrid + 6, std::string(2401, 'g'), "", 17,
       "error in control file, name of the Theta_stacks in ; unsatzon_modelnot found!"},
      {"tuning", -1, "", "[unsatzon_tuning]\nmax_iterations = many\n", 17,
       "error in control file, max_iterations of [unsatzon_tuning] ; unsatzon_modelnot found!"},
      {"ArcVeg", -1, "", "[ArcVegIntegration]\n0\nx.stk\n0\n", 1100,
       "ArcVeg integration is only available if heat_transfer is switched on. "},
      {"lake without ponding", -1, "", lake, 215,
       "\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
       "[lake_model].\npond_use must be set in unsatzon_model\nfor using the [lake_model]\n\n"
       "=======================================\n"},
      {"lake method", kPond, "1", "[lake_model]\n1\n3\n", 215,
       "Allowed values for lake-ini-method are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"},
      {"lake section", kPond, "1", "", 17, "error in control file, [lake_model]; (EOF)not found!"},
      {"layered snow without heat transfer", -1, "", "[lake_model]\n0\n[LayeredSnowModel]\n1\n", 1041,
       "\n-----------------\n Error in model configuration: when using [LayeredSnowModel], [heat_transfer] must be "
       "used as well.\n"},
      {"control-point file", kFirstControlFile, "nowhere/qbottom.txt", "[lake_model]\n0\n", 62,
       "error opening file for bottom flux (single point) \n-> check disk space or user rights"},
  };
  // The cases that switch ponding on need this grid; without it they could stop at a required grid
  // instead of at the lake section.
  Put("max_ponding_storage", 0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = Lines();
    // The valid point has to be set before the line of the case is put in: the row and column
    // cases replace this same line and would otherwise be overwritten.
    lines[kControlPoint] = "1 2";
    if (c.line >= 0) lines[c.line] = c.value;
    if (c.line == kFirstControlFile) lines[kControlPoint] = "2 2";
    WriteControl(lines, c.more);
    EXPECT_EQ(Construct(), c.code);
    const std::string console = Console();
    const size_t at = console.find(c.message);
    ASSERT_NE(at, std::string::npos) << console;
    // Nothing is written after the entry (the last one of the diagnostics file), and no grid of the
    // module is left in the grid list.
    EXPECT_EQ(lastLevel(), (c.code == 215 || c.code == 1041) && c.line < 0 ? 1 : 0);
    // The file collects the entries of all cases so far. The search therefore begins at the last
    // entry, so that a similar message of an earlier case cannot satisfy it, and it takes the
    // first line of the message only.
    const std::string file = ReadFile("m.xml");
    EXPECT_NE(file.find(c.message.substr(0, c.message.find('\n')), file.rfind("<line level=")), std::string::npos)
        << c.message;
    EXPECT_EQ(Entry("theta"), 0);
    EXPECT_EQ(Entry("directflow"), 0);
  }

  // A required grid that is missing.
  Hide("soil_types");
  WriteControl(Lines());
  EXPECT_EQ(Construct(), 33);
  EXPECT_NE(Console().find("soil_types not found in memory"), std::string::npos) << Console();
  EXPECT_EQ(Entry("theta"), 0);
}

// Values are assigned to the sorted codes of the zone grid, whatever codes the control line names.
// A code left out takes the values of the next smaller code given, or those of the first one given
// if there is no smaller one. The cases trace this with one, two and three codes.
TEST_F(UnsatzoneTest, ParameterBlockGivesEachSubbasinItsValues) {
  struct Case {
    const char* codes;
    const char* kelsqd;
    const char* kelsqlat;
    const char* ones;  // the other four lines
    std::vector<double> expectedKelsqd;  // positions 1..3 (codes 1, 2, 5), minutes
    std::vector<double> expectedKelsqlat;
  };
  // kelsqd is multiplied by 60 and has a lower limit of 0.06: 2 becomes 120, while 0.0005 (0.03
  // after scaling) and 0 both become 0.06. kelsqlat is stored as its reciprocal, so 4 becomes 0.25
  // and 0.5 becomes 2, while -1 stands for 0. With the codes "1 5", position 2 belongs to the
  // omitted code 2 and repeats the 120 and 0.25 of code 1.
  const Case cases[] = {
      {"1 2 5", "2 0.0005 3", "4 -1 0.5", "1 1 1", {120, 0.06, 180}, {0.25, 0, 2}},
      {"1 5", "2 3", "4 -1", "1 1", {120, 120, 180}, {0.25, 0.25, 0}},
      // The second-smallest code first: the first values belong to the smallest code as well.
      {"2 5", "0 3", "-1 4", "1 1", {0.06, 0.06, 180}, {0, 0, 0.25}},
      {"5", "1", "2", "1", {60, 60, 60}, {0.5, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    std::vector<std::string> lines = Lines();
    lines[kCodeLine] = c.codes;
    lines[kKelsqd] = c.kelsqd;
    lines[kKelsqlat] = c.kelsqlat;
    // The parameter block has six lines from kKelsqd on. The offsets 0 and 3 are kelsqd and
    // kelsqlat, set above; the other four need as many numbers as the code line has codes,
    // otherwise the section is refused.
    for (int l : {1, 2, 4, 5}) lines[kKelsqd + l] = c.ones;
    WriteControl(lines);
    ASSERT_EQ(Construct(), 0) << Console();
    // Position 0 is a placeholder, here and in subbasin_codes, so the comparison starts at 1.
    // GetKelsqd hands out the start of the whole vector, placeholder included, and its callers
    // have to index from 1 as well.
    EXPECT_EQ(std::vector<double>(model_->kelsqd.begin() + 1, model_->kelsqd.end()), c.expectedKelsqd);
    EXPECT_EQ(std::vector<double>(model_->kelsqlat.begin() + 1, model_->kelsqlat.end()), c.expectedKelsqlat);
    EXPECT_EQ(model_->subbasin_codes, (std::vector<double>{0, 1, 2, 5}));
    EXPECT_EQ(model_->GetKelsqd(), model_->kelsqd.data());
    EXPECT_EQ(model_->kelsqi[3], 60);
    model_->FinishModel(false);
  }
}

TEST_F(UnsatzoneTest, OptionalSectionsKeepTheirDefaultsUnlessGiven) {
  struct Case {
    const char* what;
    std::string more;
    double maxError;
    double maxIterations;
    int heatTransfer;
  };
  // An empty line ends the tuning section, also when it consists of a lone carriage return: the
  // second max_error = 1 lies behind it and must have no effect. A new tag ends the section too,
  // which leaves max_iterations at 100 in the fourth case. A 0 as the first line of
  // [heat_transfer] stops the reading there, so the unreadable line after it does no harm.
  const Case cases[] = {
      {"none", "", 1e-5, 100, 0},
      {"tuning with CRLF", "[unsatzon_tuning]\r\nmax_error = 1e-4\r\nmax_iterations=40\r\n\r\nmax_error = 1\r\n",
       1e-4, 40, 0},
      {"tuning with LF", "[unsatzon_tuning]\nmax_error = 1e-4\nmax_iterations=40\n\nmax_error = 1\n", 1e-4, 40, 0},
      {"tuning ends at a tag", "[unsatzon_tuning]\n  max_error = 1e-3\n[x]\nmax_iterations = 3\n", 1e-3, 100, 0},
      {"heat transfer off", "[heat_transfer]\n0\nnot read\n", 1e-5, 100, 0},
      {"layered snow off", "[LayeredSnowModel]\n0\n", 1e-5, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteControl(Lines(), c.more);
    ASSERT_EQ(Construct(), 0) << Console();
    EXPECT_EQ(model_->max_error, c.maxError);
    EXPECT_EQ(model_->max_iterations, c.maxIterations);
    EXPECT_EQ(model_->heat_transfer, c.heatTransfer);
    EXPECT_EQ(model_->dTModFactor, 1.22);
    EXPECT_EQ(model_->ksat_permafrost, 1e-9);
    EXPECT_EQ(model_->feature_tags, "");
    EXPECT_EQ(Entry("Soil_Temperature_Stack"), 0);
    // Without "flow_times" one INFO entry; without "lake_codes" one more.
    EXPECT_NE(Console().find("Warning! There was no flow travel time grid"), std::string::npos);
    EXPECT_NE(Console().find("no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for "
                             "unsatzon_model."),
              std::string::npos);
    model_->FinishModel(false);
  }
}

TEST_F(UnsatzoneTest, IrrigationThresholdsFollowTheRetentionCurve) {
  // Cells (1,2), (1,3) loam with irrigation type 1, (1,4), (1,5) loam with type 2 (ETR/ETP), land use
  // HReduDry 0.3 m.
  Put("irrigation_codes", {N, 1, 1, 2, 2, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N});
  // Put last, so that lastEntry_ is the entry of this grid in the checks below. The value 0.7
  // differs from the 1.0 with which the model fills a grid of its own, so reuse and replacement
  // can be told apart.
  Put("ETR2ETP", 0.7);
  WriteControl(Lines());
  ASSERT_EQ(Construct(true), 0) << Console();
  // Closed-form van Genuchten (0.078, 0.43, alpha 3.6 1/m, n 1.56), tests/fixtures/unsatzone/reference.py.
  const double dry = 0.1632711583823836;   // 3.45 m
  const double wet = 0.4073889379118229;   // 0.1 m
  const double atHReduDry = soils_[1].ThetaFromSuction(2, 0.3, -1, -1);
  EXPECT_NEAR(Grid("SBLOW_grid")[1][2], dry, 1e-12);
  EXPECT_NEAR(Grid("SBHIGH_grid")[1][3], wet, 1e-12);
  EXPECT_NEAR(Grid("SBLOW_grid")[1][4], dry, 1e-12);
  EXPECT_EQ(Grid("SBHIGH_grid")[1][5], atHReduDry);
  // The content falls as the suction rises, so 0.3 m, which lies between 0.1 m and 3.45 m, must
  // give a value between the two thresholds. This catches a mix-up of the limits that the exact
  // comparison with the model's own function would not show.
  EXPECT_GT(atHReduDry, dry);
  EXPECT_LT(atHReduDry, wet);
  EXPECT_EQ(Grid("SBLOW_grid")[2][2], N);
  EXPECT_EQ(Grid("SBHIGH_grid")[1][1], N);
  // The "ETR2ETP" of another module is used, not made again.
  EXPECT_EQ(model_->OwnGridOf("ETR2ETP"), Grid("ETR2ETP"));
  EXPECT_EQ(Grid("ETR2ETP")[2][2], 0.7);
  EXPECT_EQ(Entry("ETR2ETP"), lastEntry_);
  EXPECT_EQ(model_->feature_tags, "+ir,");
  // FinishModel releases what the model made itself. A grid that it found in the list belongs to
  // another module, so entry and values have to outlast it.
  model_->FinishModel(false);
  EXPECT_EQ(Entry("ETR2ETP"), lastEntry_);
  EXPECT_EQ(Grid("ETR2ETP")[2][2], 0.7);
}

TEST_F(UnsatzoneTest, LakeMethodTwoSaturatesLakeCellsAndLowersTheElevation) {
  // A lake code of 0 or more marks a lake cell: (1,2) with 1 and (1,3) with 0 are lakes, while
  // (4,2) with -1 and the nodata cells are not.
  Put("lake_codes", {N, 1, 0, N, N, N, N, N, N, N, N, N, N, N, N, N, -1, N, N, N});
  Put("max_ponding_storage", {0, 0.02, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    std::vector<std::string> lines = Lines();
    lines[kPond] = "1";
    WriteControl(lines, "[lake_model]\n1 on\n" + std::to_string(method) + "\n");
    // Method 2 changes the elevation and the slope in the grids of the list, and FinishModel does
    // not restore them. They are set anew in each pass, so that the expected values do not depend
    // on the pass before.
    Grid("[elevation_model]")[1][2] = 500;
    Grid("[elevation_model]")[1][3] = 500;
    Grid("slope_angle")[1][2] = 30;
    ASSERT_EQ(Construct(), 0) << Console();
    double*** theta = model_->OwnStackOf("theta");
    EXPECT_EQ(Grid("groundwater_distance")[1][2], 0);
    EXPECT_EQ(Grid("groundwater_level")[1][3], 1);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(theta[1][2][k], 0.43) << k;
    EXPECT_EQ(theta[1][2][6], 0.43);  // the lowest layer keeps its (saturated) start content
    EXPECT_EQ(Grid("groundwater_level")[2][2], 3);  // no lake: the computed start
    EXPECT_EQ(Grid("groundwater_level")[4][2], 3);  // lake code below 0
    // Method 2 lowers the elevation by the ponding depth and flattens the slope.
    EXPECT_DOUBLE_EQ(Grid("[elevation_model]")[1][2], method == 2 ? 500 - 0.02 : 500);
    EXPECT_DOUBLE_EQ(Grid("[elevation_model]")[1][3], method == 2 ? 500 - 0.5 : 500);
    EXPECT_EQ(Grid("slope_angle")[1][2], method == 2 ? 0 : 30);
    EXPECT_EQ(Grid("[elevation_model]")[2][2], 500);
    model_->FinishModel(false);
    // The next construction scales the ponding grid again.
    for (int c = 1; c <= kCols; ++c) Grid("max_ponding_storage")[1][c] /= 1000;
  }
  // In response-unit mode the lake switch is read and forced off.
  context_.domain.responseUnitMode = 1;
  Put("HydrologicResponseUnits", 1);
  Put("MasterHydrologicResponseUnits", 1);
  std::vector<std::string> lines = Lines();
  lines[kPond] = "1";
  // Lake method 7 is outside the allowed 1 and 2. That construction still succeeds shows that the
  // method is not applied once the switch is forced off.
  WriteControl(lines, "[lake_model]\n1 on\n7\n");
  ASSERT_EQ(Construct(), 0) << Console();
  EXPECT_EQ(model_->lake_use, 0);
}

TEST_F(UnsatzoneTest, DrainsBelowTheProfileLieInTheLowestLayerWithOneWarning) {
  // The loam profile is 6 x 0.2 m = 1.2 m deep. The drain at 0.5 m in (1,2) lies in layer 3, while
  // those at 3 m in (1,3) and (1,4) lie below the profile and are put into layer 6. These two
  // cells give the count in the warning.
  Put("drainage_depth", {0, 0.5, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Put("drainage_distance", 10);
  std::vector<std::string> lines = Lines();
  lines[kDrain] = "1";
  WriteControl(lines);
  ASSERT_EQ(Construct(), 0) << Console();
  EXPECT_EQ(Grid("drainage_level")[1][2], 3);
  EXPECT_EQ(Grid("drainage_level")[1][3], 6);
  EXPECT_EQ(Grid("drainage_level")[1][4], 6);
  const std::string console = Console();
  const size_t warning = console.find("2 cells of this process have a drainage_depth below the soil profile");
  EXPECT_NE(warning, std::string::npos) << console;
  // Searching on from just behind the first hit shows that the warning is given once with a count,
  // not once for each cell.
  EXPECT_EQ(console.find("2 cells of", warning + 1), std::string::npos);
}

// There are two ways to be off: a 0 as the switch of the section, and a switch of 1 while the
// context asks for routing only. In both the flow control becomes 0 and the control file is
// closed. The operations have to cope with a model that has no grids or tables, so the getters
// return null, 0 or false.
TEST_F(UnsatzoneTest, SwitchedOffModuleReadsNothingMoreAndItsOperationsDoNothing) {
  struct Case {
    const char* head;
    bool routingOnly;
  };
  for (const Case& c : {Case{"0\n60\n", false}, Case{"1\n60\n2\n", true}}) {
    SCOPED_TRACE(c.head);
    WriteFile("model.ctl.intern", std::string("[unsatzon_model]\n") + c.head);
    context_.routingOnly = c.routingOnly;
    ASSERT_EQ(Construct(), 0) << Console();
    unsatzonmodellklasse& m = *model_;
    EXPECT_EQ(m.GetFlowControl(), 0);
    EXPECT_EQ(m.controlFile, nullptr);
    // Clears what construction wrote, so that the check of an empty console after the calls covers
    // these operations alone.
    console_.str("");
    m.CalcDrainableStorage();
    m.SetDumpOptions(true, true, false, 0);
    EXPECT_FALSE(m.IsHeatTransferActive());
    EXPECT_FALSE(m.IsLayeredSnowActive());
    EXPECT_EQ(m.GetSnowLayerProperties(), nullptr);
    EXPECT_EQ(m.GetFreshSnowTemperatureOffset(), 0);
    EXPECT_EQ(m.GetStorageFileName(), "");
    EXPECT_EQ(m.GetReadGridFlag(), 0);
    EXPECT_EQ(m.GetQg(), nullptr);
    EXPECT_EQ(m.GetQBb(), nullptr);
    EXPECT_EQ(m.GetKelsqd(), nullptr);
    EXPECT_EQ(m.GetKelsqi(), nullptr);
    EXPECT_EQ(m.GetRiverflowTable(), nullptr);
    // Starts at -1, so that the 0 checked below must have been written by InitTracers and is not a
    // leftover.
    int32_t status = -1;
    m.InitTracers(status, 2, nullptr, nullptr, 200);
    EXPECT_EQ(status, 0);
    m.prepareMPIReinfiltration();
    m.ApplyExternalGWTable(60);
    m.BeginStep(ModelDate{2001, 3, 2, 1, 0}, 0);
    m.CalcSubStep(ModelDate{2001, 3, 2, 1, 0}, 1);
    m.RunoffConcentration(ModelDate{2001, 3, 2, 1, 0}, 0);
    m.ReadLakeModelSection("[lake_model]");
    m.FlushBuffers();
    EXPECT_EQ(console_.str(), "");
    EXPECT_EQ(Entry("theta"), 0);
  }
  WriteFile("model.ctl.intern", "[other]\n1\n60\n");
  context_.routingOnly = false;
  EXPECT_EQ(Construct(), 17);
  EXPECT_NE(Console().find("error in control file, [unsatzon_model]; (EOF)not found!"), std::string::npos);
}

}  // namespace

namespace {

// Runs in three stages: a computed start writes its state, a second model reads it back, and a
// third is refused because one stack has four levels. The files have to be written before
// FinishModel, which releases the grids and stacks behind the pointers used here.
TEST_F(UnsatzoneTest, ReadStartTakesTheStateFilesInReadOrderAndRefusesAStackOfOtherLevels) {
  // A computed start writes the files that the read start takes.
  WriteControl(Lines());
  ASSERT_EQ(Construct(), 0) << Console();
  double*** heads = model_->OwnStackOf("geodetic_heads");
  // Level 0 is the surface at 500 m, and level k the lower edge of layer k. At (2,2) six loam
  // layers of 0.2 m lead down to 498.8; at (3,3) three layers of 0.1 m and one of 0.3 m lead to
  // 499.4.
  EXPECT_EQ(heads[2][2][0], 500);
  EXPECT_DOUBLE_EQ(heads[2][2][6], 500 - 6 * 0.2);
  EXPECT_DOUBLE_EQ(heads[3][3][4], 500 - 3 * 0.1 - 0.3);
  EXPECT_EQ(heads[1][1][3], N);
  double*** theta = model_->OwnStackOf("theta");
  // This value and the -0.7 below are not what a computed start gives, so finding them again shows
  // that the second model took the files.
  theta[2][2][3] = 0.25;
  model_->WriteStack("theta.stk", theta, 6, true, false, false);
  model_->WriteStack("heads.stk", heads, 6, true, false, false);
  double** distance = model_->OwnGridOf("groundwater_distance");
  distance[2][2] = -0.7;
  model_->WriteGrid("distance.asc", distance, true, false, false);
  model_->WriteGrid("zero.asc", model_->OwnGridOf("baseflow"), true, false, false);
  double*** short_stack = model_->matrix_3d(1, kRows, 1, kCols, 4, kRows);
  model_->WriteStack("short.stk", short_stack, 4, true, false, false);
  // This stack was allocated by the test and is not in the grid list, so it has to be released
  // here with the same row bounds.
  model_->free_matrix_3d(short_stack, 1, kRows);
  model_->FinishModel(false);

  std::vector<std::string> lines = Lines();
  ReadStartFromWrittenFiles(lines);
  const auto name = [&](int pair, const std::string& file) { lines[kFirstGrid + 2 * pair] = file; };
  WriteControl(lines);
  const int firstFree = Entry("theta");
  ASSERT_EQ(firstFree, 0);
  ASSERT_EQ(Construct(), 0) << Console();
  EXPECT_EQ(model_->OwnStackOf("theta")[2][2][3], 0.25);
  EXPECT_EQ(model_->OwnGridOf("groundwater_distance")[2][2], -0.7);
  EXPECT_EQ(model_->GetReadGridFlag(), 1);
  // Read order: the stacks first, then the groundwater grids.
  EXPECT_EQ(Entry("geodetic_heads"), Entry("theta") + 1);
  EXPECT_EQ(Entry("hydraulic_heads"), Entry("theta") + 2);
  EXPECT_EQ(Entry("groundwater_distance"), Entry("theta") + 3);
  EXPECT_EQ(Entry("baseflow"), Entry("theta") + 6);
  model_->FinishModel(false);

  name(3, "short.stk");
  WriteControl(lines);
  EXPECT_EQ(Construct(), 13);
  EXPECT_NE(Console().find("wrong number of levels in stack short.stk (there are 4 level, it must be 6"),
            std::string::npos)
      << Console();
  EXPECT_EQ(Entry("theta"), 0);
}

// A restart reads the soil and the groundwater table of a lake cell as the lake left them (here drained
// from below): the lake set-up saturates the cells of a start only, so that a split run equals the
// unbroken one.
TEST_F(UnsatzoneTest, ReadStartKeepsTheLakeCellsAsRead) {
  Put("lake_codes", {N, 1, 0, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N});
  Put("max_ponding_storage", {0, 0.02, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<std::string> lines = Lines();
  lines[kPond] = "1";
  // The first run has the lake switched off, so its start state is not saturated by the lake
  // set-up. The values changed below are then what the read start has to keep.
  WriteControl(lines, "[lake_model]\n0 off\n");
  ASSERT_EQ(Construct(), 0) << Console();
  double*** theta = model_->OwnStackOf("theta");
  double*** heads = model_->OwnStackOf("geodetic_heads");
  theta[1][2][3] = 0.25;
  model_->WriteStack("theta.stk", theta, 6, true, false, false);
  model_->WriteStack("heads.stk", heads, 6, true, false, false);
  double** distance = model_->OwnGridOf("groundwater_distance");
  distance[1][2] = -0.7;
  model_->WriteGrid("distance.asc", distance, true, false, false);
  double** spare = model_->OwnGridOf("baseflow");
  // The zero file has to be written before the 20 is set, because the baseflow grid serves as the
  // source of both files.
  model_->WriteGrid("zero.asc", spare, true, false, false);
  spare[1][2] = 20;  // mm of lake water, above the threshold of method 1
  model_->WriteGrid("pond.asc", spare, true, false, false);
  model_->FinishModel(false);
  // Takes back the conversion to mm made by the first construction, since the second one converts
  // the same grid again.
  for (int c = 1; c <= kCols; ++c) Grid("max_ponding_storage")[1][c] /= 1000;

  ReadStartFromWrittenFiles(lines);
  const auto name = [&](int pair, const std::string& file) { lines[kFirstGrid + 2 * pair] = file; };
  name(19, "pond.asc");
  WriteControl(lines, "[lake_model]\n1 on\n1\n");
  ASSERT_EQ(Construct(), 0) << Console();
  ASSERT_EQ(model_->lake_use, 1);
  EXPECT_EQ(model_->OwnGridOf("ponding_storage")[1][2], 20);
  EXPECT_EQ(model_->OwnStackOf("theta")[1][2][3], 0.25);
  EXPECT_EQ(model_->OwnGridOf("groundwater_distance")[1][2], -0.7);
  // The 0 comes from the zero file. On a computed start the lake set-up would put the level of
  // this cell to 1, the distance to 0 and the water content to saturation.
  EXPECT_EQ(model_->OwnGridOf("groundwater_level")[1][2], 0);
  model_->FinishModel(false);
}

// The computed start of the two soils with ini_gw_level 3 (tests/fixtures/soil_column/reference.py):
// layers 1 and 2 in equilibrium with a table at the top of layer 3, the rest saturated.
TEST_F(UnsatzoneTest, ComputedStartIsInEquilibriumWithTheTableTheSearchFinds) {
  std::vector<std::string> lines = Lines();
  lines[kControlPoint] = "2 3";
  WriteControl(lines);
  ASSERT_EQ(Construct(), 0) << Console();
  double*** theta = model_->OwnStackOf("theta");
  double*** heads = model_->OwnStackOf("geodetic_heads");
  double*** hydraulic = model_->OwnStackOf("hydraulic_heads");
  struct Cell {
    int r, c;
    std::vector<double> theta;  // levels 1..6
    double table;               // m below the surface
  };
  // The suction of a layer is the height of its middle above the table. In loam with the table at
  // 0.4 m, the middles at 0.1 m and 0.3 m have suctions of 0.3 m and 0.1 m, which gives 0.3464 and
  // 0.4074. In the sand the layers are 0.1 m thick and the table lies at 0.2 m, so the suctions
  // are 0.15 m and 0.05 m.
  const Cell cells[] = {{2, 2, {0.3464362929380742, 0.4073889379118229, 0.43, 0.43, 0.43, 0.43}, 0.4},
                        {3, 3, {0.13691492346861708, 0.33766591568225407, 0.41, 0.43, 0.43, 0.43}, 0.2}};
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.r);
    for (int k = 1; k <= 6; ++k) EXPECT_NEAR(theta[cell.r][cell.c][k], cell.theta[k - 1], 1e-12) << k;
    EXPECT_EQ(theta[cell.r][cell.c][0], cell.r == 2 ? 0.43 : 0.41);
    // Equilibrium means that no head difference drives a flow: the layers above the table share
    // the head of the table itself, 499.6 at (2,2) and 499.8 at (3,3).
    for (int k = 1; k <= 2; ++k) EXPECT_NEAR(hydraulic[cell.r][cell.c][k], 500 - cell.table, 1e-12) << k;
    EXPECT_EQ(hydraulic[cell.r][cell.c][0], 500);
    EXPECT_EQ(Grid("groundwater_level")[cell.r][cell.c], 3);
    EXPECT_NEAR(Grid("groundwater_distance")[cell.r][cell.c], -cell.table, 1e-12);
    // The distance is counted from the surface and is negative downwards. The table lies on the
    // lower edge of layer 2, which is why heads at level 2 and at level 0 give it exactly.
    EXPECT_EQ(Grid("groundwater_distance")[cell.r][cell.c], heads[cell.r][cell.c][2] - heads[cell.r][cell.c][0]);
    EXPECT_EQ(Grid("Theta_in_GWLEVEL")[cell.r][cell.c], theta[cell.r][cell.c][2]);
  }
  EXPECT_EQ(theta[1][1][1], N);
  EXPECT_EQ(hydraulic[1][1][3], N);
  EXPECT_EQ(Grid("groundwater_level")[1][1], N);
  EXPECT_EQ(Grid("groundwater_distance")[4][5], N);
  EXPECT_EQ(Grid("Theta_in_GWLEVEL")[4][5], N);
  // The soil water at model start: the control cell (loam) and the means over the 18 cells.
  const std::string log = ReadFile("modell_0.log");
  // The sum of content times thickness for loam: 0.2 m x (0.346436 + 0.407389 + 4 x 0.43) =
  // 0.494765 m, or 494.765 mm.
  EXPECT_NE(log.find("soil water content (for control point r=2 c=3) at model-start: 494.765046 mm\n"),
            std::string::npos)
      << log;
  // The sand column holds 0.1 x (0.136915 + 0.337666 + 0.41) + 0.9 x 0.43 = 0.475458 m. With nine
  // cells of each soil the mean is (0.494765 + 0.475458) / 2 = 0.485112. Without a glacier grid
  // the whole amount counts as unglacierized.
  EXPECT_NE(log.find("mean soil water content for all cells at model-start: 0.485112 m^3/m^2\n"
                     "mean soil water content for unglacierized or only partly unglacierized cells at model-start: "
                     "0.485112 m^3/m^2\n"
                     "mean soil water content for partly or completely glacierized cells at model-start: 0.000000 "
                     "m^3/m^2\n"),
            std::string::npos)
      << log;
}

// A computed start holds the groundwater level, its water content and the slope's tangent over the
// row extents of the basin alone (the corner cells (1,1) and (4,5) lie outside them): the start, the
// soil columns and the output read and write no other cell; so does the exchange with the groundwater
// below, which the lakes read at their cells. The groundwater distance, which process 0 gathers whole
// and the neighbours exchange, keeps whole rows.
TEST_F(UnsatzoneTest, ComputedStartHoldsTheGroundwaterLevelsOverTheRowExtents) {
  // Row 1 now begins at column 2 and row 4 ends at column 4, which leaves out the two corner
  // cells. The extents have to be set before construction, when the grids are allocated.
  extents_[1] = {2, kCols};
  extents_[4] = {1, kCols - 1};
  WriteControl(Lines());
  ASSERT_EQ(Construct(), 0) << Console();
  const struct {
    const char* name;
    bool extents;
  } grids[] = {{"groundwater_level", true},
               {"Theta_in_GWLEVEL", true},
               {"tangens_beta", true},
               {"q_downext", true},
               {"groundwater_distance", false},
               {"baseflow", false}};
  for (const auto& g : grids) {
    ASSERT_NE(Grid(g.name), nullptr) << g.name;
    EXPECT_EQ(memory_handling::IsExtentGrid(Grid(g.name)), g.extents) << g.name;
  }
  double*** theta = model_->OwnStackOf("theta");
  for (int r = 1; r <= kRows; ++r) {
    for (int c = extents_[r].firstCol; c <= extents_[r].lastCol; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_EQ(Grid("groundwater_level")[r][c], 3);
      EXPECT_EQ(Grid("Theta_in_GWLEVEL")[r][c], theta[r][c][2]);
      EXPECT_EQ(Grid("tangens_beta")[r][c], 30 * 3.141592653 / 180);
    }
  }
  // The soil stacks hold cells over the row extents alone; the cells outside them share one cell per
  // row, nodata in every layer, which the written stack shows at the corners.
  const int n = model_->n_soil_layers;
  for (const char* id : {"theta", "geodetic_heads", "hydraulic_heads"}) {
    SCOPED_TRACE(id);
    double*** stack = model_->OwnStackOf(id);
    EXPECT_TRUE(memory_handling::IsExtentStack(stack));
    // Cells outside the extents are reached through this accessor, which also covers the cells
    // shared by a row. The loop below visits the full rectangle and so cannot index the stack
    // directly.
    const StackCells cells(stack);
    model_->WriteStack(std::string(id) + ".stk", stack, n, false, true, false);
    // ReadStack allocates the stack and returns its number of layers. It comes back as a full
    // rectangle, so the corners can be read by plain indexing, and the test has to release it at
    // the end of each pass.
    double*** read = nullptr;
    ASSERT_EQ(model_->ReadStack(std::string(id) + ".stk", read, false), n);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const bool inside = c >= extents_[r].firstCol && c <= extents_[r].lastCol;
        for (int k = 0; k <= n; ++k) {
          if (!inside && k >= 1) {
            EXPECT_EQ(cells(r, c)[k], N) << r << "," << c << "," << k;
          }
          EXPECT_EQ(read[r][c][k], cells(r, c)[k]) << r << "," << c << "," << k;
        }
      }
    }
    model_->free_matrix_3d(read, 1, kRows);
  }
}

TEST_F(UnsatzoneTest, IniGwLevelOutsideTheProfileIsClampedAndZeroRefused) {
  std::vector<std::string> lines = Lines();
  // The layer from the formula is clamped to 5, which puts the table at the lower edge of layer 5.
  // The middle of that layer lies 0.1 m above it, hence the same 0.4074 as for a suction of 0.1 m
  // in the irrigation test.
  lines[6] = "1";  // floor(5 / 1) + 1 = 6: the table would lie below the profile
  WriteControl(lines);
  ASSERT_EQ(Construct(), 0) << Console();
  EXPECT_EQ(Grid("groundwater_level")[2][2], 0);  // only the lowest layer saturated
  EXPECT_NEAR(model_->OwnStackOf("theta")[2][2][5], 0.4073889379118229, 1e-12);
  const std::string console = Console();
  const size_t warning = console.find("cells of this process in unsatzon_model get from ini_gw_level a groundwater "
                                      "layer outside the layers 1..5");
  EXPECT_NE(warning, std::string::npos) << console;
  const size_t once = console.find("ini_gw_level a groundwater");
  EXPECT_EQ(console.find("ini_gw_level a groundwater", once + 1), std::string::npos) << console;
  model_->FinishModel(false);
  // The value is a divisor in the formula for the layer, so 0 and negative numbers are refused
  // instead of being clamped.
  for (const char* bad : {"0", "-2"}) {
    lines[6] = bad;
    WriteControl(lines);
    EXPECT_EQ(Construct(), 17) << bad;
    EXPECT_NE(Console().find(" ini_gw_level  "), std::string::npos) << Console();
  }
}

TEST_F(UnsatzoneTest, ReadStartOfAComputedStartIsTheSameState) {
  WriteControl(Lines());
  ASSERT_EQ(Construct(), 0) << Console();
  const char* stacks[] = {"theta", "geodetic_heads", "hydraulic_heads"};
  const char* grids[] = {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow"};
  // Holds the values in the order of the loops, row, column and then level. The comparison after
  // the second start runs through them with a single counter and depends on the same order.
  std::map<std::string, std::vector<double>> computed;
  for (const char* id : stacks) {
    model_->WriteStack(std::string(id) + ".stk", model_->OwnStackOf(id), 6, false, true, false);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int k = 0; k <= 6; ++k) computed[id].push_back(model_->OwnStackOf(id)[r][c][k]);
  }
  for (const char* id : grids) {
    model_->WriteGrid(std::string(id) + ".grd", model_->OwnGridOf(id), false, true, false);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) computed[id].push_back(model_->OwnGridOf(id)[r][c]);
  }
  model_->FinishModel(false);
  std::vector<std::string> lines = Lines();
  lines[kReadGrid] = "1";
  const auto name = [&](int pair, const std::string& file) { lines[kFirstGrid + 2 * pair] = file; };
  name(3, "theta.stk");
  name(4, "hydraulic_heads.stk");
  name(5, "geodetic_heads.stk");
  name(7, "groundwater_distance.grd");
  name(8, "Theta_in_GWLEVEL.grd");
  name(10, "groundwater_level.grd");
  name(16, "baseflow.grd");
  WriteControl(lines);
  ASSERT_EQ(Construct(), 0) << Console();
  for (const char* id : stacks) {
    size_t i = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int k = 0; k <= 6; ++k) {
          // Level 0 of a stack file is not a layer: only valid cells' layers are compared.
          if (k == 0 || computed[id][i] == N) {
            // The counter has to advance for skipped values too; otherwise each later comparison
            // would be made with the value of another cell or layer.
            ++i;
            continue;
          }
          EXPECT_EQ(model_->OwnStackOf(id)[r][c][k], computed[id][i++]) << id << " " << r << " " << c << " " << k;
        }
  }
  for (const char* id : grids) {
    size_t i = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) EXPECT_EQ(model_->OwnGridOf(id)[r][c], computed[id][i++]) << id;
  }
}

TEST_F(UnsatzoneTest, HeatTransferWritesTheLowerBoundaryTemperatureOfItsProcess) {
  WriteControl(Lines(), kHeatTransfer);
  Put("temperature", 5);
  ASSERT_EQ(Construct(), 0) << Console();
  // The base value is lowered with the elevation: 12.5 - 0.006 x 500 = 9.5.
  EXPECT_DOUBLE_EQ(Grid("T_Lower_Boundary_Condition")[2][2], 12.5 - 0.006 * 500);
  EXPECT_EQ(Grid("T_Lower_Boundary_Condition")[1][1], N);
  EXPECT_TRUE(std::filesystem::exists("T_Lower_Boundary_Condition_000"));
}

// The stacks whose output codes keep no statistic show one grid beside them, 0 in the valid cells
// and nodata outside; a stack whose code keeps a period statistic has a grid of its own, into which
// the statistic's output copies the stack's first level, while the shared grid stays as it was.
TEST_F(UnsatzoneTest, StacksWithoutStatisticsShareTheGridBesideThem) {
  std::vector<std::string> lines = Lines();
  lines[kFirstGrid + 2 * 3 + 1] = "10";  // theta: its sum over the run
  WriteControl(lines, kHeatTransfer);
  Put("temperature", 5);
  ASSERT_EQ(Construct(), 0) << Console();
  double** shared = Grid("geodetic_heads");
  for (const char* identifier : {"hydraulic_heads", "Soil_Temperature_Stack", "Soil_SE_Stack"}) {
    EXPECT_EQ(Grid(identifier), shared) << identifier;
  }
  double** own = Grid("theta");
  // If both were the same grid, the copy made by the output below would also change the grid shown
  // beside the other stacks.
  ASSERT_NE(own, shared);
  double*** theta = model_->OwnStackOf("theta");
  GridFileObject& files = *model_;
  ASSERT_EQ(ThrownCode(console_, [&] { files.OutputGrid(Entry("theta"), 1, false); }), 0) << Console();
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const bool valid = !((r == 1 && c == 1) || (r == kRows && c == kCols));
      SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
      EXPECT_EQ(shared[r][c], valid ? 0 : N);
      if (valid) {
        EXPECT_EQ(own[r][c], theta[r][c][1]);
      }
    }
  }
  // The model fills these grids with 0 in valid cells. A content above 0 shows that the equality
  // checked above comes from the copy and not from two zeros.
  EXPECT_GT(theta[2][2][1], 0);
  // The end of the run releases the shared grid once with the stacks.
  model_->FinishModel(false);
  EXPECT_EQ(Entry("geodetic_heads"), 0);
  EXPECT_EQ(Entry("theta"), 0);
}

TEST_F(UnsatzoneTest, HeatStepsMustLastWholeSecondsUpToTheLongest) {
  struct Case {
    const char* what;
    const char* steps;  // shortest and longest
    const char* key;
  } cases[] = {{"shortest 0", "\n0\n1800\n", " dTModShortestStep "},
               {"shortest below a second", "\n0.5\n1800\n", " dTModShortestStep "},
               {"shortest above longest", "\n600\n300\n", " dTModLongestStep "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = kHeatTransfer;
    // The line breaks on both sides keep the search from matching part of another number. The
    // replacements have the same line breaks, so the number of lines stays the same and the values
    // behind the two steps keep their positions.
    const size_t at = text.find("\n60\n1800\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen("\n60\n1800\n"), c.steps);
    WriteControl(Lines(), text);
    Put("temperature", 5);
    // Empties the console, so that the message found below belongs to this case.
    console_.str("");
    EXPECT_EQ(Construct(), 17) << Console();
    EXPECT_NE(Console().find("section [heat_transfer]: the value of" + std::string(c.key)), std::string::npos)
        << Console();
    EXPECT_NE(Console().find("model.ctl.intern"), std::string::npos) << Console();
  }
}

TEST_F(UnsatzoneTest, ExcessIceDoublesTheLayersBetweenTheIceWedgeDepths) {
  WriteControl(Lines(), std::string(kHeatTransfer) + "\n[ArcVegIntegration]\n1\nout/excess.stk\n0\n");
  Put("temperature", 5);
  // Depths at (2,2) only; (2,3) takes them from its neighbour with half the lower depth.
  std::vector<double> upper(kRows * kCols, N);
  std::vector<double> lower(kRows * kCols, N);
  upper[6] = 0.3;
  lower[6] = 1.0;
  Put("IceWedgeUpperDepth", upper);
  Put("IceWedgeLowerDepth", lower);
  ASSERT_EQ(Construct(), 0) << Console();
  double*** ice = model_->OwnStackOf("ExcessIceFactor");
  double*** heads = model_->OwnStackOf("geodetic_heads");
  double*** theta = model_->OwnStackOf("theta");
  // Loam layers of 0.2 m: layer 1 above 0.3 m; layers 2 and 3 hold ice (depth 0.4 -> 0.6, 0.8 -> 1.0);
  // layer 4 reaches 1.2 >= 1.0.
  const double excess = 0.2 * 0.918 * 1000;
  EXPECT_EQ(ice[2][2][1], N);
  EXPECT_DOUBLE_EQ(ice[2][2][2], excess);
  EXPECT_DOUBLE_EQ(ice[2][2][3], excess);
  EXPECT_EQ(ice[2][2][4], N);
  EXPECT_DOUBLE_EQ(heads[2][2][3], 500 - 0.2 - 0.4 - 0.4);
  EXPECT_DOUBLE_EQ(heads[2][2][4], 500 - 0.2 - 0.4 - 0.4 - 0.2);
  // The water of the ice and that of the saturated soil are spread over the doubled thickness:
  // (0.1836 + 0.086) / 0.4 = 0.674.
  EXPECT_DOUBLE_EQ(theta[2][2][3], (excess / 1000 + 0.2 * 0.43) / 0.4);
  // The neighbour: lower depth 0.5: layer 2 holds ice (0.4 < 0.5), layer 3 not (0.8).
  EXPECT_DOUBLE_EQ(ice[2][3][2], excess);
  EXPECT_EQ(ice[2][3][3], N);
  // Far from the depths nothing is placed.
  EXPECT_EQ(ice[4][4][2], N);
  EXPECT_DOUBLE_EQ(heads[4][4][6], 500 - 3 * 0.1 - 3 * 0.3);
}

// The two glacier cells split the soil water into a free and a glacierized part, and the glacier
// table gets the fractions for each subbasin. The index is the position of the subbasin, so index
// 3 stands for code 5, and entry 0 belongs to none.
TEST_F(UnsatzoneTest, GlacierSummaryPerSubbasinAndTheGlacierizedSoilWater) {
  // A glacier fraction of 1 at (2,2) (subbasin 1) and 0.5 at (2,3) (subbasin 2), both loam.
  std::vector<double> fractions(kRows * kCols, 0);
  fractions[6] = 1.0;
  fractions[7] = 0.5;
  Put("ice_firn", fractions);
  WriteControl(Lines());
  ASSERT_EQ(Construct(), 0) << Console();
  const std::vector<glacier_subbasin_entry>& g = model_->glacierSubbasins;
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[1].glacierized, 1);
  EXPECT_EQ(g[1].glacier_fraction_sum, 1.0);
  EXPECT_EQ(g[1].free_fraction_sum, 4.0);  // five cells, one fully glacierized
  EXPECT_EQ(g[2].glacierized, 1);
  // Fractions are summed, not cells: subbasin 2 has four cells, one of them half covered, so 0.5
  // is glacierized and 3.5 are free.
  EXPECT_EQ(g[2].glacier_fraction_sum, 0.5);
  EXPECT_EQ(g[2].free_fraction_sum, 3.5);
  EXPECT_EQ(g[3].glacierized, 0);
  EXPECT_EQ(g[3].free_fraction_sum, 9.0);
  // reference.py's soil water: A = 7.5 loam + 9 sand columns, B = 1.5 saturated loam columns, 18 cells.
  const std::string log = ReadFile("modell_0.log");
  // Both parts are divided by all 18 cells and not by their own area, so they add up to the total:
  // (7.5 x 0.494765 + 9 x 0.475458) / 18 = 0.443881, and 1.5 x 1.2 x 0.43 / 18 = 0.043, together
  // 0.486881.
  EXPECT_NE(log.find("all cells at model-start: 0.486881 m^3/m^2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("partly unglacierized cells at model-start: 0.443881 m^3/m^2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("completely glacierized cells at model-start: 0.043000 m^3/m^2\n"), std::string::npos) << log;
}

}  // namespace

}  // namespace unsatzonmodellklasse_test
