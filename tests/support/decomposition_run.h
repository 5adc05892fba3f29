// One call of defaultini::CreateMPIRegions on a hand-made domain, in a working directory of its own
// for every process: the zone grid, the elevation model and "river_links" are registered in the
// grid list by hand as the reading of the domain leaves them (whole on process 0, only their names
// elsewhere), the control file holds "[unsatzon_model]" and each process may get its own
// "MpiSpeedFactor.dat".
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "parallel/mpi_environment.h"
#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"

class DecompositionRun {
 public:
  using Rows = std::vector<std::vector<double>>;  // [row 0..nrows][column 0..ncols]
  static constexpr double kNodata = -9999;

  struct Domain {
    int32_t nrows = 0;
    int32_t ncols = 0;
    Rows zones;
    Rows elevation;
    Rows links;  // empty: no "river_links" in the grid list
  };

  // A domain whose valid cells are the "1" of the pattern rows ('.' nodata), elevation 0.
  static Domain FromPattern(const std::vector<std::string>& pattern) {
    Domain domain;
    domain.nrows = static_cast<int32_t>(pattern.size());
    domain.ncols = static_cast<int32_t>(pattern[0].size());
    domain.zones = Rows(domain.nrows + 1, std::vector<double>(domain.ncols + 1, kNodata));
    domain.elevation = Rows(domain.nrows + 1, std::vector<double>(domain.ncols + 1, 0));
    for (int32_t r = 1; r <= domain.nrows; ++r) {
      for (int32_t c = 1; c <= domain.ncols; ++c) {
        if (pattern[r - 1][c - 1] != '.') domain.zones[r][c] = 1;
      }
    }
    return domain;
  }

  // speed: the content of "MpiSpeedFactor.dat" of this process, none without a file;
  // unsatzonSection: the control file's text ("[unsatzon_model]" and its values), none for no file.
  DecompositionRun(
      const std::string& name, const Domain& domain, const std::optional<std::string>& speed,
      const std::optional<std::string>& controlText = std::string("[unsatzon_model]\n0\n0\n0\n2\n"))
      : dir_(name),
        diag_(console_, name + ".xml", 4),
        gridList_(modelobject::kGridListSize),
        domain_(domain) {
    if (speed) WriteFile("MpiSpeedFactor.dat", *speed);
    if (controlText) WriteFile("run.ctl", *controlText);
    int32_t result = 0;
    object = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
    RunDomain& built = object->Domain();
    built.nrows = domain_.nrows;
    built.ncols = domain_.ncols;
    built.nodata = kNodata;
    built.cellsize = 1;
    Register(1, "zones.asc", "zone_grid", domain_.zones);
    Register(2, "dem.asc", "elevation", domain_.elevation);
    if (!domain_.links.empty()) Register(3, "links.asc", "river_links", domain_.links);
  }

  DecompositionRun(const DecompositionRun&) = delete;
  DecompositionRun& operator=(const DecompositionRun&) = delete;

  // The code thrown, 0 on success.
  int Run() {
    try {
      RunDomain& d = object->Domain();
      object->CreateMPIRegions(d.cellsPerProcess, d.sendList, d.receiveList, d.firstRow, d.lastRow);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  // Process 0's console without the MPI build's prefixes.
  std::string Console() const { return ConsoleText(console_.str()); }

  // The grid of the entry with this identifier as rows 0..nrows (rows this process does not hold
  // are empty).
  Rows Grid(const std::string& identifier) const {
    const int32_t index = object->FindGrid(identifier, true);
    Rows rows(domain_.nrows + 1);
    if (index <= 0) return rows;
    const grid_list_entry& entry = gridList_[index];
    for (int64_t r = entry.firstRow; r <= entry.lastRow; ++r) {
      rows[r].assign(entry.grid[r], entry.grid[r] + domain_.ncols + 1);
    }
    return rows;
  }

  const std::vector<grid_list_entry>& GridList() const { return gridList_; }

 private:
  void Register(int32_t index, const std::string& file, const std::string& identifier, Rows& values) {
    grid_list_entry& entry = gridList_[index];
    entry.fileName = file;
    entry.identifier = identifier;
    if (mpi_environment::Rank() != 0) return;
    std::vector<double*>& rows = rowPointers_.emplace_back(domain_.nrows + 1, nullptr);
    for (int32_t r = 0; r <= domain_.nrows; ++r) rows[r] = values[r].data();
    entry.grid = rows.data();
    entry.firstRow = 1;
    entry.lastRow = domain_.nrows;
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;  // outlives the object, which releases its entries
  Domain domain_;
  std::vector<std::vector<double*>> rowPointers_;

 public:
  std::unique_ptr<defaultini> object;
};

// True when cell (r, c) is in the halo of the object's process: a cell of another process among
// the eight neighbours of one of its own cells, which a halo exchange fills. Rows outside the
// decomposition's band hold no cell of the process.
inline bool InHalo(const defaultini& d, int32_t r, int32_t c) {
  const double region = d.mpiRegions[r][c];
  if (region == d.rank || region == d.nodata) return false;
  for (int32_t rr = std::max(r - 1, d.decompositionFirstRow); rr <= std::min(r + 1, d.decompositionLastRow);
       ++rr) {
    for (int32_t cc = std::max(c - 1, 1); cc <= std::min(c + 1, d.ncols); ++cc) {
      if (d.mpiRegions[rr][cc] == d.rank) return true;
    }
  }
  return false;
}
