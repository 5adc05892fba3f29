// One process's defaultini over the code-check basin, ready for the per-layer land-use grids: the
// land-use tables read from a control text, elevation, "albedo", "temperature" and the land-use
// code grids (table positions) in the grid list. Serves the serial tests (one process) and the MPI
// tests (1, 2 and 3 processes).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/code_check_basin.h"
#include "support/scratch_dir.h"

namespace layer_grid_basin {

using code_check_basin::kCols;
using code_check_basin::kNodata;
using code_check_basin::kRows;

inline double Elevation(int32_t r, int32_t c) {
  return 250 + 40 * r + 15 * c;
}

class Basin {
 public:
  using CellValue = std::function<double(int32_t, int32_t)>;

  // tables: control text with "[landuse_table]" and optionally "[multilayer_landuse]"; layers:
  // one position grid per layer (position values, nodata allowed).
  Basin(int32_t processes, int32_t rank, DiagStream* diag, const std::string& tables,
        const std::vector<CellValue>& layers)
      : basin(kRows, kCols, processes, code_check_basin::InBasin), process(basin, rank, diag) {
    defaultini& o = Object();
    const std::string file = "tables_" + std::to_string(rank) + ".ctl";
    WriteFile(file, tables);
    o.controlFile = std::fopen(file.c_str(), "r");
    try {
      o.ReadMultilayerLanduse(2);
      o.ReadLanduseTable(2);
    } catch (...) {
      std::fclose(o.controlFile);
      o.controlFile = nullptr;
      throw;
    }
    std::fclose(o.controlFile);
    o.controlFile = nullptr;
    process.Register(2, "elevation", process.NewGrid(Elevation));
    process.Register(3, "albedo", process.NewGrid([](int32_t, int32_t) { return 0.5; }));
    temperature = process.NewGrid([](int32_t, int32_t) { return 0.0; });
    process.Register(4, "temperature", temperature);
    o.landuseLayerGrids.assign(1, nullptr);
    for (size_t n = 0; n < layers.size(); ++n) {
      const CellValue& value = layers[n];
      double** grid =
          process.NewGrid([&](int32_t r, int32_t c) { return basin.Valid(r, c) ? value(r, c) : kNodata; });
      process.Register(5 + static_cast<int32_t>(n), "landuse" + std::to_string(n), grid);
      o.landuseLayerGrids.push_back(grid);
    }
    if (layers.size() == 1) o.landuseLayerGrids.push_back(o.landuseLayerGrids[1]);
    o.landuseLayerGrids[0] = o.landuseLayerGrids[1];
    o.landuseLayerCount = static_cast<int32_t>(layers.size());
    o.elevationModel = o.gridList[2].grid;
    o.Domain().minToIntEnd = 60;
  }

  ~Basin() {
    defaultini& o = Object();
    if (o.landuseTable != nullptr) {
      for (int32_t i = o.landuseTable[0].code(); i >= 0; --i) o.landuseTable[i].free();
    }
  }

  defaultini& Object() { return *process.object; }

  void SetStart(int64_t day, int64_t month, int64_t year) {
    Object().modelTime[2] = day;
    Object().modelTime[3] = month;
    Object().modelTime[4] = year;
  }

  bool Owns(int32_t r, int32_t c) const { return process.Share().Owns(r, c); }

  // Cells of this process.
  template <typename Cell>
  void ForOwnCells(Cell&& cell) const {
    process.Share().ForOwnCells(cell);
  }

  // The grid-list grid with this identifier (null when absent).
  double** Grid(const std::string& identifier) {
    const int32_t index = Object().FindGrid(identifier, true);
    return index > 0 ? Object().gridList[index].grid : nullptr;
  }

  SyntheticBasin basin;
  code_check_basin::Process process;
  double** temperature = nullptr;
};

}  // namespace layer_grid_basin
