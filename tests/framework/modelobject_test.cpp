/*
 * Exercises what a model object does without other processes: keeping the grid list, finding
 * sections and reading values in the control file, collecting running statistics, and a few date,
 * interpolation and log helpers. The fixture joins a run domain, a grid list and a console stream
 * to one object, and the tests register grids through it and then search or release them by index.
 * Failures arrive as thrown integer codes, so a test first checks the code and then the text left
 * on the console. Compile-time checks also hold the domain fields seen through the object to
 * read-only access.
 */
#include "gridio/gridfileobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <regex>
#include <sstream>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

// The order of the members matters: the console is built before the diagnostic stream that writes
// to it, and the domain before the object that views it. Destruction runs the other way round, so
// the object goes first.
class ModelObjectTest : public testing::Test {
 protected:
  ModelObjectTest()
      : dir_("modelobject"),
        diag_(console_, "m.xml", 4),
        gridList_(modelobject::kGridListSize),
        object_(&diag_, "run.ctl.intern", domain_) {
    // The domain is still in its default state when object_ is built; the values set below reach
    // the object through its view.
    object_.name = "snow_model";
    domain_.gridList = gridList_.data();
    domain_.ncols = 4;
    domain_.nrows = 3;
  }
  ~ModelObjectTest() override {
    // A set fileName marks an entry that is still registered. Releasing it here, while object_
    // still exists, also gives back the statistic grids that RegisterGrid made for it.
    for (int i = 1; i < modelobject::kGridListSize - 1; ++i) {
      if (gridList_[i].fileName) object_.ReleaseGrid(i);
    }
  }

  // Runs f and gives the code it threw, so that the caller can go on to check the message.
  template <typename F>
  int CodeOf(F&& f) {
    return ThrownCode(console_, f);
  }
  std::string Console() { return ConsoleText(console_.str()); }

  // Writes the text under the name that object_ got at construction and opens it as the control
  // file, from which FindSection reads.
  void OpenControlFile(const std::string& text) {
    WriteFile("run.ctl.intern", text);
    object_.controlFile = std::fopen("run.ctl.intern", "r");
    ASSERT_NE(object_.controlFile, nullptr);
  }

  // Registers a grid-only entry at index i.
  void Add(int i, const std::string& identifier, int code = 0) {
    // The file name is the identifier plus ".asc", which the checks of minName and outname count
    // on. The grid pointer only has to be non-null, so sharing four of them is enough.
    object_.RegisterGrid(i, identifier + ".asc", grids_[i % 4], nullptr, 1, identifier, code, 1, 3);
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  RunDomain domain_;  // viewed by object_
  GridFileObject object_;  // with file access, so that DeleteModule has writers to release
  double cell_ = 0;
  double* row_[1] = {&cell_};
  // All four lead to the same single cell. The tests compare these pointers or pass them on and
  // read no cell through them.
  double** grids_[4] = {row_, row_, row_, row_};
};

// The run's domain is written by the configuration alone: every name an object views in it is
// read-only on the object (what the domain holds later reaches the object: the gridio and
// sub-model tests set it after construction).
template <typename View>
constexpr bool kReadOnlyView = std::is_reference_v<View> && std::is_const_v<std::remove_reference_t<View>>;
// The inner parentheses make decltype judge the expression, not the declaration: a writable int
// member would give int& and fail here, while a view gives const int&.
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().nrows))>);
// For the grid list the const covers the field itself, not the entries, which the tests go on
// changing.
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().gridList))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().zoneTable))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().outputList))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().writeAsciiGrids))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().writeDoubleGrids))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().writeNetcdfGrids))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().defaultOutputDirectory))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().initialStateDirectory))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().cellsPerProcess))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().sendList))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().receiveList))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().responseUnitMode))>);
static_assert(kReadOnlyView<decltype((std::declval<modelobject&>().hruList))>);

TEST_F(ModelObjectTest, RegisterGridSplitsTheOutputCode) {
  // The code is split by decimal digits from the right: 2 is the write mode, 1 the period
  // statistic, 3 sets both the minimum (1) and the maximum (2) flag, and the leading 1 is vegStat.
  Add(5, "temperature", 1312);
  const grid_list_entry& e = gridList_[5];
  EXPECT_EQ(e.writeMode, 2);
  EXPECT_EQ(e.periodStat, 1);
  EXPECT_EQ(e.minFlag, 1);
  EXPECT_EQ(e.maxFlag, 1);
  EXPECT_EQ(e.vegStat, 1);
  ASSERT_NE(e.periodStatGrid, nullptr);
  ASSERT_NE(e.minGrid, nullptr);
  ASSERT_NE(e.maxGrid, nullptr);
  ASSERT_NE(e.vegGrid, nullptr);
  // The last cell of 3 rows by 4 columns: the statistic grids take their size from the domain and
  // start at zero.
  EXPECT_EQ(e.periodStatGrid[3][4], 0.0);
  EXPECT_EQ(e.minName, "temperature.asc");
  EXPECT_EQ(*e.outname, "temperature.asc");
  EXPECT_EQ(e.outnameOwned, 1);
  EXPECT_EQ(e.stepsCounter, 0.0);

  struct Case {
    int code, write, period, minFlag, maxFlag, veg;
  };
  // 25 gives write mode 5 and period statistic 2; 208 has 2 in the hundreds, so the maximum alone
  // is set. In 11312 the fifth digit has no effect, and the result equals that of 1312.
  const Case cases[] = {{0, 0, 0, 0, 0, 0},   {1, 1, 0, 0, 0, 0},    {25, 5, 2, 0, 0, 0},
                        {208, 8, 0, 0, 1, 0}, {2051, 1, 5, 0, 0, 2}, {11312, 2, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    Add(6, "x", c.code);
    const grid_list_entry& f = gridList_[6];
    EXPECT_EQ(f.writeMode, c.write) << c.code;
    EXPECT_EQ(f.periodStat, c.period) << c.code;
    EXPECT_EQ(f.minFlag, c.minFlag) << c.code;
    EXPECT_EQ(f.maxFlag, c.maxFlag) << c.code;
    EXPECT_EQ(f.vegStat, c.veg) << c.code;
    // Frees the entry so that the next code is registered in an empty one.
    object_.ReleaseGrid(6);
  }
}

TEST_F(ModelObjectTest, GridListHoldsEntries1To999) {
  Add(999, "last");
  EXPECT_EQ(CodeOf([&] { Add(1000, "full"); }), 12);
  EXPECT_EQ(Console(), "no free grid in memory,(max. 1000)!\n");
}

TEST_F(ModelObjectTest, FindGridStopsAtStackOnlyEntriesUnlessFlagged) {
  Add(1, "zones");
  Add(2, "elevation");
  double** none = nullptr;
  // This entry has a stack but no grid. A search with false ends here and misses "x" at index 4;
  // with true it goes on. The result 0 means not found, so the tests register from index 1.
  object_.RegisterGrid(3, "soil.stack", none, reinterpret_cast<double***>(grids_), 5, "soil_stack", 0, 1, 3);
  Add(4, "x");
  EXPECT_EQ(object_.FindGrid("zones", false), 1);
  EXPECT_EQ(object_.FindGrid("elevation", false), 2);
  EXPECT_EQ(object_.FindGrid("x", false), 0);
  EXPECT_EQ(object_.FindGrid("x", true), 4);
  EXPECT_EQ(object_.FindGrid("soil_stack", true), 3);
  EXPECT_EQ(object_.FindGrid("X", true), 0);  // case-sensitive
}

TEST_F(ModelObjectTest, ReleasedEntryEndsLaterSearches) {
  for (int i = 1; i <= 7; ++i) Add(i, "g" + std::to_string(i), i == 5 ? 1312 : 0);
  EXPECT_EQ(object_.FindGrid("g7", false), 7);
  // Releasing empties the entry, and a search ends at the first empty one: "g7" stays registered
  // at index 7 but can no longer be found, while "g4" before the gap can.
  object_.ReleaseGrid(5);
  EXPECT_EQ(object_.FindGrid("g7", false), 0);
  EXPECT_EQ(object_.FindGrid("g4", false), 4);
  EXPECT_EQ(CodeOf([&] { object_.RequireGrid("g7"); }), 33);
  EXPECT_EQ(gridList_[5].periodStatGrid, nullptr);
  EXPECT_FALSE(gridList_[5].outname.has_value());
  object_.ReleaseGrid(1001);  // ignored
}

TEST_F(ModelObjectTest, GridReleasedAfterSetUpIsPassedOverBySearches) {
  for (int i = 1; i <= 7; ++i) Add(i, "g" + std::to_string(i));
  Add(8, "g4");  // a later entry of the same name
  // Unlike ReleaseGrid, this drops the grid but keeps the identifier and sets a flag, so searches
  // step over the entry instead of ending at it.
  ASSERT_TRUE(object_.ReleaseAfterSetUp(4));
  const grid_list_entry& released = gridList_[4];
  EXPECT_EQ(released.grid, nullptr);
  EXPECT_TRUE(released.releasedAfterSetUp);
  EXPECT_EQ(*released.identifier, "g4");  // still registered: not taken by a new grid
  // Entries 1 to 8 all count as taken, the released entry 4 included.
  EXPECT_EQ(object_.FirstFreeGridEntry(), 9);
  for (const bool flag : {false, true}) {
    EXPECT_EQ(object_.FindGrid("g3", flag), 3) << flag;
    EXPECT_EQ(object_.FindGrid("g7", flag), 7) << flag;
    // Index 4 still carries the name but is skipped, so the later entry at 8 is the match.
    EXPECT_EQ(object_.FindGrid("g4", flag), 8) << flag;
  }
  EXPECT_EQ(object_.RequireGrid("g7"), 7);
  EXPECT_EQ(object_.RequireGrid("g4"), 8);
  EXPECT_EQ(object_.RequireOneOfThreeGrids("x", "g4", "g7"), 8);
  object_.ReleaseGrid(8);
  // With 8 released as well, the name left in entry 4 must not count as a match.
  EXPECT_EQ(object_.FindGrid("g4", true), 0);
  EXPECT_EQ(CodeOf([&] { object_.RequireGrid("g4"); }), 33);
  // Releasing the entry at the end of the run frees it for a new grid.
  object_.ReleaseGrid(4);
  EXPECT_FALSE(gridList_[4].releasedAfterSetUp);
  EXPECT_EQ(object_.FirstFreeGridEntry(), 4);
}

TEST_F(ModelObjectTest, OnlyGridsThatNothingReadsLaterAreReleasedAfterSetUp) {
  struct Case {
    const char* what;
    int code;  // output code
    bool statfile;
    int periodicity;
    bool released;
  };
  // Each further case changes one thing from the first, which is the only one that may be
  // released: an output digit, a statistic file or a periodicity. A periodicity of -1 stands for a
  // grid that is not read again.
  const Case cases[] = {{"read by the initialisation alone", 0, false, -1, true},
                        {"written every step", 1, false, -1, false},
                        {"period statistic", 10, false, -1, false},
                        {"minimum", 100, false, -1, false},
                        {"vegetation period", 1000, false, -1, false},
                        {"zone statistic", 0, true, -1, false},
                        {"read again periodically", 0, false, 2, false}};
  for (const Case& c : cases) {
    Add(2, "x", c.code);
    if (c.statfile) gridList_[2].statfile = "x.stat";
    gridList_[2].periodicity[0] = c.periodicity;
    EXPECT_EQ(object_.ReleaseAfterSetUp(2), c.released) << c.what;
    EXPECT_EQ(gridList_[2].grid == nullptr, c.released) << c.what;
    gridList_[2].statfile.reset();
    object_.ReleaseGrid(2);
  }
  double** none = nullptr;
  object_.RegisterGrid(3, "soil.stack", none, reinterpret_cast<double***>(grids_), 5, "soil_stack", 0, 1, 3);
  EXPECT_FALSE(object_.ReleaseAfterSetUp(3));  // stacks stay
  EXPECT_FALSE(object_.ReleaseAfterSetUp(5));  // no entry
  // An index past the last usable entry gives false; it does not throw.
  EXPECT_FALSE(object_.ReleaseAfterSetUp(1000));
}

TEST_F(ModelObjectTest, RequireGridNamesTheMissingGridAndTheObject) {
  Add(1, "zones");
  EXPECT_EQ(object_.RequireGrid("zones"), 1);
  EXPECT_EQ(CodeOf([&] { object_.RequireGrid("precipitation"); }), 33);
  // The whole text is compared, so any change of wording or line breaks in the message has to be
  // made here too. The name snow_model comes from object_.name.
  EXPECT_EQ(
      Console(),
      "\n---------------- !!! ERROR !!!  --------------------------\nprecipitation not found in memory,\n"
      "These data are needed within snow_model \nif they are interpolated data, please specify an "
      "interpolator for\nprecipitation in the control file or read it in as a standardfile,\n"
      "-----------------------------------------------------------\n\n");
}

TEST_F(ModelObjectTest, RequireOneOfThreeTakesTheFirstNameFound) {
  Add(1, "zones");
  Add(2, "b");
  Add(3, "a");
  // The order of the arguments decides, not the order in the list: "a" at index 3 wins over "b" at
  // index 2, and the next call turns this round.
  EXPECT_EQ(object_.RequireOneOfThreeGrids("a", "b", "c"), 3);
  EXPECT_EQ(object_.RequireOneOfThreeGrids("c", "b", "a"), 2);
  EXPECT_EQ(object_.RequireOneOfFourGrids("x", "y", "z", "a"), 3);
  EXPECT_EQ(CodeOf([&] { object_.RequireOneOfThreeGrids("x", "y", "z"); }), 33);
  EXPECT_NE(
      Console().find("Wether x, y or z \nwhere found in memory,\nOne of these data sets has to be present "
                     "within snow_model"),
      std::string::npos);
  EXPECT_EQ(CodeOf([&] { object_.RequireOneOfFourGrids("w", "x", "y", "z"); }), 33);
  EXPECT_NE(Console().find("Wether w, x, y or z \n"), std::string::npos);
}

TEST_F(ModelObjectTest, FindSectionMatchesFirstTokensExactly) {
  OpenControlFile("# comment\n[model_time]x\n\n  [output_interval]  trailing comment\n1\n[last]");
  // Leading blanks and text after the token do not matter. The file is left at the line after the
  // section, so the next read gets 1.
  EXPECT_EQ(object_.FindSection("[output_interval]", false), 1);
  int value = 0;
  std::string rest;
  object_.ReadValue(object_.controlFile, "%d", &value, "first value", rest);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(object_.FindSection("[model_time]", false), 0);  // "[model_time]x" is another token
  EXPECT_EQ(object_.FindSection("[Output_Interval]", false), 0);
  EXPECT_EQ(object_.FindSection("[last]", false), 0);  // last line without a line end
  // With true, a missing section throws 17 where false would give 0.
  EXPECT_EQ(CodeOf([&] { object_.FindSection("[snow_model]", true); }), 17);
  EXPECT_EQ(Console(), "error in control file, [snow_model]; (EOF)not found!\n");
}

TEST_F(ModelObjectTest, ReadValueKeepsTheCommentAndReportsUnreadableValues) {
  OpenControlFile("[s]\n12 the comment\n3.5 7 pair\nnumber expected here\n");
  ASSERT_EQ(object_.FindSection("[s]", true), 1);
  int value = 0;
  std::string rest;
  EXPECT_EQ(object_.ReadValue(object_.controlFile, "%d", &value, "an int", rest), 1);
  EXPECT_EQ(value, 12);
  // The rest starts right behind the value and keeps the blank and the line end.
  EXPECT_EQ(rest, " the comment\n");
  double a = 0;
  int b = 0;
  object_.ReadValuePair(object_.controlFile, "%lf %d", &a, &b, "a pair", rest);
  EXPECT_EQ(a, 3.5);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(rest, " pair\n");
  // "number" does not convert with %d. The message quotes that first word, the caller's
  // description and the object's name.
  EXPECT_EQ(CodeOf([&] { object_.ReadValue(object_.controlFile, "%d", &value, "snow threshold", rest); }),
            17);
  EXPECT_EQ(Console(),
            "--> In .\n  Next line in Kalvo control file: \nnumber\n"
            "error in control file, snow threshold; snow_modelnot found!\n");
}

TEST_F(ModelObjectTest, TextValuesNeedALengthLimit) {
  OpenControlFile("[s]\nname rest\n");
  object_.FindSection("[s]", true);
  char buffer[8];
  std::string rest;
  // A plain %s could write past the 8 bytes of the buffer, so it is refused before anything is
  // read: ReadText below still gets the whole line.
  EXPECT_EQ(CodeOf([&] { object_.ReadValue(object_.controlFile, "%s", buffer, "a name", rest); }), 17);
  std::string text;
  object_.ReadText(object_.controlFile, text, "a name", rest);
  EXPECT_EQ(text, "name");
  EXPECT_EQ(rest, " rest\n");
}

TEST_F(ModelObjectTest, RunningStatistics) {
  object_.ResetStatistics(-9999);
  // The limit is nodata + 1 inclusive, so -9998.0 is still left out and only 4 and 2 are counted.
  for (double v : {-9999.0, -9998.5, -9998.0}) object_.AddToStatistics(v, 1);  // nodata and up to 1 above
  object_.AddToStatistics(4, 1);
  object_.AddToStatistics(2, 1);
  double count, minimum, maximum, sum, mean, sd;
  object_.GetStatistics(count, minimum, maximum, sum, mean, sd);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(minimum, 2);
  EXPECT_EQ(maximum, 4);
  EXPECT_EQ(mean, 3);
  EXPECT_EQ(sd, -9999);  // not defined for two values
  object_.AddToStatistics(9, 1);
  object_.GetStatistics(count, minimum, maximum, sum, mean, sd);
  EXPECT_EQ(sum, 15);
  EXPECT_EQ(maximum, 9);
  // The mean is 5 and the squared deviations are 1, 9 and 16; their sum 26 divided by 3 - 1 gives
  // 13.
  EXPECT_NEAR(sd, std::sqrt(13.0), 1e-12);  // sample standard deviation of 4, 2, 9
  object_.ResetStatistics(-9999);
  object_.GetStatistics(count, minimum, maximum, sum, mean, sd);
  EXPECT_EQ(mean, -9999);
}

TEST_F(ModelObjectTest, WeightedStatisticsAgreeWithATwoPassComputation) {
  const std::vector<std::pair<double, double>> values = {{3.5, 0.25},  {-9999, 1}, {7.25, 2.0}, {-1.5, 0.5},
                                                         {12.0, 1.75}, {0.0, 3.0}, {-9998.2, 4}};
  object_.ResetStatistics(-9999);
  for (auto [v, w] : values) object_.AddToStatistics(v, w);
  double weights = 0, weighted = 0, lowest = 1e300, highest = -1e300;
  for (auto [v, w] : values) {
    // The same limit as in AddToStatistics, so -9998.2 drops out despite its weight of 4.
    if (v <= -9998) continue;
    weights += w;
    weighted += v * w;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  // The weights add up to 7.5 and the weighted sum to 35.625, which gives a mean of 4.75. The
  // squares are later divided by 7.5 - 1 = 6.5.
  const double mean = weighted / weights;
  double squares = 0;
  for (auto [v, w] : values) {
    if (v > -9998) squares += w * (v - mean) * (v - mean);
  }
  double count, minimum, maximum, sum, average, sd;
  object_.GetStatistics(count, minimum, maximum, sum, average, sd);
  EXPECT_DOUBLE_EQ(count, weights);
  EXPECT_EQ(minimum, lowest);  // the first value has weight 0.25: extremes still start from it
  EXPECT_EQ(maximum, highest);
  EXPECT_NEAR(average, mean, 1e-12);
  EXPECT_NEAR(sd, std::sqrt(squares / (weights - 1)), 1e-12);

  object_.ResetStatistics(-9999);
  for (int i = 0; i < 3; ++i) object_.AddToStatistics(0.1, 1);  // rounding gives a variance of -1.7e-18
  object_.GetStatistics(count, minimum, maximum, sum, average, sd);
  // The square root of a negative variance would be NaN, so such a rounding remainder has to end
  // as exactly 0.
  EXPECT_EQ(sd, 0.0);
}

TEST_F(ModelObjectTest, LongLinesAreConsumedWhole) {
  OpenControlFile("[s]\n5 " + std::string(5000, 'x') + " 99\n6 second\n");
  object_.FindSection("[s]", true);
  int value = 0;
  std::string rest;
  object_.ReadValue(object_.controlFile, "%d", &value, "first", rest);
  EXPECT_EQ(value, 5);
  // One blank, 5000 letters and the four characters of " 99\n". If the line were cut, its
  // remainder would be taken for the next value instead of 6.
  EXPECT_EQ(rest.size(), 5005u);
  object_.ReadValue(object_.controlFile, "%d", &value, "second", rest);
  EXPECT_EQ(value, 6);
}

TEST_F(ModelObjectTest, DateKeyCountsEveryMonthAs31Days) {
  // With 31 days in February, the 28th is 4 days before 1 March, at 1440 minutes each. Keys put
  // dates in order, but their difference across a month end is not elapsed time.
  EXPECT_EQ(modelobject::DateKey(2001, 3, 1, 0, 0) - modelobject::DateKey(2001, 2, 28, 0, 0), 4 * 1440);
  object_.SetEndDate(ModelDate{2020, 12, 31, 23, 0});
  EXPECT_EQ(object_.endKey, modelobject::DateKey(2020, 12, 31, 23, 0));
  EXPECT_EQ(object_.modelTime[9], 2020);
  EXPECT_EQ(object_.modelTime[5], 0);
}

TEST_F(ModelObjectTest, InterpolateLinear) {
  // The arguments are x1, y1, x2, y2 and x: 10 + 2.5 * (20 - 10) / (10 - 0) = 12.5.
  EXPECT_EQ(object_.InterpolateLinear(0, 10, 10, 20, 2.5), 12.5);
  EXPECT_EQ(object_.InterpolateLinear(1, 7, 1, 9, 3), 7);   // no spread: y1
  EXPECT_EQ(object_.InterpolateLinear(0, 0, 4, 8, 6), 12);  // extrapolates
}

TEST_F(ModelObjectTest, ModelLogAppendsTimeStampedLines) {
  object_.WriteModelLog("replaced 3 nodata values");
  object_.WriteModelLog("second");
  std::string log = ReadFile("modell_0.log");
  // The time stamp brings its own line end, so each text starts on a new line after a colon.
  // Matching the whole file also shows that the second call appends.
  std::regex shape(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n: replaced 3 nodata values\n"
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n: second\n");
  EXPECT_TRUE(std::regex_match(log, shape)) << log;
}

TEST_F(ModelObjectTest, DeleteModuleWritesItsEntry) {
  object_.DeleteModule();
  EXPECT_EQ(Console(), "deleting module snow_model\n");
  // No stale writer pointer may remain, because object_ itself is destroyed only after the test.
  EXPECT_EQ(object_.ncWriter, nullptr);
}

}  // namespace
