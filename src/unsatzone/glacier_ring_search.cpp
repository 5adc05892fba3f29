// The soil temperatures of fully glacierized cells from the nearest computed cell.
#include "unsatzone/glacier_ring_search.h"

#include <algorithm>

namespace glacier_ring_search {

Cell FindSource(const CellMap& map, int32_t r, int32_t c) {
  // The farthest grid edge bounds the search: row 3, column 2 of a 10 x 8 grid gives max(2, 7, 1,
  // 6) = 7 rings.
  const int32_t last = std::max({r - 1, map.rows - r, c - 1, map.cols - c});
  bool met = false;
  Cell found;
  for (int32_t k = 1; k <= last; ++k) {
    const bool stopped = Ring(r, c, k, map.rows, map.cols, [&](int32_t rr, int32_t cc) {
      const CellKind kind = map.At(rr, cc);
      if (kind == CellKind::kNone) return false;
      met = true;
      if (kind != CellKind::kComputed) return false;
      found = {rr, cc};
      return true;
    });
    if (stopped) return found;
    // As met is never reset, only ring 1 can end the search here; later rings without domain cells
    // are passed over.
    if (!met) break;
  }
  return {};
}

}  // namespace glacier_ring_search
