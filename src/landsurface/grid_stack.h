// The history of the air temperature grids of the last day, from which the snow in the canopy takes
// the mean temperature of a cell: a ring of at most capacity grids. A grid holds only the cells
// within the row extents of the process's band (a row's first to last valid column), and one block
// holds the whole ring, so that the history costs capacity values of each such cell and a push
// neither allocates nor frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/model_types.h"
#include "framework/modelobject.h"
#include "framework/row_loop.h"

class GridStack : private modelobject {
 public:
  // Grids that hold the last day at steps of interval minutes: pushes come only at a new hour, so a
  // step shorter than an hour counts as one; never fewer than 1 (a step longer than a day).
  static int32_t CapacityForInterval(double interval);

  // An empty stack of at most capacity (>= 1) grids of rows first..last, row r over the columns
  // extents[r].firstCol..extents[r].lastCol (none when the last is below the first).
  GridStack(int32_t capacity, int32_t firstRow, int32_t lastRow, const row_extent_entry* extents,
            DiagStream* diag = nullptr);
  ~GridStack() override;
  GridStack(const GridStack&) = delete;
  GridStack& operator=(const GridStack&) = delete;

  // Appends the grid of the values value(r, c) of the cells of the extents, computed in a row loop
  // (framework/row_loop.h); once the stack is full, the new grid takes the place of the oldest,
  // which is dropped. Returns 1.
  template <typename CellValue>
  int32_t Push(CellValue&& value);
  // The mean of the cell over the stacked grids, oldest first; the stack holds at least one grid
  // and the cell lies within its row's extent.
  double CellMean(int32_t row, int32_t column) const {
    const size_t cell = Position(row, column);
    double sum = 0;
    int32_t slot = oldest_;
    for (int32_t k = 0; k < count_; ++k) {
      sum += values_[static_cast<size_t>(slot) * cells_ + cell];
      if (++slot == capacity_) slot = 0;
    }
    return sum / count_;
  }
  // The value of the cell in the stacked grid k (0: the oldest); k lies below Count().
  double Value(int32_t k, int32_t row, int32_t column) const {
    const int32_t slot = (oldest_ + k) % capacity_;
    return values_[static_cast<size_t>(slot) * cells_ + Position(row, column)];
  }
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  // The values of one grid: the cells of the extents.
  size_t CellsPerGrid() const { return cells_; }

 private:
  // The position of a cell of the extents in a grid.
  size_t Position(int32_t row, int32_t column) const {
    return static_cast<size_t>(columnZero_[static_cast<size_t>(row - firstRow_)] + column);
  }
  // Makes room for a new grid (dropping the oldest once full) and returns its slot.
  int32_t NextSlot();

  std::unique_ptr<double[]> values_;  // capacity grids of cells_ values each
  std::vector<int64_t> columnZero_;   // per row of the band: its first cell's position less its column
  std::vector<row_extent_entry> extents_;  // per row of the band
  size_t cells_ = 0;
  int32_t oldest_ = 0;  // slot of the oldest grid
  int32_t count_ = 0;
  int32_t capacity_ = 1;
  int32_t firstRow_ = 0;
  int32_t lastRow_ = 0;
};

template <typename CellValue>
int32_t GridStack::Push(CellValue&& value) {
  double* grid = values_.get() + static_cast<size_t>(NextSlot()) * cells_;
  ForEachRow(firstRow_, lastRow_, [&](int32_t r) {
    const row_extent_entry extent = extents_[static_cast<size_t>(r - firstRow_)];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) grid[Position(r, c)] = value(r, c);
  });
  return 1;
}
