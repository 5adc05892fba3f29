// The snow layers' update between two water movements of a soil column.
#include "unsatzone/snow_layer_column.h"

#include <algorithm>
#include <cmath>

namespace snow_layer_column {

namespace {

void MakeAbsent(SnowLayerLevels& s, int32_t k) {
  s.density[k] = kAbsent;
  s.dz[k] = kAbsent;
  s.T[k] = kAbsent;
  s.theta[k] = kAbsent;
  s.frozen[k] = 0;
  s.liquid[k] = 0;
}

// Levels k down to 2 take the values of the level above; levels 1 and 2 then hold the same layer.
void MoveDown(SnowLayerLevels& s, int32_t k) {
  for (int32_t i = k; i >= 2; --i) {
    s.density[i] = s.density[i - 1];
    s.dz[i] = s.dz[i - 1];
    s.T[i] = s.T[i - 1];
    s.frozen[i] = s.frozen[i - 1];
    s.liquid[i] = s.liquid[i - 1];
    s.theta[i] = s.theta[i - 1];
    s.u[i] = s.u[i - 1];
  }
}

// After a downward move levels 1 and 2 hold the same layer of thickness D. With s the standard
// thickness of level 1, level 2 keeps s and s / D of the water, level 1 takes D - s and the rest;
// a layer no thicker than s stays whole at level 2.
void SplitTop(const SnowLayerType& type, SnowLayerLevels& s) {
  const double D = s.dz[2];
  const double top = type.thickness[1];
  if (s.theta[2] < 0 || top >= D) {
    MakeAbsent(s, 1);
    return;
  }
  const double share = top / D;
  const double frozen = s.frozen[2];
  const double liquid = s.liquid[2];
  s.frozen[2] = frozen * share;
  s.liquid[2] = liquid * share;
  s.dz[2] = top;
  s.frozen[1] = frozen - s.frozen[2];
  s.liquid[1] = liquid - s.liquid[2];
  s.dz[1] = D - top;
  for (int32_t i = 1; i <= 2; ++i) s.theta[i] = (s.frozen[i] + s.liquid[i]) / (1000 * s.dz[i]);
}

// The first pass at one present level: the split into liquid and frozen water, the holding
// capacity, the pores and the removal. Returns the released water.
double UpdateLevel(const SnowLayerType& type, const SnowLayerConstants& k, SnowLayerLevels& s, int32_t j) {
  const double W = s.theta[j] * 1000 * s.dz[j];
  double L = W * s.u[j];
  const double F = W * (1 - s.u[j]);
  double released = 0;
  if (F <= kSmallestFrozen) {
    // The frozen remainder leaves with the liquid water: nothing of the layer is lost.
    released = L + F;
    MakeAbsent(s, j);
    if (j > 1) {
      MoveDown(s, j);
      SplitTop(type, s);
    }
    return released;
  }
  if (F < s.frozen[j] && s.theta[j] >= s.thetaSat[j]) s.dz[j] *= F / s.frozen[j];
  const double H = k.holdingCapacity * F;
  if (L > H) {
    released += L - H;
    const double before = L + F;
    L = H;
    const double A = H + F <= 0 ? 1 : H / (H + F);
    s.u[j] = A;
    s.T[j] = A > 0 && A < 1 ? MeltTemperature(A, type.alpha[j], type.n[j], type.m[j], k.tModFactor) : s.T[j] - 2;
    s.dz[j] *= (H + F) / before;
  }
  const double pores = std::max(0.0, 1000 * s.dz[j] * s.thetaSat[j] - F);
  if (L > pores) {
    released += L - pores;
    L = pores;
  }
  // Water that would fill more than the layer's thickness makes the layer thicker.
  if (L + F > 1000 * s.dz[j]) s.dz[j] = (L + F) / 1000;
  s.theta[j] = std::min(1.0, (L + F) / (1000 * s.dz[j]));
  s.density[j] = std::min(1.0, (L + F) / s.dz[j] / 1000);
  s.frozen[j] = F;
  s.liquid[j] = L;
  return released;
}

// The layer at level j absorbs the one at level j - 1; the levels above move down.
void Merge(const SnowLayerType& type, const SnowLayerConstants& k, SnowLayerLevels& s, int32_t j) {
  const int32_t a = j - 1;
  const double H1 = k.cIce0 * s.frozen[j] + k.cWater * s.liquid[j];
  const double H2 = k.cIce0 * s.frozen[a] + k.cWater * s.liquid[a];
  if (H1 + H2 > 0) s.T[j] = (H1 * s.T[j] + H2 * s.T[a]) / (H1 + H2);
  s.dz[j] += s.dz[a];
  s.frozen[j] += s.frozen[a];
  s.liquid[j] += s.liquid[a];
  const double W = s.frozen[j] + s.liquid[j];
  s.density[j] = W / s.dz[j] / 1000;
  s.theta[j] = W / (1000 * s.dz[j]);
  if (W > 0) s.u[j] = s.liquid[j] / W;
  MakeAbsent(s, a);
  if (a > 1) {
    MoveDown(s, a);
    SplitTop(type, s);
  }
}

}  // namespace

double MeltTemperature(double A, double alpha, double n, double m, double factor) {
  return -std::pow(std::pow(A, -1 / m) - 1, 1 / n) / (factor * alpha);
}

double UpdateSnowLayers(const SnowLayerType& type, const SnowLayerConstants& k, SnowLayerLevels& s) {
  const int32_t N = type.N;
  double released = 0;
  for (int32_t j = 1; j <= N; ++j) {
    // Present layers run down to level N, so a level without water is absent.
    if (s.theta[j] < 0) {
      MakeAbsent(s, j);
      continue;
    }
    released += UpdateLevel(type, k, s, j);
  }
  for (int32_t j = N; j >= 2; --j) {
    if (s.theta[j] < 0) break;
    const double standard = type.density[j];
    if (!(standard > 0) || !(s.density[j] < kCompactionShare * standard) || s.theta[j - 1] < 0) continue;
    const double W = s.frozen[j] + s.liquid[j];
    s.density[j] = standard;
    s.dz[j] = W / standard / 1000;
    s.theta[j] = W / (1000 * s.dz[j]);
    if (s.dz[j] < kMergeShare * type.thickness[j]) Merge(type, k, s, j);
  }
  s.frozen[0] = 0;
  s.liquid[0] = 0;
  return released;
}

int32_t LayersWithSnow(const double* frozen, int32_t N) {
  int32_t count = 0;
  for (int32_t j = N; j >= 1 && frozen[j] > 0; --j) ++count;
  return count;
}

}  // namespace snow_layer_column
