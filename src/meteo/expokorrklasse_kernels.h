// Kernels of the radiation correction: plain functions over one sub-interval, one cell or one
// elevation model, with no grid list, section or process state. expokorrklasse calls them; the
// unit tests call them with a table of cases.
#pragma once

#include <cstdint>

namespace expokorr_kernels {

// The sun in one sub-interval of length h hours centred on the hour t: the night parts at its start
// and end (hours), the night and day fractions and the night flag.
struct SubIntervalSun {
  double startNight = 0;
  double endNight = 0;
  double nightFraction = 0;
  double dayFraction = 1;
  bool night = false;
};

// sunrise and sunset are hours of the day, reduced here into [0, 24).
SubIntervalSun SubIntervalNight(double t, double h, double sunrise, double sunset);

// The hour at which the sun is taken: the middle of the daylight part of the sub-interval.
inline double DaylightMiddle(double t, double h, const SubIntervalSun& sun) {
  return t - h / 2 * sun.nightFraction + sun.startNight;
}

// Clear-sky beam radiation (Wh/m2) of a sub-interval of h hours with the given day fraction and
// sun: 1367 h f 0.86^(0.9 / cos z) while the sun stands above 0.017 rad, else 0.
double BeamRadiation(double h, double dayFraction, double elevation, double cosZenith);

// The sun of a sub-interval as the cell kernel sees it.
struct SunDirection {
  bool night = true;
  double azimuth = 0;    // radians clockwise from north
  double cosZenith = 1;
  double sinZenith = 0;
  double beam = 0;  // Wh/m2
};

// Cosine of the angle between the sun and the normal of a surface of slope s and aspect a (radians,
// aspect clockwise from north), kept in [-1, 1]: cos z cos s + sin z sin s cos(A - a).
double CosIncidence(const SunDirection& sun, double slope, double aspect);

// The relative radiation f of one cell in one sub-interval (f times the beam is what the cell's
// surface receives): 0 at night or in shadow (shadow >= 0.5); otherwise the cosine of incidence
// (slope and aspect in degrees), 0 when it is not positive, cos z for a positive value under an
// overcast sky (relative sunshine below 0.1; overcast false without a sunshine grid), and at most
// 5 cos z.
double SurfaceFactor(const SunDirection& sun, double slopeDeg, double aspectDeg, double shadow, bool overcast);

// Degrees to radians as the sub-models take them, with pi = 3.141592653.
inline double Radians(double degrees) {
  return 3.141592653 * degrees / 180;
}

// The correction factor from the radiation on the cell's surface and on a horizontal surface, both
// summed over the sub-intervals: their ratio, 0 when the horizontal sum is not positive.
inline double CorrectionFactor(double surfaceSum, double horizontalSum) {
  return horizontalSum > 0 ? surfaceSum / horizontalSum : 0;
}

// The air temperature ta corrected by the factor: ta + k w ln(factor) above a factor of 0.2,
// else ta - 1.6094 k w (ln 0.2) while the horizontal sum is positive, else ta.
double CorrectedTemperature(double ta, double factor, double k, double w, bool horizontalPositive);

// The domain of the shadow tracing: rows 1..nrows and columns 1..ncols of whole grids.
struct ShadowDomain {
  int32_t nrows = 0;
  int32_t ncols = 0;
  double cellsize = 0;
  double nodata = -9999;
  double** zones = nullptr;      // a cell with nodata is not marked
  double** elevation = nullptr;  // metres
};

// Marks every cell of the domain that a line of sight towards the sun (azimuth clockwise from north
// and elevation, radians) crosses below the terrain: 1 in shadow, 0 lit; traced from every cell of
// the two sun-side edges along digital lines with integer error terms, each trace overwriting what
// an earlier one set. Cells no trace reaches and the start cells keep their values.
void TraceShadows(const ShadowDomain& domain, double azimuth, double elevation, double** shadow);

}  // namespace expokorr_kernels
