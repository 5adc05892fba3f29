// Cell kernels of the potential evapotranspiration.
#include "landsurface/evapotranspiration_kernels.h"

#include <algorithm>
#include <cmath>

namespace et_kernels {

namespace {

double Polynomial(const double k[4], double x) {
  return k[0] + k[1] * x + k[2] * x * x + k[3] * x * x * x;
}

// False for a NaN, since both comparisons fail.
bool InUnitRange(double x) {
  return x >= 0 && x <= 1;
}

}  // namespace

double SaturationVaporPressure(double t) {
  return 6.1078 * std::exp(17.269 * t / (t + 237.3));
}

// Real roots of x^2 + a x + b = 0, returned as their number, with x1 the smaller. For a = -3 and b
// = 2, d is 0.25 and the roots are 1 and 2. Without a real root both are set to 0, so the count
// has to be checked.
int32_t SolveQuadratic(double a, double b, double& x1, double& x2) {
  const double d = a * a / 4 - b;
  if (d > 0) {
    x1 = -a / 2 - std::sqrt(d);
    x2 = -a / 2 + std::sqrt(d);
    return 2;
  }
  if (d == 0) {
    x1 = x2 = -a / 2;
    return 1;
  }
  x1 = x2 = 0;
  return 0;
}

// Finds the relative radiation x0 up to which CellRadiation takes the sunshine as 0. x0 is written
// only when the result is found.
ThresholdResult SunshineThreshold(const double cs[4], double& x0) {
  double x1 = 0;
  double x2 = 0;
  int32_t roots = 0;
  if (cs[3] != 0) {
    // For a cubic these are the zeros of its derivative cs[1] + 2 cs[2] x + 3 cs[3] x^2, divided
    // by 3 cs[3], so x0 is an extremum; the lower degrees below use the zeros of the polynomial
    // itself.
    roots = SolveQuadratic(2 * cs[2] / (3 * cs[3]), cs[1] / (3 * cs[3]), x1, x2);
  } else if (cs[2] != 0) {
    roots = SolveQuadratic(cs[1] / cs[2], cs[0] / cs[2], x1, x2);
  } else {
    if (cs[1] == 0) return ThresholdResult::noRelationship;
    x1 = x2 = -cs[0] / cs[1];
    roots = 1;
  }
  if (roots == 2) {
    const double larger = std::max(x1, x2);
    const double smaller = std::min(x1, x2);
    // The larger root has precedence: 0.3 and 0.8 give 0.8, while 0.3 and 1.4 give 0.3.
    if (InUnitRange(larger)) {
      x0 = larger;
      return ThresholdResult::found;
    }
    if (InUnitRange(smaller)) {
      x0 = smaller;
      return ThresholdResult::found;
    }
    return ThresholdResult::outOfRange;
  }
  if (roots == 1 && InUnitRange(x1)) {
    x0 = x1;
    return ThresholdResult::found;
  }
  return ThresholdResult::outOfRange;
}

double InterpolateLinear(double x1, double y1, double x2, double y2, double x) {
  if (x1 == x2) return y1;
  return y1 + (y2 - y1) * (x - x1) / (x2 - x1);
}

// Each monthly factor holds at mid-month, days 15 and 16, and is interpolated in between.
// factors[0] and factors[13] are the neighbours of months 1 and 12, which the clamp keeps within
// the array. Day 1 lies 16/30 of the way from the month before; day 31 of a 31-day month lies
// 15/30 of the way to the next.
double MonthlyValue(const double factors[14], int64_t day, int64_t month, int32_t monthLength) {
  const int64_t m = std::clamp<int64_t>(month, 1, 12);
  const double d = static_cast<double>(day);
  if (day < 16) return InterpolateLinear(-15, factors[m - 1], 15, factors[m], d);
  return InterpolateLinear(16, factors[m], monthLength + 15.0, factors[m + 1], d);
}

double BarometricPressure(double z, double t) {
  return 1013.0 * std::exp(-z / (7991.0 + 29.33 * t));
}

double ClearSkyRadiation(const StepSun& sun, double pressure) {
  double sum = 0;
  // Elevations are read from index 1 to subIntervals; element 0 is not used.
  for (int32_t i = 1; i <= sun.subIntervals; ++i) {
    const double s = sun.sinElevation[i];
    // The exponent is the path through the air relative to a vertical one at pressure 1013: a sine
    // of 0.5 at that pressure gives 2.
    sum += 1367.0 * sun.subIntervalHours * std::pow(sun.transmissivity, pressure / 1013.0 / s) * s;
  }
  return sum;
}

double Cloudiness(double relativeRadiation) {
  const double e = relativeRadiation;
  if (e > 1) return 0;
  // The cap is needed for small e: 0.2 gives about 1.03 before it.
  return std::min(1.0, 0.997 + 0.4473 * e - 1.4059 * e * e);
}

void CellRadiation(const RadiationSettings& settings, const StepSun& sun, const RadiationInput& in,
                   RadiationResult& out) {
  out = RadiationResult{};
  // At night the remaining fields keep the defaults just assigned, and addSunshine is not set
  // here.
  if (sun.night) {
    out.sunshine = in.ssdTemp;
    out.cloudiness = 0.5;
    return;
  }
  double r0 = 0;
  double er = 0;
  double s = 0;
  // The sun counts as up by its elevation in the middle sub-interval (index 3 of 4), which must
  // exceed about one degree.
  const bool sunUp =
      !sun.skipGeometry && sun.subIntervals > 0 && sun.sinElevation[sun.subIntervals / 2 + 1] > 0.017;
  // With both sunshine and radiation measured the clear-sky sum is skipped, so r0 and clearSky
  // stay 0.
  if ((!in.hasSunshine || !in.hasRadiation) && sunUp) {
    const double p = in.hasPressure ? in.pressure : BarometricPressure(in.elevation, in.temperature);
    r0 = ClearSkyRadiation(sun, p);
    if (in.hasSunshine) {
      s = in.sunshine;
      er = Polynomial(settings.c, s);
    } else if (r0 > 0) {
      // Missing radiation counts as 0. The clamp keeps a measurement above the clear-sky value
      // from giving a ratio over 1.
      er = std::clamp((in.hasRadiation ? in.radiation : 0.0) / r0, 0.0, 1.0);
      s = er > settings.x0 ? std::clamp(Polynomial(settings.cs, er), 0.0, 1.0) : 0.0;
    }
  } else if (in.hasSunshine) {
    s = in.sunshine;
    er = Polynomial(settings.c, s);
  }

  double rg;
  if (in.hasRadiation && in.hasCorrection) {
    // The correction acts in proportion to the sunshine: correction 1.2, c[0] 0.2 and s 0.5 give a
    // factor of 1.08, and s = 0 leaves the measurement as it is.
    rg = (1 + (in.correction - 1) * (1 - settings.c[0]) * s) * in.radiation;
    out.writeRadiation = true;
  } else if (in.hasRadiation) {
    rg = in.radiation;
  } else if (in.hasCorrection) {
    const double* c = settings.c;
    // Only the sunshine-dependent terms are corrected; c[0], the share left at s = 0, is not.
    rg = (c[0] + in.correction * (c[1] * s + c[2] * s * s + c[3] * s * s * s)) * r0;
  } else {
    rg = er * r0;
  }
  out.addSunshine = true;
  out.clearSky = r0;
  out.relativeRadiation = er;
  out.sunshine = s;
  out.corrected = std::min(rg, 1260.0 * sun.stepHours * sun.daylight);
  out.cloudiness = Cloudiness(er);
}

// The formula gives a daily amount; interval / 1440 takes the step's share of it, so interval
// counts minutes.
double Hamon(double fh, double daylight, double t, double interval) {
  return fh * 0.1651 * 2 * daylight * 216.7 * SaturationVaporPressure(t) / (273.3 + t) * interval / 1440;
}

double Wendling(double rg, double albedo, double fk, double t, double interval) {
  return (0.36 * rg * (1.1 - albedo) + 93 * fk) * (22 + t) / ((123 + t) * 150) * interval / 1440;
}

double HaudeSaturationVaporPressure(double t) {
  // The ice form keeps its 272.46 as the method was published.
  return t >= 0 ? 6.11 * std::exp(17.62 * t / (t + 243.12)) : 6.11 * std::exp(22.46 * t / (t + 272.46));
}

// The deficit is a fraction held within 0..1: 1 for dry air, 0 once the vapour pressure reaches
// saturation at t14.
double HaudeDeficit(double vaporPressure, double t14) {
  const double ratio = vaporPressure / HaudeSaturationVaporPressure(t14);
  if (ratio < 0) return 1;
  if (ratio > 1) return 0;
  return 1 - ratio;
}

double Haude(double t14, double deficit, double fh, double interval) {
  // The cap of 7 applies to the daily value before scaling, so an interval of 720 yields at most
  // 3.5.
  return std::min(7.0, HaudeSaturationVaporPressure(t14) * fh * deficit) * interval / 1440;
}

PenmanMonteithAir AirOfPart(const PenmanMonteithCell& cell, double t) {
  PenmanMonteithAir air;
  air.t = t;
  air.p = cell.hasPressure ? cell.pressure : BarometricPressure(cell.elevation, t);
  air.es = SaturationVaporPressure(t);
  // Humidity is a fraction of saturation here, not a percentage.
  air.e = cell.hasVaporPressure ? cell.vaporPressure : air.es * cell.humidity;
  air.tk = t + 273.15;
  const double d = t + 237.3;
  const double slope = 25029.0 * std::exp(17.26 * t / d) / (d * d);
  const double gamma = 1.6158 * air.p / (2500.8 - 2.372 * t);
  // s is the slope of the saturation curve already divided by gamma, not the slope itself.
  air.s = slope / gamma;
  return air;
}

PenmanMonteithPart PenmanMonteith(const PenmanMonteithStep& step, const PenmanMonteithCell& cell,
                                  const PenmanMonteithLayer& layer, bool day, double t, double fraction,
                                  PenmanMonteithCarry& carry) {
  // This form derives the air from t on each call and drops what the other overload puts into
  // none; only carry goes back to the caller.
  PenmanMonteithKept none;
  return PenmanMonteith(step, cell, AirOfPart(cell, t), layer, day, fraction, carry, none);
}

// Moves the smaller of the two amounts out of both and returns it: snow 2 and potential 5 leave 0
// and 3 and return 2.
double TakeFromSnow(double& snow, double& potential) {
  if (snow < potential) {
    const double taken = snow;
    potential -= snow;
    snow = 0;
    return taken;
  }
  const double taken = potential;
  snow -= potential;
  potential = 0;
  return taken;
}

}  // namespace et_kernels
