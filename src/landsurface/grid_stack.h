// The history of the air temperature grids of the last day, from which the snow in the canopy takes
// the mean temperature of a cell: a ring of at most capacity grids over the row band of the process.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/modelobject.h"

class GridStack : private modelobject {
 public:
  // Grids that hold the last day at steps of interval minutes: pushes come only at a new hour, so a
  // step shorter than an hour counts as one; never fewer than 1 (a step longer than a day).
  static int32_t CapacityForInterval(double interval);

  // An empty stack of at most capacity (>= 1) grids of rows first..last, columns 1..ncols.
  GridStack(int32_t capacity, int32_t firstRow, int32_t lastRow, int32_t ncols, DiagStream* diag = nullptr);
  ~GridStack() override;
  GridStack(const GridStack&) = delete;
  GridStack& operator=(const GridStack&) = delete;

  // Appends grid (allocated over the stack's bounds, owned from now on); once the stack holds more
  // than its capacity, the oldest grid is freed. Returns 1.
  int32_t Push(double** grid);
  // The grid that the next Push appends, to be filled by the caller: a new zeroed one while the
  // stack is not full, else the oldest grid, taken off the stack (no allocation once full).
  double** NextGrid();
  // The mean of the cell over the stacked grids, oldest first; the stack holds at least one grid.
  double CellMean(int32_t row, int32_t column) const;
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }

 private:
  // The k-th grid from the oldest.
  double** At(int32_t k) const { return grids_[static_cast<size_t>((oldest_ + k) % capacity_)]; }

  std::vector<double**> grids_;  // ring of capacity slots
  int32_t oldest_ = 0;           // slot of the oldest grid
  int32_t count_ = 0;
  int32_t capacity_ = 1;
  int32_t firstRow_ = 0;
  int32_t lastRow_ = 0;
  int32_t ncols_ = 0;
};
