// Cell kernels of the rain interception: plain functions over the vegetation layers of one cell and
// one step, with no grid, section or process state. interzeptionsmodellklasse calls them in its row
// loop; the unit tests and the benchmark call them directly.
#pragma once

#include <cstdint>

namespace interception_kernels {

// What limits the evaporation from the storage: the ones digit of the method.
enum class EvaporationRule {
  potentialTranspiration,  // methods 1, 11, 21, 31
  interceptionPotential,   // methods 2, 12, 22, 32
};

// The rule of a method (1, 2, 11, 12, 21, 22, 31, 32).
EvaporationRule RuleOfMethod(int32_t method);

// Storage capacity in mm: intercepCap (mm per unit of leaf area index, from the land-use table)
// times the leaf area index; a negative intercepCap (not given) takes the section's thickness.
// Inline: the row loop calls it for every layer of every cell.
inline double LayerCapacity(double intercepCap, double thickness, double leafAreaIndex) {
  return (intercepCap < 0 ? thickness : intercepCap) * leafAreaIndex;
}

// One vegetation layer of one cell. present, vcf, capacity and potentialInterception are read;
// storage and potentialTranspiration are changed; evaporation and throughfall are written.
struct LayerCell {
  bool present = true;  // the layer has a land use in this cell
  double vcf = 0;       // vegetation coverage degree, 0..1
  double capacity = 0;  // mm
  double potentialInterception = 0;
  double storage = 0;  // mm
  double potentialTranspiration = 0;
  double evaporation = 0;  // mm in the step
  double throughfall = 0;  // mm in the step
};

// Fills the storage with the input water w: (1 - vcf) w falls through, vcf w enters the storage,
// and what exceeds the capacity spills into the throughfall (also without water arriving). Returns
// the spilled amount.
double FillStorage(LayerCell& layer, double w);

// Evaporates from the storage by the rule, sets the layer's evaporation and lowers its potential
// transpiration. Returns the amount by which the potential transpiration fell.
double EvaporateStorage(EvaporationRule rule, LayerCell& layer);

// Totals of one cell: layer 0 of the grids.
struct ColumnResult {
  double evaporation = 0;
  double throughfall = 0;
  double storage = 0;
  double transpirationReduction = 0;  // taken off layer 0's potential transpiration
};

// Several layers (n > 1): layers[1..n] from top to bottom receive the input water p one after the
// other. An absent layer writes zeros and passes the water it would have received on to the next
// layer; the cell's throughfall is the water that leaves the lowest present layer (p when none is
// present).
ColumnResult InterceptLayers(EvaporationRule rule, double p, LayerCell* layers, int32_t n);

// One layer (n = 1): fills with p, then evaporates; layer 0 equals the layer afterwards. Tracers
// are mixed between the two steps by the caller (MixTracers).
ColumnResult InterceptOneLayer(EvaporationRule rule, double p, LayerCell& layer);

// One tracer in the storage of a single-layer cell: the storage holds a concentration (evaporating
// tracer) or a load (any other), the entering water the concentration input, and the throughfall
// leaves with output.
struct TracerCell {
  bool evaporating = false;
  bool radioactive = false;
  double decayFactor = 1;       // per step, radioactive tracers only
  double maxConcentration = 0;  // of a load leaving with the spill; 0 or below: no limit
  double input = 0;             // concentration of the input water
  double storage = 0;           // concentration or load in the storage
  double output = 0;            // concentration of the throughfall
};

// Mixes the tracers[0..count-1] of a one-layer cell while its storage is filled with p: decays,
// mixes the input into the storage and the throughfall, moves the part of the spill and fills the
// layer (FillStorage). Returns the spilled amount.
double FillWithTracers(LayerCell& layer, double p, TracerCell* tracers, int32_t count);

// Several layers (n > 1) with the tracers[0..count-1] of the cell (storage: the concentration of
// an evaporating tracer in every layer, or the load of the whole cell): each present layer takes
// its share of the load (by its storage; without water by its capacity), is filled and mixed as
// a one-layer cell is (FillWithTracers) with the water and concentrations that leave the layer
// above, then evaporates; an evaporating tracer leaves with its water, a load stays. Afterwards
// tracers[i].storage holds the cell's concentration or load and tracers[i].output the
// throughfall's concentration. layerTracers[0..count-1] is working space.
ColumnResult InterceptLayersWithTracers(EvaporationRule rule, double p, LayerCell* layers, int32_t n,
                                        TracerCell* tracers, TracerCell* layerTracers, int32_t count);

// Concentration of the throughfall of a cell with a glacier share: ownWater (the throughfall of the
// cell's part without glacier) at concentration own, and glacierWater (the input water on the
// glacier part, which passes without interception) at input; 0 without water.
double ShareConcentration(double own, double ownWater, double input, double glacierWater);

}  // namespace interception_kernels
