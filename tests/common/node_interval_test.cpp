#include "common/node_interval.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(NodeInterval, FallingColumnGivesTheNodeAboveTheValue) {
  // Nodes 1..30 falling from 30 to 1 (element 0 not used): node k holds 31 - k.
  std::array<double, 31> column{};
  for (int k = 1; k <= 30; ++k) column[k] = 31 - k;
  struct Case {
    double v;
    int32_t node;  // column[node] > v >= column[node + 1]
  };
  const Case cases[] = {{1, 29}, {1.5, 29}, {2, 28}, {15.2, 15}, {29, 1}, {29.999, 1}, {10, 20}};
  for (const Case& c : cases) {
    const int32_t node = node_interval::Falling(column, 30, c.v);
    EXPECT_EQ(node, c.node) << c.v;
    EXPECT_GT(column[node], c.v);
    EXPECT_GE(c.v, column[node + 1]);
  }
  // A vector column with repeated nodes: the last node above the value.
  const std::vector<double> flat = {0, 0.5, 0.4, 0.4, 0.4, 0.1};
  EXPECT_EQ(node_interval::Falling(flat, 5, 0.4), 1);
  EXPECT_EQ(node_interval::Falling(flat, 5, 0.3), 4);
  EXPECT_EQ(node_interval::Falling(flat, 5, 0.1), 4);
}

}  // namespace
