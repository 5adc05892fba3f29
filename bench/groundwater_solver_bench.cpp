// The point iteration of the groundwater model (gwflowclass::SolvePointIteration, red-black sweeps in
// one parallel region) on 1000 x 1000 confined cells of 100 m: transmissivity 1e-2 m2/s, storage
// coefficient 1e-4, sub-steps of 1800 s, heads fixed at 10 m in the western and the eastern column,
// sources of +1e-8 and -1e-8 m/s in alternating blocks of 50 x 50 cells, sor-parameter 1.7,
// maxerror_allowed 1e-6 m. One iteration is one sub-step: sweeps until the largest counted change is
// at most 1e-6 m (at most 50), then the heads become the start heads of the next. Printed: sweeps per
// sub-step and cell updates per second, on 1 and on 4 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <vector>

#include "groundwater/gwflowclass.h"
#include "support/groundwater_basin.h"
#include "support/scratch_dir.h"

namespace {

using groundwater_basin::GroundwaterBasin;
using groundwater_basin::N;
using groundwater_basin::Section;

constexpr int kSize = 1000;

class ConfinedAquifer {
 public:
  ConfinedAquifer() : basin_(kSize, kSize, std::vector<double>(static_cast<size_t>(kSize) * kSize, 1)) {
    basin_.Set("gw_storage_coeff_1", 1e-4);
    double** fixed = basin_.Grid("gw_boundary_fix_h_1");
    double** flux = basin_.Grid("gw_boundary_fix_q_1");
    for (int r = 1; r <= kSize; ++r) {
      fixed[r][1] = fixed[r][kSize] = 10;
      for (int c = 1; c <= kSize; ++c) flux[r][c] = ((r - 1) / 50 + (c - 1) / 50) % 2 == 0 ? 1e-8 : -1e-8;
    }
    Section section;
    section.sor = "1.7";
    section.maxerror = "1e-6";
    if (basin_.Build(section) != 0) return;
    model = basin_.model.get();
    model->interval = 30;  // minutes: sub-steps of 1800 s
    gwflowclass::AquiferLayer& layer = model->layers[1];
    for (int r = 1; r <= kSize; ++r) {
      for (int c = 1; c <= kSize; ++c) {
        layer.transmissivityX.grid[r][c] = c < kSize ? 1e-2 : 0;
        layer.transmissivityY.grid[r][c] = r < kSize ? 1e-2 : 0;
        layer.upperLimit.grid[r][c] = 0;  // confined
        layer.head.grid[r][c] = layer.startHead.grid[r][c] = 10;
      }
    }
  }

  void NextSubStep() {
    gwflowclass::AquiferLayer& layer = model->layers[1];
    for (int r = 1; r <= kSize; ++r) {
      for (int c = 1; c <= kSize; ++c) layer.startHead.grid[r][c] = layer.head.grid[r][c];
    }
  }

  gwflowclass* model = nullptr;

 private:
  ScratchDir dir_{"groundwater_solver_bench"};
  GroundwaterBasin basin_;
};

void BM_GroundwaterSOR(benchmark::State& state) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  auto aquifer = std::make_unique<ConfinedAquifer>();
  if (aquifer->model == nullptr) {
    state.SkipWithError("the groundwater model could not be built");
    return;
  }
  gwflowclass& model = *aquifer->model;
  int64_t sweeps = 0;
  int64_t subSteps = 0;
  model.maxiter = 50;
  for (auto _ : state) {
    model.SolvePointIteration(1);
    sweeps += model.iterationCount;
    ++subSteps;
    state.PauseTiming();
    aquifer->NextSubStep();
    state.ResumeTiming();
  }
  const double cells = static_cast<double>(kSize) * (kSize - 2);
  state.counters["sweeps_per_substep"] = static_cast<double>(sweeps) / static_cast<double>(subSteps);
  state.counters["cell_updates_per_s"] = benchmark::Counter(cells * static_cast<double>(sweeps),
                                                            benchmark::Counter::kIsRate);
  omp_set_num_threads(before);
}

BENCHMARK(BM_GroundwaterSOR)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace
