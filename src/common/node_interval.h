// The interval of a falling table column in which a value lies, found by bisection: the soil
// table's lookups and the soil column's hydraulics search their node columns the same way.
#pragma once

#include <cstdint>

namespace node_interval {

// Node hi (1..nodes - 1) of a column (nodes 1..nodes, element 0 not used) that falls with the node
// number: column[hi] > v >= column[hi + 1]. The caller makes sure that column[1] > v >= column[nodes].
template <typename Column>
int32_t Falling(const Column& column, int32_t nodes, double v) {
  int32_t lo = 1;
  int32_t hi = nodes;
  while (lo <= hi) {
    // hi - lo is not negative here: halving it is a shift.
    const int32_t mid = lo + static_cast<int32_t>(static_cast<uint32_t>(hi - lo) >> 1);
    if (v >= column[mid]) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return hi;
}

}  // namespace node_interval
