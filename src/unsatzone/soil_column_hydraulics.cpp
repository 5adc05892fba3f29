// The lookups of a soil's retention and conductivity curves: linear between the nodes.
#include "unsatzone/soil_column_hydraulics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace soil_column {

namespace {

constexpr int32_t kNodes = kCurveNodes;

// Node hi (1..29) of the suction column: column[hi] < v <= column[hi + 1].
int32_t RisingInterval(const CurveColumn& column, double v) {
  int32_t lo = 1;
  int32_t hi = kNodes;
  int32_t mid = (hi - 1) / 2 + 1;
  while (lo <= hi) {
    if (column[mid] >= v) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    mid = lo + (hi - lo) / 2;
  }
  return hi;
}

}  // namespace

double SoilHydraulics::SuctionFromTheta(int32_t l, double theta) const {
  int32_t node = 0;
  return SuctionFromTheta(l, theta, node);
}

double SoilHydraulics::ThetaFromSuction(int32_t l, double psi) const {
  const SoilLayerHydraulics& entry = layer[static_cast<size_t>(l)];
  const CurveColumn& column = entry.thetaPsi;
  if (psi >= suctions[kNodes]) return column[kNodes];
  if (psi <= suctions[1]) return entry.thetaSat;
  if (std::isnan(psi)) return psi;
  const int32_t hi = RisingInterval(suctions, psi);
  const double d = suctions[hi + 1] - suctions[hi];
  if (d < 0.001) return column[hi];
  const double w = (psi - suctions[hi]) / d;
  return (1 - w) * column[hi] + w * column[hi + 1];
}

double SoilHydraulics::RelConductivity(int32_t l, double theta, double f) const {
  int32_t node = 0;
  return RelConductivity(l, theta, f, node);
}

void SoilHydraulics::MarkFallingCurves() {
  for (SoilLayerHydraulics& entry : layer) {
    entry.falling = true;
    for (int32_t i = 1; i < kNodes; ++i) {
      // A node above the one before, or no number, leaves the plain search.
      if (!(entry.thetaPsi[i + 1] <= entry.thetaPsi[i]) || !(entry.thetaK[i + 1] <= entry.thetaK[i])) {
        entry.falling = false;
      }
    }
  }
}

void SoilHydraulics::ComputeLargestConductivities() {
  for (SoilLayerHydraulics& entry : layer) {
    // A falling curve's lookups interpolate between the two nodes around the content, so that no
    // value lies above both; the lookups of another curve may run beyond its nodes, and a node that
    // is no finite number leaves the largest value unknown as well.
    double largest = entry.falling ? 1.0 : std::numeric_limits<double>::infinity();
    for (int32_t i = 1; i <= kNodes; ++i) {
      const double k = entry.kRel[i];
      largest = std::isfinite(k) ? std::max(largest, k) : std::numeric_limits<double>::infinity();
      if (std::isinf(largest)) break;
    }
    entry.largestRelConductivity = largest;
  }
}

void SoilHydraulics::ComputeFieldCapacities() {
  fieldCapacity.clear();
  for (size_t l = 0; l < layer.size(); ++l) {
    fieldCapacity.push_back(ThetaFromSuction(static_cast<int32_t>(l), kFieldCapacitySuction));
  }
}

}  // namespace soil_column
