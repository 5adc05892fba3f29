// One computed step of the radiation correction on 1000 x 1000 cells, as the model runs it
// (expokorrklasse::CalcRadiationCorrection: four sub-intervals, each with the shadow tracing over the
// whole elevation model and the cell loop of the factor, then the factor and the corrected
// temperature): cells x steps per second. Run with OMP_NUM_THREADS=1 for the time of one thread.
// A daily step in June (the sun up in every sub-interval, the tracing in each) over a relief of
// hills and valleys.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "gridio/statistics_registry_entry.h"
#include "meteo/expokorrklasse.h"

namespace {

constexpr int32_t kSize = 1000;

class Basin {
 public:
  explicit Basin(int32_t method, int32_t subIntervals)
      : directory_(std::filesystem::temp_directory_path() / ("kalvo_rc_bench_" + std::to_string(::getpid()))),
        gridList_(modelobject::kGridListSize),
        extents_(kSize + 1) {
    std::filesystem::create_directories(directory_);
    const std::string control = (directory_ / "bench.ctl").string();
    std::ofstream(control) << "[radiation_correction]\n1\n1440\n"
                           << method << "\ntkorr\n0\n1.0\nexkorr\n0\nshadow\n0\n1\n"
                           << subIntervals << "\n\n";
    const char* names[] = {"zone_grid", "[elevation_model]", "temperature", "slope_angle", "slope_aspect",
                           "sunshine_duration"};
    for (int32_t k = 0; k < 6; ++k) {
      double** grid = memory_.matrix(1, kSize, 1, kSize, kSize);
      for (int32_t r = 1; r <= kSize; ++r) {
        for (int32_t c = 1; c <= kSize; ++c) {
          double value = 1;
          if (k == 1) value = 800 + 300 * std::sin(r / 37.0) * std::cos(c / 53.0) + 0.2 * r;
          if (k == 2) value = 12 + 0.001 * c;
          if (k == 3) value = 5 + 25 * std::fabs(std::sin(r / 37.0));
          if (k == 4) value = std::fmod(7.0 * r + 3.0 * c, 360.0);
          if (k == 5) value = 0.6;
          grid[r][c] = value;
        }
      }
      grids_.push_back(grid);
      gridList_[k + 1].grid = grid;
      gridList_[k + 1].identifier = names[k];
      gridList_[k + 1].fileName = names[k];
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
    context_.domain.cellsize = 100;
    context_.domain.firstRow = 1;
    context_.domain.lastRow = kSize;
    context_.domain.minToIntEnd = 1440;
    context_.modelTime[9] = 2021;
    diag_ = std::make_unique<DiagStream>(console_, (directory_ / "diag.xml").string(), 0);
    int32_t result = 0;
    model = std::make_unique<expokorrklasse>(result, diag_.get(), "radiation_correction", context_, registry_, 10);
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
    for (double** grid : grids_) memory_.free_matrix(grid, 1, kSize, 1, kSize);
    diag_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::unique_ptr<expokorrklasse> model;

 private:
  std::filesystem::path directory_;
  memory_handling memory_;
  std::vector<grid_list_entry> gridList_;
  std::vector<double**> grids_;
  std::vector<row_extent_entry> extents_;
  zone_table_entry zones_[2];
  int32_t lookup_[2] = {0, 1};
  RunContext context_;
  std::ostringstream console_;
  std::unique_ptr<DiagStream> diag_;
  statistics_registry_entry registry_[10] = {};
};

void BM_RadiationCorrectionStep(benchmark::State& state) {
  Basin basin(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  for (auto _ : state) {
    basin.model->CalcRadiationCorrection(0, 0, 21, 6, 2021);
    benchmark::DoNotOptimize(basin.model->factor[kSize][kSize]);
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
// Method 2 (shadows and temperature) with M = 4; method 4 (slope and aspect only) with M = 4.
BENCHMARK(BM_RadiationCorrectionStep)->Args({2, 4})->Args({4, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
