// The coupling with an outside model: "[ExternalCoupling]" and its errors, the linking of its grids
// and statistics, the external grids read at a synchronisation with their files renamed, deleted or
// kept, and the grids and statistic files of a coupling period (sums, means, running totals and
// their end-of-period copies) against hand-computed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "support/console_text.h"
#include "support/minimal_model.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace defaultini_coupling_test {

namespace {

constexpr double kNodata = -9999;
constexpr int32_t kRows = 6;
constexpr int32_t kCols = 10;

// The zone grid of the minimal model: false outside the zones.
bool Valid(int32_t r, int32_t c) {
  // The four corner cells are the ones outside, so rows 1 and 6 have 8 valid cells and the other
  // rows 10.
  return !((r == 1 || r == 6) && (c == 1 || c == 10));
}

// Builds a grid file with six header lines before the rows. The precision of 17 digits brings a
// double back unchanged, which the exact comparisons after ReadExternalGrids need.
std::string TextGrid(double (*value)(int32_t, int32_t)) {
  std::ostringstream out;
  out.precision(17);
  out << "ncols 10\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n";
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) out << value(r, c) << (c < kCols ? " " : "\n");
  }
  return out.str();
}

// Values of a written text grid, rows 1..6 of columns 1..10 (index [r - 1][c - 1]).
std::vector<std::vector<double>> ReadTextGrid(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // Skips the six header lines, the same number that TextGrid writes.
  for (int k = 0; k < 6; ++k) std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<double> row;
    double v = 0;
    while (values >> v) row.push_back(v);
    // A blank line gives no numbers and must not count as a row, or the number of rows would come
    // out wrong.
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// A test has two ways in: Initialise builds a new object that meets the section during its
// initialisation steps, and Configure gives another section to the object already built. The
// difference matters for slope_angle: named by a section before it is made, it holds whole rows,
// otherwise the row extents alone. gridList_ stands before object_ so that the list the object
// works on outlives it.
class CouplingTest : public testing::Test {
 protected:
  CouplingTest() : dir_("defaultini_coupling"), diag_(console_, "d.xml", 4) {}

  // The minimal model with section appended; every initialisation step up to lastStep. Returns
  // the code thrown.
  int Initialise(const std::string& section, int32_t lastStep = 1000) {
    WriteMinimalModel("model.ctl");
    std::ofstream("model.ctl", std::ios::app) << "\n" << section;
    gridList_.assign(modelobject::kGridListSize, grid_list_entry{});
    // The old object goes before the new one is made; the assignment below alone would build the
    // new one first, and for a while two objects would use the same grid list.
    object_.reset();
    // Starts at -1 so that the 0 checked below must come from the constructor.
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, &diag_, "model.ctl", nullptr, 200, 2, gridList_.data());
    EXPECT_EQ(result, 0);
    // DoInitStep moves initStep on, and the loop stops when it reports done or when the next step
    // lies past lastStep: with 21, step 21 is still run and initStep then stands at 22.
    return ThrownCode(console_, [&] {
      bool done = false;
      while (!done && object_->initStep <= lastStep) object_->DoInitStep(done);
    });
  }
  // The section read again by an initialised object (in place of its own), from a preprocessed
  // copy that ends with section. Returns the code thrown.
  int Configure(const std::string& section) {
    // The copy is taken once, at the first call, so a later section replaces the one before and
    // does not follow it in the file. It must hold no coupling section of its own, which is why
    // the tests that use Configure begin with an empty section in Initialise.
    if (baseCopy_.empty()) baseCopy_ = ReadFile("model.ctl.intern");
    // Drops the lists of the previous section, so that a repeated call starts without its entries.
    object_->FreeCoupling();
    WriteFile("model.ctl.intern", baseCopy_ + "\n" + section);
    return ThrownCode(console_, [&] { object_->GetCouplingParameters(); });
  }
  double** Grid(const std::string& identifier) {
    // Gives the pointer held in the grid list itself, so comparing it before and after a read
    // shows whether the grid was filled in place.
    return gridList_[object_->FindGrid(identifier, false)].grid;
  }
  std::string Console() const { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
  std::string baseCopy_;
};

// mode, semaphore, wait, letter, external step; then the lists and the answer.
std::string Section(const std::string& head, const std::string& lists) {
  // The answer file and its text always close the section, so a case that has to break off earlier
  // is written out without this helper. lists holds three counts, each followed by its entries:
  // read grids, write grids and statistics. Three zeros mean none of them.
  return "[ExternalCoupling]\n" + head + lists + "answer.txt\nCommand=Continue;\n";
}

TEST_F(CouplingTest, WithoutSectionOrWithModeZeroTheCouplingIsOff) {
  for (const std::string& section : {std::string(), std::string("[ExternalCoupling]\n0\n")}) {
    ASSERT_EQ(Initialise(section), 0) << Console();
    EXPECT_FALSE(object_->CouplingActive());
    EXPECT_EQ(object_->GetWaitInterval(), 100);
    EXPECT_EQ(object_->GetExternalGridMode(), 'I');
    EXPECT_FALSE(object_->HasExternalGWTable());
    EXPECT_TRUE(object_->externalReadGrids.empty() && object_->externalWriteGrids.empty() &&
                object_->externalStatistics.empty());
    // With empty lists there is nothing to look up, so linking succeeds even without a registry.
    EXPECT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 0);
    object_->DeleteModule();
  }
}

TEST_F(CouplingTest, ReadsTheSectionAndItsListsOverSeveralLines) {
  // A comment after the first of two read-grid entries on one line is read as the next file name.
  const std::string section =
      Section("1\nsync.txt\n2500\nD\n60\n",
              "2\ngw.asc GWTableExtern 0 1 extra.asc\nslope_angle 2 2 trailing words\n"
              "1\nout/gw.asc slope_angle SumTotal_M\n1\nzones.txt snow_cover Mean\n");
  // Entries are read word by word: the first takes gw.asc GWTableExtern 0 1, and the second goes
  // on with extra.asc and, from the next line, slope_angle 2 2. The words after the last entry are
  // passed over, as the write list is still found behind them.
  ASSERT_EQ(Initialise(section), 0) << Console();
  EXPECT_TRUE(object_->CouplingActive());
  EXPECT_EQ(object_->GetSemaphoreFileName(), "sync.txt");
  EXPECT_EQ(object_->GetWaitInterval(), 2500);
  EXPECT_EQ(object_->GetExternalGridMode(), 'D');
  EXPECT_EQ(object_->GetExternalTimeStep(), 60);
  ASSERT_EQ(object_->externalReadGrids.size(), 2u);
  EXPECT_EQ(object_->externalReadGrids[1].fileName, "extra.asc");
  EXPECT_EQ(object_->externalReadGrids[1].internalName, "slope_angle");
  EXPECT_EQ(object_->externalReadGrids[1].fillcode, 2);
  // Comes from the first read entry, whose internal name is GWTableExtern.
  EXPECT_TRUE(object_->HasExternalGWTable());
  ASSERT_EQ(object_->externalWriteGrids.size(), 1u);
  // A SumTotal entry needs memory for its running total, and it is there before this test links
  // anything itself.
  EXPECT_NE(object_->externalWriteGrids[0].accumulator, nullptr);
  ASSERT_EQ(object_->externalStatistics.size(), 1u);
  EXPECT_EQ(object_->externalStatistics[0].writeCode, "Mean");
  EXPECT_EQ(object_->GetInformSemaphoreFileName(), "answer.txt");
  EXPECT_EQ(object_->GetInformSemaphoreContent(), "Command=Continue;");
  object_->DeleteModule();
  EXPECT_TRUE(object_->externalWriteGrids.empty());
}

TEST_F(CouplingTest, ModeTwoReadsEverythingButStaysInactive) {
  ASSERT_EQ(Initialise(Section("2\nsync.txt\n0\nH\n60\n", "1\ngwtableextern x 0 0\n0\n0\n")), 0) << Console();
  EXPECT_FALSE(object_->CouplingActive());
  EXPECT_EQ(object_->GetExternalGridMode(), 'H');
  // The lower-case name is no external groundwater table.
  EXPECT_FALSE(object_->HasExternalGWTable());
  // Linking goes by the lists and not by CouplingActive: the read entry asks for a grid x, which
  // does not exist, so mode 2 ends with 1003 as well.
  EXPECT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 1003);
}

TEST_F(CouplingTest, SectionErrorsEndTheRunWithTheirCode) {
  // A write code of this length must give an error and not be cut short.
  const std::string longCode(50, 'S');
  struct Case {
    const char* what;
    std::string section;
    int code;
    const char* message;
  };
  // The letter and the fields of list entries end with 10, the wait interval and the answer file
  // with 17. Because entries run over line ends, answer.txt would be taken for a missing write
  // code; the cases without a write or statistic code therefore stop right there and do without
  // Section. In the rename code case answer.txt does follow, but it is no number.
  const Case cases[] = {
      {"blank before the letter", Section("1\nsync.txt\n100\n D\n60\n", "0\n0\n0\n"), 10,
       "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults"},
      {"lower-case letter", Section("1\nsync.txt\n100\ni\n60\n", "0\n0\n0\n"), 10,
       "error reading Coupling Mode"},
      {"read entry without rename code", Section("1\nsync.txt\n100\nI\n60\n", "1\ngw.asc x 0\n"), 10,
       "error reading external (read) grid name/entity/fill code/rename code defaults\npossible reason: "
       "parameter "
       "missing"},
      {"write entry without code", "[ExternalCoupling]\n1\nsync.txt\n100\nI\n60\n0\n1\nout.asc slope_angle",
       10, "error reading external (write) grid name/entity/Writecodedefaults"},
      {"write code of 50 characters",
       Section("1\nsync.txt\n100\nI\n60\n", "0\n1\nout.asc slope_angle " + longCode + "\n0\n"), 10,
       "error reading external (write) grid name/entity/Writecode"},
      {"statistic without code", "[ExternalCoupling]\n1\nsync.txt\n100\nI\n60\n0\n0\n1\nstat.txt snow", 10,
       "error reading external (write) Statfile name/entity/writecodedefaults"},
      {"wait interval missing", "[ExternalCoupling]\n1\nsync.txt\nnever\n", 17,
       "wait interval for scanning for external grids "},
      {"answer missing", "[ExternalCoupling]\n1\nsync.txt\n100\nI\n60\n0\n0\n0\n", 17,
       "semaphore file name for informing the external model "},
  };
  // One object serves all cases, since Configure puts each section in the place of the last, also
  // after an error.
  ASSERT_EQ(Initialise(""), 0) << Console();
  for (const Case& c : cases) {
    EXPECT_EQ(Configure(c.section), c.code) << c.what << "\n" << Console();
    EXPECT_NE(Console().find(c.message), std::string::npos) << c.what << "\n" << Console();
  }
}

TEST_F(CouplingTest, UnopenableCopyEndsWith14) {
  // Stops one step before the one that opens the preprocessed copy, so that the copy can be
  // removed in between.
  ASSERT_EQ(Initialise("", 21), 0) << Console();
  ASSERT_EQ(object_->initStep, 22);
  std::filesystem::remove("model.ctl.intern");
  bool done = false;
  EXPECT_EQ(ThrownCode(console_, [&] { object_->DoInitStep(done); }), 14);
  EXPECT_NE(Console().find("error opening model.ctl.intern"), std::string::npos) << Console();
}

TEST_F(CouplingTest, MissingInternalGridsAndStatisticsEndTheRun) {
  // There are three entries, though 200 is passed as the limit below: the search for snow_cover
  // has to stop at the zeroed ones and not run on to 200.
  statistics_registry_entry registry[3] = {};
  double values[3] = {0, 1, 2};
  registry[0].valueCount = 3;
  registry[0].currentValues = values;
  registry[0].title = "temperature zones_submodel:temperature";
  struct Case {
    std::string lists;
    int code;
    const char* message;
  };
  // Read grids end with 1003, write grids with 1004 and statistics with 1005. Slope_angle differs
  // from the existing slope_angle in one capital letter, and the registry holds a temperature
  // statistic alone.
  const Case cases[] = {
      {"1\ngw.asc Slope_angle 0 0\n0\n0\n", 1003,
       "error looking for internal grid to read from gw.asc, with internal name \"Slope_angle\"\npossible "
       "reason: "
       "internal name of the grid is wrong (case sensitive!)"},
      {"0\n1\nout.asc no_grid Sum\n0\n", 1004,
       "error looking for internal grid to write to out.asc with internal name \"no_grid\""},
      {"0\n0\n1\nstat.txt snow_cover Sum\n", 1005,
       "error looking for zonal statistic with internal name \"snow_cover\"\npossible reason: name of the "
       "statistic entity is wrong (case sensitive!)"},
  };
  ASSERT_EQ(Initialise(""), 0) << Console();
  for (const Case& c : cases) {
    // Reading the section succeeds in all three cases: names are looked up when the lists are
    // linked, not when they are read.
    ASSERT_EQ(Configure(Section("1\nsync.txt\n100\nI\n60\n", c.lists)), 0) << Console();
    EXPECT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(registry, 200); }), c.code);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
  }
}

TEST_F(CouplingTest, StatisticsAreFoundWithBlanksReadAsUnderscores) {
  statistics_registry_entry registry[4] = {};
  double values[3][3] = {{0, 1, 2}, {0, 3, 4}, {0, 5, 6}};
  // The last two titles both match snow_cover once their blanks count as underscores, so the test
  // also fixes that the first match is taken.
  const char* titles[3] = {"temperature zones_submodel:temperature", "snow cover_submodel:snow",
                           "snow cover again_submodel:snow"};
  for (int k = 0; k < 3; ++k) {
    registry[k].valueCount = 3;
    registry[k].currentValues = values[k];
    registry[k].title = titles[k];
  }
  ASSERT_EQ(Initialise(Section("1\nsync.txt\n100\nI\n60\n", "0\n0\n1\nstat.txt snow_cover Sum\n")), 0)
      << Console();
  // Only the first usable entry is searched: none holds the entity.
  EXPECT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(registry, 1); }), 1005);
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(registry, 200); }), 0) << Console();
  ASSERT_TRUE(object_->externalStatistics[0].isLinked);
  // The linked entry points to the registered values themselves, so the values of later steps are
  // seen without linking again.
  EXPECT_EQ(object_->externalStatistics[0].linked.currentValues, values[1]);
  // The registered title must keep its blanks, since the statistic files print it with them.
  EXPECT_STREQ(registry[1].title, "snow cover_submodel:snow");
}

// A registered statistic of two zones (codes 1 and 2, relative areas 0.25 and 0.75) and its total.
struct TwoZoneStatistic {
  // Elements count from 1: the zones stand at 1 and 2 and the total at 3.
  double current[4] = {0, 0, 0, 0};
  double totals[4] = {0, 0, 0, 0};
  double areas[4] = {0, 0.25, 0.75, 1.0};
  int64_t codes[4] = {0, 1, 2, 0};
  std::string title;
  statistics_registry_entry entry;
  // The entry points into the arrays and the title of this object, so the object must stay where
  // it is; the entry of a copied object would still point to the first one. A registry may take
  // copies of entry, but the statistic has to outlive them.
  explicit TwoZoneStatistic(std::string text) : title(std::move(text)) {
    // Two zones plus the total make 3; the header of a written file counts the zones alone and
    // says 2.
    entry.valueCount = 3;
    entry.currentValues = current;
    entry.runningTotals = totals;
    entry.relativeAreas = areas;
    entry.zoneCodes = codes;
    entry.title = title.c_str();
  }
};

TEST_F(CouplingTest, StatisticFilesHoldSumsMeansRunningTotalsAndCurrentValues) {
  // Longer than the header line prints: the file keeps 150 characters and adds three dots. The
  // list finds the statistic by xxxxx, which is only a part of the title.
  const std::string longTitle = std::string(200, 'x');
  TwoZoneStatistic sum("rain sum_submodel:a");
  TwoZoneStatistic mean("rain mean_submodel:a");
  TwoZoneStatistic total("rain total_submodel:a");
  TwoZoneStatistic current(longTitle);
  statistics_registry_entry registry[5] = {sum.entry, mean.entry, total.entry, current.entry, {}};
  ASSERT_EQ(Initialise(Section("1\nsync.txt\n100\nD\n60\n",
                               "0\n0\n4\nsum.txt rain_sum Sum\nmean.txt rain_mean Mean\ntotal.txt rain_total "
                               "SumTotal_D\nnow.txt xxxxx Current\n")),
            0)
      << Console();
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(registry, 200); }), 0) << Console();
  // Four steps of a period: zone 1 takes 1, 2, 3, 4 and zone 2 ten times as much.
  const auto step = [&](double k) {
    // Element 3, the total, stays 0, so the averages in the files have to come from the zone
    // values and the relative areas.
    for (TwoZoneStatistic* s : {&sum, &mean, &total, &current}) {
      s->current[1] = k;
      s->current[2] = 10 * k;
    }
  };
  // Three steps are accumulated and the fourth is left to WriteCouplingOutput, which adds the
  // current values itself. Accumulating it here as well would count it twice and give 14 instead
  // of 10 in zone 1.
  for (int k = 1; k <= 3; ++k) {
    step(k);
    object_->AccumulateCouplingStatistics();
  }
  step(4);
  object_->WriteCouplingOutput(0, 2, 5, 2023, true, true, false, false);
  // Zone 1 has 1 + 2 + 3 + 4 = 10 and zone 2 has 100. The average weights them by area: 0.25 * 10
  // + 0.75 * 100 = 77.5.
  EXPECT_EQ(ReadFile("sum.txt"),
            "date: 2023-05-02\nhour: 00h\nrain sum_submodel:a; 2 zones\n1\t10\n2\t100\naverage\t77.5\n");
  // The mean divides by all four steps, the written one included: 10 / 4 = 2.5 and 100 / 4 = 25,
  // with the average 0.625 + 18.75 = 19.375.
  EXPECT_EQ(ReadFile("mean.txt"),
            "date: 2023-05-02\nhour: 00h\nrain mean_submodel:a; 2 zones\n1\t2.5\n2\t25\naverage\t19.375\n");
  EXPECT_EQ(ReadFile("total.txt"),
            "date: 2023-05-02\nhour: 00h\nrain total_submodel:a; 2 zones\n1\t10\n2\t100\naverage\t77.5\n");
  // Current takes the last step alone, 4 and 40, with the average 1 + 30 = 31.
  EXPECT_EQ(ReadFile("now.txt"), "date: 2023-05-02\nhour: 00h\n" + std::string(150, 'x') +
                                     "...; 2 zones\n1\t4\n2\t40\naverage\t31\n");
  // The next period: sums and means start again, the running total goes on.
  step(5);
  object_->AccumulateCouplingStatistics();
  step(6);
  object_->WriteCouplingOutput(0, 3, 5, 2023, true, true, false, false);
  // For zone 1 the second period gives 5 + 6 = 11 as sum and 11 / 2 = 5.5 as mean, while the
  // running total goes from 10 to 21.
  EXPECT_NE(ReadFile("sum.txt").find("1\t11\n2\t110\n"), std::string::npos) << ReadFile("sum.txt");
  EXPECT_NE(ReadFile("mean.txt").find("1\t5.5\n2\t55\n"), std::string::npos) << ReadFile("mean.txt");
  EXPECT_NE(ReadFile("total.txt").find("1\t21\n2\t210\n"), std::string::npos) << ReadFile("total.txt");
}

TEST_F(CouplingTest, UnwritableStatisticFileWarnsAndTheRunGoesOn) {
  TwoZoneStatistic sum("rain sum_submodel:a");
  statistics_registry_entry registry[2] = {sum.entry, {}};
  // The directory no_dir is not made, so the file cannot be opened. Reading the section and
  // linking still succeed; the warning comes with the write.
  ASSERT_EQ(Initialise(Section("1\nsync.txt\n100\nI\n60\n", "0\n0\n1\nno_dir/sum.txt rain_sum Sum\n")), 0)
      << Console();
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(registry, 200); }), 0);
  // A value other than 0, so that the sum would stand at 2 if the failed write did not close the
  // period.
  sum.current[1] = 2;
  EXPECT_EQ(
      ThrownCode(console_, [&] { object_->WriteCouplingOutput(1, 1, 5, 2023, true, false, false, false); }),
      0);
  EXPECT_NE(Console().find("cannot open the coupling statistics file no_dir/sum.txt"), std::string::npos)
      << Console();
  // The period ended all the same: its sum starts again.
  EXPECT_EQ(sum.totals[1], 0);
}

// With columns 1 to 10 each cell has its own number, from 11 to 70, so a value in a wrong cell
// shows.
double Base(int32_t r, int32_t c) {
  return 10 * r + c;
}

TEST_F(CouplingTest, GridsOfAPeriodHoldSumMeanRunningTotalAndCurrentValues) {
  // Four entries take the same grid, each gathered in its own way, so none may disturb the sums of
  // another.
  ASSERT_EQ(
      Initialise(Section("1\nsync.txt\n100\nD\n60\n",
                         "0\n4\nsum.asc slope_angle Sum\nmean.asc slope_angle Mean\ntotal.asc slope_angle "
                         "SumTotal\nnow.asc slope_angle now\n0\n")),
      0)
      << Console();
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 0) << Console();
  double** grid = Grid("slope_angle");
  // 24 steps: 23 accumulated, the 24th writes. Step k holds Base + k; a missing value in the cell
  // (2, 3) at step 5 leaves its sum and mean missing for the period.
  for (int k = 1; k <= 24; ++k) {
    // Whole rows can be written here because the section named slope_angle before the grid was
    // made; a grid of the row extents alone has no corner cells.
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) grid[r][c] = Base(r, c) + k;
    }
    if (k == 5) grid[2][3] = kNodata;
    // The writing step is added by WriteCouplingOutput itself, so it must not be accumulated
    // before.
    if (k < 24) {
      object_->AccumulateCouplingStatistics();
    } else {
      object_->WriteCouplingOutput(0, 2, 4, 2020, true, true, false, false);
    }
  }
  const auto sum = ReadTextGrid("sum.asc");
  const auto mean = ReadTextGrid("mean.asc");
  const auto total = ReadTextGrid("total.asc");
  const auto now = ReadTextGrid("now.asc");
  ASSERT_EQ(sum.size(), 6u);
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      // The corners are written as nodata although the grid holds numbers there. For cell (3, 4)
      // the base is 34: the sum is 24 * 34 + 300 = 1116 and the mean 34 + 300 / 24 = 46.5.
      const bool missing = !Valid(r, c) || (r == 2 && c == 3);
      // Sum of k = 1..24 is 300.
      EXPECT_NEAR(sum[r - 1][c - 1], missing ? kNodata : 24 * Base(r, c) + 300, 1e-3) << r << " " << c;
      EXPECT_NEAR(mean[r - 1][c - 1], missing ? kNodata : Base(r, c) + 12.5, 1e-3) << r << " " << c;
      // The one missing step also leaves the running total of cell (2, 3) missing.
      EXPECT_NEAR(total[r - 1][c - 1], missing ? kNodata : 24 * Base(r, c) + 300, 1e-3) << r << " " << c;
      // The current value is not touched by the gap at step 5: cell (2, 3) gives 23 + 24 = 47.
      EXPECT_NEAR(now[r - 1][c - 1], Valid(r, c) ? Base(r, c) + 24 : kNodata, 1e-3) << r << " " << c;
    }
  }
  // The next period of two steps: sum and mean start again (the missing cell too), the running
  // total goes on.
  for (int k = 1; k <= 2; ++k) {
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) grid[r][c] = 1;
    }
    // The second step is left to the write below: 1 + 1 gives the sum 2 and the mean 1.
    if (k == 1) object_->AccumulateCouplingStatistics();
  }
  object_->WriteCouplingOutput(0, 3, 4, 2020, true, true, false, false);
  // The indices [1][2] mean cell (2, 3), the one that was missing in the first period.
  EXPECT_NEAR(ReadTextGrid("sum.asc")[1][2], 2, 1e-9);
  EXPECT_NEAR(ReadTextGrid("mean.asc")[1][2], 1, 1e-9);
  // Cell (3, 3) stood at 24 * 33 + 300 = 1092 and gains 2, which makes 1094.
  EXPECT_NEAR(ReadTextGrid("total.asc")[2][2], 24 * Base(3, 3) + 302, 1e-3);
}

TEST_F(CouplingTest, RunningTotalsGetEndOfPeriodCopiesByTheirCode) {
  // day, month and year are the last three arguments of WriteCouplingOutput and tell which periods
  // end with this write; copies lists the files expected beside out/gw.asc.
  struct Case {
    const char* code;
    bool day;
    bool month;
    bool year;
    std::vector<std::string> copies;
  };
  // A copy needs both the letter in the code and the matching flag. SumTotal has no letter and
  // gets none though all three flags are set, SumTotal_MY with the month flag alone gets the month
  // copy, and SumTotal_D without the day flag gets none.
  const Case cases[] = {
      {"SumTotal", true, true, true, {}},
      {"SumTotal_DM",
       true,
       true,
       true,
       {"out/SumTotal_EndOf_Day_2023_05_01_gw.asc", "out/SumTotal_EndOf_Month_2023_05_gw.asc"}},
      {"SumTotal_DMY",
       true,
       true,
       true,
       {"out/SumTotal_EndOf_Day_2023_05_01_gw.asc", "out/SumTotal_EndOf_Month_2023_05_gw.asc",
        "out/SumTotal_EndOf_Year_2023_gw.asc"}},
      {"SumTotal_Y", true, true, true, {"out/SumTotal_EndOf_Year_2023_gw.asc"}},
      {"SumTotal_MY", false, true, false, {"out/SumTotal_EndOf_Month_2023_05_gw.asc"}},
      {"SumTotal_M", true, true, false, {"out/SumTotal_EndOf_Month_2023_05_gw.asc"}},
      {"SumTotal_D", false, true, true, {}},
  };
  ASSERT_EQ(Initialise(""), 0) << Console();
  for (const Case& c : cases) {
    ASSERT_EQ(Configure(Section("1\nsync.txt\n100\nD\n60\n",
                                std::string("0\n1\nout/gw.asc slope_angle ") + c.code + "\n0\n")),
              0)
        << Console();
    // Copies left from the case before would be listed with those of this one, so the directory is
    // emptied; it has to exist again before the write.
    std::filesystem::remove_all("out");
    std::filesystem::create_directory("out");
    ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 0) << Console();
    // The slope holds the cells of the row extents alone: the accumulation reads those.
    double** grid = Grid("slope_angle");
    for (int32_t r = 1; r <= kRows; ++r) {
      const row_extent_entry extent = object_->rowExtents[r];
      for (int32_t c2 = extent.firstCol; c2 <= extent.lastCol; ++c2) grid[r][c2] = 2;
    }
    object_->AccumulateCouplingStatistics();
    ASSERT_EQ(ThrownCode(console_,
                         [&] { object_->WriteCouplingOutput(0, 1, 5, 2023, true, c.day, c.month, c.year); }),
              0)
        << Console();
    std::vector<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator("out")) {
      files.push_back("out/" + file.path().filename().string());
    }
    // The directory gives its files in no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = c.copies;
    expected.push_back("out/gw.asc");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected) << c.code;
    // A copy must have the same content as the file of the period, byte for byte.
    for (const std::string& file : expected) EXPECT_EQ(ReadFile(file), ReadFile("out/gw.asc")) << file;
    // One accumulated step and the written one give 2 + 2 = 4 in each case: Configure has dropped
    // the running total of the case before, which would otherwise lead to 8 in the second case.
    EXPECT_NEAR(ReadTextGrid("out/gw.asc")[2][2], 4, 1e-9) << c.code;
  }
}

// The half is exact in binary, so a value survives the way through text and can be compared with
// EXPECT_EQ.
double External(int32_t r, int32_t c) {
  return 100 * r + c + 0.5;
}

TEST_F(CouplingTest, ExternalGridsFillTheirGridsInPlaceAndAreRenamedDeletedOrKept) {
  // The last number of a read entry decides what happens to its file after the read: 1 renames it,
  // 0 deletes it and 2 keeps it.
  ASSERT_EQ(Initialise(Section(
                "1\nsync.txt\n100\nD\n60\n",
                "3\nrenamed.asc slope_angle 0 1\ndeleted.asc CoordX 0 0\nkept.asc CoordY 0 2\n0\n0\n")),
            0)
      << Console();
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 0);
  for (const char* name : {"renamed.asc", "deleted.asc", "kept.asc"}) WriteFile(name, TextGrid(External));
  // ReadExternalGrids deletes the semaphore file and ends with 1001 when there is none, so it has
  // to be made before the call.
  WriteFile("sync.txt", "Command=Continue;\n");
  // Taken before the read, to show that the files fill the existing memory and no new grids take
  // its place.
  double** slope = Grid("slope_angle");
  double** x = Grid("CoordX");
  ASSERT_EQ(ThrownCode(console_, [&] { object_->ReadExternalGrids(2023, 5, 1, 6); }), 0) << Console();
  EXPECT_EQ(Grid("slope_angle"), slope);
  EXPECT_EQ(Grid("CoordX"), x);
  for (double** g : {slope, x, Grid("CoordY")}) {
    // This corner belongs to no zone but is filled as well, since these grids hold whole rows.
    EXPECT_EQ(g[1][1], External(1, 1));
    EXPECT_EQ(g[6][10], External(6, 10));
    EXPECT_EQ(g[3][4], External(3, 4));
  }
  std::vector<std::string> files;
  for (const auto& file : std::filesystem::directory_iterator("."))
    files.push_back(file.path().filename().string());
  // The stamp is year, month, day and hour, padded with zeros, and then one more number whose
  // value the test leaves open.
  const std::regex stamped(R"(renamed\.asc_2023_05_01_06_\d+)");
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [&](const std::string& f) { return std::regex_match(f, stamped); }),
            1);
  EXPECT_FALSE(std::filesystem::exists("renamed.asc"));
  EXPECT_FALSE(std::filesystem::exists("deleted.asc"));
  EXPECT_TRUE(std::filesystem::exists("kept.asc"));
  EXPECT_FALSE(std::filesystem::exists("sync.txt"));
}

TEST_F(CouplingTest, AGridHeldOverTheRowExtentsTakesTheBasinsCellsAlone) {
  // The slope made before the coupling names it holds the cells of the row extents alone (the
  // corners lie outside them): the file fills those.
  ASSERT_EQ(Initialise(""), 0) << Console();
  ASSERT_EQ(Configure(Section("1\nsync.txt\n100\nI\n60\n", "1\next.asc slope_angle 0 2\n0\n0\n")), 0)
      << Console();
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 0);
  double** slope = Grid("slope_angle");
  // Makes sure that the grid really has the cells of the extents alone; with whole rows the test
  // would not reach the case it is for.
  ASSERT_TRUE(memory_handling::IsExtentGrid(slope));
  WriteFile("ext.asc", TextGrid(External));
  WriteFile("sync.txt", "Command=Continue;\n");
  ASSERT_EQ(ThrownCode(console_, [&] { object_->ReadExternalGrids(2023, 5, 1, 6); }), 0) << Console();
  EXPECT_EQ(Grid("slope_angle"), slope);
  const row_extent_entry* extents = object_->rowExtents;
  // Row 1 starts at column 2 and row 6 ends at column 9, because the corners are out. The file
  // still has values for them, and the read must skip these, as the grid has no cells there.
  EXPECT_EQ(extents[1].firstCol, 2);
  EXPECT_EQ(extents[6].lastCol, kCols - 1);
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = extents[r].firstCol; c <= extents[r].lastCol; ++c) {
      EXPECT_EQ(slope[r][c], External(r, c)) << r << " " << c;
    }
  }
}

TEST_F(CouplingTest, AGridHoldingOnlySomeRowsTakesOnlyThose) {
  ASSERT_EQ(Initialise(Section("1\nsync.txt\n100\nI\n60\n", "1\next.asc band 0 2\n0\n0\n")), 0) << Console();
  // A grid of rows 2..4 only, as process 0 holds the band of its own cells.
  double** band = object_->matrix(2, 4, 1, kCols, kRows);
  const int32_t position = object_->FirstFreeGridEntry();
  // The grid must be in the list before LinkCouplingGrids looks for the name band; reading the
  // section above did not need it yet. The last two arguments are the first and last row it holds.
  object_->RegisterGrid(position, "band.asc", band, nullptr, 1, "band", 0, 2, 4);
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 0);
  WriteFile("ext.asc", TextGrid(External));
  WriteFile("sync.txt", "");
  ASSERT_EQ(ThrownCode(console_, [&] { object_->ReadExternalGrids(2023, 5, 1, 6); }), 0) << Console();
  EXPECT_EQ(gridList_[position].grid, band);
  // Rows outside 2 to 4 have no memory, so the values that the six-row file gives for them must be
  // passed over and not stored.
  EXPECT_EQ(band[1], nullptr);
  EXPECT_EQ(band[5], nullptr);
  EXPECT_EQ(band[2][1], External(2, 1));
  EXPECT_EQ(band[4][10], External(4, 10));
  // The entry goes before the memory, so that the list does not point to freed rows. free_matrix
  // gets the same bounds as matrix.
  object_->ReleaseGrid(position);
  object_->free_matrix(band, 2, 4, 1, kCols);
}

TEST_F(CouplingTest, FilesThatCannotBeMovedEndTheRun) {
  // A semaphore file that is not there cannot be deleted, also on the second try.
  ASSERT_EQ(Initialise(""), 0) << Console();
  ASSERT_EQ(Configure(Section("1\nsync.txt\n100\nI\n60\n", "1\next.asc slope_angle 0 2\n0\n0\n")), 0)
      << Console();
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 0);
  WriteFile("ext.asc", TextGrid(External));
  // The file ext.asc is there, so the missing sync.txt alone gives the 1001.
  EXPECT_EQ(ThrownCode(console_, [&] { object_->ReadExternalGrids(2023, 5, 1, 6); }), 1001);
  EXPECT_NE(Console().find("error deleting semaphore file sync.txt"), std::string::npos) << Console();

  // A date-stamped name longer than 2400 characters.
  std::string directory;
  // Nine parts of 251 characters make 2259, and 136 letters bring the name to 2395, still within
  // 2400. The stamp begins with 15 characters, _2023_05_01_06_, which takes the new name to 2410
  // and more. Splitting the path keeps each part below 255 characters, the usual limit for a
  // single name.
  for (int k = 0; k < 9; ++k) directory.append(250, 'd').push_back('/');
  std::filesystem::create_directories(directory);
  const std::string longName = directory + std::string(2395 - directory.size(), 'g');
  ASSERT_EQ(longName.size(), 2395u);
  ASSERT_EQ(Configure(Section("1\nsync.txt\n100\nI\n60\n", "1\n" + longName + " slope_angle 0 1\n0\n0\n")), 0)
      << Console();
  ASSERT_EQ(ThrownCode(console_, [&] { object_->LinkCouplingGrids(nullptr, 200); }), 0);
  WriteFile(longName, TextGrid(External));
  // Present this time, so that the renaming ends the run and not the semaphore file.
  WriteFile("sync.txt", "");
  EXPECT_EQ(ThrownCode(console_, [&] { object_->ReadExternalGrids(2023, 5, 1, 6); }), 1002);
  EXPECT_NE(
      Console().find("error renaming external grid " + longName + " nach " + longName + "_2023_05_01_06_"),
      std::string::npos);
  // A renaming that fails must leave the grid file under its old name.
  EXPECT_TRUE(std::filesystem::exists(longName));
}

}  // namespace

}  // namespace defaultini_coupling_test
