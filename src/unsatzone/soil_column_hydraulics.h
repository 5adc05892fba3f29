// The hydraulic values of one soil type as the column kernels read them: per layer the thickness,
// the saturated and residual water contents, the saturated conductivity and the node tables of the
// retention and conductivity curves, with their lookups; the soil's macropores and the limits of
// its lateral flow and soil evaporation. Plain numbers, built once per run from the soil table.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/node_interval.h"
#include "unsatzone/root_water.h"

namespace soil_column {

// The suction at which the lateral outflow stops and whose water content is the field capacity.
inline constexpr double kFieldCapacitySuction = 3.45;

// Nodes of the retention and conductivity curves of a layer; element 0 of each column is no node.
inline constexpr int32_t kCurveNodes = 30;
using CurveColumn = std::array<double, kCurveNodes + 1>;

struct SoilLayerHydraulics {
  double thickness = 0;  // m
  double thetaSat = 0;
  double thetaRes = 0;
  double ksat = 0;       // m/s
  CurveColumn thetaPsi{};  // water content at the node suctions (falls with the node number)
  CurveColumn thetaK{};    // water content of the conductivity nodes (falls with the node number)
  CurveColumn kRel{};      // relative conductivity at the conductivity nodes
  // thetaPsi and thetaK never rise from one node to the next (MarkFallingCurves): a node interval
  // that holds a value is then the only one, and a lookup may start at the interval of the call
  // before.
  bool falling = false;
  // The largest relative conductivity the layer's curve gives (at least 1, the value above its
  // first node; ComputeLargestConductivities); infinite when not known.
  double largestRelConductivity = std::numeric_limits<double>::infinity();
};

struct SoilHydraulics {
  CurveColumn suctions{};  // the node suctions (m), rising with the node number
  int32_t layers = 0;      // layers of the soil; deeper layers of a column repeat its last one
  // Layers 1..layers; element 0 equal to element 1.
  std::vector<SoilLayerHydraulics> layer;
  // Per layer (like layer) the field capacity, the water content at the suction of
  // kFieldCapacitySuction: filled with the layers by HydraulicsOf; empty, FieldCapacity computes it.
  std::vector<double> fieldCapacity;
  double maxratio = 0;       // limit of the lateral outflow's ratio
  double evapMaxDepth = 0.1;  // m
  root_water::MacroporeParameters macropores;

  // Suction (m) at water content theta in layer l (1..layers).
  double SuctionFromTheta(int32_t l, double theta) const;
  // The same, starting the node search at node (any value; left at the interval found): a caller
  // that keeps node per layer finds a slowly changing content's interval without a search. Inline:
  // the column's iteration asks it for every layer and trial.
  double SuctionFromTheta(int32_t l, double theta, int32_t& node) const;
  // Water content at suction psi (m) in layer l.
  double ThetaFromSuction(int32_t l, double psi) const;
  // Relative conductivity (0..1) at water content theta scaled by the ice factor f.
  double RelConductivity(int32_t l, double theta, double f) const;
  // The same, starting the node search at node (as SuctionFromTheta; inline as well).
  double RelConductivity(int32_t l, double theta, double f, int32_t& node) const;
  // The field capacity of layer l: ThetaFromSuction(l, kFieldCapacitySuction).
  double FieldCapacity(int32_t l) const {
    const size_t at = static_cast<size_t>(l);
    return at < fieldCapacity.size() ? fieldCapacity[at] : ThetaFromSuction(l, kFieldCapacitySuction);
  }
  // Fills fieldCapacity from the layers' curves.
  void ComputeFieldCapacities();
  // Sets falling of every layer from its curves.
  void MarkFallingCurves();
  // Sets largestRelConductivity of every layer from its conductivity nodes (after MarkFallingCurves).
  void ComputeLargestConductivities();
};

namespace hydraulics_detail {

// Node hi (1..kCurveNodes - 1) of a column that falls with the node number: column[hi] > v >=
// column[hi + 1], tried first at node and its neighbours where the column falls (the interval that
// holds v is then the only one); node takes the interval found. The caller makes sure that
// column[1] > v >= column[kCurveNodes].
[[gnu::always_inline]] inline int32_t FallingIntervalFrom(const CurveColumn& column, double v, bool falling,
                                                          int32_t& node) {
  if (falling) {
    // A start outside the intervals (a stale or impossible one) starts at the nearest.
    int32_t at = node;
    if (static_cast<uint32_t>(at) - 1u >= static_cast<uint32_t>(kCurveNodes - 1)) [[unlikely]] {
      at = std::clamp(at, 1, kCurveNodes - 1);
    }
    if (column[at] > v) {
      if (v >= column[at + 1]) return node = at;
      if (at + 1 < kCurveNodes && v >= column[at + 2]) return node = at + 1;
    } else if (at > 1 && column[at - 1] > v) {
      return node = at - 1;
    }
  }
  node = node_interval::Falling(column, kCurveNodes, v);
  return node;
}

}  // namespace hydraulics_detail

// SoilHydraulics::SuctionFromTheta of a layer given by its entry and the record's node suctions.
[[gnu::always_inline]] inline double SuctionOnCurve(const SoilLayerHydraulics& entry, const CurveColumn& suctions,
                                                    double theta, int32_t& node) {
  const CurveColumn& column = entry.thetaPsi;
  if (column[kCurveNodes] >= theta) return suctions[kCurveNodes];
  // A content below the first node's is a number: the tests of the others run only when it is not.
  if (!(theta < column[1])) {
    if (theta >= column[1]) return 0;
    // A content that is no number has no node interval (the search would end past the last node).
    if (std::isnan(theta)) return theta;
  }
  const int32_t hi = hydraulics_detail::FallingIntervalFrom(column, theta, entry.falling, node);
  const double w = (theta - column[hi + 1]) / (column[hi] - column[hi + 1]);
  return (1 - w) * suctions[hi + 1] + w * suctions[hi];
}

// SoilHydraulics::RelConductivity of a layer given by its entry.
[[gnu::always_inline]] inline double RelConductivityOnCurve(const SoilLayerHydraulics& entry, double theta, double f,
                                                            int32_t& node) {
  const double thetaR = entry.thetaRes;
  double effective = thetaR + f * (theta - thetaR);
  if (!(effective > thetaR)) effective = thetaR;
  const CurveColumn& column = entry.thetaK;
  const CurveColumn& kRel = entry.kRel;
  if (column[kCurveNodes] > effective) return kRel[kCurveNodes];
  if (effective >= column[1]) return 1;
  const int32_t hi = hydraulics_detail::FallingIntervalFrom(column, effective, entry.falling, node);
  const double w = (effective - column[hi + 1]) / (column[hi] - column[hi + 1]);
  return (1 - w) * kRel[hi + 1] + w * kRel[hi];
}

inline double SoilHydraulics::SuctionFromTheta(int32_t l, double theta, int32_t& node) const {
  return SuctionOnCurve(layer[static_cast<std::size_t>(l)], suctions, theta, node);
}

inline double SoilHydraulics::RelConductivity(int32_t l, double theta, double f, int32_t& node) const {
  return RelConductivityOnCurve(layer[static_cast<std::size_t>(l)], theta, f, node);
}

}  // namespace soil_column
