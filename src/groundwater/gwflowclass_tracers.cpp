// Groundwater flow: the solutes in the aquifer - per tracer and layer a store of concentrations with
// its zone statistic, the top layer's load for the soil columns, the decay of radioactive tracers,
// and the copy of the mixed concentrations into the stores of the lower layers after each layer's
// balance.
#include <filesystem>
#include <string>
#include <utility>

#include "common/error_codes.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "groundwater/aquifer_solute_kernels.h"
#include "groundwater/gwflowclass.h"

namespace {

// path + three characters of the tracer's name + four of the module's + layer + "." + extension.
std::string StatisticsFileName(const tracer_entry& tracer, const std::string& module, int32_t l) {
  return tracer.path + tracer.name.substr(0, 3) + module.substr(0, 4) + std::to_string(l) + "." + tracer.statext;
}

// path + three characters of the tracer's name + layer + four of the module's + "." + extension.
std::string StoreFileName(const tracer_entry& tracer, const std::string& module, int32_t l) {
  return tracer.path + tracer.name.substr(0, 3) + std::to_string(l) + module.substr(0, 4) + "." + tracer.gridext;
}

// path + three characters of the tracer's name + "1load." + extension: the top layer's load.
std::string LoadFileName(const tracer_entry& tracer) {
  return tracer.path + tracer.name.substr(0, 3) + "1load." + tracer.gridext;
}

}  // namespace

void gwflowclass::InitTracers(int32_t& result, int32_t count, tracer_entry* table,
                              statistics_registry_entry* registry, int32_t capacity) {
  result = 0;
  if (flowControl == 0 || count <= 0) return;
  try {
    if (table == nullptr) {
      throw Fatal(diag, error_code::kConstructionFailed, "no tracer table for ", count, " tracers in ", name);
    }
    FreeAquiferTracers();
    tracerCount = count;
    tracerTable = table;
    aquiferTracers.resize(static_cast<size_t>(count) + 1);
    for (int32_t k = 1; k <= count; ++k) MakeAquiferTracer(k, registry, capacity);
  } catch (int code) {
    result = code;
  } catch (...) {
    result = error_code::kConstructionFailed;
  }
}

std::string gwflowclass::WellWaterConcentrationGrid(int32_t k) const {
  if (k < 1 || static_cast<size_t>(k) >= aquiferTracers.size() || layerCount < 1) return "";
  return "concstor_tracer_" + std::to_string(k) + "_layer_" + std::to_string(layerCount) + "_" + name;
}

void gwflowclass::MakeAquiferTracer(int32_t k, statistics_registry_entry* registry, int32_t capacity) {
  const tracer_entry& tracer = tracerTable[k];
  AquiferTracer& aquifer = aquiferTracers[static_cast<size_t>(k)];
  aquifer.radioactive = tracer.radioactive == 1;
  if (aquifer.radioactive) {
    aquifer.decayPerSubStep = aquifer_solute::DecayPerSubStep(interval, subSteps, tracer.half_time);
  }
  aquifer.layers.resize(static_cast<size_t>(layerCount) + 1);
  const int32_t first = BandFirst();
  const int32_t last = BandLast();
  for (int32_t l = 1; l <= layerCount; ++l) {
    TracerLayer& layer = aquifer.layers[static_cast<size_t>(l)];
    layer.zones.assign(static_cast<size_t>(zoneCount) + 1, zone_table_entry{});
    if (zoneTable != nullptr) {
      for (int32_t z = 0; z <= zoneCount; ++z) {
        layer.zones[static_cast<size_t>(z)].zoneCode = zoneTable[z].zoneCode;
        layer.zones[static_cast<size_t>(z)].relativeArea = zoneTable[z].relativeArea;
      }
    }
    layer.statisticsFile = StatisticsFileName(tracer, name, l);
    int32_t error = 0;
    layer.statistic = std::make_unique<zonalstatistic>(
        error, diag, cellWeightGrid, nrows, ncols, layer.zones.data(), zoneCount, tracer.statcode, 99,
        layer.statisticsFile, defaultOutputDirectory, outputListCount, outputList, interval < 60);
    if (error != 0) throw error;
    layer.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(k) + " in layer " +
                                     std::to_string(l) + " (" + tracer.name + ") ",
                                 name, registry, capacity);

    const int32_t entry = FirstFreeGridEntry(1);
    if (entry == 0) throw Fatal(diag, error_code::kGridListFull, "no free grid left ", 1000);
    layer.gridFile = StoreFileName(tracer, name, l);
    OwnGrid& store = layer.store;
    if (readGrids == 1) {
      double** grid = nullptr;
      ReadGrid(layer.gridFile, grid, 0, true, true, 0, false, false, false, true);
      store.grid = grid;
    } else {
      // Every start, evaporating or not, is a concentration: the mixing and the soil read it as one.
      store.grid = FilledMatrix(first, last, ncols, nrows, nodata);
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (ValidCell(r, c)) store.grid[r][c] = tracer.gwini;
        }
      }
    }
    store.first = first;
    store.last = last;
    RegisterGrid(entry, layer.gridFile, store.grid, nullptr, 1,
                 "concstor_tracer_" + std::to_string(k) + "_layer_" + std::to_string(l) + "_" + name, tracer.gridcode,
                 first, last);
    store.entry = entry;
    ExchangeHalo(entry);
    MakeBoundaryStatistic(k, l, registry, capacity);
  }
  const int32_t entry = FirstFreeGridEntry(aquifer.layers[static_cast<size_t>(layerCount)].store.entry + 1);
  if (entry == 0) throw Fatal(diag, error_code::kGridListFull, "no free grid left ", 1000);
  const std::string identifier = "concflux_tracer_" + std::to_string(k) + "_" + name;
  aquifer.flux.grid = FilledMatrix(first, last, ncols, nrows, 0.0);
  aquifer.flux.first = first;
  aquifer.flux.last = last;
  RegisterGrid(entry, identifier, aquifer.flux.grid, nullptr, 1, identifier, 0, first, last);
  aquifer.flux.entry = entry;

  // The top layer's load of the last sub-step waits for the soil columns' next sub-step: a run that
  // starts from the state of another reads it with the heads (none where the file is missing).
  const int32_t loadEntry = FirstFreeGridEntry(entry + 1);
  if (loadEntry == 0) throw Fatal(diag, error_code::kGridListFull, "no free grid left ", 1000);
  const std::string loadFile = LoadFileName(tracer);
  OwnGrid& load = aquifer.topLoad;
  if (readGrids == 1 && std::filesystem::exists(loadFile)) {
    double** grid = nullptr;
    ReadGrid(loadFile, grid, 0, true, true, 0, false, false, false, true);
    load.grid = grid;
  } else {
    if (readGrids == 1 && soilColumnsHoldTopLayer) {
      // A state written before the load was kept: the first sub-step hands the soil columns none.
      Report(diag, "", "INFORMATION: no file ", loadFile,
             ": the top groundwater layer's tracer load in transit starts at 0");
    }
    load.grid = FilledMatrix(first, last, ncols, nrows, nodata);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (ValidCell(r, c)) load.grid[r][c] = 0;
      }
    }
  }
  load.first = first;
  load.last = last;
  RegisterGrid(loadEntry, loadFile, load.grid, nullptr, 1,
               "concload_tracer_" + std::to_string(k) + "_layer_1_" + name, tracer.gridcode, first, last);
  load.entry = loadEntry;
}

void gwflowclass::MakeBoundaryStatistic(int32_t k, int32_t l, statistics_registry_entry* registry,
                                        int32_t capacity) {
  const tracer_entry& tracer = tracerTable[k];
  TracerLayer& layer = aquiferTracers[static_cast<size_t>(k)].layers[static_cast<size_t>(l)];
  layer.boundaryLoad.grid = FilledMatrix(BandFirst(), BandLast(), ncols, nrows, 0.0);
  layer.boundaryLoad.first = BandFirst();
  layer.boundaryLoad.last = BandLast();
  layer.boundaryZones = layer.zones;
  // The basin's sum of every step, while the tracer's statistics are written.
  const int32_t code = tracer.statcode >= zonalstatistic::kFirstActiveCode ? 3001 : tracer.statcode;
  layer.boundaryFile = tracer.path + tracer.name.substr(0, 3) + name.substr(0, 4) + std::to_string(l) + "_boundary." +
                       tracer.statext;
  int32_t error = 0;
  layer.boundaryStatistic = std::make_unique<zonalstatistic>(
      error, diag, cellWeightGrid, nrows, ncols, layer.boundaryZones.data(), zoneCount, code, 99,
      layer.boundaryFile, defaultOutputDirectory, outputListCount, outputList, interval < 60);
  if (error != 0) throw error;
  layer.boundaryStatistic->WriteHeader("tracer load for tracer " + std::to_string(k) + " in layer " +
                                           std::to_string(l) + " (" + tracer.name +
                                           ") not explained by its flows (fixed heads, wells), mean over the cells",
                                       name, registry, capacity);
}

void gwflowclass::WriteBoundaryLoads(const ModelDate& when) {
  for (size_t k = 1; k < aquiferTracers.size(); ++k) {
    for (size_t l = 1; l < aquiferTracers[k].layers.size(); ++l) {
      TracerLayer& layer = aquiferTracers[k].layers[l];
      double** load = layer.boundaryLoad.grid;
      layer.boundaryStatistic->BeginZoneStep();
      ForEachRow(firstRow, lastRow, [&](int32_t r) {
        for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
          if (mpiRegions != nullptr && mpiRegions[r][c] != rank) continue;
          const int32_t code = static_cast<int32_t>(zoneGrid[r][c]);
          const int32_t position = zoneGrid[r][c] > nodata && code >= 0 && code <= highestZoneCode ? zoneLookup[code] : -1;
          if (position >= 0) layer.boundaryStatistic->AddValue(r, c, position, load[r][c], 1.0);
          load[r][c] = 0;
        }
      });
      layer.boundaryStatistic->EndZoneStep(when, 1);
    }
  }
}

void gwflowclass::FreeTracers() {
  if (flowControl == 0) return;
  FreeAquiferTracers();
}

void gwflowclass::FreeAquiferTracers() {
  const auto release = [&](OwnGrid& own) {
    if (own.grid != nullptr) free_matrix(own.grid, own.first, own.last, 1, ncols);
    if (own.entry > 0 && gridList != nullptr) ReleaseGrid(own.entry);
    own = OwnGrid{};
  };
  for (AquiferTracer& tracer : aquiferTracers) {
    for (TracerLayer& layer : tracer.layers) {
      release(layer.store);
      release(layer.boundaryLoad);
      if (layer.statistic != nullptr) layer.statistic->Free();
      layer.statistic.reset();
      if (layer.boundaryStatistic != nullptr) layer.boundaryStatistic->Free();
      layer.boundaryStatistic.reset();
    }
    release(tracer.flux);
    release(tracer.topLoad);
  }
  aquiferTracers.clear();
}

void gwflowclass::DecayTracers(int32_t l, int32_t r, int32_t c) {
  // The top layer's tracer decays in the soil columns that hold it.
  if (l == 1 && soilColumnsHoldTopLayer) return;
  for (size_t k = 1; k < aquiferTracers.size(); ++k) {
    AquiferTracer& tracer = aquiferTracers[k];
    if (tracer.radioactive) tracer.layers[static_cast<size_t>(l)].store.grid[r][c] *= tracer.decayPerSubStep;
  }
}

void gwflowclass::StoreMixedConcentrations(int32_t l) {
  // The top layer's store is the soil columns' concentration, which they write.
  if (aquiferTracers.size() <= 1 || (l == 1 && soilColumnsHoldTopLayer)) return;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (mpiRegions != nullptr && mpiRegions[r][c] != rank) continue;
      const bool inside = zoneGrid[r][c] > nodata;
      for (size_t k = 1; k < aquiferTracers.size(); ++k) {
        AquiferTracer& tracer = aquiferTracers[k];
        tracer.layers[static_cast<size_t>(l)].store.grid[r][c] = inside ? tracer.flux.grid[r][c] : nodata;
      }
    }
  });
  // The next layer and the next sub-step read the neighbours' stores across the band's edge.
  for (size_t k = 1; k < aquiferTracers.size(); ++k) ExchangeHalo(aquiferTracers[k].layers[static_cast<size_t>(l)].store.entry);
}
