// The soil temperature profile that the pre-spin-up derives from a temperature record: the mean
// annual temperature at the top of the permafrost (TTOP) from the degree days, weighted with the
// n-factors and the conductivities of thawed and frozen soil, and the profile of one column built
// from it and the heat flux from below.
#pragma once

#include <cstdint>

namespace pre_spin_up {

// Conductivity of the air in the empty pores, W/(m K).
inline constexpr double kAirConductivity = 0.0262;
// Minutes of a mean year.
inline constexpr double kMinutesPerYear = 525960;

// Thermal conductivity (W/(m K)) of a layer with the saturated water content thetaSat, the dry
// conductivity dry and the water content theta, its pore water conducting with waterConductivity
// (that of water when thawed, of ice when frozen).
double LayerConductivity(double thetaSat, double dry, double theta, double waterConductivity);

// The reference layer: the number of layers from the top whose thicknesses (thickness[1..n], m)
// first add up to 1 m, at most n. A sum within 1e-9 m of 1 m counts as reached: ten layers of 0.1 m
// add up to 0.9999999999999999.
int32_t ReferenceLayer(const double* thickness, int32_t n);

// One column: layers 1..n of thickness (m), saturated water content, dry conductivity, water
// content and geodetic height (m, level 0 the surface).
struct Column {
  const double* thickness = nullptr;
  const double* thetaSat = nullptr;
  const double* dryConductivity = nullptr;
  const double* theta = nullptr;
  const double* height = nullptr;
  int32_t layers = 0;
};

// The climate of the cell over the record.
struct Climate {
  double meanTemperature = 0;    // degrees Celsius
  double freezingDegreeDays = 0;  // sum of the magnitudes of the negative daily means
  double thawingDegreeDays = 0;   // sum of the daily means of 0 or more
  double years = 0;               // length of the record
  double nFreezing = 1;           // n-factors of the land use
  double nThawing = 1;
  double waterConductivity = 0.5562;
  double iceConductivity = 2.33;
  double heatFlux = 0.06;  // from below, W/m2
};

struct Profile {
  int32_t reference = 0;  // k
  double thawedConductivity = 0;
  double frozenConductivity = 0;
  double ttop = 0;
};

// Writes the column's temperatures into temperatures[0..n] (level 0 is kept where the soil has no
// permafrost) and returns what they were built from.
Profile BuildProfile(const Column& column, const Climate& climate, double* temperatures);

}  // namespace pre_spin_up
