// Heat conduction with freezing and thawing in one soil column.
#include "unsatzone/heat_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "common/freezing_curve.h"
#include "common/same_bits.h"

namespace heat_column {

double FreezingCurve::Depression(double Se) const { return freezing_curve::Depression(depression, steps, Se); }

void FreezingCurve::At(double T, double Se, double& u, double& du) const {
  freezing_curve::Unfrozen(unfrozen, slope, steps, lowest, T, [&] { return Depression(Se); }, u, du);
}

double ThawThreshold(const FreezingCurve& curve, double fraction) {
  const int32_t N = curve.steps;
  const double scale = N / 10.0;
  if (N < 1 || curve.unfrozen == nullptr) return -1 / (scale > 0 ? scale : 1.0);
  if (curve.unfrozen[0] <= fraction) return -1 / scale;
  for (int32_t s = 1; s <= N; ++s) {
    if (curve.unfrozen[s] <= fraction) return -s / scale;
  }
  return -N / scale;
}

// --- layer properties ---

namespace {

// base^exponent; 1 without the call for an exponent of 0, which pow gives 1 for any base (a layer
// whose water is all frozen, u = 0).
inline double PowerOrOne(double base, double exponent) { return exponent == 0 ? 1.0 : std::pow(base, exponent); }

// The forms of the conductivity by the layer's water: the solid alone (almost no pore space), no
// air, and with air.
enum ConductivityForm : int32_t { kSolidAlone = 0, kWithoutAir = 1, kWithAir = 2 };

// The terms of a layer's conductivity that depend on its water alone: s = min(1, 1 - phi + theta),
// the air content and the form.
struct WaterTerms {
  double s = 0;
  double air = 0;
  ConductivityForm form = kSolidAlone;
};

inline WaterTerms TermsOfWater(double phi, double theta) {
  WaterTerms t;
  t.s = std::min(1.0, 1 - phi + theta);
  t.air = phi - theta;
  t.form = t.s < 1e-5 ? kSolidAlone : t.air < 0.01 ? kWithoutAir : kWithAir;
  return t;
}

// The conductivity of the terms with the power of the solid: lamS^(1 - phi) without air,
// lamS^((1 - phi) / s) with air (not read for the solid alone).
[[gnu::always_inline]] inline double ConductivityOfTerms(const WaterTerms& t, double solidPower, double lamS,
                                                         double phi, double theta, double u, const HeatConstants& k) {
  if (t.form == kSolidAlone) return lamS;
  const bool thawed = u >= 0.99;
  if (t.form == kWithoutAir) {
    if (thawed) return solidPower * std::pow(k.lamWater, phi);
    return solidPower * PowerOrOne(k.lamWater, theta * u) * std::pow(k.lamIce, theta * (1 - u));
  }
  const double s = t.s;
  double solid = s * solidPower * PowerOrOne(k.lamWater, theta * u / s);
  if (!thawed) solid *= std::pow(k.lamIce, theta * (1 - u) / s);
  return solid + kAirConductivity * t.air;
}

}  // namespace

double Conductivity(double lamS, double phi, double theta, double u, const HeatConstants& k) {
  const WaterTerms t = TermsOfWater(phi, theta);
  double solidPower = 0;
  if (t.form == kWithoutAir) solidPower = std::pow(lamS, 1 - phi);
  if (t.form == kWithAir) solidPower = std::pow(lamS, (1 - phi) / t.s);
  return ConductivityOfTerms(t, solidPower, lamS, phi, theta, u, k);
}

double IceHeatCapacity(double T, const HeatConstants& k) {
  if (T < -20) return k.cIce20;
  if (T < 0) {
    // T / -20 is -(T / 20) to the last bit (the division rounds alike for either sign): one
    // division instead of two.
    const double share = T / 20;
    return -share * k.cIce20 + (share + 1) * k.cIce0;
  }
  return k.cIce0;
}

double LatentHeatTerm(double theta, double thetaRes, double du, const HeatConstants& k) {
  return theta > thetaRes ? k.latentHeat * k.rhoWater * (theta - thetaRes) * du : 0.0;
}

double HeatCapacity(double dryCapacity, double theta, double u, double T, double latent, const HeatConstants& k) {
  return dryCapacity + k.rhoWater * theta * (u * k.cWater + (1 - u) * IceHeatCapacity(T, k)) + latent;
}

void HeatColumn::Resize(int32_t layers, int32_t snow) {
  n = layers;
  snowLayers = snow;
  const size_t size = static_cast<size_t>(layers) + 2;
  for (soil_column::LayerArray* v : {&T, &Tnew, &u, &du, &lambda, &C, &q, &dT, &a, &b, &c, &d}) {
    v->assign(size, 0, snow);
  }
  conductivityMemo.assign(size + static_cast<size_t>(snow), ConductivityMemo{});
  layerMemo.assign(size + static_cast<size_t>(snow), LayerMemo{});
  pendingLayers.assign(size + static_cast<size_t>(snow), 0);
  rowAreas.assign(size + static_cast<size_t>(snow), RowAreas{});
  memoConstantsKnown = false;
}

void HeatColumn::ForgetLayers() {
  // A memo of no layer holds for none.
  for (LayerMemo& m : layerMemo) m.layer = nullptr;
}

namespace {

// ConductivityMemo::Set, inlined into the layer loop of LayerProperties. The terms of the water
// (and the power of the solid) are kept while lamS, phi and the water content stay: between heat
// steps only the unfrozen fraction changes.
[[gnu::always_inline]] inline void SetConductivity(ConductivityMemo& m, double lamSNow, double phiNow, double thetaNow,
                                                   double uNow, const HeatConstants& k) {
  const bool solidAsBefore = SameBits(m.lamS, lamSNow) && SameBits(m.phi, phiNow);
  WaterTerms t;
  if (!solidAsBefore || !m.termsKnown || !SameBits(m.theta, thetaNow)) {
    if (!solidAsBefore) m.solidPowerKnown = m.airSolidPowerKnown = false;
    m.lamS = lamSNow;
    m.phi = phiNow;
    m.theta = thetaNow;
    t = TermsOfWater(phiNow, thetaNow);
    m.s = t.s;
    m.air = t.air;
    m.form = t.form;
    if (t.form == kWithoutAir && !m.solidPowerKnown) {
      m.solidPower = std::pow(lamSNow, 1 - phiNow);
      m.solidPowerKnown = true;
    }
    if (t.form == kWithAir && (!m.airSolidPowerKnown || !SameBits(m.airTheta, thetaNow))) {
      m.airSolidPower = std::pow(lamSNow, (1 - phiNow) / t.s);
      m.airTheta = thetaNow;
      m.airSolidPowerKnown = true;
    }
    m.termsKnown = true;
  } else {
    t.s = m.s;
    t.air = m.air;
    t.form = static_cast<ConductivityForm>(m.form);
  }
  m.u = uNow;
  m.lamWater = k.lamWater;
  m.lamIce = k.lamIce;
  m.lambda = ConductivityOfTerms(t, t.form == kWithAir ? m.airSolidPower : m.solidPower, lamSNow, phiNow, thetaNow,
                                 uNow, k);
  m.known = true;
}

}  // namespace

void ConductivityMemo::Set(double lamSNow, double phiNow, double thetaNow, double uNow, const HeatConstants& k) {
  SetConductivity(*this, lamSNow, phiNow, thetaNow, uNow, k);
}

bool ConductivityMemo::Holds(double lamSNow, double phiNow, double thetaNow, double uNow,
                             const HeatConstants& k) const {
  return known && SameBits(lamS, lamSNow) && SameBits(phi, phiNow) && SameBits(theta, thetaNow) &&
         SameBits(u, uNow) && SameBits(lamWater, k.lamWater) && SameBits(lamIce, k.lamIce);
}

namespace {

bool SameConstants(const HeatConstants& a, const HeatConstants& b) {
  return SameBits(a.lamWater, b.lamWater) && SameBits(a.lamIce, b.lamIce) && SameBits(a.cWater, b.cWater) &&
         SameBits(a.cIce20, b.cIce20) && SameBits(a.cIce0, b.cIce0) && SameBits(a.latentHeat, b.latentHeat) &&
         SameBits(a.rhoWater, b.rhoWater);
}

}  // namespace

namespace {

// The conductivity of a layer of unfrozen fraction u and water content water into its conductivity
// memo and lambda: from the terms the memo holds where they are those of the layer's record and
// water (kWaterAsBefore: the call before left them there; layer is not read), else from the record's
// values.
template <bool kWaterAsBefore>
[[gnu::always_inline]] inline void NewConductivity(const ThermalLayer* layer, ConductivityMemo& memo, double u,
                                                   double water, const HeatConstants& constants, double& lambda) {
  if (kWaterAsBefore) {
    WaterTerms t;
    t.s = memo.s;
    t.air = memo.air;
    t.form = static_cast<ConductivityForm>(memo.form);
    memo.u = u;
    memo.lambda = ConductivityOfTerms(t, t.form == kWithAir ? memo.airSolidPower : memo.solidPower, memo.lamS,
                                      memo.phi, water, u, constants);
  } else {
    if (!SameBits(memo.u, u) || !memo.known || !SameBits(memo.theta, water) ||
        !SameBits(memo.lamS, layer->dryConductivity) || !SameBits(memo.phi, layer->porosity)) {
      SetConductivity(memo, layer->dryConductivity, layer->porosity, water, u, constants);
    }
  }
  lambda = memo.lambda;
}

// LayerProperties of layers top..last. With waterAsBefore the call before on this column was one of
// the same layers, water contents, records and constants (the heat steps of one internal step), and
// nothing wrote the layers' arrays since: every layer's memo is known, holds its water's terms and
// stands in the arrays, so that a layer whose memo holds for its temperature is left as it is, and
// its conductivity memo holds the terms of its record and water.
template <bool kWaterAsBefore>
void PropertiesOfLayers(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                        const double* theta, const double* thetaRes, const double* thetaSat, int32_t last) {
  const int32_t n = std::min(last, h.n);
  if (!kWaterAsBefore && (!h.memoConstantsKnown || !SameConstants(h.memoConstants, k))) {
    for (LayerMemo& m : h.layerMemo) m.known = m.waterTermsKnown = false;
    // The conductivities below need not compare the constants again.
    for (ConductivityMemo& memo : h.conductivityMemo) memo.known = false;
    h.memoConstants = k;
    h.memoConstantsKnown = true;
  }
  // The constants as values of their own, which the stores into the layers' arrays cannot change.
  const HeatConstants constants = k;
  // The arrays by layer index (snow layers below 1).
  LayerMemo* memos = h.layerMemo.data() + h.snowLayers;
  ConductivityMemo* conductivities = h.conductivityMemo.data() + h.snowLayers;
  const double* temperature = h.T.data();
  double* unfrozen = h.u.data();
  double* latent = h.du.data();
  double* lambda = h.lambda.data();
  double* capacity = h.C.data();
  // The layers whose conductivity is computed anew.
  int32_t* pending = h.pendingLayers.data();
  int32_t pendingCount = 0;
  for (int32_t j = top; j <= n; ++j) {
    LayerMemo& m = memos[j];
    const double T = temperature[j];
    // The properties are a function of the layer's record, water and temperature alone: a layer
    // whose values are those of its last properties keeps them (the trial change and the first heat
    // step of a sub-step start from the same state). Above 0 degrees the temperature enters none of
    // them (all water unfrozen, no slope, the ice's capacity that of 0 degrees): a layer that stays
    // above 0 keeps them too.
    if constexpr (kWaterAsBefore) {
      // The memo is known and stands in the arrays.
      if (SameBits(m.T, T) || (T > 0 && m.T > 0)) continue;
    }
    // With the water as before the memo names the layer's record (the call before compared it).
    const ThermalLayer& layer = kWaterAsBefore ? *m.layer : j < 1 ? h.snow->Of(j + h.snowLayers) : soil.Of(j);
    const double water = theta[j];
    if constexpr (!kWaterAsBefore) {
      if (m.layer != &layer || !SameBits(m.theta, water) || !SameBits(m.thetaRes, thetaRes[j]) ||
          !SameBits(m.thetaSat, thetaSat[j])) {
        m.layer = &layer;
        m.theta = water;
        m.thetaRes = thetaRes[j];
        m.thetaSat = thetaSat[j];
        m.depressionKnown = false;
        m.known = false;
        m.waterTermsKnown = false;
      } else if (m.known && (SameBits(m.T, T) || (T > 0 && m.T > 0))) {
        unfrozen[j] = m.u;
        lambda[j] = conductivities[j].lambda;
        latent[j] = m.latent;
        capacity[j] = m.C;
        continue;
      }
    }
    // The factors of the water in LatentHeatTerm and HeatCapacity, the same products in the same
    // order.
    if (!kWaterAsBefore && !m.waterTermsKnown) {
      m.waterCapacity = constants.rhoWater * water;
      m.latentOn = water > m.thetaRes;
      m.latentFactor = constants.latentHeat * constants.rhoWater * (water - m.thetaRes);
      m.waterTermsKnown = true;
    }
    double u = 1;
    double du = 0;
    // The effective saturation only below 0 degrees, where the curve asks for its depression.
    const FreezingCurve& curve = layer.curve;
    freezing_curve::Unfrozen(
        curve.unfrozen, curve.slope, curve.steps, curve.lowest, T,
        [&] {
          if (!m.depressionKnown) {
            m.depression = curve.Depression((water - m.thetaRes) / (m.thetaSat - m.thetaRes));
            m.depressionKnown = true;
          }
          return m.depression;
        },
        u, du);
    // The latent term and the capacity.
    const double heat = m.latentOn ? m.latentFactor * du : 0.0;
    const double C =
        layer.dryCapacity + m.waterCapacity * (u * constants.cWater + (1 - u) * IceHeatCapacity(T, constants)) + heat;
    m.T = T;
    m.u = u;
    m.latent = heat;
    m.C = C;
    m.known = true;
    unfrozen[j] = u;
    latent[j] = heat;
    capacity[j] = C;
    // The conductivity depends on the layer's water and ice alone: between heat steps that change
    // neither (no water moved, the layer stays thawed) the layer keeps it. The constants it was
    // computed with are those of the memos (checked above). With the water as before the memo holds
    // the terms of the layer's record and water, and only the unfrozen fraction is compared; the new
    // conductivities (most layers partly frozen) are then computed after this loop, whose values need
    // not be kept across the powers.
    ConductivityMemo& memo = conductivities[j];
    if (kWaterAsBefore && SameBits(memo.u, u)) {
      lambda[j] = memo.lambda;
    } else if (kWaterAsBefore) {
      pending[pendingCount++] = j;
    } else {
      NewConductivity<false>(&layer, memo, u, water, constants, lambda[j]);
    }
  }
  for (int32_t i = 0; i < pendingCount; ++i) {
    const int32_t j = pending[i];
    NewConductivity<kWaterAsBefore>(nullptr, conductivities[j], unfrozen[j], theta[j], constants, lambda[j]);
  }
}

}  // namespace

void LayerProperties(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                     const double* theta, const double* thetaRes, const double* thetaSat) {
  PropertiesOfLayers<false>(soil, k, h, top, theta, thetaRes, thetaSat, h.n);
}

void LayerProperties(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                     const double* theta, const double* thetaRes, const double* thetaSat, int32_t last) {
  PropertiesOfLayers<false>(soil, k, h, top, theta, thetaRes, thetaSat, last);
}

// --- explicit scheme ---

namespace {

// The fluxes of HeatFluxes: through the surface, between layers j and j + 1, through the bottom.
inline double SurfaceHeatFlux(int32_t top, const double* lambda, const double* dz, const double* T, double Ta,
                              double nf, double Tu) {
  const double surface = Tu > kAbsent ? Tu : nf * Ta;
  return -2 * lambda[top] / dz[top] * (surface - T[top]);
}
inline double InnerHeatFlux(int32_t j, const double* lambda, const double* dz, const double* T) {
  return lambda[j] / (-0.5 * (dz[j] + dz[j + 1])) * (T[j] - T[j + 1]);
}
inline double BottomHeatFlux(int32_t n, const double* lambda, const double* dz, const double* T, double Tb) {
  return -2 * lambda[n] / dz[n] * (T[n] - Tb);
}

}  // namespace

void HeatFluxes(int32_t top, int32_t n, double* q, const double* lambda, const double* dz, const double* T,
                double Tb, double Ta, double nf, double Tu) {
  q[top - 1] = SurfaceHeatFlux(top, lambda, dz, T, Ta, nf, Tu);
  for (int32_t j = top; j < n; ++j) q[j] = InnerHeatFlux(j, lambda, dz, T);
  q[n] = BottomHeatFlux(n, lambda, dz, T, Tb);
}

void TemperatureChange(int32_t top, int32_t n, double* dT, const double* q, const double* dz, const double* C,
                       double dt) {
  const double seconds = std::trunc(dt);
  for (int32_t j = top; j <= n; ++j) dT[j] = seconds / (dz[j] * C[j]) * (q[j] - q[j - 1]);
}

void ApplyTemperatureChange(int32_t top, int32_t n, double* Tnew, const double* T, const double* dT,
                            const double* q, double Tb, double Ta, double Tu, bool limiter) {
  for (int32_t j = n; j >= top; --j) {
    Tnew[j] += dT[j];
    if (!limiter) continue;
    const double m = j > top ? T[j - 1] : (Tu > kAbsent ? Tu : Ta);
    const double l = j < n ? T[j + 1] : Tb;
    const bool fromBelowTop = q[j - 1] >= 0;
    const bool fromBelowBottom = q[j] >= 0;
    if (fromBelowTop && fromBelowBottom) {
      Tnew[j] = std::min(Tnew[j], l);
    } else if (fromBelowTop) {
      Tnew[j] = std::max(Tnew[j], std::min(l, m));
    } else if (fromBelowBottom) {
      Tnew[j] = std::min(Tnew[j], std::max(l, m));
    } else {
      Tnew[j] = std::min(Tnew[j], m);
    }
  }
}

double StableExplicitStep(int32_t top, int32_t n, const double* lambda, const double* dz, const double* C) {
  // The least dz C / g over the layers, g the sum of the conductances of HeatFluxes to both sides,
  // kept as a fraction so that each layer asks one division (the conductance below it, which the
  // next layer takes as its conductance above).
  double heat = std::numeric_limits<double>::infinity();
  double conductance = 1;
  double up = 2 * lambda[top] / dz[top];
  for (int32_t j = top; j <= n; ++j) {
    const double down = j == n ? 2 * lambda[j] / dz[j] : lambda[j] / (0.5 * (dz[j] + dz[j + 1]));
    const double g = up + down;
    const double layerHeat = dz[j] * C[j];
    // A layer of no positive finite value asks nothing (the step leaves it as it is).
    if (layerHeat > 0 && g > 0 && layerHeat * conductance < heat * g && std::isfinite(layerHeat * conductance)) {
      heat = layerHeat;
      conductance = g;
    }
    up = down;
  }
  return heat / conductance;
}

double ExplicitPart(double remaining, double stable, double shortest) {
  if (!(remaining > stable)) return remaining;
  const double least = std::min(remaining, std::max(1.0, shortest));
  return std::max(std::floor(remaining / std::ceil(remaining / stable)), least);
}

// --- implicit scheme ---

namespace {

// Above 0 and finite: below infinity (a value that is not a number is neither).
inline bool PositiveFinite(double x) { return x > 0 && x < std::numeric_limits<double>::infinity(); }

// The thickness products of HeatColumn::rowAreas for layers top..n: the sum of the thicknesses on
// the two sides of an interface (twice the layer's own at the top and the bottom) times the layer's
// own, the same products in the same order as a row of the implicit scheme forms them.
void SetRowAreas(int32_t top, int32_t n, HeatColumn& h, const double* dz) {
  HeatColumn::RowAreas* areas = h.rowAreas.data() + h.snowLayers;
  double upThickness = dz[top];
  for (int32_t j = top; j <= n; ++j) {
    const double downThickness = j == n ? dz[n] : dz[j] + dz[j + 1];
    areas[j].up = upThickness * dz[j];
    areas[j].down = downThickness * dz[j];
    upThickness = downThickness;
  }
}

// SolveHeatImplicit with the water's heat (kWater, in.water given) or without, the surface at Ts =
// nf x Tu (in.nf and in.Tu are not read). With kAreas the rows take the thickness products that
// SetRowAreas left in h.rowAreas for these layers and thicknesses, else they form them (the same
// products).
template <bool kWater, bool kAreas>
bool SolveOf(int32_t top, int32_t n, HeatColumn& h, const double* dz, const ImplicitInputs& in, double Ts) {
  const double dt = in.dt;
  const HeatColumn::RowAreas* __restrict areas = h.rowAreas.data() + h.snowLayers;
  const double* __restrict lambda = h.lambda.data();
  const double* __restrict C = h.C.data();
  const double* __restrict T = h.T.data();
  double* __restrict b = h.b.data();
  double* __restrict c = h.c.data();
  double* __restrict d = h.d.data();
  double* __restrict Tnew = h.Tnew.data();
  const auto keep = [&] {
    for (int32_t j = top; j <= n; ++j) Tnew[j] = T[j];
    return false;
  };
  const double Tb = in.fluxBottom ? T[n] + dz[n] * in.bottomFlux / (2 * lambda[n]) : in.Tb;
  const double* w = in.water;
  const double* macropore = in.macropore;
  // The conduction of an interface, 2 dt lambda over the sum of the thicknesses on its two sides
  // (twice the layer's own at the boundaries), divided by dz C of the layer on either side: the
  // interface below a layer is the one above the next. Each row of the tridiagonal system is
  // eliminated (Thomas) as soon as it is set up; a capacity or a pivot that is not positive and
  // finite keeps the old temperatures. The rows of the top and the bottom, which take the
  // boundaries, are set up apart from the rows between them.
  const double twoDt = 2 * dt;
  double upConduction = twoDt * lambda[top];
  double upThickness = dz[top];
  // The row above as eliminated, kept in registers: the next row's elimination waits on them, not on
  // their stores.
  double bAbove = 0;
  double cAbove = 0;
  double dAbove = 0;
  const auto row = [&](int32_t j, auto first, auto last) {
    constexpr bool kTop = decltype(first)::value;
    constexpr bool kBottom = decltype(last)::value;
    if (!PositiveFinite(C[j])) return false;
    // Conduction towards the neighbours or the boundaries.
    const double downConduction = twoDt * lambda[j];
    double up;
    double down;
    if constexpr (kAreas) {
      up = upConduction / (areas[j].up * C[j]);
      down = downConduction / (areas[j].down * C[j]);
    } else {
      const double downThickness = kBottom ? dz[n] : dz[j] + dz[j + 1];
      up = upConduction / (upThickness * dz[j] * C[j]);
      down = downConduction / (downThickness * dz[j] * C[j]);
      upThickness = downThickness;
    }
    upConduction = downConduction;
    double aj = kTop ? 0.0 : -up;
    double cj = kBottom ? 0.0 : -down;
    double bj = 1 + up + down;
    double dj = T[j] + (kTop ? up * Ts : 0.0) + (kBottom ? down * Tb : 0.0);
    if constexpr (kWater) {
      // The water that enters the layer brings the temperature of where it comes from.
      const double kk = dt / (dz[j] * C[j]);
      if (w[j - 1] < 0) {
        const double x = -w[j - 1] * kWaterHeatCapacity * kk;
        bj += x;
        if (kTop) {
          dj += x * Ts;
        } else {
          aj -= x;
        }
      }
      if (w[j] > 0) {
        const double x = w[j] * kWaterHeatCapacity * kk;
        bj += x;
        if (kBottom) {
          dj += x * Tb;
        } else {
          cj -= x;
        }
      }
      if (macropore != nullptr && macropore[j] != 0) {
        const double x = std::fabs(macropore[j]) * kWaterHeatCapacity * kk;
        bj += x;
        dj += x * in.Tw;
      }
    }
    if (!kTop) {
      const double r = aj / bAbove;
      bj -= r * cAbove;
      dj -= r * dAbove;
    }
    if (!PositiveFinite(bj)) return false;
    b[j] = bAbove = bj;
    c[j] = cAbove = cj;
    d[j] = dAbove = dj;
    return true;
  };
  if (top == n) {
    if (!row(top, std::true_type{}, std::true_type{})) return keep();
  } else {
    if (!row(top, std::true_type{}, std::false_type{})) return keep();
    for (int32_t j = top + 1; j < n; ++j) {
      if (!row(j, std::false_type{}, std::false_type{})) return keep();
    }
    if (!row(n, std::false_type{}, std::true_type{})) return keep();
  }
  // The pivots are positive and finite: a temperature that is not finite makes every one above it
  // so, and the top one tells for all.
  double below = Tnew[n] = d[n] / b[n];
  for (int32_t j = n - 1; j >= top; --j) below = Tnew[j] = (d[j] - c[j] * below) / b[j];
  if (!std::isfinite(Tnew[top])) return keep();
  return true;
}

}  // namespace

bool SolveHeatImplicit(int32_t top, int32_t n, HeatColumn& h, const double* dz, const ImplicitInputs& in) {
  SetRowAreas(top, n, h, dz);
  const double Ts = in.nf * in.Tu;
  return in.water != nullptr ? SolveOf<true, true>(top, n, h, dz, in, Ts)
                              : SolveOf<false, true>(top, n, h, dz, in, Ts);
}

namespace {

// UpperBoundary over a column whose surface takes the snow model's balance (e.on, top < 1).
void UpperBoundaryOverSnow(const HeatColumn& h, int32_t top, const double* theta, const double* dz, double Ta,
                           const HeatConstants& k, SurfaceEnergy& e, double& Tu, double& nfOut) {
  const double E = e.energyBalance;
  // Liquid and frozen water of a layer, mm.
  const auto liquid = [&](int32_t j) { return 1000 * dz[j] * theta[j] * h.u[j]; };
  const auto frozen = [&](int32_t j) { return 1000 * dz[j] * theta[j] * (1 - h.u[j]); };
  if (E == 0 && e.surfaceKelvin > 0 && e.surfaceKelvin < 273.16) {
    Tu = std::max(e.surfaceKelvin - 273.16, Ta - 13);
    nfOut = e.nfFreezing;
  } else if (E > 0) {
    if (top == 0) {
      // One layer takes at most what melts its water or warms it to 0 degrees in the step.
      const double Wl = liquid(0);
      const double Wf = frozen(0);
      const double limit = (337500 * Wl - h.T[0] * (4187 * Wf + 2100 * Wl)) / e.stepSeconds;
      e.energyBalance = std::min(E, limit);
      Tu = h.T[0] + e.energyBalance * dz[0] / (2 * h.lambda[0]);
    } else {
      const double w1 = k.cWater * liquid(top) + k.cIce0 * frozen(top);
      const double w2 = k.cWater * liquid(top + 1) + k.cIce0 * frozen(top + 1);
      const double Tm = w1 + w2 > 0 ? (w1 * h.T[top] + w2 * h.T[top + 1]) / (w1 + w2) : h.T[top];
      Tu = Tm + E * (dz[top] + dz[top + 1]) / (2 * h.lambda[top]);
    }
    Tu = Tu < 0 ? 0.0 : std::min(Tu, Ta + 13);
    nfOut = e.nfThawing;
  } else {
    Tu = h.T[top];
    nfOut = 1;
  }
}

// UpperBoundary with the air's values, Tu = Ta and the n-factor nf, taken without a call where the
// surface is not the snow's (a heat step asks for it at every step).
[[gnu::always_inline]] inline void UpperBoundaryOf(const HeatColumn& h, int32_t top, const double* theta,
                                                   const double* dz, double Ta, double nf, const HeatConstants& k,
                                                   SurfaceEnergy& e, double& Tu, double& nfOut) {
  Tu = Ta;
  nfOut = nf;
  if (e.on && top < 1) UpperBoundaryOverSnow(h, top, theta, dz, Ta, k, e, Tu, nfOut);
  e.Tu = Tu;
  e.nf = nfOut;
}

}  // namespace

void UpperBoundary(const HeatColumn& h, int32_t top, const double* theta, const double* dz, double Ta,
                   double nf, const HeatConstants& k, SurfaceEnergy& e, double& Tu, double& nfOut) {
  UpperBoundaryOf(h, top, theta, dz, Ta, nf, k, e, Tu, nfOut);
}

namespace {

// HeatStep; with waterAsBefore the water and the records are those of the heat step before on this
// column (PropertiesOfLayers).
template <bool kWaterAsBefore>
bool StepOf(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top, const double* theta,
            const double* thetaRes, const double* thetaSat, const double* dz, const HeatStepInputs& in) {
  const int32_t n = h.n;
  PropertiesOfLayers<kWaterAsBefore>(soil, k, h, top, theta, thetaRes, thetaSat, n);
  double Tu = in.Tu;
  double nf = in.nf;
  if (in.surface != nullptr) UpperBoundaryOf(h, top, theta, dz, in.Ta, in.nf, k, *in.surface, Tu, nf);
  bool solved = true;
  if (in.method <= 10) {
    // The step in whole seconds, taken in parts where it is longer than the layers bear, each part
    // with the properties and the upper boundary of its own start.
    double remaining = std::trunc(in.implicit.dt);
    for (;;) {
      const double part = ExplicitPart(remaining, StableExplicitStep(top, n, h.lambda.data(), dz, h.C.data()),
                                       in.shortest);
      HeatFluxes(top, n, h.q.data(), h.lambda.data(), dz, h.T.data(), in.implicit.Tb, in.Ta, nf, Tu);
      TemperatureChange(top, n, h.dT.data(), h.q.data(), dz, h.C.data(), part);
      for (int32_t j = top; j <= n; ++j) h.Tnew[j] = h.T[j];
      // A capacity that is no positive number leaves the layer as it was.
      for (int32_t j = top; j <= n; ++j) {
        if (!(h.C[j] > 0) || !std::isfinite(h.C[j]) || !std::isfinite(h.dT[j])) {
          h.dT[j] = 0;
          solved = false;
        }
      }
      ApplyTemperatureChange(top, n, h.Tnew.data(), h.T.data(), h.dT.data(), h.q.data(), in.implicit.Tb, in.Ta,
                             Tu, true);
      remaining -= part;
      if (!(remaining > 0)) break;
      for (int32_t j = top; j <= n; ++j) h.T[j] = h.Tnew[j];
      LayerProperties(soil, k, h, top, theta, thetaRes, thetaSat);
      if (in.surface != nullptr) UpperBoundary(h, top, theta, dz, in.Ta, in.nf, k, *in.surface, Tu, nf);
    }
  } else {
    // The water's heat from method 12 on. The heat steps after the first of HeatSteps take the
    // thickness products that it set.
    const double Ts = nf * Tu;
    const bool water = in.method >= 12 && in.implicit.water != nullptr;
    solved = water ? SolveOf<true, kWaterAsBefore>(top, n, h, dz, in.implicit, Ts)
                   : SolveOf<false, kWaterAsBefore>(top, n, h, dz, in.implicit, Ts);
    // The implicit steps after the first of HeatSteps leave the new temperatures in Tnew, which
    // becomes T (HeatSteps gives T and Tnew their arrays back at the end).
    if (kWaterAsBefore) {
      if (solved) h.T.swap(h.Tnew);
      return solved;
    }
  }
  std::copy_n(h.Tnew.data() + top, n + 1 - top, h.T.data() + top);
  return solved;
}

}  // namespace

bool HeatStep(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top, const double* theta,
              const double* thetaRes, const double* thetaSat, const double* dz, const HeatStepInputs& in) {
  return StepOf<false>(soil, k, h, top, theta, thetaRes, thetaSat, dz, in);
}

int32_t HeatSteps(int32_t count, const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                  const double* theta, const double* thetaRes, const double* thetaSat, const double* dz,
                  const HeatStepInputs& in) {
  if (count < 1) return 0;
  // Nothing between the steps changes the water, the records, the constants or the properties in the
  // layers' arrays: the first step compares the water with the layers' memos, the others take the
  // memos as they are.
  int32_t failures = StepOf<false>(soil, k, h, top, theta, thetaRes, thetaSat, dz, in) ? 0 : 1;
  if (count == 1) return failures;
  // The layers and their thicknesses are those of every step: their products are set once.
  if (in.method > 10) SetRowAreas(top, h.n, h, dz);
  // The implicit steps after the first exchange T and Tnew instead of copying the new temperatures:
  // at the end T takes its own array back, and Tnew holds the same temperatures, as after HeatStep.
  const double* ownT = h.T.data();
  for (int32_t m = 1; m < count; ++m) {
    if (!StepOf<true>(soil, k, h, top, theta, thetaRes, thetaSat, dz, in)) ++failures;
  }
  std::copy_n(h.T.data() + top, h.n + 1 - top, h.Tnew.data() + top);
  if (h.T.data() != ownT) h.T.swap(h.Tnew);
  return failures;
}

// --- heat steps of a sub-step ---

int32_t HeatStepCount(double dt0, double change, double Ta, double Ttop, double shortest, double longest) {
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  const auto count = [&](double x) { return std::isfinite(x) ? std::min(kMax, std::max(1.0, std::ceil(x))) : kMax; };
  const double byLongest = count(dt0 / longest);
  const double byShortest = count(dt0 / shortest);
  const double gap = std::fabs(0.25 * (Ta - Ttop));
  const double magnitude = std::fabs(change);
  double byChange = 1;
  if (magnitude > 0) byChange = gap > 0 ? count(magnitude / gap) : kMax;
  return static_cast<int32_t>(std::max(byLongest, std::min(byChange, byShortest)));
}

double TrialChange(const ThermalSoil& soil, const HeatConstants& k, HeatColumn& h, int32_t top,
                   const double* theta, const double* thetaRes, const double* thetaSat, const double* dz,
                   double dt0, double Ta, double nf, double Tu, double Tb, SurfaceEnergy* surface,
                   bool allLayers) {
  const int32_t n = h.n;
  // The change of the top layer depends on its properties and the conductivity of the interface
  // below it; the upper boundary over snow on the two topmost layers.
  const int32_t last = allLayers ? n : std::min(top + 1, n);
  LayerProperties(soil, k, h, top, theta, thetaRes, thetaSat, last);
  if (surface != nullptr) UpperBoundary(h, top, theta, dz, Ta, nf, k, *surface, Tu, nf);
  if (allLayers) {
    HeatFluxes(top, n, h.q.data(), h.lambda.data(), dz, h.T.data(), Tb, Ta, nf, Tu);
    TemperatureChange(top, n, h.dT.data(), h.q.data(), dz, h.C.data(), dt0);
  } else {
    const double* lambda = h.lambda.data();
    h.q[top - 1] = SurfaceHeatFlux(top, lambda, dz, h.T.data(), Ta, nf, Tu);
    h.q[top] = top < n ? InnerHeatFlux(top, lambda, dz, h.T.data()) : BottomHeatFlux(n, lambda, dz, h.T.data(), Tb);
    TemperatureChange(top, top, h.dT.data(), h.q.data(), dz, h.C.data(), dt0);
  }
  const double change = h.dT[top];
  return std::isfinite(change) ? change : 0.0;
}

HeatStepPlan PlanHeatSteps(int32_t heatCount, int32_t internalSteps) {
  HeatStepPlan plan;
  const int32_t H = std::max(1, heatCount);
  const int32_t N = std::max(1, internalSteps);
  plan.internalSteps = N;
  plan.heatSteps = 1;
  if (H > 2 * N) {
    plan.heatSteps = H / N + 1;
  } else if (H > N) {
    plan.internalSteps = H;
  }
  return plan;
}

double NFactor(double dated, double landuseFreezing, double landuseThawing, double modelFreezing,
               double modelThawing, double Ta) {
  if (!(dated < kAbsent)) return dated;
  const bool freezing = Ta < 0;
  const double landuse = freezing ? landuseFreezing : landuseThawing;
  if (!(landuse < kAbsent)) return landuse;
  return freezing ? modelFreezing : modelThawing;
}

// --- column end ---

double ThawDepth(int32_t n, const double* h, const double* T, const double* Tt, double Tb) {
  double depth = 0;
  for (int32_t j = 1; j < n; ++j) {
    if (!(T[j + 1] <= Tt[j] && Tt[j] < T[j])) continue;
    const double upper = 0.5 * (h[j - 1] + h[j]);
    const double lower = 0.5 * (h[j] + h[j + 1]);
    const double f = (T[j] - Tt[j]) / (T[j] - T[j + 1]);
    depth = upper + f * (lower - upper) - h[0];
  }
  if (Tt[n] < T[n] && Tt[n] >= Tb) depth = h[n] - h[0];
  return depth;
}

namespace {

// The frozen length (T <= Tt) of the segment from zl up to zu below the height Z, T - Tt running
// linearly from fl at zl to fu at zu.
double FrozenLength(double zl, double fl, double zu, double fu, double Z) {
  const double top = std::min(zu, Z);
  if (!(top > zl)) return 0;
  const bool lowerFrozen = fl <= 0;
  const bool upperFrozen = fu <= 0;
  if (lowerFrozen && upperFrozen) return top - zl;
  if (!lowerFrozen && !upperFrozen) return 0;
  const double meet = zl + fl / (fl - fu) * (zu - zl);
  if (lowerFrozen) return std::max(0.0, std::min(top, meet) - zl);
  return std::max(0.0, top - meet);
}

}  // namespace

double FrozenBelowTable(int32_t n, const double* h, const double* T, const double* Tt, double Tb, double Ts,
                        double Z) {
  const auto mid = [&](int32_t j) { return 0.5 * (h[j - 1] + h[j]); };
  double frozen = 0;
  for (int32_t i = n - 1; i >= 1; --i) {
    frozen += FrozenLength(mid(i + 1), T[i + 1] - Tt[i + 1], mid(i), T[i] - Tt[i], Z);
  }
  frozen += FrozenLength(h[n], Tb - Tt[n], mid(n), T[n] - Tt[n], Z);
  frozen += FrozenLength(mid(1), T[1] - Tt[1], h[0], Ts - Tt[1], Z);
  return frozen;
}

}  // namespace heat_column
