// The default schedule of the row loops and the size from which they run in threads.
#include "framework/row_loop.h"

#include <omp.h>
#include <strings.h>

#include <cstdlib>

namespace {

// Columns of the domain's rows; 0 until a domain sets them.
int32_t rowLoopColumns = 0;
// OMP_DYNAMIC=false: every row loop in threads, whatever its size.
bool threadsForEveryLoop = false;

}  // namespace

void UseDynamicRowSchedule() {
  const char* dynamic = std::getenv("OMP_DYNAMIC");
  threadsForEveryLoop = dynamic != nullptr && strcasecmp(dynamic, "false") == 0;
  if (std::getenv("OMP_SCHEDULE") != nullptr) return;
  omp_set_schedule(omp_sched_dynamic, kRowChunk);
}

void SetRowLoopColumns(int32_t columns) {
  rowLoopColumns = columns;
}

bool RowLoopInThreads(int32_t first, int32_t last) {
  if (threadsForEveryLoop || rowLoopColumns <= 0) return true;
  const int64_t rows = static_cast<int64_t>(last) - first + 1;
  return rows * rowLoopColumns >= kThreadedRowLoopCells;
}
