// Sums from which the efficiency of simulated against observed discharge is computed, one record
// per gauge and time shift. The logarithmic records hold the same sums of ln o and ln s - ln o.
#pragma once

struct efficiency_record {
  double nDiff = 0;      // number of differences added
  double sumDiff = 0;    // sum of simulated - observed
  double sumDiffSq = 0;  // sum of (simulated - observed)^2
  double nObs = 0;       // number of observations added
  double sumObs = 0;     // sum of the observations
  double sumObsSq = 0;   // sum of the squared observations
};

static_assert(sizeof(efficiency_record) == 6 * sizeof(double), "six doubles per record");
