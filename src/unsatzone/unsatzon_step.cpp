// Unsaturated zone: the begin of a step (grid look-ups, date, start soil temperatures, zone step,
// statistics, riverflow table) and the sub-step driver (soil columns, response-unit copies, the soil
// statistics with the flow-time zone and baseflow sums, the control point's rows).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "config/hru_entry.h"
#include "config/tracer_entry.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "parallel/communicator.h"
#include "tables/irrigation_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/step_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr const char* kCountedGlacierStateName = "GlacierizedCells_counted_state";
constexpr const char* kCountedSoilWaterStateName = "GlacierizedCells_counted_soil_water_state";

// The statistics of the soil in the order their begin of step clears them; the tracers' statistics
// follow the ponding statistic.
const char* const kBeginOrder[] = {
    "groundwater level [m below surface] (GWSTAND)",
    "groundwater recharge per zone [mm] (GWN)",
    "macropore_infiltration_per_zone_[mm] ",
    "Number_of_Substeps_per_Time_Step[-] ",
    "total_infiltration_per_zone_[mm] ",
    "rel. soil moisture 0..root depth per zone ",
    "abs. soil moisture 0..profile depth per zone ",
    "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ",
    "root depth [mm per zone] ",
    "Infiltration excess [mm per zone]  ",
    "direct discharge [mm per Zone] (QD)",
    "Interflow [mm per zone]",
    "base flow [mm per Zone]",
    "re-infiltration from rivers [mm per Zone]",
    "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]",
    "total runoff [mm per zone] (sum of QB, QI und QD)",
    "water in the runoff concentration [mm per zone] (flow-time zones and linear storages)",
    "drainage discharge [mm per zone] (QDRAIN)",
    "ponding water storage content [mm per zone]  ",
};
constexpr const char* kThawDepthTitle = "soil thaw depth [m] ";
constexpr const char* kGlacierResizingTitle =
    "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ";

// The statistics fed cell by cell. The runoff statistics (direct runoff, interflow, baseflow, total
// runoff) get their records from the runoff concentration instead.
enum CellStatistic {
  kSoilMoistureRoot, kSoilMoistureProfile, kGlacierResizing, kRootDepth, kInfiltrationExcess, kRecharge,
  kMacropores, kSubsteps, kInfiltration, kGroundwaterLevel, kRiverInfiltration, kRiverExfiltration, kPonding,
  kDrainage, kThawDepth, kCellStatisticCount
};

struct CellStatisticSource {
  const char* title;
  const char* grid;
  bool perSubStep;  // a flux of the sub-step: times S
};
const CellStatisticSource kCellStatistics[kCellStatisticCount] = {
    {"rel. soil moisture 0..root depth per zone ", "SB_1_grid", false},
    {"abs. soil moisture 0..profile depth per zone ", "SB_2_grid", false},
    {kGlacierResizingTitle, "SB_2_grid", false},
    {"root depth [mm per zone] ", "ROOTgrid", false},
    {"Infiltration excess [mm per zone]  ", "infiltration_excess", true},
    {"groundwater recharge per zone [mm] (GWN)", "groundwater_recharge", true},
    {"macropore_infiltration_per_zone_[mm] ", "macropore_infiltration", true},
    {"Number_of_Substeps_per_Time_Step[-] ", "number_of_substeps", false},
    {"total_infiltration_per_zone_[mm] ", "total_infiltration", true},
    {"groundwater level [m below surface] (GWSTAND)", "groundwater_distance", false},
    {"re-infiltration from rivers [mm per Zone]", "river_infiltration", true},
    {"base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", "river_exfiltration",
     true},
    {"ponding water storage content [mm per zone]  ", "ponding_storage", false},
    {"drainage discharge [mm per zone] (QDRAIN)", "drainage_flow", true},
    {kThawDepthTitle, "ThawDepthTMod", false},
};

// The grids and stacks that the cells of a response unit take from its master cell.
const char* const kMasterGrids[] = {
    "ponding_storage", "drainage_level", "irrigation_amounts", "PermafrostThawDepth", "Max_Pumping",
    "ThawDepthTMod", "frozenSoilInGroundwater", "ETR2ETP", "real_evaporation", "groundwater_distance",
    "groundwater_level", "baseflow", "drainage_flow", "directflow", "interflow", "macropore_infiltration",
    "groundwater_recharge", "Percolation", "Capillar_Uprise", "infiltration_excess", "total_infiltration",
    "Theta_in_GWLEVEL", "SB_1_grid", "SB_2_grid", "ROOTgrid", "number_of_substeps"};
const char* const kMasterStacks[] = {"Soil_Temperature_Stack", "Soil_SE_Stack", "theta", "geodetic_heads",
                                     "hydraulic_heads", "q_down", "ExcessIceFactor"};
// The snow layer stacks, copied over their own levels, and their grid.
const char* const kMasterSnowStacks[] = {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid",
                                         "Temperature_Stack_Snow",   "theta_Snow",
                                         "hydraulic_heads_Snow",     "geodetic_height_Snow",
                                         "q_down_Snow",              "SnowLayerThickness",
                                         "SnowDensity"};

}  // namespace

void unsatzonmodellklasse::SetSubSteps(int32_t number) {
  subSteps = number;
}

// ---------------------------------------------------------------------------------------------
// Begin of a step

void unsatzonmodellklasse::BeginStep(const ModelDate& when, int32_t) {
  if (flowControl == 0) return;
  if (!regionsLookedUp) {
    const int32_t index = FindGrid("MPIRegions", true);
    if (index > 0) mpiRegions = gridList[index].grid;
    regionsLookedUp = true;
  }
  if (!groundwaterHeadLookedUp) {
    char identifier[32];
    std::snprintf(identifier, sizeof identifier, "%s%d", "gw_head_", 1);
    const int32_t index = FindGrid(identifier, true);
    groundwaterHead = index > 0 ? gridList[index].grid : nullptr;
    groundwaterHeadLookedUp = true;
  }
  WriteTimeMessage(when, nullptr, feature_tags.c_str());

  // The glacier runoff of the step is written by the snow model after the sub-steps; the total of
  // the last step must not stay under it.
  if (!glacierSubbasins.empty() && !Qg.rows.empty()) {
    for (int32_t s = 1; s <= zoneCount && s < static_cast<int32_t>(glacierSubbasins.size()); ++s) {
      if (glacierSubbasins[static_cast<size_t>(s)].glacierized != 0) Qg[0][s] = 0;
    }
  }

  if (heat_transfer != 0 && temperatureProfileFlag != 0) {
    // A stack read from its file keeps its temperatures.
    if (!(readgrid == 1 || readgrid == 3)) FillStartSoilTemperatures();
    temperatureProfileFlag = 0;
  }
  if (heat_transfer != 0 && layeredSnow != 0 && snowLayerFlag) {
    FillSnowLayerStartValues();
    snowLayerFlag = false;
  }
  if (heat_transfer > 0 && layeredSnow > 0) TakeSnowLayerInput();

  if (clearsEvapotranspiration) ClearEvapotranspiration();
  ShiftFlowTimeZones();
  BeginRunoffSums();
  for (const char* title : kBeginOrder) {
    zonalstatistic* statistic = StatisticOf(title);
    if (statistic != nullptr) statistic->BeginZoneStep();
  }
  for (size_t t = 1; t < tracerStates.size(); ++t) {
    if (tracerStates[t].statistic) tracerStates[t].statistic->BeginZoneStep();
  }
  if (heat_transfer > 0) {
    zonalstatistic* thaw = StatisticOf(kThawDepthTitle);
    if (thaw != nullptr) thaw->BeginZoneStep();
  }
  NoteGlacierResizing(when);
  BroadcastRiverflowTable();
}

void unsatzonmodellklasse::NoteGlacierResizing(const ModelDate& when) {
  // The snow model copies the fractions into "GlacierizedCellsOld" at the start of every step, before
  // this one: the fractions that the statistics counted in the step before are kept here instead.
  double** water = StatisticOf(kGlacierResizingTitle) != nullptr ? OwnGridOf("SB_2_grid") : nullptr;
  bool tracers = false;
  for (size_t t = 1; t < tracerStates.size(); ++t) tracers = tracers || tracerStates[t].resizing != nullptr;
  if (glacierGrid == nullptr || (water == nullptr && !tracers && countedGlacierState_ == nullptr)) return;
  // A whole glacier cell shows no soil water ("SB_2_grid" is 0 there), yet its column keeps the water
  // it held when the glacier covered it: when the glacier gives part of it back, the statistics count
  // that water again, and this statistic books it from the column itself. The tracers' loads follow
  // their water: the soil columns' load counts over the part outside the glacier, and what that part
  // stops or starts holding is booked, so that the tracers' balance closes over the update.
  double*** theta = OwnStackOf("theta");
  double*** boundaries = SoluteBoundaries();
  double** ponding = OwnGridOf("ponding_storage");
  const size_t width = static_cast<size_t>(ncols) + 2;
  const size_t cells = static_cast<size_t>(std::max(0, lastRow - firstRow + 1)) * width;
  const bool first = countedGlacier_.size() != cells;
  if (first) {
    countedGlacier_.assign(cells, 0.0);
    glacierResizingWater_.assign(cells, 0.0);
  }
  for (size_t t = 1; t < tracerStates.size(); ++t) {
    if (tracerStates[t].resizing != nullptr) tracerStates[t].resizing->BeginZoneStep();
  }
  // The first step after a start from a state books the soil water that the step before it left.
  const bool restored = restoredProfileWater_.size() == cells;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const size_t row = static_cast<size_t>(r - firstRow) * width;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!ValidCell(r, c)) continue;
      const double g = step_kernels::GlacierFraction(glacierGrid[r][c], nodata);
      double& counted = countedGlacier_[row + static_cast<size_t>(c)];
      if (first) counted = g;
      if (water != nullptr) {
        const double profile = counted >= 1 && g < counted && theta != nullptr
                                   ? ColumnSoilWater(theta, r, c, false) * 1000
                               : restored ? restoredProfileWater_[row + static_cast<size_t>(c)]
                                          : water[r][c];
        glacierResizingWater_[row + static_cast<size_t>(c)] =
            step_kernels::GlacierResizingWater(counted, g, profile);
      }
      if (tracers && OwnValidCell(r, c)) {
        const int32_t position = zoneLookup[static_cast<int32_t>(zoneGrid[r][c])];
        for (int32_t t = 1; t < static_cast<int32_t>(tracerStates.size()); ++t) {
          zonalstatistic* resizing = tracerStates[static_cast<size_t>(t)].resizing.get();
          if (resizing == nullptr || position < 0) continue;
          const double load =
              counted != g ? step_kernels::GlacierResizingWater(
                                 counted, g, ColumnTracerLoad(t, r, c, theta, boundaries, ponding))
                           : 0.0;
          resizing->AddValue(r, c, position, load, 1.0);
        }
      }
      counted = g;
      if (countedGlacierState_ != nullptr) countedGlacierState_[r][c] = g;
    }
  });
  if (!restoredProfileWater_.empty()) std::vector<double>().swap(restoredProfileWater_);
  for (size_t t = 1; t < tracerStates.size(); ++t) {
    if (tracerStates[t].resizing != nullptr) tracerStates[t].resizing->EndZoneStep(when, 1);
  }
}

void unsatzonmodellklasse::KeepCountedGlacierState() {
  if (glacierGrid == nullptr || FindGrid("GlacierMassBalance", true) <= 0) return;
  countedGlacierState_ =
      AddGrid(kCountedGlacierStateName, kCountedGlacierStateName, 3, firstRow, lastRow, 0, true).grid;
  const OwnGrid profileWater = Own("SB_2_grid");
  if (profileWater.grid != nullptr) {
    // The entry shares the grid "SB_2_grid", which stays the module's own.
    AddGrid(kCountedSoilWaterStateName, kCountedSoilWaterStateName, 3, profileWater.first, profileWater.last, 0,
            false, profileWater.grid)
        .owned = false;
  }
  if (readgrid != 1 && readgrid != 3) return;
  const char* names[2] = {kCountedGlacierStateName, kCountedSoilWaterStateName};
  std::string paths[2];
  for (int32_t k = 0; k < 2; ++k) {
    paths[k] = names[k];
    AddDefaultPath(initialStateDirectory, paths[k]);
    // A state written before the counted fractions were kept has none: the first step counts from
    // the fractions the run starts with.
    if (FILE* file = std::fopen(paths[k].c_str(), "rb")) {
      std::fclose(file);
    } else {
      Report(diag, "WARNING: ", "unsaturated zone: no grid ", paths[k],
             " of the glacier fractions counted in the last step and the soil water it left to start from; the "
             "glacier resizing statistics count from the glacier fractions the run starts with");
      return;
    }
  }
  double** stored[2] = {nullptr, nullptr};
  for (int32_t k = 0; k < 2; ++k) ReadGrid(paths[k], stored[k], 0, true, false, 0, false);
  const size_t width = static_cast<size_t>(ncols) + 2;
  const size_t cells = static_cast<size_t>(std::max(0, lastRow - firstRow + 1)) * width;
  countedGlacier_.assign(cells, 0.0);
  glacierResizingWater_.assign(cells, 0.0);
  restoredProfileWater_.assign(cells, 0.0);
  FirstNotedCell bad[2] = {FirstNotedCell(ncols), FirstNotedCell(ncols)};
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const size_t row = static_cast<size_t>(r - firstRow) * width;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!ValidCell(r, c)) continue;
      const double g = stored[0][r][c];
      const double water = stored[1][r][c];
      if (g >= 0 && g <= 1) {
        countedGlacier_[row + static_cast<size_t>(c)] = g;
        countedGlacierState_[r][c] = g;
      } else {
        bad[0].Note(r, c);
      }
      if (std::isfinite(water)) {
        restoredProfileWater_[row + static_cast<size_t>(c)] = water;
      } else {
        bad[1].Note(r, c);
      }
    }
  });
  for (int32_t k = 0; k < 2; ++k) {
    if (!bad[k].Found()) continue;
    const double value = stored[k][bad[k].Row()][bad[k].Column()];
    for (double** grid : stored) free_matrix(grid, firstRow, lastRow, 1, ncols);
    throw Fatal(diag, error_code::kStorageFileContent, "unsaturated zone: the state file ", paths[k], " holds ",
                value, " in row ", bad[k].Row(), ", column ", bad[k].Column(), ", a cell of the basin; expected ",
                k == 0 ? "a glacier fraction from 0 to 1" : "a finite soil water");
  }
  for (double** grid : stored) free_matrix(grid, firstRow, lastRow, 1, ncols);
}

double unsatzonmodellklasse::ColumnTracerLoad(int32_t t, int32_t r, int32_t c, double*** theta,
                                              double*** boundaries, double** ponding) const {
  const TracerState& state = tracerStates[static_cast<size_t>(t)];
  if (state.stack == nullptr) return 0;
  const double* stored = state.stack[r][c];
  const bool evaporating = tracerTable[t].evaporating != 0;
  const bool lakePond = lake_use != 0 && lakeCodes != nullptr && lakeCodes[r][c] != nodata;
  double load = 0;
  if (!lakePond && stored[0] != nodata) {
    const double pond = ponding != nullptr && ponding[r][c] > 0 ? ponding[r][c] : 0.0;
    load += evaporating ? stored[0] * pond : stored[0];
  }
  for (int32_t k = 1; k <= n_soil_layers; ++k) {
    if (stored[k] == nodata) continue;
    if (!evaporating) {
      load += stored[k];
    } else if (theta != nullptr) {
      load += stored[k] * theta[r][c][k] * SoluteLayerThickness(boundaries, r, c, k) * 1000;
    }
  }
  return load;
}

void unsatzonmodellklasse::ClearEvapotranspiration() {
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry& extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (zoneGrid[r][c] == nodata) continue;
      for (double** grid : realTranspiration) {
        if (grid != nullptr && grid[r][c] != nodata) grid[r][c] = 0;
      }
      if (realEvaporation != nullptr && realEvaporation[r][c] != nodata) realEvaporation[r][c] = 0;
    }
  });
}

void unsatzonmodellklasse::FillStartSoilTemperatures() {
  double*** temperatures = OwnStackOf("Soil_Temperature_Stack");
  double*** heights = OwnStackOf("geodetic_heads");
  const int32_t boundaryIndex = FindGrid("T_Lower_Boundary_Condition", true);
  double** boundary = boundaryIndex > 0 ? gridList[boundaryIndex].grid : nullptr;
  if (temperatures == nullptr || heights == nullptr || boundary == nullptr || temperature == nullptr) return;
  const int32_t L = n_soil_layers;
  const StackCells temperatureCells(temperatures);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      double* levels = temperatureCells(r, c);
      if (zoneGrid[r][c] == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != rank)) {
        for (int32_t k = 1; k <= L; ++k) levels[k] = nodata;
        continue;
      }
      const double* z = heights[r][c];
      levels[0] = boundary[r][c];
      for (int32_t k = 1; k <= L; ++k) {
        levels[k] = step_kernels::StartSoilTemperature(z, k, L, boundary[r][c], temperature[r][c]);
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The sub-step driver

void unsatzonmodellklasse::CalcSubStep(const ModelDate& when, int32_t subStep) {
  if (flowControl == 0) return;
  PrepareSubStepPasses();
  if (surface_water_interaction > 1) {
    // The cells of the river links assigned to this process come into its link row, which the pass
    // computes first, in link order; afterwards they go back to their owners, and the exchange of
    // the sub-step joins the mean of the step.
    SendReinfiltrationCells();
    const parallel::Communicator& world = parallel::Communicator::World();
    if (world.Several()) world.Barrier();
    SoilColumnPass(when, subStep, linkRowAttached ? firstRow - 1 : firstRow);
    ForwardControlRows();
    ReturnReinfiltrationCells();
    // Settled excess ice of a link cell lowered its owner's elevation model, whose neighbours on
    // other processes the surface routing reads.
    if (valuesPerCell > 0 && soilGrids_.excessIce != nullptr && soilGrids_.elevation != nullptr) {
      ExchangeHalo(2, soilGrids_.elevation);
    }
  } else {
    SoilColumnPass(when, subStep, firstRow);
    // The exchange of the sub-step joins the mean of the step, which the runoff concentration sums.
    AverageRiverflowTable();
  }
  CopyGlacierTemperatures();
  if (responseUnitMode != 0) CopyMasterCells();
  StatisticsPass();
  ControlPointPass();
}

void unsatzonmodellklasse::PrepareSubStepPasses() {
  if (subStepPassesPrepared_) return;
  // The zones are counted once the link phase has made them.
  if (!tracersLinked) return;
  const int32_t n = zoneCount;
  zoneOffset_.assign(static_cast<size_t>(n) + 2, 0);
  for (int32_t s = 1; s <= n; ++s) {
    const int32_t zones = s < static_cast<int32_t>(maxzeit.size()) ? static_cast<int32_t>(maxzeit[s]) : 0;
    zoneOffset_[s + 1] = zoneOffset_[s] + zones + 1;
  }
  zoneKeys_ = zoneOffset_[static_cast<size_t>(n) + 1];
  flowTimeTotals_.assign(static_cast<size_t>(2 * (tracerCount + 1) * zoneKeys_) * 3, 0.0);

  if (responseUnitMode != 0) {
    const auto find = [&](const std::string& identifier) -> int32_t { return FindGrid(identifier, true); };
    for (const char* identifier : kMasterGrids) {
      const int32_t index = find(identifier);
      if (index > 0 && gridList[index].grid != nullptr) masterGrids_.push_back(gridList[index].grid);
    }
    for (int32_t l = 1; l < static_cast<int32_t>(realTranspiration.size()); ++l) {
      if (realTranspiration[l] != nullptr) masterGrids_.push_back(realTranspiration[l]);
    }
    if (siltingUpRunoff != nullptr) masterGrids_.push_back(siltingUpRunoff);
    if (groundwaterActive) {
      for (const char* identifier : {"river_infiltration", "river_exfiltration"}) {
        const int32_t index = find(identifier);
        if (index > 0 && gridList[index].grid != nullptr) masterGrids_.push_back(gridList[index].grid);
      }
    }
    // A grid listed twice (real_evaporation is also a linked pointer) is copied once. The grids keep
    // the order of the lists above: every process packs a master cell's values in this order, which
    // therefore must not depend on where a process's memory lies (as an order of addresses would).
    std::vector<double**> distinct;
    distinct.reserve(masterGrids_.size());
    for (double** grid : masterGrids_) {
      if (std::find(distinct.begin(), distinct.end(), grid) == distinct.end()) distinct.push_back(grid);
    }
    masterGrids_ = std::move(distinct);
    for (const char* identifier : kMasterStacks) {
      const int32_t index = find(identifier);
      if (index > 0 && gridList[index].stack != nullptr) masterStacks_.push_back(gridList[index].stack);
    }
    if (layeredSnow > 0) {
      for (const char* identifier : kMasterSnowStacks) {
        const int32_t index = find(identifier);
        if (index > 0 && gridList[index].stack != nullptr) masterSnowStacks_.push_back(gridList[index].stack);
      }
      const int32_t upper = find("upperIndexSnow");
      if (upper > 0 && gridList[upper].grid != nullptr) masterSnowGrids_.push_back(gridList[upper].grid);
    }
  }
  subStepPassesPrepared_ = true;
}

void unsatzonmodellklasse::CopyMasterCells() {
  CopyFromMasterCells(masterResponseUnits, responseUnits, masterGrids_, masterStacks_, n_soil_layers);
  if (!masterSnowStacks_.empty() || !masterSnowGrids_.empty()) {
    CopyFromMasterCells(masterResponseUnits, responseUnits, masterSnowGrids_, masterSnowStacks_, snowLayerCount);
  }
}

void unsatzonmodellklasse::StatisticsPass() {
  const int32_t nsub = std::max(1, subSteps);
  const int32_t tracers = tracerCount;
  const int32_t n = zoneCount;
  const auto gridOf = [&](const char* identifier) -> double** {
    const int32_t index = FindGrid(identifier, true);
    return index > 0 ? gridList[index].grid : nullptr;
  };
  // The statistics and their grids: looked up every sub-step (a few dozen names), so that a grid
  // made or linked later is seen.
  zonalstatistic* tables[kCellStatisticCount] = {};
  double** values[kCellStatisticCount] = {};
  for (int32_t i = 0; i < kCellStatisticCount; ++i) {
    tables[i] = StatisticOf(kCellStatistics[i].title);
    values[i] = tables[i] != nullptr ? gridOf(kCellStatistics[i].grid) : nullptr;
    if (values[i] == nullptr) tables[i] = nullptr;
  }
  if (methode <= 2) tables[kSubsteps] = nullptr;
  if (!groundwaterActive) tables[kRiverInfiltration] = tables[kRiverExfiltration] = nullptr;
  if (maxPondingStorage == nullptr) tables[kPonding] = nullptr;
  if (drainageDepth == nullptr) tables[kDrainage] = nullptr;
  if (heat_transfer <= 0) tables[kThawDepth] = nullptr;
  if (glacierResizingWater_.empty()) tables[kGlacierResizing] = nullptr;
  const size_t bandWidth = static_cast<size_t>(ncols) + 2;
  // The statistics that are on, in their order: the cells go through these alone (a table that is
  // off adds nothing). The glacier resizing, whose values are not a grid's, is added on its own.
  zonalstatistic* const resizing = tables[kGlacierResizing] != nullptr && tables[kGlacierResizing]->IsOn()
                                       ? tables[kGlacierResizing]
                                       : nullptr;
  int32_t active[kCellStatisticCount] = {};
  int32_t activeCount = 0;
  for (int32_t i = 0; i < kCellStatisticCount; ++i) {
    if (tables[i] != nullptr && tables[i]->IsOn() && i != kGlacierResizing) active[activeCount++] = i;
  }

  double** directflow = OwnGridOf("directflow");
  // With the overland flow the direct runoff counts what a cell gives net of the surface water the
  // overland flow left on it, which the soil took back in the sub-step: water that stands on the
  // cells runs off once, and water that soaks in counts against the runoff.
  double** returned = surfaceRoutingActive != 0 && siltingUpIsSurfaceStorage ? siltingUpRunoff : nullptr;
  double** interflow = OwnGridOf("interflow");
  double** baseflow = OwnGridOf("baseflow");
  double** riverOut = groundwaterActive ? gridOf("river_exfiltration") : nullptr;
  double** irrigation = OwnGridOf("irrigation_amounts");

  // The zones exist once the link phase has made them.
  const bool zonesMade = tracersLinked && zoneKeys_ > 0;
  const int32_t blocks = 2 * (tracers + 1);
  flowTimeSums_.Begin(zonesMade ? blocks * zoneKeys_ : 0, 3);
  const auto key = [&](int32_t table, int32_t t, int32_t s, int32_t f) {
    return (table * (tracers + 1) + t) * zoneKeys_ + zoneOffset_[static_cast<size_t>(s)] + f;
  };
  const int32_t baseflowKeys = (tracers + 1) * (n + 1);
  const bool baseflowOpen = baseflowSums.KeyCount() == baseflowKeys;

  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // The row of each statistic that is on: its cells, its values and how a cell's value is weighed.
    struct RowStatistic {
      zonalstatistic::RowCells cells;
      const double* values;
      bool perSubStep;
      bool wholeCell;      // weight 1 for the free part of the cell, else its share w
      bool sharedWeights;  // the weights of the first statistic's row: its cell factor serves
      // A statistic of the glacier-free share with the cells and weights of the leader (the first such
      // one) adds its values alone and takes the leader's weight sums and weighted counts after each
      // chunk: the same cells add the same weights, in the same order, to the same sums. From a chunk
      // with a cell that one of the two adds and the other does not (a missing value), the statistic
      // adds its own weights to the rest of the row.
      bool follower;
    };
    RowStatistic rowStatistics[kCellStatisticCount];
    int32_t leader = -1;
    for (int32_t at = 0; at < activeCount; ++at) {
      const int32_t i = active[at];
      rowStatistics[at] = RowStatistic{tables[i]->CellsOfRow(r), values[i][r], kCellStatistics[i].perSubStep,
                                       i == kThawDepth, false, false};
      RowStatistic& statistic = rowStatistics[at];
      statistic.sharedWeights = statistic.cells.SameWeights(rowStatistics[0].cells);
      if (statistic.wholeCell) continue;
      if (leader < 0) {
        leader = at;
      } else {
        // Rows that hold sums already (of an earlier sub-step) add their own.
        statistic.follower = statistic.cells.CanFollow(rowStatistics[leader].cells);
      }
    }
    zonalstatistic::RowCells resizingCells = resizing != nullptr ? resizing->CellsOfRow(r) : zonalstatistic::RowCells();
    const double* resizingWater =
        resizing != nullptr ? glacierResizingWater_.data() + static_cast<size_t>(r - firstRow) * bandWidth : nullptr;
    RowOrderedSums::Row zones = flowTimeSums_.RowOf(r);
    RowOrderedSums::Row base = baseflowOpen ? baseflowSums.RowOf(r) : RowOrderedSums::Row::Inactive();
    // The row goes in chunks of columns: each cell's zone, glacier share and weight are noted, and the
    // statistics take the noted cells one statistic after the other, each with its row in registers.
    // Every statistic sums its own cells, in the order of their columns as before.
    constexpr int32_t kChunk = 64;
    int32_t chunkCols[kChunk];
    int32_t chunkZones[kChunk];
    double chunkGlacier[kChunk];
    double chunkFactors[kChunk];
    bool leaderAdded[kChunk];  // the leader added the glacier-free share of the cell
    const int32_t lastCol = rowExtents[r].lastCol;
    for (int32_t from = rowExtents[r].firstCol; from <= lastCol; from += kChunk) {
      const int32_t to = std::min(lastCol, from + kChunk - 1);
      int32_t noted = 0;
      bool glaciers = false;  // a noted cell has a glacier share
      for (int32_t c = from; c <= to; ++c) {
        // The row and the column lie in the band and the row's extent.
        if (!OwnValidCell(r, c)) continue;
        const double g =
            step_kernels::GlacierFraction(glacierGrid != nullptr ? glacierGrid[r][c] : nodata, nodata);
        const double w = 1 - g;
        const int32_t s = zoneLookup[static_cast<int32_t>(zoneGrid[r][c])];
        const int32_t f = FlowTimeZoneOf(r, c);
        const double a =
            cellWeightGrid != nullptr && cellWeightGrid[r][c] > nodata ? cellWeightGrid[r][c] : 1.0;

        // Direct runoff and interflow into the cell's flow-time zone; the glacierized part brings area.
        if (zonesMade) {
          const double given =
              returned != nullptr && returned[r][c] > 0 ? directflow[r][c] - returned[r][c] : directflow[r][c];
          const step_kernels::ZoneShare direct = step_kernels::CellZoneShare(given, a, g, nsub);
          zones.Add(key(0, 0, s, f), direct.n, direct.sx, direct.relCellSum);
          const step_kernels::ZoneShare lateral = step_kernels::CellZoneShare(interflow[r][c], a, g, nsub);
          zones.Add(key(1, 0, s, f), lateral.n, lateral.sx, lateral.relCellSum);
        }

        // Baseflow of the subbasin (the records of "base flow [mm per Zone]").
        double irrigationFromGroundwater = 0;
        if (!groundwaterActive && irrigation != nullptr && irrigationCodes != nullptr &&
            irrigationTable != nullptr && irrigationCodes[r][c] != nodata &&
            irrigationTable[static_cast<int32_t>(irrigationCodes[r][c])].origin == 1) {
          irrigationFromGroundwater = irrigation[r][c];
        }
        const double exfiltration = riverOut != nullptr ? riverOut[r][c] : 0.0;
        const double baseflowValue = step_kernels::BaseflowValue(
            groundwaterActive, baseflow[r][c], exfiltration, irrigationFromGroundwater, nsub);
        if (baseflowOpen) {
          if (g < 1) base.Add(s, w, w * a * baseflowValue, w * a);
          if (g > 0) base.Add(s, g, 0, g * a);
        }

        // Noted for the statistics: the cell, its zone, its glacier share and its weight (found once for
        // the statistics of the same weights).
        chunkCols[noted] = c;
        chunkZones[noted] = s;
        chunkGlacier[noted] = g;
        glaciers |= g > 0;
        chunkFactors[noted] = activeCount > 0 ? rowStatistics[0].cells.CellFactor(c) : 1.0;
        ++noted;
        // w for the free part, g for the glacier: the whole cell.
        if (resizingWater != nullptr) resizingCells.Add(c, s, resizingWater[c], 1);

        if (g >= 1 || !zonesMade) continue;
        // Tracers: concentrations mixed by flow into the zones and into the baseflow.
        for (int32_t t = 1; t <= tracers; ++t) {
          const TracerState& state = tracerStates[static_cast<size_t>(t)];
          const bool evaporating = tracerTable[t].evaporating != 0;
          struct Flow {
            int32_t table;
            double q;
            double** concentration;
          };
          for (const Flow& flow : {Flow{0, directflow[r][c], state.qdConcentration},
                                   Flow{1, interflow[r][c], state.qiConcentration}}) {
            double conc = flow.concentration != nullptr ? flow.concentration[r][c] : 0.0;
            if (evaporating) conc *= flow.q;
            zones.Add(key(flow.table, t, s, f), flow.q * w, conc * w * a, flow.q * w * a);
          }
          if (!baseflowOpen || state.baseflowLoad.empty()) continue;
          // The load the layers gave in the sub-step, with the water the runoff receives of theirs.
          const double load =
              state.baseflowLoad[static_cast<size_t>(r - firstRow) * bandWidth + static_cast<size_t>(c)];
          const double handed = baseflowValue / nsub;
          const double given = groundwaterActive ? exfiltration : baseflow[r][c];
          const step_kernels::ZoneShare share = step_kernels::BaseflowTracerShare(w, a, handed, given, load);
          base.Add(t * (n + 1) + s, share.n, share.sx, share.relCellSum);
        }
      }
      // Each statistic with its settings known to the compiler: a flux of the sub-step times S (when
      // S is above 1), the whole cell or its glacier-free share as the weight, and whether a cell of
      // the chunk has a glacier share (without one, every cell's share 1 - g is 1 exactly, and the
      // cell adds nothing for its glaciers).
      const auto addNoted = [&](RowStatistic& statistic, auto perSubStep, auto wholeCell, auto glacierFree) {
        // The cells' weights: those of the first statistic, or the statistic's own.
        const double* factors = chunkFactors;
        double ownFactors[kChunk];
        if (!statistic.sharedWeights) {
          for (int32_t i = 0; i < noted; ++i) ownFactors[i] = statistic.cells.CellFactor(chunkCols[i]);
          factors = ownFactors;
        }
        const double* const values = statistic.values;
        // Adds cell i through run (all of its sums or a part of them); true where the cell's share
        // outside the glaciers went in.
        const auto addCell = [&](auto& run, int32_t i) {
          const int32_t c = chunkCols[i];
          const int32_t s = chunkZones[i];
          double v = values[c];
          if constexpr (decltype(perSubStep)::value) v *= nsub;
          const double f = factors[i];
          if constexpr (decltype(glacierFree)::value) return run.AddWeighed(s, v, 1.0, f);
          const double g = chunkGlacier[i];
          const bool added = g < 1 && run.AddWeighed(s, v, decltype(wholeCell)::value ? 1.0 : 1 - g, f);
          // The glacier share adds a value of 0 with weight g > 0 to every statistic alike.
          if (g > 0) run.AddWeighed(s, 0, g, f);
          return added;
        };
        if (!decltype(wholeCell)::value && statistic.follower) {
          statistic.follower =
              statistic.cells.FollowChunk(rowStatistics[leader].cells, leaderAdded, noted, addCell);
          return;
        }
        zonalstatistic::RowCells::WeighedRun run(statistic.cells);
        const bool leads = leader >= 0 && &statistic == &rowStatistics[leader];
        for (int32_t i = 0; i < noted; ++i) {
          const bool added = addCell(run, i);
          if (!decltype(wholeCell)::value && leads) leaderAdded[i] = added;
        }
      };
      const auto addEach = [&](auto glacierFree) {
        for (int32_t at = 0; at < activeCount; ++at) {
          RowStatistic& statistic = rowStatistics[at];
          const bool scaled = statistic.perSubStep && nsub != 1;
          if (statistic.wholeCell && scaled) {
            addNoted(statistic, std::true_type(), std::true_type(), glacierFree);
          } else if (statistic.wholeCell) {
            addNoted(statistic, std::false_type(), std::true_type(), glacierFree);
          } else if (scaled) {
            addNoted(statistic, std::true_type(), std::false_type(), glacierFree);
          } else {
            addNoted(statistic, std::false_type(), std::false_type(), glacierFree);
          }
        }
      };
      if (glaciers) {
        addEach(std::false_type());
      } else {
        addEach(std::true_type());
      }
    }
  });

  // Every process's rows in row order; the zones of process 0 take them.
  flowTimeSums_.Total(flowTimeTotals_.data(), true);
  if (rank != 0 || !zonesMade) return;
  for (int32_t table = 0; table < 2; ++table) {
    FlowTimeZones& zonesOf = table == 0 ? zoneFZT_QD : zoneFZT_QI;
    for (int32_t t = 0; t <= tracers; ++t) {
      for (int32_t s = 1; s <= n; ++s) {
        std::vector<flow_time_zone_entry>& zones = zonesOf[static_cast<size_t>(t)][static_cast<size_t>(s)];
        for (int32_t f = 0; f < static_cast<int32_t>(zones.size()); ++f) {
          const double* sum = flowTimeTotals_.data() + static_cast<size_t>(key(table, t, s, f)) * 3;
          zones[static_cast<size_t>(f)].n += sum[0];
          zones[static_cast<size_t>(f)].sx += sum[1];
          zones[static_cast<size_t>(f)].RelCellSum += sum[2];
        }
      }
    }
  }
}

unsatzonmodellklasse::ControlPointBuffer* unsatzonmodellklasse::ControlPointBufferOf(const std::string& file) {
  for (ControlPointBuffer& buffer : controlPointBuffers) {
    if (buffer.file == file) return &buffer;
  }
  return nullptr;
}

void unsatzonmodellklasse::ControlPointPass() {
  if (control_row < 1 || control_row < firstRow || control_row > lastRow || control_column < 1 ||
      control_column > ncols) {
    return;
  }
  const int32_t r = control_row;
  const int32_t c = control_column;
  if (mpiRegions == nullptr ? rank != 0 : static_cast<int32_t>(mpiRegions[r][c]) != rank) return;
  const int32_t L = n_soil_layers;
  const auto append = [&](ControlPointBuffer* buffer, double*** stack) {
    if (buffer == nullptr || stack == nullptr) return;
    if (buffer->Full()) FlushFileBuffer(*buffer, 1, 0);
    double* row = buffer->AppendRow(currentYear, currentMonth, currentDay, currentHour);
    const int32_t last = std::min(L, buffer->values - 1);
    const double* cell = StackCells(stack)(r, c);
    for (int32_t k = 0; k <= last; ++k) row[k] = cell[k];
  };
  append(ControlPointBufferOf(controlPointFiles[1]), OwnStackOf("theta"));
  append(ControlPointBufferOf(controlPointFiles[0]), OwnStackOf("q_down"));
  append(ControlPointBufferOf(controlPointFiles[2]), OwnStackOf("hydraulic_heads"));
  if (heat_transfer > 0 && heat_transfer_method > 0) {
    append(ControlPointBufferOf(controlPointFiles[6]), OwnStackOf("Soil_Temperature_Stack"));
  }
  double*** theta = OwnStackOf("theta");
  double*** boundaries = SoluteBoundaries();
  for (int32_t t = 1; t <= tracerCount; ++t) {
    TracerState& state = tracerStates[static_cast<size_t>(t)];
    if (!state.hasControlPoint || state.stack == nullptr) continue;
    ControlPointBuffer& buffer = state.controlPoint;
    if (buffer.Full()) FlushFileBuffer(buffer, 1, 0);
    double* row = buffer.AppendRow(currentYear, currentMonth, currentDay, currentHour);
    row[0] = 0;
    const bool evaporating = tracerTable[t].evaporating != 0;
    for (int32_t k = 1; k <= std::min(L, buffer.values - 1); ++k) {
      const double thickness = SoluteLayerThickness(boundaries, r, c, k);
      row[k] = step_kernels::ControlPointTracerValue(evaporating, state.stack[r][c][k], thickness,
                                                     thickness > 0 ? theta[r][c][k] : 0.0);
    }
  }

  // Full buffers go to their files: the layer files with layers 1..L, the evaporation file with its
  // level 0 (the soil surface) too, the detail file with every value.
  for (ControlPointBuffer& buffer : controlPointBuffers) {
    if (!buffer.Full()) continue;
    if (buffer.file == controlPointFiles[4]) {
      FlushFileBuffer(buffer, 0, 0);
    } else if (buffer.file == controlPointFiles[3]) {
      FlushFileBuffer(buffer, 1, buffer.values - 1);
    } else {
      FlushFileBuffer(buffer, 1, 0);
    }
  }
  for (int32_t t = 1; t <= tracerCount; ++t) {
    TracerState& state = tracerStates[static_cast<size_t>(t)];
    if (state.hasControlPoint && state.controlPoint.Full()) FlushFileBuffer(state.controlPoint, 1, 0);
  }
}
