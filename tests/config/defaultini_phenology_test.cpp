#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/layer_grid_basin.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace defaultini_phenology_test {

namespace {

using layer_grid_basin::Basin;
using layer_grid_basin::kNodata;

// n values of v, or the given list.
std::string List(int32_t n, const std::string& v) {
  std::string text;
  for (int32_t i = 0; i < n; ++i) text += (i > 0 ? " " : "") + v;
  return text;
}

// A brace entry of the land-use table; lai: the LAI list, constant 1 when empty.
std::string Entry(int32_t code, const std::string& method, const std::string& days, const std::string& keys,
                  const std::string& lai = "") {
  std::istringstream in(days);
  std::string item;
  int32_t n = 0;
  while (in >> item) ++n;
  const std::string dry = keys.find("HReduDry") == std::string::npos ? " HReduDry = 3;" : "";
  return std::to_string(code) + " e" + std::to_string(code) + " { method = " + method +
         "; RootDist = 1; TReduWet = 0.9;\n  JulDays = " + days + "; " + keys + dry +
         "\n  Albedo = " + List(n, "0.2") + "; rsc = " + List(n, "90") +
         "; LAI = " + (lai.empty() ? List(n, "1") : lai) + "; Z0 = " + List(n, "1") +
         "; VCF = " + List(n, "0.8") + ";\n  RootDepth = " + List(n, "1") + "; AltDep = " + List(n, "0") +
         "; }\n";
}

std::string Table(const std::vector<std::string>& entries) {
  std::string text = "[landuse_table]\n" + std::to_string(entries.size()) + " land uses\n";
  for (const std::string& e : entries) text += e;
  return text;
}

// Forcing of the sigmoid rule at T above the base, computed apart from the model.
constexpr double kR10Base0 = 4.956063964723093;
constexpr double kR30Base0 = 25.426360959635655;
constexpr double kR25Base5 = 16.28638877861628;
constexpr double kR5p5Base5 = 0.9990771206695163;

class PhenologyTest : public testing::Test {
 protected:
  PhenologyTest() : dir_("phenology"), diag_(console_, "d.xml", 4) {}

  // A basin whose every cell has the entry at position 1, started on 1.1.2001.
  void Make(const std::string& tables, int64_t day = 1, int64_t month = 1) {
    b_ = std::make_unique<Basin>(1, 0, &diag_, tables,
                                 std::vector<Basin::CellValue>{[](int32_t, int32_t) { return 1.0; }});
    b_->SetStart(day, month, 2001);
    ASSERT_EQ(ThrownCode(console_, [&] { Object().generateMultiLayerParameterGrids(1); }), 0)
        << ConsoleText(console_.str());
  }
  defaultini& Object() { return b_->Object(); }
  double& At(const char* grid, int32_t r, int32_t c) { return b_->Grid(grid)[r][c]; }
  double* Levels(int32_t r, int32_t c) { return Object().startTimeStacks[1][r][c]; }
  void SetPosition(int32_t r, int32_t c, double position) { Object().landuseLayerGrids[1][r][c] = position; }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::unique_ptr<Basin> b_;
};

const std::string kMethod3 =
    "F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 300; maxStartJDforDP1 = 150;";

TEST_F(PhenologyTest, ConstantWarmthStartsTheSeasonOnDay67) {
  Make(Table({Entry(4, "DynamicPhenology_1", "1, -1, 30, 200, 366", kMethod3, "1 1 6 1 1")}));
  defaultini& o = Object();
  o.Domain().minToIntEnd = 24 * 60;
  for (int32_t r = 1; r <= layer_grid_basin::kRows; ++r)
    for (int32_t c = 1; c <= layer_grid_basin::kCols; ++c) b_->temperature[r][c] = 18.4;
  EXPECT_EQ(At("Pheno_start1", 4, 4), -1);
  EXPECT_EQ(At("FStar_ForcingThreshold1", 4, 4), 100);
  // Daily data stamped at 0:00 of 1.1. to 10.3.2001 (days 1 to 69): every step ends at midnight.
  int64_t day = 1;
  int64_t month = 1;
  for (int32_t jd = 1; jd <= 69; ++jd) {
    o.UpdateLanduseParameters(ModelDate{2001, month, day, 0, 0}, 1440);
    if (jd == 59) {
      EXPECT_EQ(At("SumOfForcingUnits1", 4, 4), 0);
    }
    if (jd == 66) {
      EXPECT_NEAR(At("SumOfForcingUnits1", 4, 4), 7 * 14.2, 1e-9);
      EXPECT_EQ(At("Pheno_start1", 4, 4), -1);
    }
    if (jd == 67) {
      EXPECT_NEAR(At("SumOfForcingUnits1", 4, 4), 113.6, 1e-9);
      EXPECT_EQ(At("Pheno_start1", 4, 4), 67);
    }
    if (++day > calendar::DaysInMonth(month, 2001)) {
      day = 1;
      ++month;
    }
  }
  // The season has started: no more forcing; LAI climbs from the start towards fixpoint 3
  // (30 days after it, LAI 6).
  EXPECT_NEAR(At("SumOfForcingUnits1", 4, 4), 113.6, 1e-9);
  EXPECT_NEAR(At("leaf_area_index1", 4, 4), 1 + 5 * 2.0 / 30.0, 1e-12);
}

TEST_F(PhenologyTest, ForcingRateFollowsTheSigmoidWithWaterStress) {
  // Positions: 1 base 0; 2 base 5; 3 base 0 with stress 2 and HReduDry 50; 4 the same with
  // HReduDry 150 (no stress range).
  Make(
      Table({Entry(4, "DynamicPhenology_1", "1, -1, 30, 200, 366", kMethod3),
             Entry(5, "DynamicPhenology_1", "1, -1, 30, 200, 366",
                   "F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150;"),
             Entry(6, "DynamicPhenology_1", "1, -1, 30, 200, 366",
                   kMethod3 + std::string(" HReduDry = 50; StressFactorDynPhen = 2;")),
             Entry(7, "DynamicPhenology_1", "1, -1, 30, 200, 366",
                   kMethod3 + std::string(" HReduDry = 150; StressFactorDynPhen = 2;"))}));
  defaultini& o = Object();
  // Wr 100; 200 at the cell of the last case, where HReduDry 150 leaves no range.
  double** theta = b_->process.NewGrid([](int32_t r, int32_t c) { return r == 2 && c == 3 ? 200.0 : 100.0; });
  o.meanThetaGrid = theta;
  struct Case {
    double position, t, forcing;
  };
  const Case cases[] = {{1, 10, kR10Base0},
                        {1, 30, kR30Base0},
                        {1, 18.4, 14.2},
                        {1, 0, 0},
                        {1, -4, 0},
                        {2, 25, kR25Base5},
                        {2, 5.5, kR5p5Base5},
                        {2, 5, 0},
                        {3, 10, 2 * kR10Base0},
                        {4, 10, kR10Base0}};
  int32_t k = 0;
  for (const Case& c : cases) {
    const int32_t r = 1 + k / 8;
    const int32_t col = 2 + k % 8;
    SetPosition(r, col, c.position);
    At("TemperatureAVG", r, col) = c.t;
    At("SumOfForcingUnits1", r, col) = 0;
    ++k;
  }
  o.UpdatePhenology(100, 1);
  k = 0;
  for (const Case& c : cases) {
    const int32_t r = 1 + k / 8;
    const int32_t col = 2 + k % 8;
    EXPECT_NEAR(At("SumOfForcingUnits1", r, col), c.forcing, 1e-12) << "entry " << c.position << " T " << c.t;
    ++k;
  }
}

TEST_F(PhenologyTest, Method4ChillsByTheTriangle) {
  Make(Table({Entry(4, "DynamicPhenology_2", "1, -1, 30, 200, 366",
                    "F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 250; maxStartJDforDP1 = 150; "
                    "HReduDry = 3; DP2_t0_dorm = 300; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 3; "
                    "DP2_Par_a = 1.5; DP2_Par_b = -0.02; DP2_Offset_1 = -3.4; DP2_Offset_2 = 12;")}));
  defaultini& o = Object();
  o.landuseTable[1].SetDynPending(0);
  struct Case {
    double t, chilling;
  };
  const Case cases[] = {{3, 1}, {-3.4, 0}, {12, 0}, {7.5, 0.5}, {-0.2, 0.5}, {20, 0}};
  for (int32_t k = 0; k < 6; ++k) {
    At("TemperatureAVG", 3, 2 + k) = cases[k].t;
    At("SumOfChillingUnits1", 3, 2 + k) = 10;
  }
  o.UpdatePhenology(350, 1);  // dormant season: from day 300 over the year end to day 29
  for (int32_t k = 0; k < 6; ++k)
    EXPECT_NEAR(At("SumOfChillingUnits1", 3, 2 + k), 10 + cases[k].chilling, 1e-12) << "T " << cases[k].t;
  // Day 29 still chills (11 + 1) and, the day before t1, fixes the threshold from the sum.
  o.UpdatePhenology(29, 1);
  EXPECT_NEAR(At("FStar_ForcingThreshold1", 3, 2), 1.5 * std::exp(-0.02 * 12), 1e-12);
}

TEST_F(PhenologyTest, Method5ReachesThresholdsAndStartsAgainOnFirstJanuary) {
  Make(Table({Entry(4, "DynamicPhenology_3", "1 120 200 366",
                    "DP1_t1_dorm = 10; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 150; "
                    "ForcingThreshold = -1 100 -1 -1;")}));
  defaultini& o = Object();
  // Start on 1.1.: the threshold fixpoint (day 120) is not yet reached.
  double* q = Levels(2, 2);
  EXPECT_EQ(std::vector<double>(q, q + 6), (std::vector<double>{0, 1, -1, 200, 366, kNodata}));

  // Day 110: 95 + (10 - 5) reaches the threshold 100 before the table day.
  At("SumOfForcingUnits1", 2, 2) = 95;
  At("TemperatureAVG", 2, 2) = 10;
  o.UpdatePhenology(110, 1);
  EXPECT_EQ(std::vector<double>(q, q + 5), (std::vector<double>{100, 1, 110, 200, 366}));

  // 1 January: forcing and level 0 back to 0, the threshold fixpoint undetermined again.
  At("SumOfForcingUnits1", 2, 2) = 50;
  o.UpdatePhenology(1, 1);
  EXPECT_EQ(At("SumOfForcingUnits1", 2, 2), 0);
  EXPECT_EQ(std::vector<double>(q, q + 5), (std::vector<double>{0, 1, -1, 200, 366}));
}

const std::string kMethod6 =
    "F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 330; maxStartJDforDP1 = 150; "
    "DP4_t0_dorm = 300; DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 12; DP4_Par_b = 10; "
    "DP4_T_xylstop = 10; DP4_t_xs1 = 200;";

TEST_F(PhenologyTest, Method6LeafFallsAfterFiveColdDays) {
  Make(Table(
      {Entry(4, "DynamicPhenology_4", "1, -1, 20, 250, 366", kMethod6 + std::string(" DP4_SPSLF = 4;")),
       Entry(5, "DynamicPhenology_4", "1, -1, 20, 250, 366", kMethod6 + std::string(" DP4_SPSLF = 9;"))}));
  defaultini& o = Object();
  for (int32_t i = 1; i <= 2; ++i) o.landuseTable[i].SetDynPending(0);
  // Seven-day means from day 200 on, per cell; 12 is a warm day.
  struct Case {
    double position;
    std::vector<double> means;
    int32_t fallDay;
  };
  const Case cases[] = {{1, {12, 5, 5, 5, 5, 5, 5, 5, 5}, 205},
                        {1, {12, 5, 5, 12, 5, 5, 5, 5, 5}, 208},
                        {2, {12, 12, 12, 12, 12, 12, 12, 12, 12}, 200}};
  for (int32_t k = 0; k < 3; ++k) {
    SetPosition(4, 2 + k, cases[k].position);
    At("Pheno_start1", 4, 2 + k) = 100;
    double* q = Levels(4, 2 + k);
    const double levels[] = {0, 1, 100, 220, 250, 366};
    std::copy(levels, levels + 6, q);
  }
  for (int32_t day = 200; day <= 208; ++day) {
    for (int32_t k = 0; k < 3; ++k) {
      At("TemperatureMOVAVG7", 4, 2 + k) = cases[k].means[day - 200];
      At("TemperatureAVG", 4, 2 + k) = 15;
    }
    o.UpdatePhenology(day, 1);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(At("StartDayOfLeaveFall", 4, 2 + k), day >= cases[k].fallDay ? cases[k].fallDay : 0)
          << "case " << k << " day " << day;
    }
  }
  // Fixpoint 4 moves to the fall day, fixpoint 5 keeps its distance (116 days), fixpoint 3 (220)
  // had not come yet and ends the day before.
  const double* q = Levels(4, 2);
  EXPECT_EQ(std::vector<double>(q + 1, q + 6), (std::vector<double>{1, 100, 204, 205, 321}));
  const double* untouched = Levels(4, 4);
  EXPECT_EQ(std::vector<double>(untouched + 1, untouched + 6), (std::vector<double>{1, 100, 220, 250, 366}));
}

TEST_F(PhenologyTest, Method6StartsAtTheSearchedLevelAndResets) {
  Make(Table(
      {Entry(4, "DynamicPhenology_4", "1, -1, 20, 250, 366", kMethod6 + std::string(" DP4_SPSLF = 4;"))}));
  defaultini& o = Object();
  o.landuseTable[1].SetDynPending(0);
  At("SumOfForcingUnits1", 6, 5) = 0;
  At("Pheno_start1", 6, 5) = -1;
  At("TemperatureAVG", 6, 5) = 11;  // 6 degree-days a day above DP4_T1
  At("TemperatureMOVAVG7", 6, 5) = 20;
  double* q = Levels(6, 5);
  EXPECT_EQ(std::vector<double>(q + 1, q + 6), (std::vector<double>{1, -1, 20, 250, 366}));
  o.UpdatePhenology(90, 1);
  EXPECT_EQ(At("Pheno_start1", 6, 5), -1);
  o.UpdatePhenology(91, 1);
  // The threshold DP4_Par_a (no chilling) is 12: 6 + 6 is not above it, the third day is and
  // starts the season at level 2, the next fixpoint 20 days later.
  EXPECT_EQ(At("Pheno_start1", 6, 5), -1);
  o.UpdatePhenology(92, 1);
  EXPECT_EQ(At("Pheno_start1", 6, 5), 92);
  EXPECT_EQ(std::vector<double>(q + 1, q + 6), (std::vector<double>{1, 92, 112, 250, 366}));
  o.UpdatePhenology(330, 1);
  EXPECT_EQ(At("Pheno_start1", 6, 5), -1);
  EXPECT_EQ(At("SumOfForcingUnits1", 6, 5), 0);
  EXPECT_EQ(std::vector<double>(q + 1, q + 6), (std::vector<double>{1, -1, 20, 250, 366}));
}

TEST_F(PhenologyTest, LeafFallFixpointBelowOneIsRefused) {
  std::ostringstream console;
  DiagStream diag(console, "r.xml", 4);
  const std::string text = Table(
      {Entry(4, "DynamicPhenology_4", "1, -1, 20, 250, 366", kMethod6 + std::string(" DP4_SPSLF = 0;"))});
  EXPECT_EQ(ThrownCode(console, [&] { Basin(1, 0, &diag, text, {[](int32_t, int32_t) { return 1.0; }}); }),
            29);
  EXPECT_NE(ConsoleText(console.str()).find("\"DP4_SPSLF\" of land use 4 is 0"), std::string::npos)
      << ConsoleText(console.str());
}

}  // namespace

}  // namespace defaultini_phenology_test
