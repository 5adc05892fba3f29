#include "gridio/grid_value_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string GridValueText(double value) {
  char text[kGridValueTextMax];
  return std::string(text, WriteGridValue(text, value));
}

std::string PrintfText(double value) {
  char text[64];
  const int length = std::snprintf(text, sizeof(text), "%g", value);
  return std::string(text, static_cast<size_t>(length));
}

// The text grids were written with std::to_chars before: every value must keep its bytes.
std::string LibraryText(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 6).ptr);
}

TEST(WriteGridValue, WritesAwkwardValuesAsPrintfDoes) {
  const double denormalMin = std::numeric_limits<double>::denorm_min();
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-9999.0, "-9999"},
      {-1e10, "-1e+10"},
      {100000.0, "100000"},
      {123456.5, "123456"},  // a tie: to the even digit
      {123457.5, "123458"},
      {999999.4, "999999"},
      {999999.5, "1e+06"},  // rounds up into the next decade
      {9.999995, "10"},
      {1e6, "1e+06"},
      {1234567.0, "1.23457e+06"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333"},
      {-2.0 / 3.0, "-0.666667"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {2.5e-5, "2.5e-05"},
      {0.000123456789, "0.000123457"},
      {0.00099999949, "0.000999999"},
      {0.00099999951, "0.001"},
      {1e-300, "1e-300"},
      {-1e300, "-1e+300"},
      {1e21, "1e+21"},
      {1e-15, "1e-15"},
      {denormalMin, "4.94066e-324"},
      {-2.5 * denormalMin, "-9.88131e-324"},
      {std::numeric_limits<double>::min(), "2.22507e-308"},
      {std::numeric_limits<double>::max(), "1.79769e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PrintfText(c.value), c.text);
    EXPECT_EQ(GridValueText(c.value), c.text);
  }
  EXPECT_EQ(GridValueText(std::numeric_limits<double>::quiet_NaN()),
            LibraryText(std::numeric_limits<double>::quiet_NaN()));
}

// Values whose exact decimal digits lie on or next to a rounding tie of the sixth digit, at every
// decade the short path serves and at its bounds, and the powers of ten with their neighbours.
TEST(WriteGridValue, KeepsTheLibraryTextNearTiesAndDecades) {
  std::mt19937_64 random(20201);
  std::uniform_int_distribution<int32_t> digits(100000, 999999);
  int64_t compared = 0;
  for (int32_t exponent = -20; exponent <= 25; ++exponent) {
    const double unit = std::pow(10.0, exponent - 5);
    for (int32_t k = 0; k < 2000; ++k) {
      const double tie = (digits(random) + 0.5) * unit;
      double below = tie;
      double above = tie;
      for (int32_t step = 0; step < 4; ++step) {
        for (const double value : {below, above, -below}) {
          ASSERT_EQ(GridValueText(value), LibraryText(value)) << std::bit_cast<uint64_t>(value);
          ++compared;
        }
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, 1e308);
      }
    }
  }
  for (int32_t exponent = -323; exponent <= 308; ++exponent) {
    const double power = std::pow(10.0, exponent);
    double below = power;
    double above = power;
    for (int32_t step = 0; step < 3; ++step) {
      for (const double value : {below, above, -above}) {
        ASSERT_EQ(GridValueText(value), LibraryText(value)) << std::bit_cast<uint64_t>(value);
        ++compared;
      }
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e308);
    }
  }
  EXPECT_GT(compared, 1000000);
}

// Random values: any bit pattern, values of everyday magnitude, and short decimals (model output
// such as 0.35 or 12.125 that sits near a tie once scaled).
TEST(WriteGridValue, KeepsTheLibraryTextOfRandomValues) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> decades(-18.0, 23.0);
  std::uniform_int_distribution<int32_t> shortDecimal(-2000000, 2000000);
  for (int32_t k = 0; k < 400000; ++k) {
    double value = std::bit_cast<double>(random());
    if (std::isnan(value)) value = 1.5;
    ASSERT_EQ(GridValueText(value), LibraryText(value)) << std::bit_cast<uint64_t>(value);
    value = std::pow(10.0, decades(random)) * ((k & 1) != 0 ? -1 : 1);
    ASSERT_EQ(GridValueText(value), LibraryText(value)) << std::bit_cast<uint64_t>(value);
    for (const double scale : {1e-3, 1e-4, 1e-7}) {
      value = shortDecimal(random) * scale;
      ASSERT_EQ(GridValueText(value), LibraryText(value)) << std::bit_cast<uint64_t>(value);
    }
  }
}


// A row of a text grid whose cells outside first..last hold nodata: the text copied from the row of
// nodata for those cells equals printf's text of every cell, for extents at either edge, of one
// cell, beyond the row, empty, and nodata of several text lengths (also inside the extent).
TEST(WriteGridRowText, EqualsThePrintfTextOfEveryColumn) {
  struct Case {
    double nodata;
    int32_t ncols;
    int32_t first;
    int32_t last;
  };
  const Case cases[] = {
      {-9999, 7, 1, 7}, {-9999, 7, 3, 5},  {-9999, 7, 1, 4},   {-9999, 7, 4, 7},  {-9999, 7, 5, 5},
      {-9999, 7, 7, 7}, {-9999, 7, 1, 1},  {-9999, 7, 5, 4},   {-9999, 7, -2, 9}, {-9999, 1, 1, 1},
      {-9999, 1, 1, 0}, {-1e30, 9, 2, 6},  {-1e30, 9, 6, 2},   {0, 6, 2, 5},      {-99.25, 12, 4, 9},
      {-3.5, 12, 12, 12}, {-9999, 12, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nodata << " " << c.ncols << " " << c.first << ".." << c.last);
    std::vector<double> row(static_cast<size_t>(c.ncols) + 1, c.nodata);
    for (int32_t k = std::max(c.first, 1); k <= std::min(c.last, c.ncols); ++k) {
      // Repeated values, nodata itself and values of other lengths inside the extent.
      row[k] = k % 4 == 0 ? c.nodata : k % 3 == 0 ? row[k - 1] : k * 1.25 - 3;
    }
    std::string expected;
    std::string uniform;
    for (int32_t k = 1; k <= c.ncols; ++k) {
      expected += PrintfText(row[k]) + (k < c.ncols ? "\t" : "\n");
      uniform += PrintfText(c.nodata) + (k < c.ncols ? "\t" : "\n");
    }
    ASSERT_EQ(UniformRowText(c.nodata, c.ncols), uniform);
    std::vector<char> text(static_cast<size_t>(c.ncols) * (kGridValueTextMax + 1) + 1);
    char* end = WriteGridRowText(text.data(), row.data(), c.ncols, c.first, c.last, uniform);
    EXPECT_EQ(std::string(text.data(), end), expected);
  }
}

}  // namespace
