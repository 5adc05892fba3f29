// The runs and the tridiagonal systems of the line solver.
#include "groundwater/head_solver_kernels.h"

namespace head_solver {

bool NextRun(const LineCell* kinds, const double* zones, const uint8_t* joinsEast, int32_t from, int32_t last,
             bool zonesSplit, Run& run) {
  int32_t c = from;
  while (c <= last && kinds[c] != LineCell::kFree) ++c;
  if (c > last) return false;
  run.first = c;
  const double zone = zones[c];
  // The bound is tested first, so nothing beyond last is read. joinsEast[c] belongs to the cell
  // already in the run: with 1, 1, 0 over free cells 0..3 of one zone the run is 0..2.
  while (c + 1 <= last && kinds[c + 1] == LineCell::kFree && joinsEast[c] != 0 &&
         (!zonesSplit || zones[c + 1] == zone)) {
    ++c;
  }
  run.last = c;
  return true;
}

void ForwardElimination(const double* sub, double* diag, const double* super, double* rhs, int32_t n,
                        const EliminatedEquation* previous) {
  if (n <= 0) return;
  // Without a previous equation sub[0] is not read, and equation 0 stays as given.
  if (previous != nullptr) {
    const double factor = sub[0] / previous->diag;
    diag[0] -= factor * previous->super;
    rhs[0] -= factor * previous->rhs;
  }
  for (int32_t k = 1; k < n; ++k) {
    // Equation k needs the already eliminated diag and rhs of k - 1, so k has to rise. There is no
    // pivoting: no eliminated diagonal may be 0.
    const double factor = sub[k] / diag[k - 1];
    diag[k] -= factor * super[k - 1];
    rhs[k] -= factor * rhs[k - 1];
  }
}

void BackSubstitution(const double* diag, const double* super, const double* rhs, double* x, int32_t n,
                      const double* next) {
  if (n <= 0) return;
  const int32_t last = n - 1;
  x[last] = next != nullptr ? (rhs[last] - super[last] * *next) / diag[last] : rhs[last] / diag[last];
  for (int32_t k = last - 1; k >= 0; --k) x[k] = (rhs[k] - super[k] * x[k + 1]) / diag[k];
}

}  // namespace head_solver
