// Evapotranspiration: the lake section, the evaporation of snow and the totals of the real
// evapotranspiration.
#include <algorithm>
#include <cstdio>

#include "common/fatal.h"
#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "landsurface/verdunstungsmodellklasse.h"

namespace {

// Starts with a line break, so that the banner stands on a line of its own after whatever was
// reported before it.
const char* kErrorBanner = "\n=======================================\n!!!! ERROR !!!! \n\n";

// Snow methods whose snow covers the cell so that nothing else evaporates.
bool SnowCoversCell(int32_t snowMethod) {
  return snowMethod == 5 || snowMethod == 6 || snowMethod == 7 || snowMethod == 11;
}

}  // namespace

// Hands back the result of fclose, which is 0 on success. The stream must not be used again in
// either case, so ReadLakeModelSection clears its member pointer before the call.
int32_t verdunstungsmodellklasse::CloseLakeSection(FILE* file) {
  return std::fclose(file);
}

// Takes the values one after the other from a single open file, so the order of the reads is the
// order of the values in the section. The lake grids are set only when the flow control parameter
// is not 0; otherwise this method does not set their pointers, and the cell loop of the potential
// evapotranspiration treats no cell as a lake while they are null.
void verdunstungsmodellklasse::ReadLakeModelSection(const std::string& sectionName) {
  if (flowControl == 0) return;
  if (FindGrid("lake_codes", true) <= 0) {
    Report(diag, "INFO: ", "no LAKE-grid was found in ", name, "\nLake modelling is switched off for ", name,
           ".\n");
    return;
  }
  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  try {
    FindSection(sectionName, true);
    std::string rest;
    ReadValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ", rest);
    // Response units switch the lakes off whatever the section says, and the values after the
    // first are then not read.
    if (responseUnitMode != 0) lakeFlowControl = 0;
    if (lakeFlowControl != 0) {
      ReadValue(controlFile, "%d", &lakeInitializationMethod, "initialization method for ", rest);
      ReadValue(controlFile, "%lf", &lakeAlbedo, "Albedo_OpenWater for ", rest);
      ReadValue(controlFile, "%lf", &lakeZ0, "z0_OpenWater for ", rest);
      // The aerodynamic resistance takes the logarithm of 20 m over the roughness length.
      if (!(lakeZ0 > 0)) {
        // The negated comparison above also catches a value that is not a number, which a test for
        // "at most 0" would let pass.
        throw Fatal(diag, error_code::kControlFileValue, "z0_OpenWater for ", sectionName,
                    " must be above 0 m, read: ", lakeZ0);
      }
      lakeLai = lakeCoverage = lakeCanopyResistance = 0;
      // FindGrid found this grid at the start of the method, so a failure here is not the normal
      // way to learn that it is absent.
      lakeCodeGrid = gridList[RequireGrid("lake_codes")].grid;
      // The grid of the plain name is preferred; the "_top" grid is searched for only when the
      // plain one has no index above 0.
      const int32_t pond = FindGrid("ponding_storage", true);
      const int32_t top = pond > 0 ? pond : FindGrid("ponding_storage_top", true);
      if (top <= 0) {
        throw Fatal(diag, error_code::kInputFileOpen, kErrorBanner,
                    "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
                    "\nboth grids as well as the MAXPOND grid must be present.");
      }
      pondGrid = gridList[top].grid;
      // By now both grid pointers are set, so a throw from here relies on the handler below to
      // clear them again.
      if (lakeInitializationMethod != 1 && lakeInitializationMethod != 2) {
        throw Fatal(diag, error_code::kLakeInitialization, kErrorBanner, " Error in initialization method for ",
                    sectionName, ".\n",
                    "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
                    "In either case, theta_soil will be set to saturated, if the cell is marked as lake and "
                    "POND is > 0.");
      }
    }
  } catch (...) {
    // Takes back a half-read section: the file is closed, and the grids and the flow control are
    // cleared, so that a caller that survives the error is left with the lakes off. The failed
    // open above throws before the try block, so the handler never closes a null file.
    std::fclose(controlFile);
    controlFile = nullptr;
    lakeCodeGrid = pondGrid = nullptr;
    lakeFlowControl = 0;
    throw;
  }
  // The member is cleared before the close, and the close stands outside the try block. A failing
  // close therefore throws without leaving a dangling pointer and without the handler closing the
  // same file twice.
  FILE* file = controlFile;
  controlFile = nullptr;
  if (CloseLakeSection(file) != 0) {
    throw Fatal(diag, error_code::kFileClose, "error closing ", controlFileName,
                "after reading initialization method for ", sectionName);
  }
}

// Must run after the potential evapotranspiration of the step, whose potentials it spends on the
// snow, and before SumRealEvapotranspiration, which adds the snow evaporation to the total. A
// first pass computes the cells and a second one counts them, because response units receive their
// values in between.
void verdunstungsmodellklasse::CalcSnowEvaporation(const ModelDate& when) {
  if (flowControl == 0 || snowStorageGrid == nullptr) return;
  WriteTimeMessage(when, "snow_evaporation", nullptr);
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
  // The search runs only once, on the first call with a snow storage grid, and is not repeated
  // when a grid is absent. The two pointers are set together or not at all, so later code tests
  // one of them to know about both.
  if (firstSnowEvaporation) {
    firstSnowEvaporation = false;
    const int32_t evaporation = FindGrid("SnowEvaporation_onGlacier", true);
    const int32_t storage = FindGrid("SolidSnowStorage_onGlacier", true);
    if (evaporation > 0 && storage > 0 && FindGrid("TotalSnowStorage_onGlacier", true) > 0) {
      glacierSnowEvaporation = gridList[evaporation].grid;
      glacierSnowStorage = gridList[storage].grid;
    }
  }
  snowEvaporationStat.table->BeginZoneStep();
  // With response units only cells with a valid master code are computed in the first pass; the
  // values of the units are copied afterwards.
  const auto counted = [&](int32_t r, int32_t c) {
    return OwnValidCell(r, c) && (responseUnitMode == 0 || masterResponseUnits[r][c] != nodata);
  };
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (counted(r, c)) SnowEvaporationCell(r, c);
    }
  });
  // Second pass: response units take their master's values (a master may lie in any row, or in
  // another process's band), and every cell is counted.
  if (responseUnitMode != 0) {
    // The potentials belong to the copy as well as the snow, since the evaporation of the snow
    // changes both in the master cells. The glacier grids may be null and are then left out.
    std::vector<double**> grids = PotentialGrids();
    for (double** grid : {snowEvaporation, glacierSnowEvaporation, snowStorageGrid, glacierSnowStorage}) {
      if (grid != nullptr) grids.push_back(grid);
    }
    CopyFromMasterCells(masterResponseUnits, responseUnits, grids);
  }
  rowTables_.assign(1, snowEvaporationStat.table.get());
  snowEvaporationCells_.Begin(rowTables_, firstRow, lastRow);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    zonalstatistic::RowCells& cells = *snowEvaporationCells_.Of(r);
    // The rows of the loop, read once: the sums that the cells add to could alias every member.
    const double* const zoneRow = zoneGrid[r];
    const double* const regionRow = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    const double* const evaporationRow = snowEvaporation[r];
    const double* const glacierRow = glacierGrid != nullptr ? glacierGrid[r] : nullptr;
    // Without the glacier's own grid both parts of a cell take the same value, and their weights
    // still add up to 1.
    const double* const glacierEvaporationRow =
        glacierSnowEvaporation != nullptr ? glacierSnowEvaporation[r] : evaporationRow;
    const int32_t* const zones = zoneLookup;
    const double missing = nodata;
    const double ownRank = rank;
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      // OwnValidCell
      if (zoneRow[c] == missing || (regionRow != nullptr && regionRow[c] != ownRank)) continue;
      // The snow outside the glaciers evaporates from the cell's part outside them, the glacier's snow
      // from the glacier's part: the statistic holds both, as the total of the real evapotranspiration
      // does.
      const int32_t zone = zones[static_cast<int32_t>(zoneRow[c])];
      // The fraction is cut to 0 to 1, so neither weight can become negative. With a fraction of
      // 0.25, an evaporation of 2 outside and 1 on the glacier, the two calls add 2 with the
      // weight 0.75 and 1 with 0.25, together 1.75.
      const double onGlacier = glacierRow != nullptr ? std::clamp(glacierRow[c], 0.0, 1.0) : 0.0;
      if (onGlacier < 1) cells.Add(c, zone, evaporationRow[c], 1 - onGlacier);
      if (onGlacier > 0) cells.Add(c, zone, glacierEvaporationRow[c], onGlacier);
    }
  });
  snowEvaporationStat.table->EndZoneStep(when, 1);
  OutputGrid(snowEvaporationIndex, 1, false);
}

// Works on one cell in one of two ways. With a snow method that covers the cell, lying snow sets
// the potentials of the layers and the soil to 0 and nothing is evaporated. With the others, the
// layers from 1 upwards and then the soil draw on the snow in turn, so the order decides whose
// potential is spent first when the snow is scarce.
void verdunstungsmodellklasse::SnowEvaporationCell(int32_t r, int32_t c) {
  double& snow = snowStorageGrid[r][c];
  if (SnowCoversCell(snowMethod)) {
    if (snow > 0) {
      for (int32_t k = 1; k <= layerCount; ++k) {
        if (landuseGrids[k][r][c] != nodata) potentialTranspiration[k][r][c] = 0;
      }
      potentialEvaporation[r][c] = 0;
    }
    // The snow evaporation grid is not written on this path; it keeps the 0 that the cell loop of
    // the potential evapotranspiration put there.
    return;
  }
  const double g = glacierGrid != nullptr ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
  double evaporated = 0;
  // Set to 0 first, because the block for glaciers below writes only cells with a glacier part.
  if (glacierSnowEvaporation != nullptr) glacierSnowEvaporation[r][c] = 0;
  // A cell wholly under a glacier has no part outside it, so its ordinary snow is left alone.
  if (g < 1 && snow > 0) {
    for (int32_t k = 1; k <= layerCount; ++k) {
      if (landuseGrids[k][r][c] != nodata) evaporated += et_kernels::TakeFromSnow(snow, potentialTranspiration[k][r][c]);
    }
    evaporated += et_kernels::TakeFromSnow(snow, potentialEvaporation[r][c]);
  }
  snowEvaporation[r][c] = evaporated;
  if (g > 0 && glacierSnowEvaporation != nullptr) {
    // The glacier's snow evaporates what the potentials left, without lowering them.
    double& glacierSnow = glacierSnowStorage[r][c];
    double onGlacier = 0;
    for (int32_t k = 1; k <= layerCount; ++k) {
      if (landuseGrids[k][r][c] == nodata) continue;
      double potential = potentialTranspiration[k][r][c];
      onGlacier += et_kernels::TakeFromSnow(glacierSnow, potential);
    }
    double potential = potentialEvaporation[r][c];
    onGlacier += et_kernels::TakeFromSnow(glacierSnow, potential);
    glacierSnowEvaporation[r][c] = onGlacier;
  }
}

// Opens the step of the statistics that SumRealEvapotranspiration fills and ends, so the two calls
// belong together in this order.
void verdunstungsmodellklasse::StartRealEvapotranspiration(const ModelDate& when, int32_t) {
  if (flowControl == 0) return;
  WriteTimeMessage(when, "real evapotranspir.", nullptr);
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
  // Unlike the glacier grids, this grid is searched for at each step until it turns up. The flag
  // decides in SumRealCell whether the total is built anew or only increased.
  if (!interceptionEvaporationFound) {
    const int32_t index = FindGrid("interception_evaporation0", true);
    if (index > 0) {
      interceptionEvaporation = gridList[index].grid;
      interceptionEvaporationFound = true;
    }
  }
  for (int32_t l = 0; l <= layerCount; ++l) realTranspirationStats[l].table->BeginZoneStep();
  realEvaporationStat.table->BeginZoneStep();
}

void verdunstungsmodellklasse::RunSubStep(const ModelDate& /*when*/, int32_t) {}

// Forms the cell totals and counts them row by row, then ends the statistics and writes the grids.
// It must run only once per step: without the interception grid the snow evaporation is added onto
// the stored total, and a second run would add it again.
void verdunstungsmodellklasse::SumRealEvapotranspiration(const ModelDate& when, int32_t) {
  if (flowControl == 0) return;
  const size_t rows = static_cast<size_t>(std::max(0, lastRow - firstRow + 1));
  const size_t layers = static_cast<size_t>(std::max(0, layerCount));
  // Sized before the loop, since the rows hold pointers into this buffer and a resize inside the
  // loop could move it. It only grows.
  if (realLayerRows_.size() < rows * layers) realLayerRows_.resize(rows * layers);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    RealRow row = RealRowOf(r);
    NotedCells noted;
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      SumRealCell(c, row, noted);
      // Emptied as soon as it is full, so that the next cell finds room in the arrays of
      // kNotedChunk entries.
      if (noted.count == kNotedChunk) CountRealNoted(row, noted);
    }
    CountRealNoted(row, noted);
  });
  // The cells of the layers' statistics and the total's cross to process 0 in one exchange.
  endingStatistics.clear();
  for (int32_t l = 0; l <= layerCount; ++l) endingStatistics.push_back(realTranspirationStats[l].table.get());
  endingStatistics.push_back(realEvaporationStat.table.get());
  zonalstatistic::EndZoneSteps(endingStatistics, when);
  for (int32_t l = 0; l <= layerCount; ++l) OutputGrid(realTranspirationIndex[l], 1, false);
  OutputGrid(realEvaporationIndex, 1, false);
}

// Gathers the row pointers once, so that the cell code needs no grid lookups. Grids that may be
// absent give null pointers, which SumRealCell and CountRealNoted test.
verdunstungsmodellklasse::RealRow verdunstungsmodellklasse::RealRowOf(int32_t r) {
  const auto cellsOf = [&](const Statistic& statistic) {
    return statistic.table != nullptr ? statistic.table->CellsOfRow(r) : zonalstatistic::RowCells();
  };
  RealRow row;
  row.total = cellsOf(realTranspirationStats[0]);
  row.evaporation = cellsOf(realEvaporationStat);
  row.evaporationFollows = row.evaporation.CanFollow(row.total);
  // Each row owns layerCount neighbouring slots, so rows worked on at the same time do not touch
  // each other's. With 3 layers the row firstRow + 2 starts at slot 6, and layer k lies at k - 1.
  row.layers = realLayerRows_.data() + static_cast<size_t>(r - firstRow) * static_cast<size_t>(layerCount);
  for (int32_t k = 1; k <= layerCount; ++k) {
    RealLayerRow& layer = row.layers[k - 1];
    layer = RealLayerRow{cellsOf(realTranspirationStats[k]), landuseGrids[k][r], realTranspiration[k][r], false};
    layer.follower = layer.cells.CanFollow(row.total);
  }
  row.zones = zoneGrid[r];
  row.glacier = glacierGrid != nullptr ? glacierGrid[r] : nullptr;
  row.snow = snowEvaporation[r];
  row.glacierSnow = glacierSnowEvaporation != nullptr ? glacierSnowEvaporation[r] : nullptr;
  row.interception = interceptionEvaporationFound ? interceptionEvaporation[r] : nullptr;
  row.soil = realEvaporation[r];
  row.transpiration = realTranspiration[0][r];
  return row;
}

// Writes the real total of a cell into layer 0 and notes the cell for counting. With the
// interception grid the total is built from its parts: snow 0.2, interception 0.3, soil 0.5 and
// layers of 1.0 and 0.4 give 2.4. Without it only the snow evaporation is added to what layer 0
// already holds, so 1.9 becomes 2.1.
void verdunstungsmodellklasse::SumRealCell(int32_t c, const RealRow& row, NotedCells& noted) const {
  const double missing = nodata;
  const int32_t layers = layerCount;
  const double onGlacier = row.glacier != nullptr ? std::clamp(row.glacier[c], 0.0, 1.0) : 0.0;
  double layerSum = 0;
  for (int32_t k = 0; k < layers; ++k) {
    const RealLayerRow& layer = row.layers[k];
    // A layer without land use in this cell counts as 0, so its nodata value cannot enter the sum.
    layerSum += layer.landuse[c] != missing ? layer.values[c] : 0;
  }
  double& total = row.transpiration[c];
  if (row.interception != nullptr) {
    total = row.snow[c] + row.interception[c] + row.soil[c] + layerSum;
  } else {
    total += row.snow[c];
  }
  noted.cols[noted.count] = c;
  // The zone code serves as an index, which is why the caller passes over cells without a valid
  // zone first.
  noted.zones[noted.count] = zoneLookup[static_cast<int32_t>(row.zones[c])];
  noted.glacier[noted.count] = onGlacier;
  ++noted.count;
}

// Counts a chunk of noted cells and empties it. The total must come first, because its factors and
// the record of which cells it added are used by the layers and the soil evaporation after it.
void verdunstungsmodellklasse::CountRealNoted(RealRow& row, NotedCells& cells) const {
  const double missing = nodata;
  const int32_t count = cells.count;
  cells.count = 0;
  // The cell's part outside the glaciers with its value, and the glacier part with the value 0; the
  // zeros add nothing where the cell has no glacier (a weight of 0 with finite products leaves every
  // sum as it is), so they are added only on glacier cells.
  // A chunk without glacier cells adds each value with the weight 1 - 0, which is 1. The cells'
  // weight factors are found once for the statistics whose rows have the weights of the total's.
  bool glacierFree = true;
  for (int32_t i = 0; i < count; ++i) glacierFree = glacierFree && cells.glacier[i] == 0;
  const zonalstatistic::RowCells& reference = row.total;
  double factors[kNotedChunk];
  for (int32_t i = 0; i < count; ++i) factors[i] = reference.CellFactor(cells.cols[i]);
  // The total first, the leader of the statistics that follow it: the part outside the glaciers with
  // the cell's total, the glacier part with the glaciers' own snow evaporation (or the cell's), as
  // one value of the whole cell.
  bool totalAdded[kNotedChunk];
  if (row.total.IsOn()) {
    zonalstatistic::RowCells::WeighedRun run(row.total);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t c = cells.cols[i];
      const double onGlacier = cells.glacier[i];
      const double free = 1 - onGlacier;
      // Without the glacier's own grid the snow evaporation of the cell stands in for it. With a
      // glacier part of 0.25, a total of 2 and a glacier value of 1, the cell is added as 0.75 * 2
      // + 0.25 * 1 = 1.75.
      const double glacierValue = row.glacierSnow != nullptr ? row.glacierSnow[c] : row.snow[c];
      totalAdded[i] =
          run.AddWeighed(cells.zones[i], free * row.transpiration[c] + onGlacier * glacierValue, 1.0, factors[i]);
    }
  }
  // Tries the cheapest way first: following the total, then whole cells with the total's factors,
  // and last the two parts of a cell with their own weights.
  const auto add = [&](zonalstatistic::RowCells& statisticCells, bool& follower, auto value) {
    if (!statisticCells.IsOn()) return;
    const bool shared = statisticCells.SameWeights(reference);
    // A cell of a chunk without glaciers, with the total's weights.
    const auto addWhole = [&](auto& run, int32_t i) {
      return run.AddWeighed(cells.zones[i], value(cells.cols[i]), 1.0, factors[i]);
    };
    // The flag belongs to the row, so one chunk with a glacier cell ends the following for the
    // rest of the row. There the total adds a cell once and this statistic may add it twice, so
    // their weights no longer run in step.
    follower = follower && glacierFree;
    if (follower) {
      follower = statisticCells.FollowChunk(reference, totalAdded, count, addWhole);
      return;
    }
    zonalstatistic::RowCells::WeighedRun run(statisticCells);
    if (glacierFree && shared) {
      for (int32_t i = 0; i < count; ++i) addWhole(run, i);
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      const int32_t c = cells.cols[i];
      const double onGlacier = cells.glacier[i];
      const double factor = shared ? factors[i] : statisticCells.CellFactor(c);
      // For a value of 2 and a glacier part of 0.25 this adds 2 with the weight 0.75 and 0 with
      // 0.25: the cell keeps its full weight and contributes 1.5.
      run.AddWeighed(cells.zones[i], value(c), 1 - onGlacier, factor);
      if (onGlacier != 0) run.AddWeighed(cells.zones[i], 0, onGlacier, factor);
    }
  };
  for (int32_t k = 0; k < layerCount; ++k) {
    RealLayerRow& layer = row.layers[k];
    // Nodata cells of a layer are counted with 0 rather than left out, so the layer's mean refers
    // to the same cells as the total's.
    add(layer.cells, layer.follower,
        [&](int32_t c) { return layer.landuse[c] != missing ? layer.values[c] : 0; });
  }
  add(row.evaporation, row.evaporationFollows, [&](int32_t c) { return row.soil[c]; });
}
