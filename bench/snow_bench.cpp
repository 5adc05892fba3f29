// The snow model's two operations of one step on 1000 x 1000 cells, as the time loop runs them
// (schneemodellklasse::SnowTimeStep: the cell loop; schneemodellklasse::GlacierAndSlideStep: the
// statistics and the grid output): cells x steps per second. Run with OMP_NUM_THREADS=1 for the rate
// per thread. Degree-day method 1 and the energy balance of method 5, hourly steps, temperatures of
// -4 to 4 degrees and 0 to 2 mm of precipitation varying over the cells, so that snow falls, melts
// and rains through. The dynamic glaciers: one annual update of 50 glaciers against the ordinary step
// of the same basin.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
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

// "[ice_firn]" of the dynamic glaciers (method 11): the evaluation date 30 September, the
// volume-area scaling 28.5 km²·m and 1.36, ten elevation bands, new glacier cells above 2000 mm.
std::string IceFirnSection() {
  return "[ice_firn]\n11\n7\n5\n4\n2\n0.0008\n0.0008\n0.0005\n0.0005\n24\n48\n12\n0.1\n0.2\n0.3\n"
         "firn\n0\nqfirn.stat 0\nice\n0\nqice.stat 0\nqglac 0\nqsnowglac.stat 0\n0\n3 2800 0.5\n30 9\n"
         "28.5 1.36 10 2\nfirnstack\n0\nfirn.stat 0\ngmb\n0\noldgmb\n0\ngmb1.stat 0\ngmb2.stat 0\n1.5\n"
         "nonglac.stat 0\nsolidglac\n0\nliquidglac\n0\ntotalglac\n0\nmeltglac\n0\nsurftempglac\n0\n"
         "snowtempglac\n0\nevapglac\n0\n2000 0.5\n";
}

// The 50 glaciers: a 5 x 10 lattice of blocks of 200 x 100 cells, each holding a glacier of 40 x 40
// cells (fraction 1, its outer ring 0.5) whose corner moves from block to block. Cells without a
// glacier hold nodata in both grids.
constexpr int32_t kGlacierSide = 40;

int32_t GlacierAt(int32_t r, int32_t c) {
  const int32_t blockRow = (r - 1) / 200;
  const int32_t blockCol = (c - 1) / 100;
  const int32_t code = blockRow * 10 + blockCol + 1;
  const int32_t top = blockRow * 200 + 20 + (code * 37) % 120;
  const int32_t left = blockCol * 100 + 10 + (code * 13) % 40;
  if (r < top || r >= top + kGlacierSide || c < left || c >= left + kGlacierSide) return 0;
  return code;
}

double GlacierFraction(int32_t r, int32_t c) {
  if (GlacierAt(r, c) == 0) return -9999;
  const bool ring = GlacierAt(r - 1, c) == 0 || GlacierAt(r + 1, c) == 0 || GlacierAt(r, c - 1) == 0 ||
                    GlacierAt(r, c + 1) == 0;
  return ring ? 0.5 : 1.0;
}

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
  explicit Basin(int32_t method, bool glaciers = false)
      : BenchBasin(glaciers ? "snow_glacier" : "snow", Section(method) + (glaciers ? IceFirnSection() : "")) {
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
    if (glaciers) {
      Add("GlacierizedCells", GlacierFraction);
      Add("GlacierCodes", [](int32_t r, int32_t c) {
        const int32_t code = GlacierAt(r, c);
        return code == 0 ? -9999.0 : static_cast<double>(code);
      });
      // Cells of 100 m, hourly data stamped at the start of the hour.
      context().domain.cellsize = 100;
      context().domain.minToIntEnd = 60;
    }
    context().landuseTable = landuse_.data();
    for (int32_t i = 1; glaciers && i < modelobject::kGridListSize; ++i) {
      const grid_list_entry& entry = context().domain.gridList[i];
      if (entry.identifier.has_value() && *entry.identifier == "GlacierizedCells")
        glacierFractions = entry.grid;
    }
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
  double** glacierFractions = nullptr;  // "GlacierizedCells", with glaciers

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

// The ordinary hourly step of the basin with the 50 dynamic glaciers (degree-day method 1): the cell
// loop and the statistics and grid output, on 29 September.
void BM_SnowGlacierOrdinaryStep(benchmark::State& state) {
  Basin basin(1, true);
  int64_t hour = 0;
  for (auto _ : state) {
    basin.model->SnowTimeStep(ModelDate{2021, 9, 29, hour, 0});
    basin.model->GlacierAndSlideStep(ModelDate{2021, 9, 29, hour, 0});
    hour = (hour + 1) % 24;
  }
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}

// One annual update of the 50 glaciers, timed as the step that runs it (the last hour of the
// evaluation date: the statistics, the update and the grid output). Each iteration starts from a
// new basin after a day of snow, with a year's mass balance of 4 mm per metre of elevation above 650 m
// (-1000 to +1000 mm), so that the glaciers low in the basin shrink and the high ones grow.
void BM_SnowGlacierAnnualUpdate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto basin = std::make_unique<Basin>(1, true);
    schneemodellklasse& model = *basin->model;
    for (int64_t hour = 0; hour < 24; ++hour) {
      model.SnowTimeStep(ModelDate{2021, 9, 29, hour, 0});
      model.GlacierAndSlideStep(ModelDate{2021, 9, 29, hour, 0});
    }
    for (int32_t r = 1; r <= kSize; ++r) {
      for (int32_t c = 1; c <= kSize; ++c) {
        if (GlacierAt(r, c) == 0) continue;
        model.massBalance.grid[r][c] = 4 * (400 + 0.3 * r + 0.2 * c - 650);
      }
    }
    model.SnowTimeStep(ModelDate{2021, 9, 30, 23, 0});
    std::vector<double> before(static_cast<size_t>(kSize) * kSize);
    for (int32_t r = 1; r <= kSize; ++r) {
      std::copy_n(&basin->glacierFractions[r][1], kSize,
                  before.begin() + static_cast<ptrdiff_t>(r - 1) * kSize);
    }
    state.ResumeTiming();
    model.GlacierAndSlideStep(ModelDate{2021, 9, 30, 23, 0});
    state.PauseTiming();
    // The cells whose glacier fraction the update changed: the update did its work.
    int64_t changed = 0;
    for (int32_t r = 1; r <= kSize; ++r) {
      for (int32_t c = 1; c <= kSize; ++c) {
        changed += before[static_cast<size_t>(r - 1) * kSize + static_cast<size_t>(c - 1)] !=
                   basin->glacierFractions[r][c];
      }
    }
    state.counters["cells_changed"] = static_cast<double>(changed);
    basin.reset();
    state.ResumeTiming();
  }
}

// Degree-day factors (1) and the energy balance (5).
BENCHMARK(BM_SnowStep)->Arg(1)->Arg(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnowGlacierAndSlideStep)->Arg(1)->Arg(5)->UseRealTime()->Unit(benchmark::kMillisecond);
// At most 20 ordinary steps for one annual update.
BENCHMARK(BM_SnowGlacierOrdinaryStep)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnowGlacierAnnualUpdate)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
