// libFuzzer target of the routing's reader of the routing descriptions and their channel lines: any
// bytes read as the description lines end with 0 or a FATAL code, never a crash or a sanitizer
// report (scripts/fuzz-tables.sh builds and runs it; the unit tests replay
// its corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/channel_table_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ChannelTableTarget target;
  target.Build(data, size);
  return 0;
}
