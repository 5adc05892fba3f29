// Output of a grid-list entry's grid by its output code: the write modes 1 (every call) and 8 (once).
#include "framework/modelobject.h"

void modelobject::OutputGrid(int32_t index, int32_t restrictToOwnCells, bool /*suppressStatisticsOutput*/) {
  if (index < 1 || index >= kGridListSize || gridList == nullptr) return;
  grid_list_entry& entry = gridList[index];
  if (entry.writeMode == 0 && entry.periodStat == 0 && entry.minFlag == 0 && entry.maxFlag == 0 &&
      entry.vegStat == 0) {
    return;
  }
  if (entry.grid == nullptr) return;
  if (mpiRegions == nullptr || mpiHelper == nullptr) {
    const int32_t regions = FindGrid("MPIRegions", false);
    const int32_t helper = FindGrid("MPIHelper", false);
    if (regions > 0 && helper > 0) {
      mpiRegions = gridList[RequireGrid("MPIRegions")].grid;
      mpiHelper = gridList[RequireGrid("MPIHelper")].grid;
    }
  }
  entry.stepsCounter += 1;
  if (entry.writeMode != 1 && entry.writeMode != 8) return;

  std::string outputName = entry.outname ? *entry.outname : entry.fileName.value_or("");
  if (entry.writeMode == 8) {
    outputName += ".filled";
    entry.writeMode = 0;
  }
  // Process 0 writes the cells of every process; without the decomposition its own grid.
  double** gathered = restrictToOwnCells > 0 && size > 1 ? MPIGatherGridCopy(index, entry.grid) : nullptr;
  try {
    if (rank == 0) {
      WriteGrid(outputName, gathered != nullptr ? gathered : entry.grid, writeAsciiGrids, writeDoubleGrids,
                writeNetcdfGrids);
    }
  } catch (...) {
    free_matrix(gathered, 1, nrows, 1, ncols);
    throw;
  }
  free_matrix(gathered, 1, nrows, 1, ncols);
}
