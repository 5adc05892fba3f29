// The time loop of a basin of 1000 x 1000 cells with every sub-model off and one interpolated
// variable (temperature from five stations by inverse distance, method 1, from 36 stations on a mesh
// by bicubic splines, method 7, or by the elevation regression fitted every step, method 10), 48
// hourly steps: cell-steps per second on 1 and 4 OpenMP threads, inside one program. The MPI build
// runs it under the launcher on any number of processes; times are the slowest process's. Whole runs
// of the programs, the example's configuration among them, before and after a change, are timed by
// bench/run_time_loop_bench.sh.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "parallel/communicator.h"
#include "parallel/mpi_environment.h"
#include "framework/diagstream.h"
#include "application/modellapplication.h"

namespace {

constexpr int kSide = 1000;
constexpr int kSteps = 48;
constexpr double kCell = 100;

void Barrier() {
  parallel::Communicator::World().Barrier();
}

double Slowest(double seconds) {
  return parallel::Communicator::World().MaximumOverAll(seconds);
}

void WriteGrid(const std::string& name, double (*value)(int, int)) {
  std::ofstream out(name);
  out << "ncols " << kSide << "\nnrows " << kSide << "\nxllcorner 0\nyllcorner 0\ncellsize " << kCell
      << "\nnodata_value -9999\n";
  std::string line;
  char number[32];
  for (int r = 0; r < kSide; ++r) {
    line.clear();
    for (int c = 0; c < kSide; ++c) {
      std::snprintf(number, sizeof(number), c == 0 ? "%.0f" : " %.0f", value(r, c));
      line += number;
    }
    out << line << '\n';
  }
}

// Every process reads the files that process 0 writes into the working directory.
void WriteBasin() {
  if (mpi_environment::Rank() == 0) {
    WriteGrid("zones.asc", [](int r, int c) { return 1.0 + (r / 250) * 4 + c / 250; });
    WriteGrid("dem.asc", [](int r, int c) { return 400.0 + 0.8 * r + 0.3 * c; });
    std::ofstream stations("temperature.txt");
    stations << "temperature\nYY MM DD HH 450 700 900 1100 1300\nYY MM DD HH 5000 20000 80000 50000 95000\n"
             << "YY MM DD HH 5000 90000 30000 60000 95000\nYY MM DD HH a b c d e\n";
    for (int h = 0; h <= kSteps + 1; ++h) {
      stations << 2020 << ' ' << 6 << ' ' << 1 + h / 24 << ' ' << h % 24;
      for (int s = 0; s < 5; ++s) stations << ' ' << 10 + s - 0.1 * (h % 24);
      stations << '\n';
    }
    // Method 7: 6 x 6 stations on a mesh of 20 km over the whole basin.
    std::ofstream mesh("mesh.txt");
    mesh << "temperature on a mesh\nYY MM DD HH";
    for (int k = 0; k < 36; ++k) mesh << ' ' << 400 + 10 * k;
    mesh << "\nYY MM DD HH";
    for (int k = 0; k < 36; ++k) mesh << ' ' << 20000 * (k % 6);
    mesh << "\nYY MM DD HH";
    for (int k = 0; k < 36; ++k) mesh << ' ' << 20000 * (k / 6);
    mesh << "\nYY MM DD HH";
    for (int k = 0; k < 36; ++k) mesh << " s" << k;
    mesh << '\n';
    for (int h = 0; h <= kSteps + 1; ++h) {
      mesh << 2020 << ' ' << 6 << ' ' << 1 + h / 24 << ' ' << h % 24;
      for (int k = 0; k < 36; ++k) mesh << ' ' << 10 + 0.1 * (k % 7) + 0.05 * (k / 6) - 0.1 * (h % 24);
      mesh << '\n';
    }
    for (int method : {1, 7, 10}) {
      std::ofstream control("bench_" + std::to_string(method) + ".ctl");
      const std::string methodLines = method == 1   ? "1\ntemperature.txt\nnone\n"
                                      : method == 7 ? "7\nmesh.txt\nnone\n"
                                                    : "10\ntemperature.txt\n600 1500 100 0 0\n";
      control
          << "[output_interval]\n0\n0\n0\n0\n\n[output_list]\n0\n[coordinates]\n47\n8\n15\n-1\n"
          << "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n"
          << "[model_time]\n1\n1\n6\n2020\n"
          << kSteps % 24 << "\n"
          << 1 + kSteps / 24 << "\n6\n2020\n"
          << "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n[variable_grids]\n0\n"
          << "[region_transition_distance]\n1000\n[substance_transport]\n0\n"
          << "[landuse_table]\n1 land use\n20 field 0.2 150 150 120 90 70 60 60 70 90 120 150 150 90 150 220 "
             "280 "
             "0 2 4 0 0.01 0.05 0.1 0.01 0 0.5 0.9 0 0.1 0.3 0.6 0.1 1.0 2.5\n"
          << "[soil_table]\n1 soil\n1 sand MultipleHorizons { layers = 4; ksat = 8.25e-5; theta_sat = 0.43; "
             "theta_res = 0.045; alpha = 14.5; Par_n = 2.68; thickness = 0.25; }\n"
          << "[temperature]\n" << methodLines << "temp\n0\n1.0\nnone 0\n9999\n2\n0.5\n200000\n0\n1\n"
             "-60\n-60\n60\n60\n0\n"
          << "[precipitation_correction]\n0\n0\n0\n0\n0\n0\n"
          << "[unsatzon_model]\n0\n60\n3\n0\n";
      for (const char* section :
           {"RegionalSuperposition", "radiation_correction", "evapotranspiration", "snow_model",
            "interception_model", "SiltingUpModel", "SurfaceRoutingModel", "irrigation", "groundwater_flow",
            "routing_model", "special_output", "data_assimilation"}) {
        control << "[" << section << "]\n0\n60\n";
      }
    }
  }
  Barrier();
}

void BM_TimeLoop(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  std::ostringstream console;
  DiagStream diag(console, "time_loop_bench.xml", 0);
  std::string program = "kalvo";
  std::string control = "bench_" + std::to_string(state.range(1)) + ".ctl";
  char* argv[] = {program.data(), control.data(), nullptr};
  int64_t steps = 0;
  for (auto _ : state) {
    ModellApplication application(&diag, 2, argv, 1);
    Barrier();
    const auto start = std::chrono::steady_clock::now();
    application.run();
    const double seconds =
        Slowest(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(seconds);
    steps += application.stepsDone;
    application.ClearMemory();
    console.str("");
  }
  const double cells = static_cast<double>(kSide) * kSide;
  state.counters["cell_steps_per_s"] =
      benchmark::Counter(cells * static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.counters["processes"] = mpi_environment::Size();
}
BENCHMARK(BM_TimeLoop)
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({1, 7})
    ->Args({4, 7})
    ->Args({1, 10})
    ->Args({4, 10})
    ->ArgNames({"threads", "method"})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Processes other than 0 run every benchmark in step with process 0 but report nothing.
class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  parallel::StartProcesses(argc, argv);
  const std::filesystem::path directory = "time_loop_bench_basin";
  if (mpi_environment::Rank() == 0) std::filesystem::create_directories(directory);
  Barrier();
  std::filesystem::current_path(directory);
  WriteBasin();
  benchmark::Initialize(&argc, argv);
  // Only process 0 reports; every process runs the same benchmarks.
  if (mpi_environment::Rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  benchmark::Shutdown();
  parallel::EndProcesses();
  return 0;
}
