// Tracers of the sub-models: concentration grids and statistics per tracer, and the mixing helpers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "config/teilmodellklasse.h"
#include "gridio/zonalstatistic.h"

namespace {

// Makes the concentration statistic of a tracer (six significant digits, a minute column for
// steps below an hour) and writes its header; a failed construction is thrown as its code.
zonalstatistic* StartTracerStatistic(const teilmodellklasse& model, zone_table_entry* zoneTableCopy,
                                     int32_t code, std::string& fileName, const std::string& title,
                                     statistics_registry_entry* registry, int32_t capacity) {
  int32_t error = 0;
  auto statistic = std::make_unique<zonalstatistic>(
      error, model.diag, model.cellWeightGrid, model.nrows, model.ncols, zoneTableCopy, model.zoneCount, code,
      99, fileName, model.defaultOutputDirectory, model.outputListCount, model.outputList,
      model.interval < 60);
  // Thrown while the unique_ptr still holds the object, so a failed statistic is deleted on the
  // way out.
  if (error != 0) throw error;
  statistic->WriteHeader(title, model.name, registry, capacity);
  // Ownership passes to the caller, who gives the pointer to EndTracerStatistic.
  return statistic.release();
}

// Flushes and deletes a tracer's statistic; the counterpart of StartTracerStatistic.
void EndTracerStatistic(zonalstatistic* statistic) {
  std::unique_ptr<zonalstatistic> owned(statistic);
  if (owned != nullptr) owned->Free();
}

// path + the first 3 characters of the tracer name + the first 5 of the module name + "." +
// the first 3 of the extension.
std::string TracerFileName(const std::string& path, const std::string& tracer, const std::string& module,
                           const std::string& extension) {
  // No separator is added, so path must bring its own: "out/", "O18", "evapotranspiration" and
  // "grd" give "out/O18evapo.grd". Modules that share their first five letters get the same name
  // for the same tracer.
  return path + tracer.substr(0, 3) + module.substr(0, 5) + "." + extension.substr(0, 3);
}

std::string TracerIdentifier(const char* kind, int32_t tracer, const std::string& module) {
  return std::string(kind) + "_tracer_" + std::to_string(tracer) + "_" + module;
}

}  // namespace

void teilmodellklasse::InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                                   statistics_registry_entry* registry, int32_t capacity) {
  status = 0;
  try {
    tracerCount = count;
    if (count <= 0) return;
    if (table == nullptr)
      throw Fatal(diag, error_code::kConstructionFailed, "no tracer table for ", count, " tracers in ", name);
    tracerTable = table;
    // Frees the grids, statistics and grid-list entries of an earlier call, so a repeated call
    // starts afresh.
    FreeTracerMemory(true);
    // Entry 0 stays empty, so that tracer numbers serve as indexes.
    tracerGrids.assign(count + 1, tracer_grid_entry{});
    // If a tracer fails, those made before it stay in tracerGrids until FreeTracers or the next
    // InitTracers frees them.
    for (int32_t i = 1; i <= count; ++i) MakeTracer(i, registry, capacity);
  } catch (int code) {
    status = code;
  } catch (...) {
    status = 103;
  }
}

void teilmodellklasse::InitTracersFromOptionalState(int32_t& status, int32_t count, tracer_entry* table,
                                                    statistics_registry_entry* registry, int32_t capacity,
                                                    const std::string& what) {
  const int32_t read = readGrids;
  // Switched off so that the storage grids are first made with 0 and no file is needed; the files
  // that exist are read over them below. InitTracers doesn't throw, so the setting is always put
  // back.
  readGrids = 0;
  // The qualified name bypasses virtual dispatch, so an override of InitTracers may call this
  // method without ending up in itself again.
  teilmodellklasse::InitTracers(status, count, table, registry, capacity);
  readGrids = read;
  if (status != 0 || read != 1) return;
  try {
    for (int32_t i = 1; i <= tracerCount; ++i) {
      // The module name is the part that MakeTracer uses for the storage grid, so this is the same
      // file name under which that grid is registered.
      const std::string fileName = TracerStateFileName(i, name);
      if (!std::filesystem::exists(fileName)) {
        Report(diag, "WARNING: ", name, ": no tracer state file ", fileName, " to start from; ", what,
               " of tracer ", i, " starts at 0");
        continue;
      }
      ReadGrid(fileName, tracerGrids[static_cast<size_t>(i)].storageGrid, 0, false, false, 0, false);
    }
  } catch (int code) {
    status = code;
  } catch (...) {
    status = 103;
  }
}

void teilmodellklasse::MakeTracer(int32_t i, statistics_registry_entry* registry, int32_t capacity) {
  const tracer_entry& tracer = tracerTable[i];
  tracer_grid_entry& entry = tracerGrids[i];

  // 1.4427 is 1 / ln 2, so the factor is the share left after one step, with half_time in days. A
  // step of 1440 minutes and a half-life of 1 day give exp(-0.693) = 0.5.
  if (tracer.radioactive == 1) {
    // Over this sub-model's own step; a half-life of 0 or below is taken as instant decay.
    entry.decayPerStep =
        tracer.half_time > 0 ? std::exp(-(interval / 60 / 24) / (1.442695041111 * tracer.half_time)) : 0;
  }

  // Only the codes and areas are copied; the other fields start at zero, so each tracer gathers
  // its own sums. The entry owns the array, and FreeTracerMemory deletes it.
  entry.zoneTableCopy = new zone_table_entry[zoneCount + 1]{};
  if (zoneTable != nullptr) {
    for (int32_t k = 0; k <= zoneCount; ++k) {
      entry.zoneTableCopy[k].zoneCode = zoneTable[k].zoneCode;
      entry.zoneTableCopy[k].relativeArea = zoneTable[k].relativeArea;
    }
  }

  entry.statisticsFileName = TracerFileName(tracer.path, tracer.name, name, tracer.statext);
  entry.gridFileName = TracerFileName(tracer.path, tracer.name, name, tracer.gridext);
  // Checked before the statistic and the grids are made, so a path that is too long stops the
  // tracer before anything is opened under it.
  for (const std::string* fileName : {&entry.statisticsFileName, &entry.gridFileName}) {
    if (fileName->size() > kFileNameLimit) {
      throw Fatal(diag, error_code::kControlFileValue, "the path of tracer ", i, " (", tracer.name,
                  ") gives a file name of more than ", static_cast<int32_t>(kFileNameLimit),
                  " characters for ", name);
    }
  }
  const std::string title =
      "tracer concentration for tracer " + std::to_string(i) + " (" + tracer.name + ") ";
  entry.statistic = StartTracerStatistic(*this, entry.zoneTableCopy, tracer.statcode,
                                         entry.statisticsFileName, title, registry, capacity);

  entry.storageIndex = MakeTracerStateGrid(i, name, entry.storageGrid);

  // The search starts behind the storage grid, which is already registered, so the flux grid gets
  // a later entry.
  const int32_t fluxIndex = NextFreeGridEntry(entry.storageIndex + 1);
  entry.fluxGrid = matrix(1, nrows, 1, ncols, nrows);
  // Carries the file name of the storage grid but the code 0 instead of the tracer's grid code.
  RegisterGrid(fluxIndex, entry.gridFileName, entry.fluxGrid, nullptr, 1,
               TracerIdentifier("concflux", i, name), 0, 1, nrows);
  // Set only after registration, since FreeTracerMemory releases each index above 0.
  entry.fluxIndex = fluxIndex;
}

int32_t teilmodellklasse::NextFreeGridEntry(int32_t from) {
  const int32_t free = FirstFreeGridEntry(from);
  if (free > 0) return free;
  throw Fatal(diag, error_code::kGridListFull,
              "no free grid left. Please contact the author to set the number of available grids to a larger "
              "value ",
              kGridListSize - 1);
}

std::string teilmodellklasse::TracerStateFileName(int32_t i, const std::string& part) const {
  const tracer_entry& tracer = tracerTable[i];
  return TracerFileName(tracer.path, tracer.name, part, tracer.gridext);
}

int32_t teilmodellklasse::MakeTracerStateGrid(int32_t i, const std::string& part, double**& grid) {
  const tracer_entry& tracer = tracerTable[i];
  const std::string fileName = TracerStateFileName(i, part);
  // Looked up before the memory is allocated, so a full grid list throws with nothing to free.
  const int32_t index = NextFreeGridEntry(1);
  // Goes straight into the caller's pointer. If reading the file throws, the tracer entry already
  // holds the memory, and FreeTracerMemory can free it.
  grid = matrix(1, nrows, 1, ncols, nrows);
  if (readGrids == 1) {
    // The state of an earlier run; every process receives the rows of its band.
    ReadGrid(fileName, grid, 0, false, false, 0, false);
  } else if (zoneGrid != nullptr) {
    // Only the rows of this process's band are set, kept within 1..nrows; rows without zone data
    // are skipped.
    for (int32_t r = std::max(firstRow, 1); r <= std::min(lastRow, nrows); ++r) {
      if (zoneGrid[r] == nullptr) continue;
      for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = zoneGrid[r][c] == nodata ? nodata : 0;
    }
  }
  RegisterGrid(index, fileName, grid, nullptr, 1, TracerIdentifier("concstor", i, part), tracer.gridcode, 1, nrows);
  return index;
}

void teilmodellklasse::FreeTracers() {
  FreeTracerMemory(true);
}

// With releaseEntries false, or once the grid list is gone, only the memory is freed and the list
// is left untouched.
void teilmodellklasse::FreeTracerMemory(bool releaseEntries) {
  for (tracer_grid_entry& entry : tracerGrids) {
    if (releaseEntries && gridList != nullptr) {
      if (entry.storageIndex > 0) ReleaseGrid(entry.storageIndex);
      if (entry.fluxIndex > 0) ReleaseGrid(entry.fluxIndex);
    }
    free_matrix(entry.storageGrid, 1, nrows, 1, ncols);
    free_matrix(entry.fluxGrid, 1, nrows, 1, ncols);
    // The statistic is flushed before its zone table is deleted below, and the entry no longer
    // points to it.
    EndTracerStatistic(std::exchange(entry.statistic, nullptr));
    delete[] entry.zoneTableCopy;
  }
  tracerGrids.clear();
}

double teilmodellklasse::TracerLoad(double a, double b) const {
  return a * b;
}

double teilmodellklasse::TracerMix(double a, double b, double c, double d) const {
  // Mean of a and b weighted by c and d: a = 10, c = 1 and b = 20, d = 3 give 70 / 4 = 17.5.
  // Weights that sum to 0 give 0 instead of a division by zero.
  return c + d == 0 ? 0 : (c * a + d * b) / (c + d);
}

double teilmodellklasse::TracerEnrich(double a, double b, double c) const {
  // The load a * b stays while the amount shrinks from b to b - c: a = 10, b = 4 and c = 1 give 40
  // / 3 = 13.3. If nothing is left, the result is 0.
  return b == c ? 0 : b * a / (b - c);
}
