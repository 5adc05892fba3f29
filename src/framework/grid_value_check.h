// The check of a grid's values where a model reads them: the cells whose value the model cannot use
// are noted from the threads of a row loop over the own cells; Gather then gives every process the
// same outcome whatever the number of processes and threads: the first such cell in row order over
// the whole grid, its value and the number of such cells. The reader writes one entry from it.
//
//   GridValueCheck negative(ncols);
//   ForEachRow(firstRow, lastRow, [&](int32_t r) { ... if (grid[r][c] < 0) negative.Note(r, c); });
//   if (negative.Gather(grid)) throw Fatal(diag, code, "grid ", ..., negative.Where(), ...);
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/first_noted_cell.h"

class GridValueCheck {
 public:
  explicit GridValueCheck(int32_t ncols) : ncols_(ncols), first_(ncols) {}

  // Notes cell (r, c); safe from any thread. Each cell is noted by one process only (its owner).
  void Note(int32_t r, int32_t c) {
    first_.Note(r, c);
    count_.fetch_add(1, std::memory_order_relaxed);
  }

  // Collective (every process calls it once at the same point): true when a cell was noted on any
  // process; then Row, Column, Value (grid's value of the first cell, read on its process) and Count
  // are those of the whole grid on every process.
  bool Gather(double** grid);
  // The same for a grid that one process checks whole (not collective): the outcome of the cells
  // this process noted.
  bool GatherHere(double** grid);

  int32_t Row() const { return row_; }
  int32_t Column() const { return column_; }
  double Value() const { return value_; }
  int64_t Count() const { return total_; }
  // "row r, column c" of the first cell.
  std::string Where() const;
  // "" for one cell, else " (and n other cells of the grid)".
  std::string Others() const;

 private:
  int32_t ncols_;
  FirstNotedCell first_;
  std::atomic<int64_t> count_{0};
  int32_t row_ = 0;
  int32_t column_ = 0;
  double value_ = 0;
  int64_t total_ = 0;
};
