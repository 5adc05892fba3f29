// The resident memory of the test process, for tests that a structure holds only the memory it uses.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>

// The resident memory of the process in bytes.
inline size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
