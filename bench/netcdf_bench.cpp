// A grid of 2000 x 2000 cells written for 24 steps: MB/s of the values as netCDF (one file, one time
// step per write, deflate 3) beside the same values as 24 binary grid files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"

namespace {

constexpr int32_t kSize = 2000;
constexpr int kSteps = 24;

// A model object over the grid in a directory of its own, made at first use.
class StepFiles {
 public:
  static StepFiles& Get() {
    static StepFiles files;
    return files;
  }

  GridFileObject& object() { return object_; }
  double** grid() const { return grid_; }
  // Changes a few values, as the next step of a run does.
  void Advance(int step) {
    for (int32_t r = 1; r <= kSize; r += 97) grid_[r][1 + step] += 0.5;
  }

 private:
  StepFiles()
      : directory_(std::filesystem::temp_directory_path() /
                   ("kalvo_netcdf_bench_" + std::to_string(::getpid()))),
        made_(std::filesystem::create_directories(directory_)),
        diag_(console_, (directory_ / "bench_diag.xml").string(), 0),
        domain_([this] {
          RunDomain domain;
          domain.defaultOutputDirectory = directory_.string() + "/";
          return domain;
        }()),
        object_(&diag_, "", domain_) {
    object_.name = "bench";
    domain_.ncols = kSize;
    domain_.nrows = kSize;
    domain_.firstRow = 1;
    domain_.lastRow = kSize;
    domain_.xllcorner = 3500000;
    domain_.yllcorner = 5200000;
    domain_.cellsize = 25;
    domain_.nodata = -9999;
    grid_ = object_.matrix(1, kSize, 1, kSize, kSize);
    // A smooth field with a nodata margin, as model output looks.
    for (int32_t r = 1; r <= kSize; ++r) {
      for (int32_t c = 1; c <= kSize; ++c) {
        const bool outside = r < 100 || c < 50 || r + c > 3700;
        grid_[r][c] = outside ? -9999 : 0.01 * ((r * 3 + c * 7) % 5000) + r * 0.001;
      }
    }
  }
  ~StepFiles() {
    object_.free_matrix(grid_, 1, kSize, 1, kSize);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::filesystem::path directory_;
  bool made_;
  std::ostringstream console_;
  DiagStream diag_;
  RunDomain domain_;  // viewed by object_
  GridFileObject object_;
  double** grid_ = nullptr;
};

// MB of values (at the width written) per second, and the size of what was written.
void Report(benchmark::State& state, bool asDouble, double fileMegabytes) {
  const double megabytes = double(kSize) * kSize * kSteps * (asDouble ? 8 : 4) / 1e6;
  state.counters["MB_per_s"] = benchmark::Counter(megabytes, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_MB"] = fileMegabytes;
  state.SetLabel(asDouble ? "double" : "float");
}

void BM_WriteNetcdfSteps(benchmark::State& state) {
  StepFiles& files = StepFiles::Get();
  const bool asDouble = state.range(0) != 0;
  const std::filesystem::path directory = files.object().defaultOutputDirectory;
  double fileMegabytes = 0;
  static int run = 0;  // names differ over all runs of the writer
  for (auto _ : state) {
    // A new name per run, so that the first step creates the file.
    const std::string name = "runoff" + std::to_string(run++) + ".asc";
    for (int step = 0; step < kSteps; ++step) {
      files.Advance(step);
      files.object().WriteGrid(name, files.grid(), false, asDouble, true);
    }
    state.PauseTiming();
    const std::filesystem::path file = directory / (name + ".nc");
    fileMegabytes = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  Report(state, asDouble, fileMegabytes);
}
BENCHMARK(BM_WriteNetcdfSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_WriteBinarySteps(benchmark::State& state) {
  StepFiles& files = StepFiles::Get();
  const bool asDouble = state.range(0) != 0;
  const std::filesystem::path directory = files.object().defaultOutputDirectory;
  double fileMegabytes = 0;
  for (auto _ : state) {
    fileMegabytes = 0;
    for (int step = 0; step < kSteps; ++step) {
      files.Advance(step);
      files.object().WriteGrid("runoff_" + std::to_string(step) + ".bin", files.grid(), false, asDouble,
                               false);
    }
    state.PauseTiming();
    for (int step = 0; step < kSteps; ++step) {
      const std::filesystem::path file = directory / ("runoff_" + std::to_string(step) + ".bin");
      fileMegabytes += static_cast<double>(std::filesystem::file_size(file)) / 1e6;
      std::filesystem::remove(file);
    }
    state.ResumeTiming();
  }
  Report(state, asDouble, fileMegabytes);
}
BENCHMARK(BM_WriteBinarySteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
