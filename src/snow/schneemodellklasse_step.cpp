// Snow model: the step before the soil sub-steps. The values of the day once, then the snow of
// every cell in a row loop, with its tracers, snow days, age, albedo, permafrost and dump files.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/calendar.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_setup_kernels.h"
#include "snow/snow_step_kernels.h"
#include "tables/landuse_table_entry.h"

namespace {

// Longest dump file name.
constexpr int32_t kDumpNameLimit = 256;

}  // namespace

bool schneemodellklasse::ComputedCell(int32_t r, int32_t c) const {
  return OwnValidCell(r, c) && (responseUnitMode == 0 || masterResponseUnits[r][c] != nodata);
}

zonalstatistic* schneemodellklasse::StatisticOf(StatisticKind kind) const {
  if (static_cast<size_t>(kind) >= statistics.size()) return nullptr;
  return statistics[kind].table.get();
}

void schneemodellklasse::SnowTimeStep(const ModelDate& when) {
  WriteTimeMessage(when, nullptr, nullptr);
  if (!Active()) return;
  if (temperatureGrid == nullptr) BindSnowInputGrids();

  const int32_t length = calendar::DaysInMonth(when.month, when.year);
  degreeDayFactor = snow_step::MonthlyValueOfDay(DDFmonth, when.day, when.month, length);
  windMeltConstant = snow_step::MonthlyValueOfDay(WMFconst, when.day, when.month, length);
  windMeltCoefficient = snow_step::MonthlyValueOfDay(WMFwind, when.day, when.month, length);
  seasonalMeltFactor = SeasonalMeltFactor(when.day, when.month);
  seasonalSnowRadiationFactor = SeasonalSnowRadiationFactor(when.day, when.month);
  seasonalIceRadiationFactor = SeasonalIceRadiationFactor(when.day, when.month);
  DaylightFraction();

  for (Statistic& statistic : statistics) {
    if (statistic.table) statistic.table->BeginZoneStep();
  }
  for (int32_t i = 1; i <= tracerCount; ++i) {
    if (tracerGrids[i].statistic != nullptr) tracerGrids[i].statistic->BeginZoneStep();
  }
  cellParameters_ = CellParameters();
  cellStepValues_ = CellStepValues();
  ageRule_ = snow_step::SnowAgeRule{};
  ageRule_.T0R = T0R;
  ageRule_.transzone = transzone;
  ageRule_.stepsPerDay = stepsPerDay;
  permafrostRule_ = snow_step::PermafrostRule{};
  permafrostRule_.maxSnowFreeEquivalent = maxSnowFreeEquivalent;
  permafrostRule_.minSnowAgeRefreeze = minSnowAgeRefreeze;
  permafrostRule_.stepsPerDay = stepsPerDay;
  permafrostRule_.nodata = nodata;
  glacierParameters_ = glacier_melt::GlacierMeltParameters{};
  glacierParameters_.method = glacierMethod;
  glacierParameters_.T0 = T0;
  glacierParameters_.T0R = T0R;
  glacierParameters_.transzone = transzone;
  glacierParameters_.CWH = CWH;
  glacierParameters_.DDFsnow = DDFsnow;
  glacierParameters_.DDFice = DDFice;
  glacierParameters_.DDFfirn = DDFfirn;
  glacierParameters_.MF = MF;
  glacierParameters_.snowRadiationFactor = seasonalSnowRadiationFactor;
  glacierParameters_.iceRadiationFactor = seasonalIceRadiationFactor;
  glacierParameters_.debrisScaling = debrisScaling;
  glacierParameters_.stepsPerDay = stepsPerDay;
  glacierParameters_.nodata = nodata;
  PrepareLanduseAlbedoMemo();
  ForEachRow(firstRow, lastRow, [&](int32_t r) { SnowCellRow(r); });
}

void schneemodellklasse::SnowCellRow(int32_t r) {
  const row_extent_entry extent = rowExtents[r];
  for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
    if (ComputedCell(r, c)) SnowOfCell(r, c);
  }
}

void schneemodellklasse::PrepareLanduseAlbedoMemo() {
  const int32_t dayKey = static_cast<int32_t>((currentYear * 13 + currentMonth) * 32 + currentDay);
  if (landuseTable == memoTable_ && dayKey == landuseAlbedoDay_) return;
  memoTable_ = landuseTable;
  landuseAlbedoDay_ = dayKey;
  useAlbedo_.clear();
  landuseJulianDay_ = -1;
  if (landuseTable == nullptr) return;
  // A date the table does not know is left to the look-ups of the cells, which fail with it as before.
  try {
    landuseJulianDay_ = landuseTable[0].GetJulianDay(currentDay, currentMonth, currentYear);
  } catch (int) {
    landuseJulianDay_ = -1;
    return;
  }
  const int32_t count = landuseTable[0].code();
  useAlbedo_.assign(static_cast<size_t>(std::max(count, 0)) + 1, UseAlbedo{});
  for (int32_t use = 1; use <= count; ++use) {
    const landuse_table_entry& entry = landuseTable[use];
    const int32_t method = entry.GetMethod();
    const int32_t fixpoints = entry.GetFixpointCount();
    if ((method >= 3 && method <= 6) || fixpoints < 1 || entry.GetJulDays() == nullptr ||
        entry.GetValues(landuse_parameter::Albedo) == nullptr ||
        entry.GetValues(landuse_parameter::AltDep) == nullptr)
      continue;
    // Fixpoint days that do not move with the altitude give one albedo for every cell of a finite
    // elevation: (elevation - 400) x 0 adds nothing to a day.
    bool altitudeFree = true;
    for (int32_t i = 1; i <= fixpoints && altitudeFree; ++i) altitudeFree = entry.GetAltDep(i) == 0;
    UseAlbedo& known = useAlbedo_[static_cast<size_t>(use)];
    known.kind = UseAlbedo::kPerCell;
    if (!altitudeFree) continue;
    if (entry.ParameterAtAltitude(landuse_parameter::Albedo, landuseJulianDay_, 400, known.albedo))
      known.kind = UseAlbedo::kOfTheUse;
  }
}

bool schneemodellklasse::LanduseAlbedo(int32_t r, int32_t c, double& albedo) const {
  const double code = landuseGrids[1][r][c];
  if (landuseTable == nullptr || code == nodata || !(code >= 1) || code > landuseTable[0].code()) return false;
  const size_t use = static_cast<size_t>(code);
  const double elevation = elevationGrid[r][c];
  if (use < useAlbedo_.size() && useAlbedo_[use].kind == UseAlbedo::kOfTheUse && std::isfinite(elevation)) {
    albedo = useAlbedo_[use].albedo;
    return true;
  }
  albedo = LanduseAlbedoOfCell(r, c, static_cast<int32_t>(use), elevation);
  return true;
}

double schneemodellklasse::LanduseAlbedoOfCell(int32_t r, int32_t c, int32_t use, double elevation) const {
  const landuse_table_entry& entry = landuseTable[use];
  // The fixpoint days of the cell's elevation on the day found for the step: the value of the
  // look-up by date. A day out of the year is left to that look-up, which reports it.
  double albedo = 0;
  if (static_cast<size_t>(use) < useAlbedo_.size() &&
      useAlbedo_[static_cast<size_t>(use)].kind != UseAlbedo::kLookUp &&
      entry.ParameterAtAltitude(landuse_parameter::Albedo, landuseJulianDay_, elevation, albedo))
    return albedo;
  return entry.GetAlbedo(diag, currentDay, currentMonth, currentYear, 1, r, c, elevation);
}

void schneemodellklasse::SnowOfCell(int32_t r, int32_t c) {
  const double T = temperatureGrid[r][c];
  double& solid = solidStorage.grid[r][c];
  double& liquid = liquidStorage.grid[r][c];
  double& albedo = albedoGrid[r][c];
  // The land-use albedo of a bare cell depends on the cell and the day only: looked up once, it
  // serves both ends of the step. A cell without a known land use keeps its albedo.
  double landuseAlbedo = 0;
  int32_t landuseAlbedoState = 0;  // 0 not looked up, 1 found, -1 no known land use
  const auto bareAlbedo = [&](double current) {
    if (landuseAlbedoState == 0) landuseAlbedoState = LanduseAlbedo(r, c, landuseAlbedo) ? 1 : -1;
    return landuseAlbedoState > 0 ? landuseAlbedo : current;
  };

  if (soilSnowLayersActive) {
    // Level 0 of the liquid water collects what leaves the layers for the soil column, which takes
    // it (and empties it) once per step: water the column left there must not be dropped here.
    const double evaporation = snowEvaporationGrid != nullptr ? snowEvaporationGrid[r][c] : 0;
    if (evaporation > 0) AddToSnowLayers(r, c, false, 1, -evaporation, T);
  }
  coverOutflow.grid[r][c] = 0;
  coverMelt.grid[r][c] = 0;
  if (snowMeltOnGlacierGrid != nullptr) snowMeltOnGlacierGrid[r][c] = 0;
  if (solid + liquid <= snow_step::kBareAlbedoEquivalent) {
    albedo = bareAlbedo(albedo);
  } else {
    albedo = snow_step::SnowAlbedo(ALBsnow_min, ALBsnow_max, snowAge.grid[r][c], T);
  }

  if (glacierGrid != nullptr) {
    if (meltFromFirnGrid != nullptr) meltFromFirnGrid[r][c] = 0;
    if (meltFromIceGrid != nullptr) meltFromIceGrid[r][c] = 0;
    if (oldGlacierGrid != nullptr) oldGlacierGrid[r][c] = glacierGrid[r][c];
  }

  // A glacier cell melts its snow, then ice or firn; any other cell computes its own snow.
  const double g = glacierGrid != nullptr ? snow_step::GlacierFraction(glacierGrid[r][c]) : 0;
  if (g > 0) {
    // The cell's snow cover outside the glacier part carries its tracers as any cover does; a
    // whole glacier cell has no such part. On a glacier of fixed extent the cover is also the snow
    // on the glacier: it carries them on the whole cell, and its outflow's load leaves for the
    // glacier storages; a whole glacier cell has no soil column, whose snow layers take its water.
    const bool fixedExtent = firnStack == nullptr;
    const bool cover = g < 1 || fixedExtent;
    const bool soilLayers = soilSnowLayersActive && g < 1;
    const double glacierWater = glacierTracers.empty() ? 0 : GlacierPartWater(r, c);
    if (cover) MixTracersIntoCover(r, c, soilLayers);
    if (fixedExtent) {
      GlacierMeltOfCell(r, c, T);
    } else {
      DynamicGlacierCell(r, c, T);
    }
    if (cover) ReleaseTracersOfCover(r, c, soilLayers);
    if (!glacierTracers.empty()) GlacierPartTracers(r, c, g, glacierWater);
  } else {
    if (!glacierTracers.empty()) GlacierLoadToCover(r, c);
    OwnSnowOfCell(r, c, T);
  }
  if (totalOnGlacier.grid != nullptr) {
    totalOnGlacier.grid[r][c] = solidOnGlacier.grid[r][c] + liquidOnGlacier.grid[r][c];
  }

  const double equivalent = solid + liquid;
  snow_step::UpdateSnowDaysAndAge(ageRule_, equivalent, T, inputWaterGrid[r][c], snowDays.grid[r][c],
                                  snowAge.grid[r][c]);
  if (equivalent <= snow_step::kSnowFreeEquivalent) {
    albedo = bareAlbedo(albedo);
  } else {
    albedo = snow_step::SnowAlbedo(ALBsnow_min, ALBsnow_max, snowAge.grid[r][c], T);
  }
  totalStorage.grid[r][c] = equivalent;

  if (snowFreeDaysGrid != nullptr) {
    snow_step::PermafrostStep(permafrostRule_, equivalent, thawCoefficientGrid[r][c], snowFreeDaysGrid[r][c],
                              snowCoverDaysGrid[r][c], thawDepthGrid[r][c], rootDepthGrid[r][c]);
  }
  if (dumpMode && soilSnowLayersActive && snowLayerCount >= 2) DumpTest(r, c);
}

void schneemodellklasse::OwnSnowOfCell(int32_t r, int32_t c, double T) {
  double& solid = solidStorage.grid[r][c];
  double& liquid = liquidStorage.grid[r][c];
  // Without tracers the cover has no load to mix or release.
  const bool tracers = tracerCount > 0;
  if (tracers) MixTracersIntoCover(r, c, soilSnowLayersActive);

  // Snow of the cell: once, or for night and day of a step longer than half a day.
  const double unload = canopyUnloadGrid != nullptr ? canopyUnloadGrid[r][c] : 0;
  const double potential = SnowModelPotential(r, c, T, false, solid, liquid, totalStorage.grid[r][c],
                                              snowTemperature.grid, surfaceTemperature.grid, snowEvaporationGrid,
                                              layerTemperatureMode ? energyBalance.grid : nullptr, unload);

  const double melt =
      snow_step::MeltBookkeeping(solid, liquid, potential, CWH, coverOutflow.grid[r][c], coverMelt.grid[r][c]);
  // A cell without glacier holds no snow on a glacier part.
  if (solidOnGlacier.grid != nullptr) {
    solidOnGlacier.grid[r][c] = 0;
    liquidOnGlacier.grid[r][c] = 0;
    totalOnGlacier.grid[r][c] = 0;
  }
  if (soilSnowLayersActive && melt > 0) {
    AddToSnowLayers(r, c, false, 1, -melt, T);
    snowLayerLiquid[r][c][0] += melt;
  }

  if (tracers) ReleaseTracersOfCover(r, c, soilSnowLayersActive);
}

void schneemodellklasse::DumpTest(int32_t r, int32_t c) {
  const snow_step::LayerDefects defects =
      snow_step::FindLayerDefects(snowLayerSolid[r][c], snowLayerLiquid[r][c], snowLayerCount);
  if (!defects.Any()) return;
  // Events of different threads are handled one at a time; the FATAL entry of -closeAfterDump is
  // written once, and the row loop carries the code out of the threads.
  bool close = false;
#pragma omp critical(snow_dump_event)
  {
    const int64_t M = maxDumpFiles;
    const int64_t before = dumpCount.fetch_add(1);
    if (before < M || M == 0) WriteDumpFile(r, c, defects);
    const int64_t count = before + 1;
    if (closeAfterDump) {
      close = true;
      if (!closing.exchange(true)) {
        Report(diag, "FATAL: ",
               "\n\n -------- Snowm odel: command line option -closeAfterDump active! "
               "---------------------------------------------\n\n",
               " a dumpfile has been written and Kalvo aborts now.\n",
               "-------------------------------------------------------------\n\n");
      }
    } else if (count < M && repairAfterDump) {
      Report(diag, "DEBUG: ", "\n ---- Snow model: command line option -repairAfterDump active! --------\n",
             "nothing to here");
    } else if (count == M) {
      Report(diag, "DEBUG: ",
             "\n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles=", M,
             " active! --------\n", "\n ", M,
             " has now be written. Continuing from now on without writing dump files for this instance and "
             "MPI-rank...");
    }
  }
  if (close) throw error_code::kSnowDumpClose;
}

void schneemodellklasse::WriteDumpFile(int32_t r, int32_t c, const snow_step::LayerDefects& defects) {
  char fileName[kDumpNameLimit];
  if (!snow_step::DumpFileName(fileName, kDumpNameLimit, rank, defects, r, c, currentYear, currentMonth, currentDay,
                               currentHour)) {
    Report(diag, "WARNING: ", "(snow model) the dump file name of the cell in row ", r, ", column ", c,
           " is too long: no dump file written");
    return;
  }
  FILE* file = std::fopen(fileName, "wb");
  if (file == nullptr) {
    Report(diag, "WARNING: ", "(snow model) cannot create the dump file ", fileName);
    return;
  }
  const auto put = [file](double value) { std::fwrite(&value, sizeof value, 1, file); };
  const auto levels = [&](double*** stack) {
    std::fwrite(stack[r][c], sizeof(double), static_cast<size_t>(snowLayerCount) + 1, file);
  };
  levels(snowLayerSolid);
  levels(snowLayerLiquid);
  levels(snowLayerThickness);
  levels(snowLayerDensity);
  put(upperIndexSnow[r][c]);
  put(snowEvaporationGrid != nullptr ? snowEvaporationGrid[r][c] : 0);
  put(solidStorage.grid[r][c]);
  put(liquidStorage.grid[r][c]);
  put(totalStorage.grid[r][c]);
  put(temperatureGrid[r][c]);
  put(albedoGrid[r][c]);
  for (int32_t l = 1; l <= landuseLayerCount; ++l) put(landuseGrids[l][r][c]);
  put(elevationGrid[r][c]);
  put(inputWaterGrid[r][c]);
  if (glacierGrid != nullptr) put(glacierGrid[r][c]);
  const bool energy = snow_setup::UsesEnergyBalance(snowMethod);
  if (solidOnGlacier.grid != nullptr) {
    put(solidOnGlacier.grid[r][c]);
    put(liquidOnGlacier.grid[r][c]);
    put(evaporationOnGlacier.grid[r][c]);
    if (energy) {
      put(snowtempOnGlacier.grid[r][c]);
      put(surftempOnGlacier.grid[r][c]);
      put(energyOnGlacier.grid[r][c]);
    }
  }
  if (energy) {
    put(snowTemperature.grid[r][c]);
    put(surfaceTemperature.grid[r][c]);
    put(energyBalance.grid[r][c]);
    put(humidityGrid[r][c]);
    put(cloudinessGrid[r][c]);
    put(radiationGrid[r][c]);
  }
  if (glacierGrid != nullptr && firnStack != nullptr) {
    std::fwrite(firnStack[r][c], sizeof(double), static_cast<size_t>(firn_levels) + 1, file);
  }
  if (lakeSwitch != 0 && lakeCodeGrid != nullptr && pondingGrid != nullptr) {
    put(lakeCodeGrid[r][c]);
    put(pondingGrid[r][c]);
  }
  if (snow_setup::NeedsWind(snowMethod)) put(windGrid[r][c]);
  if (radiationCorrectionGrid != nullptr) put(radiationCorrectionGrid[r][c]);
  const int32_t date[5] = {static_cast<int32_t>(currentMinute), static_cast<int32_t>(currentHour),
                           static_cast<int32_t>(currentDay), static_cast<int32_t>(currentMonth),
                           static_cast<int32_t>(currentYear)};
  std::fwrite(date, sizeof(int32_t), 5, file);
  if (std::fclose(file) != 0) {
    Report(diag, "WARNING: ", "(snow model) error writing the dump file ", fileName);
  }
}
