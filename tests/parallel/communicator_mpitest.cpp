// The communicator on 1, 2 and 3 processes: broadcasts from any root, reductions with values
// computed by hand, the any-failed check, messages, rows scattered and gathered by bands, and the
// parts of a file shared by every process.
#include "parallel/communicator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/mpi_test.h"
#include "support/shared_dir.h"

namespace {

using parallel::Communicator;
using parallel::Reduction;
using parallel::RowBand;

class CommunicatorTest : public MpiTest {
 protected:
  const Communicator& world = Communicator::World();
};

struct Pair {
  int32_t code;
  double value;
};

struct Record {
  double code;   // stays on the root
  double first;  // summed
  double second; // summed
};

void AddSums(const Record& in, Record& inout) {
  inout.first += in.first;
  inout.second += in.second;
}

TEST_F(CommunicatorTest, BroadcastsCarryTheRootsValuesFromEveryRoot) {
  ASSERT_EQ(world.Rank(), rank);
  ASSERT_EQ(world.Size(), size);
  for (int root = 0; root < size; ++root) {
    const bool mine = rank == root;
    int code = mine ? 40 + root : -1;
    int64_t big = mine ? (int64_t{1} << 40) + root : 0;
    double value = mine ? 0.1 * (root + 1) : 0;
    Pair pair = mine ? Pair{root, 2.5} : Pair{-1, -1};
    std::string text = mine ? std::string(static_cast<size_t>(root) + 3, 'a' + root) : "other";
    std::vector<double> values = mine ? std::vector<double>(5 + root, root + 0.5) : std::vector<double>(1, -9);
    world.Broadcast(code, root);
    world.Broadcast(big, root);
    world.Broadcast(value, root);
    world.Broadcast(pair, root);
    world.Broadcast(text, root);
    world.Broadcast(values, root);
    EXPECT_EQ(code, 40 + root);
    EXPECT_EQ(big, (int64_t{1} << 40) + root);
    EXPECT_EQ(value, 0.1 * (root + 1));
    EXPECT_EQ(pair.code, root);
    EXPECT_EQ(pair.value, 2.5);
    EXPECT_EQ(text, std::string(static_cast<size_t>(root) + 3, 'a' + root));
    EXPECT_EQ(values, std::vector<double>(5 + root, root + 0.5));
  }
}

TEST_F(CommunicatorTest, ReductionsGiveTheHandComputedValues) {
  // Process k contributes k + 1: sum n(n+1)/2, minimum 1, maximum n.
  const int n = size;
  EXPECT_EQ(world.SumOverAll(rank + 1), n * (n + 1) / 2);
  EXPECT_EQ(world.MinimumOverAll(rank + 1), 1);
  EXPECT_EQ(world.MaximumOverAll(rank + 1), n);
  EXPECT_EQ(world.SumOverAll(0.5 * (rank + 1)), 0.25 * n * (n + 1));
  EXPECT_EQ(world.MaximumOverAll(-1.0 * rank), 0.0);
  EXPECT_EQ(world.SumOverAll(static_cast<long long>(rank) << 33), (static_cast<long long>(n * (n - 1) / 2)) << 33);

  int64_t many[3] = {rank, 10 * rank, 1};
  world.AllReduce(many, 3, Reduction::Sum);
  EXPECT_EQ(many[0], n * (n - 1) / 2);
  EXPECT_EQ(many[1], 10 * (n * (n - 1) / 2));
  EXPECT_EQ(many[2], n);

  // To the root only: the others keep their own values.
  double sums[2] = {1.0 + rank, 2.0};
  world.ReduceToRoot(sums, 2, Reduction::Sum);
  if (rank == 0) {
    EXPECT_EQ(sums[0], n * (n + 1) / 2.0);
    EXPECT_EQ(sums[1], 2.0 * n);
  } else {
    EXPECT_EQ(sums[0], 1.0 + rank);
    EXPECT_EQ(sums[1], 2.0);
  }
}

TEST_F(CommunicatorTest, RecordsAreCombinedIntoTheRootsRecords) {
  std::vector<Record> records = {{7.0 + rank, 1.0 * rank, 0.5}, {9.0 + rank, 2.0, 0.25 * rank}};
  world.ReduceRecordsToRoot<Record, AddSums>(records.data(), records.size());
  const double n = size;
  const double ranks = n * (n - 1) / 2.0;
  if (rank == 0) {
    EXPECT_EQ(records[0].code, 7.0);
    EXPECT_EQ(records[0].first, ranks);
    EXPECT_EQ(records[0].second, 0.5 * n);
    EXPECT_EQ(records[1].code, 9.0);
    EXPECT_EQ(records[1].first, 2.0 * n);
    EXPECT_EQ(records[1].second, 0.25 * ranks);
  } else {
    EXPECT_EQ(records[0].code, 7.0 + rank);
    EXPECT_EQ(records[1].second, 0.25 * rank);
  }
}

TEST_F(CommunicatorTest, AFailureOnOneProcessIsSeenByEvery) {
  struct Case {
    int failing;  // process that fails, -1 for none
    int code;
  };
  for (const Case& c : {Case{-1, 0}, Case{0, 21}, Case{size - 1, 124}}) {
    const int own = rank == c.failing ? c.code : 0;
    EXPECT_EQ(world.AnyFailed(own), c.code) << "failing process " << c.failing;
  }
  // Two different codes: the largest wins everywhere.
  EXPECT_EQ(world.AnyFailed(rank == size - 1 ? 33 : (rank == 0 ? 12 : 0)), 33);
  EXPECT_EQ(world.ShareOutcome(rank == 0 ? 55 : 0), 55);
}

TEST_F(CommunicatorTest, GathersCollectTheValuesOfEveryProcessInProcessOrder) {
  // Process k holds k + 1 values 10k, 10k + 1, ...; process 0 ends with them in process order.
  std::vector<double> values;
  for (int i = 0; i <= rank; ++i) values.push_back(10.0 * rank + i);
  std::vector<int> counts;
  std::vector<int> displacements;
  world.GatherAppendToZero(values, counts, displacements);
  std::vector<double> expected;
  for (int k = 0; k < (rank == 0 ? size : 0); ++k) {
    for (int i = 0; i <= k; ++i) expected.push_back(10.0 * k + i);
  }
  if (rank != 0) {
    for (int i = 0; i <= rank; ++i) expected.push_back(10.0 * rank + i);
  }
  EXPECT_EQ(values, expected);

  const int64_t own[2] = {rank, -rank};
  std::vector<int64_t> all(2 * static_cast<size_t>(size), -99);
  world.GatherToRoot(own, 2, all.data());
  for (int k = 0; k < size; ++k) {
    EXPECT_EQ(all[2 * k], rank == 0 ? k : -99);
    EXPECT_EQ(all[2 * k + 1], rank == 0 ? -k : -99);
  }
  std::fill(all.begin(), all.end(), -99);
  world.AllGather(own, 2, all.data());
  for (int k = 0; k < size; ++k) EXPECT_EQ(all[2 * k + 1], -k);
}

TEST_F(CommunicatorTest, MessagesTravelAroundARing) {
  if (size < 2) GTEST_SKIP() << "messages travel between different processes";
  const int next = (rank + 1) % size;
  const int previous = (rank + size - 1) % size;
  // Blocking: even processes send first.
  std::vector<double> out(4, rank + 0.25);
  std::vector<double> in(4, -1);
  if (rank % 2 == 0) {
    world.Send(out.data(), out.size(), next, 3);
    world.Receive(in.data(), in.size(), previous, 3);
  } else {
    world.Receive(in.data(), in.size(), previous, 3);
    world.Send(out.data(), out.size(), next, 3);
  }
  EXPECT_EQ(in, std::vector<double>(4, previous + 0.25));

  parallel::PendingRequests pending;
  pending.Reserve(1);  // more than reserved still works
  Pair sent[2] = {{rank, 1.5 * rank}, {rank, -1.0}};
  Pair received[2] = {{-1, 0}, {-1, 0}};
  pending.Receive(&received[0], 1, previous, 8);
  pending.Receive(&received[1], 1, next, 9);
  pending.Send(&sent[0], 1, next, 8);
  pending.Send(&sent[1], 1, previous, 9);
  EXPECT_EQ(pending.Count(), 4u);
  pending.WaitAll();
  EXPECT_EQ(pending.Count(), 0u);
  EXPECT_EQ(received[0].code, previous);
  EXPECT_EQ(received[0].value, 1.5 * previous);
  EXPECT_EQ(received[1].code, next);
}

// Values of a type without a basic MPI type (a record, a 16-bit integer) travel as their bytes,
// all of them; many posted messages outgrow the room reserved for them while they are pending.
TEST_F(CommunicatorTest, ValuesWithoutABasicTypeTravelWhole) {
  std::vector<uint16_t> shorts(static_cast<size_t>(rank) + 2, static_cast<uint16_t>(60000 + rank));
  std::vector<Pair> pairs(static_cast<size_t>(rank) + 1, Pair{rank, 0.5 + rank});
  std::vector<int> counts;
  std::vector<int> displacements;
  world.GatherAppendToZero(shorts, counts, displacements);
  world.GatherAppendToZero(pairs, counts, displacements);
  if (rank == 0) {
    std::vector<uint16_t> expected;
    size_t at = 0;
    for (int k = 0; k < size; ++k) {
      expected.insert(expected.end(), static_cast<size_t>(k) + 2, static_cast<uint16_t>(60000 + k));
      for (int i = 0; i <= k; ++i, ++at) {
        ASSERT_LT(at, pairs.size());
        EXPECT_EQ(pairs[at].code, k);
        EXPECT_EQ(pairs[at].value, 0.5 + k);
      }
    }
    EXPECT_EQ(shorts, expected);
    EXPECT_EQ(pairs.size(), at);
  }
  uint16_t word = rank == size - 1 ? 65535 : 0;
  world.Broadcast(word, size - 1);
  EXPECT_EQ(word, 65535);

  if (size < 2) return;
  const int next = (rank + 1) % size;
  const int previous = (rank + size - 1) % size;
  constexpr int kMessages = 40;
  std::vector<uint16_t> out(kMessages);
  std::vector<uint16_t> in(kMessages, 0);
  parallel::PendingRequests pending;
  for (int i = 0; i < kMessages; ++i) {
    out[i] = static_cast<uint16_t>(1000 * rank + 257 * i);
    pending.Receive(&in[i], 1, previous, i);
    pending.Send(&out[i], 1, next, i);
  }
  EXPECT_EQ(pending.Count(), 2u * kMessages);
  pending.WaitAll();
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(in[i], static_cast<uint16_t>(1000 * previous + 257 * i)) << i;
}

// Every process writes its records at its own offset; every process then reads the records of all,
// and a read past the end counts whole records only.
TEST_F(CommunicatorTest, SharedFileHoldsThePartsOfEveryProcess) {
  SharedDir dir(rank, "shared_file");
  using parallel::SharedFile;
  constexpr size_t kPerProcess = 3;
  const auto record = [](int k, size_t i) { return Pair{100 * k + static_cast<int32_t>(i), 0.25 * k - i}; };
  {
    SharedFile file;
    ASSERT_TRUE(file.Open("records.bin", SharedFile::Access::Write));
    std::vector<Pair> own;
    for (size_t i = 0; i < kPerProcess; ++i) own.push_back(record(rank, i));
    EXPECT_TRUE(file.WriteAt(static_cast<int64_t>(rank * kPerProcess * sizeof(Pair)), own.data(), own.size()));
    // Half a record more at the end: it is never read as a record.
    EXPECT_TRUE(file.SetSize(static_cast<int64_t>((size * kPerProcess * 2 + 1) * sizeof(Pair) / 2)));
    EXPECT_TRUE(file.Close());
  }
  SharedFile file;
  ASSERT_TRUE(file.Open("records.bin", SharedFile::Access::Read));
  std::vector<Pair> all(size * kPerProcess + 2, Pair{-1, -1});
  EXPECT_EQ(file.ReadAt(0, all.data(), all.size()), static_cast<int64_t>(size * kPerProcess));
  for (int k = 0; k < size; ++k) {
    for (size_t i = 0; i < kPerProcess; ++i) {
      EXPECT_EQ(all[k * kPerProcess + i].code, record(k, i).code);
      EXPECT_EQ(all[k * kPerProcess + i].value, record(k, i).value);
    }
  }
  // The value -1.0 of process 0's second record: bits 0xbff0000000000000, in 16-bit words from the
  // lowest.
  uint16_t words[4] = {1, 1, 1, 1};
  EXPECT_EQ(file.ReadAt(sizeof(Pair) + offsetof(Pair, value), words, 4), 4);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[2], 0);
  EXPECT_EQ(words[3], 0xbff0);
  EXPECT_TRUE(file.Close());
}

// A grid of rows 1..7 and columns 0..5 (column 0 never travels); process k holds the band
// bands[k] (process 0 holds every row).
class RowGrid {
 public:
  static constexpr int32_t kRows = 7;
  static constexpr int32_t kCols = 5;
  explicit RowGrid(double fill) : storage_((kRows + 1) * (kCols + 1), fill), rows_(kRows + 1) {
    for (int32_t r = 0; r <= kRows; ++r) rows_[r] = storage_.data() + r * (kCols + 1);
  }
  double** get() {
    return rows_.data();
  }
  double* operator[](int32_t r) {
    return rows_[r];
  }

 private:
  std::vector<double> storage_;
  std::vector<double*> rows_;
};

// Bands that overlap by one row, as bands with halo rows do; rows 1..7 over size processes.
std::vector<RowBand> Bands(int size) {
  std::vector<RowBand> bands(size);
  for (int k = 0; k < size; ++k) {
    const int32_t first = 1 + k * RowGrid::kRows / size;
    const int32_t last = (k + 1) * RowGrid::kRows / size;
    bands[k] = {first > 1 ? first - 1 : first, last < RowGrid::kRows ? last + 1 : last};
  }
  return bands;
}

double Cell(int32_t r, int32_t c) {
  return r * 100.0 + c + 0.125;
}

TEST_F(CommunicatorTest, RowsAreScatteredToAndGatheredFromTheBandsOfTheProcesses) {
  constexpr double kPoison = -7777;
  const std::vector<RowBand> bands = Bands(size);
  RowGrid grid(kPoison);
  if (rank == 0) {
    for (int32_t r = 1; r <= RowGrid::kRows; ++r) {
      for (int32_t c = 1; c <= RowGrid::kCols; ++c) grid[r][c] = Cell(r, c);
    }
  }
  world.ScatterRows(grid.get(), RowGrid::kCols, bands);
  for (int32_t r = 1; r <= RowGrid::kRows; ++r) {
    const bool held = rank == 0 || (r >= bands[rank].first && r <= bands[rank].last);
    EXPECT_EQ(grid[r][0], kPoison) << "row " << r;
    for (int32_t c = 1; c <= RowGrid::kCols; ++c) {
      EXPECT_EQ(grid[r][c], held ? Cell(r, c) : kPoison) << "row " << r << " column " << c;
    }
  }

  // Each process marks its band with its number; process 0 ends with the band of the highest
  // process in every overlapping row, since the processes are received in order.
  RowGrid gathered(kPoison);
  for (int32_t r = bands[rank].first; r <= bands[rank].last; ++r) {
    for (int32_t c = 1; c <= RowGrid::kCols; ++c) gathered[r][c] = rank * 1000 + Cell(r, c);
  }
  world.GatherRows(gathered.get(), RowGrid::kCols, bands);
  if (rank == 0) {
    for (int32_t r = 1; r <= RowGrid::kRows; ++r) {
      int owner = 0;
      for (int k = 1; k < size; ++k) {
        if (r >= bands[k].first && r <= bands[k].last) owner = k;
      }
      for (int32_t c = 1; c <= RowGrid::kCols; ++c) EXPECT_EQ(gathered[r][c], owner * 1000 + Cell(r, c));
    }
  }

  RowGrid everywhere(kPoison);
  if (rank == size - 1) {
    for (int32_t r = 2; r <= 4; ++r) {
      for (int32_t c = 1; c <= RowGrid::kCols; ++c) everywhere[r][c] = Cell(r, c);
    }
  }
  world.BroadcastRows(everywhere.get(), RowGrid::kCols, {2, 4}, size - 1);
  for (int32_t r = 1; r <= RowGrid::kRows; ++r) {
    for (int32_t c = 1; c <= RowGrid::kCols; ++c) {
      EXPECT_EQ(everywhere[r][c], r >= 2 && r <= 4 ? Cell(r, c) : kPoison);
    }
  }
}

TEST_F(CommunicatorTest, TheWorldIsStartedAndTheClockRuns) {
  EXPECT_TRUE(parallel::ProcessesStarted());
  EXPECT_TRUE(parallel::MessagePassing());
  const double start = world.Seconds();
  world.Barrier();
  EXPECT_GE(world.Seconds(), start);
}

}  // namespace
