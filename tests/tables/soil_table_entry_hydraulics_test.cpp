// Hydraulic and freezing tables of soil layers compared with the van Genuchten-Mualem closed forms
// (tests/fixtures/soil_table/reference.py), and the contract of every lookup.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "support/scratch_dir.h"
#include "tables/soil_table_entry.h"

namespace {

// Carsel and Parrish (1988): sand (layer 1) and loam (layer 2), alpha in 1/m, tortuosity 0.5.
const char* const kSandOverLoam =
    "1 sand_over_loam MultipleHorizons { layers = 1 1; ksat = 8.25e-5 2.889e-6; theta_sat = 0.43 0.43;\n"
    "  theta_res = 0.045 0.078; alpha = 14.5 3.6; Par_n = 2.68 1.56; thickness = 0.1 0.2;\n"
    "  KMinFrozenSoil = 1e-9; }";

// The arrays begin with node 1 in element 0, so node i of the soil is compared with theta[i - 1].
// Nodes 0 and 30 have no entry because they hold fixed values that the tests check directly.
struct Reference {
  double theta[29];  // nodes 1..29
  double kRel[29];
  // Sets the depression of fully dry soil. Sand has -1.16, and -10 + 1.15 * 1.16 gives -8.666, the
  // first entry of its depression list; loam has -2.88 and gives -6.688.
  double peak;           // temperature of the largest slope, factor 0.05
  double unfrozen[6];    // at steps 1, 100, 250, 500, 999, 1000
  double slope[6];       // the same steps
  double depression[6];  // at steps 0, 1, 250, 500, 750, 1000
};
// A temperature step is 0.01 degrees below zero: step 250 stands for -2.5 and step 1000 for -10,
// the end of the tables. Step 0 is left out because the test expects exactly 1 and 0 there.
const int kCheckedSteps[6] = {1, 100, 250, 500, 999, 1000};
// These steps count saturation, not temperature: step 0 is soil at theta_res, step 250 a quarter
// of the way to theta_sat, and step 1000 saturated soil.
const int kDepressionSteps[6] = {0, 1, 250, 500, 750, 1000};
// The peak, unfrozen, slope and depression values in kReference hold for this factor, so changing
// it needs new output from reference.py.
constexpr double kFactor = 0.05;

// Printed by reference.py.
const Reference kReference[2] = {
    {// sand
     {0.43,
      0.4299995550200699,
      0.42999714834298647,
      0.42998172593766626,
      0.42978717166382674,
      0.42947616216597556,
      0.42864134607122073,
      0.42150289712021616,
      0.4061426773614962,
      0.3537024042127885,
      0.29118960199053534,
      0.2143441034421385,
      0.14195135763128103,
      0.10714036957341844,
      0.07717772310876654,
      0.06497394017996627,
      0.05514480043800672,
      0.051263101433246416,
      0.04817109397762214,
      0.04695605604168212,
      0.0458653484695972,
      0.045538045248490956,
      0.045167917061850374,
      0.04502809519330427,
      0.045010973070158486,
      0.045006026884554386,
      0.045003049717144854,
      0.04500188088604747,
      0.045001292866443374},
     {1.0,
      0.9994908624918822,
      0.9983672014752282,
      0.9947611944667025,
      0.9755473707214944,
      0.957019931098869,
      0.9221483207134997,
      0.7619506499793616,
      0.5717398326658425,
      0.2542528016111909,
      0.09482114340325548,
      0.021221173989610282,
      0.002528293285279099,
      0.000478833392824164,
      4.163682949301585e-05,
      7.1375243180882026e-06,
      5.844888319134137e-07,
      9.85206898763826e-08,
      7.989962080869665e-09,
      1.3431945625555336e-09,
      6.62189613562322e-11,
      1.1464772229828977e-11,
      1.5595500808771998e-13,
      2.125598213428173e-16,
      6.616760865945284e-18,
      7.248586342970573e-19,
      5.867965102416847e-20,
      9.859783042327917e-21,
      2.47186802282691e-21},
     -1.16,
     {0.9999988442079738, 0.8018244265267234, 0.3279015173426593, 0.11268508911120786, 0.0358108975459851,
      0.03575105186766082},
     {0.000309751798472997, 0.4000166225955452, 0.18314423228149496, 0.03669884909908389,
      0.005992531660710811, 0.0059766136578160095},
     {-8.666, -8.666, -1.9416175004020368, -1.015949865331056, -0.48042403353009666, 0.0}},
    {// loam
     {0.43,
      0.4299933958675204,
      0.42998052880891424,
      0.4299426001547777,
      0.429760518664884,
      0.4295955678017379,
      0.42929564611677334,
      0.42793836542521696,
      0.42615667264954527,
      0.421680473944538,
      0.41635133251523126,
      0.4073889379118229,
      0.3913697963939918,
      0.3754162512927875,
      0.3464362929380742,
      0.3222960834849191,
      0.28609039933128444,
      0.26076749614493366,
      0.22780563611541121,
      0.20708331713265843,
      0.17752653219768869,
      0.1632711583823836,
      0.13610623076413572,
      0.11008035475761556,
      0.10145593313905402,
      0.09721068247314113,
      0.09330924746833204,
      0.09103158469174796,
      0.08950091348330814},
     {1.0,
      0.9427612498207691,
      0.9161948749207364,
      0.8777084010787238,
      0.8001165431054305,
      0.7614453258052557,
      0.7131126751780655,
      0.59454294744229,
      0.5092616563761293,
      0.3875441218065901,
      0.3028308966619609,
      0.2154412354335121,
      0.12885132255612433,
      0.08110584804000015,
      0.03627495441411626,
      0.018433345761752807,
      0.006238870811173908,
      0.002690669531306772,
      0.0007660964899884544,
      0.00030367625002353205,
      6.132864637624596e-05,
      2.3828981128443876e-05,
      2.3023643500785075e-06,
      6.228030541908909e-08,
      9.300657830986753e-09,
      2.766927404580662e-09,
      6.972402252180097e-10,
      2.621981631447603e-10,
      1.2278796420235085e-10},
     -2.88,
     {0.9999812382600011, 0.9763649827969829, 0.9132161690825391, 0.8020919956291992, 0.637961120057484,
      0.63770586805293},
     {0.002926727499587724, 0.035244217572070094, 0.04570907420564248, 0.0412340939769804,
      0.02553738756491852, 0.02551301841268251},
     {-6.688000000000001, -6.688000000000001, -6.688000000000001, -6.688000000000001, -3.6148331237208304,
      0.0}},
};

// The margin scales with the expected value, so an expected 0 leaves just 1e-300 and the actual
// value must be practically 0. A NaN fails because the comparison with it is false.
testing::AssertionResult Close(double actual, double expected, double relative = 1e-12) {
  if (std::fabs(actual - expected) <= relative * std::fabs(expected) + 1e-300)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << actual << " differs from " << expected;
}

// Members are built in the order of their declaration, so console_ has to stay before diag_, and
// both before the read in the constructor body. Each test gets its own fixture, so tables rebuilt
// or fields overwritten in one test do not reach another.
class SoilHydraulicsTest : public testing::Test {
 protected:
  SoilHydraulicsTest() : dir_("soil_hydraulics"), diag_(console_, "d.xml", 4), soil_(1) {
    soil_table_entry::ReadNewFormat(soil_, &diag_, kSandOverLoam);
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  soil_table_entry soil_;
};

TEST_F(SoilHydraulicsTest, NodesHoldTheClosedForms) {
  ASSERT_EQ(soil_.layers_total, 2);
  // Nodes 1 to 30 carry the curves, while element 0 is an additional entry in front; the tables
  // are therefore indexed up to 30 inclusive.
  EXPECT_EQ(soil_.k_node_count, 30);
  EXPECT_EQ(soil_.psi_node_count, 30);
  for (int l = 1; l <= 2; ++l) {
    const Reference& ref = kReference[l - 1];
    const double thetaS = soil_.theta_sat[l];
    const double thetaR = soil_.theta_res[l];
    // The ends are set to the limits instead of following the closed form. Loam still holds about
    // 0.0895 at node 29, yet node 30 is exactly theta_res, 0.078, with a conductivity of 0, so a
    // lookup can reach the residual state.
    EXPECT_EQ(soil_.theta_psi_nodes[l][0], thetaS);
    EXPECT_EQ(soil_.theta_k_nodes[l][0], thetaS);
    EXPECT_EQ(soil_.theta_k_nodes[l][1], thetaS);
    EXPECT_EQ(soil_.theta_psi_nodes[l][30], thetaR);
    EXPECT_EQ(soil_.theta_k_nodes[l][30], thetaR);
    EXPECT_EQ(soil_.k_rel_nodes[l][30], 0);
    EXPECT_EQ(soil_.psi_nodes[l][30], 150);
    for (int i = 1; i <= 29; ++i) {
      EXPECT_EQ(soil_.psi_nodes[l][i], soil_table_entry::kNodeSuctions[i]);
      EXPECT_TRUE(Close(soil_.theta_psi_nodes[l][i], ref.theta[i - 1])) << "layer " << l << " node " << i;
      EXPECT_EQ(soil_.theta_k_nodes[l][i], soil_.theta_psi_nodes[l][i]);
      // The closed form loses digits where (1 - Se^(1/m))^m is close to 1: an absolute margin.
      EXPECT_NEAR(soil_.k_rel_nodes[l][i], ref.kRel[i - 1], 1e-12 * ref.kRel[i - 1] + 1e-20)
          << "layer " << l << " node " << i;
    }
  }
}

// The last two lookup arguments are a water content range. With -1, -1 the upper end is not above
// the lower one, so no mapping takes place and the soil's own theta_res and theta_sat apply.
TEST_F(SoilHydraulicsTest, LookupsAtNodesGiveTheNodes) {
  for (int l = 1; l <= 2; ++l) {
    for (int i = 1; i <= 30; ++i) {
      const double psi = soil_table_entry::kNodeSuctions[i];
      const double theta = soil_.theta_psi_nodes[l][i];
      // Nodes 1 to 3 lie less than 0.001 apart: their interval gives the lower node's content.
      const double expected = i == 1 ? soil_.theta_sat[l] : i <= 3 ? soil_.theta_psi_nodes[l][i - 1] : theta;
      // A suction that lies on a node counts to the interval below it. Node 2 therefore gives the
      // content of node 1 and node 3 that of node 2, while from node 4 on interpolation ends
      // exactly on the node's own content.
      EXPECT_EQ(soil_.ThetaFromSuction(l, psi, -1, -1), expected) << i;
      // Equal water contents at neighbouring nodes (sand near saturation is not one of them) would
      // give the wetter node's suction.
      EXPECT_TRUE(Close(soil_.SuctionFromTheta(l, theta, -1, -1), psi)) << "layer " << l << " node " << i;
      // Node 1 holds theta_sat, for which the lookup has to give 1; the stored node value is
      // itself pinned to 1 only within a margin.
      EXPECT_TRUE(Close(soil_.RelConductivity(l, theta, 1, -1, -1), i == 1 ? 1 : soil_.k_rel_nodes[l][i]))
          << "layer " << l << " node " << i;
    }
  }
}

TEST_F(SoilHydraulicsTest, InterpolatedValuesStayBetweenTheirNodes) {
  for (int l = 1; l <= 2; ++l) {
    const std::vector<double>& theta = soil_.theta_psi_nodes[l];
    const std::vector<double>& kRel = soil_.k_rel_nodes[l];
    double previousSuction = 0;
    double previousK = 1;
    for (int i = 1; i < 30; ++i) {
      // The weights must stay in falling order. Together with the rising i they make the water
      // content fall from one pass to the next, and the comparisons with previousSuction and
      // previousK rely on that.
      for (double w : {0.93, 0.5, 0.37, 0.1}) {  // drier and drier
        // Here w is the share of the wetter node i, so 0.93 lies close to node i and 0.1 close to
        // node i + 1.
        const double between = theta[i + 1] + w * (theta[i] - theta[i + 1]);
        const double psi = soil_.SuctionFromTheta(l, between, -1, -1);
        EXPECT_GE(psi, soil_table_entry::kNodeSuctions[i]) << l << " " << i << " " << w;
        EXPECT_LE(psi, soil_table_entry::kNodeSuctions[i + 1]) << l << " " << i << " " << w;
        const double k = soil_.RelConductivity(l, between, 1, -1, -1);
        // The first interval reaches up to saturation, so its bound is 1 itself and not the stored
        // value of node 1.
        EXPECT_LE(k, i == 1 ? 1.0 : kRel[i]) << l << " " << i << " " << w;
        EXPECT_GE(k, kRel[i + 1]) << l << " " << i << " " << w;
        // The weight works the other way round here: 0.93 lies close to the drier node i + 1. The
        // contents looked up from these suctions are thus checked against their two nodes, not
        // against the previous pass.
        const double psiBetween =
            soil_table_entry::kNodeSuctions[i] +
            w * (soil_table_entry::kNodeSuctions[i + 1] - soil_table_entry::kNodeSuctions[i]);
        const double back = soil_.ThetaFromSuction(l, psiBetween, -1, -1);
        EXPECT_LE(back, theta[i]) << l << " " << i << " " << w;
        EXPECT_GE(back, theta[i + 1]) << l << " " << i << " " << w;
        // Drier soil never has a lower suction or a higher conductivity.
        EXPECT_GE(psi, previousSuction);
        EXPECT_LE(k, previousK);
        previousSuction = psi;
        previousK = k;
      }
    }
  }
}

TEST_F(SoilHydraulicsTest, LookupsHoldTheirLimitsAndRanges) {
  for (int l = 1; l <= 2; ++l) {
    const double thetaS = soil_.theta_sat[l];
    const double thetaR = soil_.theta_res[l];
    EXPECT_EQ(soil_.SuctionFromTheta(l, thetaS, -1, -1), 0);
    // Contents outside the curve are held at its ends: 0.53 counts as saturated with suction 0,
    // and 0, which is below theta_res, gives the 150 of the last node.
    EXPECT_EQ(soil_.SuctionFromTheta(l, thetaS + 0.1, -1, -1), 0);
    EXPECT_EQ(soil_.SuctionFromTheta(l, thetaR, -1, -1), 150);
    EXPECT_EQ(soil_.SuctionFromTheta(l, 0, -1, -1), 150);
    EXPECT_EQ(soil_.ThetaFromSuction(l, 0, -1, -1), thetaS);
    EXPECT_EQ(soil_.ThetaFromSuction(l, 150, -1, -1), thetaR);
    EXPECT_EQ(soil_.ThetaFromSuction(l, 1e6, -1, -1), thetaR);
    // Nodes 1 to 3 lie less than 0.001 apart: the water content of the lower node.
    EXPECT_EQ(soil_.ThetaFromSuction(l, 0.0003, -1, -1), soil_.theta_psi_nodes[l][1]);
    EXPECT_EQ(soil_.ThetaFromSuction(l, 0.0008, -1, -1), soil_.theta_psi_nodes[l][2]);
    EXPECT_EQ(soil_.RelConductivity(l, thetaS, 1, -1, -1), 1);
    EXPECT_EQ(soil_.RelConductivity(l, thetaR, 1, -1, -1), 0);
    EXPECT_EQ(soil_.RelConductivity(l, thetaR - 0.01, 1, -1, -1), 0);
    // An ice factor scales the water above theta_res.
    const double theta = 0.3;
    // For sand this is 0.045 + 0.5 * (0.3 - 0.045) = 0.1725, so a factor of 0.5 at 0.3 must give
    // the conductivity of 0.1725 without ice.
    EXPECT_EQ(soil_.RelConductivity(l, theta, 0.5, -1, -1),
              soil_.RelConductivity(l, thetaR + 0.5 * (theta - thetaR), 1, -1, -1));

    // With a range [a, b] the water contents are mapped both ways.
    const double a = 0.1;
    const double b = 0.3;
    for (double psi : {0.004, 0.05, 0.5, 3.45, 20.0}) {
      const double mapped = soil_.ThetaFromSuction(l, psi, a, b);
      const double plain = soil_.ThetaFromSuction(l, psi, -1, -1);
      // The share of theta between theta_res and theta_sat is carried over to [a, b]. A sand
      // content of 0.2375 is half of its span and would become 0.2.
      EXPECT_TRUE(Close(mapped, a + (plain - thetaR) / (thetaS - thetaR) * (b - a)));
      EXPECT_TRUE(
          Close(soil_.SuctionFromTheta(l, mapped, a, b), soil_.SuctionFromTheta(l, plain, -1, -1), 1e-9))
          << l << " " << psi;
      // Suction to content and back interpolates twice in different directions, so the starting
      // suction returns only within 5 percent. The mapped and the plain lookup take the same way
      // and must agree to 1e-9.
      EXPECT_TRUE(Close(soil_.SuctionFromTheta(l, mapped, a, b), psi, 0.05)) << l << " " << psi;
      EXPECT_TRUE(
          Close(soil_.RelConductivity(l, mapped, 1, a, b), soil_.RelConductivity(l, plain, 1, -1, -1), 1e-9));
    }
    // A range whose upper end is not above its lower end maps nothing.
    EXPECT_EQ(soil_.ThetaFromSuction(l, 0.5, 0.3, 0.3), soil_.ThetaFromSuction(l, 0.5, -1, -1));
    EXPECT_EQ(soil_.SuctionFromTheta(l, 0.2, 0.3, 0.1), soil_.SuctionFromTheta(l, 0.2, -1, -1));
    EXPECT_EQ(soil_.RelConductivity(l, 0.2, 1, 0.3, 0.1), soil_.RelConductivity(l, 0.2, 1, -1, -1));
  }
}

TEST_F(SoilHydraulicsTest, FrozenConductivityFallsFromKsatToTheFrozenMinimum) {
  const double ksat1 = soil_.ksat()[1];
  const double ksat2 = soil_.ksat()[2];
  double out[3] = {};
  const double theta[3] = {0, 0.43, 0.25};
  const double reference[3] = {0, 0.43, 0.43};
  // Without unfrozen fractions the result is the plain ksat, even for layer 2, whose 0.25 lies
  // below its reference of 0.43.
  soil_.FrozenKsat(out, nullptr, theta, reference);
  EXPECT_EQ(out[1], ksat1);
  EXPECT_EQ(out[2], ksat2);
  const double thawed[3] = {0, 1, 1};
  // Fully thawed soil is reduced by its relative conductivity alone. Layer 1 is saturated and
  // keeps its ksat, while layer 2 falls to the value at 0.25.
  soil_.FrozenKsat(out, thawed, theta, reference);
  EXPECT_TRUE(Close(out[1], ksat1));
  EXPECT_TRUE(Close(out[2], soil_.RelConductivity(2, 0.25, 1, -1, -1) * ksat2));
  const double frozen[3] = {0, 0, 0};
  soil_.FrozenKsat(out, frozen, theta, reference);
  EXPECT_TRUE(Close(out[1], 1e-9));  // KMinFrozenSoil at saturation
  // In frozen soil the logarithms of the unfrozen conductivity and of KMinFrozenSoil are blended
  // with the weight d, here about 0.58. Layer 1 has d = 1, which leaves the minimum of 1e-9 alone.
  const double d = 0.25 / 0.43;
  const double k = std::log(soil_.RelConductivity(2, 0.25, 1, -1, -1) * ksat2);
  EXPECT_TRUE(Close(out[2], std::exp(k * (1 - d) + d * std::log(1e-9))));
}

TEST_F(SoilHydraulicsTest, FreezingTablesHoldTheClosedForms) {
  for (int l = 1; l <= 2; ++l) {
    // The tables are rebuilt with the factor of the references, so the result does not depend on
    // what the read has put there.
    soil_.BuildFreezingTables(l, kFactor);
    const Reference& ref = kReference[l - 1];
    ASSERT_EQ(soil_.unfrozen_table[l].size(), 1001u);
    EXPECT_EQ(soil_.unfrozen_table[l][0], 1);
    EXPECT_EQ(soil_.unfrozen_slope_table[l][0], 0);
    for (int k = 0; k < 6; ++k) {
      const int i = kCheckedSteps[k];
      EXPECT_TRUE(Close(soil_.unfrozen_table[l][i], ref.unfrozen[k])) << l << " step " << i;
      EXPECT_TRUE(Close(soil_.unfrozen_slope_table[l][i], ref.slope[k], 1e-10)) << l << " step " << i;
    }
    for (int k = 0; k < 6; ++k) {
      const int i = kDepressionSteps[k];
      // The margin is absolute because the depression at step 1000 is 0, where a relative one
      // would leave no room for rounding.
      EXPECT_NEAR(soil_.depression_table[l][i], ref.depression[k], 1e-9) << l << " step " << i;
    }
    // Saturated soil freezes at the peak (no depression); dry soil at the shifted lowest temperature.
    EXPECT_EQ(soil_.FreezingPointDepression(l, 1), 0);
    // The table holds negative temperatures and the lookup gives their size: sand has -8.666 at
    // step 0 and a depression of 8.666.
    EXPECT_NEAR(soil_.FreezingPointDepression(l, 0), std::fabs(-10 - 1.15 * ref.peak), 1e-12);
    // 0.2505 * 1000 is 250.5, so the result must be the mean of steps 250 and 251.
    const double halfway = soil_.FreezingPointDepression(l, 0.2505);
    EXPECT_NEAR(halfway,
                std::fabs(0.5 * soil_.depression_table[l][250] + 0.5 * soil_.depression_table[l][251]),
                1e-12);
  }
}

TEST_F(SoilHydraulicsTest, UnfrozenFractionsFollowTemperatureAndDepression) {
  for (int l = 1; l <= 2; ++l) soil_.BuildFreezingTables(l, kFactor);
  const double thetaR[3] = {0, 0.045, 0.078};
  const double thetaS[3] = {0, 0.43, 0.43};
  // Column arrays at offset 2: layers 1 and 2 at elements 3 and 4.
  struct Case {
    double T;
    double theta;
  };
  const Case cases[] = {{0.5, 0.3}, {-10, 0.3}, {-12, 0.3}, {-0.5, 0.43}, {-3, 0.2}, {-6, 0.1}, {-9.5, 0.3}};
  for (const Case& c : cases) {
    // All five elements hold the same value, so the calls without an offset further down can take
    // the same arrays and still see equal input for layers 1 and 2.
    std::vector<double> T(5, c.T);
    std::vector<double> theta(5, c.theta);
    std::vector<double> u(5, -1);
    std::vector<double> s(5, -1);
    soil_.UnfrozenFractions(2, u.data(), s.data(), T.data(), theta.data(), thetaR, thetaS);
    // The four elements outside layers 1 and 2 keep their -1 and add up to -4. thetaR and thetaS
    // are indexed by layer alone, without the offset.
    EXPECT_EQ(u[0] + u[1] + s[0] + s[1], -4) << "only the column's layers are written";
    for (int l = 1; l <= 2; ++l) {
      double expectedU = 1;
      double expectedS = 0;
      if (c.T <= -10) {
        expectedU = 0;
      } else if (c.T <= 0) {
        // The depression is looked up by saturation, for sand at 0.3 about 0.255 / 0.385 = 0.66.
        // If T + D is not below 0, the soil counts as unfrozen although T is below zero, and the 1
        // and 0 set above stay.
        const double D = soil_.FreezingPointDepression(l, (c.theta - thetaR[l]) / (thetaS[l] - thetaR[l]));
        if (c.T + D < 0) {
          // At T = -0.5 and saturation D is 0, so x is 1000 * -0.5 / -10 = 50 and step 50 is used
          // without a remainder.
          const double x = 1000 * (c.T + D) / -10;
          // T is above -10 and D is not negative, so k is at most 999 and k + 1 still lies inside
          // the 1001 entries.
          const int k = static_cast<int>(x);
          const double r = x - k;
          expectedU = (1 - r) * soil_.unfrozen_table[l][k] + r * soil_.unfrozen_table[l][k + 1];
          expectedS = (1 - r) * soil_.unfrozen_slope_table[l][k] + r * soil_.unfrozen_slope_table[l][k + 1];
          EXPECT_LT(expectedU, 1) << c.T << " layer " << l;
        }
      }
      EXPECT_TRUE(Close(u[2 + l], expectedU)) << c.T << " " << c.theta << " layer " << l;
      EXPECT_TRUE(Close(s[2 + l], expectedS)) << c.T << " " << c.theta << " layer " << l;
    }
    std::vector<double> onlyU(3, -1);
    std::vector<double> onlyS(3, -1);
    // These two variants write one result each and take no offset: layer l is element l. They must
    // match the combined call bit for bit.
    soil_.UnfrozenOnly(onlyU.data(), T.data(), theta.data(), thetaR, thetaS);
    soil_.UnfrozenSlopeOnly(onlyS.data(), T.data(), theta.data(), thetaR, thetaS);
    EXPECT_EQ(onlyU[1], u[3]);
    EXPECT_EQ(onlyU[2], u[4]);
    EXPECT_EQ(onlyS[1], s[3]);
    EXPECT_EQ(onlyS[2], s[4]);
  }
  // No temperatures: nothing is written.
  double u[3] = {7, 7, 7};
  double s[3] = {7, 7, 7};
  soil_.UnfrozenFractions(0, u, s, nullptr, nullptr, thetaR, thetaS);
  EXPECT_EQ(u[1] + s[2], 14);
}

TEST_F(SoilHydraulicsTest, FlatSlopesKeepTheFreezingTablesFinite) {
  // A factor of 0 makes every slope 0: the search must stay inside the tables.
  soil_.BuildFreezingTables(1, 0);
  for (int i = 0; i <= 1000; ++i) {
    ASSERT_TRUE(std::isfinite(soil_.depression_table[1][i])) << i;
    ASSERT_EQ(soil_.unfrozen_slope_table[1][i], 0) << i;
  }
  EXPECT_TRUE(std::isfinite(soil_.FreezingPointDepression(1, 0.5)));
}

TEST_F(SoilHydraulicsTest, ThermalPropertyMixesIceAndWater) {
  // These lists are indexed by layer, with an extra element 0, and are not moved by the offset:
  // layer 1 uses 1500 and 800, layer 2 uses 1400 and 900.
  soil_.DryDensity = {1500, 1500, 1400};
  soil_.DryHeatCapacity = {800, 800, 900};
  const double s = 1000;
  const double cw = 4.2;
  const double c0 = 2.1;
  const double c20 = 1.9;
  struct Case {
    double T;
    double ice;  // the frozen value expected at T
  };
  // The ice value runs linearly from c0 at 0 to c20 at -20 and stays constant beyond both ends. At
  // -5 it is 0.25 * 1.9 + 0.75 * 2.1 = 2.05.
  const Case cases[] = {{5, c0},    {0, c0},   {-10, 0.5 * c0 + 0.5 * c20}, {-5, 0.25 * c20 + 0.75 * c0},
                        {-20, c20}, {-25, c20}};
  for (const Case& c : cases) {
    // Offset -1: layers 1 and 2 at elements 0 and 1.
    const double T[2] = {c.T, c.T};
    const double u[2] = {0.25, 1};
    const double latent[2] = {3, 4};
    const double theta[2] = {0.3, 0.2};
    double out[2] = {};
    soil_.ThermalProperty(-1, T, out, u, latent, s, cw, c0, c20, theta);
    // A quarter of the water is liquid. At T = 5 this gives 1000 * 0.3 * (0.75 * 2.1 + 0.25 * 4.2)
    // = 787.5, plus 1200000 for the dry soil and 3 for the latent part.
    EXPECT_TRUE(Close(out[0], s * 0.3 * (0.75 * c.ice + 0.25 * cw) + 1500 * 800 + 3)) << c.T;
    // With an unfrozen share of 1 the ice value drops out, so the result is the same at each T.
    EXPECT_TRUE(Close(out[1], s * 0.2 * cw + 1400 * 900 + 4)) << c.T;
  }
}

TEST_F(SoilHydraulicsTest, ManyThreadsGetTheSerialResults) {
  for (int l = 1; l <= 2; ++l) soil_.BuildFreezingTables(l, kFactor);
  constexpr int kCount = 20000;
  auto compute = [&](int i, double* out) {
    const int l = 1 + i % 2;
    // 7919 shares no factor with 20000, so each i gets a different content. They run from 0.04 to
    // just under 0.44 and so pass both ends of the sand curve.
    const double theta = 0.04 + 0.4 * ((i * 7919) % kCount) / kCount;
    // i * 104729 reaches 2094475271 at i = 19999, close to the limit of a 32-bit int; a larger
    // kCount needs a wider type here. Suctions run up to almost 160, beyond the last node at 150.
    const double psi = 160.0 * ((i * 104729) % kCount) / kCount;
    out[0] = soil_.SuctionFromTheta(l, theta, -1, -1);
    out[1] = soil_.ThetaFromSuction(l, psi, -1, -1);
    out[2] = soil_.RelConductivity(l, theta, 0.8, -1, -1);
    // Loam's limits serve both layers, so the saturation runs from about -0.11 to 1.03 and covers
    // input outside [0, 1].
    out[3] = soil_.FreezingPointDepression(l, (theta - 0.078) / 0.352);
    const double T[3] = {0, -12.0 * ((i * 31) % kCount) / kCount, -0.1};
    const double th[3] = {0, theta, 0.3};
    const double thetaR[3] = {0, 0.045, 0.078};
    const double thetaS[3] = {0, 0.43, 0.43};
    double u[3] = {};
    double s[3] = {};
    soil_.UnfrozenFractions(0, u, s, T, th, thetaR, thetaS);
    out[4] = u[1];
    out[5] = s[1];
  };
  std::vector<double> serial(kCount * 6);
  for (int i = 0; i < kCount; ++i) compute(i, &serial[i * 6]);
  // Each i writes its own six elements, so the threads share nothing but the soil they read. Small
  // chunks handed out dynamically mix the threads over the range, and the comparison is exact
  // because equal input must give equal bits in any thread.
  std::vector<double> parallel(kCount * 6, -1);
#pragma omp parallel for num_threads(8) schedule(dynamic, 7)
  for (int i = 0; i < kCount; ++i) compute(i, &parallel[i * 6]);
  EXPECT_EQ(parallel, serial);
}

}  // namespace
