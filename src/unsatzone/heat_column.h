// Heat conduction with freezing and thawing in one soil column: the thermal conductivity and the
// heat capacity of a layer from its water and ice, the latent heat of the freezing curve, the
// explicit scheme (fluxes, change, the update with its limiter) and the implicit scheme (with or
// without the heat that the water carries), the number of heat steps of a sub-step, and at the end
// of a sub-step the thaw threshold of a layer, the thaw depth and the frozen thickness below the
// groundwater table. Plain functions over a column that the caller owns.
//
// Conventions: present layers top..n (top = 1 without snow layers above the soil); arrays are
// indexed by layer and must hold the indices top - 1..n + 1; temperatures in degrees C; q[j] the
// conductive heat flux across the lower boundary of layer j (W/m2, positive upward), q[top - 1]
// the flux through the surface; water fluxes in m/s, positive upward, w[j] across the lower
// boundary of layer j.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/freezing_curve.h"
#include "unsatzone/layer_array.h"

namespace heat_column {

inline constexpr double kAbsent = -9999;
// Volumetric heat capacity of water that the implicit scheme gives the water it carries, J/(m3 K).
inline constexpr double kWaterHeatCapacity = 4187000;
// Conductivity of the air in the pores, W/(m K).
inline constexpr double kAirConductivity = 0.0262;

// The constants of "[heat_transfer]" used in a heat step.
struct HeatConstants {
  double lamWater = 0.5562;   // W/(m K)
  double lamIce = 2.33;       // W/(m K)
  double cWater = 4187;       // J/(kg K)
  double cIce20 = 1940;       // J/(kg K) at -20 degrees
  double cIce0 = 2090;        // J/(kg K) at 0 degrees
  double latentHeat = 334000;  // J/kg
  double rhoWater = 1000;     // kg/m3
};

// The freezing curve of one layer over the tables of its soil: the unfrozen fraction and its slope
// at the temperatures i x lowest / steps (i = 0..steps) and the freezing-point depression at the
// effective saturations i / steps.
struct FreezingCurve {
  const double* unfrozen = nullptr;
  const double* slope = nullptr;
  const double* depression = nullptr;
  int32_t steps = 0;
  double lowest = -10;  // degrees; at and below it the water is frozen
  // Freezing-point depression (degrees, not negative) at effective saturation Se.
  double Depression(double Se) const;
  // Unfrozen fraction u and its slope du at temperature T and effective saturation Se: u = 1, du = 0
  // above 0 degrees or above the depression; u = 0, du = 0 at or below the lowest temperature.
  void At(double T, double Se, double& u, double& du) const;
  // The same with the effective saturation from saturation(), called only where the depression
  // decides (below 0 degrees, above the lowest temperature).
  template <typename Saturation>
  void At(double T, Saturation saturation, double& u, double& du) const {
    freezing_curve::Unfrozen(unfrozen, slope, steps, lowest, T, [&] { return Depression(saturation()); }, u, du);
  }
};

// The thermal values of one layer of a soil.
struct ThermalLayer {
  double dryCapacity = 0;      // DryDensity x DryHeatCapacity, J/(m3 K)
  double dryConductivity = 0;  // "DryThermalConduct", W/(m K)
  double porosity = 0;         // saturated water content of the soil's layer
  double thawThreshold = 0;    // degrees at which the curve falls to the thaw-front fraction
  FreezingCurve curve;
};

// The thermal values of one soil type, layers 1..layers; deeper layers of a column repeat the last.
struct ThermalSoil {
  std::vector<ThermalLayer> layer;  // element 0 equal to element 1
  int32_t layers = 0;
  const ThermalLayer& Of(int32_t k) const { return layer[static_cast<std::size_t>(k < layers ? k : layers)]; }
};

// The threshold of thaw of a curve: -s / (steps / 10) for the first table step s whose unfrozen
// fraction is at most fraction; -1 / (steps / 10) when it is the first entry, -steps / (steps / 10)
// when there is none.
double ThawThreshold(const FreezingCurve& curve, double fraction);

// --- layer properties ---

// Thermal conductivity of a layer of dry conductivity lamS, porosity phi, water content theta and
// unfrozen fraction u.
double Conductivity(double lamS, double phi, double theta, double u, const HeatConstants& k);
// Specific heat of ice at temperature T (J/(kg K)).
double IceHeatCapacity(double T, const HeatConstants& k);
// The latent term L rhoW (theta - thetaRes) du, 0 when theta <= thetaRes.
double LatentHeatTerm(double theta, double thetaRes, double du, const HeatConstants& k);
// Volumetric heat capacity: dry + rhoW theta (u cw + (1 - u) ci(T)) + latent.
double HeatCapacity(double dryCapacity, double theta, double u, double T, double latent, const HeatConstants& k);

// The conductivity of a layer with the values it was computed from.
struct ConductivityMemo {
  // Whether lambda is the conductivity of these values (the same numbers to the last bit).
  bool Holds(double lamSNow, double phiNow, double thetaNow, double uNow, const HeatConstants& k) const;
  void Set(double lamSNow, double phiNow, double thetaNow, double uNow, const HeatConstants& k);
  double lamS = 0, phi = 0, theta = 0, u = 0, lamWater = 0, lamIce = 0;
  double lambda = 0;
  bool known = false;
  // lamS^(1 - phi), which a layer without air takes whatever its water and ice (kept while lamS and
  // phi stay).
  double solidPower = 0;
  bool solidPowerKnown = false;
  // lamS^((1 - phi) / s) of a layer with air at the water content airTheta, which the layer takes
  // whatever its ice (kept while lamS, phi and the water content stay).
  double airSolidPower = 0;
  double airTheta = 0;
  bool airSolidPowerKnown = false;
  // The terms of lamS, phi and theta (the water content): s = min(1, 1 - phi + theta), the air
  // content and the form of the conductivity (0 the solid alone, 1 without air, 2 with air).
  double s = 0, air = 0;
  int32_t form = 0;
  bool termsKnown = false;
};

// The properties of one layer with the values they were computed from: the layer record, its water
// contents and temperature. The freezing-point depression depends on the water alone and is kept
// while the water stays (the heat steps of an internal step change only the temperatures).
struct LayerMemo {
  const ThermalLayer* layer = nullptr;
  double theta = 0, thetaRes = 0, thetaSat = 0;
  double depression = 0;
  bool depressionKnown = false;
  double T = 0;
  double u = 1, latent = 0, C = 0;
  // u, latent and C are those of T and the water, and the layer's conductivity memo holds the
  // conductivity of u and the water.
  bool known = false;
  // The factors of the water in the latent term and the capacity (rhoW theta, L rhoW (theta -
  // thetaRes) and whether theta > thetaRes): kept while the record, the water and the constants
  // stay.
  double waterCapacity = 0, latentFactor = 0;
  bool latentOn = false;
  bool waterTermsKnown = false;
};

// The arrays of one column, allocated once and reused for every cell of a thread.
struct HeatColumn {
  // Sizes every array for n layers and N snow layers above them (indices -N..n+1). Not for hot loops.
  void Resize(int32_t layers, int32_t snowLayers = 0);
  // Forgets the layers' properties (a column that starts a cell whose records may be new).
  void ForgetLayers();
  int32_t n = 0;
  int32_t snowLayers = 0;
  // The snow layers' record (layer k of it is index k - N); needed when top < 1.
  const ThermalSoil* snow = nullptr;
  soil_column::LayerArray T, Tnew, u, du, lambda, C, q, dT, a, b, c, d;
  // Per layer from index -snowLayers on: the last conductivity LayerProperties computed.
  std::vector<ConductivityMemo> conductivityMemo;
  // Per layer from index -snowLayers on: the last properties LayerProperties computed, for the
  // constants memoConstants. The thermal records a column is given are expected not to change while
  // it is in use.
  std::vector<LayerMemo> layerMemo;
  HeatConstants memoConstants;
  bool memoConstantsKnown = false;
  // LayerProperties' list of the layers whose conductivity it computes anew.
  std::vector<int32_t> pendingLayers;
  // Per layer from index -snowLayers on: the products of the thicknesses that divide the conduction
  // of the interfaces above and below the layer in the implicit scheme, the sum of the thicknesses
  // on the two sides of the interface (twice the layer's own at the boundaries) times the layer's
  // own. They depend on the layers' thicknesses alone: the heat steps of an internal step share them.
  struct RowAreas {
    double up = 0;
    double down = 0;
  };
  std::vector<RowAreas> rowAreas;
};

// Steps 1 to 4 of a heat step for layers top..n: u and du from the curves, lambda, the latent term
// into du, C. theta, thetaRes and thetaSat are the column's water contents.
void LayerProperties(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                     const double* theta, const double* thetaRes, const double* thetaSat);
// The same for layers top..last alone.
void LayerProperties(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                     const double* theta, const double* thetaRes, const double* thetaSat, int32_t last);

// --- explicit scheme ---

// q[top - 1..n]: the surface flux towards Tu (towards nf x Ta when Tu is absent), lambda[j] over
// the distance of the middles between layers, 2 lambda[n] / dz[n] towards Tb at the bottom.
void HeatFluxes(int32_t top, int32_t n, double* q, const double* lambda, const double* dz, const double* T,
                double Tb, double Ta, double nf, double Tu);
// dT[j] = dt / (dz[j] C[j]) x (q[j] - q[j - 1]), dt truncated to whole seconds.
void TemperatureChange(int32_t top, int32_t n, double* dT, const double* q, const double* dz, const double* C,
                       double dt);
// Tnew[j] += dT[j] from n up to top; with the limiter a layer does not pass the neighbour that the
// heat comes from (Tu, else Ta, above the top; Tb below the bottom).
void ApplyTemperatureChange(int32_t top, int32_t n, double* Tnew, const double* T, const double* dT,
                            const double* q, double Tb, double Ta, double Tu, bool limiter);
// The longest explicit step (s) after which every layer top..n is a weighted mean of its own and its
// neighbours' temperatures (the boundaries' at the top and the bottom), so that none passes them:
// the least dz[j] C[j] over the conductances of HeatFluxes that join layer j to its two sides,
// dz^2 C / (2 lambda) for a layer among equal ones. Layers of no positive finite value ask nothing.
double StableExplicitStep(int32_t top, int32_t n, const double* lambda, const double* dz, const double* C);
// The part of an explicit step of remaining whole seconds to take next: all of it when it is not
// longer than stable, else the share of equal whole-second parts no longer than stable, but not
// shorter than shortest (nor than 1 s).
double ExplicitPart(double remaining, double stable, double shortest);

// --- implicit scheme ---

struct ImplicitInputs {
  double dt = 0;             // s
  double nf = 1;             // n-factor of the surface
  double Tu = 0;             // upper boundary temperature
  double Tb = 0;             // lower boundary temperature
  bool fluxBottom = false;   // the bottom is a heat flux: Tb = T[n] + dz[n] bottomFlux / (2 lambda[n])
  double bottomFlux = 0;     // W/m2
  // With the water's heat (method 12 and above): the water fluxes w[top - 1..n] (m/s) and the
  // macropore inflow of every layer (m/s) of temperature Tw; null for conduction alone.
  const double* water = nullptr;
  const double* macropore = nullptr;
  double Tw = 0;
};
// Tnew[top..n] from T by the implicit scheme; conduction as the explicit fluxes, the surface at
// nf x Tu. Water entering a layer brings the temperature it comes from (the layer above or below,
// nf x Tu at the surface, Tb below the profile, Tw through the macropores). Returns false, with
// Tnew = T, when a capacity or a pivot is not positive and finite.
bool SolveHeatImplicit(int32_t top, int32_t n, HeatColumn& h, const double* dz, const ImplicitInputs& in);

// --- one heat step ---

// The surface of a snow pack: the snow model's energy balance and surface temperature over the
// cell's snow layers, and the upper boundary that a heat step took last.
struct SurfaceEnergy {
  bool on = false;                 // the energy balance exists and the cell has snow layers in its column
  double energyBalance = 0;        // W/m2; nodata (-9999) is no balance. Limited in place for one layer.
  double surfaceKelvin = kAbsent;  // the snow surface temperature (K); not above 0 is unknown
  double nfFreezing = 1;           // the model's n-factors
  double nfThawing = 1;
  double stepSeconds = 3600;  // the module's step, over which the balance of one layer is limited
  // Out: the upper boundary temperature and the n-factor of the last heat step.
  double Tu = 0;
  double nf = 1;
};
// The upper boundary of a heat step of layers top..n (after LayerProperties): Tu = Ta with the
// given n-factor without snow layers (top >= 1) or without the balance. Over snow: a balance of 0
// under a surface below 273.16 K takes the surface (not below Ta - 13) with the freezing n-factor;
// a positive balance warms the middle of the topmost layer (of one layer: its balance limited to
// what its water can take in the step, written back; of more: the two topmost by heat capacity)
// over half their thickness, not below 0 and not above Ta + 13, with the thawing n-factor; else the
// topmost layer's temperature with n-factor 1. theta and dz are the column's.
void UpperBoundary(const HeatColumn& h, int32_t top, const double* theta, const double* dz, double Ta,
                   double nf, const HeatConstants& k, SurfaceEnergy& e, double& Tu, double& nfOut);

struct HeatStepInputs {
  int32_t method = 11;  // 10 or less explicit, 11 implicit, 12 and above implicit with the water's heat
  double Ta = 0;        // air temperature
  double nf = 1;        // n-factor
  double Tu = 0;        // upper boundary temperature (Ta without snow layers)
  ImplicitInputs implicit;  // dt, Tb and the bottom and water settings; nf and Tu are taken from above
  // Null: Tu and nf as above. Else the upper boundary of every step comes from UpperBoundary, which
  // also notes it there.
  SurfaceEnergy* surface = nullptr;
  // s, "dTModShortestStep": the shortest part into which the explicit scheme divides a step.
  double shortest = 60;
};
// One heat step of layers top..n from h.T: properties, then the scheme; h.T takes the new values.
// The explicit scheme takes a step longer than StableExplicitStep of its layers in parts, each with
// the properties and the upper boundary of its own start (ExplicitPart).
// Returns false when the implicit scheme kept the old temperatures.
bool HeatStep(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top, const double* theta,
              const double* thetaRes, const double* thetaSat, const double* dz, const HeatStepInputs& in);
// count heat steps one after the other (none for count < 1): as many calls of HeatStep with the same
// arguments, between which nothing else touches the column. Returns the number of steps that kept the
// old temperatures.
int32_t HeatSteps(int32_t count, const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                  const double* theta, const double* thetaRes, const double* thetaSat, const double* dz,
                  const HeatStepInputs& in);

// --- heat steps of a sub-step ---

// The trial loop's end in closed form: the smallest count n >= 1 with dt0 / n <= longest and either
// |change| <= |0.25 (Ta - Ttop)| n or dt0 / n <= shortest.
int32_t HeatStepCount(double dt0, double change, double Ta, double Ttop, double shortest, double longest);
// The trial change of the top layer over dt0 by the explicit scheme without limiter (properties of
// the start state). h.T is left as it was.
// With surface, Tu and nf come from UpperBoundary. The properties and fluxes are those of the layers
// the change depends on (the top layer and the one below it), of every layer with allLayers.
double TrialChange(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                   const double* theta, const double* thetaRes, const double* thetaSat, const double* dz,
                   double dt0, double Ta, double nf, double Tu, double Tb, SurfaceEnergy* surface = nullptr,
                   bool allLayers = false);
struct HeatStepPlan {
  int32_t internalSteps = 1;  // internal steps of the sub-step
  int32_t heatSteps = 1;      // heat steps per internal step
};
// Combines the heat count H with the internal steps N: H <= N: N steps of one heat step; N < H <=
// 2N: H steps of one; H > 2N: N steps of H / N + 1.
HeatStepPlan PlanHeatSteps(int32_t heatCount, int32_t internalSteps);
// The n-factor: the land use's value at the date, else its freezing or thawing value, else the
// model's, each taken when it is not below -9999.
double NFactor(double dated, double landuseFreezing, double landuseThawing, double modelFreezing,
               double modelThawing, double Ta);

// --- column end ---

// The height relative to the surface (0 or negative) down to which the soil is thawed: the last
// downward crossing of the layers' thaw thresholds Tt between the middles of two layers, or the
// bottom h[n] when the lowest layer is warmer than its threshold and Tb is not. h[0..n] heights,
// T and Tt 1..n.
double ThawDepth(int32_t n, const double* h, const double* T, const double* Tt, double Tb);
// The thickness of frozen soil (T <= Tt) below the table height Z, T and Tt linear in height
// between the layers' middles, the bottom h[n] at Tb and the surface h[0] at Ts.
double FrozenBelowTable(int32_t n, const double* h, const double* T, const double* Tt, double Tb, double Ts,
                        double Z);

}  // namespace heat_column
