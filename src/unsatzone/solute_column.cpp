// Solutes carried by the water of one soil column.
#include "unsatzone/solute_column.h"

#include <algorithm>
#include <cmath>

namespace solute_column {

namespace {

// Shares of an outflow above this leave with the layer's own start value alone.
constexpr double kWholeShare = 0.99999;
// A layer of at most this water content gives no mass of a non-evaporating tracer.
constexpr double kDryTheta = 0.001;

// A mass m >= 0 leaving with a flux F >= 0, at most maxConc x F x k.
double CapOut(double maxConc, double F, double k, double m) {
  return maxConc > 0 ? std::min(maxConc * F * k, m) : m;
}

// A mass m <= 0 entering with a flux F >= 0 (upward from below), at most maxConc x F x k.
double CapIn(double maxConc, double F, double k, double m) {
  return maxConc > 0 ? std::max(-maxConc * F * k, m) : m;
}

bool Finite(double v) {
  return std::isfinite(v);
}

// The transport of an evaporating tracer over layers 1..L; returns the bottom term of layer L.
double CarryConcentration(const SoluteWater& w, TracerColumn& tc, const double* chi0, const double* s,
                          int32_t L, double k) {
  double* chi = tc.chi;
  const int32_t n = w.n;
  const double cgw = tc.groundwater;
  double below = 0;  // bottom term of the layer above
  for (int32_t j = 1; j <= L; ++j) {
    const bool whole = s[j] > kWholeShare;
    double up;
    if (j == 1) {
      up = w.q[0] < 0 ? -w.q[0] * chi0[0] * k : -w.q[0] * chi0[1] * k;
    } else {
      up = below;
    }
    double down;
    if (w.q[j] > 0) {
      down = j < n ? -w.q[j] * chi0[j + 1] * k : 0.0;
    } else if (whole) {
      down = -w.q[j] * chi0[j] * k;
    } else {
      const double sq = s[j] * w.q[j];
      down = -sq * chi0[j] * k - (w.q[j] - sq) * chi[j - 1] * k;
    }
    auto leaving = [&](double F) {
      if (whole) return F * chi0[j] * k;
      const double own = s[j] * F;
      return own * chi0[j] * k + (F - own) * chi[j - 1] * k;
    };
    const double mI = leaving(w.I[j]);
    double mB = leaving(w.B[j]);
    if (w.groundwater) mB -= k * cgw * w.Y[j];
    const double mG = leaving(w.G[j]);
    const double mX = w.X[j] > 0 ? w.X[j] * tc.riverConcentration * k : 0.0;
    const double water = 1000 * w.dz[j] * w.theta[j];
    chi[j] = w.theta[j] > 0 ? (w.theta0[j] * 1000 * w.dz[j] * chi0[j] + up - down - mI - mB - mG + mX) / water
                            : 0.0;
    tc.out.interflow += mI / k;
    tc.out.baseflow += mB / k;
    tc.out.exfiltration += mG / k;
    if (tc.badLayer == 0 && !Finite(chi[j])) tc.badLayer = j;
    below = down;
  }
  return below;
}

// The transport of a non-evaporating tracer over layers 1..L; returns the bottom term of layer L.
double CarryMass(const SoluteWater& w, const SoluteTracer& t, TracerColumn& tc, const double* chi0,
                 const double* s, int32_t L, double k) {
  double* chi = tc.chi;
  const int32_t n = w.n;
  const double cap = t.maxConc;
  const double dt = w.dt;
  const double pondOut = w.P - w.q[0];  // the pond's water leaving (runoff and infiltration)
  // The mass leaving layer j with a flux F at the layer's own start value.
  auto own = [&](int32_t j, double F) {
    return w.theta0[j] > kDryTheta ? F * dt / w.dz[j] * chi0[j] / w.theta0[j] : 0.0;
  };
  // The mass a flux F leaving layer j takes from the new value of the layer above.
  auto above = [&](int32_t j, double F) {
    if (j == 1) return pondOut > 0 ? F * chi[0] / pondOut : 0.0;
    const double water = w.theta[j - 1] * w.dz[j - 1];
    return w.theta[j - 1] > 0 ? F * dt * chi[j - 1] / water : 0.0;
  };
  double below = 0;
  for (int32_t j = 1; j <= L; ++j) {
    const bool whole = s[j] > kWholeShare;
    double up;
    if (j == 1) {
      const double q0 = w.q[0];
      if (q0 < 0) {
        up = CapOut(cap, -q0, k, pondOut > 0 ? -q0 / pondOut * chi0[0] : 0.0);
      } else {
        up = -CapOut(cap, q0, k, own(1, q0));
      }
    } else {
      up = below;
    }
    double down;
    const double qj = w.q[j];
    if (qj > 0) {
      down = j < n
                 ? CapIn(cap, qj, k,
                         w.theta0[j + 1] > kDryTheta ? -qj * dt / w.dz[j + 1] * chi0[j + 1] / w.theta0[j + 1]
                                                     : 0.0)
                 : 0.0;
    } else if (whole) {
      down = CapOut(cap, -qj, k, -own(j, qj));
    } else {
      const double sq = s[j] * qj;
      down = CapOut(cap, -qj, k, -own(j, sq) - above(j, qj - sq));
    }
    // Lateral and baseflow outflows take the part from above only under a wet layer above (for
    // layer 1 the water content the profile holds at index 0); the exfiltration of layer 1 takes it
    // whenever the pond's water moves.
    const bool wetAbove = w.theta0[j - 1] > kDryTheta;
    auto leaving = [&](double F, bool fromAbove) {
      double m;
      if (whole) {
        m = own(j, F);
      } else {
        const double part = s[j] * F;
        m = own(j, part) + (fromAbove ? above(j, F - part) : 0.0);
      }
      return CapOut(cap, F, k, m);
    };
    const double mI = leaving(w.I[j], wetAbove);
    double mB = leaving(w.B[j], wetAbove);
    if (w.groundwater) mB -= k * tc.groundwater * w.Y[j];
    const double mG = leaving(w.G[j], j == 1 ? pondOut != 0 : wetAbove);
    const double mX = w.X[j] > 0 ? w.X[j] * tc.riverConcentration * k : 0.0;
    chi[j] = up + chi0[j] - down - mI - mB - mG + mX;
    if (j == 1) chi[0] -= up;
    tc.out.interflow += mI;
    tc.out.baseflow += mB;
    tc.out.exfiltration += mG;
    if (tc.badLayer == 0 && !Finite(chi[j])) tc.badLayer = j;
    below = down;
  }
  return below;
}

// The layers below the lowest carried one: no vertical terms (the mixing follows), but their
// lateral outflow, baseflow and exfiltration leave at the layer's own start value and the water
// from the river and the aquifer brings its own concentration.
void CarryBelow(const SoluteWater& w, const SoluteTracer& t, TracerColumn& tc, const double* chi0, int32_t L,
                double k) {
  double* chi = tc.chi;
  for (int32_t j = L + 1; j <= w.n; ++j) {
    const double supplied = w.groundwater ? k * tc.groundwater * w.Y[j] : 0.0;
    const double mX = w.X[j] > 0 ? w.X[j] * tc.riverConcentration * k : 0.0;
    double mI, mB, mG;
    if (t.evaporating) {
      mI = w.I[j] * chi0[j] * k;
      mB = w.B[j] * chi0[j] * k - supplied;
      mG = w.G[j] * chi0[j] * k;
      // The layer's value stands for its new water: only the inflows at other concentrations change it.
      const double inAtOwn = ((w.X[j] > 0 ? w.X[j] : 0.0) + (w.groundwater ? w.Y[j] : 0.0)) * chi0[j] * k;
      if (w.theta[j] > 0) chi[j] += (mX + supplied - inAtOwn) / (1000 * w.dz[j] * w.theta[j]);
      tc.out.interflow += mI / k;
      tc.out.baseflow += mB / k;
      tc.out.exfiltration += mG / k;
    } else {
      const double perFlux = w.theta0[j] > kDryTheta ? w.dt / w.dz[j] * chi0[j] / w.theta0[j] : 0.0;
      mI = CapOut(t.maxConc, w.I[j], k, w.I[j] * perFlux);
      mB = CapOut(t.maxConc, w.B[j], k, w.B[j] * perFlux) - supplied;
      mG = CapOut(t.maxConc, w.G[j], k, w.G[j] * perFlux);
      chi[j] += mX - mI - mB - mG;
      tc.out.interflow += mI;
      tc.out.baseflow += mB;
      tc.out.exfiltration += mG;
    }
  }
}

// The layers g..n mixed by their water, with the load that the groundwater's flows brought beyond
// what the exchange water carried (added, concentration x mm); with the groundwater model its top
// layer takes their concentration. A column whose saturated layers hold no water keeps a
// non-evaporating tracer's load in its lowest layer.
void MixAtTable(const SoluteWater& w, const SoluteTracer& t, TracerColumn& tc, double added) {
  const int32_t n = w.n;
  const int32_t g = std::clamp(w.g, 1, n);
  double* chi = tc.chi;
  double W = t.evaporating ? added / 1000 : added;
  double X = 0;
  for (int32_t j = g; j <= n; ++j) {
    const double water = w.theta[j] * w.dz[j];
    W += t.evaporating ? chi[j] * water : chi[j];
    X += water;
  }
  if (!(X > 0)) {
    if (!w.groundwater) {
      if (w.g <= n) std::fill(chi + g, chi + n + 1, 0.0);
      return;
    }
    if (!t.evaporating) chi[n] += added;
    tc.groundwater = 0;
    return;
  }
  if (w.g <= n || added != 0) {
    for (int32_t j = g; j <= n; ++j) chi[j] = t.evaporating ? W / X : w.dz[j] * w.theta[j] * W / X;
  }
  if (w.groundwater) tc.groundwater = t.evaporating ? W / X : W / X / 1000;
}

}  // namespace

double TracerMix(double a, double b, double Va, double Vb) {
  return Va + Vb == 0 ? 0 : (a * Va + b * Vb) / (Va + Vb);
}

double DecayFactor(double halfLifeDays, double dt) {
  if (!(halfLifeDays > 0)) return 1;
  return std::exp2(-dt / (halfLifeDays * 86400));
}

void SurfaceInput(const SoluteTracer& t, double& chi0, double cin, double W, double Rs, double fresh,
                  double S, const double* cS, bool pond, double p, bool siltingUpIsSurfaceStorage) {
  // Water handed on enters at the surface's own value: an evaporating tracer's concentration, a
  // non-evaporating tracer's nothing (its mass is there).
  if (fresh < 1) {
    const double handedOn = (1 - fresh) * (W + Rs);
    if (!t.evaporating) {
      cin *= fresh;
    } else if (pond) {
      p += handedOn;
      W *= fresh;
      Rs *= fresh;
    } else {
      cin = TracerMix(cin, chi0, fresh * (W + Rs), handedOn);
    }
  }
  // The load of the silting-up water: at its own concentration when it has one, so that water the
  // surface held before enters with the tracer it holds.
  const double siltingUpLoad = (cS != nullptr ? *cS : cin) * S;
  if (pond) {
    const double V = W + Rs + S;
    // An empty pond without input keeps its concentration for the water the soil gives it.
    if (t.evaporating) {
      if (p + V > 0) {
        chi0 = cS == nullptr ? TracerMix(chi0, cin, p, V)
                             : (chi0 * p + cin * (W + Rs) + siltingUpLoad) / (p + V);
      }
    } else {
      chi0 += cS == nullptr ? cin * V : cin * (W + Rs) + siltingUpLoad;
    }
    return;
  }
  if (t.evaporating) {
    // The surface water of the step: the input and, when it stays on the surface, the silting-up water.
    chi0 = siltingUpIsSurfaceStorage && cS != nullptr && S > 0 ? TracerMix(cin, *cS, W + Rs, S) : cin;
  } else {
    chi0 += cin * (W + Rs) + (siltingUpIsSurfaceStorage ? siltingUpLoad : 0.0);
  }
}

int32_t LowestTransportedLayer(const SoluteWater& w) {
  const int32_t n = w.n;
  if (w.g + 1 >= n) return n;
  int32_t L = w.g + 1;
  if (w.groundwater && w.Y[L + 1] > 0) {
    while (L + 1 <= n && w.Y[L + 1] > 0) ++L;
  }
  while (L + 1 <= n && (w.X[L + 1] > 0 || w.G[L + 1] > 0)) ++L;
  return std::min(L, n);
}

void TransportSolutes(const SoluteWater& w, const SoluteTracer* tracers, TracerColumn* columns, int32_t count,
                      double* start, double* share) {
  const int32_t n = w.n;
  const double k = w.dt * 1000;
  const int32_t L = LowestTransportedLayer(w);
  for (int32_t j = 1; j <= L; ++j) {
    const double A = w.theta0[j] > 0 ? w.theta0[j] * w.dz[j] / w.dt : 0.0;
    const double O = w.I[j] + w.B[j] - w.q[j] + w.G[j];
    share[j] = A > 0 && A < O ? A / O : 1.0;
  }
  const double returned = w.groundwater ? std::max(0.0, w.Y[0]) * k : 0.0;  // mm of return flow
  for (int32_t i = 0; i < count; ++i) {
    const SoluteTracer& t = tracers[i];
    TracerColumn& tc = columns[i];
    tc.out = SoluteOutflow{};
    tc.badLayer = 0;
    tc.returnLoad = 0;
    double* chi = tc.chi;
    const double cgw = tc.groundwater;
    if (returned > 0) {
      // The return flow reaches the surface at the saturated layers' concentration: it joins the
      // water that leaves the surface (into the soil and as direct runoff).
      tc.returnLoad = cgw * returned;
      if (t.evaporating) {
        chi[0] = TracerMix(chi[0], cgw, std::max(0.0, (w.P - w.q[0]) * k - returned), returned);
      } else {
        chi[0] += tc.returnLoad;
      }
    }
    for (int32_t j = 0; j <= n; ++j) start[j] = chi[j];
    const double bottom = t.evaporating ? CarryConcentration(w, tc, start, share, L, k)
                                        : CarryMass(w, t, tc, start, share, L, k);
    // The bottom term of the lowest carried layer enters the layer below it. That layer is not
    // carried: its concentration already stands for its new water, so an evaporating tracer adds
    // only what the water crossing the boundary brings beyond that concentration.
    if (L < n) {
      if (!t.evaporating) {
        chi[L + 1] += bottom;
      } else if (w.theta[L + 1] > 0) {
        const double atOwn = -w.q[L] * start[L + 1] * k;
        chi[L + 1] += (bottom - atOwn) / (1000 * w.dz[L + 1] * w.theta[L + 1]);
      }
    }
    CarryBelow(w, t, tc, start, L, k);
    // The groundwater's flows brought the load groundwaterLoad; the withdrawal took tc.out.baseflow
    // (net of the supply) and the return flow returnLoad at their own concentrations: the rest
    // joins the saturated layers.
    const double added =
        w.groundwater ? tc.groundwaterLoad + (t.evaporating ? tc.out.baseflow * k : tc.out.baseflow) - tc.returnLoad
                      : 0.0;
    if (t.evaporating) {
      tc.out.interflow = w.interflowRate > 0 ? tc.out.interflow / w.interflowRate : 0.0;
      tc.out.baseflow = w.baseflowRate > 0 ? tc.out.baseflow / w.baseflowRate : 0.0;
      tc.out.exfiltration =
          w.groundwater && w.exfiltrationRate > 0 ? tc.out.exfiltration / w.exfiltrationRate : 0.0;
    }
    MixAtTable(w, t, tc, added);
    for (int32_t j = 0; j <= n; ++j) chi[j] *= t.decay;
    tc.groundwater *= t.decay;
    if (tc.badLayer == 0) {
      for (int32_t j = 0; j <= n; ++j) {
        if (!Finite(chi[j])) {
          tc.badLayer = n + 1;
          break;
        }
      }
    }
  }
}

double DirectRunoff(const SoluteTracer& t, double& chi0, double P, double dt) {
  if (t.evaporating) return chi0;
  const double d = CapOut(t.maxConc, P, dt * 1000, chi0);
  chi0 -= d;
  return d;
}

double SiltingUpIntoRunoff(const SoluteTracer& t, double r, double cs, double S, double P, double dt) {
  const double k = dt * 1000;
  return t.evaporating ? TracerMix(cs, r, S / k, P) : r + S / k * cs * k;
}

double PondingLimit(const SoluteTracer& t, double& chi0, double p, double pMax, double dt) {
  if (!(p > pMax)) return 0;
  if (t.evaporating) return chi0;
  const double surplus = p - pMax;
  const double k = dt * 1000;
  const double d = CapOut(t.maxConc, surplus / k, k, surplus / p * chi0);
  chi0 -= d;
  return d;
}

double SnowRelease(double& snowLoad, double held, double released) {
  if (!(released > 0) || !(snowLoad > 0)) return 0;
  // What stays is the held share of the load: neither part goes below 0 by rounding.
  const double kept = held > released ? snowLoad * (held - released) / held : 0.0;
  const double load = snowLoad - kept;
  snowLoad = kept;
  return load;
}

void SnowGain(double& snowLoad, double& chi0, double gained, double surface) {
  if (!(gained > 0) || !(chi0 > 0)) return;
  const double kept = chi0 * std::max(0.0, surface) / (gained + std::max(0.0, surface));
  snowLoad += chi0 - kept;
  chi0 = kept;
}

void RunoffSum::Add(bool evaporating, double value, double waterMm) {
  if (!evaporating) {
    sum += value;
  } else if (waterMm > 0) {
    sum += value * waterMm;
    water += waterMm;
  }
}

double RunoffSum::Value(bool evaporating, double last) const {
  if (!evaporating) return sum;
  return water > 0 ? sum / water : last;
}

}  // namespace solute_column
