// Snow in the forest canopy and the canopy energy balance of one cell and one step.
#include "landsurface/snow_canopy_kernels.h"

#include <algorithm>
#include <cmath>

namespace snow_canopy_kernels {

namespace {

constexpr double kStefanBoltzmann = 5.67e-8;
constexpr double kMeltPoint = 273.16;          // K
constexpr double kFreshSnowRate = 0.0001389;   // mm/s of snowfall that renews the albedo
constexpr double kSecondsPerDay = 86400;
constexpr double kLiquidUnloadShare = 0.30303030303030304;
constexpr double kSolidUnloadShare = 0.6969696969696969;

double Clamp01(double x) {
  return std::min(1.0, std::max(0.0, x));
}

}  // namespace

RainSnow SplitRainSnow(double t, double t0, double w, double p) {
  RainSnow split;
  if (t > t0 + w) {
    split.rain = p;
  } else if (t <= t0 - w) {
    split.snow = p;
  } else {
    split.snow = p * (t0 + w - t) / (2 * w);
    split.rain = p - split.snow;
  }
  return split;
}

double IncomingLongwave(double t, double rh, double p, double c) {
  const bool water = t >= 273.15;
  const double a = water ? 17.62 : 22.46;
  const double b = water ? 243.12 : 272.62;
  const double e = 6.112 * std::exp(a * (t - 273.15) / (b + t - 273.15)) * rh / 100;
  double k = 0.17;
  if (p != 0) {
    k = 0.24;
  } else if (c >= 0.6) {
    k = 0.2;
  } else if (c <= 0.2) {
    k = 0.08;
  }
  const double t2 = t * t;
  return kStefanBoltzmann * t2 * t2 * (0.61 + 0.05 * std::sqrt(e)) * (1 + k * c * c);
}

CanopyCover CoverOf(double LAI) {
  CanopyCover cover;
  cover.shortwaveShare = std::exp(-0.41 * LAI);
  cover.closure = Clamp01(0.55 + 0.29 * std::log(LAI));
  cover.windShare = std::exp(-0.36 * LAI);
  return cover;
}

void SnowCanopyStep(SnowCanopyState& s) {
  SnowCanopyStep(s, CoverOf(s.LAI));
}

void SnowCanopyStep(SnowCanopyState& s, const CanopyCover& cover) {
  const double days = s.dt / kSecondsPerDay;
  // Albedo and age of the snow on the canopy.
  if (s.S_f / s.dt > kFreshSnowRate) {
    s.alpha = s.alpha_min + s.alpha_new;
    s.age = days;
  } else if (s.alpha > s.alpha_min && s.age > 0) {
    const double k = s.T_a >= kMeltPoint ? s.k_warm : s.k_cold;
    s.alpha = s.alpha_min + (s.alpha - s.alpha_min) * std::exp(-k * days);
    s.age += days;
  }
  // Below the canopy: shortwave, closure, longwave, wind, humidity and temperature.
  s.K_in *= cover.shortwaveShare;
  const double closure = cover.closure;
  const double ta4 = s.T_a * s.T_a * s.T_a * s.T_a;
  s.L_out = (1 - closure) * IncomingLongwave(s.T_a, s.RH, s.P, s.c) + closure * kStefanBoltzmann * ta4;
  s.u_top = s.u;
  s.u *= cover.windShare;
  const double reynolds = std::min(10.0, std::max(0.7, s.u * 0.001 / 1.3e-5));
  const double sherwood = 1.79 + 0.606 * std::sqrt(reynolds);
  s.RH_top = s.RH;
  s.RH = std::min(100.0, s.RH * (1 + 0.1 * closure));
  s.T_top = s.T_a;
  s.T_a -= closure * (s.T_a - (s.T_m + 0.8 * (s.T_a - s.T_m) - s.delta));
  // Vapour at the sub-canopy temperature.
  const double saturation = 611.15 * std::exp(22.452 * (s.T_a - kMeltPoint) / (s.T_a - 0.61));  // Pa
  const double vapourDensity = 0.622 * saturation / (287 * s.T_a);
  const double diffusivity = 2.06e-5 * std::pow(s.T_a / 273, 1.75);
  // Interception of the snowfall.
  const double maxLoad = 4.4 * s.LAI;
  s.L = s.L_0 + 0.7 * (maxLoad - s.L_0) * (1 - std::exp(-s.S_f / maxLoad));
  const double intercepted = s.L - s.L_0;
  // Sublimation of the intercepted snow.
  if (s.L > 0) {
    const double omega = (51067.355 / (8.313 * s.T_a) - 1) / (0.024 * s.T_a * sherwood);
    const double absorbed = 7.853975e-7 * (1 - s.alpha) * s.K_top;
    const double massLoss = (0.00314159 * (s.RH / 100 - 1) - absorbed * omega) /
                            (2.8355e6 * omega + 1 / (diffusivity * vapourDensity * sherwood));
    const double relativeRate = massLoss / 4.801396716666667e-7;
    const double exposure = 0.01 * std::pow(s.L / maxLoad, -0.4);
    // 0 - x rather than -x: no rate (saturated air in the dark) gives +0, not -0, whose sign would
    // make the grid's minimum depend on the order of the cells.
    s.Q_s = std::min(s.L, 0.0 - relativeRate * exposure * s.L * s.dt);
    s.L -= s.Q_s;
    if (s.L < 0) {
      s.Q_s += s.L;
      s.L = 0;
    }
  }
  // Unloading by melt.
  s.U_liq = s.U_sol = 0;
  if (s.T_a > kMeltPoint) {
    const double seconds = std::trunc(s.dt);
    const double melt =
        seconds * ((s.T_a - kMeltPoint) * s.k_T / 3600 + s.k_R / 3600 * (1 - s.alpha) * s.K_in);
    const double unload = std::min(s.L, 3.3 * melt);
    if (unload > 0) s.RH = 100;
    s.L -= unload;
    s.U_liq = kLiquidUnloadShare * unload;
    s.U_sol = kSolidUnloadShare * unload;
  }
  s.R_f += s.U_liq;
  s.S_f = s.S_f - intercepted + s.U_sol;
  if (s.L == 0) {
    s.alpha = s.alpha_min;
    s.age = 0;
  }
}

namespace {

// The parts of the canopy energy balance that do not depend on the canopy temperature, computed
// once per cell for the bisection; Residual adds them up as the balance is written.
struct BalanceTerms {
  double longwaveIn = 0;  // above the canopy (W/m²)
  double shortwave = 0;   // net shortwave radiation of the canopy (W/m²)
  double open = 0;        // 1 - transmissivity
  double incoming = 0;    // longwave in + longwave of the ground (W/m²)
  double heatFlux = 0;    // rho c_p
  double resistance = 0;  // aerodynamic resistance (s/m)
  double capacity = 0;    // heat capacity of the canopy (J/(m² K))
};

BalanceTerms Terms(const SnowCanopyState& s) {
  BalanceTerms t;
  t.longwaveIn = IncomingLongwave(s.T_top, s.RH_top, s.P, s.c);
  const double tau = std::exp(-0.41 * s.LAI);
  t.shortwave = (1 - s.alpha_c) * s.K_top * (1 - tau) *
                (1 + tau * s.alpha_g / (1 - s.alpha_g * s.alpha_c * (1 - tau)));
  const double ground = s.T_g > -9999 ? s.T_g : s.T_a - 0.5;
  const double g2 = ground * ground;
  t.open = 1 - tau;
  t.incoming = t.longwaveIn + kStefanBoltzmann * g2 * g2;
  const double wind = s.u_top == 0 ? 0.01 : s.u_top;
  const double logarithm = std::log((15 - 0.67 * s.h) / (0.123 * s.h));
  t.heatFlux = s.rho * s.c_p;
  t.resistance = logarithm * logarithm / (0.16 * wind);
  t.capacity = 0.001 * s.LAI * 900 * 2800 + 0.0015 * s.h * 900 * 2800;
  return t;
}

double Residual(const BalanceTerms& t, const SnowCanopyState& s, double tc) {
  const double c2 = tc * tc;
  const double longwave = t.open * (t.incoming - 1.134e-7 * c2 * c2);
  const double sensible = t.heatFlux * (tc - s.T_top) / t.resistance;
  const double storage = (tc - s.T_c_old) * t.capacity / s.dt;
  return t.shortwave + longwave - sensible - storage;
}

}  // namespace

double CanopyEnergyResidual(SnowCanopyState& s) {
  const BalanceTerms terms = Terms(s);
  s.L_out = terms.longwaveIn;
  return Residual(terms, s, s.T_c);
}

int SolveCanopyTemperature(SnowCanopyState& s) {
  const BalanceTerms terms = Terms(s);
  s.L_out = terms.longwaveIn;
  const double low = Residual(terms, s, kLowestCanopyTemperature);
  const double high = Residual(terms, s, kHighestCanopyTemperature);
  int halvings = 0;
  if (low * high >= 0) {
    s.T_c = s.T_a;
    s.R_ceb = kNoRoot;
  } else {
    double lo = kLowestCanopyTemperature;
    double hi = kHighestCanopyTemperature;
    for (;;) {
      s.T_c = (lo + hi) / 2;
      s.R_ceb = Residual(terms, s, s.T_c);
      ++halvings;
      if (std::fabs(s.R_ceb) < 1) break;
      if (s.R_ceb * low < 0) {
        hi = s.T_c;
      } else {
        lo = s.T_c;
      }
      if (hi - lo <= 1e-8 || halvings >= 300) break;
    }
  }
  s.dT_c = s.T_c - s.T_top;
  const double share = Clamp01(0.35 + 0.29 * std::log(s.LAI));
  const double c2 = s.T_c * s.T_c;
  s.L_out = (1 - share) * s.L_out + share * 5.5566e-8 * c2 * c2;
  return halvings;
}

void CanopyEnergyBalance(SnowCanopyState& s, bool snowOnGround) {
  if (snowOnGround) {
    SolveCanopyTemperature(s);
    return;
  }
  s.R_ceb = 0;
  s.T_c = s.T_a;
  s.dT_c = 0;
}

}  // namespace snow_canopy_kernels
