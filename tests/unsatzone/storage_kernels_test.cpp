// The rules of the unsaturated zone's storage content section: a stored value against the current
// one within a relative 1e-5, and the stored flow-time zones mapped onto the current ones when the
// time step has changed (halved, doubled and tripled steps, zones beyond the current ones), which
// keeps the water of every stored zone.
#include "unsatzone/storage_kernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace storage_kernels;

TEST(StorageKernels, StoredValueAgreesWithinARelativeOneInHundredThousand) {
  struct Case {
    double stored;
    double current;
    bool agrees;
  };
  const Case cases[] = {
      {240, 240, true},
      {240, 240 * (1 + 5e-6), true},
      {240, 240 * (1 - 5e-6), true},
      {240, 240 * (1 + 2e-5), false},
      {240, 240 * (1 - 2e-5), false},
      {0, 0, true},
      {0, 0.5, false},
      {0.5, 0, false},
      {-2, -2.00001, true},
      {-2, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredValueAgrees(c.stored, c.current), c.agrees) << c.stored << " against " << c.current;
  }
}

// Zones 1..size with the given n and sx (RelCellSum = n, zonenwert = the zone, rel = 1 / size).
std::vector<flow_time_zone_entry> Zones(const std::vector<double>& n, const std::vector<double>& sx) {
  std::vector<flow_time_zone_entry> zones(n.size() + 1, flow_time_zone_entry{0, 0, 0, 0, 0});
  for (size_t h = 1; h <= n.size(); ++h) {
    zones[h] = {n[h - 1], sx[h - 1], static_cast<double>(h), 1.0 / static_cast<double>(n.size()), n[h - 1]};
  }
  return zones;
}
double SumSx(const std::vector<flow_time_zone_entry>& zones) {
  double sum = 0;
  for (size_t h = 1; h < zones.size(); ++h) sum += zones[h].sx;
  return sum;
}

TEST(StorageKernels, ADoubledStepSpreadsEachStoredZoneOverTwoZonesByTheirCells) {
  // Stored at 120 min: 2 zones; now at 60 min: 4 zones whose interflow cells are 1, 3, 2, 2.
  const auto storedQD = Zones({9, 9}, {10, 20});
  const auto storedQI = Zones({9, 9}, {1, 2});
  auto qd = Zones({7, 7, 7, 7}, {5, 5, 5, 5});
  auto qi = Zones({1, 3, 2, 2}, {5, 5, 5, 5});
  ConvertStoredZones(storedQD.data(), storedQI.data(), 2, 2.0, qd.data(), qi.data(), 4);
  const double expectedQD[] = {2.5, 7.5, 10, 10};
  const double expectedQI[] = {0.25, 0.75, 1, 1};
  for (int h = 1; h <= 4; ++h) {
    EXPECT_DOUBLE_EQ(qd[h].sx, expectedQD[h - 1]) << h;
    EXPECT_DOUBLE_EQ(qi[h].sx, expectedQI[h - 1]) << h;
    EXPECT_EQ(qd[h].n, qi[h].n) << h;  // the direct runoff zones take the interflow cells
    EXPECT_EQ(qd[h].zonenwert, h);     // the current zones keep their place
  }
}

TEST(StorageKernels, AHalvedStepAddsTwoStoredZonesIntoOne) {
  // Stored at 30 min: 4 zones; now at 60 min: 2 zones.
  const auto storedQD = Zones({4, 3, 2, 1}, {1, 2, 3, 4});
  const auto storedQI = Zones({4, 3, 2, 1}, {0.1, 0.2, 0.3, 0.4});
  auto qd = Zones({8, 8}, {9, 9});
  auto qi = Zones({8, 8}, {9, 9});
  ConvertStoredZones(storedQD.data(), storedQI.data(), 4, 0.5, qd.data(), qi.data(), 2);
  EXPECT_DOUBLE_EQ(qd[1].sx, 3);
  EXPECT_DOUBLE_EQ(qd[2].sx, 7);
  EXPECT_DOUBLE_EQ(qi[1].sx, 0.1 + 0.2);
  EXPECT_DOUBLE_EQ(qi[2].sx, 0.3 + 0.4);
  // n and RelCellSum come from the first stored zone of each current zone.
  EXPECT_EQ(qd[1].n, 4);
  EXPECT_EQ(qd[2].n, 2);
  EXPECT_EQ(qd[2].RelCellSum, 2);
}

TEST(StorageKernels, EveryStoredZoneKeepsItsWater) {
  struct Case {
    const char* name;
    double ratio;
    std::vector<double> stored;  // sx of the stored zones
    int32_t current;             // current zones
  };
  const Case cases[] = {
      // A shorter stored step with as many or more current zones: the zones fill in time order.
      {"halved, more current zones", 0.5, {1, 2, 3}, 4},
      // Stored zones that arrive after the last current zone arrive with it.
      {"halved, stored beyond the current", 0.5, {1, 2, 3, 4, 5}, 2},
      {"tripled, last stored zone cut", 3.0, {5, 7}, 4},
      {"doubled, last stored zone beyond", 2.0, {1, 2, 3}, 4},
      {"one and a half", 1.5, {1, 2, 3}, 3},
      {"one current zone", 4.0, {1, 2, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> cells(c.stored.size(), 2.0);
    const auto storedQD = Zones(cells, c.stored);
    const auto storedQI = Zones(cells, c.stored);
    const std::vector<double> currentCells(static_cast<size_t>(c.current), 3.0);
    auto qd = Zones(currentCells, std::vector<double>(static_cast<size_t>(c.current), 100.0));
    auto qi = qd;
    ConvertStoredZones(storedQD.data(), storedQI.data(), static_cast<int32_t>(c.stored.size()), c.ratio,
                       qd.data(), qi.data(), c.current);
    EXPECT_NEAR(SumSx(qd), SumSx(storedQD), 1e-12);
    EXPECT_NEAR(SumSx(qi), SumSx(storedQI), 1e-12);
  }
}

TEST(StorageKernels, NoCurrentZoneTakesNothing) {
  const auto stored = Zones({1}, {5});
  std::vector<flow_time_zone_entry> none(1, flow_time_zone_entry{0, 0, 0, 0, 0});
  ConvertStoredZones(stored.data(), stored.data(), 1, 2.0, none.data(), none.data(), 0);
  EXPECT_EQ(none[0].sx, 0);
}

}  // namespace
