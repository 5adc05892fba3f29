// Interception: the step's cell loop over the rows of the process (with the snow in the canopy of a
// cell), its statistics and outputs.
#include <algorithm>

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

  for (int32_t l = 0; l <= layerCount; ++l) {
    evaporationStats[l].table->EndZoneStep(when, 1);
    storageStats[l].table->EndZoneStep(when, 1);
    throughfallStats[l].table->EndZoneStep(when, 1);
    OutputGrid(throughfallIndex[l], 1, false);
    OutputGrid(evaporationIndex[l], 1, false);
    OutputGrid(storageIndex[l], 1, false);
  }
  for (int32_t i = 1; i <= tracerCount; ++i) {
    tracerGrids[i].statistic->EndZoneStep(when, 1);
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

double interzeptionsmodellklasse::Capacity(int32_t l, int32_t r, int32_t c) const {
  const double position = landuseGrids[l][r][c];
  double intercepCap = -1;
  if (landuseTable != nullptr && position >= 1 && position <= landuseCount) {
    intercepCap = landuseTable[static_cast<int32_t>(position)].IntercepCap();
  }
  return ik::LayerCapacity(intercepCap, thickness, leafAreaGrids[l][r][c]);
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

void interzeptionsmodellklasse::ComputeRow(int32_t r) {
  const int32_t n = layerCount;
  ik::LayerCell* layers = layerCells.data() + static_cast<size_t>(r - firstRow) * static_cast<size_t>(n + 1);
  ik::TracerCell* tracers =
      tracerCount > 0 ? tracerCells.data() + static_cast<size_t>(r - firstRow) * static_cast<size_t>(2 * tracerCount)
                      : nullptr;
  const row_extent_entry extent = rowExtents[r];
  zonalstatistic::RowCells* evaporationCells = rowCells_.Of(r);
  zonalstatistic::RowCells* storageCells = evaporationCells + n + 1;
  zonalstatistic::RowCells* throughfallCells = storageCells + n + 1;
  zonalstatistic::RowCells* canopyCells = throughfallCells + n + 1;
  for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
    if (!OwnValidCell(r, c)) {
      for (int32_t l = 0; l <= n; ++l) {
        evaporation[l][r][c] = nodata;
        throughfall[l][r][c] = nodata;
      }
      continue;
    }
    const int32_t zone = zoneLookup[static_cast<int32_t>(zoneGrid[r][c])];
    double f = glacierGrid != nullptr ? glacierGrid[r][c] : 0;
    if (f < 0) f = 0;
    const bool wholeGlacier = f >= 1;
    if (f > 1) f = 1;
    // Read before anything is written, for the glacier share.
    const double p = inputGrid[r][c];
    // The water that reaches the rain interception: below the snow in the canopy, its liquid part.
    double water = p;
    if (snowCanopy) {
      double leafArea = 0;
      double roughness = 0;
      for (int32_t l = 1; l <= n; ++l) {
        leafArea += leafAreaGrids[l][r][c];
        roughness = std::max(roughness, roughnessGrids[l][r][c]);
      }
      water = CanopyCell(r, c, zone, f, leafArea, roughness, p, canopyCells);
    }
    // The concentrations of what the canopy lets down (the input's without the snow in it).
    double down[10] = {};
    if (tracerCount > 0) CanopyTracers(r, c, p, down);

    if (!wholeGlacier) {
      for (int32_t l = 1; l <= n; ++l) {
        ik::LayerCell& layer = layers[l];
        layer.present = n == 1 || landuseGrids[l][r][c] > nodata;
        if (!layer.present) continue;
        layer.vcf = coverageGrids[l][r][c];
        layer.capacity = Capacity(l, r, c);
        layer.potentialInterception = potentialInterception[l][r][c];
        layer.storage = storage[l][r][c];
        layer.potentialTranspiration = potentialTranspiration[l][r][c];
      }
      if (n > 1) {
        if (tracerCount > 0) LoadTracers(r, c, tracers, down);
        const ik::ColumnResult total =
            tracerCount > 0 ? ik::InterceptLayersWithTracers(rule, water, layers, n, tracers, tracers + tracerCount,
                                                             tracerCount)
                            : ik::InterceptLayers(rule, water, layers, n);
        for (int32_t l = 1; l <= n; ++l) {
          const ik::LayerCell& layer = layers[l];
          evaporation[l][r][c] = layer.evaporation;
          throughfall[l][r][c] = layer.throughfall;
          storage[l][r][c] = layer.storage;
          if (layer.present) potentialTranspiration[l][r][c] = layer.potentialTranspiration;
        }
        evaporation[0][r][c] = total.evaporation;
        throughfall[0][r][c] = total.throughfall;
        storage[0][r][c] = total.storage;
        potentialTranspiration[0][r][c] -= total.transpirationReduction;
        if (tracerCount > 0) {
          StoreTracers(r, c, tracers);
          CountTracers(r, c, zone, total.storage);
        }
      } else {
        ik::LayerCell& layer = layers[1];
        if (tracerCount > 0) {
          LoadTracers(r, c, tracers, down);
          ik::FillWithTracers(layer, water, tracers, tracerCount);
          StoreTracers(r, c, tracers);
        } else {
          ik::FillStorage(layer, water);
        }
        ik::EvaporateStorage(rule, layer);
        if (tracerCount > 0) CountTracers(r, c, zone, layer.storage);
        for (int32_t l = 0; l <= 1; ++l) {
          evaporation[l][r][c] = layer.evaporation;
          throughfall[l][r][c] = layer.throughfall;
          storage[l][r][c] = layer.storage;
          potentialTranspiration[l][r][c] = layer.potentialTranspiration;
        }
      }
      // The snow the canopy unloads goes to the snow model with the throughfall: the outflow's
      // concentration is that of both.
      const double unloaded = snowCanopy ? canopyGrids[kUnloadSolid][r][c] : 0.0;
      for (int32_t i = 1; unloaded > 0 && i <= tracerCount; ++i) {
        if (tracerTable[i].evaporating != 0) continue;
        double& flux = tracerGrids[i].fluxGrid[r][c];
        flux = ik::ShareConcentration(flux, throughfall[0][r][c], down[i], unloaded);
      }
      const double weight = 1 - f;
      for (int32_t k = 1; k <= n + 1; ++k) {
        const int32_t l = k <= n ? k : 0;
        evaporationCells[l].Add(c, zone, evaporation[l][r][c], weight);
        storageCells[l].Add(c, zone, storage[l][r][c], weight);
        throughfallCells[l].Add(c, zone, throughfall[l][r][c], weight);
      }
    }

    if (f > 0) {
      if (f >= kWholeGlacier) {
        for (int32_t l = 0; l <= n; ++l) {
          evaporation[l][r][c] = 0;
          storage[l][r][c] = 0;
        }
        throughfall[0][r][c] = 0;
      }
      // The glacier part passes its input water with the input's concentrations.
      const double ownWater = (1 - f) * throughfall[0][r][c];
      for (int32_t i = 1; i <= tracerCount; ++i) {
        double& flux = tracerGrids[i].fluxGrid[r][c];
        flux = ik::ShareConcentration(wholeGlacier ? 0 : flux, ownWater, tracerGrids[i].inflowGrid[r][c], f * p);
      }
      throughfall[0][r][c] = ownWater + f * p;
      for (int32_t l = 0; l <= n; ++l) {
        evaporationCells[l].Add(c, zone, 0, f);
        storageCells[l].Add(c, zone, 0, f);
        throughfallCells[l].Add(c, zone, 0, f);
      }
      if (tracerCount > 0) CountTracers(r, c, zone, storage[0][r][c]);
    }
  }
}

double interzeptionsmodellklasse::CanopyCell(int32_t r, int32_t c, int32_t zone, double f, double leafArea,
                                             double roughness, double p, zonalstatistic::RowCells* canopyCells) {
  namespace sck = snow_canopy_kernels;
  double** const* g = canopyGrids.data();
  const double airTemperature = airTemperatureGrid[r][c];
  const double canopyLeafArea = leafArea * leafAreaScaling;
  // A canopy of no leaf area (the scaling factor 0 or below) and a cell with glaciers are open.
  const bool covered =
      f <= 0 && leafArea > minimumLeafArea && roughness > minimumRoughness && canopyLeafArea > 0;
  double liquid = p;
  if (!covered) {
    g[kUnloadLiquid][r][c] = p;
    g[kSubCanopyTemperature][r][c] = airTemperature;
    g[kSubCanopyHumidity][r][c] = humidityGrid[r][c];
    g[kSubCanopyRadiation][r][c] = radiationGrid[r][c];
    g[kSubCanopyWind][r][c] = windGrid[r][c];
    g[kLongwave][r][c] = 0;
    g[kUnloadSolid][r][c] = 0;
    g[kAlbedo][r][c] = 0.2;
    g[kLoad][r][c] = 0;
    g[kAge][r][c] = 0;
    g[kSublimation][r][c] = 0;
    if (canopyEnergyBalance) {
      g[kEnergyBalance][r][c] = 0;
      g[kCanopyTemperature][r][c] = g[kCanopyTemperatureOld][r][c] = airTemperature + 273.15;
      g[kCanopyTemperatureDifference][r][c] = 0;
    }
  } else {
    sck::SnowCanopyState s;
    s.T_a = airTemperature + 273.16;
    s.T_m = temperatureHistory->CellMean(r, c) + 273.16;
    s.delta = std::min(2.0, std::max(-2.0, (s.T_m - 273.16) / 3));
    s.RH = humidityGrid[r][c] * 100;
    s.P = p;
    const sck::RainSnow split = sck::SplitRainSnow(airTemperature, rainSnowThreshold, transitionHalfWidth, p);
    s.S_f = split.snow;
    s.R_f = split.rain;
    s.K_in = s.K_top = radiationGrid[r][c];
    s.u = windGrid[r][c];
    s.c = cloudinessGrid[r][c];
    s.dt = 60 * interval;
    s.LAI = canopyLeafArea;
    s.alpha = s.alpha_c = g[kAlbedo][r][c];
    s.L_0 = g[kLoad][r][c];
    s.age = g[kAge][r][c];
    sck::SnowCanopyStep(s);
    if (canopyEnergyBalance) {
      s.alpha_g = snowAlbedoGrid[r][c];
      s.T_g = snowSurfaceTemperatureGrid[r][c];
      s.T_c = s.T_a + 0.5;
      const double old = g[kCanopyTemperatureOld][r][c];
      s.T_c_old = old == 0 ? s.T_a + 0.5 : old;
      sck::CanopyEnergyBalance(s, snowTotalGrid[r][c] > 0);
      g[kEnergyBalance][r][c] = s.R_ceb;
      g[kCanopyTemperature][r][c] = g[kCanopyTemperatureOld][r][c] = s.T_c;
      g[kCanopyTemperatureDifference][r][c] = s.dT_c;
    }
    g[kUnloadLiquid][r][c] = s.R_f;
    g[kUnloadSolid][r][c] = s.S_f;
    g[kSubCanopyTemperature][r][c] = s.T_a - 273.16;
    g[kSubCanopyHumidity][r][c] = s.RH / 100;
    g[kSubCanopyRadiation][r][c] = s.K_in;
    g[kSubCanopyWind][r][c] = s.u;
    g[kLongwave][r][c] = s.L_out;
    g[kAlbedo][r][c] = s.alpha;
    g[kLoad][r][c] = s.L;
    g[kAge][r][c] = s.age;
    g[kSublimation][r][c] = s.Q_s;
    liquid = s.R_f;
  }
  const double weight = 1 - f;
  for (CanopyGrid k : {kLoad, kAge, kAlbedo, kSublimation, kUnloadSolid, kUnloadLiquid, kSubCanopyTemperature,
                       kSubCanopyHumidity, kSubCanopyRadiation, kSubCanopyWind, kEnergyBalance, kCanopyTemperature,
                       kCanopyTemperatureOld, kCanopyTemperatureDifference}) {
    if (canopyStats[k].table) canopyCells[k].Add(c, zone, g[k][r][c], weight);
  }
  return liquid;
}
