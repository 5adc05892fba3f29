// Kernels of the irrigation: rules, reservoir share, river withdrawal, shortage and tracer mixing.
#include "landsurface/irrigation_kernels.h"

#include <algorithm>

#include "common/riverflow_table_entry.h"

namespace irrigation_kernels {

namespace {

// Methods 3 and 4 while they call for water: the deficit to SBHIGH over the root depth, once; an
// amount once started stays. A soil already at or above SBHIGH (method 4 asks the ratio of real to
// potential evapotranspiration, not the soil) has no deficit: no water is taken from the cell.
double DemandWhileDry(const CellSoil& cell, double interval) {
  if (cell.previous != 0) return cell.previous;
  return std::max(0.0, (cell.sbHigh - cell.sb1) * cell.rootDepth * 1000 * interval / 1440);
}

// Methods 3 and 4 once they no longer call for water: daily steps stop at once, shorter ones when
// the soil has reached SBHIGH.
double DemandWhileWet(const CellSoil& cell, double interval) {
  if (interval >= 1440 || !(cell.sb1 < cell.sbHigh)) return 0;
  return cell.previous;
}

}  // namespace

double RuleAmount(const Rule& rule, const CellSoil& cell, double interval, int64_t month, int64_t day) {
  if ((rule.method == 3 || rule.method == 4) && (cell.snow > 0 || cell.precipitation > 0)) return 0;
  switch (rule.method) {
    case 4:
      return rule.minEtrEtp > cell.etrEtp ? DemandWhileDry(cell, interval) : DemandWhileWet(cell, interval);
    case 3:
      return cell.sb1 < cell.sbLow ? DemandWhileDry(cell, interval) : DemandWhileWet(cell, interval);
    case 1:
    case 2:
      for (int32_t e = 1; e <= rule.eventCount; ++e) {
        if (rule.month[e] == month && rule.day[e] == day) return rule.amount[e] * interval / 1440;
      }
      return 0;
    default:
      return 0;
  }
}

double OriginAmount(const Rule& rule, const CellSoil& cell, double amount) {
  return rule.origin == 1 ? std::min(amount, cell.maxPumping) : amount;
}

double MeanDemand(const zone_table_entry& entry) {
  return entry.weightedCount != 0 ? entry.valueSum / entry.weightedCount : 0;
}

double ReservoirShare(double reservoirSupply, double demand) {
  return reservoirSupply > 0 ? std::min(reservoirSupply, demand) : 0;
}

double WithdrawnDischarge(const Subbasins& s, double water, double relativeArea) {
  return water * s.totalArea * relativeArea / (s.interval * 0.06);
}

void LowerRiverflow(riverflow_table_entry& entry, double q, double interval) {
  if (entry.routingIndex == 0) return;
  entry.flowm3s -= q;
  // A subbasin without an area keeps no water column (no division by zero).
  entry.flow_mm[0] = entry.area > 0 ? entry.flowm3s / entry.area * interval * 0.06 : 0;
  if (entry.flowm3s < 0 || entry.flow_mm[0] < 0) {
    entry.flowm3s = 0;
    entry.flow_mm[0] = 0;
  }
}

void WithdrawFromRivers(const Subbasins& s, const double* demand, const double* share, double* riverSupply,
                        riverflow_table_entry* riverflow, int32_t& circle) {
  circle = 0;
  for (int32_t k = 1; k <= s.n; ++k) {
    const int32_t v = s.downstream[k];
    if (v < 1 || v > s.n) continue;
    const double water = std::max(0.0, std::min(riverSupply[v], demand[v] - share[v]));
    const double av = s.relativeArea[v];
    const double q = WithdrawnDischarge(s, water, av);
    if (riverflow != nullptr) LowerRiverflow(riverflow[v], q, s.interval);
    int32_t hops = 0;
    for (int32_t h = s.downstream[v]; h >= 1 && h <= s.n; h = s.downstream[h]) {
      if (++hops > s.n) {
        if (circle == 0) circle = k;
        break;
      }
      const double ah = s.relativeArea[h];
      // A subbasin without area has no share to lose.
      if (ah > 0) riverSupply[h] = std::max(0.0, riverSupply[h] - water * av / ah);
      if (riverflow != nullptr) LowerRiverflow(riverflow[h], q, s.interval);
    }
  }
}

double SupplyRatio(double valueSum, double demand, double share, double reservoirSupply, double riverSupply,
                   bool& shortage) {
  double ratio = 1;
  if (valueSum > 0 && demand - share > 1e-8) {
    ratio = std::min(1.0, riverSupply / (demand - share));
    if (ratio < 1) shortage = true;
  }
  if (demand > reservoirSupply) shortage = true;
  return ratio;
}

double ShortageAmount(double amount, double reservoirSupply, double ratio, double share) {
  const double h = reservoirSupply + ratio;
  const double reservoirPart = h > 0 ? reservoirSupply / h : 0;
  const double riverPart = h > 0 ? 1 - reservoirPart : 1;
  const double reservoirCover = reservoirSupply > 0 ? std::min(1.0, share / reservoirSupply) : 0;
  return ratio * amount * riverPart + reservoirPart * amount * reservoirCover;
}

double MixedConcentration(double precipitation, double cin, double amount, double cirr) {
  if (amount > 0) {
    const double total = precipitation + amount;
    return total == 0 ? 0 : (precipitation * cin + amount * cirr) / total;
  }
  return cin;
}

double SurfaceWaterConcentration(double fromReservoirs, double reservoirConcentration, double fromRiver,
                                 double riverConcentration) {
  if (!(fromReservoirs > 0)) return riverConcentration;
  const double river = std::max(0.0, fromRiver);
  return (fromReservoirs * reservoirConcentration + river * riverConcentration) / (fromReservoirs + river);
}

double CellConcentration(double zone, double nodata, double present, bool knownOrigin, double precipitation,
                         double cin, double amount, double cirr) {
  if (zone == nodata) return nodata;
  if (!(zone > 0)) return present;
  if (amount > 0 && !knownOrigin) return present;
  return MixedConcentration(precipitation, cin, amount, cirr);
}

}  // namespace irrigation_kernels
