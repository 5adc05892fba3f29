// Cell kernels of the soil surface sealing.
#include "landsurface/silting_up_kernels.h"

#include <algorithm>
#include <cmath>

// Computes for single cells how rain seals a tilled soil surface and what this does to runoff and
// tracers. Texture, time since tillage and rain intensity give the coefficients, and the rain's
// kinetic energy lowers the infiltration capacity from an initial towards a final rate. Water
// above the capacity runs off, and the tracer load is split accordingly. The functions keep no
// state, so the caller carries rain pause and energy from step to step.
double MeanGrainSize(double sand, double silt, double clay, double stones1, double stones2, double stones3,
                     double stones4) {
  // Each fraction weighs the decimal logarithm of the product of its class bounds in micrometres.
  const double exponent = 5.100385157531412 * sand + 2.1003620619491743 * silt - 1.0969100130080562 * clay +
                          7.100370545117563 * stones1 + 8.100370545117563 * stones2 +
                          9.100370545117563 * stones3 + 10.100370545117563 * stones4;
  // Halving the exponent gives the geometric mean of the class bounds: pure sand yields 10^2.55,
  // about 355 micrometres.
  return std::pow(10.0, 0.5 * exponent);
}

double TimeSinceTillage(int32_t julianDay, int32_t count, const int32_t* days) {
  // The result 0 means no tillage; KineticEnergy and the disposition then become 0 too.
  if (count < 1) return 0;
  if (julianDay < days[count]) {
    int32_t j = 1;
    while (j < count && julianDay >= days[j]) ++j;
    // The days must ascend, and days[0] serves as the tillage before days[1]. With days[1] = 100
    // and days[2] = 250, day 120 stops at j = 2 and gives 20.
    const double since = julianDay - days[j - 1];
    // The day of tillage itself counts as 0.3, since 0 would read as no tillage.
    return since < 1 ? 0.3 : since;
  }
  return julianDay == days[count] ? 0.3 : double(julianDay - days[count]);
}

double NextRainPause(double pause, double intensity, double minutes) {
  return intensity > 0.05 ? 0.0 : pause + minutes / 1440.0;
}

double RainEnergy(double intensity) {
  if (intensity >= 76.2) return 28.33;
  // An intensity of 10 gives 11.89 + 8.73 = 20.62; the lower limit keeps the logarithm away from
  // 0.
  if (intensity > 0.05) return 11.89 + 8.73 * std::log10(intensity);
  return 0;
}

SealingCoefficients BuiltInCoefficients(const SiltingUpParameters& p, double grainSize, double sand,
                                        double timeSinceTillage, double intensity) {
  SealingCoefficients c;
  const double sandPercent = 100 * sand;
  c.finalRate = p.B * std::pow(grainSize, p.C) * std::pow(sandPercent, p.D);
  c.energyPerMillimetre = RainEnergy(intensity);
  c.disposition = timeSinceTillage > 0 ? p.E * std::pow(sandPercent, p.F) * std::pow(grainSize, p.G) *
                                             std::pow(timeSinceTillage, p.H)
                                       : 0;
  c.initialRate = p.A;
  return c;
}

double KineticEnergy(double intensity, double energyPerMillimetre, double cover, double minutes,
                     double timeSinceTillage, double previous, bool keepsPrevious) {
  if (!(timeSinceTillage > 0)) return 0;
  // Intensity is per hour, hence minutes / 60: 10 * 20.62 at half cover over 30 minutes adds
  // 51.55.
  const double step = intensity * energyPerMillimetre * (1 - cover) * minutes / 60;
  return keepsPrevious ? step + previous : step;
}

double InfiltrationCapacity(double finalRate, double initialRate, double disposition, double kineticEnergy,
                            double minutes) {
  // Without energy the exponential is 1 and the initial rate holds.
  return (finalRate + (initialRate - finalRate) * std::exp(-disposition * kineticEnergy)) * minutes / 60;
}

SurfaceWater SealingRunoff(double input, double storage, double capacity, bool hasTillage) {
  SurfaceWater water;
  const double total = input + storage;
  // This is the total before runoff: 12 with a capacity of 5 gives storage 12, runoff 7 and input
  // 5.
  water.storage = total;
  water.runoff = hasTillage ? total - std::min(total, capacity) : 0;
  water.input = total - water.runoff;
  return water;
}

SurfaceTracer SealingTracer(double storageConcentration, double storage, double inputConcentration,
                            double input, double runoff, double maxConc, bool evaporating) {
  SurfaceTracer t;
  const double water = storage + input;
  t.held = water > 0 ? (storage * storageConcentration + input * inputConcentration) / water
                     : storageConcentration;
  const double onward = water - runoff;
  if (evaporating) {
    t.runoff = runoff > 0 ? t.held : 0.0;
    t.soil = onward > 0 ? t.held : 0.0;
    return t;
  }
  // The limit applies only if water goes on to carry the excess. With 10 of water at 6, runoff 4
  // and limit 3, the soil water gets (60 - 12) / 6 = 8.
  if (runoff > 0) t.runoff = maxConc > 0 && onward > 0 ? std::min(t.held, maxConc) : t.held;
  // What the runoff leaves of the load goes on with the rest of the water.
  if (onward > 0) t.soil = std::max(0.0, t.held * water - t.runoff * runoff) / onward;
  return t;
}
