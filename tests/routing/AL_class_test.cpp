// An abstraction element on its own (subbasin of 4 km2): the reader with its modes, file names and
// units (threshold and maximum of "m3/s", "m^3/s" and "m3s" converted with 0.06 dt / A), the
// amounts of a step by threshold, by rule and the receiver's capacity, and by table ("from_file":
// what the river carries at most, nodata as 0 with one WARNING, the date of every row), the files
// with and without the minute column, and the failures 44, 17, 37, 38 and 36.
#include "routing/AL_class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

const ModelDate kStart{2001, 1, 1, 0, 0};

class AbstractionTest : public testing::Test {
 protected:
  AbstractionTest() : dir_("al_class"), diag_(console_, "m.xml", 4) {}

  // Abstraction 1 of subbasin 3 (4 km2) with its element text and, for rule modes, the rule lines.
  int Make(const std::string& element, const std::string& rules = "", double timeStep = 60,
           const ModelDate& start = kStart) {
    al_ = std::make_unique<AL_class>();
    AbstractionRunSettings settings;
    settings.diag = &diag_;
    settings.subbasinCode = 3;
    settings.subbasinArea = 4;
    settings.timeStep = timeStep;
    al_->Configure(settings);
    WriteFile("c.ctl", rules == "none" ? std::string("[other]\n") : "[abstraction_rule_abstraction_1]\n" + rules + "\n");
    return ThrownCode(console_, [&] {
      al_->ReadAbstractionParams(1, element, "TG 3 AL 1" + element, 2, start);
      FILE* file = std::fopen("c.ctl", "r");
      try {
        al_->ReadOperatingRules(file, "c.ctl");
      } catch (int) {
        std::fclose(file);
        throw;
      }
      std::fclose(file);
    });
  }
  // The amount (mm) of one step with available mm, of which earlier abstractions took taken.
  double Take(double available, double taken = 0, const ModelDate& date = kStart) {
    double** rows = flow_.data();
    return al_->ComputeAbstraction(rows, taken, available, date);
  }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::unique_ptr<AL_class> al_;
  std::vector<double> flowRow_ = std::vector<double>(6, 0.0);
  std::vector<double*> flow_ = {flowRow_.data()};
};

TEST_F(AbstractionTest, ThresholdAndMaximumInDischargeUnitsAreConverted) {
  struct Case {
    const char* element;
    double timeStep, threshold, maximum, fraction;
  } cases[] = {
      {" = intern 2 0.5 10 m3/s", 60, 1.8, 9, 0.5},
      {" = intern 2 0.5 10 m^3/s)", 60, 1.8, 9, 0.5},
      {" = intern 2 0.5 10 m3s", 60, 1.8, 9, 0.5},
      {" = intern 2 0.5 10 m3/s", 15, 0.45, 2.25, 0.5},
      {" = intern 2 0.5 10 mm)", 60, 2, 10, 0.5},
      {" = extern out.txt 2 0.25 10 l/s", 60, 2, 10, 0.25},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Make(c.element, "", c.timeStep), 0) << c.element << Console();
    EXPECT_NEAR(al_->threshold, c.threshold, 1e-12) << c.element;
    EXPECT_NEAR(al_->maximum, c.maximum, 1e-12) << c.element;
    EXPECT_EQ(al_->fraction, c.fraction) << c.element;
  }
  // 20 mm there: (20 - 1.8) / 2 = 9.1, at most 9; below the threshold nothing.
  ASSERT_EQ(Make(" = intern 2 0.5 10 m3/s"), 0);
  EXPECT_NEAR(Take(20), 9, 1e-12);
  EXPECT_EQ(Take(1.7), 0);
  // Earlier abstractions left 3 mm: 1.2 mm go, the threshold stays.
  EXPECT_NEAR(Take(20, 17), 1.2, 1e-12);
  EXPECT_EQ(al_->mode, AL_class::kIntern);
  EXPECT_TRUE(al_->FeedsInflow());
}

TEST_F(AbstractionTest, RulesByDischargeAndTheReceiversCapacity) {
  // 0, 2 and 4 m3/s at 0, 10 and 20 m3/s; 1 m3/s = 0.9 mm per hour over 4 km2.
  const std::string rules = "3\n0 0\n10 2\n20 4\n";
  ASSERT_EQ(Make(" = extern_with_rule rule_out.txt)", rules), 0) << Console();
  struct Case {
    double available, taken, expected;
  } cases[] = {{13.5, 0, 2.7}, {22.5, 0, 3.6}, {4.5, 0, 0.9}, {22.5, 20, 2.5}};
  for (const Case& c : cases) EXPECT_NEAR(Take(c.available, c.taken), c.expected, 1e-7) << c.available;
  // An internal one whose receiver already carries 2 m3/s (1.8 mm over its 4 km2).
  ASSERT_EQ(Make(" = intern_with_rule", rules + "TargetCap = 4\n"), 0) << Console();
  al_->SetTarget(4, 1, 8, 1, 4);
  flowRow_[1] = 1.8;
  EXPECT_NEAR(Take(13.5), 1.8, 1e-7);
  // Without "TargetCap" a receiver takes nothing.
  ASSERT_EQ(Make(" = intern_with_rule", rules), 0) << Console();
  al_->SetTarget(4, 1, 8, 1, 4);
  EXPECT_EQ(Take(13.5), 0);
}

TEST_F(AbstractionTest, VolumeRulesOnlyInsideTheirWindow) {
  const std::string rules = "2\n0 0\n2e6 2\n";
  ASSERT_EQ(Make(" = intern_with_rule_from_reservoir", rules), 0) << Console();
  // Without week days the window is empty.
  EXPECT_EQ(al_->RuleAmountFromVolume(1e6, nullptr, kStart), 0);
  // 1.1.2001 was a Monday.
  ASSERT_EQ(Make(" = intern_with_rule_from_reservoir", rules + "WeekDays = 1\nstart_hour = 0\nstop_hour = 5\n"), 0);
  EXPECT_DOUBLE_EQ(al_->RuleAmountFromVolume(1e6, nullptr, kStart), 1);
  EXPECT_EQ(al_->RuleAmountFromVolume(1e6, nullptr, ModelDate{2001, 1, 1, 6, 0}), 0);
  EXPECT_EQ(al_->RuleAmountFromVolume(1e6, nullptr, ModelDate{2001, 1, 2, 1, 0}), 0);
}

TEST_F(AbstractionTest, FromFileTakesWhatTheRiverCarriesAndChecksEveryDate) {
  WriteFile("in.txt",
            "YY\tMM\tDD\tHH\tQ\tQ2\n2000\t12\t31\t23\t7\t7\n2001\t1\t1\t0\t1.0\t5\n2001\t1\t1\t1\t-9999\t5\n"
            "2001\t1\t1\t2\t100\t5\n2001\t1\t1\t4\t2\t5\n");
  ASSERT_EQ(Make(" = from_file input_file = in.txt column = 1 output = ff_out.txt)"), 0) << Console();
  // The spin-up (year 0) reads the first row again and again.
  EXPECT_NEAR(Take(20, 0, ModelDate{0, 1, 1, 0, 0}), 0.9, 1e-12);
  EXPECT_NEAR(Take(20, 0, ModelDate{0, 1, 1, 0, 0}), 0.9, 1e-12);
  EXPECT_NEAR(Take(20), 0.9, 1e-12);
  // Nodata takes nothing, with one WARNING.
  EXPECT_EQ(Take(20, 0, ModelDate{2001, 1, 1, 1, 0}), 0);
  EXPECT_NE(Console().find("abstraction AL 1: in.txt holds nodata (-9999) at 1.1.2001 1 h"),
            std::string::npos)
      << Console();
  // 100 m3/s asked, 20 mm there: the river gives what it has.
  EXPECT_NEAR(Take(20, 0, ModelDate{2001, 1, 1, 2, 0}), 20, 1e-12);
  // The table misses 3:00.
  const int code = ThrownCode(console_, [&] { Take(20, 0, ModelDate{2001, 1, 1, 3, 0}); });
  EXPECT_EQ(code, 36);
  EXPECT_NE(Console().find("error comparing dates in in.txt:\n     read: 2001.1.1, 4:"), std::string::npos)
      << Console();
  EXPECT_NE(Console().find("should be: 2001.1.1, 3:0 h."), std::string::npos) << Console();
  // A two-digit year counts from 1900, a second column is read as asked.
  WriteFile("in2.txt", "YY\tMM\tDD\tHH\tQ\tQ2\n101\t1\t1\t0\t1\t5\n101\t1\t1\t1\t1\t5\n");
  ASSERT_EQ(Make(" = from_file input_file = in2.txt column = 2 output = ff_out.txt"), 0) << Console();
  EXPECT_NEAR(Take(20), 4.5, 1e-12);
}

TEST_F(AbstractionTest, FilesWithAndWithoutTheMinuteColumn) {
  ASSERT_EQ(Make(" = extern hourly.txt 0 1 100 mm"), 0) << Console();
  EXPECT_EQ(al_->BufferCapacity(), 43690);
  const double row[] = {0.25};
  al_->AppendOutputRow(ModelDate{2001, 1, 1, 5, 0}, row);
  al_->FlushBuffer(1);
  EXPECT_EQ(ReadFile("hourly.txt"), "YY\tMM\tDD\tHH\tm^3/s\nabstraction_1\nYY\tMM\tDD\tHH\tm^3/s\n2001\t 1\t 1\t 5\t0.25\n");
  WriteFile("in.txt", "YY\tMM\tDD\tHH\tmm\tQ\n2001\t1\t1\t0\t0\t1.0\n2001\t1\t1\t0\t15\t2.0\n");
  ASSERT_EQ(Make(" = from_file input_file = in.txt column = 1 output = quarter.txt", "", 15), 0) << Console();
  // 1 m3/s over 15 minutes and 4 km2: 0.225 mm; the next row is 0:15.
  EXPECT_NEAR(Take(20), 0.225, 1e-12);
  EXPECT_NEAR(Take(20, 0, ModelDate{2001, 1, 1, 0, 15}), 0.45, 1e-12);
  al_->AppendOutputRow(ModelDate{2001, 1, 1, 0, 15}, row);
  al_->FlushBuffer(1);
  EXPECT_EQ(ReadFile("quarter.txt"),
            "YY\tMM\tDD\tHH\tmm\tm^3/s\nabstraction_1\nYY\tMM\tDD\tHH\tmm\tm^3/s\n2001\t 1\t 1\t 0\t15\t0.25\n");
}

TEST_F(AbstractionTest, EveryFailureOfTheReaderGivesItsEntryAndCode) {
  WriteFile("late.txt", "YY\tMM\tDD\tHH\tQ\n2001\t1\t1\t1\t1\n2001\t1\t1\t2\t1\n");
  struct Case {
    const char* element;
    int code;
    const char* entry;
  } cases[] = {
      {" = pumped)", 44, "the modus \"pumped\" is not supported for abstraction 1"},
      {" = intern 2 0.5", 17,
       "routing description 2 (subbasin 3): the maximum of abstraction AL 1 cannot be read from its own text"},
      {" = intern 2 0.5 10", 17, "the unit after the maximum of abstraction AL 1"},
      {" = extern", 17, "the output file name (a name of 1 to 2400 characters) of abstraction AL 1"},
      {" intern", 17, "the mode after \"=\" of abstraction AL 1"},
      {" = from_file input_file = absent.txt column = 1 output = o.txt", 37, "error opening absent.txt for abstraction 1"},
      {" = from_file input_file = late.txt column = 1 output = o.txt", 38,
       "starting date 1.1.2001, 0. h in late.txt not found."},
      {" = from_file input_file = late.txt column = 2 output = o.txt", 17,
       "column 2 of late.txt does not exist; the table has 1 columns after the date"},
      {" = extern no_dir/o.txt 0 1 1 mm", 37, "error opening no_dir/o.txt for abstraction 1"},
      {" = intern_with_rule", 34, "section [abstraction_rule_abstraction_1] not found in control file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Make(c.element, "none"), c.code) << c.element;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << c.element << "\n" << Console();
  }
}

}  // namespace

namespace {

TEST_F(AbstractionTest, ReservoirVolumeFeedsTheAbstractionInEverySubStep) {
  // The abstraction takes V / 1e6 m3/s at every hour of a Monday.
  ASSERT_EQ(Make(" = intern_with_rule_from_reservoir",
                 "2\n0 0\n2e6 2\nWeekDays = 1\nstart_hour = 0\nstop_hour = 23\n"),
            0)
      << Console();
  const int32_t positions[5] = {0, 1, 2, 3, 4};
  ReservoirRunSettings settings;
  settings.codeToPosition = positions;
  settings.subbasinCode = 3;
  settings.diag = &diag_;
  SP_class reservoir;
  reservoir.Configure(settings);
  WriteFile("r.ctl", "[abstraction_rule_reservoir_1]\n2\n0 0\n1e12 0\n\n");
  ASSERT_EQ(ThrownCode(console_, [&] {
              reservoir.ReadReservoirParams(1, " (file = r.txt V0 = 1e6, C0 = 0, dTmin = 600)", "TG 3 SP 1");
              FILE* file = std::fopen("r.ctl", "r");
              reservoir.ReadOperatingRules(file, "r.ctl");
              std::fclose(file);
            }),
            0)
      << Console();
  AL_class* list[] = {al_.get()};
  double inflow[1] = {0};
  double** rows = flow_.data();
  reservoir.StepBalance(60, 0, 0, nullptr, rows, inflow, list, 1, kStart);
  // Six sub-steps of 600 s, each taking 6e-4 of the volume; the reservoir itself releases nothing.
  const double taken = 1e6 * (1 - std::pow(1 - 6e-4, 6));
  EXPECT_NEAR(al_->currentDischarge[0], taken / 3600, 1e-9);
  EXPECT_NEAR(reservoir.state[0], 1e6 - taken, 1e-6);
  EXPECT_NEAR(reservoir.BalanceTerm(SP_class::kAbstr, SP_class::kM3), taken, 1e-6);
  EXPECT_EQ(reservoir.outflow, 0);
  // In the spin-up (year 0) the amount is computed but the volume keeps its water.
  reservoir.StepBalance(60, 0, 0, nullptr, rows, inflow, list, 1, ModelDate{0, 1, 1, 0, 0});
  EXPECT_NEAR(reservoir.state[0], 1e6 - taken, 1e-6);
}

}  // namespace
