// The soil column of one cell: the Richards iteration of an internal step (heads, fluxes between
// layers with their limiter, the mass balance with the corrections of over-saturated and
// over-dried layers, the relaxed fixed-point iteration), the groundwater table with baseflow and
// recharge, the exchange with a river, the integral of a layer value over a depth range, and the
// start state in hydrostatic equilibrium above a water table. Plain functions over a column that
// the caller owns; they know nothing of grids, sections or processes.
//
// Conventions: layers 1..n from the top; h[0] the surface and h[k] the height of the lower
// boundary of layer k (m, decreasing downward); fluxes in m/s, positive upward, q[k] across the
// lower boundary of layer k and q[0] across the surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unsatzone/layer_array.h"
#include "unsatzone/soil_column_hydraulics.h"

namespace soil_column {

// A layer counts as saturated above this share of its saturated water content.
constexpr double kSaturatedShare = 0.9995;
// Columns of fewer layers run the profile update in fixed buffers of this many values.
constexpr int32_t kShortProfileLength = 200;
// The upper depth of a profile integral that stands for the whole profile.
constexpr double kWholeProfile = 9999;

// What the column sees of its subbasin's river record in a sub-step: the cell's share of the flow
// and the speed, and what was exchanged with the soil so far.
struct RiverShare {
  double flowm3s = 0;   // m3/s
  double speed = 0;     // m/s
  double exchange = 0;  // m3/s exchanged in the sub-step
};

// A river at the cell ("river_depth", "river_width", "kolmation") and its subbasin's record.
struct RiverCell {
  double depth = 0;      // m
  double width = 0;      // m
  double kolmation = 0;  // 1/s
  // The share of the record of the subbasin of "river_links"; null without a river link (no
  // infiltration).
  RiverShare* record = nullptr;
  int32_t subSteps = 1;  // sub-steps of the time step
};

// What stays fixed for one cell during an internal step.
struct ColumnSettings {
  const SoilHydraulics* soil = nullptr;
  double maxError = 1e-5;
  double maxIterations = 100;
  double iceFactorSoil = 1.0;        // "dSEeffectivenessSoil"
  double channelDensity = 0;         // of the cell's subbasin
  double tanBeta = 0;                // "tangens_beta"
  double cellSize = 0;               // m
  int32_t drainageLayer = 0;         // "drainage_level" where drains exist, else 0
  double drainDistance = 0;          // "drainage_distance", m
  int32_t clayLayer = 0;             // the layer reached by "clay_depth", 0 for none
  double ksatClay = 0;               // "k_sat. for clay", m/s
  double permafrostDepth = -9999;    // "PermafrostThawDepth" at the cell, -9999 for none
  double ksatPermafrost = 1e-9;      // "reduced k_sat (in m/s)"
  int32_t iceLayer = 0;              // first layer with excess ice, 0 for none
  bool groundwaterActive = false;    // the groundwater flow model runs
  bool externalTable = false;        // the groundwater table is set from outside
  int32_t surfaceWaterInteraction = 0;
  const RiverCell* river = nullptr;  // a river cell whose lake state allows an exchange, else null
  // Snow layers on the column (indices top..0): their record (layer k of it is index k - N), the
  // share of their ice that the suction sees ("dSEeffectiveness") and the density of the network
  // their lateral outflow drains into ("dDrainageDensitiySnow").
  const SoilHydraulics* snow = nullptr;
  double iceFactorSnow = 0;
  double snowDrainageDensity = 0;
};

// Per layer the node interval of its last curve lookup, where the next lookup of the layer starts
// its search (indices like a LayerArray's). A start anywhere gives the same result.
class NodeHints {
 public:
  void assign(std::size_t size, int32_t below) {
    below_ = below < 0 ? 0 : below;
    nodes_.assign(size + static_cast<std::size_t>(below_), 1);
  }
  int32_t& operator[](std::ptrdiff_t j) { return nodes_[static_cast<std::size_t>(j + below_)]; }
  // The hint of index 0, from which a plain pointer reaches every index (as LayerArray::data()).
  int32_t* data() { return nodes_.data() + below_; }

 private:
  std::vector<int32_t> nodes_;
  std::ptrdiff_t below_ = 0;
};

// The relative conductivity a layer's fluxes took last, with the new water content of the layer and
// the conducting content it was computed for, and the round of flux passes it belongs to.
struct ConductingMemo {
  double theta = 0;
  double content = 0;
  double value = 0;
  uint64_t round = 0;
};

// The arrays of one column, allocated once (Resize) and reused for every cell of a thread.
struct SoilColumn {
  // Allocates every array for n layers and N snow layers above them (indices -N..n+1). Not for hot
  // loops.
  void Resize(int32_t layers, int32_t snowLayers = 0);
  // The soil's layer values (thickness, saturated and residual water contents, conductivity, field
  // capacity) and the heights from the surface height down; per-layer flows cleared; no snow layers.
  void Load(const SoilHydraulics& soil, double surfaceHeight);
  // Puts the present snow layers first..0 (first >= 1 - N; first = 1 for none) of thickness
  // thickness[j] on the soil surface; every snow layer takes the values of its level of the snow
  // record. After Load.
  void LoadSnowLayers(const SoilHydraulics& snow, int32_t first, const double* thickness);
  // Load for a column that serves cell after cell: the soil's layer values are taken only when the
  // column does not hold those of this record already (heldSoil); the heights, the lower limits and
  // the flows between and out of the layers are set as Load sets them. The baseflow's withdrawal
  // and supply, which every internal step (InternalStep) clears, and the root and evaporation
  // extractions keep what the cell before left.
  void LoadUnlessHeld(const SoilHydraulics& soil, double surfaceHeight);
  // Puts the present snow layers first..0 on the soil surface again, as LoadSnowLayers does, on the
  // snow record's values that the column holds since its last LoadSnowLayers.
  void StackSnowLayers(int32_t first, const double* thickness);

  int32_t n = 0;
  int32_t snowLayers = 0;  // N
  int32_t top = 1;         // topmost present layer: 1, or a snow layer 1 - N..0
  int32_t soilLayers = 0;  // layers of the soil entry; deeper layers repeat its last one
  // The soil record whose layer values (thickness, water contents, conductivity, field capacity of
  // layers 1..n) the column holds as Load took them, null when they may have changed since: whoever
  // changes one of them sets it to null. The record is expected not to change while it is held.
  const SoilHydraulics* heldSoil = nullptr;
  // The same for the snow record's values of the snow layers, which LoadSnowLayers takes.
  const SoilHydraulics* heldSnow = nullptr;
  LayerArray thetaOld, thetaNew, thetaIt, thetaPrevious, thetaSat, thetaRes, thetaMin, thetaFc, dz, h,
      psiOld, psiNew, H, K, ksat, q, lateral, exfiltration, infiltration, unfrozen, withdrawal, supply,
      rootExtraction, evaporationExtraction;
  int32_t g = 1;                     // layer of the groundwater table
  double tableDistance = 0;          // table height minus surface height (m, negative below)
  int32_t evaporationLayer = 0;      // deepest layer that gave soil evaporation in this step
  bool heat = false;                 // unfrozen fractions in use
  double drainageFlow = 0;           // m/s of the last flux pass
  double riverInfiltrationRate = 0;  // m/s over the cell
  double riverExfiltrationRate = 0;  // m/s over the cell
  int32_t iterations = 0;
  double lastError = 0;
  // Whether the heads compute the suctions (psiOld, psiNew) of every layer they look at and the old
  // ones of every layer, as a dump shows them: else a layer from the groundwater layer down below
  // any lateral outflow has them only where its head does not come from the table.
  bool everySuction = false;
  // The suction of every layer at the last value it was computed for in the internal step: set by
  // the first iteration's heads and by every suction that the heads and the flux limiter compute
  // after them (the limiter also in a pass on a const column), forgotten when the column is loaded.
  mutable LayerArray suctionArgument, suctionOfArgument;
  bool suctionsKnown = false;
  // Where the suction and conductivity lookups of each layer start: scratch of the lookups, which
  // the column's results do not depend on.
  mutable NodeHints suctionNode, conductivityNode, lateralNode;
  // Per layer from index -N on: its last relative conductivity of the fluxes. A memo holds only in
  // its round: each iteration (Iterate) and each flux pass of its own (CalcLayerFluxes) starts one,
  // in which the old contents, the ice factors and the groundwater layer stay as they are.
  std::vector<ConductingMemo> conductingMemo;
  uint64_t conductingRound = 1;
  // The share of each layer's water content that its suction and conductivity see, from the
  // unfrozen fractions (which stay as they are during an internal step): set by the heads of the
  // first iteration, read by the fluxes and the limiter after them.
  LayerArray iceFactor;
  // What stays of the layers through the iteration of an internal step, set when it starts down to
  // the deepest layer its passes may reach (and by each pass called on its own): the height of each
  // layer's middle, the saturated conductivity its fluxes take (reduced below the permafrost thaw
  // depth) and the span -(dz[j] + dz[j + 1]) / 2 of the flux across its lower boundary. Scratch of
  // the passes, like the node hints.
  mutable LayerArray middle, fluxKsat, span;

  // Per layer from index -N on: the curves of its level in the soil record (layers 1..n + 1, levels
  // as soilLayers gives them) and in the snow record (the snow layers), found once for the curve
  // lookups of the iteration (index 0 of the result). Kept while the records and soilLayers stay
  // those they were found for; Load and LoadSnowLayers forget them.
  const SoilLayerHydraulics* const* CurvesOf(const SoilHydraulics& soil, const SoilHydraulics* snow) const;

 private:
  mutable std::vector<const SoilLayerHydraulics*> curves_;
  mutable const SoilHydraulics* curvesSoil_ = nullptr;
  mutable const SoilHydraulics* curvesSnow_ = nullptr;
  mutable int32_t curvesSoilLayers_ = 0;
};

// --- the Richards iteration ---

// Flux between two layers of heads Ha over Hb: K (Ha - Hb) / (-(dza + dzb) / 2).
double LayerFlux(double K, double Ha, double Hb, double dza, double dzb);
// The lowest layer of the heads and the error, of the fluxes (last interface) and of the profile update.
int32_t LowestHeadLayer(const ColumnSettings& s, const SoilColumn& c);
int32_t LowestFluxInterface(const ColumnSettings& s, const SoilColumn& c);
int32_t LowestUpdateLayer(const ColumnSettings& s, const SoilColumn& c);
// Iteration 0 (the first of an internal step) also takes the ice factors of the layers.
void CalcHeads(const ColumnSettings& s, SoilColumn& c, int32_t iteration);
// Conductivities, fluxes q[1..] and lateral outflows from the heads, with q[0] = topFlux; after the
// heads of the step's first iteration (CalcHeads) like the limiter. K holds the conductivities of
// the layers down to the one below the last interface above both the groundwater and the ice layer
// (and the clay's interfaces): the interfaces below conduct with their upper layer's saturated
// conductivity and need none.
void CalcLayerFluxes(const ColumnSettings& s, SoilColumn& c, double topFlux, double dt);
// The admissible flux across the lower boundary of layer j.
double LimitFluxByBisection(const ColumnSettings& s, const SoilColumn& c, int32_t j, double dt);
// The mass balance with the corrections on the column's arrays: UpdateProfile for every column,
// UpdateProfileLong under its old name for long ones (columns of kShortProfileLength layers and
// more, or with snow layers), which gives the same numbers. Returns whether the last sweep corrected
// no layer: each layer's thetaIt is then its content on the final fluxes.
bool UpdateProfile(const ColumnSettings& s, SoilColumn& c, double dt, int32_t sweeps);
bool UpdateProfileLong(const ColumnSettings& s, SoilColumn& c, double dt, int32_t sweeps);
// The largest change of the mass-balance result since the previous iteration; relaxes thetaNew.
double IterationError(const ColumnSettings& s, SoilColumn& c, int32_t iteration, double dt);
// The iteration of one internal step from thetaOld (thetaNew and thetaIt are set from it). The
// result is in thetaIt, the fluxes in q (q[0] the flux that entered at the surface). Returns false
// when it ended at maxIterations with the error above the tolerance.
bool Iterate(const ColumnSettings& s, SoilColumn& c, double topFlux, double dt);

// --- groundwater table, baseflow, river ---

// "groundwater_level" as every user reads it: below 1 or above n it is n.
int32_t GroundwaterLayerOf(double level, int32_t n);
// The baseflow rate (m/s) of an internal step without groundwater model: reduction factor x
// exp(kelsqlat x distance) / (sub-steps x dtMm x internal steps).
double BaseflowRate(double reductionFactor, double kelsqlat, double distance, int32_t subSteps, double dtMm,
                    int32_t internalSteps);
// With the groundwater model: the lowest layer, counted from the bottom, below 0.9995 of saturation.
int32_t LowestUnsaturatedLayer(const SoilColumn& c);
// Without the groundwater model: a saturated groundwater layer under saturated layers hands the
// table up to the highest of them (water that reaches the table raises it).
void RaiseTableThroughSaturatedLayers(SoilColumn& c, double& thetaInLevel);
struct BaseflowResult {
  double taken = 0;       // m/s withdrawn (B >= 0) or stored (B < 0, negative)
  double leftover = 0;    // m/s of a withdrawal the column could not give
  double returnFlow = 0;  // m/s of a supply the column could not store, out at the surface
};
// Withdraws (B >= 0) from layer g downward or supplies (B < 0) from the lowest unsaturated layer
// upward, on thetaOld; moves g and thetaInLevel along.
BaseflowResult ApplyBaseflow(SoilColumn& c, double B, double dt, double& thetaInLevel);
// The water content of the groundwater layer after the iteration, from the layer before (gOld).
double ThetaInLevelAfterIteration(const ColumnSettings& s, const SoilColumn& c, int32_t gOld,
                                  double thetaInLevel, double dt);
// The height of the table in layer g at water content thetaInLevel (thetaIt the column's contents).
double TableHeight(const SoilColumn& c, double thetaInLevel);
// The recharge (mm) of an internal step from the table heights before and after; baseflow and
// returnFlow in m/s.
double MoveGroundwaterTable(const ColumnSettings& s, const SoilColumn& c, double heightOld, double heightNew,
                            int32_t gOld, double dtMm, double baseflow, double returnFlow);
// Whether RiverSoilExchange finds a river at the cell to exchange with: without one it leaves
// every layer's river and infiltration flux at 0.
bool ExchangesWithRiver(const ColumnSettings& s);
// Per-layer river exfiltration and infiltration rates and the cell's rates (m/s). heldFromTop: the
// layers top..n hold no exfiltration nor infiltration already (an iteration cleared them, and no
// exchange gave any since), so that only the layers 0..top - 1 are cleared before the exchange.
void RiverSoilExchange(const ColumnSettings& s, SoilColumn& c, double dt, bool heldFromTop = false);
// exchange of the record += rate x cell size^2, inside the section that guards the river records.
void AddRiverExchange(RiverShare* record, double rate, double cellSize);

// The integral of values over the depths b..c (m): mode 1 the sum of value x part of the layer,
// any other mode the mean relative saturation value / thetaSat. nodata for c <= 0 or b < -1e-4;
// 1.0 for a range of at most 1e-8; c = 9999 the whole profile.
double IntegrateProfile(const double* dz, const double* values, const double* thetaSat, int32_t n, int32_t mode,
                        double b, double c, double nodata);
// The integrals of a cell's water contents that its step reports, in one pass over the layers and
// with the numbers of IntegrateProfile: over the root zone 0..rootDepth the sum (mode 1) and the
// mean relative saturation (mode 2), asked only for a root depth above 0, and the sum over the whole
// profile.
struct ProfileIntegrals {
  double rootWater = 0;
  double rootSaturation = 0;
  double profileWater = 0;
};
ProfileIntegrals IntegrateRootZoneAndProfile(const double* dz, const double* values, const double* thetaSat,
                                             int32_t n, double rootDepth, double nodata);

// --- one internal step of a column ---

struct StepInputs {
  double water = 0;             // mm offered at the surface in the internal step
  double reductionFactor = 0;   // "QB-Red.Faktor" of the subbasin
  double kelsqlat = 0;          // stored kelsqlat of the subbasin
  int32_t subSteps = 1;         // sub-steps of the time step
  int32_t internalSteps = 1;    // internal steps of the sub-step
  double baseflowRate = 0;      // m/s from the grid, with the groundwater model or an external table
};
struct StepResult {
  double infiltration = 0;        // mm through the surface
  double infiltrationExcess = 0;  // mm
  double directRunoff = 0;        // mm: infiltration excess, water pushed out at the surface, return flow
  double baseflow = 0;            // mm withdrawn (negative: supplied)
  double baseflowLeft = 0;        // m/s of the baseflow rate the column could not give
  double recharge = 0;            // mm
  double interflow = 0;           // mm of the layers above the groundwater layer
  double lateral = 0;             // mm of every soil layer (interflow and drainage)
  double snowLateral = 0;         // mm of the snow layers' lateral outflow
  double drainage = 0;            // mm
  bool converged = true;
};
// Baseflow, the Richards iteration, the table and the recharge of one internal step of dt seconds:
// theta[top..n] (in and out) and thetaInLevel ("Theta_in_GWLEVEL") advance; c.g and c.tableDistance
// move. The column must be loaded.
StepResult InternalStep(const ColumnSettings& s, SoilColumn& c, double* theta, double& thetaInLevel,
                        const StepInputs& in, double dt);

// --- start state ---

// The groundwater layer of a computed start: floor((n - 1) / iniGwLevel) + 1, clamped to 1..n-1.
// clamped tells whether the clamp acted.
int32_t InitialGroundwaterLayer(int32_t n, double iniGwLevel, bool& clamped);
// From a groundwater distance: the smallest k from 0 for which h[0] - h[k+1] >= -distance, n for none;
// clamped to 1..n-1 (clamped tells).
int32_t GroundwaterLayerFromDistance(const double* h, int32_t n, double distance, bool& clamped);
// theta[1..g] at the suction z(k) - h[g] (equilibrium with a table at the top of layer g+1),
// theta[g+1..n] saturated; h the layer boundaries, soil layers min(k, layers).
void EquilibriumTheta(const SoilHydraulics& soil, const double* h, int32_t n, int32_t g, double* theta);
// heads[k] = (h[k-1] + h[k]) / 2 - suction of theta[k], heads[0] = h[0].
// nodes (may be null): where the suction lookup of each layer starts (the same heads).
void HydraulicHeads(const SoilHydraulics& soil, const double* h, const double* theta, int32_t n, double* heads,
                    NodeHints* nodes = nullptr);
struct SearchResult {
  int32_t level = 0;
  double distance = 0;
  double thetaInLevel = 0;
};
// The groundwater search of a start state; keepDistance leaves distance as given (read start).
SearchResult GroundwaterSearch(const SoilHydraulics& soil, const double* h, const double* theta, int32_t n,
                               double distance, bool keepDistance);

}  // namespace soil_column
