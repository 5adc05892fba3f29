// libFuzzer target of the land-use table's entry readers: any bytes read as one entry end with 0 or
// a FATAL code, never a crash or a sanitizer report, and an entry within its ranges gives finite
// values (scripts/fuzz-tables.sh builds and runs it; the unit tests replay its corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/table_entry_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TableEntryTarget target;
  if (target.Landuse(data, size) == -2) __builtin_trap();
  return 0;
}
