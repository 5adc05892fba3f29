// defaultini: the grid services of every time step: periodic re-reading and restoring of standard
// grids, output of all grids, the zonal statistics of the grids, and the number of sub-steps.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "config/defaultini.h"
#include "gridio/zonalstatistic.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

constexpr int32_t kLastPeriodicGridPosition = 999;
constexpr const char* kSubstepSection = "[soil_surface_groundwater_substeps]";

// The date value that a period word watches: the hour for "H" or "D", the day for "M", the month
// for "Y"; false when the word has none of these letters.
bool WatchedValue(const std::string& word, int64_t hour, int64_t day, int64_t month, int64_t& value) {
  if (word.find_first_of("HD") != std::string::npos) {
    value = hour;
  } else if (word.find('M') != std::string::npos) {
    value = day;
  } else if (word.find('Y') != std::string::npos) {
    value = month;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void defaultini::RecheckCodeGrid(int32_t index) {
  grid_list_entry& entry = gridList[index];
  const std::string identifier = entry.identifier.value_or("");
  if (identifier == "soil_types") {
    check_SOIL_Codes(index);
    return;
  }
  if (identifier == "irrigation_codes") {
    if (irrigationSwitch != 0) check_irrig_Codes(index);
    return;
  }
  // With one land-use layer the grid "landuse" is known as "landuse1" after the initialisation.
  const bool landuse = identifier == "landuse" || (identifier == "landuse1" && !landuseLayerGrids.empty() &&
                                                   landuseLayerGrids[0] == entry.grid);
  if (!landuse) return;
  check_landuse_Codes(index);
  if (multilayerLanduseTable == nullptr) return;

  // The layer grids take the layer codes of each own cell's multilayer entry again.
  if (landuseLayerGrids.empty()) return;
  landuseLayerGrids[0] = entry.grid;
  const int32_t layers =
      std::min<int32_t>(landuseLayerCount, static_cast<int32_t>(landuseLayerGrids.size()) - 1);
  for (int32_t j = 1; j <= layers; ++j) {
    double** layer = landuseLayerGrids[j];
    if (layer == nullptr || layer == entry.grid) continue;
    FillLanduseLayerGrid(j, layer);
    // Neighbours see the new codes too, whatever the number of processes.
    ExchangeHalo(index, layer);
  }
}

void defaultini::UpdatePeriodicGrids(const ModelDate& when, int32_t /*timeStep*/) {
  if (gridList == nullptr) return;
  const int32_t last = std::min(standardGridCount + 2, kLastPeriodicGridPosition);
  for (int32_t index = 3; index <= last; ++index) {
    grid_list_entry& entry = gridList[index];
    if (entry.periodicity[0] <= 0 || entry.grid == nullptr) continue;
    int64_t value = 0;
    if (WatchedValue(entry.periodicityWord, when.hour, when.day, when.month, value)) {
      if (value > entry.periodicity[4]) {
        ++entry.periodicity[3];
      } else if (value < entry.periodicity[4]) {
        ++entry.periodicity[2];
        entry.periodicity[3] = 1;
      }
      entry.periodicity[4] = static_cast<int32_t>(value);
    }

    if (entry.periodicity[2] == entry.periodicity[0] && entry.periodicity[3] == entry.periodicity[1]) {
      char stamp[64];
      std::snprintf(stamp, sizeof(stamp), "_%04ld%02ld%02ld%02ld", static_cast<long>(when.year),
                    static_cast<long>(when.month), static_cast<long>(when.day), static_cast<long>(when.hour));
      entry.periodicFileName = entry.fileName.value_or("") + stamp;
      ReadGrid(entry.periodicFileName, entry.grid, entry.fillcode, false, true, entry.defaultValue, true,
               true, false, true);
      RecheckCodeGrid(index);
      ExchangeHalo(index);
      entry.periodicity[2] = 0;
      entry.periodicity[3] = 0;
      if (!entry.persistent) {
        entry.persistentNumber[1] = 0;
        entry.persistentSecond = true;
      }
    } else if (entry.persistentSecond) {
      ++entry.persistentNumber[1];
      if (entry.persistentNumber[1] < entry.persistentNumber[0]) continue;
      if (entry.keptCopy != nullptr) {
        // Every row held, so that process 0 holds the whole grid again for the code checks.
        int32_t first = 0;
        int32_t rows = 0;
        WorkingRows(first, rows);
        ForEachRow(first, rows, [&](int32_t r) {
          if (entry.keptCopy[r] == nullptr || entry.grid[r] == nullptr) return;
          std::copy(entry.keptCopy[r], entry.keptCopy[r] + ncols + 1, entry.grid[r]);
        });
        // The kept copy holds the codes as read: they become table positions again.
        RecheckCodeGrid(index);
        ExchangeHalo(index);
      }
      entry.persistentSecond = false;
    }
  }
}

void defaultini::WriteAllGrids(const ModelDate& when) {
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
  if (gridList == nullptr) return;
  const int32_t last = variableGridCount > 0 && firstVariableGridPosition > 0 ? firstVariableGridPosition - 1
                                                                              : standardGridCount + 2;
  for (int32_t index = 2; index <= std::min(last, kLastPeriodicGridPosition); ++index)
    OutputGrid(index, 1, false);
}

void defaultini::WriteVariableGrids(const ModelDate& when) {
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
  if (gridList == nullptr || firstVariableGridPosition <= 0) return;
  for (int32_t k = 0; k < variableGridCount; ++k) {
    const int32_t index = firstVariableGridPosition + k;
    if (index > kLastPeriodicGridPosition) break;
    OutputGrid(index, 1, false);
  }
}

namespace {

// f(index, entry) for every entry at positions 2..last that has a statistics object.
template <typename F>
void ForEachStatistic(grid_list_entry* gridList, int32_t last, F&& f) {
  if (gridList == nullptr) return;
  for (int32_t index = 2; index <= std::min(last, kLastPeriodicGridPosition); ++index) {
    if (gridList[index].statistic != nullptr) f(index, gridList[index]);
  }
}

}  // namespace

void defaultini::BeginStepAllStatistics() {
  ForEachStatistic(gridList, standardGridCount + 2,
                   [](int32_t, grid_list_entry& entry) { entry.statistic->BeginZoneStep(); });
}

void defaultini::AddAllGridsToStatistics() {
  const bool decomposed = size > 1 && mpiRegions != nullptr;
  statisticPasses.clear();
  ForEachStatistic(gridList, standardGridCount + 2, [&](int32_t, grid_list_entry& entry) {
    auto* zones = static_cast<double**>(entry.statisticZoneData[0]);
    auto* lookup = static_cast<int32_t*>(entry.statisticZoneData[1]);
    if (zones == nullptr) zones = gridList[1].grid;
    if (lookup == nullptr) lookup = zoneLookup;
    if (entry.grid == nullptr || zones == nullptr || lookup == nullptr || rowExtents == nullptr) return;
    statisticPasses.push_back({entry.grid, zones, lookup, entry.statistic});
  });
  if (statisticPasses.empty()) return;
  // Every own cell lies in the band of the process; without a division every row may hold cells.
  const int32_t first = decomposed ? std::max(firstRow, 1) : 1;
  const int32_t last = decomposed ? std::min(lastRow, nrows) : nrows;
  // One row loop for all grids: each row adds its cells to every statistic in turn.
  ForEachRow(first, last, [&](int32_t r) {
    const int32_t firstCol = std::max(rowExtents[r].firstCol, 1);
    const int32_t lastCol = std::min(rowExtents[r].lastCol, ncols);
    const double* regions = decomposed ? mpiRegions[r] : nullptr;
    if (decomposed && regions == nullptr) return;
    for (const StatisticPass& pass : statisticPasses) {
      const double* zones = pass.zones[r];
      const double* grid = pass.grid[r];
      if (zones == nullptr || grid == nullptr) continue;
      for (int32_t c = firstCol; c <= lastCol; ++c) {
        if (!(zones[c] > nodata)) continue;
        // Each cell counts once, on the process that owns it.
        if (decomposed && static_cast<int32_t>(regions[c]) != rank) continue;
        const double code = std::trunc(zones[c]);
        if (code < 0 || code > highestZoneCode) continue;
        const int32_t position = pass.lookup[static_cast<int32_t>(code)];
        if (position < 1) continue;
        pass.statistic->AddValue(r, c, position, grid[c], 1.0);
      }
    }
  });
}

void defaultini::EndStepAllStatistics(const ModelDate& when) {
  // The cells of all of them cross to process 0 in one exchange.
  endingStatistics.clear();
  ForEachStatistic(gridList, standardGridCount + 2,
                   [&](int32_t, grid_list_entry& entry) { endingStatistics.push_back(entry.statistic); });
  zonalstatistic::EndZoneSteps(endingStatistics, when);
}

void defaultini::FlushAllStatistics() {
  ForEachStatistic(gridList, standardGridCount + 2,
                   [](int32_t, grid_list_entry& entry) { entry.statistic->Flush(); });
}

int32_t defaultini::ReadGroundwaterSubsteps() {
  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "Error opening ", controlFileName);
  int32_t substeps = 1;
  try {
    if (FindSection(kSubstepSection, false) == 1) {
      char token[64] = {};
      const bool read = std::fscanf(controlFile, "%63s", token) == 1;
      const char* end = token + std::char_traits<char>::length(token);
      const char* begin = token[0] == '+' ? token + 1 : token;
      const auto parsed = std::from_chars(begin, end, substeps);
      if (!read || parsed.ec != std::errc() || parsed.ptr == begin) {
        ControlFileError(std::string("sub step counter from ") + kSubstepSection + " not found", "");
      }
      if (substeps < 1) {
        throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", kSubstepSection,
                    ": the number of sub-steps must be 1 ", "or more, found ", substeps);
      }
    }
  } catch (...) {
    std::fclose(controlFile);
    controlFile = nullptr;
    throw;
  }
  CloseControlFile();
  context.subSteps = substeps;
  return substeps;
}
