// Root of the model's class tree: allocation of grids (row-pointer arrays whose rows lie in
// blocks of bounded size) and stacks, and the uniform report of a failed allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_types.h"

class DiagStream;

// The cells of a stack by row and column, for the passes that visit whole rows: in a stack of
// ExtentStack a column outside the extent of a row gives the one cell that stands for them all.
class StackCells {
 public:
  // The rows of an ExtentStack: the columns of each row's extent and its outside cell.
  struct ExtentRows {
    int64_t firstRow = 0;
    int64_t lastRow = -1;
    std::vector<int64_t> firstCol;
    std::vector<int64_t> lastCol;
    std::vector<double*> outside;
  };

  explicit StackCells(double*** stack);
  // Whether the stack holds row r (a row of an ExtentStack's band always has its outside cell).
  bool HoldsRow(int64_t r) const {
    if (rows_ != nullptr) return r >= rows_->firstRow && r <= rows_->lastRow;
    return stack_ != nullptr && stack_[r] != nullptr;
  }
  // The values of the cell in row r (held), column c.
  double* operator()(int64_t r, int64_t c) const {
    if (rows_ != nullptr) {
      const size_t i = static_cast<size_t>(r - rows_->firstRow);
      if (c < rows_->firstCol[i] || c > rows_->lastCol[i]) return rows_->outside[i];
    }
    return stack_[r][c];
  }
  // Whether the cells first..last of row r (held) lie one after the other, perCell values each.
  bool Together(int64_t r, int64_t first, int64_t last, int64_t perCell) const;

 private:
  double*** stack_;
  std::shared_ptr<const ExtentRows> rows_;
};

class memory_handling {
 public:
  // Largest allocation block of a grid, in bytes.
  static constexpr int64_t kMaxBlockBytes = 2147480000;

  memory_handling() = default;
  virtual ~memory_handling() = default;

  // stack[row][column][level]; levels 0..levels. totalRows < 1 sizes the row array by lastRow.
  virtual double*** matrix_3d(int64_t firstRow, int64_t lastRow, int64_t firstCol, int64_t lastCol,
                              int64_t levels, int64_t totalRows);
  virtual void free_matrix_3d(double*** stack, int64_t firstRow, int64_t lastRow);
  // As matrix_3d with firstCol 1, but the rows firstRow..lastRow hold values, and cell pointers, only
  // for the cells of their extent (extents[r].firstCol..lastCol, together in a row as matrix_3d places
  // them; a row without columns is null): stack[r][c] is not to be read for any other column. The
  // other columns of a row share one cell of that row, reached through StackCells, which holds what
  // was last written to any of them. For stacks whose values outside the basin are alike in a row
  // (nodata); released with free_matrix_3d. Null extents: matrix_3d.
  double*** ExtentStack(int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t levels, int64_t totalRows,
                        const row_extent_entry* extents);
  // True for a stack made by ExtentStack (and not yet released).
  static bool IsExtentStack(double*** stack);
  // grid[row][column] for a grid whose cells outside the row extents are never read or written: row r
  // of firstRow..lastRow holds, zero, only the columns extents[r].firstCol..lastCol within 1..lastCol
  // (a row outside 1..totalRows or without columns is null). Released with free_matrix. Null extents
  // or totalRows < 1: matrix.
  double** ExtentGrid(int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t totalRows,
                      const row_extent_entry* extents);
  // grid[row][column]; rows firstRow..lastRow hold columns 0..lastCol. firstCol is not used.
  virtual double** matrix(int64_t firstRow, int64_t lastRow, int64_t firstCol, int64_t lastCol,
                          int64_t totalRows = 0);
  // As matrix, zero, but no page of a large block is touched until it is first used: for a grid that
  // a run may never use (one that only an outside model fills), which then holds no memory.
  double** UntouchedZeroMatrix(int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t totalRows);
  // As matrix, with columns 1..lastCol of every row set to value (column 0 zero) in the same pass
  // that first touches the rows, instead of a zeroing pass and a second one that fills.
  double** FilledMatrix(int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t totalRows, double value,
                        bool touchZeroPages = true);
  // Cuts a grid of matrix or FilledMatrix over firstRow..lastRow to its rows keepFirst..keepLast, in
  // place: the row array stays (every holder of the grid keeps it), the kept rows move to a block
  // of their own, every other row becomes null and its memory goes back. Still released with
  // free_matrix. A grid of ExtentGrid, or one already cut, stays as it is.
  void KeepRowsOnly(double** grid, int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t keepFirst,
                    int64_t keepLast);
  // Cuts a grid of matrix or FilledMatrix over firstRow..lastRow to the cells of the row extents, in
  // place, as ExtentGrid would have made it: the row array stays (every holder of the grid keeps it),
  // the extents' values move to a block of their own and the whole rows' memory goes back. From then
  // on a grid of ExtentGrid (IsExtentGrid), released with free_matrix. A grid of ExtentGrid, or one cut
  // by KeepRowsOnly, stays as it is; so does every grid for null extents or totalRows < 1.
  void KeepExtentsOnly(double** grid, int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t totalRows,
                       const row_extent_entry* extents);
  // True for a grid made by ExtentGrid or cut by KeepExtentsOnly (and not yet released).
  static bool IsExtentGrid(double** grid);
  // Releases a grid of matrix, FilledMatrix or ExtentGrid, cut by KeepRowsOnly or not.
  virtual void free_matrix(double** grid, int64_t firstRow, int64_t lastRow, int64_t firstCol,
                           int64_t lastCol);
  // size bytes of zeroed memory, released with std::free; code is printed on failure, 81 thrown.
  virtual void* allocate(int32_t size, int code);
  [[noreturn]] virtual void memory_error(int code);
  // 0 for x <= 1, else the smallest p with 2^p >= x.
  virtual double halving_count(double x);

  // One allocation block of a grid: rows firstRow..firstRow + rowCount - 1.
  struct GridBlock {
    int64_t firstRow;
    int64_t rowCount;
  };
  // The blocks of a band of rows, in row order; shared by allocation and release.
  std::vector<GridBlock> GridBlocks(int64_t firstRow, int64_t lastRow, int64_t lastCol);

 private:
  // The rows of a stack of 1 MiB and more: their values in blocks, first touched by all threads in
  // chunks of rows. False, with nothing left allocated, when memory is short.
  bool LargeStackRows(double*** stack, int64_t firstRow, int64_t lastRow, int64_t firstCol, int64_t lastCol,
                      int64_t perCell);

 public:
  int32_t status = 0;
  DiagStream* diag = nullptr;
  std::string name;
};
