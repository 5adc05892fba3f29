// The basin of tests/fixtures/zones_basin with the unit and class grids of tests/fixtures/hru_basin
// and a "[SpinUp]" section, and the response units that one process builds from it (computed by
// tests/fixtures/hru_basin/reference.py).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/text_grid.h"

namespace hru_basin {

constexpr int32_t kRows = 6;
constexpr int32_t kCols = 8;
constexpr double kNodata = -9999;

using Grid = std::vector<std::vector<double>>;  // [row 1..kRows][column 1..kCols]; row and column 0 unused

struct Unit {
  std::string key;
  int32_t masterRow;
  int32_t masterCol;
};

// Class grids: the unit numbers (width 1), the classes (width 2, square root) and the elevation
// model (width 100).
const char kClassSpinUp[] =
    "1 spin-up on\n1\n3\n3 class grids\nhru_numbers 1 none\nhru_classes 2 sqrt_of_value\nelevation_model 100 "
    "none\n";
const char kClassGrids[] = "$grids//units.asc hru_numbers 0\n$grids//classes.asc hru_classes 0\n";
// The unit numbers as the given unit grid.
const char kGivenSpinUp[] = "1\n0 1\n0\n";
const char kGivenGrids[] = "$grids//units.asc HydrologicResponseUnits 0\n";

inline Grid FromRows(const std::vector<std::vector<double>>& rows) {
  Grid grid(kRows + 1, std::vector<double>(kCols + 1, kNodata));
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) grid[r][c] = rows[r - 1][c - 1];
  }
  return grid;
}

inline const Grid& ClassUnits() {
  static const Grid grid = FromRows({
      {-9999, -9999, 1, 1, 2, -9999, -9999, -9999},
      {-9999, 3, 3, -9999, 4, 5, -9999, -9999},
      {6, 6, 7, 8, 9, 9, 9, -9999},
      {10, 10, 11, 11, 12, 12, 10, 13},
      {-9999, -9999, 14, 14, 15, -9999, 15, -9999},
      {-9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999},
  });
  return grid;
}

inline const Grid& ClassMasters() {
  static const Grid grid = FromRows({
      {-9999, -9999, 1, -9999, 2, -9999, -9999, -9999},
      {-9999, 3, -9999, -9999, 4, 5, -9999, -9999},
      {6, -9999, 7, 8, 9, -9999, -9999, -9999},
      {10, -9999, 11, -9999, 12, -9999, -9999, 13},
      {-9999, -9999, 14, -9999, 15, -9999, -9999, -9999},
      {-9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999},
  });
  return grid;
}

inline const std::vector<Unit>& ClassEntries() {
  static const std::vector<Unit> units = {
      {"", 0, 0},
      {"0001'0002'0008'", 1, 3},
      {"0002'0005'0008'", 1, 5},
      {"0001'0000'0007'", 2, 2},
      {"0002'", 2, 5},
      {"0002'0003'0007'", 2, 6},
      {"0003'0001'0006'", 3, 1},
      {"0001'0001'0006'", 3, 3},
      {"0001'", 3, 4},
      {"0002'0001'0006'", 3, 5},
      {"0003'0000'0005'", 4, 1},
      {"-003'0000'0005'", 4, 3},
      {"0004'0000'0005'", 4, 5},
      {"0001'0004'0005'", 4, 8},
      {"-003'0002'0004'", 5, 3},
      {"0004'0002'0004'", 5, 5},
  };
  return units;
}

inline const Grid& GivenUnits() {
  static const Grid grid = FromRows({
      {-9999, -9999, 1, 1, 2, -9999, -9999, -9999},
      {-9999, 1, 1, -9999, 2, 2, -9999, -9999},
      {3, 3, 1, 1, 2, 2, 2, -9999},
      {3, 3, 4, 4, 5, 5, 5, 1},
      {-9999, -9999, 4, 4, 5, -9999, 5, -9999},
      {-9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999},
  });
  return grid;
}

inline const Grid& GivenMasters() {
  static const Grid grid = FromRows({
      {-9999, -9999, 1, -9999, 2, -9999, -9999, -9999},
      {-9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999},
      {3, -9999, -9999, -9999, -9999, -9999, -9999, -9999},
      {-9999, -9999, 4, -9999, 5, -9999, -9999, -9999},
      {-9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999},
      {-9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999},
  });
  return grid;
}

inline const std::vector<Unit>& GivenEntries() {
  static const std::vector<Unit> units = {
      {"", 0, 0}, {"1", 1, 3}, {"2", 1, 5}, {"3", 3, 1}, {"-3", 4, 3}, {"4", 4, 5},
  };
  return units;
}

// Copies the grids of both fixtures into the working directory.
inline void CopyGrids() {
  const std::filesystem::path fixtures(KALVO_FIXTURES_DIR);
  for (const char* folder : {"zones_basin", "hru_basin"}) {
    for (const auto& file : std::filesystem::directory_iterator(fixtures / folder)) {
      if (file.path().extension() == ".asc" || file.path().filename() == "MpiSpeedFactor.dat") {
        std::filesystem::copy_file(file.path(), file.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
  }
}

// The control file of zones_basin with standardGrids added to "[standard_grids]" and, unless
// spinUp is null, a "[SpinUp]" section of that body.
inline std::string ControlText(const std::string& standardGrids, const char* spinUp) {
  std::string text = ReadFile(std::filesystem::path(KALVO_FIXTURES_DIR) / "zones_basin" / "run.ctl");
  const std::string section = "[standard_grids]\n4\n";
  const size_t at = text.find(section);
  if (at == std::string::npos) return "";
  int32_t added = 0;
  for (char c : standardGrids) added += c == '\n' ? 1 : 0;
  text.replace(at, section.size(), "[standard_grids]\n" + std::to_string(4 + added) + "\n" + standardGrids);
  if (spinUp != nullptr) text += std::string("\n[SpinUp]\n") + spinUp;
  return text;
}

// The grid of a text grid file as rows 1..kRows; empty when the file holds fewer cells.
inline Grid ReadTextGrid(const std::string& fileName) {
  const std::vector<double> cells = TextGridCells(fileName);
  if (cells.size() < static_cast<size_t>(kRows) * kCols) return {};
  Grid grid(kRows + 1, std::vector<double>(kCols + 1, kNodata));
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) grid[r][c] = cells[static_cast<size_t>((r - 1) * kCols + c - 1)];
  }
  return grid;
}

}  // namespace hru_basin
