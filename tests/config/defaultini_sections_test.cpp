/*
 * Tests how the configuration object reads the model-wide sections of a control file, which values
 * it accepts and which codes and messages it ends with. A control file is assembled from
 * replaceable section bodies, written to a scratch directory and run through the initialisation
 * steps by a fixture, which turns a thrown code into a return value. Most tests are tables of
 * cases that change one or two bodies and then check the object's fields, the console text or the
 * level of the last diagnostics entry. Each run builds a new object on an emptied grid list and
 * console, so that cases do not affect each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

using ModelTime = std::array<int64_t, 10>;

// The key form of the dates in ControlFile::modelTime, 1 January 2000 6:00 to 31 December 2000
// 23:00. The key endyear must stay last and the text must end in one line end, because tests below
// cut it at these places.
const char* const kKeyTime =
    "startminute = 0\nstarthour = 6\nstartday = 1\nstartmonth = 1\nstartyear = 2000\n"
    "endminute = 0\nendhour = 23\nendday = 31\nendmonth = 12\nendyear = 2000\n";

// A control file made of the model-wide sections; every section's body can be replaced.
struct ControlFile {
  // The coordinates use this symbol, so the default file already depends on the preprocessing.
  // Cases add their own $set lines behind it.
  std::string prefix = "$set $lat = 47.5\n";
  // Four values read by position; the words behind them are passed over. Keys such as "timestep =
  // 60" can be appended as further lines.
  std::string outputInterval = "24 output control\n1 radius warning\n0 discharge unit\n60 min_to_int_end\n";
  // The first number is the count of the codes that follow.
  std::string outputList = "2\n101\n205\n";
  std::string coordinates = "$lat latitude\n8.25 longitude\n15 reference meridian\n-1 time shift\n";
  std::string meteoCount = "2\n";
  // The form without keys: hour, day, month and year of the start, then of the end. It has no
  // minutes, which become 0.
  std::string modelTime = "6\n1\n1\n2000\n23\n31\n12\n2000\n";
  std::string meteoNames = "temperature\nprecipitation # rain\n";
  // The grids of the domain (written by the test) and the sections that name them.
  std::string grids =
      "[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n[standard_grids]\n0\n\n"
      "[variable_grids]\n0\n\n[region_transition_distance]\n1000\n\n"
      // Parameter tables and switches that the initialisation reads.
      "[landuse_table]\n1 land use\n20 field 0.2 150 150 120 90 70 60 60 70 90 120 150 150 90 150 220 280 0 2 4 0 "
      "0.01 0.05 0.1 0.01 0 0.5 0.9 0 0.1 0.3 0.6 0.1 1.0 2.5\n\n"
      "[soil_table]\n1 soil type\n23 oldloam 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 50 0.01\n\n"
      "[irrigation]\n0\n\n[radiation_correction]\n0\n\n";

  // The line end in front of each tag makes an empty line after the body before it, and that line
  // ends the search for keys. The order in the file is not the order of the fields: the names come
  // last, after the model time.
  std::string Text() const {
    return prefix + grids + "[output_interval]\n" + outputInterval + "\n[output_list]\n" + outputList +
           "\n[coordinates]\n" + coordinates + "\n[meteo_data_count]\n" + meteoCount + "\n[model_time]\n" +
           modelTime + "\n[meteo_names]\n" + meteoNames;
  }
};

// Runs one object at a time on "run.ctl" in a scratch directory. Tests either call Initialise, or
// write the file and call Construct to go through the steps themselves.
class DefaultiniSectionsTest : public testing::Test {
 protected:
  DefaultiniSectionsTest()
      : dir_("defaultini_sections"), diag_(console_, "d.xml", 4), gridList_(modelobject::kGridListSize) {}

  void Construct() {
    // Two grids of 2 by 2 cells with the same single nodata cell, the first of the second row, so
    // zones and elevations cover the same three cells.
    const std::string header =
        "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    WriteFile("zones.asc", header + "1 2\n-9999 2\n");
    WriteFile("dem.asc", header + "400 410\n-9999 420\n");
    // Every object starts with a new grid list, as every run does.
    object_.reset();
    // The previous object is gone by now, so nothing points into the list while its entries are
    // replaced. The size must stay kGridListSize.
    gridList_.assign(modelobject::kGridListSize, grid_list_entry{});
    int32_t result = -1;
    // Drops the output of earlier cases, so that a message found later comes from this object.
    console_.str("");
    object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
    EXPECT_EQ(result, 0);
  }
  // Writes text as "run.ctl" and runs the initialisation steps up to lastStep (every step by
  // default); returns the code thrown.
  int Initialise(const std::string& text, int32_t lastStep = 1000) {
    WriteFile("run.ctl", text);
    Construct();
    // Gives 0 when nothing is thrown. The loop looks at initStep before each call, so with
    // lastStep 5 the call made at initStep 5 still runs.
    return ThrownCode(console_, [&] {
      bool done = false;
      while (!done && object_->initStep <= lastStep) object_->DoInitStep(done);
    });
  }
  std::string Console() { return ConsoleText(console_.str()); }
  // Level of the last entry of the diagnostics file (the console shows no level prefixes).
  int LastLevel() {
    // Reads the diagnostics file, which unlike the console text is not emptied between cases; the
    // search therefore starts from the end.
    const std::string file = ReadFile("d.xml");
    const size_t at = file.rfind("<line level=\"");
    // The searched text is 13 characters long, so the level's digit follows at + 13. The result is
    // -1 if the file has no entry, and only one digit is read.
    return at == std::string::npos ? -1 : file[at + 13] - '0';
  }
  // A copy that can be compared as a whole, in the order minute, hour, day, month, year of the
  // start and then the same of the end.
  ModelTime Time() {
    ModelTime t;
    std::copy(object_->modelTime, object_->modelTime + 10, t.begin());
    return t;
  }

  // The order of these members matters. The directory comes first, as diag_ is given a file name
  // relative to it and writes to console_. The object comes last and so is destroyed first, while
  // the stream and the list it points to still exist.
  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
};

TEST_F(DefaultiniSectionsTest, ConstructionNamesTheObjectDefaults) {
  Construct();
  EXPECT_NE(Console().find("file defltuzr, compiled at "), std::string::npos) << Console();
  EXPECT_EQ(object_->name, "defaults");
  EXPECT_EQ(object_->gridList, gridList_.data());
  EXPECT_EQ(object_->modelVariant, 2);
  EXPECT_EQ(object_->registryCapacity, 200);
  EXPECT_EQ(object_->initStep, 0);
  // Stops the test if the size is wrong, because the next line reads element 0.
  ASSERT_EQ(object_->landuseLayerGrids.size(), 1u);
  EXPECT_EQ(object_->landuseLayerGrids[0], nullptr);
  // Called here and not left to the destructor, so that its message can be checked on the console.
  object_->DeleteModule();
  EXPECT_NE(Console().find("deleting module defaults"), std::string::npos) << Console();
}

// Goes through the steps one by one to fix their numbers and what the first ones leave behind. The
// control file has to be on disk before the first step, which makes the copy from it.
TEST_F(DefaultiniSectionsTest, ReadsEveryModelWideSectionFromTheCopy) {
  const ControlFile file;
  WriteFile("run.ctl", file.Text());
  Construct();
  bool done = false;
  EXPECT_EQ(object_->DoInitStep(done), 1);
  EXPECT_EQ(object_->controlFileName, "run.ctl.intern");
  EXPECT_EQ(object_->preprocessedName, "run.ctl.intern");
  // The second step opens the copy named by the first one, and the file stays open for the steps
  // that read the sections.
  EXPECT_EQ(object_->DoInitStep(done), 2);
  EXPECT_NE(object_->controlFile, nullptr);
  EXPECT_EQ(object_->DoInitStep(done), 3);
  // Each call returns the number of the step it has done, and done stays false even after step 23.
  for (int32_t step = 4; step <= 23; ++step) {
    EXPECT_EQ(object_->DoInitStep(done), step);
    EXPECT_FALSE(done);
  }
  // It takes a 24th call to set done; it does no new step and returns 23 again.
  EXPECT_EQ(object_->DoInitStep(done), 23);
  EXPECT_TRUE(done);
  EXPECT_EQ(object_->controlFile, nullptr);
  EXPECT_EQ(object_->infoInterval, 1);

  const model_wide_settings& s = object_->settings;
  EXPECT_EQ(s.outputControl, 24);
  EXPECT_EQ(s.radiusWarning, 1);
  EXPECT_EQ(s.dischargeUnit, 0);
  EXPECT_EQ(s.minToIntEnd, 60);
  EXPECT_EQ(object_->minToIntEnd, 60);
  // The same interval in hours: 60 minutes make 1.
  EXPECT_EQ(object_->minToIntEndHours, 1);
  EXPECT_FALSE(object_->writeAsciiGrids);
  EXPECT_FALSE(object_->writeDoubleGrids);
  EXPECT_FALSE(object_->writeNetcdfGrids);
  EXPECT_EQ(object_->initialStateDirectory, "");
  EXPECT_EQ(object_->defaultOutputDirectory, "");
  EXPECT_EQ(object_->timestep, 0);
  EXPECT_EQ(s.outputListCount, 2);
  // Element 0 repeats the count, so the codes start at index 1.
  EXPECT_EQ(s.outputList, (std::vector<int32_t>{2, 101, 205}));
  EXPECT_EQ(s.latitude, 47.5);
  EXPECT_EQ(s.longitude, 8.25);
  EXPECT_EQ(s.referenceMeridian, 15);
  EXPECT_EQ(s.timeShift, -1);
  EXPECT_EQ(s.meteoCount, 2);
  // The names start at index 1 too, with an empty element 0.
  EXPECT_EQ(s.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
  EXPECT_EQ(Time(), (ModelTime{0, 6, 1, 1, 2000, 0, 23, 31, 12, 2000}));
  // In numbers: 1071360000 + 535680 + 44640 + 1380 = 1071941700.
  EXPECT_EQ(object_->endKey, 2000 * 535680 + 12 * 44640 + 31 * 1440 + 23 * 60);
  // February has 29 days, as 2000 is a leap year.
  EXPECT_EQ(object_->monthLength[2], 29);
}

TEST_F(DefaultiniSectionsTest, OutputIntervalValuesAndKeys) {
  struct Case {
    const char* what;
    std::string prefix;
    std::string body;
    int32_t outputControl, radiusWarning, dischargeUnit;
    double minToIntEnd;
    bool ascii, dbl, netcdf;
    std::string initialDirectory, outputDirectory;
    int32_t timestep;
  };
  // The body "5 5 5 -60" keeps output control 5, while radius warning falls back to 1, discharge
  // unit to 0 and the negative interval to 0. An unreadable radius warning gives 0 instead. A
  // switch needs the equals sign, and 2 turns it on like 1. In the directory case "timestep" is
  // part of a path and must not set the time step, and "/in/run 1/" ends at the blank.
  const Case cases[] = {
      {"switches out of range", "", "5\n5\n5\n-60\n", 5, 1, 0, 0, false, false, false, "", "", 0},
      {"negative switches", "", "1\n-1\n-1\n30.5\n", 1, 1, 0, 30.5, false, false, false, "", "", 0},
      {"switches in range", "", "1\n0\n1\n0\n", 1, 0, 1, 0, false, false, false, "", "", 0},
      {"unreadable radius warning", "", "1\nyes\n1\n15\n", 1, 0, 1, 15, false, false, false, "", "", 0},
      {"output switches", "", "1\n0\n0\n0\nWriteNetcdfGrids = 1\nWriteAsciiGrids 1\nWriteDoubleGrids = 2\n",
       1, 0, 0, 0, false, true, true, "", "", 0},
      {"last key counts", "", "1\n0\n0\n0\nWriteAsciiGrids = 1\nWriteAsciiGrids = 0\n", 1, 0, 0, 0, false,
       false, false, "", "", 0},
      {"directories take the first word and the earlier key", "",
       "1\n0\n0\n0\nDefaultOutputDirectory = /out/timestep/\n  InitialStateDirectory=\t/in/run 1/\n", 1, 0, 0,
       0, false, false, false, "/in/run", "/out/timestep/", 0},
      {"directory from a symbol", "$set $root = /data/", "1\n0\n0\n0\nDefaultOutputDirectory = $root//out/\n",
       1, 0, 0, 0, false, false, false, "", "/data/out/", 0},
      {"lines without a key are passed over", "", "1\n0\n0\n0\nsome text\nWriteAsciiGrids = 1\n", 1, 0, 0, 0,
       true, false, false, "", "", 0},
      {"an empty line ends the keys", "", "1\n0\n0\n0\n \t\nWriteNetcdfGrids = 1\n", 1, 0, 0, 0, false, false,
       false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    // The symbols must be set ahead of the section that uses them, so they go to the top of the
    // file.
    file.prefix += c.prefix + "\n";
    file.outputInterval = c.body;
    // Up to the close of the control file: the grid steps would write into these directories.
    ASSERT_EQ(Initialise(file.Text(), 5), 0) << Console();
    const model_wide_settings& s = object_->settings;
    EXPECT_EQ(s.outputControl, c.outputControl);
    EXPECT_EQ(s.radiusWarning, c.radiusWarning);
    EXPECT_EQ(s.dischargeUnit, c.dischargeUnit);
    EXPECT_EQ(s.minToIntEnd, c.minToIntEnd);
    EXPECT_EQ(object_->writeAsciiGrids, c.ascii);
    EXPECT_EQ(object_->writeDoubleGrids, c.dbl);
    EXPECT_EQ(object_->writeNetcdfGrids, c.netcdf);
    EXPECT_EQ(object_->initialStateDirectory, c.initialDirectory);
    EXPECT_EQ(object_->defaultOutputDirectory, c.outputDirectory);
    EXPECT_EQ(object_->timestep, c.timestep);
  }
}

TEST_F(DefaultiniSectionsTest, UnknownKeysGiveOneWarningEachWithTheNearestKnownKey) {
  struct Case {
    const char* what;
    std::string outputInterval;
    std::string modelTime;
    std::string grids;
    std::vector<std::string> warnings;
  };
  const std::string values = "24\n1\n0\n60\n";
  // Must match the text in ControlFile::grids character for character, since it is searched for
  // there and replaced.
  const std::string standard = "[standard_grids]\n0\n";
  // An unknown key is reported even if the section has all its known keys, as end_day shows. A new
  // section tag ends the check, so "mode = 2" after "[next]" gives no warning. For standard grids
  // the message also has the number of the grid. The file named is "run.ctl", not the copy.
  const Case cases[] = {
      {"known keys", values + "WriteAsciiGrids = 1\nDefaultOutputDirectory = out/\n", "6\n1\n1\n2000\n23\n31\n12\n2000\n",
       "[standard_grids]\n1\ndem.asc slope fillcode = 0; readcode = 1; statfile = s.txt; statcode = 0;\n", {}},
      {"misspelt output directory", values + "DefaultOutputDirectroy = out/\n", "6\n1\n1\n2000\n23\n31\n12\n2000\n",
       standard,
       {"unknown key DefaultOutputDirectroy in section [output_interval] of run.ctl; the nearest known key is "
        "DefaultOutputDirectory"}},
      {"a line of the next section", values + "WriteAsciiGrids = 1\n[next]\nmode = 2\n",
       "6\n1\n1\n2000\n23\n31\n12\n2000\n", standard, {}},
      {"model time keys", values + "timestep = 60\n",
       std::string(kKeyTime) + "end_day = 3\n", standard,
       {"unknown key end_day in section [model_time] of run.ctl; the nearest known key is endday"}},
      {"standard grid keys", values, "6\n1\n1\n2000\n23\n31\n12\n2000\n",
       "[standard_grids]\n1\ndem.asc slope fillcode = 0; readcod = 1; writecode = 0; statfiel = s.txt;\n",
       {"unknown key readcod in section [standard_grids] (grid 1) of run.ctl; the nearest known key is readcode",
        "unknown key statfiel in section [standard_grids] (grid 1) of run.ctl; the nearest known key is statfile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    file.outputInterval = c.outputInterval;
    file.modelTime = c.modelTime;
    file.grids.replace(file.grids.find(standard), standard.size(), c.grids);
    // Step 5 is far enough, because the warnings come up while the control file is read.
    ASSERT_EQ(Initialise(file.Text(), 5), 0) << Console();
    std::vector<std::string> warnings;
    const std::string console = Console();
    // Collects each warning up to its line end, so the comparison covers number, order and
    // wording, and an unexpected or repeated warning fails the case.
    for (size_t at = console.find("unknown key "); at != std::string::npos; at = console.find("unknown key ", at + 1)) {
      warnings.push_back(console.substr(at, console.find('\n', at) - at));
    }
    EXPECT_EQ(warnings, c.warnings) << console;
  }
}

TEST_F(DefaultiniSectionsTest, KeyLinesRunIntoTheNextSectionAndUpToTheLastLine) {
  // Without an empty line the keys are searched in the lines of the next section as well.
  ControlFile file;
  std::string text = file.Text();
  // The body above already ends its last line, so taking out this one line end removes the empty
  // line between the two sections.
  text.replace(text.find("\n[output_list]"), 1, "");
  // 24 is the length of the searched text: 14 characters for the tag line, 2 for the count and 4
  // for each code. The added key then lies in the section after the one it belongs to.
  text.replace(text.find("[output_list]\n2\n101\n205\n"), 24,
               "[output_list]\n2\n101\n205\nWriteDoubleGrids = 1\n");
  ASSERT_EQ(Initialise(text), 0) << Console();
  EXPECT_TRUE(object_->writeDoubleGrids);
  // The added line does not disturb the list, which ends after the two codes its count announces.
  EXPECT_EQ(object_->settings.outputList, (std::vector<int32_t>{2, 101, 205}));

  // A key on the last line of the file counts even without a line end.
  ControlFile last;
  // The time step set below asks for the model time in key form.
  last.modelTime = kKeyTime;
  text = last.Text();
  // Changing the bracket hides the section, so that the one appended at the end of the file is
  // found instead.
  text.replace(text.find("[output_interval]"), 1, "{");
  ASSERT_EQ(Initialise(text + "[output_interval]\n12\n0\n0\n0\ntimestep = 60"), 0) << Console();
  EXPECT_EQ(object_->timestep, 60);
  EXPECT_EQ(object_->settings.outputControl, 12);
}

TEST_F(DefaultiniSectionsTest, OutputList) {
  // The text has to match the message exactly, including its spelling.
  const std::string order =
      "\nError in control file: order of subbasin codes in output_list!\nif output should be written "
      "for a "
      "specified set of subbasins,\n(specified by a statcode of 5 for averaging in time or 6 for summing in "
      "time)\n"
      "than the codes has to be arranged in ascendend order\n.look in [output_list]\n";
  struct Case {
    const char* what;
    std::string body;
    int code;
    int32_t count;
    std::vector<int32_t> list;
    std::string message;
  };
  // Codes must rise strictly: 205 after 205 ends with 97 just like 99 after 101. A count of 0 or
  // below gives an empty list without even the count element, and -2 is kept as the count. Words
  // behind a code are passed over, but a word behind the count ends with 17.
  const Case cases[] = {
      {"repeated code", "3\n101\n205\n205\n", 97, 0, {}, order},
      {"descending code", "3\n101\n99\n205\n", 97, 0, {}, order},
      {"no list", "0\n", 0, 0, {}, ""},
      {"negative count", "-2\n", 0, -2, {}, ""},
      {"comments after the codes", "2\n101 # a\n205 b\n", 0, 2, {2, 101, 205}, ""},
      {"comment after the count",
       "3 subbasins\n101\n205\n310\n",
       17,
       0,
       {},
       "error in control file, codes in output-list; not found!"},
      {"too few codes", "2\n101\n", 17, 0, {}, "error in control file, codes in output-list; not found!"},
      {"unreadable count",
       "many\n",
       17,
       0,
       {},
       "error in control file, number of subbasins in output list; not found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    file.outputList = c.body;
    EXPECT_EQ(Initialise(file.Text()), c.code);
    if (c.code != 0) {
      EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
      EXPECT_EQ(LastLevel(), 0);
      // After an error there is no list to compare, only the message and the level 0 of its entry.
      continue;
    }
    EXPECT_EQ(object_->settings.outputListCount, c.count);
    EXPECT_EQ(object_->settings.outputList, c.list);
  }
}

TEST_F(DefaultiniSectionsTest, MissingOrUnreadableValuesEndWith17) {
  struct Case {
    const char* what;
    // A pointer to the member whose body the case replaces; the other sections keep their readable
    // defaults.
    std::string ControlFile::*section;
    std::string body;
    std::string message;
  };
  // 201 characters are one more than a name may have. 4294967297 is 2^32 + 1, which would turn
  // into 1 if it were cut to 32 bits, so it has to be refused. A count of -1 gets the same message
  // as an unreadable one.
  const Case cases[] = {
      {"output control", &ControlFile::outputInterval, "every step\n0\n0\n0\n",
       "error in control file, output control; not found!"},
      {"reference meridian", &ControlFile::coordinates, "47.5\n8.25\nnorth\n-1\n",
       "error in control file, reference meridian; not found!"},
      {"time shift", &ControlFile::coordinates, "47.5\n8.25\n15\n",
       "error in control file, time shift of data time to lokal time; not found!"},
      {"meteorological count", &ControlFile::meteoCount, "two\n",
       "error in control file, number of meteorological variables; not found!"},
      {"negative meteorological count", &ControlFile::meteoCount, "-1\n",
       "error in control file, number of meteorological variables; not found!"},
      {"meteorological name too long", &ControlFile::meteoNames, std::string(201, 'n') + "\nx\n",
       "error in control file run.ctl.intern, section [meteo_names]: name 1 is longer than 200 "
       "characters"},
      {"output control beyond 32 bits", &ControlFile::outputInterval, "4294967297\n0\n0\n0\n",
       "error in control file, output control; not found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    file.*c.section = c.body;
    EXPECT_EQ(Initialise(file.Text()), 17);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(LastLevel(), 0);
    // The file must be closed on the way out through an error as well.
    EXPECT_EQ(object_->controlFile, nullptr);
  }

  // Each round starts from the full text and hides one tag by changing its bracket, so the section
  // counts as missing and the search reaches the end of the file.
  for (const char* tag : {"[output_interval]", "[output_list]", "[coordinates]", "[meteo_data_count]",
                          "[meteo_names]", "[model_time]"}) {
    SCOPED_TRACE(tag);
    std::string text = ControlFile().Text();
    text.replace(text.find(tag), 1, "{");
    EXPECT_EQ(Initialise(text), 17);
    EXPECT_NE(Console().find(std::string("error in control file, ") + tag + "; (EOF)not found!"),
              std::string::npos)
        << Console();
  }
}

TEST_F(DefaultiniSectionsTest, MeteorologicalNames) {
  struct Case {
    const char* what;
    std::string count, names;
    std::vector<std::string> expected;
  };
  // Each name is the first word of a line, and empty lines are skipped. The result has one element
  // more than the count: with a count of 3 and two names, the last element stays empty and there
  // is no error. 200 characters are the longest name accepted; 201 are refused in the test above.
  const Case cases[] = {
      {"one word per line",
       "2\n",
       "temperature extra words\n\n  precipitation\n",
       {"", "temperature", "precipitation"}},
      {"missing names stay empty",
       "3\n",
       "temperature\nprecipitation\n",
       {"", "temperature", "precipitation", ""}},
      {"no variables", "0\n", "temperature\n", {""}},
      {"longest name", "1\n", std::string(200, 'n') + "\n", {"", std::string(200, 'n')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    file.meteoCount = c.count;
    file.meteoNames = c.names;
    ASSERT_EQ(Initialise(file.Text()), 0) << Console();
    EXPECT_EQ(object_->settings.meteoNames, c.expected);
  }
}

TEST_F(DefaultiniSectionsTest, ModelTimeIsCompletedWithTheGregorianCalendar) {
  struct Case {
    const char* what;
    std::string body;
    ModelTime expected;
    int32_t february;
  };
  // Years below 1000 get 1900 added: 23 becomes 1923, 5 becomes 1905 and 999 becomes 2899. The
  // February length left behind belongs to the end year, so a run from 2004 to 2005 ends with 28,
  // yet 29 February 2004 is accepted as its start. Hour 24 is allowed, and so is a start equal to
  // the end.
  const Case cases[] = {
      {"plain dates", "6\n1\n1\n2000\n23\n31\n12\n2000\n", {0, 6, 1, 1, 2000, 0, 23, 31, 12, 2000}, 29},
      {"two-digit years", "0\n1\n1\n23\n0\n1\n1\n95\n", {0, 0, 1, 1, 1923, 0, 0, 1, 1, 1995}, 28},
      {"three-digit years", "0\n1\n1\n5\n0\n1\n1\n999\n", {0, 0, 1, 1, 1905, 0, 0, 1, 1, 2899}, 28},
      {"29 February 2000 is kept",
       "0\n29\n2\n2000\n0\n1\n3\n2000\n",
       {0, 0, 29, 2, 2000, 0, 0, 1, 3, 2000},
       29},
      {"the start day by its own year",
       "0\n29\n2\n2004\n0\n1\n1\n2005\n",
       {0, 0, 29, 2, 2004, 0, 0, 1, 1, 2005},
       28},
      {"hour 24 and a start equal to the end",
       "24\n30\n4\n2020\n24\n30\n4\n2020\n",
       {0, 24, 30, 4, 2020, 0, 24, 30, 4, 2020},
       29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    file.modelTime = c.body;
    ASSERT_EQ(Initialise(file.Text()), 0) << Console();
    EXPECT_EQ(Time(), c.expected);
    EXPECT_EQ(object_->monthLength[2], c.february);
    const ModelTime& t = c.expected;
    // The key is made from the completed year, so for the body with year 95 it counts 1995.
    EXPECT_EQ(object_->endKey, t[9] * 535680 + t[8] * 44640 + t[7] * 1440 + t[6] * 60 + t[5]);
  }
}

TEST_F(DefaultiniSectionsTest, ImpossibleDatesAndAStartAfterTheEndEndWith17NamingTheKey) {
  struct Case {
    const char* what;
    // Chooses between the two forms, whose messages differ: "endday" is the key, "end day" the
    // value read by position.
    bool keyForm;
    std::string body;
    std::string message;
  };
  // The start half, 1 April 2020 0:00, shared by the cases that are about the end.
  const std::string keys = "startminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 4\nstartyear = 2020\n";
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 in the test
  // above. The limits are 24 for the hour and 59 for the minute. For a start after the end the
  // message gives both times as day.month.year hour:minute.
  const Case cases[] = {
      {"31 April", false, "0\n1\n4\n2020\n23\n31\n4\n2020\n", "end day 31 is not a day of month 4 of 2020"},
      {"31 April as a key", true, keys + "endminute = 0\nendhour = 23\nendday = 31\nendmonth = 4\nendyear = 2020\n",
       "endday 31 is not a day of month 4 of 2020"},
      {"month 13", false, "0\n1\n13\n2020\n0\n1\n1\n2021\n", "start month 13 is not a month (1 to 12)"},
      {"day 0", false, "0\n0\n4\n2020\n0\n1\n5\n2020\n", "start day 0 is not a day of month 4 of 2020"},
      {"29 February 1900", false, "0\n29\n2\n1900\n0\n1\n3\n1900\n",
       "start day 29 is not a day of month 2 of 1900"},
      {"hour 25", false, "0\n1\n4\n2020\n25\n2\n4\n2020\n", "end hour 25 is not an hour (0 to 24)"},
      {"negative hour", false, "-5\n1\n4\n2020\n0\n2\n4\n2020\n", "start hour -5 is not an hour (0 to 24)"},
      {"minute 60", true, keys + "endminute = 60\nendhour = 23\nendday = 30\nendmonth = 4\nendyear = 2020\n",
       "endminute 60 is not a minute (0 to 59)"},
      {"start a day after the end", false, "0\n2\n4\n2020\n0\n1\n4\n2020\n",
       "the start 2.4.2020 0:0 (start day) lies after the end 1.4.2020 0:0 (end day)"},
      {"start an hour after the end", true,
       "startminute = 0\nstarthour = 7\nstartday = 1\nstartmonth = 4\nstartyear = 2020\n"
       "endminute = 0\nendhour = 6\nendday = 1\nendmonth = 4\nendyear = 2020\n",
       "the start 1.4.2020 7:0 (startday) lies after the end 1.4.2020 6:0 (endday)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    // Setting the time step is what makes the object expect keys instead of plain values.
    if (c.keyForm) file.outputInterval += "timestep = 60\n";
    file.modelTime = c.body;
    EXPECT_EQ(Initialise(file.Text()), 17);
    EXPECT_NE(Console().find("error in control file run.ctl, section [model_time]: " + c.message), std::string::npos)
        << Console();
    EXPECT_EQ(LastLevel(), 0);
  }
}

TEST_F(DefaultiniSectionsTest, ModelTimeAsKeyValuePairs) {
  struct Case {
    const char* what;
    std::string prefix;
    std::string body;
    ModelTime expected;
  };
  // Years are completed here as well: $year is 24 and gives 1924. Of repeated keys the last one
  // counts, even if it is no number: "startminute = 5" followed by "startminute = none" gives 0,
  // and starthour ends at 2.
  const Case cases[] = {
      {"all keys", "", kKeyTime, {0, 6, 1, 1, 2000, 0, 23, 31, 12, 2000}},
      {"without blanks and indented",
       "",
       "startminute=15\n  starthour=6\n\tstartday=2\nstartmonth=3\nstartyear=2020\nendminute=45\nendhour=18\n"
       "endday=4\nendmonth=5\nendyear=2021\n",
       {15, 6, 2, 3, 2020, 45, 18, 4, 5, 2021}},
      {"symbols",
       "$set $year = 24\n",
       "startminute = 0\nstarthour = 0\nstartday = 29\nstartmonth = 2\nstartyear = $year\nendminute = 0\n"
       "endhour = 0\nendday = 29\nendmonth = 2\nendyear = $year\n",
       {0, 0, 29, 2, 1924, 0, 0, 29, 2, 1924}},
      {"last occurrence counts, no number gives 0",
       "",
       std::string(kKeyTime) + "starthour = 1\nstarthour = 2\nstartminute = 5\nstartminute = none\n",
       {0, 2, 1, 1, 2000, 0, 23, 31, 12, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    file.prefix += c.prefix;
    file.outputInterval += "timestep = 60\n";
    file.modelTime = c.body;
    ASSERT_EQ(Initialise(file.Text()), 0) << Console();
    // Shows that the key form was really in use, since the default body sets no time step.
    EXPECT_EQ(object_->timestep, 60);
    EXPECT_EQ(Time(), c.expected);
  }
}

TEST_F(DefaultiniSectionsTest, ModelTimeInTheWrongFormEnds) {
  // The start of the message only; the case with a missing key checks a piece from further down.
  const std::string incomplete =
      "one or more values of start and end time couldn't be read in section [[model_time]]\nwhen "
      "using the "
      "optional parameter timestep in section [output_interval], the start and end date/time must be "
      "provided in "
      "the new format of key = value pairs like this:\n[model_time]\nstartminute = $startminute\n";
  struct Case {
    const char* what;
    bool withTimestep;
    std::string body;
    int code;
    std::string message;
  };
  // With a time step, an incomplete set of keys ends with 1301. Cutting kKeyTime at "endyear"
  // leaves out just the last key, and a line holding nothing but a carriage return counts as empty
  // and ends the search after startminute. Without a time step the values are read by position, so
  // key lines already fail at the first one, the starting hour.
  const Case cases[] = {
      {"legacy values with timestep", true, "6\n1\n1\n2000\n23\n31\n12\n2000\n", 1301, incomplete},
      {"one key missing", true, std::string(kKeyTime).substr(0, std::string(kKeyTime).rfind("endyear")), 1301,
       "\n(or, of course, by using the actual values without using variables)\n"},
      {"an empty line ends the keys", true, "startminute = 0\n\r\nstarthour = 6\n", 1301, incomplete},
      {"keys without timestep", false, kKeyTime, 17,
       "error in control file, starting hour in ; defaultsnot found!"},
      {"legacy value missing", false, "6\n1\n1\n2000\n23\n31\n12\n", 17,
       "error in control file, end year in ; defaultsnot found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFile file;
    if (c.withTimestep) file.outputInterval += "timestep = 60\n";
    file.modelTime = c.body;
    EXPECT_EQ(Initialise(file.Text()), c.code);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    // The two errors differ in level too: 1 for the wrong form, 0 for a value that cannot be read.
    EXPECT_EQ(LastLevel(), c.code == 1301 ? 1 : 0);
  }

  // The last key of the file counts without a line end.
  ControlFile last;
  last.outputInterval += "timestep = 60\n";
  std::string text = last.Text();
  // Hides the first model time section, so that the one appended below, which closes the file, is
  // read.
  text.replace(text.find("[model_time]"), 1, "{");
  // Drops the final line end, so the file stops right after "endyear = 2000".
  const std::string keys = std::string(kKeyTime).substr(0, std::string(kKeyTime).size() - 1);
  ASSERT_EQ(Initialise(text + "\n[model_time]\n" + keys), 0) << Console();
  EXPECT_EQ(Time(), (ModelTime{0, 6, 1, 1, 2000, 0, 23, 31, 12, 2000}));
}

TEST_F(DefaultiniSectionsTest, CopyThatCannotBeOpenedEndsWith28) {
  WriteFile("run.ctl", ControlFile().Text());
  Construct();
  bool done = false;
  object_->DoInitStep(done);
  // The first step has written the copy; removing it makes the second step fail when it opens the
  // file.
  std::filesystem::remove("run.ctl.intern");
  // Emptied so that the message found below must come from the failing step.
  console_.str("");
  try {
    object_->DoInitStep(done);
    // Reached only if the step returns normally, which would otherwise go unnoticed.
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 28);
  }
  EXPECT_NE(Console().find("error opening run.ctl.intern\n"), std::string::npos) << Console();

  model_wide_settings settings;
  console_.str("");
  try {
    // Called directly with a file that does not exist. The code is 28 again, but this message
    // starts with a capital letter, so the search tells the two apart.
    object_->ReadOutputControl("none.intern", settings);
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 28);
  }
  EXPECT_NE(Console().find("Error opening none.intern\n"), std::string::npos) << Console();
}

}  // namespace
