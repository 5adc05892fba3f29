// The communicator of a run with one process (the serial program, and the MPI program before MPI
// starts): every collective leaves the data as it is, the reductions return the own value.
#include "parallel/communicator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

using parallel::Communicator;
using parallel::Reduction;

TEST(Communicator, OneProcessKeepsEveryValueThroughTheCollectives) {
  const Communicator& world = Communicator::World();
  // The two ASSERTs end the test at once in a run of several processes, because every value
  // expected below rests on rank 0 being the only rank.
  ASSERT_EQ(world.Rank(), 0);
  ASSERT_EQ(world.Size(), 1);
  EXPECT_FALSE(world.Several());

  int code = 17;
  double value = -2.5;
  std::string text = "zone grid";
  std::vector<int64_t> counts = {4, 5, 6};
  // One call for each kind of argument: plain numbers go by value size, while the string and the
  // vector must also keep their length.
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
  // Sum, minimum and maximum of a single contribution are all that contribution. 3.25 is exact in
  // binary, so the comparison needs no tolerance.
  for (const Case& c : {Case{Reduction::Sum, 3.25}, Case{Reduction::Minimum, 3.25}, Case{Reduction::Maximum, 3.25}}) {
    EXPECT_EQ(world.AllReduce(3.25, c.how), c.expected);
  }
  // The reduction runs across processes, element by element and in place; adding up the array
  // itself would give -2.5.
  double sums[2] = {1.5, -4};
  world.ReduceToRoot(sums, 2, Reduction::Sum);
  EXPECT_EQ(sums[0], 1.5);
  EXPECT_EQ(sums[1], -4);
  EXPECT_EQ(world.AnyFailed(0), 0);
  // A failure comes back as its own code, 33, and not merely as a yes or no.
  EXPECT_EQ(world.AnyFailed(33), 33);
  EXPECT_EQ(world.ShareOutcome(124), 124);
}

TEST(Communicator, OneProcessHoldsEveryRowAlready) {
  const Communicator& world = Communicator::World();
  std::vector<double> storage(4 * 4, 0);
  // The row pointers point into storage, which must therefore neither be resized nor go away while
  // rows is in use.
  std::vector<double*> rows(4);
  for (int r = 0; r < 4; ++r) {
    rows[r] = storage.data() + 4 * r;
    // Each cell gets a value of its own, such as 23 for row 2, column 3, so a moved row or column
    // shows. Row 0 and column 0 are checked too, although the band starts at 1.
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
  // Reserving makes room without adding a request: the count stays 0, and waiting on the empty
  // list has to return.
  pending.Reserve(8);
  pending.WaitAll();
  EXPECT_EQ(pending.Count(), 0u);
}

TEST(Communicator, WallClockDoesNotGoBack) {
  const Communicator& world = Communicator::World();
  const double first = world.Seconds();
  // Two readings may fall on the same clock tick, so equal values pass.
  EXPECT_GE(world.Seconds(), first);
}

TEST(SharedFile, PartsWrittenAtOffsetsAreReadBackAndTheSizeIsSet) {
  if (parallel::MessagePassing()) GTEST_SKIP() << "the MPI form needs the processes started";
  ScratchDir dir("shared_file");
  using parallel::SharedFile;
  {
    SharedFile file;
    ASSERT_TRUE(file.Open("parts.bin", SharedFile::Access::Write));
    const double tail[2] = {2.5, -1.0};
    const float head[2] = {0.5f, 8.0f};
    // Offsets are in bytes, and the parts are written out of order: the doubles fill bytes 16 to
    // 31, the floats 0 to 7, and bytes 8 to 15 are left unwritten.
    EXPECT_TRUE(file.WriteAt(16, tail, 2));
    EXPECT_TRUE(file.WriteAt(0, head, 2));
    // Longer than written: the gap reads as zero bytes.
    EXPECT_TRUE(file.SetSize(40));
    EXPECT_TRUE(file.Close());
  }
  std::ifstream raw("parts.bin", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 40u);

  SharedFile file;
  ASSERT_TRUE(file.Open("parts.bin", SharedFile::Access::Read));
  float head[2] = {};
  // The start value -7 shows that the 0.0 expected in the last element was really read from the
  // file.
  double values[3] = {-7, -7, -7};
  EXPECT_EQ(file.ReadAt(0, head, 2), 2);
  EXPECT_EQ(head[0], 0.5f);
  EXPECT_EQ(head[1], 8.0f);
  // Three doubles from byte 16: two written, one from the extended length; then the end.
  EXPECT_EQ(file.ReadAt(16, values, 3), 3);
  EXPECT_EQ(values[0], 2.5);
  EXPECT_EQ(values[1], -1.0);
  EXPECT_EQ(values[2], 0.0);
  // Only 8 of the 40 bytes remain from byte 32, so one of the three doubles asked for is counted;
  // a short read is no failure.
  EXPECT_EQ(file.ReadAt(32, values, 3), 1);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Open("missing.bin", SharedFile::Access::Read));
}

TEST(Communicator, OneProcessGathersItsOwnValues) {
  const Communicator& world = Communicator::World();
  std::vector<double> values = {1.5, 2.5};
  std::vector<int> counts;
  std::vector<int> displacements;
  // values is both input and result: the process's own part must stand in it once, not be appended
  // a second time.
  world.GatherAppendToZero(values, counts, displacements);
  EXPECT_EQ(values, (std::vector<double>{1.5, 2.5}));
  const int own[2] = {4, 5};
  int all[2] = {0, 0};
  world.GatherToRoot(own, 2, all);
  EXPECT_EQ(all[1], 5);
  // Cleared so that the next check cannot pass on what GatherToRoot left.
  all[1] = 0;
  world.AllGather(own, 2, all);
  EXPECT_EQ(all[1], 5);
}

// Processes of one machine share the cores they may run on: no core runs more threads than one,
// whether the launcher binds each process to cores of its own, to overlapping ones or to none.
TEST(Communicator, ProcessesOfAMachineShareTheirCoresAmongTheirThreads) {
  const std::vector<int> eight = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<int> six = {0, 1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    std::vector<std::vector<int>> cores;
    std::vector<int> threads;  // of each process
  };
  // The expected numbers follow from splitting each core evenly among the processes that list it.
  // In the last case cores 0 and 1 belong to the first process alone and 2 and 3 are halved: 2 + 2
  // x 1/2 = 3 threads, and 2 x 1/2 = 1 for the second. Three on eight get 8/3, rounded down to 2;
  // three on one core get 1/3, raised to 1.
  const Case cases[] = {
      {"one process keeps its cores", {{0, 1, 2, 3}}, {4}},
      {"four unbound processes on eight cores", {eight, eight, eight, eight}, {2, 2, 2, 2}},
      {"processes bound to cores of their own", {{0, 1}, {2, 3}, {4, 5}}, {2, 2, 2}},
      {"three on eight round down", {eight, eight, eight}, {2, 2, 2}},
      {"three thirds of six cores make two", {six, six, six}, {2, 2, 2}},
      {"more processes than cores keep one thread", {{0}, {0}, {0}}, {1, 1, 1}},
      {"overlapping bindings", {{0, 1, 2, 3}, {2, 3}}, {3, 1}},
  };
  for (const Case& c : cases) {
    // The share of process k depends on the cores of all the others, so the whole list is passed;
    // threads needs one entry for each entry of cores.
    for (size_t k = 0; k < c.cores.size(); ++k) {
      EXPECT_EQ(parallel::ThreadsOfCoreShare(c.cores, k), c.threads[k]) << c.name << ", process " << k;
    }
  }
}

}  // namespace
