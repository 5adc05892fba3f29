// libFuzzer target of the reader of the multilayer land-use table: any bytes as the body of its
// section end with 0 or a FATAL code, never a crash or a sanitizer report, and a table that was read
// holds what its users take from it (scripts/fuzz-tables.sh builds and runs it; the unit tests
// replay its corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/config_table_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ConfigTableTarget target;
  if (target.Multilayer(data, size) <= -1) __builtin_trap();
  return 0;
}
