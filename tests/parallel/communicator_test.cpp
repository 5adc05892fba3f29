// The communicator of a run with one process (the serial program, and the MPI program before MPI
// starts): every collective leaves the data as it is, the reductions return the own value.
#include "parallel/communicator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using parallel::Communicator;
using parallel::Reduction;

TEST(Communicator, OneProcessKeepsEveryValueThroughTheCollectives) {
  const Communicator& world = Communicator::World();
  ASSERT_EQ(world.Rank(), 0);
  ASSERT_EQ(world.Size(), 1);
  EXPECT_FALSE(world.Several());

  int code = 17;
  double value = -2.5;
  std::string text = "zone grid";
  std::vector<int64_t> counts = {4, 5, 6};
  world.Broadcast(code);
  world.Broadcast(value);
  world.Broadcast(text);
  world.Broadcast(counts);
  world.Barrier();
  EXPECT_EQ(code, 17);
  EXPECT_EQ(value, -2.5);
  EXPECT_EQ(text, "zone grid");
  EXPECT_EQ(counts, (std::vector<int64_t>{4, 5, 6}));

  struct Case {
    Reduction how;
    double expected;
  };
  for (const Case& c : {Case{Reduction::Sum, 3.25}, Case{Reduction::Minimum, 3.25}, Case{Reduction::Maximum, 3.25}}) {
    EXPECT_EQ(world.AllReduce(3.25, c.how), c.expected);
  }
  double sums[2] = {1.5, -4};
  world.ReduceToRoot(sums, 2, Reduction::Sum);
  EXPECT_EQ(sums[0], 1.5);
  EXPECT_EQ(sums[1], -4);
  EXPECT_EQ(world.AnyFailed(0), 0);
  EXPECT_EQ(world.AnyFailed(33), 33);
  EXPECT_EQ(world.ShareOutcome(124), 124);
}

TEST(Communicator, OneProcessHoldsEveryRowAlready) {
  const Communicator& world = Communicator::World();
  std::vector<double> storage(4 * 4, 0);
  std::vector<double*> rows(4);
  for (int r = 0; r < 4; ++r) {
    rows[r] = storage.data() + 4 * r;
    for (int c = 0; c < 4; ++c) rows[r][c] = r * 10 + c;
  }
  const std::vector<parallel::RowBand> bands = {{1, 3}};
  world.ScatterRows(rows.data(), 3, bands);
  world.GatherRows(rows.data(), 3, bands);
  world.BroadcastRows(rows.data(), 3, {1, 3});
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rows[r][c], r * 10 + c);
  }
  parallel::PendingRequests pending;
  pending.Reserve(8);
  pending.WaitAll();
  EXPECT_EQ(pending.Count(), 0u);
}

TEST(Communicator, WallClockDoesNotGoBack) {
  const Communicator& world = Communicator::World();
  const double first = world.Seconds();
  EXPECT_GE(world.Seconds(), first);
}

}  // namespace
