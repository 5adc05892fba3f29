// defaultini: the values that the land-use update carries from step to step, written with the
// state at the end of the run and read back at a restart.
#include <cmath>
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "parallel/communicator.h"

namespace {

// Carries the land-use and phenology state across a restart. KeepPhenologyState first narrows
// madeStateGrids to the grids that belong to the state; ReadPhenologyState and WritePhenologyState
// then both walk that same list, so it has to run before them. Grids and stacks go through their
// own files, while two counters of the running temperature means go through a small text file.
// Reading checks and takes over only the cells that the process owns.
constexpr const char* kDaysFile = "TemperatureMOVAVG7_days";
constexpr int32_t kMovingMeanDays = 7;

// Tests by opening for reading, so a file that exists but cannot be read counts as absent.
bool FileExists(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

// Filters madeStateGrids in place and marks what remains for writing. The state is read here only
// when readSwitch is 1; otherwise the start values stay.
void defaultini::KeepPhenologyState(int32_t readSwitch) {
  if (parameterLayerCount <= 0 || madeStateGrids.empty()) return;
  // The day's mean and the seven-day stack carry values only with dynamic phenology; a stack that
  // takes the write code of a given "TemperatureAVG" keeps that code.
  std::vector<int32_t> kept;
  for (int32_t index : madeStateGrids) {
    const bool phenologyGrid = index == temperatureAverageIndex || index == movingMeanIndex;
    if (phenologyGrid && !dynamicPhenology) continue;
    // With a write mode already set, the seven-day stack leaves the list, so it is neither read
    // nor written by the methods below.
    if (index == movingMeanIndex && gridList[index].writeMode != 0) continue;
    gridList[index].writeMode = 3;
    kept.push_back(index);
  }
  madeStateGrids = kept;
  phenologyStateKept = !madeStateGrids.empty();
  if (phenologyStateKept && readSwitch == 1) ReadPhenologyState();
}

// Each file is read into a temporary array, checked on the own cells and then copied into the live
// grid or stack. An absent file only gives a warning and leaves the start values, whereas a file
// with unusable content ends in an error.
void defaultini::ReadPhenologyState() {
  double** zones = gridList[1].grid;
  // A cell is own if it has a zone and, where a division into regions exists, its region is this
  // rank. Values in other cells are neither checked nor copied.
  const auto own = [&](int32_t r, int32_t c) {
    if (zones[r][c] == nodata) return false;
    return mpiRegions == nullptr || mpiRegions[r] == nullptr || mpiRegions[r][c] == rank;
  };
  const auto statePath = [&](const std::string& name) {
    std::string path = name;
    AddDefaultPath(initialStateDirectory, path);
    return path;
  };
  const auto missing = [&](const std::string& path) {
    if (FileExists(path)) return false;
    Report(diag, "WARNING: ", "land-use parameters: no state file ", path,
           " to start from; its values start as at the start of a run");
    return true;
  };
  // Returns the error instead of throwing it, so that the caller can free its array first and
  // still choose where to throw.
  const auto badValue = [&](const std::string& path, double value, int32_t r, int32_t c, const char* expected) {
    return Fatal(diag, error_code::kStorageFileContent, "land-use parameters: the state file ", path, " holds ",
                 value, " in row ", r, ", column ", c, ", a cell of the basin; expected ", expected);
  };

  bool countersRead = false;
  for (int32_t index : madeStateGrids) {
    grid_list_entry& entry = gridList[index];
    // The seven-day stack goes with its grid (the last daily mean); the per-cell fixpoint days are a
    // stack alone.
    const bool movingMean = index == movingMeanIndex;
    const bool stack = entry.stack != nullptr;
    // The seven-day entry has two files: outname is that of its grid, fileName that of its stack.
    const std::string name = movingMean ? entry.outname.value_or("") : entry.fileName.value_or("");
    const bool counter = entry.identifier.value_or("").rfind("VegetationDuration", 0) == 0;
    const std::string path = statePath(name);
    // The order matters: for an entry that is a stack alone, missing() is not called, so no
    // warning appears for a grid file that is not expected.
    if ((movingMean || !stack) && !missing(path)) {
      double** stored = nullptr;
      ReadGrid(path, stored, 0, true, false, 0, false);
      // Bad cells are only noted inside the row loop; the error is raised after it, when the loop
      // has ended.
      FirstNotedCell bad(ncols);
      ForEachRow(firstRow, lastRow, [&](int32_t r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (!own(r, c)) continue;
          const double value = stored[r][c];
          // A vegetation layer that the cell's land use lacks keeps the nodata value.
          if (!std::isfinite(value) || (counter && value < 0 && value != nodata)) {
            bad.Note(r, c);
          } else {
            entry.grid[r][c] = value;
          }
        }
      });
      if (bad.Found()) {
        // The value is copied out before the array is freed, because the message needs it.
        const double value = stored[bad.Row()][bad.Column()];
        free_matrix(stored, firstRow, lastRow, 1, ncols);
        throw badValue(path, value, bad.Row(), bad.Column(), counter ? "a count of 0 or more or the nodata value" : "a finite number");
      }
      free_matrix(stored, firstRow, lastRow, 1, ncols);
      countersRead = true;
    }
    if (!stack) continue;
    const std::string stackPath = statePath(entry.fileName.value_or(""));
    if (missing(stackPath)) continue;
    double*** stored = nullptr;
    const int32_t levels = ReadStack(stackPath, stored, false);
    // The level count must match exactly, since the copy below runs over levels 0 to levels of
    // both stacks, which is levels + 1 values a cell.
    if (levels != entry.levels) {
      if (stored != nullptr) free_matrix_3d(stored, firstRow, lastRow);
      throw Fatal(diag, error_code::kStackFileLevels, "land-use parameters: the state file ", stackPath,
                  " has ", levels, " levels; expected ", entry.levels,
                  movingMean ? " (the seven-day stack)" : " (the per-cell fixpoint days)");
    }
    FirstNotedCell bad(ncols);
    int32_t badLevel = 0;
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!own(r, c)) continue;
        for (int32_t l = 0; l <= levels; ++l) {
          if (std::isfinite(stored[r][c][l])) continue;
          bad.Note(r, c);
          break;
        }
      }
    });
    if (bad.Found()) {
      // The note holds only row and column, so the first level that is not finite is searched
      // again for the message.
      const double* cell = stored[bad.Row()][bad.Column()];
      while (badLevel < levels && std::isfinite(cell[badLevel])) ++badLevel;
      const double value = cell[badLevel];
      free_matrix_3d(stored, firstRow, lastRow);
      throw Fatal(diag, error_code::kStorageFileContent, "land-use parameters: the state file ", stackPath,
                  " holds ", value, " in row ", bad.Row(), ", column ", bad.Column(), ", level ", badLevel,
                  ", a cell of the basin; expected a finite number");
    }
    // Copying waits until every own cell of this process has passed, so a bad stack file leaves
    // the live stack unchanged.
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!own(r, c)) continue;
        for (int32_t l = 0; l <= levels; ++l) entry.stack[r][c][l] = stored[r][c][l];
      }
    });
    free_matrix_3d(stored, firstRow, lastRow);
    // The seven-day stack does not by itself call for new start values; the fixpoint days do.
    if (!movingMean) countersRead = true;
  }
  // The parameters of the start follow from the phenology that was read; the counters stay.
  if (countersRead) {
    for (int32_t n = 1; n <= parameterLayerCount; ++n) SetLayerStartValues(n, true, false);
  }

  if (!dynamicPhenology) return;
  const std::string path = statePath(kDaysFile);
  if (missing(path)) return;
  FILE* file = std::fopen(path.c_str(), "r");
  // Starting at -1 makes a value that was not read fail the range check below.
  double days = -1;
  double skipped = -1;
  // The first format takes the number and drops the rest of its line, which is the explanation in
  // brackets that WritePhenologyState puts there. The second number is then found at the start of
  // the next line.
  const bool read = file != nullptr && std::fscanf(file, "%lf%*[^\n]", &days) == 1 &&
                    std::fscanf(file, "%lf", &skipped) == 1;
  if (file != nullptr) std::fclose(file);
  // Reading as double lets fractions be seen and refused: 7 passes, 3.5 and 8 do not. Up to 1e15 a
  // double holds whole numbers exactly, so the cast to an integer below loses nothing.
  const bool sound = read && days >= 0 && days <= kMovingMeanDays && days == std::floor(days) && skipped >= 0 &&
                     skipped <= 1e15 && skipped == std::floor(skipped);
  if (!sound) {
    throw Fatal(diag, error_code::kStorageFileContent, "land-use parameters: the state file ", path,
                " does not hold the count of daily means in the seven-day stack (a whole number from 0 to ",
                kMovingMeanDays, ") on its first line and the count of missing temperatures of the day ",
                "(a whole number, 0 or more) on its second");
  }
  dailyMeansHeld = static_cast<int32_t>(days);
  // The day's count of missing temperatures is the sum over every process: process 0 goes on from it.
  missingTemperatureCount = rank == 0 ? static_cast<int64_t>(skipped) : 0;
}

// Writes the grids and stacks of the list at each call, but the counter file only once the date
// has reached the end of the run. movingMeanWritten tells that the seven-day grid has already been
// output, so that only its stack is left to write.
void defaultini::WritePhenologyState(const int64_t (&date)[5], bool movingMeanWritten) {
  // The grid output tells the end of the run by the date of the step.
  currentMinute = date[0];
  currentHour = date[1];
  currentDay = date[2];
  currentMonth = date[3];
  currentYear = date[4];
  for (int32_t index : madeStateGrids) {
    if (index == movingMeanIndex) {
      if (!movingMeanWritten) OutputGrid(index, 1, false);
      OutputStack(index);
    } else if (gridList[index].stack != nullptr) {
      OutputStack(index);
    } else {
      OutputGrid(index, 1, false);
    }
  }
  if (!dynamicPhenology) return;
  if (DateKey(currentYear, currentMonth, currentDay, currentHour, currentMinute) < endKey) return;
  long long skipped = static_cast<long long>(missingTemperatureCount);
  // Every process must take part in the sum, so it comes before the return of the other ranks.
  // Counts of 2 and 3 on two processes are stored as 5; after a restart process 0 holds 5 and the
  // other 0, which again sums to 5.
  if (size > 1) skipped = parallel::Communicator::World().SumOverAll(skipped);
  if (rank != 0) return;
  std::string path = kDaysFile;
  AddDefaultPath(defaultOutputDirectory, path);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    throw Fatal(diag, error_code::kOutputFileOpen, "land-use parameters: cannot open the state file ", path,
                " for writing");
  }
  const int printed = std::fprintf(file,
                                   "%d (daily means in the seven-day stack TemperatureMOVAVG7)\n"
                                   "%lld (missing temperatures left out of the day's mean so far)\n",
                                   dailyMeansHeld, skipped);
  // fclose is tested first so that the file is closed even if printing failed. It also flushes the
  // buffer, so a write error may show up only here.
  if (std::fclose(file) != 0 || printed < 0) {
    throw Fatal(diag, error_code::kFileClose, "land-use parameters: error writing the state file ", path);
  }
}
