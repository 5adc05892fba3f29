#include "framework/memory_handling.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/resident_memory.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

class MemoryHandlingTest : public testing::Test {
 protected:
  MemoryHandlingTest() : dir_("memory"), diag_(console_, "m.xml", 4) {
    memory_.diag = &diag_;
    memory_.name = "snow_model";
  }
  // Runs f, expects an int code, returns the code and the console text of the failure.
  template <typename F>
  std::pair<int, std::string> Failure(F&& f) {
    const int code = ThrownCode(console_, f);
    return {code, ConsoleText(console_.str())};
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  memory_handling memory_;
};

TEST_F(MemoryHandlingTest, HalvingCount) {
  const std::pair<double, double> cases[] = {{0.5, 0}, {1, 0}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}};
  for (auto [x, expected] : cases) EXPECT_EQ(memory_.halving_count(x), expected) << x;
}

TEST_F(MemoryHandlingTest, SingleCellGrid) {
  double** grid = memory_.matrix(1, 1, 1, 1);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid[0], nullptr);
  ASSERT_NE(grid[1], nullptr);
  EXPECT_EQ(grid[1][0], 0.0);
  EXPECT_EQ(grid[1][1], 0.0);
  memory_.free_matrix(grid, 1, 1, 1, 1);
}

TEST_F(MemoryHandlingTest, BandGridHasOnlyItsOwnRows) {
  double** grid = memory_.matrix(5, 8, 1, 10, 10);
  for (int r = 0; r <= 10; ++r) EXPECT_EQ(grid[r] != nullptr, r >= 5 && r <= 8) << r;
  for (int r = 5; r <= 8; ++r) {
    for (int c = 0; c <= 10; ++c) {
      EXPECT_EQ(grid[r][c], 0.0);
      grid[r][c] = r * 100 + c;
    }
  }
  // Rows of a block are consecutive in memory.
  EXPECT_EQ(grid[6], grid[5] + 11);
  EXPECT_EQ(grid[8][10], 810.0);
  memory_.free_matrix(grid, 5, 8, 1, 10);
}

TEST_F(MemoryHandlingTest, LargeGridsAndStacksAreZeroedAlsoInReusedMemory) {
  // Bands of 400 rows of 1001 values: blocks above 1 MiB, which the threads touch first. Memory that
  // a freed grid or stack gave back comes again zeroed, on one and on four threads.
  const int threads = omp_get_max_threads();
  for (int round = 0; round < 4; ++round) {
    omp_set_num_threads(round % 2 == 0 ? 1 : 4);
    double** grid = memory_.matrix(3, 402, 1, 1000, 410);
    for (int r = 0; r <= 410; ++r) ASSERT_EQ(grid[r] != nullptr, r >= 3 && r <= 402) << r;
    for (int r = 3; r <= 402; ++r) {
      for (int c = 0; c <= 1000; ++c) ASSERT_EQ(grid[r][c], 0.0) << "round " << round << " " << r << "," << c;
      std::fill(grid[r], grid[r] + 1001, 7.5);
    }
    // Rows of a block stay consecutive in memory.
    EXPECT_EQ(grid[4], grid[3] + 1001);
    memory_.free_matrix(grid, 3, 402, 1, 1000);

    // A stack of 300 rows of 501 cells with 4 levels; freed by one object, made by another.
    double*** stack = memory_.matrix_3d(2, 301, 1, 500, 3, 305);
    for (int r = 0; r <= 305; ++r) ASSERT_EQ(stack[r] != nullptr, r >= 2 && r <= 301) << r;
    for (int r = 2; r <= 301; ++r) {
      ASSERT_EQ(stack[r][0], stack[r][1] - 4);
      ASSERT_EQ(stack[r][500], stack[r][0] + 500 * 4);
      for (int i = 0; i < 501 * 4; ++i) ASSERT_EQ(stack[r][0][i], 0.0) << "round " << round << " row " << r;
      std::fill(stack[r][0], stack[r][0] + 501 * 4, -1.25);
    }
    memory_handling other;
    other.free_matrix_3d(stack, 2, 301);
  }
  omp_set_num_threads(threads);
}

// What the resident memory of the process grows by while allocate() runs on one thread.
template <typename Allocate>
size_t ResidentGrowthOnOneThread(Allocate&& allocate) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const size_t before = ResidentBytes();
  allocate();
  const size_t grown = ResidentBytes() - before;
  omp_set_num_threads(threads);
  return grown;
}

// A large stack whose blocks end short of a huge-page boundary (two blocks of about 1 and 0.6 MB)
// holds, once every value is written, about its own bytes: no block keeps a huge page that reaches
// beyond its end (where the system gives huge pages, such a block would hold 2 MiB each).
TEST_F(MemoryHandlingTest, LargeStackBlocksHoldNoMemoryBeyondTheirEnd) {
  double*** stack = nullptr;
  const size_t grown = ResidentGrowthOnOneThread([&] {
    stack = memory_.matrix_3d(1, 100, 1, 1000, 1, 100);
    for (int r = 1; r <= 100; ++r) std::fill(stack[r][0], stack[r][0] + 1001 * 2, 1.5);
  });
  const size_t values = 100 * 1001 * 2 * sizeof(double);
  const size_t pointers = 100 * 1001 * sizeof(double*);
  EXPECT_LT(grown, values + pointers + (size_t{1} << 20)) << "values " << values << ", pointers " << pointers;
  memory_.free_matrix_3d(stack, 1, 100);
}

TEST_F(MemoryHandlingTest, FilledGridsHoldTheirValueInEveryCellAndZeroInColumnZero) {
  // A small band (one zeroed block) and a large one (blocks the threads touch first), each over memory a
  // freed grid left dirty; nodata, a plain value, -0.0 (its sign kept) and 0.
  struct Case {
    int64_t firstRow, lastRow, lastCol;
  };
  const Case bands[] = {{2, 6, 9}, {3, 402, 1000}};
  const double values[] = {-9999.0, 0.25, -0.0, 0.0};
  const int threads = omp_get_max_threads();
  int round = 0;
  for (const Case& band : bands) {
    for (const double value : values) {
      omp_set_num_threads(round++ % 2 == 0 ? 1 : 4);
      double** dirty = memory_.matrix(band.firstRow, band.lastRow, 1, band.lastCol, band.lastRow + 3);
      for (int64_t r = band.firstRow; r <= band.lastRow; ++r)
        std::fill(dirty[r], dirty[r] + band.lastCol + 1, 3.5);
      memory_.free_matrix(dirty, band.firstRow, band.lastRow, 1, band.lastCol);

      double** grid =
          memory_.FilledMatrix(band.firstRow, band.lastRow, band.lastCol, band.lastRow + 3, value);
      for (int64_t r = 0; r <= band.lastRow + 3; ++r) {
        ASSERT_EQ(grid[r] != nullptr, r >= band.firstRow && r <= band.lastRow) << r;
      }
      for (int64_t r = band.firstRow; r <= band.lastRow; ++r) {
        ASSERT_EQ(grid[r][0], 0.0) << r;
        ASSERT_FALSE(std::signbit(grid[r][0])) << r;
        for (int64_t c = 1; c <= band.lastCol; ++c) {
          ASSERT_EQ(grid[r][c], value) << "fill " << value << " at " << r << "," << c;
          ASSERT_EQ(std::signbit(grid[r][c]), std::signbit(value))
              << "fill " << value << " at " << r << "," << c;
        }
      }
      memory_.free_matrix(grid, band.firstRow, band.lastRow, 1, band.lastCol);
    }
  }
  omp_set_num_threads(threads);
}

TEST_F(MemoryHandlingTest, EmptyBandHasNoRowStorage) {
  double** grid = memory_.matrix(4, 3, 1, 10, 10);
  for (int r = 0; r <= 10; ++r) EXPECT_EQ(grid[r], nullptr);
  memory_.free_matrix(grid, 4, 3, 1, 10);
  memory_.free_matrix(nullptr, 1, 1, 1, 1);
  memory_.free_matrix_3d(nullptr, 1, 1);
}

TEST_F(MemoryHandlingTest, SmallBandIsOneBlock) {
  auto blocks = memory_.GridBlocks(1, 2, 10);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].firstRow, 1);
  EXPECT_EQ(blocks[0].rowCount, 2);
}

TEST_F(MemoryHandlingTest, LargeGridIsSplitIntoBoundedBlocksCoveringEveryRow) {
  struct Case {
    int64_t rows, lastCol;
  };
  // 8 GB, 40 GB, and rows of more than half the block limit.
  const Case cases[] = {{1000, 999999}, {5000, 999999}, {7, 150000000}, {100, 1000}};
  for (const Case& c : cases) {
    auto blocks = memory_.GridBlocks(1, c.rows, c.lastCol);
    const int64_t rowBytes = 8 * (c.lastCol + 1);
    int64_t next = 1;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].firstRow, next);
      EXPECT_GE(blocks[i].rowCount, 1);
      const int64_t bytes = blocks[i].rowCount * rowBytes;
      if (i + 1 < blocks.size() || blocks[i].rowCount > 2) {
        EXPECT_LE(bytes, memory_handling::kMaxBlockBytes) << c.rows << "x" << c.lastCol << " block " << i;
      }
      next += blocks[i].rowCount;
    }
    EXPECT_EQ(next, c.rows + 1);
    if (c.rows * rowBytes > memory_handling::kMaxBlockBytes) {
      EXPECT_GT(blocks.size(), 1u);
    }
  }
}

TEST_F(MemoryHandlingTest, RowLengthLimit) {
  const int64_t longest = (memory_handling::kMaxBlockBytes - 24) / 8 - 1;  // row bytes + 24 == limit
  EXPECT_EQ(8 * (longest + 1) + 24, memory_handling::kMaxBlockBytes);
  EXPECT_EQ(memory_.GridBlocks(1, 3, longest).size(), 3u);
  auto [code, text] = Failure([&] { memory_.matrix(1, 1, 1, longest + 1); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(text, "too long matrix rows\n");
  EXPECT_EQ(Failure([&] { memory_.free_matrix(nullptr, 1, 1, 1, longest + 1); }).first, 0);
}

TEST_F(MemoryHandlingTest, StackLayout) {
  double*** stack = memory_.matrix_3d(2, 3, 1, 4, 2, 5);
  for (int r = 0; r <= 5; ++r) EXPECT_EQ(stack[r] != nullptr, r == 2 || r == 3);
  // The levels of the cells of one row form one contiguous run.
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(stack[2][c], stack[2][0] + c * 3);
  for (int c = 1; c <= 4; ++c)
    for (int l = 0; l <= 2; ++l) EXPECT_EQ(stack[3][c][l], 0.0);
  stack[3][4][2] = 1.5;
  EXPECT_EQ(stack[3][0][4 * 3 + 2], 1.5);
  memory_.free_matrix_3d(stack, 2, 3);

  double*** single = memory_.matrix_3d(1, 1, 1, 1, 0, 0);
  EXPECT_EQ(single[1][1], single[1][0] + 1);
  memory_.free_matrix_3d(single, 1, 1);
}

// Extents of rows 0..rows: row r of a band holds the cells from 1 + (r * 7) % 5 on, (r * 3) % 4 + width
// of them (clipped to lastCol), every sixth row none.
std::vector<row_extent_entry> TestExtents(int rows, int width, int lastCol) {
  std::vector<row_extent_entry> extents(static_cast<size_t>(rows) + 1, row_extent_entry{0, -1});
  for (int r = 1; r <= rows; ++r) {
    if (r % 6 == 0) continue;
    const int first = 1 + (r * 7) % 5;
    extents[static_cast<size_t>(r)] = {first, std::min(lastCol, first + (r * 3) % 4 + width - 1)};
  }
  return extents;
}

// A grid of the extent grids' tests: rows firstRow..lastRow of lastCol columns over
// TestExtents(totalRows, width, lastCol), made on `threads` threads.
struct ExtentGridCase {
  int firstRow, lastRow, lastCol, totalRows, width, threads;
};

// Calls check(case, extents, hasColumns) for every case, on the case's number of threads and within a
// trace naming it; hasColumns(r) tells a row of the extents with cells. The threads are set back after.
void ForEachExtentGridCase(
    const std::vector<ExtentGridCase>& cases,
    const std::function<void(const ExtentGridCase&, const std::vector<row_extent_entry>&,
                             const std::function<bool(int)>&)>& check) {
  const int threads = omp_get_max_threads();
  for (const ExtentGridCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << k.firstRow << ".." << k.lastRow << " of " << k.totalRows
                                    << ", " << k.lastCol << " columns, threads " << k.threads);
    omp_set_num_threads(k.threads);
    const std::vector<row_extent_entry> extents = TestExtents(k.totalRows, k.width, k.lastCol);
    const std::function<bool(int)> hasColumns = [&](int r) {
      return r >= 1 && r <= k.totalRows && extents[r].firstCol <= extents[r].lastCol;
    };
    check(k, extents, hasColumns);
  }
  omp_set_num_threads(threads);
}

// A stack over row extents: zero at first (also in memory given back), every cell of an extent
// with levels of its own, its cells together as in a full row, cell pointers for the extents alone
// (a row without cells, or outside the band, null), every other column of a row (column 0 too) on
// the one cell of the row that stands for them, reached through StackCells and distinct from row to
// row; released by another object. Small stacks and large ones (first touched by the threads), on 1
// and 4 threads.
TEST_F(MemoryHandlingTest, ExtentStackHoldsTheCellsOfEveryRowExtent) {
  struct Case {
    int firstRow, lastRow, lastCol, levels, width, threads;
  };
  const Case cases[] = {
      {1, 1, 1, 0, 1, 1}, {2, 13, 9, 2, 3, 1}, {3, 260, 700, 9, 500, 1}, {3, 260, 700, 9, 500, 4}};
  const int threads = omp_get_max_threads();
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << k.firstRow << ".." << k.lastRow << ", " << k.lastCol
                                    << " columns, levels " << k.levels << ", threads " << k.threads);
    omp_set_num_threads(k.threads);
    const std::vector<row_extent_entry> extents = TestExtents(k.lastRow + 2, k.width, k.lastCol);
    for (int round = 0; round < 2; ++round) {
      double*** stack =
          memory_.ExtentStack(k.firstRow, k.lastRow, k.lastCol, k.levels, k.lastRow + 2, extents.data());
      ASSERT_TRUE(memory_handling::IsExtentStack(stack));
      const StackCells cells(stack);
      const auto inside = [&](int r, int c) { return c >= extents[r].firstCol && c <= extents[r].lastCol; };
      for (int r = 0; r <= k.lastRow + 2; ++r) {
        const bool band = r >= k.firstRow && r <= k.lastRow;
        ASSERT_EQ(stack[r] != nullptr, band && extents[r].lastCol >= extents[r].firstCol) << r;
        ASSERT_EQ(cells.HoldsRow(r), band) << r;
      }
      for (int r = k.firstRow; r <= k.lastRow; ++r) {
        for (int c = 0; c <= k.lastCol; ++c) {
          for (int l = 0; l <= k.levels; ++l) ASSERT_EQ(cells(r, c)[l], 0.0) << r << "," << c << "," << l;
          if (inside(r, c)) {
            ASSERT_EQ(cells(r, c), stack[r][c]) << r << "," << c;
          } else {
            ASSERT_EQ(cells(r, c), cells(r, 0)) << r << "," << c;
          }
          if (inside(r, c) && inside(r, c + 1)) {
            ASSERT_EQ(stack[r][c + 1], stack[r][c] + k.levels + 1) << r << "," << c;
          }
        }
        if (r > k.firstRow) {
          ASSERT_NE(cells(r, 0), cells(r - 1, 0)) << r;
        }
      }
      // Every cell written, the extents read back whole, the outside cell holding the last write.
      for (int r = k.firstRow; r <= k.lastRow; ++r) {
        for (int c = 0; c <= k.lastCol; ++c) {
          for (int l = 0; l <= k.levels; ++l) cells(r, c)[l] = inside(r, c) ? r * 1e6 + c * 100 + l : -c - l;
        }
      }
      for (int r = k.firstRow; r <= k.lastRow; ++r) {
        const int lastOutside = extents[r].lastCol >= extents[r].firstCol && extents[r].lastCol >= k.lastCol
                                    ? extents[r].firstCol - 1
                                    : k.lastCol;
        for (int c = 0; c <= k.lastCol; ++c) {
          for (int l = 0; l <= k.levels; ++l)
            ASSERT_EQ(cells(r, c)[l], inside(r, c) ? r * 1e6 + c * 100 + l : -lastOutside - l)
                << r << "," << c << "," << l;
        }
      }
      memory_handling other;
      other.free_matrix_3d(stack, k.firstRow, k.lastRow);
      EXPECT_FALSE(memory_handling::IsExtentStack(stack));
    }
  }
  omp_set_num_threads(threads);
  // Without extents: the layout of matrix_3d, whose cells StackCells gives as they are.
  double*** full = memory_.ExtentStack(1, 2, 4, 1, 2, nullptr);
  EXPECT_FALSE(memory_handling::IsExtentStack(full));
  const StackCells fullCells(full);
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(full[2][c], full[2][0] + c * 2);
    EXPECT_EQ(fullCells(2, c), full[2][c]);
  }
  EXPECT_TRUE(fullCells.HoldsRow(2));
  EXPECT_FALSE(fullCells.HoldsRow(0));
  memory_.free_matrix_3d(full, 1, 2);
}

// A large stack over extents of a quarter of its columns holds, once every value is written, the
// values of its extents and the cell pointers of its extents, not the values or the cell pointers of
// whole rows.
TEST_F(MemoryHandlingTest, ExtentStackHoldsOnlyTheMemoryOfItsExtents) {
  const std::vector<row_extent_entry> extents = TestExtents(200, 500, 2000);
  double*** stack = nullptr;
  const size_t grown = ResidentGrowthOnOneThread([&] {
    stack = memory_.ExtentStack(1, 200, 2000, 9, 200, extents.data());
    const StackCells cells(stack);
    for (int r = 1; r <= 200; ++r) {
      for (int c = 0; c <= 2000; ++c) std::fill(cells(r, c), cells(r, c) + 10, 1.5);
    }
  });
  const size_t values = 200 * 504 * 10 * sizeof(double);
  const size_t pointers = 200 * 504 * sizeof(double*);
  const size_t rowPointers = 200 * 2001 * sizeof(double*);
  EXPECT_LT(grown, values + pointers + (size_t{1} << 20))
      << "values " << values << ", pointers " << pointers << " (of whole rows " << rowPointers << ")";
  memory_.free_matrix_3d(stack, 1, 200);
}

// A grid over row extents: zero at first (also in memory given back), every cell of an extent its
// own and the cells of a row together as in a full row, rows without columns or outside the extents'
// rows null; released by another object. Small grids and large ones (first touched by the threads),
// on 1 and 4 threads.
TEST_F(MemoryHandlingTest, ExtentGridHoldsTheCellsOfEveryRowExtent) {
  const std::vector<ExtentGridCase> cases = {
      {1, 1, 1, 1, 1, 1},
      {2, 13, 9, 13, 3, 1},
      {0, 14, 9, 13, 3, 1},  // rows 0 and 14 lie outside the extents' rows
      {3, 260, 1200, 260, 700, 1},
      {3, 260, 1200, 260, 700, 4}};
  ForEachExtentGridCase(cases, [&](const ExtentGridCase& k, const std::vector<row_extent_entry>& extents,
                                   const std::function<bool(int)>& hasColumns) {
    for (int round = 0; round < 2; ++round) {
      double** grid = memory_.ExtentGrid(k.firstRow, k.lastRow, k.lastCol, k.totalRows, extents.data());
      for (int r = 0; r <= std::max(k.lastRow, k.totalRows); ++r)
        ASSERT_EQ(grid[r] != nullptr, r >= k.firstRow && r <= k.lastRow && hasColumns(r)) << r;
      double* previousEnd = nullptr;
      for (int r = k.firstRow; r <= k.lastRow; ++r) {
        if (!hasColumns(r)) continue;
        for (int c = extents[r].firstCol; c <= extents[r].lastCol; ++c)
          ASSERT_EQ(grid[r][c], 0.0) << r << "," << c;
        // Each row's cells follow those of the row before: no two rows share a cell.
        if (previousEnd != nullptr) {
          ASSERT_GE(&grid[r][extents[r].firstCol], previousEnd) << r;
        }
        previousEnd = &grid[r][extents[r].lastCol] + 1;
      }
      for (int r = k.firstRow; r <= k.lastRow; ++r) {
        if (!hasColumns(r)) continue;
        for (int c = extents[r].firstCol; c <= extents[r].lastCol; ++c) grid[r][c] = r * 1e4 + c;
      }
      for (int r = k.firstRow; r <= k.lastRow; ++r) {
        if (!hasColumns(r)) continue;
        for (int c = extents[r].firstCol; c <= extents[r].lastCol; ++c)
          ASSERT_EQ(grid[r][c], r * 1e4 + c) << r << "," << c;
      }
      memory_handling other;
      other.free_matrix(grid, k.firstRow, k.lastRow, 1, k.lastCol);
    }
  });
  // Without extents: a grid of matrix, whole rows.
  double** full = memory_.ExtentGrid(1, 2, 4, 2, nullptr);
  for (int c = 0; c <= 4; ++c) EXPECT_EQ(full[2][c], 0.0);
  EXPECT_EQ(full[2] - full[1], 5);
  memory_.free_matrix(full, 1, 2, 1, 4);
}

// A large grid over extents of a quarter of its columns holds, once every cell of the extents is
// written, the values of its extents, not those of whole rows.
TEST_F(MemoryHandlingTest, ExtentGridHoldsOnlyTheMemoryOfItsExtents) {
  const std::vector<row_extent_entry> extents = TestExtents(400, 1000, 4000);
  double** grid = nullptr;
  const size_t grown = ResidentGrowthOnOneThread([&] {
    grid = memory_.ExtentGrid(1, 400, 4000, 400, extents.data());
    for (int r = 1; r <= 400; ++r) {
      for (int c = extents[r].firstCol; c <= extents[r].lastCol; ++c) grid[r][c] = 1.5;
    }
  });
  const size_t values = 400 * 1004 * sizeof(double);
  const size_t wholeRows = 400 * 4001 * sizeof(double);
  EXPECT_LT(grown, values + (size_t{2} << 20)) << "values " << values << ", whole rows " << wholeRows;
  memory_.free_matrix(grid, 1, 400, 1, 4000);
}

// Only a grid of ExtentGrid, until it is released, is known as one: the output of single cells asks
// before it reads a cell outside the extents.
TEST_F(MemoryHandlingTest, OnlyExtentGridsAreKnownAsExtentGrids) {
  const std::vector<row_extent_entry> extents = TestExtents(20, 3, 9);
  double** extent = memory_.ExtentGrid(1, 20, 9, 20, extents.data());
  double** whole = memory_.matrix(1, 20, 1, 9, 20);
  double** filled = memory_.FilledMatrix(1, 20, 9, 20, 2.0);
  double** fallback = memory_.ExtentGrid(1, 20, 9, 20, nullptr);  // whole rows without extents
  EXPECT_TRUE(memory_handling::IsExtentGrid(extent));
  EXPECT_FALSE(memory_handling::IsExtentGrid(whole));
  EXPECT_FALSE(memory_handling::IsExtentGrid(filled));
  EXPECT_FALSE(memory_handling::IsExtentGrid(fallback));
  EXPECT_FALSE(memory_handling::IsExtentGrid(nullptr));
  memory_.free_matrix(extent, 1, 20, 1, 9);
  EXPECT_FALSE(memory_handling::IsExtentGrid(extent));
  for (double** grid : {whole, filled, fallback}) memory_.free_matrix(grid, 1, 20, 1, 9);
}

// A grid cut to some of its rows keeps its row array and, in those rows, every value it held
// (column 0 too), each row whole and the kept rows together in one block; every other row is null. A
// keep range reaching past the grid is clipped, one covering the grid leaves it as it is, an empty one
// leaves no row. The cut grid is no extent grid and is released by another object. Small grids and
// large ones (several blocks, first touched by the threads), on 1 and 4 threads; a grid of ExtentGrid
// stays as it is.
TEST_F(MemoryHandlingTest, KeepRowsOnlyKeepsTheValuesOfTheKeptRowsAlone) {
  struct Case {
    int firstRow, lastRow, lastCol, keepFirst, keepLast, threads;
  };
  const Case cases[] = {{1, 9, 4, 3, 5, 1},           {2, 9, 4, 0, 4, 1},
                        {1, 9, 4, 1, 9, 1},           {1, 9, 4, 6, 5, 1},
                        {1, 1000, 1000, 280, 560, 1}, {1, 1000, 1000, 280, 560, 4},
                        {1, 1000, 1000, 900, 1200, 4}};
  const int threads = omp_get_max_threads();
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << k.firstRow << ".." << k.lastRow << " keeping "
                                    << k.keepFirst << ".." << k.keepLast << ", threads " << k.threads);
    omp_set_num_threads(k.threads);
    double** grid = memory_.matrix(k.firstRow, k.lastRow, 1, k.lastCol, k.lastRow);
    for (int r = k.firstRow; r <= k.lastRow; ++r) {
      for (int c = 0; c <= k.lastCol; ++c) grid[r][c] = r * 1e4 + c;
    }
    const bool whole = k.keepFirst <= k.firstRow && k.keepLast >= k.lastRow;
    const double* firstRowBefore = grid[k.firstRow];
    memory_.KeepRowsOnly(grid, k.firstRow, k.lastRow, k.lastCol, k.keepFirst, k.keepLast);
    const auto kept = [&](int r) { return r >= std::max(k.keepFirst, k.firstRow) && r <= k.keepLast; };
    for (int r = 0; r <= k.lastRow; ++r) {
      ASSERT_EQ(grid[r] != nullptr, r >= k.firstRow && kept(r)) << r;
      if (grid[r] == nullptr) continue;
      for (int c = 0; c <= k.lastCol; ++c) ASSERT_EQ(grid[r][c], r * 1e4 + c) << r << "," << c;
      if (!whole && grid[r - 1] != nullptr) {
        ASSERT_EQ(grid[r], grid[r - 1] + k.lastCol + 1) << r;
      }
    }
    if (whole) {
      EXPECT_EQ(grid[k.firstRow], firstRowBefore);
    }
    EXPECT_FALSE(memory_handling::IsExtentGrid(grid));
    memory_handling other;
    other.free_matrix(grid, k.firstRow, k.lastRow, 1, k.lastCol);
  }
  omp_set_num_threads(threads);
  const std::vector<row_extent_entry> extents = TestExtents(20, 3, 9);
  double** extent = memory_.ExtentGrid(1, 20, 9, 20, extents.data());
  const std::vector<double*> rows(extent, extent + 21);
  memory_.KeepRowsOnly(extent, 1, 20, 9, 5, 6);
  for (int r = 1; r <= 20; ++r) EXPECT_EQ(extent[r], rows[static_cast<size_t>(r)]) << r;
  memory_.free_matrix(extent, 1, 20, 1, 9);
}

// A large grid cut to a quarter of its rows gives the memory of the other rows back.
TEST_F(MemoryHandlingTest, KeepRowsOnlyGivesTheMemoryOfTheOtherRowsBack) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  double** grid = memory_.FilledMatrix(1, 1000, 1000, 1000, 2.5);
  const size_t before = ResidentBytes();
  memory_.KeepRowsOnly(grid, 1, 1000, 1000, 301, 550);
  const size_t after = ResidentBytes();
  omp_set_num_threads(threads);
  const size_t released = 750 * 1001 * sizeof(double);
  EXPECT_GT(before, after + released - (size_t{2} << 20)) << "before " << before << ", after " << after;
  for (int c = 1; c <= 1000; ++c) ASSERT_EQ(grid[550][c], 2.5) << c;
  memory_.free_matrix(grid, 1, 1000, 1, 1000);
}

// A whole grid cut to the cells of the row extents keeps its row array and, in every cell of the
// extents, the value it held; the rows of the extents lie one after the other as in a grid of
// ExtentGrid, every row outside the grid's rows or without columns is null, and the grid is known as
// an extent grid, released by another object. Small grids, grids whose rows reach past the extents'
// rows and large ones (several blocks, copied by the threads), on 1 and 4 threads. A grid of
// ExtentGrid, a grid cut by KeepRowsOnly and any grid without extents stay as they are.
TEST_F(MemoryHandlingTest, KeepExtentsOnlyKeepsTheValuesOfTheExtentsAlone) {
  const std::vector<ExtentGridCase> cases = {
      {1, 1, 1, 1, 1, 1},
      {2, 13, 9, 13, 3, 1},
      {0, 14, 9, 13, 3, 1},  // rows 0 and 14 lie outside the extents' rows
      {1, 1000, 1000, 1000, 400, 1},
      {1, 1000, 1000, 1000, 400, 4}};
  ForEachExtentGridCase(cases, [&](const ExtentGridCase& k, const std::vector<row_extent_entry>& extents,
                                   const std::function<bool(int)>& hasColumns) {
    double** grid =
        memory_.FilledMatrix(k.firstRow, k.lastRow, k.lastCol, std::max(k.totalRows, k.lastRow), -1);
    for (int r = k.firstRow; r <= k.lastRow; ++r) {
      for (int c = 0; c <= k.lastCol; ++c) grid[r][c] = r * 1e4 + c;
    }
    double** const rowArray = grid;
    memory_.KeepExtentsOnly(grid, k.firstRow, k.lastRow, k.lastCol, k.totalRows, extents.data());
    ASSERT_EQ(grid, rowArray);
    EXPECT_TRUE(memory_handling::IsExtentGrid(grid));
    double* previousEnd = nullptr;
    for (int r = 0; r <= std::max(k.lastRow, k.totalRows); ++r) {
      ASSERT_EQ(grid[r] != nullptr, r >= k.firstRow && r <= k.lastRow && hasColumns(r)) << r;
      if (grid[r] == nullptr) continue;
      for (int c = extents[r].firstCol; c <= extents[r].lastCol; ++c)
        ASSERT_EQ(grid[r][c], r * 1e4 + c) << r << "," << c;
      if (previousEnd != nullptr) {
        ASSERT_EQ(&grid[r][extents[r].firstCol], previousEnd) << r;
      }
      previousEnd = &grid[r][extents[r].lastCol] + 1;
    }
    memory_handling other;
    other.free_matrix(grid, k.firstRow, k.lastRow, 1, k.lastCol);
    EXPECT_FALSE(memory_handling::IsExtentGrid(grid));
  });

  const std::vector<row_extent_entry> extents = TestExtents(20, 3, 9);
  double** extent = memory_.ExtentGrid(1, 20, 9, 20, extents.data());
  double** cut = memory_.FilledMatrix(1, 20, 9, 20, 2.0);
  memory_.KeepRowsOnly(cut, 1, 20, 9, 5, 6);
  double** whole = memory_.FilledMatrix(1, 20, 9, 20, 3.0);
  const std::vector<double*> extentRows(extent, extent + 21);
  const std::vector<double*> cutRows(cut, cut + 21);
  const std::vector<double*> wholeRows(whole, whole + 21);
  memory_.KeepExtentsOnly(extent, 1, 20, 9, 20, extents.data());
  memory_.KeepExtentsOnly(cut, 1, 20, 9, 20, extents.data());
  memory_.KeepExtentsOnly(whole, 1, 20, 9, 20, nullptr);
  memory_.KeepExtentsOnly(whole, 1, 20, 9, 0, extents.data());
  for (int r = 0; r <= 20; ++r) {
    EXPECT_EQ(extent[r], extentRows[static_cast<size_t>(r)]) << r;
    EXPECT_EQ(cut[r], cutRows[static_cast<size_t>(r)]) << r;
    EXPECT_EQ(whole[r], wholeRows[static_cast<size_t>(r)]) << r;
  }
  EXPECT_FALSE(memory_handling::IsExtentGrid(cut));
  EXPECT_FALSE(memory_handling::IsExtentGrid(whole));
  for (double** grid : {extent, cut, whole}) memory_.free_matrix(grid, 1, 20, 1, 9);
}

// A large grid cut to extents of a quarter of its columns gives the memory of the other cells back.
TEST_F(MemoryHandlingTest, KeepExtentsOnlyGivesTheMemoryOfTheOtherCellsBack) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const std::vector<row_extent_entry> extents = TestExtents(1000, 250, 1000);
  double** grid = memory_.FilledMatrix(1, 1000, 1000, 1000, 2.5);
  const size_t before = ResidentBytes();
  memory_.KeepExtentsOnly(grid, 1, 1000, 1000, 1000, extents.data());
  const size_t after = ResidentBytes();
  omp_set_num_threads(threads);
  const size_t released = 1000 * (1001 - 254) * sizeof(double);
  EXPECT_GT(before, after + released - (size_t{2} << 20)) << "before " << before << ", after " << after;
  for (int c = extents[550].firstCol; c <= extents[550].lastCol; ++c) ASSERT_EQ(grid[550][c], 2.5) << c;
  memory_.free_matrix(grid, 1, 1000, 1, 1000);
}

// A large untouched zero grid holds no memory until its cells are used (a read maps a page too on
// some systems); a written row holds its own and keeps its values, the rows around it read zero.
TEST_F(MemoryHandlingTest, UntouchedZeroMatrixHoldsOnlyWhatIsUsed) {
  double** grid = nullptr;
  const size_t grown = ResidentGrowthOnOneThread([&] {
    grid = memory_.UntouchedZeroMatrix(1, 400, 4000, 400);
    std::fill(grid[7], grid[7] + 4001, 2.5);
  });
  const size_t wholeGrid = 400 * 4001 * sizeof(double);
  EXPECT_LT(grown, size_t{3} << 20) << "whole grid " << wholeGrid;
  for (int c = 0; c <= 4000; ++c) {
    ASSERT_EQ(grid[7][c], 2.5) << c;
    ASSERT_EQ(grid[8][c], 0.0) << c;
    ASSERT_FALSE(std::signbit(grid[6][c])) << c;
  }
  memory_.free_matrix(grid, 1, 400, 1, 4000);
}

TEST_F(MemoryHandlingTest, FailedAllocationsWriteTheirEntryAndThrow) {
  const int64_t huge = int64_t{1} << 60;
  const row_extent_entry oneRow[2] = {{0, -1}, {1, 1}};
  struct Case {
    std::function<void()> call;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {[&] { memory_.matrix(1, 1, 1, 10, huge); }, 1, "memory allocation error 1 in matrix()\n"},
      {[&] { memory_.matrix_3d(1, 1, 1, 10, 1, huge); }, 1, "memory allocation error (1) in 3_d_matrix()\n"},
      {[&] { memory_.matrix_3d(1, 1, 1, huge, 1, 1); }, 1, "memory allocation error (2) in 3_d_matrix()\n"},
      {[&] { memory_.matrix_3d(1, 1, 1, 10, huge, 1); }, 1, "memory allocation error (3) in 3_d_matrix()\n"},
      {[&] { memory_.ExtentStack(1, 1, 10, 1, huge, oneRow); }, 1,
       "memory allocation error (1) in 3_d_matrix()\n"},
      {[&] { memory_.ExtentStack(1, 1, huge, 1, 1, oneRow); }, 1,
       "memory allocation error (3) in 3_d_matrix()\n"},
      {[&] { memory_.allocate(-1, 1); }, 81, "memory allocation error in snow_model (1)\n"},
  };
  for (const Case& c : cases) {
    auto [code, text] = Failure(c.call);
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(MemoryHandlingTest, AllocateGivesZeroedMemory) {
  auto* buffer = static_cast<unsigned char*>(memory_.allocate(2401, 1));
  for (int i = 0; i < 2401; ++i) ASSERT_EQ(buffer[i], 0);
  std::free(buffer);
}

}  // namespace
