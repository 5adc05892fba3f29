// Kernels of the groundwater sub-step: the leakage between two layers, the transmissivity of an
// interface between two cells, the oscillation of a head, the Darcy flow, the balance of a cell and
// the drainage of the top layer. They know nothing of grids, sections or processes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace groundwater_step {

// The head difference that drives the leakage between a layer and the layer below it (m), before its
// limit: positive lifts water from below into the layer, negative lets it down. Water leaves the
// layer downwards only while its head lies above the top of the layer below, measured from that top.
inline double DrivingDifference(double head, double headBelow, double topBelow) {
  if (head < headBelow || topBelow <= headBelow) return headBelow - head;
  const double d = topBelow - head;
  return d > 0 ? 0 : d;
}

// The same limited to -1..1 m.
inline double LeakageDifference(double head, double headBelow, double topBelow) {
  return std::clamp(DrivingDifference(head, headBelow, topBelow), -1.0, 1.0);
}

// Leakage in m/s from the layer below into the layer (negative: into the layer below).
inline double Leakage(double head, double headBelow, double topBelow, double coefficient) {
  return LeakageDifference(head, headBelow, topBelow) * coefficient;
}

// One side of the leakage as the head solver sees the water it gains or loses: the storage
// coefficient above the layer's top and the one below it (the same for a layer solved with one
// coefficient), or a head that does not move (fixed).
struct LeakageSide {
  double head = 0;           // at the start of the sub-step, m
  double top = 0;            // the layer's upper limit, m
  double storage = 1;        // at or above the top
  double storageBelowTop = 1;
  bool fixed = false;
};

// The head of a side after it gained water (m of water over its area; negative: lost it), the part
// above its top stored with the one coefficient, the part below with the other.
inline double HeadAfterGain(const LeakageSide& side, double water) {
  if (side.fixed) return side.head;
  const double h = side.head;
  const double t = side.top;
  if (h >= t) {
    const double aboveTop = (h - t) * side.storage;
    if (water >= -aboveTop) return h + water / side.storage;
    return t + (water + aboveTop) / side.storageBelowTop;
  }
  const double belowTop = (t - h) * side.storageBelowTop;
  if (water <= belowTop) return h + water / side.storageBelowTop;
  return t + (water - belowTop) / side.storage;
}

// The leakage (m/s into the upper layer) that a sub-step of dt seconds moves at most: the explicit
// rate, fixed while the heads are solved, would carry the heads past each other where the coefficient
// is large beside the storage of the layers (dt c (1/S1 + 1/S2) above 1), and each step would swing
// them back. Where the rate moves more water than brings the two heads level (the driving difference
// to 0), it takes the water that does, found by bisection; elsewhere it stays as it is, to the bit.
inline double LimitedLeakage(double leakage, double dt, const LeakageSide& upper, const LeakageSide& lower) {
  const double d0 = DrivingDifference(upper.head, lower.head, lower.top);
  if (leakage == 0 || d0 == 0 || !(dt > 0)) return leakage;
  // Whether the difference still drives water the same way after moving water (m) upwards.
  const auto stillDriving = [&](double water) {
    const double d = DrivingDifference(HeadAfterGain(upper, water), HeadAfterGain(lower, -water), lower.top);
    return d0 > 0 ? d > 0 : d < 0;
  };
  const double moved = leakage * dt;
  if (stillDriving(moved)) return leakage;
  double inside = 0;  // moves water but leaves the difference driving it
  double beyond = moved;
  for (int32_t i = 0; i < 200; ++i) {
    const double middle = inside + (beyond - inside) / 2;
    if (middle == inside || middle == beyond) break;
    if (stillDriving(middle)) {
      inside = middle;
    } else {
      beyond = middle;
    }
  }
  return inside / dt;
}

// The thickness of a layer that carries water: the top layer loses the frozen depth times the
// scaling where the frozen depth is known, never below 0.
inline double EffectiveThickness(double thickness, bool frozenKnown, double frozenDepth, double scaling) {
  if (!frozenKnown) return thickness;
  return std::max(0.0, thickness - frozenDepth * scaling);
}

// One side of an interface: a cell with its values of the interface's direction.
struct AquiferCell {
  double conductivity = 0;        // k of the direction, m/s
  double head = 0;                // m
  double top = 0;                 // upper limit, m
  double thickness = 0;           // b, m
  double effectiveThickness = 0;  // b', m
  double glacier = 0;             // glacierized fraction, 0..1
};

// The cell's own transmissivity (m2/s): none under a glacier; the saturated thickness (which may be
// 0 or negative) while the head lies less than 0.01 m above the top, the whole thickness above.
inline double OwnTransmissivity(const AquiferCell& cell) {
  if (cell.glacier > 0) return 0;
  if (cell.head - cell.top < 0.01) return cell.conductivity * (cell.head - cell.top + cell.effectiveThickness);
  return cell.conductivity * cell.thickness;
}

// The transmissivity of the interface between cell and neighbour, the harmonic mean of both sides.
// open is false where the neighbour takes no part (outside the grid, outside the zones or, with flow
// control 3, of another zone). A dry side takes the wet side's value where water can flow into it
// (from the higher head, into a cell that conducts and is free of ice); the interface is closed
// otherwise.
inline double InterfaceTransmissivity(const AquiferCell& cell, const AquiferCell& neighbour, bool open) {
  double own = OwnTransmissivity(cell);
  double other = open ? OwnTransmissivity(neighbour) : 0;
  if (own <= 0) {
    own = other > 0 && cell.head < neighbour.head && cell.conductivity > 0 && cell.glacier == 0 ? other : 0;
  } else if (other <= 0 && open) {
    other = cell.head > neighbour.head && neighbour.conductivity > 0 && neighbour.glacier <= 0 ? own : 0;
  }
  return own + other > 0 ? 2 * own * other / (own + other) : 0;
}

// A head oscillates when its change in this sub-step (head - start) goes against its change in the
// previous one (start - previous), both beyond the threshold.
inline bool Oscillates(double head, double start, double previous, double threshold) {
  const double before = start - previous;
  const double now = head - start;
  return (before > threshold && now < -threshold) || (before < -threshold && now > threshold);
}

// Darcy flux density from a cell to its next cell (m/s) over the distance between their centres.
inline double DarcyFlow(double head, double headNext, double conductivity, double distance) {
  return (head - headNext) * conductivity / distance;
}

// The volume (m3) that flows into a cell across one side during dt: head difference over the
// distance, times the transmissivity, the width of the side and dt.
inline double SideInflow(double neighbourHead, double head, double distance, double transmissivity, double width,
                         double dt) {
  return (neighbourHead - head) / distance * transmissivity * width * dt;
}

// The part of a cell's storage change in a sub-step that its inflows do not explain, in mm:
// ((h - h0) sigma - inflows / A) x 1000.
inline double BalanceMm(double head, double startHead, double storage, double inflows, double area) {
  return ((head - startHead) * storage - inflows / area) * 1000;
}

// The same from the water the cell stored (m).
inline double StorageBalanceMm(double stored, double inflows, double area) {
  return (stored - inflows / area) * 1000;
}

// What the top layer gives off in a sub-step as a rate (m/s, positive when its head falls); none under
// a closed glacier.
inline double TopLayerDrainage(double startHead, double head, double storage, double dt, double glacier) {
  return glacier < 1 ? (startHead - head) * storage / dt : 0;
}

}  // namespace groundwater_step
