// The potential evapotranspiration of one step on 1000 x 1000 cells, as the model runs it
// (verdunstungsmodellklasse::CalcPotentialEvapotranspiration: the cell loop with its kernels, then
// the pass of the statistics): cells x steps per second. Run with OMP_NUM_THREADS=1 for the rate
// per thread. Wendling hourly at noon from the sunshine duration (the sun geometry and the
// clear-sky radiation of every cell), Hamon daily, and Penman-Monteith hourly at noon on two
// vegetation layers (global radiation and sunshine duration given).
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_basin.h"
#include "landsurface/verdunstungsmodellklasse.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

constexpr int32_t kSize = BenchBasin::kSize;

std::string Section(int32_t method, int32_t interval) {
  std::ostringstream text;
  text << "[evapotranspiration]\n1\n"
       << interval << "\n"
       << method << "\n"
       << "0.9 1.0 1.1 1.2 1.25 1.3 1.3 1.25 1.2 1.1 1.0 0.9\n"
          "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22\n1.0\n"
          "etp\n0\netp_stat 0\netr\n0\netr_stat 0\nevap\n0\nevap_stat 0\nevar\n0\n"
          "evar_stat 0\nevs\n0\nevs_stat 0\neip\n0\neip_stat 0\nrgex_stat 0\n"
          "0.23 0.52 0.25 0\n0.072 -0.808 1.749 -0.239\n0.62 0.08\n1500\n"
          "5 5 6 6 7 7 7 7 6 6 5 5\n0.6 0.2\ncloud 0\n\n";
  return text.str();
}

// The basin with every input grid the module reads.
class Basin : public BenchBasin {
 public:
  explicit Basin(int32_t method, int32_t interval, int32_t layers = 1)
      : BenchBasin("et", Section(method, interval)) {
    Add("zone_grid", 1.0);
    Add("[elevation_model]", [](int32_t r, int32_t c) { return 400 + 0.3 * r + 0.2 * c; });
    Add("temperature", [](int32_t, int32_t c) { return 12 + 0.001 * c; });
    Add("albedo", 0.2);
    Add("sunshine_duration", 0.3);
    for (int32_t k = 1; k <= layers; ++k) {
      const std::string l = std::to_string(k);
      Add("landuse" + l, 1.0);
      Add("leaf_area_index" + l, 3.0 / k);
      Add("root_depth" + l, 0.5);
      Add("vegetation_coverage_degree" + l, 0.8);
      Add("SurfaceCanopyResistance" + l, 60.0);
      Add("SurfaceIntercepResistance" + l, 20.0);
      Add("RoughnessLength" + l, 0.5 / k);
    }
    if (method == 1) {
      Add("wind_speed", 2.5);
      Add("air_humidity", 0.6);
      Add("global_radiation", 600.0);
      Add("SurfaceEvaporationResistance", 150.0);
    }
    if (layers > 1) {
      Add("landuse", 1.0);
      multilayer_.resize(2);
      multilayer_[0].code = 1;
      multilayer_[1].layer_count = layers;
      context().multilayerLanduseTable = multilayer_.data();
    }
    context().settings.latitude = 47.4;
    context().settings.longitude = 8.6;
    context().settings.referenceMeridian = 15;
    int32_t result = 0;
    model = std::make_unique<verdunstungsmodellklasse>(result, diag(), "evapotranspiration", context(),
                                                       registry(), 10);
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
  }

  std::unique_ptr<verdunstungsmodellklasse> model;

 private:
  std::vector<multilayer_landuse_entry> multilayer_;
};

void BM_EvapotranspirationStep(benchmark::State& state) {
  const int32_t method = static_cast<int32_t>(state.range(0));
  const int32_t interval = static_cast<int32_t>(state.range(1));
  Basin basin(method, interval, static_cast<int32_t>(state.range(2)));
  for (auto _ : state) {
    basin.model->CalcPotentialEvapotranspiration(ModelDate{2021, 6, 21, 11, 0});
    benchmark::DoNotOptimize(basin.model->potentialTranspiration[0][kSize][kSize]);
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
// Wendling hourly at noon; Hamon daily; Penman-Monteith hourly at noon on two layers.
BENCHMARK(BM_EvapotranspirationStep)
    ->Args({3, 60, 1})
    ->Args({2, 1440, 1})
    ->Args({1, 60, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
