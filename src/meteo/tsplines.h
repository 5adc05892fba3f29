// Bicubic splines on a station mesh: natural cubic splines along every mesh column, evaluated on a
// lattice of the model's cell size, then splines across the columns along every lattice row; each
// valid cell takes the value of its lattice node.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "framework/memory_handling.h"

class DiagStream;

namespace spline_kernels {

// Second derivatives y2[first..last] of the cubic spline through (x[k], y[k]), k = first..last; a
// slope above 9.9e29 gives a natural end (second derivative 0). work holds last + 1 doubles. False
// when two neighbouring abscissae are equal (y2 is then not set).
bool SecondDerivatives(const double* x, const double* y, int32_t first, int32_t last, double* y2,
                       double* work, double slope1, double slopeN);

// Outcome of a spline evaluation.
enum class SplineOutcome { kValue, kOutside, kEqualAbscissae };

// The value at x of the cubic spline through xa[1..n], ya with second derivatives y2a. klo is the
// bracket of the previous call (any value at first) and returns the new one: xa[klo] <= x < xa[klo+1],
// x = xa[n] in the last interval. kOutside (result = outValue) when x lies outside xa[1]..xa[n] or one
// of ya and y2a at the bracket is not above threshold + 0.01.
SplineOutcome Evaluate(const double* xa, const double* ya, const double* y2a, int32_t n, double x,
                       double threshold, double outValue, int32_t& klo, double& result);

}  // namespace spline_kernels

class TSplines : public memory_handling {
 public:
  // Error code of equal abscissae met by a spline.
  static constexpr int kEqualCoordinates = error_code::kSplineCoordinates;

  // meshX, meshY: the turned coordinates of the mesh nodes, rows 1..M (row 1 the top), columns 1..H;
  // cellX, cellY: the cell coordinates in the same frame; x0, y0: node (M, 1); Lh, Lv: mesh spacing;
  // the lattice step is cellsize / divisor. The evaluation window and the resampling cover the rows
  // firstRow..lastRow (this process's band). None of the grids is owned.
  TSplines(double** meshX, double** meshY, double** cellX, double** cellY, int32_t M, double x0, double y0,
           double Lh, double Lv, double meshNodata, double xllcorner, double yllcorner, double cellsize,
           int32_t H, int32_t nrows, int32_t ncols, double gridNodata, double alpha, double divisor,
           int32_t extension, double** zoneGrid, int32_t firstRow, int32_t lastRow, DiagStream* diag);
  ~TSplines() override;
  TSplines(const TSplines&) = delete;
  TSplines& operator=(const TSplines&) = delete;

  // Turns (x, y) about the grid's lower-left corner by minus angle (radians).
  virtual void RotatePoint(double& x, double& y, double angle);
  // As spline_kernels::SecondDerivatives; equal abscissae: FATAL 82.
  virtual void SplineSecondDerivatives(const double* x, const double* y, int32_t first, int32_t last,
                                       double* secondDerivatives, double slope1, double slopeN);
  // As spline_kernels::Evaluate with khi = klo + 1; equal bracket abscissae: FATAL 82.
  virtual void SplineValue(const double* xa, const double* ya, int32_t& klo, int32_t& khi, const double* y2a,
                           double x, double threshold, double outValue, int32_t n, double& result);
  // Per mesh column: the natural-spline second derivatives of every run of valid nodes (grid nodata
  // at missing nodes).
  virtual void PrepareLineSplines(double** values, double** secondDerivatives);
  // The spline surface at the lattice node of every valid cell of the band into result (grid nodata
  // where there is none).
  virtual void InterpolateGrid(double** values, double** secondDerivatives, double** result);
  virtual void FindEvaluationWindow();
  virtual void ResampleToGrid(double** result);
  virtual void MarkNeededNodes();

  // Lattice geometry, fixed at construction.
  int32_t LatticeRows() const { return NR; }
  int32_t LatticeColumns() const { return NC; }
  double LatticeXMin() const { return xmin; }
  double LatticeYMin() const { return ymin; }
  double Step() const { return step; }
  // Window of lattice rows and columns that valid cells of the band use (first > last: empty).
  int32_t WindowFirstRow() const { return windowFirstRow; }
  int32_t WindowLastRow() const { return windowLastRow; }
  int32_t WindowFirstColumn() const { return windowFirstCol; }
  int32_t WindowLastColumn() const { return windowLastCol; }
  // Lattice row and column of a cell (outside 1..NR or 1..NC when it lies off the lattice).
  int32_t LatticeRowOf(double y) const;
  int32_t LatticeColumnOf(double x) const;

 private:
  bool ValidCell(int32_t r, int32_t c) const;
  // SplineSecondDerivatives with the caller's work array (max(M, H) + 2 doubles).
  void SecondDerivativesWith(const double* x, const double* y, int32_t first, int32_t last,
                             double* secondDerivatives, double* work, double slope1, double slopeN);
  // Row-pass work arrays of the calling thread.
  struct RowWork {
    std::vector<double> x, y, y2, tridiagonal;
  };
  void ColumnPass(double** values, double** secondDerivatives);
  void RowPass(int32_t r, RowWork& work);
  double& WindowValue(int32_t r, int32_t k) const { return windowGrid[r - windowFirstRow + 1][k - windowFirstCol + 1]; }
  int16_t& WindowFlag(int32_t r, int32_t k) {
    return windowFlags[static_cast<size_t>(r - windowFirstRow + 1) * static_cast<size_t>(windowCols + 2) +
                       static_cast<size_t>(k - windowFirstCol + 1)];
  }

  double** meshX;
  double** meshY;
  double** cellX;
  double** cellY;
  double** zoneGrid;
  int32_t M;
  int32_t H;
  double x0, y0, Lv;
  double meshNodata;
  double xllcorner, yllcorner;
  double step;
  double gridNodata;
  double alpha;
  int32_t ncols;
  int32_t firstRow, lastRow;
  double rotatedX0 = 0, rotatedY0 = 0;
  double sinAlpha = 0, cosAlpha = 1;

  double xmin = 0, ymin = 0;
  int32_t NR = 0, NC = 0;
  int32_t windowFirstRow = 1, windowLastRow = 0, windowFirstCol = 1, windowLastCol = 0;
  int32_t windowRows = 0, windowCols = 0;
  double** windowGrid = nullptr;
  std::vector<int16_t> windowFlags;
  // Per lattice row and mesh column: the column spline's value, the lattice row's y and the column's x.
  double** latticeValues = nullptr;
  double** latticeY = nullptr;
  double** latticeX = nullptr;
  // Column work arrays: the column's node coordinates, values and second derivatives, bottom up.
  std::vector<double> columnX, columnY, columnValues, columnSecond;
  std::vector<double> columnWork;  // max(M, H) + 2: the tridiagonal system of SplineSecondDerivatives
  std::vector<RowWork> rowWork;  // one per thread
};
