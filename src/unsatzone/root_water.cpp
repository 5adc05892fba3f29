// Root water uptake, soil evaporation, evaporation of surface water and macropore infiltration of
// one soil column.
#include "unsatzone/root_water.h"

#include <algorithm>
#include <cmath>

namespace root_water {

namespace {

// A layer belongs to the root zone while its upper boundary lies above the root depth less this.
constexpr double kRootZoneMargin = 1e-5;

}  // namespace

int32_t RootWeights(const double* dz, int32_t n, double rootDepth, double rootDist, double* w) {
  const double R = std::max(rootDepth, dz[1]);
  int32_t count = 0;
  double sum = 0;
  double top = 0;
  for (int32_t j = 1; j <= n && top < R - kRootZoneMargin; ++j) {
    const double D = std::min(top + dz[j], R) - top;
    const double z = top + D / 2;
    w[j] = std::max(0.0, (z * rootDist / R + 1) * (1 - z / R) * (D / R));
    sum += w[j];
    top += dz[j];
    count = j;
  }
  if (count == 0) count = 1;
  if (!(sum > 0)) {
    for (int32_t j = 1; j <= count; ++j) w[j] = j == 1 ? 1.0 : 0.0;
    return count;
  }
  for (int32_t j = 1; j <= count; ++j) w[j] /= sum;
  return count;
}

double StressFactor(double thetaAvailable, double thetaRes, double thetaSat, double thetaLim,
                    double limitReduWet, double tReduWet) {
  const double wet = limitReduWet * thetaSat;
  if (thetaAvailable > wet) {
    if (thetaSat - wet == 0) return 1.0;
    const double x = std::min(thetaSat, thetaAvailable);
    return (x - wet) / (thetaSat - wet) * tReduWet + (thetaSat - x) / (thetaSat - wet) * 1.0;
  }
  if (thetaAvailable < thetaLim) {
    if (thetaAvailable <= thetaRes) return 0.0;
    return (thetaAvailable - thetaRes) / (thetaLim - thetaRes);
  }
  return 1.0;
}

RootResult RootWaterUptake(const RootInputs& in, const RootColumn& c, double dt, double* rootExtraction,
                           double* evaporationExtraction) {
  RootResult result;
  const int32_t n = c.n;
  double* w = c.weight;
  double* e = c.transpirationRate;
  double* s = c.evaporationRate;
  // Only the root layers' weights and rates and the evaporating layers' rates are read, each after
  // it is set in this call: the work arrays are not cleared.
  int32_t roots = c.rootLayers;
  if (c.rootWeights != nullptr) {
    for (int32_t j = 1; j <= roots; ++j) w[j] = c.rootWeights[j];
  } else {
    roots = RootWeights(c.dz, n, in.rootDepth, in.rootDist, w);
  }
  const double T = std::max(0.0, in.transpiration) * in.coverage;

  // Stress and compensation: what a stressed layer withholds goes to the next root layer, up to
  // twice that layer's own share, else to the unmet share.
  double unmet = 0;
  for (int32_t j = 1; j <= roots; ++j) {
    const double available = c.unfrozen != nullptr ? c.unfrozen[j] * c.theta[j] + c.thetaRes[j] : c.theta[j];
    const double f =
        StressFactor(available, c.thetaRes[j], c.thetaSat[j], c.thetaLim[j], in.limitReduWet, in.tReduWet);
    if (f < 1) {
      const double withheld = w[j] * (1 - f);
      w[j] -= withheld;
      if (j < roots) {
        const double passed = std::min(withheld, (kCompensationLimit - 1) * w[j + 1]);
        w[j + 1] += passed;
        unmet += withheld - passed;
      } else {
        unmet += withheld;
      }
    }
    e[j] = T * w[j];
  }

  // Soil evaporation from the top layers, at least from layer 1.
  double demand = unmet * T + std::max(0.0, in.evaporation);
  double depth = 0;
  int32_t evaporating = 0;  // the layers 1..evaporating have their rate s[j]
  for (int32_t j = 1; j <= n && (j == 1 || depth < in.evapMaxDepth) && demand > 0; ++j) {
    const double theta = c.theta[j];
    const double transpiring = j <= roots ? e[j] : 0.0;
    double S = 0;
    if (c.unfrozen == nullptr) {
      const double P = (c.thetaSat[j] - theta) / c.thetaSat[j];
      S = demand * (1 - P * P);
      if (!(theta > (S + transpiring) * dt / c.dz[j])) S = (1 - in.coverage) * theta * c.dz[j] / dt;
    } else {
      const double P = (theta - c.thetaRes[j]) / (c.thetaSat[j] - c.thetaRes[j]);
      const double u = c.unfrozen[j] < 1 ? c.unfrozen[j] : 1.0;
      const double share =
          in.evapMaxDepth > 0 ? std::max(in.evapMaxDepth - depth, 0.0) / in.evapMaxDepth : 0.0;
      S = P * u * demand * share;
      if (!(theta - (S + transpiring) * dt / c.dz[j] > c.thetaRes[j])) {
        S = (1 - in.coverage) * (theta - c.thetaRes[j]) * c.dz[j] / dt;
      }
    }
    S = std::clamp(S, 0.0, demand);
    demand -= S;
    s[j] = S;
    evaporating = j;
    depth += c.dz[j];
  }

  // Transpiration off the water content: down to the groundwater layer from the root layer itself,
  // below it from the groundwater layer and the layers under it down to field capacity.
  for (int32_t j = 1; j <= roots; ++j) {
    if (!(e[j] > 0)) continue;
    if (j <= c.g) {
      double take = e[j];
      if (c.theta[j] - take * dt / c.dz[j] < 0) {
        const double floor = j == 1 ? 0.0 : c.thetaRes[j];
        take = std::min(take, std::max(0.0, (c.theta[j] - floor) * c.dz[j] / dt));
      }
      c.theta[j] -= take * dt / c.dz[j];
      rootExtraction[j] += take;
      result.transpiration += take;
      continue;
    }
    double rest = e[j];
    for (int32_t k = c.g; k <= n && rest > 0; ++k) {
      const double available = std::max(0.0, c.theta[k] - c.thetaFc[k]) * c.dz[k] / dt;
      const double take = std::min(available, rest);
      c.theta[k] -= take * dt / c.dz[k];
      rootExtraction[k] += take;
      result.transpiration += take;
      rest -= take;
    }
  }
  // Evaporation: never below an empty layer.
  for (int32_t j = 1; j <= evaporating && s[j] > 0; ++j) {
    const double take = std::min(s[j], std::max(0.0, c.theta[j]) * c.dz[j] / dt);
    c.theta[j] -= take * dt / c.dz[j];
    evaporationExtraction[j] += take;
    result.evaporation += take;
    result.evaporationLayer = j;
  }
  return result;
}

double CoverTranspirationFromSurface(double water, double* remaining, double* actual, int32_t layers) {
  for (int32_t k = 1; k <= layers && water > 0; ++k) {
    const double take = std::min(water, std::max(0.0, remaining[k]));
    remaining[k] -= take;
    actual[k] += take;
    water -= take;
  }
  return water;
}

double MacroporeInfiltration(const MacroporeParameters& p, double& surfaceRate, const double* dz,
                             const double* thetaSat, double* theta, int32_t n, double dtMm, double* inflow) {
  if (!(surfaceRate > p.threshold)) return 0;
  if (p.depth - dz[1] / 2 <= 0) return 0;
  int32_t deepest = 0;
  double top = 0;
  for (int32_t j = 1; j <= n; ++j) {
    if (top + dz[j] / 2 < p.depth) deepest = j;
    top += dz[j];
  }
  double L = std::min(p.capacity, surfaceRate - p.threshold);
  double taken = 0;  // mm
  double bottom = top;
  for (int32_t j = n; j >= 1; --j) {
    const double upper = bottom - dz[j];
    const double middle = (upper + bottom) / 2;
    bottom = upper;
    if (j > deepest) continue;
    if (!(L > 0)) break;
    const double V = (thetaSat[j] - theta[j]) * dz[j] * 1000;
    if (!(V > 0)) continue;
    const double C = p.capacity * std::pow(p.reduction, middle);
    double rate = 0;
    if (L * dtMm > V && V < C * dtMm) {
      theta[j] = thetaSat[j];
      rate = V / dtMm;
    } else if (L > C) {
      rate = C;
      theta[j] += C * dtMm / (dz[j] * 1000);
    } else {
      rate = L;
      theta[j] += L * dtMm / (dz[j] * 1000);
    }
    L -= rate;
    inflow[j] += rate;
    taken += rate * dtMm;
  }
  surfaceRate -= taken / dtMm;
  return taken;
}

}  // namespace root_water
