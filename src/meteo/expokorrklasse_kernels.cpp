// Kernels of the radiation correction: the sun of a sub-interval, the factor of a cell, the
// corrected temperature and the shadow tracing.
#include "meteo/expokorrklasse_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace expokorr_kernels {

SubIntervalSun SubIntervalNight(double t, double h, double sunrise, double sunset) {
  const double r = std::fmod(24 + sunrise, 24.0);
  const double s = std::fmod(24 + sunset, 24.0);
  const double a = t - h / 2;
  const double b = t + h / 2;
  SubIntervalSun sun;
  sun.startNight = (a <= r && r < b) ? r - a : 0;
  if (s > r) {
    if (r < b && b < s) {
      sun.endNight = 0;
    } else if (a < s && s < b) {
      sun.endNight = b - s;
    } else {
      sun.endNight = h;
    }
  } else if (b < s) {
    sun.endNight = 0;
  } else if (a < s) {
    sun.endNight = b - s;
  } else if (b < r) {
    sun.endNight = h;
  } else {
    sun.endNight = 0;
  }
  double night = (sun.startNight + sun.endNight) / h;
  if (night > 1) night -= 1;
  if (night > 0.95) {
    sun.nightFraction = 1;
    sun.dayFraction = 0;
    sun.night = true;
  } else {
    sun.nightFraction = night;
    sun.dayFraction = 1 - night;
    sun.night = sun.dayFraction < 0.05;
  }
  return sun;
}

double BeamRadiation(double h, double dayFraction, double elevation, double cosZenith) {
  if (!(elevation > 0.017)) return 0;
  return 1367 * h * dayFraction * std::pow(0.86, 0.9 / cosZenith);
}

double CosIncidence(const SunDirection& sun, double slope, double aspect) {
  const double value =
      sun.cosZenith * std::cos(slope) + sun.sinZenith * std::sin(slope) * std::cos(sun.azimuth - aspect);
  return std::clamp(value, -1.0, 1.0);
}

double SurfaceFactor(const SunDirection& sun, double slopeDeg, double aspectDeg, double shadow, bool overcast) {
  if (sun.night || shadow >= 0.5) return 0;
  double f = CosIncidence(sun, Radians(slopeDeg), Radians(aspectDeg));
  if (f <= 0) return 0;
  if (overcast) f = sun.cosZenith;
  return std::min(f, 5 * sun.cosZenith);
}

double CorrectedTemperature(double ta, double factor, double k, double w, bool horizontalPositive) {
  if (factor > 0.2) return ta + k * w * std::log(factor);
  if (horizontalPositive) return ta - k * 1.6094 * w;
  return ta;
}

namespace {

// One trace from the start cell (r, c): the line of sight falls by drop per step along the main
// axis and moves one cell along the cross axis whenever the integer error term reaches 0.
struct Trace {
  int32_t mainStep = 0;  // rows (or columns) per step
  int32_t crossStep = 0;
  bool rowsMain = true;
  int32_t span = 1;
  int32_t increment = 0;
  double drop = 0;
};

void FollowTrace(const ShadowDomain& d, const Trace& trace, int32_t r, int32_t c, double** shadow) {
  double height = d.elevation[r][c];
  int32_t error = -(trace.span / 2);
  for (;;) {
    height -= trace.drop;
    error += trace.increment;
    if (error >= 0) {
      error -= trace.span;
      if (trace.rowsMain) {
        c += trace.crossStep;
      } else {
        r += trace.crossStep;
      }
    }
    if (trace.rowsMain) {
      r += trace.mainStep;
    } else {
      c += trace.mainStep;
    }
    if (r < 1 || r > d.nrows || c < 1 || c > d.ncols) return;
    if (d.zones[r][c] == d.nodata) continue;
    const double ground = d.elevation[r][c];
    if (height <= ground) {
      shadow[r][c] = 0;
      height = ground;
    } else {
      shadow[r][c] = 1;
    }
  }
}

}  // namespace

void TraceShadows(const ShadowDomain& d, double azimuth, double elevation, double** shadow) {
  if (d.nrows < 1 || d.ncols < 1) return;
  // The direction away from the sun and the sun-side edges.
  int32_t rowStep = 1;
  int32_t colStep = -1;
  int32_t sunRow = 1;
  int32_t sunCol = d.ncols;
  if (azimuth <= 1.570796326795) {
    rowStep = 1;
    colStep = -1;
    sunRow = 1;
    sunCol = d.ncols;
  } else if (azimuth <= 3.14159265359) {
    rowStep = -1;
    colStep = -1;
    sunRow = d.nrows;
    sunCol = d.ncols;
  } else if (azimuth <= 4.7123889803850005) {
    rowStep = -1;
    colStep = 1;
    sunRow = d.nrows;
    sunCol = 1;
  } else {
    rowStep = 1;
    colStep = 1;
    sunRow = 1;
    sunCol = 1;
  }

  Trace trace;
  const double cosA = std::cos(azimuth);
  const double sinA = std::sin(azimuth);
  const double slope = std::tan(elevation);
  if (std::fabs(cosA) > 0.707106781) {
    trace.rowsMain = true;
    trace.mainStep = rowStep;
    trace.crossStep = colStep;
    trace.span = d.nrows;
    trace.increment = static_cast<int32_t>(std::fabs(d.nrows * sinA / cosA));
    trace.drop = std::fabs(d.cellsize / cosA) * slope;
  } else {
    trace.rowsMain = false;
    trace.mainStep = colStep;
    trace.crossStep = rowStep;
    trace.span = d.ncols;
    trace.increment = static_cast<int32_t>(std::fabs(d.ncols * cosA / sinA));
    trace.drop = std::fabs(d.cellsize / sinA) * slope;
  }

  // The rows from the edge away from the sun towards the sun-side row: their cell on the sun-side
  // column; then every cell of the sun-side row from the column edge away from the sun.
  const int32_t awayRow = sunRow == 1 ? d.nrows : 1;
  const int32_t awayCol = sunCol == 1 ? d.ncols : 1;
  const int32_t towardsSunRow = sunRow == 1 ? -1 : 1;
  const int32_t towardsSunCol = sunCol == 1 ? -1 : 1;
  for (int32_t r = awayRow; r != sunRow; r += towardsSunRow) FollowTrace(d, trace, r, sunCol, shadow);
  for (int32_t c = awayCol;; c += towardsSunCol) {
    FollowTrace(d, trace, sunRow, c, shadow);
    if (c == sunCol) break;
  }
}

}  // namespace expokorr_kernels
