// The data assimilation on a domain of one row of three cells (the third outside the zones):
// grid rules replace their target on the dates of their rows and split a total snow storage,
// reservoir rules set a lake's level and volume, and bad sections end with their code and entry.
#include "extras/data_assimilation.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "routing/SP_class.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

const char* const kListHeader =
    "observed grids\nxllcorner of the grid 0\nyllcorner of the grid 0\ncellsize of the grid 100\n"
    "name of the target grid swe\n";

// A lake whose volume is 1000 m3 per metre above 400 m; it notes the volume it was given.
class FakeLake : public SP_class {
 public:
  explicit FakeLake(int32_t number, bool lake) {
    reservoirNumber = number;
    lakeFlag = lake ? 1 : 0;
    // The start volume 77 matches no level the tests use, so a rule that leaves state alone is
    // noticed.
    state.assign(1, 77);
    level = 401;
  }
  double GetVolumeFromLevel(double l) const override { return (l - 400) * 1000; }
  // Only notes the volume and leaves level alone, so a changed level in a test was set by the rule
  // itself. updatedVolume stays -1 until the first call.
  int64_t UpdateLevelFromVolume(double volume) override {
    updatedVolume = volume;
    return 0;
  }
  double updatedVolume = -1;
};

// Holds the grids as plain arrays and lends them to the model through gridList_ and settings_, so
// a test sees a write of the assimilation by reading total_, liquid_ and solid_. A test registers
// its grids and writes its files first, then calls CodeOfMake, which reads the control file, then
// Day in rising order. model_ is declared last and so destroyed before the arrays, lists and
// streams it was given.
class DataAssimilation : public testing::Test {
 protected:
  DataAssimilation() : dir_("data_assimilation"), diag_(console_, "m.xml", 4), gridList_(modelobject::kGridListSize) {
    Register(1, "zone_grid", zone_);
    settings_.preprocessedName = "model.ctl.intern";
    // settings_ keeps raw pointers into the fixture, among them gridList_.data(); a resize of
    // gridList_ would leave that one dangling.
    settings_.domain.gridList = gridList_.data();
    settings_.domain.zones.zoneLookup = zoneLookup_;
    settings_.domain.zones.zoneTable = zoneTable_;
    settings_.domain.rowExtents = extents_;
    settings_.domain.zones.zoneCount = 1;
    settings_.domain.zones.highestZoneCode = 1;
    settings_.domain.ncols = 3;
    settings_.domain.nrows = 1;
    settings_.domain.firstRow = 1;
    settings_.domain.lastRow = 1;
    settings_.domain.cellsize = 100;
    settings_.domain.nodata = -9999;
  }

  // A grid is an array of row pointers indexed from 1, and so are the cells of a row; element 0 is
  // unused. Position 1 is taken by the zone grid, and registering a position again replaces its
  // grid. position must stay below 12, the size of rows_.
  void Register(int32_t position, const char* identifier, double (&row)[4]) {
    rows_[position][1] = row;
    gridList_[position].grid = rows_[position];
    gridList_[position].identifier = identifier;
    gridList_[position].fileName = identifier;
  }
  void RegisterSnow() {
    Register(2, "snow_storage_total", total_);
    Register(3, "snowstorage_liquid", liquid_);
    Register(4, "snowstorage_solid", solid_);
  }

  // count is separate from rules so that a test can announce more rules than it writes. The
  // "[model_time]" header behind the rules closes the section, so a reader that looks for the
  // missing rule meets that header.
  void WriteControl(const std::string& rules, int32_t count, const char* flow = "1") {
    WriteFile("model.ctl.intern", std::string("[output_interval]\n24\n[data_assimilation]\n") + flow +
                                      " flow control\n1440 time interval\n" + std::to_string(count) +
                                      " number of rules\n" + rules + "[model_time]\n0\n");
  }
  static void WriteGrid(const std::string& name, const std::string& values) {
    WriteFile(name, "ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n" + values + "\n");
  }

  // The run starts on 1 March 2001, given as day, month, year. The reservoirs are passed by the
  // address of the vector, so a test can fill it up to the moment of construction.
  std::unique_ptr<data_assimilation> Make(int32_t& result) {
    return std::make_unique<data_assimilation>(result, &diag_, "data_assimilation", settings_, nullptr, 200, 0, 0,
                                               1, 3, 2001, &reservoirs_, nullptr);
  }
  // The constructor reports a failure twice, by its result argument and by the thrown code, and
  // both must agree; 0 means that nothing was thrown. When it throws, the assignment does not
  // happen and model_ keeps its former object.
  int CodeOfMake() {
    int32_t result = 0;
    const int code = CodeOf([&] { model_ = Make(result); });
    EXPECT_EQ(result, code);
    return code;
  }
  void Day(int64_t day, int64_t hour = 0) { model_->Assimilate(ModelDate{2001, 3, day, hour, 0}); }

  std::string Console() { return ConsoleText(console_.str()); }
  int CodeOf(const std::function<void()>& f) { return ThrownCode(console_, f); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  double* rows_[12][2] = {};
  double zone_[4] = {0, 1, 1, -9999};
  double total_[4] = {0, 5, 5, 5};
  // The 7s belong to the cell outside the zones, where a split must leave them.
  double liquid_[4] = {0, 1, 0, 7};
  double solid_[4] = {0, 2, 0, 7};
  int32_t zoneLookup_[2] = {0, 1};
  zone_table_entry zoneTable_[2] = {{0, 0, 1, 1, 0}, {0, 0, 1, 1, 0}};
  // Row 1 spans columns 1 to 3. Entry 0 has its end before its start, an empty span for the row
  // that does not exist.
  row_extent_entry extents_[2] = {{0, -1}, {1, 3}};
  RunContext settings_;
  std::vector<SP_class*> reservoirs_;
  std::unique_ptr<data_assimilation> model_;
};

TEST_F(DataAssimilation, WithoutSectionOrInRoutingOnlyModeNothingIsRead) {
  RegisterSnow();
  WriteFile("model.ctl.intern", "[output_interval]\n24\n[model_time]\n0\n");
  ASSERT_EQ(CodeOfMake(), 0) << Console();
  EXPECT_EQ(model_->GetFlowControl(), 0);
  // A rule whose list file is missing is not even read in routing-only mode.
  WriteControl("grid { grid-ID = snow_storage_total; listfilename = missing.txt;\n}\n", 1);
  settings_.routingOnly = true;
  ASSERT_EQ(CodeOfMake(), 0) << Console();
  // The control file says 1, so this 0 comes from the routing-only mode.
  EXPECT_EQ(model_->GetFlowControl(), 0);
  EXPECT_TRUE(model_->rules.empty());
  Day(1);
  EXPECT_EQ(total_[1], 5);
}

TEST_F(DataAssimilation, GridRowsReplaceTheTargetInTheStepsTheyName) {
  RegisterSnow();
  WriteGrid("a.asc", "10 -9999 12");
  WriteGrid("b.asc", "20 21 22");
  WriteGrid("c.asc", "30 31 32");
  // Before the start (skipped), at it, hour 24 of the second day (= day 3, hour 0), after the end.
  WriteFile("swe.txt", std::string(kListHeader) +
                           "2001 2 27 0 c.asc\n2001 3 1 0 a.asc\n\n2001 3 2 24 b.asc\n2001 4 1 0 c.asc\n");
  // Both blocks count towards the 2 announced, though only the first becomes a rule.
  WriteControl("grid { grid-ID = snow_storage_total; listfilename = swe.txt;\n}\n"
               "not a rule {\n}\n",
               2);
  ASSERT_EQ(CodeOfMake(), 0) << Console();
  ASSERT_EQ(model_->rules.size(), 1u);  // the other rule is ignored
  EXPECT_EQ(model_->rules[0]->kind, "grid");
  EXPECT_EQ(model_->GetFlowControl(), 1);
  Day(1);
  // The observation's nodata keeps the cell; the snow storages stay without the split.
  EXPECT_EQ(total_[1], 10);
  EXPECT_EQ(total_[2], 5);
  EXPECT_EQ(total_[3], 12);
  EXPECT_EQ(liquid_[1], 1);
  Day(2);
  EXPECT_EQ(total_[1], 10);
  Day(3);
  EXPECT_EQ(total_[1], 20);
  EXPECT_EQ(total_[2], 21);
  // The steps end on 31 March, so the row of 1 April is never due and the values of b.asc stay in
  // place.
  for (int64_t d = 4; d <= 31; ++d) Day(d);
  EXPECT_EQ(total_[1], 20);
  // This text belongs to the warning about passed rows. The February row gives none because it is
  // skipped when the model is made, not in a step.
  EXPECT_EQ(Console().find("data assimilation of "), std::string::npos) << Console();
  model_->DeleteModule();
  EXPECT_TRUE(model_->rules.empty());
}

// Cell 1 gets 30 * 1/3 = 10 liquid and 20 solid, cell 2 gets 25 % of 40 = 10 liquid and 30 solid.
// "False" with a capital is accepted as an option word and means false.
TEST_F(DataAssimilation, SplitSharesTheObservedTotalAmongLiquidAndSolid) {
  RegisterSnow();
  WriteGrid("t.asc", "30 40 50");
  WriteFile("swe.txt", std::string(kListHeader) + "2001 3 1 0 t.asc\n");
  WriteControl("grid { grid-ID = snow_storage_total; listfilename = swe.txt;\n"
               "  options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = False;\n"
               "            default-liquid-percentage = 25; }\n}\n",
               1);
  ASSERT_EQ(CodeOfMake(), 0) << Console();
  Day(1);
  // Cell 1: the old share a third; cell 2: no solid snow, the percentage; cell 3 lies outside the
  // zones: its target takes the value, its storages stay.
  EXPECT_DOUBLE_EQ(liquid_[1], 10);
  EXPECT_DOUBLE_EQ(solid_[1], 20);
  EXPECT_DOUBLE_EQ(liquid_[2], 10);
  EXPECT_DOUBLE_EQ(solid_[2], 30);
  EXPECT_EQ(total_[3], 50);
  EXPECT_EQ(liquid_[3], 7);
}

// A target held over the row extents alone (memory_handling::ExtentGrid) takes the observation in
// the cells of the extents; an observed value outside them has no cell to go to (written there, the
// value of column 1 of row 2 would land on the one cell of row 1).
TEST_F(DataAssimilation, AGridOfTheRowExtentsTakesTheObservationInItsCellsAlone) {
  // Row 1 has column 1 alone and row 2 has columns 2 and 3, three cells in all.
  row_extent_entry extents[3] = {{0, -1}, {1, 1}, {2, 3}};
  memory_handling memory;
  // Every cell lies in a zone here, so the zones cannot be what keeps an observed value out; the
  // row extents must do it.
  double** zones = memory.FilledMatrix(1, 2, 3, 2, 1.0);
  double** total = memory.ExtentGrid(1, 2, 3, 2, extents);
  total[1][1] = total[2][2] = total[2][3] = 5;
  // The entry keeps the identifier "zone_grid" from the constructor; only its data changes. The
  // domain is widened to two rows to match, before the model is made.
  gridList_[1].grid = zones;
  gridList_[2].grid = total;
  gridList_[2].identifier = "snow_storage_total";
  gridList_[2].fileName = "snow_storage_total";
  settings_.domain.nrows = 2;
  settings_.domain.lastRow = 2;
  settings_.domain.rowExtents = extents;
  WriteFile("t.asc",
            "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
            "11 12 13\n21 22 23\n");
  WriteFile("swe.txt", std::string(kListHeader) + "2001 3 1 0 t.asc\n");
  WriteControl("grid { grid-ID = snow_storage_total; listfilename = swe.txt;\n}\n", 1);
  ASSERT_EQ(CodeOfMake(), 0) << Console();
  Day(1);
  EXPECT_EQ(total[1][1], 11);
  EXPECT_EQ(total[2][2], 22);
  EXPECT_EQ(total[2][3], 23);
  // The rules go first, because they work on the grid that is freed next.
  model_->DeleteModule();
  memory.free_matrix(total, 1, 2, 1, 3);
  memory.free_matrix(zones, 1, 2, 1, 3);
}

TEST_F(DataAssimilation, OptionWordsOtherThanLowerCaseTrueAreFalse) {
  RegisterSnow();
  WriteGrid("t.asc", "30 40 50");
  WriteFile("swe.txt", std::string(kListHeader) + "2001 3 1 0 t.asc\n");
  for (const char* word : {"True", "1", "yes"}) {
    SCOPED_TRACE(word);
    // default-liquid-percentage is left out, which is accepted while the split is off.
    WriteControl(std::string("grid { grid-ID = snow_storage_total; listfilename = swe.txt;\n") +
                     "  options { split-into-liquid-and-solid = " + word +
                     "; weighing-by-glacierized-fraction = " + word + "; }\n}\n",
                 1);
    // The glacier grids are missing: a true option would fail.
    ASSERT_EQ(CodeOfMake(), 0) << Console();
    auto* rule = dynamic_cast<data_assimilation_grid_entity*>(model_->rules[0].get());
    ASSERT_NE(rule, nullptr);
    EXPECT_FALSE(rule->splitLiquidSolid);
    EXPECT_FALSE(rule->weighByGlacierFraction);
  }
}

TEST_F(DataAssimilation, RowsDatedBeforeTheStepArePassedWithAWarning) {
  RegisterSnow();
  WriteGrid("a.asc", "10 11 12");
  WriteGrid("b.asc", "20 21 22");
  // A row between two daily steps, a repeated date, then a row the rule still reaches.
  WriteFile("swe.txt", std::string(kListHeader) +
                           "2001 3 2 12 a.asc\n2001 3 3 0 a.asc\n2001 3 3 0 a.asc\n2001 3 5 0 b.asc\n");
  WriteControl("grid { grid-ID = snow_storage_total; listfilename = swe.txt;\n}\n", 1);
  ASSERT_EQ(CodeOfMake(), 0) << Console();
  Day(1);
  // This step is at hour 0, so the row of hour 12 is still ahead and is neither used nor passed.
  Day(2);
  EXPECT_EQ(total_[1], 5);
  Day(3);
  // The row of hour 12 is passed with a warning and the row of day 3 is used.
  EXPECT_EQ(total_[1], 10);
  EXPECT_NE(Console().find("holds 1 row(s) from line 6 on dated before the step 2001-03-03 00:00"),
            std::string::npos)
      << Console();
  console_.str("");
  Day(4);
  EXPECT_NE(Console().find("holds 1 row(s) from line 8 on dated before the step 2001-03-04 00:00"),
            std::string::npos)
      << Console();
  Day(5);
  EXPECT_EQ(total_[1], 20);
}

TEST_F(DataAssimilation, BadRowsAtRunTimeStopTheRuleWithAWarning) {
  RegisterSnow();
  WriteGrid("a.asc", "10 11 12");
  const struct {
    const char* row;
    const char* warning;
  } cases[] = {
      {"2001 3 2 0\n", "row without a date and value in line 7 of list file swe.txt"},
      {"2001 2 30 0 a.asc\n", "no such date 2001-02-30 00:00 in line 7 of list file swe.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    total_[1] = 5;
    console_.str("");
    WriteFile("swe.txt", std::string(kListHeader) + "2001 3 1 0 a.asc\n" + c.row + "2001 3 3 0 a.asc\n");
    WriteControl("grid { grid-ID = snow_storage_total; listfilename = swe.txt;\n}\n", 1);
    ASSERT_EQ(CodeOfMake(), 0) << Console();
    Day(1);
    EXPECT_EQ(total_[1], 10);
    EXPECT_NE(Console().find(c.warning), std::string::npos) << Console();
    EXPECT_TRUE(model_->rules[0]->Ended());
    // Reset so that a use of the good row of day 3 would show; an ended rule does not go on past
    // the bad row.
    total_[1] = 5;
    Day(2);
    Day(3);
    EXPECT_EQ(total_[1], 5);
  }
}

TEST_F(DataAssimilation, BadSectionsEndWithTheirCodeAndEntry) {
  WriteGrid("a.asc", "10 11 12");
  WriteFile("swe.txt", std::string(kListHeader) + "2001 3 1 0 a.asc\n");
  WriteFile("bad_date.txt", std::string(kListHeader) + "2001 2 28 0 a.asc\n2001 13 1 0 a.asc\n");
  WriteFile("levels.txt", std::string(kListHeader) + "2001 3 1 0 432.5\n");
  FakeLake pointReservoir(4, false);
  // zone_grid serves as target because the fixture registers it already. Two cases show that the
  // order and completeness of the keys matter: listfilename behind the options, and an options
  // block without the expected keys, both end with 1299. The case with count 2 holds one rule, so
  // the reader reaches the end of the section and gives 103.
  const struct {
    const char* name;
    std::string rules;
    int32_t count;
    int code;
    const char* text;
  } cases[] = {
      {"unknown target", "grid { grid-ID = swe; listfilename = swe.txt;\n}\n", 1, 1210,
       "entity swe not available as grid in the actual model configuration"},
      {"split without liquid storage",
       "grid { grid-ID = zone_grid; listfilename = swe.txt;\n options { split-into-liquid-and-solid = true;\n"
       " weighing-by-glacierized-fraction = false; default-liquid-percentage = 0; }\n}\n",
       1, 1211, "entity snowstorage_liquid not available"},
      {"glacier grids missing",
       "grid { grid-ID = zone_grid; listfilename = swe.txt;\n options { split-into-liquid-and-solid = false;\n"
       " weighing-by-glacierized-fraction = true; }\n}\n",
       1, 1214,
       "entity TotalSnowStorage_onGlacier not available as grid in the actual model configuration\nset "
       "\"weighing-by-glacierized-fraction\" to false"},
      {"list file missing", "grid { grid-ID = zone_grid; listfilename = none.txt;\n}\n", 1, 1200,
       "error opening input list file none.txt for grid-type data assimilation in entity zone_grid"},
      {"impossible date", "grid { grid-ID = zone_grid; listfilename = bad_date.txt;\n}\n", 1, 1205,
       "error reading datetime format in bad_date.txt line 7 for grid-type data assimilation for entity zone_grid"},
      {"listfilename after the options",
       "grid { grid-ID = zone_grid;\n options { split-into-liquid-and-solid = false;\n"
       " weighing-by-glacierized-fraction = false; }\n listfilename = swe.txt;\n}\n",
       1, 1299, "rule 1 of section [data_assimilation]"},
      {"option key missing", "grid { grid-ID = zone_grid; listfilename = swe.txt;\n options { format = x; }\n}\n",
       1, 1299, "rule 1 of section [data_assimilation]"},
      {"section ends inside the rules", "grid { grid-ID = zone_grid; listfilename = swe.txt;\n}\n", 2, 103,
       "section [data_assimilation]"},
      {"reservoir without lake grids",
       "reservoir { lake-ID = 4; AverageWaterTable = 1; listfilename = levels.txt;\n}\n", 1, 33, "ponding_storage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    WriteControl(c.rules, c.count);
    EXPECT_EQ(CodeOfMake(), c.code);
    EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
    if (c.code != 33) {
      EXPECT_NE(Console().find("error in data assimilation model"), std::string::npos) << Console();
    }
  }

  // With the lake grids: the reservoir rules' own failures.
  Register(2, "ponding_storage", total_);
  Register(3, "lake_codes", liquid_);
  // Number 4 exists but has lakeFlag 0, so one case fails on the number and the other on the kind
  // of reservoir.
  reservoirs_.push_back(&pointReservoir);
  const struct {
    const char* name;
    const char* rules;
    int code;
    const char* text;
  } reservoirCases[] = {
      {"no such reservoir", "reservoir { lake-ID = 3; AverageWaterTable = 1; listfilename = levels.txt;\n}\n", 1220,
       "reservoir 3 as defined for data assimilation not found in the actual model configuration"},
      {"not a lake", "reservoir { lake-ID = 4; AverageWaterTable = 1; listfilename = levels.txt;\n}\n", 1220,
       "reservoir 4 as defined for data assimilation is no lake"},
  };
  for (const auto& c : reservoirCases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    WriteControl(c.rules, 1);
    EXPECT_EQ(CodeOfMake(), c.code);
    EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
  }
  FakeLake lake(4, true);
  // The same number 4, now as a lake, so the cases below have to fail for reasons other than the
  // reservoir itself.
  reservoirs_.assign(1, &lake);
  const struct {
    const char* name;
    const char* rules;
    int code;
    const char* text;
  } lakeCases[] = {
      {"unknown format",
       "reservoir { lake-ID = 4; AverageWaterTable = 1; listfilename = levels.txt;\n"
       " options { format = csv; skiprows = 0; }\n}\n",
       1220, "for reservoir 4: format csvnot defined"},
      {"list file missing", "reservoir { lake-ID = 4; AverageWaterTable = 1; listfilename = gone.txt;\n}\n", 1200,
       "error opening input list file gone.txt for reservoir-type data assimilation for reservoir 4"},
      {"AverageWaterTable missing", "reservoir { lake-ID = 4; listfilename = levels.txt;\n}\n", 1299,
       "rule 1 of section [data_assimilation]"},
  };
  for (const auto& c : lakeCases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    WriteControl(c.rules, 1);
    EXPECT_EQ(CodeOfMake(), c.code);
    EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
  }
}

// An observation must reach the lake in three places: level, state[0] and the volume given to
// UpdateLevelFromVolume. By (l - 400) * 1000 the level 401 gives 1000 and 403 gives 3000.
TEST_F(DataAssimilation, ObservedLevelsSetTheLakesLevelAndVolume) {
  Register(2, "ponding_storage", total_);
  Register(3, "lake_codes", liquid_);
  FakeLake lake(4, true);
  reservoirs_.push_back(&lake);
  // Hourly rows in a daily model: in the fixed columns skiprows 23 drops the 23 lines after each used
  // one; in the own format the first skipped read ends the used row, so 24 drops 23 rows. Rows of
  // two months before the start give two dots.
  std::string own = kListHeader;
  own += "2001 1 31 23 300\n2001 2 1 0 300\n";
  // The decimal is the last digit of the hour, so a row of a neighbouring hour would show in the
  // level: day 3 gives 403.0 at hour 0 and 403.1 at hour 1. Day 2 holds -9999 in all its hours.
  for (int day = 1; day <= 3; ++day) {
    for (int hour = 0; hour < 24; ++hour) {
      own += "2001 3 " + std::to_string(day) + " " + std::to_string(hour) + " " +
             (day == 2 ? "-9999" : std::to_string(400 + day) + "." + std::to_string(hour % 10)) + "\n";
    }
  }
  WriteFile("own.txt", own);
  // The same in the fixed columns, the three lines before the data.
  std::string bafu = "title of the series\nskipped\nskipped\n";
  for (int day = 1; day <= 3; ++day) {
    for (int hour = 0; hour < 24; ++hour) {
      char line[80];
      // The text keeps to the fixed columns: the date begins in column 23 and the level in column
      // 42, inside columns 40 to 49. The temporary string behind c_str() lives until the call has
      // ended.
      std::snprintf(line, sizeof(line), "2104   Lake gauge     2001.03.%02d %02d:00   %s", day, hour,
                    day == 2 ? "-9999" : (std::to_string(400 + day) + "." + std::to_string(hour % 10)).c_str());
      bafu += std::string(line) + "\n";
    }
  }
  WriteFile("bafu.txt", bafu);
  for (const char* options : {"", " options { format = kalvo-own; skiprows = 24; }\n",
                              " options { format = bafu; skiprows = 23; }\n"}) {
    SCOPED_TRACE(options);
    const bool fixed = std::string(options).find("bafu") != std::string::npos;
    const std::string skip = *options == '\0' ? "" : "x";
    console_.str("");
    WriteControl(std::string("reservoir { lake-ID = 4; AverageWaterTable = 400; listfilename = ") +
                     (fixed ? "bafu.txt" : "own.txt") + ";\n" + options + "}\n",
                 1);
    ASSERT_EQ(CodeOfMake(), 0) << Console();
    if (!fixed) {
      // Only the own list holds rows before the start, one in January and one in February, hence a
      // dot for each month.
      EXPECT_NE(Console().find(".."), std::string::npos) << Console();
    }
    // The lake outlives the runs, so the 403 and 3000 left by the run before are replaced first.
    lake.state.assign(1, 77);
    lake.level = 401;
    Day(1);
    EXPECT_DOUBLE_EQ(lake.level, 401.0);
    EXPECT_DOUBLE_EQ(lake.state[0], 1000.0);
    EXPECT_DOUBLE_EQ(lake.updatedVolume, 1000.0);
    Day(2);  // -9999 changes nothing
    EXPECT_DOUBLE_EQ(lake.level, 401.0);
    Day(3);
    // Without skiprows the rows of the hours between the steps are passed with a warning, and the
    // rule takes the row of the step's hour.
    EXPECT_EQ(Console().find("data assimilation of ") != std::string::npos, skip.empty()) << Console();
    EXPECT_DOUBLE_EQ(lake.level, 403.0);
    EXPECT_DOUBLE_EQ(lake.state[0], 3000.0);
  }
}

}  // namespace
