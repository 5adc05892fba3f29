// The row of a zone table (code 2001: the mean per zone of one step) whose cells are added one by one
// through AddValue, for the tests of the modules that add their cells to their tables in other ways:
// the module's table must show the same bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/model_date.h"
#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "gridio/statistics_registry_entry.h"
#include "gridio/zonalstatistic.h"

// Zone patterns for the grids of such tests, by row and column: zone code 4 or 9 kept for a whole
// row, for runs of cells, for one cell, or left and taken again. The chunked adds of the modules must
// give the bits of the cell-by-cell table for each.
struct ZonePatternCase {
  const char* name;
  int32_t (*zone)(int32_t r, int32_t c);
  bool glaciers;  // glacier shares next to the ends of the chunks
  bool weights;   // cell weights of several sizes, some missing
};
inline constexpr int32_t ZoneOfOneZone(int32_t, int32_t) {
  return 4;
}
inline constexpr int32_t ZoneOfRuns(int32_t r, int32_t c) {
  return (c + 3 * r) / 7 % 2 == 0 ? 4 : 9;
}
inline constexpr int32_t ZoneAlternating(int32_t r, int32_t c) {
  return (c + r) % 2 == 0 ? 4 : 9;
}
inline constexpr int32_t ZoneComingBack(int32_t, int32_t c) {
  return c < 60 || c > 70 ? 9 : 4;
}

// The cell weight of column c under a pattern: 1, or with weights sizes that grow along the row and
// every third one missing.
inline double PatternWeight(const ZonePatternCase& pattern, int32_t c, double missing) {
  return pattern.weights ? (c % 3 == 0 ? missing : 0.5 + 0.01 * c) : 1;
}

// Puts the glacier shares (column, share) into row r of glacier, each moved r - 1 columns to the
// right where the row has room, so that the rows meet the ends of the chunks at other cells.
inline void PlaceGlacierShares(double** glacier, int32_t r, int32_t cols,
                               std::span<const std::pair<int32_t, double>> shares) {
  for (const auto& [c, share] : shares) glacier[r][c + r - 1 > cols ? c : c + r - 1] = share;
}

// The control text of a module's section from its lines with every statistic on and a row every
// step (the code of each "_stat.txt 0" line becomes 2001), behind head, and an empty other section.
inline std::string SectionWithEveryStatistic(const std::string& head, std::vector<std::string> lines) {
  std::string text = head;
  for (std::string& line : lines) {
    if (line.find("_stat.txt 0") != std::string::npos) line.replace(line.size() - 1, 1, "2001");
    text += line + "\n";
  }
  return text + "\n[other]\n";
}

// One cell's addition: grid row and column, zone position, value and weight.
struct CellByCellAdd {
  int32_t row, col, zone;
  double value, weight;
};

// The current values of the table after one step of the additions in their order: zones 1 and 2 of
// zoneTable (entries 0..2) and the total. weights: the cell weight grid (rows x cols) or null. The
// table is written to fileName.
inline std::vector<double> CellByCellMeans(DiagStream& diag, double** weights, int32_t rows, int32_t cols,
                                           const zone_table_entry* zoneTable,
                                           const std::vector<CellByCellAdd>& adds, std::string fileName) {
  std::vector<zone_table_entry> zones(zoneTable, zoneTable + 3);
  const int32_t selected[1] = {0};
  int32_t error = 0;
  zonalstatistic table(error, &diag, weights, rows, cols, zones.data(), 2, 2001, 5, fileName, "", 0, selected,
                       false);
  statistics_registry_entry registry[1] = {};
  table.WriteHeader("cell by cell", "test", registry, 1);
  table.BeginZoneStep();
  for (const CellByCellAdd& add : adds) table.AddValue(add.row, add.col, add.zone, add.value, add.weight);
  table.EndZoneStep(ModelDate{2021, 6, 10, 0, 0}, 1);
  std::vector<double> values;
  if (error == 0 && registry[0].currentValues != nullptr) {
    values.assign(registry[0].currentValues + 1, registry[0].currentValues + 4);
  }
  table.Free();
  return values;
}
