// The soil step of the unsaturated zone on a basin of 1000 x 1000 cells, every cell a column of 10 loam
// layers (theta_r 0.078, theta_s 0.43, alpha 3.6 1/m, n 1.56, Ks 2.89e-6 m/s, 0.1 m each) with its table
// in equilibrium, four subbasins, one land-use layer with roots, 1 mm of rain per hourly step in two
// sub-steps, run as the time loop runs them (BeginStep, then CalcSubStep: the columns, the statistics,
// the flow-time zone sums). The sub-steps run alternately on 1 and on 4 threads (runtime schedule as set
// below), so that both see the same columns; printed: cell sub-steps per second on each, the wall and CPU
// seconds of the process, the thread efficiency rate(4) / (4 x rate(1)), and the cores the 4 threads got. The
// second run adds the heat transfer (implicit scheme, air at 5 degrees, one heat step per internal
// step): its rate against the first's is the cost of the heat steps. The third adds three snow layers
// of 20 mm each on every cell (layered snow, at -2 degrees): its rate against the second's is the cost
// of the snow layers. The fourth carries two tracers without the heat transfer, one evaporating and
// one non-evaporating (radioactive, with a largest concentration), in the rain and the soil: its rate
// against the first's is the cost of the solutes. The fifth is the first in dump mode (a snapshot of
// every column at the start of each internal step and its test after it, none failing): its rate
// against the first's is the cost of the dump mode.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/tracer_entry.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr int kBasinRows = 1000;
constexpr int kBasinCols = 1000;
constexpr int kSubbasins = 4;
constexpr int kStepSubSteps = 2;

// The basin, its tables and one unsaturated zone over them, made in a scratch directory.
class LoamBasin {
 public:
  LoamBasin(int rows, int cols, bool heat, bool snowLayers = false, bool tracers = false)
      : dir_("soil_step_bench"),
        diag_(console_, "bench.xml", 0),
        gridList_(modelobject::kGridListSize),
        rows_(rows),
        cols_(cols) {
    std::vector<double> zones(static_cast<size_t>(rows) * cols);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) zones[(r - 1) * cols + (c - 1)] = 1 + (r - 1) * kSubbasins / rows;
    }
    Put("zone_grid", zones);
    Put("zonegrid_soilmodel", zones);
    Put("[elevation_model]", Constant(500));
    Put("landuse1", Constant(1));
    Put("vegetation_coverage_degree1", Constant(0.8));
    Put("root_depth1", Constant(0.6));
    for (const char* other : {"leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                              "RoughnessLength1", "SurfaceEvaporationResistance"}) {
      Put(other, Constant(1));
    }
    Put("pot_transpiration0", Constant(0.05));
    Put("pot_transpiration1", Constant(0.1));
    for (const char* real : {"real_transpiration0", "real_transpiration1", "real_evaporation"}) Put(real, Constant(0));
    Put("potential_evaporation", Constant(0.03));
    Put("albedo", Constant(0.2));
    Put("slope_angle", Constant(5));
    Put("soil_types", Constant(1));
    Put("precipitation", Constant(1));  // mm per step
    if (heat) Put("temperature", Constant(snowLayers ? -2 : 5));
    if (tracers) {
      Put("concflux_tracer_1_input", Constant(0.7));
      Put("concflux_tracer_2_input", Constant(2));
      tracers_.resize(3);
      tracers_[1] = tracer_entry{"uni", 0, 1, 0, 0, -9999, 0.7, 0.7, "", "sta", "asc", 0, 0};
      tracers_[2] = tracer_entry{"sal", 1, 0, 0, 5, 1, 0.25, 1.5, "", "sta", "asc", 0, 0};
    }

    soils_.emplace_back(1);
    soils_[0].code = 1;
    soils_.emplace_back(1);
    soil_table_entry::ReadNewFormat(soils_.back(), &diag_,
                                    "1 loam MultipleHorizons { layers = 10; ksat = 2.89e-6; theta_sat = 0.43; "
                                    "theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; }");
    landuses_.emplace_back(1);
    landuses_.emplace_back(1);
    landuse_table_entry::ReadNewFormat(
        landuses_.back(), &diag_,
        "1 meadow { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.9; HReduDry = "
        "3.45; JulDays = 100 200; Albedo = 0.2 0.2; rsc = 60 60; LAI = 2 3; Z0 = 0.02 0.02; VCF = 0.8 0.8; "
        "RootDepth = 0.6 0.6; AltDep = 0 0; }\n",
        "VariableDayCount");

    zoneTable_.assign(kSubbasins + 1, zone_table_entry{0, 0, 0, 0, 0});
    zoneLookup_.assign(kSubbasins + 1, 0);
    for (int z = 1; z <= kSubbasins; ++z) {
      zoneTable_[z] = {0, 0, static_cast<double>(z), 1.0 / kSubbasins, 0};
      zoneLookup_[z] = z;
    }
    extents_.assign(rows + 1, row_extent_entry{});
    for (int r = 1; r <= rows; ++r) extents_[r] = {1, cols};
    context_.preprocessedName = "model.ctl.intern";
    context_.settings.outputControl = 1;
    context_.subSteps = kStepSubSteps;
    context_.domain.cellsize = 100;
    context_.domain.gridList = gridList_.data();
    context_.domain.zones = ZoneSet{zoneLookup_.data(), zoneTable_.data(), kSubbasins, kSubbasins};
    context_.domain.rowExtents = extents_.data();
    context_.domain.ncols = cols;
    context_.domain.nrows = rows;
    context_.domain.firstRow = 1;
    context_.domain.lastRow = rows;
    context_.soilTable = soils_.data();
    context_.landuseTable = landuses_.data();

    // Fixed time step, no ponding, drains or clay; the table at the top of layer 6.
    std::string text = "[unsatzon_model]\n1   # on\n60\n2\n0\n0\n0\n0\n1e-8\n2\n";
    for (int k = 0; k < 16; ++k) text += "stat" + std::to_string(k) + ".txt 0\n";
    for (int k = 0; k < 24; ++k) text += "grid" + std::to_string(k) + ".asc\n0\n";
    text += "0 0\n";
    for (int k = 0; k < 6; ++k) text += "cp" + std::to_string(k) + ".txt\n";
    std::string codes, kd, ki, density, lat, qb, snow;
    for (int z = 1; z <= kSubbasins; ++z) {
      codes += std::to_string(z) + " ";
      kd += "2 ";
      ki += "30 ";
      density += "0.5 ";
      lat += "-1 ";
      qb += "0.01 ";
      snow += "0.2 ";
    }
    text += codes + "\n" + kd + "\n" + ki + "\n" + density + "\n" + lat + "\n" + qb + "\n" + snow + "\n0\nstate\n";
    text += "\n[lake_model]\n0\n";
    if (heat) {
      // The implicit scheme; steps up to the hour, so that each internal step makes one heat step.
      text += "[heat_transfer]\n1\n11\n0\n0\n12.0\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n"
              "2090\n334000\n1000\n1.22\n0.5\n60\n3600\n1\n1\ncp_temper.txt\ntemper_stat.txt 0\ntemper.stk\n0\n"
              "thaw.asc\n0\nse.stk\n0\n";
    }
    if (heat && snowLayers) {
      text += "[LayeredSnowModel]\n1\n1\n0.5\n0.5\n-1\n0.5\n0.08\n1\n1\n";
      for (int k = 0; k < 10; ++k) text += "snow" + std::to_string(k) + ".stk\n0\n";
      text += "[LayeredSnowProperties]\n1\n1 snow MultipleHorizons { layers = 1 1 1; ksat = 1e-4; theta_sat = 0.9; "
              "theta_res = 0.02; alpha = 20; Par_n = 3; thickness = 0.1; DryDensity = 200; DryHeatCapacity = 2090; "
              "DryThermalConduct = 0.3; }\n";
    }
    text += "[other]\n";
    std::ofstream("model.ctl.intern") << text;
    int32_t result = 0;
    model_ = std::make_unique<unsatzonmodellklasse>(result, &diag_, "unsatzon_model", context_, registry_, 100,
                                                    nullptr, RiverLinkData{});
    // Linked as the application links it.
    int32_t status = 0;
    model_->SetSubSteps(kStepSubSteps);
    model_->InitTracers(status, tracers ? 2 : 0, tracers ? tracers_.data() : nullptr, registry_, 100);
    if (!(heat && snowLayers)) return;
    // 20 mm of frozen water in each snow layer, 0.1 m thick.
    double*** solid = model_->OwnStackOf("SnowWaterEquivalentSolid");
    double*** thickness = model_->OwnStackOf("SnowLayerThickness");
    double*** snowDensity = model_->OwnStackOf("SnowDensity");
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        for (int k = 1; k <= 3; ++k) {
          solid[r][c][k] = 20;
          thickness[r][c][k] = 0.1;
          snowDensity[r][c][k] = 0.2;
        }
        solid[r][c][0] = 60;
      }
    }
  }

  int64_t Cells() const { return static_cast<int64_t>(rows_) * cols_; }

  // The begin of an hourly step; then its sub-steps 1..2, each over every column with its statistics.
  void BeginStep(int64_t hour) { model_->BeginStep(ModelDate{2020, 7, 15, hour % 24, 0}, 0); }
  void DumpMode() { model_->SetDumpOptions(true, false, false, 0); }
  void SubStep(int64_t hour, int32_t subStep) {
    model_->CalcSubStep(ModelDate{2020, 7, 15, hour % 24, 0}, subStep);
  }

 private:
  std::vector<double> Constant(double value) const {
    return std::vector<double>(static_cast<size_t>(rows_) * cols_, value);
  }
  void Put(const std::string& identifier, const std::vector<double>& values) {
    grids_.push_back(std::make_unique<TestGrid>(rows_, cols_, values));
    const int index = ++lastEntry_;
    gridList_[index].grid = grids_.back()->get();
    gridList_[index].fileName = identifier + ".asc";
    gridList_[index].identifier = identifier;
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  int rows_;
  int cols_;
  std::vector<std::unique_ptr<TestGrid>> grids_;
  int lastEntry_ = 0;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  std::vector<tracer_entry> tracers_;
  std::vector<zone_table_entry> zoneTable_;
  std::vector<int32_t> zoneLookup_;
  std::vector<row_extent_entry> extents_;
  RunContext context_;
  statistics_registry_entry registry_[100] = {};
  std::unique_ptr<unsatzonmodellklasse> model_;
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_SoilStepThreads(benchmark::State& state) {
  const int64_t kind = state.range(0);
  LoamBasin basin(kBasinRows, kBasinCols, kind == 1 || kind == 2, kind == 2, kind == 3);
  if (kind == 4) basin.DumpMode();
  omp_set_schedule(omp_sched_dynamic, 4);
  // One untimed step touches every page of the grids.
  omp_set_num_threads(4);
  int64_t hour = 0;
  basin.BeginStep(hour);
  for (int32_t s = 1; s <= kStepSubSteps; ++s) basin.SubStep(hour, s);
  const int counts[2] = {1, 4};
  double wall[2] = {0, 0};
  double cpu[2] = {0, 0};
  int64_t passes = 0;
  for (auto _ : state) {
    // A step: sub-step 1 on one thread, sub-step 2 on four, then the other way round.
    basin.BeginStep(++hour);
    for (int32_t s = 1; s <= kStepSubSteps; ++s) {
      const int i = (s - 1 + static_cast<int>(hour % 2)) % 2;
      omp_set_num_threads(counts[i]);
      const double cpu0 = ProcessCpuSeconds();
      const double wall0 = omp_get_wtime();
      basin.SubStep(hour, s);
      wall[i] += omp_get_wtime() - wall0;
      cpu[i] += ProcessCpuSeconds() - cpu0;
    }
    ++passes;
  }
  const double cells = static_cast<double>(basin.Cells()) * static_cast<double>(passes);
  const double rate1 = cells / wall[0];
  const double rate4 = cells / wall[1];
  state.counters["cell_substeps_per_s_1thread"] = rate1;
  state.counters["cell_substeps_per_s_4threads"] = rate4;
  state.counters["wall_s_1thread"] = wall[0];
  state.counters["cpu_s_1thread"] = cpu[0];
  state.counters["wall_s_4threads"] = wall[1];
  state.counters["cpu_s_4threads"] = cpu[1];
  state.counters["thread_efficiency_1_to_4"] = rate4 / (4 * rate1);
  // On a shared machine the threads may not get their cores: the cores they did get, and the CPU
  // seconds of 1 thread per CPU second of 4 (below 1: work that the threads add).
  state.counters["cores_used_4threads"] = cpu[1] / wall[1];
  state.counters["cpu_work_ratio_1_to_4"] = cpu[0] / cpu[1];
}
BENCHMARK(BM_SoilStepThreads)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Iterations(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
