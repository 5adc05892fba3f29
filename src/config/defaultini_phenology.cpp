// defaultini: the daily step of the dynamic phenology (forcing, chilling, start of the season,
// per-cell fixpoint days and leaf fall).
#include <algorithm>
#include <cmath>

#include "config/defaultini.h"
#include "framework/row_loop.h"
#include "tables/landuse_table_entry.h"

namespace {

// Forcing rate of the sigmoid rule.
double SigmoidForcing(double t, double base) {
  if (!(t > base)) return 0;
  return 28.4 / (1 + std::exp(-0.185 * (t - base - 18.4)));
}

// The state of one cell and layer; q is null without per-cell fixpoint stacks.
struct CellState {
  double& forcing;   // F
  double& start;     // P
  double& chilling;  // Ch
  double& fstar;     // Fs
  double* q;
  double& coldDays;  // K, shared by the layers
  double& leafFall;  // Lf, shared by the layers
  double t;          // day's mean temperature
  double t7;         // seven-day mean
  double stress;     // factor on every forcing increment
};

class PhenologyDay {
 public:
  PhenologyDay(int32_t day, int32_t levelCount, double nodata)
      : d_(day), levelCount_(levelCount), nodata_(nodata) {}

  // Method 3, and methods 4 and 6 while their start is pending.
  void Rule1(const landuse_table_entry& e, CellState& s) const {
    const landuse_phenology& p = e.GetPhenology();
    if (s.start < 0 && d_ >= p.DP1_t1_dorm) {
      s.forcing += SigmoidForcing(s.t, p.DP1_T_Bf) * s.stress;
      if (s.forcing > p.FStar) {
        s.start = d_;
        if (e.GetMethod() == 6 && s.q != nullptr) PlaceStart(e, s.q, StartLevel(s.q));
      }
    }
    if (d_ == p.JDReset_TStart) {
      s.forcing = 0;
      s.start = -1;
      s.leafFall = 0;
      if (s.q != nullptr) RestoreFixpoints(e, s.q);
    }
  }

  // Method 4: sigmoid forcing, triangular chilling.
  void Rule2(const landuse_table_entry& e, CellState& s) const {
    const landuse_phenology& p = e.GetPhenology();
    const int32_t t0 = p.DP2_t0_dorm;
    const int32_t t1 = p.DP2_t1_dorm;
    if (s.start < 0 && d_ >= t1) {
      s.forcing += SigmoidForcing(s.t, p.DP2_T_Bf) * s.stress;
      if (s.forcing > s.fstar) s.start = d_;
    }
    if (d_ >= t0 || d_ < t1) s.chilling += ChillingUnit(s.t, p.DP2_Offset_1, p.DP2_Offset_2, p.DP2_T_Bc);
    if (d_ == p.JDReset_TStart) {
      s.forcing = 0;
      s.start = -1;
    }
    if (d_ == t0 - 1) s.chilling = 0;
    if (d_ == t1 - 1) s.fstar = p.DP2_Par_a * std::exp(p.DP2_Par_b * s.chilling);
  }

  // Method 5: fixpoints reached by forcing thresholds; a new year on 1 January.
  void Rule3(const landuse_table_entry& e, CellState& s) const {
    const landuse_phenology& p = e.GetPhenology();
    const int32_t n = e.GetFixpointCount();
    double* q = s.q;
    const int32_t l = StartLevel(q);
    if (l <= n && e.GetJulDay(l) <= d_ && e.GetForcingThreshold(l) > 0) {
      q[l] = e.GetJulDay(l);
      q[0] = e.GetForcingThreshold(l);
    }
    s.forcing += std::max(s.t - p.DP1_T_Bf, 0.0) * s.stress;
    if (q[l] < 0) {
      if (l > n) {
        if (s.forcing >= -1) {
          q[l] = d_;
          q[0] = -1;
        }
      } else if (s.forcing >= e.GetForcingThreshold(l)) {
        q[l] = d_;
        q[0] = e.GetForcingThreshold(l);
      }
    }
    if (d_ == 1) {
      s.forcing = 0;
      q[0] = 0;
      for (int32_t m = 1; m <= n; ++m)
        q[m] = e.GetForcingThreshold(m) < 0 || e.GetJulDay(m) < 2 ? e.GetJulDay(m) : -1;
    }
  }

  // Method 6: degree-day forcing, counted chilling, leaf fall.
  void Rule4(const landuse_table_entry& e, CellState& s) const {
    const landuse_phenology& p = e.GetPhenology();
    const int32_t t0 = p.DP4_t0_dorm;
    const int32_t t1 = p.DP4_t1_dorm;
    const int32_t n = e.GetFixpointCount();
    double* q = s.q;
    if (s.start < 0 && d_ >= t1) {
      const int32_t l = StartLevel(q);
      s.forcing += std::max(s.t - p.DP4_T1, 0.0) * s.stress;
      if (s.forcing > s.fstar) {
        s.start = d_;
        PlaceStart(e, q, l);
      }
    }
    if ((d_ >= t0 || s.start < 0) && s.t <= p.DP4_T0) s.chilling += 1;
    if (d_ == p.JDReset_TStart) {
      s.forcing = 0;
      s.start = -1;
      s.leafFall = 0;
      RestoreFixpoints(e, q);
    }
    if (d_ == t0 - 1) s.chilling = 0;
    if (d_ >= t1 - 1 && s.start < 0)
      s.fstar = s.chilling > 0 ? p.DP4_Par_a + p.DP4_Par_b * std::log(s.chilling) : p.DP4_Par_a;

    if (!(d_ >= p.DP4_t_xs1 && s.leafFall <= 0 && s.start > 0)) return;
    const int32_t spslf = p.DP4_SPSLF;
    if (p.DP4_T_xylstop > s.t7) {
      s.coldDays += 1;
      if (s.coldDays >= 5) {
        LeafFall(spslf, n, q, s);
        return;
      }
    } else {
      s.coldDays = 0;
    }
    if (spslf > n) {
      s.leafFall = d_;
    } else if (d_ >= e.GetJulDay(spslf)) {
      LeafFall(spslf, n, q, s);
    }
  }

 private:
  // The level at which a season that starts today is placed: from 1 on, past the levels whose day
  // is already over, never past a nodata level or the last level of the stack.
  int32_t StartLevel(const double* q) const {
    int32_t l = 1;
    while (l < levelCount_ && q[l] < d_ && q[l] > 0 && q[l + 1] > nodata_ + 1) ++l;
    return l;
  }

  // The start at level l; the fixpoint after it lies its table distance later.
  void PlaceStart(const landuse_table_entry& e, double* q, int32_t l) const {
    q[l] = d_;
    q[l + 1] = d_ + e.GetJulDay(l + 1);
  }

  static void RestoreFixpoints(const landuse_table_entry& e, double* q) {
    for (int32_t m = 1; m <= e.GetFixpointCount(); ++m) q[m] = e.GetJulDay(m);
  }

  // Chilling of one day: a triangle that is 1 at opt and 0 at lo and hi.
  static double ChillingUnit(double t, double lo, double hi, double opt) {
    if (!(t > lo && t < hi)) return 0;
    if (t <= opt) return (t - lo) / (opt - lo);
    return (t - hi) / (opt - hi);
  }

  // The leaves fall today: fixpoint s moves to today, the next keeps its distance, earlier
  // fixpoints that are not yet over end yesterday.
  void LeafFall(int32_t spslf, int32_t n, double* q, CellState& s) const {
    if (spslf <= n && q != nullptr) {
      const double old = q[spslf];
      const double next = q[spslf + 1];
      q[spslf] = d_;
      q[spslf + 1] = d_ + (next - old);
      for (int32_t m = 1; m < spslf; ++m) {
        if (q[m] > d_ || q[m] < 0 || q[m] < q[m - 1]) q[m] = d_ - 1;
      }
    }
    s.leafFall = d_;
  }

  int32_t d_;
  int32_t levelCount_;
  double nodata_;
};

}  // namespace

void defaultini::UpdatePhenology(int32_t julianDay, int32_t layerCount) {
  if (landuseTable == nullptr || movingMeanStack == nullptr || temperatureAverageGrid == nullptr) return;
  const int32_t layers = std::min(layerCount, parameterLayerCount);
  const int32_t entryCount = landuseTable[0].code();
  for (int32_t i = 1; i <= entryCount; ++i) {
    landuse_table_entry& e = landuseTable[i];
    const landuse_phenology& p = e.GetPhenology();
    if ((e.GetMethod() == 4 && julianDay == p.DP2_t0_dorm) ||
        (e.GetMethod() == 6 && julianDay == p.DP4_t0_dorm))
      e.SetDynPending(0);
  }

  const PhenologyDay day(julianDay, phenologyLevelCount, nodata);
  double** zones = gridList[1].grid;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const int32_t firstCol = rowExtents != nullptr ? std::max(rowExtents[r].firstCol, 1) : 1;
    const int32_t lastCol = rowExtents != nullptr ? std::min(rowExtents[r].lastCol, ncols) : ncols;
    for (int32_t c = firstCol; c <= lastCol; ++c) {
      // Only the owner uses a cell's state; other processes' cells are left alone.
      if (zones[r][c] == nodata) continue;
      if (mpiRegions != nullptr && mpiRegions[r] != nullptr && mpiRegions[r][c] != rank) continue;
      for (int32_t n = 1; n <= layers; ++n) {
        const double position = landuseLayerGrids[n][r][c];
        if (!(position >= 1 && position < entryCount + 1)) continue;
        landuse_table_entry& e = landuseTable[static_cast<int32_t>(position)];
        const int32_t method = e.GetMethod();
        if (method < 3 || method > 6) continue;
        double* q = startTimeStacks.size() > static_cast<size_t>(n) && startTimeStacks[n] != nullptr
                        ? startTimeStacks[n][r][c]
                        : nullptr;
        if ((method == 5 || method == 6) && q == nullptr) continue;

        const landuse_phenology& p = e.GetPhenology();
        double stress = 1;
        if (p.StressFactorDynPhen > 0) {
          double g = 0;
          const double dry = e.HReduDry();
          // With HReduDry at 150 the stress term has no range and adds nothing.
          if (meanThetaGrid != nullptr && meanThetaGrid[r][c] >= dry && dry != 150)
            g = (meanThetaGrid[r][c] - dry) / (150 - dry);
          stress = 1 + p.StressFactorDynPhen * g;
        }
        CellState s{layerGrids[kForcingSum][n][r][c],
                    layerGrids[kPhenoStart][n][r][c],
                    layerGrids[kChillingSum][n][r][c],
                    layerGrids[kFStar][n][r][c],
                    q,
                    movingMeanStack[r][c][0],
                    leafFallGrid[r][c],
                    temperatureAverageGrid[r][c],
                    movingMeanGrid[r][c],
                    stress};
        const bool pending = e.GetDynPending() != 0;
        if (method == 3 || ((method == 4 || method == 6) && pending)) {
          day.Rule1(e, s);
        } else if (method == 4) {
          day.Rule2(e, s);
        } else if (method == 5) {
          day.Rule3(e, s);
        } else {
          day.Rule4(e, s);
        }
      }
    }
  });
}
