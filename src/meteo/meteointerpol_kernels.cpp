// Meteorological interpolator kernels: distance weighting, anisotropic rotation, Thiessen and lapse
// values over plain station arrays (meteointerpol_kernels.h).
#include "meteo/meteointerpol_kernels.h"

#include <cmath>

namespace meteo_kernels {

// The caller passes the squared distance, so mode 2000 needs no root and compares the limit with
// the square. With maxDistance 10000 that mode reaches stations 100 away, while the other modes
// reach stations 10000 away.
double DistanceWeight(int32_t mode, double s, double weight, double maxDistance) {
  if (mode == 2000) {
    // A point exactly on the station would divide by zero; it counts as one unit away and weighs
    // 1.
    if (s == 0) s = 1;
    return s <= maxDistance ? 1 / s : 0;
  }
  const double distance = s > 0 ? std::sqrt(s) : 1;
  if (mode == 1000) return distance <= maxDistance ? 1 / distance : 0;
  // With weight 2 a station at distance 10 weighs 0.01. The branch above is the same formula for
  // weight 1, without the call to pow.
  return distance <= maxDistance ? std::pow(distance, -weight) : 0;
}

// Goes through polar coordinates: the distance to the origin stays, the angle loses slope. The
// point (0, 1) turned by a slope of kHalfPi about (0, 0) lands on (1, 0).
void RotatePoint(double x, double y, double originX, double originY, double slope, double& xr, double& yr) {
  const double dx = x - originX;
  const double dy = y - originY;
  const double d = std::sqrt(dx * dx + dy * dy);
  double phi;
  // At the origin itself d is 0, so the angle chosen here has no effect and the point stays where
  // it is.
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
      // InverseDistanceOfWeights skips this station by its value; the 0 keeps a weight of an
      // earlier call from staying in the array.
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

void StationWeights(int32_t count, const double* stationX, const double* stationY,
                    const DistanceWeighting& weighting, double xScale, const char* needed, double* weights,
                    double x, double y) {
  // DistanceWeight with its mode chosen once for all stations.
  const double maxDistance = weighting.maxDistance;
  // Repeats the mode 2000 formula of DistanceWeight, zero distance included. A change to one has
  // to be made in the other, or kept weights differ from those of InverseDistance.
  if (weighting.mode == 2000) {
    for (int32_t k = 1; k <= count; ++k) {
      if (needed[k] == 0) continue;
      const double dx = (stationX[k] - x) * xScale;
      const double dy = stationY[k] - y;
      double s = dx * dx + dy * dy;
      if (s == 0) s = 1;
      weights[k] = s <= maxDistance ? 1 / s : 0;
    }
    return;
  }
  for (int32_t k = 1; k <= count; ++k) {
    if (needed[k] == 0) continue;
    const double dx = (stationX[k] - x) * xScale;
    const double dy = stationY[k] - y;
    weights[k] = DistanceWeight(weighting.mode, dx * dx + dy * dy, weighting.weight, maxDistance);
  }
}

// The result points into index and validValues instead of copying them, so both arrays must
// outlive it. Values 3, missing, 3 give count 2, positions 1 and 3, and equal stays true.
ValidStations FindValidStations(int32_t count, const double* values, double nodataThreshold, int32_t* index,
                                double* validValues) {
  ValidStations valid;
  for (int32_t k = 1; k <= count; ++k) {
    const double v = values[k];
    if (v < -nodataThreshold) continue;
    if (valid.count > 0 && v != validValues[0]) valid.equal = false;
    index[valid.count] = k;
    validValues[valid.count] = v;
    ++valid.count;
  }
  valid.index = index;
  valid.values = validValues;
  return valid;
}

double ThiessenValue(const Stations& stations, double nodataThreshold, double missingMarker,
                     double* squaredDistances, double x, double y) {
  // Also the outer bound of the search: a station at a larger squared distance is not taken.
  double best = 1e20;
  int32_t nearest = 0;
  for (int32_t k = 1; k <= stations.count; ++k) {
    if (stations.values[k] < -nodataThreshold) continue;
    const double dx = stations.x[k] - x;
    const double dy = stations.y[k] - y;
    const double s = dx * dx + dy * dy;
    squaredDistances[k] = s;
    // The equal sign lets a later station win a tie; NearestStation compares with < and keeps the
    // earlier one, so the two can pick different stations for one point.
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
