// The discharge routing's construction on a domain of four subbasins (1 and 2 flow into 3, 3 into
// 4) without a basin run: every failure of the section and of the routing descriptions with its
// FATAL entry and code, the network arrays and areas, the counts, the statistics titles, the
// observed window against the table read by awk, the inflows, and the switched-off module.
#include "routing/abflussmodellklasse.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/tracer_entry.h"
#include "routing/four_subbasins_fixture.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace abflussmodellklasse_test {

namespace {

// Ten channel values with labels as the control file writes them.
std::string Channel(double width = 4, double manning = 25, double area = 2.0) {
  // The order of the values is fixed: width is the third, Manning coefficient the sixth and area
  // the tenth. A stream prints NAN as "nan" and 1e-320 as a tiny number with an exponent, which
  // two failure cases rely on; std::to_string would turn 1e-320 into 0.000000 and so test a zero
  // instead of a value that makes the travel time overflow.
  std::ostringstream text;
  text << " (kh = 2.0, kv = 10.0, bh = " << width << ", bv = 20, th = 0.5, mh = " << manning
       << ", mv = 10, i = 0.002, l = 3000, a = " << area << ")";
  return text.str();
}

// The parts of one control file. The defaults alone give a file that constructs without error, so
// a test changes just the part it is about, and a failure can be put down to that change.
struct Section {
  std::string head = "0.1 1000 10 4   # qmin qmax intervals subintervals";
  // No test gets this table unless it writes one itself. With the default name the construction
  // meets a missing file, which gives a message and routing without comparison, but no error code.
  std::string observed = "observed.txt";
  std::vector<std::string> descriptors;
  // The default tree: 1 and 2 into 3, then 3 into 4. Index 0 and 3 are the heads; 1, 2 and 4 are
  // the channels, and the cases below replace elements by these indices. Whatever is pushed to the
  // back joins the description of subbasin 4.
  std::vector<std::string> descriptions = {"TG 3 (A = 4.0, f = 1.0)", "OL 1" + Channel(), "OL 2" + Channel(),
                                           "TG 4 (A = 8.0, f = 1.0)", "OL 3" + Channel()};
  int flowControl = 1;
  int interval = 60;
  int unit = 0;
  // The leading line break makes the blank line that ends the routing descriptions, as each
  // description already ends its own line. A replacement must begin with it too; with an empty
  // string the reader runs into the end of the file, which is the case that expects code 38.
  std::string end = "\n[other_section]\n";
};

// Puts the parts in the order in which the module reads them, line by line. The unit is the fourth
// line of "[output_interval]", a different section from the rest, and reaches the module as its
// dischargeUnit.
std::string ControlText(const Section& s) {
  std::string text = "[output_interval]\n24\n0\n" + std::to_string(s.unit) + "  # unit\n60\n";
  // The number of descriptors is taken from the list, so the count and the lines that follow it
  // always agree. Five descriptors therefore write the count 5, which is what the case with more
  // descriptors than the four subbasins needs.
  text += "[routing_model]\n" + std::to_string(s.flowControl) + "  # flow control\n" +
          std::to_string(s.interval) + "  # interval\n" + s.head + "\nqstat.txt 1001  # statistics\n" +
          s.observed + "  # observed\n" + std::to_string(s.descriptors.size()) + "  # descriptors\n";
  for (const std::string& d : s.descriptors) text += d + "\n";
  text += "0   # offset\n";
  for (const std::string& d : s.descriptions) text += d + "\n";
  return text + s.end;
}

class RoutingModelTest : public FourSubbasinsTest {
 protected:
  RoutingModelTest() : FourSubbasinsTest("abflussmodellklasse") {}

  // Writes the control file, constructs the module from it and returns 0 or the code thrown. If
  // the constructor throws, make_unique never returns and the assignment does not happen, so model
  // keeps what it held before; the failure tests pass an empty pointer and check that it is still
  // empty.
  int Construct(const Section& section, std::unique_ptr<abflussmodellklasse>& model, int32_t tracers = 0,
                tracer_entry* tracerTable = nullptr) {
    WriteFile("model.ctl.intern", ControlText(section));
    return ThrownCode(console_, [&] {
      // Starts at a value that is neither success nor one of the expected codes, so a constructor
      // that forgets to set its result is noticed on both paths.
      int32_t result = -1;
      try {
        // The start date is 1.1.2001, 0:00, on which the inflow and observed tables of the tests
        // below are built. The last argument is the read switch of the storage content; 0 reads no
        // stored states.
        model = std::make_unique<abflussmodellklasse>(result, &diag_, "routing_model", context_, registry_, 100,
                                                      0, 0, 1, 1, 2001, tracers, tracerTable, 0);
      } catch (int code) {
        EXPECT_EQ(result, code);
        // The code is reported twice, by the result argument and by the exception. After comparing
        // the two the exception must go on, or ThrownCode would see a normal end and return 0.
        throw;
      }
      EXPECT_EQ(result, 0);
    });
  }

  // For tests that expect success. A failed construction is only recorded here, because gtest's
  // ASSERT macros cannot be used in a function that returns a value; the caller gets a null
  // pointer and has to check it before using the model.
  std::unique_ptr<abflussmodellklasse> Built(const Section& section) {
    std::unique_ptr<abflussmodellklasse> model;
    EXPECT_EQ(Construct(section, model), 0) << Console();
    return model;
  }

  // FATAL entries in the diagnostics file so far.
  size_t FatalEntries() {
    // The diagnostics file keeps growing over the constructions of one test, so a single count
    // says little. Callers take the count before and after a construction and compare the two.
    const std::string xml = ReadFile("m.xml");
    size_t count = 0;
    // The search goes on one character after each hit, which cannot count an entry twice, as the
    // pattern does not overlap itself.
    for (size_t at = xml.find("level=\"0\""); at != std::string::npos; at = xml.find("level=\"0\"", at + 1)) ++count;
    return count;
  }
};

TEST_F(RoutingModelTest, EveryFailureOfTheSectionGivesItsEntryAndCode) {
  // One row per failure: edit spoils one part of a sound Section, code is what the constructor
  // must throw, and text is a piece that must appear in the console output. The pieces are chosen
  // long enough to tell apart failures that share a code, such as the many with 17 or 41.
  struct Case {
    const char* name;
    std::function<void(Section&)> edit;
    int code;
    const char* text;
  };
  // Kept in a named string because the case below stores only its c_str(); a temporary would be
  // gone before the loop reads it.
  const std::string firstLine =
      "values for min/max specific discharge and/or discharge and time interval splitting   \n"
      "not found in control file";
  // Eleven codes, thus ten joined to the first, one above the limit of nine. The codes repeat
  // because the basin has only four subbasins; the expected message shows that the limit is
  // reported and not the repeated routing.
  const std::string many = "SUMTRIB 1&2&1&2&1&2&1&2&1&2&1" + Channel();
  const Case cases[] = {
      {"first line incomplete", [](Section& s) { s.head = "0.1 1000 10"; }, 17, firstLine.c_str()},
      {"qMin not below qMax", [](Section& s) { s.head = "10 10 10 4"; }, 17,
       "section [routing_model] of model.ctl.intern, line of the water-level-discharge tables: the maximum "
       "specific discharge is not a number above the minimum (read: minimum 10, maximum 10 l/s/km2, 10 "
       "intervals, 4 sub-intervals)"},
      {"qMin zero", [](Section& s) { s.head = "0 10 10 4"; }, 17,
       "the minimum specific discharge is not a number above 0"},
      {"qMax not a number", [](Section& s) { s.head = "0.1 nan 10 4"; }, 17,
       "the maximum specific discharge is not a number above the minimum"},
      {"no interval", [](Section& s) { s.head = "0.1 1000 0 4"; }, 17,
       "the number of intervals of the tables is not a number from 1 to 100000"},
      {"intervals beyond memory", [](Section& s) { s.head = "0.1 1000 1e12 4"; }, 17,
       "the number of intervals of the tables is not a number from 1 to 100000"},
      {"no sub-interval", [](Section& s) { s.head = "0.1 1000 10 0"; }, 17,
       "the number of sub-intervals per step is not a whole number from 1 to 10000"},
      {"channel value without its \"=\"",
       [](Section& s) { s.descriptions[1] = "OL 1 (kh = 2.0, kv = 10.0, bh 3.0, bv = 20, th = 0.5, mh = 25, "
                                            "mv = 10, i = 0.002, l = 3000, a = 2.0)"; }, 17,
       "routing description 1 (subbasin 3) in model.ctl.intern, element \"OL 1\": 9 channel values read, "
       "expected ten as \"label = number\" before the next element; the element reads \"OL 1 (kh = 2.0, kv = "
       "10.0, bh 3.0,"},
      {"last channel value without its \"=\"",
       [](Section& s) { s.descriptions[4] = "OL 3 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20, th = 0.5, mh = 25, "
                                            "mv = 10, i = 0.002, l = 3000, a 2.0)"; }, 17,
       "routing description 2 (subbasin 4) in model.ctl.intern, element \"OL 3\": 9 channel values read"},
      {"channel value not finite", [](Section& s) { s.descriptions[2] = "OL 2" + Channel(4, 25, NAN); }, 17,
       "element \"OL 2\": channel value 10 (catchment area) is nan, expected a finite number"},
      {"element inside the head of its description",
       [](Section& s) {
         // The only "OL" element now stands inside the head, before its closing bracket. Removing
         // the last description takes away the regular "OL 3", so the text holds one element by
         // count but none that can be read: "0 of its 1".
         s.descriptions[3] = "TG 4 (A = 8.0, fOL 3" + Channel();
         s.descriptions.pop_back();
       },
       17, "routing description 2 (subbasin 4) in model.ctl.intern: 0 of its 1 \"OL\" elements could be read; "
           "expected each after the head \"TG 4 (A = area, f = factor)\" and once as its own element"},
      {"tributary twice in one description", [](Section& s) { s.descriptions[2] = "OL 1" + Channel(4, 25, 9); },
       41, "subbasin 1 is routed twice in model.ctl.intern: into subbasin 3 and again into subbasin 3 (routing "
           "description 1); the outflow of every subbasin flows into one channel"},
      {"tributary in two descriptions", [](Section& s) { s.descriptions.push_back("OL 1" + Channel()); }, 41,
       "subbasin 1 is routed twice in model.ctl.intern: into subbasin 3 and again into subbasin 4 (routing "
       "description 2)"},
      {"joined code routed before", [](Section& s) { s.descriptions[4] = "SUMTRIB 3&2" + Channel(); }, 41,
       "subbasin 2 is routed twice in model.ctl.intern: into subbasin 3 and again into subbasin 4"},
      {"joined code of the subbasin itself", [](Section& s) { s.descriptions[4] = "SUMTRIB 3&4" + Channel(); },
       41, "subbasin 4 is joined by \"&\" to subbasin 3 in its own routing description 2 of model.ctl.intern"},
      {"subbasin with two descriptions",
       [](Section& s) { s.descriptions.insert(s.descriptions.end(), {"TG 3 (A = 1.0, f = 1.0)"}); }, 41,
       "subbasin 3 has two routing descriptions in model.ctl.intern: number 1 and number 3; every subbasin has "
       "at most one"},
      {"cycle",
       [](Section& s) {
         // 1 flows into 3, 3 into 4 and 4 back into 1. Each subbasin is routed once and has at
         // most one description, so the rules against double routing are kept and only the check
         // for cycles can object.
         s.descriptions = {"TG 3 (A = 4.0, f = 1.0)", "OL 1" + Channel(), "TG 4 (A = 8.0, f = 1.0)",
                           "OL 3" + Channel(), "TG 1 (A = 2.0, f = 1.0)", "OL 4" + Channel()};
       },
       41, "the routing descriptions of model.ctl.intern route subbasins in a cycle: 1 -> 3 -> 4 -> 1; the "
           "network must be a tree that ends at an outlet"},
      {"catchment area 0 divides the channel without end",
       [](Section& s) { s.descriptions[4] = "OL 3" + Channel(4, 25, 0); }, 17,
       "routing description 2 (subbasin 4) in model.ctl.intern, channel 1 (code 3): the travel time of"},
      {"more descriptors than subbasins",
       [](Section& s) { s.descriptors = {"1 1", "2 2", "3 3", "4 4", "1 5"}; }, 17,
       "too much column descriptors (5) in routing model (more than sub basins: 4)"},
      {"descriptor code unreadable", [](Section& s) { s.descriptors = {"x 1"}; }, 17,
       "error reading a subbasin index for column indexing in routing model"},
      {"descriptor column unreadable", [](Section& s) { s.descriptors = {"3 x"}; }, 17,
       "error reading a column number for column indexing in routing model"},
      {"descriptor code no subbasin", [](Section& s) { s.descriptors = {"7 1"}; }, 17,
       "there is no subbasin with code 7 for column indexing in routing model"},
      {"file ends in the descriptions", [](Section& s) { s.end = ""; }, 38,
       "error reading a routing description from control file! (eof reached)."},
      {"line too long", [](Section& s) { s.descriptions[1] += std::string(2401 - s.descriptions[1].size(), ' '); },
       40, "string is too long (max. 2400 chars):\nOL 1"},
      {"TG code no subbasin", [](Section& s) { s.descriptions[0] = "TG 9 (A = 4.0, f = 1.0)"; }, 41,
       "there is no subbasin with code 9"},
      {"TG code negative", [](Section& s) { s.descriptions[0] = "TG -1 (A = 4.0, f = 1.0)"; }, 41,
       "there is no subbasin with code -1"},
      {"OL code no subbasin", [](Section& s) { s.descriptions[1] = "OL 8" + Channel(); }, 41,
       "there cant be a tributary with code 8 for no subbasin (according to zones)\n"},
      {"OL code of the subbasin itself", [](Section& s) { s.descriptions[2] = "OL 3" + Channel(); }, 41,
       "subbasin 3: code of tributary 2 (3) is equal to subbasin code!\nIt is not allowed to rout the outflow "
       "of a subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
      {"SUMTRIB code of the subbasin itself", [](Section& s) { s.descriptions[4] = "SUMTRIB 4" + Channel(); },
       41, "subbasin 4: code of tributary 1 (4) is equal to subbasin code!"},
      {"joined code no subbasin", [](Section& s) { s.descriptions[4] = "SUMTRIB 3&7" + Channel(); }, 41,
       "there cant be a tributary with code 7 for no subbasin (according to zones), joined by \"&\" to "
       "subbasin 3 in routing description 2"},
      {"joined code missing", [](Section& s) { s.descriptions[4] = "SUMTRIB 3&&2" + Channel(); }, 41,
       "there cant be a tributary with code &2"},
      {"ten joined codes", [&](Section& s) { s.descriptions[4] = many; }, 41,
       "more than 9 subbasins joined by \"&\" to subbasin 1 in routing description 2"},
      {"inflow number above the total", [](Section& s) { s.descriptions.push_back("ZL 2 = intern" + Channel()); },
       42, "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 2! in "
           "routing_model"},
      {"inflow number 0", [](Section& s) { s.descriptions.push_back("ZL 0 = intern" + Channel()); }, 42,
       "inflow number 0 in routing description 2 is below 1"},
      {"inflow number twice",
       [](Section& s) {
         // Two inflows are needed here: with a total of 2 the number 1 is within the range both
         // times, so the repeated number is the only thing to refuse. The modes differ to show
         // that the number alone decides.
         s.descriptions.push_back("ZL 1 = intern" + Channel());
         s.descriptions.push_back("ZL 1 = constant 2.0" + Channel());
       },
       42, "inflow number 1 in routing description 2 is used a second time"},
      {"inflow mode", [](Section& s) { s.descriptions.push_back("ZL 1 = pumped" + Channel()); }, 42,
       "the modus \"pumped\" is not supported for inflow 1"},
      {"extern inflow file missing",
       [](Section& s) { s.descriptions.push_back("ZL 1 = extern absent.txt 1 5" + Channel()); }, 37,
       "error opening absent.txt for inflow 1"},
      {"extern start row beyond the table",
       [](Section& s) { s.descriptions.push_back("ZL 1 = extern inflow.txt 40 5" + Channel()); }, 38,
       "error searching in inflow.txt for row 40\nactual reached row: 7"},
      {"extern start date missing",
       [](Section& s) { s.descriptions.push_back("ZL 1 = extern inflow.txt 5 5" + Channel()); }, 38,
       "starting date 1.1.2001, 0:0 h in inflow.txt not found (search started at row 5)"},
      {"extern columns missing",
       [](Section& s) { s.descriptions.push_back("ZL 1 = extern inflow.txt 1 6" + Channel()); }, 38,
       "there is not the required number of columns in inflow.txt for reading ZL[1] and the follwoing 0 "
       "tracer values starting from column 6"},
      {"abstraction mode", [](Section& s) { s.descriptions.push_back("AL 1 (threshold = 2)"); }, 44,
       "the modus \"2\" is not supported for abstraction 1"},
      {"reservoir without its file", [](Section& s) { s.descriptions.push_back("SP 1 (volume = 2)"); }, 35,
       "for reservoir 1: no \"file =\" found!"},
      {"travel time not finite",
       [](Section& s) { s.descriptions[4] = "OL 3" + Channel(4, 1e-320); }, 17,
       "routing description 2 (subbasin 4), channel 1 (code 3): the travel time at row 11 of the "
       "water-level-discharge table is not finite"},
      {"observed table unreadable", [](Section& s) { s.observed = "bad_observed.txt"; }, 203,
       "error analysing or reading bad_observed.txt at row 1 or before \n(e.g. due to wrong formatting or "
       "wrong number of columns or start date not found)"},
  };
  // Inflow table of hourly rows from 31.12.2000 22:00 on, a header line first: 7 data rows.
  WriteFile("inflow.txt",
            "YY\tMM\tDD\tHH\tQ\n2000\t12\t31\t22\t1.0\n2000\t12\t31\t23\t2.0\n2001\t1\t1\t0\t3.0\n"
            "2001\t1\t1\t1\t4.0\n2001\t1\t1\t2\t5.0\n2001\t1\t1\t3\t6.0\n2001\t1\t1\t4\t7.0\n");
  // The month of the only data row is no number. In contrast to a missing table, which the routing
  // does without, a table that exists but cannot be read ends the construction with 203.
  WriteFile("bad_observed.txt", "YY\tMM\tDD\tHH\t3\n2001\tx\t1\t0\t1.0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Section for every case, so that no edit is carried into the next one.
    Section section;
    c.edit(section);
    std::unique_ptr<abflussmodellklasse> model;
    // Taken inside the loop, since the entries of the earlier cases are still in the diagnostics
    // file.
    const size_t fatalBefore = FatalEntries();
    EXPECT_EQ(Construct(section, model), c.code) << Console();
    EXPECT_TRUE(Says(c.text)) << Console();
    // At least one new entry is asked for, not exactly one, so a failure may be logged at more
    // than one level.
    EXPECT_GT(FatalEntries(), fatalBefore);
    EXPECT_EQ(model, nullptr);
  }
}

// A channel table that cannot be written ends the construction with its code, as every output
// file does: a directory in the way of the name, and a disk that is full.
TEST_F(RoutingModelTest, ChannelTableThatCannotBeWrittenEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void()> block;
    int code;
    const char* text;
  };
  // The two cases fail at different moments. A directory cannot be opened as a file, which gives
  // 65. /dev/full can be opened, but the device answers writes with "no space left", so the error
  // shows only when data is written out, and gives 18.
  const Case cases[] = {
      {"directory in the way", [] { std::filesystem::create_directory("wq_table.001"); }, 65,
       "error opening file wq_table.001 (check user rights or disk space)"},
      {"disk full", [] { std::filesystem::create_symlink("/dev/full", "wq_table.001"); }, 18,
       "error writing file wq_table.001 (check disk space)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the way whatever stands there, a directory or a link. For the link this removes the
    // link itself and not the device it points to.
    std::filesystem::remove_all("wq_table.001");
    c.block();
    std::unique_ptr<abflussmodellklasse> model;
    const size_t fatalBefore = FatalEntries();
    EXPECT_EQ(Construct(Section(), model), c.code) << Console();
    EXPECT_TRUE(Says(c.text)) << Console();
    EXPECT_GT(FatalEntries(), fatalBefore);
    EXPECT_EQ(model, nullptr);
    // Also needed after the last case, so that neither the directory nor the link to the device is
    // left in the scratch directory when it is cleaned up.
    std::filesystem::remove_all("wq_table.001");
  }
}

TEST_F(RoutingModelTest, ChannelValuesReplacedByTheirDefaultsAreNamedInAWarning) {
  Section section;
  // Four of the ten values are not above 0: width, Manning coefficient, slope and length. Each has
  // its own default and its own warning, and the construction must still succeed.
  section.descriptions[4] = "OL 3 (kh = 2.0, kv = 10.0, bh = -3, bv = 20, th = 0.5, mh = 0, mv = 10, i = 0, "
                            "l = 0, a = 2.0)";
  auto model = Built(section);
  ASSERT_NE(model, nullptr);
  const char* warnings[] = {
      "routing description 2 (subbasin 4) in model.ctl.intern, channel 1 (code 3): the width of the "
      "main channel -3 is not above 0; the default 0.1 m is used",
      "channel 1 (code 3): the Manning coefficient of the main channel 0 is not above 0; the default 1 "
      "m^(1/3)/s is used",
      "channel 1 (code 3): the slope 0 is not above 0; the default 0.00099856 m/m is used",
      "channel 1 (code 3): the length 0 is not above 0; the default 1 m is used"};
  for (const char* text : warnings) EXPECT_TRUE(Says(text)) << text << Console();
  // Index 2 is the second description (subbasin 4) and index 1 its first channel; both lists count
  // from 1. This checks that the default is really used and not just named in the warning.
  EXPECT_DOUBLE_EQ(model->routings[2]->widthMain[1], 0.1);
  EXPECT_FALSE(Says("(code 1): the")) << "a channel of sound values gets no warning";
}

TEST_F(RoutingModelTest, LongestLineAndJoinedCodesWithinTheLimitAreRead) {
  Section section;
  // Subbasins 1 and 2 joined to 3 (each subbasin is routed once, so the four subbasins allow two).
  section.descriptions = {"TG 4 (A = 8.0, f = 1.0)", "SUMTRIB 3&1&2" + Channel()};
  // Trailing blanks bring the line to exactly 2400 characters, the longest one allowed. The
  // failure test pads to 2401 and expects code 40, so the two tests pin the limit from both sides.
  section.descriptions[1] += std::string(2400 - section.descriptions[1].size(), ' ');
  auto model = Built(section);
  ASSERT_NE(model, nullptr);
  // Entry 0 holds the number of joined codes, without the element's own: 2 for "3&1&2".
  EXPECT_EQ(model->routings[1]->joinedCodes[1][0], 2);
}

TEST_F(RoutingModelTest, TracersGetTheirStatisticsAndDecayFactors) {
  // Tracers count from 1, so the table for two tracers has three entries and entry 0 stays unused.
  tracer_entry tracers[3];
  tracers[1].name = "chl";
  tracers[1].statext = "txt";
  tracers[1].statcode = 2001;
  tracers[2].name = "tri";
  tracers[2].radioactive = 1;
  tracers[2].half_time = 4500;  // days
  tracers[2].path = "conc_";
  // Longer than three letters on purpose: the expected file name ends in ".dat". Tracer 1 has an
  // extension of just three letters and no path, so the two tracers cover both forms of the name.
  tracers[2].statext = "data";
  tracers[2].statcode = 2001;
  std::unique_ptr<abflussmodellklasse> model;
  ASSERT_EQ(Construct(Section{}, model, 2, tracers), 0) << Console();
  // path, three letters of the name, five of the module, "." and three of the extension.
  EXPECT_NE(ReadFile("chlrouti.txt").find("tracer concentration for tracer 1 (chl) "), std::string::npos);
  EXPECT_NE(ReadFile("conc_trirouti.dat").find("tracer concentration for tracer 2 (tri) "), std::string::npos);
  // The factor is 1 / ln 2, which turns the half-life into the mean lifetime, about 6492 days for
  // 4500. The decay over a time t is then exp(-t / lifetime), with both in days.
  const double lifetime = 4500 * 1.442695041111;
  // A step of 60 minutes is 1/24 day. The routing interval below is 15 minutes, because the
  // default section splits each step into 4 sub-intervals.
  EXPECT_DOUBLE_EQ(model->tracerStatistics[2].decayPerStep, std::exp(-(60.0 / 60 / 24) / lifetime));
  EXPECT_DOUBLE_EQ(model->tracerStatistics[2].decayPerRoutingInterval,
                   std::exp(-(15.0 / 60 / 24) / lifetime));
  // A tracer that is not radioactive keeps the factor 0, not 1. Code that uses the factor must
  // therefore look at whether the tracer decays before multiplying by it.
  EXPECT_EQ(model->tracerStatistics[1].decayPerStep, 0);
  EXPECT_EQ(model->routings[1]->tracerHalfLife[2], 4500);
  model->DeleteModule();
}

TEST_F(RoutingModelTest, LakeModelSectionIsReadWhenALakeGridExists) {
  // One row of zeros serves as every row of the grid, and rows and columns count from 1, hence the
  // extra column and the null row 0. The values do not matter here; what counts is that a grid
  // with the identifier "lake_codes" is in the list.
  double lakes[kCols + 1] = {};
  double* lakeRows[kRows + 1] = {nullptr, lakes, lakes};
  gridList_[2].grid = lakeRows;
  gridList_[2].fileName = "lakes.asc";
  gridList_[2].identifier = "lake_codes";
  struct Case {
    const char* lakeSection;
    int active;
    int readGrids;
  };
  // The last line of the section asks for the storage grids to be read. The third case sets it
  // while the model itself is switched off, and expects 0: the request counts only together with
  // an active lake model.
  for (const Case& c : {Case{"1\n60\nx\nx\n1  # readgrids\n", 1, 1}, Case{"1\n60\nx\nx\n0\n", 1, 0},
                        Case{"0\n60\nx\nx\n1\n", 0, 0}}) {
    Section section;
    // Takes the place of "[other_section]" and keeps the blank line in front that ends the routing
    // descriptions.
    section.end = std::string("\n[lake_model]\n") + c.lakeSection;
    std::unique_ptr<abflussmodellklasse> model;
    ASSERT_EQ(Construct(section, model), 0) << Console();
    EXPECT_EQ(model->lakeModelActive, c.active) << c.lakeSection;
    EXPECT_EQ(model->readStorageGrids, c.readGrids) << c.lakeSection;
    // The grid of the water falling on the lakes is kept for the lake model alone.
    EXPECT_EQ(model->FindGrid("PrecOnLakes", true) > 0, c.active == 1) << c.lakeSection;
    EXPECT_EQ(model->precipitationOnLakes != nullptr, c.active == 1) << c.lakeSection;
    // The models of the three cases share the fixture's grid list. Each is shut down before the
    // next is built, as the last case expects to find no "PrecOnLakes" there.
    model->DeleteModule();
  }
  // Routing-only runs keep the lake model off whatever the section says.
  context_.routingOnly = true;
  // The section asks for both the lake model and the storage grids, and the lake grid is still in
  // the list, so only routingOnly can account for the zeros expected below.
  Section section;
  section.end = "\n[lake_model]\n1\n60\nx\nx\n1\n";
  std::unique_ptr<abflussmodellklasse> model;
  ASSERT_EQ(Construct(section, model), 0) << Console();
  EXPECT_EQ(model->lakeModelActive, 0);
  EXPECT_EQ(model->readStorageGrids, 0);
}

TEST_F(RoutingModelTest, FullGridListIsRefused) {
  // The lake model's grid of the water falling on the lakes finds no free entry.
  double lakes[kCols + 1] = {};
  double* lakeRows[kRows + 1] = {nullptr, lakes, lakes};
  gridList_[2].grid = lakeRows;
  gridList_[2].fileName = "lakes.asc";
  gridList_[2].identifier = "lake_codes";
  // Marks the entries from 3 on as used by giving them a file name and an identifier. The loop
  // stops before entry kGridListSize - 1, which stays empty, and the construction must fail all
  // the same: that entry does not count as free.
  for (int i = 3; i < modelobject::kGridListSize - 1; ++i) {
    gridList_[i].fileName = "taken";
    gridList_[i].identifier = "taken";
  }
  Section section;
  // The lake model has to be on, because "PrecOnLakes" is asked for only then; without it the full
  // list would go unnoticed.
  section.end = "\n[lake_model]\n1\n60\nx\nx\n0\n";
  std::unique_ptr<abflussmodellklasse> model;
  EXPECT_EQ(Construct(section, model), 12);
  EXPECT_TRUE(Says("no more free grids in memory, (max. 1000)!"));
}

TEST_F(RoutingModelTest, NetworkArraysAreasAndCounts) {
  Section section;
  // The areas 4.0 and 5.0 differ from the zone grid on purpose, and the factor 0.8 of subbasin 4
  // makes visible which results are scaled by it. The text after the second head must not be taken
  // for elements.
  section.descriptions = {"TG 3 (A = 4.0, f = 1.0)", "OL 1" + Channel(), "OL 2" + Channel(),
                          "TG 4 (A = 5.0, f = 0.8)  &&& in the label", "OL 3" + Channel(),
                          "ZL 1 = constant 2.5" + Channel()};
  auto model = Built(section);
  ASSERT_NE(model, nullptr);
  // Descriptions, tributaries and the three "&" that hold "&&" twice.
  EXPECT_EQ(abflussmodellklasse::CountOccurrences("&&&", "&&"), 2);
  // Hits may overlap: the search moves on by one character, so "&&&" holds "&&" at positions 0 and
  // 1.
  EXPECT_EQ(abflussmodellklasse::CountOccurrences("OLOL OL", "OL"), 3);
  EXPECT_EQ(abflussmodellklasse::CountOccurrences("", "OL"), 0);
  const char* debug[] = {"number inbetween areas (routings)    : 2", "number tributaries  total      (OL)  : 6",
                         " - flowing into another at the end   : 3", " - flowing into another at the start : 3",
                         "so the total of routingchannels is   : 3", "number of inflows              (ZL)  : 1",
                         "number of abstractions         (AL)  : 0", "number reservoirs              (SP)  : 0"};
  for (const char* line : debug) EXPECT_TRUE(Says(line)) << line;

  // Three rows, indexed by the position of the subbasin. Row 0 is the code of a subbasin that
  // flows on and 0 for the outlet, row 1 the code it flows into, and row 2 the number of the
  // description that gathers water at this subbasin, 0 if there is none.
  int32_t** target = model->GetRoutingTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target[0][1], 1);
  EXPECT_EQ(target[0][2], 2);
  EXPECT_EQ(target[0][3], 3);
  EXPECT_EQ(target[0][4], 0);
  // Index 0 is a filler, as positions count from 1.
  const int32_t downstream[5] = {0, 3, 3, 4, 0};
  const int32_t description[5] = {0, 0, 0, 1, 2};
  for (int p = 1; p <= 4; ++p) {
    EXPECT_EQ(target[1][p], downstream[p]) << p;
    EXPECT_EQ(target[2][p], description[p]) << p;
  }
  // Subbasin 3 gathers 1 and 2 (3/4 of the basin, 6 km2), 4 gathers 3 (the whole basin, 8 km2).
  double** abfrel = model->GetAbfrel();
  // Row 0 is the share of the basin drained at each outlet. Every subbasin covers 2 of the 8 km2,
  // so outlet 3 drains (2 + 2 + 2) / 8 = 0.75. Row 1 holds the area factor of the description.
  EXPECT_DOUBLE_EQ(abfrel[0][3], 0.75);
  EXPECT_DOUBLE_EQ(abfrel[0][4], 1.0);
  EXPECT_DOUBLE_EQ(abfrel[1][4], 0.8);
  const routingclass& upper = *model->routings[1];
  // Shares of the area drained at this outlet, 2 of 6 km2 each. Index 0 is the subbasin's own
  // area, the others are its channels.
  EXPECT_DOUBLE_EQ(upper.channelArea[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(upper.channelArea[1], 1.0 / 3);
  EXPECT_DOUBLE_EQ(upper.channelArea[2], 1.0 / 3);
  EXPECT_DOUBLE_EQ(upper.subbasinArea, 6.0);
  const routingclass& lower = *model->routings[2];
  // The shares carry the factor 0.8: 2 / 8 * 0.8 = 0.2 for subbasin 4 itself and 6 / 8 * 0.8 = 0.6
  // for what arrives from 3. They add up to 0.8 and not to 1.
  EXPECT_DOUBLE_EQ(lower.channelArea[0], 0.25 * 0.8);
  EXPECT_DOUBLE_EQ(lower.channelArea[1], 0.75 * 0.8);
  EXPECT_DOUBLE_EQ(lower.subbasinArea, 8.0);
  EXPECT_TRUE(Says("Basin 3: area in contr.file: 4 <-> zone-grid 6 (adjusted to the latter)"));
  EXPECT_TRUE(Says("Basin 4: area in contr.file: 5 <-> zone-grid 8 (adjusted to the latter)"));
  EXPECT_EQ(lower.inflowMode[1], routingclass::kInflowConstant);
  // Row 0 is the discharge of the inflow, and the column is the inflow's number, counted from 1.
  EXPECT_EQ(lower.inflowValue[0][1], 2.5);
  // Tributary discharges are divided by the area factor, inflow discharges are not.
  EXPECT_NEAR(lower.wqtab[1].Q[1], 0.1 / 1000 * 2.0 / 0.8, 1e-15);
  // Row 1 of a table is the lowest discharge: 0.1 l/s/km2 over the channel's 2.0 km2 is 0.0002
  // m3/s, and 0.0002 / 0.8 = 0.00025 m3/s for the tributary. The inflow's channel comes after the
  // tributaries, so the first inflow behind one tributary is table 2.
  EXPECT_NEAR(lower.wqtab[2].Q[1], 0.1 / 1000 * 2.0, 1e-15);
  EXPECT_EQ(model->maxStorageElements,
            std::max({upper.wqtab[1].numStorageElements, upper.wqtab[2].numStorageElements,
                      lower.wqtab[1].numStorageElements, lower.wqtab[2].numStorageElements}));
  EXPECT_NE(model->GetMaxIrrig(), nullptr);
  // The same array, not an equal copy: what is written through the module's pointer is what the
  // routing description sees.
  EXPECT_EQ(upper.maxirrig, model->GetMaxIrrig());
  // Without the lake model no grid of the water falling on lakes is kept.
  EXPECT_EQ(model->FindGrid("PrecOnLakes", true), 0);
  EXPECT_EQ(model->precipitationOnLakes, nullptr);

  // The tributary channels are numbered through over both descriptions, 001 to 003, while the
  // inflow channels have a name and a numbering of their own.
  for (const char* name : {"wq_table.001", "wq_table.002", "wq_table.003", "wq_tabZL.001"})
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
  model->DeleteModule();
  EXPECT_EQ(model->FindGrid("PrecOnLakes", false), 0);
  EXPECT_TRUE(Says(" free memory TG 3, OL 1 (Subb. 1), OL 2 (Subb. 2), --> ZLs..."));
  EXPECT_TRUE(Says(" free memory TG 4, OL 1 (Subb. 3), (only ZL's), --> ZLs... 1,"));
}

TEST_F(RoutingModelTest, SummedTributaryJoinsTheCodesUpToTheLabel) {
  struct Case {
    const char* element;
    // The whole list is compared later, so surplus codes would be noticed as well as missing ones.
    std::vector<int32_t> joined;  // [0] count
    const char* head;
  };
  // The joined codes must follow "&" without a blank. In "1 & 2" the blank ends the code, no
  // subbasin is joined, and the head of the table shows 0 in its place. A label written directly
  // behind the number, as in "2kh", does no harm.
  const Case cases[] = {
      {"SUMTRIB 1&2", {1, 2}, "for the channel of subbasins 1 and 2 to the outlet of subbasin 3"},
      {"SUMTRIB 1 & 2", {0}, "for the channel of subbasins 1 and 0 to the outlet of subbasin 3"},
      {"SUMTRIB 1&2kh", {1, 2}, "for the channel of subbasins 1 and 2 to the outlet of subbasin 3"},
      {"SUMTRIB 2&1&4", {2, 1, 4}, "for the channel of subbasins 2, 1 and 4 to the outlet of subbasin 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Section section;
    section.descriptions = {"TG 3 (A = 6.0, f = 1.0)", c.element + Channel()};
    auto model = Built(section);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->routings[1]->joinedCodes[1], c.joined);
    // The list holds the count and the codes, so its size is one more than the number of joined
    // subbasins. With one joined code, size 2, the table is number 001; with two, size 3, it is
    // 002; with none it is 001.
    EXPECT_NE(ReadFile(c.joined.size() > 1 ? "wq_table.00" + std::to_string(c.joined.size() > 2 ? 2 : 1)
                                           : "wq_table.001")
                  .find(c.head),
              std::string::npos);
  }
}

TEST_F(RoutingModelTest, StatisticsTitleFollowsTheUnitOfRoutedDischarge) {
  struct Case {
    int unit;
    const char* title;
  };
  // The unit 7 is not a known one. It is kept as read and the construction goes on; only the title
  // of the statistics tells that the measure is unknown.
  const Case cases[] = {{0, "routed discharge [mm per subbasin] "},
                        {1, "routed discharge [ m3 per sec ] "},
                        {7, "routed discharge (unknown measure)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Section section;
    section.unit = c.unit;
    auto model = Built(section);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->dischargeUnit, c.unit);
    model->DeleteModule();
    EXPECT_NE(ReadFile("qstat.txt").find(c.title), std::string::npos) << ReadFile("qstat.txt");
  }
}

TEST_F(RoutingModelTest, ObservedWindowHoldsTheRowsFromTheStartDate) {
  // Hourly rows from 31.12.2000 on (two-digit years), three value columns; the start is 1.1.2001 0:00.
  std::string table = "observed discharge\nYY\tMM\tDD\tHH\t1\t2\t3\n";
  // Forty hourly rows: h = 0 to 23 fall on 31.12.2000, h = 24 to 39 on 1.1.2001 from 0:00 to
  // 15:00. The three columns follow different rules, so a shift by a row or a column changes the
  // values. The start row, h = 24, holds 36, 124 and -24.
  for (int h = 0; h < 40; ++h) {
    const int day = 31 + h / 24;
    const int month = day > 31 ? 1 : 12;
    // Years are written as counted from 1900, so 101 must be matched with the start year 2001.
    const int year = day > 31 ? 101 : 100;
    table += std::to_string(year) + "\t" + std::to_string(month) + "\t" + std::to_string(day > 31 ? day - 31 : day) +
             "\t" + std::to_string(h % 24) + "\t" + std::to_string(h * 1.5) + "\t" + std::to_string(100 + h) +
             "\t" + std::to_string(-h) + "\n";
  }
  WriteFile("observed.txt", table);
  Section section;
  // Subbasin 3 is compared with value column 2. Column 5 does not exist in a table of three, which
  // is no error: subbasin 4 is left without a column.
  section.descriptors = {"3 2", "4 5"};
  auto model = Built(section);
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(Says("looking for starting date in observed.txt"));
  EXPECT_EQ(model->numObservedColumns, 3);
  EXPECT_EQ(model->observedColumn[3], 2);
  EXPECT_EQ(model->observedColumn[4], 0);  // above the table's columns
  EXPECT_EQ(model->observedRowsPastEnd, 0);
  // The rows of 1.1.2001 0:00 to 10:00 as awk reads them from the file.
  const auto [status, rows] = RunCommand(
      "awk -F'\\t' '$1 == 101 && $3 == 1 && $4 <= 10 { print $5, $6, $7 }' observed.txt");
  ASSERT_EQ(status, 0);
  std::istringstream in(rows);
  // The window has the current step in row 10 and the ten steps ahead in rows 11 to 20. At the
  // start these are the eleven rows from 0:00 to 10:00, h = 24 to 34, just as many as the awk
  // condition picks.
  for (int row = 10; row <= 20; ++row) {
    for (int c = 1; c <= 3; ++c) {
      double expected = 0;
      ASSERT_TRUE(in >> expected) << rows;
      EXPECT_DOUBLE_EQ(model->observedWindow[row][c], expected) << row << " " << c;
    }
  }
  // Nothing has been simulated before the start, so the rows for earlier steps repeat the start
  // row.
  for (int row = 0; row < 10; ++row) EXPECT_EQ(model->observedWindow[row], model->observedWindow[10]);

  // A table that ends within the window, and one that never reaches the start date.
  table.resize(table.size() / 2 + table.size() / 4);
  // Cuts back to the last complete row. About three quarters of the forty rows are left: enough to
  // reach the start date in the 25th, too few for the end of the window in the 35th, so its last
  // row is filled with -9999.
  table.resize(table.rfind('\n') + 1);
  WriteFile("observed.txt", table);
  model = Built(section);
  EXPECT_GT(model->observedRowsPastEnd, 0);
  EXPECT_EQ(model->observedWindow[20][1], -9999);
  // One row, long before the start. The table can be read, yet no row of the window is filled, and
  // the comparison with observed discharge is switched off.
  WriteFile("observed.txt", "YY\tMM\tDD\tHH\t1\n1990\t1\t1\t0\t1.0\n");
  model = Built(section);
  EXPECT_GE(model->observedRowsPastEnd, 10);
  EXPECT_EQ(model->useObservedDischarge, 0);
}

TEST_F(RoutingModelTest, MissingObservedTableRoutesWithoutComparison) {
  Section section;
  // Even with the flow control 2 the missing table must switch the comparison off, without ending
  // the run.
  section.flowControl = 2;
  auto model = Built(section);
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(Says("error opening observed.txt\nRouting will be done without comparison to observed "
                   "discharge data!"));
  EXPECT_EQ(model->observedTable, nullptr);
  EXPECT_EQ(model->observedRowsPastEnd, 10);
  EXPECT_EQ(model->useObservedDischarge, 0);
}

TEST_F(RoutingModelTest, ExternInflowStartsAtTheStartDateAndAdvancesStepByStep) {
  WriteFile("inflow.txt",
            "YY\tMM\tDD\tHH\tQ\n2000\t12\t31\t23\t2.0\n101\t1\t1\t0\t3.0\n2001\t1\t1\t1\t-9999\n"
            "2001\t1\t1\t3\t5.0\n");
  Section section;
  // The search begins at row 0 and the discharge is in column 5, behind the four date columns. The
  // area of 6.0 km2 goes into the conversion to mm below.
  section.descriptions.push_back("ZL 1 = extern inflow.txt 0 5" + Channel(4, 25, 6.0));
  auto model = Built(section);
  ASSERT_NE(model, nullptr);
  routingclass& lower = *model->routings[2];
  EXPECT_EQ(lower.inflowMode[1], routingclass::kInflowExtern);
  // The construction has already searched the table up to the start date, passed over the row of
  // 23:00 and taken the value of 0:00, whose year is written as 101.
  EXPECT_EQ(lower.inflowValue[0][1], 3.0);
  // Filled with -1, a value that no inflow gives, so an entry that ReadInflows leaves untouched
  // cannot pass for a result. Positions 1 to 4 are the subbasins and 5 is the first inflow.
  std::vector<double> flow(6, -1.0);
  double* rows[1] = {flow.data()};
  int code = ThrownCode(console_, [&] { lower.ReadInflows(rows, ModelDate{2001, 1, 1, 0, 0}); });
  EXPECT_EQ(code, 0) << Console();
  // 0.06 Q T / A mm per step at position 4 + 1.
  EXPECT_DOUBLE_EQ(flow[5], 0.06 * 3.0 * 60 / 6.0);
  EXPECT_EQ(ThrownCode(console_, [&] { lower.ReadInflows(rows, ModelDate{2001, 1, 1, 1, 0}); }), 0);
  EXPECT_EQ(flow[5], 0);  // a missing value is no inflow
  // The table has no row for 2:00. The next row is dated 3:00, and a date that does not fit ends
  // the run instead of shifting the series.
  EXPECT_EQ(ThrownCode(console_, [&] { lower.ReadInflows(rows, ModelDate{2001, 1, 1, 2, 0}); }), 36);
  EXPECT_TRUE(Says("error comparing dates in inflow.txt:\n     read: 2001.1.1, 3:0 h,\nshould be: "
                   "2001.1.1, 2:0 h.\n"));
  // Succeeds because the refused call before did not use up the row of 3:00. After it the table is
  // exhausted, so the step at 4:00 gives 39.
  EXPECT_EQ(ThrownCode(console_, [&] { lower.ReadInflows(rows, ModelDate{2001, 1, 1, 3, 0}); }), 0);
  EXPECT_EQ(ThrownCode(console_, [&] { lower.ReadInflows(rows, ModelDate{2001, 1, 1, 4, 0}); }), 39);
  EXPECT_TRUE(Says("error reading from inflow.txt (or from its buffer) for inflow 1\nreached end of file!"));
}

TEST_F(RoutingModelTest, ActiveRoutingWithoutRunoffIsRefusedAndTheOffModuleDoesNothing) {
  auto model = Built(Section{});
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->controlFile, nullptr);
  EXPECT_EQ(ThrownCode(console_, [&] { model->SetDischargeInput(nullptr); }), 43);
  EXPECT_TRUE(Says("No valid discharges for discharge routing!\nYou have to run the model including at least "
                   "precipitation interpolation and soil model\nif discharges are wished."));
  // Connecting does not throw although no runoff was accepted; the refusal comes from
  // SetDischargeInput alone.
  EXPECT_EQ(ThrownCode(console_, [&] { model->ConnectAndInitRouting(); }), 0);

  // Left behind by the first model. It has to go, or the check at the end could not tell that the
  // switched-off module writes no statistics.
  std::filesystem::remove("qstat.txt");
  Section off;
  off.flowControl = 0;
  // Would give code 17 if it were read, so a successful construction proves that reading stops
  // after the interval.
  off.head = "not even read";
  model = Built(off);
  ASSERT_NE(model, nullptr);
  // Emptied only after the assignment has destroyed the first model, so that the final comparison
  // sees nothing but the output of the switched-off one.
  console_.str("");
  // The same null pointer that gave 43 above is accepted here. None of the calls that follow may
  // throw, print or need the data they are given, as callers do not ask first whether the routing
  // is on.
  model->SetDischargeInput(nullptr);
  model->InitLakeModel(0);
  model->ConnectAndInitRouting();
  model->SetIrrigationDemand(nullptr);
  model->SetRiverflowTable(nullptr);
  model->ReadStorageContent("", 1);
  EXPECT_EQ(model->GetMaxIrrig(), nullptr);
  EXPECT_EQ(model->GetMaxIrrigFromReservoirs(), nullptr);
  EXPECT_EQ(model->GetRoutingTarget(), nullptr);
  EXPECT_EQ(model->GetAbfrel(), nullptr);
  EXPECT_EQ(model->lakeCellCounts, nullptr);
  std::vector<SP_class*> reservoirs;
  model->CollectReservoirs(reservoirs);
  EXPECT_TRUE(reservoirs.empty());
  model->RunTimeStep(ModelDate{2001, 3, 2, 1, 0});
  // A routing-only run without routing input makes one step dated -9999.
  int64_t minute = 0, hour = 0, day = 0, month = 0, year = 0;
  model->GetRoutingModeInputDate(minute, hour, day, month, year);
  EXPECT_EQ(minute, -9999);
  EXPECT_EQ(year, -9999);
  // True although nothing has been read yet, so a loop that runs until the end of the input stops
  // after its one step.
  EXPECT_TRUE(model->IsRoutingModeInputEnd());
  model->ReadRoutingModeInput();
  model->FlushBuffers();
  EXPECT_EQ(console_.str(), "");
  EXPECT_FALSE(std::filesystem::exists("qstat.txt"));
}

}  // namespace

}  // namespace abflussmodellklasse_test
