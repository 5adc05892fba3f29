// Reservoirs in the routing network of four subbasins (1 and 2 flow into 3, 3 into 4): the
// elements read each from its own text, their rules, the maps, the hydraulic connection's target,
// a lake without its grids, the steps through the reservoir at the outlet with its balance rows, and
// the reservoir's irrigation water.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "routing/SP_class.h"
#include "routing/abflussmodellklasse.h"
#include "routing/four_subbasins_fixture.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace abflussmodellklasse_reservoirs_test {

namespace {

std::string Channel() {
  return " (kh = 2.0, kv = 10.0, bh = 4, bv = 20, th = 0.5, mh = 25, mv = 10, i = 0.002, l = 3000, a = 2.0)";
}

// Q = V / K with K = 10 h.
std::string LinearRule(int number) {
  return "[abstraction_rule_reservoir_" + std::to_string(number) + "]\n2\n0 0\n3.6e9 1e5\n\n";
}

std::string Connection(int number, int target) {
  return "[abstraction_rule_reservoir_" + std::to_string(number) +
         "]\n0\nHydraulicConnection { TargetReservoir = " + std::to_string(target) +
         "; ChannelWidth = 5; ChannelBottom = 400; ChannelLength = 1000; RoughnessCoeff = 30; }\n\n";
}

struct Network {
  std::vector<std::string> descriptions = {"TG 3 (A = 4.0, f = 1.0)", "OL 1" + Channel(), "OL 2" + Channel(),
                                           "TG 4 (A = 8.0, f = 1.0)", "OL 3" + Channel()};
  std::string sections;
  std::string lake;
};

std::string ControlText(const Network& n) {
  std::string text = "[output_interval]\n24\n0\n0  # unit\n60\n";
  text += "[routing_model]\n1  # flow control\n60  # interval\n0.1 1000 10 4   # tables\nqstat.txt 1001\n"
          "none\n0\n0   # offset\n";
  for (const std::string& d : n.descriptions) text += d + "\n";
  return text + "\n" + n.lake + n.sections + "[other_section]\n";
}

class ReservoirNetworkTest : public FourSubbasinsTest {
 protected:
  ReservoirNetworkTest() : FourSubbasinsTest("abfluss_reservoirs") {}

  int Construct(const Network& network) {
    WriteFile("model.ctl.intern", ControlText(network));
    return ThrownCode(console_, [&] {
      int32_t result = -1;
      model_ = std::make_unique<abflussmodellklasse>(result, &diag_, "routing_model", context_, registry_, 100, 0,
                                                     0, 1, 1, 2001, 0, nullptr, 0);
    });
  }

  // Subbasin 4's outlet through reservoir 1 (Q = V / K), 0.5 mm of runoff from every subbasin in
  // every step, the routing connected.
  SP_class& BuildOutletReservoir() {
    Network n;
    n.descriptions[4] += " SP 1 (file = r1.txt V0 = 1e6, A0 = 1e5, C0 = 0, dTmin = 600)";
    n.sections = LinearRule(1);
    EXPECT_EQ(Construct(n), 0) << Console();
    runoff_.assign(5, 0.5);
    runoffRows_[0] = runoff_.data();
    model_->SetDischargeInput(runoffRows_);
    model_->ConnectAndInitRouting();
    return *model_->routings[2]->reservoirs[1];
  }

  std::unique_ptr<abflussmodellklasse> model_;
  std::vector<double> runoff_;
  double* runoffRows_[1] = {};
};

TEST_F(ReservoirNetworkTest, ElementsAndRulesBuildTheReservoirsAndTheirMaps) {
  Network n;
  n.descriptions[2] += " SP 7 (file = r7.txt V0 = 1e6, C0 = 0, dTmin = 600) SP 8 (file = r8.txt V0 = 2 C0 = 0)";
  n.descriptions[4] += " SP 9 (file = r9.txt V0 = 5e5, A0 = 1e4, W0 = 300, C0 = 0, UseRunningAvg = 3)";
  n.sections = LinearRule(7) + LinearRule(8) + LinearRule(9);
  ASSERT_EQ(Construct(n), 0) << Console();
  std::vector<SP_class*> reservoirs;
  model_->CollectReservoirs(reservoirs);
  ASSERT_EQ(reservoirs.size(), 3u);
  EXPECT_EQ(reservoirs[0]->reservoirNumber, 7);
  EXPECT_EQ(reservoirs[0]->dTmin, 600);
  // The second element of the description keeps the default: its keys are its own.
  EXPECT_EQ(reservoirs[1]->dTmin, 60);
  EXPECT_EQ(reservoirs[1]->state[0], 2);
  EXPECT_EQ(reservoirs[2]->useRunningAvg, 3);
  EXPECT_EQ(reservoirs[2]->level, 300);
  EXPECT_EQ(model_->levelMap.size(), 3u);
  ASSERT_EQ(model_->lakeBypass.size(), 2u);
  EXPECT_EQ(model_->lakeBypass.at(3), 0);
  // The initial outflow: six sub-steps of 600 s from 1e6 m3 (Q = V / K).
  EXPECT_NEAR(reservoirs[0]->outflow * 3600, 1e6 * (1 - std::pow(1 - 1.0 / 60, 6)), 1e-6);
  EXPECT_EQ(ReadFile("r8.txt").find("YY\tMM\tDD\tHH\tW[m]"), 0u);
  EXPECT_NE(ReadFile("r9.txt").find("\nreservoir_9\n"), std::string::npos);
}

TEST_F(ReservoirNetworkTest, EveryFailureOfTheReservoirsGivesItsEntryAndCode) {
  struct Case {
    const char* name;
    std::function<void(Network&)> edit;
    int code;
    const char* entry;
  };
  const Case cases[] = {
      {"first of two elements without file",
       [](Network& n) {
         n.descriptions[2] += " SP 1 (V0 = 1, C0 = 0) SP 2 (file = r2.txt V0 = 1, C0 = 0)";
         n.sections = LinearRule(1) + LinearRule(2);
       },
       35, "for reservoir 1: no \"file =\" found!"},
      {"no rule section",
       [](Network& n) { n.descriptions[2] += " SP 1 (file = r1.txt V0 = 1, C0 = 0)"; }, 34,
       "section [abstraction_rule_reservoir_1] not found in control file"},
      {"connection to no first reservoir downstream",
       [](Network& n) {
         n.descriptions[2] += " SP 1 (file = r1.txt V0 = 1, C0 = 0)";
         n.descriptions[4] += " SP 2 (file = r2.txt V0 = 1, C0 = 0) SP 3 (file = r3.txt V0 = 1, C0 = 0)";
         n.sections = Connection(1, 3) + LinearRule(2) + LinearRule(3);
       },
       29,
       "reading HydraulicConnection parameters for SP 1: \"TargetReservoir\" = 3 in model.ctl.intern must "
       "be the first reservoir of the routing description that receives subbasin 3, and SP 1 the last reservoir "
       "of the routing description of subbasin 3; the first reservoir there is SP 2"},
      {"connection from a reservoir that is not the last",
       [](Network& n) {
         n.descriptions[2] += " SP 1 (file = r1.txt V0 = 1, C0 = 0) SP 4 (file = r4.txt V0 = 1, C0 = 0)";
         n.descriptions[4] += " SP 2 (file = r2.txt V0 = 1, C0 = 0)";
         n.sections = Connection(1, 2) + LinearRule(2) + LinearRule(4);
       },
       29, "; it is not the last one"},
      {"connection from the outlet",
       [](Network& n) {
         n.descriptions[4] += " SP 2 (file = r2.txt V0 = 1, C0 = 0)";
         n.sections = Connection(2, 2);
       },
       29, "; subbasin 4 flows into no routing description"},
  };
  for (const Case& c : cases) {
    Network n;
    c.edit(n);
    EXPECT_EQ(Construct(n), c.code) << c.name;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << c.name << "\n" << Console();
  }
}

TEST_F(ReservoirNetworkTest, ConnectedLakesBypassTheChannelBetweenThem) {
  Network n;
  n.descriptions[2] += " SP 1 (file = r1.txt V0 = 1e6, W0 = 402, C0 = 0)";
  n.descriptions[4] += " SP 2 (file = r2.txt V0 = 1e6, W0 = 401, C0 = 0)";
  n.sections = Connection(1, 2) + LinearRule(2);
  ASSERT_EQ(Construct(n), 0) << Console();
  EXPECT_EQ(model_->lakeBypass.at(3), 1);
  EXPECT_EQ(model_->lakeBypass.at(4), 0);
  std::vector<SP_class*> reservoirs;
  model_->CollectReservoirs(reservoirs);
  // Levels 402 and 401 of reservoirs without area over the channel of 5 m, bottom 400 m, 1000 m, kS 30.
  EXPECT_NEAR(reservoirs[0]->outflow, 10.177151706893662, 1e-9);
}

TEST_F(ReservoirNetworkTest, StepsPassTheOutletThroughItsReservoir) {
  SP_class& reservoir = BuildOutletReservoir();
  ASSERT_FALSE(HasFailure());
  for (int h = 0; h < 48; ++h) {
    const double before = reservoir.state[0];
    model_->RunTimeStep(ModelDate{2001, 1, 1 + h / 24, h % 24, 0});
    const double in = reservoir.BalanceTerm(SP_class::kQin, SP_class::kM3);
    const double out = reservoir.BalanceTerm(SP_class::kQout, SP_class::kM3);
    EXPECT_NEAR(reservoir.state[0] - before, in - out, 1e-6 * (before + in)) << "hour " << h;
    // The outlet carries what the reservoir lets out.
    EXPECT_NEAR(model_->positionFlow[0][4], reservoir.outflow * 0.06 * 60 / 8.0, 1e-12) << "hour " << h;
  }
  model_->FlushBuffers();
  const std::string text = ReadFile("r1.txt");
  EXPECT_NE(text.find("\n2001\t 1\t 2\t23\t0\t100000\t"), std::string::npos) << text.substr(0, 600);
}

// The irrigation's demand and the reservoirs' supply are depths over the fields' subbasin (2 km2 of
// subbasin 4), not over the 8 km2 that its outlet drains: the reservoir gives the fields' volume,
// and offers its volume as a depth over those 2 km2.
TEST_F(ReservoirNetworkTest, ReservoirGivesTheVolumeThatTheFieldsReceive) {
  SP_class& reservoir = BuildOutletReservoir();
  ASSERT_FALSE(HasFailure());
  // The demand table as the irrigation leaves it: entry 0 the basin's 8 km2, subbasin 4 asks 3 mm.
  std::vector<zone_table_entry> demand(5, zone_table_entry{0, 0, 0, 0.25, 0});
  demand[0].relativeArea = 8.0;
  demand[4] = {1, 3.0, 4, 0.25, 1};
  model_->SetIrrigationDemand(demand.data());
  double** fromReservoirs = model_->GetMaxIrrigFromReservoirs();
  fromReservoirs[0][4] = 3.0;  // the reservoir's share that the fields of subbasin 4 received
  model_->RunTimeStep(ModelDate{2001, 1, 1, 0, 0});
  const double fields = 3.0 / 1000 * 2e6;  // m3 on the fields: 3 mm over 2 km2
  EXPECT_NEAR(reservoir.BalanceTerm(SP_class::kIrrig, SP_class::kM3), fields, 1e-6 * fields);
  // What the reservoir holds after the step, as a depth over the fields' subbasin.
  EXPECT_NEAR(fromReservoirs[0][4], reservoir.state[0] / 2e6 * 1000, 1e-9 * fromReservoirs[0][4]);
}

TEST_F(ReservoirNetworkTest, LakeWithoutItsGridsEndsWith33NamingTheGrid) {
  gridList_[2].grid = zones_.get();
  gridList_[2].fileName = "lakes.asc";
  gridList_[2].identifier = "lake_codes";
  Network n;
  n.descriptions[4] += " SP 1 (file = r1.txt V0 = 1e6, C0 = 0)";
  n.lake = "[lake_model]\n1\n60\nx\nx\n0\n";
  n.sections = LinearRule(1);
  // No "ponding_storage" here, nor the "ponding_storage_top" it falls back to.
  EXPECT_EQ(Construct(n), 33);
  EXPECT_NE(Console().find("ponding_storage_top not found in memory"), std::string::npos) << Console();
  gridList_[2] = grid_list_entry{};
}

}  // namespace

}  // namespace abflussmodellklasse_reservoirs_test
