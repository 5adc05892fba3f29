// One hydrologic response unit: cells of one class key, whose master cell the sub-models compute
// for all of them. Its position in the HRU list is its id; entry 0 of the list is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct hru_entry {
  // Longest class key.
  static constexpr size_t kMaxKeyLength = 199;

  int64_t id = 0;         // the value of the unit's cells in "HydrologicResponseUnits"
  std::string key;        // class key: "0003'0012'" from class grids, the unit number otherwise
  int32_t masterRow = 0;  // the unit's first cell in row order, then column order
  int32_t masterCol = 0;
  int64_t count = 0;
};
