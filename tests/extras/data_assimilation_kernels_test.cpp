/*
 * Checks functions that work on single rows and cells and so need no model: the hour count and
 * validity of a date, the readers of three row formats, the split of an observed snow total, and
 * the choice of storages by glacier fraction. The row readers return false for a row they cannot
 * use and otherwise fill their reference arguments; the snow functions change theirs in place, so
 * the tests pass them fresh copies. The last test feeds stored inputs to ReadAssimilationBytes and
 * adds up the rows it reports.
 */
#include "extras/data_assimilation_kernels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fuzz/assimilation_list_target.h"

namespace {

// A bafu line whose text begins at the level's column (the 40th).
std::string AtLevelColumn(const char* text) {
  std::string line(39, ' ');
  line.append(text);
  return line;
}

using data_assimilation_kernels::RowDate;
using data_assimilation_kernels::SnowCell;

std::string Text(const RowDate& date) {
  std::ostringstream text;
  text << date.year << "-" << date.month << "-" << date.day << " " << date.hour;
  return text.str();
}

// 2000-02-29 is day 11016 after the fixed date, and 11016 * 24 = 264384, the same as hour 24 of
// the 28th; in 2001 hour 24 of 28 February is already 1 March. Earlier dates count negative: day
// -3487 at hour 12 gives -83688 + 12 = -83676.
TEST(AssimilationDates, HoursCountFromAFixedDateWithHour24AsTheNextDay) {
  // Hours as Python's datetime gives them: (datetime(y, m, d) - datetime(1970, 1, 1)) // hour + h.
  const struct {
    RowDate date;
    int64_t hours;
  } cases[] = {
      {{1970, 1, 1, 0}, 0},        {{1970, 1, 1, 24}, 24},      {{1970, 1, 2, 0}, 24},
      {{2000, 2, 28, 24}, 264384}, {{2000, 2, 29, 0}, 264384},  {{2001, 2, 28, 24}, 273168},
      {{2001, 3, 1, 0}, 273168},   {{2024, 10, 27, 2}, 480554}, {{1960, 6, 15, 12}, -83676},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.date));
    EXPECT_EQ(data_assimilation_kernels::HourCount(c.date), c.hours);
  }
}

// Hour 24 is valid but 25 is not, and the years 0 and 10000 are refused. The huge year must be
// refused before hours are counted, because its hours would not fit into int64_t.
TEST(AssimilationDates, OnlyRealHoursAreValid) {
  const struct {
    RowDate date;
    bool valid;
  } cases[] = {
      {{2001, 1, 31, 0}, true},  {{2001, 12, 1, 24}, true}, {{2000, 2, 29, 5}, true},
      {{2001, 2, 29, 5}, false}, {{2001, 13, 1, 0}, false}, {{2001, 0, 1, 0}, false},
      {{2001, 4, 31, 0}, false}, {{2001, 4, 0, 0}, false},  {{2001, 4, 1, 25}, false},
      {{2001, 4, 1, -1}, false}, {{0, 4, 1, 0}, false},   {{10000, 4, 1, 0}, false},
      {{10324568879994270, 4, 1, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.date));
    EXPECT_EQ(data_assimilation_kernels::ValidDate(c.date), c.valid);
  }
}

TEST(AssimilationRows, OwnRowsGiveTheirDateAndFileOrLevel) {
  RowDate date;
  std::string file;
  ASSERT_TRUE(data_assimilation_kernels::ReadGridRow("2001 3\t4 24  /data/swe_0304.asc trailing", date, file));
  EXPECT_EQ(date.year, 2001);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 4);
  EXPECT_EQ(date.hour, 24);
  EXPECT_EQ(file, "/data/swe_0304.asc");
  double level = 0;
  ASSERT_TRUE(data_assimilation_kernels::ReadLevelRow("1999 12 31 0 432.25", date, level));
  EXPECT_EQ(date.year, 1999);
  EXPECT_DOUBLE_EQ(level, 432.25);
  for (const char* bad : {"", "2001 3 4", "2001 3 x 0 f.asc", "2001 3 4 0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(data_assimilation_kernels::ReadGridRow(bad, date, file));
    EXPECT_FALSE(data_assimilation_kernels::ReadLevelRow(bad, date, level));
  }
  // A word in the fifth place could be a grid row's file name, so this row is tried with the level
  // reader only.
  EXPECT_FALSE(data_assimilation_kernels::ReadLevelRow("2001 3 4 0 high", date, level));
}

TEST(AssimilationRows, BafuLinesAreReadInFixedColumns) {
  //                      1         2         3         4         5
  //             1234567890123456789012345678901234567890123456789012
  const std::string line = "2104   Lake gauge     2001.03.04 07:00   432.125   x";
  RowDate date;
  // The year stands in columns 23 to 26, the month in 28 and 29, the day in 31 and 32 and the hour
  // in 34 and 35; the text before them may be anything.
  ASSERT_TRUE(data_assimilation_kernels::ReadBafuDate(line, date));
  EXPECT_EQ(date.year, 2001);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 4);
  EXPECT_EQ(date.hour, 7);
  double level = 0;
  ASSERT_TRUE(data_assimilation_kernels::ReadBafuLevel(line, level));
  EXPECT_DOUBLE_EQ(level, 432.125);
  // Blanks before the digits; the level ends with column 49 whatever follows.
  ASSERT_TRUE(data_assimilation_kernels::ReadBafuDate("xxxxxxxxxxxxxxxxxxxxxx2001. 3. 4  7", date));
  EXPECT_EQ(date.day, 4);
  // Columns 40 to 49 hold "-9999.0000"; the digits 12345 behind them must not change the value.
  ASSERT_TRUE(data_assimilation_kernels::ReadBafuLevel(AtLevelColumn("-9999.000012345"), level));
  EXPECT_DOUBLE_EQ(level, -9999.0000);

  const char* bad[] = {
      "2104   Lake gauge     2001.03.04 0",   // too short for the hour
      "2104   Lake gauge     2001.0a.04 07",  // letters in the month
      "2104   Lake gauge     2001.03.   07",  // no day
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(data_assimilation_kernels::ReadBafuDate(text, date));
  }
  // The text ends with column 38, before the level begins.
  EXPECT_FALSE(data_assimilation_kernels::ReadBafuLevel("2104   Lake gauge     2001.03.04 07:00", level));
  EXPECT_FALSE(data_assimilation_kernels::ReadBafuLevel(AtLevelColumn("level"), level));
}

// The old share counts only where solid snow lay before: 30 with L = 1 and S = 2 gives 30 * 1/3 =
// 10 liquid, and the percentage of 50 is ignored. With S = 0 the percentage decides: 25 % of 40 is
// 10.
TEST(SnowSplit, ObservedTotalIsSharedByTheOldShareOrThePercentage) {
  const struct {
    const char* name;
    double total, percentage, liquid, solid;
    double newLiquid, newSolid;
  } cases[] = {
      {"S = 2, L = 1: a third liquid", 30, 50, 1, 2, 10, 20},
      {"S = 0, L > 0: the percentage", 40, 25, 5, 0, 10, 30},
      {"no snow before: the percentage", 40, 0, 0, 0, 0, 40},
      {"all solid stays solid", 12, 80, 0, 3, 0, 12},
      {"total 0 empties both", 0, 10, 4, 6, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double liquid = c.liquid;
    double solid = c.solid;
    data_assimilation_kernels::SplitTotal(c.total, c.percentage, liquid, solid);
    EXPECT_DOUBLE_EQ(liquid, c.newLiquid);
    EXPECT_DOUBLE_EQ(solid, c.newSolid);
  }
}

// The cell starts with liquid 1 and solid 2, and with 1 and 3 on the glacier, so 30 splits into 10
// and 20 and into 7.5 and 22.5; the percentage 60 is unused. When weighing, a fraction of 1 or
// more empties the storages off the glacier, 0 empties those on it, and in between both receive
// the whole 30, not a part by fraction.
TEST(SnowSplit, GlacierFractionDecidesWhichStoragesHoldTheSplit) {
  const struct {
    double fraction;
    bool weigh;
    SnowCell expected;
  } cases[] = {
      // off: liquid 10 solid 20 (share 1/3); on the glacier: share 1/4 of its own.
      {1.0, true, {0, 0, 30, 7.5, 22.5, 1.0}},
      {1.5, true, {0, 0, 30, 7.5, 22.5, 1.5}},
      {0.0, true, {10, 20, 0, 0, 0, 0.0}},
      {0.5, true, {10, 20, 30, 7.5, 22.5, 0.5}},
      // Without weighing the glacier storages stay as they were.
      {0.5, false, {10, 20, 99, 1, 3, 0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fraction << (c.weigh ? " weighed" : " not weighed"));
    SnowCell cell{1, 2, 99, 1, 3, c.fraction};
    data_assimilation_kernels::AssimilateSnowTotal(30, 60, c.weigh, cell);
    EXPECT_DOUBLE_EQ(cell.liquid, c.expected.liquid);
    EXPECT_DOUBLE_EQ(cell.solid, c.expected.solid);
    EXPECT_DOUBLE_EQ(cell.totalOnGlacier, c.expected.totalOnGlacier);
    EXPECT_DOUBLE_EQ(cell.liquidOnGlacier, c.expected.liquidOnGlacier);
    EXPECT_DOUBLE_EQ(cell.solidOnGlacier, c.expected.solidOnGlacier);
  }
}

// The corpus of the fuzz target: every input is read without a fault, and its rows reach the
// readers of every list format.
TEST(AssimilationListFuzzing, CorpusReplays) {
  int replayed = 0;
  int32_t rows = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KALVO_FIXTURES_DIR) /
                                                                "assimilation_fuzz_corpus")) {
    std::ifstream input(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    rows += ReadAssimilationBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  // A lower bound, so that an empty or unread corpus cannot pass.
  EXPECT_GT(replayed, 5);
  EXPECT_GT(rows, 5);
}

}  // namespace
