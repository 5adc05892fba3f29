#include "framework/row_ordered_sums.h"

#include <algorithm>

#include "parallel/communicator.h"

void RowOrderedSums::Begin(int32_t keyCount, int32_t quantities) {
  keyCount_ = std::max(keyCount, 0);
  quantities_ = std::max(quantities, 0);
  const size_t threads = static_cast<size_t>(std::max({omp_get_max_threads(), omp_get_num_procs(), 1}));
  if (threads_.size() < threads) threads_.resize(threads);
  const size_t width = static_cast<size_t>(keyCount_) * 2 * quantities_;
  for (OpenRow& open : threads_) {
    open.row = -1;
    open.sums.assign(width, 0.0);
    open.isTouched.assign(keyCount_, 0);
    open.touched.clear();
    open.touched.reserve(keyCount_);
    open.closed.clear();
  }
}

void RowOrderedSums::CloseRow(OpenRow& open) {
  for (const int32_t key : open.touched) {
    double* sums = open.sums.data() + static_cast<size_t>(key) * 2 * quantities_;
    open.closed.push_back(open.row);
    open.closed.push_back(key);
    for (int32_t q = 0; q < 2 * quantities_; ++q) {
      open.closed.push_back(sums[q]);
      sums[q] = 0;
    }
    open.isTouched[key] = 0;
  }
  open.touched.clear();
  open.row = -1;
}

void RowOrderedSums::AddRecordsInRowOrder(const std::vector<double>& records, double* totals) {
  const size_t stride = static_cast<size_t>(Stride());
  const int32_t count = static_cast<int32_t>(records.size() / stride);
  order_.resize(count);
  for (int32_t i = 0; i < count; ++i) order_[i] = i;
  // Row, then key, then position: records of one row and key from several processes are combined in
  // the order of the processes.
  std::sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
    const double* x = records.data() + a * stride;
    const double* y = records.data() + b * stride;
    if (x[0] != y[0]) return x[0] < y[0];
    if (x[1] != y[1]) return x[1] < y[1];
    return a < b;
  });
  combined_.assign(2 * static_cast<size_t>(quantities_), 0.0);
  for (int32_t i = 0; i < count;) {
    const double* first = records.data() + order_[i] * stride;
    std::copy(first + 2, first + stride, combined_.begin());
    int32_t j = i + 1;
    for (; j < count; ++j) {
      const double* next = records.data() + order_[j] * stride;
      if (next[0] != first[0] || next[1] != first[1]) break;
      for (int32_t q = 0; q < quantities_; ++q) {
        CompensatedAdd(combined_[2 * q], combined_[2 * q + 1], next[2 + 2 * q]);
        combined_[2 * q + 1] += next[3 + 2 * q];
      }
    }
    const size_t key = static_cast<size_t>(first[1]);
    for (int32_t q = 0; q < quantities_; ++q) {
      totals[key * quantities_ + q] += combined_[2 * q] + combined_[2 * q + 1];
    }
    i = j;
  }
}

void RowOrderedSums::Total(double* totals, bool acrossProcesses) {
  std::fill(totals, totals + static_cast<size_t>(keyCount_) * quantities_, 0.0);
  // The records stay until Begin: cells added afterwards join their rows as further records.
  records_.clear();
  for (OpenRow& open : threads_) {
    if (open.row >= 0) CloseRow(open);
    records_.insert(records_.end(), open.closed.begin(), open.closed.end());
  }
  if (acrossProcesses) parallel::Communicator::World().GatherAppendToZero(records_, counts_, displacements_);
  AddRecordsInRowOrder(records_, totals);
}
