// The kernels of the radiation correction with tables of hand-computed cases: the night parts of a
// sub-interval, the beam radiation, the factor of one cell, the corrected temperature, and the
// shadows of a vertical wall traced over a plain.
#include "meteo/expokorrklasse_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/row_grid.h"

namespace ek = expokorr_kernels;

TEST(ExpokorrKernels, NightPartsOfASubInterval) {
  struct Case {
    const char* name;
    double t, h, sunrise, sunset;
    double startNight, endNight, nightFraction, dayFraction;
    bool night;
  };
  const Case cases[] = {
      {"a day of 24 h", 12, 24, 5, 19, 5, 5, 10.0 / 24, 14.0 / 24, false},
      {"an hour at noon", 12.5, 1, 5, 19, 0, 0, 0, 1, false},
      {"the hour of sunrise", 5.5, 1, 5.25, 19, 0.25, 0, 0.25, 0.75, false},
      {"the hour of sunset", 19.5, 1, 5, 19.25, 0, 0.75, 0.75, 0.25, false},
      {"an hour of the night", 2.5, 1, 5, 19, 0, 1, 1, 0, true},
      {"sunset before sunrise, an hour after sunset", 12.5, 1, 22, 10, 0, 1, 1, 0, true},
      {"sunset before sunrise, the hour that ends at sunset", 9.5, 1, 22, 10, 0, 0, 0, 1, false},
      {"sunset before sunrise over a whole day: the fraction above 1 loses 1", 12, 24, 20, 4, 20, 20,
       40.0 / 24 - 1, 1 - (40.0 / 24 - 1), false},
      {"sunrise and sunset reduced into the day", 5.5, 1, -18.75, 43, 0.25, 0, 0.25, 0.75, false},
      {"night above 0.95 counts as whole night", 19.5, 1, 5, 19.04, 0, 0.96, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ek::SubIntervalSun sun = ek::SubIntervalNight(c.t, c.h, c.sunrise, c.sunset);
    EXPECT_NEAR(sun.startNight, c.startNight, 1e-12);
    EXPECT_NEAR(sun.endNight, c.endNight, 1e-12);
    EXPECT_NEAR(sun.nightFraction, c.nightFraction, 1e-12);
    EXPECT_NEAR(sun.dayFraction, c.dayFraction, 1e-12);
    EXPECT_EQ(sun.night, c.night);
  }
  // The sun is taken in the middle of the daylight part: 12 h for a day lit from 5 to 19 h, and
  // 5.625 h in the hour from 5 to 6 h with sunrise at 5.25 h.
  EXPECT_NEAR(ek::DaylightMiddle(12, 24, ek::SubIntervalNight(12, 24, 5, 19)), 12, 1e-12);
  EXPECT_NEAR(ek::DaylightMiddle(5.5, 1, ek::SubIntervalNight(5.5, 1, 5.25, 19)), 5.625, 1e-12);
}

TEST(ExpokorrKernels, BeamRadiationAboveTheHorizon) {
  const double cosZ = std::cos(3.141592653 / 2 - 0.5);
  EXPECT_NEAR(ek::BeamRadiation(1, 1, 0.5, cosZ), 1029.9258291116994, 1e-9);
  EXPECT_NEAR(ek::BeamRadiation(2, 0.5, 0.5, cosZ), 1029.9258291116994, 1e-9);
  EXPECT_EQ(ek::BeamRadiation(1, 1, 0.017, std::cos(3.141592653 / 2 - 0.017)), 0);
  EXPECT_GT(ek::BeamRadiation(1, 1, 0.0171, std::cos(3.141592653 / 2 - 0.0171)), 0);
  EXPECT_EQ(ek::BeamRadiation(1, 1, -0.2, std::cos(3.141592653 / 2 + 0.2)), 0);
}

TEST(ExpokorrKernels, SurfaceFactorOfOneCell) {
  const double z = 0.6;  // zenith
  ek::SunDirection sun;
  sun.night = false;
  sun.azimuth = 3.0;  // a little east of south
  sun.cosZenith = std::cos(z);
  sun.sinZenith = std::sin(z);
  const double toRad = 3.141592653 / 180;
  const auto incidence = [&](double slopeDeg, double aspectDeg) {
    return std::cos(z) * std::cos(slopeDeg * toRad) +
           std::sin(z) * std::sin(slopeDeg * toRad) * std::cos(3.0 - aspectDeg * toRad);
  };
  ek::SunDirection low = sun;  // cos z = 0.1: the limit 5 cos z = 0.5 applies
  low.cosZenith = 0.1;
  low.sinZenith = std::sqrt(1 - 0.01);
  ek::SunDirection night = sun;
  night.night = true;

  struct Case {
    const char* name;
    const ek::SunDirection* sun;
    double slope, aspect, shadow;
    bool overcast;
    double expected;
  };
  const Case cases[] = {
      {"flat: cos z", &sun, 0, 0, 0, false, std::cos(z)},
      {"30 degrees facing south", &sun, 30, 180, 0, false, incidence(30, 180)},
      {"30 degrees facing east", &sun, 30, 90, 0, false, incidence(30, 90)},
      {"steep north face turned away from the sun: 0", &sun, 80, 0, 0, false, 0},
      {"night: 0", &night, 30, 180, 0, false, 0},
      {"in shadow: 0", &sun, 30, 180, 0.5, false, 0},
      {"shadow below one half still lit", &sun, 30, 180, 0.49, false, incidence(30, 180)},
      {"overcast: cos z", &sun, 30, 180, 0, true, std::cos(z)},
      {"overcast on a face turned away: still 0", &sun, 80, 0, 0, true, 0},
      {"low sun on a face towards it: at most 5 cos z", &low, 80, 180, 0, false, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ek::SurfaceFactor(*c.sun, c.slope, c.aspect, c.shadow, c.overcast), c.expected, 1e-14);
  }
}

TEST(ExpokorrKernels, CorrectedTemperatureAndFactor) {
  struct Case {
    const char* name;
    double ta, factor, k, w;
    bool horizontalPositive;
    double expected;
  };
  const Case cases[] = {
      {"factor 0.1, k 1, w 0.5", 10, 0.1, 1, 0.5, true, 10 - 0.8047},
      {"factor 1 leaves the temperature", 10, 1, 1, 0.5, true, 10},
      {"factor 0.5 lowers by k w ln 2", 10, 0.5, 2, 0.3, true, 10 + 0.6 * std::log(0.5)},
      {"factor 1.5 raises", -3, 1.5, 1, 1, true, -3 + std::log(1.5)},
      {"factor 0.2 is the cut", 10, 0.2, 1, 1, true, 10 - 1.6094},
      {"no sun at all: unchanged", 10, 0, 1, 0.5, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ek::CorrectedTemperature(c.ta, c.factor, c.k, c.w, c.horizontalPositive), c.expected, 1e-12);
  }
  EXPECT_DOUBLE_EQ(ek::CorrectionFactor(300, 400), 0.75);
  EXPECT_EQ(ek::CorrectionFactor(300, 0), 0);
  EXPECT_EQ(ek::CorrectionFactor(300, -1), 0);
  EXPECT_NEAR(ek::Radians(180), 3.141592653, 1e-15);
}

namespace {

// A plain of rows x cols cells at 0 m with a 600 m wall along one row or one column; one corner
// cell outside the zones.
struct WallPlain {
  static constexpr int kRows = 41;
  static constexpr int kCols = 41;
  TestGrid zones;
  TestGrid elevation;
  TestGrid shadow;
  WallPlain(bool wallAlongRow, int at)
      : zones(kRows, kCols, Fill([](int r, int c) { return r == 1 && c == 1 ? -9999.0 : 3.0; })),
        elevation(kRows, kCols,
                  Fill([&](int r, int c) { return (wallAlongRow ? r : c) == at ? 600.0 : 0.0; })),
        shadow(kRows, kCols, std::vector<double>(kRows * kCols, -1)) {}
  template <typename F>
  static std::vector<double> Fill(F f) {
    std::vector<double> v;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) v.push_back(f(r, c));
    return v;
  }
  ek::ShadowDomain Domain() {
    return ek::ShadowDomain{kRows, kCols, 100, -9999, zones.get(), elevation.get()};
  }
};

}  // namespace

TEST(ExpokorrKernels, WallCastsAShadowOfHeightOverTanElevation) {
  const double elevation = std::atan(0.6);  // 600 m cast 1000 m: 10 cells of 100 m
  const double length = 600 / std::tan(elevation) / 100;
  struct Case {
    const char* name;
    double azimuthDeg;
    bool wallAlongRow;
    int wallAt;
    int rowStep, colStep;  // from the wall into its shadow
  };
  const Case cases[] = {
      {"sun from the south-south-east, shadow to the north", 170, true, 30, -1, 0},
      {"sun from the north-north-east, shadow to the south", 20, true, 10, 1, 0},
      {"sun from the west-south-west, shadow to the east", 250, false, 10, 0, 1},
      {"sun from the north-west, shadow to the south-east", 300, false, 10, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WallPlain plain(c.wallAlongRow, c.wallAt);
    const double azimuth = c.azimuthDeg * 3.14159265358979 / 180;
    ek::TraceShadows(plain.Domain(), azimuth, elevation, plain.shadow.get());
    double** s = plain.shadow.get();
    // Along the main axis of the trace the shadow covers length |cos| (rows) or |sin| (columns).
    const double along = length * (c.rowStep != 0 ? std::fabs(std::cos(azimuth)) : std::fabs(std::sin(azimuth)));
    for (int k = 15; k <= 25; ++k) {
      int r = c.rowStep != 0 ? c.wallAt : k;
      int col = c.rowStep != 0 ? k : c.wallAt;
      EXPECT_EQ(s[r][col], 0) << "the wall itself is lit";
      int shaded = 0;
      for (;;) {
        r += c.rowStep;
        col += c.colStep;
        if (s[r][col] != 1) break;
        ++shaded;
      }
      EXPECT_EQ(s[r][col], 0) << "lit behind the shadow";
      EXPECT_LE(std::fabs(shaded - along), 1.0) << "line " << k << ": " << shaded << " cells, " << along;
      // The same along the line towards the sun: within one step of the line.
      const double step = length / along;
      EXPECT_LE(std::fabs(shaded * step - length), step);
    }
    // The sun side of the wall is lit, and the cell outside the zones is never marked.
    const int r = c.rowStep != 0 ? c.wallAt - c.rowStep : 20;
    const int col = c.rowStep != 0 ? 20 : c.wallAt - c.colStep;
    EXPECT_EQ(s[r][col], 0);
    EXPECT_EQ(s[1][1], -1);
  }
}

TEST(ExpokorrKernels, PlainWithoutReliefCastsNoShadow) {
  for (const double azimuthDeg : {45.0, 135.0, 225.0, 315.0, 180.0}) {
    SCOPED_TRACE(azimuthDeg);
    WallPlain plain(true, 0);  // no wall
    ek::TraceShadows(plain.Domain(), azimuthDeg * 3.14159265358979 / 180, 0.3, plain.shadow.get());
    int marked = 0;
    int unvisited = 0;
    for (int r = 1; r <= WallPlain::kRows; ++r) {
      for (int c = 1; c <= WallPlain::kCols; ++c) {
        marked += plain.shadow.get()[r][c] == 1;
        unvisited += plain.shadow.get()[r][c] == -1;
      }
    }
    EXPECT_EQ(marked, 0);
    // Only the start cells on the edges and the cell outside the zones may stay unvisited.
    EXPECT_LE(unvisited, WallPlain::kRows + WallPlain::kCols);
  }
}
