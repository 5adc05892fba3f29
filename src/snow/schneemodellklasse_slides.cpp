// Snow model: the step after the soil sub-steps. Response units take their master's snow, snow
// slides from steep cells (on process 0, between a gather and a scatter), every cell goes into the
// statistics, the glacier melt of every subbasin passes the glacier storages into the total runoff
// of the soil model, and the grids are written.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <vector>

#include "common/fatal.h"
#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "snow/dynamic_glacier_kernels.h"
#include "snow/glacier_melt_kernels.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_setup_kernels.h"
#include "snow/snow_step_kernels.h"

namespace {

// Quantities of the glacier melt sums per subbasin position.
enum GlacierSum { kIceValue, kFirnValue, kSnowOnIceValue, kWeightSum, kWeightedCount, kGlacierSums };

}  // namespace

void schneemodellklasse::GlacierAndSlideStep(const ModelDate& when) {
  WriteTimeMessage(when, nullptr, nullptr);
  if (!Active()) return;
  if (responseUnitMode != 0) CopyResponseUnits();
  if (responseUnitMode == 0 && snow_setup::Redistributes(snowMethod)) SlideSnow();
  CellStatistics();
  // Every process ends the statistics in the same order: the step ends are collective.
  static constexpr StatisticKind kEndOrder[] = {
      kStorageStatistic,   kOutflowStatistic,   kMeltStatistic,       kSnowDaysStatistic,
      kSnowAgeStatistic,   kSnowStatistic,      kRainStatistic,       kAlbedoStatistic,
      kSnowTempStatistic,  kSurfTempStatistic,  kInputMassStatistic,  kMobileMassStatistic,
      kDepositionStatistic, kWithoutGlaciersStatistic, kFirnAreaStatistic, kIceAreaStatistic,
      kSnowOnIceStatistic, kFirnStatistic,   kMassBalanceStatistic, kMassBalanceGlacierStatistic,
      kThawStatistic};
  // The cells of all of them cross to process 0 in one exchange.
  std::array<zonalstatistic*, std::size(kEndOrder)> ending;
  for (size_t i = 0; i < ending.size(); ++i) ending[i] = StatisticOf(kEndOrder[i]);
  zonalstatistic::EndZoneSteps(ending, when);
  if (glacierGrid != nullptr) {
    GlacierStorages();
    zonalstatistic* total = StatisticOf(kGlacierTotalStatistic);
    if (total != nullptr) total->EndZoneStepWithRecords(when);
    zonalstatistic* stored = StatisticOf(kGlacierStoreStatistic);
    if (stored != nullptr) stored->EndZoneStepWithRecords(when);
  }
  if (glacierMethod > 10 && snow_step::AnnualUpdateDue(when.minute, when.hour, when.day, when.month,
                                                       GMBEvalDay, GMBEvalMonth, minToIntEnd)) {
    AnnualGlacierUpdate();
  }
  OutputGrids();
  for (int32_t k = 1; k <= tracerCount; ++k) {
    if (tracerGrids[k].statistic != nullptr) tracerGrids[k].statistic->EndZoneStep(when, 1);
    OutputGrid(tracerGrids[k].storageIndex, 1, false);
    if (!glacierTracers.empty()) OutputGrid(glacierTracers[static_cast<size_t>(k)].index, 1, false);
  }
}

void schneemodellklasse::CopyResponseUnits() {
  const bool energy = snow_setup::UsesEnergyBalance(snowMethod);
  const bool slides = snow_setup::Redistributes(snowMethod);
  std::vector<double**> grids;
  const auto add = [&](double** grid) {
    if (grid != nullptr) grids.push_back(grid);
  };
  for (double** grid : {totalStorage.grid, solidStorage.grid, liquidStorage.grid, snowDays.grid, snowAge.grid,
                        snowFraction.grid, rainFraction.grid, albedoGrid, coverOutflow.grid,
                        coverMelt.grid}) {
    add(grid);
  }
  if (energy) {
    add(snowTemperature.grid);
    add(surfaceTemperature.grid);
  }
  if (slides) {
    add(inputMass.grid);
    add(mobileMass.grid);
    add(deposition.grid);
  }
  if (glacierGrid != nullptr) {
    add(meltFromFirnGrid);
    add(meltFromIceGrid);
  }
  if (firnStack == nullptr) {
    CopyFromMasterCells(masterResponseUnits, responseUnits, grids);
    return;
  }
  add(firnWE.grid);
  for (double** grid : {massBalance.grid, oldMassBalance.grid, solidOnGlacier.grid, liquidOnGlacier.grid,
                        totalOnGlacier.grid, snowMeltOnGlacier.grid}) {
    add(grid);
  }
  if (energy) {
    add(surftempOnGlacier.grid);
    add(snowtempOnGlacier.grid);
  }
  add(evaporationOnGlacier.grid);
  CopyFromMasterCells(masterResponseUnits, responseUnits, grids, {firnStack}, firn_levels);
}

void schneemodellklasse::FillSlideGrids(snow_step::SlideGrids& grids) {
  const bool onGlacier = totalOnGlacier.grid != nullptr;
  grids.nrows = nrows;
  grids.ncols = ncols;
  grids.nodata = nodata;
  grids.minSlideSlope = minSlideSlope;
  grids.slideMassFrac = slideMassFrac;
  grids.zone = zoneGrid;
  grids.slope = slopeGrid;
  for (int32_t k = 1; k <= 4; ++k) grids.share[k] = slideFractionGrids[k];
  grids.maxDeposition = maxDeposition.grid;
  grids.orderRow = elevationOrderRow.grid;
  grids.orderCol = elevationOrderCol.grid;
  grids.total = totalStorage.grid;
  grids.liquid = liquidStorage.grid;
  grids.solid = solidStorage.grid;
  if (onGlacier) {
    grids.glacier = glacierGrid;
    grids.glacierTotal = totalOnGlacier.grid;
    grids.glacierLiquid = liquidOnGlacier.grid;
    grids.glacierSolid = solidOnGlacier.grid;
  }
  grids.inputMass = inputMass.grid;
  grids.mobileMass = mobileMass.grid;
  grids.deposition = deposition.grid;
  grids.loadCount = static_cast<int32_t>(slideMobileLoads.size());
  grids.mobileLoad = slideMobileLoads.data();
  grids.arrivedLoad = slideArrivedLoads.data();
}

void schneemodellklasse::ReleaseSlidingTracers() {
  if (slideMobileLoads.empty()) {
    for (int32_t k = 1; k <= tracerCount; ++k) {
      slideMobileLoads.push_back(matrix(1, nrows, 1, ncols, nrows));
      slideArrivedLoads.push_back(matrix(1, nrows, 1, ncols, nrows));
    }
  }
  for (double** load : slideArrivedLoads) {
    for (int32_t r = 1; r <= nrows; ++r) std::fill(load[r] + 1, load[r] + ncols + 1, 0.0);
  }
  snow_step::SlideGrids grids;
  FillSlideGrids(grids);
  const bool onGlacier = grids.glacier != nullptr && grids.glacierTotal != nullptr;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const snow_step::SlideShare share = snow_step::SlideShares(grids, r, c);
      const double g = onGlacier ? snow_step::GlacierFraction(glacierGrid[r][c]) : 0;
      // The water of the glacier part that holds its tracers, and the share of it that slides.
      const double glacierWater = glacierTracers.empty() || !onGlacier ? 0 : GlacierPartWater(r, c);
      const double glacierSliding = onGlacier ? share.glacier * totalOnGlacier.grid[r][c] : 0;
      for (int32_t k = 1; k <= tracerCount; ++k) {
        const bool evaporating = tracerTable[k].evaporating != 0;
        double& cover = tracerGrids[k].storageGrid[r][c];
        double load = 0;
        if (share.cover > 0) {
          load = evaporating ? cover * totalStorage.grid[r][c] * share.cover * (1 - g) : cover * share.cover * (1 - g);
          if (!evaporating) cover -= cover * share.cover;
        }
        if (glacierSliding > 0 && glacierWater > 0) {
          double& held = glacierTracers[static_cast<size_t>(k)].held[r][c];
          if (evaporating) {
            load += held * glacierSliding * g;
          } else {
            const double leaving = held * std::min(1.0, glacierSliding / glacierWater);
            load += leaving;
            held -= leaving;
          }
        }
        slideMobileLoads[static_cast<size_t>(k - 1)][r][c] = load;
      }
    }
  });
}

void schneemodellklasse::MergeArrivedTracers() {
  const bool onGlacier = glacierGrid != nullptr && totalOnGlacier.grid != nullptr;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      // The water that arrived, mm over the cell: the cover takes it over its part, the glacier
      // part over its own.
      const double A = deposition.grid[r][c] + mobileMass.grid[r][c];
      const double g = onGlacier ? snow_step::GlacierFraction(glacierGrid[r][c]) : 0;
      const bool glacierTakes = g > 0 && !glacierTracers.empty();
      const double glacierWater = glacierTakes ? GlacierPartWater(r, c) : 0;
      for (int32_t k = 1; k <= tracerCount; ++k) {
        const double load = slideArrivedLoads[static_cast<size_t>(k - 1)][r][c];
        if (load == 0) continue;
        double& cover = tracerGrids[k].storageGrid[r][c];
        double* held = glacierTakes ? &glacierTracers[static_cast<size_t>(k)].held[r][c] : nullptr;
        if (tracerTable[k].evaporating == 0) {
          if (g < 1) cover += load;
          if (held != nullptr) *held += load * g;
          continue;
        }
        if (!(A > 0)) continue;
        const double arriving = load / A;
        const auto mix = [&](double& concentration, double after) {
          if (after > 0) concentration = (concentration * std::max(0.0, after - A) + arriving * A) / after;
        };
        if (g < 1) mix(cover, totalStorage.grid[r][c]);
        if (held != nullptr) mix(*held, glacierWater);
      }
    }
  });
}

void schneemodellklasse::SlideSnow() {
  const bool onGlacier = totalOnGlacier.grid != nullptr;
  const bool tracers = tracerCount > 0;
  snow_step::SlideGrids grids;
  if (tracers) {
    // Every process takes its cells' sliding loads out of their stores before the slides move them.
    ReleaseSlidingTracers();
    for (double** load : slideMobileLoads) MPIGatherGrid(totalStorage.index, load);
  }
  for (ModuleGrid* grid : {&totalStorage, &liquidStorage, &solidStorage}) MPIGatherGrid(grid->index);
  if (onGlacier) {
    for (ModuleGrid* grid : {&totalOnGlacier, &liquidOnGlacier, &solidOnGlacier}) MPIGatherGrid(grid->index);
  }
  if (rank == 0) {
    FillSlideGrids(grids);
    snow_step::Redistribute(grids);
  }
  for (ModuleGrid* grid : {&totalStorage, &liquidStorage, &solidStorage}) MPIScatterGrid(grid->index);
  if (onGlacier) {
    for (ModuleGrid* grid : {&totalOnGlacier, &liquidOnGlacier, &solidOnGlacier}) MPIScatterGrid(grid->index);
  }
  for (ModuleGrid* grid : {&inputMass, &mobileMass, &deposition}) MPIScatterGrid(grid->index);
  if (tracers) {
    for (double** load : slideArrivedLoads) MPIScatterGrid(totalStorage.index, load);
    MergeArrivedTracers();
  }
  if (!soilSnowLayersActive) return;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const double d = solidStorage.grid[r][c] - snowLayerSolid[r][c][0];
      if (!(std::abs(d) > snow_step::kLayerFollowThreshold)) continue;
      AddToSnowLayers(r, c, false, 1, d, LayerFollowTemperature(r, c));
    }
  });
}

void schneemodellklasse::CellStatistics() {
  const bool glaciers = glacierGrid != nullptr && !glacierSubbasins.empty();
  if (glaciers) glacierMeltSums.Begin(subbasinCount + 1, kGlacierSums);
  if (glaciers && !glacierStorageLoads.empty()) glacierTracerSums.Begin((subbasinCount + 1) * tracerCount, 3);
  zonalstatistic* const tables[] = {StatisticOf(kStorageStatistic),    StatisticOf(kOutflowStatistic),
                                    StatisticOf(kMeltStatistic),       StatisticOf(kSnowDaysStatistic),
                                    StatisticOf(kSnowAgeStatistic),    StatisticOf(kSnowStatistic),
                                    StatisticOf(kRainStatistic),       StatisticOf(kAlbedoStatistic),
                                    StatisticOf(kSnowTempStatistic),   StatisticOf(kSurfTempStatistic),
                                    StatisticOf(kInputMassStatistic),  StatisticOf(kMobileMassStatistic),
                                    StatisticOf(kDepositionStatistic)};
  constexpr size_t kTables = sizeof tables / sizeof tables[0];
  // The grids of the tables' values: the first table takes the cell's own snow instead; a missing grid
  // gives 0.
  double** const grids[kTables] = {nullptr,          coverOutflow.grid,       coverMelt.grid,  snowDays.grid,
                                   snowAge.grid,     snowFraction.grid,       rainFraction.grid, albedoGrid,
                                   snowTemperature.grid, surfaceTemperature.grid, inputMass.grid, mobileMass.grid,
                                   deposition.grid};
  // The tables that are on, in their order: the cells go through these alone (a table that is off
  // adds nothing).
  size_t active[kTables] = {};
  size_t activeCount = 0;
  for (size_t t = 0; t < kTables; ++t) {
    if (tables[t] != nullptr && tables[t]->IsOn()) active[activeCount++] = t;
  }
  // The snow outside the glaciers, the three melts per subbasin and the thaw depth.
  zonalstatistic* const withoutGlaciers = StatisticOf(kWithoutGlaciersStatistic);
  zonalstatistic* const melts[3] = {StatisticOf(kFirnAreaStatistic), StatisticOf(kIceAreaStatistic),
                                    StatisticOf(kSnowOnIceStatistic)};
  zonalstatistic* const thaw = StatisticOf(kThawStatistic);
  // The firn and the mass balance of the dynamic glaciers, per subbasin and per glacier part.
  zonalstatistic* const dynamics[3] = {StatisticOf(kFirnStatistic), StatisticOf(kMassBalanceStatistic),
                                       StatisticOf(kMassBalanceGlacierStatistic)};
  const bool dynamic = firnStack != nullptr && massBalance.grid != nullptr;
  tracerStatistics_.clear();
  for (int32_t k = 1; k <= tracerCount; ++k) tracerStatistics_.push_back(tracerGrids[k].statistic);
  tracerRowCells_.Begin(tracerStatistics_, firstRow, lastRow);
  dynamic_glacier::MassBalanceTerms terms;
  terms.slides = deposition.grid != nullptr;
  terms.evaporation = evaporationOnGlacier.grid != nullptr;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // The row of each table that is on: its cells and its values.
    struct RowTable {
      zonalstatistic::RowCells cells;
      const double* values;
      bool ownSnow;
      bool sharedWeights;  // the weights of the first table's row: its cell factor serves
      // A table of the cells and weights of the first one (the leader) adds its values alone and takes
      // the leader's weight sums and weighted counts after each chunk (RowCells::FollowChunk), up to a
      // chunk with a cell that one of the two adds and the other does not.
      bool follower;
    };
    RowTable rowTables[kTables];
    for (size_t at = 0; at < activeCount; ++at) {
      const size_t t = active[at];
      rowTables[at] =
          RowTable{tables[t]->CellsOfRow(r), grids[t] != nullptr ? grids[t][r] : nullptr, t == 0, false, false};
      rowTables[at].sharedWeights = rowTables[at].cells.SameWeights(rowTables[0].cells);
      rowTables[at].follower = at > 0 && rowTables[at].cells.CanFollow(rowTables[0].cells);
    }
    zonalstatistic::RowCells withoutGlacierCells;
    zonalstatistic::RowCells meltCells[3];
    zonalstatistic::RowCells thawCells;
    if (withoutGlaciers != nullptr) withoutGlacierCells = withoutGlaciers->CellsOfRow(r);
    for (size_t t = 0; t < 3; ++t) {
      if (melts[t] != nullptr) meltCells[t] = melts[t]->CellsOfRow(r);
    }
    if (thaw != nullptr) thawCells = thaw->CellsOfRow(r);
    zonalstatistic::RowCells dynamicCells[3];
    for (size_t t = 0; t < 3; ++t) {
      if (dynamics[t] != nullptr) dynamicCells[t] = dynamics[t]->CellsOfRow(r);
    }
    zonalstatistic::RowCells* const tracerCells = tracerRowCells_.Of(r);
    // The three melts and the firn and mass balance per subbasin add a cell with the same weights: its
    // glacier share g with its value and 1 - g with 0, or 1 with 0 without a glacier share. The first
    // of them that is on leads; those of its cells and weights follow it through the chunks
    // (RowCells::FollowChunk) and add their values alone, which outside the glaciers are zeros.
    constexpr int32_t kSubbasinTables = 5;
    zonalstatistic::RowCells* const subbasinCells[kSubbasinTables] = {
        &meltCells[0], &meltCells[1], &meltCells[2], &dynamicCells[0], &dynamicCells[1]};
    const int32_t subbasinTables = dynamic ? kSubbasinTables : 3;
    int32_t subbasinLeader = -1;
    bool subbasinFollows[kSubbasinTables] = {};
    for (int32_t t = 0; t < subbasinTables; ++t) {
      if (!subbasinCells[t]->IsOn()) continue;
      if (subbasinLeader < 0) {
        subbasinLeader = t;
      } else {
        subbasinFollows[t] = subbasinCells[t]->CanFollow(*subbasinCells[subbasinLeader]);
      }
    }
    RowOrderedSums::Row meltSums = glaciers ? glacierMeltSums.RowOf(r) : RowOrderedSums::Row::Inactive();
    dynamic_glacier::MassBalanceTerms cellTerms = terms;
    const row_extent_entry extent = rowExtents[r];
    // The row goes in chunks of columns: each cell's zone, snow and weight are noted, and the tables
    // take the noted cells one table after the other, each with its row in registers. Every table
    // sums its own cells, in the order of their columns as before.
    constexpr int32_t kChunk = 64;
    int32_t chunkCols[kChunk];
    int32_t chunkZones[kChunk];
    double chunkSnow[kChunk];
    double chunkFactors[kChunk];
    // The chunk's cells of a subbasin: column, position, glacier share (0 without one) and, for a share
    // above 0, the value of each subbasin table.
    int32_t subbasinCols[kChunk];
    int32_t subbasinPositions[kChunk];
    double subbasinShares[kChunk];
    double subbasinValues[kSubbasinTables][kChunk];
    for (int32_t from = extent.firstCol; from <= extent.lastCol; from += kChunk) {
      const int32_t to = std::min(extent.lastCol, from + kChunk - 1);
      int32_t noted = 0;
      int32_t subbasinNoted = 0;
      for (int32_t c = from; c <= to; ++c) {
        if (!OwnValidCell(r, c)) continue;
        const int32_t zone = zoneLookup[static_cast<int32_t>(zoneGrid[r][c])];
        const double own = solidStorage.grid[r][c] + liquidStorage.grid[r][c];
        // Noted for the tables: the cell, its zone, its snow and its weight (found once for the tables of
        // the same weights).
        chunkCols[noted] = c;
        chunkZones[noted] = zone;
        chunkSnow[noted] = own;
        chunkFactors[noted] = activeCount > 0 ? rowTables[0].cells.CellFactor(c) : 1.0;
        ++noted;
        const double g = glacierGrid != nullptr ? snow_step::GlacierFraction(glacierGrid[r][c]) : 0;
        if (glacierGrid != nullptr) {
          withoutGlacierCells.Add(c, zone, own, 1 - g);
          withoutGlacierCells.Add(c, zone, 0, g);
        }
        if (thawDepthGrid != nullptr && snowFreeDaysGrid != nullptr)
          thawCells.Add(c, zone, thawDepthGrid[r][c], 1);
        if (g <= 0) {
          for (int32_t k = 1; k <= tracerCount; ++k) {
            zonalstatistic* statistic = tracerGrids[k].statistic;
            if (statistic == nullptr) continue;
            const double concentration = tracerGrids[k].storageGrid[r][c];
            zonalstatistic::RowCells& cells = tracerCells[k - 1];
            if (tracerTable[k].evaporating != 0) {
              cells.Add(c, zone, concentration, own);
            } else {
              cells.Add(c, zone, concentration, 1);
            }
          }
        }
        // The mass balance of the step, before the statistics that take it.
        if (dynamic && g > 0) {
          cellTerms.snowfall = snowFraction.grid[r][c];
          cellTerms.rainfall = rainFraction.grid[r][c];
          cellTerms.glacierSnowOutflow = snowMeltOnGlacier.grid[r][c];
          cellTerms.firnMelt = meltFromFirnGrid[r][c];
          cellTerms.iceMelt = meltFromIceGrid[r][c];
          if (cellTerms.slides) {
            cellTerms.mobileMass = mobileMass.grid[r][c];
            cellTerms.deposition = deposition.grid[r][c];
            cellTerms.inputMass = inputMass.grid[r][c];
          }
          if (cellTerms.evaporation) cellTerms.glacierEvaporation = evaporationOnGlacier.grid[r][c];
          massBalance.grid[r][c] += dynamic_glacier::MassBalanceIncrement(cellTerms);
        }
        if (!glaciers) continue;
        const double code = subbasinGrid[r][c];
        if (code == nodata || code < 0 || code > highestSubbasinCode) continue;
        const int32_t position = subbasinLookup[static_cast<int32_t>(code)];
        double weight = 1;
        if (cellWeightGrid != nullptr && cellWeightGrid[r][c] > zonalstatistic::kMissingValue) {
          weight = cellWeightGrid[r][c];
        }
        double sums[kGlacierSums] = {0, 0, 0, 1, weight};
        if (g > 0) {
          const double firnMelt = meltFromFirnGrid != nullptr ? meltFromFirnGrid[r][c] : 0;
          const double iceMelt = meltFromIceGrid != nullptr ? meltFromIceGrid[r][c] : 0;
          double values[3] = {};
          if (firnStack != nullptr) {
            // The snow's outflow on a dynamic glacier part seeps through its firn where it has any.
            const double snowMelt = snowMeltOnGlacierGrid != nullptr ? snowMeltOnGlacierGrid[r][c] : 0;
            const double firn = firnStack[r][c][0] > 0 ? 1 : 0;
            values[0] = snowMelt * firn + firnMelt;
            values[1] = iceMelt;
            values[2] = (1 - firn) * snowMelt;
          } else {
            // A glacier of fixed extent takes the outflow of the cell's snow cover, which lies on it.
            const glacier_melt::StorageInflows in = glacier_melt::FixedGlacierInflows(
                glacierGrid[r][c], coverOutflow.grid[r][c], iceMelt, firnMelt);
            values[0] = in.firn;
            values[1] = in.ice;
            values[2] = in.snow;
          }
          for (size_t t = 0; t < 3; ++t) subbasinValues[t][subbasinNoted] = values[t];
          sums[kIceValue] = g * weight * values[1];
          sums[kFirnValue] = g * weight * values[0];
          sums[kSnowOnIceValue] = g * weight * values[2];
          if (!glacierTracers.empty()) AddGlacierTracerSums(r, c, position, weight);
          if (firnStack == nullptr && !glacierStorageLoads.empty()) {
            AddFixedGlacierTracerSums(r, c, position, g, weight);
          }
          if (dynamic) {
            subbasinValues[3][subbasinNoted] = firnStack[r][c][0];
            subbasinValues[4][subbasinNoted] = massBalance.grid[r][c];
            dynamicCells[2].Add(c, position, massBalance.grid[r][c], g);
          }
        }
        subbasinCols[subbasinNoted] = c;
        subbasinPositions[subbasinNoted] = position;
        subbasinShares[subbasinNoted] = g > 0 ? g : 0;
        ++subbasinNoted;
        meltSums.Add(position, sums);
      }
      if (subbasinNoted > 0 && subbasinLeader >= 0) {
        const zonalstatistic::RowCells& lead = *subbasinCells[subbasinLeader];
        double factors[kChunk];
        for (int32_t i = 0; i < subbasinNoted; ++i) factors[i] = lead.CellFactor(subbasinCols[i]);
        bool leadAdded[kChunk];  // the leader added the value of the cell's glacier share, or the cell
        for (int32_t t = subbasinLeader; t < subbasinTables; ++t) {
          zonalstatistic::RowCells& cells = *subbasinCells[t];
          if (!cells.IsOn()) continue;
          const double* const values = subbasinValues[t];
          const bool shared = cells.SameWeights(lead);
          // Adds cell i as RowCells::Add added it: true where the part of its value went in.
          const auto addCell = [&](auto& run, int32_t i) {
            const int32_t position = subbasinPositions[i];
            const double f = shared ? factors[i] : cells.CellFactor(subbasinCols[i]);
            const double g = subbasinShares[i];
            if (g > 0) {
              const bool added = run.AddWeighed(position, values[i], g, f);
              run.AddWeighed(position, 0, 1 - g, f);
              return added;
            }
            return run.AddWeighed(position, 0, 1, f);
          };
          if (subbasinFollows[t]) {
            subbasinFollows[t] = cells.FollowChunk(lead, leadAdded, subbasinNoted, addCell);
            continue;
          }
          zonalstatistic::RowCells::WeighedRun run(cells);
          if (t == subbasinLeader) {
            for (int32_t i = 0; i < subbasinNoted; ++i) leadAdded[i] = addCell(run, i);
          } else {
            for (int32_t i = 0; i < subbasinNoted; ++i) addCell(run, i);
          }
        }
      }
      bool leaderAdded[kChunk];  // the first table added the cell
      for (size_t at = 0; at < activeCount; ++at) {
        RowTable& table = rowTables[at];
        // The cells' weights: those of the first table, or the table's own.
        const double* factors = chunkFactors;
        double ownFactors[kChunk];
        if (!table.sharedWeights) {
          for (int32_t i = 0; i < noted; ++i) ownFactors[i] = table.cells.CellFactor(chunkCols[i]);
          factors = ownFactors;
        }
        const double* const values = table.values;
        // The cell's own snow, a grid's value or 0 where the grid is missing.
        const auto add = [&](auto value) {
          const auto addCell = [&](auto& run, int32_t i) {
            return run.AddWeighed(chunkZones[i], value(i, chunkCols[i]), 1, factors[i]);
          };
          if (table.follower) {
            table.follower = table.cells.FollowChunk(rowTables[0].cells, leaderAdded, noted, addCell);
            return;
          }
          zonalstatistic::RowCells::WeighedRun run(table.cells);
          if (at == 0) {
            for (int32_t i = 0; i < noted; ++i) leaderAdded[i] = addCell(run, i);
          } else {
            for (int32_t i = 0; i < noted; ++i) addCell(run, i);
          }
        };
        if (table.ownSnow) {
          add([&](int32_t i, int32_t) { return chunkSnow[i]; });
        } else if (values != nullptr) {
          add([&](int32_t, int32_t c) { return values[c]; });
        } else {
          add([](int32_t, int32_t) { return 0.0; });
        }
      }
    }
  });
}

void schneemodellklasse::GlacierStorages() {
  if (glacierSubbasins.empty()) return;
  const size_t n = static_cast<size_t>(subbasinCount) + 1;
  std::vector<double> totals(n * kGlacierSums, 0.0);
  glacierMeltSums.Total(totals.data(), true);
  // The loads the glacier parts gave off, per subbasin position, tracer and storage.
  const size_t loadCount =
      glacierStorageLoads.empty() ? 0 : static_cast<size_t>(tracerCount) * kGlacierStorageCount;
  std::vector<double> loads(n * loadCount, 0.0);
  std::vector<double> meanLoads(loadCount, 0.0);
  if (loadCount > 0) glacierTracerSums.Total(loads.data(), true);
  if (rank != 0 || Qice_slr == nullptr || Qfirn_slr == nullptr || Qsnow_slr == nullptr) return;
  meanIceMelt.assign(n, 0.0);
  meanFirnMelt.assign(n, 0.0);
  meanSnowMeltOnIce.assign(n, 0.0);
  const double h = interval / 60;
  // The records of the total are set here from the melt sums of the step (and not from the melt
  // statistics, which may be switched off or sum over several steps).
  zonalstatistic* const totalStatistic = StatisticOf(kGlacierTotalStatistic);
  zonalstatistic* const storeStatistic = StatisticOf(kGlacierStoreStatistic);
  for (int32_t i = 1; i <= subbasinCount; ++i) {
    const glacier_subbasin_entry& entry = glacierSubbasins[static_cast<size_t>(i)];
    const double* sum = totals.data() + static_cast<size_t>(i) * kGlacierSums;
    const double weighted = sum[kWeightedCount];
    zone_table_entry* record = totalStatistic != nullptr ? &totalStatistic->zones[i] : nullptr;
    zone_table_entry* store = storeStatistic != nullptr ? &storeStatistic->zones[i] : nullptr;
    for (zone_table_entry* set : {record, store}) {
      if (set == nullptr) continue;
      set->valueSum = 0;
      set->weightSum = sum[kWeightSum];
      set->weightedCount = weighted;
    }
    if (entry.glacierized == 0) continue;
    const auto mean = [&](GlacierSum quantity) { return weighted != 0 ? sum[quantity] / weighted : 0.0; };
    meanIceMelt[static_cast<size_t>(i)] = mean(kIceValue);
    meanFirnMelt[static_cast<size_t>(i)] = mean(kFirnValue);
    meanSnowMeltOnIce[static_cast<size_t>(i)] = mean(kSnowOnIceValue);
    const double fractions = entry.glacier_fraction_sum + entry.free_fraction_sum;
    const double a = fractions != 0 ? entry.glacier_fraction_sum / fractions : 0;
    Qice_slr[i] = snow_step::GlacierStorageStep(Qice_slr[i], meanIceMelt[static_cast<size_t>(i)], a, h, kice_els);
    Qfirn_slr[i] =
        snow_step::GlacierStorageStep(Qfirn_slr[i], meanFirnMelt[static_cast<size_t>(i)], a, h, kfirn_els);
    Qsnow_slr[i] =
        snow_step::GlacierStorageStep(Qsnow_slr[i], meanSnowMeltOnIce[static_cast<size_t>(i)], a, h, ksnow_els);
    const double runoff = (Qice_slr[i] + Qfirn_slr[i] + Qsnow_slr[i]) * a * sum[kWeightSum];
    if (record != nullptr) record->valueSum = runoff;
    // Each storage releases its content's share 1 - exp(-h / k) in a step.
    if (store != nullptr) {
      store->valueSum = a * sum[kWeightSum] *
                        (snow_step::GlacierStorageContent(Qice_slr[i], h, kice_els) +
                         snow_step::GlacierStorageContent(Qfirn_slr[i], h, kfirn_els) +
                         snow_step::GlacierStorageContent(Qsnow_slr[i], h, ksnow_els));
    }
    if (Qg != nullptr) Qg[0][i] = weighted != 0 ? runoff / weighted : 0;
    if (loadCount > 0) {
      for (size_t q = 0; q < loadCount; ++q) {
        meanLoads[q] = weighted != 0 ? loads[static_cast<size_t>(i) * loadCount + q] / weighted : 0;
      }
      GlacierStorageTracers(i, meanLoads.data(), a, h, sum[kWeightSum], runoff);
    }
  }
}

void schneemodellklasse::CopyAlbedoAtTheEnd() {
  if (albedoState.grid == nullptr) return;
  if (DateKey(currentYear, currentMonth, currentDay, currentHour, currentMinute) < endKey) return;
  double** state = albedoState.grid;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (OwnValidCell(r, c)) state[r][c] = albedoGrid[r][c];
    }
  });
}

void schneemodellklasse::OutputGrids() {
  CopyAlbedoAtTheEnd();
  OutputGrid(albedoState.index, 1, false);
  if (fractionState.grid != nullptr) {
    CopyGlacierExtentAtTheEnd();
    OutputGrid(fractionState.index, 1, false);
    OutputGrid(codeState.index, 1, false);
  }
  for (ModuleGrid* grid : {&totalStorage, &solidStorage, &liquidStorage, &snowDays, &snowAge, &snowFraction,
                           &rainFraction, &coverOutflow, &coverMelt}) {
    OutputGrid(grid->index, 1, false);
  }
  if (snow_setup::Redistributes(snowMethod)) {
    for (ModuleGrid* grid : {&inputMass, &mobileMass, &deposition}) OutputGrid(grid->index, 1, false);
  }
  if (snow_setup::UsesEnergyBalance(snowMethod)) {
    for (ModuleGrid* grid : {&snowTemperature, &surfaceTemperature}) OutputGrid(grid->index, 1, false);
  }
  if (glacierGrid != nullptr) {
    for (ModuleGrid* grid : {&meltFromFirn, &meltFromIce}) {
      if (grid->grid != nullptr) OutputGrid(grid->index, 1, false);
    }
  }
  if (firnStack == nullptr) return;
  OutputStack(firnWE.index);
  for (ModuleGrid* grid : {&massBalance, &oldMassBalance, &solidOnGlacier, &liquidOnGlacier, &totalOnGlacier,
                           &snowMeltOnGlacier}) {
    OutputGrid(grid->index, 1, false);
  }
  if (snow_setup::UsesEnergyBalance(snowMethod)) {
    for (ModuleGrid* grid : {&surftempOnGlacier, &snowtempOnGlacier}) OutputGrid(grid->index, 1, false);
  }
  OutputGrid(evaporationOnGlacier.index, 1, false);
}
