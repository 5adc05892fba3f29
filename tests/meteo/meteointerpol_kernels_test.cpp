// The interpolator's cell kernels without a basin: inverse distance in its three weighting modes with
// distance limits and anisotropy, the same from the step's valid stations, the nearest station with
// its tie rules, the lapse rate with and without an inversion, and the rotation of the anisotropic
// frame. Values computed by hand.
#include "meteo/meteointerpol_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using meteo_kernels::DistanceWeighting;
using meteo_kernels::Stations;

constexpr double kMissing = -10000;

// Three stations, 1-based: (0, 0) 10, (3, 4) 20, (6, 8) missing.
struct ThreeStations {
  std::vector<double> x{0, 0, 3, 6};
  std::vector<double> y{0, 0, 4, 8};
  std::vector<double> values{0, 10, 20, kMissing};
  std::vector<double> altitude{0, 500, 900, 0};
  Stations Get() const { return {3, x.data(), y.data(), values.data(), altitude.data()}; }
};

TEST(MeteoKernels, InverseDistanceWeighsByModeLimitAndAnisotropy) {
  struct Case {
    const char* name;
    int32_t mode;
    double weight;
    double maxDistance;
    double xScale;
    double x, y;
    double expected;
  };
  // From (3, 0) the stations lie 3 and 4 away (squared 9 and 16).
  const Case cases[] = {
      {"squared distance", 2000, 2, 1e20, 1, 3, 0, (10 * 16.0 + 20 * 9.0) / 25},
      {"distance", 1000, 1, 1e20, 1, 3, 0, (10 * 4.0 + 20 * 3.0) / 7},
      {"power 3", 3000, 3, 1e20, 1, 3, 0, (10 * 64.0 + 20 * 27.0) / 91},
      {"second station too far", 1000, 1, 3.5, 1, 3, 0, 10},
      {"squared limit for mode 2000", 2000, 2, 10, 1, 3, 0, 10},
      {"every station too far", 1000, 1, 2, 1, 3, 0, kMissing},
      {"coincident station weighs 1", 2000, 2, 1e20, 1, 0, 0, (10 * 25.0 + 20 * 1.0) / 26},
      // x distances halved: squared 2.25 and 16.
      {"anisotropy ratio 0.5", 2000, 2, 1e20, 0.5, 3, 0, (10 * 16.0 + 20 * 2.25) / 18.25},
  };
  const ThreeStations stations;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DistanceWeighting weighting{c.mode, c.weight, c.maxDistance, 9999, kMissing};
    std::vector<double> weights(4, -1);
    const double value =
        meteo_kernels::InverseDistance(stations.Get(), weighting, c.xScale, weights.data(), c.x, c.y);
    EXPECT_NEAR(value, c.expected, 1e-12);
    EXPECT_EQ(weights[3], 0) << "a missing value weighs nothing";
  }
}

TEST(MeteoKernels, WeightsOfAllStationsPresentGiveTheValueOfEveryMissingPattern) {
  // Four stations around (1, 1); the patterns leave out none, some, and all of them.
  const std::vector<double> x{0, 0, 3, 0.5, 7};
  const std::vector<double> y{0, 0, 4, 1.5, -2};
  const std::vector<std::vector<double>> patterns{
      {0, 10, 20, 11.5, -3}, {0, kMissing, 20, 11.5, -3}, {0, 10, kMissing, kMissing, -3},
      {0, 7, 7, kMissing, 7}, {0, kMissing, kMissing, kMissing, kMissing}};
  for (const double xScale : {1.0, 0.6}) {
    for (const DistanceWeighting weighting :
         {DistanceWeighting{2000, 2, 1e20, 9999, kMissing}, DistanceWeighting{1000, 1, 5, 9999, kMissing},
          DistanceWeighting{1500, 1.5, 1e20, 9999, kMissing}}) {
      const std::vector<double> present(5, 0.0);
      std::vector<double> kept(5, 0.0);
      meteo_kernels::InverseDistance({4, x.data(), y.data(), present.data(), nullptr}, weighting, xScale,
                                     kept.data(), 1, 1);
      for (const std::vector<double>& values : patterns) {
        std::vector<double> weights(5, 0.0);
        const double fresh = meteo_kernels::InverseDistance({4, x.data(), y.data(), values.data(), nullptr},
                                                            weighting, xScale, weights.data(), 1, 1);
        EXPECT_EQ(meteo_kernels::InverseDistanceOfWeights(4, values.data(), kept.data(), 9999, kMissing), fresh)
            << "mode " << weighting.mode << " scale " << xScale << " first value " << values[1];
      }
    }
  }
  EXPECT_EQ(meteo_kernels::InverseDistanceOfWeights(0, nullptr, nullptr, 9999, kMissing), kMissing);
}

TEST(MeteoKernels, InverseDistanceOfEqualStationValuesIsThatValueExactly) {
  struct Case {
    const char* name;
    int32_t mode;
    double maxDistance;
    double x, y;
    double first, second, third;  // the values of the three stations
    double expected;
  };
  // At these places the weighted sum over the weight sum of two equal values is a bit off them
  // (-9.999999999999998, 0.10000000000000002, 7.299999999999999).
  const Case cases[] = {
      {"-10 twice, squared distance", 2000, 1e20, 1, 0.5, -10, -10, kMissing, -10},
      {"-10 twice, elsewhere", 2000, 1e20, 2, 1, -10, -10, kMissing, -10},
      {"-10 twice, distance", 1000, 1e20, 0.5, 1.5, -10, -10, kMissing, -10},
      {"0.1 twice", 2000, 1e20, 3, 2.7, 0.1, 0.1, kMissing, 0.1},
      {"7.3 twice", 2000, 1e20, 3, 2.7, 7.3, 7.3, kMissing, 7.3},
      {"7.3 three times", 2000, 1e20, 1, 0.5, 7.3, 7.3, 7.3, 7.3},
      // A station beyond the limit weighs 0 and takes no part, whatever its value.
      {"another value too far", 1000, 9, 1, 0.5, -10, -10, 50, -10},
      // Different values keep the weighted mean: weights 1/1.25 and 1/16.25 (the third is missing).
      {"different values", 2000, 1e20, 1, 0.5, -10, 20, kMissing, (-10 / 1.25 + 20 / 16.25) / (1 / 1.25 + 1 / 16.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeStations stations;
    stations.values = {0, c.first, c.second, c.third};
    const DistanceWeighting weighting{c.mode, 2, c.maxDistance, 9999, kMissing};
    std::vector<double> weights(4, -1);
    const double value = meteo_kernels::InverseDistance(stations.Get(), weighting, 1, weights.data(), c.x, c.y);
    if (std::string(c.name) == "different values") {
      EXPECT_NEAR(value, c.expected, 1e-12);
    } else {
      EXPECT_EQ(value, c.expected);
    }
  }
}

TEST(MeteoKernels, InverseDistanceWithoutStationsGivesTheMissingMarker) {
  const DistanceWeighting weighting{2000, 2, 1e20, 9999, kMissing};
  const Stations none;
  EXPECT_EQ(meteo_kernels::InverseDistance(none, weighting, 1, nullptr, 0, 0), kMissing);
}

TEST(MeteoKernels, ValidStationsOfTheStepGiveTheBitsOfTheSumOverAllStations) {
  // Ten stations and eight cells: one on a station, one among them, some with stations beyond the
  // limit and one with every station beyond it. For each value pattern (gaps first, last, in the
  // middle, everywhere; one value, equal values with and without a station out of reach, zeros of
  // both signs, the lowest valid value, sums that depend on their order), weighting and scale, every
  // cell's value from the step's valid stations holds the bits of the sum over all stations.
  constexpr int32_t kStations = 10;
  const std::vector<double> x{0, 0, 3, 0.5, 7, -2, 12, 4.5, -6, 1, 9};
  const std::vector<double> y{0, 0, 4, 1.5, -2, 5, 3, -7, -1, 9, 9};
  const double cells[8][2] = {{0, 0}, {1, 1}, {3.3, 0.7}, {-5, 4}, {10, -6}, {20, 20}, {60, 60}, {4.5, -7}};
  const double m = kMissing;
  struct Pattern {
    const char* name;
    std::vector<double> values;  // 1..10
  };
  const Pattern patterns[] = {
      {"every value", {0, 10, 20, 11.5, -3, 0.1, 7.3, -10, 4, 2.5, 30}},
      {"gap first and last", {0, m, 20, 11.5, -3, 0.1, 7.3, -10, 4, 2.5, m}},
      {"gaps in the middle", {0, 10, m, m, -3, m, 7.3, -10, m, 2.5, 30}},
      {"one value", {0, m, m, m, m, m, m, 7.3, m, m, m}},
      {"no value", {0, m, m, m, m, m, m, m, m, m, m}},
      {"equal values", {0, -10, -10, -10, m, -10, -10, -10, -10, -10, -10}},
      {"equal near, another far", {0, 0.1, 0.1, 0.1, 0.1, 0.1, 55, 0.1, 0.1, 0.1, 0.1}},
      {"zeros of both signs", {0, -0.0, 0.0, -0.0, 0.0, m, -0.0, 0.0, 0.0, -0.0, 0.0}},
      {"the lowest valid value", {0, -9999, 3, m, -9999, 1, 2, m, 5, -9999, 8}},
      {"sums that depend on their order", {0, 1e16, 1, -1e16, 3, 1e-3, -2, 7e15, 1, 1, -7e15}},
  };
  for (const double xScale : {1.0, 0.6}) {
    for (const DistanceWeighting weighting :
         {DistanceWeighting{2000, 2, 1e20, 9999, kMissing}, DistanceWeighting{2000, 2, 120, 9999, kMissing},
          DistanceWeighting{1000, 1, 9, 9999, kMissing}, DistanceWeighting{1500, 1.5, 1e20, 9999, kMissing}}) {
      for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(std::string(pattern.name) + ", mode " + std::to_string(weighting.mode) + ", limit " +
                     std::to_string(weighting.maxDistance) + ", scale " + std::to_string(xScale));
        std::vector<int32_t> index(kStations, -1);
        std::vector<double> validValues(kStations, 0);
        const meteo_kernels::ValidStations valid = meteo_kernels::FindValidStations(
            kStations, pattern.values.data(), 9999, index.data(), validValues.data());
        for (const auto& cell : cells) {
          // The kept weights, as for every station with a value.
          const std::vector<double> present(kStations + 1, 0.0);
          std::vector<double> weights(kStations + 1, 0.0);
          meteo_kernels::InverseDistance({kStations, x.data(), y.data(), present.data(), nullptr}, weighting, xScale,
                                         weights.data(), cell[0], cell[1]);
          const double all = meteo_kernels::InverseDistanceOfWeights(kStations, pattern.values.data(), weights.data(),
                                                                     9999, kMissing);
          const double fromValid = meteo_kernels::InverseDistanceOfValidStations(
              valid, kStations, pattern.values.data(), weights.data(), 9999, kMissing);
          EXPECT_EQ(std::memcmp(&fromValid, &all, sizeof(double)), 0)
              << "cell (" << cell[0] << ", " << cell[1] << "): " << fromValid << " for " << all;
        }
      }
    }
  }
}

TEST(MeteoKernels, FindValidStationsNotesTheStationsWithAValueInOrder) {
  struct Case {
    const char* name;
    std::vector<double> values;  // 1..4
    std::vector<int32_t> index;
    bool equal;
  };
  const Case cases[] = {
      {"every station", {0, 3, 1, 2, 5}, {1, 2, 3, 4}, false},
      {"gaps", {0, kMissing, 1, kMissing, -9999}, {2, 4}, false},
      {"none", {0, kMissing, kMissing, kMissing, kMissing}, {}, true},
      {"equal values around a gap", {0, 4, kMissing, 4, 4}, {1, 3, 4}, true},
      {"zeros of both signs are equal", {0, -0.0, 0.0, kMissing, 0.0}, {1, 2, 4}, true},
      {"a value that is no number", {0, 4, std::nan(""), 4, kMissing}, {1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> index(4, -1);
    std::vector<double> values(4, -1);
    const meteo_kernels::ValidStations valid =
        meteo_kernels::FindValidStations(4, c.values.data(), 9999, index.data(), values.data());
    ASSERT_EQ(valid.count, static_cast<int32_t>(c.index.size()));
    for (size_t j = 0; j < c.index.size(); ++j) {
      EXPECT_EQ(valid.index[j], c.index[j]);
      EXPECT_EQ(std::memcmp(&valid.values[j], &c.values[static_cast<size_t>(c.index[j])], sizeof(double)), 0);
    }
    EXPECT_EQ(valid.equal, c.equal);
  }
}

TEST(MeteoKernels, NearestStationTakesTheLastOrFirstOfEquallyNearOnes) {
  struct Case {
    const char* name;
    double x, y;
    double thiessen;  // ThiessenValue: the last of equally near stations
    int32_t nearest;  // NearestStation: the first
  };
  const Case cases[] = {
      {"nearer to the first", 3, 0, 10, 1},
      {"nearer to the second", 3, 3, 20, 2},
      {"halfway", 1.5, 2, 20, 1},
      {"missing station nearest", 6, 8, 20, 2},
  };
  const ThreeStations stations;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> distances(4, -1);
    EXPECT_EQ(meteo_kernels::ThiessenValue(stations.Get(), 9999, kMissing, distances.data(), c.x, c.y),
              c.thiessen);
    EXPECT_EQ(meteo_kernels::NearestStation(stations.Get(), 9999, c.x, c.y), c.nearest);
    EXPECT_EQ(distances[3], -1) << "a missing station gets no distance";
  }
  ThreeStations empty;
  empty.values = {0, kMissing, kMissing, kMissing};
  std::vector<double> distances(4, -1);
  EXPECT_EQ(meteo_kernels::ThiessenValue(empty.Get(), 9999, kMissing, distances.data(), 0, 0), kMissing);
  EXPECT_EQ(meteo_kernels::NearestStation(empty.Get(), 9999, 0, 0), 0);
}

TEST(MeteoKernels, LapsedValueBendsAtTheInversion) {
  struct Case {
    const char* name;
    double stationAltitude, z, inversion;
    double expected;
  };
  // Station value 10, lapse -0.0065 per metre below the inversion, -0.01 above it.
  const Case cases[] = {
      {"no inversion", 500, 1000, -9999, 10 - 500 * 0.0065},
      {"both below", 500, 700, 800, 10 - 200 * 0.0065},
      {"cell above", 500, 1000, 800, 10 - 300 * 0.0065 - 200 * 0.01},
      {"both above", 900, 1000, 800, 10 - 100 * 0.01},
      {"station above", 900, 700, 800, 10 + 100 * 0.01 + 100 * 0.0065},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(meteo_kernels::LapsedValue(10, c.stationAltitude, c.z, -0.0065, c.inversion, -0.01),
                c.expected, 1e-12);
  }
}

TEST(MeteoKernels, RotatePointTurnsAboutTheOriginBySlope) {
  struct Case {
    double x, y, slope;
    double xr, yr;
  };
  const double quarter = 1.570796326795;
  const Case cases[] = {
      {101, 200, quarter, 100, 199},  // east of the origin turns to south
      {100, 202, quarter, 102, 200},  // north (dx 0) turns to east
      {100, 198, 0, 100, 198},        // south stays
      {103, 204, 0, 103, 204},        // slope 0 leaves every point
  };
  for (const Case& c : cases) {
    double xr = 0, yr = 0;
    meteo_kernels::RotatePoint(c.x, c.y, 100, 200, c.slope, xr, yr);
    EXPECT_NEAR(xr, c.xr, 1e-9) << c.x << " " << c.y;
    EXPECT_NEAR(yr, c.yr, 1e-9) << c.x << " " << c.y;
  }
}

}  // namespace
