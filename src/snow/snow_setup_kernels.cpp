// Snow model set-up helpers: method groups, monthly lines, elevation order, deposition capacity and
// the snow section of the storage content file.
#include "snow/snow_setup_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace snow_setup {

bool ReadsExtendedSection(int32_t method) {
  return method > 4;
}

bool UsesEnergyBalance(int32_t method) {
  return method == 5 || method == 6 || method == 7 || method == 11;
}

bool Redistributes(int32_t method) {
  return (method >= 6 && method <= 9) || method == 12 || method == 14;
}

bool UsesDepositionIndex(int32_t method) {
  return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14;
}

// Tests by exclusion, so a number outside the listed methods, such as 20, gives true here, while
// the predicates that list their methods give false.
bool NeedsWind(int32_t method) {
  return method != 1 && method != 8 && method != 9 && method != 10;
}

int32_t ScanMonthlyLine(const char* line, double (&values)[14]) {
  // Numbers go into a buffer first, because what is written to values depends on how many were
  // found.
  double read[12] = {};
  int32_t count = 0;
  const char* position = line;
  while (count < 12) {
    char* end = nullptr;
    const double value = std::strtod(position, &end);
    // strtod leaves end at the start when it finds no number, so the end of the line or other text
    // stops the scan: "0.5 0.6 x" gives a count of 2 and fills all entries with 0.5.
    if (end == position) break;
    read[count++] = value;
    position = end;
  }
  if (count == 12) {
    for (int32_t m = 1; m <= 12; ++m) values[m] = read[m - 1];
    // The two outer entries let an interpolation read the month before January and the one after
    // December without a special case.
    values[0] = values[12];
    values[13] = values[1];
  } else if (count > 0) {
    std::fill(values, values + 14, read[0]);
  }
  return count;
}

double DepositionCapacity(double slope, double maxDepositionSlope, double maxDepositionFactor) {
  // Written as a negation so that a NaN slope also gives 0. Below the limit the capacity falls
  // linearly: slope 30 with a limit of 60 and a factor of 10 gives 5 mm.
  if (!(slope < maxDepositionSlope)) return 0;
  return std::max(0.0, (1 - slope / maxDepositionSlope) * maxDepositionFactor);
}

void ElevationOrder(const double* const* zone, const double* const* elevation, int32_t nrows, int32_t ncols,
                    double nodata, double** orderRow, double** orderCol) {
  struct Cell {
    double elevation;
    int32_t row;
    int32_t col;
  };
  std::vector<Cell> cells;
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      // The row-major list serves twice: its own order names the slots to write, and its sorted
      // copy supplies their contents.
      if (zone[r][c] != nodata) cells.push_back({elevation[r][c], r, c});
    }
  }
  std::vector<Cell> sorted = cells;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Cell& a, const Cell& b) { return a.elevation < b.elevation; });
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      orderRow[r][c] = nodata;
      orderCol[r][c] = nodata;
    }
  }
  for (size_t k = 0; k < cells.size(); ++k) {
    // With elevation 300 at (1,1) and 100 at (1,2), slot (1,1) receives row 1, column 2, and slot
    // (1,2) receives row 1, column 1. Reading the slots in row-major order thus visits the cells
    // from low to high.
    orderRow[cells[k].row][cells[k].col] = sorted[k].row;
    orderCol[cells[k].row][cells[k].col] = sorted[k].col;
  }
}

void WriteStateSection(FILE* file, int32_t subbasins, double interval, const double* ice, const double* firn,
                       const double* snow) {
  const auto value = [](const double* array, int32_t i) { return array != nullptr ? array[i] : 0.0; };
  std::fprintf(file, "[snow_model_v2]\n");
  std::fprintf(file, "%d (number of subasins)\n", subbasins);
  // Seventeen significant digits let a double be read back as exactly the same value.
  std::fprintf(file, "%.17g (timestep in minutes)\n", interval);
  for (int32_t i = 1; i <= subbasins; ++i) {
    std::fprintf(file, "%d\t%.17g(TG code and Qice_slr value)\n", i, value(ice, i));
    std::fprintf(file, "%d\t%.17g(TG code and Qfirn_slr value)\n", i, value(firn, i));
    std::fprintf(file, "%d\t%.17g(TG code and Qsnow_slr value)\n", i, value(snow, i));
  }
  std::fprintf(file, "\n");
}

}  // namespace snow_setup
