// Kernels of the abstractions of the routing network: the share of the flow above a threshold,
// the amounts of the operating rules by river discharge or by reservoir volume, and the
// withdrawal of the volume rules within the sub-steps of a reservoir's outflow. Plain numbers, no
// element, file or date.
#pragma once

#include <cstdint>

#include "routing/rule_table.h"

// Modes "intern" and "extern": the amount (mm per step) taken from available (mm) of which
// earlier abstractions of the step took alreadyTaken: the fraction of the flow above the
// threshold, leaving at least the threshold, at most maximum; nothing below the threshold.
double ThresholdAbstraction(double available, double alreadyTaken, double threshold, double fraction,
                            double maximum);

// The receiving channel of an internal abstraction: its flow (m3/s) limits the amount to its
// capacity ("TargetCap").
struct ReceivingChannel {
  bool present = false;
  double flow = 0;  // m3/s
};

// Rules by river discharge x (m3/s), in m3/s: above the index column the last row of column k,
// else the look-up; with a receiving channel at most the capacity left in it (never below 0).
double FlowRuleAmount(const RuleTable& table, const RuleColumnChoice& choice, double x,
                      const ReceivingChannel& receiving);

// One abstraction that draws on a reservoir by its volume (mode "intern_with_rule_from_reservoir"):
// what is fixed over the step, and the sum of the sub-steps' amounts (m3).
struct VolumeWithdrawal {
  const RuleTable* table = nullptr;
  RuleColumnChoice choice;
  bool active = false;  // the week day and the hour lie in the window of column k
  ReceivingChannel receiving;
  double sum = 0;  // m3 over the step
};

// Rules by reservoir volume x (m3), in m3/s: 0 outside the window; above the index column the last
// row of column k, else the look-up; with a receiving channel at most the capacity left in it.
double VolumeRuleAmount(const VolumeWithdrawal& withdrawal, double x);

// One sub-step of dT seconds of the rule branch: each withdrawal in turn takes its amount from V,
// evaluated at x (the volume or its running average), never leaving less than 0.9 x.
void WithdrawByVolumeRulesAtRule(VolumeWithdrawal* const* withdrawals, int32_t count, double x, double& V, double dT);
// One sub-step of the hydraulic branch: each withdrawal takes its amount at V, never more than V.
void WithdrawByVolumeRulesAtConnection(VolumeWithdrawal* const* withdrawals, int32_t count, double& V, double dT);
