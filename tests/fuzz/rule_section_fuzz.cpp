// libFuzzer target of the reader of the operating rules: any bytes as a control file end with a
// table read or the code of a FATAL entry (34, 29), never a crash, a hang or a sanitizer report
// (scripts/fuzz-rules.sh builds and runs it; the unit tests replay its corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/rule_section_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RuleSectionTarget target;
  const auto [reservoir, abstraction] = target.Read(data, size);
  for (int code : {reservoir, abstraction}) {
    if (code != 0 && code != 29 && code != 34) __builtin_trap();
  }
  return 0;
}
