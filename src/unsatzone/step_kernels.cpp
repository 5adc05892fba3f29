/*
 * Derives single values from the numbers handed in, with no shared state and no required order of
 * calls; each function settles its special inputs, such as a profile without depth, by a fixed
 * result.
 */
#include "unsatzone/step_kernels.h"

#include <algorithm>

#include "unsatzone/runoff_kernels.h"

namespace step_kernels {

double StartSoilTemperature(const double* z, int32_t k, int32_t L, double lowerBoundary, double air) {
  const double depth = z[0] - z[L];
  if (!(depth > 0)) return air;
  const double f = (z[0] - (z[k - 1] + z[k]) / 2) / depth;
  return f * lowerBoundary + (1 - f) * air;
}

ZoneShare BaseflowTracerShare(double freeShare, double weight, double water, double layersWater, double load) {
  // With 10 mm from the layers carrying a load of 4, 5 mm handed on take 2. Negative water takes
  // 0, and water of 10 mm or more takes the whole load, as does a step without layer water.
  const double handed = layersWater > 0 && water < layersWater ? std::max(0.0, water) / layersWater * load : load;
  return ZoneShare{freeShare, freeShare * weight * handed, freeShare * weight * water};
}

double GlacierResizingWater(double oldFraction, double newFraction, double profileWater) {
  if (oldFraction == newFraction || oldFraction < 0 || newFraction < 0) return 0;
  return (oldFraction - newFraction) * profileWater;
}

double ControlPointTracerValue(bool evaporating, double stored, double thickness, double theta) {
  if (evaporating) return stored;
  return theta > 1e-5 ? stored / (thickness * 1000 * theta) : 1e9;
}

}  // namespace step_kernels
