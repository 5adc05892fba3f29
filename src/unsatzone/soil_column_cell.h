// The water path of one soil cell in a sub-step: the sub-step is split into internal steps; each
// brings the water of the surface into the column (input water, runoff over a snow cover, the pond
// and the silting-up storage), lets the macropores, the roots of every land-use layer and the soil
// surface take and give water, runs the column's iteration with baseflow and table movement, parts
// the surface water into infiltration excess, pond and direct runoff, parts the lateral outflow into
// drains and interflow, and sums the flows of the sub-step. A plain kernel over one column: the
// caller gathers a cell's values into the structs below and scatters the results.
//
// With heat transfer the temperatures of the layers run their heat steps before the water of every
// internal step, and the water moves in the unfrozen part of each layer. With layered snow the
// cell's snow layers stand on the soil as further layers of the column: they take part in the heat
// steps and the water movement, are updated before and after every water movement (their released
// water fills the top soil layers and enters the column at its top in the next internal step), and
// their lateral outflow joins the pond or the direct runoff. With solutes every internal step brings
// the tracers of the input to the surface, carries them through the column after the water moved and
// gives the surface's share to the direct runoff.
#pragma once

#include <cstdint>
#include <vector>

#include "unsatzone/excess_ice.h"
#include "unsatzone/heat_column.h"
#include "unsatzone/root_water.h"
#include "unsatzone/snow_layer_column.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/soil_dump.h"
#include "unsatzone/solute_column.h"

namespace soil_column {

// Mm of solid snow above which part of the input water runs off over the snow cover.
inline constexpr double kSnowRunoffThreshold = 10.0;

// The roots of one land-use layer (index 1..L; element 0 unused).
struct LanduseRoots {
  bool present = false;        // the layer has a land use at the cell
  double rootDepth = 0;        // m
  double rootDist = 0;         // "RootDist"
  double hReduDry = 0;         // "HReduDry", m of suction where dry stress begins
  double limitReduWet = 0.95;  // "LimitReduWet"
  double tReduWet = 1.0;       // "TReduWet"
  double coverage = 0;         // vegetation coverage (clamped to 0..1 by the kernel)
};

// The heat transfer of the cell in the sub-step.
struct SoilCellHeat {
  const heat_column::ThermalSoil* soil = nullptr;  // null: no heat transfer
  heat_column::HeatConstants constants;
  int32_t method = 11;          // 10 or less explicit, 11 implicit, 12 and above with the water's heat
  double stepSeconds = 3600;    // the step of the module (s), the span of the trial change
  double shortest = 60;         // s, "dTModShortestStep"
  double longest = 1800;        // s, "dTModLongestStep"
  double airTemperature = 0;    // "temperature"
  double nFactor = 1;
  double lowerTemperature = 0;  // "T_Lower_Boundary_Condition"
  bool fluxBottom = false;      // the bottom is "HeatFlux_Lower_Boundary_Condition" (implicit schemes)
  double bottomFlux = 0;        // W/m2
  double macroporeTemperature = 0;  // of the water in the macropores
  bool frozenInGroundwater = false;  // compute the frozen thickness below the table
  // The snow model's surface over the snow layers (layered snow): "EnergyBalance" (W/m2, nodata
  // -9999) and "surftemp" (K), with the model's n-factors; off without the balance.
  bool energyBalanceOn = false;
  double energyBalance = 0;
  double surfaceKelvin = -9999;
  double nfFreezing = 1;
  double nfThawing = 1;
};

// The layered snow of the cell: the snow record's hydraulics are ColumnSettings::snow.
struct SoilCellSnow {
  const snow_layer_column::SnowLayerType* type = nullptr;  // null: no snow layers
  const heat_column::ThermalSoil* thermal = nullptr;       // the snow record's thermal values
  snow_layer_column::SnowLayerConstants constants;
};

// One tracer of the cell: its constants, the concentrations that reach the cell, its column values
// (the pond and the layers, changed in place) and the values of the last internal step.
struct SoilCellSolute {
  solute_column::SoluteTracer tracer;  // decay: set for the internal step from halfLifeDays
  double halfLifeDays = 0;             // 0 or below: no decay
  double input = 0;                    // concentration of the input water
  bool siltingUpRuns = false;          // the silting-up water has a concentration of its own (the
                                       // silting-up model's runoff, or the water left on the surface)
  double siltingUp = 0;                // its concentration
  double river = 0;                    // concentration of the river water infiltrating
  double* chi = nullptr;               // 0..n
  // With layered snow, a non-evaporating tracer's load held by the snow layers' pool (in and out):
  // their water and the water they released that has not reached the surface yet (the carried water
  // and level 0 of their liquid water). Water they gain takes its load from the surface or the soil;
  // water leaves the pool with its share when it reaches them. Null: the snow layers exchange no load.
  double* snowLoad = nullptr;
  // With groundwater: the load its top layer's flows brought the column in the sub-step
  // (concentration x mm over the column), and the concentration of the saturated layers (the top
  // layer's; in and out).
  double groundwaterLoad = 0;
  double groundwater = 0;
  // Out: the direct runoff, interflow, baseflow and exfiltration values of the sub-step
  // (concentrations of an evaporating tracer, weighted by the water of each internal step; masses
  // of a non-evaporating one, summed over them), and the first layer whose value is not finite
  // (0 for none).
  double direct = 0, interflow = 0, baseflow = 0, exfiltration = 0;
  // The load the layers handed to the baseflow of the runoff in the sub-step (concentration x mm,
  // summed over the internal steps): with the groundwater model that of their exfiltration into the
  // rivers, else that of their baseflow.
  double baseflowLoad = 0;
  int32_t badLayer = 0;
  // The internal steps' values summed (scratch of the sub-step).
  solute_column::RunoffSum directSum, interflowSum, baseflowSum, exfiltrationSum;
};

// What stays fixed for the cell during the sub-step.
struct SoilCellParameters {
  // The column's settings; soil and (for a river cell) river point to the caller's values.
  // clayLayer is set by the kernel from clayDepth.
  ColumnSettings column;
  double interval = 60;         // minutes of the step
  int32_t subSteps = 1;         // sub-steps of the step (at least 1)
  bool adaptiveSteps = false;   // internal steps from the layers' passage times, else one
  double minStep = 0;           // s, the shortest internal step of adaptive steps
  double clayDepth = 0;         // m, "clay_depth"; 0 for none
  bool macropores = true;       // macropores work (not in a lake that blocks them)
  bool pond = false;            // the cell has a pond ("max_ponding_storage" > 0)
  double pondMax = 0;           // mm
  bool siltingUpIsSurfaceStorage = false;  // the silting-up runoff is surface storage, not runoff
  double snowRunoffFraction = 0;           // share of the input that runs off over a snow cover
  double reductionFactor = 0;   // "QB-Red.Faktor" of the subbasin
  double kelsqlat = 0;          // of the subbasin
  bool irrigationFromGroundwater = false;  // the cell's irrigation takes the baseflow it supplies
  double nodata = -9999;
  bool recordLayers = false;    // fill the per-layer sums of the outputs (the control cell)
  std::vector<LanduseRoots> landuse;  // 1..L
  SoilCellHeat heat;
  SoilCellSnow snow;
  // Dump mode: the thread's dump state, which snapshots the column at the start of every internal
  // step and tests it after the step's snow update; null: neither.
  soil_dump::CellDump* dump = nullptr;
};

// The forcing of the sub-step.
struct SoilCellInputs {
  double water = 0;                 // mm of input water (negative counts as 0)
  double carriedWater = 0;          // mm of it handed on by the snow layers between sub-steps:
                                    // its tracers are at the surface already, or in the snow
                                    // layers' pool (snowLoad)
  double potentialEvaporation = 0;  // mm of the step
  std::vector<double> potentialTranspiration;  // 1..L, mm of the step
  double siltingUp = 0;             // mm of silting-up runoff of the sub-step
  double solidSnow = 0;             // mm of solid snow on the cell
  double baseflowRate = 0;          // m/s, with the groundwater model or an external table
  double surfaceHeight = 0;         // m
};

// What the cell carries from one sub-step to the next.
struct SoilCellState {
  std::vector<double> theta;  // 1..n
  int32_t level = 1;          // layer of the groundwater table
  double tableDistance = 0;   // m, table height minus surface height
  double thetaInLevel = 0;    // water content of the groundwater layer
  double pond = 0;            // mm in the pond (kept only with a pond)
  // With heat transfer: per layer 1..n the temperature and the unfrozen fraction, and the water
  // fluxes 0..n of the last internal step (the heat carried by water starts from them).
  std::vector<double> temperature, unfrozen, flux;
  // With layered snow, per level 0..N (level k the snow layer of profile index k - N, level 0 the
  // sums): frozen and liquid water (mm), thickness (m), density (relative to water), water content
  // and temperature; -9999 in the last four for an absent layer.
  std::vector<double> snowFrozen, snowLiquid, snowThickness, snowDensity, snowTheta, snowTemperature;
  // With excess ice: the cell's ice, boundaries and start water contents (taken down and settled
  // in place, ice.melt the water its melt kept in the layers, mm); inactive without.
  excess_ice::ExcessIceColumn ice;
  // The tracers of the cell; empty without.
  std::vector<SoilCellSolute> solutes;
};

// The sums of the sub-step (mm) and the column's profile values.
struct SoilCellOutputs {
  double direct = 0, interflow = 0, drainage = 0, macropore = 0, baseflow = 0, recharge = 0, percolation = 0,
         uprise = 0, evaporation = 0, irrigation = 0, excess = 0, infiltration = 0, riverIn = 0, riverOut = 0;
  std::vector<double> transpiration;  // 1..L
  int32_t internalSteps = 1;
  double rootDepth = 0;               // m, the deepest roots of the present land-use layers
  double meanTheta = 0;               // mean water content of the root zone (layer 1 without roots)
  double meanSuction = 0;             // m, of the root zone; nodata without roots
  double profileWater = 0;            // mm in the whole profile
  std::vector<double> heads;          // 1..n, hydraulic heads after the sub-step
  // With layered snow: the water the snow layers released in the last internal step that has not
  // entered the column yet (mm; it belongs to the input of the next sub-step), and the lateral
  // outflow of the snow layers in the sub-step (mm, already in the pond or the direct runoff).
  double snowReleased = 0;
  double snowLateral = 0;
  // With recordLayers: per layer the transpiration (element 0 the soil evaporation of layer 1) and
  // the interflow, mm.
  std::vector<double> layerTranspiration, layerInterflow;
  // With heat transfer: the thaw depth (m, 0 or negative), the frozen thickness below the table (m),
  // the lowest layer frozen (at or below its thaw threshold), the heat steps per internal step and
  // their number in the sub-step, and the heat steps whose scheme kept the old temperatures.
  double thawDepth = 0;
  double frozenBelowTable = 0;
  bool lowestFrozen = false;
  int32_t heatStepsPerInternal = 0;
  int32_t heatSteps = 0;
  int32_t heatFailures = 0;
  // With the snow surface's balance: its value after the heat steps (limited over a single snow
  // layer), and the upper boundary temperature and n-factor of the last heat step.
  double energyBalance = 0;
  double upperTemperature = 0;
  double upperNFactor = 1;
};

// Told of every internal step after the column's iteration (c.iterations, c.lastError and the
// river rates are those of the step).
class InternalStepSink {
 public:
  virtual void InternalStepDone(const SoilColumn& c, int32_t steps) = 0;

 protected:
  ~InternalStepSink() = default;
};

// The layers from the top down whose passage time at the whole sub-step's length cannot set the
// internal steps (InternalStepCount skips them while no layer above shortened the step): the first
// layer that can, for a column that holds the soil's record values and a sub-step of interval
// seconds.
struct SkippedPassages {
  const SoilHydraulics* soil = nullptr;
  double interval = 0;
  int32_t firstLayer = 1;
};

// The arrays of one thread for cells of n layers and L land-use layers; made once, reused per cell.
struct SoilCellWorkspace {
  SoilCellWorkspace(int32_t layers, int32_t landuseLayers, int32_t snowLayers = 0);
  // Sizes the structs' arrays for the same numbers of layers.
  void Size(SoilCellParameters& p, SoilCellInputs& in, SoilCellState& state, SoilCellOutputs& out) const;
  int32_t n = 0;
  int32_t L = 0;
  int32_t N = 0;  // snow layers
  SoilColumn column;
  LayerArray profile;  // the water contents of snow and soil layers, with snow layers
  std::vector<double> thetaLim;  // (L + 1) x (n + 2)
  // Per land-use layer the water contents of the soil's layers at the dry-stress suction, (L + 1) x
  // (n + 2), with the soil and the suction they were computed for. A workspace expects the soil
  // records it is given not to change while it is in use.
  // thetaLim of a land-use layer holds for the soil's record values, and so for the next cell whose
  // column holds them (SoilColumn::heldSoil), when limitsOfRecord is set.
  struct DrySuction {
    const SoilHydraulics* soil = nullptr;
    double suction = 0;
    bool limitsOfRecord = false;
  };
  std::vector<double> thetaAtDry;
  std::vector<DrySuction> drySuction;
  // Per land-use layer the root weights of the layers ((L + 1) x (n + 2)) and the number of root
  // layers, for a column that holds the soil's record values, with the soil, root depth and
  // distribution they were computed for.
  struct RootZone {
    const SoilHydraulics* soil = nullptr;
    double rootDepth = 0;
    double rootDist = 0;
    int32_t layers = 0;
  };
  std::vector<double> rootWeights;
  std::vector<RootZone> rootZones;
  // Per land-use layer the uptake's inputs and view of the column, set for the cell's sub-step.
  std::vector<root_water::RootInputs> rootInputs;
  std::vector<root_water::RootColumn> rootColumns;
  std::vector<double> weight, transpirationRate, evaporationRate;
  LayerArray macroInflow;  // m/s per layer, snow layers included (none enters them)
  bool macroInflowSet = false;  // the macropores may have filled macroInflow since it was cleared
  LayerArray flux;         // water fluxes of the previous sub-step for the first heat steps
  std::vector<double> remaining, actual;  // 1..L, mm
  SkippedPassages skippedPassages;
  heat_column::HeatColumn heat;
  std::vector<double> thawThreshold;  // 0..n, of the thermal soil thawSoil (level 0 that of layer 1)
  const heat_column::ThermalSoil* thawSoil = nullptr;
  // The solutes: start water contents, start values and shares of the transport (0..n + 1), and
  // the tracers' kernel views (sized by the caller's tracer count on first use).
  std::vector<double> soluteTheta0, soluteStart, soluteShare;
  std::vector<solute_column::SoluteTracer> soluteTracers;
  std::vector<solute_column::TracerColumn> soluteColumns;
};

// The internal steps of a sub-step of T seconds for the column's layers above its table (theta
// their water contents, water the sub-step's input, mm): the shortest passage time of a layer
// conducting fully while water comes in, never below p.minStep; one without adaptive steps.
// skipped (nullptr: none) keeps the layers that the column of a soil's record values need not look
// at; the count is the same without it.
int32_t InternalStepCount(const SoilCellParameters& p, const SoilColumn& col, const double* theta, double water,
                          double T, SkippedPassages* skipped);

// One sub-step of the cell. sink (may be null) hears of every internal step.
void SoilCellStep(const SoilCellParameters& p, const SoilCellInputs& in, SoilCellState& state,
                  SoilCellOutputs& out, SoilCellWorkspace& work, InternalStepSink* sink);

}  // namespace soil_column
