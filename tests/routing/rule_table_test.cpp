// Rule sections of reservoirs and abstractions: the reader with every section it refuses (34, 29
// naming section and line), the column choice by the day of the year with February of 28 days,
// the look-ups over volumes and over flows, and the week-day and hour window.
#include "routing/rule_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "fuzz/rule_section_target.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

// The example of two rule columns (from day 1 and day 182), three rows and a capacity.
const char* const kExample =
    "[routing_model]\n1\n"
    "[abstraction_rule_reservoir_3]\n"
    "3 1 182\n"
    "0 0 0\n"
    "1e6 2.5 1.0\n"
    "5e6 40 20\n"
    "TargetCap = 50 30\n"
    "\n"
    "[other]\n";

// Runs ReadRuleSection on a control file made from a string and keeps what it fills in and what it
// prints for the checks. Googletest builds a new object for each test, so nothing carries over
// between tests, but repeated Read calls within one test share the same members.
class RuleTableTest : public testing::Test {
 protected:
  RuleTableTest() : dir_("rule_table"), diag_(console_, "m.xml", 4) {}

  // Reads the section tag of text; the code thrown, 0 without one.
  int Read(const std::string& text, const std::string& tag, bool reservoir = true) {
    WriteFile("c.ctl", text);
    FILE* file = std::fopen("c.ctl", "r");
    const int code = ThrownCode(console_, [&] {
      ReadRuleSection(file, "c.ctl", tag, reservoir, 3, &diag_, table_, connection_);
    });
    // Reached after a refusal too, since ThrownCode turns the throw into a return value; the
    // handle stays owned here, not by the reader.
    std::fclose(file);
    return code;
  }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  // Must stay declared before diag_: members are initialised in the order of declaration, and
  // diag_ is constructed with this stream.
  std::ostringstream console_;
  DiagStream diag_;
  RuleTable table_;
  HydraulicConnectionParams connection_;
};

// Rows and columns count from 1, and rule and slope are indexed by column first, then row.
TEST_F(RuleTableTest, ReadsTheExampleSectionWithItsSlopesAndKeys) {
  ASSERT_EQ(Read(kExample, "[abstraction_rule_reservoir_3]"), 0) << Console();
  EXPECT_EQ(table_.rows, 3);
  EXPECT_EQ(table_.columns, 2);
  EXPECT_EQ(table_.days[1], 1);
  EXPECT_EQ(table_.days[2], 182);
  EXPECT_DOUBLE_EQ(table_.index[3], 5e6);
  EXPECT_DOUBLE_EQ(table_.rule[1][2], 2.5);
  // A slope belongs to the lower row of its segment: (2.5 - 0) / (1e6 - 0) for row 1 and (40 -
  // 2.5) / (5e6 - 1e6) for row 2. The last row has no segment above it and keeps 0.
  EXPECT_DOUBLE_EQ(table_.slope[1][1], 2.5 / 1e6);
  EXPECT_DOUBLE_EQ(table_.slope[1][2], 37.5 / 4e6);
  EXPECT_DOUBLE_EQ(table_.slope[2][2], 19.0 / 4e6);
  EXPECT_EQ(table_.slope[1][3], 0);
  EXPECT_EQ(table_.targetCap[1], 50);
  EXPECT_EQ(table_.targetCap[2], 30);
  // Keys absent from the section leave -1 in their columns.
  EXPECT_EQ(table_.weekDays[1], -1);
  EXPECT_EQ(table_.startHour[2], -1);
  EXPECT_FALSE(table_.indexIsFlow);
  EXPECT_FALSE(connection_.present);
}

// With a single column the day 200 is replaced by 1, so the choice needs no blending on any date.
// The look-up of 4 lies between the rows 0 and 10: 4 * 5 / 10 = 2.
TEST_F(RuleTableTest, OneRuleColumnAppliesFromDayOneWhateverItsDay) {
  ASSERT_EQ(Read("[abstraction_rule_reservoir_3]\n2 200\n0 0\n10 5\n", "[abstraction_rule_reservoir_3]"), 0)
      << Console();
  EXPECT_EQ(table_.columns, 1);
  EXPECT_EQ(table_.days[1], 1);
  const RuleColumnChoice choice = ChooseRuleColumn(table_, 12, 31);
  EXPECT_EQ(choice.k, 1);
  EXPECT_EQ(choice.w, 1);
  EXPECT_DOUBLE_EQ(LookUpIndex(table_, choice, 4), 2);
}

TEST_F(RuleTableTest, SectionsThatCannotBeUsedGive34NamingSectionAndLine) {
  const std::string tag = "[abstraction_rule_reservoir_3]";
  struct Case {
    const char* name;
    std::string text;
    int code;
    // Only a part of the console text, so a case may leave out the section name and start at the
    // line number.
    const char* entry;
  };
  const Case cases[] = {
      {"missing section", "[other]\n1\n", 34, "section [abstraction_rule_reservoir_3] not found in control file"},
      {"no rows without a connection", tag + "\n0\nTargetCap = 3\n", 34,
       "section [abstraction_rule_reservoir_3] of c.ctl, line 2: the table has no row (N = 0) and the section "
       "holds no \"HydraulicConnection\" block"},
      {"first line with text", tag + "\n3 rows\n", 34,
       "line 2: expected the number of rows and the rule days (numbers only), read \"3 rows\""},
      {"row that is no numbers", "x\n" + tag + "\n2\n0 0\n1e6 a\n", 34,
       "section [abstraction_rule_reservoir_3] of c.ctl, line 5: expected row 2 of the table as 2 numbers, "
       "read \"1e6 a\""},
      {"row with a number short", tag + "\n2 1 100\n0 0 0\n1e6 1\n", 34,
       "line 4: expected row 2 of the table as 3 numbers"},
      {"section cut off", tag + "\n3\n0 0\n1e6 1\n", 34, "line 5: the file ends, expected row 3 of 3 of the table"},
      {"row count far beyond the rows", tag + "\n4e8 2000\n0 0\n", 34,
       "line 4: the file ends, expected row 2 of 400000000 of the table"},
      {"rule days not rising", tag + "\n2 100 100\n0 0 0\n1 1 1\n", 34,
       "line 2: the rule days must be whole numbers rising within 1..365"},
      {"rule day beyond the year", tag + "\n2 1 366\n0 0 0\n1 1 1\n", 34, "rising within 1..365"},
      {"falling index column", tag + "\n3\n0 0\n5e6 1\n1e6 2\n", 34,
       "line 5: the index column falls from row 2 to row 3"},
      {"falling rule column of a flow index", tag + "\n2\n0 5\n1 4\nTableIndex = Flow\n", 34,
       "line 4: with \"TableIndex\" = Flow rule column 1 falls from row 1 to row 2"},
      {"key with too few values", tag + "\n2 1 100\n0 0 0\n1 1 1\nWeekDays = 135\n", 34,
       "line 5: expected 2 numbers after \"WeekDays =\", one per rule column"},
      {"connection without its length", tag + "\n0\nHydraulicConnection {\nTargetReservoir = 2;\n"
       "ChannelWidth = 5;\nChannelBottom = 400;\nRoughnessCoeff = 30;\n}\n", 29,
       "reading HydraulicConnection parameters for SP 3: some values could not be read\n"
       "HydraulicConnection {"},
      {"connection of length 0", tag + "\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5; "
       "ChannelBottom = 400; ChannelLength = 0; RoughnessCoeff = 30; }\n", 29,
       "ChannelLength must be above 0 in section [abstraction_rule_reservoir_3] of c.ctl, read 0"},
      {"connection to a reservoir number beyond any", tag + "\n0\nHydraulicConnection { TargetReservoir = 2e11; "
       "ChannelWidth = 5; ChannelBottom = 400; ChannelLength = 10; RoughnessCoeff = 30; }\n", 29,
       "TargetReservoir must be a reservoir number in section [abstraction_rule_reservoir_3] of c.ctl, read 2e+11"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.text, tag), c.code) << c.name;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << c.name << "\n" << Console();
  }
}

// A row count of -1 passes like 0 when a connection follows. Entries may end with a semicolon or
// just the line end, and two may share a line.
TEST_F(RuleTableTest, ReadsTheHydraulicConnectionBlockOverSeveralLines) {
  const std::string text =
      "[abstraction_rule_reservoir_3]\n-1\nHydraulicConnection {\n  TargetReservoir = 7.9;\n"
      "  ChannelWidth = 5\n  ChannelBottom = 400;  ChannelLength = 1000;\n  RoughnessCoeff = 30;\n}\n";
  ASSERT_EQ(Read(text, "[abstraction_rule_reservoir_3]"), 0) << Console();
  EXPECT_TRUE(connection_.present);
  // The fraction is cut off, not rounded: 7.9 gives reservoir 7.
  EXPECT_EQ(connection_.targetReservoir, 7);
  EXPECT_EQ(connection_.width, 5);
  EXPECT_EQ(connection_.bottom, 400);
  EXPECT_EQ(connection_.length, 1000);
  EXPECT_EQ(connection_.roughness, 30);
}

// Every input of the fuzz target's corpus is read or refused with 34 or 29, as a reservoir's and as
// an abstraction's section, and its table answers for every month.
TEST(RuleSectionFuzzing, CorpusReplays) {
  // One target serves the whole corpus, and the directory is walked in no specified order, so the
  // result of an input must not depend on those read before it.
  RuleSectionTarget target;
  int replayed = 0;
  int read = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(KALVO_FIXTURES_DIR) / "rules_fuzz_corpus")) {
    // Binary mode hands the bytes over unchanged, without any translation of line ends.
    std::ifstream input(entry.path(), std::ios::binary);
    // The extra parentheses around the first argument keep the line from being parsed as a
    // function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const auto [reservoir, abstraction] = target.Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (int code : {reservoir, abstraction}) EXPECT_TRUE(code == 0 || code == 29 || code == 34) << entry.path();
    read += reservoir == 0;
    ++replayed;
  }
  // An empty folder would pass the loop unnoticed; the two counts demand at least six inputs,
  // three of them accepted as a reservoir's section, so that the corpus does not consist of
  // refusals alone.
  EXPECT_GT(replayed, 5);
  EXPECT_GT(read, 2);
}

TEST_F(RuleTableTest, ColumnChoiceBlendsByDayOfYearWithFebruaryOf28Days) {
  ASSERT_EQ(Read(kExample, "[abstraction_rule_reservoir_3]"), 0) << Console();
  struct Case {
    int month, day, k;
    double w;
  };
  // k is the upper column of the blend and w its weight, (day - 1) / (182 - 1) for k = 2. April 1
  // is day 31 + 28 + 31 + 1 = 91, hence 90 / 181. After day 182 k stays 2 and w grows beyond 1,
  // which carries the line through both columns onward.
  const Case cases[] = {{1, 1, 1, 1},
                        {4, 1, 2, 90.0 / 181},     // day 91
                        {3, 1, 2, 59.0 / 181},     // day 60 in every year
                        {7, 1, 2, 181.0 / 181},    // day 182
                        {10, 27, 2, 299.0 / 181},  // day 300, past the last rule day
                        {12, 31, 2, 364.0 / 181}};
  for (const Case& c : cases) {
    const RuleColumnChoice choice = ChooseRuleColumn(table_, c.month, c.day);
    EXPECT_EQ(choice.k, c.k) << c.month << "/" << c.day;
    EXPECT_DOUBLE_EQ(choice.w, c.w) << c.month << "/" << c.day;
  }
  // The look-up of 3e6 m3: 21.25 in column 1, 10.5 in column 2.
  EXPECT_DOUBLE_EQ(LookUpIndex(table_, ChooseRuleColumn(table_, 1, 1), 3e6), 21.25);
  // Blended as (1 - w) * 21.25 + w * 10.5: with w = 90 / 181 this is 21.25 - 0.49724 * 10.75 =
  // 15.9047, and with w = 299 / 181 it is 21.25 - 17.7583 = 3.4917.
  EXPECT_NEAR(LookUpIndex(table_, ChooseRuleColumn(table_, 4, 1), 3e6), 15.9047, 5e-5);
  EXPECT_NEAR(LookUpIndex(table_, ChooseRuleColumn(table_, 10, 27), 3e6), 3.4917, 5e-5);
  // At and below the first row nothing.
  EXPECT_EQ(LookUpIndex(table_, ChooseRuleColumn(table_, 1, 1), 0), 0);
  // The first segment is not extended downward, which would give a negative result here.
  EXPECT_EQ(LookUpIndex(table_, ChooseRuleColumn(table_, 1, 1), -5), 0);
}

// With this key the first column holds flows and the rule column volumes, so the look-up searches
// the rule column and returns the index.
TEST_F(RuleTableTest, FlowIndexGivesTheFlowOfTheVolume) {
  // Flows 0, 10, 50 m3/s at volumes 0, 1e6, 3e6.
  ASSERT_EQ(Read("[abstraction_rule_reservoir_3]\n3\n0 0\n10 1e6\n50 3e6\nTableIndex = Flow\n",
                 "[abstraction_rule_reservoir_3]"),
            0)
      << Console();
  EXPECT_TRUE(table_.indexIsFlow);
  // Stands for column 1 unblended, the only one in this table.
  const RuleColumnChoice choice;
  // Halfway between two rows: 5e5 of 1e6 gives 5 of 10, and 2e6 gives 10 + 1e6 * 40 / 2e6 = 30.
  EXPECT_DOUBLE_EQ(LookUpFlow(table_, choice, 5e5), 5);
  EXPECT_DOUBLE_EQ(LookUpFlow(table_, choice, 2e6), 30);
  // Above the table the highest segment goes on.
  EXPECT_DOUBLE_EQ(LookUpFlow(table_, choice, 4e6), 70);
  EXPECT_EQ(LookUpFlow(table_, choice, 0), 0);
}

// The digits of weekDays are the open days, so 135 means days 1, 3 and 5. The stop hour itself is
// still open. Hours after midnight are judged by their own day: day 3 at 0 is open although day 2
// is not listed, and day 7 at 0 is closed.
TEST(RuleWindow, WeekDaysAndHoursOverMidnight) {
  struct Case {
    int64_t weekDays;
    int32_t start, stop, weekDay;
    int64_t hour;
    bool open;
  };
  // In the last case the hours are -1, the value the reader leaves without a key: the window is
  // closed even with all seven days listed.
  const Case cases[] = {
      {135, 22, 2, 1, 22, true},  {135, 22, 2, 1, 23, true}, {135, 22, 2, 3, 0, true},
      {135, 22, 2, 5, 2, true},   {135, 22, 2, 5, 3, false}, {135, 22, 2, 5, 21, false},
      {135, 22, 2, 2, 23, false}, {135, 22, 2, 7, 0, false}, {7, 8, 17, 7, 8, true},
      {7, 8, 17, 7, 17, true},    {7, 8, 17, 7, 18, false},  {1234567, -1, -1, 4, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleWindowOpen(c.weekDays, c.start, c.stop, c.weekDay, c.hour), c.open)
        << c.weekDays << " " << c.start << "-" << c.stop << " day " << c.weekDay << " hour " << c.hour;
  }
}

}  // namespace
