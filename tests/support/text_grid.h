// The cells of a text grid file as the tests read them back: six header pairs, then the values
// row by row.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

// Every value after the six header pairs, row by row; empty when the header cannot be read.
inline std::vector<double> TextGridCells(const std::filesystem::path& path) {
  std::istringstream in(ReadFile(path));
  std::string key;
  double header = 0;
  for (int k = 0; k < 6; ++k) {
    if (!(in >> key >> header)) return {};
  }
  std::vector<double> cells;
  double value = 0;
  while (in >> value) cells.push_back(value);
  return cells;
}
