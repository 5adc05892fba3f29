// Kernels of the irrigation: the amount of one cell by its rule, the reservoir share of a subbasin,
// the withdrawal of irrigation water from the rivers along the downstream chain, the supply ratio,
// the amount of a cell under a shortage and the concentration of the irrigated water. Plain
// functions over numbers and arrays by subbasin position, with no grid, section or process state:
// irrigationclass calls them from its passes, the unit tests directly.
#pragma once

#include <cstdint>

struct riverflow_table_entry;
struct zone_table_entry;

namespace irrigation_kernels {

// What a cell's table entry says about its irrigation.
struct Rule {
  int32_t method = 0;      // 1, 2 schedules; 3 demand below SBLOW; 4 demand by ETR/ETP; below 1 none
  int32_t origin = 0;      // 1 groundwater, 2 surface water
  double minEtrEtp = 0;    // method 4 starts while ETR/ETP lies below this value
  int32_t eventCount = 0;  // schedule events 1..eventCount
  const int64_t* month = nullptr;
  const int64_t* day = nullptr;
  const double* amount = nullptr;  // mm per day
};

// The cell's grids that the rules read.
struct CellSoil {
  double previous = 0;    // the cell's amount of the previous step (mm per step)
  double sb1 = 0;         // root-zone soil moisture
  double sbLow = 0;       // moisture below which method 3 starts
  double sbHigh = 0;      // moisture up to which the soil is refilled
  double etrEtp = 0;      // ratio of real to potential evapotranspiration
  double rootDepth = 0;   // m
  double maxPumping = 0;  // largest groundwater amount of the cell (mm per step)
  double precipitation = 0;  // the step's water falling on the cell before its irrigation (mm)
  double snow = 0;           // the snow lying on the cell (mm water equivalent)
};

// Amount of one step (mm) by the rule, before the limit of its origin. interval: minutes of a step.
// The demand rules (methods 3 and 4) water neither a snow-covered cell nor one that the step's
// precipitation wets: such a step gives 0 and ends an irrigation under way (the soil's deficit is
// taken afresh in the next dry step).
double RuleAmount(const Rule& rule, const CellSoil& cell, double interval, int64_t month, int64_t day);
// The amount that the origin lets through: groundwater at most the cell's largest pumping.
double OriginAmount(const Rule& rule, const CellSoil& cell, double amount);

// Mean demand of a subbasin (mm): value sum over weighted count, 0 without a positive count.
double MeanDemand(const zone_table_entry& entry);
// The part of the demand that reservoirs give: min(supply, demand) when they supply anything.
double ReservoirShare(double reservoirSupply, double demand);

// Step of the river withdrawal over subbasin positions 1..n.
struct Subbasins {
  int32_t n = 0;
  const int32_t* downstream = nullptr;   // [1..n]: next position downstream, below 1 none
  const double* relativeArea = nullptr;  // [1..n]
  double totalArea = 0;                  // km2
  double interval = 0;                   // minutes
};
// Discharge (m3/s) of W mm over a subbasin of relative area a_v: W * A0 * a_v / (T * 0.06).
double WithdrawnDischarge(const Subbasins& s, double water, double relativeArea);
// Lowers a routed subbasin's discharge by q and sets its water column for the step; a negative
// result empties both. Nothing for a subbasin without a routing element.
void LowerRiverflow(riverflow_table_entry& entry, double q, double interval);
// For k = 1..n with v = downstream[k] >= 1: withdraws W = max(0, min(riverSupply[v], demand[v] -
// share[v])) for v, and lowers the river supply and discharge of every subbasin below v. riverflow
// may be null. A walk longer than n hops (a network in a circle) stops; circle receives the first
// k whose walk stopped so, else 0.
void WithdrawFromRivers(const Subbasins& s, const double* demand, const double* share, double* riverSupply,
                        riverflow_table_entry* riverflow, int32_t& circle);
// Supply ratio of a subbasin: min(1, supply / (demand - share)) while there is a demand left and a
// positive value sum, else 1. shortage is set when the ratio is below 1 or the demand exceeds the
// reservoirs' supply.
double SupplyRatio(double valueSum, double demand, double share, double reservoirSupply, double riverSupply,
                   bool& shortage);
// A cell's amount under a shortage: S * A * (1 - F/H) + F/H * A * min(1, G/F), F the reservoirs'
// supply, S the supply ratio, G the reservoir share, H = F + S.
double ShortageAmount(double amount, double reservoirSupply, double ratio, double share);
// Concentration of the irrigation water from surface water: fromReservoirs (mm) at the reservoirs'
// concentration mixed with fromRiver (mm) at the river's; the river's when the reservoirs give none.
double SurfaceWaterConcentration(double fromReservoirs, double reservoirConcentration, double fromRiver,
                                 double riverConcentration);
// Concentration of the water reaching the cell: precipitation P at cin mixed with irrigation A at
// cirr; without irrigation cin, also while it does not rain (the concentration of no water is the
// input's: the interception reads it for every water that reaches the leaves).
double MixedConcentration(double precipitation, double cin, double amount, double cirr);
// The flux concentration of a cell: nodata in a cell outside the zones, the present value in a cell
// of zone 0 and below or whose origin gives no concentration (knownOrigin false while irrigated),
// else MixedConcentration.
double CellConcentration(double zone, double nodata, double present, bool knownOrigin, double precipitation,
                         double cin, double amount, double cirr);

}  // namespace irrigation_kernels
