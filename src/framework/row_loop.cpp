// The default schedule of the row loops.
#include "framework/row_loop.h"

#include <omp.h>

#include <cstdlib>

void UseDynamicRowSchedule() {
  if (std::getenv("OMP_SCHEDULE") != nullptr) return;
  omp_set_schedule(omp_sched_dynamic, kRowChunk);
}
