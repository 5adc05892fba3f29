// A grid whose cells lie on several processes is written once, whole, by process 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "support/basin_process.h"
#include "support/mpi_test.h"
#include "support/synthetic_basin.h"

namespace {

bool InBasin(int32_t r, int32_t c) {
  return !(c + r < 4) && !(c > 8 + r % 3);
}
double Value(int32_t r, int32_t c) {
  return r * 100 + c + 0.5;
}

class OutputGridMpiTest : public MpiTest {
 protected:
  OutputGridMpiTest()
      : diag_(console_, "output.xml", 4), basin_(8, 11, size, InBasin), process_(basin_, rank, &diag_) {
    long id = ::getpid();
    MPI_Bcast(&id, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    directory_ =
        std::filesystem::temp_directory_path() / ("kalvo_outputgrid_mpi_" + std::to_string(id) + "/");
    if (rank == 0) std::filesystem::create_directories(directory_);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  ~OutputGridMpiTest() override {
    MPI_Barrier(MPI_COMM_WORLD);
    std::error_code ignored;
    if (rank == 0) std::filesystem::remove_all(directory_, ignored);
  }

  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinProcess process_;
  std::filesystem::path directory_;
};

TEST_F(OutputGridMpiTest, ModeEightWritesTheGatheredGridOnce) {
  GridFileObject& object = process_.object;
  object.cellsize = 1;
  object.writeAsciiGrids = true;
  object.defaultOutputDirectory = directory_.string();
  object.initialStateDirectory = directory_.string();
  double** grid = process_.NewGrid(SyntheticBasin::kNodata);
  process_.ForOwnCells([&](int32_t r, int32_t c) { grid[r][c] = Value(r, c); });
  const int32_t index = process_.Add("recharge", grid);
  grid_list_entry& entry = object.gridList[index];
  entry.writeMode = 8;
  entry.outname = "recharge.asc";

  object.OutputGrid(index, 1, false);
  object.OutputGrid(index, 1, false);  // nothing: mode 8 writes once
  EXPECT_EQ(entry.writeMode, 0);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank != 0) return;
  double** written = nullptr;
  object.ReadGrid("recharge.asc.filled", written, 0, true, false, 0, false, true, true, false);
  for (int32_t r = 1; r <= basin_.nrows; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) {
      EXPECT_EQ(written[r][c], basin_.Valid(r, c) ? Value(r, c) : SyntheticBasin::kNodata) << r << ", " << c;
    }
  }
  object.free_matrix(written, 1, basin_.nrows, 1, basin_.ncols);
}

}  // namespace
