// One process's defaultini over a synthetic basin for the code checks of the land-use, soil and
// irrigation grids, with small tables and code grids whose recoded values are known. The same
// basin serves the serial tests (one process) and the MPI tests (1, 2 and 3 processes).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "support/basin_builder.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"
#include "tables/soil_table_entry.h"

namespace code_check_basin {

constexpr double kNodata = SyntheticBasin::kNodata;
constexpr double kPoison = -7777;  // cells a process neither owns nor sees in its halo
constexpr int32_t kRows = 9;
constexpr int32_t kCols = 11;

// A basin with a ragged outline and a hole.
inline bool InBasin(int32_t r, int32_t c) {
  if (c < 2 && r > 6) return false;
  if (c > 9 && r < 3) return false;
  if (r == 5 && (c == 5 || c == 6)) return false;
  return true;
}

// Table codes in table order; the position of a code is its index + 1.
inline const std::vector<int32_t> kLanduseCodes = {5, 1, 7, 3};
inline const std::vector<int32_t> kMultilayerCodes = {8, 2};
inline const std::vector<int32_t> kSoilCodes = {2, 4};
inline const std::vector<int32_t> kIrrigationCodes = {10, 20, -1};

// Cell values of the grids as read; invalid cells hold values too.
inline double LanduseValue(int32_t r, int32_t c) {
  if (r == 2 && c == 3) return 3;
  return kLanduseCodes[(r * 3 + c) % 4];
}
inline double MultilayerValue(int32_t r, int32_t c) {
  return kMultilayerCodes[(r + 2 * c) % 2];
}
inline double SoilValue(int32_t r, int32_t c) {
  return kSoilCodes[(r * c) % 2];
}
inline double IrrigationValue(int32_t r, int32_t c) {
  const double values[] = {10, 20, 0, -1, -3};
  return values[(r + c) % 5];
}

// The position of the entry that the code of a value names; the value itself when it names none.
inline double Recoded(double value, const std::vector<int32_t>& codes) {
  for (size_t i = 0; i < codes.size(); ++i) {
    if (std::trunc(value) == codes[i]) return static_cast<double>(i + 1);
  }
  return value;
}

class Process {
 public:
  Process(const SyntheticBasin& basin, int32_t rank, DiagStream* diag) : builder_(basin, rank) {
    int32_t result = -1;
    object = std::make_unique<defaultini>(result, diag, "run.ctl", nullptr, 200, 2, builder_.gridList.data());
    builder_.Wire(object->Domain());
    builder_.Wire(*object);
    object->mpiRegions = NewGrid([&](int32_t r, int32_t c) { return basin.regions[r][c]; });
    object->mpiHelper = NewGrid(
        [&](int32_t r, int32_t c) { return builder_.part.helper.empty() ? 0 : builder_.part.helper[r][c]; });
    Register(1, "zone_grid",
             NewGrid([&](int32_t r, int32_t c) { return basin.Valid(r, c) ? 1.0 : kNodata; }));
  }

  ~Process() { FreeTables(); }

  void FreeTables() {
    delete[] object->soilTable;
    delete[] object->irrigationTable;
    delete[] object->landuseTable;
    delete[] object->multilayerLanduseTable;
    object->soilTable = nullptr;
    object->irrigationTable = nullptr;
    object->landuseTable = nullptr;
    object->multilayerLanduseTable = nullptr;
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // A grid over the rows this process holds with value(r, c) in every column 1..ncols, 0 in column 0.
  template <typename Value>
  double** NewGrid(Value&& value) {
    return builder_.NewGrid(value);
  }

  // A code grid at entry index: the values on process 0 (which holds every row), kPoison on the
  // others, which receive their cells from process 0.
  template <typename Value>
  double** AddCodeGrid(int32_t index, const std::string& identifier, Value&& value) {
    const int32_t rank = object->rank;
    double** grid = NewGrid([&](int32_t r, int32_t c) { return rank == 0 ? value(r, c) : kPoison; });
    Register(index, identifier, grid);
    return grid;
  }

  void Register(int32_t index, const std::string& identifier, double** grid) {
    builder_.Register(index, identifier, identifier + ".asc", grid);
  }

  // Fresh land-use, soil and irrigation tables (no multilayer table).
  void MakeTables() {
    FreeTables();
    const int32_t n = static_cast<int32_t>(kLanduseCodes.size());
    object->landuseTable = new landuse_table_entry[n + 1];
    object->landuseTable[0].SetCode(n);
    for (int32_t i = 1; i <= n; ++i) object->landuseTable[i].SetCode(kLanduseCodes[i - 1]);
    object->soilTable = new soil_table_entry[kSoilCodes.size() + 1];
    object->soilTable[0].code = static_cast<int32_t>(kSoilCodes.size());
    for (size_t i = 1; i <= kSoilCodes.size(); ++i) object->soilTable[i].code = kSoilCodes[i - 1];
    object->irrigationTable = new irrigation_table_entry[kIrrigationCodes.size() + 1];
    object->irrigationTable[0].code = static_cast<int32_t>(kIrrigationCodes.size());
    for (size_t i = 1; i <= kIrrigationCodes.size(); ++i)
      object->irrigationTable[i].code = kIrrigationCodes[i - 1];
  }

  // Multilayer entries with the given layer codes (as read).
  void MakeMultilayerTable(const std::vector<std::vector<int32_t>>& layerCodes) {
    delete[] object->multilayerLanduseTable;
    const int32_t n = static_cast<int32_t>(layerCodes.size());
    object->multilayerLanduseTable = new multilayer_landuse_entry[n + 1];
    object->multilayerLanduseTable[0].code = n;
    for (int32_t m = 1; m <= n; ++m) {
      multilayer_landuse_entry& entry = object->multilayerLanduseTable[m];
      entry.code = kMultilayerCodes[m - 1];
      entry.code_read = entry.code;
      entry.layer_count = static_cast<int32_t>(layerCodes[m - 1].size());
      entry.layer_codes.assign(1, entry.layer_count);
      entry.layer_codes.insert(entry.layer_codes.end(), layerCodes[m - 1].begin(), layerCodes[m - 1].end());
      entry.layer_codes_read = entry.layer_codes;
    }
  }

  // Cells whose values this process must hold after a check: every cell on process 0, else its own
  // cells and its halo.
  bool Holds(int32_t r, int32_t c) const { return builder_.Holds(r, c); }

  // Number of held cells whose value differs from expected(r, c); every other cell of the rows
  // held must still be kPoison. The first difference goes to firstWrong. With several processes the
  // cells outside the basin are left out: a halo strip may span them and bring the sender's values.
  template <typename Expected>
  int64_t Differences(double** grid, Expected&& expected, std::string& firstWrong) const {
    int64_t wrong = 0;
    for (int32_t r = builder_.part.gridFirstRow; r <= builder_.part.gridLastRow; ++r) {
      for (int32_t c = 1; c <= builder_.basin.ncols; ++c) {
        if (object->size > 1 && !builder_.basin.Valid(r, c)) continue;
        const double want = Holds(r, c) ? expected(r, c) : kPoison;
        if (grid[r][c] == want) continue;
        if (wrong++ == 0) {
          firstWrong = "cell (" + std::to_string(r) + ", " + std::to_string(c) + ") holds " +
                       std::to_string(grid[r][c]) + ", expected " + std::to_string(want);
        }
      }
    }
    return wrong;
  }

  // Success when Differences finds no wrong cell; else their count (with this process when there
  // are several) and the first.
  template <typename Expected>
  testing::AssertionResult Matches(double** grid, Expected&& expected) const {
    std::string first;
    const int64_t wrong = Differences(grid, expected, first);
    if (wrong == 0) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure() << wrong << " cells differ";
    if (object->size > 1) failure << " on process " << object->rank;
    return failure << "; first " << first;
  }

  // This process's share of the basin.
  const BasinBuilder& Share() const { return builder_; }

  std::unique_ptr<defaultini> object;

 private:
  BasinBuilder builder_;
};

}  // namespace code_check_basin
