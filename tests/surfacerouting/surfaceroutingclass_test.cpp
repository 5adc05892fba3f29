// The surface routing adapter on a 4 x 5 domain of two zones without a basin run: the switched-off
// module and the modes that switch it off, the codes of its construction (2, 10, 12, 17, 33), the
// sub-step limits made whole fractions of the model sub-step, the twelve grids at consecutive free
// entries with their start values, a grid taken from the grid list and left as given, the land use
// from the top layer down, the plan curvature of a quadratic surface with its border and its holes, the
// five statistics and the release.
#include "surfacerouting/surfaceroutingclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "support/console_text.h"
#include "support/row_grid.h"
#include "support/surface_routing_setup.h"
#include "support/thrown_code.h"
#include "support/two_zone_test.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

namespace surfaceroutingclass_test {

namespace {

using namespace surface_routing_setup;

// The nodata value. A cell belongs to the domain where zones_ differs from it, and the tests
// expect it in most result grids outside the domain.
constexpr double N = -9999;
constexpr int kRows = 4;
constexpr int kCols = 5;
// The fixture fills entries 1 to 13, so the module's own grids start at 14. Another input grid in
// the constructor moves this number too.
constexpr int kFirstFree = 14;

// Row by row with subscripts from 1, so that cell (r, c) of the grid holds Quadratic(r, c) and its
// curvature can be compared with QuadraticCurvature(r, c) at the same subscripts.
std::vector<double> QuadraticValues() {
  std::vector<double> values;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) values.push_back(Quadratic(r, c));
  }
  return values;
}

// GoogleTest builds a new fixture for each TEST_F, so changed grids and entries do not carry over
// between tests. The cases looped over inside one test do share it and have to undo what they
// change.
class SurfaceRoutingTest : public TwoZoneTest {
 protected:
  // The column ranges of the rows repeat the valid cells of zones_: row 1 runs from 2 to 4 because
  // both its corners are nodata. Zones 4 and 9 have eight of the sixteen valid cells each, hence
  // the two halves. A change to the zone pattern needs all three kept in step.
  SurfaceRoutingTest()
      : TwoZoneTest("surfaceroutingclass", kRows, kCols, {{2, 4}, {1, 5}, {1, 5}, {2, 4}}, {0, 0.5, 0.5}),
        zones_(kRows, kCols, {N, 4, 4, 4, N,  //
                              4, 4, 4, 9, 9,  //
                              4, 4, 9, 9, 9,  //
                              N, 9, 9, 9, N}),
        elevation_(kRows, kCols, QuadraticValues()),
        // Layer 2 (the top) where it has a code, else layer 1; cell (3, 2) has none.
        landuse1_(kRows, kCols, {1, 1, 1, 1, 1,  //
                                 1, 1, 1, 1, 1,  //
                                 1, N, 1, 1, 1,  //
                                 1, 1, 1, 1, 1}),
        landuse2_(kRows, kCols, {N, 2, N, N, N,  //
                                 N, N, 2, N, N,  //
                                 N, N, N, N, 2,  //
                                 N, N, N, N, N}),
        plain_(kRows, kCols, std::vector<double>(kRows * kCols, 0)),
        taken_(kRows, kCols, std::vector<double>(kRows * kCols, 0.25)) {
    // The tables are filled before the context takes their data() pointers. Adding an element
    // afterwards could reallocate a vector and leave the context with a dangling pointer.
    AddMeadowAndMaize(landuses_, layers_, &diag_);
    context_.landuseTable = landuses_.data();
    context_.multilayerLanduseTable = layers_.data();
    context_.subSteps = 1;
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "landuse1", landuse1_.get());
    Put(4, "landuse2", landuse2_.get());
    // Entries 5 to 13 share the one grid of zeros, so a value written through one of them would
    // show in all nine.
    Put(5, "vegetation_coverage_degree1", plain_.get());
    Put(6, "vegetation_coverage_degree2", plain_.get());
    Put(7, "soil_types", plain_.get());
    Put(8, "SurfStorSiltingUp", plain_.get());
    Put(9, "directflow", plain_.get());
    Put(10, "interflow", plain_.get());
    Put(11, "river_depth", plain_.get());
    Put(12, "river_width", plain_.get());
    Put(13, "river_links", plain_.get());
  }

  // Renaming makes the lookup by identifier miss the grid while the entry stays occupied, so the
  // first free entry remains 14.
  void Hide(int index) { gridList_[index].identifier = "hidden"; }

  // The head takes the first two values, the flow control and the interval in minutes. The section
  // appended at the end means that a list of lines that is too short runs into another header
  // instead of the end of the file.
  void WriteSection(const std::vector<std::string>& lines, int flowControl = 1, int interval = 60) {
    std::string text = "[SurfaceRoutingModel]\n" + std::to_string(flowControl) + "   # flow control\n" +
                       std::to_string(interval) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    text += "\n[other_section]\n1\n";
    WriteFile("model.ctl.intern", text);
  }

  // Gives 0 when the constructor returns and the thrown code otherwise. After a throw the
  // assignment has not happened, so model keeps what it held before, null in these tests.
  int Construct(std::unique_ptr<surfaceroutingclass>& model) {
    return ThrownCode(console_, [&] {
      int32_t result = 0;
      model = std::make_unique<surfaceroutingclass>(result, &diag_, "SurfaceRoutingModel", context_, registry_, 100);
    });
  }

  // A fatal ASSERT cannot be used in a function that returns a value. A failed construction is
  // therefore recorded here and gives null, which the callers must check before they use the
  // model.
  std::unique_ptr<surfaceroutingclass> Built(const std::vector<std::string>& lines) {
    WriteSection(lines);
    std::unique_ptr<surfaceroutingclass> model;
    EXPECT_EQ(Construct(model), 0) << Console();
    return model;
  }

  // Identifiers of the entries from the first free one on.
  std::vector<std::string> Registered() const {
    // Reading stops at the first entry without an identifier, so the result shows consecutive
    // entries only; one behind a gap would not appear.
    std::vector<std::string> entries;
    for (int i = kFirstFree; i < modelobject::kGridListSize && gridList_[i].identifier.has_value(); ++i) {
      entries.push_back(*gridList_[i].identifier);
    }
    return entries;
  }

  // The grid list and the context hold pointers into these members, so a model may use them only
  // while the fixture lives.
  TestGrid zones_, elevation_, landuse1_, landuse2_, plain_, taken_;
  std::vector<landuse_table_entry> landuses_;
  std::vector<multilayer_landuse_entry> layers_;
  statistics_registry_entry registry_[100] = {};
};

TEST_F(SurfaceRoutingTest, SwitchedOffRoutingOnlyAndResponseUnitRunsMakeNoGrid) {
  struct Case {
    const char* name;
    int flowControl;
    bool routingOnly;
    int32_t responseUnits;
  };
  // Each case has a single cause. The last two keep flow control 1 in the control file, so the 0
  // read back from the model must come from the mode.
  for (const Case& c : {Case{"off", 0, false, 0}, Case{"routing-only", 1, true, 0}, Case{"response units", 1, false, 1}}) {
    SCOPED_TRACE(c.name);
    context_.routingOnly = c.routingOnly;
    context_.domain.responseUnitMode = c.responseUnits;
    // The values after the head are never read.
    WriteSection({"not a method"}, c.flowControl);
    std::unique_ptr<surfaceroutingclass> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    EXPECT_EQ(model->GetFlowControl(), 0);
    EXPECT_EQ(model->controlFile, nullptr);
    EXPECT_TRUE(Registered().empty());
    // Starting at -1 shows that InitTracers sets the status itself, even for a module that is
    // switched off and gets a null registry.
    int32_t status = -1;
    model->InitTracers(status, 0, nullptr, nullptr, 100);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(model->GetQg(), nullptr);
    model->ReleaseModel(true);
    EXPECT_NE(Console().find("deleting module SurfaceRoutingModel"), std::string::npos) << Console();
  }
}

TEST_F(SurfaceRoutingTest, ConstructionCodesAndTheirEntries) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int hide;               // entry hidden before construction, 0 none
    const char* addGrid;    // identifier put at the first free entry, null none
    int code;
    const char* entry;
  };
  // Twelve lines stay, and the first value cut off is the one the expected message names.
  std::vector<std::string> shortSection = SectionLines();
  shortSection.resize(12);
  // Code 33 is reached in two ways: a required grid is hidden, or an added grid needs a companion,
  // as RelCellArea needs CellSizeX, which the fixture does not provide.
  const Case cases[] = {
      {"method 0", SectionLines("0"), 0, nullptr, 10, "invalid method (0) read for SurfaceRoutingModel"},
      {"method 7", SectionLines("7"), 0, nullptr, 10, "invalid method (7) read for SurfaceRoutingModel"},
      {"glacier codes", SectionLines(), 0, "GlacierCodes", 2,
       "error: Surface routing module cannot be used when glacier model is active. Remove grids for glacier "
       "codes and glaciated cell fractions from the grid list"},
      {"glacierized cells", SectionLines(), 0, "GlacierizedCells", 2, "Surface routing module cannot be used"},
      {"no silting-up storage", SectionLines(), 8, nullptr, 33, "SurfStorSiltingUp"},
      {"no second land-use layer", SectionLines(), 4, nullptr, 33, "landuse2"},
      {"no river links", SectionLines(), 13, nullptr, 33, "river_links"},
      {"cell areas without cell sizes", SectionLines(), 0, "RelCellArea", 33, "CellSizeX"},
      {"a value missing", shortSection, 0, nullptr, 17, "maximum iteration steps for velocity in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hide > 0) Hide(c.hide);
    if (c.addGrid != nullptr) Put(kFirstFree, c.addGrid, plain_.get());
    WriteSection(c.lines);
    std::unique_ptr<surfaceroutingclass> model;
    EXPECT_EQ(Construct(model), c.code);
    EXPECT_NE(Console().find(c.entry), std::string::npos) << Console();
    // Nothing is left registered by a failed construction.
    const std::vector<std::string> left = Registered();
    // With an added grid the bound is 1, because the entry the test itself put at 14 is counted as
    // well.
    EXPECT_LE(left.size(), c.addGrid != nullptr ? 1u : 0u);
    // The cases share one grid list, so the hidden entry gets its name back. The name is chosen by
    // index, 8, 4 or else 13; a case that hides another entry needs its name added here.
    if (c.hide > 0) gridList_[c.hide].identifier = c.hide == 8 ? "SurfStorSiltingUp" : c.hide == 4 ? "landuse2" : "river_links";
    // An empty entry makes 14 the first free one again for the next case.
    if (c.addGrid != nullptr) gridList_[kFirstFree] = grid_list_entry{};
  }
  // No free entry left.
  for (int i = kFirstFree; i <= 999; ++i) Put(i, "filler" + std::to_string(i), plain_.get());
  // The fillers occupy 14 to 999. The section itself is complete, so the failure comes from the
  // full list and not from reading.
  WriteSection(SectionLines());
  std::unique_ptr<surfaceroutingclass> model;
  EXPECT_EQ(Construct(model), 12);
  EXPECT_NE(Console().find("no free grid anymore, allowed number of grids is 1000!"), std::string::npos)
      << Console();
}

TEST_F(SurfaceRoutingTest, SubStepLimitsBecomeWholeFractionsOfTheModelSubStep) {
  struct Case {
    // Kept as text so that a case can write inf into the section and match the message with the
    // value as it was written.
    const char* maximum;
    const char* minimum;
    double expectedMaximum, expectedMinimum;
    const char* entry;  // null: neither INFO nor WARNING
  };
  // The interval of 60 minutes with one sub-step gives 3600 s to divide. 700 goes in 5.14 times,
  // so 5 parts of 720 s; 70 goes in 51.4 times, so 51 parts. 5000 is longer than the whole and
  // becomes 3600, as do zero, negative and infinite limits.
  const Case cases[] = {
      {"100", "60", 100, 60, nullptr},
      {"700", "60", 720, 60, "longest allowed subtimestep changed from 700 to 720. Must be integer fraction of time step in seconds."},
      {"5000", "60", 3600, 60, "longest allowed subtimestep changed from 5000 to 3600."},
      {"600", "0", 600, 3600, "shortest allowed subtimestep changed from 0 to 3600. Must be integer fraction of time step in seconds."},
      {"600", "-5", 600, 3600, "shortest allowed subtimestep changed from -5 to 3600."},
      {"600", "inf", 600, 3600, "shortest allowed subtimestep changed from inf to 3600."},
      {"0", "70", 3600, 3600.0 / 51, "longest allowed subtimestep changed from 0 to 3600."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum + std::string(" ") + c.minimum);
    Limits limits;
    limits.maximum = c.maximum;
    limits.minimum = c.minimum;
    auto model = Built(SectionLines("1", limits));
    ASSERT_NE(model, nullptr);
    EXPECT_DOUBLE_EQ(model->maxSubTimeStep, c.expectedMaximum);
    EXPECT_DOUBLE_EQ(model->minSubTimeStep, c.expectedMinimum);
    const std::string console = Console();
    if (c.entry == nullptr) {
      EXPECT_EQ(console.find("subtimestep changed"), std::string::npos) << console;
    } else {
      EXPECT_NE(console.find(c.entry), std::string::npos) << console;
    }
    // Frees the entries from 14 on, which the model of the next case takes again.
    model->ReleaseModel(true);
  }
}

TEST_F(SurfaceRoutingTest, GridsStartValuesTakenGridsAndRelease) {
  // A critical shear stress given in the grid list is used as it is.
  Put(kFirstFree, "CriticalShearStress", taken_.get());
  auto model = Built(SectionLines());
  ASSERT_NE(model, nullptr);
  // The given grid already sits at 14, so it comes first and is left out of the module's own
  // sequence, which starts at 15 with the velocity.
  std::vector<std::string> expected = {"CriticalShearStress"};
  for (const char* id : kOwnGrids) {
    if (std::string(id) != "CriticalShearStress") expected.push_back(id);
  }
  EXPECT_EQ(Registered(), expected);
  EXPECT_EQ(model->criticalShearStress.grid, taken_.get());
  // This flag goes with the release at the end of the test, which must leave the grid and its
  // entry in place.
  EXPECT_FALSE(model->criticalShearStress.owned);
  EXPECT_EQ(model->velocity.index, kFirstFree + 1);
  EXPECT_EQ(gridList_[kFirstFree + 1].levels, surfaceroutingclass::kStackLevels);
  EXPECT_EQ(*gridList_[kFirstFree + 1].fileName, "velocity.stack");
  EXPECT_EQ(model->status, 1);
  // The one cell is (3, 2): it lies in zone 4 and both layers are nodata there. The corners lie
  // outside the domain and are not counted.
  EXPECT_NE(Console().find("1 valid cells have no land-use code in any layer"), std::string::npos)
      << Console();

  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      SCOPED_TRACE(testing::Message() << r << " " << c);
      const bool valid = zones_.get()[r][c] != N;
      // Start value of most grids: 0 in the domain, nodata at the four corners.
      const double zero = valid ? 0 : N;
      EXPECT_EQ(model->head.grid[r][c], zero);
      EXPECT_EQ(model->headOld.grid[r][c], zero);
      // The roughness grids differ from the others outside the domain: they hold 0 there, not
      // nodata.
      EXPECT_EQ(model->roughnessX.grid[r][c], valid ? 10 : 0);
      EXPECT_EQ(model->roughnessY.grid[r][c], valid ? 10 : 0);
      EXPECT_EQ(model->inflowVolume.grid[r][c], zero);
      EXPECT_EQ(model->outflowVolume.grid[r][c], zero);
      for (int l = 0; l <= 9; ++l) {
        EXPECT_EQ(model->velocity.stack[r][c][l], zero);
        EXPECT_EQ(model->flux.stack[r][c][l], zero);
        // Levels 0 to 7 of the weights follow the domain, while levels 8 and 9 are 0 in every
        // cell, the corners included.
        EXPECT_EQ(model->weight.stack[r][c][l], l <= 7 ? zero : 0);
      }
      double kst = 0;
      // The top layer wins: cell (1, 2) has code 2 there and gets 25, although layer 1 has code 1.
      // Cell (1, 3) has no code on top and falls back to 15. Cell (3, 2) finds none and stays 0,
      // as do the corners.
      if (valid) kst = landuse2_.get()[r][c] == 2 ? 25 : landuse1_.get()[r][c] == 1 ? 15 : 0;
      EXPECT_DOUBLE_EQ(model->manningCoeff.grid[r][c], kst);
      // The plan curvature: border nodata, the interior exact.
      const bool border = r == 1 || r == kRows || c == 1 || c == kCols;
      // Valid cells on the edge, such as (1, 3), are nodata too, which leaves the six cells of
      // rows 2 and 3, columns 2 to 4.
      if (border) {
        EXPECT_EQ(model->planCurvature.grid[r][c], N);
      } else {
        EXPECT_NEAR(model->planCurvature.grid[r][c], QuadraticCurvature(r, c), 1e-12);
      }
    }
  }
  // The cell without land use is rough as the floor of the roughness, without dividing by 0.
  EXPECT_EQ(model->RoughnessOf(3, 2).kst, 0);
  EXPECT_EQ(model->RoughnessOf(3, 2).cultivation, 3);
  EXPECT_EQ(model->EffectiveStrickler(3, 2, nullptr, 3, 0.1, 0.01, 0.5, 0.1), 0.001);
  // The same arguments give the coefficient of cell (2, 3) back unchanged, so the 0.001 above
  // comes from the missing land use.
  EXPECT_EQ(model->EffectiveStrickler(2, 3, nullptr, 3, 0.1, 0.01, 0.5, 0.1), 25);

  // The five statistics write their headers.
  const std::pair<const char*, const char*> statistics[] = {
      {"qd_stat.txt", "Direct_Discharge_Surface_Routing"},
      {"qi_stat.txt", "Interflow_Surface_Routing"},
      {"qb_stat.txt", "Baseflow_Surface_Routing"},
      {"qg_stat.txt", "Total_Runoff_Surface_Routing"},
      {"storage_stat.txt", "Surface_Storage_in_SurfaceRouting_Module"}};
  // The files are read while the model is still alive and before InitTracers, so the construction
  // alone must have put the titles on disk.
  for (const auto& [file, title] : statistics) {
    std::ifstream in(file);
    ASSERT_TRUE(in.good()) << file;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(title), std::string::npos) << file << ": " << text;
  }

  // Without "flow_times" every subbasin has one flow-time zone.
  int32_t status = -1;
  EXPECT_EQ(ThrownCode(console_, [&] { model->InitTracers(status, 0, nullptr, registry_, 100); }), 0) << Console();
  EXPECT_EQ(status, 0);
  // One value for each of the two subbasins, counted from 1; element 0 stays 0.
  EXPECT_EQ(model->maxzeit, (std::vector<double>{0, 1, 1}));
  EXPECT_NE(model->GetQg(), nullptr);

  // The release frees the grids it made and leaves the one it took.
  model->ReleaseModel(true);
  EXPECT_EQ(Registered(), std::vector<std::string>{"CriticalShearStress"});
  EXPECT_EQ(gridList_[kFirstFree].grid, taken_.get());
  // The value is read through the fixture's own pointer after the release, which shows that the
  // memory and its content were left alone.
  EXPECT_EQ(taken_.get()[2][2], 0.25);
  EXPECT_EQ(model->velocity.grid, nullptr);
  EXPECT_EQ(model->GetQg(), nullptr);
}

TEST_F(SurfaceRoutingTest, PlanCurvatureHolesTakeTheMeanOfTheirNeighbours) {
  // Without the elevation of cell (1, 3) the curvature of (2, 2), (2, 3) and (2, 4) cannot be
  // computed; (2, 3) and its neighbours with a value take their mean, the border stays nodata.
  elevation_.get()[1][3] = N;
  auto model = Built(SectionLines());
  ASSERT_NE(model, nullptr);
  // Points into a grid the model made, so it must not be used after the ReleaseModel below.
  double** k = model->planCurvature.grid;
  // Of the eight neighbours, row 1 is border and (2, 2) and (2, 4) are holes themselves, which
  // leaves the three cells of row 3.
  EXPECT_DOUBLE_EQ(k[2][3], (QuadraticCurvature(3, 2) + QuadraticCurvature(3, 3) + QuadraticCurvature(3, 4)) / 3);
  // Only two values count, because (3, 1) is border and (2, 3) was a hole. The means come from the
  // curvatures before any filling; if filled cells were used in turn, (2, 3) would enter the mean
  // of (2, 4).
  EXPECT_DOUBLE_EQ(k[2][2], (QuadraticCurvature(3, 2) + QuadraticCurvature(3, 3)) / 2);
  EXPECT_DOUBLE_EQ(k[2][4], (QuadraticCurvature(3, 3) + QuadraticCurvature(3, 4)) / 2);
  for (int c = 1; c <= kCols; ++c) EXPECT_EQ(k[1][c], N);
  // The cells around (3, 3) lie in rows 2 to 4, so the missing elevation in row 1 does not touch
  // it.
  EXPECT_NEAR(k[3][3], QuadraticCurvature(3, 3), 1e-12);
  // The public fill: the mean of the valid neighbours into the cell.
  k[3][3] = N;
  // The three cells of row 2 now count with their filled values.
  EXPECT_DOUBLE_EQ(model->FillFromNeighbours(3, 3, k),
                   (k[2][2] + k[2][3] + k[2][4] + k[3][2] + k[3][4]) / 5);  // row 4 is border, nodata
  // A plane has no curvature; a taken curvature grid stays as given.
  model->ReleaseModel(true);
  // The plane also overwrites the nodata elevation at (1, 3), so no hole is left in the interior.
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) elevation_.get()[r][c] = 100 + 2.0 * r - 3.0 * c;
  }
  // The new model is built before the assignment destroys the old one, so the old one has to be
  // released first to free its entries.
  model = Built(SectionLines());
  ASSERT_NE(model, nullptr);
  for (int r = 2; r < kRows; ++r) {
    for (int c = 2; c < kCols; ++c) EXPECT_NEAR(model->planCurvature.grid[r][c], 0, 1e-15);
  }
  model->ReleaseModel(true);
  Put(kFirstFree, "Plancurvature", taken_.get());
  model = Built(SectionLines());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->planCurvature.grid, taken_.get());
  // A computed curvature of the plane would be 0 here, so 0.25 shows that the given grid was not
  // overwritten.
  EXPECT_EQ(taken_.get()[2][3], 0.25);
  model->ReleaseModel(true);
  EXPECT_EQ(Registered(), std::vector<std::string>{"Plancurvature"});
}

}  // namespace

}  // namespace surfaceroutingclass_test
