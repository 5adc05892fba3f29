// Irrigation: the step on process 0 over the whole domain, with the gathers and scatters around it.
#include <algorithm>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "landsurface/irrigation_kernels.h"
#include "landsurface/irrigationclass.h"
#include "tables/irrigation_table_entry.h"

namespace irk = irrigation_kernels;

namespace {

// Runs one irrigation step, with all cell work on process 0 and the other processes taking part in
// gathers, scatters and output. Each cell's amount comes from its table rule and is summed per
// subbasin; the surface-water demand is then set against reservoirs and rivers. A shortage cuts
// the amounts and repeats the count before tracers are mixed and the water joins the
// precipitation. The order matters because the steps share arrays: amounts start as the previous
// step's values, and row 0 of the two supply arrays is overwritten with results on the way.
irk::Rule IrrigationRuleOf(const irrigation_table_entry& entry) {
  irk::Rule rule;
  rule.method = entry.method;
  rule.origin = entry.origin;
  rule.minEtrEtp = entry.min_etr_etp;
  // The count is cut to the highest index that is valid in all three vectors: a tabcnt of 5 with
  // an amount vector of size 4 gives 3.
  rule.eventCount = std::min<int32_t>(entry.tabcnt, static_cast<int32_t>(entry.amount.size()) - 1);
  rule.eventCount = std::min<int32_t>(rule.eventCount, static_cast<int32_t>(entry.month.size()) - 1);
  rule.eventCount = std::min<int32_t>(rule.eventCount, static_cast<int32_t>(entry.day.size()) - 1);
  // The rule only borrows these arrays, so it must not outlive the table entry or a resize of its
  // vectors.
  rule.month = entry.month.data();
  rule.day = entry.day.data();
  rule.amount = entry.amount.data();
  return rule;
}

}  // namespace

int32_t irrigationclass::PositionOf(double zone) const {
  // The negated comparison also turns away NaN, and the upper bound has to be tested before the
  // zone value becomes an index into zoneLookup.
  if (!(zone >= 0) || zone > highestZoneCode) return -1;
  const int32_t position = zoneLookup[static_cast<int32_t>(zone)];
  // Position 0 is a valid result here; callers that need a real subbasin test for 1 or more
  // themselves.
  return position >= 0 && position <= zoneCount ? position : -1;
}

void irrigationclass::GatherGrids() {
  if (!divided) return;
  // Codes, zones and cell areas stay; the others change from step to step.
  for (int32_t k = 0; k < kGridKeys; ++k) {
    // The fixed grids travel only in the first gather. A change to them later in the run would not
    // reach the copies on process 0 unless staticGathered is reset.
    const bool fixed = k == kCodes || k == kZones || k == kCellArea;
    if (gridIndex[k] <= 0 || (fixed && staticGathered)) continue;
    MPIGatherGridInto(gridIndex[k], bandGrid[k], rank == 0 ? copy[k] : nullptr);
  }
  staticGathered = true;
  // Resizing keeps the pointers already there, so the copies allocated in the first step are used
  // again.
  inflowWork.resize(static_cast<size_t>(tracerCount) + 1, nullptr);
  storageWork.resize(static_cast<size_t>(tracerCount) + 1, nullptr);
  for (int32_t i = 1; i <= tracerCount; ++i) {
    // The flux grid has no separate copy: MixTracersAndAddWater reads and writes fluxGrid
    // directly, so it has to be gathered before the mixing.
    MPIGatherGrid(tracerGrids[i].fluxIndex);
    GatherTracerGrid(inflowIndex[i], tracerGrids[i].inflowGrid, inflowWork[i]);
    if (i < static_cast<int32_t>(storageIndex.size()) && storageIndex[i] > 0) {
      GatherTracerGrid(storageIndex[i], storageGrids[i], storageWork[i]);
    }
  }
}

void irrigationclass::GatherTracerGrid(int32_t index, double** band, double**& work) {
  if (rank != 0) {
    MPIGatherGridInto(index, band, nullptr);
    return;
  }
  // The pointer comes in by reference, so the matrix allocated here stays in the caller's vector
  // until ReleaseTracerCopies frees it.
  if (work == nullptr) work = matrix(1, nrows, 1, ncols, nrows);
  MPIGatherGridInto(index, band, work);
}

void irrigationclass::ReleaseTracerCopies() {
  for (std::vector<double**>* copies : {&inflowWork, &storageWork}) {
    for (double**& grid : *copies) {
      // The bounds must equal those of the allocation in GatherTracerGrid, so nrows and ncols may
      // not change in between.
      if (grid != nullptr) free_matrix(grid, 1, nrows, 1, ncols);
      grid = nullptr;
    }
    copies->clear();
  }
  // These two hold borrowed pointers, some of them to the copies just freed, so they are emptied
  // but not freed.
  readInput.clear();
  readSoil.clear();
}

void irrigationclass::ScatterCopy(int32_t index, double** band, double** whole) {
  if (rank == 0) {
    MPIScatterGrid(index, whole);
    // Process 0 keeps its own cells.
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        // A row of the band can hold cells of several processes, so ownership is tested per cell
        // and not per row.
        if (mpiRegions[r][c] == 0) band[r][c] = whole[r][c];
      }
    }
  } else {
    MPIScatterGrid(index, band);
  }
}

void irrigationclass::ScatterGrid(GridKey key) {
  // With undivided cells process 0 has worked on the grids themselves and there is nothing to send
  // back.
  if (divided) ScatterCopy(gridIndex[key], bandGrid[key], copy[key]);
}

void irrigationclass::ComputeAmounts(double interval, int64_t month, int64_t day) {
  double** zones = work[kZones];
  double** codes = work[kCodes];
  double** amounts = work[kAmounts];
  // Entry 0 of the table carries the highest usable code. Without a table the count is 0, no code
  // passes the test below and every cell of the basin gets 0.
  const int32_t count = irrigationTable != nullptr ? irrigationTable[0].code : 0;
  ForEachRow(FirstWorkRow(), LastWorkRow(), [&](int32_t r) {
    const row_extent_entry& extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!(zones[r][c] > nodata)) {
        amounts[r][c] = nodata;
        continue;
      }
      const double code = codes[r][c];
      if (!(code >= 1 && code <= count) || irrigationTable[static_cast<int32_t>(code)].method < 1) {
        amounts[r][c] = 0;
        continue;
      }
      const irk::Rule rule = IrrigationRuleOf(irrigationTable[static_cast<int32_t>(code)]);
      irk::CellSoil cell;
      // The grid still holds the amount of the step before; it must be read before the result
      // overwrites it at the end of the loop body.
      cell.previous = amounts[r][c];
      cell.sb1 = work[kSb1][r][c];
      cell.sbLow = work[kSbLow][r][c];
      cell.sbHigh = work[kSbHigh][r][c];
      cell.etrEtp = work[kEtrEtp][r][c];
      cell.rootDepth = work[kRootDepth][r][c];
      cell.maxPumping = work[kMaxPumping][r][c];
      cell.precipitation = work[kPrecipitation][r][c];
      cell.snow = work[kSnow] != nullptr ? work[kSnow][r][c] : 0;
      amounts[r][c] = irk::OriginAmount(rule, cell, irk::RuleAmount(rule, cell, interval, month, day));
    }
  });
}

// Builds the sums anew from the current amounts, so it can run a second time after a shortage.
// That second run also replaces the sums in demand, while meanDemand keeps the value from the
// first.
void irrigationclass::CountAmounts() {
  double** zones = work[kZones];
  double** codes = work[kCodes];
  double** amounts = work[kAmounts];
  double** area = work[kCellArea];
  const int32_t count = irrigationTable != nullptr ? irrigationTable[0].code : 0;
  groundwaterSums.Begin(zoneCount + 1, 3);
  surfaceSums.Begin(zoneCount + 1, 3);
  ForEachRow(FirstWorkRow(), LastWorkRow(), [&](int32_t r) {
    const row_extent_entry& extent = rowExtents[r];
    RowOrderedSums::Row groundwater = groundwaterSums.RowOf(r);
    RowOrderedSums::Row surface = surfaceSums.RowOf(r);
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!(zones[r][c] > nodata)) continue;
      const int32_t p = PositionOf(zones[r][c]);
      if (p < 0) continue;
      const double code = codes[r][c];
      int32_t origin = 0;
      if (code >= 1 && code <= count) {
        const irrigation_table_entry& entry = irrigationTable[static_cast<int32_t>(code)];
        origin = entry.method < 1 ? 0 : entry.origin;
        // Such a cell adds no weight either, whereas a cell without an active rule counts with
        // amount 0 and thus lowers the mean of its subbasin.
        if (entry.method >= 1 && origin != 1 && origin != 2) continue;  // counted nowhere
      }
      const double weight = area != nullptr && area[r][c] > zonalstatistic::kMissingValue ? area[r][c] : 1;
      const double a = amounts[r][c];
      // Both sums receive the weight of every counted cell. Two cells of weight 1, one with 10
      // from origin 1 and one with 4 from origin 2, give groundwater 10 and surface water 4, each
      // over weight 2.
      groundwater.Add(p, 1, origin == 1 ? a * weight : 0, weight);
      surface.Add(p, 1, origin == 2 ? a * weight : 0, weight);
    }
  });
  TakeSums();
}

void irrigationclass::TakeSums() {
  groundwaterSums.Total(groundwaterTotals.data(), false);
  surfaceSums.Total(surfaceTotals.data(), false);
  for (int32_t p = 0; p <= zoneCount; ++p) {
    zone_table_entry& entry = demand[static_cast<size_t>(p)];
    // Three totals lie side by side per position, so position 2 uses the elements 6, 7 and 8.
    entry.weightSum = surfaceTotals[3 * p];
    entry.valueSum = surfaceTotals[3 * p + 1];
    entry.weightedCount = surfaceTotals[3 * p + 2];
  }
}

void irrigationclass::ReduceForShortage() {
  double** zones = work[kZones];
  double** amounts = work[kAmounts];
  // Row 0 must still hold the reservoirs' supply here; CalcIrrigation replaces it with the shares
  // only after this method.
  const double* reservoirs = maxirrigFromReservoirs[0];
  ForEachRow(FirstWorkRow(), LastWorkRow(), [&](int32_t r) {
    const row_extent_entry& extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!(zones[r][c] > 0)) continue;
      const int32_t p = PositionOf(zones[r][c]);
      if (p < 1) continue;
      amounts[r][c] = irk::ShortageAmount(amounts[r][c], reservoirs[p], ratio[p], share[p]);
    }
  });
}

void irrigationclass::MixTracersAndAddWater() {
  double** zones = work[kZones];
  double** codes = work[kCodes];
  double** amounts = work[kAmounts];
  double** precipitation = work[kPrecipitation];
  double** area = work[kCellArea];
  const int32_t count = irrigationTable != nullptr ? irrigationTable[0].code : 0;
  for (int32_t i = 1; i <= tracerCount; ++i) tracerSums[i].Begin(zoneCount + 1, 3);
  // What the cells read of each tracer: the copies gathered on process 0, else the grids themselves.
  const auto gathered = [](const std::vector<double**>& copies, int32_t i, double** own) {
    // While the cells are undivided the copy vectors are empty, hence the size test before the
    // element is read.
    return i < static_cast<int32_t>(copies.size()) && copies[i] != nullptr ? copies[i] : own;
  };
  readInput.resize(static_cast<size_t>(tracerCount) + 1, nullptr);
  readSoil.resize(static_cast<size_t>(tracerCount) + 1, nullptr);
  for (int32_t i = 1; i <= tracerCount; ++i) {
    readInput[i] = gathered(inflowWork, i, tracerGrids[i].inflowGrid);
    readSoil[i] = gathered(storageWork, i, i < static_cast<int32_t>(storageGrids.size()) ? storageGrids[i] : nullptr);
  }
  ForEachRow(FirstWorkRow(), LastWorkRow(), [&](int32_t r) {
    const row_extent_entry& extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      const double zone = zones[r][c];
      const double code = codes[r][c];
      if (!(zone > 0) || !(code >= 0 && code <= count)) {
        // A cell without fields receives the precipitation's water and its tracer alone.
        for (int32_t i = 1; i <= tracerCount; ++i) {
          double& flux = tracerGrids[i].fluxGrid[r][c];
          flux = irk::CellConcentration(zone, nodata, flux, true, precipitation[r][c], readInput[i][r][c], 0, 0);
        }
        continue;
      }
      const int32_t p = PositionOf(zone);
      const double a = amounts[r][c];
      const double rain = precipitation[r][c];
      const int32_t origin = irrigationTable != nullptr ? irrigationTable[static_cast<int32_t>(code)].origin : 0;
      const double weight = area != nullptr && area[r][c] > zonalstatistic::kMissingValue ? area[r][c] : 1;
      for (int32_t i = 1; i <= tracerCount; ++i) {
        double irrigated = 0;
        // Without a soil grid the groundwater enters the mixture with concentration 0.
        if (origin == 1 && readSoil[i] != nullptr) {
          irrigated = readSoil[i][r][c];
        } else if (origin == 2 && p >= 1) {
          // The reservoirs gave the share and the river the rest of the water it had: the fields take
          // both at the concentrations they left with.
          irrigated = irk::SurfaceWaterConcentration(share[p], maxirrigFromReservoirs[i][p],
                                                     ratio[p] * std::max(0.0, meanDemand[p] - share[p]),
                                                     maxirrig[i][p]);
        }
        const bool known = origin == 1 || origin == 2;
        double& flux = tracerGrids[i].fluxGrid[r][c];
        flux = irk::CellConcentration(zone, nodata, flux, known, rain, readInput[i][r][c], a, irrigated);
        // The concentration is weighted by water as well as by area, so a cell that receives
        // neither rain nor irrigation does not influence the subbasin's mean.
        if (p >= 0) tracerSums[i].Add(r, p, a + rain, (a + rain) * flux * weight, (a + rain) * weight);
      }
      // This comes after the tracer loop, which needs the rain without the irrigation to weigh the
      // two waters.
      precipitation[r][c] = rain + a;
    }
  });
}

void irrigationclass::CalcIrrigation(const ModelDate& when) {
  if (flowControl == 0 || responseUnitMode != 0 || !built) return;
  WriteTimeMessage(when, nullptr, nullptr);
  // The zone steps opened here and just below are closed after the scatters, once the totals have
  // been copied into their tables.
  for (int32_t i = 1; i <= tracerCount; ++i) {
    if (tracerGrids[i].statistic != nullptr) tracerGrids[i].statistic->BeginZoneStep();
  }
  groundwaterStat.table->BeginZoneStep();
  surfaceStat.table->BeginZoneStep();
  GatherGrids();
  const int32_t n = zoneCount;
  if (rank == 0) {
    const double interval = this->interval;
    ComputeAmounts(interval, when.month, when.day);
    CountAmounts();
    double* reservoirs = maxirrigFromReservoirs[0];
    double* rivers = maxirrig[0];
    for (int32_t i = 1; i <= n; ++i) {
      // These means come from the first count, the full demand before any shortage, and the later
      // steps rely on that.
      meanDemand[i] = irk::MeanDemand(demand[static_cast<size_t>(i)]);
      share[i] = irk::ReservoirShare(reservoirs[i], meanDemand[i]);
    }
    irk::Subbasins subbasins{n, routingTarget[1], relativeAreas.data(), demand[0].relativeArea, interval};
    int32_t circle = 0;
    irk::WithdrawFromRivers(subbasins, meanDemand.data(), share.data(), rivers, riverflow, circle);
    // The warning appears once per object, although the circle is met again in each step.
    if (circle > 0 && !circleReported) {
      Report(diag, "WARNING: ", "irrigation: the subbasins downstream of subbasin ",
             static_cast<int64_t>(demand[static_cast<size_t>(circle)].zoneCode),
             " run in a circle; the withdrawal follows them for ", n, " subbasins only");
      circleReported = true;
    }
    bool shortage = false;
    for (int32_t m = 1; m <= n; ++m) {
      ratio[m] = irk::SupplyRatio(demand[static_cast<size_t>(m)].valueSum, meanDemand[m], share[m], reservoirs[m],
                                 rivers[m], shortage);
      // From here on row 0 of maxirrig holds the supplied ratio instead of the river water, so
      // SupplyRatio must have read the water first.
      rivers[m] = ratio[m];
    }
    if (shortage) {
      ReduceForShortage();
      // The second count makes the statistics and the demand for the routing show the reduced
      // amounts.
      CountAmounts();
    }
    // The caller's array now returns what the reservoirs give. ReduceForShortage needed the old
    // values, so this cannot move up.
    for (int32_t i = 1; i <= n; ++i) reservoirs[i] = share[i];
    MixTracersAndAddWater();
  }
  ScatterGrid(kPrecipitation);
  ScatterGrid(kAmounts);
  for (int32_t i = 1; i <= tracerCount; ++i) {
    if (divided) MPIScatterGrid(tracerGrids[i].fluxIndex);
  }
  OutputGrid(gridIndex[kAmounts], 1, false);
  if (amountStateIndex > 0) OutputGrid(amountStateIndex, 1, false);
  for (Statistic* statistic : {&groundwaterStat, &surfaceStat}) {
    const std::vector<double>& totals = statistic == &groundwaterStat ? groundwaterTotals : surfaceTotals;
    for (int32_t p = 0; p <= n; ++p) {
      zone_table_entry& entry = statistic->zones[static_cast<size_t>(p)];
      entry.weightSum = totals[3 * p];
      entry.valueSum = totals[3 * p + 1];
      entry.weightedCount = totals[3 * p + 2];
    }
    statistic->table->EndZoneStepWithRecords(when);
  }
  for (int32_t i = 1; i <= tracerCount; ++i) {
    if (rank == 0) {
      // One buffer serves all tracers, so its values must be copied to the zone table before the
      // next tracer is summed.
      tracerSums[i].Total(tracerTotals.data(), false);
      for (int32_t p = 0; p <= n; ++p) {
        zone_table_entry& entry = tracerGrids[i].zoneTableCopy[p];
        entry.weightSum = tracerTotals[3 * p];
        entry.valueSum = tracerTotals[3 * p + 1];
        entry.weightedCount = tracerTotals[3 * p + 2];
      }
    }
    if (tracerGrids[i].statistic != nullptr) {
      tracerGrids[i].statistic->EndZoneStepWithRecords(when);
    }
    OutputGrid(tracerGrids[i].fluxIndex, 1, false);
  }
}
