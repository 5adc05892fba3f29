// The growth of a row buffer: by doubling, up to its block and never beyond, the added elements
// zero, the elements held kept, and nothing allocated again for a buffer refilled after a flush.
#include "framework/row_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

TEST(GrowRowBuffer, GrowsByDoublingUpToTheBlockAndKeepsWhatItHolds) {
  struct Case {
    size_t rows;      // rows of width 3 added one by one
    size_t limit;     // the block's elements
    size_t capacity;  // elements held after the last row
  };
  const Case cases[] = {
      {1, 3000, 3}, {2, 3000, 6}, {3, 3000, 12}, {5, 3000, 24}, {9, 3000, 48},
      {3, 9, 9},    {3, 10, 10},  {7, 21, 21},   {1, 1, 3},     {2, 4, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, limit " << c.limit);
    std::vector<double> values;
    for (size_t r = 0; r < c.rows; ++r) {
      GrowRowBuffer(values, 3 * (r + 1), c.limit);
      ASSERT_EQ(values.size(), 3 * (r + 1));
      for (size_t k = 3 * r; k < 3 * (r + 1); ++k) EXPECT_EQ(values[k], 0.0) << k;
      for (size_t k = 3 * r; k < 3 * (r + 1); ++k) values[k] = static_cast<double>(k + 1);
    }
    EXPECT_EQ(values.capacity(), c.capacity);
    for (size_t k = 0; k < values.size(); ++k) EXPECT_EQ(values[k], static_cast<double>(k + 1)) << k;

    // Filled again after a flush: the same memory, the values of the first fill still there.
    const double* data = values.data();
    for (size_t r = 0; r < c.rows; ++r) GrowRowBuffer(values, 3 * (r + 1), c.limit);
    EXPECT_EQ(values.data(), data);
    EXPECT_EQ(values.size(), 3 * c.rows);
    EXPECT_EQ(values.back(), static_cast<double>(3 * c.rows));
  }
}

}  // namespace
