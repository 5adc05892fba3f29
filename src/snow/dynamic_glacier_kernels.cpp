// The dynamic glaciers between their annual updates: two snow covers, firn layers, mass balance.
#include "snow/dynamic_glacier_kernels.h"

#include <algorithm>

#include "snow/snow_step_kernels.h"

namespace dynamic_glacier {

double SeedFirnColumn(double* levels, int32_t f, double elevation, double firnBase, double perLayer) {
  // At 3000 m with a base of 2800 m and 0.5 mm per metre each layer gets 100 mm; at or below the
  // base the layers are 0 rather than negative.
  const double layer = std::max(0.0, (elevation - firnBase) * perLayer);
  double sum = 0;
  for (int32_t k = 1; k <= f; ++k) {
    levels[k] = layer;
    sum += layer;
  }
  levels[0] = sum;
  return sum;
}

double TakeFromFirn(double* levels, int32_t f, double r, double nodata) {
  // Stops once r is used up, so deeper layers stay untouched here: layers 10, 5 and 20 with r 12
  // become 0, 3 and 20, and nothing is left over.
  for (int32_t k = 1; k <= f && r > 0; ++k) {
    if (levels[k] == nodata) levels[k] = 0;
    const double left = levels[k] - r;
    if (left >= 0) {
      levels[k] = left;
      r = 0;
    } else {
      levels[k] = 0;
      r = -left;
    }
  }
  double sum = 0;
  for (int32_t k = 1; k <= f; ++k) {
    // Layers the first loop did not reach may still be nodata and would spoil the sum.
    if (levels[k] == nodata) levels[k] = 0;
    sum += levels[k];
  }
  levels[0] = sum;
  return r > 0 ? r : 0;
}

double GlacierSnowBookkeeping(double& solid, double& liquid, double potential, double CWH, double& outflow) {
  const double S = std::min(solid, potential);
  liquid += S;
  solid -= S;
  // The capacity follows from the solid snow left after the melt, so melting both adds liquid and
  // lowers what can be held. Solid 100, liquid 8, potential 20 and CWH 0.1 leave solid 80 and
  // liquid 8, with an outflow of 20.
  const double capacity = solid * CWH;
  outflow = 0;
  if (liquid > capacity) {
    outflow = liquid - capacity;
    liquid = capacity;
  }
  return S;
}

CoverMelt BothCoversStep(const glacier_melt::GlacierMeltParameters& p, const CoverInput& in, double& solid,
                         double& liquid, double& glacierSolid, double& glacierLiquid) {
  CoverMelt out;
  const double T = in.temperature;
  const double s = glacier_melt::SnowShare(p, T);
  out.snowfall = s * in.inputWater;
  out.rainfall = (1 - s) * in.inputWater;
  // The input enters both covers before either melts, so new snow can melt in the same step, while
  // the potentials below look at the totals of the previous step.
  solid += out.snowfall;
  liquid += out.rainfall;
  glacierSolid += out.snowfall;
  glacierLiquid += out.rainfall;
  const double potential = glacier_melt::SnowMeltPotential(p, T, in.radiation, in.previousTotal);
  out.snowMelt = snow_step::MeltBookkeeping(solid, liquid, potential, p.CWH, out.outflow, out.meltOutflow);
  const double glacierPotential = glacier_melt::SnowMeltPotential(p, T, in.radiation, in.previousGlacierTotal);
  out.glacierSnowMelt = GlacierSnowBookkeeping(glacierSolid, glacierLiquid, glacierPotential, p.CWH,
                                               out.glacierOutflow);
  return out;
}

void IceAndFirnStep(const glacier_melt::GlacierMeltParameters& p, const IceAndFirnInput& in, double* firn,
                    int32_t f, double& iceMelt, double& firnMelt) {
  // On this return both melts keep the values passed in, and the firn layers are not summed.
  if (!(in.temperature > p.T0) || in.glacierSolid > 0) return;
  const double I = glacier_melt::IceMeltPotential(p, in.temperature, in.radiation, in.debris, in.S);
  const double F = glacier_melt::FirnMeltPotential(p, in.temperature, in.radiation, in.S);
  if (!(firn[0] > 0)) {
    if (I > 0) iceMelt = I;
    // Taking 0 removes no firn but turns nodata layers into 0 and renews level 0.
    TakeFromFirn(firn, f, 0, p.nodata);
    return;
  }
  // The firn gives what its layers hold; the rest of F melts from the ice below, so that the two
  // melts together are F and no water is counted twice.
  const double taken = F > 0 ? F : 0;
  // With F 30 and 20 mm in the layers the deficit is 10, giving 20 mm of firn melt and 10 mm of
  // ice melt.
  const double deficit = TakeFromFirn(firn, f, taken, p.nodata);
  firnMelt += taken - deficit;
  iceMelt += deficit;
}

double MassBalanceIncrement(const MassBalanceTerms& t) {
  // Subtracts the water leaving the glacier's snow, not its melt: meltwater still held in the snow
  // remains part of the glacier's mass.
  double increment = t.snowfall + t.rainfall - t.glacierSnowOutflow - t.firnMelt - t.iceMelt;
  if (t.slides) increment += t.mobileMass + t.deposition - t.inputMass;
  if (t.evaporation) increment -= t.glacierEvaporation;
  return increment;
}

}  // namespace dynamic_glacier
