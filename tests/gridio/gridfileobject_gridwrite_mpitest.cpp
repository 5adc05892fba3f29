// A grid whose cells lie on several processes is written once, whole: text and binary grids by every
// process at the offsets of its rows, byte for byte the file of the grid gathered to process 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "support/basin_process.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/synthetic_basin.h"

namespace {

bool InBasin(int32_t r, int32_t c) {
  return !(c + r < 4) && !(c > 8 + r % 3);
}
// The same basin without rows 1, 5 and 8: rows wholly outside it above, inside and below the bands.
bool InBasinWithEmptyRows(int32_t r, int32_t c) {
  return InBasin(r, c) && r != 1 && r != 5 && r != 8;
}
double Value(int32_t r, int32_t c) {
  return r * 100 + c + 0.5;
}

class OutputGridMpiTest : public MpiTest {
 protected:
  explicit OutputGridMpiTest(bool (*valid)(int32_t, int32_t) = InBasin)
      : diag_(console_, "output.xml", 4), basin_(8, 11, size, valid), process_(basin_, rank, &diag_) {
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

  // Writes grid (registered at index) of own cells as the case asks into own_<name>, and the grid
  // gathered to process 0 into gathered_<name> (clipped to the row extents, rows without cells as
  // nodata); on process 0 the file of own cells must equal the gathered one byte for byte.
  void ExpectOwnCellsWriteTheGatheredFile(int32_t index, double** grid, const std::string& name, bool asText,
                                          bool asDouble) {
    GridFileObject& object = process_.object;
    process_.Domain().writeAsciiGrids = asText;
    process_.Domain().writeDoubleGrids = asDouble;
    grid_list_entry& entry = object.gridList[index];
    entry.writeMode = 1;
    entry.outname = "own_" + name;
    ASSERT_EQ(CodeOf([&] { object.OutputGrid(index, 1, false); }), 0) << console_.str();
    double** gathered = object.MPIGatherGridCopy(index);
    if (rank == 0) {
      object.WriteGridClipped("gathered_" + name, gathered != nullptr ? gathered : grid, asText, asDouble,
                              false);
      object.free_matrix(gathered, 1, basin_.nrows, 1, basin_.ncols);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank != 0) return;
    const std::string own = ReadFile(directory_ / ("own_" + name));
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(own, ReadFile(directory_ / ("gathered_" + name)));
  }

  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinProcess process_;
  std::filesystem::path directory_;
};

TEST_F(OutputGridMpiTest, ModeEightWritesTheGatheredGridOnce) {
  GridFileObject& object = process_.object;
  process_.Domain().cellsize = 1;
  process_.Domain().writeAsciiGrids = true;
  process_.Domain().defaultOutputDirectory = directory_.string();
  process_.Domain().initialStateDirectory = directory_.string();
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

// Values of many text lengths, a valid cell holding nodata, and rows that two processes share: each
// file equals, byte for byte, the file that process 0 writes of the grid gathered from the owners.
TEST_F(OutputGridMpiTest, OwnCellsWrittenByEveryProcessEqualTheGatheredGridByteForByte) {
  struct Case {
    const char* name;
    bool asText;
    bool asDouble;
  };
  const Case cases[] = {{"text", true, false}, {"float", false, false}, {"double", false, true}};
  process_.Domain().cellsize = 25;
  process_.Domain().xllcorner = 3400000.5;
  process_.Domain().yllcorner = 5200000;
  process_.Domain().defaultOutputDirectory = directory_.string();
  double** grid = process_.NewGrid(SyntheticBasin::kNodata);
  process_.ForOwnCells([&](int32_t r, int32_t c) {
    grid[r][c] = r == 3 && c == 5 ? SyntheticBasin::kNodata : r / 7.0 + c * 13.1 - 40 + (c % 3 == 0 ? 1e6 : 0);
  });
  const int32_t index = process_.Add("recharge", grid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOwnCellsWriteTheGatheredFile(index, grid, c.name, c.asText, c.asDouble);
  }
}

class EmptyRowsOutputGridMpiTest : public OutputGridMpiTest {
 protected:
  EmptyRowsOutputGridMpiTest() : OutputGridMpiTest(InBasinWithEmptyRows) {}
};

// Rows without cells and the columns outside each row's extent take the text of nodata copied from
// a row of it; a model nodata of another text length than -9999 and valid cells holding nodata at
// the ends of the extents must still give the gathered file.
TEST_F(EmptyRowsOutputGridMpiTest, OwnCellsWrittenByEveryProcessEqualTheGatheredGridByteForByte) {
  // One process writes the grid it holds whole, a row it does not hold as -9999 whatever the nodata.
  if (size == 1) GTEST_SKIP() << "the cells are written by their owners on several processes only";
  const double nodatas[] = {SyntheticBasin::kNodata, -1e30};
  for (const double nodata : nodatas) {
    SCOPED_TRACE(nodata);
    process_.Domain().cellsize = 25;
    process_.Domain().defaultOutputDirectory = directory_.string();
    process_.Domain().nodata = nodata;
    double** grid = process_.NewGrid(nodata);
    process_.ForOwnCells([&](int32_t r, int32_t c) {
      const bool atExtentEnd = !basin_.Valid(r, c - 1) || c == basin_.ncols || !basin_.Valid(r, c + 1);
      grid[r][c] = atExtentEnd && r % 2 == 0 ? nodata : r * 1.5 - c * 0.25;
    });
    const std::string name = nodata == SyntheticBasin::kNodata ? "recharge" : "recharge_long_nodata";
    ExpectOwnCellsWriteTheGatheredFile(process_.Add(name, grid), grid, name + "_text", true, false);
  }
}

}  // namespace
