// Bicubic splines on a station mesh: the spline kernels, the lattice, the evaluation window and the
// two spline passes of a time step.
#include "meteo/tsplines.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"

namespace spline_kernels {

// Solves the tridiagonal system of the cubic spline in two sweeps. The forward sweep keeps the
// elimination factors in y2 and the right-hand sides in work; the backward sweep then turns y2
// into the second derivatives, so y2 holds nothing usable before the return.
bool SecondDerivatives(const double* x, const double* y, int32_t first, int32_t last, double* y2,
                       double* work, double slope1, double slopeN) {
  // Runs before the first write, because the differences of neighbouring abscissae are divisors
  // below and y2 must stay untouched on failure.
  for (int32_t i = first; i < last; ++i) {
    if (x[i + 1] == x[i]) return false;
  }
  // A run of one node has no interval and gets second derivative 0; an empty run writes nothing.
  // Single-node runs occur when a valid node stands between two missing ones.
  if (last <= first) {
    if (last == first) y2[first] = 0;
    return true;
  }
  if (slope1 > 0.99e30) {
    y2[first] = work[first] = 0;
  } else {
    // A given end slope fixes the first equation, 2 y2[first] + y2[first + 1] = 6 / h (secant -
    // slope1); divided by 2 it gives the factor -0.5 and this right-hand side.
    y2[first] = -0.5;
    work[first] = 3 / (x[first + 1] - x[first]) * ((y[first + 1] - y[first]) / (x[first + 1] - x[first]) - slope1);
  }
  for (int32_t i = first + 1; i < last; ++i) {
    // Worked case with x = 0, 1, 2, y = 0, 1, 0 and natural ends: sig = 0.5, p = 2, factor -0.25,
    // d = -2, work = -3. The backward sweep gives the middle node -0.25 * 0 - 3 = -3 and both ends
    // 0.
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2;
    y2[i] = (sig - 1) / p;
    const double d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    work[i] = (6 * d / (x[i + 1] - x[i - 1]) - sig * work[i - 1]) / p;
  }
  double qn = 0;
  double un = 0;
  if (slopeN <= 0.99e30) {
    qn = 0.5;
    un = 3 / (x[last] - x[last - 1]) * (slopeN - (y[last] - y[last - 1]) / (x[last] - x[last - 1]));
  }
  // With a natural end qn and un are 0, so the last second derivative is 0.
  y2[last] = (un - qn * work[last - 1]) / (qn * y2[last - 1] + 1);
  // Must run downwards: each node needs the finished value of the node above it, while its own
  // slot still holds the elimination factor.
  for (int32_t k = last - 1; k >= first; --k) y2[k] = y2[k] * y2[k + 1] + work[k];
  return true;
}

// Walks from the bracket of the previous call to the one holding x, so a series of neighbouring
// abscissae costs a step or so each instead of a search.
SplineOutcome Evaluate(const double* xa, const double* ya, const double* y2a, int32_t n, double x,
                       double threshold, double outValue, int32_t& klo, double& result) {
  // Set before the checks, so that every outcome other than kValue leaves outValue in result.
  result = outValue;
  // The negated test also sends a NaN abscissa outside. klo is left unchanged on this return.
  if (n < 2 || !(x >= xa[1] && x <= xa[n])) return SplineOutcome::kOutside;
  if (klo < 1 || klo > n - 1) klo = 1;
  while (klo > 1 && x < xa[klo]) --klo;
  while (klo < n - 1 && x >= xa[klo + 1]) ++klo;
  const int32_t khi = klo + 1;
  const double h = xa[khi] - xa[klo];
  if (h == 0) return SplineOutcome::kEqualAbscissae;
  const double limit = threshold + 0.01;
  // All four numbers at the bracket must be present. A gap carries a marker in ya and y2a, so the
  // intervals next to it yield outValue instead of a curve drawn through the marker.
  if (!(ya[klo] > limit && ya[khi] > limit && y2a[klo] > limit && y2a[khi] > limit)) {
    return SplineOutcome::kOutside;
  }
  // a and b are the linear weights and sum to 1; at a node one is 1 and the cubic terms vanish, so
  // the node value is met. With the nodes 0, 1, 0 above and x = 0.5, a = b = 0.5 and the result is
  // 0.5 + (-0.375 * -3) / 6 = 0.6875.
  const double a = (xa[khi] - x) / h;
  const double b = (x - xa[klo]) / h;
  result = a * ya[klo] + b * ya[khi] + ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (h * h) / 6;
  return SplineOutcome::kValue;
}

}  // namespace spline_kernels

namespace {

// Prints and flushes before throwing, so the message is out even if the process ends at once.
[[noreturn]] void ThrowEqualCoordinates(DiagStream* diag, double low, int32_t klo, double high, int32_t khi) {
  std::printf("The two input coordinates %.17g (index %d) \nand %.17g (index %d) for the 1-D-Splineevaluation are "
              "the same!\n",
              low, klo, high, khi);
  std::fflush(stdout);
  throw Fatal(diag, TSplines::kEqualCoordinates, "The two input coordinates ", low, " (index ", klo, ") \nand ",
              high, " (index ", khi, ") for the 1-D-Splineevaluation are the same!");
}

}  // namespace

TSplines::TSplines(double** meshXGrid, double** meshYGrid, double** cellXGrid, double** cellYGrid, int32_t meshRows,
                   double originX, double originY, [[maybe_unused]] double spacingX, double spacingY,
                   double meshNodataValue, double xll, double yll, double cellsize, int32_t meshColumns, int32_t rows,
                   int32_t cols, double gridNodataValue, double angle, double divisor,
                   [[maybe_unused]] int32_t edgeExtension, double** zones, int32_t bandFirstRow, int32_t bandLastRow,
                   DiagStream* diagStream)
    : meshX(meshXGrid),
      meshY(meshYGrid),
      cellX(cellXGrid),
      cellY(cellYGrid),
      zoneGrid(zones),
      M(meshRows),
      H(meshColumns),
      x0(originX),
      y0(originY),
      Lv(spacingY),
      meshNodata(meshNodataValue),
      xllcorner(xll),
      yllcorner(yll),
      step(cellsize / divisor),
      gridNodata(gridNodataValue),
      alpha(angle),
      ncols(cols),
      firstRow(std::max(1, bandFirstRow)),
      lastRow(std::min(rows, bandLastRow)) {
  diag = diagStream;
  name = "TSplines";
  double xmax = x0;
  double ymax = y0;
  xmin = x0;
  ymin = y0;
  // Only the outer mesh lines are read, which takes x to grow with the column and y to fall with
  // the row.
  for (int32_t r = 1; r <= M; ++r) {
    xmin = std::min(xmin, meshX[r][1]);
    xmax = std::max(xmax, meshX[r][H]);
  }
  for (int32_t c = 1; c <= H; ++c) {
    ymin = std::min(ymin, meshY[M][c]);
    ymax = std::max(ymax, meshY[1][c]);
  }
  // Nodes are the rounded number of steps plus one: an extent of 1000 with step 100 gives
  // trunc(10.49999) + 1 = 11.
  NR = static_cast<int32_t>(std::trunc((ymax - ymin) / step + 0.49999)) + 1;
  NC = static_cast<int32_t>(std::trunc((xmax - xmin) / step + 0.49999)) + 1;

  // The window depends on coordinates alone and is found once for all time steps. Virtual calls
  // made in a constructor reach the versions of this class, not an override of a derived one.
  FindEvaluationWindow();
  windowRows = std::max(0, windowLastRow - windowFirstRow + 1);
  windowCols = std::max(0, windowLastCol - windowFirstCol + 1);
  windowGrid = FilledMatrix(0, windowRows + 1, windowCols + 1, windowRows + 1, gridNodata);
  // The stride windowCols + 2 must agree with the one in WindowFlag; the flags must exist before
  // MarkNeededNodes sets them.
  windowFlags.assign(static_cast<size_t>(windowRows + 2) * static_cast<size_t>(windowCols + 2), 0);
  MarkNeededNodes();

  latticeValues = FilledMatrix(0, NR + 1, H + 1, NR + 1, gridNodata);
  latticeY = FilledMatrix(0, NR + 1, H + 1, NR + 1, gridNodata);
  latticeX = FilledMatrix(0, NR + 1, H + 1, NR + 1, gridNodata);
  // Indices run from 1 to M, and ColumnPass writes one more slot at M + 1.
  const size_t columnLength = static_cast<size_t>(M) + 2;
  columnX.assign(columnLength, 0);
  columnY.assign(columnLength, 0);
  columnValues.assign(columnLength, 0);
  columnSecond.assign(columnLength, 0);
  columnWork.assign(static_cast<size_t>(std::max(M, H)) + 2, 0);
  sinAlpha = std::sin(alpha);
  cosAlpha = std::cos(alpha);
  // RotatePoint works in place, hence the copies. The turned y is the base from which ColumnPass
  // replaces missing node ordinates.
  rotatedX0 = x0;
  rotatedY0 = y0;
  RotatePoint(rotatedX0, rotatedY0, alpha);
}

// The bounds must be those used at allocation in the constructor.
TSplines::~TSplines() {
  if (windowGrid != nullptr) free_matrix(windowGrid, 0, windowRows + 1, 0, windowCols + 1);
  for (double** grid : {latticeValues, latticeY, latticeX}) {
    if (grid != nullptr) free_matrix(grid, 0, NR + 1, 0, H + 1);
  }
}

// Goes through polar coordinates about the corner. With the corner at (0, 0), the point (0, 2) and
// a quarter turn as angle, phi becomes 0 and the point (2, 0). At the corner itself d is 0, so the
// direction chosen there has no effect.
void TSplines::RotatePoint(double& x, double& y, double angle) {
  const double dx = x - xllcorner;
  const double dy = y - yllcorner;
  const double d = std::sqrt(dx * dx + dy * dy);
  double phi = dx == 0 ? (dy > 0 ? 1.570796326795 : -1.570796326795) : std::atan2(dy, dx);
  phi -= angle;
  x = xllcorner + d * std::cos(phi);
  y = yllcorner + d * std::sin(phi);
}

// Uses the one shared work array, so it must not run in several threads at once; RowPass passes
// its thread's own array to SecondDerivativesWith instead.
void TSplines::SplineSecondDerivatives(const double* x, const double* y, int32_t first, int32_t last,
                                       double* secondDerivatives, double slope1, double slopeN) {
  SecondDerivativesWith(x, y, first, last, secondDerivatives, columnWork.data(), slope1, slopeN);
}

void TSplines::SecondDerivativesWith(const double* x, const double* y, int32_t first, int32_t last,
                                     double* secondDerivatives, double* work, double slope1, double slopeN) {
  if (!spline_kernels::SecondDerivatives(x, y, first, last, secondDerivatives, work, slope1, slopeN)) {
    // The kernel reports only that a pair is equal; this second scan finds the first one for the
    // message.
    for (int32_t i = first; i < last; ++i) {
      if (x[i + 1] == x[i]) ThrowEqualCoordinates(diag, x[i], i, x[i + 1], i + 1);
    }
  }
}

void TSplines::SplineValue(const double* xa, const double* ya, int32_t& klo, int32_t& khi, const double* y2a,
                           double x, double threshold, double outValue, int32_t n, double& result) {
  const spline_kernels::SplineOutcome outcome =
      spline_kernels::Evaluate(xa, ya, y2a, n, x, threshold, outValue, klo, result);
  khi = klo + 1;
  if (outcome == spline_kernels::SplineOutcome::kEqualAbscissae) {
    ThrowEqualCoordinates(diag, xa[klo], klo, xa[khi], khi);
  }
}

// Rows count from the top, and y goes to the nearest one. With ymin = 0, step 100 and NR = 11, y =
// 260 gives trunc(3.0999) = 3 and row 8, whose node lies at 300.
int32_t TSplines::LatticeRowOf(double y) const {
  const double v = std::trunc((y - ymin) / step + 0.4999);
  // Converting a NaN or a too large double to an integer is undefined; row 0 fails every window
  // test.
  if (!(v > -1e9 && v < 1e9)) return 0;
  return NR - static_cast<int32_t>(v);
}

int32_t TSplines::LatticeColumnOf(double x) const {
  // The column is cut, not rounded: 260 above xmin with step 100 gives column 3, whose node lies
  // at xmin + 200.
  const double v = std::trunc((x - xmin) / step);
  if (!(v > -1e9 && v < 1e9)) return 0;
  return static_cast<int32_t>(v) + 1;
}

// With a zone grid the zone alone decides and the coordinates are not looked at, so callers still
// have to test the lattice position.
bool TSplines::ValidCell(int32_t r, int32_t c) const {
  if (zoneGrid != nullptr) return zoneGrid[r][c] > gridNodata + 0.01;
  return cellX[r][c] > gridNodata + 0.01 && cellY[r][c] > gridNodata + 0.01;
}

void TSplines::FindEvaluationWindow() {
  int32_t first = NR;
  int32_t last = 1;
  int32_t left = NC;
  int32_t right = 1;
  bool found = false;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) continue;
      const int32_t lr = LatticeRowOf(cellY[r][c]);
      const int32_t lc = LatticeColumnOf(cellX[r][c]);
      // Cells off the lattice must not stretch the window beyond arrays sized by NR and NC.
      if (lr < 1 || lr > NR || lc < 1 || lc > NC) continue;
      found = true;
      first = std::min(first, lr);
      last = std::max(last, lr);
      left = std::min(left, lc);
      right = std::max(right, lc);
    }
  }
  // First above last makes the window loops run zero times and the range tests fail, so
  // ResampleToGrid fills the band with grid nodata.
  if (!found) {
    windowFirstRow = windowFirstCol = 1;
    windowLastRow = windowLastCol = 0;
    return;
  }
  windowFirstRow = std::max(1, first - 1);
  windowLastRow = std::min(NR, last + 1);
  windowFirstCol = std::max(1, left - 1);
  windowLastCol = std::min(NC, right + 1);
}

// Flags the nodes that ResampleToGrid will read, using the same lookup; RowPass evaluates no
// others.
void TSplines::MarkNeededNodes() {
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) continue;
      const int32_t lr = LatticeRowOf(cellY[r][c]);
      const int32_t lc = LatticeColumnOf(cellX[r][c]);
      if (lr < windowFirstRow || lr > windowLastRow || lc < windowFirstCol || lc > windowLastCol) continue;
      WindowFlag(lr, lc) = 1;
    }
  }
}

// Each gap ends a run, and each run gets natural ends of its own: with M = 5 and node 3 missing,
// the splines are 1..2 and 4..5.
void TSplines::PrepareLineSplines(double** values, double** secondDerivatives) {
  const double limit = meshNodata + 0.01;
  for (int32_t c = 1; c <= H; ++c) {
    // The column bottom up, so that the abscissae increase.
    for (int32_t i = 1; i <= M; ++i) {
      const int32_t row = M + 1 - i;
      columnY[static_cast<size_t>(i)] = meshY[row][c];
      columnValues[static_cast<size_t>(i)] = values[row][c];
    }
    int32_t i = 1;
    while (i <= M) {
      if (!(columnValues[static_cast<size_t>(i)] > limit)) {
        columnSecond[static_cast<size_t>(i)] = gridNodata;
        ++i;
        continue;
      }
      const int32_t start = i;
      while (i <= M && columnValues[static_cast<size_t>(i)] > limit) ++i;
      SplineSecondDerivatives(columnY.data(), columnValues.data(), start, i - 1, columnSecond.data(), 1e30, 1e30);
    }
    for (int32_t k = 1; k <= M; ++k) secondDerivatives[M + 1 - k][c] = columnSecond[static_cast<size_t>(k)];
  }
}

// Evaluates each mesh column's spline at the lattice rows of the window and records where the
// column crosses each row. RowPass takes these crossings as abscissae.
void TSplines::ColumnPass(double** values, double** secondDerivatives) {
  for (int32_t c = 1; c <= H; ++c) {
    for (int32_t i = 1; i <= M; ++i) {
      const int32_t row = M + 1 - i;
      const double y = meshY[row][c];
      // A missing ordinate is replaced by regular spacing upwards from the turned lower-left node,
      // i = 1 being the bottom row.
      columnY[static_cast<size_t>(i)] = y > meshNodata ? y : rotatedY0 + (i - 1) * Lv;
      columnX[static_cast<size_t>(i)] = meshX[row][c];
      columnValues[static_cast<size_t>(i)] = values[row][c];
      columnSecond[static_cast<size_t>(i)] = secondDerivatives[row][c];
    }
    columnY[static_cast<size_t>(M) + 1] = columnValues[static_cast<size_t>(M) + 1] = gridNodata;
    columnSecond[static_cast<size_t>(M) + 1] = gridNodata;
    int32_t klo = 1;
    int32_t khi = 2;
    int32_t segment = 1;
    for (int32_t r = windowFirstRow; r <= windowLastRow; ++r) {
      // Inverse of LatticeRowOf. y falls from row to row, so both brackets move down little by
      // little.
      const double y = ymin + (NR - r) * step;
      latticeY[r][c] = y;
      while (segment > 1 && y < columnY[static_cast<size_t>(segment)]) --segment;
      while (segment < M - 1 && y >= columnY[static_cast<size_t>(segment) + 1]) ++segment;
      const double yLow = columnY[static_cast<size_t>(segment)];
      const double yHigh = columnY[static_cast<size_t>(segment) + 1];
      const double xLow = columnX[static_cast<size_t>(segment)];
      const double xHigh = columnX[static_cast<size_t>(segment) + 1];
      // Below or above the column the end segment is prolonged, so the crossing is defined even
      // where the spline has no value.
      latticeX[r][c] = yHigh == yLow ? xLow : xLow + (xHigh - xLow) * (y - yLow) / (yHigh - yLow);
      SplineValue(columnY.data(), columnValues.data(), klo, khi, columnSecond.data(), y, meshNodata, gridNodata, M,
                  latticeValues[r][c]);
    }
  }
}

// Touches only row r of the window and the caller's work arrays, which lets the rows run in
// parallel.
void TSplines::RowPass(int32_t r, RowWork& work) {
  const double limit = meshNodata + 0.01;
  double* x = work.x.data();
  double* y = work.y.data();
  double* y2 = work.y2.data();
  for (int32_t c = 1; c <= H; ++c) {
    x[c] = latticeX[r][c];
    y[c] = latticeValues[r][c];
  }
  x[H + 1] = y[H + 1] = y2[H + 1] = gridNodata;
  int32_t c = 1;
  while (c <= H) {
    if (!(y[c] > limit)) {
      y2[c] = gridNodata;
      ++c;
      continue;
    }
    const int32_t start = c;
    while (c <= H && y[c] > limit) ++c;
    SecondDerivativesWith(x, y, start, c - 1, y2, work.tridiagonal.data(), 1e30, 1e30);
  }
  int32_t klo = 1;
  int32_t khi = 2;
  for (int32_t k = windowFirstCol; k <= windowLastCol; ++k) {
    if (WindowFlag(r, k) == 0) continue;
    // The abscissa is the position of lattice column k; it grows with k, so klo moves on from the
    // last flagged node.
    SplineValue(x, y, klo, khi, y2, xmin + (k - 1) * step, gridNodata, meshNodata, H, WindowValue(r, k));
  }
}

// The column pass has to be complete first, since every row spline reads all mesh columns.
// secondDerivatives must come from PrepareLineSplines for the same values.
void TSplines::InterpolateGrid(double** values, double** secondDerivatives, double** result) {
  ColumnPass(values, secondDerivatives);
  const size_t threads = static_cast<size_t>(std::max(1, omp_get_max_threads()));
  // Sized before the rows are shared out, because growing the vector while threads hold references
  // into it would invalidate them. The arrays are kept for later time steps.
  if (rowWork.size() < threads) {
    rowWork.resize(threads);
    for (RowWork& work : rowWork) {
      const size_t length = static_cast<size_t>(H) + 2;
      work.x.assign(length, 0);
      work.y.assign(length, 0);
      work.y2.assign(length, 0);
      work.tridiagonal.assign(length, 0);
    }
  }
  ForEachRow(windowFirstRow, windowLastRow,
             [&](int32_t r) { RowPass(r, rowWork[static_cast<size_t>(omp_get_thread_num())]); });
  ResampleToGrid(result);
}

void TSplines::ResampleToGrid(double** result) {
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      // Every cell of the band is written, so no value of an earlier step survives in result.
      double value = gridNodata;
      if (ValidCell(r, c)) {
        const int32_t lr = LatticeRowOf(cellY[r][c]);
        const int32_t lc = LatticeColumnOf(cellX[r][c]);
        if (lr >= windowFirstRow && lr <= windowLastRow && lc >= windowFirstCol && lc <= windowLastCol) {
          value = WindowValue(lr, lc);
        }
      }
      result[r][c] = value;
    }
  });
}
