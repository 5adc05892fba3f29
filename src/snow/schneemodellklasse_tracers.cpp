// Tracers of the snow covers and of the glaciers: the cover's load before and after its step, the
// load of the snow and firn on the cells' dynamic glacier parts, the loads that the glacier parts and
// the covers on glaciers of fixed extent give the glacier storages, the loads of those storages per
// subbasin with the concentration of the glacier runoff, and their section of the storage content
// file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "snow/glacier_melt_kernels.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_step_kernels.h"

namespace {

// The storages of the glacier runoff, in the order of their outflows' state.
enum GlacierStorage { kIceStorage, kFirnStorage, kSnowStorage };

}  // namespace

void schneemodellklasse::MixTracersIntoCover(int32_t r, int32_t c, bool soilLayers) {
  const double storage = solidStorage.grid[r][c] + liquidStorage.grid[r][c];
  // The snow a canopy unloads comes with the water, at the concentration of both.
  const double input =
      inputWaterGrid[r][c] + (canopyUnloadGrid != nullptr ? std::max(0.0, canopyUnloadGrid[r][c]) : 0.0);
  for (int32_t k = 1; k <= tracerCount; ++k) {
    const tracer_entry& tracer = tracerTable[k];
    double& stored = tracerGrids[k].storageGrid[r][c];
    const double decay = tracer.radioactive == 1 ? tracerGrids[k].decayPerStep : 1;
    // On the soil's snow layers the rain goes on to the soil: only the snowfall, known after the
    // step, enters the cover's load of a non-evaporating tracer.
    const bool snowfallOnly = soilLayers && tracer.evaporating == 0;
    stored = snow_step::TracerBeforeSnow(stored, tracer.evaporating != 0, decay, storage,
                                         snowfallOnly ? 0.0 : input, tracerGrids[k].inflowGrid[r][c]);
  }
}

void schneemodellklasse::ReleaseTracersOfCover(int32_t r, int32_t c, bool soilLayers) {
  const double outflow = coverOutflow.grid[r][c];
  const double held = outflow + liquidStorage.grid[r][c] + solidStorage.grid[r][c];
  // On the soil's snow layers the cover's load is that of their water and of the water collected
  // under them (level 0 of their liquid water), which the soil takes with the rain.
  double layers = 0;
  if (soilLayers && tracerCount > 0) {
    for (int32_t k = 1; k <= snowLayerCount; ++k) {
      layers += std::max(0.0, snowLayerSolid[r][c][k]) + std::max(0.0, snowLayerLiquid[r][c][k]);
    }
  }
  for (int32_t k = 1; k <= tracerCount; ++k) {
    const tracer_entry& tracer = tracerTable[k];
    double& stored = tracerGrids[k].storageGrid[r][c];
    if (!soilLayers || tracer.evaporating != 0) {
      tracerGrids[k].fluxGrid[r][c] =
          snow_step::TracerAfterSnow(stored, tracer.evaporating != 0, tracer.max_conc, outflow, held);
      continue;
    }
    const double inflow = tracerGrids[k].inflowGrid[r][c];
    const double snowfall = std::max(0.0, snowFraction.grid[r][c]);
    const double rain = std::max(0.0, rainFraction.grid[r][c]);
    stored += snowfall * inflow;
    const double collected = std::max(0.0, snowLayerLiquid[r][c][0]);
    const double before = stored;
    snow_step::TracerAfterSnow(stored, false, tracer.max_conc, collected, collected + layers);
    const double load = before - stored;
    const double water = rain + collected;
    tracerGrids[k].fluxGrid[r][c] = water > 0 ? (rain * inflow + load) / water : 0.0;
  }
}

void schneemodellklasse::BindTracerInflows() {
  // The covers' tracers enter at the concentration of the water the snow model is given: below a
  // canopy that of its throughfall.
  const int32_t throughfall = FindGrid("throughfall0", true);
  if (throughfall <= 0 || gridList[throughfall].grid != inputWaterGrid) return;
  for (int32_t k = 1; k <= tracerCount; ++k) {
    const int32_t index = FindGrid("concflux_tracer_" + std::to_string(k) + "_interception_model", true);
    if (index > 0) tracerGrids[k].inflowGrid = gridList[index].grid;
  }
}

void schneemodellklasse::MakeGlacierTracers() {
  if (tracerCount <= 0 || glacierGrid == nullptr || glacierSubbasins.empty()) return;
  const size_t slots = GlacierStorageSlot(tracerCount + 1, 0);
  glacierStorageLoads.assign(slots * kGlacierStorageCount, 0.0);
  glacierStorageHeld.assign(slots, 0.0);
  // A glacier of fixed extent has no snow or firn of its own: the cells' snow covers lie on it.
  if (firnStack == nullptr) return;
  glacierTracers.assign(static_cast<size_t>(tracerCount) + 1, GlacierTracer{});
  for (int32_t k = 1; k <= tracerCount; ++k) {
    GlacierTracer& tracer = glacierTracers[static_cast<size_t>(k)];
    tracer.index = MakeTracerStateGrid(k, "glacier", tracer.held);
    tracer.leaving = matrix(1, nrows, 1, ncols, nrows);
  }
}

void schneemodellklasse::FreeGlacierTracers() {
  for (GlacierTracer& tracer : glacierTracers) {
    if (tracer.index > 0 && gridList != nullptr) ReleaseGrid(tracer.index);
    free_matrix(tracer.held, 1, nrows, 1, ncols);
    free_matrix(tracer.leaving, 1, nrows, 1, ncols);
  }
  // The glacier storages' loads stay for the storage content file, written after the tracers go.
  glacierTracers.clear();
  for (double** load : slideMobileLoads) free_matrix(load, 1, nrows, 1, ncols);
  for (double** load : slideArrivedLoads) free_matrix(load, 1, nrows, 1, ncols);
  slideMobileLoads.clear();
  slideArrivedLoads.clear();
}

double schneemodellklasse::GlacierPartWater(int32_t r, int32_t c) const {
  return solidOnGlacier.grid[r][c] + liquidOnGlacier.grid[r][c] + std::max(firnStack[r][c][0], 0.0);
}

void schneemodellklasse::GlacierPartTracers(int32_t r, int32_t c, double g, double waterBefore) {
  snow_step::GlacierPartStep water;
  water.g = g;
  water.P = inputWaterGrid[r][c];
  water.before = waterBefore;
  water.after = GlacierPartWater(r, c);
  water.melt = snowMeltOnGlacierGrid[r][c] + meltFromFirnGrid[r][c];
  water.iceMelt = meltFromIceGrid[r][c];
  for (int32_t k = 1; k <= tracerCount; ++k) {
    const tracer_entry& tracer = tracerTable[k];
    GlacierTracer& part = glacierTracers[static_cast<size_t>(k)];
    const double decay = tracer.radioactive == 1 ? tracerGrids[k].decayPerStep : 1;
    part.leaving[r][c] = snow_step::GlacierPartTracer(part.held[r][c], tracer.evaporating != 0, decay,
                                                      tracer.max_conc, tracerGrids[k].inflowGrid[r][c], water);
  }
}

void schneemodellklasse::GlacierLoadToCover(int32_t r, int32_t c) {
  for (int32_t k = 1; k <= tracerCount; ++k) {
    double& held = glacierTracers[static_cast<size_t>(k)].held[r][c];
    glacierTracers[static_cast<size_t>(k)].leaving[r][c] = 0;
    if (held == 0) continue;
    if (tracerTable[k].evaporating == 0) tracerGrids[k].storageGrid[r][c] += held;
    held = 0;
  }
}

void schneemodellklasse::AddGlacierTracerSums(int32_t r, int32_t c, int32_t position, double weight) {
  const double snowMelt = snowMeltOnGlacierGrid[r][c];
  const double firnMelt = meltFromFirnGrid[r][c];
  const double melt = snowMelt + firnMelt;
  // The snow's melt goes to the firn storage on a cell with firn, as the water does.
  const double firn = firnStack[r][c][0] > 0 ? 1 : 0;
  double shares[kGlacierStorageCount] = {1, 0, 0};
  if (melt > 0) {
    shares[kIceStorage] = 0;
    shares[kFirnStorage] = (snowMelt * firn + firnMelt) / melt;
    shares[kSnowStorage] = (1 - firn) * snowMelt / melt;
  }
  for (int32_t k = 1; k <= tracerCount; ++k) {
    const double load = weight * glacierTracers[static_cast<size_t>(k)].leaving[r][c];
    glacierTracerSums.Add(r, position * tracerCount + k - 1, shares[kIceStorage] * load, shares[kFirnStorage] * load,
                          shares[kSnowStorage] * load);
  }
}

void schneemodellklasse::AddFixedGlacierTracerSums(int32_t r, int32_t c, int32_t position, double g,
                                                   double weight) {
  const double code = glacierGrid[r][c];
  const double outflow = coverOutflow.grid[r][c];
  for (int32_t k = 1; k <= tracerCount; ++k) {
    // The outflow concentration of the cover (that of its store for an evaporating tracer).
    const glacier_melt::StorageInflows load =
        glacier_melt::FixedGlacierLoads(code, outflow, tracerGrids[k].fluxGrid[r][c]);
    glacierTracerSums.Add(r, position * tracerCount + k - 1, g * weight * load.ice, g * weight * load.firn,
                          g * weight * load.snow);
  }
}

void schneemodellklasse::GlacierStorageTracers(int32_t i, const double* sums, double a, double h, double cells,
                                               double runoff) {
  // sums: the mean loads given off per tracer and storage, over the weighted cells as the melts'.
  // A storage of outflow Q holds Q a cells e / (1 - e), e its recession over the step, as its water.
  const double k[kGlacierStorageCount] = {kice_els, kfirn_els, ksnow_els};
  for (int32_t t = 1; t <= tracerCount; ++t) {
    double load = 0;
    double held = 0;
    for (int32_t s = 0; s < kGlacierStorageCount; ++s) {
      double& outflow = glacierStorageLoads[GlacierStorageSlot(t, i) * kGlacierStorageCount + static_cast<size_t>(s)];
      outflow = snow_step::GlacierStorageStep(outflow, sums[(t - 1) * kGlacierStorageCount + s], a, h, k[s]);
      load += outflow;
      const double e = std::exp(-h / k[s]);
      if (e < 1) held += outflow * a * cells * e / (1 - e);
    }
    glacierStorageHeld[GlacierStorageSlot(t, i)] = held;
    if (Qg != nullptr) Qg[t][i] = runoff > 0 ? load * a * cells / runoff : 0;
  }
}

void schneemodellklasse::GlacierStorageTracersForNewShare(int32_t i, double before, double after) {
  for (int32_t t = 1; t <= tracerCount; ++t) {
    for (int32_t s = 0; s < kGlacierStorageCount; ++s) {
      double& outflow = glacierStorageLoads[GlacierStorageSlot(t, i) * kGlacierStorageCount + static_cast<size_t>(s)];
      outflow = snow_step::GlacierStorageForNewShare(outflow, before, after);
    }
  }
}

void schneemodellklasse::EmptyGlacierStorageTracers(int32_t i) {
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const size_t slot = GlacierStorageSlot(t, i);
    for (int32_t s = 0; s < kGlacierStorageCount; ++s) {
      glacierStorageLoads[slot * kGlacierStorageCount + static_cast<size_t>(s)] = 0;
    }
    glacierStorageHeld[slot] = 0;
  }
}

void schneemodellklasse::WriteGlacierTracerSection(FILE* file) const {
  if (glacierStorageLoads.empty()) return;
  std::fprintf(file, "[snow_model_tracers]\n");
  std::fprintf(file, "%d (number of tracers)\n", tracerCount);
  std::fprintf(file, "%d (number of subasins)\n", subbasinCount);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    for (int32_t i = 1; i <= subbasinCount; ++i) {
      const size_t slot = GlacierStorageSlot(t, i);
      std::fprintf(file, "%d\t%d", t, i);
      for (int32_t s = 0; s < kGlacierStorageCount; ++s) {
        std::fprintf(file, "\t%.17g", glacierStorageLoads[slot * kGlacierStorageCount + static_cast<size_t>(s)]);
      }
      std::fprintf(file, "\t%.17g(tracer, TG code, outflow loads of the ice, firn and snow storages, load held)\n",
                   glacierStorageHeld[slot]);
    }
  }
  std::fprintf(file, "\n");
}

void schneemodellklasse::ReadGlacierTracerSection(const std::string& path, double factor) {
  if (glacierStorageLoads.empty()) return;
  if (!FindStorageLine("[snow_model_tracers]")) {
    Report(diag, "", "INFORMATION: no section [snow_model_tracers] in ", path,
           ": the glacier storages start without tracers");
    return;
  }
  const std::string section = " of the section [snow_model_tracers]";
  const auto read = [&](const char* format, void* target, const std::string& label) {
    ReadStorageField(format, target, label + section, path);
  };
  const auto skipLine = [&] { SkipStorageLine(); };
  int32_t stored = 0;
  read("%d", &stored, "number of tracers");
  skipLine();
  if (stored != tracerCount) StorageMismatchError("number of tracers", tracerCount, stored);
  read("%d", &stored, "number of subbasins");
  skipLine();
  if (stored != subbasinCount) StorageMismatchError("number of subbasins", subbasinCount, stored);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    for (int32_t i = 1; i <= subbasinCount; ++i) {
      int32_t tracer = 0;
      int32_t code = 0;
      read("%d", &tracer, "tracer number");
      read("%d", &code, "subbasin code");
      if (tracer != t) StorageMismatchError("tracer number", t, tracer);
      if (code != i) StorageMismatchError("subbasin code", i, code);
      const size_t slot = GlacierStorageSlot(t, i);
      for (int32_t s = 0; s < kGlacierStorageCount; ++s) {
        double value = 0;
        read("%lf", &value, "outflow load of tracer " + std::to_string(t) + " and subbasin " + std::to_string(i));
        glacierStorageLoads[slot * kGlacierStorageCount + static_cast<size_t>(s)] = value / factor;
      }
      skipLine();
    }
  }
}
