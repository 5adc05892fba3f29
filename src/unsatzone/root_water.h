// The sinks and sources of a soil column that act before its Richards iteration: the water taken by
// the roots of a land-use layer (root distribution, stress of dry and wet soil, compensation between
// the root layers), the evaporation from the top layers of the soil, the evaporation of ponded or
// stored surface water, and the infiltration of surface water through macropores. Plain functions
// over arrays of one column; layers 1..n from the top, rates in m/s, amounts in mm.
#pragma once

#include <cstdint>

namespace root_water {

// A root layer's share never grows beyond this many times the share it had before compensation.
constexpr double kCompensationLimit = 3.0;

// The weights of the layers in the root zone of depth rootDepth (at least dz[1]); w[1..] sums to 1
// and is never negative (a zero sum puts all weight on layer 1). Returns the number of root layers.
int32_t RootWeights(const double* dz, int32_t n, double rootDepth, double rootDist, double* w);

// The stress factor of a root layer: 1 without stress, linear to TReduWet between LimitReduWet x
// thetaSat and thetaSat, linear to 0 between thetaLim and thetaRes.
double StressFactor(double thetaAvailable, double thetaRes, double thetaSat, double thetaLim,
                    double limitReduWet, double tReduWet);

// The water content below which dry stress begins: the content at the suction HReduDry, or
// (2 thetaRes + thetaSat) / 3 when that is not above thetaRes.
inline double DryStressTheta(double thetaAtHReduDry, double thetaRes, double thetaSat) {
  return thetaAtHReduDry > thetaRes ? thetaAtHReduDry : (2 * thetaRes + thetaSat) / 3;
}

// The land-use parameters and forcing of one land-use layer in one internal step.
struct RootInputs {
  double rootDepth = 0;        // m
  double rootDist = 0;         // "RootDist"
  double limitReduWet = 0.95;  // "LimitReduWet"
  double tReduWet = 1.0;       // "TReduWet"
  double coverage = 1.0;       // vegetation coverage 0..1
  double transpiration = 0;    // potential transpiration rate left for the layer, m/s
  double evaporation = 0;      // potential soil evaporation rate, m/s (0 but for the lowest land-use layer)
  double evapMaxDepth = 0.1;   // m
};

// The column as the uptake sees it. thetaLim[j] is DryStressTheta of the layer; thetaFc the content
// at 3.45 m of suction; unfrozen null without frozen soil.
struct RootColumn {
  int32_t n = 0;
  int32_t g = 1;  // layer of the groundwater table
  const double* dz = nullptr;
  const double* thetaSat = nullptr;
  const double* thetaRes = nullptr;
  const double* thetaLim = nullptr;
  const double* thetaFc = nullptr;
  const double* unfrozen = nullptr;
  double* theta = nullptr;  // in and out
  // The root weights of the layers 0..n + 1 as RootWeights gives them for this column and land use
  // (the others 0) and the number of root layers, kept by a caller that uses them for several
  // steps; null: the uptake computes them.
  const double* rootWeights = nullptr;
  int32_t rootLayers = 0;
  // Work arrays of n + 2 values each, owned by the caller; what they hold on entry is not read.
  double* weight = nullptr;
  double* transpirationRate = nullptr;
  double* evaporationRate = nullptr;
};

struct RootResult {
  double transpiration = 0;      // m/s taken by the roots (after the cuts)
  double evaporation = 0;        // m/s of soil evaporation
  int32_t evaporationLayer = 0;  // deepest layer that gave evaporation, 0 for none
};

// Root water uptake and soil evaporation of one land-use layer in an internal step of dt seconds:
// both are computed from the water content before either is applied, then taken off theta.
// rootExtraction[j] and evaporationExtraction[j] (m/s) receive what each layer gave.
RootResult RootWaterUptake(const RootInputs& in, const RootColumn& c, double dt, double* rootExtraction,
                           double* evaporationExtraction);

// Ponded or stored surface water (mm) covers the remaining potential transpiration (mm) of the
// land-use layers in their order; what each layer gets is added to its actual transpiration (mm).
// Returns the water left.
double CoverTranspirationFromSurface(double water, double* remaining, double* actual, int32_t layers);

// The macropore parameters of a soil (rates in m/s, depth in m).
struct MacroporeParameters {
  double threshold = 0;    // "PMacroThresh"
  double capacity = 0;     // "MacroCapacity"
  double reduction = 1.0;  // "CapacityRedu" per metre of depth
  double depth = 0;        // "MacroDepth"
};

// Infiltration of the surface water rate (m/s, reduced in place) through the macropores into the
// layers whose middle lies above the macropore depth, deepest first, never above thetaSat. inflow[j]
// (m/s) receives what each layer took. Returns the macropore infiltration in mm.
double MacroporeInfiltration(const MacroporeParameters& p, double& surfaceRate, const double* dz,
                             const double* thetaSat, double* theta, int32_t n, double dtMm, double* inflow);

}  // namespace root_water
