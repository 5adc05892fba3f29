// Kernels of the mesh methods of the meteorological interpolator (stations on a regular, possibly
// turned mesh): the mesh's orientation and spacing, the four corner stations of a cell, the bilinear
// value between them and the ordering of the stations into mesh columns. Plain functions over
// station arrays indexed 1..count; meteointerpol calls them, the unit tests call them with tables of
// cases.
#pragma once

#include <cstdint>
#include <vector>

namespace mesh_kernels {

// Direction of the mesh from the station positions (as read): alpha in degrees (0 for an unturned
// mesh) and the anisotropy ratio that switches the turned frame on (0.995) or off (1).
struct MeshOrientation {
  double alpha = 0;
  double ratio = 1;
};
MeshOrientation DetectMeshOrientation(int32_t count, const double* x, const double* y);

// Mean distance from every station to its nearest station to the right (horizontal) and above
// (vertical), in the turned frame; -9999 when no station has such a neighbour.
struct MeshSpacing {
  double horizontal = -9999;
  double vertical = -9999;
};
MeshSpacing CalcMeshSpacing(int32_t count, const double* xr, const double* yr);

// The first station k with x + dxLow < xr[k] < x + dxHigh and y + dyLow < yr[k] < y + dyHigh, 0 when
// none.
int32_t FindStationInBox(int32_t count, const double* xr, const double* yr, double x, double y, double dxLow,
                         double dxHigh, double dyLow, double dyHigh);

// Corner stations of a cell (0: none).
struct CellCorners {
  int32_t upperRight = 0;
  int32_t upperLeft = 0;
  int32_t lowerLeft = 0;
  int32_t lowerRight = 0;
};
// The four corners around the point (x, y) of the turned frame: the nearest station and the mesh
// neighbours found from it one spacing away (box tolerance 0.25 of the spacing).
CellCorners ChooseCorners(int32_t count, const double* xr, const double* yr, double spacingX, double spacingY,
                          double x, double y);

// Bilinear weights of (x, y) in the cell of the corners: t along the upper side from the upper-left
// corner, u down the left side. False when the cell is degenerate (equal x of the upper corners or
// equal y of the left ones).
bool BilinearWeights(const CellCorners& corners, const double* xr, const double* yr, double x, double y,
                     double& t, double& u);

// The bilinear value of the station values at (x, y); a corner whose value is below -nodataThreshold
// counts as none. False when a corner is missing or the cell degenerate: the caller falls back to
// distance weighting.
bool BilinearValue(const CellCorners& corners, const double* xr, const double* yr, const double* values,
                   double nodataThreshold, double x, double y, double& value);

// The stations ordered into mesh columns (turned frame, spacings): columns[c][r] is the station of
// mesh row r (from the top) of column c, columns from left to right. False when the columns are of
// unequal length.
bool OrderMeshColumns(int32_t count, const double* xr, const double* yr, double spacingX, double spacingY,
                      std::vector<std::vector<int32_t>>& columns);

}  // namespace mesh_kernels
