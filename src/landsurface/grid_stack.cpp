// The temperature history of the snow in the canopy: a ring of grids, the oldest dropped when full.
#include "landsurface/grid_stack.h"

#include <algorithm>
#include <new>

#include "common/fatal.h"

int32_t GridStack::CapacityForInterval(double interval) {
  return std::max(1, static_cast<int32_t>(1440 / std::max(60.0, interval)));
}

GridStack::GridStack(int32_t capacity, int32_t firstRow, int32_t lastRow, const row_extent_entry* extents,
                     DiagStream* diag)
    : capacity_(std::max(1, capacity)), firstRow_(firstRow), lastRow_(std::max(firstRow - 1, lastRow)) {
  this->diag = diag;
  const size_t rows = static_cast<size_t>(lastRow_ - firstRow_ + 1);
  columnZero_.resize(rows);
  extents_.resize(rows);
  int64_t cells = 0;
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    row_extent_entry extent = extents[r];
    if (extent.lastCol < extent.firstCol) extent = {1, 0};
    extents_[static_cast<size_t>(r - firstRow_)] = extent;
    columnZero_[static_cast<size_t>(r - firstRow_)] = cells - extent.firstCol;
    cells += extent.lastCol - extent.firstCol + 1;
  }
  cells_ = static_cast<size_t>(cells);
  values_.reset(new (std::nothrow) double[std::max<size_t>(1, cells_ * static_cast<size_t>(capacity_))]);
  if (!values_) throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error in the temperature history");
  // Every slot is written here, in the rows of the pushes: the whole ring is resident from the start,
  // so that the peak memory of a run does not depend on its length (a run of a few hours would touch
  // only the slots of its hours).
  double* values = values_.get();
  ForEachRow(firstRow_, lastRow_, [&](int32_t r) {
    const row_extent_entry extent = extents_[static_cast<size_t>(r - firstRow_)];
    for (int32_t slot = 0; slot < capacity_; ++slot) {
      double* grid = values + static_cast<size_t>(slot) * cells_;
      for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) grid[Position(r, c)] = 0;
    }
  });
}

GridStack::~GridStack() = default;

int32_t GridStack::NextSlot() {
  if (count_ < capacity_) return (oldest_ + count_++) % capacity_;
  const int32_t slot = oldest_;
  oldest_ = (oldest_ + 1) % capacity_;
  return slot;
}
