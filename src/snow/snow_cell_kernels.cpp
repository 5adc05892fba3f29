// Snow of one cell: partition, index melt, refreezing and the energy balance of the snow pack.
#include "snow/snow_cell_kernels.h"

#include <algorithm>
#include <cmath>

namespace snow_cell {

namespace {

// Takes one cell's precipitation and snow storages through one call and returns a melt potential
// in mm. CellStep splits precipitation into rain and snow, adds both to the storages, then picks a
// branch: WarmPack or ColdPack for the energy-balance methods, Refreeze or IndexMelt for the
// others. Both pack functions build their temperature-independent fluxes once through
// MakeEnergyTerms and then evaluate the net flux at a surface temperature. Sublimation and
// refreezing change the storages here, but the returned melt is not taken out of the solid
// storage. Kelvin is used for pack and surface temperatures, °C for the air.
constexpr double kSecondsPerMinute = 60;
// Input water of a step above which the index methods with rain-on-snow melt take the wet formula
// (mm per day).
constexpr double kWetDayInput = 2.4;
// Surface-temperature search of a cold pack.
constexpr double kFluxTolerance = 0.25;  // W/m²
// Bounds the search when the flux never comes within the tolerance; the last temperature tried is
// then used.
constexpr int kMaxFluxEvaluations = 151;
constexpr double kFirstSurfaceStep = 10;    // K
constexpr double kMaxSurfaceBelowAir = 13;  // K
// Ice-bulb search.
constexpr double kIceBulbTolerance = 0.025;    // K
// Keeps the logarithm in the frost-point formula finite for completely dry air.
constexpr double kLeastVapourPressure = 0.01;  // hPa

bool IsNodata(double value) {
  return value <= kNodata + 1;
}

// Terms of the net flux into the snow surface that do not depend on the surface temperature.
struct EnergyTerms {
  double airKelvin = 0;
  double vapourPressure = 0;  // of the air (hPa)
  double shortwave = 0;
  double longwaveIn = 0;
  double precipitationHeat = 0;
  double windFunction = 0;
  double longwaveOutFactor = 1;

  // Positive when the air is moister than the surface (vapour deposits), negative when the surface
  // loses vapour. The callers turn this sign directly into a gain or loss of solid storage.
  double LatentHeat(double surfaceVapourPressure) const {
    return 32.82 * windFunction * (vapourPressure - surfaceVapourPressure);
  }
  // Net flux (W/m²) at surface temperature ts (K) with the latent heat flux latent.
  double NetFlux(double ts, double latent) const {
    const double longwaveOut = -longwaveOutFactor * kStefanBoltzmann * std::pow(ts, 4);
    const double sensible = 18.85 * windFunction * (airKelvin - ts);
    return shortwave + longwaveIn + longwaveOut + sensible + latent + precipitationHeat + kAdditionalFlux;
  }
};

EnergyTerms MakeEnergyTerms(const SnowParameters& parameters, const SnowStepValues& step,
                            const SnowCellInput& input) {
  const double T = input.temperature;
  EnergyTerms terms;
  terms.airKelvin = T + kMeltingPoint;
  terms.vapourPressure = SaturationVapourPressureAir(T) * input.humidity;
  // The cloud factor stays at 0.24 in a step with input water; only dry steps choose it by
  // cloudiness.
  double cloud = 0.24;
  if (input.inputWater == 0) {
    if (input.cloudiness <= 0.2) {
      cloud = 0.08;
    } else if (input.cloudiness < 0.6) {
      cloud = 0.17;
    } else {
      cloud = 0.2;
    }
  }
  terms.longwaveIn = parameters.LWINcorr * kStefanBoltzmann * std::pow(terms.airKelvin, 4) *
                     (0.61 + 0.05 * std::sqrt(std::max(0.0, terms.vapourPressure))) *
                     (1 + cloud * input.cloudiness * input.cloudiness);
  // A canopy value replaces the whole clear-sky and cloud estimate, but only if it is positive
  // after the correction; a zero or nodata value keeps the estimate.
  if (input.canopyLongwaveGiven && input.canopyLongwave * parameters.LWINcorr > 0) {
    terms.longwaveIn = input.canopyLongwave * parameters.LWINcorr;
  }
  // Turns the step's sum in Wh/m² into a mean flux in W/m²: 2400 Wh/m² over 1440 minutes gives
  // 2400 * 60 / 1440 = 100 W/m², before the albedo.
  terms.shortwave = (1 - input.albedo) * input.radiation * kSecondsPerMinute / step.interval;
  terms.windFunction = 0.18 + 0.098 * input.wind;
  // Heat of the precipitation relative to the melting point, spread over the step's seconds: 10 mm
  // of rain at 5 °C in a day brings 5 * 4180 * 10 / 86400, about 2.4 W/m². Below 0 °C the term is
  // negative.
  terms.precipitationHeat = (terms.airKelvin - kMeltingPoint) *
                            (kHeatCapacityWater * input.rainfall + kHeatCapacityIce * input.snowfall) /
                            (kSecondsPerMinute * step.interval);
  terms.longwaveOutFactor = parameters.LWOUTcorr;
  return terms;
}

// Adds delta to the solid storage, which does not fall below 0; returns the change made.
double TakeFromSolid(double& solid, double delta) {
  // The result can be smaller in size than delta: with solid 2 and delta -3, solid becomes 0 and
  // -2 is returned. Callers must book the returned value, or evaporation and snow layers would
  // lose more than the storage held.
  const double before = solid;
  solid += delta;
  if (solid < 0) {
    solid = 0;
    return -before;
  }
  return delta;
}

// Freezes up to amount of the liquid storage; returns what froze.
double Refreeze(SnowCellState& state, double amount) {
  // Moves water between the two storages, so their sum and state.total stay valid. The amount must
  // not be negative.
  if (state.liquid >= amount) {
    state.liquid -= amount;
    state.solid += amount;
    return amount;
  }
  const double frozen = state.liquid;
  state.solid += frozen;
  state.liquid = 0;
  return frozen;
}

// Nodata makes the next energy-balance call start again from the air temperature instead of that
// of snow that is gone.
void ForgetTemperatures(SnowCellState& state) {
  state.snowTemperature = kNodata;
  state.surfaceTemperature = kNodata;
}

// Melting conditions with snow on the ground.
double WarmPack(const SnowParameters& parameters, const SnowStepValues& step, const SnowCellInput& input,
                SnowCellState& state, SnowLayerSink* layers, bool soilTakesPack, double packTemperature) {
  const double w = input.weight;
  const double seconds = step.interval * kSecondsPerMinute;
  const EnergyTerms terms = MakeEnergyTerms(parameters, step, input);
  // CellStep has already converted a given surface temperature to K and capped it at the melting
  // point; without one, melting snow is taken to be at the melting point.
  const double ts = input.surfaceTemperatureGiven ? state.surfaceTemperature : kMeltingPoint;
  const double latent = terms.LatentHeat(kIceVapourPressureAtMelting);
  double flux = terms.NetFlux(ts, latent) * parameters.EnBalScaling;
  double evaporation = w * seconds * latent / kLatentHeatSublimation;
  if (!soilTakesPack && flux > 0 && (state.liquid > 0 || state.solid > 0)) {
    // The net heat first warms the pack, even past the melting point; the excess is turned into
    // melt below. A pack of 100 mm ice at the melting point receiving 50 W/m² for a day warms by
    // 4320000 / 210000 = 20.6 K, which yields 12.8 mm of melt. A colder pack first uses part of
    // the heat to reach the melting point.
    packTemperature +=
        w * seconds * flux / (kHeatCapacityIce * state.solid + kHeatCapacityWater * state.liquid);
  }
  const double iceBulb = IceBulbTemperature(input.temperature, terms.vapourPressure, input.elevation);
  double melt = 0;
  // Above a zero ice-bulb temperature the excess heat melts snow. Otherwise there is no melt: a
  // positive net flux goes into sublimation, and the flux reported is 0.
  if (iceBulb > 0) {
    if (!soilTakesPack) {
      melt = std::max(0.0,
                      (packTemperature - kMeltingPoint) * kHeatCapacityIce * state.solid / kLatentHeatFusion);
      packTemperature = kMeltingPoint;
    }
  } else {
    evaporation = w * (evaporation - w * seconds * flux / kLatentHeatSublimation);
    flux = 0;
    if (!soilTakesPack) packTemperature = kMeltingPoint;
  }
  // Only a loss is booked. With a vapour gain the solid storage is untouched and
  // evaporationComputed stays false.
  if (evaporation < 0) {
    evaporation = TakeFromSolid(state.solid, evaporation);
    state.total = state.solid + state.liquid;
    state.snowEvaporation = -evaporation;
    state.evaporationComputed = true;
    // The weight passed is 1 because the amount already contains the cell's weight.
    if (layers != nullptr) layers->Change(1, evaporation, input.temperature);
  }
  state.surfaceTemperature = ts;
  if (!soilTakesPack) state.snowTemperature = packTemperature;
  if (state.total <= 0) ForgetTemperatures(state);
  state.energyBalance = flux;
  return melt * w;
}

// Cold conditions with snow on the ground: the surface temperature that balances the fluxes,
// heat conduction into the pack, sublimation and refreezing. Never melts.
void ColdPack(const SnowParameters& parameters, const SnowStepValues& step, const SnowCellInput& input,
              SnowCellState& state, SnowLayerSink* layers, bool soilTakesPack, double packTemperature) {
  const double w = input.weight;
  const double seconds = step.interval * kSecondsPerMinute;
  const EnergyTerms terms = MakeEnergyTerms(parameters, step, input);
  const bool given = input.surfaceTemperatureGiven;
  double ts = kMeltingPoint;
  // Start of the search: 2 K below the air for a dry pack, the melting point if liquid is present
  // or the air is more than 2 K above melting. A given temperature is used only in the dry case.
  if (state.liquid <= 0 && terms.airKelvin <= kMeltingPoint + 2) {
    ts = given ? state.surfaceTemperature : terms.airKelvin - 2;
  }
  // Liquid water holds the surface at the melting point, unless the soil model follows the layers.
  const bool heldAtMelting = state.liquid > 0 && !(parameters.heatTransfer && parameters.layersBound);
  double flux = 0;
  double latent = 0;
  double previousFlux = 0;
  double change = -kFirstSurfaceStep;
  bool adjusted = false;
  bool signChanged = false;
  for (int evaluation = 1;; ++evaluation) {
    latent = terms.LatentHeat(SurfaceVapourPressure(ts));
    flux = terms.NetFlux(ts, latent);
    if (std::fabs(flux) <= kFluxTolerance || evaluation >= kMaxFluxEvaluations || given || heldAtMelting)
      break;
    if (!adjusted) {
      // More heat arriving than leaving means the surface must be warmer, so the first step goes
      // up; otherwise it goes down. The 10 K step is repeated until the flux changes sign.
      if (flux >= 0) change = kFirstSurfaceStep;
      adjusted = true;
    } else if ((flux < 0 && previousFlux > 0) || (flux >= 0 && previousFlux <= 0)) {
      // After a sign change the step turns back to where a straight line between the two fluxes
      // crosses zero. With -40 W/m² before and 20 W/m² now, the ratio is 20 / 60, so a step of -10
      // K becomes about +3.3 K.
      const double ratio = std::fabs(flux / (flux - previousFlux));
      change *= ratio < 1 ? -ratio : -0.5;
      signChanged = true;
    } else if (signChanged) {
      // Once the root has been crossed, further steps on the same side are halved so that the
      // search closes in.
      change /= 2;
    }
    previousFlux = flux;
    ts += change;
  }
  if (!given) {
    // Limits the cooling to 13 K below the air. The latent flux must be recomputed after either
    // limit, because the sublimation below uses it.
    if (terms.airKelvin - ts > kMaxSurfaceBelowAir) {
      ts = terms.airKelvin - kMaxSurfaceBelowAir;
      latent = terms.LatentHeat(SurfaceVapourPressure(ts));
    }
    if (ts > kMeltingPoint) {
      ts = kMeltingPoint;
      latent = terms.LatentHeat(kIceVapourPressureAtMelting);
    }
  }
  state.energyBalance = 0;

  // Conduction moves the pack towards the surface temperature, less for thick snow: over a day
  // with weight 1, 100 mm covers about 74 % of the difference. At 50 mm the formula would
  // overshoot almost threefold, hence the limit at ts that follows. CellStep calls this only with
  // solid snow, so total is not 0.
  double pack = packTemperature + 0.3 * (ts - packTemperature) * (0.6 * w * seconds * 1000) /
                                      (kHeatCapacityIce * state.total * state.total);
  pack = packTemperature < ts ? std::min(pack, ts) : std::max(pack, ts);
  pack = std::min(pack, kMeltingPoint);

  // Unlike in WarmPack, a vapour gain is also booked: it adds to the solid storage and makes
  // snowEvaporation negative.
  const double sublimation = TakeFromSolid(state.solid, w * seconds * latent / kLatentHeatSublimation);
  state.snowEvaporation = -sublimation;
  state.evaporationComputed = true;
  if (layers != nullptr && sublimation != 0) layers->Change(1, sublimation, input.temperature);

  if (!soilTakesPack) {
    // A net loss of heat is met by freezing liquid: -50 W/m² over a day with weight 1 can freeze
    // 12.8 mm.
    const double demand = -w * seconds * flux / kLatentHeatFusion;
    if (demand > 0 && state.liquid > 0) {
      // Must be read before Refreeze empties the liquid storage. If all the water freezes, its
      // latent heat warms the pack, within 3 K below the surface temperature and the melting
      // point.
      const bool allFreezes = state.liquid < demand;
      const double frozen = Refreeze(state, demand);
      if (allFreezes) {
        pack += frozen * kLatentHeatFusion / (kHeatCapacityIce * state.solid);
        pack = std::min(std::max(pack, ts - 3), kMeltingPoint);
      }
      if (layers != nullptr && frozen != 0) layers->Change(1, frozen, input.temperature);
    }
  }
  state.total = state.solid + state.liquid;
  state.surfaceTemperature = ts;
  if (!soilTakesPack) state.snowTemperature = pack;
  if (state.total <= 0) ForgetTemperatures(state);
}

bool UsesDepositionIndex(int32_t method) {
  return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14;
}

// Melt potential of the index methods above T0 (mm per step, before the weight).
double IndexMelt(const SnowParameters& parameters, const SnowStepValues& step, const SnowCellInput& input) {
  const double T = input.temperature;
  const double excess = T - parameters.T0;
  const double spd = step.stepsPerDay;
  const double windFactor = step.windMeltConstant + step.windMeltCoefficient * input.wind;
  switch (parameters.method) {
    case 1:
    case 8:
    case 9:
    case 10:
      return excess * step.degreeDayFactor / spd;
    case 2:
    case 12:
    case 13:
    case 14:
      return excess * windFactor / spd;
    case 3:
    case 4: {
      const double P = input.inputWater;
      // The daily limit is scaled to the step: with 24 steps a day, more than 0.1 mm of input
      // selects the wet formula. That formula uses T itself, not its excess over T0.
      if (P <= kWetDayInput / spd) return input.radiationFactor * step.meltFactor * excess / spd;
      const double e = parameters.method == 3 ? SaturationVapourPressureIce(T) : input.vapourPressure;
      return (e - 6.11) * windFactor / (0.662 * spd) + 0.6 * T / spd + windFactor * T / spd + 0.006 * P * T;
    }
    default:
      return 0;
  }
}

}  // namespace

// Falls linearly across the transition: with T0R 0 and transzone 1, 0.5 °C gives (1 - 0.5) / 2 =
// 0.25. With transzone 0 the two tests cover every temperature, so the division by zero is not
// reached.
double SnowFraction(double temperature, double T0R, double transzone, bool openWater) {
  if (openWater) return 0;
  if (temperature > T0R + transzone) return 0;
  if (temperature <= T0R - transzone) return 1;
  return (T0R + transzone - temperature) / (2 * transzone);
}

double SeasonalValue(double minimum, double maximum, int64_t dayOfYear) {
  return (minimum + maximum) / 2 +
         (maximum - minimum) / 2 * std::sin(static_cast<double>(dayOfYear - 80) * 0.017214206);
}

double SaturationVapourPressureIce(double temperature) {
  return 6.1078 * std::exp(21.874 * temperature / (temperature + 265.5));
}

double SaturationVapourPressureAir(double temperature) {
  if (temperature + kMeltingPoint > kMeltingPoint) {
    return 6.1078 * std::exp(17.08085 * temperature / (temperature + 234.175));
  }
  return kIceVapourPressureAtMelting * std::exp(22.4429 * temperature / (temperature + 272.44));
}

// Same formula as the ice branch for the air, so saturated air at the surface's temperature, at or
// below melting, exchanges no latent heat.
double SurfaceVapourPressure(double surfaceTemperature) {
  const double t = surfaceTemperature - kMeltingPoint;
  return kIceVapourPressureAtMelting * std::exp(22.4429 * t / (t + 272.44));
}

double IceBulbTemperature(double temperature, double vapourPressure, double elevation) {
  const double T = temperature;
  const double ea = std::max(vapourPressure, kLeastVapourPressure);
  const double p = 1013.25 * std::pow(1 - 0.0065 * elevation / 288.15, 5.255);
  const double q = 0.622 * ea / (p - ea);
  // The argument reduces to ea / 6.112, so x inverts the vapour pressure formula over ice and
  // yields the frost point.
  const double x = std::log(q * p / ((q + 0.622) * 6.112));
  const double frostPoint = 272.62 * x / (22.46 - x);
  // Excess of the ice vapour pressure at tw over the psychrometric vapour pressure: rises with tw.
  const auto excess = [&](double tw) {
    return 6.1115 * std::exp(22.46 * tw / (272.62 + tw)) - 0.00066 * p * (1 + 0.00115 * tw) * (T - tw) - ea;
  };
  // The root lies between the frost point and the air temperature; widen the bracket when the
  // air is supersaturated or the formulas disagree at the ends.
  double low = std::min(frostPoint, T) - 1;
  double high = std::max(frostPoint, T) + 1;
  // Bisection needs an excess of at most 0 at low and above 0 at high. Each end moves by 10 K at
  // most 20 times, so the widening ends for any input.
  for (int k = 0; k < 20 && excess(low) > 0; ++k) low -= 10;
  for (int k = 0; k < 20 && excess(high) <= 0; ++k) high += 10;
  // Each pass halves the bracket: 8 K needs 9 passes to fall below 0.025 K.
  while (high - low > kIceBulbTolerance) {
    const double middle = 0.5 * (low + high);
    if (excess(middle) > 0) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return 0.5 * (low + high);
}

double CellStep(const SnowParameters& parameters, const SnowStepValues& step, SnowCellInput& input,
                SnowCellState& state, SnowLayerSink* layers, double& snowFraction) {
  const int32_t method = parameters.method;
  const double T = input.temperature;
  const double w = input.weight;
  // Only the cell's own snow reaches the snow layers of the soil.
  SnowLayerSink* ownLayers = parameters.layersBound && !input.glacier ? layers : nullptr;
  const bool soilTakesPack = parameters.heatTransfer && parameters.layersBound && !input.glacier;

  const double s = SnowFraction(T, parameters.T0R, parameters.transzone, input.openWater);
  snowFraction = s;
  // The glacier call reuses the values the own-snow call left in input, so that call must come
  // first. Repeating this block would apply the deposition index twice.
  if (!input.glacier) {
    const double P = input.inputWater;
    double snowfall = s * P;
    input.rainfall = (1 - s) * P;
    if (UsesDepositionIndex(method)) {
      const double dep = IsNodata(input.depositionIndex) ? 0 : input.depositionIndex;
      // Written back to the caller's input. With P 10, s 0.5 and dep 0.2, input water becomes 11,
      // snowfall 6 and rainfall stays 5.
      input.inputWater = P + dep * (s * P);
      snowfall = s * P * (1 + dep);
    }
    input.snowfall = snowfall + input.canopyUnload;
  }
  state.solid += w * input.snowfall;
  state.liquid += w * input.rainfall;
  state.total = state.solid + state.liquid;
  if (ownLayers != nullptr && input.snowfall > 0) ownLayers->Change(w, input.snowfall, T);

  const bool energyBalance = UsesEnergyBalance(method);
  if (energyBalance) {
    const double airKelvin = T + kMeltingPoint;
    if (state.surfaceTemperature == 0 || IsNodata(state.surfaceTemperature)) {
      state.surfaceTemperature = airKelvin - 3;
    }
    if (input.surfaceTemperatureGiven) {
      const double given = input.surfaceTemperature;
      // Values below 100 are read as °C, others as K.
      state.surfaceTemperature = given < 100 ? given + kMeltingPoint : given;
    }
    state.surfaceTemperature = std::min(kMeltingPoint, state.surfaceTemperature);
    double pack = state.snowTemperature;
    if (pack == 0 || IsNodata(pack)) pack = std::min(airKelvin, kMeltingPoint);
    // Without solid snow there is no energy balance, even if liquid remains; new snow has already
    // been added above and counts.
    if (state.solid <= 0) {
      ForgetTemperatures(state);
      return 0;
    }
    if (T > parameters.T0) return WarmPack(parameters, step, input, state, ownLayers, soilTakesPack, pack);
    ColdPack(parameters, step, input, state, ownLayers, soilTakesPack, pack);
    return 0;
  }

  if (T <= parameters.T0) {
    // Among the index methods only 3 and 4 refreeze. The demand grows with the cold below T0: CRFR
    // 0.05, melt factor 4 and 5 K give 1 mm per day at weight 1.
    if (method == 3 || method == 4) {
      const double demand =
          w * std::fabs(parameters.CRFR * step.meltFactor * (T - parameters.T0) / step.stepsPerDay);
      const double frozen = Refreeze(state, demand);
      if (!parameters.heatTransfer && ownLayers != nullptr && frozen != 0) ownLayers->Change(1, frozen, T);
    }
    return 0;
  }
  if (state.solid <= 0) {
    ForgetTemperatures(state);
    return 0;
  }
  // A potential that can exceed the solid storage; nothing here limits it.
  return IndexMelt(parameters, step, input) * w;
}

}  // namespace snow_cell
