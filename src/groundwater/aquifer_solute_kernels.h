// Kernels of the solutes in the aquifer: the decay of a radioactive tracer over a sub-step, the
// concentration of the water that crosses a side of a cell (that of the cell it comes from), the
// water a cell stores, and the mixing of the stored water with what flowed in. They know nothing of
// grids, sections or processes.
#pragma once

#include <algorithm>
#include <cmath>

namespace aquifer_solute {

// The factor by which a radioactive tracer decays in one sub-step: 2 to the power of minus the
// sub-step over the half-life (days).
inline double DecayPerSubStep(double intervalMinutes, int subSteps, double halfLifeDays) {
  return std::exp(-(intervalMinutes / subSteps / 60 / 24) / (1.442695041111 * halfLifeDays));
}

// The six sides of a cell through which water enters or leaves it.
enum class Side { kNorth, kEast, kSouth, kWest, kAbove, kBelow };

// The concentration of the water that crosses a side: the neighbour's when the water comes from it,
// the cell's own when it leaves. sideFlow is the flow that decides the direction: for the north the
// northern cell's flow in y, for the east and the south the cell's own flow in x or y (positive
// towards the east and the south), for the west the western cell's flow in x; for the layer above
// the leakage of that layer (negative: down into this one), for the layer below this layer's leakage
// (0 or above: up into this one).
inline double SideConcentration(Side side, double sideFlow, double own, double neighbour) {
  switch (side) {
    case Side::kNorth:
    case Side::kWest:
      return sideFlow > 0 ? neighbour : own;
    case Side::kEast:
    case Side::kSouth:
      return sideFlow > 0 ? own : neighbour;
    case Side::kAbove:
      return sideFlow < 0 ? neighbour : own;
    case Side::kBelow:
      return sideFlow >= 0 ? neighbour : own;
  }
  return own;
}

// The water a cell of a layer stores (m3): the top layer's storage coefficient times the area and
// the saturated thickness - the layer's thickness less the part above a start head below its top.
inline double StoredVolume(double topLayerStorage, double area, double thickness, double startHead, double top) {
  const double saturated = startHead < top ? thickness - (top - startHead) : thickness;
  return topLayerStorage * area * std::max(0.0, saturated);
}

// The water that crossed one side in the sub-step: its volume (m3, negative when it left) and the
// concentration it carried.
struct SideWater {
  double volume = 0;
  double concentration = 0;
};

// The concentration of a lower layer's cell after its stored water (storedVolume at concentration
// own) mixed with the water of the sides, holding endVolume at the end: the water the sides do not
// explain (fixed heads, wells, the storage of the heads) comes in at the cell's own concentration or
// leaves at the mixed one; boundaryLoad takes its load (negative when it left). 0 where no water is
// left (all of the load left).
inline double MixedConcentrationAtEnd(double storedVolume, double own, const SideWater* sides, int count,
                                      double endVolume, double& boundaryLoad) {
  double mass = storedVolume * own;
  double volume = storedVolume;
  for (int k = 0; k < count; ++k) {
    mass += sides[k].volume * sides[k].concentration;
    volume += sides[k].volume;
  }
  const double unexplained = endVolume - volume;
  if (!(endVolume > 0) || !(volume > 0)) {
    // No water at the end, or none before the rest came in: the rest is at the cell's own value.
    const double in = endVolume > 0 ? endVolume * own : 0.0;
    boundaryLoad = in - mass;
    return endVolume > 0 ? own : 0.0;
  }
  if (unexplained >= 0) {
    boundaryLoad = unexplained * own;
    return (mass + boundaryLoad) / endVolume;
  }
  const double mixed = mass / volume;
  boundaryLoad = unexplained * mixed;
  return mixed;
}

// The load the sides brought a cell (concentration x m3; negative where more left than came in).
inline double SidesLoad(const SideWater* sides, int count) {
  double load = 0;
  for (int k = 0; k < count; ++k) load += sides[k].volume * sides[k].concentration;
  return load;
}

}  // namespace aquifer_solute
