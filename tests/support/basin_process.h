// One process's model object over a synthetic basin: the decomposition state of this process
// ("MPIRegions", "MPIHelper", band, row extents, exchange lists) in its base, a grid list, and
// grids and stacks over the rows the process holds.
#pragma once

#include <string>
#include <vector>

#include "gridio/gridfileobject.h"
#include "support/synthetic_basin.h"

class BasinProcess {
 public:
  BasinProcess(const SyntheticBasin& basin, int32_t rank, DiagStream* diag)
      : basin(basin),
        part(basin.processes[rank]),
        receives_(part.receives),
        sends_(part.sends),
        gridList_(modelobject::kGridListSize),
        object(diag, "", false, false, false, "", "", nullptr, &sends_, &receives_, 0, nullptr) {
    object.name = "exchange test";
    object.gridList = gridList_.data();
    object.nrows = basin.nrows;
    object.ncols = basin.ncols;
    object.nodata = SyntheticBasin::kNodata;
    object.firstRow = part.firstRow;
    object.lastRow = part.lastRow;
    extents_ = part.extents;
    object.rowExtents = extents_.data();
    for (const SyntheticBasin::Process& p : basin.processes) cells_.push_back(p.cells);
    object.cellsPerProcess = cells_.data();
    double** regions = NewGrid(SyntheticBasin::kNodata);
    double** helper = NewGrid(0);
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      for (int32_t c = 0; c <= basin.ncols; ++c) {
        regions[r][c] = basin.regions[r][c];
        helper[r][c] = part.helper[r][c];
      }
    }
    regionsEntry = Add("MPIRegions", regions);
    helperEntry = Add("MPIHelper", helper);
    object.mpiRegions = regions;
    object.mpiHelper = helper;
  }

  ~BasinProcess() {
    for (double** grid : grids_)
      object.free_matrix(grid, part.gridFirstRow, part.gridLastRow, 1, basin.ncols);
    for (double*** stack : stacks_) object.free_matrix_3d(stack, part.gridFirstRow, part.gridLastRow);
  }

  BasinProcess(const BasinProcess&) = delete;
  BasinProcess& operator=(const BasinProcess&) = delete;

  // A grid over the rows this process holds, every element fill; released with the object.
  double** NewGrid(double fill) {
    double** grid = object.matrix(part.gridFirstRow, part.gridLastRow, 1, basin.ncols, basin.nrows);
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      for (int32_t c = 0; c <= basin.ncols; ++c) grid[r][c] = fill;
    }
    grids_.push_back(grid);
    return grid;
  }

  // A stack with levels 0..levels over the rows this process holds.
  double*** NewStack(int32_t levels, double fill) {
    double*** stack =
        object.matrix_3d(part.gridFirstRow, part.gridLastRow, 1, basin.ncols, levels, basin.nrows);
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      for (int32_t c = 0; c <= basin.ncols; ++c) {
        for (int32_t l = 0; l <= levels; ++l) stack[r][c][l] = fill;
      }
    }
    stacks_.push_back(stack);
    return stack;
  }

  // Puts a grid or stack into the next grid-list entry; returns its index.
  int32_t Add(const std::string& identifier, double** grid, double*** stack = nullptr, int32_t levels = 1) {
    grid_list_entry& entry = gridList_[++lastEntry_];
    entry.identifier = identifier;
    entry.fileName = identifier;
    entry.grid = grid;
    entry.stack = stack;
    entry.levels = levels;
    return lastEntry_;
  }

  // Cells of this process within its band, as every cell loop of the model visits them.
  template <typename Cell>
  void ForOwnCells(Cell&& cell) const {
    for (int32_t r = part.firstRow; r <= part.lastRow; ++r) {
      for (int32_t c = part.extents[r].firstCol; c <= part.extents[r].lastCol; ++c) {
        if (basin.Valid(r, c) && basin.Owner(r, c) == object.rank) cell(r, c);
      }
    }
  }

  const SyntheticBasin& basin;
  const SyntheticBasin::Process& part;

 private:
  std::vector<exchange_list_entry> receives_;
  std::vector<exchange_list_entry> sends_;
  std::vector<row_extent_entry> extents_;
  std::vector<int64_t> cells_;
  std::vector<grid_list_entry> gridList_;
  std::vector<double**> grids_;
  std::vector<double***> stacks_;
  int32_t lastEntry_ = 0;

 public:
  GridFileObject object;
  int32_t regionsEntry = 0;
  int32_t helperEntry = 0;
};
