/*
 * Derives a starting temperature profile for one soil column from degree days, mean temperature
 * and heat flux. BuildProfile gets a depth index from ReferenceLayer, and TTOP from the
 * conductivities of a layer in the upper part of that depth. A negative TTOP is anchored at the
 * reference layer and extended both ways; otherwise the mean temperature is carried down from
 * layer 1.
 */
#include "unsatzone/pre_spin_up_kernels.h"

#include <cmath>

namespace pre_spin_up {

double LayerConductivity(double thetaSat, double dry, double theta, double waterConductivity) {
  const double solid = theta + 1 - thetaSat;
  // The two exponents sum to 1: thetaSat 0.4 and theta 0.2 give solid 0.8 and exponents 0.75 and
  // 0.25.
  return solid * std::pow(dry, (1 - thetaSat) / solid) * std::pow(waterConductivity, theta / solid) +
         kAirConductivity * (thetaSat - theta);
}

int32_t ReferenceLayer(const double* thickness, int32_t n) {
  int32_t k = 0;
  double sum = 0;
  while (sum < 1.0 - 1e-9 && k < n) {
    ++k;
    sum += thickness[k];
  }
  return k;
}

Profile BuildProfile(const Column& column, const Climate& climate, double* temperatures) {
  const int32_t n = column.layers;
  const auto conductivity = [&](int32_t i, double water) {
    return LayerConductivity(column.thetaSat[i], column.dryConductivity[i], column.theta[i], water);
  };
  Profile p;
  p.reference = ReferenceLayer(column.thickness, n);
  const int32_t k = p.reference;
  // Integer division: k = 10 picks layer 3, k = 2 falls back to layer 1.
  const int32_t j = k / 3 > 0 ? k / 3 : 1;
  p.thawedConductivity = conductivity(j, climate.waterConductivity);
  p.frozenConductivity = conductivity(j, climate.iceConductivity);
  p.ttop = (climate.nThawing * p.thawedConductivity * climate.thawingDegreeDays -
            climate.nFreezing * p.frozenConductivity * climate.freezingDegreeDays) /
           (p.frozenConductivity * climate.years * 365);
  const double q = climate.heatFlux;
  double* T = temperatures;
  if (p.ttop < 0) {
    T[k] = p.ttop;
    for (int32_t i = k + 1; i <= n; ++i) {
      // The layer's own temperature is not known yet, so the one above decides between water and
      // ice; the loop must run downward.
      const double water = T[i - 1] > 0 ? climate.waterConductivity : climate.iceConductivity;
      T[i] = column.thickness[i] * q / conductivity(i, water) + T[i - 1];
    }
    // Above the reference depth linear in the height, from TTOP up to the mean at the surface.
    const double* g = column.height;
    for (int32_t i = k - 1; i >= 0 && k > 0; --i) {
      T[i] = g[0] == g[k] ? p.ttop
                          : (g[i] - g[k]) / (g[0] - g[k]) * climate.meanTemperature +
                                (g[0] - g[i]) / (g[0] - g[k]) * p.ttop;
    }
  } else {
    if (n >= 1) T[1] = climate.meanTemperature;
    for (int32_t i = 2; i <= n; ++i) {
      T[i] = column.thickness[i] * q / conductivity(i, climate.waterConductivity) + T[i - 1];
    }
  }
  return p;
}

}  // namespace pre_spin_up
