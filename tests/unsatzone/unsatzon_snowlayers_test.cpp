// The unsaturated zone's layered snow on the 4 x 5 domain of the adapter's tests: the refused
// configurations with their entries and codes, the values of "[LayeredSnowModel]" and the defaults
// of the snow types, the created snow layer stacks (geometry on the soil surface, start values,
// other cells nodata), the snow layers' start temperatures of the first step, and the soil columns'
// sub-steps with snow layers: every cell's water closes, the snow model's storages follow the layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/statistics_registry_entry.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/unsat_tables.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace unsatzon_snowlayers_test {

namespace {

// Nodata marker. The tests expect it in cells outside the domain and also, inside the domain, in
// the thickness, density and temperature of snow layers that hold no snow.
constexpr double N = -9999;
constexpr int kRows = 4;
constexpr int kCols = 5;

using namespace unsat_section;

// Entries go one per line, so their order matters. The tests rely on two of the values as
// fallbacks for snow types: 1500 is expected as the dry density of a type that gives none, and
// 1e-10 as its KMinFrozenSoil.
const char* const kHeatTransfer =
    "[heat_transfer]\n1\n11 method\n0\n0\n12.5 dTModLowBoundBase\n-0.006\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n"
    "4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ncp/temper.txt\nout/temper_stat.txt 0\n"
    "out/temper.stk\n0\nout/thaw.asc\n0\nout/se.stk\n0\n";

// Builds the section from a replaceable block of values followed by the fixed output entries. A
// replacement must end with a newline, otherwise its last value runs into the first file name.
std::string SnowModel(const std::string& values = "1\n1 method\n0.5\n0.5\n-1.5 offset\n0.02 drainage\n0.08 holding\n"
                                                  "0.3 SE\n0.9 SE soil\n") {
  std::string text = "[LayeredSnowModel]\n" + values;
  // Each name becomes a file line and a "0" line, for example "out/swes_snow.stk" and "0". Only
  // "upper" gets the .asc ending, because it is a grid with one value per cell and not a stack.
  // ReadStart later writes its start files under these same names.
  for (const char* name : {"swes", "swel", "temper", "theta", "hhyd", "hgeo", "qu", "thick", "dens", "upper"})
    text += std::string("out/") + name + (std::string(name) == "upper" ? "_snow.asc\n0\n" : "_snow.stk\n0\n");
  return text;
}

// Three snow layers of 0.1, 0.2 and 0.3 m; no "DryDensity".
const char* const kSnowType1 =
    "1 snow MultipleHorizons { layers = 1 1 1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02 0.03 0.04; "
    "alpha = 1; Par_n = 2; thickness = 0.1 0.2 0.3; DryHeatCapacity = 2100; DryThermalConduct = 0.3; }\n";

// Fixture that owns everything the model is given: the domain grids from UnsatDomain, the tables,
// the registry and the captured console. A test writes a control file, calls Construct() and then
// looks at the model through Stack() and Grid().
class UnsatSnowLayersTest : public testing::Test, public UnsatDomain {
 public:
  UnsatSnowLayersTest() : UnsatDomain(kRows, kCols), dir_("unsatzon_snowlayers"), diag_(console_, "m.xml", 4) {
    // The control file names its files relative to the working directory, so both folders have to
    // exist before a model or a test writes to them.
    std::filesystem::create_directories("out");
    std::filesystem::create_directories("cp");
    // Both lists run row by row over the 4 x 5 cells, with nodata at the corners (1,1) and (4,5).
    // Cells (2,2), (2,3) and (2,4) have 1 in the second list, the loam that the sub-step test
    // counts on.
    PutSurface({N, 1, 1, 2, 2, 1, 1, 2, 2, 5, 1, 5, 5, 5, 5, 5, 5, 5, 5, N},
               {N, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, N});
    soils_.emplace_back(2);
    // Entry 0 is a header whose code holds the number of real entries, which start at index 1. The
    // snow type table is checked against the same convention, with types[0].code equal to 1 for
    // one type.
    soils_[0].code = 2;
    const char* texts[] = {kLoam, kSandOverLoam};
    for (int k = 1; k <= 2; ++k) {
      soils_.emplace_back(k);
      soil_table_entry::ReadNewFormat(soils_.back(), &diag_, texts[k - 1]);
    }
    AddMeadow(landuses_, &diag_);
    FillThreeZones(zoneTable_, zoneLookup_, 0.3, 0.2, 0.5);
    // Comes after both tables are filled, since a later emplace_back may move the entries in
    // memory.
    Connect(soils_, landuses_);
    // The air temperature of the whole domain. The expected snow temperatures of the first step
    // are computed from this -4.
    Put("temperature", -4);
  }

  // more ends the file when tail is empty.
  void WriteControl(const std::string& more, const std::string& tail = "\n[other]\n") {
    std::string text = "[unsatzon_model]\n1   # on\n60\n";
    for (const std::string& line : Lines()) text += line + "\n";
    text += "\n" + more + tail;
    WriteFile("model.ctl.intern", text);
  }

  // Returns the thrown code, or 0 when the constructor finishes. After a throw model_ keeps its
  // former value, because the assignment is never reached. An earlier model also stays alive while
  // the new one is built on the same registry_, which is why tests reset model_ before
  // constructing again.
  int Construct() {
    return ThrownCode(console_, [&] {
      int32_t result = 0;
      model_ = std::make_unique<unsatzonmodellklasse>(result, &diag_, "unsatzon_model", context_, registry_, 100,
                                                      nullptr, RiverLinkData{});
    });
  }

  std::string Console() { return ConsoleText(console_.str()); }
  // The stack is indexed [row][column][level], with rows and columns starting at 1. Levels 1 to 3
  // are the snow layers from top to bottom, and level 0 is an extra entry whose meaning differs
  // between stacks.
  double*** Stack(const std::string& identifier) { return model_->OwnStackOf(identifier); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  statistics_registry_entry registry_[100] = {};
  // Declared last and therefore destroyed first, while the registry, the tables and the diagnostic
  // stream it was given still exist.
  std::unique_ptr<unsatzonmodellklasse> model_;
};

TEST_F(UnsatSnowLayersTest, UnusableConfigurationsEndConstructionWithTheirEntryAndCode) {
  // Four layers against the three of snow type 1. Either type is usable alone; only the pair must
  // be refused.
  const std::string type2Of4 =
      "2 snow4 MultipleHorizons {\n layers = 1 1 1 1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02;\n alpha = 1; "
      "Par_n = 2; thickness = 0.1; }\n";
  // The message is a fragment searched for anywhere in the console text, so a case can name just
  // the telling part. endsFile stays false unless a case sets it.
  const struct Case {
    const char* what;
    std::string more;
    int code;
    std::string message;
    bool endsFile = false;
  } cases[] = {
      {"without heat transfer", SnowModel(), 1041,
       "\n-----------------\n Error in model configuration: when using [LayeredSnowModel], [heat_transfer] must be "
       "used as well.\nIt is currently not implemented to rout water through the snow without accounting\nfor the "
       "temperature of the snow pack. So you need to either switch heat_transfer on or LayeredSnowModel off\n"
       "-----------------\n"},
      {"3 and 4 layers", kHeatTransfer + SnowModel() + "[LayeredSnowProperties]\n2\n" + kSnowType1 + type2Of4, 30,
       "the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 4 layers, but snow type "
       "1: 3 layers)\n\n"},
      {"old-style entry", kHeatTransfer + SnowModel() + "[LayeredSnowProperties]\n1\n1 0.4 0.1 0.02\n", 30,
       "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style soil table "
       "entries are allowed here\n\n"},
      {"end of file inside a type", kHeatTransfer + SnowModel() + "[LayeredSnowProperties]\n1\n1 snow "
       "MultipleHorizons {\n layers = 1 1 1;\n", 30,
       "[LayeredSnowProperties] of model.ctl.intern ends before snow type 1 of 1 is complete"},
      {"end of file before a type", kHeatTransfer + SnowModel() + "[LayeredSnowProperties]\n2\n" + kSnowType1, 30,
       "ends before snow type 2 of 2 is complete", true},
      {"no properties", kHeatTransfer + SnowModel(), 17, "[LayeredSnowProperties]"},
      {"unreadable value", kHeatTransfer + SnowModel("1\n1\n0.5\n0.5\nwarm\n"), 17, " dTOffsetFreshSnow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the text of the previous case, which could otherwise satisfy the search for this one.
    console_.str("");
    WriteControl(c.more, c.endsFile ? "" : "\n[other]\n");
    EXPECT_EQ(Construct(), c.code);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    // A refused configuration must leave neither snow nor soil stacks registered; Entry() gives 0
    // for an identifier that is not there.
    EXPECT_EQ(Entry("theta_Snow"), 0);
    EXPECT_EQ(Entry("theta"), 0);
  }
}

TEST_F(UnsatSnowLayersTest, SwitchedOffKeepsTheDefaultsAndMakesNoStacks) {
  // Two ways of being off: the section is absent, or its first value is 0. In the second form the
  // parameter lines are left out as well, so construction must succeed without them.
  for (const std::string& more : {std::string(kHeatTransfer), kHeatTransfer + SnowModel("0\n")}) {
    WriteControl(more);
    ASSERT_EQ(Construct(), 0) << Console();
    EXPECT_FALSE(model_->IsLayeredSnowActive());
    EXPECT_EQ(model_->GetSnowLayerProperties(), nullptr);
    // These are the values in force without the section, and they differ from the 0.08, 0.3 and
    // 0.9 that SnowModel() writes. A value read by mistake would therefore show.
    EXPECT_EQ(model_->dWaterHoldingCapacity, 0.1);
    EXPECT_EQ(model_->dSEeffectiveness, 0);
    EXPECT_EQ(model_->dSEeffectivenessSoil, 1.0);
    EXPECT_EQ(Entry("SnowWaterEquivalentSolid"), 0);
    // Without this the next pass would build its model while this one still uses registry_.
    model_.reset();
  }
}

TEST_F(UnsatSnowLayersTest, CreatedStacksStandOnTheSoilSurfaceWithEmptyLayers) {
  WriteControl(kHeatTransfer + SnowModel() + "[LayeredSnowProperties]\n1\n" + kSnowType1);
  ASSERT_EQ(Construct(), 0) << Console();
  ASSERT_TRUE(model_->IsLayeredSnowActive());
  EXPECT_EQ(model_->GetFreshSnowTemperatureOffset(), -1.5);
  EXPECT_EQ(model_->dDrainageDensitiySnow, 0.02);
  EXPECT_EQ(model_->dWaterHoldingCapacity, 0.08);
  EXPECT_EQ(model_->dSEeffectiveness, 0.3);
  EXPECT_EQ(model_->dSEeffectivenessSoil, 0.9);
  const soil_table_entry* types = model_->GetSnowLayerProperties();
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types[0].code, 1);
  EXPECT_EQ(types[0].layers_total, 3);
  // The defaults of "[heat_transfer]" where the type gives no value.
  for (int k = 1; k <= 3; ++k) {
    // kSnowType1 has no DryDensity, so the 1500 comes from the heat transfer section. The heat
    // capacity below is given once as 2100 and must reach all three layers.
    EXPECT_EQ(types[1].DryDensity[k], 1500);
    EXPECT_EQ(types[1].DryHeatCapacity[k], 2100);
    EXPECT_EQ(types[1].KMinFrozenSoil, 1e-10);
    // One table entry more than there are steps, as both ends of the range are included.
    EXPECT_EQ(types[1].unfrozen_table[k].size(), static_cast<size_t>(types[1].freeze_steps) + 1);
  }
  for (const char* id : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
                         "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                         "SnowLayerThickness", "SnowDensity", "upperIndexSnow"}) {
    EXPECT_NE(Entry(id), 0) << id;
  }
  const double* z = Stack("geodetic_height_Snow")[2][2];
  // Heights are lower edges, counted up from the soil surface at 500 m. Level 2 lies 0.2 m higher,
  // level 1 another 0.1 m and level 0 another 0.1 m, which gives 500.2, 500.3 and 500.4.
  EXPECT_DOUBLE_EQ(z[3], 500);
  EXPECT_DOUBLE_EQ(z[2], 500.2);
  EXPECT_DOUBLE_EQ(z[1], 500.3);
  EXPECT_DOUBLE_EQ(z[0], 500.4);
  const double* theta = Stack("theta_Snow")[2][2];
  // An empty layer starts at its own residual water content, here 0.03 for layer 2, while level 0
  // starts dry.
  EXPECT_EQ(theta[0], 0);
  EXPECT_EQ(theta[2], 0.03);
  const double* heads = Stack("hydraulic_heads_Snow")[2][2];
  // A head starts midway between two neighbouring heights, less the suction. Level 0 gives (500.3
  // + 500.4) / 2 = 500.35 with no suction; layer 3 gives (500 + 500.2) / 2 = 500.1 minus the
  // suction at its residual 0.04.
  EXPECT_DOUBLE_EQ(heads[0], 500.35);
  EXPECT_DOUBLE_EQ(heads[3], 500.1 - types[1].SuctionFromTheta(3, 0.04, 0, 0));
  // A created stack starts with index 3 although it holds no snow. The first BeginStep moves the
  // index of a snow-free cell to 4, as the next test shows.
  EXPECT_EQ(Grid("upperIndexSnow")[2][2], 3);
  EXPECT_EQ(Grid("upperIndexSnow")[1][1], N);
  for (int k = 0; k <= 3; ++k) {
    // Frozen water is 0 in an empty layer inside the domain but nodata outside it. Thickness,
    // density and temperature are nodata in both places, so they cannot tell the two apart.
    EXPECT_EQ(Stack("SnowWaterEquivalentSolid")[2][2][k], 0);
    EXPECT_EQ(Stack("SnowLayerThickness")[2][2][k], N);
    EXPECT_EQ(Stack("SnowDensity")[2][2][k], N);
    EXPECT_EQ(Stack("Temperature_Stack_Snow")[2][2][k], N);
    EXPECT_EQ(Stack("SnowWaterEquivalentSolid")[1][1][k], N);
    EXPECT_EQ(Stack("theta_Snow")[1][1][k], N);
  }
}

TEST_F(UnsatSnowLayersTest, FirstStepStartsTheSnowBetweenAirAndSoil) {
  WriteControl(kHeatTransfer + SnowModel() + "[LayeredSnowProperties]\n1\n" + kSnowType1);
  ASSERT_EQ(Construct(), 0) << Console();
  // Snow in levels 2 and 3 at (2,2): 0.2 m over 0.3 m on the soil at 500 m.
  double* s = Stack("SnowWaterEquivalentSolid")[2][2];
  double* h = Stack("SnowLayerThickness")[2][2];
  double* e = Stack("geodetic_height_Snow")[2][2];
  s[2] = 40;
  s[3] = 60;
  h[2] = 0.2;
  h[3] = 0.3;
  e[3] = 500;
  e[2] = 500.3;
  e[1] = 500.5;
  console_.str("");
  EXPECT_EQ(ThrownCode(console_, [&] { model_->BeginStep(ModelDate{2020, 1, 1, 1, 0}, 1); }), 0) << Console();
  EXPECT_EQ(Grid("upperIndexSnow")[2][2], 2);
  // Index 4, one below the lowest layer, stands for a cell without snow.
  EXPECT_EQ(Grid("upperIndexSnow")[2][3], 4);
  const double T1 = Stack("Soil_Temperature_Stack")[2][2][1];
  const double* T = Stack("Temperature_Stack_Snow")[2][2];
  // Surface 500.5, depth 0.5: the middles lie 0.1 and 0.35 m deep.
  EXPECT_EQ(T[1], N);
  // Linear between the air at the surface and the top soil layer at the bottom, weighted by
  // relative depth: 0.1 / 0.5 = 0.2 and 0.35 / 0.5 = 0.7 for the soil. With a soil at -1 the
  // layers would get -3.4 and -1.9. The cap at 0 does not take effect here, since both ends are
  // below zero.
  EXPECT_NEAR(T[2], std::min(0.0, 0.2 * T1 + 0.8 * -4), 1e-12);
  EXPECT_NEAR(T[3], std::min(0.0, 0.7 * T1 + 0.3 * -4), 1e-12);
  EXPECT_LT(T1, 0);
  EXPECT_EQ(Stack("Temperature_Stack_Snow")[2][3][3], N);
}

TEST_F(UnsatSnowLayersTest, ReadStartTakesTheSnowStacksBackAndRefusesOtherLevels) {
  const std::string snow = kHeatTransfer + SnowModel() + "[LayeredSnowProperties]\n1\n" + kSnowType1;
  WriteControl(snow);
  ASSERT_EQ(Construct(), 0) << Console();
  // The soil's state and the snow layers of a created start, with 12.5 mm in the lowest layer.
  model_->WriteStack("theta.stk", Stack("theta"), 6, true, false, false);
  model_->WriteStack("heads.stk", Stack("geodetic_heads"), 6, true, false, false);
  model_->WriteGrid("zero.asc", model_->OwnGridOf("baseflow"), true, false, false);
  model_->WriteStack("out/temper.stk", Stack("Soil_Temperature_Stack"), 6, true, false, false);
  model_->WriteStack("out/se.stk", Stack("Soil_SE_Stack"), 6, true, false, false);
  // Values that a freshly created stack would not contain, so finding them again proves that they
  // were read and not created.
  Stack("SnowWaterEquivalentSolid")[2][2][3] = 12.5;
  Stack("SnowLayerThickness")[2][2][3] = 0.05;
  Stack("Temperature_Stack_Snow")[2][2][3] = -3;
  const struct {
    const char* id;
    const char* file;
  } stacks[] = {{"SnowWaterEquivalentSolid", "swes"}, {"SnowWaterEquivalentLiquid", "swel"},
                {"Temperature_Stack_Snow", "temper"}, {"theta_Snow", "theta"},
                {"hydraulic_heads_Snow", "hhyd"},     {"geodetic_height_Snow", "hgeo"},
                {"SnowLayerThickness", "thick"},      {"SnowDensity", "dens"}};
  // q_down_Snow is not among the written stacks, yet the model that reads this start must still
  // provide it, as is checked further down.
  for (const auto& s : stacks)
    model_->WriteStack(std::string("out/") + s.file + "_snow.stk", Stack(s.id), 3, true, false, false);
  model_->WriteGrid("out/upper_snow.asc", Grid("upperIndexSnow"), true, false, false);
  // A stack with two levels instead of three, used later for the refused starts. It is allocated
  // and freed through model_, so both must happen before the reset.
  double*** shortStack = model_->matrix_3d(1, kRows, 1, kCols, 2, kRows);
  model_->WriteStack("short.stk", shortStack, 2, true, false, false);
  model_->free_matrix_3d(shortStack, 1, kRows);
  model_->FinishModel(false);
  model_.reset();

  std::vector<std::string> lines = Lines();
  // Switches the soil model from creating its start state to reading it from files.
  lines[kReadGrid] = "1";
  // Each grid takes two lines, the file name first, so pair 3 is found at kFirstGrid + 6. Only the
  // name is replaced.
  const auto name = [&](int pair, const std::string& file) { lines[kFirstGrid + 2 * pair] = file; };
  name(3, "theta.stk");
  name(4, "heads.stk");
  name(5, "heads.stk");
  name(7, "zero.asc");
  name(8, "zero.asc");
  name(10, "zero.asc");
  name(16, "zero.asc");
  // Does the work of WriteControl() but with the edited lines, since WriteControl() takes a fresh
  // default set from Lines().
  const auto write = [&](const std::string& more) {
    std::string text = "[unsatzon_model]\n1   # on\n60\n";
    for (const std::string& line : lines) text += line + "\n";
    WriteFile("model.ctl.intern", text + "\n" + more + "\n[other]\n");
  };
  write(snow);
  console_.str("");
  ASSERT_EQ(Construct(), 0) << Console();
  EXPECT_EQ(Stack("SnowWaterEquivalentSolid")[2][2][3], 12.5);
  EXPECT_EQ(Stack("SnowLayerThickness")[2][2][3], 0.05);
  // Level 0 must be back as well, although the file was written with a level count of 3.
  EXPECT_DOUBLE_EQ(Stack("geodetic_height_Snow")[2][2][0], 500.4);
  EXPECT_EQ(Grid("upperIndexSnow")[2][2], 3);
  EXPECT_NE(Entry("q_down_Snow"), 0);
  // A read stack keeps its temperatures in the first step.
  EXPECT_EQ(ThrownCode(console_, [&] { model_->BeginStep(ModelDate{2020, 1, 1, 1, 0}, 1); }), 0) << Console();
  EXPECT_EQ(Stack("Temperature_Stack_Snow")[2][2][3], -3);
  EXPECT_EQ(Grid("upperIndexSnow")[2][2], 3);
  model_.reset();

  const struct {
    const char* file;
    std::string message;
  } shorts[] = {{"out/theta_snow.stk", "wrong number of snow levels in stack short.stk (there are 2 level, it must be 3"},
                {"out/dens_snow.stk", "wrong number of levels in stack short.stk (there are 2 level, it must be 3"}};
  for (const auto& c : shorts) {
    SCOPED_TRACE(c.file);
    std::string more = snow;
    // Puts the short stack in place of one snow file. The name has to occur in the text exactly as
    // SnowModel() builds it, otherwise find() fails and replace() throws.
    more.replace(more.find(c.file), std::string(c.file).size(), "short.stk");
    write(more);
    console_.str("");
    // The soil's start files are valid here, so the refusal comes from the snow stack alone, and
    // again nothing stays registered.
    EXPECT_EQ(Construct(), 13);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(Entry("theta"), 0);
  }
}


// Snow type 1 as the snow model fills it: three layers of at most 0.1 m of 300 kg/m3 snow.
const char* const kSnowType300 =
    "1 snow MultipleHorizons { layers = 1 1 1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 20; "
    "Par_n = 3; thickness = 0.1; DryDensity = 300; DryHeatCapacity = 2090; DryThermalConduct = 0.3; }\n";

TEST_F(UnsatSnowLayersTest, SubStepsMoveTheSnowLayersAndEveryCellsWaterCloses) {
  // The snow model's grids: 0.5 mm of rain per step; its storages, which follow the layers.
  Put("rain_fraction", 0.5);
  // The snow model's storages start at 0 although the layers are filled below. The checks after
  // each step thus show that the soil columns bring them in line with the layers.
  for (const char* grid : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "melt_from_snowcover"})
    Put(grid, 0);
  WriteControl(kHeatTransfer + SnowModel() + "[LayeredSnowProperties]\n1\n" + kSnowType300);
  ASSERT_EQ(Construct(), 0) << Console();
  unsatzonmodellklasse& m = *model_;
  m.SetSubSteps(2);
  // (2,2) under three layers of 30 mm, (2,3) under one of 12 mm, (2,4) without snow; all loam.
  const struct {
    int c;
    int layers;
    double frozen;
  } snowCells[] = {{2, 3, 30}, {3, 1, 12}, {4, 0, 0}};
  for (const auto& cell : snowCells) {
    // Fills from the soil upwards: three layers start at level 1, one layer at level 3, and no
    // layers give 4, so the loop does not run.
    for (int k = 4 - cell.layers; k <= 3; ++k) {
      Stack("SnowWaterEquivalentSolid")[2][cell.c][k] = cell.frozen;
      // Millimetres of water divided by 300 kg/m3 give metres of snow: 30 / 300 = 0.1 m and 12 /
      // 300 = 0.04 m. The density stack holds the same density as 0.3.
      Stack("SnowLayerThickness")[2][cell.c][k] = cell.frozen / 300;
      Stack("SnowDensity")[2][cell.c][k] = 0.3;
    }
    // Level 0 of the frozen water must hold the sum of the layers from the start: 90, 12 and 0 mm.
    Stack("SnowWaterEquivalentSolid")[2][cell.c][0] = cell.layers * cell.frozen;
  }
  // Level 0 is counted for the liquid water but not for the frozen water, where it is the sum of
  // the layers and would count them twice.
  const auto snowWater = [&](int c) {
    double sum = Stack("SnowWaterEquivalentLiquid")[2][c][0];
    for (int k = 1; k <= 3; ++k)
      sum += Stack("SnowWaterEquivalentSolid")[2][c][k] + Stack("SnowWaterEquivalentLiquid")[2][c][k];
    return sum;
  };
  const auto water = [&](int c) {
    double sum = snowWater(c);
    // Six soil layers of 0.2 m; the factor 1000 turns metres into millimetres, so a water content
    // of 0.3 is 60 mm in one layer.
    for (int k = 1; k <= 6; ++k) sum += Stack("theta")[2][c][k] * 0.2 * 1000;
    return sum;
  };
  const char* const outflows[] = {"directflow", "interflow", "baseflow"};
  double meltedIntoSoil = 0;
  for (int step = 1; step <= 8; ++step) {
    SCOPED_TRACE(step);
    // Four cold steps, then thaw.
    const double air = step <= 4 ? -4.0 : 8.0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) Grid("temperature")[r][c] = air;
    double before[3];
    double used[3];
    for (int i = 0; i < 3; ++i) {
      // Taken before BeginStep, so that the balance covers the whole step and not just the column
      // passes.
      before[i] = water(snowCells[i].c);
      // This grid keeps adding up over the steps, so a step's share is the difference from its
      // earlier value.
      used[i] = Grid("real_transpiration0")[2][snowCells[i].c];
    }
    ASSERT_EQ(ThrownCode(console_, [&] { m.BeginStep(ModelDate{2020, 1, 1, step, 0}, 0); }), 0) << Console();
    double out[3] = {0, 0, 0};
    for (int s = 1; s <= 2; ++s) {
      m.SoilColumnPass(ModelDate{2020, 1, 1, step, 0}, s, 1);
      for (int i = 0; i < 3; ++i) {
        // Read after every pass because these grids hold the outflow of one sub-step; reading them
        // once per step would lose the first half.
        for (const char* grid : outflows) out[i] += Grid(grid)[2][snowCells[i].c];
      }
    }
    for (int i = 0; i < 3; ++i) {
      const int c = snowCells[i].c;
      SCOPED_TRACE(c);
      const double evapotranspiration = Grid("real_transpiration0")[2][c] - used[i];
      // The change in storage equals rain minus outflow minus evapotranspiration. The 0.5 mm of
      // rain counts once per step, however many sub-steps share it.
      EXPECT_NEAR(water(c) - before[i], 0.5 - out[i] - evapotranspiration, 1e-9);
      // The snow model's storages follow the layers; level 0 of the solid water is their sum.
      double frozen = 0;
      double liquid = 0;
      int upper = 4;
      for (int k = 3; k >= 1; --k) {
        const double F = Stack("SnowWaterEquivalentSolid")[2][c][k];
        frozen += F;
        liquid += Stack("SnowWaterEquivalentLiquid")[2][c][k];
        // Moves up only if the layer directly below holds snow, so the index marks the top of an
        // unbroken pack on the soil. With snow in layers 3 and 1 but not in 2 it would stay at 3.
        if (F > 0 && upper == k + 1) upper = k;
        // Frozen water and thickness must appear and vanish together.
        EXPECT_EQ(F > 0, Stack("SnowLayerThickness")[2][c][k] > 0) << k;
      }
      EXPECT_EQ(Grid("upperIndexSnow")[2][c], upper);
      EXPECT_NEAR(Stack("SnowWaterEquivalentSolid")[2][c][0], frozen, 1e-12);
      EXPECT_NEAR(Grid("snowstorage_solid")[2][c], frozen, 1e-12);
      EXPECT_NEAR(Grid("snowstorage_liquid")[2][c], liquid, 1e-12);
      EXPECT_NEAR(Grid("snow_storage_total")[2][c], frozen + liquid, 1e-12);
      // Present layers stay at or below 0 degrees (the soil below is warm and melts them from below).
      for (int k = upper; k <= 3; ++k) EXPECT_LE(Stack("Temperature_Stack_Snow")[2][c][k], 1e-12) << k;
    }
    // Holds the water left in the three-layer pack after the last cold step, as the reference for
    // the thaw.
    if (step == 4) meltedIntoSoil = snowWater(2);
  }
  // The thaw melts the packs: the one-layer pack is gone, the three-layer one loses water.
  EXPECT_LT(snowWater(2), meltedIntoSoil - 1);
  EXPECT_EQ(Stack("SnowWaterEquivalentSolid")[2][3][0], 0);
  EXPECT_EQ(Grid("upperIndexSnow")[2][3], 4);
  // The cell that began without snow must end without it, even though rain fell on it during the
  // four cold steps.
  EXPECT_EQ(Grid("upperIndexSnow")[2][4], 4);
  EXPECT_EQ(Grid("snowstorage_solid")[2][4], 0);
}

}  // namespace

}  // namespace unsatzon_snowlayers_test
