// Elevation regression: profile value, trend plane and the fit from the station values of a step.
#include "meteo/regression_kernels.h"

#include <algorithm>
#include <cmath>

namespace meteo_kernels {

double ProfileValue(const RegressionRecord& record, double z) {
  if (z < record.lowerInversion) return record.intercept[1] + record.gradient[1] * z;
  if (z > record.upperInversion) return record.intercept[3] + record.gradient[3] * z;
  return record.intercept[2] + record.gradient[2] * z;
}

double RegressionValue(const RegressionRecord& record, double nodataThreshold, double gridNodata, double x,
                       double y, double z) {
  if (record.intercept[1] < -nodataThreshold) return -nodataThreshold - 1;
  // A trend constant of -N or below is no trend (a file row writes -9999 for none).
  if (record.a0 > -nodataThreshold && x != gridNodata && y != gridNodata) {
    const double t = record.a0 + record.ax * x + record.ay * y;
    if (z < record.lowerInversion) return record.gradient[1] * z + t;
    if (z > record.upperInversion) return record.gradient[3] * z + t - record.intercept[1] + record.intercept[3];
    return record.gradient[2] * z + t - record.intercept[1] + record.intercept[2];
  }
  return ProfileValue(record, z);
}

double Determinant3(const double* a, const double* b, const double* c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
         c[0] * (a[1] * b[2] - a[2] * b[1]);
}

namespace {

// The sums of one group of stations (below or above the lower inversion).
struct Group {
  double n = 0;
  double sz = 0;
  double sv = 0;
  double szz = 0;
  double szv = 0;
  double zmin = 1e300;
  double zmax = -1e300;

  void Add(double z, double v) {
    n += 1;
    sz += z;
    sv += v;
    szz += z * z;
    szv += z * v;
    zmin = std::min(zmin, z);
    zmax = std::max(zmax, z);
  }
  void SetPoint(double z, double v) {
    *this = Group();
    Add(z, v);
  }
};

// What completes a group: nothing, one point (its means) or its least-squares line.
struct Line {
  enum Kind { kEmpty, kPoint, kLine } kind = kEmpty;
  double intercept = 0;
  double gradient = 0;
  double z = 0;  // the point
  double v = 0;

  double At(double at) const { return intercept + gradient * at; }
};

Line FitGroup(const Group& g) {
  Line line;
  if (g.n < 1) return line;
  line.z = g.sz / g.n;
  line.v = g.sv / g.n;
  line.kind = Line::kPoint;
  // Equal altitudes give no line, also where rounding leaves a denominator that is not quite 0.
  const double denominator = g.szz - g.sz * g.sz / g.n;
  if (g.n > 1 && g.zmax > g.zmin && denominator > 0) {
    line.kind = Line::kLine;
    line.gradient = (g.szv - g.sz * g.sv / g.n) / denominator;
    line.intercept = (g.sv - line.gradient * g.sz) / g.n;
  }
  return line;
}

// The line through (z1, v1) and (z2, v2); the constant v2 when both lie at one elevation.
Line Through(double z1, double v1, double z2, double v2) {
  Line line;
  line.kind = Line::kLine;
  line.gradient = z2 != z1 ? (v2 - v1) / (z2 - z1) : 0;
  line.intercept = v2 - line.gradient * z2;
  return line;
}

Line Constant(double v) {
  Line line;
  line.kind = Line::kLine;
  line.intercept = v;
  return line;
}

}  // namespace

RegressionRecord FitElevationRegression(const ElevationFitParameters& p, const Stations& stations) {
  const double n0 = p.nodataThreshold;
  const double missing = -n0 - 1;
  const double h1 = p.lowerInversion;
  const double h2 = p.upperInversion;
  RegressionRecord record;

  // Groups.
  Group lower, upper;
  int32_t present = 0;
  for (int32_t k = 1; k <= stations.count; ++k) {
    const double v = stations.values[k];
    if (!(v > -n0)) continue;
    ++present;
    (stations.altitude[k] <= h1 ? lower : upper).Add(stations.altitude[k], v);
  }
  if (present == 0) {
    record.intercept[1] = record.intercept[2] = record.intercept[3] = missing;
    record.lowerInversion = record.upperInversion = missing;
    record.a0 = record.ax = record.ay = missing;
    return record;
  }

  // Border stations next to the lower inversion, and the overlap of the groups.
  double zA = 1e9, zB = -1e8;
  for (int32_t k = 1; k <= stations.count; ++k) {
    const double z = stations.altitude[k];
    if (z > h1) zA = std::min(zA, z);
    if (z < h1) zB = std::max(zB, z);
  }
  for (int32_t k = 1; k <= stations.count; ++k) {
    const double v = stations.values[k];
    if (!(v > -n0)) continue;
    const double z = stations.altitude[k];
    if (z == zB && (p.overlap >= 1 || upper.n == 1)) upper.Add(z, v);
    if (z == zA && (p.overlap >= 1 || lower.n == 1)) lower.Add(z, v);
  }

  // Clusters collapse to their mean point.
  for (Group* g : {&lower, &upper}) {
    if (g->n > 1 && g->zmax - g->zmin < p.clusterRange) g->SetPoint(g->sz / g->n, g->sv / g->n);
  }

  // Two single points: the upper one dropped when they lie within the cluster range, else both
  // groups hold both points.
  if (lower.n == 1 && upper.n == 1) {
    if (p.clusterRange > upper.zmax - lower.zmin) {
      upper = Group();
    } else {
      const double zl = lower.sz, vl = lower.sv, zu = upper.sz, vu = upper.sv;
      lower.Add(zu, vu);
      upper.Add(zl, vl);
    }
  }

  // Lines and their completion.
  Line lo = FitGroup(lower);
  Line up = FitGroup(upper);
  if (lo.kind == Line::kEmpty) {
    lo = up.kind == Line::kLine ? up : Constant(up.v);
    up = lo;
  } else if (lo.kind == Line::kLine) {
    if (up.kind == Line::kEmpty) {
      up = lo;
    } else if (up.kind == Line::kPoint) {
      up = Through(h1, lo.At(h1), up.z, up.v);
    }
  } else {  // the lower group is one point
    if (up.kind == Line::kLine) {
      lo = Through(h1, up.At(h1), lo.z, lo.v);
    } else if (up.kind == Line::kEmpty) {
      lo = up = Constant(lo.v);
    } else {  // two points that could not form a line of their own
      lo = up = Through(lo.z, lo.v, up.z, up.v);
    }
  }

  // Intersection and segments.
  double zI = h1;
  if (up.intercept > -n0 && lo.gradient != up.gradient)
    zI = (up.intercept - lo.intercept) / (lo.gradient - up.gradient);
  if (h1 - p.tolerance <= zI && zI <= h2 + p.tolerance) {
    record.lowerInversion = 0;
    record.upperInversion = zI;
    record.intercept[1] = lo.intercept;
    record.gradient[1] = 0;
    record.intercept[2] = lo.intercept;
    record.gradient[2] = lo.gradient;
  } else {
    record.lowerInversion = h1;
    record.upperInversion = h2;
    if (h1 > 0) {
      record.intercept[1] = lo.intercept;
      record.gradient[1] = lo.gradient;
      const Line middle = Through(h1, lo.At(h1), h2, up.At(h2));
      record.intercept[2] = middle.intercept;
      record.gradient[2] = middle.gradient;
    } else {
      record.intercept[1] = lo.intercept;
      record.gradient[1] = 0;
      record.intercept[2] = lo.intercept;
      record.gradient[2] = lo.gradient;
    }
  }
  record.intercept[3] = up.intercept;
  record.gradient[3] = up.gradient;
  if (p.upperLapseRate > -9998) {
    const double z2 = record.upperInversion;
    const double atBound = record.intercept[3] + record.gradient[3] * z2;
    record.gradient[3] = p.upperLapseRate;
    record.intercept[3] = atBound - p.upperLapseRate * z2;
  }

  // Trend plane of what the profile leaves, from coordinates relative to the stations' centre (the
  // same plane, better conditioned). Stations on one line give singular normal equations: no trend.
  record.a0 = record.ax = record.ay = missing;
  if (present <= 3) return record;
  double sx = 0, sy = 0, sr = 0;
  for (int32_t k = 1; k <= stations.count; ++k) {
    if (!(stations.values[k] > -n0)) continue;
    sx += stations.x[k];
    sy += stations.y[k];
    sr += stations.values[k] - ProfileValue(record, stations.altitude[k]) + record.intercept[1];
  }
  const double n = present;
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0, syy = 0, sxr = 0, syr = 0;
  for (int32_t k = 1; k <= stations.count; ++k) {
    if (!(stations.values[k] > -n0)) continue;
    const double dx = stations.x[k] - mx;
    const double dy = stations.y[k] - my;
    const double r = stations.values[k] - ProfileValue(record, stations.altitude[k]) + record.intercept[1];
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
    sxr += dx * r;
    syr += dy * r;
  }
  const double c1[3] = {n, 0, 0};
  const double c2[3] = {0, sxx, sxy};
  const double c3[3] = {0, sxy, syy};
  const double rhs[3] = {sr, sxr, syr};
  const double d = Determinant3(c1, c2, c3);
  // d / (n sxx syy) is 1 - the squared correlation of x and y: 0 for stations on one line.
  if (!(sxx > 0 && syy > 0 && d > 1e-10 * n * sxx * syy)) return record;
  record.ax = Determinant3(c1, rhs, c3) / d;
  record.ay = Determinant3(c1, c2, rhs) / d;
  record.a0 = sr / n - record.ax * mx - record.ay * my;
  return record;
}

}  // namespace meteo_kernels
