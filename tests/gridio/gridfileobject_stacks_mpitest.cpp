// Stacks on several processes: binary stacks written by all processes together equal the file of one
// process byte for byte, and stacks read on several processes leave every process its part.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/basin_process.h"
#include "support/mpi_test.h"
#include "support/shared_dir.h"
#include "support/scratch_dir.h"
#include "support/synthetic_basin.h"

namespace {

constexpr double kNodata = SyntheticBasin::kNodata;
constexpr int32_t kLevels = 2;

double Value(int32_t r, int32_t c, int32_t k) {
  return r * 100 + c * 10 + k + 0.25;
}

// Seven rows of six columns: rows 1 and 2 of process A, row 3 shared by A (columns 2, 3) and B, row 4
// of B, row 5 outside the domain, rows 6 and 7 of C; column 1 is outside in rows 1, 3 and 7, column 6
// in rows 2 and 6. With three processes A, B, C are 2, 1, 0; with two 1, 1, 0; with one all 0. So
// the bands of the last two processes are parted by a row without valid cells.
std::vector<std::vector<int32_t>> Owners(int32_t size) {
  const int32_t a = size - 1;
  const int32_t b = size >= 2 ? 1 : 0;
  const std::vector<int32_t> rowOwner = {a, a, b, b, -1, 0, 0};
  std::vector<std::vector<int32_t>> owners(7, std::vector<int32_t>(6, -1));
  for (int32_t r = 1; r <= 7; ++r) {
    for (int32_t c = 1; c <= 6; ++c) {
      const bool outside =
          rowOwner[r - 1] < 0 || (c == 1 && (r == 1 || r == 3 || r == 7)) || (c == 6 && (r == 2 || r == 6));
      if (outside) continue;
      owners[r - 1][c - 1] = r == 3 && c <= 3 ? a : rowOwner[r - 1];
    }
  }
  return owners;
}

class StacksMpiTest : public MpiTest {
 protected:
  StacksMpiTest()
      : dir_(rank, "stacks"),
        diag_(console_, "stacks.xml", 4),
        basin_(Owners(size), size),
        process_(basin_, rank, &diag_) {
    process_.Domain().cellsize = 1;
  }

  // Process 0 alone, as the program without MPI: the whole stack, valid cells Value, others nodata.
  void WriteOnOneProcess(const std::string& name, int32_t levels, bool asText, bool asDouble,
                         bool asNetcdf = false) {
    if (rank != 0) return;
    std::ostringstream console;
    DiagStream diag(console, "serial.xml", 4);
    RunDomain domain;
    domain.ncols = basin_.ncols;
    domain.nrows = basin_.nrows;
    domain.firstRow = 1;
    domain.lastRow = basin_.nrows;
    domain.cellsize = 1;
    GridFileObject serial(&diag, "", domain);
    serial.size = 1;
    double*** stack = serial.matrix_3d(1, basin_.nrows, 1, basin_.ncols, levels, basin_.nrows);
    for (int32_t r = 1; r <= basin_.nrows; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        for (int32_t k = 0; k <= levels; ++k) stack[r][c][k] = basin_.Valid(r, c) ? Value(r, c, k) : kNodata;
      }
    }
    serial.WriteStack(name, stack, levels, asText, asDouble, asNetcdf);
    serial.free_matrix_3d(stack, 1, basin_.nrows);
  }

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinProcess process_;
};

TEST_F(StacksMpiTest, BinaryStackOfAllProcessesEqualsTheFileOfOne) {
  GridFileObject& object = process_.object;
  double*** stack = process_.NewStack(kLevels, kNodata);
  process_.ForOwnCells([&](int32_t r, int32_t c) {
    for (int32_t k = 0; k <= kLevels; ++k) stack[r][c][k] = Value(r, c, k);
  });
  for (bool asDouble : {false, true}) {
    const std::string suffix = asDouble ? ".dbl" : ".flt";
    WriteOnOneProcess("serial" + suffix, kLevels, false, asDouble);
    // A longer file of the same name is cut to the stack's size.
    if (rank == 0) WriteFile("parallel" + suffix, std::string(5000, 'x'));
    MPI_Barrier(MPI_COMM_WORLD);
    const int code =
        CodeOf([&] { object.WriteStack("parallel" + suffix, stack, kLevels, false, asDouble, false); });
    ASSERT_EQ(code, 0) << console_.str();
    EXPECT_EQ(object.fileHeader[12], kLevels);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
      const std::string serial = ReadFile("serial" + suffix);
      EXPECT_EQ(serial.size(), (12 + 7 * 6 * 3) * (asDouble ? 8u : 4u));
      EXPECT_TRUE(ReadFile("parallel" + suffix) == serial)
          << suffix << " differs from the file of one process";
    }
  }

  // Read back in parallel: every process holds the file's values in every cell of its band.
  double*** read = nullptr;
  ASSERT_EQ(CodeOf([&] { EXPECT_EQ(object.ReadStack("parallel.flt", read, false), kLevels); }), 0);
  const SyntheticBasin::Process& part = process_.part;
  int64_t wrong = 0;
  for (int32_t r = part.firstRow; r <= part.lastRow; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) {
      for (int32_t k = 0; k <= kLevels; ++k) {
        wrong += read[r][c][k] != (basin_.Valid(r, c) ? Value(r, c, k) : kNodata);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "process " << rank;
  object.free_matrix_3d(read, part.firstRow, part.lastRow);
}

// A stack held over the row extents of the basin (the cells outside them share one nodata cell per
// row, a row without valid cells holds that cell alone) is written by all processes together as the
// file of one process.
TEST_F(StacksMpiTest, BinaryStackOverRowExtentsOfAllProcessesEqualsTheFileOfOne) {
  GridFileObject& object = process_.object;
  const SyntheticBasin::Process& part = process_.part;
  std::vector<row_extent_entry> extents(static_cast<size_t>(basin_.nrows) + 1, row_extent_entry{0, -1});
  for (int32_t r = 1; r <= basin_.nrows; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) {
      if (!basin_.Valid(r, c)) continue;
      if (extents[r].firstCol == 0) extents[r].firstCol = c;
      extents[r].lastCol = c;
    }
  }
  double*** stack =
      object.ExtentStack(part.firstRow, part.lastRow, basin_.ncols, kLevels, basin_.nrows, extents.data());
  ASSERT_TRUE(memory_handling::IsExtentStack(stack));
  const StackCells cells(stack);
  for (int32_t r = part.firstRow; r <= part.lastRow; ++r) {
    for (int32_t c = 0; c <= basin_.ncols; ++c) {
      for (int32_t k = 0; k <= kLevels; ++k) cells(r, c)[k] = kNodata;
    }
  }
  process_.ForOwnCells([&](int32_t r, int32_t c) {
    for (int32_t k = 0; k <= kLevels; ++k) stack[r][c][k] = Value(r, c, k);
  });
  for (bool asDouble : {false, true}) {
    const std::string suffix = asDouble ? ".dbl" : ".flt";
    WriteOnOneProcess("serial" + suffix, kLevels, false, asDouble);
    MPI_Barrier(MPI_COMM_WORLD);
    const int code = CodeOf([&] { object.WriteStack("held" + suffix, stack, kLevels, false, asDouble, false); });
    ASSERT_EQ(code, 0) << console_.str();
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
      EXPECT_TRUE(ReadFile("held" + suffix) == ReadFile("serial" + suffix))
          << suffix << " differs from the file of one process";
    }
  }
  object.free_matrix_3d(stack, part.firstRow, part.lastRow);
}

TEST_F(StacksMpiTest, TextAndNetcdfStacksAreReadByProcessZeroAndScattered) {
  GridFileObject& object = process_.object;
  const SyntheticBasin::Process& part = process_.part;
  // One level too: its cells travel like those of a grid. netCDF stacks take the same path.
  struct Case {
    int32_t levels;
    bool asNetcdf;
  };
  for (const Case& s : {Case{kLevels, false}, Case{0, false}, Case{kLevels, true}}) {
    const int32_t levels = s.levels;
    WriteOnOneProcess("state" + std::to_string(levels) + ".stk", levels, true, true, s.asNetcdf);
    const std::string file = "state" + std::to_string(levels) + (s.asNetcdf ? ".stk.nc" : ".stk");
    MPI_Barrier(MPI_COMM_WORLD);
    double*** read = nullptr;
    int32_t got = -1;
    ASSERT_EQ(CodeOf([&] { got = object.ReadStack(file, read, false); }), 0) << console_.str();
    EXPECT_EQ(got, levels);
    int64_t wrong = 0;
    for (int32_t r = 0; r <= basin_.nrows; ++r) {
      ASSERT_EQ(read[r] != nullptr, r >= part.firstRow && r <= part.lastRow) << "row " << r;
      if (read[r] == nullptr) continue;
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        // Process 0 keeps the file's values in its band; the others get their own cells.
        const bool known = rank == 0 || (basin_.Valid(r, c) && basin_.Owner(r, c) == rank);
        for (int32_t k = 0; k <= levels; ++k) {
          const double file = basin_.Valid(r, c) ? Value(r, c, k) : kNodata;
          wrong += read[r][c][k] != (known ? file : kNodata);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "process " << rank << ", " << file;
    object.free_matrix_3d(read, part.firstRow, part.lastRow);
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

}  // namespace
