// libFuzzer target of the glacier list of the dynamic glaciers: any bytes as parameters and grids
// end with a list set up and changed or the code of a FATAL entry (80, 84), never a crash, a hang,
// a sanitizer report or a fraction leaving [0, 1] (scripts/fuzz-rules.sh builds and runs it; the
// unit tests replay its corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/glacier_list_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GlacierListTarget target;
  const int code = target.Read(data, size);
  if (code != 0 && code != 80 && code != 84) __builtin_trap();
  return 0;
}
