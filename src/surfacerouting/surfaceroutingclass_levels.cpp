// Surface routing: the water-level scheme of the overland flow (method 6): the conductances of the
// faces, the sweeps of the levels (each reads the levels of the sweep before it), the face fluxes and
// velocities of the final levels, the water passed across subbasin borders, the tracers carried across
// the faces, and the dump of a level that is not a number.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/error_codes.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "parallel/communicator.h"
#include "surfacerouting/overland_step_kernels.h"
#include "surfacerouting/surfaceroutingclass.h"
#include "surfacerouting/water_level_kernels.h"

namespace {

constexpr int32_t kRowStep[water_level::kFaces] = {-1, 0, 1, 0};
constexpr int32_t kColumnStep[water_level::kFaces] = {0, 1, 0, -1};

}  // namespace

bool surfaceroutingclass::RiverCell(int32_t r, int32_t c) const {
  return (riverDepth[r][c] > 0 && riverWidth[r][c] > 0) || LakeCell(r, c);
}

bool surfaceroutingclass::RiverGridCell(int32_t r, int32_t c) const {
  return (riverDepth[r][c] != nodata && riverWidth[r][c] != nodata) || LakeCell(r, c);
}

bool surfaceroutingclass::LakeCell(int32_t r, int32_t c) const {
  return lakeCodes != nullptr && lakeCodes[r][c] != nodata && lakeCodes[r][c] > 0;
}

void surfaceroutingclass::SetLakeCells(bool lakesOnGrid) {
  if (flowControl == 0 || !lakesOnGrid) return;
  lakeCodes = gridList[RequireGrid("lake_codes")].grid;
}

bool surfaceroutingclass::InsideGrid(int32_t r, int32_t c) const {
  return r >= 1 && r <= nrows && c >= 1 && c <= ncols;
}

void surfaceroutingclass::CellSizes(int32_t r, int32_t c, double& X, double& Y) const {
  if (cellSizeX != nullptr && cellSizeY != nullptr) {
    X = cellSizeX[r][c];
    Y = cellSizeY[r][c];
  } else {
    X = Y = cellsize;
  }
}

water_level::Beyond surfaceroutingclass::BeyondFace(int32_t r, int32_t c) const {
  if (!InsideGrid(r, c) || zoneGrid[r][c] == nodata) return water_level::Beyond::kNothing;
  return RiverCell(r, c) ? water_level::Beyond::kRiver : water_level::Beyond::kCell;
}

void surfaceroutingclass::CalcConductances() {
  const auto coefficient = [&](int32_t r, int32_t c) {
    return water_level::FaceCoefficient(manningCoeff.grid[r][c], head.grid[r][c] - elevation[r][c], RiverCell(r, c));
  };
  const auto counts = [&](int32_t r, int32_t c, int32_t rn, int32_t cn) {
    return InsideGrid(rn, cn) && zoneGrid[rn][cn] != nodata && (flowControl != 3 || zoneGrid[rn][cn] == zoneGrid[r][c]);
  };
  const auto face = [&](int32_t r, int32_t c, int32_t rn, int32_t cn, double kC) {
    if (!counts(r, c, rn, cn)) return 0.0;
    return water_level::FaceConductance(kC, coefficient(rn, cn), manningCoeff.grid[r][c], manningCoeff.grid[rn][cn],
                                        head.grid[r][c], head.grid[rn][cn]);
  };
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const double kC = coefficient(r, c);
      roughnessX.grid[r][c] = face(r, c, r, c + 1, kC);
      roughnessY.grid[r][c] = face(r, c, r + 1, c, kC);
    }
  });
}

water_level::LevelCell surfaceroutingclass::GatherLevelCell(int32_t r, int32_t c, double** levels) const {
  water_level::LevelCell cell;
  cell.head = levels[r][c];
  cell.headOld = headOld.grid[r][c];
  cell.elevation = elevation[r][c];
  CellSizes(r, c, cell.sizeX, cell.sizeY);
  double** const faceGrid[water_level::kFaces] = {roughnessY.grid, roughnessX.grid, roughnessY.grid, roughnessX.grid};
  for (int32_t f = 0; f < water_level::kFaces; ++f) {
    const int32_t rn = r + kRowStep[f];
    const int32_t cn = c + kColumnStep[f];
    cell.onBorder[f] = !InsideGrid(rn, cn);
    cell.beyond[f] = BeyondFace(rn, cn);
    if (cell.beyond[f] != water_level::Beyond::kNothing) {
      cell.neighbourHead[f] = levels[rn][cn];
      cell.neighbourElevation[f] = elevation[rn][cn];
    }
    // North and west faces belong to the neighbour; on the grid border the cell's own conductance.
    const bool neighbours = f == water_level::kNorth || f == water_level::kWest;
    cell.conductance[f] = neighbours && !cell.onBorder[f] ? faceGrid[f][rn][cn] : faceGrid[f][r][c];
  }
  return cell;
}

double surfaceroutingclass::SolveWaterLevels(int32_t sweep, double dt) {
  // Every sweep reads the levels of the sweep before it: the same levels on any number of threads.
  for (int32_t r = HaloFirst(); r <= HaloLast(); ++r) std::copy(head.grid[r], head.grid[r] + ncols + 1, sweepLevels_[r]);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    double largest = -std::numeric_limits<double>::infinity();
    bool found = false;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      if (RiverGridCell(r, c)) {
        if (RiverCell(r, c)) headOld.grid[r][c] = head.grid[r][c] = elevation[r][c];
        continue;
      }
      water_level::LevelTerms terms;
      if (!water_level::SolveLevel(GatherLevelCell(r, c, sweepLevels_), dt, terms)) continue;
      head.grid[r][c] = terms.level;
      largest = std::fmax(largest, std::fabs(terms.level - sweepLevels_[r][c]));
      found = found || !std::isfinite(terms.level);
    }
    sweepChange_[static_cast<size_t>(r)] = largest;
    sweepBad_[static_cast<size_t>(r)] = found;
  });
  double largest = -std::numeric_limits<double>::infinity();
  bool bad = false;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    largest = std::fmax(largest, sweepChange_[static_cast<size_t>(r)]);
    bad = bad || sweepBad_[static_cast<size_t>(r)];
  }
  if (dumpMode && bad) DumpBadLevels(sweep, dt);
  return largest;
}

void surfaceroutingclass::WaterLevelSweeps(double dt) {
  CalcConductances();
  ExchangeHalo(roughnessX.index);
  ExchangeHalo(roughnessY.index);
  const int32_t most = std::max(maxIterVelocity, 3);
  for (int32_t j = 1;; ++j) {
    ExchangeHalo(head.index);
    ExchangeHalo(headOld.index);
    double e = SolveWaterLevels(j, dt);
    if (RegionsKnown()) e = parallel::Communicator::World().AllReduce(e, parallel::Reduction::Maximum);
    lastSweepCount = j;
    if (!((j < maxIterVelocity && e > maxErrorVelocity) || j < 3) || j >= most) break;
  }
}

void surfaceroutingclass::CalcCellFluxes() {
  double** const faceGrid[water_level::kFaces] = {roughnessY.grid, roughnessX.grid, roughnessY.grid, roughnessX.grid};
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c) || RiverGridCell(r, c)) continue;
      water_level::FluxCell cell;
      cell.head = head.grid[r][c];
      cell.elevation = elevation[r][c];
      CellSizes(r, c, cell.sizeX, cell.sizeY);
      for (int32_t f = 0; f < water_level::kFaces; ++f) {
        const int32_t rn = r + kRowStep[f];
        const int32_t cn = c + kColumnStep[f];
        cell.onBorder[f] = !InsideGrid(rn, cn);
        cell.beyond[f] = BeyondFace(rn, cn);
        if (cell.onBorder[f]) continue;
        if (cell.beyond[f] != water_level::Beyond::kNothing) {
          cell.neighbourHead[f] = head.grid[rn][cn];
          cell.neighbourElevation[f] = elevation[rn][cn];
        }
        const bool neighbours = f == water_level::kNorth || f == water_level::kWest;
        cell.conductance[f] = neighbours ? faceGrid[f][rn][cn] : faceGrid[f][r][c];
      }
      water_level::CellFluxes(cell, flux.stack[r][c], velocity.stack[r][c]);
      flux.grid[r][c] = flux.stack[r][c][0];
      velocity.grid[r][c] = velocity.stack[r][c][0];
      AddBorderTransfers(r, c);
    }
  });
  ExchangeHaloStack(flux.index);
  ExchangeHaloStack(velocity.index);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c) || !RiverGridCell(r, c)) continue;
      double* q = flux.stack[r][c];
      double* u = velocity.stack[r][c];
      for (int32_t k = 0; k <= 8; ++k) q[k] = 0;
      for (int32_t k = 0; k <= 8; k += 2) u[k] = 0;
      for (int32_t f = 0; f < water_level::kFaces; ++f) {
        const int32_t rn = r + kRowStep[f];
        const int32_t cn = c + kColumnStep[f];
        const int32_t level = water_level::kFaceLevel[f];
        const bool counts = InsideGrid(rn, cn) && zoneGrid[rn][cn] != nodata &&
                            (flowControl != 3 || zoneGrid[rn][cn] == zoneGrid[r][c]);
        if (!counts) {
          u[level] = 0;
          continue;
        }
        const int32_t opposite = water_level::kFaceLevel[(f + 2) % water_level::kFaces];
        const double nq = flux.stack[rn][cn][opposite];
        const double nu = velocity.stack[rn][cn][opposite];
        q[level] = nq == nodata ? 0.0 : nq;
        if (nu != nodata) u[level] = nu;
      }
      flux.grid[r][c] = q[0] = water_level::RiverMagnitude(q);
      velocity.grid[r][c] = u[0] = water_level::RiverMagnitude(u);
    }
  });
}

// The water that a cell passed across a face into another subbasin in the overland sub-step, at the
// final levels (m over the cell), summed over the call per face in levels 1..4 of the weights.
void surfaceroutingclass::AddBorderTransfers(int32_t r, int32_t c) {
  if (flowControl == 3) return;
  for (int32_t f = 0; f < water_level::kFaces; ++f) weight.stack[r][c][f + 1] += BorderWater(r, c, f, subTimeStep);
}

// What the cell (r, c) passes across its face into another subbasin in dt seconds (m over the
// cell; negative when water comes from there), when it is the cell that counts that face, else 0. Each
// face is counted once: by the cell that is not a river-grid cell, from its east and south faces when
// both are such cells. Both cells of a face find the same number from their levels.
double surfaceroutingclass::BorderWater(int32_t r, int32_t c, int32_t f, double dt) const {
  if (flowControl == 3 || RiverGridCell(r, c)) return 0;
  const int32_t rn = r + kRowStep[f];
  const int32_t cn = c + kColumnStep[f];
  const water_level::Beyond beyond = BeyondFace(rn, cn);
  if (beyond == water_level::Beyond::kNothing || zoneGrid[rn][cn] == zoneGrid[r][c]) return 0;
  if ((f == water_level::kNorth || f == water_level::kWest) && !RiverGridCell(rn, cn)) return 0;
  double X = 0;
  double Y = 0;
  CellSizes(r, c, X, Y);
  double g = 0;
  double ratio = 0;
  switch (f) {
    case water_level::kNorth: g = roughnessY.grid[rn][cn]; ratio = X / Y; break;
    case water_level::kEast: g = roughnessX.grid[r][c]; ratio = Y / X; break;
    case water_level::kSouth: g = roughnessY.grid[r][c]; ratio = X / Y; break;
    default: g = roughnessX.grid[rn][cn]; ratio = Y / X; break;
  }
  if (g <= 0) return 0;
  const double h = head.grid[r][c];
  const double seen = water_level::SeenLevel(beyond, h, elevation[r][c], head.grid[rn][cn], elevation[rn][cn]);
  return dt * ratio * g * (h - seen) / (X * Y);
}

// Tracers of one overland sub-step of dt seconds, before the levels update the cells: every face flux
// carries the concentration of the cell it leaves (all concentrations of the sub-step's start). Per
// cell the water that left and entered (mm) and per tracer the load received go to the in- and outflow
// grids and the tracer's flux grid; what crosses into another subbasin is counted, as the water is,
// for the subbasin that takes it up. UpdateLevels then mixes.
void surfaceroutingclass::CarryTracersAcrossFaces(double dt) {
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      bool faceCounts[water_level::kFaces] = {};
      int32_t rows[water_level::kFaces] = {};
      int32_t columns[water_level::kFaces] = {};
      for (int32_t f = 0; f < water_level::kFaces; ++f) {
        rows[f] = r + kRowStep[f];
        columns[f] = c + kColumnStep[f];
        faceCounts[f] = BeyondFace(rows[f], columns[f]) != water_level::Beyond::kNothing;
      }
      const water_level::FaceFlows flows = water_level::FaceFlowsOf(flux.stack[r][c], faceCounts);
      double X = 0;
      double Y = 0;
      CellSizes(r, c, X, Y);
      const double area = X * Y;
      inflowVolume.grid[r][c] = overland::CellInflow(flows.incoming, flows.counts, dt) * 1000 / area;
      outflowVolume.grid[r][c] = overland::CellOutflow(flows.outgoing, dt) * 1000 / area;
      // The water passed into or taken from another subbasin (mm over the cell that counts the face).
      double given[water_level::kFaces] = {};
      if (flowControl != 3) {
        for (int32_t f = 0; f < water_level::kFaces; ++f) {
          if (!faceCounts[f] || zoneGrid[rows[f]][columns[f]] == zoneGrid[r][c]) continue;
          given[f] = (BorderWater(r, c, f, dt) - BorderWater(rows[f], columns[f], (f + 2) % water_level::kFaces, dt)) *
                    1000;
        }
      }
      for (int32_t t = 1; t <= tracerCount; ++t) {
        const size_t i = static_cast<size_t>(t);
        tracer_grid_entry& entry = tracerGrids[i];
        double concentrations[9] = {};
        for (int32_t f = 0; f < water_level::kFaces; ++f) {
          if (faceCounts[f]) concentrations[water_level::kFaceLevel[f]] = entry.storageGrid[rows[f]][columns[f]];
        }
        entry.fluxGrid[r][c] = overland::CellTracerInflow(flows.incoming, flows.counts, concentrations, dt) / area;
        double& runoff = concQD[i][r][c];
        for (int32_t f = 0; f < water_level::kFaces; ++f) {
          if (given[f] == 0) continue;
          const double upwind = given[f] > 0 ? entry.storageGrid[r][c] : concentrations[water_level::kFaceLevel[f]];
          runoff -= given[f] * upwind;
        }
      }
    }
  });
}

double surfaceroutingclass::WaterLevelStableStep() {
  double stable = overland::kNoStableLimit;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (OwnValidCell(r, c)) stable = water_level::CellStableStep(velocity.stack[r][c], cellsize, stable);
    }
  }
  return stable;
}

void surfaceroutingclass::UpdateLevels() {
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const double z = elevation[r][c];
      const double before = surfaceStorage[r][c];
      head.grid[r][c] = std::max(head.grid[r][c], z);
      surfaceStorage[r][c] = std::max((head.grid[r][c] - z) * 1000, 0.0);
      headOld.grid[r][c] = head.grid[r][c];
      for (int32_t t = 1; t <= tracerCount; ++t) {
        tracer_grid_entry& entry = tracerGrids[static_cast<size_t>(t)];
        double& conc = entry.storageGrid[r][c];
        conc = water_level::CellTracerAfter(before, surfaceStorage[r][c], outflowVolume.grid[r][c],
                                            inflowVolume.grid[r][c], entry.fluxGrid[r][c], conc);
      }
    }
  });
}

// Per subbasin: its river cells, and the water its cells passed to other subbasins in the call (mm
// summed over the cells, taken from the giver, given to the receiver); summed per row in row order over
// all processes.
// With tracers, per subbasin and tracer the load its surface gave to the direct runoff: what its cells
// held at the start less what they hold now, with what crossed its borders.
void surfaceroutingclass::CountRiverCellsAndTransfers() {
  const int32_t n = zoneCount;
  const int32_t rows = tracerCount + 1;  // keys s * rows + t: t = 0 the water, t > 0 the tracers
  depthSums_.Begin((n + 1) * rows, 2);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const int32_t s = SubbasinOf(r, c);
      if (RiverCell(r, c)) {
        const double one[2] = {1, 0};
        depthSums_.Add(r, s * rows, one);
      }
      for (int32_t f = 0; f < water_level::kFaces; ++f) {
        const double moved = weight.stack[r][c][f + 1] * 1000;
        if (moved == 0) continue;
        const double given[2] = {0, -moved};
        const double taken[2] = {0, moved};
        depthSums_.Add(r, s * rows, given);
        depthSums_.Add(r, SubbasinOf(r + kRowStep[f], c + kColumnStep[f]) * rows, taken);
      }
      // The water held now, counted from the level as at the start (the surface storage after an
      // overland sub-step; without one the level has not moved and nothing is given).
      const double held = std::max((head.grid[r][c] - elevation[r][c]) * 1000, 0.0);
      for (int32_t t = 1; t <= tracerCount; ++t) {
        const size_t i = static_cast<size_t>(t);
        const double load[2] = {concQD[i][r][c] - tracerGrids[i].storageGrid[r][c] * held, 0};
        depthSums_.Add(r, s * rows + t, load);
      }
    }
  });
  sumTotals_.assign(static_cast<size_t>((n + 1) * rows) * 2, 0.0);
  depthSums_.Total(sumTotals_.data(), RegionsKnown());
  if (RegionsKnown()) parallel::Communicator::World().Broadcast(sumTotals_.data(), sumTotals_.size());
  for (int32_t s = 0; s <= n; ++s) {
    const size_t key = static_cast<size_t>(s * rows);
    riverCellCount[static_cast<size_t>(s)] = sumTotals_[key * 2];
    surfaceLoss[static_cast<size_t>(s)] += sumTotals_[key * 2 + 1];
    for (int32_t t = 1; t <= tracerCount; ++t) tracerRunoff_[key + static_cast<size_t>(t)] = sumTotals_[(key + t) * 2];
  }
}

void surfaceroutingclass::ClearBorderTransfers() {
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      for (int32_t f = 1; f <= water_level::kFaces; ++f) weight.stack[r][c][f] = 0;
    }
  }
}

// Levels that are not numbers after a sweep: reported and dumped in row order (up to maxDumpFiles),
// then under -closeAfterDump the run ends with 199.
void surfaceroutingclass::DumpBadLevels(int32_t sweep, double dt) {
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    if (!sweepBad_[static_cast<size_t>(r)]) continue;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c) || RiverGridCell(r, c) || std::isfinite(head.grid[r][c])) continue;
      const int64_t before = dumpCount++;
      if (maxDumpFiles != 0 && before >= maxDumpFiles) continue;
      std::printf("NaN or Inf found for HEAD[%d][%d] (value: %g) in rank %d\n", r, c, head.grid[r][c], rank);
      std::printf("writing dump file...\n");
      std::fflush(stdout);
      WriteLevelDump(r, c, sweep, dt);
    }
  }
  if (closeAfterDump) {
    throw Fatal(diag, error_code::kSurfaceDumpClose,
                "\n\n -------- command line option -closeAfterDump active! "
                "---------------------------------------------\n\n",
                " a dumpfile has been written and Kalvo aborts now.\n",
                "-------------------------------------------------------------\n\n");
  }
}

void surfaceroutingclass::WriteLevelDump(int32_t r, int32_t c, int32_t sweep, double dt) {
  water_level::LevelTerms terms;
  const water_level::LevelCell cell = GatherLevelCell(r, c, sweepLevels_);
  water_level::SolveLevel(cell, dt, terms);
  double values[55] = {};
  int32_t at = 0;
  values[at++] = dt;
  const auto five = [&](double** grid, bool levelsOfSweep) {
    values[at++] = levelsOfSweep ? head.grid[r][c] : grid[r][c];
    for (int32_t f = 0; f < water_level::kFaces; ++f) {
      const int32_t rn = r + kRowStep[f];
      const int32_t cn = c + kColumnStep[f];
      values[at++] = InsideGrid(rn, cn) ? grid[rn][cn] : nodata;
    }
  };
  five(elevation, false);
  five(roughnessY.grid, false);
  at += 5;  // reserved
  five(riverDepth, false);
  five(riverWidth, false);
  five(sweepLevels_, true);
  values[at++] = head.grid[r][c];
  ++at;
  for (double v : terms.seen) values[at++] = v;
  ++at;
  for (double v : terms.C) values[at++] = v;
  ++at;
  for (double v : terms.weighted) values[at++] = v;
  values[at++] = cell.sizeX;
  values[at++] = cell.sizeY;
  values[at++] = cell.head;
  values[at++] = terms.Csum;
  values[at++] = terms.weightedSum;
  values[at++] = terms.A;
  char fileName[160];
  std::snprintf(fileName, sizeof fileName, "surfrout_dump_row_%d_col_%d_iteration_%d_%04d%02d%02d%02d.dmp", r, c,
                sweep, static_cast<int32_t>(lastDate[4]), static_cast<int32_t>(lastDate[3]),
                static_cast<int32_t>(lastDate[2]), static_cast<int32_t>(lastDate[1]));
  FILE* out = std::fopen(fileName, "wb");
  if (out == nullptr || std::fwrite(values, sizeof(double), 55, out) != 55) {
    Report(diag, "WARNING: ", "the dump file ", fileName, " of the surface routing could not be written");
  }
  if (out != nullptr) std::fclose(out);
}
