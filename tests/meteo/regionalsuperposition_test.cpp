// The regional superposition on the test basin (tests/fixtures/regional_superposition): the block
// example against the weighted sum of reference.py, missing inputs and region codes without region,
// the same grid on 1 and 4 threads, the release of the entities, and the section's codes.
#include "meteo/regionalsuperposition.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "meteo/csuperposition.h"
#include "meteo/meteo_basin.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace regionalsuperposition_test {

namespace {

const std::string kFixture = std::string(KALVO_FIXTURES_DIR "/regional_superposition");
const std::vector<int64_t> kModelTime = {0, 1, 1, 6, 2026, 0, 3, 1, 6, 2026};

// The basin with the region layers and inputs of reference.py: regions 1, 2, 3 by column, a
// neighbour region in columns 3 and 5, a third layer in cell (4, 4).
struct RegionBasin {
  // Each valid cell has layer weights that sum to 1, because layer 1 takes what the others leave.
  // Column 3 is 0.7 of region 2 and 0.3 of region 1, column 5 is 0.8 of region 2 and 0.2 of region
  // 3, and cell (4, 4) is 0.9 of region 2 and 0.1 of region 3. Cells outside the basin hold -9999
  // in every grid added here.
  explicit RegionBasin(const std::string& control) : basin(0, 1, control, kModelTime) {
    auto valid = [](int32_t r, int32_t c, double v) { return MeteoBasin::Valid(r, c) ? v : -9999.0; };
    // Region 0 with weight 0 stands for "no neighbour here". The pairs are written with doubles
    // throughout because the branches of the conditional must have one common type.
    auto layer2 = [](int32_t c) { return c == 3 ? std::pair{1.0, 0.3} : c == 5 ? std::pair{3.0, 0.2} : std::pair{0.0, 0.0}; };
    auto layer3 = [](int32_t r, int32_t c) { return r == 4 && c == 4 ? std::pair{3.0, 0.1} : std::pair{0.0, 0.0}; };
    basin.Add("regression_regions", [=](int32_t r, int32_t c) { return valid(r, c, c <= 2 ? 1 : c <= 5 ? 2 : 3); });
    basin.Add("regression_weights1", [=](int32_t r, int32_t c) {
      return valid(r, c, 1 - layer2(c).second - layer3(r, c).second);
    });
    basin.Add("regression_regions2", [=](int32_t r, int32_t c) { return valid(r, c, layer2(c).first); });
    basin.Add("regression_weights2", [=](int32_t r, int32_t c) { return valid(r, c, layer2(c).second); });
    basin.Add("regression_regions3", [=](int32_t r, int32_t c) { return valid(r, c, layer3(r, c).first); });
    basin.Add("regression_weights3", [=](int32_t r, int32_t c) { return valid(r, c, layer3(r, c).second); });
    // Add returns the index of the new grid in gridList; the tests keep it to overwrite single
    // input cells later.
    precipitation = basin.Add("precipitation", [=](int32_t r, int32_t c) { return valid(r, c, 1 + r + 0.1 * c); });
    radar = basin.Add("precip_radar", [=](int32_t r, int32_t c) { return valid(r, c, 2 * r - 0.5 * c + 10); });
    // Indexed by region code and giving the region's position: codes 1 to 3 map to themselves, and
    // code 0 has no region.
    lookup = {0, 1, 2, 3};
  }

  // The object receives raw pointers into the registry and the lookup table, so the RegionBasin
  // has to outlive it. result is set even when the constructor throws, which the tests of bad
  // sections rely on.
  std::unique_ptr<RegionalSuperposition> Make(DiagStream* diag, int32_t& result) {
    return std::make_unique<RegionalSuperposition>(result, diag, "RegionalSuperposition", basin.settings,
                                                   basin.registry.data(), 200, lookup.data(), 3, 3);
  }

  MeteoBasin basin;
  int32_t precipitation = 0;
  int32_t radar = 0;
  std::vector<int32_t> lookup;
};

class Superposition : public testing::Test {
 protected:
  Superposition() : dir_("regionalsuperposition"), diag_(console_, "s.xml", 4) {
    std::filesystem::copy_file(kFixture + "/superposition.ini", "superposition.ini");
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

TEST_F(Superposition, TheBlockExampleIsTheWeightedSumOfTheReference) {
  RegionBasin b("superposition.ini");
  int32_t result = -1;
  auto s = b.Make(&diag_, result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(s->entities.size(), 1u);
  const int32_t index = s->FindGrid("precip_combined", false);
  // FindGrid gives 0 for an unknown name, so a positive index proves that the constructor
  // registered the output grid.
  ASSERT_GT(index, 0);
  s->SuperposeTimeStep(ModelDate{2026, 6, 1, 1, 0});
  s->OutputSuperpositions();
  // The pointer stays usable for the later steps because each step writes into the same grid; it
  // ends with DeleteModule.
  double** out = b.basin.gridList[index].grid;
  std::ifstream expected(kFixture + "/expected.txt");
  int32_t r = 0, c = 0, cells = 0;
  double value = 0;
  while (expected >> r >> c >> value) {
    EXPECT_NEAR(out[r][c], value, 1e-12) << r << "," << c;
    ++cells;
  }
  // The reading loop simply stops at a missing, short or malformed file and would then compare
  // little or nothing. The count makes that a failure.
  EXPECT_EQ(cells, 37);
  EXPECT_EQ(out[1][1], -9999);

  // A missing input where it weighs makes the cell missing; where its weight is 0 it does not.
  b.basin.gridList[b.radar].grid[2][1] = -9999;  // region 1: radar weighs 0
  b.basin.gridList[b.radar].grid[2][4] = -9999;  // region 2: radar weighs 0.5
  // The output still holds the values of the first step, so the changed inputs show only after
  // another superposition.
  s->SuperposeTimeStep(ModelDate{2026, 6, 1, 2, 0});
  EXPECT_NEAR(out[2][1], 1 + 2 + 0.1, 1e-12);
  EXPECT_EQ(out[2][4], -9999);

  // A layer code without region weighs 0, with one warning.
  b.basin.gridList[s->FindGrid("regression_regions2", false)].grid[5][3] = 7;
  // The step runs twice with the bad code in place, so that a warning repeated in each step would
  // be noticed.
  s->SuperposeTimeStep(ModelDate{2026, 6, 1, 3, 0});
  s->SuperposeTimeStep(ModelDate{2026, 6, 1, 3, 0});
  // Cell (5, 3) has p = 6.3 and q = 18.5. Region 2 takes half of each, 12.4, and its layer weight
  // 0.7 gives 8.68. The 0.3 of the unknown layer is lost and the remaining weight is not scaled up
  // to 1.
  const double p = 1 + 5 + 0.3, q = 10 - 1.5 + 10;
  EXPECT_NEAR(out[5][3], 0.7 * (0.5 * p + 0.5 * q), 1e-12);
  const std::string console = ConsoleText(console_.str());
  // First and last occurrence coincide when the text appears once, but also when it is absent, as
  // both are then npos. The next check rules that out.
  EXPECT_EQ(console.find("region code that is not in the region grid"),
            console.rfind("region code that is not in the region grid"));
  EXPECT_NE(console.find("region code that is not in the region grid"), std::string::npos) << console;

  s->DeleteModule();
  EXPECT_TRUE(s->entities.empty());
  EXPECT_EQ(s->FindGrid("precip_combined", false), 0) << "the entry is released";
}

TEST_F(Superposition, TheGridIsTheSameWithOneAndFourThreads) {
  // The thread count set below applies to later parallel regions of this thread too, so the old
  // value is kept and restored after the runs.
  const int threads = omp_get_max_threads();
  std::vector<std::vector<double>> grids[2];
  for (int32_t run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 4);
    RegionBasin b("superposition.ini");
    int32_t result = -1;
    auto s = b.Make(&diag_, result);
    s->SuperposeTimeStep(ModelDate{2026, 6, 1, 1, 0});
    double** out = b.basin.gridList[s->FindGrid("precip_combined", false)].grid;
    // The values of columns 1 to kCols are copied out, since DeleteModule releases the grid before
    // the two runs are compared.
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) grids[run].emplace_back(out[r] + 1, out[r] + MeteoBasin::kCols + 1);
    s->DeleteModule();
  }
  omp_set_num_threads(threads);
  // The comparison has no tolerance: even a difference in rounding between one and four threads
  // fails.
  EXPECT_EQ(grids[0], grids[1]);
}

TEST_F(Superposition, BadSectionsGiveTheirCodes) {
  const std::string head = "[RegionalSuperposition]\n1\n60\n";
  const std::string tail = "outputgrid = o.grd; writecode = 0; outputtable = o.stat; statcode = 0; }\n";
  // Builds one complete entity block, so that a case differs from a valid section only in the
  // lists it passes. head ends before the entity count, which each case supplies itself.
  auto block = [&](const std::string& regions, const std::string& weights) {
    return "e {\nentityinputgrid = precipitation; regions = " + regions + "; weights = " + weights + ";\n" + tail;
  };
  struct Case {
    const char* what;
    std::string section;
    int expected;
    std::string text;
  };
  // The codes group the failures: 133 for the entity count and the block structure, 134 for the
  // region list, 135 for the weight list, 33 for an input grid that does not exist and 17 for a
  // value that cannot be read. The "length" case shortens both lists alike and still gives 134, as
  // the regions are compared with the region grid.
  const Case cases[] = {
      {"no count", head + "Entities = 1;\n" + block("1 2 3", "1 1 1"), 133,
       "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
      {"count without ;", head + "NumberOfEntities = 1\n" + block("1 2 3", "1 1 1"), 133, "NumberOfEntities"},
      {"no closing brace", head + "NumberOfEntities = 1;\ne {\nentityinputgrid = precipitation;\n", 133,
       "no \"}\" ends its block"},
      {"fewer blocks", head + "NumberOfEntities = 2;\n" + block("1 2 3", "1 1 1"), 133, "entity 2 of 2"},
      {"order", head + "NumberOfEntities = 1;\n" + block("1 3 2", "1 1 1"), 134,
       "\nerror reading regions in RegionalSuperposition entity: e, inputgrid precipitation\nregion on position 2 in "
       "the region list should have value 2\nbut was read as 3\nAll regions must be listet in ascending order"},
      {"length", head + "NumberOfEntities = 1;\n" + block("1 2", "1 1"), 134,
       "\nThe number of regions here (2) does not equal the number of\nregions in the regiongrid (3)\n"},
      {"unknown code", head + "NumberOfEntities = 1;\n" + block("1 2 8", "1 1 1"), 134,
       "region on position 3 was read as 8\nThere is now region with this code in the region grid\n"},
      {"weights", head + "NumberOfEntities = 1;\n" + block("1 2 3", "1 1"), 135,
       "The number of regions (3) does not equal the number of weights (2)\n"},
      {"no input grid", head + "NumberOfEntities = 1;\ne {\nentityinputgrid = snowfall; regions = 1 2 3; "
       "weights = 1 1 1;\n" + tail, 33, "snowfall"},
      {"weight no number", head + "NumberOfEntities = 1;\n" + block("1 2 3", "1 x 1"), 17, "x is no number"},
      {"no output grid", head + "NumberOfEntities = 1;\ne {\nwritecode = 0; outputtable = o; statcode = 0; }\n", 17,
       "error reading outputgrid"},
  };
  for (const Case& c : cases) {
    WriteFile("cases.ini", c.section);
    RegionBasin b("cases.ini");
    // Taken before the construction, so entries + 1 is the slot the first newly registered grid
    // would use. After the failure it must have no identifier: the caller gets no object on which
    // to call DeleteModule, so the constructor has to give back its own entry.
    const int32_t entries = b.basin.lastEntry;
    int32_t result = -1;
    const int code = ThrownCode(console_, [&] { b.Make(&diag_, result); });
    EXPECT_EQ(code, c.expected) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_NE(ConsoleText(console_.str()).find(c.text), std::string::npos) << c.what << "\n" << console_.str();
    EXPECT_FALSE(b.basin.gridList[entries + 1].identifier.has_value()) << "released: " << c.what;
  }
}

TEST_F(Superposition, OffMissingAndRoutingOnly) {
  struct Case {
    const char* what;
    std::string section;
    bool routingOnly;
    int expected;
  };
  // The routing-only section announces one entity but has no block, which would be an error if the
  // blocks were read. Code 0 therefore shows that the mode is honoured before the entities are
  // parsed.
  const Case cases[] = {
      {"off", "[RegionalSuperposition]\n0\n60\n", false, 0},
      {"missing", "[other]\n0\n60\n", false, 17},
      {"on in routing-only mode", "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\n", true, 0},
  };
  for (const Case& c : cases) {
    WriteFile("cases.ini", c.section);
    RegionBasin b("cases.ini");
    // Set before Make, because the constructor decides by it.
    b.basin.settings.routingOnly = c.routingOnly;
    int32_t result = -1;
    std::unique_ptr<RegionalSuperposition> s;
    EXPECT_EQ(ThrownCode(console_, [&] { s = b.Make(&diag_, result); }), c.expected) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
    // After a throw s is still null, so the calls below are only for the cases that give an
    // object.
    if (c.expected != 0) continue;
    EXPECT_EQ(s->GetFlowControl(), 0) << c.what;
    EXPECT_EQ(s->controlFile, nullptr) << c.what;
    // The model calls these in every step regardless of the switch, so they must accept an object
    // without entities or an open control file.
    s->SuperposeTimeStep(ModelDate{2026, 6, 1, 1, 0});
    s->OutputSuperpositions();
    s->FlushBuffers();
    EXPECT_TRUE(s->entities.empty()) << c.what;
    s->DeleteModule();
  }
}

TEST(SuperposedCellValue, LayersWeighTheirRegionsOfEveryInput) {
  // Weights of the two inputs by region position: region 1 takes only the first, region 2 half of
  // each, region 3 only the second. Position 0 is zero in both, for a layer without region.
  const double a[] = {0, 1.0, 0.5, 0.0}, b[] = {0, 0.0, 0.5, 1.0};
  struct Case {
    const char* what;
    int32_t layers;
    int32_t positions[3];
    double layerWeights[3];
    double values[2];
    double expected;
  };
  // With inputs 4 and 8 region 2 is worth 0.5 * 4 + 0.5 * 8 = 6 and region 3 is worth 8, so the
  // second case gives 4.2 + 2.4 = 6.6. Without the region of its second layer the same cell gives
  // 4.2. A missing input spoils the result only if its weight in the cell's region is not 0.
  const Case cases[] = {
      {"one region", 1, {1, 0, 0}, {1, 0, 0}, {4, 8}, 4},
      {"region 2 with 30 % of region 3", 2, {2, 3, 0}, {0.7, 0.3, 0}, {4, 8}, 0.7 * 6 + 0.3 * 8},
      {"a code without region adds nothing", 2, {2, 0, 0}, {0.7, 0.3, 0}, {4, 8}, 0.7 * 6},
      {"missing where it weighs 0", 1, {1, 0, 0}, {1, 0, 0}, {4, -9999}, 4},
      {"missing where it weighs", 1, {2, 0, 0}, {1, 0, 0}, {4, -9999}, -9999},
  };
  for (const Case& c : cases) {
    const meteo_kernels::SuperpositionTerm terms[2] = {{c.values[0], a}, {c.values[1], b}};
    EXPECT_NEAR(meteo_kernels::SuperposedValue(c.layers, c.positions, c.layerWeights, terms, 2, -9999), c.expected,
                1e-12)
        << c.what;
  }
}

}  // namespace

}  // namespace regionalsuperposition_test
