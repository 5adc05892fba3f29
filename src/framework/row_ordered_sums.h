// Sums over grid cells that do not depend on how the rows are shared among threads and processes:
// each grid row sums its cells, and the row sums are added in row order after the loop.
#pragma once

#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Accumulates, per key (a zone position, a subbasin, ...), a fixed number of quantities over the
// cells of a row loop. Each row sums its own cells with a compensated (error-free) addition, so that
// a row split between processes gives the same row sum as the whole row; the rounded row sums are
// then added in ascending row order. The totals are therefore the same for any number of threads
// or processes, and every reduction that ends in an output goes through it.
//
// Use: Begin before the loop; Add from inside the loop (from threads too, as long as each row is
// added by one thread at a time, as an OpenMP row loop does); Total after it. The buffers are kept
// from one step to the next.
class RowOrderedSums {
 public:
  // Starts a new set of sums over keys 0..keyCount-1 with `quantities` values each; earlier rows
  // are forgotten. Call outside parallel regions.
  void Begin(int32_t keyCount, int32_t quantities);

  // Adds the quantities values[0..quantities-1] of one cell of `row` to `key`. Rows are
  // independent: the calling thread closes its previous row when the row changes.
  void Add(int32_t row, int32_t key, const double* values) { AddValues(OpenRowOf(row), key, values); }
  // Three quantities (the zone statistics' weight, value and weighted count), with the same additions
  // as the general form, unrolled.
  void Add(int32_t row, int32_t key, double first, double second, double third) {
    if (quantities_ != 3) {
      const double values[3] = {first, second, third};
      Add(row, key, values);
      return;
    }
    AddThree(OpenRowOf(row), key, first, second, third);
  }

 private:
  struct OpenRow;

 public:
  // The calling thread's hold on one row, for a row loop that adds many cells of the row: the same
  // additions as Add, without finding the thread's open row again for every cell. Valid until the
  // thread moves on to another row.
  class Row {
   public:
    // Three quantities. Inlined with its additions into the row loops that call it for every cell:
    // a call would cost about as much as the additions, and make the caller keep its values in memory.
    [[gnu::always_inline]] void Add(int32_t key, double first, double second, double third) {
      AddThree(*open_, key, first, second, third);
    }
    // Any number of quantities, values[0..quantities-1].
    void Add(int32_t key, const double* values) { AddValues(*open_, key, values); }

    // A hold on no row, to be replaced before use.
    static Row Inactive() { return Row(nullptr); }

    // True while the row holds no sums (it is new to the thread, or nothing was added to it yet).
    bool Empty() const { return open_->touchedCount == 0; }
    // True where both holds are on the same row of the same sums.
    bool SameRow(const Row& other) const { return open_ == other.open_; }

    // Three quantities, for two sets whose cells add the same first and third quantities to the same
    // keys of a row (zone statistics of the same cells and weights): the first and third sums, with
    // their errors, of every key this row has touched become those of from's hold on the same row. The
    // same additions in the same order give the same bits, so only one of the sets need make them.
    void TakeFirstAndThird(const Row& from) {
      const OpenRow& source = *from.open_;
      for (int32_t i = 0; i < open_->touchedCount; ++i) {
        const size_t at = static_cast<size_t>(open_->touched[i]) * 6;
        double* sums = open_->sums + at;
        const double* taken = source.sums + at;
        sums[0] = taken[0];
        sums[1] = taken[1];
        sums[4] = taken[4];
        sums[5] = taken[5];
      }
    }

   private:
    friend class RowOrderedSums;
    explicit Row(OpenRow* open) : open_(open) {}
    OpenRow* open_;
  };
  // Opens `row` for the calling thread (closing its previous row).
  Row RowOf(int32_t row) { return Row(&OpenRowOf(row)); }

  // Three quantities added through a row's hold key after key, for a loop over the cells of a row that
  // mostly add to the key of the cell before (the cells of a row mostly lie in one zone): the sums of
  // the current key stay in registers until another key comes, and are stored then and at Flush. The
  // same additions as Row::Add, in the same order. While a run is open, its row takes no other Add.
  class KeyRun {
   public:
    explicit KeyRun(Row row) : open_(row.open_) {}
    KeyRun(const KeyRun&) = delete;
    KeyRun& operator=(const KeyRun&) = delete;
    ~KeyRun() { Flush(); }

    [[gnu::always_inline]] void Add(int32_t key, double first, double second, double third) {
      if (key != key_) Switch(key);
      CompensatedAdd(sum_[0], sum_[1], first);
      CompensatedAddUnlessZero(sum_[2], sum_[3], second);
      CompensatedAdd(sum_[4], sum_[5], third);
    }
    // Add's addition of the second quantity alone (the key is touched all the same), for a set whose
    // first and third sums another set's row gives (Row::TakeFirstAndThird).
    [[gnu::always_inline]] void AddSecond(int32_t key, double second) {
      if (key != key_) Switch(key);
      CompensatedAddUnlessZero(sum_[2], sum_[3], second);
    }
    // Add's additions of the first and third quantities alone.
    void AddFirstAndThird(int32_t key, double first, double third) {
      if (key != key_) Switch(key);
      CompensatedAdd(sum_[0], sum_[1], first);
      CompensatedAdd(sum_[4], sum_[5], third);
    }
    // Stores the sums of the current key.
    [[gnu::always_inline]] void Flush() {
      if (sums_ == nullptr) return;
      for (int32_t v = 0; v < 6; ++v) sums_[v] = sum_[v];
    }

   private:
    [[gnu::always_inline]] void Switch(int32_t key) {
      Flush();
      key_ = key;
      sums_ = open_->Touch(key, 3);
      for (int32_t v = 0; v < 6; ++v) sum_[v] = sums_[v];
    }
    OpenRow* open_;
    int32_t key_ = -1;
    double* sums_ = nullptr;
    double sum_[6] = {};
  };

  // totals[key * quantities + q]: the row-order sum of the row sums. With acrossProcesses the rows
  // of every process are gathered to process 0 first (collective over all processes); process 0
  // then holds the totals of the whole grid and the others the totals of their own rows. Call
  // outside parallel regions. The cells stay added: Total may be called again, also after more Adds.
  void Total(double* totals, bool acrossProcesses);
  // Total(totals[s], true) for each sums[s], with the records of all of them gathered to process 0 in
  // one exchange: one gather of every set's record count and one gather of the records (each
  // process's records of set 0, then of set 1, ...), instead of the two of Total for each set.
  // Process 0 then adds the records of each set as Total does (its own first, then those of
  // processes 1, 2, ...), so that every total keeps its bits. Collective: every process passes the
  // same number of sets. With one process each set totals its own records, as Total does.
  static void TotalAcrossProcesses(std::span<RowOrderedSums* const> sums, std::span<double* const> totals);

  int32_t KeyCount() const { return keyCount_; }
  int32_t Quantities() const { return quantities_; }

 private:
  // One thread's open row: compensated sums (sum, error) per key and quantity, and the keys it
  // touched in the order they were first touched. The arrays of the threads lie in cache lines of
  // their own (slices of the stores below), so that threads never write to a line another one uses.
  enum class KeyState : bool { kUntouched, kTouched };
  struct alignas(64) OpenRow {
    int32_t row = -1;
    int32_t touchedCount = 0;
    int32_t quantities = 0;  // of the sums, as Begin set them
    double* sums = nullptr;
    int32_t* touched = nullptr;
    // Not a char type (a char may alias anything): a store to a flag changes no pointer or value of
    // the caller's, which the compiler keeps in registers across the additions instead of loading again.
    KeyState* isTouched = nullptr;
    // Records of the rows this thread closed: the first closedSize values. The vector keeps its length
    // from one step to the next, so that closing a row writes its records without clearing them first.
    std::vector<double> closed;
    size_t closedSize = 0;

    // The sums of key, which is marked as touched.
    [[gnu::always_inline]] double* Touch(int32_t key, int32_t quantities) {
      if (isTouched[key] == KeyState::kUntouched) {
        isTouched[key] = KeyState::kTouched;
        touched[touchedCount++] = key;
      }
      return sums + static_cast<size_t>(key) * 2 * quantities;
    }
  };

  // (sum, error) += value without losing the rounding error of the addition.
  [[gnu::always_inline]] static void CompensatedAdd(double& sum, double& error, double value) {
    const double total = sum + value;
    const double back = total - sum;
    error += (sum - (total - back)) + (value - back);
    sum = total;
  }
  // CompensatedAdd for a value that is often zero (the weighted value of a zone statistic's cell):
  // adding a zero of either sign leaves (sum, error) as they are, bit for bit. A finite sum and its
  // error stay as they were (neither is ever -0: both start at +0, and a rounded sum is -0 only of
  // two -0); a sum that is no longer finite has an error that is no number already, which keeps its
  // bits through the addition, as the sum does.
  [[gnu::always_inline]] static void CompensatedAddUnlessZero(double& sum, double& error, double value) {
    if (value != 0) CompensatedAdd(sum, error, value);
  }
  [[gnu::always_inline]] static void AddThree(OpenRow& open, int32_t key, double first, double second,
                                              double third) {
    double* sums = open.Touch(key, 3);
    CompensatedAdd(sums[0], sums[1], first);
    CompensatedAddUnlessZero(sums[2], sums[3], second);
    CompensatedAdd(sums[4], sums[5], third);
  }
  static void AddValues(OpenRow& open, int32_t key, const double* values) {
    double* sums = open.Touch(key, open.quantities);
    for (int32_t q = 0; q < open.quantities; ++q) CompensatedAdd(sums[2 * q], sums[2 * q + 1], values[q]);
  }
  // The calling thread's open row, moved on to row.
  OpenRow& OpenRowOf(int32_t row) {
    OpenRow& open = threads_[static_cast<size_t>(omp_get_thread_num())];
    if (open.row != row) {
      if (open.row >= 0) CloseRow(open);
      open.row = row;
    }
    return open;
  }

  int32_t Stride() const { return 2 + 2 * quantities_; }
  // Appends one record per touched key of the open row to the thread's closed records.
  void CloseRow(OpenRow& open);
  // Sorts the records by row and position, combines those of the same row and key and adds the
  // rounded row sums to totals in row order.
  void AddRecordsInRowOrder(std::span<const double> records, double* totals);
  // The same for records whose rows do not go down, without the sort.
  void AddAscendingRecords(std::span<const double> records, double* totals);
  // The same for the records of several chunks, the rows of each never going down, as
  // AddRecordsInRowOrder adds the chunks one after the other: the rows in ascending order, the
  // records of a row chunk after chunk, without copying them together or sorting them.
  void AddAscendingChunks(std::span<const std::span<const double>> chunks, double* totals);
  // Combines a record of the row being combined into the sums of its key (its first record gives
  // them, and stays where it lies while it is the key's only one), with quantities_ quantities when
  // fixedQuantities is 0.
  template <size_t fixedQuantities>
  void CombineRecord(const double* record);
  // Adds the combined sums of the row to totals, key after key in the order they came, and clears them.
  template <size_t fixedQuantities>
  void CloseCombinedRow(double* totals);
  // Room for the keys of the sums, every key without a record of the row.
  void PrepareCombining();

  int32_t keyCount_ = 0;
  int32_t quantities_ = 0;
  std::vector<OpenRow> threads_;
  // The threads' arrays, each thread's slice beginning on a cache line of its own.
  std::vector<double> sumsStore_;
  std::vector<int32_t> touchedStore_;
  std::vector<KeyState> flagStore_;
  std::vector<double> records_;         // every record, gathered
  std::vector<int32_t> order_;          // record positions sorted by row and position
  std::vector<int32_t> rowStarts_;      // per row (from the lowest): where its records go
  std::vector<double> sorted_;          // the records sorted by row, each row's in their order
  // While a row is combined, per key: its first record of the row (kOneRecord), or its sums combined
  // from several records in combined_ ((sum, error) pairs per quantity, kCombined).
  enum KeyRecords : char { kNoRecord = 0, kOneRecord = 1, kCombined = 2 };
  std::vector<double> combined_;
  std::vector<const double*> firstRecord_;
  std::vector<char> keySeen_;           // per key: its KeyRecords in the row
  std::vector<int32_t> rowKeys_;        // the keys of the row being combined
  std::vector<size_t> chunkAt_;         // per chunk: the position of its next record while merging
  std::vector<int> counts_;             // per process, for the gather
  std::vector<int> displacements_;
};
