// Unsaturated zone: the input grids it links, its statistics, its state and result grids and
// stacks, the irrigation thresholds, the drain layers, the lake set-up, the control-point files and
// the soil properties of the heat transfer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/grid_value_check.h"
#include "framework/row_loop.h"
#include "gridio/gridfileobject.h"
#include "gridio/zonalstatistic.h"
#include "parallel/communicator.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// Sets up the storage the unsaturated zone works on. LinkInputGrids takes pointers to grids that
// stand in the shared grid list; AddGrid and AddStack make the model's own grids and stacks, enter
// them in that list and record them in ownGrids_, where the rest of the code finds them by
// identifier. Linking has to come before MakeGrids, which uses the linked slopes, soil types and
// conductivities. Within MakeGrids the state comes first, because later fills read its heads and
// water contents. LakeSetUp then changes state and elevation in place. A process holds its own
// band of rows, for some grids with neighbour rows or, on process 0, the whole domain.
constexpr const char* kUnsatzonNoFlowTimes =
    "\n------------------------------------------------------------------------\n\nWarning! There was no flow "
    "travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet "
    "of the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by "
    "QUENPAR, writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are "
    "reclassified into model time steps in Kalvo.\n\n----------------------------------------------------------"
    "--------------\n";

}  // namespace

// The row is tested first, because rowExtents is consulted only for rows of the own band. Ghost
// rows and the rows of other processes therefore count as not valid, so a grid filled through this
// test starts with nodata there, even where the cell belongs to the basin.
bool unsatzonmodellklasse::ValidCell(int32_t r, int32_t c) const {
  if (r < firstRow || r > lastRow) return false;
  if (c < rowExtents[r].firstCol || c > rowExtents[r].lastCol) return false;
  return OwnValidCell(r, c);
}

// The band widened by one neighbour row on each side, cut off at the edge of the domain. With 100
// rows, a band of 26 to 50 becomes 25 to 51, while a band of 1 to 25 becomes 1 to 26.
int32_t unsatzonmodellklasse::GhostFirst() const {
  return firstRow > 1 ? firstRow - 1 : firstRow;
}
int32_t unsatzonmodellklasse::GhostLast() const {
  return lastRow < nrows ? lastRow + 1 : lastRow;
}
// Process 0 holds the complete domain whatever the ghost flag says; the other processes hold their
// band, with or without the neighbour rows. A grid allocated with these bounds must be indexed
// with the same row range.
int32_t unsatzonmodellklasse::WholeFirst(bool ghost) const {
  return rank == 0 ? 1 : (ghost ? GhostFirst() : firstRow);
}
int32_t unsatzonmodellklasse::WholeLast(bool ghost) const {
  return rank == 0 ? nrows : (ghost ? GhostLast() : lastRow);
}

// Searches in order of creation and returns the first match. An unknown identifier is no error:
// the caller gets a reference to a static default record, which stays valid after the return.
// Optional grids are therefore tested by their pointer, as LakeSetUp does for the drainage level.
const unsatzonmodellklasse::OwnGrid& unsatzonmodellklasse::Own(const std::string& identifier) const {
  static const OwnGrid none;
  for (const auto& [id, own] : ownGrids_) {
    if (id == identifier) return own;
  }
  return none;
}

// The title is the key and must match to the last character, including trailing blanks such as the
// one in "root depth [mm per zone] ". An unknown title gives nullptr. The table stays owned by the
// statistics list, so the caller must not release it.
zonalstatistic* unsatzonmodellklasse::StatisticOf(const std::string& title) const {
  for (const ZoneStatistic& statistic : statistics) {
    if (statistic.title == title) return statistic.table.get();
  }
  return nullptr;
}

// Starts behind the entry handed out last, so an entry freed further down is not taken again. The
// entry is only chosen here; it becomes occupied when the caller registers its grid, which AddGrid
// and AddStack do straight away. A result of 0 means that no entry is left, and that ends the run.
int32_t unsatzonmodellklasse::NextEntry() {
  const int32_t index = FirstFreeGridEntry(nextEntry_ > 0 ? nextEntry_ : 1);
  if (index == 0) throw Fatal(diag, error_code::kGridListFull, "no more free grids in memeory, (max. ", 1000, ")!");
  nextEntry_ = index + 1;
  return index;
}

// With a grid passed in made, the values in it are kept, and fill and zeroInValid have no effect;
// its rows must then run from first to last. Without one, full rows are allocated and filled. The
// callers here finish with the returned reference before they add the next grid.
unsatzonmodellklasse::OwnGrid& unsatzonmodellklasse::AddGrid(const std::string& identifier, const std::string& file,
                                                             int32_t code, int32_t first, int32_t last, double fill,
                                                             bool zeroInValid, double** made) {
  OwnGrid own;
  own.first = first;
  own.last = last;
  own.grid = made != nullptr ? made : matrix(first, last, 1, ncols, nrows);
  // The test of made sits in the loop condition, so a supplied grid is not touched at all. For a
  // new one column 0 is filled too, because the rows are used with column numbers from 1 but start
  // at 0.
  for (int32_t r = first; made == nullptr && r <= last; ++r) {
    for (int32_t c = 0; c <= ncols; ++c) own.grid[r][c] = zeroInValid ? (ValidCell(r, c) ? 0 : nodata) : fill;
  }
  ownGrids_.emplace_back(identifier, own);
  OwnGrid& added = ownGrids_.back().second;
  added.index = NextEntry();
  RegisterGrid(added.index, file, added.grid, nullptr, 1, identifier, code, first, last);
  return added;
}

// Only the cells between the first and last basin column of a row get a value. Cells in a gap
// inside that range are set to nodata, so code that walks the extents must still test for it.
// Cells outside the extents must not be written through this grid.
double** unsatzonmodellklasse::ZeroExtentGrid() {
  double** grid = ExtentGrid(firstRow, lastRow, ncols, nrows, rowExtents);
  for (int32_t r = std::max(firstRow, 1); r <= std::min(lastRow, nrows); ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      grid[r][c] = ValidCell(r, c) ? 0 : nodata;
    }
  }
  return grid;
}

// A stack holds levels 0 to expected, where levels = 0 stands for the number of soil layers.
// Values are set here only when they are read from a file; otherwise the caller or the start
// computation has to fill them. Besides the stack, a two-dimensional grid with 0 in valid cells
// and nodata elsewhere is registered under the same entry.
unsatzonmodellklasse::OwnGrid& unsatzonmodellklasse::AddStack(const std::string& identifier, const std::string& file,
                                                              int32_t code, bool readFromFile, int32_t levels,
                                                              const char* levelMessage) {
  const int32_t expected = levels > 0 ? levels : n_soil_layers;
  OwnGrid own;
  own.first = firstRow;
  own.last = lastRow;
  // Only the cells of the basin's rows hold values of their own: the soil and its snow layers
  // write nodata (or nothing) outside the basin.
  own.stack = ExtentStack(firstRow, lastRow, ncols, expected, nrows, rowExtents);
  if (readFromFile) {
    // The whole rows read are copied into the stack of the basin's cells and released: a start read
    // from files holds no more than a computed one.
    double*** whole = nullptr;
    // The number of levels in the file has to equal the expected one: with 30 soil layers, a file
    // of 20 levels ends the run. Both stacks are released before the throw, since own has not yet
    // been entered in ownGrids_ and nothing else would know the memory.
    const int32_t read = ReadStack(file, whole, false);
    if (read != expected) {
      if (whole != nullptr) free_matrix_3d(whole, firstRow, lastRow);
      free_matrix_3d(own.stack, firstRow, lastRow);
      throw Fatal(diag, error_code::kStackFileLevels, levelMessage, file, " (there are ", read,
                  " level, it must be ", expected);
    }
    // One more than the level count, because level 0 is stored and copied as well.
    const size_t values = static_cast<size_t>(expected) + 1;
    const StackCells cells(own.stack);
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      const int32_t first = std::max(rowExtents[r].firstCol, 1);
      const int32_t last = std::min(rowExtents[r].lastCol, ncols);
      // The cell that stands for those outside the extent takes the value of one of them.
      const int32_t outside = first > 1 ? 1 : last < ncols ? ncols : 0;
      // With 10 columns, an extent of 3 to 8 takes the value from column 1, an extent of 1 to 8
      // takes it from column 10, and an extent of 1 to 10 has no outside cell and copies nothing.
      // The write goes through cells, since own.stack has no separate storage for such a column.
      if (outside > 0) std::copy(whole[r][outside], whole[r][outside] + values, cells(r, outside));
      for (int32_t c = first; c <= last; ++c) {
        std::copy(whole[r][c], whole[r][c] + values, own.stack[r][c]);
      }
    });
    free_matrix_3d(whole, firstRow, lastRow);
  }
  // Looks at the tens and hundreds digits of the code. A code of 2013 has the tens digit 1, so the
  // stack gets a grid of its own; 2003 has zeros in both places and uses the shared grid.
  const bool copiesFirstLevel = (code % 100) / 10 != 0 || (code % 1000) / 100 != 0;
  const auto validMask = [&] {
    double** grid = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 0; c <= ncols; ++c) grid[r][c] = ValidCell(r, c) ? 0 : nodata;
    }
    return grid;
  };
  if (copiesFirstLevel) {
    own.grid = validMask();
  } else {
    // Made at the first stack that needs it and reused by later ones. Whatever is written into
    // this grid shows up under every stack that shares it, so it may serve only as a mask of valid
    // cells.
    if (sharedStackGrid_ == nullptr) sharedStackGrid_ = validMask();
    own.grid = sharedStackGrid_;
  }
  ownGrids_.emplace_back(identifier, own);
  OwnGrid& added = ownGrids_.back().second;
  added.index = NextEntry();
  RegisterGrid(added.index, file, added.grid, added.stack, expected, identifier, code, firstRow, lastRow);
  return added;
}

// The required lookup goes through RequireGrid, while the optional one leaves a nullptr that later
// code tests to switch a process off. No values are copied: the members point into the grid list,
// so a change made through them, as LakeSetUp does with the slopes, is seen by the other users of
// the grid.
void unsatzonmodellklasse::LinkInputGrids() {
  const auto required = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  const auto optional = [&](const std::string& identifier) -> double** {
    const int32_t index = FindGrid(identifier, true);
    return index > 0 ? gridList[index].grid : nullptr;
  };
  // Index 0 is used as well, so the vectors need one element more than there are land-use layers.
  // Presetting them with nullptr also clears pointers left from an earlier link.
  const size_t layers = static_cast<size_t>(n_landuse_layers) + 1;
  for (std::vector<double**>* grids : {&potentialTranspiration, &realTranspiration})
    grids->assign(layers, nullptr);
  LinkLanduseLayerGrids(n_landuse_layers, kVegetationGrids | kRootDepthGrid);
  // The evapotranspiration's grids: the application's wiring has checked at start-up that it runs.
  for (int32_t l = 0; l <= n_landuse_layers; ++l) {
    potentialTranspiration[l] = optional("pot_transpiration" + std::to_string(l));
    realTranspiration[l] = optional("real_transpiration" + std::to_string(l));
  }
  evaporationResistance = required("SurfaceEvaporationResistance");
  albedo = required("albedo");
  potentialEvaporation = optional("potential_evaporation");
  realEvaporation = optional("real_evaporation");
  slopeAngle = required("slope_angle");
  soilTypes = required("soil_types");
  gwStorageCoeff = optional("gw_storage_coeff_1");
  gwKx = optional("gw_k_x_1");
  gwKy = optional("gw_k_y_1");
  if (pond_use == 1) {
    const int32_t index = RequireGrid("max_ponding_storage");
    maxPondingStorage = gridList[index].grid;
    const parallel::Communicator& world = parallel::Communicator::World();
    world.Barrier();
    // Process 0 holds the whole grid here: it checks and scales every cell of the basin.
    GridValueCheck unusable(ncols);
    if (rank == 0) {
      for (int32_t r = 1; r <= nrows; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (zoneGrid[r][c] == nodata) continue;
          const double depth = maxPondingStorage[r][c];
          // The comparison is written as a negation so that NaN is caught too: NaN >= 0 is false,
          // and the negation turns that into a hit. Infinity passes the comparison and is stopped
          // by isfinite.
          if (depth == nodata || !(depth >= 0 && std::isfinite(depth))) unusable.Note(r, c);
        }
      }
    }
    // Stands outside the test for process 0, so that the processes reach the same decision and
    // stop together. The check comes before the scaling, which keeps the reported value in metres,
    // as it stands in the file.
    if (unusable.Gather(maxPondingStorage)) {
      throw Fatal(diag, error_code::kUnusableGridContent, "grid max_ponding_storage (file ",
                  gridList[index].fileName.value_or("max_ponding_storage"), ") holds ", unusable.Value(), " in ",
                  unusable.Where(), unusable.Others(),
                  ", a cell of the basin; expected the depth of water that the cell can pond, 0 m or more");
    }
    // From metres to millimetres: 0.05 m becomes 50 mm. This has to happen before the grid is
    // distributed, so that the other processes receive scaled values and no cell is scaled twice.
    // LakeSetUp divides by 1000 again when it lowers the elevation.
    if (rank == 0) {
      for (int32_t r = 1; r <= nrows; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (zoneGrid[r][c] != nodata) maxPondingStorage[r][c] *= 1000;
        }
      }
    }
    MPIScatterGrid(index);
    world.Barrier();
  }
  if (drainage_use == 1) {
    drainageDepth = required("drainage_depth");
    drainageDistance = required("drainage_distance");
  }
  if (clay_use == 1) clayDepth = required("clay_depth");
  // These two are looked up from entry 1 up to the first free entry.
  const auto upToFree = [&](const std::string& identifier) -> double** {
    // A grid registered behind the first gap in the list is not found, and a missing one gives
    // nullptr instead of an error. For flow_times that leads to the message below, and the set-up
    // goes on.
    const int32_t end = FirstFreeGridEntry(1);
    for (int32_t i = 1; i < (end > 0 ? end : kGridListSize - 1); ++i) {
      if (gridList[i].identifier.value_or("") == identifier) return gridList[i].grid;
    }
    return nullptr;
  };
  snowStorageSolid = upToFree("snowstorage_solid");
  flowTimes = upToFree("flow_times");
  if (flowTimes == nullptr) Report(diag, "INFO: ", kUnsatzonNoFlowTimes);
  if (heat_transfer > 0) {
    temperature = required("temperature");
    heatFluxLowerBoundary = optional("HeatFlux_Lower_Boundary_Condition");
    // The mere presence of the heat flux grid decides the kind of lower boundary; no separate
    // switch is read here.
    lowerBoundaryIsHeatFlux = heatFluxLowerBoundary != nullptr;
  }
  // The ice wedge depths are asked for only when the soil state is computed. With readgrid 1 or 3
  // the ExcessIceFactor stack comes from its file, and the run can do without these two grids.
  if (ArcVegIntegration != 0 && readgrid != 1 && readgrid != 3) {
    iceWedgeUpperDepth = required("IceWedgeUpperDepth");
    iceWedgeLowerDepth = required("IceWedgeLowerDepth");
  }
  if (irrigationTable != nullptr) irrigationCodes = required("irrigation_codes");
  // DirectRunoffSiltingUp takes precedence: the second grid is looked up only when the first is
  // absent. Both end up in the same pointer, so siltingUpIsSurfaceStorage has to tell later code
  // which of the two quantities it holds.
  const int32_t silting = FindGrid("DirectRunoffSiltingUp", true);
  const int32_t surfaceStorage = silting > 0 ? 0 : FindGrid("SurfStorSiltingUp", true);
  if (silting > 0) siltingUpRunoff = gridList[silting].grid;
  if (surfaceStorage > 0) {
    siltingUpRunoff = gridList[surfaceStorage].grid;
    siltingUpIsSurfaceStorage = true;
  }
  // Relies on gwKx and gwKy having been looked up further above. The base grid gw_kolmation_1
  // becomes compulsory only when both the frozen and the unfrozen grid exist; with just one of
  // them gwColmation is left unset here.
  if (heat_transfer > 0 && gwKx != nullptr && gwKy != nullptr) {
    colmationFrozen = optional("gw_1_colmation_frozen");
    colmationUnfrozen = optional("gw_1_colmation_unfrozen");
    if (colmationFrozen != nullptr && colmationUnfrozen != nullptr) gwColmation = required("gw_kolmation_1");
  }
}

void unsatzonmodellklasse::MakeStatistic(const std::string& title, const NamedOutput& file, int32_t precision,
                                         statistics_registry_entry* registry, int32_t capacity) {
  // The qualified name is needed, because the method of the same name in this class hides the one
  // of teilmodellklasse. The table and its zones are moved into the list, so pointers given out by
  // StatisticOf stay good when further statistics are appended.
  teilmodellklasse::Statistic made =
      teilmodellklasse::MakeStatistic(file.file, file.code, precision, title, name, registry, capacity);
  ZoneStatistic statistic;
  statistic.title = title;
  statistic.table = std::move(made.table);
  statistic.zones = std::move(made.zones);
  statistics.push_back(std::move(statistic));
}

// The titles are lookup keys for StatisticOf as well as text, so changing one means changing its
// callers. The two conditional statistics come last, which leaves the positions of the others the
// same in every configuration.
void unsatzonmodellklasse::MakeStatistics(statistics_registry_entry* registry, int32_t capacity) {
  MakeStatistic("groundwater level [m below surface] (GWSTAND)", statisticFiles[kGWSTAND], 5, registry, capacity);
  MakeStatistic("groundwater recharge per zone [mm] (GWN)", statisticFiles[kGWN], 5, registry, capacity);
  MakeStatistic("rel. soil moisture 0..root depth per zone ", statisticFiles[kSB_1], 5, registry, capacity);
  MakeStatistic("abs. soil moisture 0..profile depth per zone ", statisticFiles[kSB_2], 5, registry, capacity);
  MakeStatistic("root depth [mm per zone] ", statisticFiles[kROOT], 5, registry, capacity);
  MakeStatistic("Infiltration excess [mm per zone]  ", statisticFiles[kINFEX], 5, registry, capacity);
  MakeStatistic("direct discharge [mm per Zone] (QD)", statisticFiles[kQD], 6, registry, capacity);
  MakeStatistic("Interflow [mm per zone]", statisticFiles[kQI], 6, registry, capacity);
  MakeStatistic("base flow [mm per Zone]", statisticFiles[kQB], 6, registry, capacity);
  MakeStatistic("total runoff [mm per zone] (sum of QB, QI und QD)", statisticFiles[kQg], 6, registry, capacity);
  MakeStatistic("macropore_infiltration_per_zone_[mm] ", statisticFiles[kMACRO], 6, registry, capacity);
  MakeStatistic("total_infiltration_per_zone_[mm] ", statisticFiles[kINFILT], 6, registry, capacity);
  if (methode == 3) {
    MakeStatistic("Number_of_Substeps_per_Time_Step[-] ", substepsStatistic, 6, registry, capacity);
  }
  if (heat_transfer > 0) MakeStatistic("soil thaw depth [m] ", temperatureStatistic, 5, registry, capacity);
}

// With readgrid 1 or 3 the whole state comes from files. With 2 only the groundwater distance and
// the ponding are read, and the start computation supplies the rest; otherwise nothing is read.
// Entries are numbered in the order of these calls, and that order differs between the two
// branches, so grids should be found by identifier and not by a fixed number.
void unsatzonmodellklasse::MakeStateGrids() {
  const bool read = readgrid == 1 || readgrid == 3;
  const bool heat = heat_transfer > 0;
  // Made here only if nobody else has registered a grid of that name; an existing one is left in
  // use.
  const bool lowerBoundary = heat && FindGrid("T_Lower_Boundary_Condition", true) <= 0;
  const bool heatCarriedByWater = heat && heat_transfer_method >= 12;
  const auto stacks = [&](bool fromFile) {
    AddStack("theta", outputFiles[kTheta].file, outputFiles[kTheta].code, fromFile);
    AddStack("geodetic_heads", outputFiles[kHGEO].file, outputFiles[kHGEO].code, fromFile);
    AddStack("hydraulic_heads", outputFiles[kHH].file, outputFiles[kHH].code, fromFile);
    if (lowerBoundary) AddGrid("T_Lower_Boundary_Condition", "T_Lower_Boundary_Condition", 0, firstRow, lastRow, 0, true);
    if (heat) AddStack("Soil_Temperature_Stack", temperatureStack.file, temperatureStack.code, fromFile);
    // The unfrozen fractions belong to the state: a run that starts from a former one takes them back.
    if (heat) {
      OwnGrid& unfrozen = AddStack("Soil_SE_Stack", seStack.file, seStack.code, fromFile);
      const StackCells cells(unfrozen.stack);
      // A fresh start treats the water of layers 1 to n as fully unfrozen, a fraction of 1. The
      // fromFile test in the loop condition keeps values read from a state from being overwritten.
      for (int32_t r = firstRow; r <= lastRow && !fromFile; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          for (int32_t k = 1; k <= n_soil_layers; ++k) cells(r, c)[k] = 1;
        }
      }
    }
    if (ArcVegIntegration != 0) AddStack("ExcessIceFactor", excessIceStack.file, excessIceStack.code, fromFile);
    // The heat that the water carries starts from the water fluxes of the former sub-step.
    if (heatCarriedByWater) AddStack("q_down", outputFiles[kQUNTEN].file, outputFiles[kQUNTEN].code, fromFile);
  };
  // A grid of the state: read from its file (the reader makes exactly these rows), or 0/nodata.
  const auto stateGrid = [&](const std::string& identifier, const NamedOutput& output, bool fromFile, bool whole,
                             bool ghost) {
    // These bounds must agree with the rows the reader allocates for the same whole and ghost
    // flags, because AddGrid registers the grid with them without looking at the memory.
    const int32_t first = whole ? WholeFirst(ghost) : (ghost ? GhostFirst() : firstRow);
    const int32_t last = whole ? WholeLast(ghost) : (ghost ? GhostLast() : lastRow);
    // Stays null when nothing is read and the grid covers whole or ghost rows. AddGrid then
    // allocates full rows itself and sets them to 0 or nodata.
    double** made = nullptr;
    if (fromFile) {
      ReadGrid(output.file, made, 0, true, false, 0, false, whole, false, ghost);
    } else if (!whole && !ghost) {
      // The start, the soil columns, the response units, the models that take the grid and the output
      // read and write the cells of the row extents alone.
      made = ZeroExtentGrid();
    }
    AddGrid(identifier, output.file, output.code, first, last, 0, true, made);
  };
  if (read) {
    stacks(true);
    // Needs the three stacks just read and comes before the remaining state files, so an unusable
    // soil state stops the run before anything is built on it.
    CheckReadState();
    stateGrid("groundwater_distance", outputFiles[kGWSTANDGrid], true, true, true);
    stateGrid("groundwater_level", outputFiles[kGWLEVEL], true, false, false);
    stateGrid("Theta_in_GWLEVEL", outputFiles[kGWtheta], true, false, false);
    stateGrid("baseflow", outputFiles[kDELTAGW], true, true, false);
    if (pond_use == 1) stateGrid("ponding_storage", outputFiles[kPONDGrid], true, true, true);
  } else {
    // This grid and the ponding may come from files even though the soil is computed. They are
    // made before ComputeStartState, which is called once all the state grids exist.
    stateGrid("groundwater_distance", outputFiles[kGWSTANDGrid], readgrid == 2, true, true);
    if (pond_use == 1) stateGrid("ponding_storage", outputFiles[kPONDGrid], readgrid == 2, true, true);
    stacks(false);
    stateGrid("baseflow", outputFiles[kDELTAGW], false, true, false);
    stateGrid("groundwater_level", outputFiles[kGWLEVEL], false, false, false);
    stateGrid("Theta_in_GWLEVEL", outputFiles[kGWtheta], false, false, false);
    ComputeStartState();
  }
  FillLowerBoundaryTemperature();
  // Comes after ComputeStartState, so whatever the start left in layers 1 to n is replaced by
  // nodata. A factor read from a state file is kept.
  if (ArcVegIntegration != 0 && !read) {
    const StackCells ice(OwnStackOf("ExcessIceFactor"));
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 0; c <= ncols; ++c) {
        for (int32_t k = 1; k <= n_soil_layers; ++k) ice(r, c)[k] = nodata;
      }
    }
  }
}

// Each process looks for its first impossible value, then all agree on the one that comes first in
// the domain. The outcome is the same on every process, so they throw the same message, and it
// does not depend on how the rows are divided.
void unsatzonmodellklasse::CheckReadState() {
  // No ground lies higher than 9000 m or deeper than 11000 m below the sea, and no soil holds its
  // water at a suction of 10^6 m.
  constexpr double kHighestGround = 9000;
  constexpr double kDeepestGround = -11000;
  constexpr double kLargestSuction = 1e6;
  struct Rule {
    const char* identifier;
    const NamedOutput* file;
    const char* quantity;
  };
  const Rule rules[] = {{"theta", &outputFiles[kTheta], "the water content"},
                        {"geodetic_heads", &outputFiles[kHGEO], "the geodetic head"},
                        {"hydraulic_heads", &outputFiles[kHH], "the hydraulic head"}};
  const int32_t n = n_soil_layers;
  const parallel::Communicator& world = parallel::Communicator::World();
  for (const Rule& rule : rules) {
    // The rules are told apart by the address of their output entry, so each rule has to point
    // into outputFiles itself and not to a copy.
    const bool water = rule.file == &outputFiles[kTheta];
    const StackCells cells(OwnStackOf(rule.identifier));
    // The first value that cannot be in row order (cell, then level), and its bounds.
    int64_t first = std::numeric_limits<int64_t>::max();
    double value = 0;
    double lowest = 0;
    double highest = 0;
    for (int32_t r = firstRow; r <= lastRow && first == std::numeric_limits<int64_t>::max(); ++r) {
      for (int32_t c = 1; c <= ncols && first == std::numeric_limits<int64_t>::max(); ++c) {
        if (!ValidCell(r, c)) continue;
        const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
        // Water contents are checked from layer 1, the heads from level 0.
        for (int32_t k = water ? 1 : 0; k <= n; ++k) {
          const double v = cells(r, c)[k];
          double low = kDeepestGround;
          double high = kHighestGround;
          if (water) {
            // Layers below the last one described for the soil use the values of that last one:
            // with 20 described layers, layer 25 is held against the porosity of layer 20.
            low = 0;
            // Excess ice lets the ice of a layer fill more than its pores.
            high = ArcVegIntegration != 0 ? 1 : soil.theta_sat[static_cast<size_t>(std::min(k, soil.layers_total))];
          } else if (rule.file == &outputFiles[kHH]) {
            // A hydraulic head may lie below the deepest ground by the largest suction, which
            // gives a lower bound of -1,011,000 m. The upper bound stays that of the ground.
            low = kDeepestGround - kLargestSuction;
          }
          // NaN fails both comparisons and so counts as impossible. The upper bound has a small
          // relative margin for rounding, 4.5e-10 for a porosity of 0.45; the lower bound is
          // exact.
          if (v >= low && v <= high + 1e-9 * std::fabs(high)) continue;
          // Packs row, column and level into one number that grows in row order. With 10 columns
          // and 30 layers, row 2, column 3, layer 4 gives (1 * 10 + 2) * 31 + 4 = 376. The 64-bit
          // arithmetic keeps large grids with many layers from overflowing.
          first = ((int64_t(r) - 1) * ncols + (c - 1)) * (int64_t(n) + 1) + k;
          value = v;
          lowest = low;
          highest = high;
          break;
        }
      }
    }
    // Processes that found nothing contribute the largest number and so do not affect the minimum.
    // If it is still the largest number, no process has a hit, and all of them move on to the next
    // rule together, which keeps the collective calls in step.
    const int64_t agreed = world.MinimumOverAll(first);
    if (agreed == std::numeric_limits<int64_t>::max()) continue;
    // A cell belongs to one process, so just one of them matches. The others add 0, and the three
    // sums pass the value and its bounds on to everybody.
    const bool mine = agreed == first;
    value = world.SumOverAll(mine ? value : 0.0);
    lowest = world.SumOverAll(mine ? lowest : 0.0);
    highest = world.SumOverAll(mine ? highest : 0.0);
    // Undoes the packing: 376 / 31 is cell 12, which gives row 12 / 10 + 1 = 2 and column 12 % 10
    // + 1 = 3; the remainder 376 % 31 is layer 4.
    const int64_t cell = agreed / (int64_t(n) + 1);
    std::string path = rule.file->file;
    AddDefaultPath(initialStateDirectory, path);
    const int32_t row = static_cast<int32_t>(cell / ncols + 1);
    const int32_t column = static_cast<int32_t>(cell % ncols + 1);
    const int32_t layer = static_cast<int32_t>(agreed % (int64_t(n) + 1));
    if (water) {
      throw Fatal(diag, error_code::kUnusableGridContent, "the state file ", path, " (", rule.identifier,
                  ") holds the water content ", value, " in row ", row, ", column ", column, ", layer ", layer,
                  ", a cell of the basin; expected a water content from 0 to ", highest,
                  ArcVegIntegration != 0 ? " (with its excess ice a layer holds at most its own volume)"
                                         : " (the porosity of the layer's soil)");
    }
    throw Fatal(diag, error_code::kUnusableGridContent, "the state file ", path, " (", rule.identifier, ") holds ",
                rule.quantity, " ", value, " in row ", row, ", column ", column, ", layer ", layer,
                ", a cell of the basin; expected a head from ", lowest, " to ", highest,
                " m (no ground lies beyond them)");
  }
}

void unsatzonmodellklasse::MakeGrids() {
  MakeStateGrids();
  // The exact opposite of the condition in MakeStateGrids, where q_down belongs to the state. The
  // two must be changed together, or the stack would be registered twice or not at all.
  if (!(heat_transfer > 0 && heat_transfer_method >= 12)) {
    AddStack("q_down", outputFiles[kQUNTEN].file, outputFiles[kQUNTEN].code, false);
  }
  // Read at the lake cells alone (and written by an outside model or the re-infiltration records at
  // the basin's cells): the row extents, but for process 0 of several, which gathers the lakes'
  // cells of every process into whole rows.
  if (rank == 0 && size > 1) {
    AddGrid("q_downext", "q_downext", 0, WholeFirst(false), WholeLast(false), 0, true);
  } else {
    AddGrid("q_downext", "q_downext", 0, firstRow, lastRow, 0, true, ZeroExtentGrid());
  }
  AddGrid("SB_1_grid", outputFiles[kSB05].file, outputFiles[kSB05].code, firstRow, lastRow, 0, true,
          ZeroExtentGrid());
  AddGrid("MeanThetaInRootZone", "MeanThetaInRootZone", 0, firstRow, lastRow, 0, true, ZeroExtentGrid());
  if (irrigationTable != nullptr) {
    AddGrid("irrigation_amounts", outputFiles[kIRRIG].file, outputFiles[kIRRIG].code, firstRow, lastRow, 0, true);
    AddGrid("Max_Pumping", "Max_Pumping", 0, firstRow, lastRow, 0, true);
    AddGrid("SBLOW_grid", "SBLOW_grid", 0, firstRow, lastRow, 0, true);
    AddGrid("SBHIGH_grid", "SBHIGH_grid", 0, firstRow, lastRow, 0, true);
    const int32_t foreign = FindGrid("ETR2ETP", true);
    // An existing grid of this name is borrowed: the record points to it with owned set to false,
    // so that it is not treated as memory of this model. Otherwise a new one starts with the ratio
    // 1 in valid cells.
    if (foreign > 0) {
      OwnGrid linked;
      linked.grid = gridList[foreign].grid;
      linked.index = foreign;
      linked.owned = false;
      ownGrids_.emplace_back("ETR2ETP", linked);
    } else {
      OwnGrid& ratio = AddGrid("ETR2ETP", "", 0, firstRow, lastRow, 0, true);
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (ratio.grid[r][c] != nodata) ratio.grid[r][c] = 1.0;
        }
      }
    }
    // Reads theta and fills SBLOW_grid, SBHIGH_grid, SB_1_grid and MeanThetaInRootZone, so it
    // cannot move above the lines that make them.
    FillIrrigationThresholds();
  }
  // Only a groundwater table from outside (ApplyExternalGWTable) writes these two: until then their
  // zero pages hold no memory.
  for (const char* identifier : {"GWTableExtern", "Balance"}) {
    // Handing the matrix over as made matters: AddGrid then skips its fill, and writing zeros to
    // every cell would claim the memory of all the pages.
    double** zero = UntouchedZeroMatrix(firstRow, lastRow, ncols, nrows);
    AddGrid(identifier, identifier, 0, firstRow, lastRow, 0, false, zero);
  }
  // Read by the soil columns of the basin's cells alone: the row extents.
  OwnGrid& tangent = AddGrid("tangens_beta", "tangens_beta", 0, firstRow, lastRow, 0, true, ZeroExtentGrid());
  for (int32_t r = std::max(firstRow, 1); r <= std::min(lastRow, nrows); ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // Converts degrees to radians, so a slope of 30 degrees is stored as about 0.5236. The grid
      // holds this angle, not its tangent.
      if (tangent.grid[r][c] != nodata) tangent.grid[r][c] = slopeAngle[r][c] * 3.141592653 / 180;
    }
  }
  // The results of the soil columns: the columns, the statistics, the response units, the models that
  // take them and the output use the cells of the row extents alone.
  const auto result = [&](const char* identifier, const NamedOutput& output) {
    AddGrid(identifier, output.file, output.code, firstRow, lastRow, 0, true, ZeroExtentGrid());
  };
  result("SB_2_grid", outputFiles[kSB1_]);
  result("macropore_infiltration", outputFiles[kMacropore]);
  if (methode == 3) result("number_of_substeps", substepsGrid);
  result("ROOTgrid", outputFiles[kWURZ]);
  result("groundwater_recharge", outputFiles[kGWNGrid]);
  result("Capillar_Uprise", outputFiles[kUprise]);
  result("Percolation", outputFiles[kPercol]);
  result("directflow", outputFiles[kQDGrid]);
  result("interflow", outputFiles[kQIGrid]);
  result("infiltration_excess", outputFiles[kINFEXGrid]);
  AddGrid("total_infiltration", "total_infiltration", 0, firstRow, lastRow, 0, true, ZeroExtentGrid());
  result("infiltration_saturation", outputFiles[kSatt]);
  if (heat_transfer > 0 && gwKx != nullptr && gwKy != nullptr) {
    OwnGrid& frozen = AddGrid("frozenSoilInGroundwater", "frozenSoilInGroundwater", 0, GhostFirst(), GhostLast(), 0,
                              true);
    // The start value is the geodetic head of level 0 less that of the lowest level: 500 m and 470
    // m give 30. The state must already be filled. Ghost rows keep nodata, because ValidCell
    // rejects them.
    double*** heads = OwnStackOf("geodetic_heads");
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (frozen.grid[r][c] != nodata) frozen.grid[r][c] = heads[r][c][0] - heads[r][c][n_soil_layers];
      }
    }
  }
  if (heat_transfer > 0) {
    AddGrid("ThawDepthTMod", thawDepthGrid.file, thawDepthGrid.code, GhostFirst(), GhostLast(), 0, true);
  }
  if (drainage_use == 1) {
    AddGrid("drainage_flow", outputFiles[kQDRAINGrid].file, outputFiles[kQDRAINGrid].code, firstRow, lastRow, 0,
            true);
    // Filled with 0 in every cell, not with nodata outside the basin; the call below then sets the
    // valid cells.
    AddGrid("drainage_level", "drainage_level", 0, firstRow, lastRow, 0, false);
    FillDrainageLevel();
  }
}

// Works in two passes. The first turns the suctions at which irrigation starts and stops into
// water contents; the second gives the irrigated cells a root-zone mean and its suction, so that
// these exist before the first time step. Cells without an irrigation code get nodata thresholds,
// and their means stay as made.
void unsatzonmodellklasse::FillIrrigationThresholds() {
  double** low = OwnGridOf("SBLOW_grid");
  double** high = OwnGridOf("SBHIGH_grid");
  double** mean = OwnGridOf("SB_1_grid");
  double** suction = OwnGridOf("MeanThetaInRootZone");
  double*** theta = OwnStackOf("theta");
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c) || irrigationCodes[r][c] == nodata) {
        low[r][c] = high[r][c] = nodata;
        continue;
      }
      const irrigation_table_entry& entry = irrigationTable[static_cast<int32_t>(irrigationCodes[r][c])];
      const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
      low[r][c] = soil.ThetaFromSuction(2, entry.psi_dry, -1, -1);
      double wet = entry.psi_wet;
      // Method 4 takes the wet limit from the land use of layer 1 instead of the irrigation table;
      // the dry limit comes from the irrigation table for every method.
      if (entry.method == 4) wet = landuseTable[static_cast<int32_t>(landuseGrids[1][r][c])].HReduDry();
      high[r][c] = soil.ThetaFromSuction(2, wet, -1, -1);
    }
  }
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c) || irrigationCodes[r][c] == nodata) continue;
      const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
      const double root = rootDepthGrids[1][r][c];
      // The water held down to the root depth divided by that depth: 0.24 m in 0.8 m gives 0.3.
      // Without roots the first layer's water content stands in, which also avoids a division by
      // zero.
      mean[r][c] = root > 0 ? IntegrateProfile(soil, theta[r][c], 1, 0, root) / root : theta[r][c][1];
      // What is stored in MeanThetaInRootZone is the suction that belongs to the mean water
      // content, not the water content itself.
      suction[r][c] = soil.SuctionFromTheta(1, mean[r][c], -1, -1);
    }
  }
}

void unsatzonmodellklasse::FillDrainageLevel() {
  double** level = OwnGridOf("drainage_level");
  double*** heads = OwnStackOf("geodetic_heads");
  // The drains lie in the layer of the run's start: a read state whose columns settled holds
  // other boundaries, so the layers are those of the start under the elevation model as read.
  const bool settled = SettledStateRead();
  // Holds the boundaries 0 to n of one column and is overwritten for each cell, so h is good only
  // until the next one.
  std::vector<double> start(static_cast<size_t>(n_soil_layers) + 1);
  int64_t belowProfile = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) continue;
      bool below = false;
      const double* h = heads[r][c];
      if (settled) {
        StartBoundaries(r, c, start.data());
        h = start.data();
      }
      level[r][c] = unsatzon_kernels::DrainageLevel(h, n_soil_layers, drainageDepth[r][c], below);
      if (below) ++belowProfile;
    }
  }
  // The count is not summed over the processes: each one reports its own cells, and the run goes
  // on.
  if (belowProfile > 0) {
    Report(diag, "WARNING: ", belowProfile, " cells of this process have a drainage_depth below the soil profile in ",
           name, ": their drains lie in the lowest layer ", n_soil_layers);
  }
}

// Deals with cells whose lake code is 0 or more. It must run after MakeGrids, whose grids it
// changes. The elevation is lowered in place, so a second call would lower the lake bed again.
void unsatzonmodellklasse::LakeSetUp() {
  double** distance = OwnGridOf("groundwater_distance");
  double** level = OwnGridOf("groundwater_level");
  double*** theta = OwnStackOf("theta");
  double** drainLevel = OwnGridOf("drainage_level");
  const int32_t irrigationIndex = FindGrid("irrigation_amounts", true);
  // Both the drains and the irrigation are optional, so their pointers may be null and are tested
  // before use in the loop.
  double** irrigation = irrigationIndex > 0 ? gridList[irrigationIndex].grid : nullptr;
  double** dem = gridList[2].grid;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!ValidCell(r, c) || lakeCodes[r][c] < 0) continue;
      // A computed start saturates the lake cells. A read state holds the soil and the groundwater
      // table as the lake left them, saturated or drained from below by the groundwater: it stays
      // as read, so that a run split at its state equals the unbroken run.
      if (readgrid == 0) {
        // Puts the groundwater table at the surface, with distance 0 and the level in layer 1, to
        // match the saturated water contents set next.
        distance[r][c] = 0;
        level[r][c] = 1;
        const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
        for (int32_t k = 1; k < n_soil_layers; ++k) theta[r][c][k] = soil.theta_sat[std::min(k, soil.layers_total)];
      }
      // The lake's place (no drains, no slope, no irrigation) is no state: a run started from a
      // read state gives it to every lake cell, as the start that computed the state did, also
      // to those whose ponding has fallen below the threshold since.
      if (lake_ini_method == 2 && readgrid >= 0) {
        // The value -1 marks a cell without a drain, as opposed to a layer number.
        if (drainLevel != nullptr) drainLevel[r][c] = -1;
        slopeAngle[r][c] = 0;
        if (irrigation != nullptr) irrigation[r][c] = 0;
      }
      // The ponding depth is in millimetres and the elevation in metres: 512 m with 2500 mm of
      // storage becomes 509.5 m. This needs maxPondingStorage, which LinkInputGrids links only
      // when pond_use is 1.
      if (lake_ini_method == 2) dem[r][c] -= maxPondingStorage[r][c] / 1000;
    }
  }
  // Each process has lowered just its own cells. Gathering brings them together first, then the
  // exchange refreshes the neighbour rows.
  if (lake_ini_method == 2) {
    MPIGatherGrid(2);
    // The overland flow reads the lowered elevation of its neighbours on other processes too.
    ExchangeHalo(2);
  }
}

// Creates each file with its header line and closes it again; the rows of the run are collected in
// the buffers made here. Opening with "wt" discards the content of a file left from an earlier
// run.
void unsatzonmodellklasse::MakeControlPointFiles() {
  if (control_row <= 0) return;
  const int32_t col = control_column;
  // Without a region map process 0 takes the control point. With one, the row is tested first, so
  // that the map is read only in a row of the own band; the process that owns the cell then does
  // the work.
  const bool here = mpiRegions == nullptr ? rank == 0
                                          : (control_row >= firstRow && control_row <= lastRow &&
                                             static_cast<int32_t>(mpiRegions[control_row][col]) == rank);
  if (!here) return;
  using unsatzon_kernels::ControlPointFile;
  struct File {
    ControlPointFile kind;
    const std::string* name;
    const char* failure;
  };
  // The order of this list becomes the order of controlPointBuffers and differs from the numbering
  // of controlPointFiles. Temperature is appended last, so the positions of the other files do not
  // depend on the heat transfer.
  std::vector<File> files = {
      {ControlPointFile::kHydraulicHead, &controlPointFiles[2], "error opening file for hydraulic head (single point)"},
      {ControlPointFile::kOtherData, &controlPointFiles[3], "error opening file for other detail data (single point)"},
      {ControlPointFile::kTheta, &controlPointFiles[1], "error opening file for soil theta (single point)"},
      {ControlPointFile::kQbottom, &controlPointFiles[0], "error opening file for bottom flux (single point)"},
      {ControlPointFile::kEtr, &controlPointFiles[4],
       "error opening file for transpiration/evaporation per layer (single point)"},
      {ControlPointFile::kInterflow, &controlPointFiles[5], "error opening file for interflow (single point)"}};
  if (heat_transfer > 0) {
    files.push_back({ControlPointFile::kTemperature, &controlPointFiles[6],
                     "error opening file for soil temperatures (single point details)"});
  }
  for (const File& file : files) {
    ControlPointBuffer buffer;
    buffer.file = *file.name;
    buffer.values = unsatzon_kernels::ControlPointValues(file.kind, n_soil_layers, n_landuse_layers);
    // The row count depends on the number of values per row, and Allocate needs both, so these
    // three steps must keep their order.
    buffer.rows = unsatzon_kernels::ControlPointBufferRows(buffer.values);
    buffer.Allocate();
    FILE* out = std::fopen(buffer.file.c_str(), "wt");
    if (out == nullptr) {
      throw Fatal(diag, error_code::kControlPointFileOpen, file.failure, " \n-> check disk space or user rights");
    }
    const std::string line =
        unsatzon_kernels::ControlPointFirstLine(file.kind, control_row, col, n_soil_layers, n_landuse_layers);
    const bool written = std::fputs(line.c_str(), out) >= 0;
    // The close comes first in the condition, so the file is closed even when writing failed. Its
    // result matters as well: the text is buffered, and a full disk may show up only when it is
    // flushed here.
    if (std::fclose(out) != 0 || !written) {
      throw Fatal(diag, error_code::kControlPointFileOpen, file.failure, " \n-> check disk space or user rights");
    }
    controlPointBuffers.push_back(std::move(buffer));
  }
}

// Negative soil properties mean "not given" and are replaced by the model-wide defaults. After the
// first call no such value is left among the entries it covers, so a repeated call keeps them
// unchanged.
void unsatzonmodellklasse::PrepareHeatTransferSoils() {
  if (heat_transfer <= 0 || soilTable == nullptr) return;
  // Entry 0 of the table is no soil: its code holds the number of soils that follow.
  const int32_t count = soilTable[0].code;
  for (int32_t i = 1; i <= count; ++i) {
    soil_table_entry& soil = soilTable[i];
    for (int32_t l = 0; l <= soil.layers_total; ++l) {
      // The property vectors may be shorter than the number of layers, so each is checked against
      // its own size before it is read.
      if (l < static_cast<int32_t>(soil.DryHeatCapacity.size()) && soil.DryHeatCapacity[l] < 0)
        soil.DryHeatCapacity[l] = dTModCDrySoil;
      if (l < static_cast<int32_t>(soil.DryDensity.size()) && soil.DryDensity[l] < 0)
        soil.DryDensity[l] = dTModRhoDrySoil;
      if (l < static_cast<int32_t>(soil.DryThermalConduct.size()) && soil.DryThermalConduct[l] < 0)
        soil.DryThermalConduct[l] = dTModLamDrySoil;
    }
    if (soil.KMinFrozenSoil < 0) soil.KMinFrozenSoil = dTModKmin;
    // Comes after the defaults have been filled in, so that the tables are not built from the
    // negative placeholders. They are built from layer 1 on, while the properties above also cover
    // index 0.
    for (int32_t l = 1; l <= soil.layers_total; ++l) soil.BuildFreezingTables(l, dTModFactor);
  }
}
