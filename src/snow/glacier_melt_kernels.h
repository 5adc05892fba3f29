// The melt of a glacier cell of fixed extent for one step: the snow of the cell, which lies on the
// glacier, then ice or firn once that snow is gone. Plain functions over the values of one cell,
// without grids, sections or processes, so that tests call them with a table of cases and threads
// call them for different cells at once.
#pragma once

#include <cstdint>

namespace glacier_melt {

// Glacier methods of fixed extent: 1 temperature index, 2 temperature index with a radiation term.
inline constexpr int32_t kTemperatureIndex = 1;
inline constexpr int32_t kRadiationIndex = 2;
// The radiation term melts with methods 2, 12 (snow, firn, ice) and 13 (firn and ice).
inline bool UsesRadiation(int32_t method) { return method == kRadiationIndex || method == 12 || method == 13; }
// Codes of the glacier grid of the fixed glaciers.
inline constexpr double kIceCode = 1;
inline constexpr double kFirnCode = 2;

// Settings of the run and values of the step, the same for every cell.
struct GlacierMeltParameters {
  int32_t method = kTemperatureIndex;
  double T0 = 0;             // melt threshold (°C)
  double T0R = 0;            // rain/snow threshold (°C)
  double transzone = 0;      // half-width of the rain/snow transition (K)
  double CWH = 0;            // liquid water holding capacity, share of the solid storage
  double DDFsnow = 0;        // degree-day factors (mm per K and day)
  double DDFice = 0;
  double DDFfirn = 0;
  double MF = 0;             // melt factor of the radiation method (mm per K and day)
  double snowRadiationFactor = 0;  // seasonal factors of the radiation term (of the step)
  double iceRadiationFactor = 0;
  double debrisScaling = 1;  // global scaling of the debris factor
  double stepsPerDay = 1;
  double nodata = -9999;
};

// Values of the cell for the step.
struct GlacierCellInput {
  double inputWater = 0;    // P (mm)
  double temperature = 0;   // T (°C)
  double radiation = 0;     // Ieff of the radiation grid (radiation method only)
  double code = 0;          // value of the glacier grid: 1 ice, 2 firn
  double debris = -9999;    // value of the debris grid, nodata without one
  double previousTotal = 0; // the cell's snow storage total of the previous step (mm)
};

// Results of the step (mm).
struct GlacierCellMelt {
  double snowfall = 0;       // s * P
  double rainfall = 0;       // (1 - s) * P
  double snowMelt = 0;       // melt of the cell's snow (S)
  double outflow = 0;        // water leaving the snow cover
  double meltOutflow = 0;    // the same when snow melted
  double iceMelt = 0;
  double firnMelt = 0;
};

// Share of snow in the input water at temperature T.
double SnowShare(const GlacierMeltParameters& p, double T);

// Melt potential of a snow cover that holds water (mm): 0 unless T is above T0; else the degree-day
// potential or, with the radiation method, (MF / spd + Asnow * Ieff)(T - T0).
double SnowMeltPotential(const GlacierMeltParameters& p, double T, double radiation, double storage);

// Debris factor of a cell: its debris value when it is above nodata + 1, else 1.
double DebrisFactor(double debris, double nodata);

// Ice and firn melt potentials reduced by the snow melt S of the same step (may be below 0).
double IceMeltPotential(const GlacierMeltParameters& p, double T, double radiation, double debris, double S);
double FirnMeltPotential(const GlacierMeltParameters& p, double T, double radiation, double S);

// The cell's snow storages (mm) take the input water, melt by the potential (when the cover held
// snow before the step) and give off what they cannot hold; the snow lies on the glacier, so ice (code 1) or firn (code 2) melts only when
// no solid snow is left, by its potential less the snow melt of the step.
GlacierCellMelt GlacierCellStep(const GlacierMeltParameters& p, const GlacierCellInput& in, double& solid,
                                double& liquid);

// What a cell's glacier part gives the three glacier storages of its subbasin in a step (mm, or a
// tracer load in concentration x mm, over the glacier part).
struct StorageInflows {
  double ice = 0;
  double firn = 0;
  double snow = 0;  // the snow on the ice
};

// The water a glacier cell of fixed extent gives the glacier storages: the melt of the ice and of the
// firn, and what left the cell's snow cover (its rain and melt: the cover lies on the glacier), which
// seeps through the firn with the firn's melt on a firn cell (code 2) and runs off the ice as the
// snow on the ice elsewhere.
StorageInflows FixedGlacierInflows(double code, double coverOutflow, double iceMelt, double firnMelt);

// The tracer load the same water brings: the cover's outflow at its outflow concentration, into the
// storage that takes that outflow; the ice and the firn hold no tracer.
StorageInflows FixedGlacierLoads(double code, double coverOutflow, double concentration);

}  // namespace glacier_melt
