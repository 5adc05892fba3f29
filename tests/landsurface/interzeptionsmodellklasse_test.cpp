// The interception adapter on a 2 x 3 domain without a basin run: the method test (1161) and the
// unreadable rows of the snow-canopy methods, the grids it registers, six steps of hand values through the grids for
// both evaporation rules, and one table of edge cases (coverage 0, IntercepCap 0 and not given, a
// read storage above the capacity, a drop of the leaf area index, the input water by method, glacier
// fractions, a cell of another process, the layer file names, tracer mixing); the snow in the canopy
// and its energy balance: their rows and bad input (17, 33, 1160), their grids, and one hourly step
// whose covered cells repeat the kernels' reference values (tests/fixtures/snow_canopy/reference.py)
// and whose open cells (glacier, leaf area at the minimum) pass the water on.
#include "landsurface/interzeptionsmodellklasse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "landsurface/grid_stack.h"
#include "support/cell_by_cell_table.h"
#include "support/console_text.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/two_zone_test.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

constexpr double kNodata = -9999;

// Section lines after the head: method, the three names with codes and statistics, thickness, readgrid.
std::vector<std::string> SectionLines(int method) {
  return {std::to_string(method), "tf.grd", "0", "tf_stat.txt 0", "ei.grd", "0", "ei_stat.txt 0",
          "si.asc", "0", "si_stat.txt 0", "0.2", "0"};
}
enum Line { kMethod = 0, kThroughfallName = 1, kStorageName = 7, kReadGrid = 11 };

// The members are public: the cases of the edge-case table change them through the fixture.
class InterceptionTest : public TwoZoneTest {
 public:
  InterceptionTest()
      : TwoZoneTest("interzeptionsmodellklasse", 2, 3, {{1, 3}, {1, 3}}, {0, 0.4, 0.6}),
        zones_(2, 3, {4, 4, 9, 9, kNodata, 9}),
        elevation_(2, 3, std::vector<double>(6, 500)),
        landuse_(2, 3, std::vector<double>(6, 1)),
        leafArea_(2, 3, std::vector<double>(6, 4)),
        coverage_(2, 3, std::vector<double>(6, 0.8)),
        other_(2, 3, std::vector<double>(6, 0.1)),
        transpiration0_(2, 3, std::vector<double>(6, 0.3)),
        transpiration1_(2, 3, std::vector<double>(6, 0.3)),
        interception_(2, 3, std::vector<double>(6, 0.4)),
        precipitation_(2, 3, std::vector<double>(6, 3)),
        snowOutflow_(2, 3, std::vector<double>(6, 5)),
        glacier_(2, 3, std::vector<double>(6, 0)),
        regions_(2, 3, std::vector<double>(6, 0)) {
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "landuse1", landuse_.get());
    Put(4, "leaf_area_index1", leafArea_.get());
    Put(5, "vegetation_coverage_degree1", coverage_.get());
    Put(6, "RoughnessLength1", other_.get());
    Put(7, "SurfaceCanopyResistance1", other_.get());
    Put(8, "SurfaceIntercepResistance1", other_.get());
    Put(9, "pot_transpiration0", transpiration0_.get());
    Put(10, "pot_transpiration1", transpiration1_.get());
    Put(11, "potential_InterceptionEvap0", interception_.get());
    Put(12, "potential_InterceptionEvap1", interception_.get());
    Put(13, "real_transpiration0", other_.get());
    Put(14, "real_transpiration1", other_.get());
    Put(15, "precipitation", precipitation_.get());
    Put(16, "snowcover_outflow", snowOutflow_.get());
    // Land uses 1..3: IntercepCap 0.35, 0 and not given.
    landuse_table_.emplace_back(3);
    const char* caps[] = {"IntercepCap = 0.35;", "IntercepCap = 0;", ""};
    for (int k = 1; k <= 3; ++k) {
      landuse_table_.emplace_back(k);
      landuse_table_entry::ReadNewFormat(
          landuse_table_.back(), &diag_,
          std::to_string(k) + " use { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = "
                              "3.45; JulDays = 100 200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 "
                              "3; RootDepth = 1 3; AltDep = 0 0; " +
              caps[k - 1] + " }\n",
          "VariableDayCount");
    }
    context_.landuseTable = landuse_table_.data();
  }

  // Hides an entry without leaving a hole, at which the search of the grid list would end.
  void Remove(int index) { gridList_[index].identifier = "hidden"; }

  void WriteSection(const std::vector<std::string>& lines, int interval = 1440) {
    std::string text = "[interception_model]\n1   # on\n" + std::to_string(interval) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    text += "\n[other]\n";
    WriteFile("model.ctl.intern", text);
  }

  int Construct(std::unique_ptr<interzeptionsmodellklasse>& model) {
    const int code = ThrownCode(console_, [&] {
      int32_t result = 0;
      model = std::make_unique<interzeptionsmodellklasse>(result, &diag_, "interception_model", context_,
                                                          registry_, 100);
    });
    // As the application's wiring hands an interception of method 1 or 2 the outflow of the snow
    // model above it (the grid "snowcover_outflow" stands for that model here).
    const int snowOutflow = Entry("snowcover_outflow");
    if (code == 0 && model->GetFlowControl() != 0 && model->method <= 10 && snowOutflow > 0) {
      model->inputGrid = gridList_[snowOutflow].grid;
    }
    return code;
  }

  // The grid list entry of identifier, 0 when absent.
  int Entry(const std::string& identifier) const {
    for (int i = 1; i < modelobject::kGridListSize; ++i) {
      if (gridList_[i].identifier.value_or("") == identifier) return i;
    }
    return 0;
  }

  using TwoZoneTest::Console;
  using TwoZoneTest::gridList_;
  using TwoZoneTest::Put;
  TestGrid zones_, elevation_, landuse_, leafArea_, coverage_, other_, transpiration0_, transpiration1_,
      interception_, precipitation_, snowOutflow_, glacier_, regions_;
  std::vector<landuse_table_entry> landuse_table_;
  statistics_registry_entry registry_[100] = {};
};

TEST_F(InterceptionTest, MethodsOutsideTheListAndSnowCanopyMethodsWithoutTheirRowsStopTheRun) {
  struct Case {
    int method;
    int expectedCode;
    const char* message;
  };
  const Case cases[] = {
      {3, 1161, "method 3 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)"},
      {13, 1161, "method 13 is not supported"},
      {0, 1161, "method 0 is not supported"},
      // A snow-canopy method whose section ends after the readgrid switch: the first missing row.
      {21, 17, "write code sub-canopy temperature grid for"},
      {32, 17, "write code sub-canopy temperature grid for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    WriteSection(SectionLines(c.method));
    std::unique_ptr<interzeptionsmodellklasse> model;
    EXPECT_EQ(Construct(model), c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(Entry("throughfall0"), 0);
  }
  Remove(4);
  WriteSection(SectionLines(12));
  std::unique_ptr<interzeptionsmodellklasse> model;
  EXPECT_EQ(Construct(model), 33);
  EXPECT_NE(Console().find("leaf_area_index1 not found"), std::string::npos) << Console();
  EXPECT_EQ(Entry("interception_storage0"), 0);
}

TEST_F(InterceptionTest, SwitchedOffModuleDoesNothing) {
  for (const bool routingOnly : {false, true}) {
    SCOPED_TRACE(routingOnly);
    WriteFile("model.ctl.intern", std::string("[interception_model]\n") + (routingOnly ? "1" : "0") +
                                      "\n60\n" + (routingOnly ? "12\n" : ""));
    context_.routingOnly = routingOnly;
    std::unique_ptr<interzeptionsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    EXPECT_EQ(model->GetFlowControl(), 0);
    EXPECT_EQ(model->GetMethod(), 0);
    EXPECT_EQ(model->controlFile, nullptr);
    console_.str("");
    int32_t status = -1;
    model->InitTracers(status, 2, nullptr, nullptr, 200);
    EXPECT_EQ(status, 0);
    model->CalcInterception(ModelDate{2001, 3, 2, 1, 0});
    model->FlushBuffers();
    model->FreeTracers();
    EXPECT_EQ(console_.str(), "");
    model->DeleteModule();
    EXPECT_EQ(model->currentYear, 0);
    EXPECT_EQ(Entry("throughfall0"), 0);
  }
}

TEST_F(InterceptionTest, RegistersThreeGridsPerLayerInConsecutiveEntries) {
  WriteSection(SectionLines(12));
  std::unique_ptr<interzeptionsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_EQ(model->GetMethod(), 12);
  const char* expected[] = {"interception_storage0", "interception_evaporation0", "throughfall0",
                            "interception_storage1", "interception_evaporation1", "throughfall1"};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(gridList_[17 + k].identifier.value_or(""), expected[k]);
  EXPECT_EQ(gridList_[22].fileName.value_or(""), "tf_Layer_1.grd");
  EXPECT_EQ(model->storage[1][1][1], 0);
  EXPECT_EQ(model->storage[0][2][2], kNodata) << "outside the zones";
  model->DeleteModule();
  EXPECT_EQ(Entry("throughfall0"), 0);
  EXPECT_EQ(model->GetMethod(), 12);
}

TEST_F(InterceptionTest, HandValuesOfSixStepsThroughTheGrids) {
  const double rain[6] = {0, 0.5, 3, 10, 0, 0.2};
  struct Case {
    int method;
    double potential[6];
    double throughfall[6];
  };
  const Case cases[] = {
      {1, {2, 1, 0.5, 0.3, 3, 2.5}, {0, 0.1, 1.6, 9.5, 0, 0.04}},
      {2, {2.5, 1.2, 0.6, 0.4, 3.5, 3}, {0, 0.1, 1.6, 9.4, 0, 0.04}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method);
    WriteSection(SectionLines(k.method));
    Remove(16);  // no snow model: the precipitation arrives
    std::unique_ptr<interzeptionsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    for (int s = 0; s < 6; ++s) {
      SCOPED_TRACE(s);
      for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 3; ++c) {
          precipitation_.get()[r][c] = rain[s];
          transpiration0_.get()[r][c] = transpiration1_.get()[r][c] = k.method == 1 ? k.potential[s] : 5;
          interception_.get()[r][c] = k.potential[s];
        }
      }
      model->CalcInterception(ModelDate{2021, 6, 10 + s, 0, 0});
      for (int c : {1, 2, 3}) {
        EXPECT_NEAR(model->throughfall[0][1][c], k.throughfall[s], 1e-12);
        EXPECT_NEAR(model->throughfall[1][1][c], k.throughfall[s], 1e-12);
        // Layer 0's potential transpiration is that of layer 1, lowered by the evaporation.
        EXPECT_NEAR(transpiration0_.get()[1][c] + model->evaporation[0][1][c],
                    k.method == 1 ? k.potential[s] : 5, 1e-12);
      }
      EXPECT_EQ(model->throughfall[0][2][2], kNodata);
    }
    model->DeleteModule();
    gridList_[16].identifier = "snowcover_outflow";
  }
}

TEST_F(InterceptionTest, LayerStatisticsThatAreOnHoldTheWeightedZoneMeansOfTheirGrids) {
  // Two steps with a different input water in each cell, the cell weights "RelCellArea" (one of them
  // missing: weight 1) and a glacier fraction of 0.5 in (1, 2), which counts with its full weight but
  // adds the layers' values for its free half only. Each statistic that is on (mean per zone, a row
  // every step) shows for layers 0 and 1 the weighted zone mean of the layer's grid, whatever the
  // statistics around it; those that are off register nothing.
  const double rain[2][3] = {{0.5, 1, 3}, {10, 0, 2}};
  const double weights[2][3] = {{1, 2, 0.5}, {kNodata, 1, 3}};
  TestGrid cellWeights(2, 3, std::vector<double>(6, 1));
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      precipitation_.get()[r][c] = rain[r - 1][c - 1];
      cellWeights.get()[r][c] = weights[r - 1][c - 1];
    }
  }
  glacier_.get()[1][2] = 0.5;
  Remove(16);  // no snow model: the precipitation arrives
  Put(17, "GlacierizedCells", glacier_.get());
  Put(18, "RelCellArea", cellWeights.get());
  enum Kind { kThroughfall, kEvaporation, kStorage };
  // The section line of each statistic and the start of its title.
  const size_t statisticLines[] = {3, 6, 9};
  const char* titles[] = {"throughfall_in_mm_layer_", "interception_evaporation_in_mm_layer_",
                          "interception_storage_in_mm_layer_"};
  struct Case {
    const char* name;
    bool on[3];  // throughfall, evaporation, storage
  };
  const Case cases[] = {
      {"throughfall only", {true, false, false}},
      {"evaporation and storage", {false, true, true}},
      {"all three", {true, true, true}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> lines = SectionLines(1);
    for (int kind = 0; kind < 3; ++kind) {
      std::string& line = lines[statisticLines[kind]];
      ASSERT_NE(line.find("_stat.txt 0"), std::string::npos) << line;
      if (k.on[kind]) line.replace(line.size() - 1, 1, "2001");
    }
    WriteSection(lines);
    std::unique_ptr<interzeptionsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    // The second step evaporates from the storage the first one filled; each step is given the
    // potential transpiration anew (the model lowers it by the evaporation).
    for (int day = 10; day <= 11; ++day) {
      for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 3; ++c) transpiration0_.get()[r][c] = transpiration1_.get()[r][c] = 0.3;
      }
      model->CalcInterception(ModelDate{2021, 6, day, 0, 0});
    }
    const std::vector<double**>* grids[] = {&model->throughfall, &model->evaporation, &model->storage};
    for (int kind = 0; kind < 3; ++kind) {
      for (int layer = 0; layer <= 1; ++layer) {
        const std::string title = titles[kind] + std::to_string(layer) + "_";
        SCOPED_TRACE(title);
        const statistics_registry_entry* entry = nullptr;
        for (const statistics_registry_entry& e : registry_) {
          if (e.title != nullptr && std::string(e.title).rfind(title, 0) == 0) entry = &e;
        }
        if (!k.on[kind]) {
          EXPECT_EQ(entry, nullptr) << "off";
          continue;
        }
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->valueCount, 3);
        // Layer 1's grid: the glacier share changes layer 0's throughfall after the statistics.
        double** grid = (*grids[kind])[1];
        const auto mean = [&](std::vector<std::pair<int, int>> cells) {
          double sum = 0, weightSum = 0;
          for (const auto& [r, c] : cells) {
            const double w = weights[r - 1][c - 1] == kNodata ? 1 : weights[r - 1][c - 1];
            sum += (1 - glacier_.get()[r][c]) * grid[r][c] * w;
            weightSum += w;
          }
          return sum / weightSum;
        };
        const double zone4 = mean({{1, 1}, {1, 2}});
        const double zone9 = mean({{1, 3}, {2, 1}, {2, 3}});
        ASSERT_GT(zone4, 0);
        ASSERT_GT(zone9, 0);
        EXPECT_EQ(entry->zoneCodes[1], 4);
        EXPECT_NEAR(entry->currentValues[1], zone4, 1e-9 * (1 + std::abs(zone4)));
        EXPECT_EQ(entry->zoneCodes[2], 9);
        EXPECT_NEAR(entry->currentValues[2], zone9, 1e-9 * (1 + std::abs(zone9)));
      }
    }
    model->FlushBuffers();
    model->DeleteModule();
    for (statistics_registry_entry& e : registry_) e = {};
  }
}

TEST_F(InterceptionTest, ThreeLayersWithAnAbsentMiddleLayerKeepTheWater) {
  // Layer 1 IntercepCap 0.35 (1.4 mm), layer 2 the same but absent in (1, 1), layer 3 without
  // IntercepCap (0.2 x 4 = 0.8 mm); coverage 0.8 and potential transpiration 0.3 in every layer.
  std::vector<multilayer_landuse_entry> table(2);
  table[0].code = 1;
  table[1].layer_count = 3;
  context_.multilayerLanduseTable = table.data();
  TestGrid landuse2(2, 3, {kNodata, 1, 1, 1, kNodata, 1}), landuse3(2, 3, std::vector<double>(6, 3));
  TestGrid total(2, 3, std::vector<double>(6, 1)), t2(2, 3, std::vector<double>(6, 0.3)),
      t3(2, 3, std::vector<double>(6, 0.3));
  Put(9, "pot_transpiration0", total.get());
  int next = 17;
  for (int l = 2; l <= 3; ++l) {
    const std::string layer = std::to_string(l);
    for (const char* name : {"leaf_area_index", "vegetation_coverage_degree", "RoughnessLength",
                             "SurfaceCanopyResistance", "SurfaceIntercepResistance", "potential_InterceptionEvap",
                             "real_transpiration", "landuse", "pot_transpiration"}) {
      const std::string identifier = name + layer;
      double** grid = std::string(name) == "leaf_area_index"              ? leafArea_.get()
                      : std::string(name) == "vegetation_coverage_degree" ? coverage_.get()
                      : std::string(name) == "landuse"                    ? (l == 2 ? landuse2 : landuse3).get()
                      : std::string(name) == "pot_transpiration"          ? (l == 2 ? t2 : t3).get()
                                                                          : other_.get();
      gridList_[next].grid = grid;
      gridList_[next].fileName = identifier;
      gridList_[next++].identifier = identifier;
    }
  }
  WriteSection(SectionLines(11));
  std::unique_ptr<interzeptionsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  EXPECT_EQ(gridList_[next + 11].identifier.value_or(""), "throughfall3");
  model->CalcInterception(ModelDate{2021, 6, 10, 0, 0});
  // (1, 1): layer 1 keeps 1.4 of 3 mm, evaporates 0.3 and passes 1.6 past the absent layer 2 to
  // layer 3, which keeps 1.28 of it, spills 0.48 and evaporates 0.3.
  EXPECT_NEAR(model->throughfall[1][1][1], 1.6, 1e-12);
  EXPECT_EQ(model->throughfall[2][1][1], 0);
  EXPECT_EQ(model->storage[2][1][1], 0);
  EXPECT_NEAR(model->throughfall[3][1][1], 0.8, 1e-12);
  EXPECT_NEAR(model->throughfall[0][1][1], 0.8, 1e-12);
  EXPECT_NEAR(model->storage[0][1][1], 1.1 + 0.5, 1e-12);
  EXPECT_NEAR(model->evaporation[0][1][1], 0.6, 1e-12);
  EXPECT_NEAR(total.get()[1][1], 1 - 0.6, 1e-12);
  EXPECT_EQ(t2.get()[1][1], 0.3) << "the absent layer keeps its potential transpiration";
  EXPECT_EQ(t3.get()[1][1], 0);
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      if (zones_.get()[r][c] == kNodata) continue;
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      double kept = 0;
      for (int l = 1; l <= 3; ++l) kept += model->storage[l][r][c] + model->evaporation[l][r][c];
      EXPECT_NEAR(3, kept + model->throughfall[0][r][c], 1e-12);
    }
  }
}

TEST_F(InterceptionTest, EdgeCases) {
  // Every case: one step of 3 mm of precipitation (5 mm of snow cover outflow) on the cell (1, 1),
  // coverage 0.8, leaf area index 4, potential transpiration 0.3 and interception evaporation 0.4,
  // unless its set-up says otherwise; method 1 falls back on the section's thickness 0.2.
  struct Case {
    const char* name;
    int method;
    std::function<void(InterceptionTest&, std::vector<std::string>&)> setUp;
    std::function<void(InterceptionTest&, interzeptionsmodellklasse&)> check;
  };
  const auto expectCell = [](interzeptionsmodellklasse& m, double throughfall, double storage,
                             double evaporation) {
    EXPECT_NEAR(m.throughfall[0][1][1], throughfall, 1e-12);
    EXPECT_NEAR(m.storage[0][1][1], storage, 1e-12);
    EXPECT_NEAR(m.evaporation[0][1][1], evaporation, 1e-12);
    EXPECT_NEAR(m.storage[1][1][1], storage, 1e-12);
  };
  const auto none = [](InterceptionTest&, std::vector<std::string>&) {};
  const Case cases[] = {
      {"coverage 0: everything falls through", 11,
       [](InterceptionTest& t, std::vector<std::string>&) { t.coverage_.get()[1][1] = 0; },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 3, 0, 0); }},
      {"IntercepCap 0: capacity 0", 11,
       [](InterceptionTest& t, std::vector<std::string>&) { t.landuse_.get()[1][1] = 2; },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 3, 0, 0); }},
      {"IntercepCap not given: 0.2 x 4 = 0.8 mm", 11,
       [](InterceptionTest& t, std::vector<std::string>&) { t.landuse_.get()[1][1] = 3; },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 0.6 + 1.6, 0.5, 0.3); }},
      {"a position outside the table takes the thickness", 11,
       [](InterceptionTest& t, std::vector<std::string>&) { t.landuse_.get()[1][1] = 7; },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 0.6 + 1.6, 0.5, 0.3); }},
      {"a read storage above the capacity spills without rain", 11,
       [](InterceptionTest& t, std::vector<std::string>& lines) {
         lines[kReadGrid] = "1";
         const std::string grid =
             "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n2 0 0\n0 -9999 0\n";
         WriteFile("si.asc", grid);
         WriteFile("si_Layer_1.asc", grid);
         for (int c = 1; c <= 3; ++c) t.precipitation_.get()[1][c] = 0;
       },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 0.6, 1.1, 0.3); }},
      {"a drop of the leaf area index spills before the evaporation", 11, none,
       [&](InterceptionTest& t, interzeptionsmodellklasse& m) {
         expectCell(m, 1.6, 1.1, 0.3);  // capacity 1.4
         t.leafArea_.get()[1][1] = 2;   // capacity 0.7
         t.precipitation_.get()[1][1] = 0;
         t.transpiration1_.get()[1][1] = 0.3;
         m.CalcInterception(ModelDate{2021, 6, 11, 0, 0});
         expectCell(m, 0.4, 0.4, 0.3);
       }},
      {"method 1 takes the snow cover outflow", 1, none,
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 1 + 2.6, 1.1, 0.3); }},
      {"method 1 without snow cover outflow takes the precipitation", 1,
       [](InterceptionTest& t, std::vector<std::string>&) { t.Remove(16); },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 1.6, 1.1, 0.3); }},
      {"method 12 takes the precipitation", 12, none,
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 1.6, 1.0, 0.4); }},
      {"glacier fraction 0.5", 11,
       [](InterceptionTest& t, std::vector<std::string>&) {
         t.glacier_.get()[1][1] = 0.5;
         t.Put(17, "GlacierizedCells", t.glacier_.get());
       },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 0.5 * 1.6 + 0.5 * 3, 1.1, 0.3); }},
      {"glacier fraction 1", 11,
       [](InterceptionTest& t, std::vector<std::string>&) {
         t.glacier_.get()[1][1] = 1;
         t.Put(17, "ice_firn", t.glacier_.get());
       },
       [&](InterceptionTest& t, interzeptionsmodellklasse& m) {
         expectCell(m, 3, 0, 0);
         EXPECT_EQ(t.transpiration0_.get()[1][1], 0.3) << "no evaporation";
         EXPECT_NEAR(m.throughfall[0][1][2], 1.6, 1e-12) << "a cell without glacier";
       }},
      {"glacier fraction above 1 counts as 1", 11,
       [](InterceptionTest& t, std::vector<std::string>&) {
         t.glacier_.get()[1][1] = 1.7;
         t.Put(17, "GlacierizedCells", t.glacier_.get());
       },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) { expectCell(m, 3, 0, 0); }},
      {"a cell of another process keeps nodata", 11,
       [](InterceptionTest& t, std::vector<std::string>&) {
         t.regions_.get()[1][1] = 1;
         t.Put(17, "MPIRegions", t.regions_.get());
         t.Put(18, "MPIHelper", t.other_.get());
       },
       [&](InterceptionTest&, interzeptionsmodellklasse& m) {
         EXPECT_EQ(m.throughfall[0][1][1], kNodata);
         EXPECT_EQ(m.evaporation[1][1][1], kNodata);
         EXPECT_EQ(m.storage[1][1][1], 0) << "the storage keeps its value";
         EXPECT_NEAR(m.throughfall[0][1][2], 1.6, 1e-12);
       }},
      {"layer names: base.ext", 11, none,
       [](InterceptionTest& t, interzeptionsmodellklasse&) {
         EXPECT_EQ(t.gridList_[t.Entry("throughfall1")].fileName.value_or(""), "tf_Layer_1.grd");
       }},
      {"layer names: no dot", 11,
       [](InterceptionTest&, std::vector<std::string>& lines) { lines[kThroughfallName] = "out/tf"; },
       [](InterceptionTest& t, interzeptionsmodellklasse&) {
         EXPECT_EQ(t.gridList_[t.Entry("throughfall1")].fileName.value_or(""), "out/tf_Layer_1");
       }},
      {"layer names: two dots", 11,
       [](InterceptionTest&, std::vector<std::string>& lines) { lines[kThroughfallName] = "tf.v2.grd"; },
       [](InterceptionTest& t, interzeptionsmodellklasse&) {
         EXPECT_EQ(t.gridList_[t.Entry("throughfall1")].fileName.value_or(""), "tf.v2_Layer_1.grd");
       }},
      {"tracer mixing of one layer", 11, none,
       [](InterceptionTest& t, interzeptionsmodellklasse& m) {
         // The first step filled the storage with concentration 4 and left 1.1 mm.
         std::vector<tracer_entry> tracers(2);
         tracers[1].name = "chl";
         tracers[1].evaporating = 1;
         TestGrid input(2, 3, std::vector<double>(6, 4));
         // After the model's grids (17..22) and the two that the tracer set-up takes (23, 24).
         t.Put(25, "concflux_tracer_1_input", input.get());
         int32_t status = 0;
         m.InitTracers(status, 1, tracers.data(), t.registry_, 100);
         ASSERT_EQ(status, 0) << t.Console();
         ASSERT_EQ(m.tracerGrids[1].inflowGrid, input.get());
         m.tracerGrids[1].storageGrid[1][1] = 4;
         input.get()[1][1] = 1;
         m.CalcInterception(ModelDate{2021, 6, 11, 0, 0});
         // (1.1 x 4 + 2.4 x 1) / 3.5 in the storage; the spill of 2.1 mm mixes with 0.6 mm at 1.
         const double stored = (1.1 * 4 + 2.4) / 3.5;
         EXPECT_NEAR(m.tracerGrids[1].storageGrid[1][1], stored, 1e-12);
         EXPECT_NEAR(m.tracerGrids[1].fluxGrid[1][1], (2.1 * stored + 0.6) / 2.7, 1e-12);
         m.FreeTracers();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InterceptionTest& t = *this;
    std::vector<std::string> lines = SectionLines(k.method);
    std::vector<grid_list_entry> saved = gridList_;
    TestGrid landuse(2, 3, std::vector<double>(6, 1)), leafArea(2, 3, std::vector<double>(6, 4)),
        coverage(2, 3, std::vector<double>(6, 0.8)), transpiration(2, 3, std::vector<double>(6, 0.3)),
        transpiration1(2, 3, std::vector<double>(6, 0.3)), precipitation(2, 3, std::vector<double>(6, 3)),
        glacier(2, 3, std::vector<double>(6, 0)), regions(2, 3, std::vector<double>(6, 0));
    std::swap(landuse_, landuse);
    std::swap(leafArea_, leafArea);
    std::swap(coverage_, coverage);
    std::swap(transpiration0_, transpiration);
    std::swap(transpiration1_, transpiration1);
    std::swap(precipitation_, precipitation);
    std::swap(glacier_, glacier);
    std::swap(regions_, regions);
    Put(3, "landuse1", landuse_.get());
    Put(4, "leaf_area_index1", leafArea_.get());
    Put(5, "vegetation_coverage_degree1", coverage_.get());
    Put(9, "pot_transpiration0", transpiration0_.get());
    Put(10, "pot_transpiration1", transpiration1_.get());
    Put(15, "precipitation", precipitation_.get());
    k.setUp(t, lines);
    WriteSection(lines);
    std::unique_ptr<interzeptionsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    model->CalcInterception(ModelDate{2021, 6, 10, 0, 0});
    k.check(t, *model);
    model->DeleteModule();
    model.reset();
    gridList_ = saved;
    context_.domain.gridList = gridList_.data();
  }
}

// The rows after the readgrid switch of a snow-canopy method: ten grids (name, code, statistics), the
// minimum leaf area index 1, the minimum roughness length 0.05, the scaling factor 1, and with the
// energy balance four grids more.
std::vector<std::string> CanopySectionLines(int method) {
  std::vector<std::string> lines = SectionLines(method);
  const char* grids[] = {"sct", "scrh", "scrad", "scwind", "scload", "scage", "scalb", "scsub", "scsnow", "scliq"};
  for (const char* g : grids) {
    for (const std::string& line : {std::string(g) + ".grd", std::string("0"), std::string(g) + "_stat.txt 0"}) {
      lines.push_back(line);
    }
  }
  lines.insert(lines.end(), {"1", "0.05", "1"});
  if (method > 30) {
    for (const char* g : {"ceb", "cebt", "cebold", "cebdiff"}) {
      for (const std::string& line : {std::string(g) + ".grd", std::string("0"), std::string(g) + "_stat.txt 0"}) {
        lines.push_back(line);
      }
    }
  }
  return lines;
}

// The interception fixture with the weather above the canopy and the snow model's grids: -2 °C,
// humidity 0.9, radiation 100, wind 3, cloudiness 0.5, leaf area index 2, 5 mm of precipitation.
class CanopyTest : public InterceptionTest {
 public:
  CanopyTest()
      : temperature_(2, 3, std::vector<double>(6, -2)),
        humidity_(2, 3, std::vector<double>(6, 0.9)),
        radiation_(2, 3, std::vector<double>(6, 100)),
        wind_(2, 3, std::vector<double>(6, 3)),
        cloudiness_(2, 3, std::vector<double>(6, 0.5)),
        snowAlbedo_(2, 3, std::vector<double>(6, 0.8)),
        snowTotal_(2, 3, std::vector<double>(6, 0)),
        surfaceTemperature_(2, 3, std::vector<double>(6, 268.15)) {
    Remove(16);  // the precipitation arrives
    for (int r = 1; r <= 2; ++r) {
      for (int c = 1; c <= 3; ++c) {
        leafArea_.get()[r][c] = 2;
        precipitation_.get()[r][c] = 5;
      }
    }
    Put(17, "temperature", temperature_.get());
    Put(18, "air_humidity", humidity_.get());
    Put(19, "AspectCorrectedGlobalRadiation", radiation_.get());
    Put(20, "wind_speed", wind_.get());
    Put(21, "cloudiness", cloudiness_.get());
    Put(22, "albedo", snowAlbedo_.get());
    Put(23, "snow_storage_total", snowTotal_.get());
    Put(24, "surftemp", surfaceTemperature_.get());
  }

  double Grid(const std::string& identifier, int r, int c) {
    const int index = Entry(identifier);
    EXPECT_GT(index, 0) << identifier;
    return index > 0 ? gridList_[index].grid[r][c] : kNodata;
  }

  TestGrid temperature_, humidity_, radiation_, wind_, cloudiness_, snowAlbedo_, snowTotal_, surfaceTemperature_;
};

TEST_F(CanopyTest, SnowCanopyMethodsRegisterTheirGridsWithStartValues) {
  const char* identifiers[] = {"Snow_canopy_load", "Snow_canopy_albedo", "Snow_canopy_age", "Snow_canopy_sublim",
                               "Snow_canopy_unload_solid", "Snow_canopy_unload_liquid", "Snow_canopy_temperature",
                               "Snow_canopy_rh", "Snow_canopy_rad", "Snow_canopy_wind", "Snow_canopy_IR_radiation",
                               "Canopy_Energy_balance", "CEB_Canopy_Temperature", "CEB_Canopy_Temperature_Old",
                               "CEB_DUMMY"};
  for (const int method : {22, 32}) {
    SCOPED_TRACE(method);
    WriteSection(CanopySectionLines(method), 60);
    std::unique_ptr<interzeptionsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    const int count = method > 30 ? 15 : 11;
    const int first = Entry("throughfall1") + 1;
    for (int k = 0; k < 15; ++k) {
      EXPECT_EQ(Entry(identifiers[k]), k < count ? first + k : 0) << identifiers[k];
    }
    EXPECT_EQ(gridList_[Entry("Snow_canopy_IR_radiation")].fileName.value_or(""), "SCN_IR");
    EXPECT_EQ(Grid("Snow_canopy_albedo", 1, 1), 0.2);
    EXPECT_EQ(Grid("Snow_canopy_load", 1, 1), 0);
    EXPECT_EQ(Grid("Snow_canopy_albedo", 2, 2), kNodata) << "outside the zones";
    EXPECT_EQ(model->temperatureHistory->Capacity(), 24);
    model->DeleteModule();
    EXPECT_EQ(Entry("Snow_canopy_load"), 0);
    EXPECT_EQ(model->temperatureHistory, nullptr);
  }
}

TEST_F(CanopyTest, BadSnowCanopyInputStopsTheRun) {
  struct Case {
    int method;
    size_t rows;             // section rows kept (0: all)
    const char* removed;     // grid taken out of the list
    int expectedCode;
    const char* message;
  };
  const Case cases[] = {
      {21, 42, nullptr, 17, "minimum LAI value above which the snow canopy model will be started for"},
      {31, 45, nullptr, 17, "write code canopy energy balance grid for"},
      {22, 0, "cloudiness", 33, "cloudiness"},
      // A run without any air temperature ends at start-up in the application's wiring check
      // (tests/application/grid_wiring_test.cpp), which hands the model its temperature.
      {31, 0, "albedo", 1160,
       "Albedo not available in advanced snow interception model with canopy energy balance (should be "
       "available "
       "when an extended snow model is used)"},
      {32, 0, "snow_storage_total", 1160,
       "total snow storage not available in advanced snow interception model with canopy energy balance (use "
       "any "
       "snow model to have this grid been created for you)"},
      {32, 0, "surftemp", 1160,
       "snow surface temperatur not available in advanced snow interception model with canopy energy balance "
       "(in "
       "snow model, an energy balance approach should be used)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<grid_list_entry> saved = gridList_;
    std::vector<std::string> lines = CanopySectionLines(c.method);
    if (c.rows > 0) lines.resize(c.rows);
    if (c.removed != nullptr) Remove(Entry(c.removed));
    WriteSection(lines, 60);
    console_.str("");
    std::unique_ptr<interzeptionsmodellklasse> model;
    EXPECT_EQ(Construct(model), c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(Entry("Snow_canopy_load"), 0);
    EXPECT_EQ(Entry("throughfall0"), 0);
    gridList_ = saved;
    context_.domain.gridList = gridList_.data();
  }
}

TEST_F(CanopyTest, OneHourlyStepOfCoveredAndOpenCells) {
  // (1, 1) covered without snow on the ground, (1, 3) covered on snow; (1, 2) glacier fraction 0.5 and
  // (2, 1) glacier fraction 1 are open, as is (2, 3) with its leaf area index at the minimum.
  glacier_.get()[1][2] = 0.5;
  glacier_.get()[2][1] = 1;
  Put(25, "GlacierizedCells", glacier_.get());
  leafArea_.get()[2][3] = 1;
  snowTotal_.get()[1][3] = 10;
  WriteSection(CanopySectionLines(32), 60);
  std::unique_ptr<interzeptionsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  model->SetRainSnowThreshold(0.5, 1);
  model->CalcInterception(ModelDate{2021, 1, 5, 10, 0});
  EXPECT_EQ(model->temperatureHistory->Count(), 1);
  for (const int c : {1, 3}) {
    SCOPED_TRACE(c);
    // The first step of the reference: the current temperature is the mean of the last day.
    EXPECT_NEAR(Grid("Snow_canopy_load", 1, c), 2.663354105, 1e-8);
    EXPECT_NEAR(Grid("Snow_canopy_unload_solid", 1, c), 2.329976349, 1e-8);
    EXPECT_NEAR(Grid("Snow_canopy_sublim", 1, c), 0.006669546, 1e-8);
    EXPECT_EQ(Grid("Snow_canopy_unload_liquid", 1, c), 0);
    EXPECT_NEAR(Grid("Snow_canopy_temperature", 1, c), 271.660675122 - 273.16, 1e-8);
    EXPECT_NEAR(Grid("Snow_canopy_rh", 1, c), 0.96759114141, 1e-10);
    EXPECT_NEAR(Grid("Snow_canopy_rad", 1, c), 44.043165451, 1e-8);
    EXPECT_NEAR(Grid("Snow_canopy_albedo", 1, c), 0.8, 1e-12);
    EXPECT_NEAR(Grid("Snow_canopy_age", 1, c), 1.0 / 24, 1e-12);
    // P = liquid + snow unload + load change + sublimation.
    EXPECT_NEAR(5, Grid("Snow_canopy_unload_liquid", 1, c) + Grid("Snow_canopy_unload_solid", 1, c) +
                       Grid("Snow_canopy_load", 1, c) + Grid("Snow_canopy_sublim", 1, c),
                1e-12);
    EXPECT_EQ(model->throughfall[0][1][c], 0) << "no liquid water below the canopy";
  }
  // No snow on the ground: the sub-canopy temperature, no balance, the longwave of the snow step.
  EXPECT_NEAR(Grid("CEB_Canopy_Temperature", 1, 1), 271.660675122, 1e-8);
  EXPECT_EQ(Grid("CEB_Canopy_Temperature_Old", 1, 1), Grid("CEB_Canopy_Temperature", 1, 1));
  EXPECT_EQ(Grid("Canopy_Energy_balance", 1, 1), 0);
  EXPECT_EQ(Grid("CEB_DUMMY", 1, 1), 0);
  EXPECT_NEAR(Grid("Snow_canopy_IR_radiation", 1, 1), 288.301395921, 1e-8);
  // Snow on the ground: the bisection of the reference.
  EXPECT_NEAR(Grid("CEB_Canopy_Temperature", 1, 3), 271.300048828, 1e-8);
  EXPECT_NEAR(Grid("Canopy_Energy_balance", 1, 3), -0.1522839, 1e-6);
  EXPECT_NEAR(Grid("Snow_canopy_IR_radiation", 1, 3), 270.6161700, 1e-6);
  EXPECT_NEAR(Grid("CEB_DUMMY", 1, 3), 271.300048828 - 271.16, 1e-8);
  // Open cells: the weather above the canopy, all water liquid.
  for (const auto& [r, c] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{2, 3}}) {
    SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
    EXPECT_EQ(Grid("Snow_canopy_unload_liquid", r, c), 5);
    EXPECT_EQ(Grid("Snow_canopy_unload_solid", r, c), 0);
    EXPECT_EQ(Grid("Snow_canopy_temperature", r, c), -2);
    EXPECT_EQ(Grid("Snow_canopy_rh", r, c), 0.9);
    EXPECT_EQ(Grid("Snow_canopy_rad", r, c), 100);
    EXPECT_EQ(Grid("Snow_canopy_wind", r, c), 3);
    EXPECT_EQ(Grid("Snow_canopy_albedo", r, c), 0.2);
    EXPECT_EQ(Grid("Snow_canopy_load", r, c), 0);
    EXPECT_EQ(Grid("Snow_canopy_IR_radiation", r, c), 0);
    EXPECT_EQ(Grid("CEB_Canopy_Temperature", r, c), -2 + 273.15);
  }
  // The rain interception receives the whole water of the open cells; a glacier fraction of 1 passes
  // it all, one of 0.5 half of it.
  EXPECT_NEAR(model->throughfall[0][2][1], 5, 1e-12) << "glacier fraction 1";
  EXPECT_NEAR(model->throughfall[0][1][2], 0.5 * model->throughfall[1][1][2] + 0.5 * 5, 1e-12);
  EXPECT_NEAR(model->throughfall[1][2][3] + model->storage[1][2][3] + model->evaporation[1][2][3], 5, 1e-12);
  // A second step in the same hour keeps the history; the next hour adds to it.
  model->CalcInterception(ModelDate{2021, 1, 5, 10, 30});
  EXPECT_EQ(model->temperatureHistory->Count(), 1);
  model->CalcInterception(ModelDate{2021, 1, 5, 11, 0});
  EXPECT_EQ(model->temperatureHistory->Count(), 2);
  model->FlushBuffers();
  model->DeleteModule();
}

TEST_F(CanopyTest, CanopyStatisticsThatAreOnHoldTheZoneMeansOfTheirGrids) {
  // Every other canopy statistic on (mean per zone, a row every step), the rest off: each one on
  // shows in its current row the mean of its grid over the cells of each zone, whatever the
  // statistics around it; (1, 2) covered and (2, 1) open make the zones' cells differ.
  leafArea_.get()[2][1] = 1;
  std::vector<std::string> lines = CanopySectionLines(32);
  // In the order of the section's grids: their identifiers and the titles of their statistics.
  const char* identifiers[] = {"Snow_canopy_temperature", "Snow_canopy_rh", "Snow_canopy_rad",
                               "Snow_canopy_wind", "Snow_canopy_load", "Snow_canopy_age",
                               "Snow_canopy_albedo", "Snow_canopy_sublim", "Snow_canopy_unload_solid",
                               "Snow_canopy_unload_liquid", "Canopy_Energy_balance", "CEB_Canopy_Temperature",
                               "CEB_Canopy_Temperature_Old", "CEB_DUMMY"};
  const char* titles[] = {"SCN_sub-canopy_temperature", "SCN_sub-canopy_relative_humidity",
                          "SCN_sub-canopy_shortwave_radiation", "SCN_sub-canopy_windspeed", "SCN_LOAD_in_mm",
                          "SCN_AGE_Number_of_time_steps_per_day", "SCN_ALBEDO_Dimensionless",
                          "SCN_SUBLIMATION_mm_per_time_step", "SCN_SNOW_Throughfall_mm_per_time_step",
                          "SCN_Output_rain_mm_per_time_step", "CEB_canopy_energy_balance", "CEB_canopy_temperature",
                          "CEB_canopy_temperature_old", "CEB_dummy"};
  for (int on = 0; on <= 1; ++on) {
    SCOPED_TRACE(on);
    std::vector<std::string> section = lines;
    for (int k = 0; k < 14; ++k) {
      // Name, code, statistics per grid; the three numbers of the snow in the canopy before the balance's.
      const size_t row = SectionLines(32).size() + static_cast<size_t>(3 * k + 2 + (k >= 10 ? 3 : 0));
      ASSERT_NE(section[row].find("_stat.txt 0"), std::string::npos) << section[row];
      if (k % 2 == on) section[row].replace(section[row].size() - 1, 1, "2001");
    }
    WriteSection(section, 60);
    std::unique_ptr<interzeptionsmodellklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    model->SetRainSnowThreshold(0.5, 1);
    model->CalcInterception(ModelDate{2021, 1, 5, 10, 0});
    for (int k = 0; k < 14; ++k) {
      SCOPED_TRACE(identifiers[k]);
      const statistics_registry_entry* entry = nullptr;
      for (const statistics_registry_entry& e : registry_) {
        if (e.title != nullptr && std::string(e.title).rfind(std::string(titles[k]) + "_submodel:", 0) == 0) {
          entry = &e;
        }
      }
      if (k % 2 != on) {
        EXPECT_EQ(entry, nullptr) << "off";
        continue;
      }
      ASSERT_NE(entry, nullptr);
      ASSERT_EQ(entry->valueCount, 3);
      const double zone4 = (Grid(identifiers[k], 1, 1) + Grid(identifiers[k], 1, 2)) / 2;
      const double zone9 =
          (Grid(identifiers[k], 1, 3) + Grid(identifiers[k], 2, 1) + Grid(identifiers[k], 2, 3)) / 3;
      EXPECT_EQ(entry->zoneCodes[1], 4);
      EXPECT_NEAR(entry->currentValues[1], zone4, 1e-9 * (1 + std::abs(zone4)));
      EXPECT_EQ(entry->zoneCodes[2], 9);
      EXPECT_NEAR(entry->currentValues[2], zone9, 1e-9 * (1 + std::abs(zone9)));
    }
    model->FlushBuffers();
    model->DeleteModule();
    for (statistics_registry_entry& e : registry_) e = {};
  }
}

TEST_F(CanopyTest, ACellWhoseLeafAreaChangesTakesTheCoverOfItsNewLeafArea) {
  // Two hourly steps; before the second the leaf area index of (1, 1) rises from 2 to 3, that of
  // (1, 3) stays 2. Each cell's second step equals the kernel's step from the cell's state after the
  // first, which makes the cover of the leaf area index it is given.
  namespace sck = snow_canopy_kernels;
  WriteSection(CanopySectionLines(22), 60);
  std::unique_ptr<interzeptionsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  model->SetRainSnowThreshold(0.5, 1);
  model->CalcInterception(ModelDate{2021, 1, 5, 10, 0});
  leafArea_.get()[1][1] = 3;
  struct Expected {
    int c;
    sck::SnowCanopyState s;
  };
  std::vector<Expected> expected;
  for (const int c : {1, 3}) {
    sck::SnowCanopyState s;
    s.T_a = s.T_m = -2 + 273.16;  // the history holds -2 °C twice
    s.delta = std::min(2.0, std::max(-2.0, (s.T_m - 273.16) / 3));
    s.RH = 90;
    s.P = 5;
    const sck::RainSnow split = sck::SplitRainSnow(-2, 0.5, 1, 5);
    s.S_f = split.snow;
    s.R_f = split.rain;
    s.K_in = s.K_top = 100;
    s.u = 3;
    s.c = 0.5;
    s.dt = 3600;
    s.LAI = leafArea_.get()[1][c];
    s.alpha = s.alpha_c = Grid("Snow_canopy_albedo", 1, c);
    s.L_0 = Grid("Snow_canopy_load", 1, c);
    s.age = Grid("Snow_canopy_age", 1, c);
    sck::SnowCanopyStep(s);
    expected.push_back({c, s});
  }
  model->CalcInterception(ModelDate{2021, 1, 5, 11, 0});
  ASSERT_EQ(model->temperatureHistory->Count(), 2);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.c);
    EXPECT_EQ(Grid("Snow_canopy_rad", 1, e.c), e.s.K_in);
    EXPECT_EQ(Grid("Snow_canopy_wind", 1, e.c), e.s.u);
    EXPECT_EQ(Grid("Snow_canopy_temperature", 1, e.c), e.s.T_a - 273.16);
    EXPECT_EQ(Grid("Snow_canopy_load", 1, e.c), e.s.L);
    EXPECT_EQ(Grid("Snow_canopy_sublim", 1, e.c), e.s.Q_s);
    EXPECT_EQ(Grid("Snow_canopy_IR_radiation", 1, e.c), e.s.L_out);
  }
  EXPECT_NE(expected[0].s.K_in, expected[1].s.K_in) << "the two leaf areas give two covers";
  model->DeleteModule();
}

TEST_F(CanopyTest, AScalingFactorOfZeroLeavesEveryCellOpen) {
  // The canopy's leaf area index (layer sum x scaling factor) 0: no snow can be held (I_max 0).
  std::vector<std::string> lines = CanopySectionLines(22);
  ASSERT_EQ(lines[44], "1");
  lines[44] = "0";
  WriteSection(lines, 60);
  std::unique_ptr<interzeptionsmodellklasse> model;
  ASSERT_EQ(Construct(model), 0) << Console();
  model->SetRainSnowThreshold(0.5, 1);
  model->CalcInterception(ModelDate{2021, 1, 5, 10, 0});
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(Grid("Snow_canopy_unload_liquid", 1, c), 5);
    EXPECT_EQ(Grid("Snow_canopy_load", 1, c), 0);
    EXPECT_EQ(Grid("Snow_canopy_temperature", 1, c), -2);
  }
  model->DeleteModule();
}

// Two rows of 150 cells, longer than the chunks in which the row loop hands its cells to the tables.
class WideInterceptionTest : public TwoZoneTest {
 public:
  static constexpr int32_t kRows = 2;
  static constexpr int32_t kCols = 150;
  WideInterceptionTest()
      : TwoZoneTest("interzeptionsmodellklasse_wide", kRows, kCols, {{1, kCols}, {1, kCols}}, {0, 0.5, 0.5}),
        zones_(Filled(4)),
        elevation_(Filled(500)),
        landuse_(Filled(1)),
        leafArea_(Filled(4)),
        coverage_(Filled(0.8)),
        other_(Filled(0.1)),
        transpiration0_(Filled(0.3)),
        transpiration1_(Filled(0.3)),
        interception_(Filled(0.4)),
        precipitation_(Filled(0)),
        glacier_(Filled(0)),
        weights_(Filled(1)) {
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "landuse1", landuse_.get());
    Put(4, "leaf_area_index1", leafArea_.get());
    Put(5, "vegetation_coverage_degree1", coverage_.get());
    Put(6, "RoughnessLength1", other_.get());
    Put(7, "SurfaceCanopyResistance1", other_.get());
    Put(8, "SurfaceIntercepResistance1", other_.get());
    Put(9, "pot_transpiration0", transpiration0_.get());
    Put(10, "pot_transpiration1", transpiration1_.get());
    Put(11, "potential_InterceptionEvap0", interception_.get());
    Put(12, "potential_InterceptionEvap1", interception_.get());
    Put(13, "real_transpiration0", other_.get());
    Put(14, "real_transpiration1", other_.get());
    Put(15, "precipitation", precipitation_.get());
    landuse_table_.emplace_back(1);
    landuse_table_.emplace_back(1);
    landuse_table_entry::ReadNewFormat(
        landuse_table_.back(), &diag_,
        "1 use { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 100 "
        "200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep = 0 0; "
        "IntercepCap = 0.35; }\n",
        "VariableDayCount");
    context_.landuseTable = landuse_table_.data();
  }

  static TestGrid Filled(double value) {
    return TestGrid(kRows, kCols, std::vector<double>(kRows * kCols, value));
  }

  // The model over the grids as they stand, with every statistic on and a row every step.
  void MakeModelWithEveryStatistic(std::unique_ptr<interzeptionsmodellklasse>& model) {
    Put(16, "GlacierizedCells", glacier_.get());
    Put(17, "RelCellArea", weights_.get());
    WriteFile("model.ctl.intern",
              SectionWithEveryStatistic("[interception_model]\n1   # on\n1440\n", SectionLines(1)));
    ASSERT_EQ(ThrownCode(console_,
                         [&] {
                           int32_t result = 0;
                           model = std::make_unique<interzeptionsmodellklasse>(
                               result, &diag_, "interception_model", context_, registry_, 100);
                         }),
              0)
        << Console();
  }

  using TwoZoneTest::Console;
  TestGrid zones_, elevation_, landuse_, leafArea_, coverage_, other_, transpiration0_, transpiration1_,
      interception_, precipitation_, glacier_, weights_;
  std::vector<landuse_table_entry> landuse_table_;
  statistics_registry_entry registry_[100] = {};
};

TEST_F(WideInterceptionTest, LayerTablesEqualThoseOfTheCellsAddedOneByOne) {
  // The layers' throughfall, evaporation and storage tables (mean per zone, a row every step) of
  // layers 0 and 1 over zone patterns that keep a zone for a whole row, for runs of cells or for one
  // cell, with glacier shares (half, a quarter, all of the cell) next to
  // the ends of the chunks and cell weights of several sizes: each table holds the bits of a table
  // that takes the same cells one by one, the free part of a cell with its value and the glacier
  // part with 0, as the values were before the glacier part changed layer 0's.
  const ZonePatternCase cases[] = {
      {"one zone", ZoneOfOneZone, false, false},
      {"runs of zones", ZoneOfRuns, true, false},
      {"alternating zones", ZoneAlternating, true, true},
      {"a zone coming back", ZoneComingBack, true, true},
  };
  const std::pair<int32_t, double> glacierCells[] = {{1, 0.5}, {63, 0.25},  {64, 1},    {65, 0.5},
                                                     {100, 1}, {128, 0.25}, {129, 0.5}, {150, 1}};
  for (const ZonePatternCase& k : cases) {
    SCOPED_TRACE(k.name);
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        zones_.get()[r][c] = k.zone(r, c);
        // Rain that fills, overfills or misses the storage; sums that depend on the order of the cells.
        precipitation_.get()[r][c] = c % 5 == 0 ? 0 : 0.01 * c + 0.3 * r + (c % 7 == 0 ? 1e6 : 0);
        transpiration0_.get()[r][c] = transpiration1_.get()[r][c] = 0.3;
        glacier_.get()[r][c] = 0;
        weights_.get()[r][c] = PatternWeight(k, c, kNodata);
      }
      if (k.glaciers) PlaceGlacierShares(glacier_.get(), r, kCols, glacierCells);
    }
    zones_.get()[2][30] = kNodata;  // not a cell of the basin
    std::unique_ptr<interzeptionsmodellklasse> model;
    ASSERT_NO_FATAL_FAILURE(MakeModelWithEveryStatistic(model));
    model->CalcInterception(ModelDate{2021, 6, 10, 0, 0});

    const std::vector<double**>* grids[] = {&model->throughfall, &model->evaporation, &model->storage};
    const char* titles[] = {"throughfall_in_mm_layer_", "interception_evaporation_in_mm_layer_",
                            "interception_storage_in_mm_layer_"};
    for (int kind = 0; kind < 3; ++kind) {
      // Layer 1's grid holds the values both layers added: the glacier part changes layer 0's only.
      double** values = (*grids[kind])[1];
      std::vector<CellByCellAdd> adds;
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) {
          if (zones_.get()[r][c] == kNodata) continue;
          const int32_t zone = zones_.get()[r][c] == 4 ? 1 : 2;
          const double f = glacier_.get()[r][c];
          if (f < 1) adds.push_back({r, c, zone, values[r][c], 1 - f});
          if (f > 0) adds.push_back({r, c, zone, 0, f});
        }
      }
      const std::vector<double> expected =
          CellByCellMeans(diag_, weights_.get(), kRows, kCols, zoneTable_, adds, "each.txt");
      ASSERT_EQ(expected.size(), 3u);
      for (int layer = 0; layer <= 1; ++layer) {
        const std::string title = titles[kind] + std::to_string(layer) + "_";
        SCOPED_TRACE(title);
        const statistics_registry_entry* entry = nullptr;
        for (const statistics_registry_entry& e : registry_) {
          if (e.title != nullptr && std::string(e.title).rfind(title, 0) == 0) entry = &e;
        }
        ASSERT_NE(entry, nullptr);
        for (size_t i = 0; i < 3; ++i) {
          EXPECT_EQ(std::memcmp(&entry->currentValues[i + 1], &expected[i], sizeof(double)), 0)
              << "column " << i + 1 << ": " << entry->currentValues[i + 1] << " for " << expected[i];
        }
      }
    }
    model->FlushBuffers();
    model->DeleteModule();
    for (statistics_registry_entry& e : registry_) e = {};
  }
}

TEST_F(WideInterceptionTest, GlacierCellsAnywhereInTheChunksKeepTheTablesOfTheCellsAddedOneByOne) {
  // Without tracers a glacier cell does not end its chunk: the glacier parts of a chunk's cells change
  // their values after the chunk went to the tables. For glacier layouts from none (plain additions)
  // to every cell, at the first and last cells of the chunks, all glacier or a share, clamped shares
  // and runs of whole glacier cells, over zone runs and alternating zones with and without cell
  // weights: each layer table holds the bits of the cells added one by one with the values before the
  // glacier part, and every glacier cell got its glacier part afterwards.
  struct GlacierLayout {
    const char* name;
    double (*share)(int32_t r, int32_t c);
  };
  const GlacierLayout layouts[] = {
      {"no glacier", [](int32_t, int32_t) { return 0.0; }},
      {"one cell inside a chunk", [](int32_t, int32_t c) { return c == 30 ? 0.5 : 0.0; }},
      {"first and last cells of the chunks",
       [](int32_t r, int32_t c) {
         return c == 1 || c == 65 || c == 129 ? 0.25 : (c == 64 || c == 128 || c == kCols ? (r == 1 ? 1.0 : 0.5) : 0.0);
       }},
      {"two of three cells, half and whole",
       [](int32_t, int32_t c) { return c % 3 == 0 ? 0.0 : (c % 2 == 0 ? 0.5 : 1.0); }},
      {"every cell", [](int32_t, int32_t c) { return c % 5 == 0 ? 1.0 : 0.2 * (c % 5); }},
      {"shares beyond 0..1", [](int32_t, int32_t c) { return c % 4 == 0 ? 1.7 : (c % 4 == 1 ? -0.5 : 0.0); }},
      {"whole glacier but every tenth cell", [](int32_t, int32_t c) { return c % 10 == 0 ? 0.0 : 1.0; }},
      {"all but whole", [](int32_t, int32_t c) { return c % 2 == 0 ? 0.999995 : 0.0; }},
  };
  const ZonePatternCase patterns[] = {
      {"runs of zones", ZoneOfRuns, true, false},
      {"alternating zones with weights", ZoneAlternating, true, true},
  };
  for (const GlacierLayout& layout : layouts) {
    for (const ZonePatternCase& k : patterns) {
      SCOPED_TRACE(std::string(layout.name) + ", " + k.name);
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) {
          zones_.get()[r][c] = k.zone(r, c);
          precipitation_.get()[r][c] = c % 5 == 0 ? 0 : 0.01 * c + 0.3 * r + (c % 7 == 0 ? 1e6 : 0);
          transpiration0_.get()[r][c] = transpiration1_.get()[r][c] = 0.3;
          glacier_.get()[r][c] = layout.share(r, c);
          weights_.get()[r][c] = PatternWeight(k, c, kNodata);
        }
      }
      zones_.get()[2][30] = kNodata;
      std::unique_ptr<interzeptionsmodellklasse> model;
      ASSERT_NO_FATAL_FAILURE(MakeModelWithEveryStatistic(model));
      // Whole glacier cells keep the layer values of the step before: a first step gives them some.
      model->CalcInterception(ModelDate{2021, 6, 10, 0, 0});
      model->CalcInterception(ModelDate{2021, 6, 11, 0, 0});

      // The glacier share as the row loop takes it, within 0..1.
      const auto shareOf = [&](int32_t r, int32_t c) { return std::min(1.0, std::max(0.0, glacier_.get()[r][c])); };
      const std::vector<double**>* grids[] = {&model->throughfall, &model->evaporation, &model->storage};
      const char* titles[] = {"throughfall_in_mm_layer_", "interception_evaporation_in_mm_layer_",
                              "interception_storage_in_mm_layer_"};
      for (int kind = 0; kind < 3; ++kind) {
        // Layer 1's throughfall holds the values before the glacier part; its evaporation and storage
        // too, unless the glacier part cleared them (shares from kWholeGlacier on, the values of
        // which the tables take only where the share is below 1).
        double** values = (*grids[kind])[1];
        std::vector<CellByCellAdd> adds;
        bool known = true;  // every value the tables took is still in layer 1's grid
        for (int32_t r = 1; r <= kRows; ++r) {
          for (int32_t c = 1; c <= kCols; ++c) {
            if (zones_.get()[r][c] == kNodata) continue;
            const int32_t zone = zones_.get()[r][c] == 4 ? 1 : 2;
            const double f = shareOf(r, c);
            known = known && !(kind > 0 && f >= interzeptionsmodellklasse::kWholeGlacier && f < 1);
            if (f < 1) adds.push_back({r, c, zone, values[r][c], 1 - f});
            if (f > 0) adds.push_back({r, c, zone, 0, f});
          }
        }
        if (!known) continue;
        const std::vector<double> expected =
            CellByCellMeans(diag_, weights_.get(), kRows, kCols, zoneTable_, adds, "each.txt");
        ASSERT_EQ(expected.size(), 3u);
        for (int layer = 0; layer <= 1; ++layer) {
          const std::string title = titles[kind] + std::to_string(layer) + "_";
          SCOPED_TRACE(title);
          const statistics_registry_entry* entry = nullptr;
          for (const statistics_registry_entry& e : registry_) {
            if (e.title != nullptr && std::string(e.title).rfind(title, 0) == 0) entry = &e;
          }
          ASSERT_NE(entry, nullptr);
          for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(std::memcmp(&entry->currentValues[i + 1], &expected[i], sizeof(double)), 0)
                << "column " << i + 1 << ": " << entry->currentValues[i + 1] << " for " << expected[i];
          }
        }
      }
      // The glacier parts: layer 0's throughfall is the free part's and the glacier's input water,
      // and a cell all glacier keeps no evaporation or storage.
      int32_t wrong = 0;
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) {
          if (zones_.get()[r][c] == kNodata) continue;
          const double f = shareOf(r, c);
          const bool cleared = f >= interzeptionsmodellklasse::kWholeGlacier;
          const double own = cleared ? 0.0 : model->throughfall[1][r][c];
          const double throughfall = f > 0 ? (1 - f) * own + f * precipitation_.get()[r][c] : own;
          const bool right = model->throughfall[0][r][c] == throughfall &&
                             (!cleared || (model->evaporation[0][r][c] == 0 && model->storage[0][r][c] == 0 &&
                                           model->evaporation[1][r][c] == 0 && model->storage[1][r][c] == 0));
          if (!right && wrong++ < 5) {
            ADD_FAILURE() << "cell (" << r << ", " << c << ") of share " << f << ": throughfall "
                          << model->throughfall[0][r][c] << " for " << throughfall;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
      model->FlushBuffers();
      model->DeleteModule();
      for (statistics_registry_entry& e : registry_) e = {};
    }
  }
}

}  // namespace
