// One computed step of the radiation correction on 1000 x 1000 cells, as the model runs it
// (expokorrklasse::CalcRadiationCorrection: four sub-intervals, each with the shadow tracing over the
// whole elevation model and the cell loop of the factor, then the factor and the corrected
// temperature): cells x steps per second. Run with OMP_NUM_THREADS=1 for the time of one thread.
// A daily step in June (the sun up in every sub-interval, the tracing in each) over a relief of
// hills and valleys.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include "bench_basin.h"
#include "meteo/expokorrklasse.h"

namespace {

constexpr int32_t kSize = BenchBasin::kSize;

std::string Section(int32_t method, int32_t subIntervals) {
  std::ostringstream text;
  text << "[radiation_correction]\n1\n1440\n"
       << method << "\ntkorr\n0\n1.0\nexkorr\n0\nshadow\n0\n1\n"
       << subIntervals << "\n\n";
  return text.str();
}

// The basin with a relief of hills and valleys and every grid the module reads.
class Basin : public BenchBasin {
 public:
  explicit Basin(int32_t method, int32_t subIntervals) : BenchBasin("rc", Section(method, subIntervals)) {
    Add("zone_grid", 1.0);
    Add("[elevation_model]",
        [](int32_t r, int32_t c) { return 800 + 300 * std::sin(r / 37.0) * std::cos(c / 53.0) + 0.2 * r; });
    Add("temperature", [](int32_t, int32_t c) { return 12 + 0.001 * c; });
    Add("slope_angle", [](int32_t r, int32_t) { return 5 + 25 * std::fabs(std::sin(r / 37.0)); });
    Add("slope_aspect", [](int32_t r, int32_t c) { return std::fmod(7.0 * r + 3.0 * c, 360.0); });
    Add("sunshine_duration", 0.6);
    context().settings.latitude = 47.4;
    context().settings.longitude = 8.6;
    context().settings.referenceMeridian = 15;
    context().domain.cellsize = 100;
    context().domain.minToIntEnd = 1440;
    int32_t result = 0;
    model = std::make_unique<expokorrklasse>(result, diag(), "radiation_correction", context(), registry(), 10);
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
  }

  std::unique_ptr<expokorrklasse> model;
};

void BM_RadiationCorrectionStep(benchmark::State& state) {
  Basin basin(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    basin.model->CalcRadiationCorrection(ModelDate{2021, 6, 21, 0, 0});
    benchmark::DoNotOptimize(basin.model->factor[kSize][kSize]);
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
// Method 2 (shadows and temperature) with M = 4; method 4 (slope and aspect only) with M = 4.
BENCHMARK(BM_RadiationCorrectionStep)->Args({2, 4})->Args({4, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
