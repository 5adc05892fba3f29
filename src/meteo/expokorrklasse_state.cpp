// Radiation correction: what the steps between two computations use, written with the state at the
// end of the run and read back at a restart.
#include <cmath>
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "meteo/expokorrklasse.h"

namespace {

// The position k links a name here to the grid k in KeepCorrectionState and to stateIndex[k], so
// the three orders must change together.
constexpr const char* kStateNames[3] = {"radiation_correction_state", "Ieff_max_state", "corr_temperature_state"};
constexpr const char* kStepsFile = "radiation_correction_steps";

}  // namespace

// Registers the live grids under their state names, so a restart read lands directly in the grids
// the next step uses. The grids must therefore exist before the call; a second call returns at
// once because correctionStateKept is set.
void expokorrklasse::KeepCorrectionState(int32_t readSwitch) {
  // A computation at every step carries nothing to the next.
  if (flowControl == 0 || computeInterval <= 1 || correctionStateKept) return;
  double** grids[3] = {factor, surfaceRadiation, correctedTemperature};
  int32_t from = 1;
  for (int32_t k = 0; k < 3; ++k) {
    // A grid that was not made keeps stateIndex 0, which the reading and writing loops skip.
    if (grids[k] == nullptr) continue;
    stateIndex[k] = RegisterOwnGrid(from, kStateNames[k], grids[k], kStateNames[k], 3, firstRow, lastRow);
    from = stateIndex[k] + 1;
  }
  correctionStateKept = true;
  if (readSwitch == 1) ReadCorrectionState();
}

// Restores the grids first and the step count last. Only a complete set changes stepCounter;
// otherwise the counter keeps its value and the grids already read are recomputed by the first
// step.
void expokorrklasse::ReadCorrectionState() {
  const auto statePath = [&](const char* name) {
    std::string path = name;
    AddDefaultPath(initialStateDirectory, path);
    return path;
  };
  const auto missing = [&](const std::string& path) {
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
      std::fclose(file);
      return false;
    }
    Report(diag, "WARNING: ", "radiation correction: no state file ", path,
           " to start from; the first step computes the correction");
    return true;
  };

  bool gridsRead = true;
  for (int32_t k = 0; k < 3; ++k) {
    if (stateIndex[k] <= 0) continue;
    const std::string path = statePath(kStateNames[k]);
    if (missing(path)) {
      gridsRead = false;
      continue;
    }
    double** target = gridList[stateIndex[k]].grid;
    double** stored = nullptr;
    // The file goes into a separate matrix, so that only cells that count here, with finite
    // values, reach the live grid.
    ReadGrid(path, stored, 0, true, false, 0, false);
    FirstNotedCell bad(ncols);
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!Counts(r, c)) continue;
        if (std::isfinite(stored[r][c])) {
          target[r][c] = stored[r][c];
        } else {
          bad.Note(r, c);
        }
      }
    });
    if (bad.Found()) {
      // The value is copied out before the matrix is freed, because the message still needs it and
      // the throw would skip a later release.
      const double value = stored[bad.Row()][bad.Column()];
      free_matrix(stored, firstRow, lastRow, 1, ncols);
      throw Fatal(diag, error_code::kStorageFileContent, "radiation correction: the state file ", path, " holds ",
                  value, " in row ", bad.Row(), ", column ", bad.Column(),
                  ", a cell of the basin; expected a finite number");
    }
    free_matrix(stored, firstRow, lastRow, 1, ncols);
  }

  const std::string path = statePath(kStepsFile);
  // Without every grid the first step computes, as at the start of a run.
  if (missing(path) || !gridsRead) return;
  FILE* file = std::fopen(path.c_str(), "r");
  // Read as a floating-point number so that a fraction is seen and refused. With an interval of 4,
  // the count 3 passes while 0, 5 and 2.5 fail; the start value -1 fails as well.
  double steps = -1;
  const bool read = file != nullptr && std::fscanf(file, "%lf", &steps) == 1;
  if (file != nullptr) std::fclose(file);
  if (!read || !(steps >= 1 && steps <= computeInterval) || steps != std::floor(steps)) {
    throw Fatal(diag, error_code::kStorageFileContent, "radiation correction: the state file ", path,
                " does not hold on its first line the count of steps since the last computation (a whole ",
                "number from 1 to ", computeInterval, ", the steps between two computations in ", name, ")");
  }
  // With an interval of 4 and a stored count of 3, the next step raises the counter to 4 and
  // reuses the grids; the one after it computes.
  stepCounter = static_cast<int32_t>(steps);
}

// Called at the end of each active step, after stepCounter has been updated, so the count fits the
// grids written with it. Every process passes through the grid output; only process 0 goes on to
// the text file, once the end date is reached.
void expokorrklasse::WriteCorrectionState(const ModelDate& when) {
  // The grid output tells the end of the run by the date of the step.
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
  for (int32_t index : stateIndex) {
    if (index > 0) OutputGrid(index, 1, false);
  }
  if (DateKey(when.year, when.month, when.day, when.hour, when.minute) < endKey || rank != 0) return;
  std::string path = kStepsFile;
  AddDefaultPath(defaultOutputDirectory, path);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    throw Fatal(diag, error_code::kOutputFileOpen, "radiation correction: cannot open the state file ", path,
                " for writing");
  }
  // The count must lead the line: the restart reads one number and ignores the words behind it.
  const int printed =
      std::fprintf(file, "%d (steps since the last computation of the correction, of %d)\n", stepCounter,
                   computeInterval);
  // Closing comes first in the condition, so the file is closed even if printing failed; buffered
  // text can also fail only at this point.
  if (std::fclose(file) != 0 || printed < 0) {
    throw Fatal(diag, error_code::kFileClose, "radiation correction: error writing the state file ", path);
  }
}
