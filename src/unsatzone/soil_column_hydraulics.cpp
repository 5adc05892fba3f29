// The lookups of a soil's retention and conductivity curves: linear between the nodes.
#include "unsatzone/soil_column_hydraulics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/node_interval.h"

namespace soil_column {

namespace {

constexpr int32_t kNodes = kCurveNodes;

// Node hi (1..29) of a column that falls with the node number: column[hi] > v >= column[hi + 1].
// The caller makes sure that column[1] > v >= column[30].
int32_t FallingInterval(const CurveColumn& column, double v) {
  return node_interval::Falling(column, kNodes, v);
}

// FallingInterval, tried first at node and its neighbours where the column falls (the interval
// that holds v is then the only one); node takes the interval found.
[[gnu::always_inline]] inline int32_t FallingIntervalFrom(const CurveColumn& column, double v, bool falling,
                                                          int32_t& node) {
  if (falling) {
    const int32_t at = std::clamp(node, 1, kNodes - 1);
    if (column[at] > v) {
      if (v >= column[at + 1]) return node = at;
      if (at + 1 < kNodes && v >= column[at + 2]) return node = at + 1;
    } else if (at > 1 && column[at - 1] > v) {
      return node = at - 1;
    }
  }
  node = FallingInterval(column, v);
  return node;
}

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

double SoilHydraulics::SuctionFromTheta(int32_t l, double theta, int32_t& node) const {
  const SoilLayerHydraulics& entry = layer[static_cast<size_t>(l)];
  const CurveColumn& column = entry.thetaPsi;
  if (column[kNodes] >= theta) return suctions[kNodes];
  if (theta >= column[1]) return 0;
  // A content that is no number has no node interval (the search would end past the last node).
  if (std::isnan(theta)) return theta;
  const int32_t hi = FallingIntervalFrom(column, theta, entry.falling, node);
  const double w = (theta - column[hi + 1]) / (column[hi] - column[hi + 1]);
  return (1 - w) * suctions[hi + 1] + w * suctions[hi];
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

double SoilHydraulics::RelConductivity(int32_t l, double theta, double f, int32_t& node) const {
  const SoilLayerHydraulics& entry = layer[static_cast<size_t>(l)];
  const double thetaR = entry.thetaRes;
  double effective = thetaR + f * (theta - thetaR);
  if (!(effective > thetaR)) effective = thetaR;
  const CurveColumn& column = entry.thetaK;
  const CurveColumn& kRel = entry.kRel;
  if (column[kNodes] > effective) return kRel[kNodes];
  if (effective >= column[1]) return 1;
  const int32_t hi = FallingIntervalFrom(column, effective, entry.falling, node);
  const double w = (effective - column[hi + 1]) / (column[hi] - column[hi + 1]);
  return (1 - w) * kRel[hi + 1] + w * kRel[hi];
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

void SoilHydraulics::ComputeFieldCapacities() {
  fieldCapacity.clear();
  for (size_t l = 0; l < layer.size(); ++l) {
    fieldCapacity.push_back(ThetaFromSuction(static_cast<int32_t>(l), kFieldCapacitySuction));
  }
}

}  // namespace soil_column
