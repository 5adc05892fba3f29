/*
 * Feeds irrigation sections of a control file to ReadIrrigationTable and checks the records it
 * builds, or the code and console text with which it refuses them. Read is the common way in: it
 * releases the table of the previous call, passes the text on and returns the code thrown, with 0
 * for success. Schedule wraps a single schedule line in a complete entry and returns the expanded
 * events, so that date arithmetic can be tested line by line. The table stays in the object
 * between calls, which is why the fixture has to free it before each read and at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config/defaultini.h"
#include "config/table_read_fixture.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "tables/irrigation_table_entry.h"

namespace {

using Event = std::tuple<int64_t, int64_t, double>;  // month, day, amount

// Works on the object_ of the base fixture. The table is a plain array: element 0 carries the
// number of entries in its code field, and the entries themselves start at 1.
class IrrigationTableTest : public TableReadTest {
 protected:
  IrrigationTableTest() : TableReadTest("irrigation_table") {}
  // Runs before the base class is destroyed, so object_ is still there to free the table from.
  ~IrrigationTableTest() override { FreeTable(); }

  // The array that ReadIrrigationTable leaves behind is released here with delete[], so it has to
  // come from new[]. The pointer is set to null because this runs again before the next read and
  // in the destructor, and because the tests take null as "no table"; deleting null does nothing.
  void FreeTable() {
    delete[] object_->irrigationTable;
    object_->irrigationTable = nullptr;
  }
  // Opens text as the preprocessed control file and reads the irrigation sections; returns the
  // code thrown.
  int Read(const std::string& text, int32_t variant = 2) {
    // Without this the old array would leak, and a failed read could not be told from a successful
    // one by the null pointer.
    FreeTable();
    return ReadControlText(text, [&] { object_->ReadIrrigationTable(variant); });
  }
  // Reads one rule-2 entry with the schedule line; the events of the entry.
  std::vector<Event> Schedule(const std::string& line) {
    // The fixed part gives code 7, name field, rule 2, origin 1, psi_dry 20 and psi_wet 3; the
    // line supplies the rest of the entry.
    const int code = Read("[irrigation]\n1\n[irrigation_table]\n1\n7 field 2 1 20 3 " + line + "\n");
    EXPECT_EQ(code, 0) << line << "\n" << Console();
    std::vector<Event> events;
    // After a failed read there may be no table, so Entry must not be called; the empty list then
    // also fails the comparison in the test.
    if (code != 0) return events;
    const irrigation_table_entry& e = Entry(1);
    // The event arrays are used from index 1 to tabcnt; element 0 is a filler.
    for (int32_t k = 1; k <= e.tabcnt; ++k) events.emplace_back(e.month[k], e.day[k], e.amount[k]);
    return events;
  }
  // Checks neither the pointer nor the index, so call it only after a read that returned 0, with i
  // from 0 to the number of entries.
  const irrigation_table_entry& Entry(int i) { return object_->irrigationTable[i]; }
};

TEST_F(IrrigationTableTest, EveryRuleGivesItsRecord) {
  // One entry for each rule. Line breaks do not separate entries: maize spreads over three lines,
  // while rice and grass share one, so the reader has to know from the rule how many values belong
  // to an entry.
  ASSERT_EQ(Read("[irrigation]\n1 irrigation on\n[irrigation_table]\n4\n"
                 "11 maize 1 1 20 3.45 2\n  5 15 10\n  6 1 12.5\n"
                 "12 orchard 2 2 10 3 starting from 5 1 with 10 mm to 5 21 with 30 mm every 10 days\n"
                 "13 rice 3 2 15 2.5 14 grass 4 1 0.6\n"),
            0)
      << Console();
  EXPECT_EQ(object_->irrigationSwitch, 1);
  ASSERT_NE(object_->irrigationTable, nullptr);
  // Element 0 holds the number of entries, not an irrigation code.
  EXPECT_EQ(Entry(0).code, 4);

  const irrigation_table_entry& maize = Entry(1);
  EXPECT_EQ(maize.code, 11);
  EXPECT_EQ(maize.name, "maize");
  EXPECT_EQ(maize.method, 1);
  EXPECT_EQ(maize.origin, 1);
  EXPECT_EQ(maize.psi_dry, 20);
  EXPECT_EQ(maize.psi_wet, 3.45);
  EXPECT_EQ(maize.tabcnt, 2);
  // Two events need three elements, as the leading 0 only shifts the numbering to start at 1.
  EXPECT_EQ(maize.month, (std::vector<int64_t>{0, 5, 6}));
  EXPECT_EQ(maize.day, (std::vector<int64_t>{0, 15, 1}));
  EXPECT_EQ(maize.amount, (std::vector<double>{0, 10, 12.5}));

  const irrigation_table_entry& orchard = Entry(2);
  EXPECT_EQ(orchard.code, 12);
  EXPECT_EQ(orchard.origin, 2);
  EXPECT_EQ(orchard.psi_wet, 3);
  EXPECT_EQ(orchard.tabcnt, 3);
  EXPECT_EQ(orchard.month, (std::vector<int64_t>{0, 5, 5, 5}));
  EXPECT_EQ(orchard.day, (std::vector<int64_t>{0, 1, 11, 21}));
  // The amount rises in equal steps from event to event: from 10 to 30 over three events is 10
  // each time, so the middle one gets 20.
  EXPECT_EQ(orchard.amount, (std::vector<double>{0, 10, 20, 30}));

  const irrigation_table_entry& rice = Entry(3);
  EXPECT_EQ(rice.method, 3);
  EXPECT_EQ(rice.psi_dry, 15);
  EXPECT_EQ(rice.psi_wet, 2.5);
  // Rule 3 irrigates by suction, so the entry ends after the two psi values and has no events.
  EXPECT_EQ(rice.tabcnt, 0);

  const irrigation_table_entry& grass = Entry(4);
  EXPECT_EQ(grass.code, 14);
  EXPECT_EQ(grass.method, 4);
  EXPECT_EQ(grass.min_etr_etp, 0.6);
  // The line of a rule 4 entry has no psi values, yet the record holds 20 and 3.45. They are not
  // carried over from the entry before, which had 15 and 2.5.
  EXPECT_EQ(grass.psi_dry, 20.0);
  EXPECT_EQ(grass.psi_wet, 3.45);
}

TEST_F(IrrigationTableTest, SchedulesGiveTheirEvents) {
  struct Case {
    const char* line;
    std::vector<Event> events;
  };
  // A step adds the interval to the day and takes off month lengths until it fits: May 28 + 7 is
  // 35, less 31 gives June 4; January 25 + 40 is 65, less 31 and 28 gives March 6. In the "to"
  // form the end date counts if a step meets it exactly, and the last event gets the end amount
  // even when it falls earlier: from May 1 to May 20 every 10 days ends on May 11 with 30 mm.
  // Amounts are spread over events, not days.
  const Case cases[] = {
      {"starting from 5 28 with 10 mm 3 times every 7 days", {{5, 28, 10}, {6, 4, 10}, {6, 11, 10}}},
      {"starting from 5 1 with 10 mm to 5 21 with 30 mm every 10 days",
       {{5, 1, 10}, {5, 11, 20}, {5, 21, 30}}},
      {"starting from 5 1 with 10 mm to 5 20 with 30 mm every 10 days", {{5, 1, 10}, {5, 11, 30}}},
      // A start after the end in the same month gives the start with the last amount.
      {"starting from 5 25 with 10 mm to 5 20 with 30 mm every 5 days", {{5, 25, 30}}},
      // Days and months are clamped.
      {"starting from 6 31 with 5 mm 1 times every 1 days", {{6, 30, 5}}},
      {"starting from 13 5 with 5 mm 1 times every 1 days", {{12, 5, 5}}},
      {"starting from 4 0 with 5 mm 1 times every 1 days", {{4, 1, 5}}},
      // Several schedules of one form continue the numbering.
      {"starting from 4 1 with 5 mm 2 times every 3 days; starting from 7 30 with 8 mm 2 times every 5 days",
       {{4, 1, 5}, {4, 4, 5}, {7, 30, 8}, {8, 4, 8}}},
      {"starting from 3 1 with 2 mm to 3 5 with 4 mm every 4 days; starting from 9 1 with 6 mm to 9 3 with 6 "
       "mm "
       "every 1 day",
       {{3, 1, 2}, {3, 5, 4}, {9, 1, 6}, {9, 2, 6}, {9, 3, 6}}},
      // Across the turn of the year.
      {"starting from 12 20 with 10 mm to 1 10 with 20 mm every 10 days",
       {{12, 20, 10}, {12, 30, 15}, {1, 9, 20}}},
      // An interval longer than a month rolls over until the day fits.
      {"starting from 1 25 with 4 mm 2 times every 40 days", {{1, 25, 4}, {3, 6, 4}}},
      {"starting from 1 20 with 1 mm to 3 31 with 3 mm every 40 days", {{1, 20, 1}, {3, 1, 3}}},
      // A whole year of days comes back to the same date.
      {"starting from 8 8 with 1 mm 2 times every 3650 days", {{8, 8, 1}, {8, 8, 1}}},
  };
  // The line is printed with a mismatch, since all cases share this one statement.
  for (const Case& c : cases) EXPECT_EQ(Schedule(c.line), c.events) << c.line;
}

TEST_F(IrrigationTableTest, SchedulesUseTheMonthLengthsOfTheModel) {
  // February has 28 days here: 25 + 4 = 29 is one too many and becomes March 1.
  EXPECT_EQ(Schedule("starting from 2 25 with 1 mm 2 times every 4 days"),
            (std::vector<Event>{{2, 25, 1}, {3, 1, 1}}));
  // The lengths are indexed by month from 1. The change stays in object_ for the two calls below,
  // where February 29 is a valid day.
  object_->monthLength[2] = 29;
  EXPECT_EQ(Schedule("starting from 2 25 with 1 mm 2 times every 4 days"),
            (std::vector<Event>{{2, 25, 1}, {2, 29, 1}}));
  // Clamping follows the same table: day 30 becomes 29, the length just set.
  EXPECT_EQ(Schedule("starting from 2 30 with 1 mm 1 times every 4 days"), (std::vector<Event>{{2, 29, 1}}));
}

TEST_F(IrrigationTableTest, SwitchZeroNeedsNoTable) {
  // The text has no [irrigation_table] section at all, which would end with code 17 if the switch
  // were 1.
  ASSERT_EQ(Read("[irrigation]\n0\n"), 0) << Console();
  EXPECT_EQ(object_->irrigationSwitch, 0);
  EXPECT_EQ(object_->irrigationTable, nullptr);
  // A model variant of 1 reads nothing at all.
  object_->irrigationSwitch = 5;
  ASSERT_EQ(Read("", 1), 0);
  // The 5 was put there by the test, so finding it again shows that the switch was not touched.
  // The text was empty as well, and variant 2 would have ended with code 17 for the missing
  // section.
  EXPECT_EQ(object_->irrigationSwitch, 5);
}

TEST_F(IrrigationTableTest, FaultyEntriesEndWithTheirCodes) {
  struct Case {
    std::string table;  // "[irrigation_table]" and what follows
    int code;
    std::string console;
  };
  // Only the first line of the help text, enough to recognise the error; the last test compares
  // all of it.
  const std::string help = "is wrong there are 4 possible ways to define irrigation rules:\n";
  // Code 17 stands for a missing section or an unusable number of entries, code 29 for a fault
  // inside an entry. The number in these messages is the position in the table, not the irrigation
  // code: the entry with code 12 is reported as type 1 when it comes first and as type 2 behind
  // another. Both 0 and 367 repetitions are refused, as are intervals of 0 or -2 days. In the last
  // case 365 days lead from January 1 back to January 1, so the end date is never passed and the
  // read has to give up with an error.
  const Case cases[] = {
      {"", 17, "error in control file, [irrigation_table]; (EOF)not found!\n"},
      {"[irrigation_table]\nmany\n", 17,
       "error in control file, [irrigation_table]: the number of entries \"many\" is not a whole number of 0 "
       "or "
       "more\n"},
      {"[irrigation_table]\n", 17,
       "error in control file, [irrigation_table]: the number of entries is missing at the end of the "
       "file\n"},
      {"[irrigation_table]\n1\n11 maize one 1 20 3\n", 29,
       "for irrigation code 1: code, name, method, or origin could not be read correctly\n\n"},
      {"[irrigation_table]\n2\n11 maize 3 1 20 3\n[soil_table]\n", 29,
       "for irrigation code 2: code, name, method, or origin could not be read correctly\n\n"},
      {"[irrigation_table]\n1\n14 grass 4 1 high\n", 29,
       "for irrigation code 1: min(ETR/ETP) could not be read correctly\n\n"},
      {"[irrigation_table]\n1\n13 rice 3 2 15 wet\n", 29,
       "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n\n"},
      {"[irrigation_table]\n1\n11 maize 1 1 20 3 x\n", 29,
       "for irrigation code 1: tabcnt could not be read correctly\n\n"},
      {"[irrigation_table]\n1\n11 maize 1 1 20 3 2 5 15 10 6\n", 29,
       "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n\n"},
      {"[irrigation_table]\n1\n11 maize 1 1 20 3 -1\n", 29,
       "irrigation description for irrigation type 1 " + help},
      {"[irrigation_table]\n1\n12 a 2 1 20 3\n", 29, "irrigation description for irrigation type 1 " + help},
      {"[irrigation_table]\n1\n12 a 2 1 20 3 from 5 1 with 10 mm 3 times every 7 days\n", 29,
       "irrigation description for irrigation type 1 " + help},
      {"[irrigation_table]\n1\n12 a 2 1 20 3 starting from 5 1 with 10 mm every 7 days\n", 29,
       "irrigation description for irrigation type 1 " + help},
      {"[irrigation_table]\n1\n12 a 2 1 20 3 tomorrow starting from 5 1 with 10 mm every 7 days\n", 29,
       "none of the keywords \"to\" or \"times\" could be found!\n\nirrigation description for irrigation "
       "type 1 " +
           help},
      {"[irrigation_table]\n1\n12 a 2 1 20 3 starting from 5 x with 10 mm 3 times every 7 days\n", 29,
       "irrigation description for irrigation type 1 " + help},
      {"[irrigation_table]\n1\n12 a 2 1 20 3 starting from 5 1 with 10 mm 3 times every 0 days\n", 29,
       "irrigation description for irrigation type 1 " + help},
      {"[irrigation_table]\n1\n12 a 2 1 20 3 starting from 5 1 with 10 mm 0 times every 1 days\n", 29,
       "irrigation description for irrigation type 1 " + help},
      {"[irrigation_table]\n1\n12 a 2 1 20 3 starting from 5 1 with 10 mm 367 times every 1 days\n", 29,
       "irrigation description for irrigation type 1 " + help},
      {"[irrigation_table]\n2\n3 b 3 1 20 3\n12 a 2 1 20 3 starting from 5 1 with 10 mm to 6 1 with 1 mm "
       "every -2 "
       "days\n",
       29, "irrigation description for irrigation type 2 " + help},
      // A walk that never reaches its end date (a whole year from January 1 to January 1).
      {"[irrigation_table]\n1\n12 a 2 1 20 3 starting from 1 1 with 1 mm to 2 10 with 1 mm every 365 days\n",
       29, "irrigation description for irrigation type 1 " + help},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read("[irrigation]\n1\n" + c.table), c.code) << c.table;
    // Compares only the beginning of the output, as long as the expected text; whatever follows,
    // such as the rest of the help, is not looked at.
    EXPECT_EQ(Console().substr(0, c.console.size()), c.console) << c.table;
    // Read has set the pointer to null beforehand, so this shows that a failed read leaves no
    // half-filled table in the object.
    EXPECT_EQ(object_->irrigationTable, nullptr);
  }
  // Here the [irrigation] section itself is missing, so the read ends before the switch is known.
  EXPECT_EQ(Read("[soil_table]\n0\n"), 17);
  EXPECT_EQ(Console(), "error in control file, [irrigation]; (EOF)not found!\n");
}

// These entries can be read as numbers but make no sense as a rule. In contrast to the test above,
// the message gives the position as "entry 1 of 1" and the irrigation code as the type.
TEST_F(IrrigationTableTest, ValuesThatNoRuleCanMeanAreRefusedNamingTheEntry) {
  struct Case {
    const char* entry;
    // Also decides the expected code: 0 when empty, otherwise 29.
    std::string problem;  // "" for an entry that is read
  };
  // The empty problems mark the borders. Rule 0 is accepted even with origin 0, which rule 3
  // refuses. A suction pair needs 0 <= psi_wet <= psi_dry, so 3 and 15 fail, while 15 and 2.5 are
  // read in the first test. Dates listed under rule 1 are not clamped as those of a schedule are:
  // April 31 is an error, but February 29 passes although February has 28 days in the model's
  // table.
  const Case cases[] = {
      {"11 maize 5 1 20 3", "the rule 5 is unknown; expected 1 (dates), 2 (schedules), 3 (suction), 4 (ETR/ETP) or "
                            "0 (none)"},
      {"11 maize 0 0 20 3", ""},  // no irrigation
      {"11 maize 3 0 20 3", "the origin 0 is unknown; expected 1 (groundwater) or 2 (surface water)"},
      {"13 rice 3 2 3 15", "psi_dry 3 and psi_wet 15 cannot both be suctions: expected 0 <= psi_wet <= psi_dry"},
      {"13 rice 3 2 15 -1", "psi_dry 15 and psi_wet -1 cannot both be suctions: expected 0 <= psi_wet <= psi_dry"},
      {"14 grass 4 1 -0.5", "min(ETR/ETP) is -0.5; expected a ratio of 0 or more"},
      {"14 grass 4 1 1.01", ""},  // irrigates whenever there is evapotranspiration
      {"11 maize 1 1 20 3 2 5 15 10 13 1 10", "event 2 of 2 on day 1 of month 13 with 10 mm: that date does not exist"},
      {"11 maize 1 1 20 3 1 4 31 10", "event 1 of 1 on day 31 of month 4 with 10 mm: that date does not exist"},
      {"11 maize 1 1 20 3 1 2 29 10", ""},  // met in leap years
      {"11 maize 1 1 20 3 1 5 15 -10", "event 1 of 1 on day 15 of month 5 with -10 mm: expected an amount of 0 mm or more"},
      {"12 a 2 1 20 3 starting from 5 1 with -10 mm 2 times every 7 days",
       "event 1 of 2 on day 1 of month 5 with -10 mm: expected an amount of 0 mm or more"},
  };
  for (const Case& c : cases) {
    const int code = Read(std::string("[irrigation]\n1\n[irrigation_table]\n1\n") + c.entry + "\n");
    EXPECT_EQ(code, c.problem.empty() ? 0 : 29) << c.entry;
    if (c.problem.empty()) continue;
    // The first two characters of the entry are its irrigation code, so each entry in the list
    // needs a code of two digits. The line break at the end of the searched text makes sure that
    // the message ends where the expected problem ends.
    EXPECT_NE(Console().find("[irrigation_table]: entry 1 of 1 (irrigation type " + std::string(c.entry).substr(0, 2) +
                             "): " + c.problem + "\n"),
              std::string::npos)
        << Console();
  }
  // A schedule date that the year does not hold is clamped, with a WARNING naming the entry.
  EXPECT_EQ(Schedule("starting from 6 31 with 5 mm 1 times every 1 days; starting from 13 5 with 5 mm 1 times every 1 days"),
            (std::vector<Event>{{6, 30, 5}, {12, 5, 5}}));
  // Type 7 is the code that Schedule puts in front of the line. Dates are written day first, so
  // June 31 appears as 31.6 and its replacement as 30.6.
  EXPECT_NE(Console().find("[irrigation_table]: entry 1 of 1 (irrigation type 7): the schedule date 31.6 (day.month) "
                           "does not exist; 30.6 is used\n"),
            std::string::npos)
      << Console();
}

TEST_F(IrrigationTableTest, RuleErrorWritesTheWholeHelpText) {
  // The first two entries are valid, as equal psi values are allowed, so the error belongs to the
  // third. Its line has no "starting from", and the message names position 3, not the code 9.
  EXPECT_EQ(Read("[irrigation]\n1\n[irrigation_table]\n3\n1 a 3 1 1 1\n2 b 3 1 1 1\n9 c 2 1 1 1 every day\n"),
            29);
  // The whole output is compared, so the spelling, the blanks at line ends and the empty last line
  // of this text are part of the expectation: a change to the help text in the reader has to be
  // made here too.
  EXPECT_EQ(Console(),
            "irrigation description for irrigation type 3 is wrong "
            "there are 4 possible ways to define irrigation rules:\n"
            "two schedule variants:\n"
            "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
            "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
            " where MM and DD are Month and day, XX is the first irrigation amount \n"
            " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
            " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
            " and AA is a repeat counter (only in the secound format).\n"
            " The model recognises both formats by the different formats by analysing the\n"
            " key-words \"starting from\", \"to\" and \"times\"\n"
            " note: there may be defined multiple irrigation schemes in one row,\n"
            " but they have to be of the same type (1. or 2.) \n"
            " and they have to be seperated by a semicolon (;)\n"
            " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be "
            "provided\n"
            " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be "
            "provided\n"
            "\n");
}

}  // namespace
