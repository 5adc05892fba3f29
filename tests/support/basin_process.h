// One process's model object over a synthetic basin: the decomposition state of this process
// ("MPIRegions", "MPIHelper", band, row extents, exchange lists) in its base, a grid list, and
// grids and stacks over the rows the process holds.
#pragma once

#include <string>

#include "gridio/gridfileobject.h"
#include "support/basin_builder.h"

class BasinProcess {
 public:
  BasinProcess(const SyntheticBasin& basin, int32_t rank, DiagStream* diag)
      : basin(basin),
        part(basin.processes[rank]),
        builder_(basin, rank),
        object(diag, "", builder_.Domain()) {
    object.name = "exchange test";
    builder_.Wire(object);
    double** regions = builder_.RegionsGrid();
    double** helper = builder_.HelperGrid();
    regionsEntry = Add("MPIRegions", regions);
    helperEntry = Add("MPIHelper", helper);
    object.mpiRegions = regions;
    object.mpiHelper = helper;
  }

  BasinProcess(const BasinProcess&) = delete;
  BasinProcess& operator=(const BasinProcess&) = delete;

  // The domain the object views; a test sets the rest of the grid header here.
  RunDomain& Domain() { return builder_.Domain(); }

  // A grid over the rows this process holds, every element fill; released with the object.
  double** NewGrid(double fill) { return builder_.FilledGrid(fill); }

  // A stack with levels 0..levels over the rows this process holds.
  double*** NewStack(int32_t levels, double fill) { return builder_.NewStack(levels, fill); }

  // Puts a grid or stack into the next grid-list entry; returns its index.
  int32_t Add(const std::string& identifier, double** grid, double*** stack = nullptr, int32_t levels = 1) {
    return builder_.Add(identifier, grid, stack, levels);
  }

  // Cells of this process within its band, as every cell loop of the model visits them.
  template <typename Cell>
  void ForOwnCells(Cell&& cell) const {
    builder_.ForOwnCells(cell);
  }

  const SyntheticBasin& basin;
  const SyntheticBasin::Process& part;

 private:
  BasinBuilder builder_;

 public:
  GridFileObject object;
  int32_t regionsEntry = 0;
  int32_t helperEntry = 0;
};
