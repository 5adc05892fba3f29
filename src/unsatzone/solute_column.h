// Solutes carried by the water of one soil column: the tracer input at the soil surface, the
// transport of an internal step through the layers with the water that moved (fluxes between the
// layers, lateral outflow, baseflow withdrawal and supply, river exchange), the load that the
// groundwater model's top layer moved into or out of the saturated layers, the mixing of the layers
// below the groundwater table, the decay, and the shares of the surface water that leave as direct
// runoff. A plain kernel over one column: the caller hands in the water of the
// internal step and the tracer values of the column.
//
// Profile index 0 is the water at the soil surface (the pond), 1..n the soil layers. An evaporating
// tracer is carried as a concentration, a non-evaporating one as the mass held by the layer or the
// pond (concentration x mm of water); the moving water of a non-evaporating tracer never carries
// more than its largest concentration (no limit when that is 0 or below).
#pragma once

#include <cstdint>

namespace solute_column {

// (a Va + b Vb) / (Va + Vb), 0 when Va + Vb is 0.
double TracerMix(double a, double b, double Va, double Vb);

// The decay factor of an internal step of dt seconds for a half-life in days (1 for none).
double DecayFactor(double halfLifeDays, double dt);

// What stays fixed for a tracer.
struct SoluteTracer {
  bool evaporating = true;
  double maxConc = 0;  // largest concentration of moving water; 0 or below: no limit
  double decay = 1;    // factor per internal step
};

// The water of one internal step of a column of n layers (arrays over 0..n; fluxes in m/s,
// positive upward, q[j] across the lower boundary of layer j and q[0] across the soil surface).
struct SoluteWater {
  int32_t n = 0;
  int32_t g = 1;  // layer of the groundwater table (above n: no mixing)
  double dt = 0;  // s
  const double* q = nullptr;
  const double* theta = nullptr;   // after the water movement
  const double* theta0 = nullptr;  // at the start, after the direct sinks and sources, before the
                                   // baseflow withdrawal and supply ([0] 0 without snow layers)
  const double* thetaSat = nullptr;
  const double* h = nullptr;  // heights of the boundaries, h[0] the surface (m)
  const double* dz = nullptr;
  const double* I = nullptr;  // lateral outflow
  const double* B = nullptr;  // baseflow withdrawal
  const double* G = nullptr;  // river exfiltration (out to the river)
  const double* X = nullptr;  // river infiltration (in from the river)
  const double* Y = nullptr;  // baseflow supply from the groundwater (used with groundwater)
  double P = 0;               // direct runoff rate of the step (m/s)
  double interflowRate = 0;   // the cell's, m/s (divisors of an evaporating tracer's outflows)
  double baseflowRate = 0;
  double exfiltrationRate = 0;
  bool groundwater = false;  // the groundwater model runs (its top layer is the saturated layers)
};

// The outflows of a tracer in an internal step: concentrations for an evaporating tracer, masses
// for a non-evaporating one. With the groundwater model the baseflow is the net load (or its
// concentration) the withdrawal took from the layers and the supply brought them.
struct SoluteOutflow {
  double interflow = 0;
  double baseflow = 0;
  double exfiltration = 0;
};

// One tracer of the column.
struct TracerColumn {
  double* chi = nullptr;          // 0..n, in and out
  double riverConcentration = 0;  // of the water infiltrating from the river
  // With the groundwater model: the load its top layer's flows brought the column in the step
  // (concentration x mm, negative where they took more), and the concentration of the saturated
  // layers, which hold the top layer's water (in and out).
  double groundwaterLoad = 0;
  double groundwater = 0;
  SoluteOutflow out;
  // The load the saturated layers gave the surface with the return flow (concentration x mm).
  double returnLoad = 0;
  // The first layer whose new value is not finite (0 for none; n + 1 the mixing or the decay).
  int32_t badLayer = 0;
};

// The tracer input of an internal step at the soil surface. W the input water at the concentration
// cin, Rs the snow-covered runoff taken from it, fresh the share of both that brings its tracer now
// (the rest is water whose tracer is at the surface already: it mixes at the surface's value) and S
// the silting-up water (mm) at the concentration
// cS (the water left on the surface, or the silting-up model's runoff; null: it has none of its own
// and counts at cin); pond the cell has a pond holding p mm; siltingUpIsSurfaceStorage the
// silting-up water stays on the surface (it brings its share).
void SurfaceInput(const SoluteTracer& t, double& chi0, double cin, double W, double Rs, double fresh,
                  double S, const double* cS, bool pond, double p, bool siltingUpIsSurfaceStorage);

// The transport of every tracer in one internal step after the water moved: the return flow brings
// the saturated layers' concentration to the surface, layers 1..L carried from the top, their lowest
// bottom term handed to layer L + 1, the lateral, baseflow and river flows of the layers below at
// their own value, the layers g..n mixed, then the decay on 0..n. start and share are work arrays of
// n + 2 values.
//
// With the groundwater model its top layer's water is that of the saturated layers g..n: they hold
// its load, and its concentration (groundwater) is theirs. The load its flows moved in the step
// (groundwaterLoad) reaches the column with their water: the baseflow withdrawal takes its load from
// the layers, the supply and the return flow (the supply the column cannot store, out at the
// surface) bring theirs at the saturated layers' concentration, and the rest of the load joins the
// saturated layers when they mix. A column whose saturated layers hold no water keeps a
// non-evaporating tracer's rest in its lowest layer.
void TransportSolutes(const SoluteWater& w, const SoluteTracer* tracers, TracerColumn* columns, int32_t count,
                      double* start, double* share);

// The lowest layer the transport carries (layers below it are only mixed).
int32_t LowestTransportedLayer(const SoluteWater& w);

// The direct runoff value of a cell without a pond after the transport (P m/s, dt s); a
// non-evaporating tracer's pond gives the mass.
double DirectRunoff(const SoluteTracer& t, double& chi0, double P, double dt);

// The silting-up storage of S mm at concentration cs joining the direct runoff value r of a runoff
// rate P (m/s) in a step of dt seconds.
double SiltingUpIntoRunoff(const SoluteTracer& t, double r, double cs, double S, double P, double dt);

// The snow layers standing on a column hold the load of a non-evaporating tracer in their water
// (snowLoad, concentration x mm, over their held mm). Water they release takes its share of that
// load, which is returned (at most the whole load).
double SnowRelease(double& snowLoad, double held, double released);

// Water the snow layers gain from the surface (refreezing or held rain, water drawn up from the
// soil) takes its share of the surface's load chi0: the surface's water is the gained mm and the
// surface mm that stay there or leave as direct runoff.
void SnowGain(double& snowLoad, double& chi0, double gained, double surface);

// A runoff value of a tracer over the internal steps of a sub-step: an evaporating tracer's
// concentrations weighted by the water that carried them, a non-evaporating tracer's masses added.
struct RunoffSum {
  double sum = 0;    // the load (concentration x mm) either way
  double water = 0;  // mm
  void Add(bool evaporating, double value, double waterMm);
  // The sub-step's value; an evaporating tracer without water keeps last (its internal step's).
  double Value(bool evaporating, double last) const;
};

// The ponding limit: a pond of p mm above its maximum pMax (mm) runs its surplus off with its share
// of the pond's tracer; returns the direct runoff value (0 below the limit).
double PondingLimit(const SoluteTracer& t, double& chi0, double p, double pMax, double dt);

}  // namespace solute_column
