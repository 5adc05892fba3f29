// The values at chosen points on 1, 2 and 3 processes: each process collects the points of its own
// cells and process 0 writes the row of every step, the same as one process writes it, also for
// values below -9999 (the suction head of a dry layer) and for cells that no process holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "extras/specialoutputclass.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/modelobject.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/shared_dir.h"

namespace {

constexpr int32_t kRows = 4;
constexpr int32_t kCols = 3;
constexpr double kNoProcess = -1;

// Level 1 of the head stack (m): deep suction in dry cells, the missing value -9999 in one, and
// one below it by half a metre.
const double kHeads[kRows][kCols] = {
    {-15000, 3.5, -9999}, {-1e6, -20000.5, 0}, {7, -9999.5, -0.001}, {-12000, 1, 2}};

class PointsOverProcesses : public MpiTest {
 protected:
  PointsOverProcesses()
      : dir_(rank, "special_output_points"), diag_(console_, "s.xml", 4), gridList_(modelobject::kGridListSize) {
    const size_t cells = static_cast<size_t>(kRows + 1) * (kCols + 1);
    levels_.assign(cells * 2, 0);
    cellLevels_.assign(cells, nullptr);
    regions_.assign(cells, kNoProcess);
    base_.assign(cells, 0);
    stackRows_.assign(kRows + 1, nullptr);
    regionRows_.assign(kRows + 1, nullptr);
    baseRows_.assign(kRows + 1, nullptr);
    // The cells in row-major order in equal shares: rows are split between processes, and the
    // south-eastern cell lies outside the basin.
    int32_t first = kRows + 1;
    int32_t last = 0;
    for (int32_t r = 1; r <= kRows; ++r) {
      stackRows_[r] = &cellLevels_[static_cast<size_t>(r) * (kCols + 1)];
      regionRows_[r] = &regions_[static_cast<size_t>(r) * (kCols + 1)];
      baseRows_[r] = &base_[static_cast<size_t>(r) * (kCols + 1)];
      for (int32_t c = 1; c <= kCols; ++c) {
        const size_t cell = static_cast<size_t>(r) * (kCols + 1) + c;
        stackRows_[r][c] = &levels_[cell * 2];
        stackRows_[r][c][1] = kHeads[r - 1][c - 1];
        baseRows_[r][c] = 0.25 * r + c;
        const int32_t k = (r - 1) * kCols + (c - 1);
        if (r == kRows && c == kCols) continue;
        const int32_t owner = k * size / (kRows * kCols - 1);
        regionRows_[r][c] = owner;
        if (owner == rank) {
          first = std::min(first, r);
          last = std::max(last, r);
        }
      }
    }
    gridList_[1].identifier = "hydraulic_heads";
    gridList_[1].stack = stackRows_.data();
    gridList_[1].levels = 1;
    gridList_[2].identifier = "baseflow";
    gridList_[2].grid = baseRows_.data();
    gridList_[2].levels = 1;
    domain_.gridList = gridList_.data();
    domain_.mpiRegions = regionRows_.data();
    domain_.cellsize = 10;
    domain_.ncols = kCols;
    domain_.nrows = kRows;
    domain_.firstRow = first;
    domain_.lastRow = last;
    domain_.rank = rank;
    domain_.subSteps = 2;
  }

  std::unique_ptr<SpecialOutputFile> MakeFile(const std::string& block) {
    const auto findGrid = [](const std::string& id) { return id == "hydraulic_heads" ? 1 : id == "baseflow" ? 2 : 0; };
    return std::make_unique<SpecialOutputFile>(block, &diag_, domain_, "", findGrid);
  }

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::vector<double> levels_, regions_, base_;
  std::vector<double*> cellLevels_, regionRows_, baseRows_;
  std::vector<double**> stackRows_;
  SpecialOutputDomain domain_;
};

TEST_F(PointsOverProcesses, ProcessZeroWritesTheRowsOfOneProcess) {
  // Every cell once, the centre of column c and row r at (10 c - 5, 10 (rows - r) + 5).
  std::string xs, ys;
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      xs += std::to_string(10 * c - 5) + " ";
      ys += std::to_string(10 * (kRows - r) + 5) + " ";
    }
  }
  auto file = MakeFile("{ header = h; filename = points.txt;\n"
                       " entity { ID = hydraulic_heads; Symbol = H; Xcoords = " + xs + "; Ycoords = " + ys +
                       "; Level = 1 1 1 1 1 1 1 1 1 1 1 1; }\n"
                       " entity { ID = baseflow; Symbol = B; Xcoords = " + xs + "; Ycoords = " + ys + "; } }");
  ASSERT_EQ(file->ValueCount(), 2 * kRows * kCols);
  // Two steps of two sub-steps: the baseflow is summed over them (0.25 r + c, then one more).
  for (int64_t hour : {5, 6}) {
    for (int32_t k = 1; k <= 2; ++k) {
      file->WriteStep(ModelDate{2021, 5, 2, hour, 0}, 1, k);
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) baseRows_[r][c] += 1;
      }
    }
    file->WriteStep(ModelDate{2021, 5, 2, hour, 0}, 0, 0);
  }
  file->Flush();
  if (rank != 0) return;
  const std::string text = ReadFile("points.txt");
  const std::string heads = "\t-15000\t3.5\t-9999\t-1e+06\t-20000.5\t0\t7\t-9999.5\t-0.001\t-12000\t1\t-9999";
  EXPECT_EQ(text.substr(text.find("2021")),
            "2021\t5\t2\t5" + heads + "\t3.5\t5.5\t7.5\t4\t6\t8\t4.5\t6.5\t8.5\t5\t7\t-9999\n"
            "2021\t5\t2\t6" + heads + "\t7.5\t9.5\t11.5\t8\t10\t12\t8.5\t10.5\t12.5\t9\t11\t-9999\n")
      << "on " << size << " processes";
}

}  // namespace
