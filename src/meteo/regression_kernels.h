// Elevation regression of the meteorological interpolator: the piecewise linear profile over
// elevation with an optional trend plane in x and y, its value at a cell, and the fit of the profile
// and the plane from the station values of one step. Plain functions over a record and the stations;
// meteointerpol calls them, the unit tests call them with a table of cases.
#pragma once

#include <cstdint>

#include "meteo/meteointerpol_kernels.h"

namespace meteo_kernels {

// Three segments over elevation: 1 below lowerInversion, 2 from lowerInversion to upperInversion
// (both bounds included), 3 above upperInversion; each intercept[k] + gradient[k] z (k = 1..3). The
// trend plane a0 + ax x + ay y replaces intercept 1 when a0 is a value.
struct RegressionRecord {
  double intercept[4] = {-9999, -9999, -9999, -9999};  // 1..3
  double gradient[4] = {0, 0, 0, 0};
  double lowerInversion = 0;
  double upperInversion = 0;
  double a0 = 0;
  double ax = 0;
  double ay = 0;
};

// The profile alone at elevation z.
double ProfileValue(const RegressionRecord& record, double z);

// The value at a cell (x, y, z): the missing marker -N-1 when intercept 1 is missing; with a trend
// (a0 above -N) and coordinates that are not gridNodata the profile whose intercepts are shifted by
// trend - intercept 1; otherwise the profile.
double RegressionValue(const RegressionRecord& record, double nodataThreshold, double gridNodata, double x,
                       double y, double z);

// Determinant of the 3x3 matrix of the three columns.
double Determinant3(const double* column1, const double* column2, const double* column3);

// Parameters of the fit (the variable's section) and its missing-value threshold N.
struct ElevationFitParameters {
  double lowerInversion = 0;  // h1
  double upperInversion = 0;  // h2
  double tolerance = 0;
  int32_t overlap = 0;
  double clusterRange = 0;
  double upperLapseRate = -9999;  // above the upper bound; -9999 none
  double nodataThreshold = 9999;
};

// Fits the profile and the trend plane to the stations (values above -N count; altitude, x, y).
// No station with a value: intercept 1 and both bounds are the missing marker. A group of stations
// whose altitudes are all equal counts as one point; a trend is fitted only from more than three
// stations that do not lie on one straight line.
RegressionRecord FitElevationRegression(const ElevationFitParameters& parameters, const Stations& stations);

}  // namespace meteo_kernels
