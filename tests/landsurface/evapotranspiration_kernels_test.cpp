// The cell kernels of the potential evapotranspiration without a basin: the published anchors of
// the Wendling, Hamon and Haude methods, the threshold of the sunshine polynomial, and a table of
// radiation cases (night, radiation and sunshine both given, the threshold, the ice formula); the
// Penman-Monteith layer kernel against FAO-56, a table of its edge cases and its kept results from
// cell to cell; the snow evaporation.
#include "landsurface/evapotranspiration_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace et_kernels;

// Federer and Lash (1978), Hamon's form: PET = 0.1651 Ld rho_sat KPEC (mm/d), Ld the day length
// in units of 12 hours, rho_sat = 216.7 e_sat / (T + 273.3) g/m3, e_sat = 6.108 exp(17.26939 T /
// (T + 237.3)) mb.
double FedererLash(double kpec, double dayLengthHours, double t) {
  // The constants are written out here rather than taken from the kernel, so the Hamon test
  // compares two separate codings of the formula. At t = 0 the exponent is 0 and esat is 6.108 mb.
  const double esat = 6.108 * std::exp(17.26939 * t / (t + 237.3));
  return 0.1651 * (dayLengthHours / 12) * 216.7 * esat / (t + 273.3) * kpec;
}

TEST(EvapotranspirationKernels, WendlingAtAlbedoPointOneIsTheTurcWendlingGrassForm) {
  // 22.07 MJ/m2 = 2207 J/cm2 = 22.07e6 / 3600 Wh/m2; (R + 93 fk)(T + 22) / (150 (T + 123)).
  const double rg = 22.07e6 / 3600;
  // The arguments are global radiation in Wh/m2, albedo, fk, temperature and the step in minutes.
  // By hand, 2300 * 38.9 / (150 * 139.9) = 89470 / 20985 = 4.2635 mm. This check holds the rounded
  // anchor, the next one the formula to 1e-12.
  EXPECT_NEAR(Wendling(rg, 0.1, 1, 16.9, 1440), 4.263522, 5e-7);
  EXPECT_NEAR(Wendling(rg, 0.1, 1, 16.9, 1440), (2207 + 93) * 38.9 / (150 * 139.9), 1e-12);
  // 60 of 1440 minutes is 1/24 of the day, so the hourly value is the daily one divided by 24.
  EXPECT_NEAR(Wendling(rg, 0.1, 1, 16.9, 60), 4.2635215630212056 / 24, 1e-12) << "scaled to the step";
}

// The ratio is compared with 1, so 1e-4 is a relative tolerance and means the same at -10 and at
// 30 degrees. It leaves room for slightly different constants, such as 6.1078 against 6.108, which
// alone shifts the ratio by about 3e-5.
TEST(EvapotranspirationKernels, HamonAgreesWithTheFedererLashForm) {
  for (double t : {-10.0, 0.0, 5.0, 12.5, 20.0, 30.0}) {
    for (double hours : {8.0, 12.0, 16.0}) {
      SCOPED_TRACE(t);
      const double expected = FedererLash(1.2, hours, t);
      // The kernel takes the day length as a share of the day, 12 hours being 0.5, while the
      // reference takes hours and divides by 12 itself.
      EXPECT_NEAR(Hamon(1.2, hours / 24, t, 1440) / expected, 1, 1e-4);
    }
  }
  EXPECT_DOUBLE_EQ(SaturationVaporPressure(0), 6.1078);
}

TEST(EvapotranspirationKernels, HaudeHandValueCapAndDeficit) {
  // es(25) = 6.11 exp(17.62 * 25 / 268.12) = 31.5889 hPa; 31.5889 * 0.29 * 0.6.
  EXPECT_NEAR(Haude(25, 1 - 0.40, 0.29, 1440), 5.496700, 5e-7);
  // Without the cap the value would be 31.5889 * 1 * 0.5 = 15.79 mm.
  EXPECT_DOUBLE_EQ(Haude(25, 1, 0.5, 1440), 7) << "daily value capped at 7 mm";
  // Half a day of the capped 7 mm is 3.5. Scaling first would give 15.79 / 2 = 7.9, which the cap
  // would turn into 7, so the two orders are told apart.
  EXPECT_DOUBLE_EQ(Haude(25, 1, 0.5, 720), 3.5) << "the cap comes before the step scaling";
  // The deficit is the share 1 - e / es(T), kept within 0 and 1. A negative vapour pressure would
  // push it above 1, and 50 hPa at 10 degrees, far above saturation, would push it below 0.
  EXPECT_DOUBLE_EQ(HaudeDeficit(-1, 10), 1);
  EXPECT_DOUBLE_EQ(HaudeDeficit(50, 10), 0);
  // 6.11 hPa is the saturation pressure at 0 degrees, so the deficit vanishes without the help of
  // the limits.
  EXPECT_NEAR(HaudeDeficit(6.11, 0), 0, 1e-15);
}

TEST(EvapotranspirationKernels, SunshineThresholdOfTheExampleAndItsFailures) {
  // The zeros of the derivative 3 cs3 x^2 + 2 cs2 x + cs1 by the usual formula: 0.2431 and 4.6356.
  const double example[4] = {0.072, -0.808, 1.749, -0.239};
  const double a = 3 * example[3], b = 2 * example[2], c = example[1];
  // The leading coefficient a = -0.717 is negative, so adding the square root gives the smaller
  // zero: (-3.498 + 3.149) / -1.434 = 0.2431. With a positive a the same sign would give the
  // larger one.
  const double smaller = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
  // -1 cannot be a valid threshold, so a call that leaves x0 unwritten fails the comparisons
  // below.
  double x0 = -1;
  ASSERT_EQ(SunshineThreshold(example, x0), ThresholdResult::found);
  EXPECT_NEAR(x0, smaller, 1e-12);
  EXPECT_NEAR(x0, 0.24310292, 1e-8);

  struct Case {
    const char* name;
    double cs[4];
    ThresholdResult result;
    double x0;
  };
  // The coefficients run from cs0 to cs3, and the highest non-zero one decides the degree. The two
  // quadratic cases belong together: with roots 0.2 and 0.5 the larger is taken, but with 0.5 and
  // 3 the larger lies above 1 and the smaller is used. The linear root 1 / 0.5 = 2 has no such
  // alternative and is out of range.
  const Case cases[] = {
      {"linear: x0 = -cs0/cs1", {-0.1, 0.5, 0, 0}, ThresholdResult::found, 0.2},
      {"linear root above 1", {-1, 0.5, 0, 0}, ThresholdResult::outOfRange, 0},
      {"no relationship", {0.3, 0, 0, 0}, ThresholdResult::noRelationship, 0},
      // x^2 + (cs1/cs2) x + cs0/cs2: roots 0.2 and 0.5, the larger taken.
      {"quadratic, larger root", {0.1, -0.7, 1, 0}, ThresholdResult::found, 0.5},
      // roots 0.5 and 3: the smaller.
      {"quadratic, smaller root", {1.5, -3.5, 1, 0}, ThresholdResult::found, 0.5},
      {"quadratic without real root", {1, 0, 1, 0}, ThresholdResult::outOfRange, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double x = -1;
    ASSERT_EQ(SunshineThreshold(k.cs, x), k.result);
    // The threshold is compared for found results; for the failures the 0 in the table is a
    // placeholder and the output value is left open.
    if (k.result == ThresholdResult::found) {
      EXPECT_NEAR(x, k.x0, 1e-12);
    }
  }
}

TEST(EvapotranspirationKernels, SolveQuadraticCountsItsRoots) {
  // The 9s are no root of the equations below, so outputs that are not written show up.
  double x1 = 9, x2 = 9;
  // The first two arguments are p and q of x^2 + p x + q. Here (x - 1)(x - 2) gives p = -3 and q =
  // 2, and the roots come back in ascending order.
  EXPECT_EQ(SolveQuadratic(-3, 2, x1, x2), 2);
  EXPECT_DOUBLE_EQ(x1, 1);
  EXPECT_DOUBLE_EQ(x2, 2);
  // A double root counts once but is written to both outputs.
  EXPECT_EQ(SolveQuadratic(-2, 1, x1, x2), 1);
  EXPECT_DOUBLE_EQ(x1, 1);
  EXPECT_DOUBLE_EQ(x2, 1);
  // x^2 + 1 has no real root. Both outputs held 1 from the call before, so the zeros show that
  // they are reset.
  EXPECT_EQ(SolveQuadratic(0, 1, x1, x2), 0);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(x2, 0);
}

TEST(EvapotranspirationKernels, MonthlyValueRunsBetweenTheMiddlesOfTheMonths) {
  // Index 1 to 12 are the months. Index 0 repeats December and index 13 January, so the
  // interpolation can reach a neighbour month at both ends of the year without wrapping the index.
  double f[14] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1};
  EXPECT_DOUBLE_EQ(MonthlyValue(f, 15, 3, 31), 3);
  // Up to day 15 the value runs from the month before with weight (day + 15) / 30: day 0 gives 2 +
  // (3 - 2) * 15 / 30 = 2.5.
  EXPECT_DOUBLE_EQ(MonthlyValue(f, 0, 3, 31), 2.5);
  // Days 15 and 16 both give the month's own value. From day 16 the weight towards the next month
  // is (day - 16) / 30 in a month of 31 days, so day 31 has 15 / 30.
  EXPECT_DOUBLE_EQ(MonthlyValue(f, 16, 3, 31), 3);
  EXPECT_DOUBLE_EQ(MonthlyValue(f, 31, 3, 31), 3 + 15.0 / 30);
  EXPECT_DOUBLE_EQ(MonthlyValue(f, 1, 1, 31), 12 + (1 - 12) * 16.0 / 30) << "January from December";
  EXPECT_DOUBLE_EQ(MonthlyValue(f, 31, 12, 31), 12 + (1 - 12) * 15.0 / 30) << "December to January";
}

// Four sub-intervals of two hours at a fixed sun, transmissivity 0.7.
struct FourIntervals {
  // Five values stand for four intervals; the sums run from index 1 to 4, so the leading 0 adds
  // nothing.
  double sines[5] = {0, 0.3, 0.6, 0.6, 0.3};
  StepSun Get() const {
    StepSun sun;
    sun.subIntervals = 4;
    sun.subIntervalHours = 2;
    // The StepSun holds a pointer to this object's array, so the FourIntervals must outlive every
    // StepSun it hands out.
    sun.sinElevation = sines;
    sun.transmissivity = 0.7;
    // Four intervals of two hours are 8 hours of daylight; these three fields have to agree.
    sun.daylight = 8.0 / 24;
    sun.stepHours = 24;
    return sun;
  }
};

TEST(EvapotranspirationKernels, RadiationCases) {
  RadiationSettings settings;
  settings.c[0] = 0.25;
  settings.c[1] = 0.5;
  settings.c[2] = 0.25;
  settings.c[3] = 0;
  settings.cs[0] = 0.072;
  settings.cs[1] = -0.808;
  settings.cs[2] = 1.749;
  settings.cs[3] = -0.239;
  // The threshold has to be in the settings before a cell is computed, because the case with
  // radiation alone compares E_r with it.
  ASSERT_EQ(SunshineThreshold(settings.cs, settings.x0), ThresholdResult::found);
  const FourIntervals four;
  // R0 at 1013 hPa: 2 * 1367 * sum over the intervals of 0.7^(1/sin) sin.
  double r0 = 0;
  // Each interval adds its 2 hours times 1367 W/m2, so r0 is in Wh/m2. The inputs use 1013 hPa so
  // that no pressure correction enters this sum.
  for (int i = 1; i <= 4; ++i) r0 += 2 * 1367 * std::pow(0.7, 1 / four.sines[i]) * four.sines[i];
  // Sunshine expected from E_r = 0.6: 0.072 - 0.4848 + 0.62964 - 0.051624 = 0.165216. E_r lies
  // above the threshold 0.2431, so the polynomial applies.
  const double csAt = [&] {
    const double e = 0.6;
    const double* k = settings.cs;
    return k[0] + k[1] * e + k[2] * e * e + k[3] * e * e * e;
  }();

  struct Case {
    const char* name;
    bool night;
    bool skipGeometry;
    RadiationInput in;
    double corrected, sunshine, relative, cloudiness;
  };
  RadiationInput nightIn;
  nightIn.hasRadiation = true;
  nightIn.radiation = 300;
  // At night the result's sunshine is this value, while the given radiation of 300 must give way
  // to 0.
  nightIn.ssdTemp = 0.4;
  // The copy keeps ssdTemp at 0.4, so the expected sunshine of 0.5 also shows that a given
  // sunshine goes before it by day.
  RadiationInput both = nightIn;
  both.hasSunshine = true;
  both.sunshine = 0.5;
  RadiationInput sunshineOnly;
  sunshineOnly.hasSunshine = true;
  sunshineOnly.sunshine = 0.5;
  sunshineOnly.hasPressure = true;
  sunshineOnly.pressure = 1013;
  RadiationInput radiationOnly;
  radiationOnly.hasRadiation = true;
  radiationOnly.radiation = 0.6 * r0;
  radiationOnly.hasPressure = true;
  radiationOnly.pressure = 1013;
  RadiationInput atThreshold = radiationOnly;
  // At x0 the polynomial has its minimum, about -0.0245 with these coefficients. The expected
  // sunshine of 0 therefore cannot come from the bare polynomial.
  atThreshold.radiation = settings.x0 * r0;
  const double poly = 0.25 + 0.5 * 0.5 + 0.25 * 0.25;  // E_r of s = 0.5
  const Case cases[] = {
      {"night: radiation 0, cloudiness 0.5, sunshine of the day", true, false, nightIn, 0, 0.4, 0, 0.5},
      // Without sub-intervals (no sun geometry) both grids are used as given.
      {"radiation and sunshine both given", false, true, both, 300, 0.5, poly, Cloudiness(poly)},
      {"sunshine only: Rg = E_r R0", false, false, sunshineOnly, poly * r0, 0.5, poly, Cloudiness(poly)},
      {"radiation only: s from the polynomial", false, false, radiationOnly, 0.6 * r0, csAt, 0.6,
       Cloudiness(0.6)},
      {"E_r at x0 gives no sunshine", false, false, atThreshold, settings.x0 * r0, 0, settings.x0,
       Cloudiness(settings.x0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sun is built anew for each case, since the lines below change it.
    StepSun sun = four.Get();
    sun.night = c.night;
    // With no intervals there is no clear-sky radiation to divide by, so the relative radiation
    // has to come from the sunshine: 0.25 + 0.25 + 0.0625 = 0.5625.
    if (c.skipGeometry) {
      sun.skipGeometry = true;
      sun.subIntervals = 0;
      sun.sinElevation = nullptr;
    }
    RadiationResult out;
    CellRadiation(settings, sun, c.in, out);
    // The tolerance is relative for values above 1 and absolute below, so the night's expected 0
    // can be compared too.
    EXPECT_NEAR(out.corrected, c.corrected, 1e-9 * std::max(1.0, c.corrected));
    EXPECT_NEAR(out.sunshine, c.sunshine, 1e-12);
    EXPECT_NEAR(out.relativeRadiation, c.relative, 1e-12);
    EXPECT_NEAR(out.cloudiness, c.cloudiness, 1e-12);
    EXPECT_EQ(out.addSunshine, !c.night);
    EXPECT_FALSE(out.writeRadiation) << "no correction grid";
  }

  // Haude below 0 degrees Celsius: the ice form with its 272.46.
  EXPECT_DOUBLE_EQ(HaudeSaturationVaporPressure(-0.1), 6.11 * std::exp(22.46 * -0.1 / (-0.1 + 272.46)));
  EXPECT_NEAR(Haude(-0.1, 0.5, 0.3, 1440), 6.11 * std::exp(-2.246 / 272.36) * 0.15, 1e-14);
}

TEST(EvapotranspirationKernels, CorrectionFactorAndTheCapOfTheCorrectedRadiation) {
  RadiationSettings settings;  // c = 0.2, 0.8, 0, 0
  const FourIntervals four;
  StepSun sun = four.Get();
  RadiationInput in;
  in.hasRadiation = true;
  in.hasSunshine = true;
  in.radiation = 200;
  in.sunshine = 0.5;
  in.hasCorrection = true;
  in.correction = 1.4;
  RadiationResult out;
  CellRadiation(settings, sun, in, out);
  // The excess 0.4 of the correction factor is weighted with 0.8 * 0.5, c[1] times the sunshine.
  // The factor is 1.16 and the result 232, not 1.4 * 200 = 280.
  EXPECT_DOUBLE_EQ(out.corrected, (1 + 0.4 * 0.8 * 0.5) * 200);
  EXPECT_TRUE(out.writeRadiation);
  in.radiation = 20000;  // above 1260 W/m2 over 8 hours of daylight
  CellRadiation(settings, sun, in, out);
  // The same factor would give 23200 Wh/m2, so the cap of 1260 * 8 = 10080 decides.
  EXPECT_DOUBLE_EQ(out.corrected, 1260.0 * 8);
  // A zero-length daylight share: no sub-interval, no clear-sky radiation, nothing divided by 0.
  sun.subIntervals = 0;
  // Without sunshine the relative radiation would be the radiation divided by the clear-sky
  // radiation, which is 0 here. The correction is switched off as well, so this case stands alone.
  in.hasSunshine = false;
  in.hasCorrection = false;
  CellRadiation(settings, sun, in, out);
  EXPECT_EQ(out.clearSky, 0);
  EXPECT_EQ(out.relativeRadiation, 0);
  EXPECT_TRUE(std::isfinite(out.corrected));
}

// --- Penman-Monteith ---

// FAO-56 reference crop in the layer kernel: LAI 35.714 and VCF 1 with rsc = 70 (1 - 0.6^LAI) give
// rs = 70 s/m by day and by night, z0 gives ra = 208/u2, the vapour pressure makes es(T) - e the
// example's deficit, the net radiation is Rn - G and rse is 1e12.
struct FaoCase {
  // The net radiation is in MJ/m2 and the expected value in mm, both for the whole step of the
  // given minutes; the tolerance is relative.
  const char* name;
  double t, deficitHpa, rnMJ, wind, pressure, minutes, daylight, expected, tolerance;
};

// Runs the night and the day part of one step through a single layer with a shared carry and adds
// them up. The transpiration is returned and the soil evaporation goes to the reference argument.
double ReferenceCrop(const FaoCase& k, double& soil) {
  const double ra = 208 / k.wind;
  PenmanMonteithStep step;
  step.intervalMinutes = k.minutes;
  // The constant is multiplied by the hours of the step, so the long-wave term has the same unit,
  // Wh/m2 per step, as the radiation.
  step.stefanBoltzmann = k.minutes / 60 * 5.67e-8;
  PenmanMonteithCell cell;
  cell.hasPressure = true;
  cell.pressure = k.pressure;
  cell.hasVaporPressure = true;
  cell.vaporPressure = SaturationVaporPressure(k.t) - k.deficitHpa;
  cell.wind = k.wind;
  cell.hasNetRadiation = true;
  // 1 Wh is 0.0036 MJ, so 14.19 MJ/m2 become about 3942 Wh/m2.
  cell.netRadiation = k.rnMJ / 0.0036;
  cell.evaporationResistance = 1e12;
  PenmanMonteithLayer layer;
  layer.lai = 35.714;
  layer.vcf = 1;
  // The kernel divides rsc by 1 - 0.6^(LAI VCF), so this factor cancels and leaves 70 by day. By
  // night 1 / (0.0004 * 35.714) is 70 too.
  layer.rsc = 70 * (1 - std::pow(0.6, 35.714));
  // Solves ra = 4.72 ln(20 / z0)^2 / (1 + 0.54 u) for z0. At 2 m/s, ra = 104 gives z0 of about
  // 0.023, below 2, where the kernel uses this logarithmic form.
  layer.z0 = 20 / std::exp(std::sqrt(ra * (1 + 0.54 * k.wind) / 4.72));
  layer.top = layer.lowest = true;
  PenmanMonteithCarry carry;
  double total = 0;
  soil = 0;
  for (const bool day : {false, true}) {
    const double fraction = day ? k.daylight : 1 - k.daylight;
    // A daylight share of 1, as in the hourly example, leaves a night part of length 0, which is
    // skipped.
    if (fraction < 0.01) continue;
    const PenmanMonteithPart part = PenmanMonteith(step, cell, layer, day, k.t, fraction, carry);
    total += part.transpiration;
    soil += part.soil;
  }
  // The top layer leaves its resistance in the carry, which shows here that the inverted z0 really
  // gives 208 / u.
  EXPECT_NEAR(carry.topResistance, ra, 1e-9);
  return total;
}

TEST(EvapotranspirationKernels, PenmanMonteithReferenceCropMatchesFao56) {
  const FaoCase cases[] = {
      // Example 17 (Bangkok, April, monthly mean day): 5.72 mm/d.
      {"example 17", 30.2, 15.7, 14.33 - 0.14, 2, 1013, 1440, 0.52, 5.718284, 0.01},
      // Example 18 (Uccle, 6 July): 3.88 mm/d.
      {"example 18", 16.9, 5.89, 13.28, 2.078, 1001, 1440, 0.66, 3.880142, 0.01},
      // Example 19 (N'Diaye, 14-15 h): 0.63 mm/h.
      {"example 19", 38, 31.8, 1.749 - 0.175, 3.3, 1012, 60, 1, 0.63, 0.025},
  };
  for (const FaoCase& k : cases) {
    SCOPED_TRACE(k.name);
    double soil = 0;
    const double et = ReferenceCrop(k, soil);
    EXPECT_NEAR(et / k.expected, 1, k.tolerance) << et;
    EXPECT_LT(soil, 1e-6) << "rse 1e12 leaves no soil evaporation";
  }
}

TEST(EvapotranspirationKernels, PenmanMonteithEdgeCases) {
  PenmanMonteithStep step;
  step.intervalMinutes = 1440;
  step.stefanBoltzmann = 24 * 5.67e-8;
  step.openWaterZ0 = 0.001;
  PenmanMonteithCell cell;
  cell.hasPressure = true;
  cell.pressure = 1000;
  cell.hasVaporPressure = true;
  cell.vaporPressure = 10;
  cell.wind = 2;
  cell.hasNetRadiation = true;
  cell.netRadiation = 3000;
  cell.evaporationResistance = 200;
  const double t = 15;
  // Latent heat in Wh/kg, 684.79 at 15 degrees. Dividing Wh/m2 by it gives mm, so 3000 Wh/m2 are
  // about 4.38 mm.
  const double lambda = 694.67 - 0.6589 * t;
  const double d = t + 237.3;
  // The slope of the saturation curve is already divided by the psychrometric term, which is why
  // the denominators below read s + 1 + rs / ra.
  const double s = 25029 * std::exp(17.26 * t / d) / (d * d) / (1.6158 * 1000 / (2500.8 - 2.372 * t));
  const double deficit = 6.1078 * std::exp(17.269 * t / (t + 237.3)) - 10;
  // Aerodynamic term for a share of the day: fraction * 1440 * 60 is its length in seconds and
  // 288.15 the temperature in kelvin. It scales with the fraction just as the radiation does.
  const auto m = [&](double fraction, double ra) { return fraction * 1440 * 60 * 0.216876 * deficit / 288.15 / ra; };
  PenmanMonteithLayer grass;
  grass.lai = 2;
  grass.vcf = 0.8;
  grass.rsc = 60;
  grass.ri = 20;
  grass.z0 = 0.05;
  grass.top = grass.lowest = true;
  const double ra = 4.72 * std::pow(std::log(20 / 0.05), 2) / 2.08;
  // Share of the radiation absorbed under full cover, with the cell's default extinction of 0.3: 1
  // - exp(-0.6) = 0.451. With VCF 0.8 the grass takes 0.361 of what reaches it.
  const double b = 1 - std::exp(-0.3 * 2);

  // The carry is passed by reference, so successive calls with the same one act as the parts or
  // layers of one cell. The layer is a copy.
  const auto run = [&](PenmanMonteithLayer layer, bool day, double fraction, PenmanMonteithCarry& carry,
                       const PenmanMonteithCell& c) { return PenmanMonteith(step, c, layer, day, t, fraction, carry); };
  struct Case {
    const char* name;
    double actual;
    double expected;
  };
  // The blocks below collect actual and expected values here, and one loop at the end compares
  // them.
  std::vector<Case> cases;

  // With LAI 0 the term 1 - 0.6^0 is 0, so the day formula would divide by 0; the fixed 2500
  // stands in.
  cases.push_back({"LAI 0 with a positive rsc: rs 2500", SurfaceResistance(0, 0.8, 60, true), 2500});
  cases.push_back({"VCF 0 without rsc: rs 0", SurfaceResistance(2, 0, 0, true), 0});
  cases.push_back({"LAI and VCF positive, rsc 0: rs 0", SurfaceResistance(2, 0.8, 0, true), 0});
  cases.push_back({"day rs = rsc / (1 - 0.6^(LAI VCF))", SurfaceResistance(2, 0.8, 60, true),
                   60 / (1 - std::pow(0.6, 1.6))});
  cases.push_back({"night rs = 1 / (0.0004 LAI VCF)", SurfaceResistance(2, 0.8, 60, false), 1 / (0.0004 * 1.6)});
  // The form changes above z0 = 2, not at it. The two values nearly meet, 12.02 against 12.03 s/m,
  // because 4.72 ln(10)^2 is close to 25.
  cases.push_back({"z0 just above 2: ra = 25 / (1 + 0.54 u)", AerodynamicResistance(2.0001, 2), 25 / 2.08});
  cases.push_back({"z0 at 2: the logarithmic form, nearly the same", AerodynamicResistance(2, 2),
                   4.72 * std::pow(std::log(10.0), 2) / 2.08});
  cases.push_back({"ra 4.72 ln(10)^2 is 25.02", std::round(100 * 4.72 * std::pow(std::log(10.0), 2)) / 100, 25.02});

  // Net radiation given: the day and the night part take Rn times their fraction, together Rn once.
  {
    PenmanMonteithCarry carry;
    const PenmanMonteithPart night = run(grass, false, 0.4, carry, cell);
    // Taken before the day part runs on the same carry.
    const double nightLeft = carry.nightLeft;
    const PenmanMonteithPart day = run(grass, true, 0.6, carry, cell);
    const double rnNight = 3000 * 0.4 / lambda;
    const double rnDay = 3000 * 0.6 / lambda;
    const double rsNight = 1 / (0.0004 * 1.6);
    const double rsDay = 60 / (1 - std::pow(0.6, 1.6));
    cases.push_back({"night part takes Rn x night fraction",
                     night.transpiration, (s * rnNight * 0.8 * b + m(0.4, ra)) / (s + 1 + rsNight / ra)});
    cases.push_back({"day part takes Rn x daylight fraction", day.transpiration,
                     (s * rnDay * 0.8 * b + m(0.6, ra)) / (s + 1 + rsDay / ra)});
    // Interception uses the same absorbed radiation as transpiration, with ri = 20 in place of the
    // surface resistance.
    cases.push_back({"interception with ri", day.interception, (s * rnDay * 0.8 * b + m(0.6, ra)) / (s + 1 + 20 / ra)});
    cases.push_back({"night radiation left below", nightLeft, rnNight * (1 - 0.8 * b)});
    cases.push_back({"soil evaporation from the day radiation left", day.soil,
                     (s * rnDay * (1 - 0.8 * b) + m(0.6, ra)) / (s + 1 + 200 / ra)});
  }
  // A vapour pressure above saturation: no aerodynamic term.
  {
    PenmanMonteithCell wet = cell;
    // Saturation at 15 degrees is about 17.05 hPa, so the deficit would be -12.95 and would lower
    // the result if it were not held at 0.
    wet.vaporPressure = 30;
    PenmanMonteithCarry carry;
    const PenmanMonteithPart day = run(grass, true, 1, carry, wet);
    const double rsDay = 60 / (1 - std::pow(0.6, 1.6));
    cases.push_back({"e above es: m = 0", day.transpiration, s * 3000 / lambda * 0.8 * b / (s + 1 + rsDay / ra)});
  }
  // A lake cell with one layer: open-water evaporation of the whole radiation with rs 0; no soil
  // evaporation and no interception.
  {
    PenmanMonteithLayer lake = grass;
    lake.openWater = true;
    PenmanMonteithCarry carry;
    const PenmanMonteithPart day = run(lake, true, 1, carry, cell);
    // The roughness comes from the step's openWaterZ0, not from the layer's 0.05, which raises ra
    // from about 81 to about 223 s/m.
    const double raWater = 4.72 * std::pow(std::log(20 / 0.001), 2) / 2.08;
    cases.push_back({"open water: rs 0, the whole radiation", day.transpiration,
                     (s * 3000 / lambda + m(1, raWater)) / (s + 1)});
    cases.push_back({"open water: no interception", day.interception, 0});
    cases.push_back({"open water: no soil evaporation", day.soil, 0});
  }
  // A layer below: ra grows by LAI scale times the LAI above; it absorbs from the radiation left.
  {
    PenmanMonteithCarry carry;
    PenmanMonteithLayer upper = grass;
    upper.lowest = false;
    const PenmanMonteithPart top = run(upper, true, 1, carry, cell);
    cases.push_back({"an upper layer has no soil evaporation", top.soil, 0});
    // Kept aside because the lower layer overwrites dayLeft with its own remainder.
    const double left = carry.dayLeft;
    // The upper layer's LAI has to be in the carry before the lower layer runs.
    carry.laiAbove = 2;
    PenmanMonteithLayer lower = grass;
    lower.top = false;
    lower.lai = 1;
    lower.vcf = 0.5;
    const PenmanMonteithPart below = run(lower, true, 1, carry, cell);
    // 10 * 2 + 81.5 = 101.5 s/m. The second term is the resistance the top layer left in the
    // carry, so the layers must run from top to bottom.
    const double raBelow = 10 * 2 + ra;
    const double bBelow = 1 - std::exp(-0.3);
    const double rsBelow = 60 / (1 - std::pow(0.6, 0.5));
    cases.push_back({"lower layer: ra = LAI scale x LAI above + ra of the top", below.transpiration,
                     (s * left * 0.5 * bBelow + m(1, raBelow)) / (s + 1 + rsBelow / raBelow)});
    cases.push_back({"lower layer passes the rest on", carry.dayLeft, left * (1 - 0.5 * bBelow)});
  }
  // Without net radiation: the long-wave balance, the night part negative.
  {
    PenmanMonteithCell open = cell;
    open.hasNetRadiation = false;
    // The shortwave radiation does not enter the expected night value; the night part has the
    // long-wave loss alone.
    open.absorbedShortwave = 4000;
    open.sunshine = 0.5;
    PenmanMonteithCarry carry;
    PenmanMonteithLayer bare = grass;
    bare.vcf = 1;
    // exp(-0.3e9) is 0, so the layer takes the whole balance and the expected value needs no
    // absorption factor. The night resistance also shrinks to 2.5e-6 s/m.
    bare.lai = 1e9;  // absorbs everything
    const PenmanMonteithPart night = run(bare, false, 0.4, carry, open);
    // The factors are the vapour pressure of 10 hPa, the sunshine of 0.5, 0.4 * 24 = 9.6 hours and
    // the fourth power of 288.15 K.
    const double rl = (0.48 - 0.065 * std::sqrt(10.0)) * (0.23 + 0.77 * 0.5) * 0.4 * 24 * 5.67e-8 * std::pow(288.15, 4);
    const double rsNight = 1 / (0.0004 * 1e9);
    cases.push_back({"night long-wave loss", night.transpiration,
                     (s * -rl / lambda + m(0.4, ra)) / (s + 1 + rsNight / ra)});
    cases.push_back({"nothing left below a negative balance", carry.nightLeft, 0});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_NEAR(k.actual, k.expected, 1e-9 * std::max(1.0, std::fabs(k.expected))) << k.name;
  }
}

TEST(EvapotranspirationKernels, PenmanMonteithKeptResultsFollowEachArgument) {
  // The cells of a row share each layer's kept exp, log and pow results: every cell gives exactly
  // what a layer without kept results gives, whichever of the arguments changed from the cell before.
  PenmanMonteithStep step;
  step.intervalMinutes = 60;
  step.stefanBoltzmann = 5.67e-8;
  step.openWaterZ0 = 0.001;
  PenmanMonteithCell cell;
  cell.hasPressure = true;
  cell.pressure = 950;
  cell.hasVaporPressure = true;
  cell.vaporPressure = 9;
  cell.wind = 3;
  cell.absorbedShortwave = 400;
  cell.sunshine = 0.6;
  cell.evaporationResistance = 150;
  struct Case {
    const char* name;
    double extinction;
    double lai;
    double vcf;
    double z0;
    bool openWater;
    bool day;
  };
  // The order matters, since each row is tested against what the rows before left behind. For LAI
  // x VCF, 3 * 0.8 and 2.4 * 1 agree up to rounding while the absorption, which depends on LAI
  // alone, changes. After z0 = 2.5, which takes no logarithm, the next row must not pick up the
  // logarithm of 0.1.
  const Case cases[] = {
      {"first cell", 0.3, 2, 0.8, 0.05, false, true},
      {"the same arguments", 0.3, 2, 0.8, 0.05, false, true},
      {"another extinction at the same LAI", 0.4, 2, 0.8, 0.05, false, true},
      {"another LAI", 0.4, 3, 0.8, 0.05, false, true},
      {"LAI x VCF as before, another LAI", 0.4, 2.4, 1, 0.05, false, true},
      {"another z0", 0.4, 2.4, 1, 0.1, false, true},
      {"z0 above 2 takes no logarithm", 0.4, 2.4, 1, 2.5, false, true},
      {"z0 of two cells before", 0.4, 2.4, 1, 0.05, false, true},
      {"at night", 0.4, 2.4, 1, 0.05, false, false},
      {"open water", 0.4, 2.4, 1, 0.05, true, true},
      {"back to the first cell", 0.3, 2, 0.8, 0.05, false, true},
  };
  // Lives across the whole loop, unlike the fresh one inside it, which starts empty in every row.
  PenmanMonteithKept kept;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cell.extinction = k.extinction;
    PenmanMonteithLayer layer;
    layer.lai = k.lai;
    layer.vcf = k.vcf;
    layer.rsc = 70;
    layer.ri = 20;
    layer.z0 = k.z0;
    layer.top = layer.lowest = true;
    layer.openWater = k.openWater;
    const PenmanMonteithAir air = AirOfPart(cell, 12);
    // Each call writes its carry, so the two calls need separate ones; a shared carry would feed
    // the first result into the second.
    PenmanMonteithCarry keptCarry;
    PenmanMonteithCarry freshCarry;
    PenmanMonteithKept fresh;
    const PenmanMonteithPart withKept = PenmanMonteith(step, cell, air, layer, k.day, 1, keptCarry, kept);
    const PenmanMonteithPart computed = PenmanMonteith(step, cell, air, layer, k.day, 1, freshCarry, fresh);
    // Exact equality is intended: a kept result is the same double that a new computation gives,
    // so no tolerance is needed.
    EXPECT_EQ(withKept.transpiration, computed.transpiration);
    EXPECT_EQ(withKept.interception, computed.interception);
    EXPECT_EQ(withKept.soil, computed.soil);
    EXPECT_EQ(keptCarry.topResistance, freshCarry.topResistance);
    EXPECT_EQ(keptCarry.dayLeft, freshCarry.dayLeft);
    EXPECT_EQ(keptCarry.nightLeft, freshCarry.nightLeft);
  }
}

TEST(EvapotranspirationKernels, SnowTakesThePotentialsInOrder) {
  struct Case {
    const char* name;
    double snow, transpiration, evaporation;
    double evaporated, transpirationLeft, evaporationLeft, snowLeft;
  };
  // In the first row 3 mm of snow cover the 2 mm of transpiration and 1 mm of the evaporation, so
  // 3 of its 4 mm remain. In every row evaporated plus snowLeft equals the snow at the start.
  const Case cases[] = {
      {"3 mm of snow", 3, 2, 4, 3, 0, 3, 0},
      {"10 mm of snow", 10, 2, 4, 6, 0, 0, 4},
      {"snow less than the first potential", 1, 2, 4, 1, 1, 4, 0},
      {"no snow", 0, 2, 4, 0, 2, 4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double snow = k.snow, p1 = k.transpiration, pe = k.evaporation;
    // TakeFromSnow returns the smaller of snow and potential and lowers both by it. The second
    // call therefore sees the snow the first one left, and swapping the calls would change which
    // potential remains.
    double es = TakeFromSnow(snow, p1);
    es += TakeFromSnow(snow, pe);
    EXPECT_DOUBLE_EQ(es, k.evaporated);
    EXPECT_DOUBLE_EQ(p1, k.transpirationLeft);
    EXPECT_DOUBLE_EQ(pe, k.evaporationLeft);
    EXPECT_DOUBLE_EQ(snow, k.snowLeft);
  }
}

}  // namespace
