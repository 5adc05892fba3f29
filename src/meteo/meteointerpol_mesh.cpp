// Meteorological interpolator: the mesh methods (5 and 6 bilinear, 7 and 8 bicubic splines): the
// mesh's orientation and spacing, the corner stations, the spline mesh and the per-step spline pass.
#include <algorithm>
#include <cmath>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "meteo/mesh_kernels.h"
#include "meteo/meteointerpol.h"
#include "meteo/tsplines.h"

namespace {

// Value that a missing station takes in the spline mesh, whatever the section's nodata.
constexpr double kMeshNodata = -9999;

}  // namespace

// Works on the unrotated coordinates of the first file alone. The ratio stored here later decides
// in MeshCellValue and ValueAtPoint whether distance weighting is anisotropic.
void meteointerpol::DetectMeshOrientation() {
  const StationFile& file = files[0];
  const mesh_kernels::MeshOrientation orientation =
      mesh_kernels::DetectMeshOrientation(file.count, file.x.data(), file.y.data());
  anisotropySlope = orientation.alpha;
  anisotropyRatio = orientation.ratio;
}

// Measures on xr and yr, so these must be filled before the call. ChooseLookupStations and
// BuildSplineMesh both use the two spacings and have to come after it.
void meteointerpol::CalcMeshSpacing() {
  boxTolerance = 0.25;
  const StationFile& file = files[0];
  *diag << "calculating average horizontal and vertical distance to the next station..." << "[end-entry]";
  const mesh_kernels::MeshSpacing spacing = mesh_kernels::CalcMeshSpacing(file.count, file.xr.data(), file.yr.data());
  meshSpacingX = spacing.horizontal;
  meshSpacingY = spacing.vertical;
  *diag << "avg. horizontal distance: " << meshSpacingX << " m" << "[end-entry]";
  *diag << "avg. vertical   distance: " << meshSpacingY << " m" << "[end-entry]";
}

// Finds the corner stations of each cell once, as they depend on places and not on values;
// BilinearValue then looks them up in every step. The cells lie in one flat array per file: with
// ncols 10 and firstRow 5, row 6 and column 3 are element 1 * 11 + 3 = 14.
void meteointerpol::ChooseLookupStations(int32_t lookupFileCount) {
  *diag << "choosing look-up-stations..." << "[end-entry]";
  RegionsKnown();
  const size_t rowLength = static_cast<size_t>(ncols) + 1;
  // A band without rows gives 0 here; a negative difference cast to size_t would ask for a huge
  // array.
  const size_t bandRows = static_cast<size_t>(std::max(0, lastRow - firstRow + 1));
  lookupStations.assign(static_cast<size_t>(lookupFileCount), {});
  for (int32_t f = 0; f < lookupFileCount; ++f) {
    const StationFile& file = files[static_cast<size_t>(f)];
    std::vector<mesh_kernels::CellCorners>& corners = lookupStations[static_cast<size_t>(f)];
    corners.assign(bandRows * rowLength, mesh_kernels::CellCorners{});
    // A row writes to its own slice of corners, so the order in which the rows run does not
    // matter.
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      const row_extent_entry extent = rowExtents[r];
      for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
        // Cells outside the zones or owned by another process keep the default CellCorners of the
        // assign above.
        if (zoneGrid[r][c] == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != rank)) continue;
        corners[static_cast<size_t>(r - firstRow) * rowLength + static_cast<size_t>(c)] =
            mesh_kernels::ChooseCorners(file.count, file.xr.data(), file.yr.data(), meshSpacingX, meshSpacingY,
                                        distanceX[r][c], distanceY[r][c]);
      }
    });
  }
}

// The corners and coordinates come from the first file whichever file is asked for; just the
// values come from that file. The second file must therefore list the same stations in the same
// order.
double meteointerpol::BilinearValue(int32_t file, int32_t row, int32_t col, double* buffer, double x, double y) {
  const StationFile& first = files[0];
  const mesh_kernels::CellCorners& corners =
      lookupStations[0][static_cast<size_t>(row - firstRow) * (static_cast<size_t>(ncols) + 1) +
                        static_cast<size_t>(col)];
  double value = 0;
  if (mesh_kernels::BilinearValue(corners, first.xr.data(), first.yr.data(), files[static_cast<size_t>(file)].values.data(),
                                  nodataThreshold, x, y, value)) {
    return value;
  }
  // The kernel gave no value from the corners, so the cell falls back to distance weighting over
  // the stations of the requested file.
  return InverseDistanceAnisotropic(file, buffer, x, y);
}

// Sorts the stations into columns and lays them out as a matrix of rows and columns for TSplines.
// Coordinates are set here once; SplineTimeStep fills in the values for each step through
// splineMeshStations.
void meteointerpol::BuildSplineMesh(int32_t file) {
  const StationFile& stations = files[static_cast<size_t>(file)];
  std::vector<std::vector<int32_t>> columns;
  if (!mesh_kernels::OrderMeshColumns(stations.count, stations.xr.data(), stations.yr.data(), meshSpacingX,
                                      meshSpacingY, columns)) {
    throw Fatal(diag, error_code::kStationMesh,
                "Error converting the station coordinates into a grid:\nThe actual version of Kalvo-Rix accepts "
                "only station meshs\nwith an equal number of more or less equally spaced stations\nin each column, "
                "whereas the total number of both, rows \nand columns, are each virtually unlimited\n");
  }
  meshColumns = static_cast<int32_t>(columns.size());
  // The first column stands for all of them, which relies on OrderMeshColumns accepting just
  // columns of equal length. Without a column front() must not be called; the 0 is then refused by
  // the check below.
  meshRows = columns.empty() ? 0 : static_cast<int32_t>(columns.front().size());
  if (meshRows < 2 || meshColumns < 2) {
    throw Fatal(diag, error_code::kStationMesh, "Error converting the station coordinates into a grid:\nthe stations of ",
                stations.fileName, " for ", variableName,
                " form a mesh of ", meshRows, " row(s) and ", meshColumns,
                " column(s); the spline interpolation needs at least two rows and two columns");
  }
  const int32_t M = meshRows;
  const int32_t H = meshColumns;
  splineMeshStations.assign(static_cast<size_t>(M) + 1, std::vector<int32_t>(static_cast<size_t>(H) + 1, 0));
  meshX = matrix(1, M, 1, H, M);
  meshY = matrix(1, M, 1, H, M);
  meshValues = FilledMatrix(1, M, H, M, kMeshNodata);
  meshSecondDerivatives = FilledMatrix(1, M, H, M, nodata);
  for (int32_t c = 1; c <= H; ++c) {
    for (int32_t r = 1; r <= M; ++r) {
      // The columns count from 0 and the matrices from 1: row 1 of column 2 is columns[1][0].
      const int32_t k = columns[static_cast<size_t>(c - 1)][static_cast<size_t>(r - 1)];
      splineMeshStations[static_cast<size_t>(r)][static_cast<size_t>(c)] = k;
      meshX[r][c] = stations.xr[static_cast<size_t>(k)];
      meshY[r][c] = stations.yr[static_cast<size_t>(k)];
    }
  }
  // Method 8 needs a second grid because its two files are splined one after the other and
  // combined per cell afterwards.
  if (method == 8) secondResultGrid = FilledMatrix(firstRow, lastRow, ncols, nrows, nodata);
  // Reads meshX and meshY at the last row of the first column, so the loop above has to be
  // finished.
  splines = new TSplines(meshX, meshY, distanceX, distanceY, M, meshX[M][1], meshY[M][1], meshSpacingX,
                         meshSpacingY, kMeshNodata, xllcorner, yllcorner, cellsize, H, nrows, ncols, nodata,
                         anisotropySlope, 1.0, 0, zoneGrid, firstRow, lastRow, diag);
}

// Runs once per step before the cells of methods 7 and 8 are evaluated, since MeshCellValue reads
// the grids written here. The mesh arrays are shared by both files, so one file is finished before
// the next is loaded.
void meteointerpol::SplineTimeStep() {
  if (splines == nullptr) return;
  for (int32_t f = 0; f < (method == 8 ? 2 : 1); ++f) {
    const StationFile& file = files[static_cast<size_t>(f)];
    for (int32_t r = 1; r <= meshRows; ++r) {
      for (int32_t c = 1; c <= meshColumns; ++c) {
        const double v = file.values[static_cast<size_t>(splineMeshStations[static_cast<size_t>(r)][static_cast<size_t>(c)])];
        // TSplines was built with kMeshNodata as its missing value, so the section's own marker is
        // translated here.
        meshValues[r][c] = v < -nodataThreshold ? kMeshNodata : v;
      }
    }
    // InterpolateGrid receives the second derivatives together with the values they belong to, so
    // this call has to come first for each file.
    splines->PrepareLineSplines(meshValues, meshSecondDerivatives);
    splines->InterpolateGrid(meshValues, meshSecondDerivatives, f == 0 ? resultGrid : secondResultGrid);
  }
}

double meteointerpol::MeshCellValue(int32_t r, int32_t c, double* buffer) {
  const double x = distanceX[r][c];
  const double y = distanceY[r][c];
  const bool anisotropic = anisotropyRatio < 1;
  auto distanceWeighted = [&](int32_t f) {
    return anisotropic ? InverseDistanceAnisotropic(f, buffer, x, y) : InverseDistance(f, buffer, x, y);
  };
  switch (method) {
    case 5:
      return BilinearValue(0, r, c, buffer, x, y);
    case 6: {
      const double base = BilinearValue(0, r, c, buffer, x, y);
      const double gradient = BilinearValue(1, r, c, buffer, x, y);
      // Tested before combining, because the product can hide a missing value: base 5 and gradient
      // -9999 at elevation 0 would give 5.
      if (base < -nodataThreshold || gradient < -nodataThreshold) return missingMarker;
      return base + elevation[r][c] * gradient;
    }
    case 7: {
      // The cell must still hold what SplineTimeStep wrote in this step; the final value may
      // replace it just after this read.
      const double spline = resultGrid[r][c];
      return spline != nodata ? spline : distanceWeighted(0);
    }
    // Serves method 8. Both parts come from the splines or both from distance weighting; one
    // missing spline value sends the pair to the fallback.
    default: {
      const double base = resultGrid[r][c];
      const double gradient = secondResultGrid[r][c];
      if (base != nodata && gradient != nodata) return base + elevation[r][c] * gradient;
      // Each file by distance weighting, combined as the splines are.
      const double baseWeighted = distanceWeighted(0);
      const double gradientWeighted = distanceWeighted(1);
      if (baseWeighted < -nodataThreshold || gradientWeighted < -nodataThreshold) return missingMarker;
      return baseWeighted + elevation[r][c] * gradientWeighted;
    }
  }
}

void meteointerpol::FreeMesh() {
  delete splines;
  splines = nullptr;
  // The bounds must be those of the allocation, so meshRows and meshColumns may not change between
  // BuildSplineMesh and this call.
  for (double** grid : {meshX, meshY, meshValues, meshSecondDerivatives}) {
    if (grid != nullptr) free_matrix(grid, 1, meshRows, 1, meshColumns);
  }
  // With the pointers cleared, a second call finds nothing to free and SplineTimeStep does
  // nothing.
  meshX = meshY = meshValues = meshSecondDerivatives = nullptr;
  if (secondResultGrid != nullptr) free_matrix(secondResultGrid, firstRow, lastRow, 1, ncols);
  secondResultGrid = nullptr;
  lookupStations.clear();
  splineMeshStations.clear();
}
