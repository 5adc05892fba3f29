// The water path of one soil cell in a sub-step.
#include "unsatzone/soil_column_cell.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/same_bits.h"
#include "unsatzone/root_water.h"

namespace soil_column {

SoilCellWorkspace::SoilCellWorkspace(int32_t layers, int32_t landuseLayers, int32_t snowLayers)
    : n(layers), L(landuseLayers), N(snowLayers) {
  column.Resize(layers, snowLayers);
  profile.assign(static_cast<size_t>(layers) + 2, 0, snowLayers);
  const size_t size = static_cast<size_t>(layers) + 2;
  for (std::vector<double>* v : {&weight, &transpirationRate, &evaporationRate}) v->assign(size, 0);
  macroInflow.assign(size, 0, snowLayers);
  flux.assign(size, 0, snowLayers);
  const size_t uses = static_cast<size_t>(landuseLayers) + 1;
  thetaLim.assign(uses * size, 0);
  thetaAtDry.assign(uses * size, 0);
  drySuction.assign(uses, {});
  rootWeights.assign(uses * size, 0);
  rootZones.assign(uses, {});
  rootInputs.assign(uses, {});
  rootColumns.assign(uses, {});
  remaining.assign(uses, 0);
  actual.assign(uses, 0);
  heat.Resize(layers, snowLayers);
  thawThreshold.assign(size, 0);
  for (std::vector<double>* v : {&soluteTheta0, &soluteStart, &soluteShare}) v->assign(size, 0);
}

void SoilCellWorkspace::Size(SoilCellParameters& p, SoilCellInputs& in, SoilCellState& state,
                             SoilCellOutputs& out) const {
  const size_t size = static_cast<size_t>(n) + 2;
  const size_t uses = static_cast<size_t>(L) + 1;
  p.landuse.assign(uses, {});
  in.potentialTranspiration.assign(uses, 0);
  state.theta.assign(size, 0);
  out.transpiration.assign(uses, 0);
  for (std::vector<double>* v : {&out.heads, &out.layerTranspiration, &out.layerInterflow}) v->assign(size, 0);
  state.temperature.assign(size, 0);
  state.unfrozen.assign(size, 1);
  state.flux.assign(size, 0);
  const size_t levels = static_cast<size_t>(N) + 1;
  for (std::vector<double>* v : {&state.snowFrozen, &state.snowLiquid}) v->assign(levels, 0);
  for (std::vector<double>* v :
       {&state.snowThickness, &state.snowDensity, &state.snowTheta, &state.snowTemperature}) {
    v->assign(levels, snow_layer_column::kAbsent);
  }
}

namespace {

// The test of InternalStepCount that a layer's passage, even at the largest relative conductivity
// of its curve, takes at least twice the shortest passage t so far and so cannot shorten it (the
// margin covers the roundings).
bool PassageCannotShorten(const SoilHydraulics& soil, const SoilColumn& col, int32_t k, double t) {
  const int32_t l = std::min(k, soil.layers);
  return col.dz[k] >= 2 * soil.layer[static_cast<size_t>(l)].largestRelConductivity * t * col.ksat[k];
}

}  // namespace

// With frozen soil a layer conducts at an ice factor of at least 0.5.
int32_t InternalStepCount(const SoilCellParameters& p, const SoilColumn& col, const double* theta, double water,
                          double T, SkippedPassages* skipped) {
  if (!p.adaptiveSteps) return 1;
  const SoilHydraulics& soil = *p.column.soil;
  double t = T;
  const int32_t deepest = std::max(1, col.g - 1);
  // Until a layer shortens the step its test runs at t = T: for the record's layers of the soil the
  // first layer that passes it is known from the cell before.
  int32_t first = 1;
  if (skipped != nullptr && col.heldSoil == &soil) {
    if (skipped->soil != &soil || !SameBits(skipped->interval, T)) {
      int32_t k = 1;
      while (k <= col.n && PassageCannotShorten(soil, col, k, T)) ++k;
      skipped->soil = &soil;
      skipped->interval = T;
      skipped->firstLayer = k;
    }
    first = skipped->firstLayer;
  }
  for (int32_t k = first; k <= deepest; ++k) {
    const int32_t l = std::min(k, soil.layers);
    if (PassageCannotShorten(soil, col, k, t)) continue;
    const double ice = col.heat ? std::max(0.5, 1 - (1 - col.unfrozen[k]) * p.column.iceFactorSoil) : 1.0;
    const double kr = water != 0 ? 1.0 : soil.RelConductivity(l, theta[k], ice, col.conductivityNode[k]);
    const double passage = col.dz[k] / (kr * col.ksat[k]);
    // A layer that conducts nothing or without limit sets no step.
    if (kr > 0 && passage > 0 && std::isfinite(passage)) t = std::min(t, passage);
  }
  const double steps = std::ceil(T / std::max(t, p.minStep));
  return steps >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : std::max(1, static_cast<int32_t>(steps));
}

namespace {

// The layer reached by the clay depth (m), the last one when deeper; 0 for no clay.
int32_t ClayLayer(const SoilColumn& col, int32_t n, double clayDepth) {
  if (!(clayDepth > 0)) return 0;
  double depth = 0;
  for (int32_t k = 1; k <= n; ++k) {
    depth += col.dz[k];
    if (depth >= clayDepth) return k;
  }
  return n;
}

// Column start of the snow layers: a level with frozen water is present (contiguous from the ground
// up), with its standard density and the thickness of its water where the stacks hold none, its
// water content from its water and, without a temperature, that of the layer below but at most 0;
// the others are absent. Returns the topmost present index (1 for none).
int32_t StartSnowLayers(const snow_layer_column::SnowLayerType& type, bool heatOn, SoilCellState& state,
                        double* theta, double* T) {
  using snow_layer_column::kAbsent;
  const int32_t N = type.N;
  int32_t top = 1;
  for (int32_t k = N; k >= 1; --k) {
    const int32_t j = k - N;
    const double F = state.snowFrozen[static_cast<size_t>(k)];
    const double L = state.snowLiquid[static_cast<size_t>(k)];
    double& density = state.snowDensity[static_cast<size_t>(k)];
    double& thickness = state.snowThickness[static_cast<size_t>(k)];
    double& temperature = state.snowTemperature[static_cast<size_t>(k)];
    if (F > 0 && top == j + 1) {
      top = j;
      if (density <= kAbsent) density = type.density[static_cast<size_t>(k)];
      if (thickness <= kAbsent) thickness = (F + L) / density / 1000;
      theta[j] = (F + L) / (1000 * thickness);
      if (heatOn) {
        if (temperature <= kAbsent) temperature = std::min(0.0, T[j + 1]);
        T[j] = temperature;
      }
    } else {
      density = thickness = theta[j] = kAbsent;
      if (heatOn) temperature = T[j] = kAbsent;
    }
  }
  return top;
}

// The snow layer update between water movements; the column takes the new geometry of the layers.
// Returns the water released (mm).
double UpdateSnow(const SoilCellParameters& p, SoilCellState& state, SoilColumn& col,
                  heat_column::HeatColumn& hc, double* theta) {
  const int32_t N = col.snowLayers;
  snow_layer_column::SnowLayerLevels levels;
  levels.frozen = state.snowFrozen.data();
  levels.liquid = state.snowLiquid.data();
  levels.theta = theta - N;
  levels.thetaSat = col.thetaSat.data() - N;
  levels.dz = col.dz.data() - N;
  levels.u = col.unfrozen.data() - N;
  levels.T = hc.T.data() - N;
  levels.density = state.snowDensity.data();
  const double released = snow_layer_column::UpdateSnowLayers(*p.snow.type, p.snow.constants, levels);
  const int32_t top = 1 - snow_layer_column::LayersWithSnow(state.snowFrozen.data(), N);
  col.StackSnowLayers(top, col.dz.data());
  return released;
}

// The water of the present snow layers (mm) for the water contents th.
double SnowColumnWater(const SoilColumn& col, const double* th) {
  double water = 0;
  for (int32_t j = col.top; j <= 0; ++j) water += th[j] * 1000 * col.dz[j];
  return water;
}

// The snow layers' pool of a non-evaporating tracer's load covers `held` mm: their water and the
// water they released that has not reached the surface yet. Water that leaves the pool takes its
// share of the load, to the surface (`surface` mm) and to the soil layers k = 1, 2 (into[k] mm).
void SnowLoadReleased(SoilCellState& state, double held, double surface, const double* into) {
  const double soil = into != nullptr ? into[1] + into[2] : 0.0;
  const double released = surface + soil;
  if (!(released > 0)) return;
  for (SoilCellSolute& st : state.solutes) {
    if (st.snowLoad == nullptr) continue;
    const double load = solute_column::SnowRelease(*st.snowLoad, held, released);
    if (load == 0) continue;
    double rest = load;
    for (int32_t k = 1; k <= 2 && soil > 0; ++k) {
      const double part = std::min(rest, load * into[k] / released);
      st.chi[k] += part;
      rest -= part;
    }
    st.chi[0] += rest;
  }
}

// The tracers of the cell after the water of an internal step of dt seconds moved (P the direct
// runoff rate, m/s): the transport, then on a cell without a pond the surface's share in the direct
// runoff and the silting-up water (mm) that joins it. The step takes stepShare of the groundwater's
// load of the sub-step, as it takes that share of its water. The surface held surfaceMm of water in
// the step; the snow layers' pool also covers pendingMm released and not at the surface yet.
void CarrySolutes(const SoilCellParameters& p, const ColumnSettings& s, const SoilColumn& col,
                  const double* theta, SoilCellState& state, SoilCellWorkspace& work, double dt, double P,
                  double directSilting, double baseflowRate, double stepShare, double surfaceMm,
                  double pendingMm) {
  const int32_t n = work.n;
  const size_t count = state.solutes.size();
  if (work.soluteTracers.size() != count) {
    work.soluteTracers.resize(count);
    work.soluteColumns.resize(count);
  }
  // The transport starts before the baseflow withdrawal and supply, which it carries itself.
  double* theta0 = work.soluteTheta0.data();
  theta0[0] = col.top < 1 ? col.thetaOld[0] : 0.0;
  for (int32_t j = 1; j <= n; ++j) {
    theta0[j] = col.thetaOld[j] + (col.withdrawal[j] - col.supply[j]) * dt / col.dz[j];
  }
  solute_column::SoluteWater w;
  w.n = n;
  w.g = col.g;
  w.dt = dt;
  w.q = col.q.data();
  w.theta = theta;
  w.theta0 = theta0;
  w.thetaSat = col.thetaSat.data();
  w.h = col.h.data();
  w.dz = col.dz.data();
  w.I = col.lateral.data();
  w.B = col.withdrawal.data();
  w.G = col.exfiltration.data();
  w.X = col.infiltration.data();
  w.Y = col.supply.data();
  w.P = P;
  double lateral = 0;
  for (int32_t j = 1; j <= n; ++j) lateral += col.lateral[j];
  w.interflowRate = lateral;
  w.baseflowRate = baseflowRate;
  w.exfiltrationRate = col.riverExfiltrationRate;
  w.groundwater = s.groundwaterActive;
  for (size_t i = 0; i < count; ++i) {
    const SoilCellSolute& st = state.solutes[i];
    solute_column::SoluteTracer& t = work.soluteTracers[i];
    t = st.tracer;
    t.decay = solute_column::DecayFactor(st.halfLifeDays, dt);
    solute_column::TracerColumn& tc = work.soluteColumns[i];
    tc.chi = st.chi;
    tc.riverConcentration = st.river;
    tc.groundwaterLoad = st.groundwaterLoad * stepShare;
    tc.groundwater = st.groundwater;
  }
  // The snow layers' water changed with the water movement: what they lost (drained to the soil or
  // out sideways) reaches the surface with their share of the pool's load. What they gained came
  // from the surface, which gives the share of its water's load before the transport hands the rest
  // on, or from the soil below, whose load the transport brings to the surface and which gives it on
  // after it.
  double fromSoil = 0;
  double afterMm = 0;  // the water of the surface's load after the transport
  if (col.top < 1) {
    const double held = SnowColumnWater(col, col.thetaOld.data());
    const double gained = SnowColumnWater(col, theta) - held;
    const double dtMm = dt * 1000;
    if (gained < 0) SnowLoadReleased(state, held + pendingMm, -gained, nullptr);
    fromSoil = std::clamp(col.q[0] * dtMm, 0.0, std::max(0.0, gained));
    const double fromSurface = std::max(0.0, gained) - fromSoil;
    const double stays = std::max(0.0, surfaceMm - fromSurface);
    for (SoilCellSolute& st : state.solutes) {
      if (st.snowLoad != nullptr) solute_column::SnowGain(*st.snowLoad, st.chi[0], fromSurface, stays);
    }
    // The transport adds the water drawn up from the soil and the groundwater's return flow.
    const double returned = s.groundwaterActive ? std::max(0.0, col.supply[0]) : 0.0;
    afterMm = stays + (std::max(0.0, col.q[0]) + returned) * dtMm;
  }
  solute_column::TransportSolutes(w, work.soluteTracers.data(), work.soluteColumns.data(),
                                  static_cast<int32_t>(count), work.soluteStart.data(),
                                  work.soluteShare.data());
  for (size_t i = 0; i < count; ++i) {
    SoilCellSolute& st = state.solutes[i];
    const solute_column::SoluteTracer& t = work.soluteTracers[i];
    const solute_column::TracerColumn& tc = work.soluteColumns[i];
    st.groundwater = tc.groundwater;
    st.interflow = tc.out.interflow;
    st.baseflow = tc.out.baseflow;
    st.exfiltration = tc.out.exfiltration;
    if (st.badLayer == 0) st.badLayer = tc.badLayer;
    if (st.snowLoad != nullptr) solute_column::SnowGain(*st.snowLoad, st.chi[0], fromSoil, afterMm - fromSoil);
    if (p.pond) continue;  // the ponding limit gives the pond's runoff
    st.direct = solute_column::DirectRunoff(t, st.chi[0], P, dt);
    if (!p.siltingUpIsSurfaceStorage && st.siltingUpRuns) {
      st.direct = solute_column::SiltingUpIntoRunoff(t, st.direct, st.siltingUp, directSilting, P, dt);
    }
  }
}

// The dump view of the cell: the column's arrays (fixed for the sub-step) and the heat settings.
void ViewColumnForDump(soil_dump::CellDump& d, SoilColumn& col, heat_column::HeatColumn& hc, double* theta,
                       const SoilCellState& state, bool heatOn, bool snowOn) {
  soil_dump::DumpColumn& v = d.column;
  v.heat = heatOn;
  v.snow = snowOn;
  v.water = {col.infiltration.data(),
             col.exfiltration.data(),
             col.psiOld.data(),
             col.thetaOld.data(),
             col.thetaNew.data(),
             col.H.data(),
             col.h.data(),
             col.q.data(),
             col.lateral.data(),
             col.thetaSat.data(),
             col.dz.data(),
             col.thetaIt.data(),
             col.thetaRes.data(),
             theta};
  v.heatArrays = {hc.u.data(), hc.T.data(), hc.lambda.data(), hc.du.data(),
                  hc.C.data(), hc.q.data(), hc.Tnew.data()};
  if (snowOn) {
    v.snowLevels = {state.snowFrozen.data(), state.snowLiquid.data(), state.snowDensity.data(),
                    state.snowThickness.data()};
  }
  v.rootedLayers = 0;
  v.meanSuction = 0;
  v.topFlux = 0;
  v.upperIndex = 0;
}

// The arrays a dump shows, cleared before the cell loads its column: what the thread's previous cell
// left in the values the column does not load would otherwise reach the first snapshot.
void ClearColumnForDump(SoilColumn& col, heat_column::HeatColumn& hc) {
  for (LayerArray* v : {&col.infiltration,
                        &col.exfiltration,
                        &col.psiOld,
                        &col.psiNew,
                        &col.thetaOld,
                        &col.thetaNew,
                        &col.H,
                        &col.h,
                        &col.q,
                        &col.lateral,
                        &col.thetaSat,
                        &col.dz,
                        &col.thetaIt,
                        &col.thetaRes,
                        &hc.u,
                        &hc.T,
                        &hc.lambda,
                        &hc.du,
                        &hc.C,
                        &hc.q,
                        &hc.Tnew}) {
    std::fill(v->begin(), v->end(), 0.0);
  }
  col.heldSoil = col.heldSnow = nullptr;
}

// The layers whose upper boundary lies above the root depth (m).
int32_t RootedLayers(const SoilColumn& col, int32_t n, double rootDepth) {
  int32_t layers = 0;
  for (int32_t k = 1; k <= n && col.h[0] - col.h[k - 1] < rootDepth; ++k) ++layers;
  return layers;
}

}  // namespace

void SoilCellStep(const SoilCellParameters& p, const SoilCellInputs& in, SoilCellState& state,
                  SoilCellOutputs& out, SoilCellWorkspace& work, InternalStepSink* sink) {
  const SoilHydraulics& soil = *p.column.soil;
  const int32_t n = work.n;
  const int32_t L = work.L;
  SoilColumn& col = work.column;
  if (p.dump != nullptr) ClearColumnForDump(col, work.heat);
  // A dump shows the suctions of every layer.
  col.everySuction = p.dump != nullptr;
  col.LoadUnlessHeld(soil, in.surfaceHeight);
  const bool snowOn = p.snow.type != nullptr && work.N > 0;
  double* theta = state.theta.data();
  if (snowOn) {
    theta = work.profile.data();
    std::copy_n(state.theta.data(), n + 2, theta);
  }
  col.g = state.level;
  col.tableDistance = state.tableDistance;
  double thetaInLevel = state.thetaInLevel;
  ColumnSettings s = p.column;
  if (state.ice.Active()) {
    // The ice changes the layers' values: the next cell loads its soil afresh.
    col.heldSoil = nullptr;
    s.iceLayer = excess_ice::StartColumn(state.ice, soil, col);
  }
  s.clayLayer = ClayLayer(col, n, p.clayDepth);
  const SoilCellHeat& heat = p.heat;
  const bool heatOn = heat.soil != nullptr;
  heat_column::HeatColumn& hc = work.heat;
  col.heat = heatOn;
  if (heatOn) {
    hc.ForgetLayers();
    std::copy_n(state.temperature.data() + 1, n, hc.T.data() + 1);
    std::copy_n(state.unfrozen.data() + 1, n, col.unfrozen.data() + 1);
  }
  if (snowOn) {
    hc.snow = p.snow.thermal;
    const int32_t top = StartSnowLayers(*p.snow.type, heatOn, state, theta, hc.T.data());
    // The snow record's values stay in the column from cell to cell.
    if (col.heldSnow != nullptr && col.heldSnow == p.column.snow) {
      col.StackSnowLayers(top, state.snowThickness.data() + work.N);
    } else {
      col.LoadSnowLayers(*p.column.snow, top, state.snowThickness.data() + work.N);
    }
    for (int32_t j = top; j < 1; ++j) col.unfrozen[j] = 1;
  }

  const int32_t nsub = std::max(1, p.subSteps);
  const double T = p.interval / nsub * 60;
  const double water = std::max(0.0, in.water);
  const double carried = std::clamp(in.carriedWater, 0.0, water);
  int32_t N = InternalStepCount(p, col, theta, water, T, &work.skippedPassages);
  // The heat steps: their count from an explicit trial over the whole step, combined with the
  // internal steps of the water. (The trial computes the properties of every layer only for a dump,
  // whose first snapshot shows them; the first heat step computes them anyway.)
  int32_t heatPerStep = 0;
  heat_column::HeatStepInputs heatIn;
  // The upper boundary of every heat step: the air, or over snow layers the snow model's surface.
  heat_column::SurfaceEnergy surface;
  surface.on = snowOn && heat.energyBalanceOn;
  surface.energyBalance = heat.energyBalance;
  surface.surfaceKelvin = heat.surfaceKelvin;
  surface.nfFreezing = heat.nfFreezing;
  surface.nfThawing = heat.nfThawing;
  surface.stepSeconds = heat.stepSeconds;
  surface.Tu = heat.airTemperature;
  surface.nf = heat.nFactor;
  if (heatOn) {
    const double Ta = heat.airTemperature;
    const double change = heat_column::TrialChange(
        *heat.soil, heat.constants, hc, col.top, theta, col.thetaRes.data(), col.thetaSat.data(),
        col.dz.data(), heat.stepSeconds, Ta, heat.nFactor, Ta, heat.lowerTemperature, &surface,
        p.dump != nullptr);
    const int32_t H =
        heat_column::HeatStepCount(heat.stepSeconds, change, Ta, hc.T[col.top], heat.shortest, heat.longest);
    const heat_column::HeatStepPlan plan = heat_column::PlanHeatSteps(H, N);
    N = plan.internalSteps;
    heatPerStep = plan.heatSteps;
    heatIn.method = heat.method;
    heatIn.Ta = Ta;
    heatIn.Tu = Ta;
    heatIn.nf = heat.nFactor;
    heatIn.implicit.dt = T / (static_cast<double>(N) * heatPerStep);
    heatIn.shortest = heat.shortest;
    heatIn.implicit.Tb = heat.lowerTemperature;
    heatIn.implicit.fluxBottom = heat.fluxBottom;
    heatIn.implicit.bottomFlux = heat.bottomFlux;
    std::copy_n(state.flux.data(), n + 1, work.flux.data());
    heatIn.implicit.water = work.flux.data();
    heatIn.implicit.macropore = work.macroInflow.data();
    heatIn.implicit.Tw = heat.macroporeTemperature;
    heatIn.surface = &surface;
  }
  out.heatStepsPerInternal = heatPerStep;
  out.heatSteps = heatPerStep * N;
  out.heatFailures = 0;
  const double dt = T / N;
  const double dtMm = dt * 1000;
  soil_dump::CellDump* dump = p.dump;
  if (dump != nullptr) {
    ViewColumnForDump(*dump, col, hc, theta, state, heatOn, snowOn);
    soil_dump::DumpColumn& v = dump->column;
    v.heatStepSeconds = heatIn.implicit.dt;
    v.heatSteps = out.heatSteps;
    v.heatStepsPerInternal = heatPerStep;
    v.Ta = heat.airTemperature;
    // The upper boundary of the start state (over snow layers the snow surface's, else the air's);
    // each internal step then shows the boundary its last heat step used.
    v.Tu = heatOn ? surface.Tu : heatIn.Tu;
    v.nFactor = heatOn ? surface.nf : heatIn.nf;
    v.internalSteps = N;
    v.dt = dt;
    dump->baseflow = in.baseflowRate;
  }

  // The land-use layers: the last present one gives the soil evaporation; the dry-stress contents
  // of each present layer hold for the whole sub-step.
  const size_t stride = static_cast<size_t>(n) + 2;
  int32_t lastValidUse = 0;
  double rootDepth = 0;
  for (int32_t l = 1; l <= L; ++l) {
    const LanduseRoots& use = p.landuse[static_cast<size_t>(l)];
    if (!use.present) continue;
    lastValidUse = l;
    rootDepth = std::max(rootDepth, use.rootDepth);
    double* thetaLim = work.thetaLim.data() + static_cast<size_t>(l) * stride;
    // The contents at the dry-stress suction belong to the soil and the land use alone: a cell of
    // the soil and the suction of the cell before takes them as they are.
    double* thetaAtDry = work.thetaAtDry.data() + static_cast<size_t>(l) * stride;
    SoilCellWorkspace::DrySuction& dry = work.drySuction[static_cast<size_t>(l)];
    const bool recordValues = col.heldSoil == &soil;
    if (dry.soil != &soil || !SameBits(dry.suction, use.hReduDry)) {
      for (int32_t k = 1; k <= n; ++k) thetaAtDry[k] = soil.ThetaFromSuction(std::min(k, soil.layers), use.hReduDry);
      dry.soil = &soil;
      dry.suction = use.hReduDry;
      dry.limitsOfRecord = false;
    }
    if (!(dry.limitsOfRecord && recordValues)) {
      for (int32_t k = 1; k <= n; ++k) {
        thetaLim[k] = root_water::DryStressTheta(thetaAtDry[k], col.thetaRes[k], col.thetaSat[k]);
      }
      dry.limitsOfRecord = recordValues;
    }
    // The root weights follow the layers' thicknesses, which only excess ice changes during the
    // sub-step: a column of the record's values keeps them for every internal step and for the next
    // cell of the same soil and roots.
    SoilCellWorkspace::RootZone& zone = work.rootZones[static_cast<size_t>(l)];
    if (!recordValues) {
      zone.soil = nullptr;
    } else if (zone.soil != &soil || !SameBits(zone.rootDepth, use.rootDepth) || !SameBits(zone.rootDist, use.rootDist)) {
      double* w = work.rootWeights.data() + static_cast<size_t>(l) * stride;
      std::fill(w, w + stride, 0.0);
      zone.layers = root_water::RootWeights(col.dz.data(), n, use.rootDepth, use.rootDist, w);
      zone.soil = &soil;
      zone.rootDepth = use.rootDepth;
      zone.rootDist = use.rootDist;
    }
    // The uptake's view of the land use and the column, the same in every internal step but for the
    // rates and the table's layer.
    root_water::RootInputs& roots = work.rootInputs[static_cast<size_t>(l)];
    roots.rootDepth = use.rootDepth;
    roots.rootDist = use.rootDist;
    roots.limitReduWet = use.limitReduWet;
    roots.tReduWet = use.tReduWet;
    roots.coverage = std::clamp(use.coverage, 0.0, 1.0);
    roots.evapMaxDepth = soil.evapMaxDepth;
    root_water::RootColumn& rc = work.rootColumns[static_cast<size_t>(l)];
    rc.n = n;
    rc.dz = col.dz.data();
    rc.thetaSat = col.thetaSat.data();
    rc.thetaRes = col.thetaRes.data();
    rc.thetaLim = thetaLim;
    rc.thetaFc = col.thetaFc.data();
    rc.unfrozen = nullptr;
    rc.theta = theta;
    rc.rootWeights = zone.soil != nullptr ? work.rootWeights.data() + static_cast<size_t>(l) * stride : nullptr;
    rc.rootLayers = zone.soil != nullptr ? zone.layers : 0;
    rc.weight = work.weight.data();
    rc.transpirationRate = work.transpirationRate.data();
    rc.evaporationRate = work.evaporationRate.data();
  }
  const bool snowRunoff = !snowOn && in.solidSnow > kSnowRunoffThreshold;
  const double siltingUp = std::max(0.0, in.siltingUp);
  for (int32_t l = 1; l <= L; ++l) out.transpiration[static_cast<size_t>(l)] = 0;
  if (p.recordLayers) {
    std::fill(out.layerTranspiration.begin(), out.layerTranspiration.end(), 0.0);
    std::fill(out.layerInterflow.begin(), out.layerInterflow.end(), 0.0);
  }

  double sumBaseflow = 0;
  double sumDirect = 0;
  double sumInterflow = 0;
  double sumDrainage = 0;
  double sumMacro = 0;
  double sumRecharge = 0;
  double sumPercolation = 0;
  double sumUprise = 0;
  double sumEvaporation = 0;
  double sumIrrigation = 0;
  double sumExcess = 0;
  double sumInfiltration = 0;
  double sumRiverIn = 0;
  double sumRiverOut = 0;
  double pondStorage = state.pond;
  const bool pond = p.pond;
  double released = 0;  // mm of the snow layers waiting to enter the column at its top
  double sumSnowLateral = 0;
  bool snowLoads = false;
  for (SoilCellSolute& st : state.solutes) {
    st.directSum = st.interflowSum = st.baseflowSum = st.exfiltrationSum = solute_column::RunoffSum{};
    snowLoads = snowLoads || (snowOn && st.snowLoad != nullptr);
  }
  // The water of the snow layers' pool that waits to reach the surface (mm): the sub-step's carried
  // water and what the internal steps release for the next one. Its load stays in the pool until it
  // arrives.
  double pending = snowLoads ? carried / nsub : 0.0;
  for (int32_t step = 1; step <= N; ++step) {
    if (dump != nullptr) {
      // The cell's transpiration grids as the internal steps so far left them.
      double transpired = 0;
      for (int32_t l = 1; l <= L; ++l) {
        const double sum = out.transpiration[static_cast<size_t>(l)];
        dump->transpiration[static_cast<size_t>(l)] = dump->transpirationStart[static_cast<size_t>(l)] + sum;
        transpired += sum;
      }
      dump->transpiration[0] = dump->transpirationStart[0] + transpired + sumEvaporation;
      soil_dump::TakeSnapshot(dump->column, dump->snapshot);
    }
    for (int32_t l = 1; l <= L; ++l) {
      work.remaining[l] = std::max(0.0, in.potentialTranspiration[static_cast<size_t>(l)]) / nsub / N;
      work.actual[l] = 0;
    }
    const double potentialEvap = std::max(0.0, in.potentialEvaporation) / nsub / N;
    double W = water / nsub / N + released;
    // The water whose tracers reach the surface now: not the snow layers' water handed on.
    const double fresh = (water - carried) / nsub / N;
    const double freshShare = W > 0 ? std::min(1.0, fresh / W) : 1.0;
    released = 0;
    if (snowLoads && W > fresh) {
      // The snow layers' water handed on reaches the surface with its share of the pool's load.
      const double handedOn = W - fresh;
      SnowLoadReleased(state, SnowColumnWater(col, theta) + pending, handedOn, nullptr);
      pending = std::max(0.0, pending - handedOn);
    }
    const double S = siltingUp / N;
    // The roots' and the soil evaporation's extraction per layer sum the land-use layers of the step
    // for the recorded layer sums alone.
    if (p.recordLayers) {
      std::fill(col.rootExtraction.begin(), col.rootExtraction.end(), 0.0);
      std::fill(col.evaporationExtraction.begin(), col.evaporationExtraction.end(), 0.0);
    }
    if (work.macroInflowSet) {
      std::fill(work.macroInflow.begin(), work.macroInflow.end(), 0.0);
      work.macroInflowSet = false;
    }

    // Runoff over a snow cover.
    double snowRunoffMm = 0;
    if (snowRunoff && W > 0) {
      snowRunoffMm = W * p.snowRunoffFraction;
      W -= snowRunoffMm;
    }
    // The tracers of the input reach the surface.
    for (SoilCellSolute& st : state.solutes) {
      solute_column::SurfaceInput(st.tracer, st.chi[0], st.input, W, snowRunoffMm, freshShare, S,
                                  st.siltingUpRuns ? &st.siltingUp : nullptr, pond, pondStorage,
                                  p.siltingUpIsSurfaceStorage);
    }
    // Surface water: the pond or the silting-up storage covers the transpiration first.
    double directSilting = 0;
    if (!pond) {
      if (p.siltingUpIsSurfaceStorage) {
        W += root_water::CoverTranspirationFromSurface(S, work.remaining.data(), work.actual.data(), L);
      } else {
        directSilting = S;
      }
    } else {
      const double P = snowRunoffMm + pondStorage + S;
      snowRunoffMm = 0;
      W += root_water::CoverTranspirationFromSurface(P, work.remaining.data(), work.actual.data(), L);
      pondStorage = W;
    }
    const double pondOffered = W;
    double surfaceRate = W / dtMm;
    double macroMm = 0;
    if (p.macropores && !(snowOn && col.top < 1)) {
      work.macroInflowSet = true;
      macroMm = root_water::MacroporeInfiltration(soil.macropores, surfaceRate, col.dz.data(),
                                                  col.thetaSat.data(), theta, n, dtMm, work.macroInflow.data());
    }
    W = surfaceRate * dtMm;

    // Roots and soil evaporation of each land-use layer.
    double evaporationMm = 0;
    int32_t evaporationLayer = 0;
    for (int32_t l = 1; l <= L; ++l) {
      if (!p.landuse[static_cast<size_t>(l)].present) continue;
      root_water::RootInputs& roots = work.rootInputs[static_cast<size_t>(l)];
      roots.transpiration = work.remaining[l] / dtMm;
      roots.evaporation = l == lastValidUse ? potentialEvap / dtMm : 0.0;
      root_water::RootColumn& rc = work.rootColumns[static_cast<size_t>(l)];
      rc.g = col.g;
      const root_water::RootResult taken = root_water::RootWaterUptake(roots, rc, dt, col.rootExtraction.data(),
                                                                       col.evaporationExtraction.data());
      work.actual[l] += taken.transpiration * dtMm;
      evaporationMm += taken.evaporation * dtMm;
      evaporationLayer = std::max(evaporationLayer, taken.evaporationLayer);
    }
    col.evaporationLayer = evaporationLayer;

    // The heat steps of the internal step; the water then moves in the unfrozen part of the layers.
    if (heatPerStep > 0) {
      out.heatFailures += heat_column::HeatSteps(heatPerStep, *heat.soil, heat.constants, hc, col.top, theta,
                                                 col.thetaRes.data(), col.thetaSat.data(), col.dz.data(), heatIn);
    }
    if (heatOn) {
      std::copy_n(hc.u.data() + col.top, n + 1 - col.top, col.unfrozen.data() + col.top);
      if (dump != nullptr && heatPerStep > 0) {
        dump->column.Tu = surface.Tu;
        dump->column.nFactor = surface.nf;
      }
    }
    // The snow layers before the water moves: what they release fills the top two soil layers up
    // to saturation; the rest enters at the top in the next internal step.
    if (snowOn) {
      const double held = snowLoads ? SnowColumnWater(col, theta) + pending : 0.0;
      double r = UpdateSnow(p, state, col, hc, theta);
      double into[3] = {0, 0, 0};
      for (int32_t k = 1; k <= std::min(2, n) && r > 0; ++k) {
        const double room = std::max(0.0, col.thetaSat[k] - theta[k]) * col.dz[k] * 1000;
        const double take = std::min(room, r);
        theta[k] += take / (1000 * col.dz[k]);
        into[k] = take;
        r -= take;
      }
      released = r;
      if (snowLoads) {
        SnowLoadReleased(state, held, 0.0, into);
        pending += r;
      }
    }

    // Baseflow, the iteration, the table and the recharge.
    StepInputs stepIn;
    stepIn.water = W;
    stepIn.reductionFactor = p.reductionFactor;
    stepIn.kelsqlat = p.kelsqlat;
    stepIn.subSteps = nsub;
    stepIn.internalSteps = N;
    stepIn.baseflowRate = in.baseflowRate;
    const StepResult result = InternalStep(s, col, theta, thetaInLevel, stepIn, dt);
    if (sink != nullptr) sink->InternalStepDone(col, N);
    if (!state.solutes.empty()) {
      CarrySolutes(p, s, col, theta, state, work, dt, (result.directRunoff + snowRunoffMm) / dtMm, directSilting,
                   result.baseflow / dtMm, 1.0 / N, stepIn.water, pending);
    }
    if (snowOn) {
      const double r = UpdateSnow(p, state, col, hc, theta);
      released += r;
      if (snowLoads) pending += r;
    }
    // The next heat steps carry heat with the fluxes of this step.
    heatIn.implicit.water = col.q.data();

    // The surface: infiltration excess, the pond and the direct runoff.
    const double returnMm = result.directRunoff - result.infiltrationExcess;
    double baseflowMm = result.baseflow - returnMm;
    if (dump != nullptr) {
      // The dump test of the step, on the baseflow rate as the cell's grid holds it (a repair of
      // it is the step's baseflow).
      soil_dump::DumpColumn& v = dump->column;
      v.top = col.top;
      dump->baseflow = baseflowMm / dtMm;
      const soil_dump::DumpTests tests = soil_dump::TestAndRecord(*dump, step);
      if (tests.dgw && dump->repair) baseflowMm = dump->baseflow * dtMm;
      // What the next snapshot holds of this step.
      v.rootedLayers = RootedLayers(col, n, rootDepth);
      const int32_t lowest = LowestHeadLayer(s, col);
      v.meanSuction = (col.psiOld[lowest] + col.psiNew[lowest]) / 2;
      v.topFlux = stepIn.water / dtMm;
      v.upperIndex = col.top - 1;
    }
    double infiltrationExcess = result.infiltrationExcess + snowRunoffMm;
    double direct = infiltrationExcess + returnMm + directSilting;
    if (pond) {
      infiltrationExcess = std::max(0.0, infiltrationExcess - (pondOffered - macroMm));
      // What stays at the surface forms the pond; above its maximum it runs off.
      pondStorage = result.infiltrationExcess + returnMm + result.snowLateral;
      direct = 0;
      for (SoilCellSolute& st : state.solutes) {
        st.direct = solute_column::PondingLimit(st.tracer, st.chi[0], pondStorage, p.pondMax, dt);
      }
      if (pondStorage > p.pondMax) {
        direct = pondStorage - p.pondMax;
        pondStorage = p.pondMax;
      }
    }
    // The drains' water leaves through the drains only; the other lateral outflow is interflow.
    const double drainMm = s.drainageLayer >= 1 && s.drainageLayer <= n
                               ? std::min(result.drainage, col.lateral[s.drainageLayer] * dtMm)
                               : 0.0;
    if (!pond) direct += result.snowLateral;
    // The tracers' runoff of the sub-step: each internal step's value with the water it leaves in.
    for (SoilCellSolute& st : state.solutes) {
      const bool evaporating = st.tracer.evaporating;
      st.directSum.Add(evaporating, st.direct, direct);
      st.interflowSum.Add(evaporating, st.interflow, result.lateral);
      st.baseflowSum.Add(evaporating, st.baseflow, result.baseflow);
      st.exfiltrationSum.Add(evaporating, st.exfiltration, col.riverExfiltrationRate * dtMm);
    }
    sumSnowLateral += result.snowLateral;
    sumDirect += direct;
    sumInterflow += result.lateral - drainMm;
    sumDrainage += drainMm;
    sumMacro += macroMm;
    sumBaseflow += baseflowMm;
    sumRecharge += result.recharge;
    sumPercolation += std::max(result.recharge, 0.0);
    sumUprise += std::min(result.recharge, 0.0);
    sumEvaporation += evaporationMm;
    if (p.irrigationFromGroundwater && baseflowMm <= 0) sumIrrigation -= baseflowMm;
    sumExcess += infiltrationExcess;
    sumInfiltration += result.infiltration;
    sumRiverIn += col.riverInfiltrationRate * dtMm;
    sumRiverOut += col.riverExfiltrationRate * dtMm;
    for (int32_t l = 1; l <= L; ++l) out.transpiration[static_cast<size_t>(l)] += work.actual[l];
    if (p.recordLayers) {
      out.layerTranspiration[0] += col.evaporationExtraction[1] * dtMm;
      for (int32_t k = 1; k <= n; ++k) {
        out.layerTranspiration[k] += col.rootExtraction[k] * dtMm;
        out.layerInterflow[k] += col.lateral[k] * dtMm;
      }
      if (s.drainageLayer >= 1 && s.drainageLayer <= n) out.layerInterflow[s.drainageLayer] -= drainMm;
    }
    // The melt of excess ice settles the column once the step's outputs are summed.
    excess_ice::SettleColumn(state.ice, soil, col, theta, dtMm);
  }

  for (SoilCellSolute& st : state.solutes) {
    const bool evaporating = st.tracer.evaporating;
    st.direct = st.directSum.Value(evaporating, st.direct);
    st.interflow = st.interflowSum.Value(evaporating, st.interflow);
    st.baseflow = st.baseflowSum.Value(evaporating, st.baseflow);
    st.exfiltration = st.exfiltrationSum.Value(evaporating, st.exfiltration);
    st.baseflowLoad = s.groundwaterActive ? st.exfiltrationSum.sum : st.baseflowSum.sum;
  }
  out.direct = sumDirect;
  out.interflow = sumInterflow;
  out.drainage = sumDrainage;
  out.macropore = sumMacro;
  out.baseflow = sumBaseflow;
  out.recharge = sumRecharge;
  out.percolation = sumPercolation;
  out.uprise = sumUprise;
  out.evaporation = sumEvaporation;
  out.irrigation = sumIrrigation;
  out.excess = sumExcess;
  out.infiltration = sumInfiltration;
  out.riverIn = sumRiverIn;
  out.riverOut = sumRiverOut;
  out.internalSteps = N;
  out.snowReleased = released;
  out.snowLateral = sumSnowLateral;
  if (pond) state.pond = pondStorage;
  if (snowOn) {
    // Column end of the snow layers: their values back to the levels, level 0 the sums.
    const int32_t S = work.N;
    double frozen = 0;
    double liquid = 0;
    for (int32_t k = 1; k <= S; ++k) {
      const int32_t j = k - S;
      const size_t l = static_cast<size_t>(k);
      const bool present = j >= col.top;
      state.snowThickness[l] = present ? col.dz[j] : snow_layer_column::kAbsent;
      state.snowTheta[l] = present ? theta[j] : snow_layer_column::kAbsent;
      if (heatOn) state.snowTemperature[l] = present ? hc.T[j] : snow_layer_column::kAbsent;
      frozen += state.snowFrozen[l];
      liquid += state.snowLiquid[l];
    }
    state.snowFrozen[0] = frozen;
    state.snowLiquid[0] = liquid;
    std::copy_n(theta + 1, n + 1, state.theta.data() + 1);
  }

  // Profile integrals.
  const double* dz = col.dz.data();
  const double* sat = col.thetaSat.data();
  out.rootDepth = rootDepth;
  const ProfileIntegrals integrals = IntegrateRootZoneAndProfile(dz, theta, sat, n, rootDepth, p.nodata);
  if (rootDepth > 0) {
    out.meanTheta = integrals.rootWater / rootDepth;
    out.meanSuction = soil.SuctionFromTheta(1, integrals.rootSaturation);
  } else {
    out.meanTheta = theta[1];
    out.meanSuction = p.nodata;
  }
  out.profileWater = integrals.profileWater * 1000;
  HydraulicHeads(soil, col.h.data(), theta, n, out.heads.data(), &col.suctionNode);
  state.level = col.g;
  state.tableDistance = col.tableDistance;
  state.thetaInLevel = thetaInLevel;
  if (!heatOn) return;

  // The column's temperatures and unfrozen fractions, the thaw depth and the frozen soil below the
  // table.
  double* Tt = work.thawThreshold.data();
  std::copy_n(col.q.data(), n + 1, state.flux.data());
  std::copy_n(hc.T.data() + 1, n, state.temperature.data() + 1);
  std::copy_n(hc.u.data() + 1, n, state.unfrozen.data() + 1);
  if (work.thawSoil != heat.soil) {
    for (int32_t k = 1; k <= n; ++k) Tt[k] = heat.soil->Of(k).thawThreshold;
    Tt[0] = Tt[1];
    work.thawSoil = heat.soil;
  }
  out.thawDepth = heat_column::ThawDepth(n, col.h.data(), hc.T.data(), Tt, heat.lowerTemperature);
  out.frozenBelowTable =
      heat.frozenInGroundwater
          ? heat_column::FrozenBelowTable(n, col.h.data(), hc.T.data(), Tt, heat.lowerTemperature,
                                          surface.nf * surface.Tu, col.h[0] + col.tableDistance)
          : 0.0;
  out.energyBalance = surface.energyBalance;
  out.upperTemperature = surface.Tu;
  out.upperNFactor = surface.nf;
  out.lowestFrozen = Tt[n] >= hc.T[n];
}

}  // namespace soil_column
