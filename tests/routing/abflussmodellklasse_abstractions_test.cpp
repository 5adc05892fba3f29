// Abstractions in the routing network of four subbasins (1 and 2 flow into 3, 3 into 4): an
// internal abstraction of subbasin 1 feeding an internal inflow of subbasin 4 keeps the network's
// water (at steady state the outlet carries all runoff), an external one takes out what its file
// records, "from_file" asking more than the river carries leaves it at 0, the abstraction by a
// reservoir's volume reaches its inflow, and the connection check's codes 300 to 303.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "routing/AL_class.h"
#include "routing/abflussmodellklasse.h"
#include "routing/four_subbasins_fixture.h"
#include "routing/routing_units.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

std::string Channel() {
  return " (kh = 2.0, kv = 10.0, bh = 4, bv = 20, th = 0.5, mh = 25, mv = 10, i = 0.002, l = 3000, a = 2.0)";
}

struct Network {
  std::vector<std::string> descriptions = {"TG 1 (A = 2.0, f = 1.0)", "TG 3 (A = 4.0, f = 1.0)", "OL 1" + Channel(),
                                           "OL 2" + Channel(), "TG 4 (A = 8.0, f = 1.0)", "OL 3" + Channel()};
  std::string sections;
};

std::string ControlText(const Network& n) {
  std::string text = "[output_interval]\n24\n0\n0  # unit\n60\n";
  text += "[routing_model]\n1  # flow control\n60  # interval\n0.1 1000 10 4   # tables\nqstat.txt 1001\n"
          "none\n0\n0   # offset\n";
  for (const std::string& d : n.descriptions) text += d + "\n";
  return text + "\n" + n.sections + "[other_section]\n";
}

class AbstractionNetworkTest : public FourSubbasinsTest {
 protected:
  AbstractionNetworkTest() : FourSubbasinsTest("abfluss_abstractions") {}

  // Builds the model and connects it with runoff of 0.5 mm per step in every subbasin.
  int Construct(const Network& network) {
    WriteFile("model.ctl.intern", ControlText(network));
    return ThrownCode(console_, [&] {
      int32_t result = -1;
      model_ = std::make_unique<abflussmodellklasse>(result, &diag_, "routing_model", context_, registry_, 100, 0,
                                                     0, 1, 1, 2001, 0, nullptr, 0);
      model_->SetDischargeInput(runoffRows_.data());
      model_->ConnectAndInitRouting();
    });
  }
  // The outlet's discharge (m3/s) after hours of steps from 1.1.2001.
  double RunOutlet(int hours) {
    for (int h = 0; h < hours; ++h) model_->RunTimeStep(ModelDate{2001, 1, 1 + h / 24, h % 24, 0});
    return routing_units::MmToM3s(model_->positionFlow[0][4], 8.0, 60);
  }

  std::vector<double> runoff_ = std::vector<double>(5, 0.5);
  std::vector<double*> runoffRows_ = {runoff_.data()};
  std::unique_ptr<abflussmodellklasse> model_;
};

// The last value of the last row of a file.
double LastValue(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  const size_t tab = text.rfind('\t', end);
  return std::strtod(text.c_str() + tab + 1, nullptr);
}

TEST_F(AbstractionNetworkTest, InternalAbstractionKeepsTheWaterAndExternalTakesWhatItRecords) {
  const int hours = 400;
  ASSERT_EQ(Construct(Network{}), 0) << Console();
  const double plain = RunOutlet(hours);

  Network intern;
  intern.descriptions[0] += " AL 1 = intern 0 0.5 1000 mm";
  intern.descriptions[5] += " ZL 1 = intern" + Channel();
  ASSERT_EQ(Construct(intern), 0) << Console();
  const double kept = RunOutlet(hours);
  EXPECT_NEAR(kept, plain, 1e-8 * plain);
  // Half of subbasin 1's outflow reaches the inflow, in mm over the inflow's 2 km2.
  const double moved = model_->positionFlowPerSubinterval[0][1][5];
  EXPECT_GT(moved, 0);
  EXPECT_NEAR(routing_units::MmToM3s(model_->positionFlow[0][1], 2.0, 60), routing_units::MmToM3s(moved, 2.0, 60),
              1e-9);

  Network out;
  out.descriptions[1] += " AL 2 = extern ext.txt 0 0.5 1000 mm";
  ASSERT_EQ(Construct(out), 0) << Console();
  const double left = RunOutlet(hours);
  model_->FlushBuffers();
  const std::string text = ReadFile("ext.txt");
  EXPECT_EQ(text.find("YY\tMM\tDD\tHH\tm^3/s\nabstraction_2\n"), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("\n2001\t 1\t17\t15\t"), std::string::npos);
  // The last step's abstraction, and as its file prints it (six digits).
  EXPECT_NEAR(plain - left, model_->routings[2]->transferFlow[0], 1e-8 * plain);
  EXPECT_NEAR(plain - left, LastValue(text), 1e-5 * plain);
  EXPECT_GT(LastValue(text), 0.1 * plain);
}

TEST_F(AbstractionNetworkTest, FromFileAskingTooMuchLeavesTheRiverAtZero) {
  WriteFile("ask.txt", "YY\tMM\tDD\tHH\tQ\n2001\t1\t1\t0\t1000\n2001\t1\t1\t1\t1000\n2001\t1\t1\t2\t-9999\n");
  Network n;
  n.descriptions[1] += " AL 1 = from_file input_file = ask.txt column = 1 output = taken.txt";
  ASSERT_EQ(Construct(n), 0) << Console();
  for (int h = 0; h < 2; ++h) {
    model_->RunTimeStep(ModelDate{2001, 1, 1, h, 0});
    EXPECT_NEAR(model_->positionFlow[0][3], 0, 1e-12) << "hour " << h;
  }
  const double available = model_->routings[2]->abstractionAvailable;
  model_->RunTimeStep(ModelDate{2001, 1, 1, 2, 0});
  // The nodata row takes nothing.
  EXPECT_NEAR(model_->positionFlow[0][3], model_->routings[2]->abstractionAvailable, 1e-12);
  EXPECT_NE(Console().find("holds nodata (-9999) at 1.1.2001 2 h"), std::string::npos) << Console();
  model_->FlushBuffers();
  const std::string text = ReadFile("taken.txt");
  const std::string row = "\n2001\t 1\t 1\t 1\t";
  const size_t second = text.find(row);
  ASSERT_NE(second, std::string::npos) << text;
  const double area = model_->routings[2]->subbasinArea / model_->routings[2]->areaFactor;
  const double expected = routing_units::MmToM3s(available, area, 60);
  EXPECT_GT(expected, 0);
  EXPECT_NEAR(std::strtod(text.c_str() + second + row.size(), nullptr), expected, 1e-5 * expected);
  EXPECT_EQ(LastValue(text), 0);
  // The table ends: the next step's date is missing.
  EXPECT_EQ(ThrownCode(console_, [&] { model_->RunTimeStep(ModelDate{2001, 1, 1, 3, 0}); }), 36);
}

TEST_F(AbstractionNetworkTest, ReservoirVolumeAbstractionReachesItsInflow) {
  Network n;
  n.descriptions[4] += " SP 1 (file = r1.txt V0 = 1e6, C0 = 0, dTmin = 600) AL 1 = intern_with_rule_from_reservoir";
  n.descriptions[3] += " ZL 1 = intern" + Channel();
  n.sections = "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 0\n\n"
               "[abstraction_rule_abstraction_1]\n2\n0 0\n2e6 2\nWeekDays = 1234567\nstart_hour = 0\n"
               "stop_hour = 23\nTargetCap = 100\n\n";
  ASSERT_EQ(Construct(n), 0) << Console();
  SP_class& reservoir = *model_->routings[3]->reservoirs[1];
  AL_class& abstraction = *model_->routings[3]->abstractions[1];
  for (int h = 0; h < 3; ++h) {
    const double before = reservoir.state[0];
    model_->RunTimeStep(ModelDate{2001, 1, 1, h, 0});
    const double q = abstraction.currentDischarge[0];
    EXPECT_GT(q, 0);
    EXPECT_NEAR(reservoir.BalanceTerm(SP_class::kAbstr, SP_class::kM3), 3600 * q, 1e-6);
    EXPECT_NEAR(reservoir.state[0] - before,
                reservoir.BalanceTerm(SP_class::kQin, SP_class::kM3) - 3600 * q, 1e-6 * before);
    // The step's mean waits at the inflow's position (m3/s) for the next step of subbasin 3.
    EXPECT_DOUBLE_EQ(model_->positionFlow[0][5], q);
  }
}

TEST_F(AbstractionNetworkTest, ConnectionFaultsGiveTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(Network&)> edit;
    int code;
    const char* entry;
  } cases[] = {
      {"inflow fed twice",
       [](Network& n) {
         n.descriptions[0] += " AL 1 = intern 0 0.5 10 mm";
         n.descriptions[1] += " AL 1 = intern 0 0.5 10 mm";
         n.descriptions[5] += " ZL 1 = intern" + Channel();
       },
       300, "in routing description 2 for TG 3:\nInflow 1 is already connected to an internal abstraction."},
      {"inflow fed from its own subbasin",
       [](Network& n) {
         n.descriptions[5] += " ZL 1 = intern" + Channel() + " AL 1 = intern 0 0.5 10 mm";
       },
       301, "Abstraction AL 1 from routing description 3 and inflow ZL 1 are both defined for the same "
            "routing-subbasin TG 4."},
      {"inflow fed by an external abstraction",
       [](Network& n) {
         n.descriptions[0] += " AL 1 = extern e.txt 0 0.5 10 mm";
         n.descriptions[5] += " ZL 1 = intern" + Channel();
       },
       302, "in routing description 3 for TG 4:\nInternal Inflow ZL 1 has no conenction to an internal abstraction."},
      {"abstraction feeding nothing",
       [](Network& n) { n.descriptions[0] += " AL 1 = intern_with_rule"; n.sections = "[abstraction_rule_abstraction_1]\n1\n0 1\n\n"; },
       303, "in routing description 1 for TG 1:\nInternal abstraction AL 1 is not connected to any internal inflow."},
  };
  for (const Case& c : cases) {
    Network n;
    c.edit(n);
    EXPECT_EQ(Construct(n), c.code) << c.name;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << c.name << "\n" << Console();
  }
}

}  // namespace
