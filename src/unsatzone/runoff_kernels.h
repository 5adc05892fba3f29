// Plain rules of the runoff concentration that know nothing of grids, sections or processes: the
// flow-time zone of a cell, the zone step, a cell's runoff added into its zone, the single linear
// storage with the mixing of its tracer concentrations, the tracer decay per sub-step and the line
// of the flow-time distribution.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "framework/model_types.h"

namespace runoff_kernels {

// The zone of a flow time of `seconds` at a step of intervalMinutes: ceil(t / 60 / dt), at least 1,
// so that a cell at the outlet (0 s) delivers in the current step. A negative time (or nodata) is
// zone 1 too and sets `negative`; the zone builder refuses such times before it converts.
int32_t FlowTimeZone(double seconds, double intervalMinutes, bool& negative);

// The most flow-time zones a cell may give: every zone is kept per subbasin, tracer and kind of
// runoff, so a time far beyond any travel time through a basin (a slip of a digit) would take the
// machine's memory.
inline constexpr int32_t kMostFlowTimeZones = 100000;

// The zone step before the sub-steps: n, sx and RelCellSum of zone k move into zone k - 1 for
// k = 2..m, zone m is cleared (zone 1 when m = 1); zonenwert and rel stay, zone 0 is untouched.
void ShiftZones(flow_time_zone_entry* zones, int32_t m);

// One cell's share of a sub-step in its zone: runoff r (mm in the sub-step), weight w (the cell's
// "RelCellArea", 1 without it), glacier fraction g (limited to 0..1) and S sub-steps per step.
// sx / RelCellSum of a zone that all cells of a subbasin fed over a step is their weighted mean runoff
// of the step. A cell with g = 1 adds nothing. Inline: the soil statistics add two a cell.
inline void AddCellRunoff(flow_time_zone_entry& zone, double r, double w, double g, int32_t subSteps) {
  g = std::clamp(g, 0.0, 1.0);
  if (g >= 1) return;
  zone.n += 1 - g;
  zone.sx += r * w * (1 - g) * subSteps;
  zone.RelCellSum += (1 - g) * w;
}

// sx / RelCellSum, 0 for a zone without weight.
double ZoneRunoff(const flow_time_zone_entry& zone);

// The single linear storage of a subbasin over one step of dt minutes with the recession constant k
// (minutes): the outflow q becomes inflow * (1 - h) + h * q with h = exp(-dt / k), the exact
// solution of a linear reservoir whose inflow is constant over the step. bypass (surface routing
// active) gives h = 0: the outflow is the inflow.
struct LinearStorage {
  double h = 0;  // exp(-dt / k)
  double b = 1;  // 1 - h
};
LinearStorage StorageOf(double dtMinutes, double kMinutes, bool bypass);
// New outflow of the storage.
double StorageOutflow(const LinearStorage& storage, double inflow, double oldOutflow);
// Concentration of the new outflow `newOutflow`: the old content at concentration oldConcentration
// mixed by flow with the inflow at inflowConcentration; 0 without outflow.
double StorageConcentration(const LinearStorage& storage, double inflow, double inflowConcentration,
                            double oldOutflow, double oldConcentration, double newOutflow);
// Water that the storage releases in all later steps without inflow: q h / (1 - h).
double StorageContent(const LinearStorage& storage, double outflow);

// The runoff that waits in the flow-time zones 2..m of a subbasin after zone 1 has left, in the units
// of zone 1's runoff (ZoneRunoff): their sums over zone 1's cell weights, which hold the subbasin's
// whole area once the zones have shifted m times.
double ZonesContent(const flow_time_zone_entry* zones, int32_t m);
// Concentration of a subbasin's total runoff: the direct runoff, interflow and baseflow (depths qd,
// qi, qb at concentrations cd, ci, cb) with the glacier runoff `glacier` at concentration cg; 0
// without runoff.
double TotalRunoffConcentration(double qd, double cd, double qi, double ci, double qb, double cb, double glacier,
                                double cg);

// Decay factor of a radioactive tracer per sub-step: exp(-(dt / S / 60 / 24) / (1.442695041111 *
// half-life in days)); a half-life of 0 or below decays at once (0).
double DecayFactorPerSubStep(double dtMinutes, int32_t subSteps, double halfTimeDays);

// "TG\t%4d\t(%3d\tZonen):" and "\t%5.3f" per share, without the line end.
std::string FlowTimeDistributionLine(int32_t code, int32_t zones, const double* shares);

}  // namespace runoff_kernels
