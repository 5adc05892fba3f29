// Kernels of the groundwater sub-step: the leakage between two layers, the transmissivity of an
// interface between two cells, the oscillation of a head, the Darcy flow, the balance of a cell and
// the drainage of the top layer. They know nothing of grids, sections or processes.
#pragma once

#include <algorithm>
#include <cmath>

namespace groundwater_step {

// The head difference that drives the leakage between a layer and the layer below it (m, limited to
// -1..1): positive lifts water from below into the layer, negative lets it down. Water leaves the
// layer downwards only while its head lies above the top of the layer below, measured from that top.
inline double LeakageDifference(double head, double headBelow, double topBelow) {
  double d = 0;
  if (head < headBelow || topBelow <= headBelow) {
    d = headBelow - head;
  } else {
    d = topBelow - head;
    if (d > 0) d = 0;
  }
  return std::clamp(d, -1.0, 1.0);
}

// Leakage in m/s from the layer below into the layer (negative: into the layer below).
inline double Leakage(double head, double headBelow, double topBelow, double coefficient) {
  return LeakageDifference(head, headBelow, topBelow) * coefficient;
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
