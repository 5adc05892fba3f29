// Excess ice in the layers of a soil column.
#include "unsatzone/excess_ice.h"

#include <algorithm>

namespace excess_ice {

namespace {
// Boundaries closer than this to the record's thickness (m) are the record's.
constexpr double kThicknessTolerance = 1e-9;
}  // namespace

void AdjustLayer(double E, double D, double recordDz, double& dz, double& thetaRes, double& thetaSat) {
  dz = std::max(recordDz, D);
  // Boundaries that enclose no layer leave its water contents to the record.
  if (!(D > 0)) return;
  const double x = E / kIceDensity / 1000;
  thetaRes = (D - x) * thetaRes / D;
  thetaSat = ((D - x) * thetaSat + E / 1000) / D;
}

int32_t IceLayer(int32_t n, const double* E) {
  for (int32_t j = 1; j <= n; ++j) {
    if (E[j] > 0) return j;
  }
  return 0;
}

int32_t StartColumn(ExcessIceColumn& ice, const soil_column::SoilHydraulics& soil, soil_column::SoilColumn& col) {
  ice.melt = 0;
  const int32_t n = col.n;
  const double* E = ice.ice;
  const double* H = ice.heights;
  for (int32_t j = 1; j <= n; ++j) {
    const double D = H[j - 1] - H[j];
    const double record = RecordThickness(soil, j);
    if (Present(E[j])) {
      AdjustLayer(E[j], D, record, col.dz[j], col.thetaRes[j], col.thetaSat[j]);
      col.thetaMin[j] = col.thetaRes[j];
    } else if (D > record + kThicknessTolerance) {
      // A layer whose ice is gone keeps the thickness it settled to: it never settles again.
      col.dz[j] = D;
    }
  }
  col.h[0] = H[0];
  for (int32_t j = 1; j <= n; ++j) col.h[j] = col.h[j - 1] - col.dz[j];
  return IceLayer(n, E);
}

Settling SettleLayers(int32_t n, double* E, const double* lateral, double dtMm,
                      const soil_column::SoilHydraulics& soil, double* dz, double* h, double* theta,
                      const double* thetaStart, double* thetaSat) {
  Settling done;
  int32_t deepest = 0;
  for (int32_t j = n; j >= 1 && deepest == 0; --j) {
    if (E[j] > 0) deepest = j;
  }
  if (deepest == 0) return done;
  done.ice = true;
  const double surface = h[0];
  double water = 0;
  for (int32_t j = deepest; j >= 1; --j) {
    const double before = theta[j] * dz[j];
    const bool held = E[j] > 0;
    if (held) {
      const double melted = dtMm * lateral[j];
      E[j] -= melted;
      if (E[j] <= 0) {
        // The ice is gone: the layer keeps its thickness in this step and never settles again.
        E[j] = kNone;
      } else {
        const double s = melted / 1000 * kSettlingPerWater;
        if (s > 0) dz[j] = std::max(dz[j] - s, RecordThickness(soil, j));
      }
      // The melting ice keeps the layer at its water content of the sub-step's start, within the
      // pores of the settled layer: less ice in a thinner layer may hold less water.
      theta[j] = thetaStart[j];
      if (thetaSat != nullptr) {
        const soil_column::SoilLayerHydraulics& record =
            soil.layer[static_cast<std::size_t>(j < soil.layers ? j : soil.layers)];
        double thickness = dz[j];
        double thetaRes = record.thetaRes;
        double saturated = record.thetaSat;
        AdjustLayer(E[j] > 0 ? E[j] : 0.0, dz[j], RecordThickness(soil, j), thickness, thetaRes, saturated);
        thetaSat[j] = saturated;
        theta[j] = std::min(theta[j], saturated);
      }
    } else if (E[j] <= 0 && E[j] > kNone) {
      E[j] = kNone;
    }
    water += (theta[j] * dz[j] - before) * 1000;
    h[j - 1] = h[j] + dz[j];
  }
  done.drop = surface - h[0];
  done.water = water;
  return done;
}

void SettleColumn(ExcessIceColumn& ice, const soil_column::SoilHydraulics& soil, soil_column::SoilColumn& col,
                  double* theta, double dtMm) {
  if (!ice.Active()) return;
  const double surface = col.h[0];
  const double table = surface + col.tableDistance;
  const Settling done = SettleLayers(col.n, ice.ice, col.lateral.data(), dtMm, soil, col.dz.data(),
                                     col.h.data(), theta, ice.thetaStart, col.thetaSat.data());
  if (!done.ice) return;
  ice.melt += done.water;
  for (int32_t j = 0; j <= col.n; ++j) ice.heights[j] = col.h[j];
  if (ice.elevation != nullptr) *ice.elevation = col.h[0];
  // Snow layers on the column sink with its surface.
  for (int32_t j = 0; j >= col.top; --j) col.h[j - 1] = col.h[j] + col.dz[j];
  if (col.h[0] < table) col.tableDistance = 0;
}

}  // namespace excess_ice
