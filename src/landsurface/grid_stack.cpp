// The temperature history of the snow in the canopy: a ring of grids, the oldest dropped when full.
#include "landsurface/grid_stack.h"

#include <algorithm>

int32_t GridStack::CapacityForInterval(double interval) {
  return std::max(1, static_cast<int32_t>(1440 / std::max(60.0, interval)));
}

GridStack::GridStack(int32_t capacity, int32_t firstRow, int32_t lastRow, int32_t ncols, DiagStream* diag)
    : capacity_(std::max(1, capacity)), firstRow_(firstRow), lastRow_(lastRow), ncols_(ncols) {
  this->diag = diag;
  grids_.assign(static_cast<size_t>(capacity_), nullptr);
}

GridStack::~GridStack() {
  for (int32_t k = count_ - 1; k >= 0; --k) free_matrix(At(k), firstRow_, lastRow_, 1, ncols_);
}

int32_t GridStack::Push(double** grid) {
  if (count_ == capacity_) {
    free_matrix(At(0), firstRow_, lastRow_, 1, ncols_);
    oldest_ = (oldest_ + 1) % capacity_;
    --count_;
  }
  grids_[static_cast<size_t>((oldest_ + count_) % capacity_)] = grid;
  ++count_;
  return 1;
}

double** GridStack::NextGrid() {
  if (count_ < capacity_) return matrix(firstRow_, lastRow_, 1, ncols_);
  double** reused = At(0);
  grids_[static_cast<size_t>(oldest_)] = nullptr;
  oldest_ = (oldest_ + 1) % capacity_;
  --count_;
  return reused;
}

double GridStack::CellMean(int32_t row, int32_t column) const {
  double sum = 0;
  for (int32_t k = 0; k < count_; ++k) sum += At(k)[row][column];
  return sum / count_;
}
