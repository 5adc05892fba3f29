// The snow of one cell for one call: rain and snow, the melt potentials of the index methods, and
// the energy balance of the snow pack with its ice-bulb and surface-temperature searches. Plain
// functions over the values of one cell; they know nothing of grids, sections or processes and
// keep no state between calls, so that threads may call them for different cells at once.
#pragma once

#include <cstdint>

namespace snow_cell {

inline constexpr double kMeltingPoint = 273.16;            // K
inline constexpr double kStefanBoltzmann = 5.67e-8;        // W/(m² K⁴)
inline constexpr double kHeatCapacityIce = 2100;           // J/(kg K)
inline constexpr double kHeatCapacityWater = 4180;         // J/(kg K)
inline constexpr double kLatentHeatFusion = 337500;        // J/kg
inline constexpr double kLatentHeatSublimation = 2835500;  // J/kg
inline constexpr double kAdditionalFlux = 1.0;             // W/m²
inline constexpr double kNodata = -9999;
// Vapour pressure over ice at the melting point (hPa).
inline constexpr double kIceVapourPressureAtMelting = 6.1071;

// Settings of the run.
struct SnowParameters {
  int32_t method = 0;
  double T0R = 0;        // threshold temperature rain/snow (°C)
  double transzone = 0;  // half-width of the rain/snow transition (K)
  double T0 = 0;         // threshold temperature of melt (°C)
  double CRFR = 0;       // refreezing coefficient
  double EnBalScaling = 1;
  double LWINcorr = 1;
  double LWOUTcorr = 1;
  bool heatTransfer = false;  // the soil model follows the temperatures of the snow layers
  bool layersBound = false;   // the snow layers of the soil model are bound
};

// Values of the step, the same for every cell.
struct SnowStepValues {
  double meltFactor = 0;           // seasonal melt factor
  double degreeDayFactor = 0;      // of the day
  double windMeltConstant = 0;     // of the day
  double windMeltCoefficient = 0;  // of the day
  double stepsPerDay = 1;
  double interval = 1440;  // minutes
};

// The cell's values of one call.
struct SnowCellInput {
  double temperature = 0;   // air (°C)
  double weight = 1;        // share of the step: 1, or the day or night fraction
  double canopyUnload = 0;  // solid canopy unloading (mm)
  bool glacier = false;     // the snow on the glacier part of the cell, not the cell's own snow
  // Input water of the step (mm); the own-snow call raises it by the deposition index.
  double inputWater = 0;
  // Snowfall and rainfall of the step (mm): the own-snow call sets them, the glacier call takes
  // them as the own-snow call left them.
  double snowfall = 0;
  double rainfall = 0;
  double depositionIndex = 0;  // methods 7, 9, 10, 11, 13, 14; nodata counts as 0
  bool openWater = false;      // a lake cell holding water: its precipitation is rain
  double albedo = 0;
  double radiation = 0;  // global radiation of the step (Wh/m²)
  double wind = 0;       // m/s
  double humidity = 0;   // relative, a fraction
  double cloudiness = 0;
  double vapourPressure = 0;   // measured (hPa), used by method 4
  double elevation = 0;        // m
  double radiationFactor = 1;  // melt factor of the radiation correction, 1 without it
  bool surfaceTemperatureGiven = false;
  double surfaceTemperature = 0;  // given snow surface temperature (°C below 100, else K)
  bool canopyLongwaveGiven = false;
  double canopyLongwave = 0;  // incoming long-wave radiation below the canopy (W/m²)
};

// Storages and temperatures of the snow that the call changes.
struct SnowCellState {
  double solid = 0;               // mm
  double liquid = 0;              // mm
  double total = 0;               // mm
  double snowTemperature = 0;     // pack (K); 0 or nodata: unknown
  double surfaceTemperature = 0;  // surface (K); 0 or nodata: unknown
  double snowEvaporation = 0;     // mm, positive for a loss
  double energyBalance = 0;       // W/m²
  // Set by a call that computed the snow evaporation; a call that leaves it false leaves
  // snowEvaporation as it came in.
  bool evaporationComputed = false;
};

// Receives the changes of the solid storage that the snow layers of the soil follow: amount times
// weight is added (amount above 0) or removed (amount below 0).
class SnowLayerSink {
 public:
  virtual void Change(double weight, double amount, double airTemperature) = 0;

 protected:
  ~SnowLayerSink() = default;
};

// Whether the method computes the energy balance of the snow pack: only these read the cell's
// radiation, albedo, humidity, cloudiness and elevation and the given surface temperature and
// long-wave radiation of the canopy. Inline: the cell's caller asks it for every call.
inline bool UsesEnergyBalance(int32_t method) {
  return method == 5 || method == 6 || method == 7 || method == 11;
}

// Share of the precipitation that falls as snow.
double SnowFraction(double temperature, double T0R, double transzone, bool openWater);

// A seasonal factor: the mean of min and max at day 80 of the year, max about day 171.
double SeasonalValue(double minimum, double maximum, int64_t dayOfYear);

// Saturation vapour pressure over ice (hPa) at temperature (°C), the form of the index methods.
double SaturationVapourPressureIce(double temperature);

// Saturation vapour pressure of the air of the energy balance (hPa) at temperature (°C): over
// water above the melting point, over ice at or below it.
double SaturationVapourPressureAir(double temperature);

// Saturation vapour pressure over ice (hPa) at a surface temperature in K.
double SurfaceVapourPressure(double surfaceTemperature);

// Ice-bulb temperature (°C) of air at temperature (°C) with vapour pressure (hPa) at elevation (m):
// the root of the psychrometric equation over ice, to 0.025 K. Air drier than 0.01 hPa counts as
// 0.01 hPa.
double IceBulbTemperature(double temperature, double vapourPressure, double elevation);

// Snow of one call: partition, accumulation, and the melt potential of the method times the
// weight (mm). The energy-balance methods also change the storages and temperatures. layers is
// null unless the snow layers of the soil are bound; the glacier's snow never reaches them.
// snowFraction receives the share of snow.
double CellStep(const SnowParameters& parameters, const SnowStepValues& step, SnowCellInput& input,
                SnowCellState& state, SnowLayerSink* layers, double& snowFraction);

}  // namespace snow_cell
