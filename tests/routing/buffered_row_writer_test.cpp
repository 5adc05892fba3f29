// The buffered rows of a table file: the values printed byte for byte as "%lg" and the date fields as
// "%2.0lf", over special and random values.
#include "routing/buffered_row_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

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
