// Conversions between discharge and runoff depth and the mixing of two concentrations, shared by
// the routing descriptions, the reservoirs and the abstractions.
#pragma once

#include <cmath>

namespace routing_units {

// Runoff depth in mm per step of dt minutes over area km2 from discharge q in m3/s.
inline double M3sToMm(double q, double area, double dt) {
  return q * 0.06 * dt / area;
}

// Discharge in m3/s from runoff depth q in mm per step of dt minutes over area km2.
inline double MmToM3s(double q, double area, double dt) {
  return q * area * 16.6666667 / dt;
}

// The concentration of two waters mixed, weighted by the absolute amounts; 0 without water.
inline double MixConcentrations(double c1, double c2, double w1, double w2) {
  const double weight = std::fabs(w1) + std::fabs(w2);
  if (weight == 0) return 0;
  return (c1 * std::fabs(w1) + c2 * std::fabs(w2)) / weight;
}

}  // namespace routing_units
