// Interception: the step's cell loop over the rows of the process (with the snow in the canopy of a
// cell), its statistics and outputs.
#include <algorithm>
#include <type_traits>

#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "landsurface/interzeptionsmodellklasse.h"
#include "tables/landuse_table_entry.h"

namespace ik = interception_kernels;

void interzeptionsmodellklasse::CalcInterception(const ModelDate& when) {
  if (flowControl == 0 || !built) return;
  WriteTimeMessage(when, nullptr, nullptr);
  for (int32_t l = 0; l <= layerCount; ++l) {
    evaporationStats[l].table->BeginZoneStep();
    storageStats[l].table->BeginZoneStep();
    throughfallStats[l].table->BeginZoneStep();
  }
  for (int32_t i = 1; i <= tracerCount; ++i) tracerGrids[i].statistic->BeginZoneStep();
  if (!tracerInflowsBound_) BindTracerInflows();
  if (snowCanopy) {
    PushTemperatureHistory(when.hour, when.day, when.month, when.year);
    for (Statistic& statistic : canopyStats) {
      if (statistic.table) statistic.table->BeginZoneStep();
    }
  }

  // Each row works in its own cells and adds to the statistics through their row sums, so the
  // tables equal those of one thread going through the cells in order.
  rowTables_.clear();
  for (const std::vector<Statistic>* statistics : {&evaporationStats, &storageStats, &throughfallStats}) {
    for (int32_t l = 0; l <= layerCount; ++l) rowTables_.push_back((*statistics)[l].table.get());
  }
  if (snowCanopy) {
    for (const Statistic& statistic : canopyStats) rowTables_.push_back(statistic.table.get());
    rowTables_.resize(3 * static_cast<size_t>(layerCount + 1) + kCanopyGridCount, nullptr);
  }
  rowCells_.Begin(rowTables_, firstRow, lastRow);
  countedCanopyCount_ = 0;
  if (snowCanopy) {
    for (CanopyGrid k : {kLoad, kAge, kAlbedo, kSublimation, kUnloadSolid, kUnloadLiquid, kSubCanopyTemperature,
                         kSubCanopyHumidity, kSubCanopyRadiation, kSubCanopyWind, kEnergyBalance, kCanopyTemperature,
                         kCanopyTemperatureOld, kCanopyTemperatureDifference}) {
      const zonalstatistic* table = canopyStats[k].table.get();
      if (table != nullptr && table->kind > 0) countedCanopyGrids_[countedCanopyCount_++] = k;
    }
  }
  ForEachRow(firstRow, lastRow, [&](int32_t r) { ComputeRow(r); });

  if (snowCanopy) {
    for (CanopyGrid k : {kSubCanopyTemperature, kSubCanopyHumidity, kSubCanopyRadiation, kSubCanopyWind, kAge,
                         kAlbedo, kLoad, kSublimation, kUnloadSolid, kUnloadLiquid, kEnergyBalance,
                         kCanopyTemperature, kCanopyTemperatureOld, kCanopyTemperatureDifference}) {
      if (canopyIndex[k] > 0) OutputGrid(canopyIndex[k], 1, false);
    }
    for (Statistic& statistic : canopyStats) {
      if (statistic.table) statistic.table->EndZoneStep(when, 1);
    }
    if (DateKey(when.year, when.month, when.day, when.hour, when.minute) >= endKey) WriteTemperatureHistory();
  }

  // The cells of the layers' and the tracers' statistics cross to process 0 in one exchange; then
  // each ends its step with its records.
  endingStatistics.clear();
  for (int32_t l = 0; l <= layerCount; ++l) {
    endingStatistics.push_back(evaporationStats[l].table.get());
    endingStatistics.push_back(storageStats[l].table.get());
    endingStatistics.push_back(throughfallStats[l].table.get());
  }
  for (int32_t i = 1; i <= tracerCount; ++i) endingStatistics.push_back(tracerGrids[i].statistic);
  zonalstatistic::StoreCellSumsAcrossProcesses(endingStatistics);
  for (int32_t l = 0; l <= layerCount; ++l) {
    evaporationStats[l].table->EndZoneStepWithRecords(when);
    storageStats[l].table->EndZoneStepWithRecords(when);
    throughfallStats[l].table->EndZoneStepWithRecords(when);
    OutputGrid(throughfallIndex[l], 1, false);
    OutputGrid(evaporationIndex[l], 1, false);
    OutputGrid(storageIndex[l], 1, false);
  }
  for (int32_t i = 1; i <= tracerCount; ++i) {
    tracerGrids[i].statistic->EndZoneStepWithRecords(when);
    OutputGrid(tracerGrids[i].storageIndex, 1, false);
    if (static_cast<size_t>(i) < canopyTracerIndex.size() && canopyTracerIndex[static_cast<size_t>(i)] > 0) {
      OutputGrid(canopyTracerIndex[static_cast<size_t>(i)], 1, false);
    }
  }
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
}

double interzeptionsmodellklasse::Capacity(double position, double leafArea) const {
  double intercepCap = -1;
  if (landuseTable != nullptr && position >= 1 && position <= landuseCount) {
    intercepCap = landuseTable[static_cast<int32_t>(position)].IntercepCap();
  }
  return ik::LayerCapacity(intercepCap, thickness, leafArea);
}

void interzeptionsmodellklasse::BindTracerInflows() {
  tracerInflowsBound_ = true;
  const int32_t snowOutflow = FindGrid("snowcover_outflow", true);
  if (snowOutflow <= 0 || gridList[snowOutflow].grid != inputGrid) return;
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const int32_t index = FindGrid("concflux_tracer_" + std::to_string(i) + "_snow_model", true);
    if (index > 0) tracerGrids[i].inflowGrid = gridList[index].grid;
  }
}

void interzeptionsmodellklasse::CanopyTracers(int32_t r, int32_t c, double p, double* down) {
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const double input = tracerGrids[i].inflowGrid[r][c];
    down[i] = input;
    if (static_cast<size_t>(i) >= canopyTracerLoads.size() ||
        canopyTracerLoads[static_cast<size_t>(i)] == nullptr) {
      continue;
    }
    double& load = canopyTracerLoads[static_cast<size_t>(i)][r][c];
    const double held = load * (tracerTable[i].radioactive == 1 ? tracerGrids[i].decayPerStep : 1.0);
    const double liquid = canopyGrids[kUnloadLiquid][r][c];
    const double solid = canopyGrids[kUnloadSolid][r][c];
    const double snow = std::max(0.0, canopyGrids[kLoad][r][c]);
    const double total = held + (p > 0 ? p * input : 0.0);
    const double leaving = liquid + solid;
    // What the canopy lets down takes its share of the load; all of it when no snow stays.
    const double out = leaving > 0 ? (snow > 0 ? total * leaving / (leaving + snow) : total) : 0.0;
    if (leaving > 0) {
      down[i] = out / leaving;
      load = total - out;
    } else if (snow > 0 || !(total != 0)) {
      load = total;
    } else {
      // Neither snow nor water left: the load stays with the cell's interception storage.
      tracerGrids[i].storageGrid[r][c] += total;
      load = 0;
    }
  }
}

void interzeptionsmodellklasse::CountTracers(int32_t r, int32_t c, int32_t zone, double s) {
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const double concentration = tracerGrids[i].storageGrid[r][c];
    if (tracerTable[i].evaporating == 1) {
      tracerGrids[i].statistic->AddValue(r, c, zone, concentration, s);
    } else {
      tracerGrids[i].statistic->AddValue(r, c, zone, concentration, 1);
    }
  }
}

void interzeptionsmodellklasse::LoadTracers(int32_t r, int32_t c, ik::TracerCell* tracers,
                                            const double* down) const {
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const tracer_entry& tracer = tracerTable[i];
    ik::TracerCell& t = tracers[i - 1];
    t.evaporating = tracer.evaporating == 1;
    t.radioactive = tracer.radioactive == 1;
    t.decayFactor = tracerGrids[i].decayPerStep;
    t.maxConcentration = tracer.max_conc;
    t.input = down[i];
    t.storage = tracerGrids[i].storageGrid[r][c];
  }
}

void interzeptionsmodellklasse::StoreTracers(int32_t r, int32_t c, const ik::TracerCell* tracers) {
  for (int32_t i = 1; i <= tracerCount; ++i) {
    tracerGrids[i].storageGrid[r][c] = tracers[i - 1].storage;
    tracerGrids[i].fluxGrid[r][c] = tracers[i - 1].output;
  }
}

// Inlined into the row loop, its only caller, which keeps the row's pointers at hand.
[[gnu::always_inline]] inline double interzeptionsmodellklasse::CanopyCell(const CanopyRow& row, int32_t r,
                                                                           int32_t c, double f,
                                                                           double leafArea, double roughness,
                                                                           double p) {
  namespace sck = snow_canopy_kernels;
  double* const* g = row.grids;
  const double airTemperature = row.airTemperature[c];
  const double canopyLeafArea = leafArea * leafAreaScaling;
  // A canopy of no leaf area (the scaling factor 0 or below) and a cell with glaciers are open.
  const bool covered =
      f <= 0 && leafArea > minimumLeafArea && roughness > minimumRoughness && canopyLeafArea > 0;
  double liquid = p;
  if (!covered) {
    g[kUnloadLiquid][c] = p;
    g[kSubCanopyTemperature][c] = airTemperature;
    g[kSubCanopyHumidity][c] = row.humidity[c];
    g[kSubCanopyRadiation][c] = row.radiation[c];
    g[kSubCanopyWind][c] = row.wind[c];
    g[kLongwave][c] = 0;
    g[kUnloadSolid][c] = 0;
    g[kAlbedo][c] = 0.2;
    g[kLoad][c] = 0;
    g[kAge][c] = 0;
    g[kSublimation][c] = 0;
    if (canopyEnergyBalance) {
      g[kEnergyBalance][c] = 0;
      g[kCanopyTemperature][c] = g[kCanopyTemperatureOld][c] = airTemperature + 273.15;
      g[kCanopyTemperatureDifference][c] = 0;
    }
  } else {
    sck::SnowCanopyState s;
    s.T_a = airTemperature + 273.16;
    s.T_m = temperatureHistory->CellMean(r, c) + 273.16;
    s.delta = std::min(2.0, std::max(-2.0, (s.T_m - 273.16) / 3));
    s.RH = row.humidity[c] * 100;
    s.P = p;
    const sck::RainSnow split = sck::SplitRainSnow(airTemperature, rainSnowThreshold, transitionHalfWidth, p);
    s.S_f = split.snow;
    s.R_f = split.rain;
    s.K_in = s.K_top = row.radiation[c];
    s.u = row.wind[c];
    s.c = row.cloudiness[c];
    s.dt = 60 * interval;
    s.LAI = canopyLeafArea;
    s.alpha = s.alpha_c = g[kAlbedo][c];
    s.L_0 = g[kLoad][c];
    s.age = g[kAge][c];
    KeptCover& kept = row.covers[c - row.coverFirstColumn];
    if (!(kept.leafArea == canopyLeafArea)) {
      kept.leafArea = canopyLeafArea;
      kept.cover = sck::CoverOf(canopyLeafArea);
    }
    sck::SnowCanopyStep(s, kept.cover);
    if (canopyEnergyBalance) {
      s.alpha_g = row.snowAlbedo[c];
      s.T_g = row.snowSurfaceTemperature[c];
      s.T_c = s.T_a + 0.5;
      const double old = g[kCanopyTemperatureOld][c];
      s.T_c_old = old == 0 ? s.T_a + 0.5 : old;
      sck::CanopyEnergyBalance(s, row.snowTotal[c] > 0);
      g[kEnergyBalance][c] = s.R_ceb;
      g[kCanopyTemperature][c] = g[kCanopyTemperatureOld][c] = s.T_c;
      g[kCanopyTemperatureDifference][c] = s.dT_c;
    }
    g[kUnloadLiquid][c] = s.R_f;
    g[kUnloadSolid][c] = s.S_f;
    g[kSubCanopyTemperature][c] = s.T_a - 273.16;
    g[kSubCanopyHumidity][c] = s.RH / 100;
    g[kSubCanopyRadiation][c] = s.K_in;
    g[kSubCanopyWind][c] = s.u;
    g[kLongwave][c] = s.L_out;
    g[kAlbedo][c] = s.alpha;
    g[kLoad][c] = s.L;
    g[kAge][c] = s.age;
    g[kSublimation][c] = s.Q_s;
    liquid = s.R_f;
  }
  return liquid;
}

void interzeptionsmodellklasse::ComputeRow(int32_t r) {
  const int32_t n = layerCount;
  const int32_t tracerTotal = tracerCount;
  const bool canopy = snowCanopy;
  const double missing = nodata;
  ik::LayerCell* layers = layerCells.data() + static_cast<size_t>(r - firstRow) * static_cast<size_t>(n + 1);
  ik::TracerCell* tracers = tracerTotal > 0 ? tracerCells.data() + static_cast<size_t>(r - firstRow) *
                                                                       static_cast<size_t>(2 * tracerTotal)
                                            : nullptr;
  // The grids' rows, taken once for the row: the cell loop reads and writes the same values in the
  // same order as through the grids.
  const auto rowOf = [r](double** grid) { return grid != nullptr ? grid[r] : nullptr; };
  const auto layerGrid = [&](const std::vector<double**>& grids, int32_t l) {
    return static_cast<size_t>(l) < grids.size() ? rowOf(grids[static_cast<size_t>(l)]) : nullptr;
  };
  LayerRow* rows = layerRows.data() + static_cast<size_t>(r - firstRow) * static_cast<size_t>(n + 1);
  for (int32_t l = 0; l <= n; ++l) {
    LayerRow& row = rows[l];
    row.evaporation = layerGrid(evaporation, l);
    row.throughfall = layerGrid(throughfall, l);
    row.storage = layerGrid(storage, l);
    row.potentialTranspiration = layerGrid(potentialTranspiration, l);
    if (l == 0) continue;
    row.potentialInterception = layerGrid(potentialInterception, l);
    row.landuse = layerGrid(landuseGrids, l);
    row.leafArea = layerGrid(leafAreaGrids, l);
    row.coverage = layerGrid(coverageGrids, l);
    row.roughness = canopy ? layerGrid(roughnessGrids, l) : nullptr;
  }
  double* const evaporation0 = rows[0].evaporation;
  double* const throughfall0 = rows[0].throughfall;
  double* const storage0 = rows[0].storage;
  double* const transpiration0 = rows[0].potentialTranspiration;
  CanopyRow canopyRow;
  if (canopy) {
    canopyRow.covers = keptCovers_.data() + coverRowStart_[static_cast<size_t>(r - firstRow)];
    canopyRow.coverFirstColumn = rowExtents[r].firstCol;
    for (int32_t k = 0; k < kCanopyGridCount; ++k) {
      canopyRow.grids[k] = rowOf(canopyGrids[static_cast<size_t>(k)]);
    }
    canopyRow.airTemperature = rowOf(airTemperatureGrid);
    canopyRow.humidity = rowOf(humidityGrid);
    canopyRow.radiation = rowOf(radiationGrid);
    canopyRow.wind = rowOf(windGrid);
    canopyRow.cloudiness = rowOf(cloudinessGrid);
    canopyRow.snowAlbedo = rowOf(snowAlbedoGrid);
    canopyRow.snowTotal = rowOf(snowTotalGrid);
    canopyRow.snowSurfaceTemperature = rowOf(snowSurfaceTemperatureGrid);
  }
  const double* const zoneRow = zoneGrid[r];
  const double* const regionRow = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
  const double ownRank = rank;
  const int32_t* const lookup = zoneLookup;
  const double* const glacierRow = rowOf(glacierGrid);
  const double* const inputRow = inputGrid[r];
  const double* const unloadSolidRow = canopyRow.grids[kUnloadSolid];

  const row_extent_entry extent = rowExtents[r];
  zonalstatistic::RowCells* evaporationCells = rowCells_.Of(r);
  zonalstatistic::RowCells* storageCells = evaporationCells + n + 1;
  zonalstatistic::RowCells* throughfallCells = storageCells + n + 1;
  zonalstatistic::RowCells* canopyCells = throughfallCells + n + 1;
  // The statistics that are on find a cell's weight once when their rows have the weights of the
  // first of them (those that are off add nothing, whatever the weight).
  const zonalstatistic::RowCells* firstOn = nullptr;
  bool sharedWeights = true;
  for (size_t i = 0; i < rowTables_.size(); ++i) {
    if (rowTables_[i] == nullptr || !rowTables_[i]->IsOn()) continue;
    if (firstOn == nullptr) firstOn = evaporationCells + i;
    sharedWeights = sharedWeights && evaporationCells[i].SameWeights(*firstOn);
  }
  const zonalstatistic::RowCells weights = firstOn != nullptr ? *firstOn : zonalstatistic::RowCells();
  // The layers' statistics add the same shares of a cell: one of the cells and weights of the first
  // that is on (the leader) adds its values alone and takes the leader's weight sums and weighted
  // counts after each chunk (RowCells::FollowChunk), up to a chunk with a cell that one of the two adds
  // and the other does not. Bit i of following: the statistic of rowTables_[i] follows.
  const int32_t layerTables = 3 * (n + 1);
  const zonalstatistic::RowCells* leader = nullptr;
  uint64_t following = 0;
  for (int32_t l = 0; l <= n; ++l) {
    for (const int32_t i : {l, n + 1 + l, 2 * (n + 1) + l}) {
      if (leader == nullptr) {
        if (evaporationCells[i].IsOn()) leader = evaporationCells + i;
      } else if (i < 64 && evaporationCells[i].CanFollow(*leader)) {
        following |= uint64_t{1} << i;
      }
    }
  }
  // The statistics take the row's valid cells in chunks: the columns, zones and glacier shares of the
  // cells are noted, and the chunk goes to the statistics that are on one after the other, each
  // through a run of its zones (its sums in registers while the zone stays). The glacier part of a
  // cell changes its values only after its chunk went to the statistics, and no cell changes
  // another's, so every statistic adds the values, weights and zeros it added cell by cell, in the
  // order of the columns. With tracers, whose statistics a glacier part adds to cell by cell, a cell
  // with a glacier share (or none that is a number) ends its chunk, so that those additions keep
  // their order. A cell without a glacier share adds its value with the weight 1 - 0, which is 1.
  constexpr int32_t kChunk = 64;
  bool leaderAdded[kChunk];  // the leader added the cell's value
  int32_t chunkCols[kChunk];
  int32_t chunkZones[kChunk];
  double chunkShares[kChunk];  // the glacier share within 0..1 (0 without glaciers)
  int32_t noted = 0;
  // The glacier parts of the chunk's cells of a share above 0: their positions in the chunk and input
  // water, and whether the chunk holds a cell with a share other than 0.
  int32_t glacierNoted[kChunk];
  double glacierInput[kChunk];
  int32_t glacierCount = 0;
  bool chunkWithGlacier = false;
  const bool glacierEndsChunk = tracerTotal > 0;
  // Without weight rows every cell's factor is 1.
  const bool unitFactors = sharedWeights && !weights.HasWeights();
  // A cell's glacier part: a cell all glacier keeps nothing, and the glacier part passes its input
  // water p with the input's concentrations.
  const auto glacierPart = [&](int32_t c, int32_t zone, double f, double p) {
    const bool wholeGlacier = f >= 1;
    if (f >= kWholeGlacier) {
      for (int32_t l = 0; l <= n; ++l) {
        rows[l].evaporation[c] = 0;
        rows[l].storage[c] = 0;
      }
      throughfall0[c] = 0;
    }
    const double ownWater = (1 - f) * throughfall0[c];
    for (int32_t i = 1; i <= tracerTotal; ++i) {
      double& flux = tracerGrids[i].fluxGrid[r][c];
      flux = ik::ShareConcentration(wholeGlacier ? 0 : flux, ownWater, tracerGrids[i].inflowGrid[r][c], f * p);
    }
    throughfall0[c] = ownWater + f * p;
    if (tracerTotal > 0) CountTracers(r, c, zone, storage0[c]);
  };
  // withGlacier (std::true_type or std::false_type): the chunk holds a cell with a glacier share;
  // without one every cell takes the plain addition.
  const auto addNoted = [&](auto withGlacier) {
    constexpr bool kGlacier = decltype(withGlacier)::value;
    double factors[kChunk];
    if (sharedWeights && !unitFactors) {
      for (int32_t i = 0; i < noted; ++i) factors[i] = weights.CellFactor(chunkCols[i]);
    }
    // A canopy statistic takes the cell's share outside the glaciers; a layer's the same unless the
    // cell is all glacier, and the glacier share with the value 0. table: the statistic's position in
    // rowTables_ (a canopy statistic's is never a follower's).
    const auto add = [&](zonalstatistic::RowCells& cells, const double* values, bool layer, int32_t table) {
      if (!cells.IsOn()) return;
      const auto addAll = [&](auto factorOf) {
        // Adds cell i through run (all of its sums or a part of them); true where its value went in.
        const auto addCell = [&](auto& run, int32_t i) {
          const int32_t c = chunkCols[i];
          if constexpr (kGlacier) {
            const double f = chunkShares[i];
            if (!(f == 0)) {
              const double factor = factorOf(i);
              const bool added = (!layer || !(f >= 1)) && run.AddWeighed(chunkZones[i], values[c], 1 - f, factor);
              if (layer && f > 0) run.AddWeighed(chunkZones[i], 0, f, factor);
              return added;
            }
          }
          return run.AddWeighed(chunkZones[i], values[c], 1.0, factorOf(i));
        };
        const uint64_t bit = table < 64 ? uint64_t{1} << table : 0;
        if ((following & bit) != 0) {
          if (!cells.FollowChunk(*leader, leaderAdded, noted, addCell)) following &= ~bit;
          return;
        }
        zonalstatistic::RowCells::WeighedRun run(cells);
        if (&cells == leader) {
          for (int32_t i = 0; i < noted; ++i) leaderAdded[i] = addCell(run, i);
          return;
        }
        for (int32_t i = 0; i < noted; ++i) addCell(run, i);
      };
      if (unitFactors) {
        addAll([](int32_t) { return 1.0; });
      } else if (sharedWeights) {
        addAll([&](int32_t i) { return factors[i]; });
      } else {
        addAll([&](int32_t i) { return cells.CellFactor(chunkCols[i]); });
      }
    };
    for (int32_t i = 0; i < countedCanopyCount_; ++i) {
      const CanopyGrid k = countedCanopyGrids_[i];
      add(canopyCells[k], canopyRow.grids[k], false, layerTables + k);
    }
    for (int32_t l = 0; l <= n; ++l) {
      const LayerRow& row = rows[l];
      add(evaporationCells[l], row.evaporation, true, l);
      add(storageCells[l], row.storage, true, n + 1 + l);
      add(throughfallCells[l], row.throughfall, true, 2 * (n + 1) + l);
    }
  };
  // The noted cells go to the statistics; then the glacier parts change their cells.
  const auto endChunk = [&] {
    if (chunkWithGlacier) {
      addNoted(std::true_type{});
    } else {
      addNoted(std::false_type{});
    }
    for (int32_t g = 0; g < glacierCount; ++g) {
      const int32_t i = glacierNoted[g];
      glacierPart(chunkCols[i], chunkZones[i], chunkShares[i], glacierInput[g]);
    }
    noted = 0;
    glacierCount = 0;
    chunkWithGlacier = false;
  };
  for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
    // Not OwnValidCell(r, c):
    if (!(zoneRow[c] != missing && (regionRow == nullptr || regionRow[c] == ownRank))) {
      for (int32_t l = 0; l <= n; ++l) {
        rows[l].evaporation[c] = missing;
        rows[l].throughfall[c] = missing;
      }
      continue;
    }
    const int32_t zone = lookup[static_cast<int32_t>(zoneRow[c])];
    double f = glacierRow != nullptr ? glacierRow[c] : 0;
    if (f < 0) f = 0;
    const bool wholeGlacier = f >= 1;
    if (f > 1) f = 1;
    // Read before anything is written, for the glacier share.
    const double p = inputRow[c];
    // The water that reaches the rain interception: below the snow in the canopy, its liquid part.
    double water = p;
    if (canopy) {
      double leafArea = 0;
      double roughness = 0;
      for (int32_t l = 1; l <= n; ++l) {
        leafArea += rows[l].leafArea[c];
        roughness = std::max(roughness, rows[l].roughness[c]);
      }
      water = CanopyCell(canopyRow, r, c, f, leafArea, roughness, p);
    }
    // The concentrations of what the canopy lets down (the input's without the snow in it).
    double down[10] = {};
    if (tracerTotal > 0) CanopyTracers(r, c, p, down);

    if (!wholeGlacier) {
      for (int32_t l = 1; l <= n; ++l) {
        ik::LayerCell& layer = layers[l];
        const LayerRow& row = rows[l];
        const double position = row.landuse[c];
        layer.present = n == 1 || position > missing;
        if (!layer.present) continue;
        layer.vcf = row.coverage[c];
        layer.capacity = Capacity(position, row.leafArea[c]);
        layer.potentialInterception = row.potentialInterception[c];
        layer.storage = row.storage[c];
        layer.potentialTranspiration = row.potentialTranspiration[c];
      }
      if (n > 1) {
        if (tracerTotal > 0) LoadTracers(r, c, tracers, down);
        const ik::ColumnResult total =
            tracerTotal > 0 ? ik::InterceptLayersWithTracers(rule, water, layers, n, tracers,
                                                             tracers + tracerTotal, tracerTotal)
                            : ik::InterceptLayers(rule, water, layers, n);
        for (int32_t l = 1; l <= n; ++l) {
          const ik::LayerCell& layer = layers[l];
          const LayerRow& row = rows[l];
          row.evaporation[c] = layer.evaporation;
          row.throughfall[c] = layer.throughfall;
          row.storage[c] = layer.storage;
          if (layer.present) row.potentialTranspiration[c] = layer.potentialTranspiration;
        }
        evaporation0[c] = total.evaporation;
        throughfall0[c] = total.throughfall;
        storage0[c] = total.storage;
        transpiration0[c] -= total.transpirationReduction;
        if (tracerTotal > 0) {
          StoreTracers(r, c, tracers);
          CountTracers(r, c, zone, total.storage);
        }
      } else {
        ik::LayerCell& layer = layers[1];
        if (tracerTotal > 0) {
          LoadTracers(r, c, tracers, down);
          ik::FillWithTracers(layer, water, tracers, tracerTotal);
          StoreTracers(r, c, tracers);
        } else {
          ik::FillStorage(layer, water);
        }
        ik::EvaporateStorage(rule, layer);
        if (tracerTotal > 0) CountTracers(r, c, zone, layer.storage);
        for (int32_t l = 0; l <= 1; ++l) {
          const LayerRow& row = rows[l];
          row.evaporation[c] = layer.evaporation;
          row.throughfall[c] = layer.throughfall;
          row.storage[c] = layer.storage;
          row.potentialTranspiration[c] = layer.potentialTranspiration;
        }
      }
      // The snow the canopy unloads goes to the snow model with the throughfall: the outflow's
      // concentration is that of both.
      if (tracerTotal > 0) {
        const double unloaded = canopy ? unloadSolidRow[c] : 0.0;
        for (int32_t i = 1; unloaded > 0 && i <= tracerTotal; ++i) {
          if (tracerTable[i].evaporating != 0) continue;
          double& flux = tracerGrids[i].fluxGrid[r][c];
          flux = ik::ShareConcentration(flux, throughfall0[c], down[i], unloaded);
        }
      }
    }
    chunkCols[noted] = c;
    chunkZones[noted] = zone;
    chunkShares[noted] = f;
    if (f > 0) {
      glacierNoted[glacierCount] = noted;
      glacierInput[glacierCount] = p;
      ++glacierCount;
    }
    ++noted;
    if (!(f == 0)) chunkWithGlacier = true;
    if (noted == kChunk || (glacierEndsChunk && !(f == 0))) endChunk();
  }
  if (noted > 0) endChunk();
}
