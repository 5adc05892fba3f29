// Unsaturated zone: the start state computed from a groundwater position (soil water in
// equilibrium above the table), the lower boundary temperature, the excess ice between the
// ice-wedge depths, the glacier summary per subbasin and the soil water at model start.
#include <algorithm>
#include <cstdio>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_ordered_sums.h"
#include "parallel/communicator.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::ComputeStartState() {
  const int32_t n = n_soil_layers;
  double*** heads = OwnStackOf("geodetic_heads");
  double*** theta = OwnStackOf("theta");
  double*** hydraulic = OwnStackOf("hydraulic_heads");
  double** distance = OwnGridOf("groundwater_distance");
  double** level = OwnGridOf("groundwater_level");
  double** inLevel = OwnGridOf("Theta_in_GWLEVEL");
  // The cells outside the extents share one cell per row: they are reached through StackCells.
  const StackCells headCells(heads);
  const StackCells thetaCells(theta);
  const StackCells hydraulicCells(hydraulic);
  double** dem = gridList[2].grid;
  const bool fromDistance = readgrid == 2;
  if (!fromDistance && !(ini_gw_level > 0)) ControlFileError(" ini_gw_level  ", name);
  int64_t clamped = 0;
  BuildSoilHydraulics();
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) {
        for (int32_t k = 1; k <= n; ++k) headCells(r, c)[k] = thetaCells(r, c)[k] = hydraulicCells(r, c)[k] = nodata;
        // The groundwater level grids of a start computed here hold the cells of the row extents alone.
        if (c >= rowExtents[r].firstCol && c <= rowExtents[r].lastCol) level[r][c] = inLevel[r][c] = nodata;
        if (!fromDistance) distance[r][c] = nodata;
        continue;
      }
      const soil_column::SoilHydraulics& soil = soilHydraulics_[static_cast<size_t>(soilTypes[r][c])];
      double* h = heads[r][c];
      h[0] = dem[r][c];
      for (int32_t k = 1; k <= n; ++k) h[k] = h[k - 1] - soil.layer[static_cast<size_t>(std::min(k, soil.layers))].thickness;
      bool outside = false;
      const int32_t g = fromDistance ? soil_column::GroundwaterLayerFromDistance(h, n, distance[r][c], outside)
                                     : soil_column::InitialGroundwaterLayer(n, ini_gw_level, outside);
      if (outside) ++clamped;
      soil_column::EquilibriumTheta(soil, h, n, g, theta[r][c]);
      soil_column::HydraulicHeads(soil, h, theta[r][c], n, hydraulic[r][c]);
      const soil_column::SearchResult found =
          soil_column::GroundwaterSearch(soil, h, theta[r][c], n, distance[r][c], fromDistance);
      level[r][c] = found.level;
      inLevel[r][c] = found.thetaInLevel;
      distance[r][c] = found.distance;
    }
  }
  if (clamped > 0) {
    Report(diag, "WARNING: ", clamped, " cells of this process in ", name,
           fromDistance ? " have a groundwater distance that puts the groundwater layer outside the layers 1.."
                        : " get from ini_gw_level a groundwater layer outside the layers 1..",
           std::max(1, n - 1), ": it is taken as the nearest of them");
  }
}

void unsatzonmodellklasse::FillLowerBoundaryTemperature() {
  const OwnGrid& own = Own("T_Lower_Boundary_Condition");
  if (own.grid == nullptr) return;
  double*** heads = OwnStackOf("geodetic_heads");
  // The deep ground keeps the temperature of the surface that the run began with: a read state
  // holds the surface that excess ice has lowered since, the elevation model as read (before the
  // settled one replaces it) the surface of the start.
  double** dem = gridList[2].grid;
  const bool settled = SettledStateRead();
  for (int32_t r = own.first; r <= own.last; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) {
        own.grid[r][c] = nodata;
        continue;
      }
      own.grid[r][c] = dTModLowBoundBase + dTModLapseRate * (settled ? dem[r][c] : heads[r][c][0]);
    }
  }
  // The processes write their cells into one file together, under the name of process 0 (without a
  // division of the cells, the one process writes its grid).
  char file[64];
  std::snprintf(file, sizeof file, "%s_%.03d", "T_Lower_Boundary_Condition", 0);
  if (mpiRegions != nullptr) {
    WriteOwnCells(own.grid, {file});
  } else {
    WriteGrid(file, own.grid, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
  }
}

bool unsatzonmodellklasse::SettledStateRead() const {
  return ArcVegIntegration != 0 && (readgrid == 1 || readgrid == 3) && gridList[2].grid != nullptr;
}

void unsatzonmodellklasse::StartBoundaries(int32_t r, int32_t c, double* h) const {
  const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
  h[0] = gridList[2].grid[r][c];
  for (int32_t k = 1; k <= n_soil_layers; ++k)
    h[k] = h[k - 1] - soil.thickness[std::min(k, soil.layers_total)];
}

void unsatzonmodellklasse::ReadSettledElevation() {
  if (!SettledStateRead()) return;
  double** dem = gridList[2].grid;
  // The elevation model belongs to the state once excess ice settles: the run that wrote the state
  // left its surface in the model's file with "_out" (written at its end), and every module that
  // reads the elevation takes it from the grid list. It replaces the surface of the soil cells only
  // (a lake's lowering is in it already).
  const std::string file = gridList[2].fileName.value_or("elevation") + "_out";
  double** settled = nullptr;
  ReadGrid(file, settled, 0, true, false, 0, false);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (ValidCell(r, c)) dem[r][c] = settled[r][c];
    }
  }
  free_matrix(settled, firstRow, lastRow, 1, ncols);
  MPIGatherGrid(2);
  // The overland flow reads the elevation of its neighbours on other processes too.
  ExchangeHalo(2);
}

void unsatzonmodellklasse::PlaceExcessIce() {
  if (ArcVegIntegration == 0 || readgrid == 1 || readgrid == 3) return;
  double*** ice = OwnStackOf("ExcessIceFactor");
  double*** heads = OwnStackOf("geodetic_heads");
  double*** theta = OwnStackOf("theta");
  const bool lakes = lake_use != 0 && lakeCodes != nullptr;
  // A lake holds no ice wedge; then the depths of the valid cells of the band and of its neighbour
  // rows (from their processes), nodata elsewhere.
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (lakes && lakeCodes[r][c] != nodata) iceWedgeUpperDepth[r][c] = iceWedgeLowerDepth[r][c] = nodata;
    }
  }
  const int32_t first = GhostFirst();
  const int32_t last = GhostLast();
  double** upper = matrix(first, last, 0, ncols + 1, nrows);
  double** lower = matrix(first, last, 0, ncols + 1, nrows);
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 0; c <= ncols + 1; ++c) {
      const bool own = r >= firstRow && r <= lastRow && c >= 1 && c <= ncols && zoneGrid[r][c] != nodata;
      upper[r][c] = own ? iceWedgeUpperDepth[r][c] : nodata;
      lower[r][c] = own ? iceWedgeLowerDepth[r][c] : nodata;
    }
  }
  ExchangeHalo(0, upper);
  ExchangeHalo(0, lower);
  const auto present = [&](int32_t r, int32_t c) {
    return r >= first && r <= last && c >= 1 && c <= ncols && upper[r][c] > nodata + 1 && lower[r][c] > nodata + 1;
  };
  static constexpr int32_t kNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                                {0, 1},   {1, -1},  {1, 0},  {1, 1}};
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c) || (lakes && lakeCodes[r][c] != nodata)) continue;
      double u = 0;
      double l = 0;
      if (present(r, c)) {
        u = upper[r][c];
        l = lower[r][c];
      } else {
        bool found = false;
        for (const auto& d : kNeighbours) {
          if (!present(r + d[0], c + d[1])) continue;
          u = upper[r + d[0]][c + d[1]];
          l = lower[r + d[0]][c + d[1]] / 2;
          found = true;
          break;
        }
        if (!found) continue;
      }
      const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
      double depth = 0;
      for (int32_t k = 1; k <= n_soil_layers; ++k) {
        const int32_t layer = std::min(k, soil.layers_total);
        const double t = soil.thickness[layer];
        depth += t;
        if (depth <= u) {
          ice[r][c][k] = nodata;
        } else if (l <= depth) {
          ice[r][c][k] = nodata;
          heads[r][c][k] = heads[r][c][k - 1] - t;
        } else {
          depth += t;
          ice[r][c][k] = t * 0.918 * 1000;
          heads[r][c][k] = heads[r][c][k - 1] - 2 * t;
          theta[r][c][k] = (ice[r][c][k] / 1000 + t * soil.theta_sat[layer]) / (2 * t);
        }
      }
    }
  }
  free_matrix(upper, first, last, 0, ncols + 1);
  free_matrix(lower, first, last, 0, ncols + 1);
}

void unsatzonmodellklasse::MakeGlacierSummary() {
  glacierGrid = nullptr;
  glacierSubbasins.clear();
  const bool massBalance = FindGrid("GlacierMassBalance", true) > 0;
  if (FindGrid("ice_firn", true) <= 0 && !massBalance) return;
  if (massBalance && FindGrid("GlacierizedCells", true) > 0) {
    glacierGrid = gridList[RequireGrid("GlacierizedCells")].grid;
  } else {
    glacierGrid = gridList[RequireGrid("ice_firn")].grid;
  }
  // The subbasins that hold glaciers: those of the input grid and, when the snow model took the
  // glacier extent of a state in its place, those that the annual updates gave glaciers since.
  const int32_t input = FindGrid("GlacierizedCells_input", true);
  double** const inputFractions = massBalance && input > 0 ? gridList[input].grid : nullptr;
  // Each process adds its own cells per subbasin; the row sums meet on process 0 in row order.
  RowOrderedSums sums;
  sums.Begin(zoneCount + 1, 3);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) continue;
      const int32_t code = static_cast<int32_t>(zoneGrid[r][c]);
      if (code < 0 || code > highestZoneCode) continue;
      const double g = glacierGrid[r][c];
      if (g > 0 || (inputFractions != nullptr && inputFractions[r][c] > 0)) {
        sums.Add(r, zoneLookup[code], 1.0, g > 0 ? g : 0.0, g > 0 ? 1 - g : 1.0);
      } else {
        sums.Add(r, zoneLookup[code], 0.0, 0.0, 1.0);
      }
    }
  }
  std::vector<double> totals(static_cast<size_t>(zoneCount + 1) * 3, 0);
  sums.Total(totals.data(), true);
  glacierSubbasins.assign(static_cast<size_t>(zoneCount) + 1, glacier_subbasin_entry{});
  for (int32_t p = 0; p <= zoneCount; ++p) {
    glacierSubbasins[p].glacierized = totals[3 * p] > 0 ? 1 : 0;
    glacierSubbasins[p].glacier_fraction_sum = totals[3 * p + 1];
    glacierSubbasins[p].free_fraction_sum = totals[3 * p + 2];
  }
  const parallel::Communicator& world = parallel::Communicator::World();
  world.Barrier();
  world.Broadcast(glacierSubbasins.data(), glacierSubbasins.size());
}

void unsatzonmodellklasse::WriteStartSoilWater() {
  double*** theta = OwnStackOf("theta");
  const auto appendTo = [&](const std::string& text) {
    const std::string file = "modell_" + std::to_string(rank) + ".log";
    FILE* log = std::fopen(file.c_str(), "a+");
    if (log == nullptr) {
      Report(diag, "WARNING: ", "the log file ", file, " cannot be opened: the soil water at model start is not ",
             "written");
      return;
    }
    std::fputs(text.c_str(), log);
    std::fclose(log);
  };
  if (control_row > 0 && ValidCell(control_row, control_column)) {
    char line[256];
    std::snprintf(line, sizeof line, "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                  control_row, control_column, ColumnSoilWater(theta, control_row, control_column, false) * 1000);
    appendTo(line);
  }
  double unglacierized = 0;
  double glacierized = 0;
  MeanSoilWater(theta, unglacierized, glacierized);
  if (rank != 0) return;
  char text[1024];
  std::snprintf(text, sizeof text,
                "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                "mean soil water content for unglacierized or only partly unglacierized cells at model-start: %lf "
                "m^3/m^2\n"
                "mean soil water content for partly or completely glacierized cells at model-start: %lf m^3/m^2\n",
                unglacierized + glacierized, unglacierized, glacierized);
  appendTo(text);
}
