// The hydraulic values of one soil type as the column kernels read them: per layer the thickness,
// the saturated and residual water contents, the saturated conductivity and the node tables of the
// retention and conductivity curves, with their lookups; the soil's macropores and the limits of
// its lateral flow and soil evaporation. Plain numbers, built once per run from the soil table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "unsatzone/root_water.h"

namespace soil_column {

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
};

struct SoilHydraulics {
  CurveColumn suctions{};  // the node suctions (m), rising with the node number
  int32_t layers = 0;      // layers of the soil; deeper layers of a column repeat its last one
  // Layers 1..layers; element 0 equal to element 1.
  std::vector<SoilLayerHydraulics> layer;
  double maxratio = 0;       // limit of the lateral outflow's ratio
  double evapMaxDepth = 0.1;  // m
  root_water::MacroporeParameters macropores;

  // Suction (m) at water content theta in layer l (1..layers).
  double SuctionFromTheta(int32_t l, double theta) const;
  // Water content at suction psi (m) in layer l.
  double ThetaFromSuction(int32_t l, double psi) const;
  // Relative conductivity (0..1) at water content theta scaled by the ice factor f.
  double RelConductivity(int32_t l, double theta, double f) const;
};

}  // namespace soil_column
