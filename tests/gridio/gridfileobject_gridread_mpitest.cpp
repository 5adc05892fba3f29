// Grids read on several processes: every process holds what the read on one process gives for the
// cells it owns, its band rows on the parallel path, and its halo cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "support/basin_process.h"
#include "support/mpi_test.h"
#include "support/shared_dir.h"
#include "support/synthetic_basin.h"

namespace {

// Writes one small grid in three file formats, reads it back through ReadGrid on every process and
// compares each held cell with a formula. Process 0 writes the files while the fixture is built,
// and the test then takes each case through read, row check, cell check and free. The expected
// cells follow from the basin layout and the read path, so no second read serves as reference.
constexpr int32_t kRows = 10;
constexpr int32_t kCols = 12;
constexpr double kNodata = SyntheticBasin::kNodata;

// The test compares with ==, so each value must survive float and the six digits of %g. The
// largest, 10 * 100 + 12 + 0.25 = 1012.25, just fits; a grid of 100 rows would be rounded in the
// text file.
double Value(int32_t r, int32_t c) {
  return r * 100 + c + 0.25;
}

// A basin with ragged edges, so that rows are shared by processes.
bool InBasin(int32_t r, int32_t c) {
  // Row 1 keeps columns 3 to 10 and row 3 columns 1 to 9; cell (6, 5) is a hole inside the basin.
  return !(c + r < 4) && !(c > 9 + r % 3) && !(r == 6 && c == 5);
}

// The grid as text, binary float and binary double, written byte by byte.
void WriteGridFiles() {
  const double header[12] = {kCols, kRows, 0, 0, 1, kNodata, 0, 0, 0, 0, 0, 0};
  FILE* doubles = std::fopen("grid.dbl", "wb");
  FILE* floats = std::fopen("grid.flt", "wb");
  FILE* text = std::fopen("grid.asc", "w");
  std::fprintf(text, "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n", kCols,
               kRows);
  for (double h : header) {
    const float f = static_cast<float>(h);
    std::fwrite(&h, sizeof(double), 1, doubles);
    std::fwrite(&f, sizeof(float), 1, floats);
  }
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      const double v = Value(r, c);
      const float f = static_cast<float>(v);
      std::fwrite(&v, sizeof(double), 1, doubles);
      std::fwrite(&f, sizeof(float), 1, floats);
      std::fprintf(text, "%g%c", v, c == kCols ? '\n' : ' ');
    }
  }
  // Closing flushes the buffers, so the files are complete before the constructor reaches its
  // barrier.
  std::fclose(doubles);
  std::fclose(floats);
  std::fclose(text);
}

class ReadGridMpiTest : public MpiTest {
 protected:
  ReadGridMpiTest()
      : dir_(rank, "gridread"),
        diag_(console_, "gridread.xml", 4),
        basin_(kRows, kCols, size, InBasin),
        process_(basin_, rank, &diag_) {
    process_.Domain().cellsize = 1;
    // The barrier keeps the other processes from opening files that process 0 is still writing.
    if (rank == 0) WriteGridFiles();
    MPI_Barrier(MPI_COMM_WORLD);
  }

  bool HaloCell(int32_t r, int32_t c) const {
    // Each entry is a run of columns in one row: firstCol 4 with count 3 covers 4, 5 and 6, not 7.
    for (const exchange_list_entry& e : process_.part.receives) {
      if (e.row == r && c >= e.firstCol && c < e.firstCol + e.count) return true;
    }
    return false;
  }

  // Members are constructed in this order: diag_ takes console_, and process_ takes basin_ and
  // diag_.
  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinProcess process_;
};

TEST_F(ReadGridMpiTest, EveryProcessGetsItsPartOfTheGrid) {
  GridFileObject& object = process_.object;
  const SyntheticBasin::Process& part = process_.part;
  struct Case {
    const char* file;
    bool withHalo;
    bool wholeGrid;
    bool parallel;
  };
  // Binary grids without wholeGrid are read by every process from the file; text grids and wholeGrid
  // reads are read by process 0 and scattered.
  const Case cases[] = {{"grid.dbl", false, false, true},
                        {"grid.flt", true, false, true},
                        {"grid.asc", false, false, false},
                        {"grid.asc", true, false, false},
                        {"grid.dbl", true, true, false}};
  for (const Case& c : cases) {
    double** grid = nullptr;
    const int code = CodeOf(
        [&] { object.ReadGrid(c.file, grid, 0, true, false, 0, false, c.wholeGrid, false, c.withHalo); });
    ASSERT_EQ(code, 0) << c.file << " on process " << rank << ": " << console_.str();
    int32_t from = part.firstRow;
    int32_t to = part.lastRow;
    // A halo adds one row on each side, clamped to the grid: band 4..6 becomes 3..7, band 1..3
    // becomes 1..4.
    if (c.withHalo && from > 1) --from;
    if (c.withHalo && to < kRows) ++to;
    const bool whole = c.wholeGrid && rank == 0;
    if (whole) {
      from = 1;
      to = kRows;
    }
    int64_t wrong = 0;
    std::ostringstream firstWrong;
    // Row 0 is included because its pointer must be null too.
    for (int32_t r = 0; r <= kRows; ++r) {
      ASSERT_EQ(grid[r] != nullptr, r >= from && r <= to) << c.file << " row " << r << " on process " << rank;
      if (grid[r] == nullptr) continue;
      const bool bandRow = r >= part.firstRow && r <= part.lastRow;
      for (int32_t col = 1; col <= kCols; ++col) {
        const bool own = basin_.Valid(r, col) && basin_.Owner(r, col) == rank;
        // Process 0 keeps its band rows as read, even outside the basin: (1, 1) holds 101.25
        // there. Other receivers of a scattered grid have nodata wherever a cell is neither their
        // own nor in a requested halo.
        const bool known = whole || (c.parallel && (bandRow || c.withHalo)) || (rank == 0 && bandRow) ||
                           own || (c.withHalo && HaloCell(r, col));
        const double expected = known ? Value(r, col) : kNodata;
        // The count rises only on a mismatch, and only the first one is described.
        if (grid[r][col] != expected && wrong++ == 0) {
          firstWrong << "cell (" << r << ", " << col << ") holds " << grid[r][col] << ", expected "
                     << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << c.file << (c.withHalo ? " with halo" : "") << " on process " << rank << ": "
                        << firstWrong.str();
    object.free_matrix(grid, from, to, 1, kCols);
  }
}

}  // namespace
