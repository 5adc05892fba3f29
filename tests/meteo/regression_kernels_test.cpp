// The elevation regression kernels: the fit of the profile and the trend plane against hand values
// and against the numpy fits of tests/fixtures/elevation_regression/reference.py, the completion of
// sparse groups, and the value of a record at a cell.
#include "meteo/regression_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using meteo_kernels::ElevationFitParameters;
using meteo_kernels::FitElevationRegression;
using meteo_kernels::ProfileValue;
using meteo_kernels::RegressionRecord;
using meteo_kernels::RegressionValue;

// Stations as 1-based arrays.
struct StationSet {
  StationSet(std::vector<double> z, std::vector<double> v, std::vector<double> x = {},
             std::vector<double> y = {}) {
    const size_t n = z.size();
    if (x.empty()) x.assign(n, 0);
    if (y.empty()) y.assign(n, 0);
    altitude = {0};
    values = {0};
    xs = {0};
    ys = {0};
    altitude.insert(altitude.end(), z.begin(), z.end());
    values.insert(values.end(), v.begin(), v.end());
    xs.insert(xs.end(), x.begin(), x.end());
    ys.insert(ys.end(), y.begin(), y.end());
  }
  meteo_kernels::Stations Get() const {
    meteo_kernels::Stations s;
    s.count = static_cast<int32_t>(altitude.size()) - 1;
    s.x = xs.data();
    s.y = ys.data();
    s.values = values.data();
    s.altitude = altitude.data();
    return s;
  }
  std::vector<double> altitude, values, xs, ys;
};

ElevationFitParameters Parameters(double h1, double h2, double tolerance, int32_t overlap, double cluster,
                                  double upperLapse = -9999) {
  ElevationFitParameters p;
  p.lowerInversion = h1;
  p.upperInversion = h2;
  p.tolerance = tolerance;
  p.overlap = overlap;
  p.clusterRange = cluster;
  p.upperLapseRate = upperLapse;
  p.nodataThreshold = 9999;
  return p;
}

TEST(ElevationRegressionFit, ThreeStationsGiveTheTwoSegmentProfile) {
  const StationSet s({300, 500, 800}, {10, 9, 7});
  const RegressionRecord r = FitElevationRegression(Parameters(400, 1500, 100, 0, 0), s.Get());
  // The 500 m station joins the lower group: 11.5 - 0.005 z; the upper line through (500, 9) and
  // (800, 7) is 12.333 - 0.006667 z; they meet at 500 m.
  EXPECT_NEAR(r.lowerInversion, 0, 1e-12);
  EXPECT_NEAR(r.upperInversion, 500, 1e-9);
  EXPECT_NEAR(r.intercept[1], 11.5, 1e-12);
  EXPECT_EQ(r.gradient[1], 0);
  EXPECT_NEAR(r.intercept[2], 11.5, 1e-12);
  EXPECT_NEAR(r.gradient[2], -0.005, 1e-15);
  EXPECT_NEAR(r.intercept[3], 12 + 1.0 / 3, 1e-12);
  EXPECT_NEAR(r.gradient[3], -2.0 / 300, 1e-15);
  EXPECT_LT(r.a0, -9999) << "three stations give no trend";
  const struct {
    double z, expected;
  } cells[] = {{-20, 11.5}, {0, 11.5}, {250, 10.25}, {500, 9}, {650, 8}, {1100, 5}};
  for (const auto& c : cells) {
    EXPECT_NEAR(RegressionValue(r, 9999, -9999, 1500, 2500, c.z), c.expected, 1e-9) << c.z;
  }
}

TEST(ElevationRegressionFit, LinesAndTrendPlaneEqualTheNumpyFits) {
  const StationSet s({250, 320, 380, 450, 700, 900, 1300, 1800}, {12.1, 11.7, 11.5, 11.9, 10.2, 9.1, 6.8, 3.9},
                     {1300, 2600, 4100, 3900, 1800, 5200, 400, 2900}, {2400, 4300, 2900, 4900, 3600, 2100, 5100, 3400});
  const RegressionRecord r = FitElevationRegression(Parameters(400, 1500, 100, 0, 0), s.Get());
  auto near = [](double got, double expected) {
    EXPECT_NEAR(got, expected, 1e-9 * std::max(1.0, std::fabs(expected)));
  };
  near(r.intercept[2], 13.237795275590555);
  near(r.gradient[2], -0.0046456692913385911);
  near(r.intercept[3], 14.417553191489365);
  near(r.gradient[3], -0.0058617021276595781);
  near(r.upperInversion, 970.16945649927982);
  near(r.a0, 12.610984609860862);
  EXPECT_NEAR(r.ax, 8.403393895059833e-05, 1e-13);
  EXPECT_NEAR(r.ay, 0.0001461790353439946, 1e-13);
  // At a station the plane and the profile give the station's value up to the plane's residual.
  const double atStation = RegressionValue(r, 9999, -9999, 2900, 3400, 1800);
  EXPECT_NEAR(atStation, r.a0 + r.ax * 2900 + r.ay * 3400 + r.gradient[3] * 1800 - r.intercept[1] + r.intercept[3],
              1e-12);
  // Cells without coordinates take the profile alone.
  EXPECT_NEAR(RegressionValue(r, 9999, -9999, -9999, 3400, 1800), ProfileValue(r, 1800), 1e-12);
}

TEST(ElevationRegressionFit, StationsOnOneLineGiveNoTrendAndAFiniteField) {
  // Five stations on the line y = 2 x: the normal equations of the plane are singular.
  const StationSet s({300, 450, 600, 900, 1200}, {9, 8.5, 7.2, 6.1, 4}, {100, 200, 300, 400, 500},
                     {200, 400, 600, 800, 1000});
  const RegressionRecord r = FitElevationRegression(Parameters(400, 1500, 100, 0, 0), s.Get());
  EXPECT_LT(r.a0, -9999);
  for (double z : {-50.0, 0.0, 350.0, 700.0, 2500.0}) {
    const double v = RegressionValue(r, 9999, -9999, 250, 700, z);
    EXPECT_TRUE(std::isfinite(v)) << z;
    EXPECT_GT(v, -9999) << z;
  }
}

TEST(ElevationRegressionFit, SparseAndClusteredStationsAreCompleted) {
  struct Case {
    const char* what;
    StationSet stations;
    ElevationFitParameters parameters;
    std::vector<std::pair<double, double>> profile;  // elevation, value
  };
  const double missing = -9999;
  const Case cases[] = {
      {"one station: its value everywhere", StationSet({700}, {4.5}), Parameters(400, 1500, 100, 0, 0),
       {{0, 4.5}, {650, 4.5}, {3000, 4.5}}},
      {"all within the cluster range: the mean", StationSet({500, 520, 560, 590}, {8, 7, 6, 3}),
       Parameters(400, 1500, 100, 0, 200), {{0, 6}, {540, 6}, {2500, 6}}},
      {"missing values do not count", StationSet({500, 800, 900}, {8, missing, missing}),
       Parameters(400, 1500, 100, 0, 0), {{100, 8}, {1000, 8}}},
      {"lapse rate above the upper bound",
       StationSet({200, 300, 1800, 2200}, {12, 11.5, 6, 3}), Parameters(400, 2000, 0, 0, 0, -0.0065),
       // Lines 13 - 0.005 z and 19.5 - 0.0075 z meet at 2600 m, outside the bounds: segment 2 runs from
       // (400, 11) to (2000, 4.5), and above 2000 m the value falls by 6.5 per 1000 m.
       {{100, 12.5}, {400, 11}, {1200, 7.75}, {2000, 4.5}, {3000, -2}}},
      {"one lower point and an upper line", StationSet({300, 600, 800, 1200}, {10, missing, 8, 6}),
       Parameters(400, 1500, 1000, 0, 0),
       // The station above 400 m nearest to it has no value: the lower group stays one point. Upper
       // line 12 - 0.005 z, 10 at 400 m; the lower line from (300, 10) to (400, 10) is flat.
       {{0, 10}, {350, 10}, {1000, 7}}},
  };
  for (const Case& c : cases) {
    const RegressionRecord r = FitElevationRegression(c.parameters, c.stations.Get());
    for (const auto& [z, expected] : c.profile) {
      EXPECT_NEAR(RegressionValue(r, 9999, -9999, 0, 0, z), expected, 1e-9) << c.what << " at " << z;
    }
  }
}

TEST(ElevationRegressionFit, NoStationValueGivesTheMissingMarkerEverywhere) {
  const StationSet s({300, 500}, {-9999, -12000});
  const RegressionRecord r = FitElevationRegression(Parameters(400, 1500, 100, 0, 0), s.Get());
  EXPECT_EQ(r.intercept[1], -10000);
  EXPECT_EQ(RegressionValue(r, 9999, -9999, 0, 0, 100), -10000);
}

TEST(RegressionRecordValue, FileRowsWithAndWithoutTrend) {
  RegressionRecord r;
  r.intercept[1] = 5;
  r.gradient[1] = -0.001;
  r.lowerInversion = 300;
  r.intercept[2] = 6;
  r.gradient[2] = -0.004;
  r.upperInversion = 900;
  r.intercept[3] = 3;
  r.gradient[3] = -0.002;
  r.a0 = -9999;  // no trend
  EXPECT_NEAR(RegressionValue(r, 9999, -9999, 10, 20, 100), 5 - 0.1, 1e-12);
  EXPECT_NEAR(RegressionValue(r, 9999, -9999, 10, 20, 300), 6 - 1.2, 1e-12) << "a bound belongs to segment 2";
  EXPECT_NEAR(RegressionValue(r, 9999, -9999, 10, 20, 1000), 3 - 2, 1e-12);
  r.a0 = 0;  // a trend of 0 replaces intercept 1 by 0
  EXPECT_NEAR(RegressionValue(r, 9999, -9999, 10, 20, 100), -0.1, 1e-12);
  EXPECT_NEAR(RegressionValue(r, 9999, -9999, 10, 20, 1000), -2 - 5 + 3, 1e-12);
  r.a0 = 1;
  r.ax = 0.01;
  r.ay = 0.1;
  EXPECT_NEAR(RegressionValue(r, 9999, -9999, 10, 20, 500), -2 + 3.1 - 5 + 6, 1e-12);
  r.intercept[1] = -10000;
  EXPECT_EQ(RegressionValue(r, 9999, -9999, 10, 20, 500), -10000);
}

TEST(RegressionRecordValue, Determinant3OfColumns) {
  const double a[3] = {2, 0, 1}, b[3] = {1, 3, 0}, c[3] = {0, 1, 4};
  EXPECT_DOUBLE_EQ(meteo_kernels::Determinant3(a, b, c), 25);
}

}  // namespace
