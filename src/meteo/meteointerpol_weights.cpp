// Meteorological interpolator: the members that hand the stations to the distance-weighting,
// Thiessen and lapse kernels (meteointerpol_kernels.h), the anisotropy, the station box and the
// scenario value.
#include <algorithm>
#include <cmath>
#include <utility>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "meteo/meteointerpol.h"
#include "meteo/meteointerpol_kernels.h"

namespace {

// The result holds bare pointers into the vectors passed in, so it must not outlive them or
// survive a resize of them. Coordinates come in separately from the file so that a caller can pair
// the same values and altitudes with either the plain or the rotated station positions.
meteo_kernels::Stations StationsOf(const std::vector<double>& x, const std::vector<double>& y,
                                   const meteointerpol::StationFile& file) {
  meteo_kernels::Stations stations;
  stations.count = file.count;
  stations.x = x.data();
  stations.y = y.data();
  stations.values = file.values.data();
  stations.altitude = file.altitude.data();
  return stations;
}

}  // namespace

void meteointerpol::RotatePoint(double x, double y, double& xr, double& yr) const {
  meteo_kernels::RotatePoint(x, y, xllcorner, yllcorner, anisotropySlope, xr, yr);
}

// Allocates and registers two grids over firstRow..lastRow, fills them with the rotated cell
// coordinates, then makes them the grids that distances are measured from.
void meteointerpol::MakeRotatedCoordGrids() {
  const std::string names[2] = {DerivedIdentifier("CoordXRot_"), DerivedIdentifier("CoordYRot_")};
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t index = FreeGridEntry();
    rotatedGrids[k] = matrix(firstRow, lastRow, 1, ncols, nrows);
    RegisterGrid(index, names[k], rotatedGrids[k], nullptr, 1, names[k], 0, firstRow, lastRow);
    rotatedIndex[k] = index;
  }
  // "CoordX" and "CoordY" may hold the cells of the row extents alone: every other cell lies outside
  // the basin, where they hold nodata.
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const row_extent_entry extent = rowExtents != nullptr ? rowExtents[r] : row_extent_entry{1, ncols};
    for (int32_t c = 1; c <= ncols; ++c) {
      // The extent test has to stand first: it short-circuits, so coordX is read only inside the
      // row's extent. Without row extents the whole row 1..ncols counts as inside.
      if (c < extent.firstCol || c > extent.lastCol || coordX[r][c] == nodata) {
        rotatedGrids[0][r][c] = rotatedGrids[1][r][c] = nodata;
      } else {
        RotatePoint(coordX[r][c], coordY[r][c], rotatedGrids[0][r][c], rotatedGrids[1][r][c]);
      }
    }
  }
  // CellWeights reads its cell coordinates through these two pointers and compares them in its
  // key, so redirecting them here makes it build a new table.
  distanceX = rotatedGrids[0];
  distanceY = rotatedGrids[1];
}

void meteointerpol::PrepareAnisotropy() {
  // The exponent is held in thousandths, rounded down: a weight of 2 gives 2000, 1.5 gives 1500.
  idwMode = static_cast<int32_t>(std::floor(1000 * idwWeight));
  // Methods 2 and 9 skip both range checks and leave xr and yr as they were.
  const bool rotating = method != 2 && method != 9;
  for (StationFile& file : files) {
    if (!rotating) continue;
    // The slope is compared in radians although the message speaks of degrees; both limits
    // themselves are accepted.
    if (anisotropySlope < -meteo_kernels::kHalfPi || anisotropySlope > meteo_kernels::kHalfPi) {
      throw Fatal(diag, error_code::kAnisotropy, "anisotropy slope has to range from -90 to +90 degree \n");
    }
    if (anisotropyRatio <= 0 || anisotropyRatio > 1) {
      throw Fatal(diag, error_code::kAnisotropy, "ratio of anisotropy has to range from +1 to >0 liegen");
    }
    // The copy gives xr and yr their size before they are written by index, and at a ratio of
    // exactly 1 it is already the final result, as no rotation follows.
    file.xr = file.x;
    file.yr = file.y;
    if (anisotropyRatio < 1) {
      for (int32_t k = 1; k <= file.count; ++k) RotatePoint(file.x[k], file.y[k], file.xr[k], file.yr[k]);
    }
  }
}

double meteointerpol::InverseDistance(int32_t f, double* buffer, double x, double y) {
  const StationFile& file = files[f];
  const meteo_kernels::DistanceWeighting weighting{idwMode, idwWeight, maxDistance, nodataThreshold,
                                                   missingMarker};
  return meteo_kernels::InverseDistance(StationsOf(file.x, file.y, file), weighting, 1.0, buffer, x, y);
}

// Needs xr and yr filled by PrepareAnisotropy. The cell position x, y must be in the same rotated
// system as the stations, since only the ratio is applied here.
double meteointerpol::InverseDistanceAnisotropic(int32_t f, double* buffer, double x, double y) {
  const StationFile& file = files[f];
  const meteo_kernels::DistanceWeighting weighting{idwMode, idwWeight, maxDistance, nodataThreshold,
                                                   missingMarker};
  return meteo_kernels::InverseDistance(StationsOf(file.xr, file.yr, file), weighting, anisotropyRatio,
                                        buffer, x, y);
}

double meteointerpol::ThiessenValue(int32_t f, double* buffer, double x, double y) {
  const StationFile& file = files[f];
  return meteo_kernels::ThiessenValue(StationsOf(file.x, file.y, file), nodataThreshold, missingMarker,
                                      buffer, x, y);
}

// Takes the nearest station of the first file that has a value and shifts that value from the
// station's altitude to z. Station numbers start at 1, so 0 from the search means that none was
// found.
double meteointerpol::ThiessenLapseValue(double x, double y, double z, double lapse, double inversion,
                                         double upperLapse) {
  const StationFile& file = files[0];
  const int32_t nearest =
      meteo_kernels::NearestStation(StationsOf(file.x, file.y, file), nodataThreshold, x, y);
  if (nearest == 0) return missingMarker;
  const double v = file.values[nearest];
  const double result =
      meteo_kernels::LapsedValue(v, file.altitude[nearest], z, lapse, inversion, upperLapse);
  // With a non-zero precipitationType, a station reading of exactly 0 stays 0 whatever the
  // altitude difference, so the lapse cannot create precipitation at a dry station.
  if (precipitationType != 0 && v == 0) return 0;
  return result;
}

// Returns the lowest-numbered station inside the box, not the nearest, or 0 if there is none. The
// offsets are added to x and y, so the low ones are normally negative, and the edges are excluded:
// with x = 100 and offsets -50 and 50, a station at 149 is inside and one at 150 is not.
int32_t meteointerpol::FindStationInBox(double x, double y, double dxLow, double dxHigh, double dyLow,
                                        double dyHigh) {
  const StationFile& file = files[0];
  for (int32_t k = 1; k <= file.count; ++k) {
    // Plain coordinates stand in while no rotated ones have been filled.
    const double xr = file.xr.empty() ? file.x[k] : file.xr[k];
    const double yr = file.yr.empty() ? file.y[k] : file.yr[k];
    if (x + dxLow < xr && xr < x + dxHigh && y + dyLow < yr && yr < y + dyHigh) return k;
  }
  return 0;
}

// Flags are counted from 1; flags[0] is not looked at, and n below 1 gives 0.
int32_t meteointerpol::AnyFlagSet(const int32_t* flags, int32_t n) {
  for (int32_t k = 1; k <= n; ++k) {
    if (flags[k] != 0) return 1;
  }
  return 0;
}

// Methods 5 and 6 read the cell from the scenario grid; the others take the value of the table
// entry nearest to x, y. Without a grid or entries the result is 0.
double meteointerpol::ScenarioValue(int32_t row, int32_t col, double x, double y) {
  if (scenarioMethod == 5 || scenarioMethod == 6) return scenarioGrid != nullptr ? scenarioGrid[row][col] : 0;
  if (scenarioCount < 1) return 0;
  double best = 1e15;
  double value = 0;
  for (int32_t k = 1; k <= scenarioCount; ++k) {
    const std::vector<double>& entry = scenarioTable[k];
    const double dx = entry[1] - x;
    const double dy = entry[2] - y;
    const double s = dx * dx + dy * dy;
    // Squared distances are enough for comparing. On a tie the later entry wins, and an entry
    // whose squared distance exceeds 1e15 is not taken.
    if (s <= best) {
      best = s;
      value = entry[15];
    }
  }
  return value;
}

// Returns a table of station weights per cell, remade only when its inputs change, or nullptr when
// there is no table. The weight of station k in cell (r, c) lies at cellWeightRows[r - firstRow] +
// (c - firstCol) * (count + 1) + k. rowExtents must be set, and the pointer holds only until the
// table is remade.
const double* meteointerpol::CellWeights() {
  if (files.empty()) return nullptr;
  const StationFile& file = files[0];
  const bool anisotropic = anisotropyRatio < 1;
  const std::vector<double>& stationX = anisotropic ? file.xr : file.x;
  const std::vector<double>& stationY = anisotropic ? file.yr : file.y;
  // The key is compared in place: a new one is made only when the table is made again.
  const CellWeightKey& held = cellWeightKey;
  // Station coordinates are compared by content, the distance grids by address. Station values are
  // not part of the key, as the weights are worked out without them.
  bool same = cellWeightsMade && held.stationX == stationX && held.stationY == stationY &&
              held.x == distanceX && held.y == distanceY && held.first == firstRow && held.last == lastRow &&
              held.mode == idwMode && held.weight == idwWeight && held.maxDistance == maxDistance &&
              held.ratio == anisotropyRatio;
  // The held extents are indexed only while same is true, which means the row range matches and
  // the list has two entries for each of these rows.
  for (int32_t r = firstRow; same && r <= lastRow; ++r) {
    const size_t k = 2 * static_cast<size_t>(r - firstRow);
    same = held.extents[k] == rowExtents[r].firstCol && held.extents[k + 1] == rowExtents[r].lastCol;
  }
  // An empty table under a matching key records that none was made for these inputs, so the sizing
  // is not repeated.
  if (same) return cellWeights.empty() ? nullptr : cellWeights.data();

  CellWeightKey key;
  key.stationX = stationX;
  key.stationY = stationY;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    key.extents.push_back(rowExtents[r].firstCol);
    key.extents.push_back(rowExtents[r].lastCol);
  }
  key.x = distanceX;
  key.y = distanceY;
  key.first = firstRow;
  key.last = lastRow;
  key.mode = idwMode;
  key.weight = idwWeight;
  key.maxDistance = maxDistance;
  key.ratio = anisotropyRatio;

  // The table is kept up to keptWeightLimit weights; a larger one is not made.
  const size_t stride = static_cast<size_t>(file.count) + 1;
  cellWeightRows.assign(static_cast<size_t>(std::max(0, lastRow - firstRow + 1)), 0);
  size_t total = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    cellWeightRows[static_cast<size_t>(r - firstRow)] = total;
    const row_extent_entry extent = rowExtents[r];
    // A row without cells adds nothing and shares its offset with the next. With 3 stations the
    // stride is 4, so rows of 10, 0 and 5 cells start at 0, 40 and 40, and the total is 60.
    if (extent.lastCol >= extent.firstCol) total += static_cast<size_t>(extent.lastCol - extent.firstCol + 1) * stride;
  }
  cellWeights.clear();
  // Key and flag are stored before the early return below, so that a refused table is remembered
  // too.
  cellWeightKey = std::move(key);
  cellWeightsMade = true;
  if (file.count < 1 || total == 0 || total > keptWeightLimit) return nullptr;
  cellWeights.assign(total, 0.0);
  // The kernel of the cell loop with every station given a value leaves each station's weight.
  const std::vector<double> present(stride, 0.0);
  meteo_kernels::Stations stations;
  stations.count = file.count;
  stations.x = stationX.data();
  stations.y = stationY.data();
  stations.values = present.data();
  const meteo_kernels::DistanceWeighting weighting{idwMode, idwWeight, maxDistance, nodataThreshold,
                                                   missingMarker};
  const double xScale = anisotropic ? anisotropyRatio : 1.0;
  // Each row writes only its own slice, found from the offsets fixed above, so no row depends on
  // another having been done.
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    double* weights = cellWeights.data() + cellWeightRows[static_cast<size_t>(r - firstRow)];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c, weights += stride) {
      // The interpolated value is dropped; what counts is the weights left in the buffer.
      meteo_kernels::InverseDistance(stations, weighting, xScale, weights, distanceX[r][c], distanceY[r][c]);
    }
  });
  return cellWeights.data();
}
