// The first cell in row order of those that the threads of a row loop note: a cell to be reported
// after the loop is the one that a single thread would have found first.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

class FirstNotedCell {
 public:
  explicit FirstNotedCell(int32_t ncols) : stride_(static_cast<int64_t>(ncols) + 1) {}

  // Notes cell (r, c); safe from any thread.
  void Note(int32_t r, int32_t c) {
    const int64_t at = r * stride_ + c;
    int64_t seen = first_.load(std::memory_order_relaxed);
    while (at < seen && !first_.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
    }
  }

  // After the loop: whether any cell was noted, and the first one's row and column.
  bool Found() const { return first_.load() != kNone; }
  int32_t Row() const { return static_cast<int32_t>(first_.load() / stride_); }
  int32_t Column() const { return static_cast<int32_t>(first_.load() % stride_); }

 private:
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  int64_t stride_;
  std::atomic<int64_t> first_{kNone};
};
