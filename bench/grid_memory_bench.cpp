// Cell loop over a grid of realistic size: cells x steps per second of a simple per-cell update
// under OpenMP, on grids made by memory_handling.
#include <benchmark/benchmark.h>

#include "framework/memory_handling.h"

namespace {

// Times grids of doubles from memory_handling in two ways: a parallel update of every cell that
// also reads a second grid, and the bare making and freeing of one grid. Rows and columns count
// from 1, and a grid is freed with the bounds it was made with. The update benchmark makes its
// grids before the timed loop, so allocation stays out of its rate.
void BM_GridCellLoop(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const int64_t cols = state.range(0);
  memory_handling memory;
  double** storage = memory.matrix(1, rows, 1, cols);
  double** recharge = memory.matrix(1, rows, 1, cols);
  for (auto _ : state) {
#pragma omp parallel for schedule(runtime)
    for (int64_t r = 1; r <= rows; ++r) {
      double* s = storage[r];
      const double* q = recharge[r];
      // The factor 0.99 keeps the values bounded over any number of iterations: for a constant q
      // they tend to 100 * q + 10.
      for (int64_t c = 1; c <= cols; ++c) s[c] = 0.99 * s[c] + q[c] + 0.1;
    }
    benchmark::DoNotOptimize(storage[rows][cols]);
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(rows * cols), benchmark::Counter::kIsIterationInvariantRate);
  memory.free_matrix(storage, 1, rows, 1, cols);
  memory.free_matrix(recharge, 1, rows, 1, cols);
}
BENCHMARK(BM_GridCellLoop)->Arg(100)->Arg(1000)->Arg(3163)->UseRealTime();

void BM_GridAllocation(benchmark::State& state) {
  const int64_t n = state.range(0);
  memory_handling memory;
  for (auto _ : state) {
    double** grid = memory.matrix(1, n, 1, n);
    benchmark::DoNotOptimize(grid);
    memory.free_matrix(grid, 1, n, 1, n);
  }
  // Counts n + 1 columns of 8 bytes per row: 8.008 MB for n = 1000.
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(n * (n + 1) * 8) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GridAllocation)->Arg(1000)->Arg(3163);

}  // namespace
