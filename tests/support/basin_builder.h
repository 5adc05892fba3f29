// One process's share of a synthetic basin as the reading of the domain leaves it for a model
// object: the grid list, the band of rows, the row extents, the exchange lists and the cells of
// every process, and grids and stacks over the rows the process holds (allocated as the model
// allocates them, released with the builder). Every basin of the tests is built on it: it fills a
// run domain with its share (its own, which the objects built over the builder view, or another).
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/run_domain.h"
#include "support/synthetic_basin.h"

class BasinBuilder {
 public:
  BasinBuilder(const SyntheticBasin& basin, int32_t rank)
      : basin(basin),
        part(basin.processes[rank]),
        rank(rank),
        gridList(modelobject::kGridListSize),
        extents(part.extents),
        receives(part.receives),
        sends(part.sends) {
    for (const SyntheticBasin::Process& p : basin.processes) cells.push_back(p.cells);
    Wire(domain);
  }

  ~BasinBuilder() {
    for (double** grid : grids_) memory_.free_matrix(grid, part.gridFirstRow, part.gridLastRow, 1, basin.ncols);
    for (double*** stack : stacks_) memory_.free_matrix_3d(stack, part.gridFirstRow, part.gridLastRow);
  }

  BasinBuilder(const BasinBuilder&) = delete;
  BasinBuilder& operator=(const BasinBuilder&) = delete;

  // An object views the cells per process and the exchange lists in its domain, as it views the
  // grid header, band, row extents and grid list: this only checks that the domain holds this share
  // (Wire the domain before constructing the object over it, or use Domain()).
  void Wire(const modelobject& object) const {
    if (object.cellsPerProcess != cells.data() || object.sendList != &sends || object.receiveList != &receives ||
        object.gridList != gridList.data()) {
      throw std::logic_error("BasinBuilder::Wire: the object does not view a domain wired to this share");
    }
  }

  // The same share as a run domain, for the objects that take the run context.
  void Wire(RunDomain& domain) {
    domain.nrows = basin.nrows;
    domain.ncols = basin.ncols;
    domain.nodata = SyntheticBasin::kNodata;
    domain.firstRow = part.firstRow;
    domain.lastRow = part.lastRow;
    domain.rowExtents = extents.data();
    domain.cellsPerProcess = cells.data();
    domain.sendList = &sends;
    domain.receiveList = &receives;
    domain.gridList = gridList.data();
  }

  // The builder's own domain with this share; objects built over it view it while the builder lives.
  RunDomain& Domain() { return domain; }

  // A grid over the rows this process holds: value(r, c) in columns 1..ncols, column0 in column 0.
  template <typename Value>
  double** NewGrid(Value&& value, double column0 = 0) {
    double** grid = memory_.matrix(part.gridFirstRow, part.gridLastRow, 1, basin.ncols, basin.nrows);
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      grid[r][0] = column0;
      for (int32_t c = 1; c <= basin.ncols; ++c) grid[r][c] = value(r, c);
    }
    grids_.push_back(grid);
    return grid;
  }

  // As NewGrid, but holding, as the model's grids over the row extents do (memory_handling::
  // ExtentGrid), only the columns of the extents in the band rows; whole rows elsewhere.
  template <typename Value>
  double** NewExtentGrid(Value&& value) {
    std::vector<row_extent_entry> held(extents);
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      if (r < part.firstRow || r > part.lastRow) {
        held[static_cast<size_t>(r)] = row_extent_entry{1, basin.ncols};
      }
    }
    double** grid =
        memory_.ExtentGrid(part.gridFirstRow, part.gridLastRow, basin.ncols, basin.nrows, held.data());
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      const row_extent_entry& extent = held[static_cast<size_t>(r)];
      for (int32_t c = std::max(extent.firstCol, 1); c <= std::min(extent.lastCol, basin.ncols); ++c) {
        grid[r][c] = value(r, c);
      }
    }
    grids_.push_back(grid);
    return grid;
  }

  // A grid with fill in every element, column 0 included.
  double** FilledGrid(double fill) {
    return NewGrid([fill](int32_t, int32_t) { return fill; }, fill);
  }

  // A stack with levels 0..levels over the rows this process holds, fill in every element.
  double*** NewStack(int32_t levels, double fill) {
    double*** stack =
        memory_.matrix_3d(part.gridFirstRow, part.gridLastRow, 1, basin.ncols, levels, basin.nrows);
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      for (int32_t c = 0; c <= basin.ncols; ++c) {
        for (int32_t l = 0; l <= levels; ++l) stack[r][c][l] = fill;
      }
    }
    stacks_.push_back(stack);
    return stack;
  }

  // Puts a grid or stack into entry index under identifier and fileName.
  void Register(int32_t index, const std::string& identifier, const std::string& fileName, double** grid,
                double*** stack = nullptr, int32_t levels = 1) {
    grid_list_entry& entry = gridList[index];
    entry.identifier = identifier;
    entry.fileName = fileName;
    entry.grid = grid;
    entry.stack = stack;
    entry.levels = levels;
    if (index > lastEntry) lastEntry = index;
  }

  // Puts a grid or stack into the entry after the last one used, named identifier; returns its index.
  int32_t Add(const std::string& identifier, double** grid, double*** stack = nullptr, int32_t levels = 1) {
    Register(lastEntry + 1, identifier, identifier, grid, stack, levels);
    return lastEntry;
  }

  // "MPIRegions" of the whole domain and this process's "MPIHelper" (zero where the basin kept
  // none), columns 0..ncols, over the rows this process holds.
  double** RegionsGrid() {
    double** grid = FilledGrid(0);
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      for (int32_t c = 0; c <= basin.ncols; ++c) grid[r][c] = basin.regions[r][c];
    }
    return grid;
  }
  double** HelperGrid() {
    double** grid = FilledGrid(0);
    if (part.helper.empty()) return grid;
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      for (int32_t c = 0; c <= basin.ncols; ++c) grid[r][c] = part.helper[r][c];
    }
    return grid;
  }

  bool Owns(int32_t r, int32_t c) const { return basin.Valid(r, c) && basin.Owner(r, c) == rank; }

  // Cells of this process in row order, as every cell loop of the model visits them.
  template <typename Cell>
  void ForOwnCells(Cell&& cell) const {
    for (int32_t r = part.firstRow; r <= part.lastRow; ++r) {
      for (int32_t c = part.extents[r].firstCol; c <= part.extents[r].lastCol; ++c) {
        if (Owns(r, c)) cell(r, c);
      }
    }
  }

  // Cells whose values this process holds after a scatter or a halo exchange: every cell on
  // process 0, else its own cells and its halo.
  bool Holds(int32_t r, int32_t c) const {
    if (rank == 0) return true;
    if (r < part.gridFirstRow || r > part.gridLastRow) return false;
    return Owns(r, c) || part.halo[r][c] > SyntheticBasin::kNodata;
  }

  const SyntheticBasin& basin;
  const SyntheticBasin::Process& part;
  const int32_t rank;
  std::vector<grid_list_entry> gridList;
  std::vector<row_extent_entry> extents;
  std::vector<exchange_list_entry> receives;
  std::vector<exchange_list_entry> sends;
  std::vector<int64_t> cells;
  RunDomain domain;
  int32_t lastEntry = 0;  // highest entry in use

 private:
  memory_handling memory_;
  std::vector<double**> grids_;
  std::vector<double***> stacks_;
};
