// Surface routing: construction from the section, the module's grids, plan curvature and
// statistics, tracers and release.
#include "surfacerouting/surfaceroutingclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "gridio/zonalstatistic.h"
#include "parallel/communicator.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

// Value of a land-use layer without a code in a cell. LanduseEntryOf then looks one layer further
// down, whereas other values outside the table end its search.
constexpr double kNoLanduse = -9999;

}  // namespace

// A function try block, so failures in the base class constructor are also turned into a code.
// Constructed with flowControl 0 the object is complete but off: InitTracers, FreeTracers and
// ReleaseModel test that value before touching module data.
surfaceroutingclass::surfaceroutingclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                         const RunContext& context, statistics_registry_entry* registry,
                                         int32_t registryCapacity) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  concentrationFactor = 1;
  RegionsKnown();
  if (routingOnly) flowControl = 0;
  // The section is not read in this case, so the control file is closed here instead of in Build.
  if (flowControl == 0) {
    CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  *diag << "file "
        << "surfrout"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  if (responseUnitMode != 0) {
    flowControl = 0;
    CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  // The destructor does not run for an object whose constructor throws. What Build has made so far
  // must therefore be freed here, while the members still exist.
  try {
    Build(registry, registryCapacity);
  } catch (...) {
    FreeOwn();
    throw;
  }
} catch (...) {
  // When this handler runs, the members and the base class are already destroyed. It may use the
  // parameters but no member.
  throw ConstructionFailureCode(result);
}

surfaceroutingclass::~surfaceroutingclass() {
  FreeOwn();
}

// The order matters: the input grids are looked up first, the section then supplies the method,
// names and write codes that MakeGrids needs, and the river grids are linked before the check for
// method 6. status becomes 1 as the last step, so ReleaseModel writes a storage content only for a
// module that was built completely.
void surfaceroutingclass::Build(statistics_registry_entry* registry, int32_t capacity) {
  if (FindGrid("GlacierizedCells", true) > 0 || FindGrid("GlacierCodes", true) > 0) {
    throw Fatal(diag, error_code::kSurfaceRoutingGlacier,
                "error: Surface routing module cannot be used when glacier model is active. Remove grids for "
                "glacier codes and glaciated cell fractions from the grid list");
  }
  // One layer is the rule without a usable multilayer table. Otherwise the layer count of table
  // entry 1 holds for the whole grid, and a land-use and a vegetation grid are requested for each
  // of these layers.
  numLanduseLayers = 1;
  if (multilayerLanduseTable != nullptr && multilayerLanduseTable[0].code >= 1) {
    numLanduseLayers = multilayerLanduseTable[1].layer_count;
  }
  // Layers count from 1, so there is one element more than layers and element 0 stays null. The
  // pointers belong to the grid list and are not freed by this class.
  landuseLayers.assign(static_cast<size_t>(numLanduseLayers) + 1, nullptr);
  for (int32_t l = 1; l <= numLanduseLayers; ++l) {
    landuseLayers[static_cast<size_t>(l)] = gridList[RequireGrid("landuse" + std::to_string(l))].grid;
    RequireGrid("vegetation_coverage_degree" + std::to_string(l));
  }
  RequireGrid("soil_types");
  surfaceStorage = gridList[RequireGrid("SurfStorSiltingUp")].grid;
  // The elevation model is taken by its fixed place in the grid list, not by an identifier, so
  // entry 2 must hold it.
  elevation = gridList[2].grid;

  ReadSection();
  CloseFileOrFail(controlFile, diag, controlFileName, "error closing control file \"");

  // Start of the search for free entries; NextFreeEntry continues from here. 0 means that the list
  // is full, which is reported before a grid is allocated.
  nextEntry_ = FirstFreeGridEntry(1);
  if (nextEntry_ == 0) {
    throw Fatal(diag, error_code::kGridListFull, "no free grid anymore, allowed number of grids is ", kGridEntries,
                "!");
  }
  MakeGrids();
  MakeStatistics(registry, capacity);
  LinkRunoffGrids();

  // Subbasins are indexed 0 to zoneCount, hence one record more than there are subbasins.
  const size_t records = static_cast<size_t>(zoneCount) + 1;
  depthAtStart.assign(zoneTable, zoneTable + records);
  depthAtEnd.assign(zoneTable, zoneTable + records);
  surfaceLoss.assign(records, 0.0);
  riverCellCount.assign(records, 0.0);
  // MakeGrids has passed both names to RegisterGrid. Clearing them before that call would register
  // the stacks without their file names.
  velocityStackName.clear();
  fluxStackName.clear();
  if (flowpathMethod == 6) {
    // Allocated with the halo rows; FreeOwn has to pass the same row and column bounds to
    // free_matrix. The two vectors below are indexed by the row number of the whole grid, so they
    // reach up to lastRow instead of the number of own rows.
    sweepLevels_ = matrix(HaloFirst(), HaloLast(), 1, ncols, nrows);
    sweepChange_.assign(static_cast<size_t>(lastRow) + 1, 0.0);
    sweepBad_.assign(static_cast<size_t>(lastRow) + 1, 0);
    WarnOfRiverGridsWithoutNodata();
  }
  status = 1;
}

void surfaceroutingclass::WarnOfRiverGridsWithoutNodata() {
  // The water-level scheme holds every cell with river grid values still; off the river the grids
  // hold nodata. A value such as 0 there makes the land cell a river grid cell.
  int64_t held = 0;
  int64_t valid = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    // With rowExtents the scan covers the stored column range of the row, otherwise the full row.
    const int32_t first = rowExtents != nullptr ? rowExtents[r].firstCol : 1;
    const int32_t last = rowExtents != nullptr ? rowExtents[r].lastCol : ncols;
    for (int32_t c = first; c <= last; ++c) {
      if (!OwnValidCell(r, c)) continue;
      ++valid;
      if (RiverGridCell(r, c) && !RiverCell(r, c)) ++held;
    }
  }
  const parallel::Communicator& world = parallel::Communicator::World();
  // Both sums need the participation of all processes. The return for held == 0 therefore comes
  // after them and tests the common total; a process returning on its own count would leave the
  // others waiting.
  held = world.SumOverAll(held);
  valid = world.SumOverAll(valid);
  if (held == 0) return;
  Report(diag, "WARNING: ", name, " (flow path method 6, water levels): ", held, " of ", valid,
         " cells are no river cells (river_depth and river_width not both above 0) but hold values other than "
         "nodata in both river grids; the water-level scheme keeps them as river grid cells and their water "
         "level never changes (cells off the river should hold nodata in the river grids)");
}

// --- the section ---

void surfaceroutingclass::ReadSection() {
  // The values are read one after another from the open file, so the order of the reads is the
  // format of the section. Moving one or inserting another shifts the values that follow.
  std::string rest;
  ReadValue(controlFile, "%d", &flowpathMethod, "method for flowpath-calculation ", rest);
  // Later code branches on the number alone, for example >= 3 in GatherCell and == 6 in Build, so
  // a value outside 1 to 6 must not get past this point.
  if (flowpathMethod < 1 || flowpathMethod > 6) {
    throw Fatal(diag, error_code::kFlowPathMethod, "\n-----------------error------------\ninvalid method (",
                flowpathMethod, ") read for ", name, "\n");
  }
  ReadStatisticsName(statisticNames[kDirectRunoff],
                     "name of the statistics for direct runoff from surface routing (QDSR) ");
  ReadStatisticsName(statisticNames[kInterflow], "name of the statistics for interflow from surface routing (QISR) ");
  ReadStatisticsName(statisticNames[kBaseflow], "name of the statistics for baseflow from surface routing (QBSR) ");
  ReadStatisticsName(statisticNames[kTotalRunoff],
                     "name of the statistics for total runoff from surface routing (QGSR) ");
  // The format stores up to 2400 characters plus a terminating zero. The number in the format does
  // not follow the constant, so kFileNameLimit must not fall below 2400.
  std::vector<char> text(kFileNameLimit + 1, '\0');
  ReadValue(controlFile, "%2400s", text.data(), "name of the surface-routing-velocity-stack, ", rest);
  velocityStackName = text.data();
  ReadValue(controlFile, "%d", &velocityWriteCode, "Writegrid for surface-routing-velocity-stack, ", rest);
  // The buffer is shared by the names, so it is emptied before each further read and nothing of
  // the earlier name can remain.
  std::fill(text.begin(), text.end(), '\0');
  ReadValue(controlFile, "%2400s", text.data(), "name of the surface-routing-fluxes-stack, ", rest);
  fluxStackName = text.data();
  ReadValue(controlFile, "%d", &fluxWriteCode, "Writegrid for surface-routing-fluxes-stack, ", rest);
  ReadValue(controlFile, "%lf", &maxErrorANL, "maximum iteration error for A_NL [m] in ", rest);
  ReadValue(controlFile, "%d", &maxIterANL, "maximum iteration steps for A_NL in ", rest);
  ReadValue(controlFile, "%lf", &maxErrorVelocity, "maximum iteration error [m/s] for velocity in ", rest);
  ReadValue(controlFile, "%d", &maxIterVelocity, "maximum iteration steps for velocity in ", rest);
  ReadValue(controlFile, "%lf", &minSubTimeStep, "minimum sub time step [s] in ", rest);
  ReadValue(controlFile, "%lf", &maxSubTimeStep, "maximum sub time step [s] in ", rest);
  ReadValue(controlFile, "%lf", &minCropDepth,
            "minimum flow depth to take into account the roughness of the crops [m] in ", rest);
  ReadValue(controlFile, "%lf", &concentrationFactor, "Concentration factor [1/1] in ", rest);
  // Needs both sub-step limits, so it has to follow their reads.
  MakeWholeFractions();
  ReadValue(controlFile, "%d", &readStorageGrids, "read control parameter for storage grids for ", rest);
  // MakeTracerGrids tests readGrids to decide whether the surface water starts with stored
  // concentrations.
  readGrids = readStorageGrids;
  // The storage statistic is optional: without its two values it stays off.
  std::fill(text.begin(), text.end(), '\0');
  int32_t code = 0;
  // fscanf returns 2 only when name and number were both read, so a name without its number also
  // leaves the statistic off. Being optional, this pair must stay the last read of the section:
  // where it is absent, later reads would lose their place.
  if (std::fscanf(controlFile, "%2400s%d", text.data(), &code) == 2) {
    statisticNames[kStorage] = {text.data(), code};
  } else {
    statisticNames[kStorage] = {"", 0};
  }
}

// Replaces each limit by the model sub-step S in seconds divided by a whole number, so that a
// whole number of such steps fills S. With S = 3600 a limit of 1000 gives the quotient 3.6, cut to
// 3, and becomes 1200. The result is thus the limit or somewhat longer, and a limit above S
// becomes S. subSteps must be set and not 0.
void surfaceroutingclass::MakeWholeFractions() {
  const double S = interval / subSteps * 60;
  // A limit of 0 or below, or not finite, becomes the model sub-step: no quotient from infinity.
  const auto fraction = [&](double limit) {
    if (!std::isfinite(limit) || limit <= 0) return S;
    const double m = std::trunc(S / limit);
    return m > 0 ? S / m : S;
  };
  const double oldMax = maxSubTimeStep;
  maxSubTimeStep = fraction(maxSubTimeStep);
  // An exact comparison: a change by rounding alone is reported too.
  if (maxSubTimeStep != oldMax) {
    Report(diag, "INFO: ", "longest allowed subtimestep changed from ", oldMax, " to ", maxSubTimeStep,
           ". Must be integer fraction of time step in seconds.");
  }
  const double oldMin = minSubTimeStep;
  minSubTimeStep = fraction(minSubTimeStep);
  if (minSubTimeStep != oldMin) {
    Report(diag, "WARNING: ", "shortest allowed subtimestep changed from ", oldMin, " to ", minSubTimeStep,
           ". Must be integer fraction of time step in seconds.");
  }
}

void surfaceroutingclass::SetSubSteps(int32_t number) {
  subSteps = number;
}

void surfaceroutingclass::SetDumpOptions(bool dump, bool close, bool repair, int64_t maxFiles) {
  dumpMode = dump;
  closeAfterDump = close;
  repairAfterDump = repair;
  maxDumpFiles = maxFiles;
}

// --- grids ---

int32_t surfaceroutingclass::NextFreeEntry() {
  // nextEntry_ is 0 until Build has found the first free entry, and then the request fails like
  // one on a full list.
  const int32_t index = nextEntry_ > 0 ? FirstFreeGridEntry(nextEntry_) : 0;
  if (index == 0) {
    throw Fatal(diag, error_code::kGridListFull, "no free grid anymore, allowed number of grids is ", kGridEntries,
                "!");
  }
  // The next search starts behind this entry, so an entry is not handed out twice. InitTracers
  // uses the same counter later for the tracer grids.
  nextEntry_ = index + 1;
  return index;
}

// A grid found in the list is used with the values it holds: valid and other are not applied, and
// the rows of target are not set. A new grid is filled first and registered afterwards.
void surfaceroutingclass::MakeGrid(ModuleGrid& target, const std::string& identifier, const std::string& fileName,
                                   int32_t code, bool stack, bool withHalo, bool takenWhenPresent, double valid,
                                   double other) {
  if (takenWhenPresent) {
    const int32_t found = FindGrid(identifier, true);
    if (found > 0) {
      target.grid = gridList[found].grid;
      target.stack = gridList[found].stack;
      // The negative index marks a borrowed grid. Index and owned must agree, because MakeGrids
      // decides by owned whether the grid still has to be computed.
      target.index = -found;
      target.owned = false;
      return;
    }
  }
  const int32_t first = withHalo ? HaloFirst() : firstRow;
  const int32_t last = withHalo ? HaloLast() : lastRow;
  target.firstRow = first;
  target.lastRow = last;
  target.owned = true;
  target.grid = matrix(first, last, 1, ncols, nrows);
  if (stack) target.stack = matrix_3d(first, last, 1, ncols, kStackLevels, nrows);
  for (int32_t r = first; r <= last; ++r) {
    // Column 0 belongs to no cell, but CalcPlanCurvature copies rows from element 0 on, so it
    // needs a defined value.
    target.grid[r][0] = 0;
    for (int32_t c = 1; c <= ncols; ++c) {
      // Halo rows belong to the neighbouring processes and get other here. Grids whose halo is
      // needed must be exchanged after they are filled.
      const double value = OwnValidCell(r, c) ? valid : other;
      target.grid[r][c] = value;
      if (stack) {
        for (int32_t l = 0; l <= kStackLevels; ++l) target.stack[r][c][l] = value;
      }
    }
  }
  target.index = NextFreeEntry();
  RegisterGrid(target.index, fileName, target.grid, target.stack, stack ? kStackLevels : 1, identifier, code, first,
               last);
}

void surfaceroutingclass::MakeGrids() {
  MakeGrid(velocity, "SurfaceRoutingVelocity", velocityStackName, velocityWriteCode, true, true, false, 0, nodata);
  MakeGrid(flux, "SurfaceRoutingFluxes", fluxStackName, fluxWriteCode, true, true, false, 0, nodata);
  ExchangeHaloStack(flux.index);
  // Made without halo rows: the weights can be indexed for the process's own rows alone.
  MakeGrid(weight, "SurfaceRoutingWeights", "", 0, true, false, false, 0, nodata);
  // Levels 8 and 9 of the weights start at 0 everywhere.
  for (int32_t r = weight.firstRow; r <= weight.lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) weight.stack[r][c][8] = weight.stack[r][c][9] = 0;
  }
  MakeGrid(head, "SurfaceRoutingHead", "", 0, false, true, false, 0, nodata);
  ExchangeHalo(head.index);
  MakeGrid(headOld, "SurfaceRoutingHeadOld", "", 0, false, true, false, 0, nodata);
  ExchangeHalo(headOld.index);
  // Both roughness grids start with 10 in the own valid cells and 0 elsewhere; the exchange then
  // brings the neighbours' 10 into the halo rows.
  MakeGrid(roughnessX, "SurfaceRoutingRoughnessX", "", 0, false, true, false, 10, 0);
  ExchangeHalo(roughnessX.index);
  MakeGrid(roughnessY, "SurfaceRoutingRoughnessY", "", 0, false, true, false, 10, 0);
  ExchangeHalo(roughnessY.index);
  MakeGrid(manningCoeff, "SurfaceRoutingManningCoeff", "", 0, false, true, false, 0, 0);
  // Writes own cells only, so the exchange has to come after it.
  FillManningCoefficients();
  ExchangeHalo(manningCoeff.index);
  // A grid already in the list is kept as it is. Otherwise the curvature is computed, which
  // exchanges halo rows, so the processes must agree on whether the grid is present.
  MakeGrid(planCurvature, "Plancurvature", "", 0, false, true, true, nodata, nodata);
  if (planCurvature.owned) {
    CalcPlanCurvature();
  }
  MakeGrid(inflowVolume, "SurfaceRoutingQIn", "", 0, false, false, true, 0, nodata);
  MakeGrid(outflowVolume, "SurfaceRoutingQOut", "", 0, false, false, true, 0, nodata);
  // 0.9 is the start value for a grid made here; a grid already in the list keeps its own values.
  MakeGrid(criticalShearStress, "CriticalShearStress", "", 0, false, false, true, 0.9, nodata);
}

// Searches from the highest layer down. With layers 1 to 3 holding 2, 5 and -9999, layer 3 is
// skipped, layer becomes 2 and the entry of code 5 is returned. On a null result layer is 0.
const landuse_table_entry* surfaceroutingclass::LanduseEntryOf(int32_t row, int32_t column, int32_t& layer) const {
  layer = 0;
  // Entry 0 of the table carries the number of entries in its code. Without a table the count is
  // 0, so no code is accepted.
  const int32_t count = landuseTable != nullptr ? landuseTable[0].code() : 0;
  for (int32_t l = numLanduseLayers; l >= 1; --l) {
    const double value = landuseLayers[static_cast<size_t>(l)][row][column];
    if (value == kNoLanduse) continue;
    // A code outside the table is no land use: nothing is read beyond it.
    if (value < 1 || value > count) return nullptr;
    layer = l;
    return &landuseTable[static_cast<int32_t>(value)];
  }
  return nullptr;
}

// Copies SR_K_ST of the cell's land use as it stands, without taking a reciprocal. Cells without
// an entry get 0 and are counted for a single warning, not reported one by one.
void surfaceroutingclass::FillManningCoefficients() {
  int64_t without = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!OwnValidCell(r, c)) continue;
      int32_t layer = 0;
      const landuse_table_entry* entry = LanduseEntryOf(r, c, layer);
      if (entry == nullptr) {
        manningCoeff.grid[r][c] = 0;
        ++without;
      } else {
        manningCoeff.grid[r][c] = entry->SR_K_ST();
      }
    }
  }
  // The sum is formed whatever the own count is, since each process has to take part. Without
  // known regions the count covers this process alone.
  cellsWithoutLanduse = RegionsKnown() ? parallel::Communicator::World().SumOverAll(without) : without;
  if (cellsWithoutLanduse > 0) {
    Report(diag, "WARNING: ", cellsWithoutLanduse,
           " valid cells have no land-use code in any layer; the surface routing takes Strickler coefficient 0 "
           "and cultivation 3 (other) for them");
  }
}

// Works in place, so a cell filled by an earlier call counts as a neighbour in the next one and
// the order of calls affects the result. CalcPlanCurvature avoids this by using a copy.
double surfaceroutingclass::FillFromNeighbours(int32_t row, int32_t column, double** grid) {
  double values[3][3] = {};
  bool present[3][3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      const int32_t r = row - 1 + i;
      const int32_t c = column - 1 + j;
      // Two limits apply: the edge of the whole grid and the rows this process holds. A row beyond
      // the halo is not stored here, so grid must cover the halo rows.
      present[i][j] = r >= 1 && r <= nrows && c >= 1 && c <= ncols && r >= HaloFirst() && r <= HaloLast();
      values[i][j] = present[i][j] ? grid[r][c] : nodata;
    }
  }
  int32_t count = 0;
  const double mean = overland::NeighbourMean(values, present, nodata, count);
  // Without a usable neighbour the cell keeps its value.
  if (count > 0) grid[row][column] = mean;
  return mean;
}

// Works in two passes with a halo exchange after each: first the curvature from the full 3 x 3
// elevation window, then the filling of holes from a copy of the first pass.
void surfaceroutingclass::CalcPlanCurvature() {
  double** curvature = planCurvature.grid;
  const int32_t first = HaloFirst();
  const int32_t last = HaloLast();
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) curvature[r][c] = nodata;
  }
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    // Cells on the edge of the grid have no complete window and stay nodata, here and in the
    // second pass.
    if (r == 1 || r == nrows) continue;
    for (int32_t c = 2; c < ncols; ++c) {
      double z[3][3];
      for (int32_t i = 0; i < 3; ++i) {
        // Reads one row above and below the own rows, so the elevation must be held for the halo
        // rows as well.
        for (int32_t j = 0; j < 3; ++j) z[i][j] = elevation[r - 1 + i][c - 1 + j];
      }
      curvature[r][c] = overland::PlanCurvature(z, cellsize, nodata);
    }
  }
  // Must come before the copy: otherwise the halo rows would still be nodata and holes at the edge
  // of a band would miss neighbours.
  ExchangeHalo(planCurvature.index);
  // Holes of the process's cells get the mean of their neighbours' computed values (not of values
  // filled before them), so that the result does not depend on the order or the rows of a process.
  std::vector<std::vector<double>> computed(static_cast<size_t>(last - first + 1));
  // The copy is indexed from the first halo row. With firstRow 11, first is 10, and row 10 lies at
  // index 0.
  for (int32_t r = first; r <= last; ++r) {
    computed[static_cast<size_t>(r - first)].assign(curvature[r], curvature[r] + ncols + 1);
  }
  // All nine places exist, because the loop leaves out the edge of the grid and the copy includes
  // the halo rows.
  const bool present[3][3] = {{true, true, true}, {true, true, true}, {true, true, true}};
  for (int32_t r = std::max(firstRow, 2); r <= std::min(lastRow, nrows - 1); ++r) {
    for (int32_t c = 2; c < ncols; ++c) {
      // A hole is a cell with an elevation but no curvature; cells without an elevation stay
      // nodata.
      if (curvature[r][c] != nodata || elevation[r][c] == nodata) continue;
      if (mpiRegions != nullptr && mpiRegions[r][c] != rank) continue;
      double values[3][3];
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) values[i][j] = computed[static_cast<size_t>(r - 1 + i - first)][c - 1 + j];
      }
      int32_t count = 0;
      const double mean = overland::NeighbourMean(values, present, nodata, count);
      if (count > 0) curvature[r][c] = mean;
    }
  }
  // Passes the filled holes on, so that the halo rows agree with the neighbours' own rows.
  ExchangeHalo(planCurvature.index);
}

// --- statistics and the unsaturated zone's grids ---

void surfaceroutingclass::MakeStatistics(statistics_registry_entry* registry, int32_t capacity) {
  struct Table {
    StatisticKind kind;
    const char* title;
    int32_t precision;
  };
  const Table tables[] = {
      {kDirectRunoff, "Direct_Discharge_Surface_Routing", 5},
      {kInterflow, "Interflow_Surface_Routing", 5},
      {kBaseflow, "Baseflow_Surface_Routing", 5},
      {kTotalRunoff, "Total_Runoff_Surface_Routing", 6},
      {kStorage, "Surface_Storage_in_SurfaceRouting_Module", 6},
  };
  // kind selects both the name and code read from the section and the place of the result, so the
  // rows of the table do not depend on the order of the enum.
  for (const Table& t : tables) {
    statistics[t.kind] = MakeStatistic(statisticNames[t.kind].file, statisticNames[t.kind].code, t.precision,
                                       t.title, name, registry, capacity);
  }
}

// Keeps pointers into the grid list; the grids remain the property of the list.
void surfaceroutingclass::LinkRunoffGrids() {
  const auto grid = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  directflowGrid = grid("directflow");
  interflowGrid = grid("interflow");
  riverDepth = grid("river_depth");
  riverWidth = grid("river_width");
  // Off the river the grids hold nodata or 0; a depth or width below 0 is no river at all.
  const auto usable = [&](double value) { return value == nodata || (value >= 0 && std::isfinite(value)); };
  RequireUsableValues("river_depth", usable, "nodata or 0 (no river) or a river depth in m above 0");
  RequireUsableValues("river_width", usable, "nodata or 0 (no river) or a river width in m above 0");
  RequireGrid("river_links");
  const int32_t times = FindGrid("flow_times", true);
  // Optional: null tells later code that there is no grid of flow times.
  flowTimes = times > 0 ? gridList[times].grid : nullptr;
  // The cell size grids are required only together with RelCellArea; otherwise both pointers stay
  // null.
  if (FindGrid("RelCellArea", true) > 0) {
    cellSizeX = grid("CellSizeX");
    cellSizeY = grid("CellSizeY");
  }
}

// --- one cell's flow paths ---

overland::CellWindow surfaceroutingclass::GatherCell(int32_t row, int32_t column) const {
  overland::CellWindow w;
  // Methods 1 and 2 follow the terrain, from 3 on the water surface counts. With elevation 100 and
  // head 0.02 the surface is 100 for method 2 and 100.02 for method 4. The depth itself is passed
  // with every method.
  const bool withDepth = flowpathMethod >= 3;
  const auto depthAt = [&](int32_t r, int32_t c) { return withDepth ? head.grid[r][c] : 0.0; };
  w.elevation = elevation[row][column];
  w.depth = head.grid[row][column];
  w.surface = w.elevation + depthAt(row, column);
  w.river = RiverCell(row, column);
  w.interior = row > 1 && row < nrows && column > 1 && column < ncols;
  for (int32_t k = 1; k <= overland::kDirections; ++k) {
    const int32_t r = row + overland::kRowOffset[k];
    const int32_t c = column + overland::kColumnOffset[k];
    // Directions leading out of the grid keep the defaults of the window.
    if (r < 1 || r > nrows || c < 1 || c > ncols) continue;
    w.valid[k] = zoneGrid[r][c] != nodata;
    // Stricter than valid: a neighbour in zone 0 is valid but does not count.
    w.counts[k] = zoneGrid[r][c] > 0;
    w.neighbourElevation[k] = elevation[r][c];
    // Outside the valid area head holds nodata, which must not be added to the elevation. For
    // neighbours in halo rows the depth is that of the last exchange.
    w.neighbourSurface[k] = elevation[r][c] + (w.valid[k] ? depthAt(r, c) : 0.0);
  }
  return w;
}

// The limits from the section are set for each cell, the rest comes from its land use. Residue
// coverage and stem diameter are looked up for the current date, so the result holds for that date
// only.
overland::RoughnessParameters surfaceroutingclass::RoughnessOf(int32_t row, int32_t column) const {
  overland::RoughnessParameters p;
  p.minCropDepth = minCropDepth;
  p.maxErrorANL = maxErrorANL;
  p.maxIterANL = maxIterANL;
  int32_t layer = 0;
  const landuse_table_entry* e = LanduseEntryOf(row, column, layer);
  if (e == nullptr) return p;  // Strickler 0, cultivation 3
  p.kst = e->SR_K_ST();
  p.cultivation = e->SR_cultivation();
  e->SR_rough_coeff1(p.coeff1[0], p.coeff1[1], p.coeff1[2]);
  e->SR_rough_coeff2(p.coeff2[0], p.coeff2[1], p.coeff2[2]);
  p.cropDistX = e->SR_CropDistX();
  p.cropDistY = e->SR_CropDistY();
  p.dragCoefficient = e->SR_C_WR();
  const double altitude = elevation[row][column];
  // Residue coverage is looked up for cultivation 1 and 2, the stem diameter for 2 alone; the
  // other kinds keep the defaults.
  if (p.cultivation == 1 || p.cultivation == 2) {
    p.residueCoverage =
        e->GetResidueCoverage(diag, currentDay, currentMonth, currentYear, layer, row, column, altitude);
  }
  if (p.cultivation == 2) {
    p.stemDiameter = e->GetStemDiameter(diag, currentDay, currentMonth, currentYear, layer, row, column, altitude);
  }
  return p;
}

// This and the next two methods gather the window anew on each call. A loop that needs several of
// them for one cell can gather once and call the variants that take a window.
void surfaceroutingclass::CalcFlowDirection(int32_t row, int32_t column, double& slope, double& aspect,
                                            int32_t& kind) {
  FlowDirectionOf(GatherCell(row, column), slope, aspect, kind);
}

void surfaceroutingclass::CalcFlowWeights(int32_t row, int32_t column, int32_t& kind, int32_t step, double slope,
                                          double aspect) {
  FlowWeightsOf(GatherCell(row, column), row, column, kind, step, slope, aspect);
}

void surfaceroutingclass::CalcVelocities(int32_t row, int32_t column, int32_t step, int32_t nextFullStep,
                                         int32_t kind) {
  VelocitiesOf(GatherCell(row, column), row, column, step, nextFullStep, kind);
}

void surfaceroutingclass::FlowDirectionOf(const overland::CellWindow& window, double& slope, double& aspect,
                                          int32_t& kind) const {
  const overland::FlowDirection d = overland::CalcFlowDirection(window, cellsize);
  slope = d.slope;
  aspect = d.aspect;
  kind = d.kind;
}

// Must run before VelocitiesOf, which reads the weights and the main direction left here. The
// direction is kept as a double in level 0 of the velocity stack and in the velocity grid.
void surfaceroutingclass::FlowWeightsOf(const overland::CellWindow& window, int32_t row, int32_t column,
                                        int32_t& kind, int32_t step, double slope, double aspect) {
  double* weights = weight.stack[row][column];
  // The kernel is given the direction stored so far and may replace it.
  double main = velocity.stack[row][column][0];
  overland::CalcFlowWeights(window, flowpathMethod, step, slope, aspect, planCurvature.grid[row][column], kind,
                            weights, main);
  // For a river cell the stored direction and level 9 remain as they were.
  if (kind == overland::kRiverCell) return;
  velocity.stack[row][column][0] = main;
  velocity.grid[row][column] = main;
  // The storage is scaled by 1/1000 to the unit of the elevation: 5 on an elevation of 100 gives
  // 100.005.
  velocity.stack[row][column][9] = surfaceStorage[row][column] / 1000 + elevation[row][column];
}

void surfaceroutingclass::VelocitiesOf(const overland::CellWindow& window, int32_t row, int32_t column,
                                       int32_t step, int32_t nextFullStep, int32_t kind) {
  double* weights = weight.stack[row][column];
  const bool recompute = overland::NeedsVelocities(flowpathMethod, weights[0], step, nextFullStep);
  // Filled by position, so the values must follow the member order of FlowSettings. Most are
  // doubles, and a swap would compile unnoticed.
  const overland::FlowSettings settings{flowpathMethod,  cellsize,        minSubTimeStep,     maxSubTimeStep,
                                        maxErrorVelocity, maxIterVelocity, concentrationFactor};
  // The land-use lookups are made only when velocities are computed anew; otherwise the kernel
  // gets default values along with recompute = false.
  const overland::RoughnessParameters roughness =
      recompute ? RoughnessOf(row, column) : overland::RoughnessParameters{};
  const int32_t main = static_cast<int32_t>(velocity.stack[row][column][0]);
  // The returned value goes into the flux grid, while the kernel writes the levels of both stacks
  // directly.
  flux.grid[row][column] =
      overland::CalcVelocities(window, settings, roughness, criticalShearStress.grid[row][column], kind, weights,
                               main, recompute, velocity.stack[row][column], flux.stack[row][column]);
}

// The entry and cultivation arguments are ignored: both come from the cell through RoughnessOf. Of
// its values only the residue coverage is replaced, by rc.
double surfaceroutingclass::EffectiveStrickler(int32_t row, int32_t column, const landuse_table_entry*, int32_t,
                                               double v, double h, double rc, double s) {
  overland::RoughnessParameters p = RoughnessOf(row, column);
  p.residueCoverage = rc;
  return overland::EffectiveStrickler(p, v, h, s);
}

// --- tracers, the time loop and the release ---

void surfaceroutingclass::InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                                      statistics_registry_entry* registry, int32_t capacity) {
  // This is the parameter, which hides the member of the same name. The member that Build set to 1
  // is not changed here.
  status = 0;
  if (flowControl == 0) return;
  InitTracersFromOptionalState(status, count, table, registry, capacity,
                               "the concentration of the surface water");
  if (status != 0) throw status;
  // Row 0 comes before the tracers 1 to tracerCount, so the runoff arrays exist even without
  // tracers.
  const size_t rows = static_cast<size_t>(tracerCount) + 1;
  const size_t columns = static_cast<size_t>(zoneCount) + 1;
  for (auto* array : {&QgRows, &directRunoffInput, &QDd, &interflowInput, &QIi}) {
    array->assign(rows, std::vector<double>(columns, 0.0));
  }
  Qg.assign(rows, nullptr);
  // These pointers lead into the vectors of QgRows. Resizing or reassigning those rows afterwards
  // would leave them dangling.
  for (size_t t = 0; t < rows; ++t) Qg[t] = QgRows[t].data();
  InitFlowTimeZones();
  if (tracerCount > 0) MakeTracerGrids();
  // One block for each subbasin, as described at the member. With 2 tracers and 3 subbasins there
  // are 12 values, and tracer 1 of subbasin 2 lies at 2 * 3 + 1 = 7.
  tracerRunoff_.assign(columns * rows, 0.0);
}

void surfaceroutingclass::MakeTracerGrids() {
  const size_t rows = static_cast<size_t>(tracerCount) + 1;
  concQD.assign(rows, nullptr);
  concQI.assign(rows, nullptr);
  tracerStorageConc.assign(rows, ModuleGrid{});
  // Starts as true and is cleared by the first tracer that lacks the grid, so one missing grid
  // switches it off for the whole set.
  tracerStorageOwn = true;
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const std::string number = std::to_string(t);
    concQD[static_cast<size_t>(t)] = gridList[RequireGrid("_CONC_QD_" + number + "_")].grid;
    concQI[static_cast<size_t>(t)] = gridList[RequireGrid("_CONC_QI_" + number + "_")].grid;
    // The sealing of the soil surface, when on, takes the surface water into its step and lets the
    // tracer decay there.
    if (FindGrid("concstor_tracer_" + number + "_SiltingUpModel", true) <= 0) tracerStorageOwn = false;
    ModuleGrid& storage = tracerStorageConc[static_cast<size_t>(t)];
    MakeGrid(storage, "concsurf_tracer_" + number + "_SurfaceRoutingModel",
             tracerGrids[static_cast<size_t>(t)].gridFileName, tracerTable[t].gridcode, false, true, false, 0,
             nodata);
    if (readGrids == 1) {
      // The concentration of the water that the run of the state left on the surface.
      double** const read = tracerGrids[static_cast<size_t>(t)].storageGrid;
      // Own valid cells alone are copied; the exchange after the loop supplies the halo rows.
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (OwnValidCell(r, c)) storage.grid[r][c] = read[r][c];
        }
      }
    }
    ExchangeHalo(storage.index);
  }
}

// Exchanges the concentrations of the moving water, not those of the water left on the surface in
// tracerStorageConc.
void surfaceroutingclass::ExchangeTracerHalos() {
  for (int32_t t = 1; t <= tracerCount; ++t) ExchangeHalo(tracerGrids[static_cast<size_t>(t)].storageIndex);
}

// Does nothing once flowControl is 0, so a release has to call it before switching the module off.
// Grids made here go through FreeGrid, while concQD and concQI hold borrowed pointers and are
// merely dropped.
void surfaceroutingclass::FreeTracers() {
  if (flowControl == 0) return;
  for (auto* array : {&QgRows, &directRunoffInput, &QDd, &interflowInput, &QIi}) array->clear();
  Qg.clear();
  for (ModuleGrid& storage : tracerStorageConc) FreeGrid(storage);
  tracerStorageConc.clear();
  concQD.clear();
  concQI.clear();
  zoneFZT_QD.clear();
  zoneFZT_QI.clear();
  maxzeit.clear();
  teilmodellklasse::FreeTracers();
}

// Runs after a failed Build, at release and again in the destructor. It must therefore cope with a
// partly built object and with repetition: what it frees directly is tested first and reset
// afterwards.
void surfaceroutingclass::FreeOwn() {
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  for (Statistic& statistic : statistics) {
    if (!statistic.table) continue;
    statistic.table->Free();
    statistic.table.reset();
    statistic.zones.clear();
  }
  for (ModuleGrid* grid : {&velocity, &flux, &weight, &head, &headOld, &roughnessX, &roughnessY, &manningCoeff,
                           &planCurvature, &inflowVolume, &outflowVolume, &criticalShearStress}) {
    FreeGrid(*grid);
  }
  // The bounds must equal those of the allocation in Build.
  if (sweepLevels_ != nullptr) free_matrix(sweepLevels_, HaloFirst(), HaloLast(), 1, ncols);
  sweepLevels_ = nullptr;
  depthAtStart.clear();
  depthAtEnd.clear();
  surfaceLoss.clear();
  riverCellCount.clear();
}

// Also valid for a module that is off, which then goes straight to DeleteModule. Otherwise the
// storage content is written before the arrays it may need are freed.
void surfaceroutingclass::ReleaseModel(bool append) {
  if (flowControl > 0) {
    // Every process writes its own storage content file; the zones and storages that count are
    // those of process 0.
    if (status != 0) WriteStorageContent(append);
    FreeTracers();
    FreeOwn();
    // Released: every later operation returns at once.
    flowControl = 0;
  }
  modelobject::DeleteModule();
}
