// Interception: the set-up of the snow in the canopy and the canopy energy balance (methods above
// 20): their section rows, the weather and snow grids they read, their grids, statistics and the
// temperature history, the per-step history update, and their release.

#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "gridio/zonalstatistic.h"
#include "landsurface/interzeptionsmodellklasse.h"

namespace {

// Per snow-canopy grid: identifier, what the prompts of its section rows name, its statistics title
// (none for the longwave radiation).
struct CanopyGridText {
  const char* identifier;
  // Null, like the other texts, for the longwave radiation, which has no section rows;
  // ReadCanopySection must not ask for its names.
  const char* gridPrompt;
  const char* codePrompt;
  const char* statisticsPrompt;
  const char* title;
};

// Indexed by CanopyGrid, so the entries must stand in the order of that enum. A swapped pair would
// register a grid under another's identifier.
constexpr CanopyGridText kCanopyGridTexts[interzeptionsmodellklasse::kCanopyGridCount] = {
    {"Snow_canopy_load", "name snow canopy load grid for ", "write code snow canopy load grid for ",
     "name snow canopy load statistics file for ", "SCN_LOAD_in_mm"},
    {"Snow_canopy_albedo", "name snow canopy albedo grid for ", "write code snow canopy albedo grid for ",
     "name snow canopy albedo statistics file for ", "SCN_ALBEDO_Dimensionless"},
    {"Snow_canopy_age", "name snow canopy age grid for ", "write code snow canopy age grid for ",
     "name snow canopy age statistics file for ", "SCN_AGE_Number_of_time_steps_per_day"},
    {"Snow_canopy_sublim", "name snow canopy sublimation grid for ", "write code snow canopy sublimation grid for ",
     "name snow canopy sublimation statistics file for ", "SCN_SUBLIMATION_mm_per_time_step"},
    {"Snow_canopy_unload_solid", "name snow canopy unload (snow) grid for ",
     "write code snow canopy unload (snow) grid for ", "name snow canopy unload (snow) statistics file for ",
     "SCN_SNOW_Throughfall_mm_per_time_step"},
    {"Snow_canopy_unload_liquid", "name snow canopy liquid water output grid for ",
     "write code snow canopy liquid water output grid for ",
     "name snow canopy liquid water output statistics file for ", "SCN_Output_rain_mm_per_time_step"},
    {"Snow_canopy_temperature", "name sub-canopy temperature grid for ",
     "write code sub-canopy temperature grid for ", "name sub-canopy stemperature statistics file for ",
     "SCN_sub-canopy_temperature"},
    {"Snow_canopy_rh", "name sub-canopy relative humidity grid for ",
     "write code sub-canopy relative humidity grid for ", "name sub-canopy relative humidity statistics file for ",
     "SCN_sub-canopy_relative_humidity"},
    {"Snow_canopy_rad", "name sub-canopy shortwave radiation grid for ",
     "write code sub-canopy shortwave radiation grid for ",
     "name sub-canopy shortwave radiation statistics file for ", "SCN_sub-canopy_shortwave_radiation"},
    {"Snow_canopy_wind", "name sub-canopy windspeed grid for ", "write code sub-canopy windspeed grid for ",
     "name sub-canopy windspeed statistics file for ", "SCN_sub-canopy_windspeed"},
    {"Snow_canopy_IR_radiation", nullptr, nullptr, nullptr, nullptr},
    {"Canopy_Energy_balance", "name canopy energy balance grid for ", "write code canopy energy balance grid for ",
     "name canopy energy balance output statistics file for ", "CEB_canopy_energy_balance"},
    {"CEB_Canopy_Temperature", "name canopy temperature grid for ", "write code canopy temperature grid for ",
     "name canopy temperature statistics file for ", "CEB_canopy_temperature"},
    {"CEB_Canopy_Temperature_Old", "name canopy temperature of the previous step grid for ",
     "write code canopy temperature of the previous step grid for ",
     "name canopy temperature of the previous step statistics file for ", "CEB_canopy_temperature_old"},
    {"CEB_DUMMY", "name canopy minus air temperature grid for ", "write code canopy minus air temperature grid for ",
     "name canopy minus air temperature statistics file for ", "CEB_dummy"},
};

// Entries from which on fewer than 15 are left for the snow-canopy grids.
constexpr int32_t kLastCanopyStartEntry = 985;

}  // namespace

// Only stores the values; CanopyCell hands them to SplitRainSnow for each covered cell. Both are 0
// until this is called.
void interzeptionsmodellklasse::SetRainSnowThreshold(double threshold, double halfWidth) {
  rainSnowThreshold = threshold;
  transitionHalfWidth = halfWidth;
}

// Method 20 or below switches both parts off, 21 to 30 only the snow in the canopy on, 31 and
// above the energy balance too. The rest of the class goes by these two flags, not by the method
// number.
void interzeptionsmodellklasse::ReadCanopySection() {
  snowCanopy = method > 20;
  canopyEnergyBalance = method > 30;
  const auto names = [&](CanopyGrid k) {
    const CanopyGridText& text = kCanopyGridTexts[k];
    ReadOutputNames(canopyNames[k], text.gridPrompt, text.codePrompt, text.statisticsPrompt);
  };
  // The order of the rows in the section, which is not that of the enum: here age comes before
  // albedo. Reordering the list would give grids each other's file names.
  for (CanopyGrid k : {kSubCanopyTemperature, kSubCanopyHumidity, kSubCanopyRadiation, kSubCanopyWind, kLoad,
                       kAge, kAlbedo, kSublimation, kUnloadSolid, kUnloadLiquid}) {
    names(k);
  }
  std::string rest;
  // CanopyCell compares this with the unscaled sum of the layers, and strictly: a cell exactly at
  // the minimum stays open.
  ReadValue(controlFile, "%lf", &minimumLeafArea,
            "minimum LAI value above which the snow canopy model will be started for", rest);
  ReadValue(controlFile, "%lf", &minimumRoughness,
            "minimum z0 value above which the snow canopy model will be started for", rest);
  // With a scaling of 0.5, layers summing to 4 give a canopy leaf area index of 2, while the
  // minimum above is still compared with the 4.
  ReadValue(controlFile, "%lf", &leafAreaScaling, "LAI scaling factor for the snow canopy model for", rest);
  // Registered like the others and so in need of a name and code, which no row supplies.
  canopyNames[kLongwave].grid = "SCN_IR";
  canopyNames[kLongwave].gridCode = 0;
  if (!canopyEnergyBalance) return;
  for (CanopyGrid k : {kEnergyBalance, kCanopyTemperature, kCanopyTemperatureOld, kCanopyTemperatureDifference}) {
    names(k);
  }
}

// The grids taken here are borrowed by pointer and not released in FreeCanopy; they must already
// be in the grid list.
void interzeptionsmodellklasse::TakeCanopyInputGrids() {
  const auto grid = [&](int32_t index) { return gridList[index].grid; };
  // The application's wiring hands the air temperature (the corrected one where it exists); a
  // model built alone takes "temperature".
  const int32_t temperature = FindGrid("temperature", true);
  // A missing temperature is no failure here, but the pointer must be set before the first step,
  // since the history and CanopyCell read it unchecked.
  airTemperatureGrid = temperature > 0 ? grid(temperature) : nullptr;
  windGrid = grid(RequireGrid("wind_speed"));
  humidityGrid = grid(RequireGrid("air_humidity"));
  radiationGrid = grid(RequireGrid("AspectCorrectedGlobalRadiation"));
  cloudinessGrid = grid(RequireGrid("cloudiness"));
  if (canopyEnergyBalance) {
    // Stops the set-up with a message naming the missing input; the cell loop would otherwise read
    // through a null row.
    const auto snowGrid = [&](const char* identifier, const char* message) {
      const int32_t index = FindGrid(identifier, true);
      if (index <= 0) throw Fatal(diag, error_code::kCanopyEnergyInput, message);
      return gridList[index].grid;
    };
    snowAlbedoGrid = snowGrid("albedo",
                              "Albedo not available in advanced snow interception model with canopy energy "
                              "balance (should be available when an extended snow model is used)");
    snowTotalGrid = snowGrid("snow_storage_total",
                             "total snow storage not available in advanced snow interception model with canopy "
                             "energy balance (use any snow model to have this grid been created for you)");
    // Already in kelvin: CanopyCell uses it as it is, while it adds 273.16 to the air temperature.
    snowSurfaceTemperatureGrid =
        snowGrid("surftemp",
                 "snow surface temperatur not available in advanced snow interception model with canopy energy "
                 "balance (in snow model, an energy balance approach should be used)");
  }
  // Needed with or without the energy balance, as each covered cell takes its mean temperature
  // from it. It must exist before RegisterCanopyGrids, which ends by reading the saved history
  // into it.
  temperatureHistory =
      std::make_unique<GridStack>(GridStack::CapacityForInterval(interval), firstRow, lastRow, rowExtents, diag);
}

// Creates or reads the grids, enters them in the grid list and makes their statistics. The vectors
// get the full enum length even when only the first 11 grids are used, so that indexing by
// CanopyGrid holds; entries beyond stay null or 0, which the users test.
void interzeptionsmodellklasse::RegisterCanopyGrids(statistics_registry_entry* registry, int32_t capacity) {
  const int32_t count = canopyEnergyBalance ? kCanopyGridCount : kEnergyBalance;
  canopyGrids.assign(kCanopyGridCount, nullptr);
  canopyIndex.assign(kCanopyGridCount, 0);
  canopyStats.clear();
  canopyStats.resize(kCanopyGridCount);
  const int32_t first = FirstFreeGridEntry(1);
  // Demands room for all 15 grids whatever the method: starting at 985, consecutive entries end at
  // 999. Entries further on may be taken, so the loop checks each one again.
  if (first == 0 || first > kLastCanopyStartEntry) {
    throw Fatal(diag, error_code::kGridListFull, "no free grid left", 1000);
  }
  int32_t next = first;
  for (int32_t k = 0; k < count; ++k) {
    const OutputNames& names = canopyNames[k];
    // CanopyCell reads these four before it overwrites them, so they carry over from step to step
    // and a restart has to read them from file. The others are set anew in every valid cell at
    // each step.
    const bool state = k == kLoad || k == kAlbedo || k == kAge || k == kCanopyTemperatureOld;
    if (state && readGrids == 1) {
      ReadGrid(names.grid, canopyGrids[k], 0, true, false, 0, false);
    } else {
      // 0.2 is also the albedo CanopyCell gives an open cell. The old canopy temperature starts at
      // 0, which CanopyCell takes as no previous value and replaces by the air temperature plus
      // 0.5.
      const double start = k == kAlbedo ? 0.2 : 0;
      double** grid = matrix(firstRow, lastRow, 1, ncols, nrows);
      canopyGrids[k] = grid;
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = zoneGrid[r][c] == nodata ? nodata : start;
      }
    }
    // The search goes on behind the entry just taken, so the entries ascend but need not be
    // adjacent; canopyIndex keeps each one for output and release.
    const int32_t index = FirstFreeGridEntry(next);
    if (index == 0) throw Fatal(diag, error_code::kGridListFull, "no free grid left", 1000);
    next = index + 1;
    canopyIndex[k] = index;
    RegisterGrid(index, names.grid, canopyGrids[k], nullptr, 1, kCanopyGridTexts[k].identifier, names.gridCode,
                 firstRow, lastRow);
  }
  for (int32_t k = 0; k < count; ++k) {
    // Its table stays null, as do those beyond the method's grids, hence the null tests wherever
    // canopyStats is walked.
    if (k == kLongwave) continue;
    canopyStats[k] = MakeStatistic(canopyNames[k].statistics, canopyNames[k].statisticsCode, 5,
                                   kCanopyGridTexts[k].title, name, registry, capacity);
  }
  ReadTemperatureHistory();
}

// Pushes once per hour however short the step: with steps at 14:00 and 14:10 the second returns
// early. The whole date is compared, so 14:00 of the next day counts as new.
void interzeptionsmodellklasse::PushTemperatureHistory(int64_t hour, int64_t day, int64_t month, int64_t year) {
  if (historyStarted && historyDate[0] == hour && historyDate[1] == day && historyDate[2] == month &&
      historyDate[3] == year) {
    return;
  }
  historyStarted = true;
  historyDate[0] = hour;
  historyDate[1] = day;
  historyDate[2] = month;
  historyDate[3] = year;
  temperatureHistory->Push([&](int32_t r, int32_t c) {
    // Cells of other processes enter as 0.0, so their values in the stack mean nothing here.
    return mpiRegions == nullptr || mpiRegions[r][c] == rank ? airTemperatureGrid[r][c] : 0.0;
  });
}

// Numbers start at 1 and are padded to two digits. Writing and reading both take the name from
// here, so they cannot drift apart.
std::string interzeptionsmodellklasse::TemperatureHistoryFile(int32_t k) {
  char file[48];
  std::snprintf(file, sizeof file, "sctemperature_history_%02d", k);
  return file;
}

void interzeptionsmodellklasse::WriteTemperatureHistory() {
  if (!temperatureHistory) return;
  // One work grid serves all hours; each row is reset to nodata before its valid cells are filled,
  // so nothing of the previous hour remains.
  double** grid = matrix(firstRow, lastRow, 1, ncols, nrows);
  const int32_t count = temperatureHistory->Count();
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = nodata;
      for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
        if (zoneGrid[r][c] != nodata) grid[r][c] = temperatureHistory->Value(k, r, c);
      }
    }
    // Position 0, the oldest, becomes file 01, so that pushing the files in number order restores
    // the stack's order.
    const std::string file = TemperatureHistoryFile(k + 1);
    // With process regions each process holds real temperatures only for its own cells, so only
    // those may be written.
    if (mpiRegions != nullptr) {
      WriteOwnCells(grid, {file});
    } else {
      WriteGrid(file, grid, writeAsciiGrids, writeDoubleGrids, false);
    }
  }
  free_matrix(grid, firstRow, lastRow, 1, ncols);
}

void interzeptionsmodellklasse::ReadTemperatureHistory() {
  if (!temperatureHistory || readGrids != 1) return;
  int32_t read = 0;
  // Ends at the first number without a file: a history shorter than the capacity is accepted, but
  // files after a gap are ignored.
  for (int32_t k = 1; k <= temperatureHistory->Capacity(); ++k) {
    std::string path = TemperatureHistoryFile(k);
    AddDefaultPath(initialStateDirectory, path);
    // Opened only to see whether the file exists; ReadGrid does the reading.
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
      std::fclose(file);
    } else {
      break;
    }
    double** grid = nullptr;
    ReadGrid(path, grid, 0, true, false, 0, false);
    // Leaves historyStarted alone, so the first step still pushes its own temperature on top of
    // the hours read. Nodata becomes 0.0, as for other processes' cells.
    temperatureHistory->Push([&](int32_t r, int32_t c) {
      const double value = grid[r][c];
      return (mpiRegions == nullptr || mpiRegions[r][c] == rank) && value != nodata ? value : 0.0;
    });
    free_matrix(grid, firstRow, lastRow, 1, ncols);
    ++read;
  }
  // Not a failure: the run goes on with an empty history, which the first step's push begins to
  // fill.
  if (read == 0) {
    Report(diag, "WARNING: ", "snow in the canopy: no grid of the air temperature of the last day (",
           TemperatureHistoryFile(1), ", ...) to start from; the mean temperature starts from the first step's");
  }
}

// Copes with a set-up that broke off early or never ran: empty vectors, null grids and null tables
// are passed over. The temperature history is lost here, so it has to be written before.
void interzeptionsmodellklasse::FreeCanopy() {
  temperatureHistory.reset();
  for (Statistic& statistic : canopyStats) {
    if (!statistic.table) continue;
    statistic.table->Free();
    statistic.table.reset();
  }
  canopyStats.clear();
  for (size_t k = 0; k < canopyGrids.size(); ++k) {
    // The bounds must be those the grid was allocated with.
    if (canopyGrids[k] != nullptr) free_matrix(canopyGrids[k], firstRow, lastRow, 1, ncols);
    // Index 0 marks a grid that never got an entry, for instance when the list was full; its
    // memory is freed but there is nothing to release.
    if (k < canopyIndex.size() && canopyIndex[k] > 0 && gridList != nullptr) ReleaseGrid(canopyIndex[k]);
  }
  canopyGrids.clear();
  canopyIndex.clear();
  // Makes the first step after a new set-up push, even if its hour equals the last one pushed.
  historyStarted = false;
}
