// libFuzzer target of the readers of the data assimilation: any bytes as the brace blocks of a rule
// and as rows of its list file read or not, never a crash, a hang or a sanitizer report
// (scripts/fuzz-rules.sh builds and runs it; the unit tests replay its corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/assimilation_list_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ReadAssimilationBytes(data, size);
  return 0;
}
