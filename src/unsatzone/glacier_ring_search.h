// The soil temperatures of fully glacierized cells, which the soil columns do not compute: each
// such cell takes them from the nearest computed cell, found on square rings of growing distance
// around it, corrected by 0.7 K per 100 m of height. Plain functions over a map of the whole grid's
// cells that the caller builds.
#pragma once

#include <cstdint>
#include <vector>

namespace glacier_ring_search {

// What a cell of the map is: not computed by any process, a computed cell, or a fully glacierized
// cell of the model's domain.
enum class CellKind : uint8_t { kNone = 0, kComputed = 1, kGlacierized = 2 };

// The kinds of the cells of rows 1..rows and columns 1..cols, row by row.
struct CellMap {
  int32_t rows = 0;
  int32_t cols = 0;
  const CellKind* kinds = nullptr;
  CellKind At(int32_t r, int32_t c) const { return kinds[static_cast<int64_t>(r - 1) * cols + (c - 1)]; }
};

struct Cell {
  int32_t row = 0;
  int32_t col = 0;
  bool Found() const { return row > 0; }
};

// The cells of ring k (k >= 1) around (r, c) in the order of the search, cut at the grid's edges:
// clockwise from the top row at the cell's column to the right end, the right column downward, the
// bottom row leftward, the left column upward, and the top row from its left end to the column
// before the cell's. visit(row, col) returns true to stop; Ring returns true when it stopped.
template <typename Visit>
bool Ring(int32_t r, int32_t c, int32_t k, int32_t rows, int32_t cols, Visit&& visit) {
  const auto at = [&](int32_t rr, int32_t cc) {
    return rr >= 1 && rr <= rows && cc >= 1 && cc <= cols && visit(rr, cc);
  };
  for (int32_t cc = c; cc <= c + k; ++cc) {
    if (at(r - k, cc)) return true;
  }
  for (int32_t rr = r - k + 1; rr <= r + k; ++rr) {
    if (at(rr, c + k)) return true;
  }
  for (int32_t cc = c + k - 1; cc >= c - k; --cc) {
    if (at(r + k, cc)) return true;
  }
  for (int32_t rr = r + k - 1; rr >= r - k; --rr) {
    if (at(rr, c - k)) return true;
  }
  for (int32_t cc = c - k + 1; cc <= c - 1; ++cc) {
    if (at(r - k, cc)) return true;
  }
  return false;
}

// The computed cell whose temperatures the cell (r, c) takes: the first computed cell of the rings
// k = 1, 2, ...; none when a ring ends before any cell of the domain (computed or glacierized) has
// been met, or when the rings cover the grid without a computed cell.
Cell FindSource(const CellMap& map, int32_t r, int32_t c);

// A temperature of a source whose layer 1 ends sourceHeight (m) for a cell whose layer 1 ends at
// height: + 0.7 K per 100 m that the source lies higher.
inline double CorrectedTemperature(double sourceTemperature, double sourceHeight, double height) {
  return sourceTemperature + (sourceHeight - height) * 0.7 / 100;
}

// One fully glacierized cell and its source, with the processes that compute them.
struct SourcePair {
  Cell glacier;
  Cell source;
  int32_t glacierProcess = 0;
  int32_t sourceProcess = 0;
};

// The pairs of every glacierized cell of the map in row order that has a source; process(r, c)
// names the process of a cell.
template <typename Process>
std::vector<SourcePair> FindPairs(const CellMap& map, Process&& process) {
  std::vector<SourcePair> pairs;
  for (int32_t r = 1; r <= map.rows; ++r) {
    for (int32_t c = 1; c <= map.cols; ++c) {
      if (map.At(r, c) != CellKind::kGlacierized) continue;
      const Cell source = FindSource(map, r, c);
      if (!source.Found()) continue;
      pairs.push_back({{r, c}, source, process(r, c), process(source.row, source.col)});
    }
  }
  return pairs;
}

}  // namespace glacier_ring_search
