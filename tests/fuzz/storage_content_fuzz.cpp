// libFuzzer target of the routing's reader of the storage content file: any bytes read as a
// routing description's block end with 0 or a FATAL code, never a crash or a sanitizer report
// (scripts/fuzz-storage.sh builds and runs it; the unit tests replay its corpus).
#include <cstddef>
#include <cstdint>

#include "fuzz/storage_content_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StorageContentTarget target;
  target.Read(data, size, 2);
  target.Read(data, size, 1);
  return 0;
}
