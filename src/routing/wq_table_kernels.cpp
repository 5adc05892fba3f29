// Water-level-discharge table kernels: Manning-Strickler velocity, flood-plain spill, sub-channels.
#include "routing/wq_table_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Builds a table of flow, velocity, depth and travel time per row for a channel with main bed and
// flood plain, and derives the sub-channel count and delays from it. BuildWqRows drives the rest:
// LogStep spaces the flows, ManningVelocity solves each row and SubchannelCount uses the travel
// times of the end rows. WqRowOf later finds the row for a flow and must be given the same
// spacing. The storage functions at the end stand apart from the table.
constexpr double kManningExponent = 0.66667;
constexpr double kTableTolerance = 0.005;
constexpr int32_t kTableEvaluations = 50;
constexpr int32_t kFloodPasses = 50;
constexpr double kFloodBalance = 0.01;

// Zero, negative and NaN values all fail the comparison and take the fallback.
double ChannelValueOrDefault(double value, double fallback) {
  return value > 0 ? value : fallback;
}

}  // namespace

// Reads ten values by position, so the array must hold at least that many.
ChannelParameters ChannelParametersWithDefaults(const double* values) {
  ChannelParameters p;
  p.kMain = ChannelValueOrDefault(values[0], 0.01);
  p.kFlood = ChannelValueOrDefault(values[1], 0.01);
  p.widthMain = ChannelValueOrDefault(values[2], 0.1);
  p.widthFlood = ChannelValueOrDefault(values[3], 0.1);
  p.depthMain = ChannelValueOrDefault(values[4], 0.1);
  p.manningMain = ChannelValueOrDefault(values[5], 1.0);
  p.manningFlood = ChannelValueOrDefault(values[6], 1.0);
  // Stores the root of the slope, as ManningVelocity expects: 0.0004 becomes 0.02.
  p.sqrtSlope = values[7] > 0 ? std::sqrt(values[7]) : 0.0316;
  p.length = ChannelValueOrDefault(values[8], 1.0);
  p.catchmentArea = ChannelValueOrDefault(values[9], 1e-6);
  return p;
}

// Repeats guess, area, depth, radius, velocity until guess and result agree within tolerance or
// maxCount is reached. The depth and radius returned belong to the last guess u, not to the
// velocity returned.
double ManningVelocity(double q, double b, double& depth, double& radius, double u, double m, double s,
                       double tolerance, int32_t maxCount) {
  double v = u;
  for (int32_t count = 1;; ++count) {
    const double area = u > 0 ? q / u : 0;
    depth = area / b;
    const double perimeter = 2 * depth + b;
    if (perimeter > 0) {
      radius = area / perimeter;
      v = radius > 0 ? std::pow(radius, kManningExponent) * m * s : 0;
    } else {
      radius = 0;
      v = 0;
    }
    if (count >= maxCount || std::fabs(u - v) <= tolerance) break;
    u = v;
  }
  return v;
}

int32_t WqRowCount(double numIntervals) {
  return static_cast<int32_t>(numIntervals + 1);
}

// For 1 to 100 in 2 intervals the step is ln(100) / 2 = 2.303, a factor of 10 per row.
double LogStep(double qMin, double qMax, double numIntervals) {
  return std::log(qMax / qMin) / numIntervals;
}

constexpr double kLargestSteppedCount = 1e9;

double SubchannelCount(double tAtQMin, double tAtQMax, double stepHours) {
  if (!(tAtQMin > stepHours + tAtQMax)) return 1;
  // Travel times 10 and 3 with a step of 2 give ceil(3.5) = 4.
  double e = std::max(2.0, std::ceil((tAtQMin - tAtQMax) / stepHours));
  // The steps below move e by one for rounding only; a count beyond this (which the channel's
  // reader refuses) is left as it is, as one step no longer changes it once it reaches 2^53.
  if (e > kLargestSteppedCount) return e;
  while (e > 2 && tAtQMin / (e - 1) <= tAtQMax / (e - 1) + stepHours) e -= 1;
  while (!(tAtQMin / e <= tAtQMax / e + stepHours)) e += 1;
  return e;
}

int32_t BuildWqRows(const ChannelParameters& ch, const WqTableInput& in, WqRows& rows) {
  const int32_t r = WqRowCount(in.numIntervals);
  const size_t n = static_cast<size_t>(r) + 1;
  for (std::vector<double>* column : {&rows.qspec, &rows.qmm, &rows.Q, &rows.v, &rows.vm, &rows.vf, &rows.t,
                                      &rows.Rm, &rows.Rf, &rows.dm, &rows.df, &rows.floodShare}) {
    column->assign(n, 0.0);
  }
  rows.delta.assign(n, 0);
  const double dLogQ = LogStep(in.qMin, in.qMax, in.numIntervals);
  // Starts one step too high because the loop subtracts first; row r then gets qMax.
  double logQ = std::log(in.qMax) + dLogQ;
  double u = 1.0;
  int32_t badRow = 0;
  // Runs from the largest flow down so that each row's velocity is a close first guess for the
  // next.
  for (int32_t i = r; i >= 1; --i) {
    logQ -= dLogQ;
    rows.qspec[i] = std::exp(logQ);
    rows.qmm[i] = rows.qspec[i] * 0.0036 * in.timeStep / 60;
    const double q = rows.qspec[i] / 1000 * ch.catchmentArea / in.areaDivisor;
    rows.Q[i] = q;
    double qm = q, qf = 0, dm = 0, df = 0, rm = 0, rf = 0, vf = 0;
    double vm = ManningVelocity(qm, ch.widthMain, dm, rm, u, ch.manningMain, ch.sqrtSlope, kTableTolerance,
                                kTableEvaluations);
    if (dm > ch.depthMain) {
      // Without a starting velocity the moved flow would be 0 and the flood plain would stay dry.
      vf = vm;
      df = 0;
      for (int32_t pass = 1; pass <= kFloodPasses; ++pass) {
        // Takes the mean of both water levels: a main depth of 3 over a bank at 2 gives 2.5, so
        // flow moves to the flood plain.
        const double level = (dm + df + ch.depthMain) / 2;
        df = level - ch.depthMain;
        const double change = std::fabs(dm - level);
        // The smaller of the two estimates limits the exchange in one pass.
        const double moved = std::min(change * ch.widthMain * vm, change * ch.widthFlood * vf);
        if (dm > level) {
          qm -= moved;
          qf += moved;
        } else {
          qm += moved;
          qf -= moved;
        }
        vm = ManningVelocity(qm, ch.widthMain, dm, rm, vm, ch.manningMain, ch.sqrtSlope, kTableTolerance,
                             kTableEvaluations);
        vf = ManningVelocity(qf, ch.widthFlood, df, rf, vf, ch.manningFlood, ch.sqrtSlope, kTableTolerance,
                             kTableEvaluations);
        if (std::fabs(dm - df - ch.depthMain) <= kFloodBalance) break;
      }
    }
    const double total = qm + qf;
    rows.vm[i] = vm;
    rows.vf[i] = vf;
    rows.v[i] = qm / total * vm + qf / total * vf;
    rows.Rm[i] = rm;
    rows.Rf[i] = rf;
    rows.dm[i] = dm;
    rows.df[i] = df;
    rows.floodShare[i] = qf / total;
    rows.t[i] = ch.length / rows.v[i] / 3600;
    // Keeps the first failure met, which is the row with the largest flow; zero velocity, for
    // example, gives an infinite time.
    if (badRow == 0 && !std::isfinite(rows.t[i])) badRow = i;
    u = vm;
  }
  if (badRow != 0) return badRow;
  const double stepHours = in.timeStep / 60;
  rows.numSubchannels = SubchannelCount(rows.t[1], rows.t[r], stepHours);
  rows.maxDelta = 0;
  // Delays and counts beyond an int32 only occur for channels whose sub-channel count the reader
  // refuses; they are held at the largest int32 until then.
  constexpr double kLargest = std::numeric_limits<int32_t>::max();
  for (int32_t i = 1; i <= r; ++i) {
    // Travel time per sub-channel in sub-steps, cut to a whole number: 3 hours, 2 sub-channels, a
    // 60 minute step and subint 4 give 6.
    rows.delta[i] = static_cast<int32_t>(
        std::clamp(rows.t[i] / rows.numSubchannels / in.timeStep * 60 * in.subint, -kLargest, kLargest));
    rows.maxDelta = std::max(rows.maxDelta, rows.delta[i]);
  }
  rows.numStorageElements = static_cast<int32_t>(
      std::min(kLargest, (static_cast<double>(in.subint) + rows.maxDelta) * rows.numSubchannels));
  return 0;
}

int32_t WqRowOf(double x, double timeStep, double qMin, double dLogQ, double numIntervals) {
  const double last = static_cast<double>(WqRowCount(numIntervals));
  double row = 1;
  if (dLogQ > 0) {
    // Reverses the qmm conversion of BuildWqRows, as 60 / 0.0036 is about 16666.67.
    const double q = 16666.668 / timeStep * x;
    // With flows 1, 10, 100, q = 50 gives ceil(1.70) = 2, the row just below q. The floor of 1e-7
    // keeps the logarithm finite for x = 0.
    row = std::ceil(std::log(std::max(1e-7, q) / qMin) / dLogQ);
    if (!(row >= 1)) row = 1;
  }
  return static_cast<int32_t>(std::min(row, last));
}

double StorageFactor(double kHours, double stepHours) {
  return std::exp(-stepHours / kHours);
}

// Inverse of StorageFactor: factor 0.5 with a step of 1 gives 1.443. Factors without a usable
// logarithm return fixed values instead.
double StorageConstantOfFactor(double factor, double stepHours) {
  if (factor <= 0) return -9999;
  if (factor == 1) return 0;
  return -stepHours / std::log(factor);
}
