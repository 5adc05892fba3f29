// Kernels of a reservoir's outflow over one routing step, computed in equal sub-steps: the release
// by operating rules (the table of the columns in force, the time window, the capacity) and the
// flow through a hydraulic connection to another lake by the Manning-Strickler formula; and the
// running average of the volume that the rules may use. Plain numbers, no element or file.
#pragma once

#include <cstdint>
#include <vector>

#include "routing/abstraction_kernels.h"
#include "routing/rule_table.h"

// Sub-steps of dT seconds in a routing step of timeStep minutes (cut to a whole number; 0 when
// dT is longer than the step).
int32_t ReservoirSubsteps(double timeStepMinutes, double dT);

// What the rule branch starts from.
struct RuleOutflowInput {
  double volume = 0;        // m3 at the start of the step
  double inflow = 0;        // m3/s
  double average = 0;       // running average of the volume, m3
  bool useAverage = false;  // the look-up takes the average (a window above one hour)
  bool active = true;       // the rule applies at this hour (week days, hour window)
  bool countVolume = true;  // the sub-steps change the volume (not in the spin-up)
  RuleColumnChoice choice;
  // A lake: its level-volume table (levels, volumes) and the level above which it passes at least
  // its inflow when its volume lies above the rule table; none for a point reservoir.
  const std::vector<double>* lakeLevels = nullptr;
  const std::vector<double>* lakeVolumes = nullptr;
  double lakeThreshold = 0;
};

// Mean outflow (m3/s) of m sub-steps of dT seconds by the rules of table: the look-up of the
// volume (or average), above the last row the inflow (a lake: the last segment extended, and at
// least the inflow once its level is above the threshold), 0 outside the window, at most the
// capacity of the column when that is above 0, never more than the volume holds. The withdrawals
// by volume rules take their amounts after each sub-step's outflow, adding them to their sums.
double RuleOutflow(const RuleTable& table, double dT, int32_t m, const RuleOutflowInput& input,
                   VolumeWithdrawal* const* withdrawals = nullptr, int32_t withdrawalCount = 0);

// What the hydraulic branch starts from.
struct HydraulicOutflowInput {
  double level = 0;        // own water level, m a.s.l.
  double targetLevel = 0;  // level of the connected reservoir, fixed over the step
  double area = 0;         // own area, m2 (0: the level does not move)
  double volume = 0;       // m3
  double inflow = 0;       // m3/s
};

// Mean flow (m3/s) through the channel over m sub-steps of dT seconds: positive out of this
// reservoir, negative into it; 0 while both levels are at or below the channel bottom.
double HydraulicOutflow(const HydraulicConnectionParams& channel, double dT, int32_t m,
                        const HydraulicOutflowInput& input, VolumeWithdrawal* const* withdrawals = nullptr,
                        int32_t withdrawalCount = 0);

// Appends volume to the recent volumes, keeps at most the window (useRunningAvg hours in steps of
// timeStepMinutes, at least 1) and returns their mean, or volume while the list holds one value.
double UpdateRunningAverage(std::vector<double>& recentVolumes, double volume, int32_t useRunningAvg,
                            double timeStepMinutes);
