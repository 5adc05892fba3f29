// Cell kernels of the snow in the forest canopy and of the canopy energy balance: plain functions
// over the working record of one cell and one step, with no grid, section or process state.
// interzeptionsmodellklasse fills a record per covered cell on the stack of its row loop; the unit
// tests call the kernels directly.
#pragma once

namespace snow_canopy_kernels {

// The working record of one covered cell in one step. The fields marked "cell" are filled from the
// cell's grids before SnowCanopyStep; the constants keep their values.
struct SnowCanopyState {
  double T_a = 0;      // air temperature (K, cell: °C + 273.16); becomes the sub-canopy temperature
  double rho = 1.257;  // air density (kg/m³)
  double c_p = 1005;   // specific heat of air (J/(kg K))
  double T_m = 0;      // mean air temperature of the last day (K, cell)
  double delta = 0;    // temperature offset (K, cell: (T_m - 273.16) / 3 within -2..2)
  double RH = 0;       // relative humidity (%, cell); becomes the sub-canopy value
  double P = 0;        // input water of the step (mm, cell)
  double S_f = 0;      // snowfall (mm); becomes the snow that leaves the canopy
  double R_f = 0;      // rainfall (mm); becomes the liquid water that leaves the canopy
  double K_in = 0;     // shortwave radiation (cell); becomes the sub-canopy value
  double u = 0;        // wind speed (cell); becomes the sub-canopy value
  double L_out = 0;    // longwave radiation below the canopy (W/m²)
  double c = 0;        // cloudiness (fraction, cell)
  double dt = 0;       // time step (s)
  double alpha_min = 0.1;  // minimum snow albedo
  double alpha_new = 0.7;  // albedo added by fresh snow
  double k_warm = 0.3;     // albedo decay rate at or above 273.16 K (1/day)
  double k_cold = 0.1;     // albedo decay rate below 273.16 K (1/day)
  double LAI = 0;          // leaf area index (cell: layer sum x scaling factor)
  double h = 10;           // canopy height (m)
  double k_T = 0.025;      // temperature melt factor (mm/(K h))
  double k_R = 0.005;      // radiation melt factor
  double alpha = 0;        // albedo of the snow on the canopy (cell)
  double L = 0;            // snow load after interception, sublimation and unloading (mm)
  double L_0 = 0;          // snow load at the start of the step (mm, cell)
  double U_liq = 0;        // unloading as liquid water (mm)
  double U_sol = 0;        // unloading as snow (mm)
  double Q_s = 0;          // sublimation (mm)
  double age = 0;          // age of the snow on the canopy (days, cell)
  // The canopy energy balance.
  double alpha_c = 0;    // canopy snow albedo at the start of the step
  double alpha_g = 0;    // albedo of the snow on the ground
  double T_g = 0;        // ground surface temperature (K); -9999 or below: T_a - 0.5
  double T_c = 0;        // canopy temperature (K)
  double T_c_old = 0;    // canopy temperature of the previous step (K)
  double K_top = 0;      // shortwave radiation above the canopy
  double T_top = 0;      // air temperature above the canopy (K), saved by SnowCanopyStep
  double RH_top = 0;     // relative humidity above the canopy (%), saved by SnowCanopyStep
  double u_top = 0;      // wind speed above the canopy, saved by SnowCanopyStep
  double R_ceb = 0;      // residual of the energy balance (W/m²); kNoRoot without a root
  double dT_c = 0;       // T_c - T_top (K)
};

// R_ceb of a balance without a root between kLowestCanopyTemperature and kHighestCanopyTemperature.
constexpr double kNoRoot = 666;
constexpr double kLowestCanopyTemperature = 240;   // K
constexpr double kHighestCanopyTemperature = 350;  // K

struct RainSnow {
  double snow = 0;  // mm
  double rain = 0;  // mm
};

// Splits the water p at temperature t (°C): all rain above t0 + w, all snow at or below t0 - w, in
// between linearly (with w = 0 the split is at t0, snow at or below it).
RainSnow SplitRainSnow(double t, double t0, double w, double p);

// Incoming longwave radiation (W/m²) at air temperature t (K), relative humidity rh (%), with
// precipitation p (any value other than 0 counts as precipitation) and cloudiness c.
double IncomingLongwave(double t, double rh, double p, double c);

// What a step takes from the leaf area index alone; a cell whose leaf area index stays the same
// from one step to the next may keep it.
struct CanopyCover {
  double shortwaveShare = 1;  // of the shortwave radiation that passes the canopy
  double closure = 0;         // canopy closure, 0..1
  double windShare = 1;       // of the wind speed that remains below the canopy
};
CanopyCover CoverOf(double LAI);

// One step of the snow in the canopy of one cell: albedo and age, the sub-canopy radiation, wind,
// humidity and temperature, interception of the snowfall, sublimation and unloading by melt. Water
// balance: P = R_f + S_f + (L - L_0) + Q_s afterwards.
void SnowCanopyStep(SnowCanopyState& s);
// The same with cover = CoverOf(s.LAI).
void SnowCanopyStep(SnowCanopyState& s, const CanopyCover& cover);

// The residual of the canopy energy balance (W/m²) at the record's T_c; sets L_out to the incoming
// longwave radiation above the canopy.
double CanopyEnergyResidual(SnowCanopyState& s);

// The canopy temperature by bisection between 240 and 350 K: sets T_c, R_ceb (kNoRoot and T_c = T_a
// without a sign change), dT_c and L_out. Returns the number of halvings.
int SolveCanopyTemperature(SnowCanopyState& s);

// The energy balance of a covered cell after SnowCanopyStep, with T_c and T_c_old set: solved where
// snow lies on the ground; elsewhere R_ceb = 0, T_c = T_a and dT_c = 0 and L_out stays as it is.
void CanopyEnergyBalance(SnowCanopyState& s, bool snowOnGround);

}  // namespace snow_canopy_kernels
