// Kernels of one overland sub-step over one cell.
#include "surfacerouting/overland_step_kernels.h"

#include <cmath>

#include "surfacerouting/overland_flow_kernels.h"

namespace overland {

SubStepLength ChooseSubTimeStep(double S, double stable, double minStep, double maxStep) {
  SubStepLength result;
  // Adding 1 to the floor puts the length below the stable step: S = 60 and stable = 25 give 60 /
  // 3 = 20. With kNoStableLimit the floor is 0 and the length starts at S.
  double length = S / (std::floor(S / stable) + 1);
  if (length < minStep) {
    length = minStep;
  } else if (length > maxStep) {
    length = maxStep;
  }
  result.length = length;
  // Taken from the clamped length; count * length exceeds S, so the sub-steps span the whole call.
  result.count = static_cast<int32_t>(std::floor(S / length)) + 1;
  return result;
}

int32_t NextFullStep(int32_t count, double S, double maxStep, int32_t current) {
  // The mark lies about maxStep seconds ahead: 40 sub-steps in 600 s with maxStep 60 put it 4
  // sub-steps after current.
  return static_cast<int32_t>(std::floor(count / (S / maxStep) + current));
}

double CellStableStep(const double* weights, const double* velocities, double cellSize) {
  double stable = kNoStableLimit;
  for (int32_t k = 1; k <= kDirections; ++k) {
    // The fastest direction decides: 10 m at 0.5 m/s allows 20 s.
    if (weights[k] > 1e-4 && velocities[k] > 1e-4) stable = std::fmin(stable, cellSize / velocities[k]);
  }
  return stable;
}

double CellOutflow(const double* fluxes, double dt) {
  double sum = 0;
  // Starts at 1 because element 0 repeats the main direction or the total and would count water
  // twice.
  for (int32_t k = 1; k <= kDirections; ++k) {
    if (fluxes[k] > 0) sum += fluxes[k];
  }
  return dt * sum;
}

double LimitOutflowToHeld(double* fluxes, double dt, double heldVolume) {
  const double out = CellOutflow(fluxes, dt);
  const double held = heldVolume > 0 ? heldVolume : 0;
  // Also leaves when nothing flows out, so the division below has a positive out.
  if (!(out > held)) return 1;
  const double factor = held / out;
  // Includes element 0, so the main flux stays in step with its direction.
  for (int32_t k = 0; k <= kDirections; ++k) {
    if (fluxes[k] > 0) fluxes[k] *= factor;
  }
  return factor;
}

double CellInflow(const double* neighbourFluxes, const bool* neighbourCounts, double dt) {
  double sum = 0;
  for (int32_t k = 1; k <= kDirections; ++k) {
    if (neighbourCounts[k] && neighbourFluxes[k] > 0) sum += neighbourFluxes[k];
  }
  return dt * sum;
}

void UpdateCellWater(double inflowMm, double outflowMm, bool river, CellWater& water) {
  water.storage += inflowMm - outflowMm;
  // Done before the hand-over, so a river cell cannot reduce its collected directflow.
  if (water.storage < 0) water.storage = 0;
  if (river) {
    water.directflow += water.storage;
    water.storage = 0;
    water.head = 0;
  } else {
    water.directflow = 0;
    water.head = water.storage / 1000;
  }
}

double SurfaceWaterConcentration(bool evaporating, double soilValue, double directflow, double carriedConc,
                                 double carriedWater) {
  const double water = directflow + carriedWater;
  if (!(water > 0)) return 0;
  // An evaporating tracer's value must first be multiplied by its water: 2 * 3 mm plus 1 * 1 mm is
  // 7, over 4 mm gives 1.75.
  const double load = (evaporating ? soilValue * directflow : soilValue) + carriedConc * carriedWater;
  return load / water;
}

double CellTracerInflow(const double* neighbourFluxes, const bool* neighbourCounts,
                        const double* neighbourConcentrations, double dt) {
  double sum = 0;
  for (int32_t k = 1; k <= kDirections; ++k) {
    if (neighbourCounts[k] && neighbourFluxes[k] > 0) sum += neighbourFluxes[k] * neighbourConcentrations[k];
  }
  return dt * 1000 * sum;
}

void UpdateCellTracer(double storageBefore, double outflowMm, double inflowMm, double inflowLoadMm, bool river,
                      double& c, double& riverLoad) {
  // storageBefore must be read before UpdateCellWater changes the storage.
  const double kept = storageBefore > outflowMm ? storageBefore - outflowMm : 0.0;
  if (river) {
    riverLoad += c * kept + inflowLoadMm;
    c = 0;
    return;
  }
  const double water = kept + inflowMm;
  // With 3 mm kept at 2 and 1 mm received carrying a load of 6, c becomes 12 / 4 = 3.
  c = water > 0 ? (c * kept + inflowLoadMm) / water : 0.0;
}

}  // namespace overland
