// The dumps of soil columns: one table of columns and what their tests find (the baseflow at and
// beyond its bounds, water contents below 0 and above saturation with absent snow layers that never
// fail, a snow layer above an absent one, temperatures out of bounds, beyond every neighbour by more
// or less than the tolerance, the top layer against nf x Tu), the repair of each, the file name,
// the sizes and fields of the binary file, the readable companion line by line, and the repair
// message at and beyond the file limit.
#include "unsatzone/soil_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace soil_dump_test {

namespace {

using namespace soil_dump;

// A column of n soil and N snow layers with hand-set values: theta 0.3 of saturation 0.4, 5 degrees
// everywhere, absent snow layers (-9999) above the soil.
struct Column {
  Column(int32_t layers, int32_t snowLayers, int32_t landuseLayers, bool heatOn, bool snowOn)
      : n(layers), N(snowLayers) {
    const size_t size = static_cast<size_t>(n + N + 2);
    for (std::vector<double>& a : water) a.assign(size, 0);
    for (std::vector<double>& a : heat) a.assign(size, 0);
    for (std::vector<double>& a : snow) a.assign(static_cast<size_t>(N) + 1, 0);
    transpiration.assign(static_cast<size_t>(landuseLayers) + 1, 0);
    landuse.assign(static_cast<size_t>(landuseLayers) + 1, 0);
    for (int32_t j = -N; j <= n; ++j) {
      const bool present = j >= 1;
      At(water[kThetaSat], j) = 0.4;
      At(water[kTheta], j) = present ? 0.3 : -9999;
      At(heat[kTemperature], j) = present ? 5 : -9999;
    }
    c.n = n;
    c.N = N;
    c.L = landuseLayers;
    c.heat = heatOn;
    c.snow = snowOn;
    c.top = 1;
    c.baseflow = &baseflow;
    c.transpiration = transpiration.data();
    c.landuse = landuse.data();
    for (int32_t a = 0; a < kWaterArrays; ++a) c.water[a] = water[a].data() + N;
    for (int32_t a = 0; a < kHeatArrays; ++a) c.heatArrays[a] = heat[a].data() + N;
    for (size_t a = 0; a < 4; ++a) c.snowLevels[a] = snow[a].data();
    c.nFactor = 1;
    c.Ta = c.Tu = 5;
    s.Size(n, N, landuseLayers);
  }
  static double& At(std::vector<double>& a, int32_t j, int32_t N) { return a[static_cast<size_t>(j + N)]; }
  double& At(std::vector<double>& a, int32_t j) { return At(a, j, N); }
  double& Theta(int32_t j) { return At(water[kTheta], j); }
  double& T(int32_t j) { return At(heat[kTemperature], j); }
  void Snapshot() { TakeSnapshot(c, s); }

  int32_t n, N;
  std::vector<double> water[kWaterArrays];
  std::vector<double> heat[kHeatArrays];
  std::vector<double> snow[4];
  std::vector<double> transpiration, landuse;
  double baseflow = 0;
  DumpColumn c;
  ColumnSnapshot s;
};

struct TestCase {
  const char* name;
  int32_t snowLayers;
  std::function<void(Column&)> change;  // after the snapshot
  DumpTests expected;
};

TEST(SoilDump, TestsFindEachFaultAndOnlyTheFaults) {
  const auto tests = [](bool heat, int32_t hi, bool theta, int32_t ti, bool dgw, bool snow, int32_t si) {
    DumpTests t;
    t.heat = heat;
    t.heatIndex = hi;
    t.theta = theta;
    t.thetaIndex = ti;
    t.dgw = dgw;
    t.thetasnow = snow;
    t.snowIndex = si;
    return t;
  };
  const DumpTests none;
  const std::vector<TestCase> cases = {
      {"an unchanged column passes", 0, [](Column&) {}, none},
      {"baseflow 10 passes", 0, [](Column& k) { k.baseflow = 10; }, none},
      {"baseflow -10 passes", 0, [](Column& k) { k.baseflow = -10; }, none},
      {"baseflow above 10 fails", 0, [](Column& k) { k.baseflow = 10.001; },
       tests(false, 0, false, 0, true, false, 0)},
      {"baseflow below -10 fails", 0, [](Column& k) { k.baseflow = -12; },
       tests(false, 0, false, 0, true, false, 0)},
      {"theta below 0 fails with its layer", 0, [](Column& k) { k.Theta(3) = -1e-6; },
       tests(false, 0, true, 3, false, false, 0)},
      {"theta at saturation + 0.001 passes", 0, [](Column& k) { k.Theta(2) = 0.4 + 0.001; }, none},
      {"theta beyond saturation + 0.001 fails", 0, [](Column& k) { k.Theta(2) = 0.4011; },
       tests(false, 0, true, 2, false, false, 0)},
      {"the first failing layer is recorded", 0,
       [](Column& k) {
         k.Theta(4) = -0.1;
         k.Theta(2) = 0.5;
       },
       tests(false, 0, true, 2, false, false, 0)},
      {"absent snow layers at -9999 never fail", 3, [](Column&) {}, none},
      {"a present snow layer above an absent one fails thetasnow", 3,
       [](Column& k) {
         k.Theta(-2) = 0.2;
         k.T(-2) = -1;
         k.c.top = -2;
       },
       tests(false, 0, false, 0, false, true, -1)},
      {"snow on the ground passes thetasnow", 3,
       [](Column& k) {
         k.Theta(0) = 0.2;
         k.Theta(-1) = 0.2;
         k.T(0) = 5;
         k.T(-1) = 5;
         k.c.top = -1;
       },
       none},
      {"80 degrees fails even among equally warm layers", 0,
       [](Column& k) {
         for (int32_t j = 1; j <= 4; ++j) k.T(j) = 80;
         k.c.Tu = 80;
       },
       tests(true, 1, false, 0, false, false, 0)},
      {"80 degrees in layer 3 alone fails there", 0, [](Column& k) { k.T(3) = 80; },
       tests(true, 3, false, 0, false, false, 0)},
      {"0.0005 above every neighbour passes", 0, [](Column& k) { k.T(2) = 5.0005; }, none},
      {"0.002 above every neighbour fails", 0, [](Column& k) { k.T(2) = 5.002; },
       tests(true, 2, false, 0, false, false, 0)},
      {"0.002 below every neighbour fails", 0, [](Column& k) { k.T(3) = 4.998; },
       tests(true, 3, false, 0, false, false, 0)},
      {"the lowest layer compares with its snapshot and the layer above", 0, [](Column& k) { k.T(4) = 5.01; },
       tests(true, 4, false, 0, false, false, 0)},
      {"the top layer warmer than nf x Tu and its neighbours fails", 0, [](Column& k) { k.T(1) = 5.01; },
       tests(true, 1, false, 0, false, false, 0)},
      {"the top layer between its neighbours and nf x Tu passes", 0,
       [](Column& k) {
         k.T(1) = 5.01;
         k.c.nFactor = 2;
       },
       none},
      {"theta and baseflow fail together", 0,
       [](Column& k) {
         k.Theta(3) = -0.2;
         k.baseflow = 11;
       },
       tests(false, 0, true, 3, true, false, 0)},
  };
  for (const TestCase& t : cases) {
    Column k(4, t.snowLayers, 1, true, t.snowLayers > 0);
    k.Snapshot();
    t.change(k);
    const DumpTests found = TestColumn(k.c, k.s);
    EXPECT_EQ(found.heat, t.expected.heat) << t.name;
    EXPECT_EQ(found.heatIndex, t.expected.heatIndex) << t.name;
    EXPECT_EQ(found.theta, t.expected.theta) << t.name;
    EXPECT_EQ(found.thetaIndex, t.expected.thetaIndex) << t.name;
    EXPECT_EQ(found.dgw, t.expected.dgw) << t.name;
    EXPECT_EQ(found.thetasnow, t.expected.thetasnow) << t.name;
    EXPECT_EQ(found.snowIndex, t.expected.snowIndex) << t.name;
  }
  // Without heat transfer the temperatures are not looked at.
  Column k(4, 0, 1, false, false);
  k.Snapshot();
  k.T(2) = 99;
  EXPECT_FALSE(TestColumn(k.c, k.s).Any());
}

TEST(SoilDump, RepairForcesTheSoilLayersBackAndLeavesTheSnow) {
  Column k(4, 2, 1, true, true);
  k.Theta(0) = 0.9;  // a snow layer: left as it is
  k.T(0) = -1;
  k.c.top = 0;
  k.Snapshot();
  k.baseflow = 25;
  k.Theta(1) = -0.05;
  k.Theta(3) = 0.45;
  k.Theta(4) = 0.4005;  // within the tolerance
  k.T(2) = 80;
  k.T(4) = 5.3;  // above its snapshot and layer 3 (5 both): becomes the largest of them
  k.T(1) = 4.0;  // below its snapshot, nf x Ta = 5 and layer 2 (snapshot 5): becomes the smallest
  DumpTests t = TestColumn(k.c, k.s);
  ASSERT_TRUE(t.dgw && t.theta && t.heat);
  RepairColumn(k.c, k.s, t);
  EXPECT_EQ(k.baseflow, 10);
  EXPECT_EQ(k.Theta(1), 0);
  EXPECT_EQ(k.Theta(2), 0.3);
  EXPECT_EQ(k.Theta(3), 0.4);
  EXPECT_EQ(k.Theta(4), 0.4005);
  EXPECT_EQ(k.Theta(0), 0.9);
  EXPECT_EQ(k.T(2), 70);
  EXPECT_EQ(k.T(4), 5);  // its snapshot and layer 3, both 5
  EXPECT_EQ(k.T(1), 5);
  EXPECT_EQ(k.T(0), -1);
  // Layer 1 compares with nf x Ta, not Tu.
  Column m(3, 0, 1, true, false);
  m.Snapshot();
  m.c.Ta = 20;
  m.c.Tu = 5;
  m.T(1) = 12;
  t = TestColumn(m.c, m.s);
  ASSERT_TRUE(t.heat);
  RepairColumn(m.c, m.s, t);
  EXPECT_EQ(m.T(1), 12);  // below nf x Ta = 20: not beyond every member
  m.c.Ta = 8;
  RepairColumn(m.c, m.s, t);
  EXPECT_EQ(m.T(1), 8);
  // A baseflow below -10 becomes -10.
  m.baseflow = -30;
  t = TestColumn(m.c, m.s);
  RepairColumn(m.c, m.s, t);
  EXPECT_EQ(m.baseflow, -10);
}

TEST(SoilDump, FileNameNamesTheFailedTestsInOrder) {
  DumpTests t;
  t.theta = true;
  t.thetaIndex = 3;
  EXPECT_EQ(DumpFileName(0, t, 12, 7, 2, 1999, 7, 1, 6),
            "MPI_0_theta(3)_dump_row_12_col_7_substep_2_1999070106.dmp");
  t.dgw = true;
  t.heat = true;
  t.heatIndex = -1;
  t.thetasnow = true;
  t.snowIndex = 0;
  EXPECT_EQ(DumpFileName(3, t, 1, 2, 14, 2021, 12, 31, 23),
            "MPI_3_heat(-1)_theta(3)_dgw_thetasnow(0)_dump_row_1_col_2_substep_14_2021123123.dmp");
}

// Reads the value of type V at byte offset at.
template <typename V>
V Read(const std::string& bytes, size_t at) {
  V v;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

TEST(SoilDump, BinaryFileHoldsTheTabledRowsOfItsLayout) {
  struct Layout {
    int32_t n, N, L;
    bool heat, snow;
    size_t bytes;
  };
  for (const Layout& l : {Layout{10, 0, 1, false, false, 1324}, Layout{10, 0, 1, true, false, 1976},
                          Layout{10, 3, 2, true, true, 2656}}) {
    Column k(l.n, l.N, l.L, l.heat, l.snow);
    k.c.rootedLayers = 4;
    k.baseflow = 2.5e-7;
    k.c.soilIndex = 7;
    k.c.hour = 6;
    k.c.year = 1999;
    k.c.upperIndex = -1;
    k.c.Tu = 3;
    k.landuse[1] = 11;
    k.Snapshot();
    k.landuse[1] = 12;  // the land uses as they stand when the file is written
    k.baseflow = 99;    // the baseflow of the snapshot
    k.c.Tu = 4;         // Tu as it stands when the file is written
    std::string bytes;
    DumpBytes(k.c, k.s, bytes);
    ASSERT_EQ(bytes.size(), l.bytes);
    const size_t width = static_cast<size_t>(l.n + l.N + 1);
    EXPECT_EQ(Read<int32_t>(bytes, 0), 4);
    EXPECT_EQ(Read<double>(bytes, 20), 2.5e-7);
    // Row 6: theta (the 14th array) from -N: the absent snow layers, then 0.3.
    const size_t water = 28 + 8 * static_cast<size_t>(l.L + 1);
    const size_t theta = water + 8 * (13 * width);
    if (l.N > 0) {
      EXPECT_EQ(Read<double>(bytes, theta), -9999);
    }
    EXPECT_EQ(Read<double>(bytes, theta + 8 * width - 8), 0.3);
    size_t at = water + 8 * 14 * width;
    if (l.heat) at += 8 * 7 * width + 8;
    if (l.snow) at += 8 * 4 * (static_cast<size_t>(l.N) + 1) + 32;
    EXPECT_EQ(Read<int32_t>(bytes, at), 7);
    EXPECT_EQ(Read<double>(bytes, at + 4), 12);
    at += 4 + 8 * static_cast<size_t>(l.L);
    EXPECT_EQ(Read<int32_t>(bytes, at), 6);
    EXPECT_EQ(Read<int32_t>(bytes, at + 12), 1999);
    EXPECT_EQ(Read<int32_t>(bytes, at + 32), -1);
    if (l.heat) {
      EXPECT_EQ(Read<double>(bytes, bytes.size() - 8), 4);
    }
  }
}

TEST(SoilDump, CompanionFileShowsCurrentAndSnapshotValuesLineByLine) {
  Column k(2, 0, 1, true, false);
  k.Snapshot();
  k.T(1) = 6.5;
  k.c.Tu = 1.25e-7;
  std::string text;
  DumpText(k.c, k.s, text);
  EXPECT_EQ(text,
            "this file contains some values in human readabel format for layered snow model and heat "
            "transfer model\n"
            "     theta_sl 0.3\t0.3\t\n"
            "dump.theta_sl 0.3\t0.3\t\n"
            "     SE_sl 0\t0\t\n"
            "dump.SE_sl 0\t0\t\n"
            "     temper_sl 6.5\t5\t\n"
            "dump.temper_sl 5\t5\t\n"
            "     lambda_sl 0\t0\t\n"
            "dump.lambda_sl 0\t0\t\n"
            "     dEOverdT_sl 0\t0\t\n"
            "dump.dEOverdT_sl 0\t0\t\n"
            "     heatcap_sl 0\t0\t\n"
            "dump.heatcap_sl 0\t0\t\n"
            "    Tsurf 1.25e-07\t\n"
            "dump.Tsurf 5\t\n");
  // With layered snow the four pairs of the snow levels 1..N come first, then the profile from 1 - N.
  Column s(1, 2, 1, true, true);
  for (int32_t level = 0; level <= 2; ++level) {
    s.snow[0][static_cast<size_t>(level)] = 10 + level;
    s.snow[1][static_cast<size_t>(level)] = 20 + level;
    s.snow[2][static_cast<size_t>(level)] = 0.3;
    s.snow[3][static_cast<size_t>(level)] = 0.123456789;
  }
  s.Snapshot();
  s.snow[0][2] = 15;
  DumpText(s.c, s.s, text);
  const std::string expected =
      "this file contains some values in human readabel format for layered snow model and heat transfer "
      "model\n"
      "     swes 11\t15\t\n"
      "dump.swes 11\t12\t\n"
      "     swel 21\t22\t\n"
      "dump.swel 21\t22\t\n"
      "     thickSnow 0.123457\t0.123457\t\n"
      "dump.thickSnow 0.123457\t0.123457\t\n"
      "     densSnow 0.3\t0.3\t\n"
      "dump.densSnow 0.3\t0.3\t\n"
      "     theta_sl -9999\t-9999\t0.3\t\n"
      "dump.theta_sl -9999\t-9999\t0.3\t\n";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  // Neither heat nor snow: no companion.
  Column plain(2, 0, 1, false, false);
  plain.Snapshot();
  DumpText(plain.c, plain.s, text);
  EXPECT_TRUE(text.empty());
}

TEST(SoilDump, RepairMessageUntilTheLimitThenNone) {
  const std::string first = RepairMessage(1, 2);
  EXPECT_EQ(first,
            "\n ---- command line option -repairAfterDump active! --------\n"
            "setting the misbehaving parameter back to what is expected of it :-)");
  EXPECT_EQ(std::string(RepairMessage(2, 2)), first + "\n continuing from now on without that message...");
  EXPECT_EQ(RepairMessage(3, 2), nullptr);
  EXPECT_EQ(RepairMessage(1, 0), nullptr);
}

}  // namespace

}  // namespace soil_dump_test
