// The code checks on every process: process 0 recodes, every process holds the recoded values of its
// own cells and halo, the multilayer layer codes of process 0, and fails with process 0's code.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/mpi_test.h"
#include "support/code_check_basin.h"
#include "support/scratch_dir.h"

namespace {

using namespace code_check_basin;

class CodeCheckProcesses : public MpiTest {
 protected:
  CodeCheckProcesses()
      : dir_("code_check_processes"),
        diag_(console_, "c.xml", 4),
        basin_(kRows, kCols, size, InBasin),
        process_(basin_, rank, &diag_) {
    process_.MakeTables();
  }

  defaultini& Object() { return *process_.object; }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  Process process_;
};

TEST_F(CodeCheckProcesses, EveryProcessHoldsTheRecodedGrids) {
  // Every process takes part: the basin leaves none without cells.
  for (const SyntheticBasin::Process& p : basin_.processes) ASSERT_GT(p.cells, 0);
  double** landuse = process_.AddCodeGrid(2, "landuse", LanduseValue);
  double** soil = process_.AddCodeGrid(3, "soil_types", SoilValue);
  double** irrigation = process_.AddCodeGrid(4, "irrigation_codes", IrrigationValue);
  ASSERT_EQ(CodeOf([&] { Object().check_landuse_Codes(2); }), 0);
  ASSERT_EQ(CodeOf([&] { Object().check_irrig_Codes(4); }), 0);
  ASSERT_EQ(CodeOf([&] { Object().check_SOIL_Codes(3); }), 0);
  EXPECT_TRUE(process_.Matches(
      landuse, [](int32_t r, int32_t c) { return Recoded(LanduseValue(r, c), kLanduseCodes); }));
  EXPECT_TRUE(
      process_.Matches(soil, [](int32_t r, int32_t c) { return Recoded(SoilValue(r, c), kSoilCodes); }));
  EXPECT_TRUE(process_.Matches(
      irrigation, [](int32_t r, int32_t c) { return Recoded(IrrigationValue(r, c), kIrrigationCodes); }));
}

TEST_F(CodeCheckProcesses, EveryProcessGetsTheLayerCodesOfProcessZero) {
  // The other processes start from layer codes of their own to show that they receive process 0's.
  if (rank == 0) {
    process_.MakeMultilayerTable({{7, -9999}, {5, 1}});
  } else {
    process_.MakeMultilayerTable({{99, 99}, {99, 99}});
    for (int32_t m = 1; m <= 2; ++m) Object().multilayerLanduseTable[m].layer_codes_read = {2, 7, 7};
  }
  double** grid = process_.AddCodeGrid(2, "landuse", MultilayerValue);
  ASSERT_EQ(CodeOf([&] { Object().check_landuse_Codes(2); }), 0);
  EXPECT_TRUE(process_.Matches(
      grid, [](int32_t r, int32_t c) { return Recoded(MultilayerValue(r, c), kMultilayerCodes); }));
  EXPECT_EQ(Object().multilayerLanduseTable[1].layer_codes, (std::vector<int32_t>{2, 3, -9999}));
  EXPECT_EQ(Object().multilayerLanduseTable[2].layer_codes, (std::vector<int32_t>{2, 1, 2}));
  EXPECT_EQ(Object().landuseLayerGrids[0], grid);
}

TEST_F(CodeCheckProcesses, EveryProcessEndsWithTheCodeOfProcessZero) {
  // Only process 0 holds the faulty cells; the others learn of the failure from it.
  process_.AddCodeGrid(3, "soil_types",
                       [](int32_t r, int32_t c) { return r == 8 && c == 8 ? 3 : SoilValue(r, c); });
  EXPECT_EQ(CodeOf([&] { Object().check_SOIL_Codes(3); }), 32);
  process_.AddCodeGrid(4, "irrigation_codes", [](int32_t r, int32_t c) { return r == 2 && c == 2 ? 15 : 0; });
  EXPECT_EQ(CodeOf([&] { Object().check_irrig_Codes(4); }), 31);
  process_.MakeMultilayerTable({{-9999, 7}, {5, 1}});
  process_.AddCodeGrid(2, "landuse", MultilayerValue);
  EXPECT_EQ(CodeOf([&] { Object().check_landuse_Codes(2); }), 312);
}

}  // namespace
