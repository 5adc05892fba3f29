// The soil column of one cell: Richards iteration, groundwater table, baseflow, river exchange,
// profile integral and the start state in equilibrium.
#include "unsatzone/soil_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/same_bits.h"

namespace soil_column {

namespace {

// Heads closer than this (m) count as equal in the flux limiter.
constexpr double kHeadTolerance = 0.001;
constexpr int32_t kBisections = 51;
constexpr int32_t kSweeps = 10;

inline int32_t SoilLayer(const SoilColumn& c, int32_t k) {
  return k < c.soilLayers ? k : c.soilLayers;
}

// The share of the water content that the suction and the conductivity see.
inline double ComputeIceFactor(const ColumnSettings& s, const SoilColumn& c, int32_t j) {
  if (!c.heat) return 1.0;
  return 1 - (1 - c.unfrozen[j]) * (j < 1 ? s.iceFactorSnow : s.iceFactorSoil);
}

// The same, as the first iteration's heads of the internal step computed it.
inline double IceFactor(const SoilColumn& c, int32_t j) { return c.iceFactor[j]; }

// The deepest layer the iteration has to look at before its margins.
int32_t BaseLayer(const ColumnSettings& s, const SoilColumn& c) {
  int32_t p = std::max(c.g, c.evaporationLayer);
  // The deepest layer below p with a lateral, river or infiltration flux, found from the bottom up.
  const double* lateral = c.lateral.data();
  const double* infiltration = c.infiltration.data();
  const double* exfiltration = c.exfiltration.data();
  for (int32_t j = c.n; j > p; --j) {
    if ((lateral[j] > 0) | (infiltration[j] > 0) | (exfiltration[j] > 0)) {
      p = j;
      break;
    }
  }
  if (s.iceLayer > 0) p = std::max(p, s.iceLayer);
  return std::min(p, c.n);
}

// BaseLayer of a column without lateral, river or infiltration fluxes below the groundwater and
// evaporation layers.
int32_t BaseLayerWithoutFluxes(const ColumnSettings& s, const SoilColumn& c) {
  int32_t p = std::max(c.g, c.evaporationLayer);
  if (s.iceLayer > 0) p = std::max(p, s.iceLayer);
  return std::min(p, c.n);
}

// The suction that the limiter of one interface computed for its lower layer at a water content
// (the content the suction sees), offered to the next interface.
struct SuctionCarry {
  int32_t layer = 0;
  double content = 0;
  double suction = 0;
  bool Holds(int32_t j, double x) const {
    return layer == j && SameBits(content, x);
  }
};

// The curve lookups of the column's layers, with its node hints taken once. MaybeSnow false: no
// snow layer lies on the column (its top is layer 1), so that every layer asked for is a soil
// layer.
template <bool MaybeSnow>
struct CurveLookups {
  explicit CurveLookups(const ColumnSettings& s, const SoilColumn& c)
      : soil(*s.soil),
        snow(s.snow),
        curves(c.CurvesOf(*s.soil, MaybeSnow ? s.snow : nullptr)),
        suctionNodes(c.suctionNode.data()),
        conductivityNodes(c.conductivityNode.data()),
        lateralNodes(c.lateralNode.data()) {}
  double Suction(int32_t j, double theta) const {
    if (MaybeSnow && j < 1) return SuctionOnCurve(*curves[j], snow->suctions, theta, suctionNodes[j]);
    return SuctionOnCurve(*curves[j], soil.suctions, theta, suctionNodes[j]);
  }
  double RelConductivity(int32_t j, double theta, double f, int32_t* nodes) const {
    return RelConductivityOnCurve(*curves[j], theta, f, nodes[j]);
  }
  const SoilHydraulics& soil;
  const SoilHydraulics* snow;
  // Each layer's curves (SoilColumn::CurvesOf).
  const SoilLayerHydraulics* const* curves;
  int32_t* suctionNodes;
  // The lookups of the conducting content (between the old and the new) and of the lateral
  // outflow's (the new) keep their node intervals apart.
  int32_t* conductivityNodes;
  int32_t* lateralNodes;
};

// What the fluxes and the limiter of one flux pass read of the settings and the column, taken
// once: the curve lookups, the column's arrays and its table.
template <bool MaybeSnow>
struct FluxPass : CurveLookups<MaybeSnow> {
  explicit FluxPass(const ColumnSettings& s, const SoilColumn& c)
      : CurveLookups<MaybeSnow>(s, c),
        suctionArgument(c.suctionArgument.data()),
        suctionOfArgument(c.suctionOfArgument.data()),
        n(c.n),
        g(c.g),
        table(c.tableDistance + c.h[0]),
        q(c.q.data()),
        thetaOld(c.thetaOld.data()),
        thetaSat(c.thetaSat.data()),
        lateral(c.lateral.data()),
        dz(c.dz.data()),
        h(c.h.data()),
        middle(c.middle.data()),
        H(c.H.data()),
        iceFactor(c.iceFactor.data()) {}
  // Whether CalcHeads gave layer j the head of the groundwater table rather than z - suction.
  bool HeadFromTable(int32_t j) const {
    if (j < g) return false;
    if (j == g) return !(table < h[j] || table > h[j - 1]);
    return middle[j] < H[g];
  }
  // The suction of layer j at the content x that it sees, kept as the layer's suction of the step:
  // the contents at a flux that the limiter keeps are those the profile update gives, which the next
  // iteration's heads ask the suction of. (The limiter's contents seldom come back within a pass,
  // where a look at the kept suction would cost more than it saves.)
  double StepSuction(int32_t j, double x) const {
    const double suction = this->Suction(j, x);
    suctionArgument[j] = x;
    suctionOfArgument[j] = suction;
    return suction;
  }
  double* suctionArgument;
  double* suctionOfArgument;
  int32_t n;
  int32_t g;
  double table;  // height of the groundwater table
  // q and lateral change while the pass runs (read afresh at every use); the other arrays stay.
  const double* q;
  const double* thetaOld;
  const double* thetaSat;
  const double* lateral;
  const double* dz;
  const double* h;
  const double* middle;
  const double* H;
  const double* iceFactor;
};

// LimitFluxByBisection of the flux q[j] (flux, not 0) across an interface above the last layer
// (j < n), taking the suction of its upper layer from carry when it is that of the same content, and
// leaving there the suction it computed for its lower layer (null: none).
template <bool MaybeSnow>
[[gnu::always_inline]] inline double LimitNonzeroFlux(const FluxPass<MaybeSnow>& pass, int32_t j, double flux,
                                                      double dt, SuctionCarry* carry);
// The bisection of LimitNonzeroFlux between 0 and the flux (not 0) whose first trial's heads were
// not kept, on the pass's arrays as they stand. Out of line: it runs for few interfaces, and inlined
// into the flux pass it would take registers from the first trial of every interface.
template <bool MaybeSnow>
[[gnu::noinline]] double BisectFlux(const FluxPass<MaybeSnow>& pass, int32_t j, double flux, double dt);

// The arrays of the mass balance (Balance): the column's old contents, thicknesses and limits, and
// the fluxes it corrects.
struct BalanceArrays {
  const double* old;
  const double* dz;
  const double* sat;
  const double* low;
  double* q;
  double* lateral;
  double* x;
  double* in;
  double Content(int32_t j, double dt) const {
    return old[j] + (q[j] - q[j - 1] - lateral[j] - x[j] + in[j]) * dt / dz[j];
  }
};

// The corrections of Balance for one layer j whose content t on the arrays is above saturation
// (DrainOverSaturated) or below its lower limit (FillOverDried): they correct the fluxes, mark
// corrected when the correction counts, and return the content of the layer on the corrected arrays.
// Out of line: few layers of a sweep need one, and inlined they would take registers from the sweep
// of every layer.
[[gnu::noinline]] double DrainOverSaturated(const BalanceArrays& b, SoilColumn& c, bool riverTakes, int32_t j,
                                            double t, double dt, bool& corrected) {
  double* q = b.q;
  double* in = b.in;
  corrected = corrected || t - b.sat[j] > 1e-14;
  double surplus = (t - b.sat[j]) * b.dz[j] / dt;
  if (q[j - 1] <= 0) {
    if (q[j] > 0 && surplus > -q[j - 1]) {
      // Water from above and below: the inflow from above stops, the rest comes off below.
      const double rest = surplus + q[j - 1];
      q[j - 1] = 0;
      q[j] -= rest;
    } else {
      q[j - 1] += surplus;
      if (q[j - 1] > 0 && riverTakes && in[j] > 0) {
        const double take = std::min(q[j - 1], in[j]);
        in[j] -= take;
        c.riverInfiltrationRate -= take;
        q[j - 1] -= take;
      }
    }
  } else if (q[j] > 0) {
    q[j] -= surplus;
  } else {
    const double take = std::min(surplus, std::max(in[j], 0.0));
    in[j] -= take;
    c.riverInfiltrationRate -= take;
    surplus -= take;
    // What the river cannot take back leaves upward.
    q[j - 1] += surplus;
  }
  return b.Content(j, dt);
}

[[gnu::noinline]] double FillOverDried(const BalanceArrays& b, SoilColumn& c, bool riverGives, int32_t j, double t,
                                       double dt, bool& corrected) {
  const double* old = b.old;
  const double* dz = b.dz;
  const double* low = b.low;
  double* q = b.q;
  double* lateral = b.lateral;
  double* x = b.x;
  double deficit = old[j] > low[j] ? (low[j] - t) * dz[j] / dt : (old[j] - t) * dz[j] / dt;
  if (!(old[j] > low[j]) && q[j] < 0) deficit = std::min(deficit, -q[j]);
  const double before = deficit;
  if (deficit > 0 && q[j] <= 0) {
    const double take = std::min(deficit, -q[j]);
    q[j] += take;
    deficit -= take;
  }
  if (deficit > 0 && q[j - 1] > 0) {
    const double take = std::min(deficit, q[j - 1]);
    q[j - 1] -= take;
    deficit -= take;
  }
  if (deficit > 0 && lateral[j] > 0) {
    const double take = std::min(deficit, lateral[j]);
    lateral[j] -= take;
    deficit -= take;
  }
  if (deficit > 0 && riverGives && x[j] > 0) {
    const double take = std::min(deficit, x[j]);
    x[j] -= take;
    c.riverExfiltrationRate -= take;
    deficit -= take;
  }
  if (lateral[j] < 0) lateral[j] = 0;
  const double content = b.Content(j, dt);
  corrected = corrected || (before - deficit) * dt / dz[j] > 1e-14;
  return content;
}

// The mass balance with its corrections on the arrays given (the column's own or copies):
// theta, q (0..L), lateral, exfiltration x and infiltration in (1..L). Returns whether its last sweep
// corrected no layer at all: every theta[j] is then the content of layer j on the final arrays.
bool Balance(const ColumnSettings& s, SoilColumn& c, double dt, int32_t sweeps, int32_t L, double* theta, double* q,
             double* lateral, double* x, double* in) {
  const bool riverTakes = s.groundwaterActive && s.surfaceWaterInteraction >= 2;
  const bool riverGives = s.groundwaterActive && s.surfaceWaterInteraction >= 1;
  const BalanceArrays arrays{c.thetaOld.data(), c.dz.data(), c.thetaSat.data(), c.thetaMin.data(), q, lateral, x, in};
  const double* old = arrays.old;
  const double* dz = arrays.dz;
  const double* sat = arrays.sat;
  const double* low = arrays.low;
  const auto content = [&](int32_t j) {
    return old[j] + (q[j] - q[j - 1] - lateral[j] - x[j] + in[j]) * dt / dz[j];
  };
  bool untouched = false;
  for (int32_t sweep = 0; sweep < sweeps; ++sweep) {
    bool corrected = false;
    untouched = true;
    for (int32_t j = L; j >= c.top; --j) {
      double t = content(j);
      if (t > sat[j]) {
        untouched = false;
        t = DrainOverSaturated(arrays, c, riverTakes, j, t, dt, corrected);
      } else if (t < low[j]) {
        untouched = false;
        t = FillOverDried(arrays, c, riverGives, j, t, dt, corrected);
      }
      theta[j] = t;
    }
    if (!corrected) break;
  }
  return untouched;
}

}  // namespace

void SoilColumn::Resize(int32_t layers, int32_t snow) {
  n = layers;
  snowLayers = snow;
  top = 1;
  const size_t size = static_cast<size_t>(layers) + 2;
  for (LayerArray* v :
       {&thetaOld, &thetaNew, &thetaIt, &thetaPrevious, &thetaSat, &thetaRes, &thetaMin, &thetaFc, &dz, &h, &psiOld,
        &psiNew, &H, &K, &ksat, &q, &lateral, &exfiltration, &infiltration, &unfrozen, &withdrawal, &supply,
        &rootExtraction, &evaporationExtraction}) {
    v->assign(size, 0, snow);
  }
  std::fill(unfrozen.begin(), unfrozen.end(), 1.0);
  suctionArgument.assign(size, 0, snow);
  suctionOfArgument.assign(size, 0, snow);
  suctionsKnown = false;
  suctionNode.assign(size, snow);
  conductivityNode.assign(size, snow);
  lateralNode.assign(size, snow);
  iceFactor.assign(size, 1.0, snow);
  for (LayerArray* v : {&middle, &fluxKsat, &span}) v->assign(size, 0, snow);
  conductingMemo.assign(size + static_cast<size_t>(snow), ConductingMemo{});
  conductingRound = 1;
  heldSoil = heldSnow = nullptr;
  curves_.assign(size + static_cast<size_t>(snow), nullptr);
  curvesSoil_ = curvesSnow_ = nullptr;
}

namespace {

// The curves of level l of a record, null for a level it does not have.
const SoilLayerHydraulics* CurvesOfLevel(const SoilHydraulics& record, int32_t l) {
  const size_t at = static_cast<size_t>(l);
  return at < record.layer.size() ? &record.layer[at] : nullptr;
}

}  // namespace

const SoilLayerHydraulics* const* SoilColumn::CurvesOf(const SoilHydraulics& soil, const SoilHydraulics* snow) const {
  const SoilLayerHydraulics** curves = curves_.data() + snowLayers;
  if (curvesSoil_ != &soil || curvesSoilLayers_ != soilLayers) {
    for (int32_t k = 1; k <= n + 1; ++k) curves[k] = CurvesOfLevel(soil, SoilLayer(*this, k));
    curvesSoil_ = &soil;
    curvesSoilLayers_ = soilLayers;
  }
  // Without a snow record the snow layers' curves are not looked up: those found stay.
  if (snow != nullptr && curvesSnow_ != snow) {
    for (int32_t j = 0; j > -snowLayers; --j) curves[j] = CurvesOfLevel(*snow, j + snowLayers);
    curvesSnow_ = snow;
  }
  return curves;
}

void SoilColumn::Load(const SoilHydraulics& soil, double surfaceHeight) {
  heldSoil = nullptr;
  curvesSoil_ = nullptr;
  LoadUnlessHeld(soil, surfaceHeight);
  for (LayerArray* v : {&withdrawal, &supply, &rootExtraction, &evaporationExtraction}) {
    std::fill(v->begin(), v->end(), 0.0);
  }
}

void SoilColumn::LoadUnlessHeld(const SoilHydraulics& soil, double surfaceHeight) {
  top = 1;
  suctionsKnown = false;
  if (heldSoil != &soil) {
    soilLayers = soil.layers;
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t l = SoilLayer(*this, k);
      const SoilLayerHydraulics& layer = soil.layer[static_cast<size_t>(l)];
      dz[k] = layer.thickness;
      thetaSat[k] = layer.thetaSat;
      thetaRes[k] = layer.thetaRes;
      ksat[k] = layer.ksat;
      thetaFc[k] = soil.FieldCapacity(l);
    }
    heldSoil = &soil;
  }
  // A copy and a plain loop: a loop that does both is vectorised behind overlap tests that cost
  // more than its few layers.
  std::copy(thetaRes.data() + 1, thetaRes.data() + n + 1, thetaMin.data() + 1);
  double* heights = h.data();
  const double* thickness = dz.data();
  heights[0] = surfaceHeight;
  for (int32_t k = 1; k <= n; ++k) heights[k] = heights[k - 1] - thickness[k];
  for (LayerArray* v : {&q, &lateral, &exfiltration, &infiltration}) std::fill(v->begin(), v->end(), 0.0);
  drainageFlow = riverInfiltrationRate = riverExfiltrationRate = 0;
}

void SoilColumn::LoadSnowLayers(const SoilHydraulics& snow, int32_t first, const double* thickness) {
  for (int32_t j = 0; j > -snowLayers; --j) {
    const int32_t l = j + snowLayers;
    const SoilLayerHydraulics& layer = snow.layer[static_cast<size_t>(l)];
    thetaSat[j] = layer.thetaSat;
    thetaRes[j] = layer.thetaRes;
    ksat[j] = layer.ksat;
    thetaFc[j] = snow.FieldCapacity(l);
  }
  heldSnow = &snow;
  curvesSnow_ = nullptr;
  StackSnowLayers(first, thickness);
}

void SoilColumn::StackSnowLayers(int32_t first, const double* thickness) {
  top = first;
  suctionsKnown = false;
  for (int32_t j = 0; j > -snowLayers; --j) {
    thetaMin[j] = thetaRes[j];
    if (j < first) continue;
    dz[j] = thickness[j];
    h[j - 1] = h[j] + dz[j];
  }
}

double LayerFlux(double K, double Ha, double Hb, double dza, double dzb) {
  return K * (Ha - Hb) / (-(dza + dzb) / 2);
}

namespace {

// The column's middle heights, flux conductivities and spans (SoilColumn::middle) of the layers
// from..to, from its heights, thicknesses and conductivities as they stand.
void PrepareLayers(const ColumnSettings& s, const SoilColumn& c, int32_t from, int32_t to) {
  const double* __restrict h = c.h.data();
  const double* __restrict dz = c.dz.data();
  const double* __restrict ksat = c.ksat.data();
  double* __restrict middle = c.middle.data();
  double* __restrict fluxKsat = c.fluxKsat.data();
  double* __restrict span = c.span.data();
  const bool permafrost = s.permafrostDepth > -9998;
  const double permafrostDepth = s.permafrostDepth;
  const double ksatPermafrost = s.ksatPermafrost;
  for (int32_t j = from; j <= to; ++j) {
    middle[j] = (h[j - 1] + h[j]) / 2;
    fluxKsat[j] = permafrost && h[0] - h[j] > permafrostDepth ? ksatPermafrost : ksat[j];
    span[j] = -(dz[j] + dz[j + 1]) / 2;
  }
}

// The lowest layers of LowestHeadLayer, LowestFluxInterface and LowestUpdateLayer from the deepest
// layer the iteration looks at (BaseLayer), which the iteration finds once for the heads and the
// fluxes and once for the update.
int32_t HeadLayerBelow(const SoilColumn& c, int32_t base) { return std::min(base + 2, c.n); }
int32_t FluxInterfaceBelow(const SoilColumn& c, int32_t base) { return std::min(base + 1, c.n - 1); }
int32_t UpdateLayerBelow(const SoilColumn& c, int32_t base) { return std::min(std::max(base + 2, c.g + 3), c.n); }

// CalcHeads down to layer L.
void HeadsDownTo(const ColumnSettings& s, SoilColumn& c, int32_t iteration, int32_t L);
// CalcLayerFluxes down to interface L.
// heldFromTop: the layers top..n hold no river fluxes (as RiverSoilExchange's).
void FluxesDownTo(const ColumnSettings& s, SoilColumn& c, double topFlux, double dt, int32_t L,
                  bool heldFromTop = false);
// IterationError down to layer L. FromBalance: the profile update has just written the content of
// every layer top..L on the final fluxes to thetaIt (Balance returned true), which the error takes
// as it stands instead of computing it again.
template <bool FromBalance = false>
double ErrorDownTo(SoilColumn& c, int32_t iteration, double dt, int32_t L);

}  // namespace

int32_t LowestHeadLayer(const ColumnSettings& s, const SoilColumn& c) { return HeadLayerBelow(c, BaseLayer(s, c)); }

int32_t LowestFluxInterface(const ColumnSettings& s, const SoilColumn& c) {
  return FluxInterfaceBelow(c, BaseLayer(s, c));
}

int32_t LowestUpdateLayer(const ColumnSettings& s, const SoilColumn& c) {
  return UpdateLayerBelow(c, BaseLayer(s, c));
}

void CalcHeads(const ColumnSettings& s, SoilColumn& c, int32_t iteration) {
  PrepareLayers(s, c, c.top, c.n);
  HeadsDownTo(s, c, iteration, LowestHeadLayer(s, c));
}

void CalcLayerFluxes(const ColumnSettings& s, SoilColumn& c, double topFlux, double dt) {
  ++c.conductingRound;
  PrepareLayers(s, c, c.top, c.n);
  FluxesDownTo(s, c, topFlux, dt, LowestFluxInterface(s, c));
}

double IterationError(const ColumnSettings& s, SoilColumn& c, int32_t iteration, double dt) {
  return ErrorDownTo(c, iteration, dt, LowestUpdateLayer(s, c));
}

namespace {

// HeadsDownTo on a column with (MaybeSnow) or without snow layers.
template <bool MaybeSnow>
void HeadsOfColumn(const ColumnSettings& s, SoilColumn& c, int32_t iteration, int32_t L) {
  const CurveLookups<MaybeSnow> lookups(s, c);
  const int32_t g = c.g;
  const double* __restrict h = c.h.data();
  const double table = c.tableDistance + h[0];
  // The suction of a layer is a function of the water content it sees alone (the layer's curve and
  // ice factor stay as they are during an internal step): a layer whose content did not change
  // since the last suction of the step keeps that suction.
  double* __restrict argument = c.suctionArgument.data();
  double* __restrict suction = c.suctionOfArgument.data();
  double* __restrict psiOld = c.psiOld.data();
  double* __restrict psiNew = c.psiNew.data();
  double* __restrict iceFactor = c.iceFactor.data();
  const double* __restrict thetaNew = c.thetaNew.data();
  double* __restrict H = c.H.data();
  const double* __restrict middle = c.middle.data();
  const double* __restrict thetaOld = c.thetaOld.data();
  const int32_t top = c.top;
  // From the groundwater layer down, where no layer has a lateral outflow (below the ice layer), a
  // layer needs its suctions only for a head that does not come from the table: the first
  // iteration leaves them unknown (no number, which is also a suction of its own argument), and
  // the heads compute them when they need them. With everySuction every layer has them.
  const int32_t ice = s.iceLayer > 0 ? s.iceLayer : -9999;
  const int32_t lazyFrom = c.everySuction ? c.n + 1 : std::max({top, g, ice + 1});
  if (iteration == 0) {
    const int32_t n = c.n;
    const int32_t computedLast = std::min(n, lazyFrom - 1);
    for (int32_t j = top; j <= computedLast; ++j) {
      iceFactor[j] = ComputeIceFactor(s, c, j);
      argument[j] = iceFactor[j] * thetaOld[j];
      suction[j] = lookups.Suction(j, argument[j]);
      psiOld[j] = suction[j];
    }
    constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    for (int32_t j = std::max(top, lazyFrom); j <= n; ++j) {
      iceFactor[j] = ComputeIceFactor(s, c, j);
      argument[j] = suction[j] = psiOld[j] = kUnknown;
    }
    c.suctionsKnown = true;
  }
  const bool known = c.suctionsKnown;
  // The mean suction of layer j over the step and the height of its middle.
  const auto suctionAndHeight = [&](int32_t j, double& z) {
    const double x = iceFactor[j] * thetaNew[j];
    if (!known || !SameBits(x, argument[j])) {
      argument[j] = x;
      suction[j] = lookups.Suction(j, x);
    }
    psiNew[j] = suction[j];
    z = middle[j];
    return (psiOld[j] + psiNew[j]) / 2;
  };
  // The same for a layer from lazyFrom on, whose old suction may be unknown yet.
  const auto lateSuction = [&](int32_t j) {
    if (std::isnan(psiOld[j])) psiOld[j] = lookups.Suction(j, iceFactor[j] * thetaOld[j]);
    double z = 0;
    return suctionAndHeight(j, z);
  };
  // Above the groundwater layer, the groundwater layer and below it, each in a loop of its own.
  const int32_t aboveLast = std::min(L, g - 1);
  for (int32_t j = top; j <= aboveLast; ++j) {
    double z = 0;
    const double psi = suctionAndHeight(j, z);
    H[j] = z - psi;
  }
  if (g >= top && g <= L) {
    const bool outside = table < h[g] || table > h[g - 1];
    if (g < lazyFrom) {
      double z = 0;
      const double psi = suctionAndHeight(g, z);
      H[g] = outside ? z - psi : table;
    } else {
      H[g] = outside ? middle[g] - lateSuction(g) : table;
    }
  }
  const int32_t belowFirst = std::max(top, g + 1);
  if (belowFirst > L) return;
  const double Hg = H[g];
  const int32_t computedBelowLast = std::min(L, lazyFrom - 1);
  for (int32_t j = belowFirst; j <= computedBelowLast; ++j) {
    double z = 0;
    const double psi = suctionAndHeight(j, z);
    H[j] = z >= Hg ? z - psi : Hg;
  }
  for (int32_t j = std::max(belowFirst, lazyFrom); j <= L; ++j) {
    const double z = middle[j];
    H[j] = z >= Hg ? z - lateSuction(j) : Hg;
  }
}

void HeadsDownTo(const ColumnSettings& s, SoilColumn& c, int32_t iteration, int32_t L) {
  if (c.top < 1) {
    HeadsOfColumn<true>(s, c, iteration, L);
  } else {
    HeadsOfColumn<false>(s, c, iteration, L);
  }
}

// FluxesDownTo on a column with (MaybeSnow) or without snow layers. Flattened: with two copies of
// the pass the compiler would call some curve lookups of one of them out of line.
template <bool MaybeSnow>
[[gnu::flatten]] void FluxesOfColumn(const ColumnSettings& s, SoilColumn& c, double topFlux, double dt, int32_t L,
                                     bool heldFromTop) {
  const int32_t n = c.n;
  const int32_t g = c.g;
  const int32_t top = c.top;
  const double* __restrict h = c.h.data();
  if (s.permafrostDepth > -9998 && h[0] - h[top] > s.permafrostDepth && std::fabs(topFlux) > s.ksatPermafrost) {
    topFlux = std::copysign(s.ksatPermafrost, topFlux);
  }
  double* q = c.q.data();
  double* lateral = c.lateral.data();
  q[top - 1] = topFlux;
  c.drainageFlow = 0;
  if (s.groundwaterActive) RiverSoilExchange(s, c, dt, heldFromTop);
  const FluxPass<MaybeSnow> pass(s, c);
  const double* __restrict thetaOld = c.thetaOld.data();
  const double* __restrict thetaNew = c.thetaNew.data();
  const double* __restrict thetaSat = c.thetaSat.data();
  const double* __restrict thetaFc = c.thetaFc.data();
  const double* __restrict dz = c.dz.data();
  const double* __restrict H = c.H.data();
  const double* __restrict psiOld = c.psiOld.data();
  const double* __restrict psiNew = c.psiNew.data();
  const double* __restrict iceFactor = c.iceFactor.data();
  const double* __restrict fluxKsat = c.fluxKsat.data();
  const double* __restrict span = c.span.data();
  double* K = c.K.data();
  ConductingMemo* memos = c.conductingMemo.data() + c.snowLayers;
  const int32_t iceLayer = s.iceLayer;
  const int32_t ice = iceLayer > 0 ? iceLayer : -9999;
  // Interfaces below both the groundwater and the ice layer, and the layers above the groundwater
  // layer or down to the ice layer (those with a lateral outflow), each told by one comparison.
  const int32_t belowBoth = std::max(g, ice);
  const int32_t lateralEnd = std::max(g, ice + 1);
  const int32_t clayLayer = s.clayLayer;
  const int32_t drainageLayer = s.drainDistance > 0 ? s.drainageLayer : -9999;
  const double tan = std::min(1.0, s.tanBeta);
  const double channelShare = s.channelDensity * tan;
  // The saturated conductivity of layer k, reduced below the permafrost thaw depth.
  const auto layerKsat = [&](int32_t k) { return fluxKsat[k]; };
  // The groundwater layer is saturated below the table and wet in the fringe above it: its water
  // content tells where the table stands, not how well the layer conducts.
  const auto conducting = [&](int32_t k) { return k == g ? thetaSat[k] : (thetaOld[k] + thetaNew[k]) / 2; };
  // The relative conductivity of a layer is a function of its conducting content and ice factor
  // alone (its curve stays during an iteration), and in a round of flux passes its old content, its
  // ice factor and the groundwater layer stay as well: a layer whose new content did not change
  // since its last one of the round (a settled layer's stays) keeps it.
  const uint64_t round = c.conductingRound;
  const auto conductivity = [&](int32_t k, double f) {
    ConductingMemo& m = memos[k];
    if (m.round != round || !SameBits(m.theta, thetaNew[k])) {
      const double x = conducting(k);
      m.theta = thetaNew[k];
      m.content = x;
      m.value = pass.RelConductivity(k, x, f, pass.conductivityNodes);
      m.round = round;
    }
    return m.value;
  };
  // The lower layer's ice factor, relative conductivity and saturated conductivity of one interface
  // are the upper layer's of the next: each layer's values are computed once.
  double nextP = top <= L ? iceFactor[top] : 1.0;
  double nextK = top <= L ? conductivity(top, nextP) : 0.0;
  double nextKsat = top <= L ? layerKsat(top) : 0.0;
  const double soilRatio = s.soil->maxratio;
  const double snowRatio = MaybeSnow && s.snow != nullptr ? s.snow->maxratio : 0.0;
  // The clay's conductivity of the two interfaces at the clay layer, looked up at the first of them.
  double clayK = 0;
  bool clayKnown = false;
  // Below both the groundwater and the ice layer an interface conducts with the saturated
  // conductivity of its upper layer and has no lateral outflow, unless it is one of the clay's: the
  // interfaces from plainFrom on need neither the relative conductivities of their layers nor the
  // outflow, and take their fluxes in a loop of their own after this one.
  const int32_t plainFrom = std::max(belowBoth, clayLayer) + 1;
  const int32_t fullLast = std::min(L, plainFrom - 1);
  for (int32_t j = top; j <= fullLast; ++j) {
    // Below snow the soil's top layer admits the larger ratio of the two records.
    const double maxratio = !MaybeSnow || j > 0 ? soilRatio : j < 0 ? snowRatio : std::max(soilRatio, snowRatio);
    const double Pa = nextP;
    const double Pb = iceFactor[j + 1];
    const double conductingA = nextK;  // the upper layer's before the ratio limit
    double ka = nextK;
    double kb = conductivity(j + 1, Pb);
    nextP = Pb;
    nextK = kb;
    if (maxratio > 0) {
      if (ka > maxratio * kb) kb = ka / maxratio;
      if (kb > maxratio * ka) ka = kb / maxratio;
    }
    const double ksa = nextKsat;
    const double ksb = layerKsat(j + 1);
    nextKsat = ksb;
    const double Ka = ka * ksa;
    const double Kb = kb * ksb;
    K[j] = Ka;
    K[j + 1] = Kb;
    const double dzA = dz[j];
    const double dzB = dz[j + 1];
    double Ki = 0;
    if (clayLayer > 0 && (j == clayLayer - 1 || j == clayLayer)) {
      if (!clayKnown) {
        const int32_t cl = clayLayer;
        clayK = pass.RelConductivity(cl, (thetaOld[cl] + thetaNew[cl]) / 2, iceFactor[cl], pass.conductivityNodes) *
                s.ksatClay;
        clayKnown = true;
      }
      Ki = clayK;
    } else if (j > belowBoth) {
      Ki = ksa;
    } else if (j < g - 1) {
      Ki = std::max(Ka, Kb);
    } else if (Ka > 0 || Kb > 0) {
      Ki = Ka * Kb * (dzA + dzB) / (Kb * dzA + Ka * dzB);
    }
    // LayerFlux on the span of the interface.
    q[j] = Ki * (H[j] - H[j + 1]) / span[j];
    lateral[j] = 0;

    // Lateral outflow: interflow and drains, from layers above the table with drainable water.
    const bool above = j < lateralEnd;
    if (!above) continue;
    const double psi = (psiOld[j] + psiNew[j]) / 2;
    if (!(psi < kFieldCapacitySuction)) continue;
    const double drainable = std::max(0.0, thetaNew[j] - thetaFc[j]) * dzA / dt;
    // At the same water content (as in the first iteration, where the new content is the old) the
    // outflow's conductivity is the conducting one.
    // The layer's memo holds its conducting content of this round (taken as the upper or lower layer
    // of an interface above).
    const double kr = SameBits(memos[j].content, thetaNew[j])
                          ? conductingA
                          : pass.RelConductivity(j, thetaNew[j], Pa, pass.lateralNodes);
    double outflow = 0;
    const bool blockedAboveIce = j < ice && !(ksa > ksb);
    if (MaybeSnow && j < 1) {
      outflow = kr * ksa * dzA * s.snowDrainageDensity;
    } else if (!blockedAboveIce) {
      outflow = kr * ksa * dzA;
      if (j != ice) outflow *= channelShare;
    }
    if (drainageLayer == j) {
      const double D = s.drainDistance;
      const double drain = std::min(kr * 2 * ksa * dzA / D * s.cellSize / D, drainable);
      c.drainageFlow = drain;
      outflow += drain;
    }
    lateral[j] = std::min(outflow, drainable);
  }
  for (int32_t j = std::max(top, plainFrom); j <= L; ++j) {
    q[j] = layerKsat(j) * (H[j] - H[j + 1]) / span[j];
    lateral[j] = 0;
  }
  // No flux below the last interface of the pass, which lies above the last layer (L < n): the
  // interfaces n and n + 1 always, as plain stores, since a call to memset for two values costs more
  // than they do. The few interfaces between go from the bottom up, which the compiler keeps as
  // stores (counted up, the loop became two calls to memset of a few values each).
  for (int32_t j = n - 1; j >= std::max(top, L + 1); --j) {
    q[j] = 0;
    lateral[j] = 0;
  }
  q[n] = q[n + 1] = 0;
  lateral[n] = lateral[n + 1] = 0;
  SuctionCarry carry;
  const int32_t last = std::min(L, n - 1);
  for (int32_t j = top; j <= last; ++j) {
    // The limiter leaves a flux of 0 as it is (the last interface lies above the last layer).
    const double flux = q[j];
    if (flux != 0) q[j] = LimitNonzeroFlux(pass, j, flux, dt, &carry);
  }
}

void FluxesDownTo(const ColumnSettings& s, SoilColumn& c, double topFlux, double dt, int32_t L, bool heldFromTop) {
  if (c.top < 1) {
    FluxesOfColumn<true>(s, c, topFlux, dt, L, heldFromTop);
  } else {
    FluxesOfColumn<false>(s, c, topFlux, dt, L, heldFromTop);
  }
}

template <bool MaybeSnow>
[[gnu::always_inline]] inline double LimitNonzeroFlux(const FluxPass<MaybeSnow>& pass, int32_t j, double flux,
                                                      double dt, SuctionCarry* carry) {
  const double* q = pass.q;
  const double* thetaSat = pass.thetaSat;
  const double* H = pass.H;
  const double above = q[j - 1];
  const double below = q[j + 1];
  const double oldA = pass.thetaOld[j];
  const double oldB = pass.thetaOld[j + 1];
  const double lateralA = pass.lateral[j];
  const double lateralB = pass.lateral[j + 1];
  const double dzA = pass.dz[j];
  const double dzB = pass.dz[j + 1];
  const auto contents = [&](double f, double& a, double& b) {
    a = oldA + (f - above - lateralA) * dt / dzA;
    b = oldB + (below - f - lateralB) * dt / dzB;
  };
  double a = 0;
  double b = 0;
  contents(flux, a, b);
  if (a > thetaSat[j] && flux > 0) {
    flux = std::max(0.0, (thetaSat[j] - oldA) * dzA / dt + above + lateralA);
    if (flux == 0) return 0;
    contents(flux, a, b);
  }
  const double HA = H[j];
  const double HB = H[j + 1];
  if (HA == HB) return flux;
  const bool downhill = HA > HB;
  const double za = pass.middle[j];
  const double zb = pass.middle[j + 1];
  const double fa = pass.iceFactor[j];
  const double fb = pass.iceFactor[j + 1];
  double Ha = 0;
  double Hb = 0;
  // A layer that takes its head from the table keeps it whatever the flux does to its content.
  const bool tableA = pass.HeadFromTable(j);
  const bool tableB = pass.HeadFromTable(j + 1);
  const auto kept = [&] { return downhill ? Ha >= Hb - kHeadTolerance : Ha <= Hb + kHeadTolerance; };
  // The first trial: the contents at the flux as it stands. The lower layer's content is the upper
  // one's of the next interface when this flux stays, and the same content has the same suction.
  if (tableA) {
    Ha = HA;
  } else {
    const double x = fa * a;
    Ha = za - (carry != nullptr && carry->Holds(j, x) ? carry->suction : pass.StepSuction(j, x));
  }
  if (tableB) {
    Hb = HB;
  } else {
    const double x = fb * b;
    const double suction = pass.StepSuction(j + 1, x);
    Hb = zb - suction;
    if (carry != nullptr) *carry = {j + 1, x, suction};
  }
  if (kept()) return flux;
  return BisectFlux(pass, j, flux, dt);
}

template <bool MaybeSnow>
[[gnu::noinline]] double BisectFlux(const FluxPass<MaybeSnow>& pass, int32_t j, double flux, double dt) {
  const double above = pass.q[j - 1];
  const double below = pass.q[j + 1];
  const double oldA = pass.thetaOld[j];
  const double oldB = pass.thetaOld[j + 1];
  const double lateralA = pass.lateral[j];
  const double lateralB = pass.lateral[j + 1];
  const double dzA = pass.dz[j];
  const double dzB = pass.dz[j + 1];
  const double HA = pass.H[j];
  const double HB = pass.H[j + 1];
  const bool downhill = HA > HB;
  const double za = pass.middle[j];
  const double zb = pass.middle[j + 1];
  const double fa = pass.iceFactor[j];
  const double fb = pass.iceFactor[j + 1];
  const bool tableA = pass.HeadFromTable(j);
  const bool tableB = pass.HeadFromTable(j + 1);
  double safe = 0;
  double overshoot = flux;
  for (int32_t t = 0; t < kBisections; ++t) {
    const double mid = (safe + overshoot) / 2;
    const double a = oldA + (mid - above - lateralA) * dt / dzA;
    const double b = oldB + (below - mid - lateralB) * dt / dzB;
    const double Ha = tableA ? HA : za - pass.Suction(j, fa * a);
    const double Hb = tableB ? HB : zb - pass.Suction(j + 1, fb * b);
    if (std::fabs(Ha - Hb) <= kHeadTolerance) return mid;
    if (downhill ? Ha >= Hb - kHeadTolerance : Ha <= Hb + kHeadTolerance) {
      safe = mid;
    } else {
      overshoot = mid;
    }
  }
  return safe;
}

}  // namespace

double LimitFluxByBisection(const ColumnSettings& s, const SoilColumn& c, int32_t j, double dt) {
  // The limiter leaves a flux of 0 and the flux below the last layer as they are.
  const double flux = c.q[j];
  if (flux == 0 || j >= c.n) return flux;
  PrepareLayers(s, c, c.top, c.n);
  return LimitNonzeroFlux(FluxPass<true>(s, c), j, flux, dt, nullptr);
}

bool UpdateProfile(const ColumnSettings& s, SoilColumn& c, double dt, int32_t sweeps) {
  // The balance works on the column's arrays in place: a copy into buffers and back gives the same
  // numbers.
  return UpdateProfileLong(s, c, dt, sweeps);
}

bool UpdateProfileLong(const ColumnSettings& s, SoilColumn& c, double dt, int32_t sweeps) {
  return Balance(s, c, dt, sweeps, LowestUpdateLayer(s, c), c.thetaIt.data(), c.q.data(), c.lateral.data(),
                 c.exfiltration.data(), c.infiltration.data());
}

namespace {

template <bool FromBalance>
double ErrorDownTo(SoilColumn& c, int32_t iteration, double dt, int32_t L) {
  const double* __restrict old = c.thetaOld.data();
  const double* __restrict q = c.q.data();
  const double* __restrict lateral = c.lateral.data();
  const double* __restrict exfiltration = c.exfiltration.data();
  const double* __restrict infiltration = c.infiltration.data();
  const double* __restrict dz = c.dz.data();
  double* __restrict it = c.thetaIt.data();
  double* __restrict previous = c.thetaPrevious.data();
  double* __restrict relaxed = c.thetaNew.data();
  double largest = 0;
  // The mass-balance result of layer j, its change since the previous iteration into largest; returns
  // what the profile update delivered.
  const auto settle = [&](int32_t j, double& E) {
    const double delivered = it[j];
    E = FromBalance ? delivered
                    : old[j] + (q[j] - q[j - 1] - lateral[j] - exfiltration[j] + infiltration[j]) * dt / dz[j];
    E = std::clamp(E, 0.0, 1.0);
    largest = std::max(largest, std::fabs(E - previous[j]));
    it[j] = E;
    previous[j] = E;
    return delivered;
  };
  if (iteration <= 3) {
    for (int32_t j = c.top; j <= L; ++j) {
      double E = 0;
      const double delivered = settle(j, E);
      relaxed[j] = (E + delivered) / 2;
    }
  } else {
    const double k = iteration - 3;
    for (int32_t j = c.top; j <= L; ++j) {
      double E = 0;
      settle(j, E);
      relaxed[j] = (k * relaxed[j] + E) / (k + 1);
    }
  }
  return largest;
}

}  // namespace

bool Iterate(const ColumnSettings& s, SoilColumn& c, double topFlux, double dt) {
  ++c.conductingRound;
  for (int32_t j = c.top; j <= c.n; ++j) {
    c.thetaNew[j] = c.thetaIt[j] = c.thetaPrevious[j] = c.thetaOld[j];
    c.lateral[j] = c.exfiltration[j] = c.infiltration[j] = 0;
  }
  double tolerance = s.maxError;
  int32_t it = 0;
  double error = 0;
  // The deepest layer to look at follows the lateral, river and infiltration fluxes: the heads and
  // the fluxes see those of the last update (or none), the update those of the fluxes, the error
  // and the next iteration's heads those of the update. Before the first fluxes every layer from
  // the top down is without them: no layer below the groundwater and evaporation layers counts.
  const bool belowTop = std::max(c.g, c.evaporationLayer) >= c.top - 1;
  int32_t base = belowTop ? BaseLayerWithoutFluxes(s, c) : BaseLayer(s, c);
  // Without an exchange with a river (RiverSoilExchange) no layer has a river or infiltration flux,
  // and a lateral outflow leaves only layers above the groundwater layer or down to the ice layer,
  // which the deepest layer reaches anyway: it stays that of no fluxes through the whole iteration.
  const bool exchanges = s.groundwaterActive && ExchangesWithRiver(s);
  const bool riverFluxes = exchanges || !belowTop;
  // The passes read the layers down to the deepest head layer, which follows the fluxes only with
  // a river's.
  PrepareLayers(s, c, c.top, riverFluxes ? c.n : HeadLayerBelow(c, base));
  do {
    HeadsDownTo(s, c, it, HeadLayerBelow(c, base));
    // The layers top..n hold none of the river fluxes cleared above until an exchange gives some
    // (the update takes back only what a river gave).
    FluxesDownTo(s, c, topFlux, dt, FluxInterfaceBelow(c, base), it == 0 || !exchanges);
    // UpdateProfile and UpdateProfileLong, short and long profiles alike.
    const int32_t updated = UpdateLayerBelow(c, riverFluxes ? BaseLayer(s, c) : base);
    const bool settled = Balance(s, c, dt, kSweeps, updated, c.thetaIt.data(), c.q.data(), c.lateral.data(),
                                 c.exfiltration.data(), c.infiltration.data());
    ++it;
    if (it == 21) tolerance = 5 * s.maxError;
    if (riverFluxes) base = BaseLayer(s, c);
    // The update lowers fluxes only, so that the error looks at no layer below those it updated.
    const int32_t L = UpdateLayerBelow(c, base);
    error = settled && L <= updated ? ErrorDownTo<true>(c, it, dt, L) : ErrorDownTo(c, it, dt, L);
  } while (error > tolerance && it < s.maxIterations);
  c.iterations = it;
  c.lastError = error;
  return error <= tolerance;
}

int32_t GroundwaterLayerOf(double level, int32_t n) {
  return level < 1 || level > n ? n : static_cast<int32_t>(level);
}

double BaseflowRate(double reductionFactor, double kelsqlat, double distance, int32_t subSteps, double dtMm,
                    int32_t internalSteps) {
  return reductionFactor * std::exp(kelsqlat * distance) / (subSteps * dtMm * internalSteps);
}

int32_t LowestUnsaturatedLayer(const SoilColumn& c) {
  for (int32_t j = c.n; j >= 1; --j) {
    if (c.thetaOld[j] < kSaturatedShare * c.thetaSat[j]) return j;
  }
  return 1;
}

void RaiseTableThroughSaturatedLayers(SoilColumn& c, double& thetaInLevel) {
  const auto saturated = [&](int32_t j) { return c.thetaOld[j] >= kSaturatedShare * c.thetaSat[j]; };
  if (!saturated(c.g)) return;
  while (c.g > 1 && saturated(c.g - 1)) --c.g;
  thetaInLevel = c.thetaOld[c.g];
}

BaseflowResult ApplyBaseflow(SoilColumn& c, double B, double dt, double& thetaInLevel) {
  BaseflowResult result;
  double* theta = c.thetaOld.data();
  if (B >= 0) {
    double rest = B;
    for (int32_t j = c.g; j <= c.n; ++j) {
      const double available = theta[j] > c.thetaFc[j] ? (theta[j] - c.thetaFc[j]) * c.dz[j] / dt : 0;
      if (available >= rest) {
        theta[j] -= rest * dt / c.dz[j];
        thetaInLevel = theta[j];
        c.withdrawal[j] += rest;
        rest = 0;
        break;
      }
      if (available > 0) {
        theta[j] = c.thetaFc[j];
        c.withdrawal[j] += available;
        rest -= available;
      }
      if (j == c.n) {
        thetaInLevel = theta[j];
        break;
      }
      thetaInLevel = theta[j + 1];
      c.g = j + 1;
    }
    result.taken = B - rest;
    result.leftover = rest;
    return result;
  }
  double rest = -B;
  bool saturated = true;
  for (int32_t j = c.n; j >= 1; --j) {
    if (theta[j] < kSaturatedShare * c.thetaSat[j]) saturated = false;
  }
  if (!saturated) {
    for (int32_t j = LowestUnsaturatedLayer(c); j >= 1 && rest > 0; --j) {
      const double room = std::max(0.0, c.thetaSat[j] - theta[j]) * c.dz[j] / dt;
      const double take = std::min(room, rest);
      theta[j] += take * dt / c.dz[j];
      c.supply[j] += take;
      rest -= take;
      c.g = j;
      thetaInLevel = theta[j];
      if (take < room) break;
    }
  }
  result.taken = -(-B - rest);
  result.returnFlow = rest;
  c.supply[0] = rest;
  return result;
}

double ThetaInLevelAfterIteration(const ColumnSettings& /*s*/, const SoilColumn& c, int32_t gOld,
                                  double thetaInLevel, double /*dt*/) {
  const int32_t g = c.g;
  // The withdrawal, the sinks and the macropore inflow are in thetaOld already: the table follows
  // what the iteration did to its layer. Water that reaches the table raises it as a loss lowers
  // it; a layer the withdrawal has just reached is as full as the withdrawal left it.
  const double theta = g < gOld ? c.thetaIt[g] : thetaInLevel + (c.thetaIt[g] - c.thetaOld[g]);
  return std::clamp(theta, c.thetaFc[g], c.thetaSat[g]);
}

double TableHeight(const SoilColumn& c, double thetaInLevel) {
  const int32_t g = c.g;
  if (g == 1 && c.thetaIt[1] > kSaturatedShare * c.thetaSat[1]) return c.h[0];
  double height = c.h[g];
  if (c.thetaSat[g] - thetaInLevel <= 0.0001) {
    height = c.h[g - 1];
  } else if (thetaInLevel > c.thetaFc[g]) {
    height = c.h[g] + (thetaInLevel - c.thetaFc[g]) * c.dz[g] / (c.thetaSat[g] - c.thetaFc[g]);
  }
  return std::min(height, c.h[g - 1]);
}

double MoveGroundwaterTable(const ColumnSettings& s, const SoilColumn& c, double heightOld, double heightNew,
                            int32_t gOld, double dtMm, double baseflow, double returnFlow) {
  const int32_t g = c.g;
  if (s.externalTable) return g < 2 ? 0 : -c.q[g - 1] * dtMm;
  // Storage between the table and the lower boundary of its layer: saturated below, field
  // capacity above.
  const auto drainable = [&](int32_t k) { return c.thetaSat[k] - c.thetaFc[k]; };
  double u = 0;
  if (g == gOld) {
    u = drainable(g) * (heightNew - heightOld) * 1000;
  } else if (g > gOld) {
    u = drainable(gOld) * (c.h[gOld] - heightOld) * 1000 + drainable(g) * (heightNew - c.h[g - 1]) * 1000;
    for (int32_t k = gOld + 1; k < g; ++k) u += (c.thetaIt[k] - c.thetaOld[k]) * c.dz[k] * 1000;
  } else {
    u = drainable(gOld) * (c.h[gOld - 1] - heightOld) * 1000 + drainable(g) * (heightNew - c.h[g]) * 1000;
    for (int32_t k = g + 1; k < gOld; ++k) u += (c.thetaIt[k] - c.thetaOld[k]) * c.dz[k] * 1000;
  }
  double river = 0;
  if (s.groundwaterActive) river = c.riverExfiltrationRate - c.riverInfiltrationRate;
  return u + dtMm * (baseflow + returnFlow + river);
}

bool ExchangesWithRiver(const ColumnSettings& s) {
  const RiverCell* river = s.river;
  return s.surfaceWaterInteraction >= 1 && river != nullptr && river->depth > 0 && river->width > 0;
}

void RiverSoilExchange(const ColumnSettings& s, SoilColumn& c, double dt, bool heldFromTop) {
  // From the bottom up, which the compiler keeps as stores, not calls to memset (of the one layer 0
  // on most passes).
  const int32_t cleared = heldFromTop ? std::min(c.top - 1, c.n) : c.n;
  for (int32_t j = cleared; j >= 0; --j) c.exfiltration[j] = c.infiltration[j] = 0;
  c.riverInfiltrationRate = c.riverExfiltrationRate = 0;
  if (!ExchangesWithRiver(s)) return;
  const RiverCell* river = s.river;
  const int32_t n = c.n;
  const int32_t g = c.g;
  const double surface = c.h[0];
  const double bed = surface - river->depth;
  int32_t bedLayer = n;
  for (int32_t k = 1; k <= n; ++k) {
    if (surface - c.h[k] >= river->depth) {
      bedLayer = k;
      break;
    }
  }
  const double table = c.tableDistance + surface;
  if (table > bed) {
    const double rate = river->kolmation * (table - bed) * river->width / s.cellSize;
    const double d = std::max(0.0, (c.thetaOld[g] + c.thetaNew[g]) / 2 - c.thetaFc[g]);
    double remaining = rate;
    const auto give = [&](int32_t j, double amount) {
      const double t = std::min(remaining, std::max(0.0, amount));
      c.exfiltration[j] += t;
      remaining -= t;
    };
    if (g < bedLayer) {
      give(g, d * (table - c.h[g]) / dt);
      for (int32_t j = g + 1; j < bedLayer; ++j) give(j, d * c.dz[j] / dt);
      give(bedLayer, d * (c.h[bedLayer - 1] - bed) / dt);
    } else {
      give(bedLayer, d * (table - bed) / dt);
    }
    c.riverExfiltrationRate = rate - remaining;
    return;
  }
  RiverShare* record = river->record;
  if (s.surfaceWaterInteraction < 2 || record == nullptr) return;
  const double level = g < bedLayer ? table : c.H[bedLayer];
  double waterDepth = 0;
  double G = 0;
#pragma omp critical
  {
    waterDepth = record->speed != 0 ? record->flowm3s / record->speed / river->width : 0;
    G = (bed + waterDepth - level) * river->kolmation * river->width * s.cellSize;
    if (!(G > 0) || river->kolmation == 0) G = 0;
    // Never more than the river still carries in this sub-step, and never a withdrawal.
    G = std::max(0.0, std::min(G, record->flowm3s / river->subSteps - record->exchange));
  }
  const double rate = G / (s.cellSize * s.cellSize);
  double remaining = rate;
  const auto store = [&](int32_t j) {
    const double room = std::max(0.0, c.thetaSat[j] - (c.thetaOld[j] + c.thetaNew[j]) / 2) * c.dz[j] / dt;
    const double t = std::min(remaining, room);
    c.infiltration[j] += t;
    remaining -= t;
  };
  if (g >= bedLayer) {
    for (int32_t j = bedLayer; j <= std::min(g, n); ++j) store(j);
  }
  const double waterSurface = bed + waterDepth;
  int32_t surfaceLayer = 0;
  for (int32_t k = 1; k <= n && waterSurface < surface; ++k) {
    if (c.h[k] <= waterSurface) {
      surfaceLayer = k;
      break;
    }
  }
  for (int32_t j = bedLayer - 1; j > surfaceLayer; --j) store(j);
  c.riverInfiltrationRate = rate - remaining;
}

void AddRiverExchange(RiverShare* record, double rate, double cellSize) {
#pragma omp critical
  record->exchange += rate * cellSize * cellSize;
}

double IntegrateProfile(const double* dz, const double* values, const double* thetaSat, int32_t n, int32_t mode,
                        double b, double c, double nodata) {
  if (c <= 0 || b < -1e-4) return nodata;
  double total = 0;
  for (int32_t k = 1; k <= n; ++k) total += dz[k];
  if (c == kWholeProfile) {
    c = total;
  } else {
    c = std::min(c, total - 1e-8);
  }
  if (c - b <= 1e-8) return 1.0;
  double sum = 0;
  double top = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const double bottom = top + dz[k];
    const double part = std::min(bottom, c) - std::max(top, b);
    if (part > 0) sum += mode == 1 ? values[k] * part : values[k] / thetaSat[k] * part;
    top = bottom;
  }
  return mode == 1 ? sum : sum / (c - b);
}

ProfileIntegrals IntegrateRootZoneAndProfile(const double* dz, const double* values, const double* thetaSat,
                                             int32_t n, double rootDepth, double nodata) {
  ProfileIntegrals result;
  double total = 0;
  for (int32_t k = 1; k <= n; ++k) total += dz[k];
  // The ranges and early results of IntegrateProfile, both from b = 0.
  const double b = 0;
  const bool root = rootDepth > 0;
  double rootEnd = rootDepth == kWholeProfile ? total : std::min(rootDepth, total - 1e-8);
  const double wholeEnd = total;
  const bool rootShort = root && rootEnd - b <= 1e-8;
  const bool wholeShort = wholeEnd - b <= 1e-8;
  if (!root || rootShort) rootEnd = -1;  // no layer takes a part
  double rootSum = 0;
  double saturationSum = 0;
  double wholeSum = 0;
  double top = 0;
  for (int32_t k = 1; k <= n; ++k) {
    const double bottom = top + dz[k];
    // A layer whose top is not above the root zone's end takes no part of it.
    if (top < rootEnd) {
      const double rootPart = std::min(bottom, rootEnd) - std::max(top, b);
      if (rootPart > 0) {
        rootSum += values[k] * rootPart;
        saturationSum += values[k] / thetaSat[k] * rootPart;
      }
    }
    const double wholePart = std::min(bottom, wholeEnd) - std::max(top, b);
    if (wholePart > 0) wholeSum += values[k] * wholePart;
    top = bottom;
  }
  if (!root) {
    result.rootWater = result.rootSaturation = nodata;
  } else if (rootShort) {
    result.rootWater = result.rootSaturation = 1.0;
  } else {
    result.rootWater = rootSum;
    result.rootSaturation = saturationSum / (rootEnd - b);
  }
  result.profileWater = wholeShort ? 1.0 : wholeSum;
  return result;
}

StepResult InternalStep(const ColumnSettings& s, SoilColumn& c, double* theta, double& thetaInLevel,
                        const StepInputs& in, double dt) {
  StepResult result;
  const int32_t n = c.n;
  const double dtMm = dt * 1000;
  const double offered = in.water / dtMm;
  const int32_t top = c.top;
  std::copy(theta + top, theta + n + 1, c.thetaOld.data() + top);
  for (LayerArray* v : {&c.withdrawal, &c.supply}) std::fill(v->begin(), v->end(), 0.0);
  c.g = GroundwaterLayerOf(c.g, n);
  const int32_t gOld = c.g;
  const double heightOld = c.tableDistance + c.h[0];
  double B = in.baseflowRate;
  if (!s.groundwaterActive && !s.externalTable) {
    B = BaseflowRate(in.reductionFactor, in.kelsqlat, c.tableDistance, in.subSteps, dtMm, in.internalSteps);
  }
  if (s.groundwaterActive) {
    c.g = LowestUnsaturatedLayer(c);
    thetaInLevel = c.thetaOld[c.g];
  } else {
    RaiseTableThroughSaturatedLayers(c, thetaInLevel);
  }
  const BaseflowResult baseflow = ApplyBaseflow(c, B, dt, thetaInLevel);
  // Frozen water stays where it is: a layer does not dry below its ice.
  if (c.heat) {
    for (int32_t j = top; j <= n; ++j) {
      const double share = j < 1 ? s.iceFactorSnow : s.iceFactorSoil;
      c.thetaMin[j] = c.thetaRes[j] + (c.thetaOld[j] - c.thetaRes[j]) * (1 - c.unfrozen[j]) * share;
    }
  }
  result.converged = Iterate(s, c, -offered, dt);
  thetaInLevel = ThetaInLevelAfterIteration(s, c, gOld, thetaInLevel, dt);
  const double heightNew = TableHeight(c, thetaInLevel);
  c.tableDistance = heightNew - c.h[0];
  result.recharge = MoveGroundwaterTable(s, c, heightOld, heightNew, gOld, dtMm, baseflow.taken, baseflow.returnFlow);
  // The sums apart from the copy, for the same reason as in LoadUnlessHeld.
  const double* lateral = c.lateral.data();
  const int32_t g = c.g;
  for (int32_t j = top; j < 1; ++j) result.snowLateral += lateral[j] * dtMm;
  for (int32_t j = 1; j <= n; ++j) {
    result.lateral += lateral[j] * dtMm;
    if (j < g) result.interflow += lateral[j] * dtMm;
  }
  std::copy(c.thetaIt.data() + top, c.thetaIt.data() + n + 1, theta + top);
  const double q0 = c.q[top - 1];
  result.infiltration = std::max(0.0, -q0) * dtMm;
  // Water that could not enter and water pushed out through the surface.
  result.infiltrationExcess = std::max(0.0, offered + q0) * dtMm;
  result.directRunoff = result.infiltrationExcess + baseflow.returnFlow * dtMm;
  result.baseflow = baseflow.taken * dtMm;
  result.baseflowLeft = baseflow.leftover;
  result.drainage = c.drainageFlow * dtMm;
  return result;
}

int32_t InitialGroundwaterLayer(int32_t n, double iniGwLevel, bool& clamped) {
  const int32_t g = static_cast<int32_t>(std::floor((n - 1) / iniGwLevel) + 1.4999);
  const int32_t highest = std::max(1, n - 1);
  clamped = g < 1 || g > highest;
  return std::clamp(g, 1, highest);
}

int32_t GroundwaterLayerFromDistance(const double* h, int32_t n, double distance, bool& clamped) {
  int32_t g = n;
  for (int32_t k = 0; k < n; ++k) {
    if (h[0] - h[k + 1] >= -distance) {
      g = k;
      break;
    }
  }
  const int32_t highest = std::max(1, n - 1);
  clamped = g < 1 || g > highest;
  return std::clamp(g, 1, highest);
}

void EquilibriumTheta(const SoilHydraulics& soil, const double* h, int32_t n, int32_t g, double* theta) {
  theta[0] = soil.layer[1].thetaSat;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t l = std::min(k, soil.layers);
    if (k <= g) {
      const double z = h[k] + soil.layer[static_cast<size_t>(l)].thickness / 2;
      theta[k] = soil.ThetaFromSuction(l, z - h[g]);
    } else {
      theta[k] = soil.layer[static_cast<size_t>(l)].thetaSat;
    }
  }
}

void HydraulicHeads(const SoilHydraulics& soil, const double* h, const double* theta, int32_t n, double* heads,
                    NodeHints* nodes) {
  heads[0] = h[0];
  if (nodes == nullptr) {
    for (int32_t k = 1; k <= n; ++k) {
      const double suction = soil.SuctionFromTheta(std::min(k, soil.layers), theta[k]);
      heads[k] = (h[k - 1] + h[k]) / 2 - suction;
    }
    return;
  }
  // The layers' entries and node hints, taken once (the heads written do not reach them).
  const SoilLayerHydraulics* const layer = soil.layer.data();
  const int32_t layers = soil.layers;
  int32_t* const node = nodes->data();
  for (int32_t k = 1; k <= n; ++k) {
    const double suction = SuctionOnCurve(layer[k < layers ? k : layers], soil.suctions, theta[k], node[k]);
    heads[k] = (h[k - 1] + h[k]) / 2 - suction;
  }
}

SearchResult GroundwaterSearch(const SoilHydraulics& soil, const double* h, const double* theta, int32_t n,
                               double distance, bool keepDistance) {
  SearchResult result;
  result.thetaInLevel = theta[1];
  result.distance = keepDistance ? distance : h[n] - h[0];
  int32_t state = 0;
  for (int32_t k = n - 1; k >= 1; --k) {
    const double saturated = soil.layer[static_cast<size_t>(std::min(k, soil.layers))].thetaSat;
    if (theta[k] <= kSaturatedShare * saturated || state == 2) {
      if (state == 1) state = 2;
      if (saturated != theta[n]) state = 2;
    } else {
      if (!keepDistance) result.distance = h[k - 1] - h[0];
      result.level = k;
      result.thetaInLevel = theta[k - 1];
      state = 1;
    }
  }
  return result;
}

}  // namespace soil_column
