// Irrigation: construction from the section, the links to the soil and the routing, release.
#include "landsurface/irrigationclass.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/model_types.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "parallel/communicator.h"

namespace {

constexpr int kIrrigationWithoutRouting = 60;  // irrigation without the routing's arrays
// Serves both as the identifier of the registered grid and as the file name sought in the initial
// state directory, so after a rename states stored under the old name are no longer found.
constexpr const char* kAmountStateName = "irrigation_amounts_state";

}  // namespace

// With response units, or with flowControl at 0, the body closes the control file and returns
// before any grid is looked up. Otherwise the statistics' names are read first, then the grids are
// resolved, because the work copies need their indices and MakeStatistic needs the names.
irrigationclass::irrigationclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                 const RunContext& context, statistics_registry_entry* registry,
                                 int32_t registryCapacity, irrigation_table_entry* table, const ZoneSet* zones) try
    : teilmodellklasse(diag, sectionName, context, true, zones) {
  result = 0;
  irrigationTable = table;
  if (responseUnitMode != 0) {
    if (controlFile != nullptr) CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  // Clearing flowControl here also switches off the later methods that test it, such as the
  // setters and InitTracers.
  if (routingOnly) flowControl = 0;
  if (flowControl == 0) {
    if (controlFile != nullptr) CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  try {
    *diag << "file "
          << "irrigationclass"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    RegionsKnown();
    ReadStatisticsName(groundwaterName, "Name des GWSTANDstatfiles fuer ");
    ReadStatisticsName(surfaceName, "Name des GWSTANDstatfiles fuer ");
    CloseFileOrFail(controlFile, diag, controlFileName);
    // The position in this list is the grid key: the loop below runs from 0 to kEtrEtp inclusive,
    // so names and keys must keep the same order and count.
    const char* identifiers[] = {"precipitation", "irrigation_codes", "Max_Pumping", "irrigation_amounts",
                                 "SB_1_grid",     "SBLOW_grid",       "SBHIGH_grid", "ETR2ETP"};
    for (int32_t k = 0; k <= kEtrEtp; ++k) gridIndex[k] = RequireGrid(identifiers[k]);
    char rootDepth[32];
    std::snprintf(rootDepth, sizeof rootDepth, "%s%d", "root_depth", 1);
    gridIndex[kRootDepth] = RequireGrid(rootDepth);
    gridIndex[kZones] = 1;
    // This grid and the snow grid are optional: an index that is not positive leaves a null
    // pointer in bandGrid and work, which has to be tested before use.
    gridIndex[kCellArea] = FindGrid("RelCellArea", false);
    gridIndex[kSnow] = FindGrid("snow_storage_total", false);
    for (int32_t k = 0; k < kGridKeys; ++k) {
      bandGrid[k] = gridIndex[k] > 0 ? gridList[gridIndex[k]].grid : nullptr;
      work[k] = bandGrid[k];
    }
    divided = size > 1 && mpiRegions != nullptr && mpiHelper != nullptr;
    // Process 0 runs the steps over the whole domain, so its work pointers change from its own
    // band to full matrices of rows 1 to nrows. On the other processes, and in an undivided run,
    // work and bandGrid stay the same grids.
    if (divided && rank == 0) {
      for (int32_t k = 0; k < kGridKeys; ++k) {
        if (gridIndex[k] > 0) work[k] = copy[k] = matrix(1, nrows, 1, ncols, nrows);
      }
    }
    groundwaterStat = MakeStatistic(groundwaterName.file, groundwaterName.code, 5,
                                    "irrigation water amount from groundwater [mm]", name, registry,
                                    registryCapacity);
    surfaceStat = MakeStatistic(surfaceName.file, surfaceName.code, 5,
                                "irrigation water amount from  surface water [mm]", name, registry,
                                registryCapacity);
    // A private copy of positions 0 to zoneCount: it keeps fields such as relativeArea, while the
    // three accumulators start at zero without touching the shared zone table.
    demand.assign(zoneTable, zoneTable + zoneCount + 1);
    for (zone_table_entry& entry : demand) entry.weightSum = entry.valueSum = entry.weightedCount = 0;
    const size_t positions = static_cast<size_t>(zoneCount) + 1;
    groundwaterTotals.assign(positions * 3, 0);
    surfaceTotals.assign(positions * 3, 0);
    meanDemand.assign(positions, 0);
    share.assign(positions, 0);
    ratio.assign(positions, 0);
    relativeAreas.assign(positions, 0);
    // The river kernels take relative areas as a plain array of doubles by position, not as a
    // field inside table entries.
    for (size_t p = 0; p < positions; ++p) relativeAreas[p] = demand[p].relativeArea;
    built = true;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, and the members are
    // already destroyed when the outer handler starts. The file and the matrices therefore have to
    // be released here.
    if (controlFile != nullptr) {
      std::fclose(controlFile);
      controlFile = nullptr;
    }
    ReleaseBuffers();
    throw;
  }
} catch (...) {
  // result refers to the caller's variable, so it can still be used here although the object's
  // members are gone.
  throw ConstructionFailureCode(result);
}

irrigationclass::~irrigationclass() {
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  for (Statistic* statistic : {&groundwaterStat, &surfaceStat}) {
    if (statistic->table) statistic->table->Free();
    statistic->table.reset();
  }
  ReleaseBuffers();
}

// Frees the full-domain copies but not the band grids, which come from the grid list. The pointers
// are set to null, so the constructor's handler, DeleteModule and the destructor can each call
// this, also one after another.
void irrigationclass::ReleaseBuffers() {
  ReleaseTracerCopies();
  for (int32_t k = 0; k < kGridKeys; ++k) {
    if (copy[k] != nullptr) free_matrix(copy[k], 1, nrows, 1, ncols);
    copy[k] = nullptr;
  }
}

void irrigationclass::DeleteModule() {
  if (responseUnitMode == 0 && flowControl > 0) {
    for (Statistic* statistic : {&groundwaterStat, &surfaceStat}) {
      if (statistic->table) statistic->table->Free();
    }
    groundwaterStat = Statistic();
    surfaceStat = Statistic();
    demand.clear();
    // clear() alone keeps the vector's capacity; this asks for the memory back. From here on
    // GetIrrigationDemand returns null.
    demand.shrink_to_fit();
    groundwaterName = OutputName();
    surfaceName = OutputName();
    ReleaseBuffers();
    built = false;
  }
  modelobject::DeleteModule();
}

void irrigationclass::InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                                  statistics_registry_entry* registry, int32_t capacity) {
  status = 0;
  if (responseUnitMode != 0 || flowControl == 0) return;
  // The base class goes first: its status and the tracer count are tested before the grids of this
  // class are linked.
  teilmodellklasse::InitTracers(status, count, table, registry, capacity);
  if (status != 0 || tracerCount <= 0) return;
  try {
    inflowIndex.assign(static_cast<size_t>(tracerCount) + 1, 0);
    for (int32_t i = 1; i <= tracerCount; ++i) {
      char identifier[64];
      // Tracer 2, for example, gives "concflux_tracer_2_input".
      std::snprintf(identifier, sizeof identifier, "concflux_tracer_%1d_%s", static_cast<int>(i), "input");
      inflowIndex[i] = RequireGrid(identifier);
      tracerGrids[i].inflowGrid = gridList[inflowIndex[i]].grid;
    }
    tracerSums.resize(static_cast<size_t>(tracerCount) + 1);
    tracerTotals.assign((static_cast<size_t>(zoneCount) + 1) * 3, 0);
  } catch (int code) {
    // A thrown integer is passed on as the status; any other exception becomes
    // kConstructionFailed, so the caller has to test status.
    status = code;
  } catch (...) {
    status = error_code::kConstructionFailed;
  }
}

// Tracers count from 1, so element 0 of wellWaterGrids is ignored. A list that is too short or an
// empty name selects the default, for tracer 2 "concstor_tracer_2_unsatzon_model". Unlike
// InitTracers, this lets exceptions through to the caller.
void irrigationclass::LinkTracerStorage(const std::vector<std::string>& wellWaterGrids) {
  if (flowControl == 0 || responseUnitMode != 0 || tracerCount <= 0) return;
  storageIndex.assign(static_cast<size_t>(tracerCount) + 1, 0);
  storageGrids.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    const std::string identifier = k < wellWaterGrids.size() && !wellWaterGrids[k].empty()
                                       ? wellWaterGrids[k]
                                       : "concstor_tracer_" + std::to_string(i) + "_unsatzon_model";
    storageIndex[i] = RequireGrid(identifier);
    storageGrids[i] = gridList[storageIndex[i]].grid;
  }
}

// Methods 3 and 4 carry the previous amount forward, so a restart needs it to continue an
// irrigation under way. The grid is registered once, whatever readSwitch says; only the value 1
// also loads stored amounts into it.
void irrigationclass::KeepAmountState(int32_t readSwitch) {
  if (!Active() || amountStateIndex > 0) return;
  const grid_list_entry& amounts = gridList[gridIndex[kAmounts]];
  const int32_t index = FirstFreeGridEntry(1);
  if (index == 0) {
    throw Fatal(diag, error_code::kGridListFull, "no free grid left ", 1000, " for ", kAmountStateName, " of ",
                name);
  }
  // The entry shares the grid of "irrigation_amounts", which the unsaturated zone releases.
  RegisterGrid(index, kAmountStateName, amounts.grid, nullptr, 1, kAmountStateName, 3, amounts.firstRow,
               amounts.lastRow);
  amountStateIndex = index;
  if (readSwitch != 1) return;
  std::string path = kAmountStateName;
  AddDefaultPath(initialStateDirectory, path);
  // Opening the file is just a test for its presence: a missing state leads to a warning and
  // leaves the amounts as they are, instead of failing in ReadGrid.
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
  } else {
    Report(diag, "WARNING: ", "irrigation: no grid of the amounts ", path,
           " to start from; irrigation by soil moisture (methods 3 and 4) starts with none running");
    return;
  }
  double** stored = nullptr;
  ReadGrid(path, stored, 0, true, false, 0, false);
  FirstNotedCell bad(ncols);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!OwnValidCell(r, c)) continue;
      // A NaN must not get in: it compares unequal to 0, so DemandWhileDry would return it as the
      // amount already started, step after step.
      if (std::isfinite(stored[r][c])) {
        amounts.grid[r][c] = stored[r][c];
      } else {
        bad.Note(r, c);
      }
    }
  });
  // The value is saved for the message before the matrix is freed; the error is raised only
  // afterwards, so the matrix is not leaked.
  const double value = bad.Found() ? stored[bad.Row()][bad.Column()] : 0;
  free_matrix(stored, firstRow, lastRow, 1, ncols);
  if (bad.Found()) {
    throw Fatal(diag, error_code::kStorageFileContent, "irrigation: the state file ", path, " holds ", value,
                " in row ", bad.Row(), ", column ", bad.Column(), ", a cell of the basin; expected a finite amount");
  }
}

void irrigationclass::FreeTracers() {
  if (flowControl == 0 || responseUnitMode != 0) return;
  teilmodellklasse::FreeTracers();
  ReleaseTracerCopies();
  storageGrids.clear();
  storageIndex.clear();
}

void irrigationclass::FlushBuffers() {
  if (!Active()) return;
  if (groundwaterStat.table) groundwaterStat.table->Flush();
  if (surfaceStat.table) surfaceStat.table->Flush();
  // The second bound covers a tracerGrids shorter than the tracer count.
  for (int32_t i = 1; i <= tracerCount && i < static_cast<int32_t>(tracerGrids.size()); ++i) {
    if (tracerGrids[i].statistic != nullptr) tracerGrids[i].statistic->Flush();
  }
}

// The pointer leads into the vector owned by this object and becomes invalid once DeleteModule
// empties it.
zone_table_entry* irrigationclass::GetIrrigationDemand() {
  return flowControl != 0 && !demand.empty() ? demand.data() : nullptr;
}

void irrigationclass::SetRiverflowTable(riverflow_table_entry* table) {
  if (flowControl != 0) riverflow = table;
}

void irrigationclass::SetQgLink(double** Qg) {
  if (flowControl != 0) runoffLink = Qg;
}

// The routing's arrays live on process 0, where the steps over the whole domain run: its answer
// decides for every process, so that all of them end together when the routing is off.
void irrigationclass::RequireRoutingArray(bool present, const char* detail) {
  // Processes other than 0 may pass a null array: their 0 is replaced by the broadcast answer. The
  // broadcast is collective, so in a divided run all processes must call the setters in the same
  // order.
  int32_t missing = rank == 0 && !present ? 1 : 0;
  if (divided) parallel::Communicator::World().Broadcast(missing);
  if (missing != 0) {
    throw Fatal(diag, kIrrigationWithoutRouting, "if irrigation is modelled, also routing has to be modelled!",
                detail);
  }
}

// Makes two checks, hence two broadcasts in a divided run; flowControl must agree on all
// processes, or some would return early while others wait.
void irrigationclass::SetMaxIrrig(double** maxIrrig, double** maxIrrigFromReservoirs) {
  if (flowControl == 0) return;
  maxirrig = maxIrrig;
  maxirrigFromReservoirs = maxIrrigFromReservoirs;
  RequireRoutingArray(maxirrig != nullptr, "\n(Adress of array maxirrig[] is NULL\n");
  RequireRoutingArray(maxirrigFromReservoirs != nullptr, "\n(Adress of array maxirrigFromReservoirs[] is NULL\n");
}

void irrigationclass::SetRoutingTarget(int32_t** target) {
  if (flowControl == 0) return;
  routingTarget = target;
  RequireRoutingArray(routingTarget != nullptr, " \n(Adress of array routing-target is NULL)\n");
}

void irrigationclass::SetAbfrel(double** array) {
  if (flowControl == 0) return;
  abfrel = array;
  RequireRoutingArray(abfrel != nullptr, " \n(Adress of array abfrel is NULL)\n");
}
