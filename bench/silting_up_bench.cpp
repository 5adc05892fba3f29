// The silting-up model of one step on 1000 x 1000 cells as the model runs it
// (siltingupclass::CalcSiltingUp: the row loop over the cell kernels with its two statistics):
// cells x steps per second, for method 2 on its parameters and method 3 with expressions that restate
// method 2 (each row evaluating them with its own parser). Run with OMP_NUM_THREADS=1 for the rate per
// thread. Rain of 0 to 4 mm varying over the cells on a field tilled ten days before.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_basin.h"
#include "landsurface/siltingupclass.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"

namespace {

constexpr int32_t kSize = BenchBasin::kSize;

std::string Section(int32_t method) {
  std::string text = "[SiltingUpModel]\n1\n60\n" + std::to_string(method) +
                     "\nsdisp_stat 0\nqdsu_stat 0\nsdisp\n0\nrp\n0\nekin\n0\ntsbb\n0\nqdsu\n0\n1\n2\n0\n";
  if (method == 2) text += "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
  if (method == 3) {
    text += "SiltingUpExpressions\n{\n"
            "Z = E * (100*L)^F * K^G * (O + (O = 0))^H * (O > 0);\n"
            "Y = B * K^C * (100*L)^D;  X = A;\n"
            "W = (P > 0.05) * (P < 76.2) * (11.89 + 8.73 * log10(P + (P <= 0.05))) + (P >= 76.2) * 28.33;\n"
            "V = (Y + (X - Y) * exp(-Z * Q)) * R / 60;\n}\n";
  }
  return text;
}

class Basin : public BenchBasin {
 public:
  explicit Basin(int32_t method) : BenchBasin("silting_up", Section(method)) {
    landuse_.emplace_back(1);
    landuse_.emplace_back(1);
    landuse_table_entry::ReadNewFormat(
        landuse_.back(), diag(),
        "1 field { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 100 "
        "200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep = 0 0; "
        "SR_ResidCovrg = 0.1 0.1; SoilTillage = 162; }\n",
        "VariableDayCount");
    soils_.emplace_back(1);
    soils_.emplace_back(1);
    soil_table_entry& soil = soils_.back();
    soil.sand = 0.6;
    soil.silt = 0.3;
    soil.clay = 0.1;
    const double parameters[] = {0, 65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19, 0, 0};
    for (size_t k = 0; k < soil.SU_PAR.size(); ++k) soil.SU_PAR[k] = parameters[k];
    Add("zone_grid", [](int32_t, int32_t) { return 1.0; });
    Add("[elevation_model]", [](int32_t r, int32_t c) { return 400 + 0.3 * r + 0.2 * c; });
    Add("precipitation", [](int32_t r, int32_t c) { return ((r * 7 + c * 3) % 41) * 0.1; });
    Add("soil_types", [](int32_t, int32_t) { return 1.0; });
    Add("SurfStorSiltingUp", [](int32_t, int32_t) { return 0.0; });
    Add("landuse1", [](int32_t, int32_t) { return 1.0; });
    Add("leaf_area_index1", [](int32_t, int32_t) { return 2.0; });
    Add("vegetation_coverage_degree1", [](int32_t, int32_t c) { return 0.1 * (c % 5); });
    for (const char* name : {"RoughnessLength1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1"}) {
      Add(name, [](int32_t, int32_t) { return 0.3; });
    }
    context().landuseTable = landuse_.data();
    context().soilTable = soils_.data();
    int32_t result = 0;
    model = std::make_unique<siltingupclass>(result, diag(), "SiltingUpModel", context(), registry(), 20);
    // The application's wiring hands the water from above: here, without snow and interception,
    // the precipitation.
    model->inputWater = model->gridList[model->FindGrid("precipitation", true)].grid;
  }
  ~Basin() {
    model->DeleteModule();
    model.reset();
  }

  std::unique_ptr<siltingupclass> model;

 private:
  std::vector<landuse_table_entry> landuse_;
  std::vector<soil_table_entry> soils_;
};

void BM_SiltingUpStep(benchmark::State& state) {
  Basin basin(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) basin.model->CalcSiltingUp(ModelDate{2021, 6, 21, 0, 0});
  state.counters["cells_x_steps_per_s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
// The built-in formulas on parameters (2) and the user's expressions restating them (3).
BENCHMARK(BM_SiltingUpStep)->Arg(2)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
