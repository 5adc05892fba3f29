// The potential evapotranspiration of one step on 1000 x 1000 cells, as the model runs it
// (verdunstungsmodellklasse::CalcPotentialEvapotranspiration: the cell loop with its kernels, then
// the pass of the statistics): cells x steps per second. Run with OMP_NUM_THREADS=1 for the rate
// per thread. Wendling hourly at noon from the sunshine duration (the sun geometry and the
// clear-sky radiation of every cell), Hamon daily, and Penman-Monteith hourly at noon on two
// vegetation layers (global radiation and sunshine duration given).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "gridio/statistics_registry_entry.h"
#include "landsurface/verdunstungsmodellklasse.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

constexpr int32_t kSize = 1000;

// A square basin of one zone with every input grid the module reads.
class Basin {
 public:
  explicit Basin(int32_t method, int32_t interval, int32_t layers = 1)
      : directory_(std::filesystem::temp_directory_path() / ("kalvo_et_bench_" + std::to_string(::getpid()))),
        gridList_(modelobject::kGridListSize),
        extents_(kSize + 1) {
    std::filesystem::create_directories(directory_);
    const std::string control = (directory_ / "bench.ctl").string();
    std::ofstream(control) << "[evapotranspiration]\n1\n"
                           << interval << "\n"
                           << method << "\n"
                           << "0.9 1.0 1.1 1.2 1.25 1.3 1.3 1.25 1.2 1.1 1.0 0.9\n"
                              "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22\n1.0\n"
                              "etp\n0\netp_stat 0\netr\n0\netr_stat 0\nevap\n0\nevap_stat 0\nevar\n0\n"
                              "evar_stat 0\nevs\n0\nevs_stat 0\neip\n0\neip_stat 0\nrgex_stat 0\n"
                              "0.23 0.52 0.25 0\n0.072 -0.808 1.749 -0.239\n0.62 0.08\n1500\n"
                              "5 5 6 6 7 7 7 7 6 6 5 5\n0.6 0.2\ncloud 0\n\n";
    std::vector<std::pair<std::string, double>> grids = {{"zone_grid", 1},
                                                         {"[elevation_model]", -1},
                                                         {"temperature", -2},
                                                         {"albedo", 0.2},
                                                         {"sunshine_duration", 0.3}};
    for (int32_t k = 1; k <= layers; ++k) {
      const std::string l = std::to_string(k);
      grids.insert(grids.end(), {{"landuse" + l, 1},
                                 {"leaf_area_index" + l, 3.0 / k},
                                 {"root_depth" + l, 0.5},
                                 {"vegetation_coverage_degree" + l, 0.8},
                                 {"SurfaceCanopyResistance" + l, 60},
                                 {"SurfaceIntercepResistance" + l, 20},
                                 {"RoughnessLength" + l, 0.5 / k}});
    }
    if (method == 1) {
      grids.insert(grids.end(), {{"wind_speed", 2.5},
                                 {"air_humidity", 0.6},
                                 {"global_radiation", 600},
                                 {"SurfaceEvaporationResistance", 150}});
    }
    if (layers > 1) {
      grids.push_back({"landuse", 1});
      multilayer_.resize(2);
      multilayer_[0].code = 1;
      multilayer_[1].layer_count = layers;
      context_.multilayerLanduseTable = multilayer_.data();
    }
    for (size_t k = 0; k < grids.size(); ++k) {
      double** grid = memory_.matrix(1, kSize, 1, kSize, kSize);
      const double value = grids[k].second;
      for (int32_t r = 1; r <= kSize; ++r) {
        for (int32_t c = 1; c <= kSize; ++c) {
          grid[r][c] = value == -1 ? 400 + 0.3 * r + 0.2 * c : (value == -2 ? 12 + 0.001 * c : value);
        }
      }
      grids_.push_back(grid);
      gridList_[k + 1].grid = grid;
      gridList_[k + 1].identifier = grids[k].first;
      gridList_[k + 1].fileName = grids[k].first;
    }
    for (int32_t r = 1; r <= kSize; ++r) extents_[r] = {1, kSize};
    zones_[0] = {0, 0, 1, 1, 0};
    zones_[1] = {0, 0, 1, 1, 0};
    context_.preprocessedName = control;
    context_.settings.latitude = 47.4;
    context_.settings.longitude = 8.6;
    context_.settings.referenceMeridian = 15;
    context_.domain.gridList = gridList_.data();
    context_.domain.zones.zoneLookup = lookup_;
    context_.domain.zones.zoneTable = zones_;
    context_.domain.zones.zoneCount = 1;
    context_.domain.zones.highestZoneCode = 1;
    context_.domain.rowExtents = extents_.data();
    context_.domain.ncols = kSize;
    context_.domain.nrows = kSize;
    context_.domain.firstRow = 1;
    context_.domain.lastRow = kSize;
    context_.modelTime[9] = 2021;
    diag_ = std::make_unique<DiagStream>(console_, (directory_ / "diag.xml").string(), 0);
    int32_t result = 0;
    model = std::make_unique<verdunstungsmodellklasse>(result, diag_.get(), "evapotranspiration", context_,
                                                       registry_, 10);
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
    for (double** grid : grids_) memory_.free_matrix(grid, 1, kSize, 1, kSize);
    diag_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::unique_ptr<verdunstungsmodellklasse> model;

 private:
  std::filesystem::path directory_;
  memory_handling memory_;
  std::vector<grid_list_entry> gridList_;
  std::vector<double**> grids_;
  std::vector<row_extent_entry> extents_;
  zone_table_entry zones_[2];
  std::vector<multilayer_landuse_entry> multilayer_;
  int32_t lookup_[2] = {0, 1};
  RunContext context_;
  std::ostringstream console_;
  std::unique_ptr<DiagStream> diag_;
  statistics_registry_entry registry_[10] = {};
};

void BM_EvapotranspirationStep(benchmark::State& state) {
  const int32_t method = static_cast<int32_t>(state.range(0));
  const int32_t interval = static_cast<int32_t>(state.range(1));
  Basin basin(method, interval, static_cast<int32_t>(state.range(2)));
  for (auto _ : state) {
    basin.model->CalcPotentialEvapotranspiration(0, 11, 21, 6, 2021);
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
