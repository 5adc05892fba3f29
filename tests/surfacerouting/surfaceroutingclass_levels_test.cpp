// The water-level scheme (method 6) on the plane of 6 x 21 cells of 5 m: every call closes its balance
// with the river cells of the last column held at their elevation, the same bits on 1 and 4 threads, a
// closed tilted plane without river cells keeps its volume, the sweep counts, and the dump of levels
// that are not numbers (files, count, -closeAfterDump).
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/overland_plane.h"

namespace {

class WaterLevelPlaneTest : public OverlandPlaneTest {
 protected:
  WaterLevelPlaneTest() {
    // Land cells carry no river values (nodata); the last column is the river.
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c < kCols; ++c) river_.get()[r][c] = -9999;
    }
    sectionEdits_ = {{11, "1e-14 maximum iteration error for velocity"}, {12, "400"}};
    omp_set_num_threads(1);
  }

  // Gives every cell `rain` mm on top of what the last call left and runs one call; returns the water
  // given (m3).
  double Call(surfaceroutingclass& model, double rain, int n) {
    double given = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        directflow_.get()[r][c] = rain + storage_.get()[r][c];
        given += directflow_.get()[r][c];
      }
    }
    model.RunTimeStep(ModelDate{2021, 6, 1, n / 6, n * 10 % 60}, 1);
    return given / 1000 * kCell * kCell;
  }
};

TEST_F(WaterLevelPlaneTest, EveryCallClosesWithTheRiverCellsAtTheirElevation) {
  std::vector<std::vector<double>> runs;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) storage_.get()[r][c] = 0;
    }
    // Every call closes whatever the sweeps leave unsolved: a coarser tolerance keeps the many short
    // parallel loops of four threads few.
    sectionEdits_ = {{11, "1e-10 maximum iteration error for velocity"}, {12, "40"}};
    std::unique_ptr<surfaceroutingclass> model = Build("6", 10, "60", "300");
    ASSERT_NE(model, nullptr);
    std::vector<double> values;
    double delivered = 0;
    for (int n = 1; n <= 3; ++n) {
      const double given = Call(*model, n <= 2 ? 20.0 : 0.0, n);
      const double left = StoredVolume();
      const double intake = RiverVolume();
      delivered += intake;
      EXPECT_NEAR(intake + left, given, 1e-9 * given) << n;
      EXPECT_GE(model->lastSweepCount, 3);
      EXPECT_LE(model->lastSweepCount, 40);
      for (int r = 1; r <= kRows; ++r) {
        EXPECT_EQ(model->head.grid[r][kCols], elevation_.get()[r][kCols]) << r;
        EXPECT_EQ(storage_.get()[r][kCols], 0) << r;
        for (int c = 1; c <= kCols; ++c) {
          ASSERT_GE(storage_.get()[r][c], 0) << r << " " << c;
          values.push_back(storage_.get()[r][c]);
          values.push_back(directflow_.get()[r][c]);
        }
      }
    }
    EXPECT_GT(delivered, 0);
    // Water runs down the plane: more of it near the river than at the top.
    EXPECT_GT(storage_.get()[3][kCols - 1], storage_.get()[3][1]);
    runs.push_back(values);
    model->ReleaseModel(false);
  }
  omp_set_num_threads(1);
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t k = 0; k < runs[0].size(); ++k) ASSERT_EQ(runs[0][k], runs[1][k]) << k;
}

TEST_F(WaterLevelPlaneTest, AClosedTiltedPlaneKeepsItsVolume) {
  for (int r = 1; r <= kRows; ++r) river_.get()[r][kCols] = -9999;
  std::unique_ptr<surfaceroutingclass> model = Build("6", 10, "60", "300");
  ASSERT_NE(model, nullptr);
  for (int n = 1; n <= 4; ++n) {
    const double given = Call(*model, n == 1 ? 10.0 : 0.0, n);
    EXPECT_NEAR(StoredVolume(), given, 1e-9 * given) << n;
    EXPECT_EQ(RiverVolume(), 0);
  }
  EXPECT_GT(storage_.get()[3][kCols], storage_.get()[3][1]);
  model->ReleaseModel(false);
}

TEST_F(WaterLevelPlaneTest, SweepsAreAtLeastThreeAndAtMostTheLimit) {
  struct Case {
    const char* limit;
    const char* tolerance;
    int expected;
  };
  const Case cases[] = {{"1", "1e-14", 3}, {"5", "1e-30", 5}, {"50", "1e300", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    sectionEdits_ = {{11, std::string(c.tolerance) + " maximum iteration error for velocity"}, {12, c.limit}};
    std::unique_ptr<surfaceroutingclass> model = Build("6", 10, "60", "300");
    ASSERT_NE(model, nullptr);
    Call(*model, 5.0, 1);
    EXPECT_EQ(model->lastSweepCount, c.expected);
    model->ReleaseModel(false);
  }
}

// Three levels that are not numbers in one sweep (their start levels made NaN): with at most two dump
// files two are written, 55 doubles each in the documented order, and all three are counted; with
// -closeAfterDump the sweep ends with 199.
TEST_F(WaterLevelPlaneTest, LevelsThatAreNotNumbersAreDumped) {
  std::unique_ptr<surfaceroutingclass> model = Build("6", 10, "60", "300");
  ASSERT_NE(model, nullptr);
  Call(*model, 5.0, 1);  // the date of the call names the files: 1 June 2021, 00:10
  // The fixture works in its own scratch directory, where the files are written.
  const int cells[3][2] = {{2, 4}, {2, 9}, {5, 3}};
  model->SetDumpOptions(true, false, false, 2);
  model->CalcConductances();
  for (const auto& cell : cells) model->headOld.grid[cell[0]][cell[1]] = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStdout();
  model->SolveWaterLevels(2, 60);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(model->dumpCount, 3);
  EXPECT_NE(printed.find("NaN or Inf found for HEAD[2][4] (value: "), std::string::npos) << printed;
  EXPECT_NE(printed.find(") in rank 0\nwriting dump file...\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("HEAD[5][3]"), std::string::npos) << printed;
  const char* names[3] = {"surfrout_dump_row_2_col_4_iteration_2_2021060100.dmp",
                          "surfrout_dump_row_2_col_9_iteration_2_2021060100.dmp",
                          "surfrout_dump_row_5_col_3_iteration_2_2021060100.dmp"};
  ASSERT_TRUE(std::filesystem::exists(names[0]));
  ASSERT_TRUE(std::filesystem::exists(names[1]));
  EXPECT_FALSE(std::filesystem::exists(names[2]));
  EXPECT_EQ(std::filesystem::file_size(names[0]), 440u);
  double v[55];
  FILE* in = std::fopen(names[0], "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(std::fread(v, sizeof(double), 55, in), 55u);
  std::fclose(in);
  const double z = elevation_.get()[2][4];
  EXPECT_EQ(v[0], 60);                                     // the overland sub-step
  EXPECT_EQ(v[1], z);                                      // elevation of the cell, N, E, S, W
  EXPECT_EQ(v[2], elevation_.get()[1][4]);
  EXPECT_EQ(v[3], elevation_.get()[2][5]);
  EXPECT_EQ(v[5], elevation_.get()[2][3]);
  EXPECT_EQ(v[6], model->roughnessY.grid[2][4]);           // roughnessY of the cell
  for (int k = 11; k <= 15; ++k) EXPECT_EQ(v[k], 0) << k;  // reserved
  EXPECT_EQ(v[16], -9999);                                 // river_depth of a land cell
  EXPECT_TRUE(std::isnan(v[26]));                          // the new level
  EXPECT_TRUE(std::isnan(v[31]));
  EXPECT_EQ(v[32], 0);                                     // reserved, then the levels seen
  EXPECT_EQ(v[34], z);  // east: the neighbour's level lies below the own ground, which is seen
  EXPECT_EQ(v[47], 5);                                     // X, Y
  EXPECT_EQ(v[48], 5);
  EXPECT_GT(v[50], 0);                                     // Csum
  EXPECT_EQ(v[53], 0);
  EXPECT_EQ(v[54], 0);
  for (const char* name : names) std::remove(name);

  model->SetDumpOptions(true, true, false, 0);
  testing::internal::CaptureStdout();
  int code = 0;
  try {
    model->SolveWaterLevels(3, 60);
  } catch (int thrown) {
    code = thrown;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 199);
  EXPECT_NE(Console().find("command line option -closeAfterDump active!"), std::string::npos);
  for (const char* name : names) std::remove(name);
  model->ReleaseModel(false);
}

// The dump files for the end-to-end reader (tests/e2e/test_surface_routing_dump.py): with
// KALVO_SURFACE_DUMP_DIR set, at most two dump files and three levels that are not numbers (the corner
// cell, a cell beside the river, a third) leave in that directory the two files, what the sweep printed,
// the count, and the grids the sweep read (levels before it, both conductances, elevations, river
// values), from which the reader recomputes every value of the files.
TEST_F(WaterLevelPlaneTest, LeavesDumpFilesForTheReader) {
  const char* target = std::getenv("KALVO_SURFACE_DUMP_DIR");
  if (target == nullptr) GTEST_SKIP() << "run by the end-to-end tests";
  std::unique_ptr<surfaceroutingclass> model = Build("6", 10, "60", "300");
  ASSERT_NE(model, nullptr);
  for (int n = 1; n <= 7; ++n) Call(*model, n <= 2 ? 20.0 : 0.0, n);  // the last call: 1 June 2021, 01:10
  model->SetDumpOptions(true, false, false, 2);
  model->CalcConductances();
  const int cells[3][2] = {{1, 1}, {3, kCols - 1}, {5, 10}};
  for (const auto& cell : cells)
    model->headOld.grid[cell[0]][cell[1]] = std::numeric_limits<double>::quiet_NaN();
  std::ofstream grids(std::filesystem::path(target) / "grids.txt");
  grids.precision(17);
  const auto write = [&](const char* name, double** grid) {
    grids << name << '\n';
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) grids << grid[r][c] << (c < kCols ? ' ' : '\n');
    }
  };
  write("head", model->head.grid);
  write("roughnessX", model->roughnessX.grid);
  write("roughnessY", model->roughnessY.grid);
  write("elevation", elevation_.get());
  write("river_depth", river_.get());
  write("river_width", river_.get());
  testing::internal::CaptureStdout();
  model->SolveWaterLevels(4, 60);
  const std::string printed = testing::internal::GetCapturedStdout();
  grids << "dumpCount " << model->dumpCount << '\n';
  grids.close();
  WriteFile(std::filesystem::path(target) / "printed.txt", printed);
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().extension() != ".dmp") continue;
    std::filesystem::copy_file(entry.path(), std::filesystem::path(target) / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(entry.path());
  }
  model->ReleaseModel(false);
}

// Two subbasins: the upper half of the plane (columns 1 to 10, zone 9) without river cells, the lower
// half (zone 4) with the river. Under flow control 3 no water crosses: the upper half keeps its volume.
// Under flow control 1 the upper half's water runs into the lower half and reaches its river: every call
// still closes, the water passed across the border counted for the subbasin that took it up.
TEST_F(WaterLevelPlaneTest, WaterCrossesSubbasinBordersOnlyWithoutFlowControl3) {
  context_.domain.zones.zoneCount = 2;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= 10; ++c) zones_.get()[r][c] = 9;
  }
  const auto upperVolume = [&] {
    double sum = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= 10; ++c) sum += storage_.get()[r][c];
    }
    return sum / 1000 * kCell * kCell;
  };
  for (const char* control : {"3", "1"}) {
    SCOPED_TRACE(control);
    flowControl_ = control;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) storage_.get()[r][c] = 0;
    }
    std::unique_ptr<surfaceroutingclass> model = Build("6", 10, "60", "300");
    ASSERT_NE(model, nullptr);
    double upperGiven = 0;
    for (int n = 1; n <= 3; ++n) {
      const double upperBefore = upperVolume();
      const double given = Call(*model, n == 1 ? 20.0 : 0.0, n);
      upperGiven = upperBefore + (n == 1 ? 20.0 * 10 * kRows / 1000 * kCell * kCell : 0.0);
      EXPECT_NEAR(RiverVolume() + StoredVolume(), given, 1e-9 * given) << n;
      if (std::string(control) == "3") {
        EXPECT_NEAR(upperVolume(), upperGiven, 1e-9 * upperGiven) << n;
      }
    }
    if (std::string(control) == "1") {
      EXPECT_LT(upperVolume(), 0.9 * upperGiven);  // the upper half drains into the lower one
    }
    model->ReleaseModel(false);
  }
}

}  // namespace
