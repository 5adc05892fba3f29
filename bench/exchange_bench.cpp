// Exchange between processes on a 2000 x 2000 grid: one halo exchange and one gather to process 0,
// beside one pass over the cells of each process and one over the whole grid. Run under the MPI
// launcher on 2 processes or more, e.g. mpirun -np 4 kalvo_exchange_bench (on one process nothing
// moves, and it refuses to run); times are the slowest process's, per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "parallel/communicator.h"
#include "support/basin_process.h"
#include "support/synthetic_basin.h"

namespace {

constexpr int32_t kSide = 2000;
constexpr int kIterations = 20;

const parallel::Communicator& World() {
  return parallel::Communicator::World();
}

int Rank() {
  return World().Rank();
}

int Size() {
  return World().Size();
}

// The grid divided over the processes of the run, made once.
struct Domain {
  Domain()
      : basin(
            kSide, kSide, Size(), [](int32_t, int32_t) { return true; }, Rank()),
        process(basin, Rank(), nullptr) {
    grid = process.NewGrid(0);
    process.ForOwnCells([&](int32_t r, int32_t c) { grid[r][c] = r + 0.001 * c; });
    index = process.Add("bench_grid", grid);
  }
  SyntheticBasin basin;
  BasinProcess process;
  double** grid = nullptr;
  int32_t index = 0;
};

Domain& TheDomain() {
  static Domain domain;
  return domain;
}

// Times body on every process and reports the slowest, so that all processes agree.
template <typename Body>
void TimeCollective(benchmark::State& state, Body&& body) {
  for (auto _ : state) {
    World().Barrier();
    const double start = World().Seconds();
    body();
    state.SetIterationTime(World().MaximumOverAll(World().Seconds() - start));
  }
  state.counters["processes"] = Size();
  state.counters["cells_per_s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HaloExchange(benchmark::State& state) {
  Domain& domain = TheDomain();
  TimeCollective(state, [&] { domain.process.object.ExchangeHalo(domain.index); });
  int64_t haloCells = 0;
  for (const exchange_list_entry& e : domain.process.part.receives) haloCells += e.count;
  state.counters["halo_cells"] = static_cast<double>(haloCells);
}
BENCHMARK(BM_HaloExchange)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GatherGrid(benchmark::State& state) {
  Domain& domain = TheDomain();
  TimeCollective(state, [&] { domain.process.object.MPIGatherGrid(domain.index); });
  const double gathered =
      static_cast<double>(kSide) * kSide - static_cast<double>(domain.basin.processes[0].cells);
  state.counters["MB_per_s"] =
      benchmark::Counter(gathered * 8 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GatherGrid)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

// One pass of a simple per-cell update: over each process's own cells (Arg 0), or over the whole
// grid on every process (Arg 1), as the cell loops of the model run them.
void BM_CellPass(benchmark::State& state) {
  Domain& domain = TheDomain();
  const bool whole = state.range(0) == 1;
  const SyntheticBasin::Process& part = domain.process.part;
  const int32_t first = whole ? 1 : part.firstRow;
  const int32_t last = whole ? kSide : part.lastRow;
  std::unique_ptr<double[]> storage(new double[static_cast<size_t>(kSide + 1) * (kSide + 1)]());
  double* values = storage.get();
  TimeCollective(state, [&] {
#pragma omp parallel for schedule(runtime)
    for (int32_t r = first; r <= last; ++r) {
      double* row = values + static_cast<size_t>(r) * (kSide + 1);
      const int32_t c0 = whole ? 1 : part.extents[r].firstCol;
      const int32_t c1 = whole ? kSide : part.extents[r].lastCol;
      for (int32_t c = c0; c <= c1; ++c) {
        if (!whole && domain.process.object.mpiRegions[r][c] != domain.process.object.rank) continue;
        row[c] = 0.99 * row[c] + std::sqrt(static_cast<double>(c)) * 0.01;
      }
    }
    benchmark::DoNotOptimize(values[kSide]);
  });
}
BENCHMARK(BM_CellPass)
    ->ArgName("whole_grid")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Processes other than 0 run every benchmark in step with process 0 but report nothing.
class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  parallel::StartProcesses(argc, argv);
  if (Size() < 2) {
    std::fprintf(stderr, "kalvo_exchange_bench: run it on 2 processes or more (mpirun -np 2 ...)\n");
    parallel::EndProcesses();
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (Rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  benchmark::Shutdown();
  parallel::EndProcesses();
  return 0;
}
