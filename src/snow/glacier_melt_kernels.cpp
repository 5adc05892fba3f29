// The melt of a glacier cell of fixed extent for one step.
#include "snow/glacier_melt_kernels.h"

#include <algorithm>

#include "snow/snow_step_kernels.h"

namespace glacier_melt {

// The share falls linearly from 1 to 0 across the transition: with T0R = 0, transzone = 1 and T =
// 0.5 it is (0 + 1 - 0.5) / 2 = 0.25.
double SnowShare(const GlacierMeltParameters& p, double T) {
  // With transzone = 0 the two tests cover every temperature between them (rain above T0R, snow at
  // or below it), so the division by zero is not reached.
  if (T > p.T0R + p.transzone) return 0;
  if (T <= p.T0R - p.transzone) return 1;
  return (p.T0R + p.transzone - T) / (2 * p.transzone);
}

double SnowMeltPotential(const GlacierMeltParameters& p, double T, double radiation, double storage) {
  // The negated comparisons also give 0 when a value is NaN.
  if (!(T > p.T0) || !(storage > 0)) return 0;
  if (UsesRadiation(p.method)) return (p.MF / p.stepsPerDay + p.snowRadiationFactor * radiation) * (T - p.T0);
  return (T - p.T0) * p.DDFsnow / p.stepsPerDay;
}

double DebrisFactor(double debris, double nodata) {
  return debris > nodata + 1 ? debris : 1;
}

double IceMeltPotential(const GlacierMeltParameters& p, double T, double radiation, double debris, double S) {
  // The debris factor scales the ice potential alone; the snow melt S is subtracted unscaled
  // afterwards.
  const double d = DebrisFactor(debris, p.nodata) * p.debrisScaling;
  if (UsesRadiation(p.method)) {
    return d * (p.MF / p.stepsPerDay + p.iceRadiationFactor * radiation) * (T - p.T0) - S;
  }
  // With d = 1, DDFice = 6, T - T0 = 4, 24 steps per day and S = 0.4 this gives 6 * 4 / 24 - 0.4 =
  // 0.6 mm.
  return d * p.DDFice * (T - p.T0) / p.stepsPerDay - S;
}

double FirnMeltPotential(const GlacierMeltParameters& p, double T, double radiation, double S) {
  if (UsesRadiation(p.method)) {
    // Firn shares the radiation factor of snow, not that of ice.
    return (p.MF / p.stepsPerDay + p.snowRadiationFactor * radiation) * (T - p.T0) - S;
  }
  return (T - p.T0) * p.DDFfirn / p.stepsPerDay - S;
}

GlacierCellMelt GlacierCellStep(const GlacierMeltParameters& p, const GlacierCellInput& in, double& solid,
                                double& liquid) {
  GlacierCellMelt out;
  const double T = in.temperature;
  const double s = SnowShare(p, T);
  out.snowfall = s * in.inputWater;
  out.rainfall = (1 - s) * in.inputWater;
  solid += out.snowfall;
  liquid += out.rainfall;
  // The potential looks at the total of the previous step, so snow that falls on a bare cell in
  // this step does not melt in it.
  const double potential = SnowMeltPotential(p, T, in.radiation, in.previousTotal);
  out.snowMelt = snow_step::MeltBookkeeping(solid, liquid, potential, p.CWH, out.outflow, out.meltOutflow);
  if (!(T > p.T0) || solid > 0) return out;
  const double S = out.snowMelt;
  if (in.code == kIceCode) {
    const double I = IceMeltPotential(p, T, in.radiation, in.debris, S);
    // A rest of 0 or less means that the snow melt used up the potential, and iceMelt keeps its 0.
    if (I > 0) out.iceMelt = I;
  } else if (in.code == kFirnCode) {
    const double F = FirnMeltPotential(p, T, in.radiation, S);
    if (F > 0) out.firnMelt = F;
  }
  return out;
}

StorageInflows FixedGlacierInflows(double code, double coverOutflow, double iceMelt, double firnMelt) {
  StorageInflows in;
  in.ice = iceMelt;
  in.firn = firnMelt;
  if (code == kFirnCode) {
    in.firn += coverOutflow;
  } else {
    in.snow = coverOutflow;
  }
  return in;
}

StorageInflows FixedGlacierLoads(double code, double coverOutflow, double concentration) {
  return FixedGlacierInflows(code, coverOutflow * concentration, 0, 0);
}

}  // namespace glacier_melt
