// libFuzzer target of the soil table's entry readers: any bytes read as one entry end with 0 or a
// FATAL code, never a crash or a sanitizer report, and a read entry's lookups are finite
// (scripts/fuzz-tables.sh builds and runs it; the unit tests replay its corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/table_entry_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TableEntryTarget target;
  if (target.Soil(data, size, 2) == -2 || target.Soil(data, size, 1) == -2) __builtin_trap();
  return 0;
}
