/*
 * Turns cell runoff into delayed subbasin runoff and carries tracer concentrations along.
 * FlowTimeZone assigns a cell to a zone, ShiftZones moves the waiting sums one zone closer to the
 * outlet, and ZoneRunoff reads a zone as a weighted mean. StorageOf supplies the coefficients that
 * the other storage functions share, and StorageConcentration needs the outflow that
 * StorageOutflow computed with them. State lives with the caller.
 */
#include "unsatzone/runoff_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace runoff_kernels {

int32_t FlowTimeZone(double seconds, double intervalMinutes, bool& negative) {
  // Negated so that NaN counts as negative too.
  negative = !(seconds >= 0);
  if (negative || !(intervalMinutes > 0)) return 1;
  // At a 60-minute step, 3600 s gives zone 1 and 3601 s gives zone 2.
  const double steps = std::ceil(seconds / 60 / intervalMinutes);
  // Capped before the cast, because converting a double beyond the int32_t range is undefined.
  if (!(steps < 2147483647.0)) return 2147483647;
  return std::max(1, static_cast<int32_t>(steps));
}

void ShiftZones(flow_time_zone_entry* zones, int32_t m) {
  if (m < 1) return;
  // Ascending order reads each zone before it is overwritten.
  for (int32_t k = 2; k <= m; ++k) {
    zones[k - 1].n = zones[k].n;
    zones[k - 1].sx = zones[k].sx;
    zones[k - 1].RelCellSum = zones[k].RelCellSum;
  }
  zones[m].n = 0;
  zones[m].sx = 0;
  zones[m].RelCellSum = 0;
}

double ZoneRunoff(const flow_time_zone_entry& zone) {
  return zone.RelCellSum > 0 ? zone.sx / zone.RelCellSum : 0;
}

LinearStorage StorageOf(double dtMinutes, double kMinutes, bool bypass) {
  if (bypass || !(kMinutes > 0)) return LinearStorage{0, 1};
  const double h = std::exp(-dtMinutes / kMinutes);
  return LinearStorage{h, 1 - h};
}

double StorageOutflow(const LinearStorage& storage, double inflow, double oldOutflow) {
  return inflow * storage.b + storage.h * oldOutflow;
}

double StorageConcentration(const LinearStorage& storage, double inflow, double inflowConcentration,
                            double oldOutflow, double oldConcentration, double newOutflow) {
  if (!(newOutflow > 0)) return 0;
  return (storage.h * oldOutflow * oldConcentration + inflow * inflowConcentration * storage.b) / newOutflow;
}

double StorageContent(const LinearStorage& storage, double outflow) {
  // Later outflows without inflow form the series q(h + h² + ...): q = 4 and h = 0.5 leave 4. When
  // h rounds to 1, b is 0 and the division is skipped.
  return storage.b > 0 ? outflow * storage.h / storage.b : 0;
}

double ZonesContent(const flow_time_zone_entry* zones, int32_t m) {
  if (!(zones[1].RelCellSum > 0)) return 0;
  double sum = 0;
  for (int32_t f = 2; f <= m; ++f) sum += zones[f].sx;
  return sum / zones[1].RelCellSum;
}

double DecayFactorPerSubStep(double dtMinutes, int32_t subSteps, double halfTimeDays) {
  if (!(halfTimeDays > 0)) return 0;
  // A sub-step count below 1 is treated as 1, which keeps the divisor positive.
  const double days = dtMinutes / std::max(subSteps, 1) / 60 / 24;
  return std::exp(-days / (1.442695041111 * halfTimeDays));
}

std::string FlowTimeDistributionLine(int32_t code, int32_t zones, const double* shares) {
  char text[64];
  std::snprintf(text, sizeof text, "TG\t%4d\t(%3d\tZonen):", code, zones);
  std::string line = text;
  for (int32_t k = 1; k <= zones; ++k) {
    std::snprintf(text, sizeof text, "\t%5.3f", shares[k]);
    line += text;
  }
  return line;
}

double TotalRunoffConcentration(double qd, double cd, double qi, double ci, double qb, double cb, double glacier,
                                double cg) {
  const double soil = qb + qi + qd;
  // Glacier runoff enters water and load under the same condition, so a value of 0 or below
  // changes neither.
  const double water = glacier > 0 ? soil + glacier : soil;
  const double load = qb * cb + qi * ci + qd * cd + (glacier > 0 ? glacier * cg : 0);
  return water > 0 ? load / water : 0;
}

}  // namespace runoff_kernels
