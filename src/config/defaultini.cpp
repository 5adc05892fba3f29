// Construction of defaultini, its step-wise initialisation and its release.
#include "config/defaultini.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/fatal.h"
#include "config/control_file.h"
#include "framework/diagstream.h"
#include "parallel/communicator.h"
#include "tables/irrigation_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

defaultini::defaultini(int32_t& result, DiagStream* diagStream, const std::string& controlFileName,
                       statistics_registry_entry* registry, int32_t capacity, int32_t variant,
                       grid_list_entry* grids)
    : GridFileObject(diagStream, controlFileName, context.domain) {
  result = 0;
  // Failures in this body go into result instead of leaving as exceptions, so construction
  // completes and the destructor will run for the object. The base constructor runs before this
  // try, so its exceptions still reach the caller.
  try {
    *diag << "file "
          << "defltuzr"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    name = "defaults";
    context.domain.gridList = grids;
    modelVariant = variant;
    statisticsRegistry = registry;
    registryCapacity = capacity;
    initStep = 0;
    // The single null at position 0 is what step 14 tests: until MakeLanduseLayers stores a real
    // grid there, no parameter grids are made.
    landuseLayerGrids.assign(1, nullptr);
  } catch (int code) {
    result = code;
  } catch (...) {
    result = 103;
  }
}

// The false arguments leave the entries of the grid list untouched; its array was handed to the
// constructor and is not owned here.
defaultini::~defaultini() {
  FreeCoupling();
  FreeGridStatistics(false);
  FreeTables();
  FreeWholeElevationModel();
  FreeOwnGrids();
  FreeDecompositionGrids(false);
}

// Each call runs one case and advances the counter only when the case completes, so a step that
// throws leaves initStep where it was. The order carries dependencies: the control file opened in
// step 1 serves the readers up to step 5, and the later steps look up grids that steps 6 to 8 have
// registered. Several steps are collective, so all processes must make the same sequence of calls.
int32_t defaultini::DoInitStep(bool& done) {
  switch (initStep) {
    case 0:
    {
      // CompileSymbols writes the name of the copy into controlFileName while reading the original
      // name, so the two need separate strings. For "run.ctl" both members hold "run.ctl.intern"
      // after this step.
      preprocessedName = controlFileName;
      int failure = 0;
      if (rank == 0) {
        // The code is held back instead of thrown at once, because the other processes wait in
        // ShareOutcome for process 0 to take part.
        try {
          CompileSymbols(preprocessedName, controlFileName);
        } catch (int code) {
          failure = code;
        }
      } else {
        controlFileName = preprocessedName + ".intern";
      }
      preprocessedName = controlFileName;
      // The other processes read the copy only after process 0 has closed it; a control file that
      // process 0 cannot read ends every process with its code.
      if (size > 1) failure = parallel::Communicator::World().ShareOutcome(failure);
      if (failure != 0) throw failure;
      ReadOutputControl(controlFileName, settings);
      context.domain.minToIntEnd = settings.minToIntEnd;
      break;
    }
    case 1:
      controlFile = std::fopen(controlFileName.c_str(), "r");
      if (controlFile == nullptr)
        throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
      // The handle must not stay open when the reading fails. It is closed directly, not through
      // CloseControlFile, since a throw from there would replace the original error.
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
      // Needs elements 5 to 9 of modelTime, hence only after ReadModelTime.
      endKey = DateKey(modelTime[9], modelTime[8], modelTime[7], modelTime[6], modelTime[5]);
      break;
    case 3:
      ReadMultilayerLanduse(modelVariant);
      ReadLanduseTable(modelVariant);
      break;
    case 4:
      ReadSoilTable(modelVariant);
      break;
    case 5:
      // With model variant 1 the section is not read at all; the 0 set here then sends step 15
      // into the branch that drops the table.
      irrigationSwitch = 0;
      if (modelVariant > 1) ReadIrrigationTable(modelVariant);
      ReadRadiationCorrectionSwitch();
      // The readers of the next steps open the control file themselves.
      CloseControlFile();
      break;
    case 6:
      ReadDomain();
      break;
    case 7:
      KeepWholeElevationModel();
      DistributeDomain();
      break;
    case 8:
      ReadGrids();
      break;
    case 9: {
      const int32_t index = FindGrid("RelCellArea", false);
      // Without a "RelCellArea" entry the weight grid is null, which RankZoneGrid, for one, takes
      // as weight 1 for every cell.
      cellWeightGrid = index > 0 ? gridList[index].grid : nullptr;
      break;
    }
    case 10:
      CheckCellSizes();
      break;
    case 11:
      MakeCoordinateGrids();
      break;
    case 12:
      elevationModel = gridList[2].grid;
      // Collective: a process that skipped this step would leave the others waiting for its
      // maximum.
      maximumElevation = GetGlobalMaximum(2);
      break;
    case 13:
      MakeLanduseLayers();
      break;
    case 14:
      // The parameter grids follow the layer grids: with a multilayer table its layers, else the
      // one layer "landuse1".
      if (!landuseLayerGrids.empty() && landuseLayerGrids[0] != nullptr) {
        Report(diag, "DEBUG: ", "generateMultiLayerParameterGrids...");
        generateMultiLayerParameterGrids(landuseLayerCount);
        Report(diag, "DEBUG: ", "...ok");
      }
      break;
    case 15:
      if (irrigationSwitch != 0) {
        Report(diag, "DEBUG: ", "check_irrig_Codes");
        // FindGrid gives no positive index when the grid is absent, and the check does nothing for
        // 0.
        check_irrig_Codes(FindGrid("irrigation_codes", false));
        Report(diag, "DEBUG: ", "...ok");
      } else {
        delete[] irrigationTable;
        irrigationTable = nullptr;
      }
      break;
    case 16:
      Report(diag, "DEBUG: ", "check_SOIL_Codes...");
      check_SOIL_Codes(FindGrid("soil_types", false));
      Report(diag, "DEBUG: ", "...ok");
      break;
    case 17:
      if (modelVariant == 1) {
        Report(diag, "DEBUG: ", "make_nFK_kWert_and_Na...");
        make_nFK_kWert_and_Na();
        Report(diag, "DEBUG: ", "...ok");
      }
      break;
    case 18:
      Report(diag, "DEBUG: ", "make_Slope_and_Aspect...");
      make_Slope_and_Aspect();
      Report(diag, "DEBUG: ", "...ok");
      break;
    case 19:
      Report(diag, "DEBUG: ", "check_ice_firn_grid...");
      check_ice_firn_grid();
      Report(diag, "DEBUG: ", "...ok");
      break;
    case 20:
      Report(diag, "DEBUG: ", "MakeRegionWeightGrids...");
      MakeRegionWeightGrids();
      Report(diag, "DEBUG: ", "...ok");
      break;
    // An empty step that still advances the counter, so step 22 is reached by one more call.
    case 21:
      break;
    case 22:
      // The coupling parameters are read from the copy, which stays open until the end step;
      // without them the coupling stays inactive.
      Report(diag, "DEBUG: ", "GetCouplingParameters...");
      GetCouplingParameters();
      Report(diag, "DEBUG: ", "...ok");
      break;
    default:
      // The trimming waits until here because the earlier steps read these grids beyond the band
      // and the basin. The return comes before the increment, so initStep stays at 23 and a
      // further call enters this branch again.
      KeepOwnBandsOnly();
      KeepBasinCellsOnly();
      CloseControlFile();
      infoInterval = 1;
      done = true;
      return initStep;
  }
  ++initStep;
  return initStep;
}

// The code check comes first because it replaces each code by the position of its table entry,
// which the layer grids are then built from. Without a land-use grid the vector is emptied, and
// step 14 tests for that before it looks at element 0.
void defaultini::MakeLanduseLayers() {
  const int32_t landuse = FindGrid("landuse", false);
  if (landuse > 0) check_landuse_Codes(landuse);
  if (landuse <= 0) {
    landuseLayerGrids.clear();
    landuseLayerCount = 0;
  } else if (multilayerLanduseTable != nullptr) {
    MakeLanduseLayerGrids();
    // Entry 0 holds the number of table entries in code, so entry 1 is read only when it exists;
    // its layer count stands for the whole table.
    landuseLayerCount = multilayerLanduseTable[0].code >= 1 ? multilayerLanduseTable[1].layer_count : 0;
  } else {
    // One layer: the land-use grid is its own layer grid and is known as "landuse1" from now on.
    landuseLayerGrids.assign(2, gridList[landuse].grid);
    gridList[landuse].identifier = "landuse1";
    landuseLayerCount = 1;
  }
}

void defaultini::FreeDecompositionGrids(bool releaseEntries) {
  for (int32_t k = 0; k < 3; ++k) {
    free_matrix(decompositionGrids[k], decompositionFirstRow, decompositionLastRow, 1, ncols);
    decompositionGrids[k] = nullptr;
    // The position is saved before the member is cleared, since ReleaseGrid still needs it below.
    const int32_t index = decompositionGridIndex[k];
    decompositionGridIndex[k] = 0;
    if (!releaseEntries || index <= 0 || gridList == nullptr) continue;
    ReleaseGrid(index);
  }
  mpiRegions = nullptr;
  mpiHelper = nullptr;
  mpiHalo = nullptr;
}

// Collects candidates as pairs of position and grid from three groups, skipping a group that a
// reader still uses, and leaves the freeing to ReleaseGrids. The readLater test protects single
// grids within a group that the coupling or a position reader still takes.
void defaultini::ReleaseSetUpGrids(const SetUpGridReaders& readers) {
  if (gridList == nullptr) return;
  const auto coupled = [&](int32_t index) {
    return std::any_of(externalReadGrids.begin(), externalReadGrids.end(),
                       [&](const ExternalReadGrid& grid) { return grid.gridIndex == index; }) ||
           std::any_of(externalWriteGrids.begin(), externalWriteGrids.end(),
                       [&](const ExternalWriteGrid& grid) { return grid.gridIndex == index; });
  };
  const auto readLater = [&](int32_t index) {
    // An empty std::function throws when called, so readsPosition is tested first.
    return coupled(index) || (readers.readsPosition && readers.readsPosition(index));
  };
  ReleaseHalo(readLater);
  std::vector<std::pair<int32_t, double**>> made;
  if (!readers.cellSizes) {
    for (int32_t k = 0; k < 2; ++k) {
      // Only the two cell sizes are candidates: k stops before 2, the position of "RelCellArea". A
      // size given by the user is kept.
      if (!cellSizeGiven[k] && cellSizeIndex[k] > 0) made.emplace_back(cellSizeIndex[k], cellSizeGrids[k]);
    }
  }
  if (!readers.regionGrids) {
    const std::vector<std::pair<int32_t, double**>> regions = RegionGridsMadeHere();
    made.insert(made.end(), regions.begin(), regions.end());
  }
  if (!readers.drainageGrids) {
    for (const char* identifier : {"drainage_depth", "drainage_distance"}) {
      const int32_t index = FindGrid(identifier, true);
      // Standard grids occupy entries 3 to standardGridCount + 2; with 10 of them, entries 3 to
      // 12. A grid found outside that range is not released.
      if (index > 2 && index <= standardGridCount + 2) made.emplace_back(index, gridList[index].grid);
    }
  }
  ReleaseGrids(made, readLater);
}

void defaultini::ReleaseRegionGrids(bool read) {
  if (read || gridList == nullptr) return;
  ReleaseGrids(RegionGridsMadeHere(), [&](int32_t index) { return NamedByControlFile(index); });
}

void defaultini::ReleaseHalo(const std::function<bool(int32_t)>& readLater) {
  // "MPIHalo" only marks the neighbours' cells for the exchange lists.
  const int32_t halo = decompositionGridIndex[2];
  // The entry must still hold this very grid; otherwise its memory is not this method's to
  // release.
  if (halo <= 0 || decompositionGrids[2] == nullptr || gridList[halo].grid != decompositionGrids[2]) return;
  // The entry lets go of the grid before the memory is freed, so the list never points at freed
  // rows. When ReleaseAfterSetUp refuses, the grid stays whole.
  if (readLater(halo) || !ReleaseAfterSetUp(halo)) return;
  free_matrix(decompositionGrids[2], decompositionFirstRow, decompositionLastRow, 1, ncols);
  decompositionGrids[2] = nullptr;
  mpiHalo = nullptr;
}

std::vector<std::pair<int32_t, double**>> defaultini::RegionGridsMadeHere() const {
  std::vector<std::pair<int32_t, double**>> made;
  for (int32_t k = 1; k <= 3; ++k) {
    // The first region grid may be a standard grid read from a file, so it counts only with
    // regionGridMade; the second and third need just a position.
    if (regionGridIndex[k] > 0 && (k > 1 || regionGridMade))
      made.emplace_back(regionGridIndex[k], regionGrids[k]);
    if (weightGridIndex[k] > 0) made.emplace_back(weightGridIndex[k], weightGrids[k]);
  }
  return made;
}

void defaultini::ReleaseGrids(const std::vector<std::pair<int32_t, double**>>& made,
                              const std::function<bool(int32_t)>& readLater) {
  // The entries go first, then each grid that no entry holds any more, since "CellSizeX" and
  // "CellSizeY" may share one grid; a grid that this object did not make stays.
  std::vector<double**> freed;
  for (const auto& [index, grid] : made) {
    // ReleaseAfterSetUp changes the entry, so it stands last and runs only once the other tests
    // have passed.
    if (grid == nullptr || gridList[index].grid != grid || readLater(index) || !ReleaseAfterSetUp(index))
      continue;
    if (std::find(freed.begin(), freed.end(), grid) == freed.end()) freed.push_back(grid);
  }
  for (double** grid : freed) {
    bool held = false;
    // If "CellSizeX" is released but "CellSizeY" still holds the same grid, this scan finds it and
    // the memory stays.
    for (int32_t index = 1; index < kGridListSize - 1 && !held; ++index) held = gridList[index].grid == grid;
    if (held) continue;
    FreeOwnGrid(grid);
    // Any member may point at the freed grid, and two may share it, so all three arrays are
    // searched and cleared.
    for (double**& own : cellSizeGrids) own = own == grid ? nullptr : own;
    for (double**& own : regionGrids) own = own == grid ? nullptr : own;
    for (double**& own : weightGrids) own = own == grid ? nullptr : own;
  }
}

bool defaultini::NamedByControlFile(int32_t index) {
  return NamedInControlFile(gridList[index].identifier.value_or(""));
}

bool defaultini::NamedInControlFile(const std::string& identifier) {
  FILE* file = std::fopen(controlFileName.c_str(), "rb");
  // An unreadable control file counts as naming the grid, which errs on the side of keeping it in
  // memory.
  if (file == nullptr) return true;
  std::string text;
  char buffer[65536];
  for (size_t read = 0; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) text.append(buffer, read);
  std::fclose(file);
  const auto partOfName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (size_t at = text.find(identifier); !identifier.empty() && at != std::string::npos;
       at = text.find(identifier, at + 1)) {
    const size_t end = at + identifier.size();
    // Only a whole name counts: "MPIHalo" is found in "MPIHalo.grd" but not in "MPIHalo2", since a
    // digit continues a name and a point does not.
    if ((at == 0 || !partOfName(text[at - 1])) && (end == text.size() || !partOfName(text[end]))) return true;
  }
  return false;
}

void defaultini::FreeOwnGrid(double** grid) {
  // free_matrix needs the row range of the allocation, which only the ownGrids record holds.
  const auto own =
      std::find_if(ownGrids.begin(), ownGrids.end(), [&](const OwnGrid& g) { return g.grid == grid; });
  if (own == ownGrids.end()) return;
  free_matrix(own->grid, own->firstRow, own->lastRow, 1, ncols);
  ownGrids.erase(own);
}

void defaultini::CloseControlFile() {
  CloseFileOrFail(controlFile, diag, controlFileName);
}

void defaultini::Barrier() {
  if (size > 1) parallel::Communicator::World().Barrier();
}

void defaultini::DecomposeDomain() {
  // The band of this process, "MPIRegions" and "MPIHelper" (mpiRegions, mpiHelper), cellsPerProcess
  // and the send and receive lists; from here on the domain grids, the standard and variable grids
  // and the region grids go to the bands.
  RunDomain& d = context.domain;
  CreateMPIRegions(d.cellsPerProcess, d.sendList, d.receiveList, d.firstRow, d.lastRow);
  // Once these two pointers are set, Distributed() holds in a run with several processes, and
  // ShareGrid changes from broadcasting whole grids to scattering bands.
  mpiRegions = decompositionGrids[0];
  mpiHelper = decompositionGrids[1];
  // "MPIHalo" has made the exchange lists: it goes now, unless the control file names it (a point
  // output, the coupling or the data assimilation may read it).
  ReleaseHalo([&](int32_t index) { return NamedByControlFile(index); });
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
  BandRows(first, last);
}

// With 100 rows, a band 1..40 gives 1..41 and a band 41..100 gives 40..100; the outer edges of the
// domain get no extra row.
void defaultini::BandRows(int32_t& first, int32_t& last) const {
  first = firstRow > 1 ? firstRow - 1 : firstRow;
  last = lastRow < nrows ? lastRow + 1 : lastRow;
}

void defaultini::ShareGrid(int32_t index) {
  if (size <= 1) return;
  if (Distributed()) {
    // The scatter goes first, so that the halo exchange passes on the new values.
    MPIScatterGrid(index);
    ExchangeHalo(index);
    return;
  }
  BroadcastWholeGrid(gridList[index].grid);
}

void defaultini::BroadcastWholeGrid(double** grid) {
  if (size <= 1) return;
  parallel::Communicator::World().BroadcastRows(grid, ncols, {1, nrows});
}

void defaultini::ShareHeader(int32_t& status) {
  if (size <= 1) return;
  const parallel::Communicator& world = parallel::Communicator::World();
  world.Broadcast(status);
  // Every process sees the same status and so leaves at the same point; a process that went on
  // alone would wait for a broadcast that never comes. The order of the broadcasts below must also
  // be the same everywhere.
  if (status != 0) return;
  RunDomain& d = context.domain;
  world.Broadcast(d.ncols);
  world.Broadcast(d.nrows);
  world.Broadcast(d.xllcorner);
  world.Broadcast(d.yllcorner);
  world.Broadcast(d.cellsize);
  world.Broadcast(d.nodata);
}

void defaultini::ShareStatus(int32_t& status) {
  if (size > 1) parallel::Communicator::World().Broadcast(status);
}

double** defaultini::NewGrid(int32_t first, int32_t last, double value) {
  double** grid = FilledMatrix(first, last, ncols, nrows, value);
  ownGrids.push_back({grid, first, last});
  return grid;
}

double** defaultini::NewLayerGrid(int32_t first, int32_t last, double value) {
  if (rowExtents == nullptr) return NewGrid(first, last, value);
  layerGridExtents.assign(rowExtents, rowExtents + nrows + 1);
  for (int32_t r = first; r <= last; ++r) {
    // Rows outside the own band are held in full width, because the extents known here do not
    // cover another process's cells.
    if (r < firstRow || r > lastRow) layerGridExtents[r] = row_extent_entry{1, ncols};
  }
  double** grid = ExtentGrid(first, last, ncols, nrows, layerGridExtents.data());
  ownGrids.push_back({grid, first, last});
  for (int32_t r = std::max(first, 1); r <= std::min(last, nrows); ++r) {
    const int32_t firstCol = std::max(layerGridExtents[r].firstCol, 1);
    const int32_t lastCol = std::min(layerGridExtents[r].lastCol, ncols);
    // An extent of columns 5 to 9 fills exactly those five cells; the end pointer lies one past
    // the last. A row whose last column is below its first holds nothing and is skipped.
    if (lastCol >= firstCol) std::fill(grid[r] + firstCol, grid[r] + lastCol + 1, value);
  }
  return grid;
}

void defaultini::FreeOwnGrids() {
  for (const OwnGrid& own : ownGrids) free_matrix(own.grid, own.firstRow, own.lastRow, 1, ncols);
  ownGrids.clear();
  sharedStandardGrids.clear();
}

// Takes the object apart from users to storage: statistics and grid-list entries let go first,
// then the grids are freed, then the remaining pointers are cleared so that nothing refers to
// freed memory. The base class finishes last.
void defaultini::DeleteModule() {
  // The cell counts and the exchange lists stay: the other objects use them until the end.
  riverLinks.clear();
  ownCellsByLinkProcess.clear();
  linkCellsByOwner.clear();
  FreeTables();
  FreeWholeElevationModel();
  landuseLayerGrids.clear();
  landuseLayerGrids.shrink_to_fit();
  variableGridReadSwitches = {};
  FreeCoupling();
  FreeGridStatistics(true);
  if (gridList != nullptr) {
    // Covers the zone grid, the elevation model and the standard grids; the second bound keeps the
    // index inside the list.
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
  // The domain's pointers are cleared before the stores behind them are emptied, so that they
  // never point into a released vector.
  context.domain.zones.zoneTable = nullptr;
  context.domain.zones.zoneLookup = nullptr;
  context.domain.rowExtents = nullptr;
  zoneTableStore = {};
  zoneLookupStore = {};
  rowExtentStore = {};
  ClearRegions();
  for (double**& grid : cellSizeGrids) grid = nullptr;
  for (double**& grid : coordinateGrids) grid = nullptr;
  slopeGrid = nullptr;
  aspectGrid = nullptr;
  cellWeightGrid = nullptr;
  settings.meteoNames.clear();
  settings.meteoNames.shrink_to_fit();
  settings.outputList.clear();
  settings.outputList.shrink_to_fit();
  context.domain.outputList = nullptr;
  // The output switches and directories stay: the modules still view them until they are gone.
  modelobject::DeleteModule();
}
