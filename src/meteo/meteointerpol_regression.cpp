// Meteorological interpolator: the elevation regression of methods 2, 3, 10 and 11, and the value
// of the variable at an arbitrary point.
#include <algorithm>
#include <cmath>

#include "meteo/meteointerpol.h"
#include "meteo/regression_kernels.h"

namespace {

bool IsRegressionMethod(int32_t method) {
  return method == 2 || method == 3 || method == 10 || method == 11;
}

}  // namespace

// Here f selects the stations, but the fit is stored in regression[1] whatever f is, because
// RegressionValue reads that record. The station arrays are handed over as pointers into the
// vectors of the file, without copying.
void meteointerpol::CalcElevationRegression(int32_t f) {
  if (f < 0 || f >= static_cast<int32_t>(files.size())) return;
  const StationFile& file = files[f];
  meteo_kernels::Stations stations;
  stations.count = file.count;
  stations.x = file.x.data();
  stations.y = file.y.data();
  stations.values = file.values.data();
  stations.altitude = file.altitude.data();
  meteo_kernels::ElevationFitParameters parameters;
  parameters.lowerInversion = lowerInversion;
  parameters.upperInversion = upperInversion;
  parameters.tolerance = tolerance;
  parameters.overlap = overlap;
  parameters.clusterRange = clusterRange;
  parameters.upperLapseRate = upperInversionLapseRate;
  parameters.nodataThreshold = nodataThreshold;
  regression[1] = meteo_kernels::FitElevationRegression(parameters, stations);
}

// Row and column are not used: the value follows from the fitted record and the point alone.
double meteointerpol::RegressionValue(int32_t, int32_t, double x, double y, double z) const {
  return meteo_kernels::RegressionValue(regression[1], nodataThreshold, nodata, x, y, z);
}

double meteointerpol::Determinant3(const double* column1, const double* column2, const double* column3) const {
  return meteo_kernels::Determinant3(column1, column2, column3);
}

void meteointerpol::GetRegressionParameters(int32_t index, double& lowerBound, double& upperBound,
                                            double* intercepts, double* gradients) const {
  const bool known = IsRegressionMethod(method) && index >= 0 && index <= 1;
  // An unknown index still needs a record to bind the reference to; its contents are not used
  // then, as the lines below give the missing marker instead.
  const RegressionRecord& record = regression[known ? index : 1];
  lowerBound = known ? record.lowerInversion : missingMarker;
  upperBound = known ? record.upperInversion : missingMarker;
  // The three elevation parts count from 1, so the caller's arrays need room for four elements.
  for (int32_t k = 1; k <= 3; ++k) {
    intercepts[k] = known ? record.intercept[k] : missingMarker;
    gradients[k] = known ? record.gradient[k] : missingMarker;
  }
}

// Sets the three lines and the upper bound; the lower bound of the record stays as it was. An
// index other than 0 or 1 changes nothing.
void meteointerpol::SetRegressionParameters(int32_t index, const double* intercepts, const double* gradients,
                                            double upperBound) {
  if (index < 0 || index > 1) return;
  RegressionRecord& record = regression[index];
  for (int32_t k = 1; k <= 3; ++k) {
    record.intercept[k] = intercepts[k];
    record.gradient[k] = gradients[k];
  }
  record.upperInversion = upperBound;
}

// Rows count from the top, while y is measured from the lower edge. With nrows 10 and cellsize
// 100, a point 250 above and 250 right of the corner lies in row 8 and column 3.
void meteointerpol::PointCell(double x, double y, int32_t& row, int32_t& col) const {
  const double rowQuotient = std::trunc((y - yllcorner) / cellsize);
  const double colQuotient = std::trunc((x - xllcorner) / cellsize);
  // Clamped as a double before the cast, since converting a number outside the range of int32_t is
  // undefined. Points outside the grid take the nearest edge cell.
  row = static_cast<int32_t>(std::clamp(nrows - rowQuotient, 1.0, static_cast<double>(nrows)));
  col = static_cast<int32_t>(std::clamp(colQuotient + 1, 1.0, static_cast<double>(ncols)));
}

// The order matters: the scenario data are brought to the current date, the raw value is found by
// method, then scaled, then limited, and the scenario change comes last, so that it is not cut by
// the limits.
double meteointerpol::ValueAtPoint(double* buffer, double x, double y, double z) {
  if (scenarioUse == 1) {
    if (scenarioMethod == 5 || scenarioMethod == 6) {
      if (dataDate.month != scenarioMonth) LoadScenarioGrid(static_cast<int32_t>(dataDate.month));
    } else {
      UpdateScenarioTable(dataDate.day, dataDate.month);
    }
  }
  int32_t row = 1;
  int32_t col = 1;
  PointCell(x, y, row, col);
  const bool anisotropic = anisotropyRatio < 1;
  double xr = x, yr = y;
  // Coordinates equal to nodata are left alone, as a rotation would turn the marker into an
  // ordinary number.
  if (anisotropic && x != nodata && y != nodata) RotatePoint(x, y, xr, yr);
  const bool stations = !files.empty() && files[0].count > 0;
  auto distance = [&] {
    if (!stations) return missingMarker;
    return anisotropic ? InverseDistanceAnisotropic(0, buffer, xr, yr) : InverseDistance(0, buffer, x, y);
  };
  // Rows of another process's band are not held here.
  const bool ownRow = row >= resultFirstRow && row <= resultLastRow && resultGrid != nullptr;
  double h = missingMarker;
  switch (method) {
    case 1:
      h = distance();
      break;
    case 2:
    case 10:
      h = RegressionValue(row, col, x, y, z);
      break;
    case 3:
    case 11: {
      const double d = distance();
      const double g = RegressionValue(row, col, x, y, z);
      const bool dPresent = d >= -nodataThreshold;
      const bool gPresent = g >= -nodataThreshold;
      if (dPresent && gPresent) {
        // With idwFraction 0.75, a distance value of 10 and a regression value of 14 give 11.
        h = idwFraction * d + (1 - idwFraction) * g;
      } else {
        // If both are missing, d is returned and is itself below the threshold.
        h = gPresent ? g : d;
      }
      break;
    }
    case 4:
      h = stations ? ThiessenValue(0, buffer, x, y) : missingMarker;
      break;
    case 12: {
      // Height and rate are withdrawn together: -9999 lies below the bound of -9998 at which
      // LapsedValue counts no inversion.
      const bool upperGiven = fixedUpperLapseRate > -9998;
      h = stations ? ThiessenLapseValue(x, y, z, lapseRate, upperGiven ? inversionHeight : -9999,
                                        upperGiven ? fixedUpperLapseRate : -9999)
                   : missingMarker;
      break;
    }
    default:
      // The remaining methods have no point formula here and give the cell of the last grid pass,
      // so that pass must have run.
      h = ownRow ? resultGrid[row][col] : missingMarker;
      break;
  }
  // A missing value leaves before the scaling: -9999 times 0.1 would be -999.9 and pass for a
  // value.
  if (h < -nodataThreshold) return h;
  h *= scalingFactor;
  if (h < lowerLimit) {
    h = lowerReplacement;
  } else if (h > upperLimit) {
    h = upperReplacement;
  }
  if (scenarioUse == 1) {
    const bool gridScenario = scenarioMethod == 5 || scenarioMethod == 6;
    const bool scenarioRow = row >= std::max(1, firstRow) && row <= std::min(nrows, lastRow);
    const double s = gridScenario && !scenarioRow ? 0 : ScenarioValue(row, col, x, y);
    h = scenarioMethod == 1 || scenarioMethod == 6 ? h + s : h * s;
  }
  return h;
}
