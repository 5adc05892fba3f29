// Kernels of the mesh methods: orientation, spacing, corner stations, bilinear value, mesh columns.
#include "meteo/mesh_kernels.h"

#include <cmath>
#include <deque>

namespace mesh_kernels {

namespace {

constexpr double kMeshPi = 3.14159265359;
// Share of the mesh spacing by which a station may miss its expected place, along and across the
// step.
constexpr double kBoxTolerance = 0.25;

}  // namespace

// Finds the angle of the mesh in degrees from the most frequent direction between neighbouring
// stations. Stations are numbered from 1, so both arrays need count + 1 entries and 0 can mean no
// station. The default orientation is returned without stations, without a usable direction, or
// when the mesh is already aligned.
MeshOrientation DetectMeshOrientation(int32_t count, const double* x, const double* y) {
  MeshOrientation orientation;
  if (count < 1) return orientation;
  // Nearest neighbour of every station, avoiding mutual pairs.
  std::vector<int32_t> neighbour(static_cast<size_t>(count) + 1, 0);
  for (int32_t i = 1; i <= count; ++i) {
    int32_t chosen = 0;
    double best = 0;
    bool lastSkipped = false;
    int32_t skipped = 0;
    double skippedDistance = 0;
    for (int32_t j = 1; j <= count; ++j) {
      if (j == i) continue;
      const double dx = x[j] - x[i];
      const double dy = y[j] - y[i];
      const double s = dx * dx + dy * dy;
      // On equal distances the lower station number stays chosen.
      if (chosen != 0 && s >= best) continue;
      // A station j that already chose i is passed over, so that a pair does not enter its
      // direction twice. With two stations, 1 chooses 2, and 2 ends without a neighbour.
      if (neighbour[j] != i) {
        chosen = j;
        best = s;
        lastSkipped = false;
      } else {
        lastSkipped = true;
        skipped = j;
        skippedDistance = s;
      }
    }
    // The passed-over station is taken after all when the alternative is clearly farther. The
    // distances are squared: in a square mesh of side 1, another side (1) is kept, but a diagonal
    // (2) exceeds 1.01 and gives way.
    if (lastSkipped && chosen != 0 && best > 1.01 * skippedDistance) chosen = skipped;
    neighbour[static_cast<size_t>(i)] = chosen;
  }
  // Directions folded into -90..90 degrees, in classes of 10 degrees centred on multiples of 10.
  std::vector<double> direction(static_cast<size_t>(count) + 1, 0);
  std::vector<int32_t> directionClass(static_cast<size_t>(count) + 1, -1);
  int32_t histogram[36] = {};
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t n = neighbour[static_cast<size_t>(i)];
    if (n == 0) continue;  // no neighbour: not in the histogram
    double a = std::atan2(y[n] - y[i], x[n] - x[i]);
    // A line has no sense of direction, so opposite directions are folded together by half a turn.
    if (a > kMeshPi / 2) a -= kMeshPi;
    if (a < -kMeshPi / 2) a += kMeshPi;
    const double d = a * 180 / kMeshPi;
    // Adding 365 shifts by half a class and keeps the value positive; the remainder by 18 joins
    // directions 180 degrees apart. So 3 and -3 both fall in class 0, 12 in class 1, and -30 gives
    // 33, then class 15, the same as 150.
    const int32_t c = static_cast<int32_t>(std::fmod(d + 365, 360) / 10) % 18;
    direction[static_cast<size_t>(i)] = d;
    directionClass[static_cast<size_t>(i)] = c;
    ++histogram[c];
  }
  int32_t dominant = 0;
  for (int32_t c = 1; c < 18; ++c) {
    // A tie keeps the lower class.
    if (histogram[c] > histogram[dominant]) dominant = c;
  }
  double sum = 0;
  int32_t counted = 0;
  for (int32_t i = 1; i <= count; ++i) {
    if (directionClass[static_cast<size_t>(i)] != dominant) continue;
    double m = std::fmod(direction[static_cast<size_t>(i)], 180);
    if (m < 0) m += 180;
    // Class 0 straddles the wrap at 180 degrees. Directions of 2 and 178 would average to 90; with
    // 178 taken as -2 the mean is 0.
    if (dominant == 0 && m > 5) m -= 180;
    if (m >= 10.0 * dominant - 5 && m <= 10.0 * dominant + 5) {
      sum += m;
      ++counted;
    }
  }
  if (counted == 0) return orientation;
  double alpha = sum / counted;
  // The two mesh axes are perpendicular, so a quarter turn describes the same mesh: 92 becomes 2.
  if (alpha > 45) alpha -= 90;
  if (std::fabs(alpha) > 0.001) {
    orientation.alpha = alpha;
    orientation.ratio = 0.995;
  }
  return orientation;
}

// Averages the distance from each station to its nearest neighbour on the right and above. Looking
// in only these two directions keeps a gap from being measured again from its other end. Stations
// without such a neighbour, as on the outer edge, do not count, and a direction with none keeps
// the default spacing.
MeshSpacing CalcMeshSpacing(int32_t count, const double* xr, const double* yr) {
  MeshSpacing spacing;
  double horizontalSum = 0;
  double verticalSum = 0;
  int32_t horizontalCount = 0;
  int32_t verticalCount = 0;
  for (int32_t i = 1; i <= count; ++i) {
    double right = 0;
    double up = 0;
    bool rightFound = false;
    bool upFound = false;
    for (int32_t j = 1; j <= count; ++j) {
      if (j == i) continue;
      const double dx = xr[j] - xr[i];
      const double dy = yr[j] - yr[i];
      const double d = std::sqrt(dx * dx + dy * dy);
      // The larger offset decides the direction, with an exact diagonal counted as horizontal. An
      // offset of (100, 5) is a horizontal gap of about 100.1, the full distance and not just its
      // x part. Stations at the same place match neither test.
      if (std::fabs(dy) > std::fabs(dx)) {
        if (yr[j] > yr[i] && (!upFound || d < up)) {
          up = d;
          upFound = true;
        }
      } else if (xr[j] > xr[i] && (!rightFound || d < right)) {
        right = d;
        rightFound = true;
      }
    }
    if (rightFound) {
      horizontalSum += right;
      ++horizontalCount;
    }
    if (upFound) {
      verticalSum += up;
      ++verticalCount;
    }
  }
  if (horizontalCount > 0) spacing.horizontal = horizontalSum / horizontalCount;
  if (verticalCount > 0) spacing.vertical = verticalSum / verticalCount;
  return spacing;
}

// The limits are offsets from (x, y) and are themselves excluded, so a spacing of 0 makes an empty
// box. If several stations lie inside, the lowest number wins.
int32_t FindStationInBox(int32_t count, const double* xr, const double* yr, double x, double y, double dxLow,
                         double dxHigh, double dyLow, double dyHigh) {
  for (int32_t k = 1; k <= count; ++k) {
    if (x + dxLow < xr[k] && xr[k] < x + dxHigh && y + dyLow < yr[k] && yr[k] < y + dyHigh) return k;
  }
  return 0;
}

namespace {

// The station one mesh step from station s in a direction (0 when s is 0 or the box is empty).
struct MeshSteps {
  int32_t count;
  const double* xr;
  const double* yr;
  double lh;
  double lv;

  int32_t Box(int32_t s, double dxLow, double dxHigh, double dyLow, double dyHigh) const {
    // Passing 0 through lets steps be chained without a test after each one, and keeps entry 0 of
    // the arrays from being read.
    if (s == 0) return 0;
    return FindStationInBox(count, xr, yr, xr[s], yr[s], dxLow, dxHigh, dyLow, dyHigh);
  }
  int32_t Right(int32_t s) const {
    // With spacings of 100 across and 80 up, the box reaches from 75 to 125 to the right and 20 up
    // or down.
    return Box(s, (1 - kBoxTolerance) * lh, (1 + kBoxTolerance) * lh, -kBoxTolerance * lv, kBoxTolerance * lv);
  }
  int32_t Left(int32_t s) const {
    return Box(s, -(1 + kBoxTolerance) * lh, -(1 - kBoxTolerance) * lh, -kBoxTolerance * lv, kBoxTolerance * lv);
  }
  int32_t Up(int32_t s) const {
    return Box(s, -kBoxTolerance * lh, kBoxTolerance * lh, (1 - kBoxTolerance) * lv, (1 + kBoxTolerance) * lv);
  }
  int32_t Down(int32_t s) const {
    return Box(s, -kBoxTolerance * lh, kBoxTolerance * lh, -(1 + kBoxTolerance) * lv, -(1 - kBoxTolerance) * lv);
  }
};

}  // namespace

// Takes the nearest station as one corner of the mesh cell around the point and steps to the other
// three. A corner whose step finds no station is 0, so callers must expect incomplete cells.
CellCorners ChooseCorners(int32_t count, const double* xr, const double* yr, double spacingX, double spacingY,
                          double x, double y) {
  CellCorners corners;
  int32_t nearest = 0;
  double best = 1e30;
  for (int32_t k = 1; k <= count; ++k) {
    const double dx = xr[k] - x;
    const double dy = yr[k] - y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < best) {
      best = d;
      nearest = k;
    }
  }
  if (nearest == 0) return corners;
  const MeshSteps steps{count, xr, yr, spacingX, spacingY};
  const double dx = xr[nearest] - x;
  const double dy = yr[nearest] - y;
  // The offsets run from the point to the station, so two negative values put the station below
  // and to the left. A point exactly on a station also comes here.
  if (dx <= 0 && dy <= 0) {
    corners.lowerLeft = nearest;
    corners.upperLeft = steps.Up(nearest);
    // In all four cases the corner opposite the nearest station is reached through a left-hand
    // corner, which must be set first; if that one is missing, the opposite corner is 0 as well.
    corners.upperRight = steps.Right(corners.upperLeft);
    corners.lowerRight = steps.Right(nearest);
  } else if (dx <= 0) {
    corners.upperLeft = nearest;
    corners.lowerLeft = steps.Down(nearest);
    corners.lowerRight = steps.Right(corners.lowerLeft);
    corners.upperRight = steps.Right(nearest);
  } else if (dy > 0) {
    corners.upperRight = nearest;
    corners.upperLeft = steps.Left(nearest);
    corners.lowerLeft = steps.Down(corners.upperLeft);
    corners.lowerRight = steps.Down(nearest);
  } else {
    corners.lowerRight = nearest;
    corners.lowerLeft = steps.Left(nearest);
    corners.upperLeft = steps.Up(corners.lowerLeft);
    corners.upperRight = steps.Up(nearest);
  }
  return corners;
}

// t runs from the left to the right corner and u from the top down, both measured from the upper
// left station. Neither is limited to 0..1, so a point outside the cell extrapolates.
bool BilinearWeights(const CellCorners& corners, const double* xr, const double* yr, double x, double y,
                     double& t, double& u) {
  const int32_t ur = corners.upperRight;
  const int32_t ul = corners.upperLeft;
  const int32_t ll = corners.lowerLeft;
  if (ur == 0 || ul == 0 || ll == 0 || corners.lowerRight == 0) return false;
  // Equal coordinates would divide by zero below.
  if (xr[ur] == xr[ul] || yr[ll] == yr[ul]) return false;
  t = (x - xr[ul]) / (xr[ur] - xr[ul]);
  u = (y - yr[ul]) / (yr[ll] - yr[ul]);
  return true;
}

bool BilinearValue(const CellCorners& corners, const double* xr, const double* yr, const double* values,
                   double nodataThreshold, double x, double y, double& value) {
  // Works on a copy, so that dropping corners without data leaves the caller's corners unchanged.
  // One dropped corner is enough to make the function return false, with value untouched.
  CellCorners present = corners;
  for (int32_t* corner : {&present.upperRight, &present.upperLeft, &present.lowerLeft, &present.lowerRight}) {
    if (*corner != 0 && values[*corner] < -nodataThreshold) *corner = 0;
  }
  // Four times the same station has no width for the weights, so its value is taken directly.
  if (present.upperRight != 0 && present.upperRight == present.upperLeft &&
      present.upperRight == present.lowerLeft && present.upperRight == present.lowerRight) {
    value = values[present.upperRight];
    return true;
  }
  double t = 0;
  double u = 0;
  if (!BilinearWeights(present, xr, yr, x, y, t, u)) return false;
  // The four weights add up to 1. For t = u = 0.25 they are 0.5625, 0.1875, 0.1875 and 0.0625; the
  // values 10, 20, 30 and 40 in this order give 17.5.
  value = values[present.upperLeft] * (1 - t) * (1 - u) + values[present.upperRight] * t * (1 - u) +
          values[present.lowerLeft] * (1 - t) * u + values[present.lowerRight] * t * u;
  return true;
}

// Groups the stations into columns, each listed from top to bottom, in the order of their starting
// stations from left to right. Returns false when the columns differ in length, but leaves them
// filled; without stations the list is empty and the result true.
bool OrderMeshColumns(int32_t count, const double* xr, const double* yr, double spacingX, double spacingY,
                      std::vector<std::vector<int32_t>>& columns) {
  columns.clear();
  std::vector<int32_t> unplaced(static_cast<size_t>(count) + 1, 1);
  unplaced[0] = 0;
  const MeshSteps steps{count, xr, yr, spacingX, spacingY};
  for (;;) {
    // The leftmost station not yet placed may lie anywhere in its column, so the column is
    // followed both ways from it. Each pass places at least this station, which ends the outer
    // loop.
    int32_t start = 0;
    double smallest = 1e40;
    for (int32_t k = 1; k <= count; ++k) {
      if (unplaced[static_cast<size_t>(k)] != 0 && xr[k] < smallest) {
        smallest = xr[k];
        start = k;
      }
    }
    if (start == 0) break;
    std::deque<int32_t> column{start};
    unplaced[static_cast<size_t>(start)] = 0;
    // Stopping at a placed station keeps each station in one column and prevents an endless walk.
    for (int32_t q = steps.Down(start); q != 0 && unplaced[static_cast<size_t>(q)] != 0; q = steps.Down(q)) {
      column.push_back(q);
      unplaced[static_cast<size_t>(q)] = 0;
    }
    for (int32_t q = steps.Up(start); q != 0 && unplaced[static_cast<size_t>(q)] != 0; q = steps.Up(q)) {
      // Stations above go to the front: starting at 5 with 8 below and 2 above, the column becomes
      // 2, 5, 8.
      column.push_front(q);
      unplaced[static_cast<size_t>(q)] = 0;
    }
    columns.emplace_back(column.begin(), column.end());
  }
  for (const std::vector<int32_t>& column : columns) {
    if (column.size() != columns.front().size()) return false;
  }
  return true;
}

}  // namespace mesh_kernels
