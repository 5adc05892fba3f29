#include "framework/memory_handling.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"

namespace {

// True when the rows firstRow..lastRow of rowLength values each are worth waking the threads for their
// first touch: a small grid's pages are touched faster by the calling thread alone than the threads
// wake (the threshold of the row loops).
bool ThreadsTouchTheRows(int64_t firstRow, int64_t lastRow, int64_t rowLength) {
  return (lastRow - firstRow + 1) * rowLength >= kThreadedRowLoopCells;
}

// count x factor zeroed elements; null when the size is negative or does not fit.
template <typename T>
T* ZeroedArray(int64_t count, int64_t factor = 1) {
  int64_t elements = 0;
  if (count < 0 || factor < 0 || __builtin_mul_overflow(count, factor, &elements)) return nullptr;
  return static_cast<T*>(std::calloc(static_cast<size_t>(elements), sizeof(T)));
}

// Blocks of this size and more are placed on huge-page boundaries and first touched by all threads,
// in chunks of rows.
constexpr int64_t kFirstTouchBytes = int64_t{1} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;

// The system's page size.
size_t SmallPageBytes() {
  static const size_t bytes = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return bytes;
}

// The large blocks, mapped from the system by FreshBlock: their first address and length. They are
// zero when mapped, so that the first touch of a zero grid only has to map its pages (one write a
// page) instead of writing every byte, and they go back to the system with munmap.
class MappedBlocks {
 public:
  // Never destroyed, so that grids may be released at any time until the process ends.
  static MappedBlocks& Instance() {
    static MappedBlocks* const blocks = new MappedBlocks;
    return *blocks;
  }
  void Add(void* first, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_[first] = bytes;
  }
  // Unmaps a mapped block; false for any other address.
  bool Release(void* first) {
    size_t bytes = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto block = blocks_.find(first);
      if (block == blocks_.end()) return false;
      bytes = block->second;
      blocks_.erase(block);
    }
    munmap(first, bytes);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<void*, size_t> blocks_;
};

// Releases a block of grid or stack values, mapped or allocated.
void ReleaseBlock(void* first) {
  if (first != nullptr && !MappedBlocks::Instance().Release(first)) std::free(first);
}

// count x factor doubles of a large block, freshly mapped: zero and not yet touched, starting on a
// huge-page boundary, with transparent huge pages asked for over its whole huge pages where the
// system offers them. The part after the last whole huge page keeps small pages: a huge page there
// would hold memory beyond the block, up to 2 MiB of every grid block, as soon as the block's last
// rows are touched. Null when the size does not fit or memory is short.
double* FreshBlock(int64_t count, int64_t factor) {
  int64_t elements = 0;
  if (count < 0 || factor < 0 || __builtin_mul_overflow(count, factor, &elements)) return nullptr;
  if (static_cast<uint64_t>(elements) > (SIZE_MAX - 2 * kHugePageBytes) / sizeof(double)) return nullptr;
  const size_t bytes = static_cast<size_t>(elements) * sizeof(double);
  const size_t page = SmallPageBytes();
  const size_t length = (std::max<size_t>(bytes, 1) + page - 1) / page * page;
  // A huge page more than needed, the parts before the first huge-page boundary and after the
  // block given back at once.
  const size_t mapped = length + kHugePageBytes;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(memory);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  char* const aligned = start + (kHugePageBytes - address % kHugePageBytes) % kHugePageBytes;
  if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
  char* const end = aligned + length;
  if (end < start + mapped) munmap(end, static_cast<size_t>(start + mapped - end));
#ifdef MADV_HUGEPAGE
  // Only a wish: without huge pages the block is used as it is.
  const size_t wholeHugePages = length / kHugePageBytes * kHugePageBytes;
  if (wholeHugePages > 0) madvise(aligned, wholeHugePages, MADV_HUGEPAGE);
#endif
  MappedBlocks::Instance().Add(aligned, length);
  return reinterpret_cast<double*>(aligned);
}

// Maps the pages of bytes zero bytes from first on by writing a zero into each page (a fresh block's
// pages read zero already): the calling thread touches them first.
void TouchZeroPages(double* first, size_t bytes) {
  const size_t pageBytes = SmallPageBytes();
  char* const begin = reinterpret_cast<char*>(first);
  char* const end = begin + bytes;
  if (bytes == 0) return;
  // Writes of the values already there (zero) through volatile, so that they are not left out.
  for (char* page = begin; page < end; page += pageBytes) *reinterpret_cast<volatile char*>(page) = 0;
  *reinterpret_cast<volatile char*>(end - 1) = 0;
}

// The blocks that hold the values of several rows of a stack, by first and end address. A stack's
// rows are released one by one, from the last: a block goes with its first row.
class StackBlocks {
 public:
  // Never destroyed, so that stacks may be released at any time until the process ends.
  static StackBlocks& Instance() {
    static StackBlocks* const blocks = new StackBlocks;
    return *blocks;
  }
  void Add(double* first, const double* end) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_[first] = end;
  }
  // Releases the row's values: nothing for a later row of a block, the block for its first row,
  // the row's own allocation otherwise.
  void ReleaseRow(double* values) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto after = blocks_.upper_bound(values);
      if (after != blocks_.begin()) {
        const auto block = std::prev(after);
        if (values < block->second) {
          if (values != block->first) return;
          blocks_.erase(block);
        }
      }
    }
    ReleaseBlock(values);
  }

 private:
  std::mutex mutex_;
  std::map<double*, const double*> blocks_;
};

// The grids whose values lie in one block of their own, which free_matrix releases with the row
// array: those of ExtentGrid (only the columns of the extents) and those that KeepRowsOnly cut to
// some of their rows (whole rows).
class ExtentGrids {
 public:
  // Never destroyed, so that grids may be released at any time until the process ends.
  static ExtentGrids& Instance() {
    static ExtentGrids* const grids = new ExtentGrids;
    return *grids;
  }
  void Add(double** grid, double* values, bool extentColumns) {
    std::lock_guard<std::mutex> lock(mutex_);
    grids_[grid] = {values, extentColumns};
  }
  // True for a grid of ExtentGrid.
  bool Holds(double** grid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = grids_.find(grid);
    return found != grids_.end() && found->second.extentColumns;
  }
  // True for a grid of either kind.
  bool HasBlock(double** grid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return grids_.count(grid) != 0;
  }
  // Releases the values of a grid of either kind; false for any other grid.
  bool Release(double** grid) {
    double* values = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = grids_.find(grid);
      if (found == grids_.end()) return false;
      values = found->second.values;
      grids_.erase(found);
    }
    ReleaseBlock(values);
    return true;
  }

 private:
  struct Block {
    double* values;
    bool extentColumns;
  };
  std::mutex mutex_;
  std::map<double**, Block> grids_;
};

// The stacks of ExtentStack: the block of their values, the block of their cell pointers and the
// rows of their extents.
class ExtentStacks {
 public:
  // Never destroyed, so that stacks may be released at any time until the process ends.
  static ExtentStacks& Instance() {
    static ExtentStacks* const stacks = new ExtentStacks;
    return *stacks;
  }
  struct Entry {
    double* values;
    double** pointers;
    std::shared_ptr<const StackCells::ExtentRows> rows;
  };
  void Add(double*** stack, Entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    stacks_[stack] = std::move(entry);
  }
  // The rows of a stack of ExtentStack; null for any other stack.
  std::shared_ptr<const StackCells::ExtentRows> Rows(double*** stack) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = stacks_.find(stack);
    return found != stacks_.end() ? found->second.rows : nullptr;
  }
  // Releases the values and cell pointers of a stack of ExtentStack; false for any other stack.
  bool Release(double*** stack) {
    Entry entry;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = stacks_.find(stack);
      if (found == stacks_.end()) return false;
      entry = std::move(found->second);
      stacks_.erase(found);
    }
    ReleaseBlock(entry.values);
    ReleaseBlock(entry.pointers);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<double***, Entry> stacks_;
};

// Where the values of a grid of ExtentGrid lie in its block: the rows' values one after the other
// behind a lead of as many values as the largest first column, so that every row's pointer to its
// column 0 stays within the block.
struct ExtentLayout {
  ExtentLayout(int64_t firstRowOfGrid, int64_t lastRow, int64_t lastColumn, int64_t rowsOfGrid,
               const row_extent_entry* rowExtents)
      : firstRow(firstRowOfGrid), lastCol(lastColumn), totalRows(rowsOfGrid), extents(rowExtents) {
    const int64_t rows = std::max<int64_t>(lastRow - firstRow + 1, 0);
    starts.assign(static_cast<size_t>(rows) + 1, 0);
    for (int64_t i = 0; i < rows; ++i) {
      const auto [first, last] = Columns(firstRow + i);
      if (last >= first) lead = std::max(lead, first);
      starts[static_cast<size_t>(i) + 1] =
          starts[static_cast<size_t>(i)] + std::max<int64_t>(last - first + 1, 0);
    }
    total = lead + starts.back();
  }
  // The columns of row r; none outside the rows of the extents.
  std::pair<int64_t, int64_t> Columns(int64_t r) const {
    if (r < 1 || r > totalRows) return {1, 0};
    return {std::max<int64_t>(extents[r].firstCol, 1), std::min<int64_t>(extents[r].lastCol, lastCol)};
  }
  // The first value (of the row's first column) of row r in values.
  double* Row(double* values, int64_t r) const {
    return values + lead + starts[static_cast<size_t>(r - firstRow)];
  }

  int64_t firstRow;
  int64_t lastCol;
  int64_t totalRows;
  const row_extent_entry* extents;
  std::vector<int64_t> starts;
  int64_t lead = 0;
  int64_t total = 0;
};

}  // namespace

std::vector<memory_handling::GridBlock> memory_handling::GridBlocks(int64_t firstRow, int64_t lastRow,
                                                                    int64_t lastCol) {
  const int64_t rowBytes = 8 * (lastCol + 1);
  if (rowBytes + 24 > kMaxBlockBytes) throw Fatal(diag, error_code::kOutOfMemory, "too long matrix rows");
  std::vector<GridBlock> blocks;
  if (lastRow < firstRow) return blocks;

  // Each block is about half the power of two that covers what is still to be placed, until the
  // rest is small (a tenth of the first total) or half a power of two would not hold a row.
  const int64_t total = (lastRow - firstRow + 2) * rowBytes;
  const int64_t limit = total / 10;
  int64_t next = firstRow;
  int64_t remaining = total;
  while (true) {
    const int p = static_cast<int>(halving_count(static_cast<double>(remaining + 24)));
    const double power = std::ldexp(1.0, p);
    const double half = std::ldexp(1.0, p - 1);
    if ((remaining <= limit && power < kMaxBlockBytes) || half < static_cast<double>(rowBytes + 24)) {
      blocks.push_back({next, lastRow + 1 - next});
      return blocks;
    }
    const int64_t blockBytes = std::min(static_cast<int64_t>(half) - 24, kMaxBlockBytes);
    const int64_t rows = std::clamp<int64_t>(blockBytes / rowBytes, 1, lastRow + 1 - next);
    blocks.push_back({next, rows});
    next += rows;
    remaining = (lastRow + 1 - next) * rowBytes;
    if (remaining < 1) return blocks;
  }
}

double*** memory_handling::matrix_3d(int64_t firstRow, int64_t lastRow, int64_t firstCol, int64_t lastCol,
                                     int64_t levels, int64_t totalRows) {
  const int64_t rowCount = std::max(totalRows >= 1 ? totalRows : lastRow, lastRow);
  double*** stack = ZeroedArray<double**>(rowCount + 1);
  if (stack == nullptr)
    throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error (1) in 3_d_matrix()");
  const int64_t perCell = levels + 1;
  int64_t rowLength = 0;
  const bool fits = lastCol >= 0 && perCell >= 1 && !__builtin_mul_overflow(lastCol + 1, perCell, &rowLength) &&
                    rowLength <= (kMaxBlockBytes - 24) / 8;
  if (fits && lastRow >= firstRow &&
      (lastRow - firstRow + 1) * rowLength * static_cast<int64_t>(sizeof(double)) >= kFirstTouchBytes) {
    if (LargeStackRows(stack, firstRow, lastRow, firstCol, lastCol, perCell)) return stack;
    std::free(stack);
    throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error (3) in 3_d_matrix()");
  }
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    double** columns = ZeroedArray<double*>(lastCol + 1);
    double* values = columns != nullptr ? ZeroedArray<double>(lastCol + 1, perCell) : nullptr;
    if (values == nullptr) {
      // The failed row is released with the rows before it; the run ends anyway.
      std::free(columns);
      free_matrix_3d(stack, firstRow, r - 1);
      if (columns == nullptr)
        throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error (2) in 3_d_matrix()");
      throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error (3) in 3_d_matrix()");
    }
    stack[r] = columns;
    columns[0] = values;
    for (int64_t c = firstCol; c <= lastCol; ++c) columns[c] = values + c * perCell;
  }
  return stack;
}

bool memory_handling::LargeStackRows(double*** stack, int64_t firstRow, int64_t lastRow, int64_t firstCol,
                                     int64_t lastCol, int64_t perCell) {
  // The values of the rows lie in blocks as a grid's rows do, on huge-page boundaries, first touched
  // by all threads in chunks of rows; each row keeps its own array of cell pointers.
  const int64_t rowLength = (lastCol + 1) * perCell;
  const std::vector<GridBlock> blocks = GridBlocks(firstRow, lastRow, rowLength - 1);
  std::vector<double*> starts;
  starts.reserve(blocks.size());
  for (const GridBlock& block : blocks) {
    double* values = FreshBlock(block.rowCount, rowLength);
    if (values == nullptr) break;
    starts.push_back(values);
  }
  std::atomic<bool> failed{starts.size() < blocks.size()};
  if (!failed) {
    const size_t rowBytes = static_cast<size_t>(rowLength) * sizeof(double);
#pragma omp parallel for schedule(static, kRowChunk) if (ThreadsTouchTheRows(firstRow, lastRow, rowLength))
    for (int64_t r = firstRow; r <= lastRow; ++r) {
      size_t b = 0;
      while (b + 1 < blocks.size() && blocks[b + 1].firstRow <= r) ++b;
      double* values = starts[b] + (r - blocks[b].firstRow) * rowLength;
      TouchZeroPages(values, rowBytes);
      double** columns = ZeroedArray<double*>(lastCol + 1);
      if (columns == nullptr) {
        failed = true;
        continue;
      }
      columns[0] = values;
      for (int64_t c = firstCol; c <= lastCol; ++c) columns[c] = values + c * perCell;
      stack[r] = columns;
    }
  }
  if (failed) {
    for (int64_t r = firstRow; r <= lastRow; ++r) std::free(stack[r]);
    for (double* values : starts) ReleaseBlock(values);
    return false;
  }
  for (size_t b = 0; b < blocks.size(); ++b) {
    StackBlocks::Instance().Add(starts[b], starts[b] + blocks[b].rowCount * rowLength);
  }
  return true;
}

double*** memory_handling::ExtentStack(int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t levels,
                                       int64_t totalRows, const row_extent_entry* extents) {
  if (extents == nullptr || lastRow < firstRow)
    return matrix_3d(firstRow, lastRow, 1, lastCol, levels, totalRows);
  const int64_t perCell = levels + 1;
  if (lastCol < 0 || perCell < 1 || lastCol + 1 > (kMaxBlockBytes - 24) / 8 / perCell)
    throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error (3) in 3_d_matrix()");
  // Where the values of each row start in the one block of the stack (the row's outside cell, then
  // the cells of its extent) and where its cell pointers start in theirs: behind a lead of as many
  // pointers as the largest first column, so that every row's pointer to its column 0 stays within
  // the block.
  const int64_t rows = lastRow - firstRow + 1;
  auto layout = std::make_shared<StackCells::ExtentRows>();
  layout->firstRow = firstRow;
  layout->lastRow = lastRow;
  layout->firstCol.resize(static_cast<size_t>(rows));
  layout->lastCol.resize(static_cast<size_t>(rows));
  layout->outside.resize(static_cast<size_t>(rows));
  std::vector<int64_t> starts(static_cast<size_t>(rows) + 1, 0);
  std::vector<int64_t> columnStarts(static_cast<size_t>(rows) + 1, 0);
  int64_t lead = 0;
  for (int64_t i = 0; i < rows; ++i) {
    const row_extent_entry& extent = extents[firstRow + i];
    const int64_t first = std::max<int64_t>(extent.firstCol, 1);
    const int64_t last = std::min<int64_t>(extent.lastCol, lastCol);
    const int64_t columns = std::max<int64_t>(last - first + 1, 0);
    if (columns > 0) lead = std::max(lead, first);
    layout->firstCol[static_cast<size_t>(i)] = columns > 0 ? first : 1;
    layout->lastCol[static_cast<size_t>(i)] = columns > 0 ? last : 0;
    starts[static_cast<size_t>(i) + 1] = starts[static_cast<size_t>(i)] + (1 + columns) * perCell;
    columnStarts[static_cast<size_t>(i) + 1] = columnStarts[static_cast<size_t>(i)] + columns;
  }
  const int64_t total = starts.back();
  const bool large = total * static_cast<int64_t>(sizeof(double)) >= kFirstTouchBytes;
  double* values = large ? FreshBlock(total, 1) : ZeroedArray<double>(total);
  double** pointers = values != nullptr ? ZeroedArray<double*>(std::max<int64_t>(lead + columnStarts.back(), 1))
                                        : nullptr;
  const int64_t rowCount = std::max(totalRows >= 1 ? totalRows : lastRow, lastRow);
  double*** stack = pointers != nullptr ? ZeroedArray<double**>(rowCount + 1) : nullptr;
  if (stack == nullptr) {
    ReleaseBlock(values);
    std::free(pointers);
    throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error (1) in 3_d_matrix()");
  }
#pragma omp parallel for schedule(static, kRowChunk) if (ThreadsTouchTheRows(firstRow, lastRow, lastCol + 1))
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const size_t i = static_cast<size_t>(r - firstRow);
    double* const outside = values + starts[i];
    if (large) TouchZeroPages(outside, static_cast<size_t>(starts[i + 1] - starts[i]) * sizeof(double));
    layout->outside[i] = outside;
    const int64_t first = layout->firstCol[i];
    const int64_t last = layout->lastCol[i];
    if (last < first) continue;
    double** const columns = pointers + lead + columnStarts[i];
    for (int64_t c = first; c <= last; ++c) columns[c - first] = outside + (1 + c - first) * perCell;
    stack[r] = columns - first;
  }
  ExtentStacks::Instance().Add(stack, {values, pointers, std::move(layout)});
  return stack;
}

bool memory_handling::IsExtentStack(double*** stack) {
  return stack != nullptr && ExtentStacks::Instance().Rows(stack) != nullptr;
}

StackCells::StackCells(double*** stack)
    : stack_(stack), rows_(stack != nullptr ? ExtentStacks::Instance().Rows(stack) : nullptr) {}

bool StackCells::Together(int64_t r, int64_t first, int64_t last, int64_t perCell) const {
  const double* start = (*this)(r, first);
  for (int64_t c = first + 1; c <= last; ++c) {
    if ((*this)(r, c) != start + (c - first) * perCell) return false;
  }
  return true;
}

void memory_handling::free_matrix_3d(double*** stack, int64_t firstRow, int64_t lastRow) {
  if (stack == nullptr) return;
  if (ExtentStacks::Instance().Release(stack)) {
    std::free(stack);
    return;
  }
  for (int64_t r = lastRow; r >= firstRow; --r) {
    if (stack[r] == nullptr) continue;
    StackBlocks::Instance().ReleaseRow(stack[r][0]);
    std::free(stack[r]);
  }
  std::free(stack);
}

double** memory_handling::matrix(int64_t firstRow, int64_t lastRow, int64_t /*firstCol*/, int64_t lastCol,
                                 int64_t totalRows) {
  return FilledMatrix(firstRow, lastRow, lastCol, totalRows, 0.0);
}

double** memory_handling::UntouchedZeroMatrix(int64_t firstRow, int64_t lastRow, int64_t lastCol,
                                              int64_t totalRows) {
  return FilledMatrix(firstRow, lastRow, lastCol, totalRows, 0.0, false);
}

double** memory_handling::FilledMatrix(int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t totalRows,
                                       double value, bool touchZeroPages) {
  const std::vector<GridBlock> blocks = GridBlocks(firstRow, lastRow, lastCol);
  const int64_t rowCount = std::max(totalRows >= 1 ? totalRows : lastRow, lastRow);
  double** grid = ZeroedArray<double*>(rowCount + 1);
  if (grid == nullptr) throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error 1 in matrix()");
  const int64_t rowLength = lastCol + 1;
  bool untouched = false;
  for (const GridBlock& block : blocks) {
    const bool large = block.rowCount * rowLength * static_cast<int64_t>(sizeof(double)) >= kFirstTouchBytes;
    double* values =
        large ? FreshBlock(block.rowCount, rowLength) : ZeroedArray<double>(block.rowCount, rowLength);
    if (values == nullptr) {
      for (const GridBlock& made : blocks) {
        if (made.firstRow == block.firstRow) break;
        ReleaseBlock(grid[made.firstRow]);
      }
      std::free(grid);
      throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error 2 in matrix()");
    }
    untouched = untouched || large;
    for (int64_t i = 0; i < block.rowCount; ++i) grid[block.firstRow + i] = values + i * rowLength;
  }
  const bool zero = value == 0.0 && !std::signbit(value);  // the zero bytes of every block
  if ((untouched && touchZeroPages) || !zero) {
    // The rows are written by the threads in chunks of rows taken in turn, so that the pages of a grid
    // are mapped by all threads alike (and spread over the memory of every processor of a machine that
    // has several). Zero rows only have their pages touched: every block reads zero.
    const size_t rowBytes = static_cast<size_t>(rowLength) * sizeof(double);
#pragma omp parallel for schedule(static, kRowChunk) if (ThreadsTouchTheRows(firstRow, lastRow, rowLength))
    for (int64_t r = firstRow; r <= lastRow; ++r) {
      if (zero) {
        TouchZeroPages(grid[r], rowBytes);
      } else {
        grid[r][0] = 0;
        std::fill(grid[r] + 1, grid[r] + rowLength, value);
      }
    }
  }
  return grid;
}

double** memory_handling::ExtentGrid(int64_t firstRow, int64_t lastRow, int64_t lastCol, int64_t totalRows,
                                     const row_extent_entry* extents) {
  if (extents == nullptr || totalRows < 1 || lastRow < firstRow) {
    return matrix(firstRow, lastRow, 1, lastCol, totalRows);
  }
  if (lastCol < 0 || lastCol + 1 > (kMaxBlockBytes - 24) / 8) {
    throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error 2 in matrix()");
  }
  const ExtentLayout layout(firstRow, lastRow, lastCol, totalRows, extents);
  const bool large = layout.total * static_cast<int64_t>(sizeof(double)) >= kFirstTouchBytes;
  double* values =
      large ? FreshBlock(layout.total, 1) : ZeroedArray<double>(std::max<int64_t>(layout.total, 1));
  const int64_t rowCount = std::max(totalRows, lastRow);
  double** grid = values != nullptr ? ZeroedArray<double*>(rowCount + 1) : nullptr;
  if (grid == nullptr) {
    ReleaseBlock(values);
    throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error 1 in matrix()");
  }
#pragma omp parallel for schedule(static, kRowChunk) if (ThreadsTouchTheRows(firstRow, lastRow, lastCol + 1))
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const auto [first, last] = layout.Columns(r);
    if (last < first) continue;
    double* const row = layout.Row(values, r);
    if (large) TouchZeroPages(row, static_cast<size_t>(last - first + 1) * sizeof(double));
    grid[r] = row - first;
  }
  ExtentGrids::Instance().Add(grid, values, true);
  return grid;
}

void memory_handling::KeepRowsOnly(double** grid, int64_t firstRow, int64_t lastRow, int64_t lastCol,
                                   int64_t keepFirst, int64_t keepLast) {
  if (grid == nullptr || lastRow < firstRow || ExtentGrids::Instance().HasBlock(grid)) return;
  keepFirst = std::max(keepFirst, firstRow);
  keepLast = std::min(keepLast, lastRow);
  if (keepFirst == firstRow && keepLast == lastRow) return;
  const int64_t rowLength = lastCol + 1;
  const int64_t rows = std::max<int64_t>(keepLast - keepFirst + 1, 0);
  const bool large = rows * rowLength * static_cast<int64_t>(sizeof(double)) >= kFirstTouchBytes;
  double* values =
      large ? FreshBlock(rows, rowLength) : ZeroedArray<double>(std::max<int64_t>(rows, 1), rowLength);
  if (values == nullptr) throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error 2 in matrix()");
  const size_t rowBytes = static_cast<size_t>(rowLength) * sizeof(double);
#pragma omp parallel for schedule(static, kRowChunk) if (ThreadsTouchTheRows(keepFirst, keepLast, rowLength))
  for (int64_t r = keepFirst; r <= keepLast; ++r) {
    std::memcpy(values + (r - keepFirst) * rowLength, grid[r], rowBytes);
  }
  for (const GridBlock& block : GridBlocks(firstRow, lastRow, lastCol)) ReleaseBlock(grid[block.firstRow]);
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    grid[r] = r >= keepFirst && r <= keepLast ? values + (r - keepFirst) * rowLength : nullptr;
  }
  ExtentGrids::Instance().Add(grid, values, false);
}

void memory_handling::KeepExtentsOnly(double** grid, int64_t firstRow, int64_t lastRow, int64_t lastCol,
                                      int64_t totalRows, const row_extent_entry* extents) {
  if (grid == nullptr || extents == nullptr || totalRows < 1 || lastRow < firstRow ||
      ExtentGrids::Instance().HasBlock(grid)) {
    return;
  }
  const ExtentLayout layout(firstRow, lastRow, lastCol, totalRows, extents);
  const bool large = layout.total * static_cast<int64_t>(sizeof(double)) >= kFirstTouchBytes;
  double* values =
      large ? FreshBlock(layout.total, 1) : ZeroedArray<double>(std::max<int64_t>(layout.total, 1));
  if (values == nullptr) throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error 2 in matrix()");
#pragma omp parallel for schedule(static, kRowChunk) if (ThreadsTouchTheRows(firstRow, lastRow, lastCol + 1))
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const auto [first, last] = layout.Columns(r);
    if (last >= first) std::copy(grid[r] + first, grid[r] + last + 1, layout.Row(values, r));
  }
  for (const GridBlock& block : GridBlocks(firstRow, lastRow, lastCol)) ReleaseBlock(grid[block.firstRow]);
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const auto [first, last] = layout.Columns(r);
    grid[r] = last >= first ? layout.Row(values, r) - first : nullptr;
  }
  ExtentGrids::Instance().Add(grid, values, true);
}

bool memory_handling::IsExtentGrid(double** grid) {
  return grid != nullptr && ExtentGrids::Instance().Holds(grid);
}

void memory_handling::free_matrix(double** grid, int64_t firstRow, int64_t lastRow, int64_t /*firstCol*/,
                                  int64_t lastCol) {
  if (grid == nullptr) return;
  if (ExtentGrids::Instance().Release(grid)) {
    std::free(grid);
    return;
  }
  for (const GridBlock& block : GridBlocks(firstRow, lastRow, lastCol)) ReleaseBlock(grid[block.firstRow]);
  std::free(grid);
}

void* memory_handling::allocate(int32_t size, int code) {
  void* memory =
      size >= 0 ? std::calloc(static_cast<size_t>(size) > 0 ? static_cast<size_t>(size) : 1, 1) : nullptr;
  if (memory == nullptr) memory_error(code);
  return memory;
}

void memory_handling::memory_error(int code) {
  throw Fatal(diag, error_code::kBufferMemory, "memory allocation error in ", name, " (", code, ")");
}

double memory_handling::halving_count(double x) {
  double count = 0;
  while (x > 1) {
    x /= 2;
    count += 1;
  }
  return count;
}
