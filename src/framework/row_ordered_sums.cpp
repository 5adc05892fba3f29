#include "framework/row_ordered_sums.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "parallel/communicator.h"

namespace {

constexpr size_t kCacheLineBytes = 64;

// Per-thread slices of store, each of at least count elements, beginning on cache lines of their own
// (a line of room before the first): the first slice and the slice length in elements. The store
// keeps its memory when it is large enough already.
template <typename T>
std::pair<T*, size_t> RowSumsThreadSlices(std::vector<T>& store, size_t count, size_t threads) {
  constexpr size_t perLine = kCacheLineBytes / sizeof(T);
  const size_t slice = (std::max<size_t>(count, 1) + perLine - 1) / perLine * perLine;
  const size_t size = (threads + 1) * slice + perLine;
  if (store.size() < size) store.resize(size);
  const uintptr_t address = reinterpret_cast<uintptr_t>(store.data());
  const uintptr_t aligned = (address + kCacheLineBytes - 1) / kCacheLineBytes * kCacheLineBytes;
  T* first = reinterpret_cast<T*>(aligned) + slice;  // a whole slice of room before the first thread's
  return {first, slice};
}

// True when the rows of the records (their first values) never go down.
bool RowsAscending(std::span<const double> records, size_t stride) {
  for (size_t at = stride; at < records.size(); at += stride) {
    if (records[at] < records[at - stride]) return false;
  }
  return true;
}

}  // namespace

void RowOrderedSums::Begin(int32_t keyCount, int32_t quantities) {
  keyCount_ = std::max(keyCount, 0);
  quantities_ = std::max(quantities, 0);
  // The processor count asks the system each time: it is read once.
  static const int processors = omp_get_num_procs();
  const size_t threads = static_cast<size_t>(std::max({omp_get_max_threads(), processors, 1}));
  if (threads_.size() < threads) threads_.resize(threads);
  const size_t width = static_cast<size_t>(keyCount_) * 2 * quantities_;
  const size_t count = threads_.size();
  const auto [sums, sumsSlice] = RowSumsThreadSlices(sumsStore_, width, count);
  const auto [touched, touchedSlice] =
      RowSumsThreadSlices(touchedStore_, static_cast<size_t>(keyCount_), count);
  const auto [flags, flagsSlice] = RowSumsThreadSlices(flagStore_, static_cast<size_t>(keyCount_), count);
  for (size_t t = 0; t < count; ++t) {
    OpenRow& open = threads_[t];
    open.row = -1;
    open.touchedCount = 0;
    open.quantities = quantities_;
    open.sums = sums + t * sumsSlice;
    open.touched = touched + t * touchedSlice;
    open.isTouched = flags + t * flagsSlice;
    std::fill(open.sums, open.sums + width, 0.0);
    std::fill(open.isTouched, open.isTouched + keyCount_, KeyState::kUntouched);
    open.closedSize = 0;
  }
}

void RowOrderedSums::CloseRow(OpenRow& open) {
  const size_t width = 2 * static_cast<size_t>(quantities_);
  const size_t at = open.closedSize;
  open.closedSize = at + static_cast<size_t>(open.touchedCount) * (2 + width);
  // The records grow to what the rows closed so far need, no more: the vector's capacity grows by
  // itself in steps that keep the growth cheap, and the part beyond the records is never written
  // (so it holds no memory while it is not needed).
  if (open.closed.size() < open.closedSize) open.closed.resize(open.closedSize);
  double* record = open.closed.data() + at;
  // Three quantities (the zone statistics) move their six values without a library call per key: a
  // row of many keys closes thousands of times a step.
  const auto move = [&](auto fixedWidth) {
    const size_t n = fixedWidth == 0 ? width : fixedWidth;
    for (int32_t i = 0; i < open.touchedCount; ++i) {
      const int32_t key = open.touched[i];
      double* sums = open.sums + static_cast<size_t>(key) * n;
      record[0] = open.row;
      record[1] = key;
      if constexpr (decltype(fixedWidth)::value != 0) {
        // A copy and a fill, not one loop: the record and the sums do not overlap, so the fixed
        // width moves in whole vector registers.
        std::memcpy(record + 2, sums, n * sizeof(double));
        std::fill_n(sums, n, 0.0);
      } else {
        for (size_t q = 0; q < n; ++q) {
          record[2 + q] = sums[q];
          sums[q] = 0.0;
        }
      }
      record += 2 + n;
      open.isTouched[key] = KeyState::kUntouched;
    }
  };
  if (width == 6) {
    move(std::integral_constant<size_t, 6>());
  } else {
    move(std::integral_constant<size_t, 0>());
  }
  open.touchedCount = 0;
  open.row = -1;
}

template <size_t fixedQuantities>
[[gnu::always_inline]] inline void RowOrderedSums::CombineRecord(const double* record) {
  const size_t n = fixedQuantities == 0 ? static_cast<size_t>(quantities_) : fixedQuantities;
  const size_t key = static_cast<size_t>(record[1]);
  if (keySeen_[key] == kNoRecord) {
    keySeen_[key] = kOneRecord;
    firstRecord_[key] = record;
    rowKeys_.push_back(static_cast<int32_t>(key));
    return;
  }
  double* combined = combined_.data() + key * 2 * n;
  if (keySeen_[key] == kOneRecord) {
    keySeen_[key] = kCombined;
    const double* first = firstRecord_[key];
    for (size_t v = 0; v < 2 * n; ++v) combined[v] = first[2 + v];
  }
  for (size_t q = 0; q < n; ++q) {
    CompensatedAdd(combined[2 * q], combined[2 * q + 1], record[2 + 2 * q]);
    combined[2 * q + 1] += record[3 + 2 * q];
  }
}

template <size_t fixedQuantities>
[[gnu::always_inline]] inline void RowOrderedSums::CloseCombinedRow(double* totals) {
  const size_t n = fixedQuantities == 0 ? static_cast<size_t>(quantities_) : fixedQuantities;
  for (const int32_t key : rowKeys_) {
    const size_t k = static_cast<size_t>(key);
    const double* combined = keySeen_[k] == kOneRecord ? firstRecord_[k] + 2 : combined_.data() + k * 2 * n;
    for (size_t q = 0; q < n; ++q) totals[k * n + q] += combined[2 * q] + combined[2 * q + 1];
    keySeen_[k] = kNoRecord;
  }
  rowKeys_.clear();
}

void RowOrderedSums::PrepareCombining() {
  const size_t keys = static_cast<size_t>(keyCount_);
  combined_.resize(keys * 2 * static_cast<size_t>(quantities_));
  firstRecord_.resize(keys);
  if (keySeen_.size() != keys) keySeen_.assign(keys, kNoRecord);
}

void RowOrderedSums::AddRecordsInRowOrder(std::span<const double> records, double* totals) {
  const size_t stride = static_cast<size_t>(Stride());
  const int32_t count = static_cast<int32_t>(records.size() / stride);
  // Records whose rows never go down (those of one thread that took the rows in order) need no
  // sort: the records of a row are combined per key in the order of their positions, as below.
  if (RowsAscending(records, stride)) {
    AddAscendingRecords(records, totals);
    return;
  }
  // A stable counting sort by row: the records of a row keep the order of their positions, so that
  // those of one row and key from several threads or processes are combined in the order of the
  // processes, as AddAscendingRecords does for records that need no sort. Rows are few against the
  // records (a step sorts thousands of records of tens of rows); an odd spread of rows sorts by
  // comparison instead.
  double lowest = records[0];
  double highest = records[0];
  for (int32_t i = 1; i < count; ++i) {
    lowest = std::min(lowest, records[i * stride]);
    highest = std::max(highest, records[i * stride]);
  }
  const double span = highest - lowest + 1;
  if (span <= 4.0 * count + 1024) {
    const size_t rows = static_cast<size_t>(span);
    rowStarts_.assign(rows + 1, 0);
    for (int32_t i = 0; i < count; ++i) ++rowStarts_[static_cast<size_t>(records[i * stride] - lowest) + 1];
    for (size_t r = 1; r <= rows; ++r) rowStarts_[r] += rowStarts_[r - 1];
    sorted_.resize(records.size());
    for (int32_t i = 0; i < count; ++i) {
      const double* record = records.data() + i * stride;
      const size_t at = static_cast<size_t>(rowStarts_[static_cast<size_t>(record[0] - lowest)]++);
      std::copy(record, record + stride, sorted_.begin() + static_cast<std::ptrdiff_t>(at * stride));
    }
    AddAscendingRecords(sorted_, totals);
    return;
  }
  order_.resize(count);
  for (int32_t i = 0; i < count; ++i) order_[i] = i;
  // Row, then key, then position: records of one row and key from several processes are combined in
  // the order of the processes.
  std::sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
    const double* x = records.data() + a * stride;
    const double* y = records.data() + b * stride;
    if (x[0] != y[0]) return x[0] < y[0];
    return a < b;
  });
  sorted_.resize(records.size());
  for (int32_t i = 0; i < count; ++i) {
    const double* record = records.data() + order_[i] * stride;
    std::copy(record, record + stride, sorted_.begin() + static_cast<std::ptrdiff_t>(i) * stride);
  }
  AddAscendingRecords(sorted_, totals);
}

void RowOrderedSums::AddAscendingRecords(std::span<const double> records, double* totals) {
  const size_t stride = static_cast<size_t>(Stride());
  const size_t count = records.size() / stride;
  // The keys of the row so far are all clear again after each row.
  PrepareCombining();
  rowKeys_.clear();
  // Three quantities (the zone statistics) with their count known to the compiler.
  const auto add = [&](auto fixedQuantities) {
    constexpr size_t kFixed = decltype(fixedQuantities)::value;
    for (size_t i = 0; i < count;) {
      const double row = records[i * stride];
      size_t j = i;
      for (; j < count && records[j * stride] == row; ++j) CombineRecord<kFixed>(records.data() + j * stride);
      CloseCombinedRow<kFixed>(totals);
      i = j;
    }
  };
  if (quantities_ == 3) {
    add(std::integral_constant<size_t, 3>());
  } else {
    add(std::integral_constant<size_t, 0>());
  }
}

void RowOrderedSums::AddAscendingChunks(std::span<const std::span<const double>> chunks, double* totals) {
  const size_t stride = static_cast<size_t>(Stride());
  PrepareCombining();
  rowKeys_.clear();
  chunkAt_.assign(chunks.size(), 0);
  const auto add = [&](auto fixedQuantities) {
    constexpr size_t kFixed = decltype(fixedQuantities)::value;
    while (true) {
      // The lowest row at the heads of the chunks, then its records chunk after chunk.
      bool any = false;
      double row = 0;
      for (size_t k = 0; k < chunks.size(); ++k) {
        if (chunkAt_[k] >= chunks[k].size()) continue;
        const double head = chunks[k][chunkAt_[k]];
        if (!any || head < row) row = head;
        any = true;
      }
      if (!any) return;
      for (size_t k = 0; k < chunks.size(); ++k) {
        const std::span<const double> chunk = chunks[k];
        size_t& at = chunkAt_[k];
        for (; at < chunk.size() && chunk[at] == row; at += stride) CombineRecord<kFixed>(chunk.data() + at);
      }
      CloseCombinedRow<kFixed>(totals);
    }
  };
  if (quantities_ == 3) {
    add(std::integral_constant<size_t, 3>());
  } else {
    add(std::integral_constant<size_t, 0>());
  }
}

void RowOrderedSums::Total(double* totals, bool acrossProcesses) {
  std::fill(totals, totals + static_cast<size_t>(keyCount_) * quantities_, 0.0);
  // The records stay until Begin: cells added afterwards join their rows as further records.
  records_.clear();
  const OpenRow* recorded = nullptr;  // the one thread with records, where only one has them
  int32_t threadsWithRecords = 0;
  for (OpenRow& open : threads_) {
    if (open.row >= 0) CloseRow(open);
    if (open.closedSize == 0) continue;
    recorded = &open;
    ++threadsWithRecords;
  }
  const bool gathered = acrossProcesses && parallel::Communicator::World().Several();
  // The rows of a loop on one thread (most loops of a small basin) are added from that thread's
  // records as they lie: the same records in the same order as a copy of them.
  if (!gathered && threadsWithRecords == 1) {
    AddRecordsInRowOrder(std::span<const double>(recorded->closed.data(), recorded->closedSize), totals);
    return;
  }
  for (const OpenRow& open : threads_) {
    records_.insert(records_.end(), open.closed.begin(),
                    open.closed.begin() + static_cast<std::ptrdiff_t>(open.closedSize));
  }
  if (gathered) parallel::Communicator::World().GatherAppendToZero(records_, counts_, displacements_);
  AddRecordsInRowOrder(records_, totals);
}

void RowOrderedSums::TotalAcrossProcesses(std::span<RowOrderedSums* const> sums,
                                          std::span<double* const> totals) {
  const parallel::Communicator& world = parallel::Communicator::World();
  if (!world.Several() || sums.empty()) {
    for (size_t s = 0; s < sums.size(); ++s) sums[s]->Total(totals[s], true);
    return;
  }
  // Kept from one call to the next, so that an exchange of every step allocates nothing once grown.
  struct Exchange {
    // Each set's own records, set after set, and on process 0 then those of the other processes;
    // the vector keeps its length, so that a step writes no value before it is given.
    std::vector<double> records;
    std::vector<int> ownCounts;   // per set: the values of this process's records
    std::vector<int> setCounts;   // per process and set, on process 0
    std::vector<int> counts;      // per process: the values of all its records, on process 0
    std::vector<int> displacements;
    std::vector<std::span<const double>> chunks;  // per process: its records of one set, on process 0
  };
  static thread_local Exchange exchange;
  const size_t sets = sums.size();
  exchange.ownCounts.resize(sets);
  size_t own = 0;
  for (size_t s = 0; s < sets; ++s) {
    RowOrderedSums& set = *sums[s];
    size_t values = 0;
    for (OpenRow& open : set.threads_) {
      if (open.row >= 0) set.CloseRow(open);
      values += open.closedSize;
    }
    exchange.ownCounts[s] = static_cast<int>(values);
    own += values;
  }
  if (exchange.records.size() < own) exchange.records.resize(own);
  double* to = exchange.records.data();
  for (size_t s = 0; s < sets; ++s) {
    for (const OpenRow& open : sums[s]->threads_) to = std::copy_n(open.closed.data(), open.closedSize, to);
  }
  const size_t processes = static_cast<size_t>(world.Size());
  exchange.setCounts.resize(processes * sets);
  world.GatherToRoot(exchange.ownCounts.data(), sets, exchange.setCounts.data());
  const bool isZero = world.Rank() == 0;
  if (isZero) {
    exchange.counts.assign(processes, 0);
    size_t all = 0;
    for (size_t p = 0; p < processes; ++p) {
      for (size_t s = 0; s < sets; ++s) exchange.counts[p] += exchange.setCounts[p * sets + s];
      all += static_cast<size_t>(exchange.counts[p]);
    }
    if (exchange.records.size() < all) exchange.records.resize(all);
  }
  world.GatherCountedToZero(exchange.records.data(), own, exchange.records.data(), exchange.counts,
                            exchange.displacements);
  if (!isZero) {
    // The totals of the own rows, from each set's own records, as Total leaves them here.
    size_t at = 0;
    for (size_t s = 0; s < sets; ++s) {
      RowOrderedSums& set = *sums[s];
      const size_t count = static_cast<size_t>(exchange.ownCounts[s]);
      std::fill(totals[s], totals[s] + static_cast<size_t>(set.keyCount_) * set.quantities_, 0.0);
      set.AddRecordsInRowOrder(std::span<const double>(exchange.records.data() + at, count), totals[s]);
      at += count;
    }
    return;
  }
  // Each set's records of every process in process order, as Total gathers them; the displacements
  // move on past each process's records of the set. Where each process's records of the set come
  // row after row (those of a loop on one thread), the rows are merged from the processes' records
  // as they lie; else they are copied together and sorted as Total sorts them.
  for (size_t s = 0; s < sets; ++s) {
    RowOrderedSums& set = *sums[s];
    const size_t stride = static_cast<size_t>(set.Stride());
    exchange.chunks.clear();
    bool ascending = true;
    for (size_t p = 0; p < processes; ++p) {
      const size_t count = static_cast<size_t>(exchange.setCounts[p * sets + s]);
      const std::span<const double> chunk(exchange.records.data() + exchange.displacements[p], count);
      exchange.displacements[p] += static_cast<int>(count);
      ascending = ascending && RowsAscending(chunk, stride);
      exchange.chunks.push_back(chunk);
    }
    std::fill(totals[s], totals[s] + static_cast<size_t>(set.keyCount_) * set.quantities_, 0.0);
    if (ascending) {
      set.AddAscendingChunks(exchange.chunks, totals[s]);
      continue;
    }
    set.records_.clear();
    for (const std::span<const double> chunk : exchange.chunks) {
      set.records_.insert(set.records_.end(), chunk.begin(), chunk.end());
    }
    set.AddRecordsInRowOrder(set.records_, totals[s]);
  }
}
