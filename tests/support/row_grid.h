// A grid of rows 1..rows and columns 1..cols over its own storage, in the row-pointer form that
// the sub-models take.
#pragma once

#include <vector>

class TestGrid {
 public:
  TestGrid(int rows, int cols, const std::vector<double>& values)
      : values_(rows + 1), rows_(rows + 1, nullptr) {
    for (int r = 1; r <= rows; ++r) {
      values_[r].assign(cols + 1, 0.0);
      for (int c = 1; c <= cols; ++c) values_[r][c] = values[(r - 1) * cols + (c - 1)];
      rows_[r] = values_[r].data();
    }
  }
  double** get() { return rows_.data(); }

 private:
  std::vector<std::vector<double>> values_;
  std::vector<double*> rows_;
};
