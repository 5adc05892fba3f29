// Grid files of 4000 x 4000 cells: MB/s of ReadGrid and WriteGrid in each form beside a plain read
// of the same bytes into memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"

namespace {

// Times reading and writing one grid in three file forms, and sets plain reads of the same bytes
// beside them. The first benchmark to run creates the shared GridFiles, which moves the process
// into a temporary directory and writes all three files there. From then on the bare names in
// kFiles resolve against that directory. Each benchmark takes an index into kFiles as its argument
// and fetches GridFiles before its timed loop, so the setup is not measured.
constexpr int32_t kSize = 4000;

const char* const kFiles[] = {"grid.asc", "grid.flt", "grid.dbl"};

// A model object over the grid, its files in a directory of their own, made at first use.
class GridFiles {
 public:
  // The static object lives until normal program exit, when its destructor restores the working
  // directory and deletes the files.
  static GridFiles& Get() {
    static GridFiles files;
    return files;
  }

  GridFileObject& object() { return object_; }
  double** grid() const { return grid_; }

  // Form 0 sets the first flag, form 2 the second, and form 1 neither, so the order of kFiles must
  // match these comparisons.
  void Write(int form) { object_.WriteGrid(kFiles[form], grid_, form == 0, form == 2, false); }
  double Megabytes(int form) const {
    return static_cast<double>(std::filesystem::file_size(kFiles[form])) / 1e6;
  }

 private:
  GridFiles()
      : directory_(std::filesystem::temp_directory_path() /
                   ("kalvo_gridio_bench_" + std::to_string(::getpid()))),
        made_(std::filesystem::create_directories(directory_)),
        previous_(Enter(directory_)),
        diag_(console_, "bench_diag.xml", 0),
        object_(&diag_, "", domain_) {
    object_.name = "bench";
    domain_.ncols = kSize;
    domain_.nrows = kSize;
    domain_.firstRow = 1;
    domain_.lastRow = kSize;
    domain_.cellsize = 25;
    domain_.nodata = -9999;
    grid_ = object_.matrix(1, kSize, 1, kSize, kSize);
    for (int32_t r = 1; r <= kSize; ++r) {
      // Puts -9999 where r is a multiple of 97 and c one of 89, which is 41 * 44 = 1804 cells. The
      // others hold quarter steps from 0 to 1000, for example 0.25 * 20 = 5 at row 1, column 1.
      for (int32_t c = 1; c <= kSize; ++c)
        grid_[r][c] = (r % 97 == 0 && c % 89 == 0) ? -9999 : 0.25 * ((r * 7 + c * 13) % 4001);
    }
    // Writing every form here lets the read benchmarks run alone under a filter, without
    // BM_WriteGrid before them.
    for (int form = 0; form < 3; ++form) Write(form);
  }
  ~GridFiles() {
    object_.free_matrix(grid_, 1, kSize, 1, kSize);
    // Leaves the directory before deleting it, since it is still the working directory of the
    // process.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  static std::filesystem::path Enter(const std::filesystem::path& directory) {
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    return previous;
  }

  // Members are initialised in this order, and the constructor depends on it: made_ creates the
  // directory before previous_ enters it, and diag_ gets its relative file name only after that.
  std::filesystem::path directory_;
  bool made_;
  std::filesystem::path previous_;
  std::ostringstream console_;
  DiagStream diag_;
  RunDomain domain_;  // viewed by object_
  GridFileObject object_;
  double** grid_ = nullptr;
};

// MB of the file per second, and its name.
void Report(benchmark::State& state, int form) {
  state.SetLabel(kFiles[form]);
  // The rate counts bytes of the file, not cells, so forms of different size with equal MB/s take
  // different times for the same grid.
  state.counters["MB_per_s"] =
      benchmark::Counter(GridFiles::Get().Megabytes(form), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadGrid(benchmark::State& state) {
  GridFiles& files = GridFiles::Get();
  const int form = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The grid starts as null and is made by the read, so each iteration's time includes
    // allocating and freeing it.
    double** grid = nullptr;
    files.object().ReadGrid(kFiles[form], grid, 0, true, false, 0, false, false, false, false);
    benchmark::DoNotOptimize(grid[kSize][kSize]);
    files.object().free_matrix(grid, 1, kSize, 1, kSize);
  }
  Report(state, form);
}
BENCHMARK(BM_ReadGrid)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Into a grid that exists already, as callers without allocation do.
void BM_ReadGridIntoGrid(benchmark::State& state) {
  GridFiles& files = GridFiles::Get();
  const int form = static_cast<int>(state.range(0));
  double** grid = files.object().matrix(1, kSize, 1, kSize, kSize);
  // Fills the target before timing, so its memory has already been touched when the first read
  // starts. The range covers indices 0 to kSize of each row.
  for (int32_t r = 1; r <= kSize; ++r) std::copy(files.grid()[r], files.grid()[r] + kSize + 1, grid[r]);
  for (auto _ : state) {
    files.object().ReadGrid(kFiles[form], grid, 0, false, false, 0, false, false, false, false);
    benchmark::DoNotOptimize(grid[kSize][kSize]);
  }
  files.object().free_matrix(grid, 1, kSize, 1, kSize);
  Report(state, form);
}
BENCHMARK(BM_ReadGridIntoGrid)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteGrid(benchmark::State& state) {
  GridFiles& files = GridFiles::Get();
  const int form = static_cast<int>(state.range(0));
  for (auto _ : state) files.Write(form);
  Report(state, form);
}
BENCHMARK(BM_WriteGrid)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes of the same file read in blocks of 1 MB, nothing else: into memory used before (beside
// BM_ReadGridIntoGrid) and into memory allocated for the read (beside BM_ReadGrid).
size_t PlainRead(const char* name, char* buffer, size_t size) {
  FILE* file = std::fopen(name, "rb");
  size_t total = 0;
  size_t read = 0;
  // The request never exceeds the space left. Once the buffer is full it is 0, fread returns 0 and
  // the loop ends, as it does at the end of the file.
  while ((read = std::fread(buffer + total, 1, std::min<size_t>(1 << 20, size - total), file)) > 0)
    total += read;
  std::fclose(file);
  return total;
}

void BM_PlainRead(benchmark::State& state) {
  GridFiles& files = GridFiles::Get();
  const int form = static_cast<int>(state.range(0));
  // Dividing by 1e6 and multiplying back can land just under the whole byte count, and the cast
  // drops the fraction; the extra byte makes up for that. The vector also zeroes its memory, so
  // the pages are in use before timing.
  std::vector<char> buffer(static_cast<size_t>(files.Megabytes(form) * 1e6) + 1);
  for (auto _ : state) {
    const size_t total = PlainRead(kFiles[form], buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer[total / 2]);
  }
  Report(state, form);
}
BENCHMARK(BM_PlainRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReadIntoNewMemory(benchmark::State& state) {
  GridFiles& files = GridFiles::Get();
  const int form = static_cast<int>(state.range(0));
  const size_t size = static_cast<size_t>(files.Megabytes(form) * 1e6) + 1;
  for (auto _ : state) {
    // Allocated inside the timed loop, so the cost of first touching new pages counts, unlike in
    // BM_PlainRead.
    char* buffer = static_cast<char*>(std::malloc(size));
    const size_t total = PlainRead(kFiles[form], buffer, size);
    benchmark::DoNotOptimize(buffer[total / 2]);
    std::free(buffer);
  }
  Report(state, form);
}
BENCHMARK(BM_PlainReadIntoNewMemory)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
