// The square basin that the module benchmarks run on: kSize x kSize cells of one zone in a working
// directory of its own under the temporary directory, with the module's control file, the grid list,
// the row extents, the zone table, the diagnostics and the run context. A benchmark derives from it,
// adds the grids its module reads and builds the module; the basin frees the grids and removes the
// directory after the derived class has deleted its module.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "config/run_context.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "framework/model_types.h"
#include "framework/modelobject.h"
#include "gridio/statistics_registry_entry.h"

class BenchBasin {
 public:
  static constexpr int32_t kSize = 1000;

  // Creates the directory "kalvo_<tag>_bench_<process id>" and writes `section` to its control file.
  BenchBasin(const std::string& tag, const std::string& section)
      : directory_(std::filesystem::temp_directory_path() / DirectoryName(tag)),
        gridList_(modelobject::kGridListSize),
        extents_(kSize + 1) {
    std::filesystem::create_directories(directory_);
    const std::string control = (directory_ / "bench.ctl").string();
    std::ofstream(control) << section;
    diag_ = std::make_unique<DiagStream>(console_, (directory_ / "diag.xml").string(), 0);
    for (int32_t r = 1; r <= kSize; ++r) extents_[r] = {1, kSize};
    zones_[0] = {0, 0, 1, 1, 0};
    zones_[1] = {0, 0, 1, 1, 0};
    context_.preprocessedName = control;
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
  }
  ~BenchBasin() {
    for (double** grid : grids_) memory_.free_matrix(grid, 1, kSize, 1, kSize);
    diag_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  BenchBasin(const BenchBasin&) = delete;
  BenchBasin& operator=(const BenchBasin&) = delete;

 protected:
  // Adds the next grid of the list: `value` is either one number for every cell or a function of the
  // row and the column.
  template <typename Value>
  void Add(const std::string& identifier, Value&& value) {
    double** grid = memory_.matrix(1, kSize, 1, kSize, kSize);
    for (int32_t r = 1; r <= kSize; ++r) {
      for (int32_t c = 1; c <= kSize; ++c) {
        if constexpr (std::is_invocable_v<Value, int32_t, int32_t>) {
          grid[r][c] = value(r, c);
        } else {
          grid[r][c] = value;
        }
      }
    }
    grids_.push_back(grid);
    const int32_t index = static_cast<int32_t>(grids_.size());
    gridList_[index].grid = grid;
    gridList_[index].identifier = identifier;
    gridList_[index].fileName = identifier;
  }

  const std::filesystem::path& directory() const { return directory_; }
  DiagStream* diag() { return diag_.get(); }
  RunContext& context() { return context_; }
  statistics_registry_entry* registry() { return registry_; }

 private:
  // Appended part by part: the optimised build warns falsely about a chain of string additions.
  static std::string DirectoryName(const std::string& tag) {
    std::string name = "kalvo_";
    name += tag;
    name += "_bench_";
    name += std::to_string(::getpid());
    return name;
  }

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
  statistics_registry_entry registry_[20] = {};
};
