// The snow model's two operations of one step on 1000 x 1000 cells, as the time loop runs them
// (schneemodellklasse::SnowTimeStep: the cell loop; schneemodellklasse::GlacierAndSlideStep: the
// statistics and the grid output): cells x steps per second. Run with OMP_NUM_THREADS=1 for the rate
// per thread. Degree-day method 1 and the energy balance of method 5, hourly steps, temperatures of
// -4 to 4 degrees and 0 to 2 mm of precipitation varying over the cells, so that snow falls, melts
// and rains through.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench_basin.h"
#include "snow/schneemodellklasse.h"
#include "tables/landuse_table_entry.h"

namespace {

constexpr int32_t kSize = BenchBasin::kSize;

std::string Section(int32_t method) {
  std::string text = "[snow_model]\n1\n60\n" + std::to_string(method) +
                     "\n1.0\n0.5\n0.0\n0.1\n0.05\n3 3 3 3 3 3 3 3 3 3 3 3\n0.5\n2\n0.01\n0.5\n2.5\n0.5\n0.9\n";
  const char* names[] = {"rain", "snow", "days", "age"};
  for (const char* name : names) text += std::string(name) + "\n0\n" + name + "_stat 2001\n";
  text += "albedo_stat 2001\noutflow\n0\noutflow_stat 2001\nmelt\n0\nmelt_stat 2001\n";
  text += "solid\n0\nliquid\n0\nstorage_stat 2001\ntotal\n0\n0\n";
  if (method > 4) {
    text += "snowtemp\n0\nsnowtemp_stat 2001\nsurftemp\n0\nsurftemp_stat 2001\n";
    text += "input\n0\ninput_stat 0\nmobile\n0\nmobile_stat 0\ndeposition\n0\ndeposition_stat 0\n";
    text += "55\n2.0\n30\n0.01\n1.0\n1.0\n1.0\n";
  }
  return text + "\n";
}

// The basin with every grid the module reads; the module runs in the basin's directory.
class Basin : public BenchBasin {
 public:
  explicit Basin(int32_t method) : BenchBasin("snow", Section(method)) {
    landuse_.emplace_back(1);
    landuse_.emplace_back(1);
    landuse_table_entry::ReadNewFormat(
        landuse_.back(), diag(),
        "1 use { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 100 200; "
        "Albedo = 0.2 0.25; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep = 0 0; }\n",
        "VariableDayCount");
    Add("zone_grid", [](int32_t, int32_t) { return 1.0; });
    Add("[elevation_model]", [](int32_t r, int32_t c) { return 400 + 0.3 * r + 0.2 * c; });
    Add("zonegrid_soilmodel", [](int32_t, int32_t) { return 1.0; });
    Add("albedo", [](int32_t, int32_t) { return 0.2; });
    Add("landuse1", [](int32_t, int32_t) { return 1.0; });
    Add("precipitation", [](int32_t r, int32_t c) { return ((r * 7 + c * 3) % 21) * 0.1; });
    Add("temperature", [](int32_t r, int32_t c) { return ((r * 5 + c * 11) % 81) * 0.1 - 4; });
    Add("wind_speed", [](int32_t, int32_t c) { return 1 + (c % 4); });
    Add("air_humidity", [](int32_t r, int32_t) { return 0.6 + (r % 4) * 0.1; });
    Add("AspectCorrectedGlobalRadiation", [](int32_t r, int32_t c) { return 100 + (r + c) % 300; });
    Add("cloudiness", [](int32_t, int32_t c) { return (c % 10) * 0.1; });
    context().landuseTable = landuse_.data();
    int32_t result = 0;
    std::filesystem::current_path(directory());
    model = std::make_unique<schneemodellklasse>(result, diag(), "snow_model", context(), registry(), 20);
    model->BindSnowInputGrids();
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
  }

  std::unique_ptr<schneemodellklasse> model;

 private:
  std::vector<landuse_table_entry> landuse_;
};

void BM_SnowStep(benchmark::State& state) {
  Basin basin(static_cast<int32_t>(state.range(0)));
  int64_t hour = 0;
  for (auto _ : state) {
    basin.model->SnowTimeStep(ModelDate{2021, 2, 15, hour, 0});
    benchmark::DoNotOptimize(basin.model->totalStorage.grid[kSize][kSize]);
    hour = (hour + 1) % 24;
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SnowGlacierAndSlideStep(benchmark::State& state) {
  Basin basin(static_cast<int32_t>(state.range(0)));
  int64_t hour = 0;
  for (auto _ : state) {
    state.PauseTiming();
    basin.model->SnowTimeStep(ModelDate{2021, 2, 15, hour, 0});
    state.ResumeTiming();
    basin.model->GlacierAndSlideStep(ModelDate{2021, 2, 15, hour, 0});
    hour = (hour + 1) % 24;
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}

// Degree-day factors (1) and the energy balance (5).
BENCHMARK(BM_SnowStep)->Arg(1)->Arg(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnowGlacierAndSlideStep)->Arg(1)->Arg(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
