// Construction of defaultini, its step-wise initialisation and its release.
#include "config/defaultini.h"

#include <algorithm>
#include <cstdio>

#include "common/fatal.h"

defaultini::defaultini(int32_t& result, DiagStream* diagStream, const std::string& controlFileName,
                       statistics_registry_entry* registry, int32_t capacity, int32_t variant,
                       grid_list_entry* grids)
    : modelobject(diagStream, controlFileName, false, false, false, "", "", nullptr, nullptr, nullptr, 0,
                  nullptr) {
  result = 0;
  try {
    *diag << "file "
          << "defltuzr"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    name = "defaults";
    gridList = grids;
    modelVariant = variant;
    statisticsRegistry = registry;
    registryCapacity = capacity;
    initStep = 0;
    landuseLayerGrids.assign(1, nullptr);
  } catch (int code) {
    result = code;
  } catch (...) {
    result = 103;
  }
}

defaultini::~defaultini() {
  FreeOwnGrids();
  FreeDecompositionGrids(false);
}

int32_t defaultini::DoInitStep(bool& done) {
  switch (initStep) {
    case 0:
      preprocessedName = controlFileName;
      if (rank == 0) {
        CompileSymbols(preprocessedName, controlFileName);
      } else {
        controlFileName = preprocessedName + ".intern";
      }
      preprocessedName = controlFileName;
      // The other processes read the copy only after process 0 has closed it.
      Barrier();
      ReadOutputControl(controlFileName, settings);
      minToIntEnd = settings.minToIntEnd;
      minToIntEndHours = settings.minToIntEnd / 60.0;
      break;
    case 1:
      controlFile = std::fopen(controlFileName.c_str(), "r");
      if (controlFile == nullptr) throw Fatal(diag, 28, "error opening ", controlFileName);
      try {
        ReadStandardGrids();
      } catch (...) {
        std::fclose(controlFile);
        controlFile = nullptr;
        throw;
      }
      break;
    case 2:
      ReadModelTime();
      endKey = DateKey(modelTime[9], modelTime[8], modelTime[7], modelTime[6], modelTime[5]);
      break;
    case 3:  // land-use tables
    case 4:  // soil table
      break;
    case 5:
      // The readers of the next steps open the control file themselves.
      CloseControlFile();
      break;
    case 6:
      ReadDomain();
      break;
    case 7:
      DistributeDomain();
      break;
    case 8:
      ReadGrids();
      break;
    case 9: {
      const int32_t index = FindGrid("RelCellArea", false);
      cellWeightGrid = index > 0 ? gridList[index].grid : nullptr;
      break;
    }
    // 10 to 19: cell sizes, coordinate grids, maximum elevation, land use and its parameter grids,
    // code checks, slope and aspect, ice and firn grid.
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
      break;
    case 20:
      Report(diag, "DEBUG: ", "MakeRegionWeightGrids...");
      MakeRegionWeightGrids();
      Report(diag, "DEBUG: ", "...ok");
      break;
    case 21:
    case 22:  // coupling parameters
      break;
    default:
      CloseControlFile();
      infoInterval = 1;
      done = true;
      return initStep;
  }
  ++initStep;
  return initStep;
}

void defaultini::FreeDecompositionGrids(bool releaseEntries) {
  for (int32_t k = 0; k < 3; ++k) {
    free_matrix(decompositionGrids[k], decompositionFirstRow, decompositionLastRow, 1, ncols);
    decompositionGrids[k] = nullptr;
    const int32_t index = decompositionGridIndex[k];
    decompositionGridIndex[k] = 0;
    if (!releaseEntries || index <= 0 || gridList == nullptr) continue;
    ReleaseGrid(index);
  }
  mpiRegions = nullptr;
  mpiHelper = nullptr;
  mpiHalo = nullptr;
}

void defaultini::CloseControlFile() {
  if (controlFile == nullptr) return;
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0) throw Fatal(diag, 11, "error closing ", controlFileName);
}

void defaultini::Barrier() {
#ifdef KALVO_MPI
  if (size > 1) MPI_Barrier(MPI_COMM_WORLD);
#endif
}

void defaultini::DecomposeDomain() {
  // The band of this process, "MPIRegions" and "MPIHelper" (mpiRegions, mpiHelper), cellsPerProcess
  // and the send and receive lists; from here on the domain grids, the standard and variable grids
  // and the region grids go to the bands.
  CreateMPIRegions(cellsPerProcess, sendList, receiveList, firstRow, lastRow);
  mpiRegions = decompositionGrids[0];
  mpiHelper = decompositionGrids[1];
  // The three grids follow the standard grids in the list and count with them, so that the
  // variable grids and the grids made later take the entries behind them.
  standardGridCount = std::max(standardGridCount, decompositionGridIndex[2] - 2);
}

bool defaultini::Distributed() const {
  return size > 1 && mpiRegions != nullptr && mpiHelper != nullptr;
}

void defaultini::WorkingRows(int32_t& first, int32_t& last) const {
  if (rank == 0) {
    first = 1;
    last = nrows;
    return;
  }
  first = firstRow > 1 ? firstRow - 1 : firstRow;
  last = lastRow < nrows ? lastRow + 1 : lastRow;
}

void defaultini::ShareGrid(int32_t index) {
  if (size <= 1) return;
  if (Distributed()) {
    MPIScatterGrid(index);
    ExchangeHalo(index);
    return;
  }
  BroadcastWholeGrid(gridList[index].grid);
}

void defaultini::BroadcastWholeGrid(double** grid) {
#ifdef KALVO_MPI
  if (size <= 1) return;
  for (int32_t r = 1; r <= nrows; ++r) MPI_Bcast(grid[r] + 1, ncols, MPI_DOUBLE, 0, MPI_COMM_WORLD);
#else
  (void)grid;
#endif
}

void defaultini::ShareHeader(int32_t& status) {
#ifdef KALVO_MPI
  if (size <= 1) return;
  MPI_Bcast(&status, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  if (status != 0) return;
  MPI_Bcast(&ncols, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  MPI_Bcast(&nrows, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  MPI_Bcast(&xllcorner, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(&yllcorner, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(&cellsize, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(&nodata, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
#else
  (void)status;
#endif
}

void defaultini::ShareStatus(int32_t& status) {
#ifdef KALVO_MPI
  if (size > 1) MPI_Bcast(&status, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
#else
  (void)status;
#endif
}

double** defaultini::NewGrid(int32_t first, int32_t last, double value) {
  double** grid = matrix(first, last, 1, ncols, nrows);
  ownGrids.push_back({grid, first, last});
  for (int32_t r = first; r <= last; ++r) std::fill(grid[r] + 1, grid[r] + ncols + 1, value);
  return grid;
}

void defaultini::FreeOwnGrids() {
  for (const OwnGrid& own : ownGrids) free_matrix(own.grid, own.firstRow, own.lastRow, 1, ncols);
  ownGrids.clear();
}

void defaultini::DeleteModule() {
  // The cell counts and the exchange lists stay: the other objects use them until the end.
  riverLinks.clear();
  ownCellsByLinkProcess.clear();
  linkCellsByOwner.clear();
  if (gridList != nullptr) {
    for (int32_t index = 1; index <= standardGridCount + 2 && index < kGridListSize - 1; ++index) {
      grid_list_entry& entry = gridList[index];
      ReleaseGrid(index);
      entry.keptCopy = nullptr;
      entry.outname.reset();
      entry.statfile.reset();
    }
  }
  FreeOwnGrids();
  FreeDecompositionGrids(true);
  zoneGrid = nullptr;
  elevationModel = nullptr;
  zoneTable = nullptr;
  zoneLookup = nullptr;
  rowExtents = nullptr;
  zoneTableStore = {};
  zoneLookupStore = {};
  rowExtentStore = {};
  ClearRegions();
  variableGridReadSwitches = {};
  settings.meteoNames.clear();
  settings.meteoNames.shrink_to_fit();
  settings.outputList.clear();
  settings.outputList.shrink_to_fit();
  landuseLayerGrids.clear();
  landuseLayerGrids.shrink_to_fit();
  initialStateDirectory.clear();
  defaultOutputDirectory.clear();
  modelobject::DeleteModule();
}
