// Reservoir: the lake on the grid - its cells and level-volume table, the conversions between
// level and volume, the spreading of its volume over its cells and the sum of their ponded water.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "routing/SP_class.h"
#include "routing/lake_table.h"

namespace {
constexpr int kLakeLevelsCode = 213;    // full levels that differ, or a lake without depth
constexpr int kLakeSubbasinCode = 224;  // a lake cell outside the lake's subbasin
constexpr int kLakeTableFileCode = 225;  // the table file cannot be written
constexpr double kNoBottom = 9999;        // m, where the search for the bottom starts
constexpr double kNoTop = 0;              // m, where the search for the full level starts
}  // namespace

bool SP_class::LakeCell(int32_t row, int32_t col) const {
  return lakeGrids.lakeCodes[row][col] == static_cast<double>(reservoirNumber);
}

void SP_class::InitLake() {
  if (!IsLake()) return;
  const LakeGrids& g = lakeGrids;
  minCol = ncols + 1;
  minRow = nrows + 1;
  maxCol = 0;
  maxRow = 0;
  const auto position = [&](double code) {
    const double whole = std::trunc(code);
    if (codeToPosition == nullptr || !(whole >= 0) || whole > g.largestZoneCode) return -1;
    return codeToPosition[static_cast<int32_t>(whole)];
  };
  const int32_t ownPosition = position(subbasinCode);
  bool first = true;
  double h1 = 0;
  int32_t firstLakeRow = 0;
  int32_t firstLakeCol = 0;
  const std::string& lakeFile = g.lakeCodesName.empty() ? std::string("lake_codes") : g.lakeCodesName;
  for (int32_t i = 1; i <= nrows; ++i) {
    for (int32_t j = rowExtents[i].firstCol; j <= rowExtents[i].lastCol; ++j) {
      if (g.soilZones[i][j] == nodata || !LakeCell(i, j)) continue;
      const double h = g.maxPonding[i][j] / 1000 + g.elevation[i][j];
      if (first) {
        h1 = h;
        firstLakeRow = i;
        firstLakeCol = j;
      }
      first = false;
      if (!SameLakeFullLevel(h1, h)) {
        throw Fatal(diag, kLakeLevelsCode, "\n============== ERROR ====================\n",
                    "Error in initialization for lake ", reservoirNumber, ".",
                    "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n", "Value at row ", i,
                    ", col ", j, " is ", g.elevation[i][j], "\n", "but first value of dhm for this lake was ", h1,
                    "\n", "the cells of ", lakeFile, " that carry ", reservoirNumber,
                    " differ in their full level (DEM + max_ponding_storage): ", h1, " m in row ", firstLakeRow,
                    ", col ", firstLakeCol, ", ", h, " m in row ", i, ", col ", j,
                    "; expected one full level for every cell of the lake (a cell outside it carrying its code?)",
                    "\n\n=======================================\n");
      }
      if (position(g.soilZones[i][j]) != ownPosition) {
        throw Fatal(diag, kLakeSubbasinCode, " error in routing description or LAKE grid:\n", " Lake ",
                    reservoirNumber, " must be located completely within subbasin ", subbasinCode, ".",
                    " The cell in row ", i, ", col ", j, " carries ", reservoirNumber, " in ", lakeFile,
                    " but lies in subbasin ", g.soilZones[i][j], ".");
      }
      minCol = std::min(minCol, j);
      minRow = std::min(minRow, i);
      maxCol = std::max(maxCol, j);
      maxRow = std::max(maxRow, i);
    }
  }
  if (maxCol == 0) maxCol = minCol;
  if (maxRow == 0) maxRow = minRow;
  if (minRow > std::min(maxRow, nrows)) {
    throw Fatal(diag, error_code::kConstructionFailed, "lake ", reservoirNumber, " of subbasin ", subbasinCode,
                " has no cell: no valid cell of \"zonegrid_soilmodel\" carries ", reservoirNumber,
                " in the grid \"lake_codes\", so it gets no water-level-volume table");
  }
  maxRow = std::min(maxRow, nrows);
  std::vector<double> elevations;
  double bottom = kNoBottom;
  double top = kNoTop;
  for (int32_t i = minRow; i <= maxRow; ++i) {
    for (int32_t j = minCol; j <= maxCol; ++j) {
      if (!LakeCell(i, j)) continue;
      elevations.push_back(g.elevation[i][j]);
      bottom = std::min(bottom, g.elevation[i][j]);
      top = std::max(top, g.maxPonding[i][j] / 1000 + g.elevation[i][j]);
    }
  }
  // A lake whose full level is not above its bottom can hold no water (and no table).
  if (!(top - bottom > 0)) {
    throw Fatal(diag, kLakeLevelsCode, "lake ", reservoirNumber, " of subbasin ", subbasinCode,
                " can hold no water: its full level (the largest DEM + \"max_ponding_storage\" of its cells, ", top,
                " m) is not above its bottom (the lowest cell of ", g.elevationName.empty() ? "the DEM" : g.elevationName,
                ", ", bottom, " m); expected cells of \"", g.maxPondingName.empty() ? "max_ponding_storage" : g.maxPondingName,
                "\" above 0 mm");
  }
  BuildLakeTable(top, bottom, elevations, cellSize * cellSize, levels, volumes);
  tableCount = static_cast<int32_t>(levels.size());

  char name[64];
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", reservoirNumber);
  std::ofstream file(name, std::ios::out | std::ios::trunc);
  if (!file) {
    throw Fatal(diag, kLakeTableFileCode, "error opening ", name,
                " for writing the waterlevel-volume-relation to disk.");
  }
  file << "waterlevel-volume-table lake " << reservoirNumber << "\n";
  file << "Level[m a.s.l.]\tVolume[m^3]\n";
  for (int32_t k = 0; k < tableCount; ++k) file << levels[static_cast<size_t>(k)] << "\t" << volumes[static_cast<size_t>(k)] << "\n";
  file.close();
  if (!file) {
    throw Fatal(diag, kLakeTableFileCode, "error writing ", name,
                " for the waterlevel-volume-relation (check disk space).");
  }
}

double SP_class::GetLevelFromVolume(double volume) const {
  if (!IsLake() || tableCount < 2) return 0;
  return InterpolateLakeTable(volumes, levels, volume);
}

double SP_class::GetVolumeFromLevel(double waterLevel) const {
  if (!IsLake() || tableCount < 2) return 0;
  return InterpolateLakeTable(levels, volumes, waterLevel);
}

int64_t SP_class::UpdateLevelFromVolume(double volume) {
  if (!IsLake() || tableCount < 2) return 0;
  level = GetLevelFromVolume(volume);
  const size_t boxCells = static_cast<size_t>(maxRow - minRow + 1) * static_cast<size_t>(maxCol - minCol + 1);
  if (floodedCells.size() != boxCells) floodedCells.assign(boxCells, 0);
  int64_t flooded = 0;
  for (int32_t i = minRow; i <= maxRow; ++i) {
    for (int32_t j = minCol; j <= maxCol; ++j) {
      if (!LakeCell(i, j)) continue;
      const double z = lakeGrids.elevation[i][j];
      const double pond = level > z ? (level - z) * 1000 : 0.0;
      lakeGrids.ponding[i][j] = pond;
      floodedCells[BoxIndex(i, j)] = pond > 0 ? 1 : 0;
      if (pond > 0) ++flooded;
      // The ponds take the lake's concentrations; a dry cell keeps no tracer.
      for (int32_t t = 1; t < static_cast<int32_t>(lakeGrids.tracerValues.size()) && t <= numTracers; ++t) {
        const size_t k = static_cast<size_t>(t);
        lakeGrids.tracerValues[k][i][j] =
            pond > 0 ? PondTracerValue(state[k], pond, lakeGrids.tracerAsMass[k] != 0) : 0.0;
      }
    }
  }
  return flooded;
}

int64_t SP_class::SumLakeStorage(double* target) {
  if (!IsLake() || tableCount < 2) return 0;
  for (int32_t t = 0; t <= numTracers; ++t) target[t] = 0;
  const double a = cellSize * cellSize;
  int64_t wet = 0;
  const int32_t tracers = std::min(numTracers, static_cast<int32_t>(lakeGrids.tracerValues.size()) - 1);
  for (int32_t i = minRow; i <= maxRow; ++i) {
    for (int32_t j = minCol; j <= maxCol; ++j) {
      if (!LakeCell(i, j)) continue;
      const double pond = lakeGrids.ponding[i][j];
      // The mass a dried cell kept of a non-evaporating tracer joins the lake.
      for (int32_t t = 1; t <= tracers; ++t) {
        const size_t k = static_cast<size_t>(t);
        const double value = lakeGrids.tracerValues[k][i][j];
        if (value != nodata) target[k] += PondTracerMass(value, pond, a, lakeGrids.tracerAsMass[k] != 0);
      }
      if (!(pond > 0)) continue;
      target[0] += pond / 1000 * a;
      ++wet;
    }
  }
  for (int32_t t = 1; t <= numTracers; ++t) {
    const size_t k = static_cast<size_t>(t);
    target[k] = target[0] > 0 ? target[k] / target[0] : 0.0;
  }
  return wet;
}

void SP_class::InitStorageFromGrids() {
  if (!IsLake()) return;
  SumLakeStorage(state.data());
}

bool SP_class::ExchangesWithGroundwater() const {
  return groundwaterRuns && lakeGrids.externalExchange != nullptr && lakeGrids.baseflow != nullptr;
}

double SP_class::DrainageExchange() const {
  if (!ExchangesWithGroundwater()) return 0;
  const LakeGrids& g = lakeGrids;
  const double a = cellSize * cellSize;
  double exchange = 0;
  for (int32_t i = minRow; i <= maxRow; ++i) {
    for (int32_t j = minCol; j <= maxCol; ++j) {
      if (!LakeCell(i, j) || !(g.ponding[i][j] > 0)) continue;
      const double q = g.externalExchange[i][j];
      const double base = g.baseflow[i][j];
      if (q == nodata || base == nodata || std::fabs(q) > 1e-10) continue;
      exchange -= a * base;
    }
  }
  return exchange;
}

void SP_class::GatherLakeTerms(double T) {
  const LakeGrids& g = lakeGrids;
  const double a = cellSize * cellSize;
  const bool exchange = ExchangesWithGroundwater();
  // The terms count over the cells whose ponds the volume change of the step counts: those the last
  // spreading flooded, where the soil started from a pond (also when it dried), and those wet now.
  for (int32_t i = minRow; i <= maxRow; ++i) {
    for (int32_t j = minCol; j <= maxCol; ++j) {
      if (!LakeCell(i, j) || !(g.ponding[i][j] > 0 || WasFlooded(i, j))) continue;
      const double etr = g.transpiration[i][j];
      const double prec = g.lakePrecipitation != nullptr ? g.lakePrecipitation[i][j] : 0;
      if (etr != nodata) balance[kETR][kM3] += a * etr / 1000;
      if (prec != nodata) balance[kPREC][kM3] += a * prec / 1000;
      if (!exchange) continue;
      // An outside table's flux is the soil's of this step.
      const double q = g.externalExchange[i][j];
      if (q != nodata && g.baseflow[i][j] != nodata && std::fabs(q) > 1e-10) balance[kQGW][kM3] += a * q * T;
    }
  }
  if (exchange) {
    // The groundwater's drainage reaches the lake through the soil columns of its cells, which take it
    // in the step after the groundwater computed it: the step books what they took, the drainage held
    // from the step before, and holds that of this step for the next.
    balance[kQGW][kM3] += heldExchange * T;
    heldExchange = DrainageExchange();
  }
  SumLakeStorage(gridState.data());
  previousState = state;
  state = gridState;
  // One flat water surface at the cells' concentrations (those of the sum, so that the spreading
  // keeps the mass also in a step that leaves the volume as it is).
  area = a * static_cast<double>(UpdateLevelFromVolume(state[0]));
}
