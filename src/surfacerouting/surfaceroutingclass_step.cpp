// Surface routing: the overland flow of one model sub-step (methods 1 to 5): the water the soil left
// on the surface moves over the grid in overland sub-steps, what reaches the river cells becomes their
// direct runoff and enters the flow-time zones with the interflow of every cell.
#include <algorithm>
#include <cmath>

#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "parallel/communicator.h"
#include "surfacerouting/overland_step_kernels.h"
#include "surfacerouting/surfaceroutingclass.h"

int32_t surfaceroutingclass::SubbasinOf(int32_t r, int32_t c) const {
  const int32_t code = static_cast<int32_t>(zoneGrid[r][c]);
  return code >= 0 && code <= highestZoneCode ? zoneLookup[code] : 0;
}

int32_t surfaceroutingclass::FlowTimeZoneOf(int32_t r, int32_t c) const {
  if (flowTimes == nullptr) return 1;
  return std::max(1, static_cast<int32_t>(flowTimes[r][c]));
}

void surfaceroutingclass::RunTimeStep(const ModelDate& when, int32_t subStep) {
  if (flowControl == 0) return;
  const int64_t date[5] = {when.minute, when.hour, when.day, when.month, when.year};
  if (std::equal(date, date + 5, lastDate)) {
    ++callCount;
  } else {
    std::copy(date, date + 5, lastDate);
    callCount = 1;
  }
  BeginSubStep(keepSurfaceWater && subStep > 1);
  subTimeStep = minSubTimeStep;
  RecordDepths(depthAtStart, false);

  const double S = interval / subSteps * 60;
  double elapsed = 0;
  int32_t step = 0;
  int32_t nextFullStep = 0;
  int32_t stepCount = 0;
  ExchangeHalo(head.index);
  ExchangeTracerHalos();
  const bool levels = flowpathMethod == 6;
  if (levels) {
    ExchangeHalo(headOld.index);
    ClearBorderTransfers();
  }
  while (elapsed < S - minSubTimeStep / 2) {
    if (levels) {
      WaterLevelSweeps(subTimeStep);
      ExchangeHalo(head.index);
      ExchangeHalo(headOld.index);
      ExchangeHaloStack(flux.index);
      CalcCellFluxes();
    } else {
      FlowPaths(step, nextFullStep);
    }
    // The length the fluxes of this overland sub-step were found with (the first one's changes below).
    const double dt = subTimeStep;
    if (step == 0) {
      double stable = StableTimeStep();
      if (RegionsKnown()) stable = parallel::Communicator::World().AllReduce(stable, parallel::Reduction::Minimum);
      const overland::SubStepLength chosen =
          overland::ChooseSubTimeStep(S, stable, minSubTimeStep, maxSubTimeStep);
      subTimeStep = chosen.length;
      stepCount = chosen.count;
    }
    if (step == nextFullStep) nextFullStep = overland::NextFullStep(stepCount, S, maxSubTimeStep, nextFullStep);
    ++step;
    if (levels) {
      if (tracerCount > 0) CarryTracersAcrossFaces(dt);
      UpdateLevels();
      ExchangeHalo(head.index);
      ExchangeHalo(headOld.index);
      ExchangeHaloStack(flux.index);
      ExchangeTracerHalos();
    } else {
      LimitOutflows();
      ExchangeHaloStack(flux.index);
      UpdateCells();
      ExchangeHalo(head.index);
      ExchangeTracerHalos();
    }
    elapsed += subTimeStep;
  }

  RecordDepths(depthAtEnd, true);
  for (size_t s = 0; s < surfaceLoss.size(); ++s) {
    const double loss = (depthAtStart[s].valueSum - depthAtEnd[s].valueSum) * 1000;
    // Method 6: corrected by the water passed across subbasin borders, and not cut at 0.
    surfaceLoss[s] = levels ? loss : std::max(loss, 0.0);
    riverCellCount[s] = 0;
  }
  if (levels) CountRiverCellsAndTransfers();
  HandOver();
}

void surfaceroutingclass::KeepSurfaceWaterBetweenSubSteps(bool keep) { keepSurfaceWater = keep; }

void surfaceroutingclass::BeginSubStep(bool carried) {
  const bool levels = flowpathMethod == 6;
  // A radioactive tracer decays on the surface with its share of the model step (the soil's direct
  // runoff comes with the decay of its own sub-step).
  decayOfSubStep_.assign(static_cast<size_t>(tracerCount) + 1, 1.0);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    if (!tracerStorageOwn && tracerTable[t].radioactive == 1) {
      decayOfSubStep_[static_cast<size_t>(t)] =
          std::pow(tracerGrids[static_cast<size_t>(t)].decayPerStep, 1.0 / std::max(subSteps, 1));
    }
  }
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const double kept = carried ? surfaceStorage[r][c] : 0.0;
      const double water = directflowGrid[r][c] + kept;
      head.grid[r][c] = water / 1000;
      if (levels) headOld.grid[r][c] = head.grid[r][c] += elevation[r][c];
      // Method 6: what a cell gives to the direct runoff is what its surface loses, counted from the
      // depth of its level as the water is.
      const double counted = levels ? (head.grid[r][c] - elevation[r][c]) * 1000 : 0.0;
      for (int32_t t = 1; t <= tracerCount; ++t) {
        const size_t i = static_cast<size_t>(t);
        double& left = tracerStorageConc[i].grid[r][c];
        double& soil = concQD[i][r][c];
        double& moving = tracerGrids[i].storageGrid[r][c];
        moving = overland::SurfaceWaterConcentration(tracerTable[t].evaporating != 0, soil, directflowGrid[r][c],
                                                     left, kept) *
                 decayOfSubStep_[i];
        left = 0;
        soil = levels ? moving * counted : 0.0;
      }
      surfaceStorage[r][c] = water;
      directflowGrid[r][c] = 0;
    }
  });
}

void surfaceroutingclass::RecordDepths(std::vector<zone_table_entry>& records, bool atEnd) {
  const int32_t n = zoneCount;
  depthSums_.Begin(n + 1, 2);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const double depth = head.grid[r][c] - (flowpathMethod == 6 ? elevation[r][c] : 0.0);
      const double values[2] = {1, atEnd ? std::max(depth, 0.0) : depth};
      depthSums_.Add(r, SubbasinOf(r, c), values);
    }
  });
  sumTotals_.assign(static_cast<size_t>(n + 1) * 2, 0.0);
  depthSums_.Total(sumTotals_.data(), RegionsKnown());
  if (RegionsKnown()) parallel::Communicator::World().Broadcast(sumTotals_.data(), sumTotals_.size());
  for (int32_t s = 0; s <= n; ++s) {
    records[static_cast<size_t>(s)].weightedCount = sumTotals_[static_cast<size_t>(s) * 2];
    records[static_cast<size_t>(s)].valueSum = sumTotals_[static_cast<size_t>(s) * 2 + 1];
  }
}

void surfaceroutingclass::FlowPaths(int32_t step, int32_t nextFullStep) {
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      double slope = 0;
      double aspect = 0;
      int32_t kind = 0;
      // The cell's window is read once for its three operations: its neighbourhood was gathered
      // three times a cell before, the larger part of the flow paths' time and of their memory traffic.
      const overland::CellWindow window = GatherCell(r, c);
      FlowDirectionOf(window, slope, aspect, kind);
      FlowWeightsOf(window, r, c, kind, step, slope, aspect);
      VelocitiesOf(window, r, c, step, nextFullStep, kind);
    }
  });
  if (floatingPointErrorFlag != 0) ReportFlowPathFpe();
}

// A floating-point error met during the flow paths is reported once, with the first direction of the
// first own valid cell in row order (code 99, the direction, its share, velocity and flux): the same
// entry on any number of threads.
void surfaceroutingclass::ReportFlowPathFpe() {
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      for (int32_t k = 1; k <= overland::kDirections; ++k) {
        ReportFpe(r, c, 99, k, weight.stack[r][c][k], velocity.stack[r][c][k], flux.stack[r][c][k], 0, 0);
        if (floatingPointErrorFlag == 0) return;
      }
    }
  }
}

double surfaceroutingclass::StableTimeStep() {
  if (flowpathMethod == 6) return WaterLevelStableStep();
  // A row loop with the smallest step of each row, the rows' taken after it: the same minimum on any
  // number of threads.
  rowStableSteps_.assign(static_cast<size_t>(std::max(lastRow - firstRow + 1, 0)), overland::kNoStableLimit);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    double stable = overland::kNoStableLimit;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      stable = std::min(stable, overland::CellStableStep(weight.stack[r][c], velocity.stack[r][c], cellsize));
    }
    rowStableSteps_[static_cast<size_t>(r - firstRow)] = stable;
  });
  double stable = overland::kNoStableLimit;
  for (const double rowStable : rowStableSteps_) stable = std::min(stable, rowStable);
  return stable;
}

// No cell gives more than it holds at the start of the sub-step: its fluxes are scaled down before
// any neighbour takes them, so that what one cell loses its neighbours receive.
void surfaceroutingclass::LimitOutflows() {
  const double area = cellsize * cellsize;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      double* fluxes = flux.stack[r][c];
      overland::LimitOutflowToHeld(fluxes, subTimeStep, surfaceStorage[r][c] / 1000 * area);
      flux.grid[r][c] = fluxes[0];
    }
  });
}

void surfaceroutingclass::CalcInOutflow(double dt, int32_t row, int32_t column) {
  double incoming[9] = {};
  bool counts[9] = {};
  int32_t rows[9] = {};
  int32_t columns[9] = {};
  for (int32_t k = 1; k <= overland::kDirections; ++k) {
    const int32_t r = row + overland::kRowOffset[k];
    const int32_t c = column + overland::kColumnOffset[k];
    if (r < 1 || r > nrows || c < 1 || c > ncols || zoneGrid[r][c] == nodata) continue;
    counts[k] = true;
    incoming[k] = flux.stack[r][c][overland::Opposite(k)];
    rows[k] = r;
    columns[k] = c;
  }
  inflowVolume.grid[row][column] = overland::CellInflow(incoming, counts, dt);
  outflowVolume.grid[row][column] = overland::CellOutflow(flux.stack[row][column], dt);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    tracer_grid_entry& entry = tracerGrids[static_cast<size_t>(t)];
    double concentrations[9] = {};
    for (int32_t k = 1; k <= overland::kDirections; ++k) {
      if (counts[k]) concentrations[k] = entry.storageGrid[rows[k]][columns[k]];
    }
    entry.fluxGrid[row][column] = overland::CellTracerInflow(incoming, counts, concentrations, dt);
  }
}

void surfaceroutingclass::UpdateCells() {
  const double area = cellsize * cellsize;
  const double toMillimetres = 1000 / area;
  // With tracers the in- and outflows of every cell are taken first: a cell's inflow carries the
  // concentrations its neighbours held at the sub-step's start, which the update changes.
  const bool tracers = tracerCount > 0;
  if (tracers) {
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
        if (OwnValidCell(r, c)) CalcInOutflow(subTimeStep, r, c);
      }
    });
  }
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      if (!tracers) CalcInOutflow(subTimeStep, r, c);
      double& in = inflowVolume.grid[r][c];
      double& out = outflowVolume.grid[r][c];
      in *= toMillimetres;
      out *= toMillimetres;
      const bool river = RiverCell(r, c);
      const double before = surfaceStorage[r][c];
      overland::CellWater water{surfaceStorage[r][c], directflowGrid[r][c], head.grid[r][c]};
      overland::UpdateCellWater(in, out, river, water);
      for (int32_t t = 1; t <= tracerCount; ++t) {
        const size_t i = static_cast<size_t>(t);
        tracer_grid_entry& entry = tracerGrids[i];
        overland::UpdateCellTracer(before, out, in, entry.fluxGrid[r][c] / area, river, entry.storageGrid[r][c],
                                   concQD[i][r][c]);
      }
      surfaceStorage[r][c] = water.storage;
      directflowGrid[r][c] = water.directflow;
      head.grid[r][c] = water.head;
    }
  });
}

// The water that reached a river cell in the call is its direct runoff; it enters the flow-time
// zone of the cell with the interflow of every cell, summed per row in row order over all processes.
void surfaceroutingclass::HandOver() {
  const int32_t n = zoneCount;
  zonalstatistic* storage = statistics[kStorage].table.get();
  const bool zonesMade = zoneKeys_ > 0 && !zoneFZT_QD.empty();
  // Keys: per table (direct runoff, interflow) and tracer row 0..T the zones of every subbasin.
  const int32_t rows = tracerCount + 1;
  const auto keyOf = [&](int32_t table, int32_t t, int32_t key) { return (table * rows + t) * zoneKeys_ + key; };
  zoneSums_.Begin(zonesMade ? 2 * rows * zoneKeys_ : 0, 3);
  const double S = subSteps;
  const bool levels = flowpathMethod == 6;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    zonalstatistic::RowCells cells = storage != nullptr ? storage->CellsOfRow(r) : zonalstatistic::RowCells();
    RowOrderedSums::Row zones = zonesMade ? zoneSums_.RowOf(r) : RowOrderedSums::Row::Inactive();
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const int32_t s = SubbasinOf(r, c);
      cells.Add(c, s, surfaceStorage[r][c], 1);
      const bool river = RiverCell(r, c);
      // Methods 1 to 5: what the update collected at the river cell; method 6: the subbasin's loss
      // shared among its river cells.
      const double count = riverCellCount[static_cast<size_t>(s)];
      const bool shares = levels && river && count > 0;
      const double collected = directflowGrid[r][c];
      const double d = !river ? 0.0 : levels ? (shares ? surfaceLoss[static_cast<size_t>(s)] / count : 0.0)
                                             : collected;
      directflowGrid[r][c] = d;
      // The water left on the surface keeps its concentration for the soil and the next call; a river
      // cell's collected load becomes the concentration of its direct runoff. Method 6: each river cell
      // takes its share of what the surface of its subbasin gave, as of the water.
      for (int32_t t = 1; t <= tracerCount; ++t) {
        const size_t i = static_cast<size_t>(t);
        double& moving = tracerGrids[i].storageGrid[r][c];
        tracerStorageConc[i].grid[r][c] = moving;
        moving = 0;
        double& q = concQD[i][r][c];
        if (levels) {
          const double load = shares ? tracerRunoff_[static_cast<size_t>(s * rows + t)] / count : 0.0;
          q = d > 0 ? load / d : 0.0;
        } else {
          q = river && collected > 0 ? q / collected : 0.0;
        }
      }
      if (!zonesMade) continue;
      const double a = cellWeightGrid != nullptr && cellWeightGrid[r][c] > nodata ? cellWeightGrid[r][c] : 1.0;
      const int32_t key = zoneOffset_[static_cast<size_t>(s)] +
                          std::min(FlowTimeZoneOf(r, c), static_cast<int32_t>(maxzeit[static_cast<size_t>(s)]));
      const double interflow = interflowGrid[r][c];
      zones.Add(keyOf(0, 0, key), 1, d * a * S, a);
      zones.Add(keyOf(1, 0, key), 1, a * interflow, a);
      // Tracer rows weighted by the water that carries them, so that a zone delivers the mean
      // concentration of its water: n and RelCellSum the water, sx the load.
      for (int32_t t = 1; t <= tracerCount; ++t) {
        const size_t i = static_cast<size_t>(t);
        const double qi = concQI[i][r][c];
        const double interflowLoad = tracerTable[t].evaporating != 0 ? qi * interflow : qi;
        // Method 6 hands over the load itself: a share of water that is not above 0 carries no
        // concentration, but its subbasin's tracer still reaches the zone.
        const double directLoad = shares ? tracerRunoff_[static_cast<size_t>(s * rows + t)] / count
                                         : concQD[i][r][c] * d;
        zones.Add(keyOf(0, t, key), d, directLoad * a, d * a);
        zones.Add(keyOf(1, t, key), interflow, interflowLoad * a, interflow * a);
      }
    }
  });
  if (!zonesMade) return;
  sumTotals_.assign(static_cast<size_t>(2 * rows * zoneKeys_) * 3, 0.0);
  zoneSums_.Total(sumTotals_.data(), RegionsKnown());
  if (rank != 0) return;
  for (int32_t table = 0; table < 2; ++table) {
    for (int32_t t = 0; t < rows; ++t) {
      for (int32_t s = 1; s <= n; ++s) {
        std::vector<flow_time_zone_entry>& z =
            (table == 0 ? zoneFZT_QD : zoneFZT_QI)[static_cast<size_t>(t)][static_cast<size_t>(s)];
        for (size_t k = 1; k < z.size(); ++k) {
          const double* sum =
              sumTotals_.data() +
              static_cast<size_t>(keyOf(table, t, zoneOffset_[static_cast<size_t>(s)] + static_cast<int32_t>(k))) * 3;
          z[k].n += sum[0];
          z[k].sx += sum[1];
          z[k].RelCellSum += sum[2];
        }
      }
    }
  }
}
