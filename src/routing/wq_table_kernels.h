// Kernels of the water-level-discharge tables of the routing channels: the Manning-Strickler
// velocity of a rectangular cross-section, the table rows from the specific discharges with the
// spill onto the flood plains, the sub-channels and delays, and the row of a runoff depth.
#pragma once

#include <cstdint>
#include <vector>

// The ten channel values of a routing element, with their defaults for values of 0 or less.
struct ChannelParameters {
  double kMain = 0.01;   // storage constant of the main channel, h
  double kFlood = 0.01;  // storage constant of the flood plains, h
  double widthMain = 0.1;
  double widthFlood = 0.1;
  double depthMain = 0.1;
  double manningMain = 1.0;
  double manningFlood = 1.0;
  double sqrtSlope = 0.0316;  // root of the slope
  double length = 1.0;           // m
  double catchmentArea = 1e-6;   // km2
};

// values[0..9] as written in the control file (the slope itself as eighth value).
ChannelParameters ChannelParametersWithDefaults(const double* values);

// Velocity of discharge q in a rectangular cross-section of width b by the Manning-Strickler
// formula v = r^0.66667 m s, iterated from the velocity u until two evaluations differ by at
// most tolerance or maxCount evaluations are made; depth and radius of the last evaluation.
double ManningVelocity(double q, double b, double& depth, double& radius, double u, double m, double s,
                       double tolerance, int32_t maxCount);

// Rows 1..R of a table (index 0 unused), R = numIntervals + 1.
struct WqRows {
  std::vector<double> qspec, qmm, Q, v, vm, vf, t, Rm, Rf, dm, df, floodShare;
  std::vector<int32_t> delta;
  double numSubchannels = 1;
  int32_t numStorageElements = 0;
  int32_t maxDelta = 0;
};

struct WqTableInput {
  double qMin = 0;          // l/s/km2
  double qMax = 0;          // l/s/km2
  double numIntervals = 0;  // R - 1
  double timeStep = 60;     // minutes
  double areaDivisor = 1;   // the description's area factor for a tributary, 1 for an inflow
  int32_t subint = 1;
};

int32_t WqRowCount(double numIntervals);
// ln(qMax / qMin) / numIntervals.
double LogStep(double qMin, double qMax, double numIntervals);

// Fills every row from qMax (row R) down to qMin (row 1), each main-channel iteration starting
// from the velocity of the row above (1 m/s for row R), then the sub-channels, delays and
// storage size. Returns 0, or the first row (from R down) whose travel time is not finite, in
// which case sub-channels and delays are not computed.
int32_t BuildWqRows(const ChannelParameters& channel, const WqTableInput& input, WqRows& rows);

// Number of sub-channels for the travel times at qMin and qMax and the step in hours: 1 unless
// tMin > step + tMax, else the least E >= 2 with tMin / E <= tMax / E + step.
double SubchannelCount(double tAtQMin, double tAtQMax, double stepHours);

// The row of runoff x (mm per step): ceil(ln(max(1e-7, q) / qMin) / dLogQ) with q in l/s/km2,
// at least 1, at most numIntervals + 1; 1 when dLogQ is not positive.
int32_t WqRowOf(double x, double timeStep, double qMin, double dLogQ, double numIntervals);

// Storage constant k (hours) as the factor of one routing step of stepHours: exp(-stepHours / k).
double StorageFactor(double kHours, double stepHours);
// The storage constant back from a factor: 0 for a factor of 1, -9999 for one of 0 or less.
double StorageConstantOfFactor(double factor, double stepHours);
