// The buffered rows of a table file: the values printed byte for byte as "%lg" and the date fields as
// "%2.0lf", over special and random values; the block written when it is full, its memory growing
// with the rows appended.
#include "routing/buffered_row_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

// A block of three rows is written when a fourth row comes and on a flush; the memory held grows
// with the rows up to the three of the block and is kept for the next block, whose rows print the
// values they were given.
TEST(BufferedRowWriter, FullBlocksAreWrittenAndTheMemoryFollowsTheRows) {
  ScratchDir dir("buffered_row_writer");
  BufferedRowWriter writer;
  writer.Configure("rows.txt", BufferedRowWriter::kBlockBytes / 3, 2, false);
  ASSERT_EQ(writer.Capacity(), 3);
  EXPECT_EQ(writer.RowsHeld(), 0);
  struct Step {
    int64_t rowsHeld;   // after the row of the step
    size_t linesInFile;  // after the row of the step
  };
  const Step steps[] = {{1, 0}, {2, 0}, {3, 0}, {3, 3}, {3, 3}, {3, 3}, {3, 6}};
  std::string expected;
  for (int32_t hour = 1; hour <= 7; ++hour) {
    SCOPED_TRACE(hour);
    double* values = writer.Append(nullptr, ModelDate{2021, 6, 1, hour, 0});
    values[0] = hour * 1.5;
    values[1] = -hour;
    EXPECT_EQ(writer.RowsHeld(), steps[hour - 1].rowsHeld);
    const std::string file = ReadFile("rows.txt");
    EXPECT_EQ(static_cast<size_t>(std::count(file.begin(), file.end(), '\n')), steps[hour - 1].linesInFile);
    char line[80];
    std::snprintf(line, sizeof line, "2021\t 6\t 1\t%2d\t%lg\t%lg\n", hour, hour * 1.5, -1.0 * hour);
    expected += line;
  }
  writer.Flush(nullptr);
  EXPECT_EQ(ReadFile("rows.txt"), expected);

  // A block of many rows holds the few that a short run appends.
  BufferedRowWriter large;
  large.Configure("large.txt", 8, 1, true);
  ASSERT_EQ(large.Capacity(), BufferedRowWriter::kBlockBytes / 8);
  for (int32_t hour = 1; hour <= 5; ++hour) large.Append(nullptr, ModelDate{2021, 6, 1, hour, 30})[0] = hour;
  EXPECT_LE(large.RowsHeld(), 8);
  large.Flush(nullptr);
  EXPECT_EQ(ReadFile("large.txt"), "2021\t 6\t 1\t 1\t30\t1\n2021\t 6\t 1\t 2\t30\t2\n2021\t 6\t 1\t 3\t30\t3\n"
                                   "2021\t 6\t 1\t 4\t30\t4\n2021\t 6\t 1\t 5\t30\t5\n");
}

TEST(BufferedRowWriter, ValuesArePrintedAsPrintfPrintsThem) {
  std::vector<double> values = {0.0, -0.0, 1, -1, 0.5, 123456, 1234567, 999999.5, 1e-5, 1e-4, 0.0001234565, 2e6,
                                1.99971e6, -295.332, 1e300, -1e-300, 5e-324, 100000, 1e5 + 0.5,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::nan("")};
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-12, 12);
  for (int i = 0; i < 20000; ++i) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  for (double v : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%lg", v);
    std::string text;
    BufferedRowWriter::AppendValue(text, v);
    ASSERT_EQ(text, expected) << v;
  }
  for (double v : {0.0, 1.0, 9.0, 10.0, 12.0, 2001.0, -9999.0, 1e6}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%2.0lf", v);
    std::string text;
    BufferedRowWriter::AppendDateField(text, v);
    EXPECT_EQ(text, expected) << v;
  }
}

}  // namespace
