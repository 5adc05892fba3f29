// Cell kernels of the meteorological interpolator: plain functions over the stations of one file
// and one cell, with no grid, section or process state. meteointerpol calls them in its row loop;
// the unit tests call them with a table of cases.
#pragma once

#include <cstdint>

namespace meteo_kernels {

// A quarter turn as the rotation and the anisotropy slope use it (rad).
inline constexpr double kHalfPi = 1.570796326795;

// The stations of one file as arrays indexed 1..count (element 0 unused).
struct Stations {
  int32_t count = 0;
  const double* x = nullptr;
  const double* y = nullptr;
  const double* values = nullptr;    // below -nodataThreshold: missing
  const double* altitude = nullptr;  // used by the lapse-rate kernel only
};

// Distance weighting: mode 2000 weighs by 1 / squared distance, mode 1000 by 1 / distance, any other
// mode by distance^-weight; stations beyond maxDistance (squared distance for mode 2000) weigh 0.
struct DistanceWeighting {
  int32_t mode = 0;
  double weight = 2;
  double maxDistance = 1e20;
  double nodataThreshold = 9999;
  double missingMarker = -9999;
};

// Weight of a station at squared distance s.
double DistanceWeight(int32_t mode, double squaredDistance, double weight, double maxDistance);

// (x, y) turned by -slope radians about (originX, originY).
void RotatePoint(double x, double y, double originX, double originY, double slope, double& xr, double& yr);

// Inverse-distance value at (x, y); the x distances are multiplied by xScale (the anisotropy ratio,
// 1 without anisotropy). weights[k] receives the weight of station k (0 for a missing value). The
// missing marker when no station has a value or every weight is 0.
double InverseDistance(const Stations& stations, const DistanceWeighting& weighting, double xScale,
                       double* weights, double x, double y);

// weights[k] of every station k with needed[k] != 0 at (x, y), the weight that InverseDistance gives
// it; the others are left as they are. A cell's weights, for every variable of these stations and
// this weighting.
void StationWeights(int32_t count, const double* stationX, const double* stationY,
                    const DistanceWeighting& weighting, double xScale, const char* needed, double* weights,
                    double x, double y);

// The same value from weights[k] that InverseDistance gave for station k when every station had a
// value: the weights depend only on the point and the stations' places, not on the values.
// Inline: the cell loops call it for every cell and variable.
inline double InverseDistanceOfWeights(int32_t count, const double* values, const double* weights,
                                       double nodataThreshold, double missingMarker) {
  if (count < 1) return missingMarker;
  double weightSum = 0;
  double valueSum = 0;
  // Stations of one value give that value exactly: the weighted sum over the weight sum can be a
  // bit off it (-10 and -10 give -9.999999999999998 at some distances).
  double common = 0;
  bool weighted = false;
  bool equal = true;
  for (int32_t k = 1; k <= count; ++k) {
    const double v = values[k];
    if (v < -nodataThreshold) continue;
    const double w = weights[k];
    weightSum += w;
    if (w > 0) {
      valueSum += w * v;
      if (!weighted) {
        common = v;
        weighted = true;
      } else if (v != common) {
        equal = false;
      }
    }
  }
  if (weightSum == 0) return missingMarker;
  return weighted && equal ? common : valueSum / weightSum;
}

// The stations of one step that hold a value, found once for the cells of the step.
struct ValidStations {
  int32_t count = 0;
  const int32_t* index = nullptr;  // their positions 1..n, ascending
  const double* values = nullptr;  // and their values
  // No value differs from the first (compared as InverseDistanceOfWeights compares them).
  bool equal = true;
};

// Notes the stations 1..count whose value is not below -nodataThreshold in index[0..] and their
// values in validValues[0..] (each room for count entries).
ValidStations FindValidStations(int32_t count, const double* values, double nodataThreshold, int32_t* index,
                                double* validValues);

// InverseDistanceOfWeights from the step's valid stations: the same weight and value sums in the same
// order, without the test of every station's value. Where every valid station has a weight above 0,
// the stations that weigh are all valid ones, and their common value is the first's when the step's
// values are equal; otherwise (a station out of reach, a weight that is no number) the cell takes
// InverseDistanceOfWeights over all stations. The same bits as InverseDistanceOfWeights.
inline double InverseDistanceOfValidStations(const ValidStations& valid, int32_t count, const double* values,
                                             const double* weights, double nodataThreshold,
                                             double missingMarker) {
  double weightSum = 0;
  double valueSum = 0;
  bool positive = true;
  for (int32_t j = 0; j < valid.count; ++j) {
    const double w = weights[valid.index[j]];
    weightSum += w;
    valueSum += w * valid.values[j];
    positive &= w > 0;
  }
  if (!positive) return InverseDistanceOfWeights(count, values, weights, nodataThreshold, missingMarker);
  if (valid.count == 0) return missingMarker;
  return valid.equal ? valid.values[0] : valueSum / weightSum;
}

// Value of the nearest station with a value (the last of equally near ones); squaredDistances[k]
// receives the squared distance of every station with a value. The missing marker without one.
double ThiessenValue(const Stations& stations, double nodataThreshold, double missingMarker,
                     double* squaredDistances, double x, double y);

// Position of the nearest station with a value (the first of equally near ones), 0 without one.
int32_t NearestStation(const Stations& stations, double nodataThreshold, double x, double y);

// A station value v at altitude stationAltitude carried to altitude z: lapse per metre below the
// inversion height and upperLapse above it (no inversion when inversionHeight <= -9998).
double LapsedValue(double v, double stationAltitude, double z, double lapse, double inversionHeight,
                   double upperLapse);

}  // namespace meteo_kernels
