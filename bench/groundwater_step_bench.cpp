// The groundwater sub-step (gwflowclass::SolveGroundwater: leakage, start heads from the soil's table,
// transmissivities, the point iteration of both layers, oscillations, flows, the drainage of layer 1
// and the balances) on 1000 x 1000 cells of 100 m: layer 1 unconfined (storage coefficient 0.1) from
// the soil's table 2 m below the surface, over the solver bench's confined layer (k 1e-3 m/s over
// 10 m, storage coefficient 1e-4, heads fixed in the western and the eastern column, sources of +1e-8
// and -1e-8 m/s in alternating blocks of 50 x 50 cells), leakage coefficient 1e-6 1/s, sor-parameter
// 1.7, maxerror_allowed 1e-6 m, at most 50 sweeps, sub-steps of 1800 s. Printed: sub-steps and cells
// per second on 1 and on 4 threads, the CPU seconds of the process per sub-step (on a shared machine
// the figure to compare with the cpu_s_1thread of a soil sub-step of bench/soil_step_bench, per
// sub-step) and the sweeps of layer 2 in the last sub-step.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "groundwater/gwflowclass.h"
#include "support/groundwater_basin.h"
#include "support/scratch_dir.h"

namespace {

using groundwater_basin::GroundwaterBasin;
using groundwater_basin::Section;

constexpr int kSize = 1000;

class TwoLayerAquifer {
 public:
  TwoLayerAquifer() : basin_(kSize, kSize, std::vector<double>(static_cast<size_t>(kSize) * kSize, 1), 2) {
    basin_.Set("gw_storage_coeff_2", 1e-4);
    basin_.Set("gw_k_x_2", 1e-3);
    basin_.Set("gw_k_y_2", 1e-3);
    double** fixed = basin_.Grid("gw_boundary_fix_h_2");
    double** flux = basin_.Grid("gw_boundary_fix_q_2");
    for (int r = 1; r <= kSize; ++r) {
      fixed[r][1] = fixed[r][kSize] = 505;
      for (int c = 1; c <= kSize; ++c) flux[r][c] = ((r - 1) / 50 + (c - 1) / 50) % 2 == 0 ? 1e-8 : -1e-8;
    }
    Section section;
    section.layers = 2;
    section.sor = "1.7";
    section.maxerror = "1e-6";
    if (basin_.Build(section) != 0) return;
    model = basin_.model.get();
    model->interval = 30;  // minutes: sub-steps of 1800 s
    model->SetSubSteps(1);
    model->infoInterval = 0;  // no report line
    gwflowclass::AquiferLayer& layer = model->layers[2];
    for (int r = 1; r <= kSize; ++r) {
      for (int c = 1; c <= kSize; ++c) layer.head.grid[r][c] = layer.startHead.grid[r][c] = 505;  // confined
    }
  }

  gwflowclass* model = nullptr;

 private:
  ScratchDir dir_{"groundwater_step_bench"};
  GroundwaterBasin basin_;
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_GroundwaterStep(benchmark::State& state) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  auto aquifer = std::make_unique<TwoLayerAquifer>();
  if (aquifer->model == nullptr) {
    state.SkipWithError("the groundwater model could not be built");
    return;
  }
  gwflowclass& model = *aquifer->model;
  int64_t subSteps = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    model.SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
    cpu += ProcessCpuSeconds() - cpu0;
    ++subSteps;
  }
  state.counters["cpu_s_per_substep"] = cpu / static_cast<double>(subSteps);
  state.counters["sweeps_layer_2"] = model.iterationCount;
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(kSize) * kSize * static_cast<double>(subSteps),
                                                     benchmark::Counter::kIsRate);
  omp_set_num_threads(before);
}

BENCHMARK(BM_GroundwaterStep)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
