// Cell kernels of the potential evapotranspiration and the snow evaporation: plain functions over
// one cell and one step, with no grid, section or process state. verdunstungsmodellklasse calls them in its
// row loop; the unit tests and the benchmark call them directly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace et_kernels {

// Methods of the section "evapotranspiration".
inline constexpr int32_t kPenmanMonteith = 1;
inline constexpr int32_t kHamon = 2;
inline constexpr int32_t kWendling = 3;
inline constexpr int32_t kHaude = 4;

// Saturation vapour pressure over water in hPa at t degrees Celsius (Magnus form 6.1078, 17.269).
double SaturationVaporPressure(double t);

// Real roots of x^2 + a x + b = 0: 2 (x1 < x2), 1 (x1 = x2) or 0 (x1 = x2 = 0).
int32_t SolveQuadratic(double a, double b, double& x1, double& x2);

// The threshold x0 of the relative radiation below which the sunshine polynomial
// CS(x) = cs[0] + cs[1] x + cs[2] x^2 + cs[3] x^3 gives no sunshine.
enum class ThresholdResult {
  found,
  noRelationship,  // cs[1] = cs[2] = cs[3] = 0
  outOfRange,      // no root in 0..1
};
ThresholdResult SunshineThreshold(const double cs[4], double& x0);

// A monthly value (factors[1..12] January..December, [0] December, [13] January) at a day of a
// month of monthLength days: between the previous month at day -15 and this month at day 15 before
// day 16, else between this month at day 16 and the next month at day monthLength + 15.
double MonthlyValue(const double factors[14], int64_t day, int64_t month, int32_t monthLength);

// Straight line through (x1, y1) and (x2, y2) at x; y1 when x1 equals x2.
double InterpolateLinear(double x1, double y1, double x2, double y2, double x);

// Settings of the radiation part that hold for the whole run.
struct RadiationSettings {
  double c[4] = {0.2, 0.8, 0, 0};  // relative radiation from sunshine: c0 + c1 s + c2 s^2 + c3 s^3
  double cs[4] = {0, 1, 0, 0};     // relative sunshine from radiation
  double x0 = 0;                   // the threshold of SunshineThreshold
};

// Sun geometry of one step, the same for every cell: n sub-intervals of length hours each with the
// sine of the sun's elevation at its middle (sinElevation[1..n]), the transmissivity of the day,
// the daylight fraction, the night flag and the step length in hours.
struct StepSun {
  int32_t subIntervals = 0;
  double subIntervalHours = 0;
  const double* sinElevation = nullptr;  // 1..subIntervals
  double transmissivity = 0;
  double daylight = 0;
  double stepHours = 0;
  bool night = false;
  bool skipGeometry = false;  // radiation and sunshine both given: no clear-sky radiation
};

// What the radiation part reads of one cell; a missing grid is marked by its has-flag.
struct RadiationInput {
  bool hasRadiation = false;
  bool hasSunshine = false;
  bool hasCorrection = false;
  bool hasPressure = false;
  double radiation = 0;    // Wh/m2 over the step
  double sunshine = 0;     // relative sunshine duration 0..1
  double correction = 1;   // slope-and-aspect correction factor
  double pressure = 0;     // hPa
  double elevation = 0;    // m
  double temperature = 0;  // degrees Celsius
  double ssdTemp = 0;      // the relative sunshine of the day so far ("SSDTemp")
};

struct RadiationResult {
  double clearSky = 0;           // R0, Wh/m2
  double relativeRadiation = 0;  // E_r
  double sunshine = 0;           // s
  double corrected = 0;          // Rg, Wh/m2
  double cloudiness = 0;
  bool writeRadiation = false;  // Rg replaces the radiation grid's value
  bool addSunshine = false;     // s is added to "SSDTemp"
};

// Clear-sky radiation over the step's sub-intervals at air pressure p (hPa), Wh/m2.
double ClearSkyRadiation(const StepSun& sun, double pressure);
// Air pressure in hPa at elevation z (m) and temperature t (degrees Celsius).
double BarometricPressure(double z, double t);
// Cloudiness from the relative radiation.
double Cloudiness(double relativeRadiation);

// Relative radiation, sunshine, corrected radiation and cloudiness of one cell and step.
void CellRadiation(const RadiationSettings& settings, const StepSun& sun, const RadiationInput& in,
                   RadiationResult& out);

// Potential evapotranspiration of a step of interval minutes, mm.
// Hamon: monthly factor fh, daylight fraction of the step, temperature t.
double Hamon(double fh, double daylight, double t, double interval);
// Wendling: corrected radiation rg (Wh/m2), albedo, coast factor fk, temperature t.
double Wendling(double rg, double albedo, double fk, double t, double interval);
// Haude: temperature t14 at 14 h, the saturation deficit (1 - relative humidity, or from the
// vapour pressure by HaudeDeficit), the factor of the month; the daily value is capped at 7 mm.
double Haude(double t14, double deficit, double fh, double interval);
// Saturation vapour pressure of the Haude method (ice form below 0 degrees Celsius).
double HaudeSaturationVaporPressure(double t);
// 1 - e/es limited to 0..1.
double HaudeDeficit(double vaporPressure, double t14);

// --- Penman-Monteith per vegetation layer ---

// What holds for every cell of a step.
struct PenmanMonteithStep {
  double intervalMinutes = 1440;
  double stefanBoltzmann = 24 * 5.67e-8;  // step length in hours times 5.67e-8
  double c0 = 0.23;                       // diffuse fraction of the radiation coefficients
  double openWaterZ0 = 0;                 // roughness length of open water, m
};

// What the layers of one cell share; a missing grid is marked by its has-flag.
struct PenmanMonteithCell {
  bool hasPressure = false;
  double pressure = 1013;  // hPa
  double elevation = 0;    // m
  bool hasVaporPressure = false;
  double vaporPressure = 0;  // hPa
  double humidity = 0;       // relative humidity 0..1, used without vapour pressure
  double wind = 0;           // m/s
  bool hasNetRadiation = false;
  double netRadiation = 0;       // Wh/m2 over the step
  double absorbedShortwave = 0;  // Rs, (1 - albedo) times the corrected global radiation, Wh/m2
  double sunshine = 0;           // relative sunshine duration s
  double evaporationResistance = 0;  // rse, s/m
  double extinction = 0.3;
  double laiScale = 10;
};

// One vegetation layer of the cell.
struct PenmanMonteithLayer {
  double lai = 0;
  double vcf = 0;
  double rsc = 0;  // surface canopy resistance, s/m
  double ri = 0;   // surface interception resistance, s/m
  double z0 = 0.1;
  bool top = false;        // the uppermost layer with data: takes the step's radiation and sets ra
  bool lowest = false;     // the soil below it evaporates
  bool openWater = false;  // a lake cell's lowest layer: LAI, VCF and rsc 0, the open-water z0
};

// Values carried from layer to layer within a cell.
struct PenmanMonteithCarry {
  double topResistance = 0;  // ra of the top layer, s/m
  double nightLeft = 0;      // radiation left below the layers done, mm
  double dayLeft = 0;
  double laiAbove = 0;  // LAI of the layers with data above the current one
};

// Results of one part of the step for one layer, mm.
struct PenmanMonteithPart {
  double transpiration = 0;  // potential transpiration (open water: the open-water evaporation)
  double interception = 0;   // potential interception evaporation
  double soil = 0;           // potential soil evaporation (lowest layer only)
};

// The air of one cell in the day or the night part of the step, the same for every layer of the
// cell: computed once per cell and part instead of once per layer.
struct PenmanMonteithAir {
  double t = 0;   // degrees Celsius
  double p = 0;   // air pressure, hPa
  double es = 0;  // saturation vapour pressure, hPa
  double e = 0;   // vapour pressure, hPa
  double tk = 0;  // K
  double s = 0;   // slope of the saturation vapour pressure curve over the psychrometric constant
};

// The air of cell at t degrees Celsius.
PenmanMonteithAir AirOfPart(const PenmanMonteithCell& cell, double t);

// The last argument of one of a layer's exp, log or pow calls and its result: neighbouring cells of
// one land use often call with the same argument, and the same call of the same argument gives the
// same result, which is then taken instead of computed again.
struct KeptResult {
  double argument = std::numeric_limits<double>::quiet_NaN();  // equal to no argument
  double result = 0;

  template <class Function>
  double Of(double x, Function function) {
    if (!(x == argument)) {
      argument = x;
      result = function(x);
    }
    return result;
  }
};

// The kept results of a vegetation layer's calls, for the cells of one row.
struct PenmanMonteithKept {
  KeptResult absorption;  // exp(-k LAI)
  KeptResult logarithm;   // log(20 / z0) of the aerodynamic resistance
  KeptResult resistance;  // 0.6^(LAI VCF) of the day's surface resistance
};

// The layer kernel and its helpers are defined below, in this header, so that the row loop of the
// model inlines them into its layer loop.

// Latent heat of vaporisation in Wh/m2 per mm at t degrees Celsius.
inline double LatentHeat(double t);
// Aerodynamic resistance of the top layer, s/m; the logarithm is taken from kept when it holds it.
inline double AerodynamicResistance(double z0, double wind, KeptResult& kept);
inline double AerodynamicResistance(double z0, double wind);
// Surface resistance of a layer for the day or the night part, s/m; the power of the day is taken
// from kept when it holds it.
inline double SurfaceResistance(double lai, double vcf, double rsc, bool day, KeptResult& kept);
inline double SurfaceResistance(double lai, double vcf, double rsc, bool day);

// The day (day true) or night part of the step for one layer at temperature t (degrees Celsius);
// fraction is the daylight or night fraction of the step. The top layer takes the step's net
// radiation times fraction (given, or from the short-wave and long-wave balance); every layer
// absorbs VCF (1 - exp(-k LAI)) of what reaches it and passes the rest down through carry.
PenmanMonteithPart PenmanMonteith(const PenmanMonteithStep& step, const PenmanMonteithCell& cell,
                                  const PenmanMonteithLayer& layer, bool day, double t, double fraction,
                                  PenmanMonteithCarry& carry);
// The same with the air of the cell's part from AirOfPart(cell, t), for a cell of several layers, and
// the layer's exp, log and pow results taken from kept where it holds them.
inline PenmanMonteithPart PenmanMonteith(const PenmanMonteithStep& step, const PenmanMonteithCell& cell,
                                         const PenmanMonteithAir& air, const PenmanMonteithLayer& layer,
                                         bool day, double fraction, PenmanMonteithCarry& carry,
                                         PenmanMonteithKept& kept);

inline double LatentHeat(double t) {
  return 694.67 - 0.6589 * t;
}

inline double AerodynamicResistance(double z0, double wind, KeptResult& kept) {
  if (z0 > 2) return 25.0 / (1.0 + 0.54 * wind);
  const double l = kept.Of(20.0 / z0, [](double x) { return std::log(x); });
  return 4.72 * l * l / (1.0 + 0.54 * wind);
}

inline double AerodynamicResistance(double z0, double wind) {
  KeptResult none;
  return AerodynamicResistance(z0, wind, none);
}

inline double SurfaceResistance(double lai, double vcf, double rsc, bool day, KeptResult& kept) {
  if (lai > 0 && vcf > 0) {
    if (rsc <= 0) return 0;
    return day ? rsc / (1.0 - kept.Of(lai * vcf, [](double x) { return std::pow(0.6, x); }))
               : 1.0 / (0.0004 * lai * vcf);
  }
  return rsc > 0 ? 2500.0 : 0.0;
}

inline double SurfaceResistance(double lai, double vcf, double rsc, bool day) {
  KeptResult none;
  return SurfaceResistance(lai, vcf, rsc, day, none);
}

inline PenmanMonteithPart PenmanMonteith(const PenmanMonteithStep& step, const PenmanMonteithCell& cell,
                                         const PenmanMonteithAir& air, const PenmanMonteithLayer& layer,
                                         bool day, double fraction, PenmanMonteithCarry& carry,
                                         PenmanMonteithKept& kept) {
  double lai = layer.lai;
  double vcf = layer.vcf;
  double rsc = layer.rsc;
  double z0 = layer.z0;
  if (layer.openWater) {
    lai = vcf = rsc = 0;
    z0 = step.openWaterZ0;
  }
  const double t = air.t;
  const double es = air.es;
  const double e = air.e;
  const double tk = air.tk;

  // Radiation absorbed by the layer, mm.
  const double b = 1.0 - kept.absorption.Of(-cell.extinction * lai, [](double x) { return std::exp(x); });
  double& left = day ? carry.dayLeft : carry.nightLeft;
  double absorbed;
  if (layer.top) {
    double rn;
    if (cell.hasNetRadiation) {
      // The step's net radiation is shared between its day and its night part.
      rn = cell.netRadiation * fraction / LatentHeat(t);
    } else {
      const double longwave = (0.48 - 0.065 * std::sqrt(e)) * (step.c0 + (1 - step.c0) * cell.sunshine) *
                              fraction * step.stefanBoltzmann * tk * tk * tk * tk;
      rn = day ? 0.9 * (cell.absorbedShortwave - longwave) / LatentHeat(t) : -longwave / LatentHeat(t);
    }
    absorbed = rn * vcf * b;
    left = std::max(0.0, rn - absorbed);
  } else {
    absorbed = vcf * b * left;
    left = std::max(0.0, left - absorbed);
  }

  const double s = air.s;
  double ra;
  if (layer.top) {
    ra = AerodynamicResistance(z0, cell.wind, kept.logarithm);
    carry.topResistance = ra;
  } else {
    ra = cell.laiScale * carry.laiAbove + carry.topResistance;
  }
  const double rs = SurfaceResistance(lai, vcf, rsc, day, kept.resistance);
  const double m = fraction * step.intervalMinutes * 60.0 * 0.216876 * std::max(0.0, es - e) / tk / ra;

  PenmanMonteithPart out;
  if (layer.openWater) {
    out.transpiration = (s * (absorbed + left) + m) / (s + 1 + rs / ra);
    return out;
  }
  out.transpiration = (s * absorbed + m) / (s + 1 + rs / ra);
  out.interception = (s * absorbed + m) / (s + 1 + layer.ri / ra);
  if (layer.lowest) out.soil = (s * left + m) / (s + 1 + cell.evaporationResistance / ra);
  return out;
}

// --- snow evaporation ---

// Takes a potential evaporation from the solid snow storage: as much as the snow holds. Returns
// the amount taken; snow and potential are lowered by it.
double TakeFromSnow(double& snow, double& potential);

}  // namespace et_kernels
