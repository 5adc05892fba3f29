// A point reservoir on its own: the linear reservoir Q = V / K (K = 10 h, sub-steps of 600 s,
// hourly) against V0 (1 - 1/60)^(6 n), a constant inflow that comes out once V = Qin (K - dT),
// every balance row closing by awk at the printed digits, the week-day window with the hour
// shift against Python's isoweekday(), the buffer of 7489 rows, withdrawals larger than the volume,
// and the failures 35, 37, 65.
#include "routing/SP_class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

class PointReservoirTest : public testing::Test {
 protected:
  PointReservoirTest() : dir_("sp_class"), diag_(console_, "m.xml", 4) {}

  // A reservoir of subbasin 1, hourly, no tracer, with the element text and the rule lines.
  int Make(const std::string& element, const std::string& rules, double hourShift = 0) {
    ReservoirRunSettings settings;
    settings.timeStepMinutes = 60;
    settings.hourShift = hourShift;
    settings.codeToPosition = positions_;
    settings.subbasinCode = 1;
    settings.diag = &diag_;
    reservoir_.Configure(settings);
    WriteFile("c.ctl", "[abstraction_rule_reservoir_1]\n" + rules + "\n");
    return ThrownCode(console_, [&] {
      reservoir_.ReadReservoirParams(1, element, "TG 1 SP 1" + element);
      reservoir_.WriteBalanceHeader();
      FILE* file = std::fopen("c.ctl", "r");
      try {
        reservoir_.ReadOperatingRules(file, "c.ctl");
      } catch (int) {
        std::fclose(file);
        throw;
      }
      std::fclose(file);
    });
  }

  // One step of an hour on date with inflow q (m3/s); the row is buffered.
  void Step(double q, const ModelDate& date) {
    inflow_[0] = q;
    double* rows[1] = {flow_};
    reservoir_.StepBalance(60, 0, 0, nullptr, rows, inflow_, nullptr, 0, date);
    reservoir_.AppendBalanceRow(date);
  }

  static ModelDate Hour(int64_t n) {
    ModelDate date;
    date.year = 2001;
    date.month = 1;
    date.day = 1 + n / 24;
    date.hour = n % 24;
    return date;
  }

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  int32_t positions_[2] = {0, 1};
  double flow_[2] = {};
  double inflow_[1] = {};
  SP_class reservoir_;
};

// Q = V / K: rows 0 0 and Vmax Vmax / K with K = 36000 s.
const char* const kLinear = "2\n0 0\n3.6e9 1e5";

TEST_F(PointReservoirTest, LinearReservoirEmptiesByTheShareOfEverySubstep) {
  ASSERT_EQ(Make(" (file = bal.txt V0 = 1e6, C0 = 0, dTmin = 600)", kLinear), 0) << Console();
  for (int n = 1; n <= 240; ++n) {
    Step(0, Hour(n));
    const double expected = 1e6 * std::pow(1 - 1.0 / 60, 6 * n);
    ASSERT_NEAR(reservoir_.state[0], expected, 1e-12 * 1e6) << "step " << n;
  }
}

TEST_F(PointReservoirTest, ConstantInflowComesOutOnceTheVolumeHoldsQinTimesKMinusDt) {
  ASSERT_EQ(Make(" (file = bal.txt V0 = 0, C0 = 0, dTmin = 600)", kLinear), 0) << Console();
  for (int n = 1; n <= 2000; ++n) Step(10, Hour(n));
  EXPECT_NEAR(reservoir_.outflow, 10, 1e-9);
  EXPECT_NEAR(reservoir_.state[0], 10 * (36000 - 600), 1e-6);
}

// Withdrawals larger than the volume: the irrigation, which the fields received at the step's start,
// goes first; the abstraction takes what is left and its share says how much of it the store held.
TEST_F(PointReservoirTest, WithdrawalsTakeAtMostTheVolumeIrrigationFirst) {
  struct Case {
    const char* name;
    double irrigation, abstraction;
    double irrigated, abstracted, share, left;
  };
  const Case cases[] = {
      {"both fit", 100, 300, 100, 300, 1, 156},
      {"the abstraction asks more than is left", 100, 697, 100, 456, 456.0 / 697, 0},
      {"the irrigation alone asks more than the volume", 600, 697, 556, 0, 0, 0},
      {"no abstraction", 0, 0, 0, 0, 1, 556},
  };
  // A reservoir that lets nothing out.
  ASSERT_EQ(Make(" (file = bal.txt V0 = 556, C0 = 0, dTmin = 600)", "2\n0 0\n3.6e9 0"), 0) << Console();
  for (const Case& c : cases) {
    reservoir_.state[0] = 556;
    inflow_[0] = 0;
    double* rows[1] = {flow_};
    reservoir_.StepBalance(60, c.irrigation, c.abstraction, nullptr, rows, inflow_, nullptr, 0, Hour(1));
    EXPECT_DOUBLE_EQ(reservoir_.BalanceTerm(SP_class::kIrrig, SP_class::kM3), c.irrigated) << c.name;
    EXPECT_DOUBLE_EQ(reservoir_.BalanceTerm(SP_class::kAbstr, SP_class::kM3), c.abstracted) << c.name;
    EXPECT_DOUBLE_EQ(reservoir_.abstractionShare, c.share) << c.name;
    EXPECT_NEAR(reservoir_.state[0], c.left, 1e-9) << c.name;
  }
}

TEST_F(PointReservoirTest, EveryBalanceRowClosesAtThePrintedDigits) {
  ASSERT_EQ(Make(" (file = bal.txt V0 = 2e6, A0 = 1e5, W0 = 500, C0 = 0, dTmin = 600)", kLinear), 0)
      << Console();
  for (int n = 1; n <= 100; ++n) Step(n < 50 ? 5.0 + n : 0.5, Hour(n));
  reservoir_.FlushBuffer(1);
  // The level follows the volume over the constant area.
  EXPECT_NEAR(reservoir_.level, 500 + (reservoir_.state[0] - 2e6) / 1e5, 1e-9);
  const std::string text = ReadFile("bal.txt");
  EXPECT_EQ(text.rfind("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]", 0), 0u);
  EXPECT_NE(text.find("\nreservoir_1\nYY\tMM\tDD\tHH\tW[m]"), std::string::npos);
  // V(t) - V(t-1) = Qin - Qout - Irrig - Abstr (m3), and the mm columns over the area.
  const auto [status, output] = RunCommand(
      "awk -F'\\t' 'function abs(x) { return x < 0 ? -x : x } "
      "NR > 3 { rows++; if (NR > 4) { d = $7 - v - ($8 - $11 - $14 - $29); "
      "s = 6e-6 * (abs($7) + abs(v) + abs($8) + abs($11) + abs($14) + abs($29)); if (abs(d) > s) bad++ } "
      "v = $7; if (abs($8 / $6 * 1000 - $9) > 1e-5 * abs($9)) bad++ } END { print rows, bad + 0 }' bal.txt");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "100 0\n");
}

TEST_F(PointReservoirTest, WeekDaysAndHourWindowFollowTheShiftedHour) {
  ASSERT_EQ(Make(" (file = bal.txt V0 = 1e6, C0 = 0)", std::string(kLinear) +
                                                                 "\nWeekDays = 135\nstart_hour = 22\nstop_hour = 2",
                 1),
            0)
      << Console();
  // Hours from Monday 2024-01-01 00:00 whose isoweekday() one hour earlier is 1, 3 or 5 and whose
  // hour is 22, 23, 0, 1 or 2 (Python).
  const std::set<int> open = {1, 2, 22, 23, 24, 49, 50, 70, 71, 72, 97, 98, 118, 119, 120, 169, 170, 190, 191};
  for (int i = 0; i < 24 * 8; ++i) {
    ModelDate date;
    date.year = 2024;
    date.month = 1;
    date.day = 1 + i / 24;
    date.hour = i % 24;
    const double q = reservoir_.ComputeOutflow(0, 60, 1, nullptr, nullptr, 0, date);
    EXPECT_EQ(q > 0, open.count(i) == 1) << "hour " << i;
  }
}

TEST_F(PointReservoirTest, BufferHolds7489RowsBeforeTheFileIsWritten) {
  ASSERT_EQ(Make(" (file = bal.txt V0 = 1e6, C0 = 0)", kLinear), 0) << Console();
  EXPECT_EQ(reservoir_.rows.Capacity(), 7489);
  const auto lines = [] {
    const std::string text = ReadFile("bal.txt");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  for (int n = 1; n <= 7489; ++n) Step(1, Hour(n));
  EXPECT_EQ(lines(), 3);
  Step(1, Hour(7490));
  EXPECT_EQ(lines(), 3 + 7489);
  reservoir_.FlushBuffer(0);
  EXPECT_EQ(lines(), 3 + 7489);
  reservoir_.FlushBuffer(1);
  EXPECT_EQ(lines(), 3 + 7490);
}

TEST_F(PointReservoirTest, ElementsThatCannotBeUsedGiveTheirEntryAndCode) {
  struct Case {
    const char* name;
    const char* element;
    int code;
    const char* entry;
  };
  const Case cases[] = {
      {"no file", " (V0 = 1, C0 = 0)", 35, "for reservoir 1: no \"file =\" found!"},
      {"no V0", " (file = b.txt C0 = 0)", 35, "for reservoir 1: no \"V0 =\" found!"},
      {"no C0", " (file = b.txt V0 = 1)", 35, "for reservoir 1: no \"C0 =\" found!"},
      {"dTmin 0", " (file = b.txt V0 = 1, C0 = 0, dTmin = 0)", 35,
       "for reservoir 1: the value of \"dTmin =\" cannot be used, expected a sub-step length above 0"},
      {"V0 not a number", " (file = b.txt V0 = x, C0 = 0)", 35,
       "the value of \"V0 =\" cannot be used, expected a finite number"},
      {"balance file in no directory", " (file = no/b.txt V0 = 1, C0 = 0)", 37,
       "error opening no/b.txt for reservoir 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Make(c.element, kLinear), c.code) << c.name;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << c.name << "\n" << Console();
  }
}

TEST_F(PointReservoirTest, BalanceFileThatCannotBeAppendedGives65) {
  ASSERT_EQ(Make(" (file = bal.txt V0 = 1e6, C0 = 0)", kLinear), 0) << Console();
  Step(1, Hour(1));
  std::filesystem::remove("bal.txt");
  std::filesystem::create_directory("bal.txt");
  EXPECT_EQ(ThrownCode(console_, [&] { reservoir_.FlushBuffer(1); }), 65);
  EXPECT_NE(Console().find("error opening reservoir file bal.txt"), std::string::npos) << Console();
}

}  // namespace
