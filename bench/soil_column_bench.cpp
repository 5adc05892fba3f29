// One soil column as the soil model runs it per sub-step: a 10-layer loam (theta_r 0.078, theta_s
// 0.43, alpha 3.6 1/m, n 1.56, Ks 2.89e-6 m/s, 0.1 m layers) under 10 mm/h of rain, with baseflow,
// one internal step per hourly sub-step (fixed time step): the column is loaded from its soil and
// advanced. Prints column sub-steps per second on the calling thread. The second benchmark runs the
// same kind of columns as the model does, through the soil column pass of the unsaturated zone over a
// small band of cells (roots, soil evaporation, ponding, macropores, drains, snow runoff included).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "support/scratch_dir.h"
#include "support/soil_band.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/soil_table_hydraulics.h"

namespace {

void BM_SoilColumnSubStep(benchmark::State& state) {
  std::ostringstream console;
  DiagStream diag(console, "/dev/null", 0);
  soil_table_entry entry(1);
  soil_table_entry::ReadNewFormat(entry, &diag,
                                  "1 loam MultipleHorizons { layers = 10; ksat = 2.89e-6; theta_sat = 0.43; "
                                  "theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; }");
  const soil_column::SoilHydraulics soil = soil_column::HydraulicsOf(entry);
  constexpr int kLayers = 10;
  soil_column::SoilColumn column;
  column.Resize(kLayers);
  column.Load(soil, 500);
  std::vector<double> theta(kLayers + 2);
  bool clamped = false;
  const int g = soil_column::InitialGroundwaterLayer(kLayers, 3, clamped);
  soil_column::EquilibriumTheta(soil, column.h.data(), kLayers, g, theta.data());
  const soil_column::SearchResult found =
      soil_column::GroundwaterSearch(soil, column.h.data(), theta.data(), kLayers, 0, false);
  column.g = soil_column::GroundwaterLayerOf(found.level, kLayers);
  column.tableDistance = found.distance;
  double thetaInLevel = found.thetaInLevel;
  soil_column::ColumnSettings settings;
  settings.soil = &soil;
  settings.cellSize = 100;
  settings.channelDensity = 0.5;
  settings.tanBeta = 0.1;
  soil_column::StepInputs in;
  in.water = 10;  // mm in the hourly sub-step
  in.reductionFactor = 2;
  in.kelsqlat = 1;
  const double dt = 3600;
  int64_t iterations = 0;
  for (auto _ : state) {
    column.Load(soil, 500);
    const soil_column::StepResult r = soil_column::InternalStep(settings, column, theta.data(), thetaInLevel, in, dt);
    iterations += column.iterations;
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(theta.data());
  }
  state.counters["column_substeps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["iterations_per_substep"] =
      static_cast<double>(iterations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SoilColumnSubStep);

// Sub-steps of the five computed cells of the band on one thread; prints cell sub-steps per second.
void BM_CalcSoilColumns(benchmark::State& state) {
  ScratchDir dir("soil_columns_bench");
  std::ostringstream console;
  soil_band::BandOptions options;
  options.methode = static_cast<int>(state.range(0));
  soil_band::SoilBand band(console, options);
  omp_set_num_threads(1);
  int32_t subStep = 0;
  for (auto _ : state) {
    subStep = subStep % soil_band::kSubSteps + 1;
    band.model_->SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, subStep, 1);
  }
  state.counters["cell_substeps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 5, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalcSoilColumns)->Arg(2)->Arg(3);

}  // namespace
