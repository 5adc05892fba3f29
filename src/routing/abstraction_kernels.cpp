// Kernels of the abstractions: threshold share, rule amounts and the volume rules' withdrawals.
#include "routing/abstraction_kernels.h"

#include <algorithm>

// Computes how much water abstractions take, either as a share above a threshold or from rule
// tables. Reservoir rules pass through the same look-up and receiver cap as river rules, after an
// activity check. The two withdrawal loops turn those rates into volumes, lower the caller's V and
// add to each withdrawal's running sum, so array order matters.
double ThresholdAbstraction(double available, double alreadyTaken, double threshold, double fraction,
                            double maximum) {
  const double left = available - alreadyTaken;
  if (left < threshold) return std::min(maximum, 0.0);
  double a = (available - threshold) * fraction;
  // With available 10, alreadyTaken 4, threshold 5 and fraction 0.5, the share 2.5 would leave
  // 3.5, so a becomes 1.
  if (left - a < threshold) a = left - threshold;
  return std::min(maximum, std::max(0.0, a));
}

namespace {

double CappedByReceiver(const RuleTable& table, int32_t k, double amount, const ReceivingChannel& receiving) {
  if (!receiving.present) return amount;
  const double cap = table.targetCap[static_cast<size_t>(k)];
  // Cap 10 with flow 8 reduces an amount of 5 to 2; a flow of 12 gives 0.
  if (cap < amount + receiving.flow) return std::max(0.0, cap - receiving.flow);
  return amount;
}

}  // namespace

double FlowRuleAmount(const RuleTable& table, const RuleColumnChoice& choice, double x,
                      const ReceivingChannel& receiving) {
  double amount = 0;
  if (table.indexIsFlow) {
    amount = LookUpFlow(table, choice, x);
  } else if (x > table.index[static_cast<size_t>(table.rows)]) {
    // Rows count from 1, so table.rows is itself the last valid position.
    amount = table.rule[static_cast<size_t>(choice.k)][static_cast<size_t>(table.rows)];
  } else {
    amount = LookUpIndex(table, choice, x);
  }
  return CappedByReceiver(table, choice.k, amount, receiving);
}

double VolumeRuleAmount(const VolumeWithdrawal& withdrawal, double x) {
  if (!withdrawal.active || withdrawal.table == nullptr) return 0;
  // The volume rules share the flow rules' look-ups and the receiver's capacity.
  return FlowRuleAmount(*withdrawal.table, withdrawal.choice, x, withdrawal.receiving);
}

void WithdrawByVolumeRulesAtRule(VolumeWithdrawal* const* withdrawals, int32_t count, double x, double& V, double dT) {
  for (int32_t i = 0; i < count; ++i) {
    VolumeWithdrawal& w = *withdrawals[i];
    // x stays fixed for all withdrawals, even as V falls.
    double a = VolumeRuleAmount(w, x) * dT;
    V -= a;
    if (V < 0.9 * x) a -= 0.9 * x - V;
    w.sum = std::max(0.0, w.sum) + a;
  }
}

void WithdrawByVolumeRulesAtConnection(VolumeWithdrawal* const* withdrawals, int32_t count, double& V, double dT) {
  for (int32_t i = 0; i < count; ++i) {
    VolumeWithdrawal& w = *withdrawals[i];
    // Here the rate follows V as already lowered by earlier withdrawals.
    double a = VolumeRuleAmount(w, V) * dT;
    V -= a;
    if (V < 0) a += V;
    w.sum = std::max(0.0, w.sum) + a;
  }
}
