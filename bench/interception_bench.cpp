// The interception of one step on 1000 x 1000 cells with two vegetation layers, as the model runs it
// (interzeptionsmodellklasse::CalcInterception: the row loop over the cell kernels with the three
// statistics of every layer): cells x steps per second. Run with OMP_NUM_THREADS=1 for the rate per
// thread. Rain of 0 to 4 mm varying over the cells, so that storages fill, spill and dry out. Methods
// 22 and 32 run the snow in the canopy first (a third of the cells open), at -6 to 2 degrees, 32 with
// the canopy energy balance on snow in half of the cells.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_basin.h"
#include "landsurface/interzeptionsmodellklasse.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

constexpr int32_t kSize = BenchBasin::kSize;

std::string Section(int32_t method) {
  std::ostringstream text;
  text << "[interception_model]\n1\n1440\n"
       << method << "\ntf\n0\ntf_stat 0\nei\n0\nei_stat 0\nsi\n0\nsi_stat 0\n0.2\n0\n";
  const auto grids = [&](int32_t first, int32_t last) {
    for (int32_t k = first; k <= last; ++k) text << "sc" << k << "\n0\nsc" << k << "_stat 0\n";
  };
  if (method > 20) {
    grids(1, 10);
    text << "6\n0.2\n1\n";  // minimum leaf area index and roughness length, LAI scaling factor
  }
  if (method > 30) grids(11, 14);
  text << "\n";
  return text.str();
}

// The basin with two layers and every grid the module reads.
class Basin : public BenchBasin {
 public:
  explicit Basin(int32_t method) : BenchBasin("interception", Section(method)), multilayer_(2) {
    landuse_.emplace_back(2);
    for (int32_t k = 1; k <= 2; ++k) {
      landuse_.emplace_back(k);
      landuse_table_entry::ReadNewFormat(
          landuse_.back(), diag(),
          std::to_string(k) +
              " use { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 100 "
              "200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep = 0 0; " +
              (k == 1 ? "IntercepCap = 0.35;" : "") + " }\n",
          "VariableDayCount");
    }
    multilayer_[0].code = 1;
    multilayer_[1].layer_count = 2;
    Add("zone_grid", [](int32_t, int32_t) { return 1.0; });
    Add("[elevation_model]", [](int32_t r, int32_t c) { return 400 + 0.3 * r + 0.2 * c; });
    Add("precipitation", [](int32_t r, int32_t c) { return ((r * 7 + c * 3) % 41) * 0.1; });
    for (int32_t l = 1; l <= 2; ++l) {
      const std::string layer = std::to_string(l);
      Add("landuse" + layer, [l](int32_t, int32_t) { return static_cast<double>(l); });
      Add("leaf_area_index" + layer, [l](int32_t, int32_t c) { return 5.0 - l - (c % 3) * 0.5; });
      Add("vegetation_coverage_degree" + layer, [l](int32_t, int32_t) { return l == 1 ? 0.8 : 0.6; });
      for (const char* name : {"RoughnessLength", "SurfaceCanopyResistance", "SurfaceIntercepResistance"}) {
        Add(name + layer, [](int32_t, int32_t) { return 0.3; });
      }
    }
    for (int32_t l = 0; l <= 2; ++l) {
      const std::string layer = std::to_string(l);
      Add("pot_transpiration" + layer, [](int32_t r, int32_t) { return 1.0 + (r % 5) * 0.2; });
      Add("potential_InterceptionEvap" + layer, [](int32_t r, int32_t) { return 0.5 + (r % 3) * 0.2; });
      Add("real_transpiration" + layer, [](int32_t, int32_t) { return 0.0; });
    }
    if (method > 20) {
      Add("temperature", [](int32_t r, int32_t c) { return -6.0 + (r * 3 + c) % 9; });
      Add("air_humidity", [](int32_t, int32_t) { return 0.8; });
      Add("AspectCorrectedGlobalRadiation", [](int32_t, int32_t c) { return 150.0 + c % 100; });
      Add("wind_speed", [](int32_t, int32_t) { return 2.0; });
      Add("cloudiness", [](int32_t, int32_t) { return 0.5; });
      Add("albedo", [](int32_t, int32_t) { return 0.7; });
      Add("snow_storage_total", [](int32_t r, int32_t c) { return (r + c) % 2 == 0 ? 10.0 : 0.0; });
      Add("surftemp", [](int32_t, int32_t) { return 270.0; });
    }
    context().landuseTable = landuse_.data();
    context().multilayerLanduseTable = multilayer_.data();
    int32_t result = 0;
    model = std::make_unique<interzeptionsmodellklasse>(result, diag(), "interception_model", context(),
                                                        registry(), 20);
    model->SetRainSnowThreshold(0.5, 1);
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
  }

  std::unique_ptr<interzeptionsmodellklasse> model;

 private:
  std::vector<landuse_table_entry> landuse_;
  std::vector<multilayer_landuse_entry> multilayer_;
};

void BM_InterceptionStepTwoLayers(benchmark::State& state) {
  Basin basin(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    basin.model->CalcInterception(ModelDate{2021, 6, 21, 0, 0});
    benchmark::DoNotOptimize(basin.model->throughfall[0][kSize][kSize]);
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
// Evaporation limited by the potential transpiration (11) and by the interception potential (12);
// below the snow in the canopy (22) and its energy balance (32).
BENCHMARK(BM_InterceptionStepTwoLayers)
    ->Arg(11)
    ->Arg(12)
    ->Arg(22)
    ->Arg(32)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
