// Kernels of a reservoir's outflow: rule branch, hydraulic connection and the running average.
#include "routing/reservoir_outflow_kernels.h"

#include <algorithm>
#include <cmath>

#include "routing/lake_table.h"

// Works out a reservoir's flow over one step from plain inputs. ReservoirSubsteps turns a step
// into a whole count, dropping the remainder: 60 minutes give 4 at dT = 900 and 3 at dT = 1000.
// RuleOutflow and HydraulicOutflow walk m such sub-steps on local copies of the volume, find a
// flow for each and hand the volume to the withdrawals last. UpdateRunningAverage changes the
// caller's list, and its mean can serve RuleOutflow as input.average.
int32_t ReservoirSubsteps(double timeStepMinutes, double dT) {
  if (!(dT > 0)) return 0;
  return static_cast<int32_t>(60 * timeStepMinutes / dT);
}

double RuleOutflow(const RuleTable& table, double dT, int32_t m, const RuleOutflowInput& input,
                   VolumeWithdrawal* const* withdrawals, int32_t withdrawalCount) {
  if (m <= 0) return 0;
  const int32_t N = table.rows;
  const RuleColumnChoice& choice = input.choice;
  const double cap = table.targetCap[static_cast<size_t>(choice.k)];
  double V = input.volume;
  double result = 0;
  for (int32_t i = 1; i <= m; ++i) {
    if (input.countVolume) V += input.inflow * dT;
    // The average is fixed over the step, so with useAverage the look-up sees the same x in every
    // sub-step while V may move.
    const double x = input.useAverage ? input.average : V;
    double Q = 0;
    if (table.indexIsFlow) {
      Q = LookUpFlow(table, choice, x);
    } else if (V <= table.index[N]) {
      Q = LookUpIndex(table, choice, x);
    } else if (input.lakeLevels != nullptr) {
      // Above the table a lake extends the last segment of the columns in force.
      const auto extended = [&](int32_t c) {
        const double slope = N >= 2 ? table.slope[static_cast<size_t>(c)][static_cast<size_t>(N - 1)] : 0;
        return table.rule[static_cast<size_t>(c)][static_cast<size_t>(N)] + slope * (V - table.index[static_cast<size_t>(N)]);
      };
      // Column 1 has no column before it and stands alone; later ones are blended: w = 0.25 with 8
      // and 4 gives 0.25 * 8 + 0.75 * 4 = 5.
      Q = choice.k <= 1 ? extended(1) : choice.w * extended(choice.k) + (1 - choice.w) * extended(choice.k - 1);
      if (InterpolateLakeTable(*input.lakeVolumes, *input.lakeLevels, V) > input.lakeThreshold)
        Q = std::max(input.inflow, Q);
    } else {
      // Above the table a point reservoir passes its inflow on.
      Q = input.inflow;
    }
    if (!input.active) Q = 0;
    if (cap > 0) Q = std::min(Q, cap);
    if (input.countVolume) {
      V -= Q * dT;
      // A negative V is water that was not there, so Q is cut by it: 100 m3 with Q = 1 and dT =
      // 200 gives V = -100 and Q = 0.5.
      if (V < 0) Q += V / dT;
    }
    result += std::max(0.0, Q) / m;
    WithdrawByVolumeRulesAtRule(withdrawals, withdrawalCount, input.useAverage ? input.average : V, V, dT);
  }
  return result;
}

double HydraulicOutflow(const HydraulicConnectionParams& channel, double dT, int32_t m,
                        const HydraulicOutflowInput& input, VolumeWithdrawal* const* withdrawals,
                        int32_t withdrawalCount) {
  if (m <= 0) return 0;
  const double B = channel.width;
  const double b = channel.bottom;
  const double L = channel.length;
  const double kS = channel.roughness;
  const double A = input.area;
  const double target = input.targetLevel;
  double W = input.level;
  double V = input.volume;
  double result = 0;
  for (int32_t i = 1; i <= m; ++i) {
    const double Vin = input.inflow * dT;
    if (A > 0) W += Vin / A;
    double S = 0;
    double h = 0;
    if (W <= b) {
      if (target > b) {
        S = (b - target) / L;
        h = target - b;
      }
    } else if (target <= b) {
      S = (W - b) / L;
      h = W - b;
    } else {
      S = (W - target) / L;
      // The higher side sets the flow depth above the bottom; S stays signed, so Q can be turned
      // negative after the root of its absolute value.
      h = S > 0 ? W - b : target - b;
    }
    double Q = 0;
    if (h > 0 && S != 0) {
      const double R = B * h / (B + 2 * h);
      Q = kS * B * h * std::pow(R, 2.0 / 3.0) * std::sqrt(std::fabs(S));
      if (S < 0) Q = -Q;
    }
    if (A > 0) {
      W -= Q * dT / A;
      // The channel does not draw the lake below its bottom.
      if (W < b && input.level > b) {
        // Q loses what the level cut gives back: 0.1 m over 1000 m2 at dT = 100 is 1 m3/s. This
        // comes before V is updated, so level and volume use the same flow.
        Q -= (b - W) * A / dT;
        W = b;
      }
    }
    V = V + Vin - Q * dT;
    if (V < 0) Q += V / dT;
    result += Q / m;
    WithdrawByVolumeRulesAtConnection(withdrawals, withdrawalCount, V, dT);
  }
  return result;
}

double UpdateRunningAverage(std::vector<double>& recentVolumes, double volume, int32_t useRunningAvg,
                            double timeStepMinutes) {
  recentVolumes.push_back(volume);
  // The cast cuts fractions: 12 hours in steps of 1440 minutes is 0.5, so the lower limit of 1
  // keeps the newest volume.
  const int64_t window = std::max<int64_t>(1, static_cast<int64_t>(useRunningAvg * 60 / timeStepMinutes));
  const int64_t excess = static_cast<int64_t>(recentVolumes.size()) - window;
  if (excess > 0) recentVolumes.erase(recentVolumes.begin(), recentVolumes.begin() + excess);
  if (recentVolumes.size() <= 1) return volume;
  double sum = 0;
  for (double v : recentVolumes) sum += v;
  return sum / static_cast<double>(recentVolumes.size());
}
