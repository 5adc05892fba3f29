// Meteorological interpolator kernels: distance weighting, anisotropic rotation, Thiessen and lapse
// values over plain station arrays (meteointerpol_kernels.h).
#include "meteo/meteointerpol_kernels.h"

#include <cmath>

namespace meteo_kernels {

double DistanceWeight(int32_t mode, double s, double weight, double maxDistance) {
  if (mode == 2000) {
    if (s == 0) s = 1;
    return s <= maxDistance ? 1 / s : 0;
  }
  const double distance = s > 0 ? std::sqrt(s) : 1;
  if (mode == 1000) return distance <= maxDistance ? 1 / distance : 0;
  return distance <= maxDistance ? std::pow(distance, -weight) : 0;
}

void RotatePoint(double x, double y, double originX, double originY, double slope, double& xr, double& yr) {
  const double dx = x - originX;
  const double dy = y - originY;
  const double d = std::sqrt(dx * dx + dy * dy);
  double phi;
  if (dx == 0) {
    phi = dy > 0 ? kHalfPi : -kHalfPi;
  } else {
    phi = std::atan2(dy, dx);
  }
  phi -= slope;
  xr = originX + d * std::cos(phi);
  yr = originY + d * std::sin(phi);
}

double InverseDistance(const Stations& stations, const DistanceWeighting& weighting, double xScale,
                       double* weights, double x, double y) {
  // The weights first, then the same sums as from kept weights: each station's weight depends on its
  // place alone.
  for (int32_t k = 1; k <= stations.count; ++k) {
    if (stations.values[k] < -weighting.nodataThreshold) {
      weights[k] = 0;
      continue;
    }
    const double dx = (stations.x[k] - x) * xScale;
    const double dy = stations.y[k] - y;
    weights[k] = DistanceWeight(weighting.mode, dx * dx + dy * dy, weighting.weight, weighting.maxDistance);
  }
  return InverseDistanceOfWeights(stations.count, stations.values, weights, weighting.nodataThreshold,
                                  weighting.missingMarker);
}

double InverseDistanceOfWeights(int32_t count, const double* values, const double* weights,
                                double nodataThreshold, double missingMarker) {
  if (count < 1) return missingMarker;
  double weightSum = 0;
  double valueSum = 0;
  // Stations of one value give that value exactly: the weighted sum over the weight sum can be a
  // bit off it (-10 and -10 give -9.999999999999998 at some distances).
  double common = 0;
  bool weighted = false;
  bool equal = true;
  for (int32_t k = 1; k <= count; ++k) {
    const double v = values[k];
    if (v < -nodataThreshold) continue;
    const double w = weights[k];
    weightSum += w;
    if (w > 0) {
      valueSum += w * v;
      if (!weighted) {
        common = v;
        weighted = true;
      } else if (v != common) {
        equal = false;
      }
    }
  }
  if (weightSum == 0) return missingMarker;
  return weighted && equal ? common : valueSum / weightSum;
}

double ThiessenValue(const Stations& stations, double nodataThreshold, double missingMarker,
                     double* squaredDistances, double x, double y) {
  double best = 1e20;
  int32_t nearest = 0;
  for (int32_t k = 1; k <= stations.count; ++k) {
    if (stations.values[k] < -nodataThreshold) continue;
    const double dx = stations.x[k] - x;
    const double dy = stations.y[k] - y;
    const double s = dx * dx + dy * dy;
    squaredDistances[k] = s;
    if (s <= best) {
      best = s;
      nearest = k;
    }
  }
  return nearest == 0 ? missingMarker : stations.values[nearest];
}

int32_t NearestStation(const Stations& stations, double nodataThreshold, double x, double y) {
  double best = 1e20;
  int32_t nearest = 0;
  for (int32_t k = 1; k <= stations.count; ++k) {
    if (stations.values[k] < -nodataThreshold) continue;
    const double dx = stations.x[k] - x;
    const double dy = stations.y[k] - y;
    const double s = dx * dx + dy * dy;
    if (s < best) {
      best = s;
      nearest = k;
    }
  }
  return nearest;
}

double LapsedValue(double v, double zs, double z, double lapse, double inversion, double upperLapse) {
  if (inversion > -9998) {
    if (zs <= inversion) {
      return z <= inversion ? v + (z - zs) * lapse
                            : v + (inversion - zs) * lapse + (z - inversion) * upperLapse;
    }
    return z > inversion ? v + (z - zs) * upperLapse
                         : v + (inversion - zs) * upperLapse + (z - inversion) * lapse;
  }
  return v + (z - zs) * lapse;
}

}  // namespace meteo_kernels
