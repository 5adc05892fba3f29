// Exchange of grids, stacks, halos, zone records and masked cells between the processes of a run,
// compared bit for bit with the same computation done on one process.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/basin_process.h"
#include "support/mpi_test.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/synthetic_basin.h"

namespace {

// The value that invalid cells carry in the grids and in the expected results, taken from the
// basin class so that both sides compare the same bits.
constexpr double kNodata = SyntheticBasin::kNodata;
constexpr double kPoison = -7777;  // cells a process must neither receive nor send

// An irregular basin: an ellipse without the first row, with holes that split rows into runs.
bool InBasin(int32_t r, int32_t c) {
  // The ellipse is centred on row 8.5, column 9.5. In row 2, y is -6.5 / 7 and leaves columns 7 to
  // 12; rows 1 and 16 give |y| above 1, so both are empty.
  if (r < 2) return false;
  const double y = (r - 8.5) / 7.0;
  const double x = (c - 9.5) / 9.3;
  if (x * x + y * y > 1.0) return false;
  // Row 5 spans columns 2 to 17 of the ellipse; without columns 8 and 9 it splits into the runs
  // 2..7 and 10..17.
  const bool hole = (r == 5 && (c == 8 || c == 9)) || (r == 9 && c == 12) || (r == 10 && c == 4) ||
                    (r == 7 && c == 14) || (r == 12 && (c == 6 || c == 13));
  return !hole;
}

// Unique per cell: 18 columns add at most 22.5, far less than the step of 1000 between rows, so a
// value that lands in the wrong cell shows up. Initial(2, 3) is 2003.85. The results are positive,
// as the square root in Update needs.
double Initial(int32_t r, int32_t c) {
  return r * 1000.0 + c * 1.25 + 0.1;
}
// Depends on the position as well as on the value. A cell still at kPoison would give NaN here,
// because its square root is taken, and so could not pass the later comparison.
double Update(double v, int32_t r, int32_t c) {
  return std::sqrt(v) * 0.75 + std::sin(0.1 * r * c);
}

// Picks one column in five of a row, less the invalid cells. In row 8 the condition is (56 + 3c) %
// 5 == 0, which gives columns 3, 8, 13 and 18.
bool Lake(const SyntheticBasin& basin, int32_t r, int32_t c) {
  return basin.Valid(r, c) && (r * 7 + c * 3) % 5 == 0;
}

// Sum over the valid cells of the 3 x 3 neighbourhood of (r, c), in a fixed order.
template <typename Value>
double NeighbourhoodSum(const SyntheticBasin& basin, int32_t r, int32_t c, Value&& value) {
  // Floating-point addition is not associative, so the distributed and the one-process sum agree
  // bit for bit only if both add their terms in this same order.
  double sum = 0;
  for (int32_t dr = -1; dr <= 1; ++dr) {
    for (int32_t dc = -1; dc <= 1; ++dc) {
      const int32_t rr = r + dr;
      const int32_t cc = c + dc;
      // The bounds are tested before Valid, so the basin is never asked about a cell beyond its
      // edge. Skipped cells add nothing, which keeps kNodata out of the sum. The centre cell
      // itself is included.
      if (rr < 1 || rr > basin.nrows || cc < 1 || cc > basin.ncols || !basin.Valid(rr, cc)) continue;
      sum += value(rr, cc);
    }
  }
  return sum;
}

// Stricter than ==: 0.0 and -0.0 differ, while a NaN equals a NaN with the same bits. No tolerance
// is wanted, since an exchange must move values unchanged.
bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Every cell (r, c) of rows first..last, columns 1..ncols, holds exactly expected(r, c).
template <typename Actual, typename Expected>
testing::AssertionResult AllCells(int32_t first, int32_t last, int32_t ncols, Actual&& actual,
                                  Expected&& expected) {
  // Counts all differences but describes just the first, which keeps the failure text short for a
  // large grid. An empty row range succeeds.
  int64_t wrong = 0;
  std::ostringstream firstWrong;
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      const double a = actual(r, c);
      const double e = expected(r, c);
      if (SameBits(a, e)) continue;
      // The post-increment makes the test true for the first wrong cell only, while still counting
      // the later ones.
      if (wrong++ == 0) firstWrong << "cell (" << r << ", " << c << ") holds " << a << ", expected " << e;
    }
  }
  if (wrong == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong << " cells differ; first " << firstWrong.str();
}

// Fixture in which each process builds the same 16 x 18 basin and then its own share of it.
// Expected values can therefore be computed locally from basin_ and rank, without relying on the
// messages under test.
class ExchangeTest : public MpiTest {
 protected:
  ExchangeTest()
      : dir_("exchange"),
        diag_(console_, "exchange.xml", 4),
        basin_(16, 18, size, InBasin),
        process_(basin_, rank, &diag_),
        part_(basin_.processes[rank]) {}

  modelobject& object() { return process_.object; }
  std::string Console() { return ConsoleText(console_.str()); }
  // Valid is asked first, so a cell outside the domain counts as nobody's, and Owner is not
  // consulted for it.
  bool Own(int32_t r, int32_t c) const { return basin_.Valid(r, c) && basin_.Owner(r, c) == rank; }

  // All cells of the rows this process holds.
  template <typename Actual, typename Expected>
  testing::AssertionResult HeldCells(Actual&& actual, Expected&& expected) {
    // Process 0 must hold the whole basin for the checks of gathered results to cover it; the
    // other processes compare just their own range of rows, which may include rows of neighbours.
    return AllCells(part_.gridFirstRow, part_.gridLastRow, basin_.ncols, actual, expected);
  }

  // A grid over the rows this process holds: value(r, c) at its own cells (every valid cell on
  // process 0 when wholeOnProcessZero), kNodata at invalid cells, kPoison elsewhere.
  template <typename Value>
  double** Grid(bool wholeOnProcessZero, Value&& value) {
    // Starting from kPoison means that a cell which no branch below sets, namely a valid cell of
    // another process, stays recognisable. If a message wrongly reads or writes such a cell, the
    // comparison fails.
    double** grid = process_.NewGrid(kPoison);
    for (int32_t r = part_.gridFirstRow; r <= part_.gridLastRow; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        // Invalid cells come first, so they get kNodata on process 0 too, even when it holds the
        // whole grid.
        if (!basin_.Valid(r, c)) {
          grid[r][c] = kNodata;
        } else if (Own(r, c) || (wholeOnProcessZero && rank == 0)) {
          grid[r][c] = value(r, c);
        }
      }
    }
    return grid;
  }

  // Members are initialised in this order, not in that of the constructor's list: diag_ needs
  // console_, process_ needs basin_ and diag_, and part_ refers to an element inside basin_. Keep
  // the order when adding members.
  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinProcess process_;
  const SyntheticBasin::Process& part_;
};

// Full round trip: process 0 hands out the grid, each process updates its own cells, and process 0
// collects them again.
TEST_F(ExchangeTest, ScatterUpdateGatherEqualsTheOneProcessRun) {
  double** grid = Grid(true, Initial);
  const int32_t index = process_.Add("soil_moisture", grid);

  object().MPIScatterGrid(index);
  EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return grid[r][c]; },
                        [&](int32_t r, int32_t c) {
                          if (!basin_.Valid(r, c)) return kNodata;
                          // On process 0 the grid stays complete. Elsewhere the owned cells have
                          // arrived, and cells of other processes in the held rows must still be
                          // kPoison.
                          return Own(r, c) || rank == 0 ? Initial(r, c) : kPoison;
                        }));

  // Process 0 updates just its own cells as well, so its values for the others' cells are now out
  // of date. The check below passes only if the gather replaces them.
  process_.ForOwnCells([&](int32_t r, int32_t c) { grid[r][c] = Update(grid[r][c], r, c); });
  object().MPIGatherGrid(index, grid);
  if (rank == 0) {
    EXPECT_TRUE(HeldCells(
        [&](int32_t r, int32_t c) { return grid[r][c]; },
        [&](int32_t r, int32_t c) { return basin_.Valid(r, c) ? Update(Initial(r, c), r, c) : kNodata; }));
  }
}

TEST_F(ExchangeTest, GatherCopyHoldsEveryProcessCellsOnProcessZero) {
  // With false, process 0 starts without the other processes' cells, so a complete copy can only
  // come from messages.
  double** grid = Grid(false, Initial);
  const int32_t index = process_.Add("snow_storage_total", grid);

  double** copy = object().MPIGatherGridCopy(index);
  if (rank != 0 || size == 1) {
    EXPECT_EQ(copy, nullptr);  // with one process the grid itself is complete
    return;
  }
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(AllCells(
      1, basin_.nrows, basin_.ncols, [&](int32_t r, int32_t c) { return copy[r][c]; },
      [&](int32_t r, int32_t c) { return basin_.Valid(r, c) ? Initial(r, c) : kNodata; }));
  // The caller owns the copy and frees it with the bounds of the whole basin, 1..nrows and
  // 1..ncols. The early return above has nothing to free.
  object().free_matrix(copy, 1, basin_.nrows, 1, basin_.ncols);
  // Process 0's own grid keeps the other processes' cells as they were.
  EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return grid[r][c]; },
                        [&](int32_t r, int32_t c) {
                          if (!basin_.Valid(r, c)) return kNodata;
                          return Own(r, c) ? Initial(r, c) : kPoison;
                        }));
}

TEST_F(ExchangeTest, HaloExchangeGivesTheNeighbourhoodSumOfTheOneProcessRun) {
  // Both forms must give the same result. Each pass builds a new grid, so halo values received in
  // the first pass cannot hide a missing exchange in the second.
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split form" : "one call");
    double** grid = Grid(false, Initial);
    const int32_t index = process_.Add("elevation", grid);
    if (split) {
      // The split form needs all three calls before the halo is read, because the contents of a
      // posted receive are undefined until it completes. After the wait no request may remain
      // counted.
      object().PostHaloReceives(index);
      object().PostHaloSends(index, grid);
      object().WaitHaloRequests();
      EXPECT_EQ(object().requestCount, 0);
    } else {
      object().ExchangeHalo(index);
    }

    // Grid calls this for own cells, whose neighbours may belong to another process. A halo cell
    // that was not received would add -7777 to the sum.
    double** sum = Grid(false, [&](int32_t r, int32_t c) {
      return NeighbourhoodSum(basin_, r, c, [&](int32_t rr, int32_t cc) { return grid[rr][cc]; });
    });
    const int32_t sumIndex = process_.Add("elevation_sum", sum);
    // The sums are spread over the owners, so they are gathered before process 0 compares them
    // with sums taken directly from Initial.
    object().MPIGatherGrid(sumIndex);
    if (rank == 0) {
      EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return sum[r][c]; },
                            [&](int32_t r, int32_t c) {
                              if (!basin_.Valid(r, c)) return kNodata;
                              return NeighbourhoodSum(basin_, r, c, Initial);
                            }));
    }
  }
}

TEST_F(ExchangeTest, HaloReceivesOnlyTheNeighboursOfOwnCells) {
  double** grid = Grid(false, Initial);
  const int32_t index = process_.Add("elevation", grid);
  object().ExchangeHalo(index);
  // Halo cells and the cells that a strip spans hold their owners' values; no other cell of
  // another process changes.
  std::vector<std::vector<bool>> spanned(basin_.nrows + 1, std::vector<bool>(basin_.ncols + 1, false));
  // A strip covers count consecutive columns from firstCol: with firstCol 4 and count 3, columns
  // 4, 5 and 6 are marked. The table is one larger in each direction because rows and columns
  // start at 1.
  for (const exchange_list_entry& e : part_.receives) {
    for (int32_t c = e.firstCol; c < e.firstCol + e.count; ++c) spanned[e.row][c] = true;
  }
  EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return grid[r][c]; },
                        [&](int32_t r, int32_t c) {
                          // Tested before spanned: a hole inside a strip must still hold kNodata,
                          // which the sender's grid has there too.
                          if (!basin_.Valid(r, c)) return kNodata;
                          if (Own(r, c) || spanned[r][c]) return Initial(r, c);
                          return kPoison;
                        }));
  int64_t haloCells = 0;
  for (int32_t r = 1; r <= basin_.nrows; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) haloCells += part_.halo[r][c] >= 0 ? 1 : 0;
  }
  // Compares two truth values: with several processes each one must have at least one halo cell,
  // and with a single process none. This keeps the check above from passing merely because nothing
  // was to be exchanged.
  EXPECT_EQ(haloCells > 0, size > 1);
}

TEST_F(ExchangeTest, StacksWithSeveralLevelsEqualTheOneProcessRun) {
  // The highest level index, not the number of levels: the loops run from 0 to 3, so a cell holds
  // four values.
  constexpr int32_t kLevels = 3;
  // The step of 0.5 per level makes levels distinguishable, and with at most three steps it never
  // equals a multiple of the 1.25 between columns.
  auto initial = [](int32_t r, int32_t c, int32_t l) { return Initial(r, c) + 0.5 * l; };
  double*** stack = process_.NewStack(kLevels, kPoison);
  for (int32_t r = part_.gridFirstRow; r <= part_.gridLastRow; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) {
      for (int32_t l = 0; l <= kLevels; ++l) {
        if (!basin_.Valid(r, c)) stack[r][c][l] = kNodata;
        // Filled on process 0 alone; the other processes keep kPoison even in their own cells
        // until the scatter.
        if (basin_.Valid(r, c) && rank == 0) stack[r][c][l] = initial(r, c, l);
      }
    }
  }
  const int32_t index = process_.Add("soil_layers", nullptr, stack, kLevels);

  object().MPIScatterStack(index);
  for (int32_t l = 0; l <= kLevels; ++l) {
    EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return stack[r][c][l]; },
                          [&](int32_t r, int32_t c) {
                            if (!basin_.Valid(r, c)) return kNodata;
                            return Own(r, c) || rank == 0 ? initial(r, c, l) : kPoison;
                          }))
        << "level " << l;
  }

  process_.ForOwnCells([&](int32_t r, int32_t c) {
    // Adding the level to the column changes the sine term, so each level gets its own update and
    // a mix-up of levels in the gather is noticed.
    for (int32_t l = 0; l <= kLevels; ++l) stack[r][c][l] = Update(stack[r][c][l], r, c + l);
  });
  object().MPIGatherStack(index);
  if (rank == 0) {
    for (int32_t l = 0; l <= kLevels; ++l) {
      EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return stack[r][c][l]; },
                            [&](int32_t r, int32_t c) {
                              return basin_.Valid(r, c) ? Update(initial(r, c, l), r, c + l) : kNodata;
                            }))
          << "level " << l;
    }
    // The log lines are looked for on process 0 and only when there is another process to exchange
    // with.
    if (size > 1) {
      EXPECT_NE(Console().find("re-distributing stack soil_layers for mpi-rank 0\n"), std::string::npos);
      EXPECT_NE(Console().find("synchronising stack soil_layers for mpi-rank 0\n"), std::string::npos);
    }
  }
}

// Index 0 stands for no grid-list entry here; the stack and its level count are passed directly
// instead of being looked up.
TEST_F(ExchangeTest, StackScatterWithoutEntryTakesTheLevelCountGiven) {
  constexpr int32_t kLevels = 2;
  double*** stack = process_.NewStack(kLevels, kPoison);
  if (rank == 0) {
    // Invalid cells are filled as well, unlike in the other tests. The check below expects them to
    // stay kPoison on the other processes, so the scatter must not write cells outside the domain.
    for (int32_t r = 1; r <= basin_.nrows; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        for (int32_t l = 0; l <= kLevels; ++l) stack[r][c][l] = Initial(r, c) - l;
      }
    }
  }
  object().MPIScatterStack(0, stack, kLevels);
  for (int32_t l = 0; l <= kLevels; ++l) {
    EXPECT_TRUE(
        HeldCells([&](int32_t r, int32_t c) { return stack[r][c][l]; },
                  [&](int32_t r, int32_t c) { return Own(r, c) || rank == 0 ? Initial(r, c) - l : kPoison; }))
        << "level " << l;
  }
}

TEST_F(ExchangeTest, StackHaloAndStackCopyGiveTheNeighbourhoodSumPerLevel) {
  constexpr int32_t kLevels = 2;
  // Level l holds (l + 1) times the initial value, so the expected sums differ from level to
  // level.
  auto initial = [](int32_t r, int32_t c, int32_t l) { return Initial(r, c) * (l + 1); };
  double*** stack = process_.NewStack(kLevels, kPoison);
  double*** sums = process_.NewStack(kLevels, kPoison);
  // Holes keep kPoison in both stacks. That does no harm to the sums, because NeighbourhoodSum
  // skips invalid cells.
  process_.ForOwnCells([&](int32_t r, int32_t c) {
    for (int32_t l = 0; l <= kLevels; ++l) stack[r][c][l] = initial(r, c, l);
  });
  const int32_t index = process_.Add("firn_stack", nullptr, stack, kLevels);
  const int32_t sumIndex = process_.Add("firn_sums", nullptr, sums, kLevels);

  // Must come before the sums, which read neighbour cells owned by other processes at each level.
  object().ExchangeHaloStack(index, stack);
  process_.ForOwnCells([&](int32_t r, int32_t c) {
    for (int32_t l = 0; l <= kLevels; ++l) {
      sums[r][c][l] =
          NeighbourhoodSum(basin_, r, c, [&](int32_t rr, int32_t cc) { return stack[rr][cc][l]; });
    }
  });
  double*** copy = object().MPIGatherStackCopy(sumIndex);
  if (rank != 0) {
    EXPECT_EQ(copy, nullptr);
    return;
  }
  EXPECT_EQ(copy == nullptr, size == 1);
  double*** whole = size == 1 ? sums : copy;  // with one process the stack itself is complete
  ASSERT_NE(whole, nullptr);
  for (int32_t l = 0; l <= kLevels; ++l) {
    // Invalid cells are masked on the actual side, because with one process whole is the stack
    // itself, whose holes still hold kPoison. The holes of a real copy are checked separately
    // below.
    EXPECT_TRUE(AllCells(
        1, basin_.nrows, basin_.ncols,
        [&](int32_t r, int32_t c) { return basin_.Valid(r, c) ? whole[r][c][l] : kNodata; },
        [&](int32_t r, int32_t c) {
          if (!basin_.Valid(r, c)) return kNodata;
          return NeighbourhoodSum(basin_, r, c, [&](int32_t rr, int32_t cc) { return initial(rr, cc, l); });
        }))
        << "level " << l;
  }
  if (copy != nullptr) {
    // The copy holds nodata at every level of the cells outside the domain.
    int64_t notNodata = 0;
    for (int32_t r = 1; r <= basin_.nrows; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        for (int32_t l = 0; l <= kLevels; ++l) notNodata += !basin_.Valid(r, c) && copy[r][c][l] != kNodata;
      }
    }
    EXPECT_EQ(notNodata, 0);
    // Freed after the last read; in contrast to free_matrix, this takes the row bounds only.
    object().free_matrix_3d(copy, 1, basin_.nrows);
  }
}

// Adds a mask grid marking the lake cells and the number of such cells per owner. Both follow from
// the basin alone, so the processes agree on them without communicating.
class MaskedExchangeTest : public ExchangeTest {
 protected:
  MaskedExchangeTest() : counts_(size, 0) {
    mask_ = process_.NewGrid(kNodata);
    for (int32_t r = part_.gridFirstRow; r <= part_.gridLastRow; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        // Code 0 is a lake cell like 1 and 2, so masked means different from kNodata, not
        // different from zero. The mask also covers lake cells of other processes in the held
        // rows.
        if (Lake(basin_, r, c)) mask_[r][c] = (r + c) % 3;  // lake codes 0, 1, 2
      }
    }
    maskIndex_ = process_.Add("lake_codes", mask_);
    // Runs over the whole basin, not just the held rows, since each process needs the counts of
    // all owners.
    for (int32_t r = 1; r <= basin_.nrows; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        if (Lake(basin_, r, c)) ++counts_[basin_.Owner(r, c)];
      }
    }
  }

  double** mask_ = nullptr;
  int32_t maskIndex_ = 0;
  std::vector<int64_t> counts_;
};

// An offset of 500 lies between the row step of 1000 and the column range of 22.5, so a fresh
// value never equals the initial value of some other cell.
double Fresh(int32_t r, int32_t c) {
  return Initial(r, c) + 500;
}

TEST_F(MaskedExchangeTest, GatherBringsTheOwnersValuesOfMaskedCells) {
  // Process 0 holds stale values of the other processes' cells.
  double** values = Grid(true, [&](int32_t r, int32_t c) { return Own(r, c) ? Fresh(r, c) : Initial(r, c); });
  const int32_t valueIndex = process_.Add("ponding_storage", values);
  double** target = process_.NewGrid(kPoison);

  // With a separate target, just the masked cells are written, including process 0's own; the rest
  // of target stays kPoison.
  object().MPIGatherMasked(valueIndex, maskIndex_, counts_.data(), target);
  if (rank == 0) {
    EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return target[r][c]; },
                          [&](int32_t r, int32_t c) { return Lake(basin_, r, c) ? Fresh(r, c) : kPoison; }));
  }

  // Without a target the values go into the grid itself. This call comes second because it
  // replaces the stale values that the first call needed to prove that messages were used.
  object().MPIGatherMasked(valueIndex, maskIndex_, counts_.data());
  if (rank == 0) {
    EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return values[r][c]; },
                          [&](int32_t r, int32_t c) {
                            if (!basin_.Valid(r, c)) return kNodata;
                            return Own(r, c) || Lake(basin_, r, c) ? Fresh(r, c) : Initial(r, c);
                          }));
  }
}

TEST_F(MaskedExchangeTest, ScatterWritesProcessZeroValuesIntoTheOwnersMaskedCells) {
  auto lakeValue = [](int32_t r, int32_t c) { return Initial(r, c) + 900; };
  // Process 0 holds the new lake values for the whole basin, while the owners still hold Initial
  // in their lake cells, so an unsent value is visible there.
  double** values = Grid(true, [&](int32_t r, int32_t c) {
    return rank == 0 && Lake(basin_, r, c) ? lakeValue(r, c) : Initial(r, c);
  });
  const int32_t valueIndex = process_.Add("ponding_storage", values);

  object().MPIScatterMasked(valueIndex, maskIndex_, counts_.data());
  EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return values[r][c]; },
                        [&](int32_t r, int32_t c) {
                          if (!basin_.Valid(r, c)) return kNodata;
                          // Process 0's grid must come through the scatter unchanged; cells of
                          // other owners on the remaining processes must still be kPoison.
                          if (rank == 0) return Lake(basin_, r, c) ? lakeValue(r, c) : Initial(r, c);
                          if (!Own(r, c)) return kPoison;
                          return Lake(basin_, r, c) ? lakeValue(r, c) : Initial(r, c);
                        }));
}

TEST_F(MaskedExchangeTest, CountThatDiffersFromTheMaskEndsTheRunBeforeAnyMessage) {
  if (size == 1) GTEST_SKIP() << "counts are only used between processes";
  double** values = Grid(true, Initial);
  const int32_t valueIndex = process_.Add("ponding_storage", values);
  std::vector<int64_t> wrong = counts_;
  // Each count but that of process 0 is one too high, so the error concerns both sides of every
  // exchange. All processes are expected to stop with 123; if just one stopped, another could be
  // left waiting for its message.
  for (int32_t k = 1; k < size; ++k) wrong[k] += 1;

  EXPECT_EQ(CodeOf([&] { object().MPIGatherMasked(valueIndex, maskIndex_, wrong.data()); }), 123);
  if (rank == 0) {
    EXPECT_NE(Console().find("MPIGatherMasked: process 1 holds " + std::to_string(counts_[1]) +
                             " masked cells, but the count given is " + std::to_string(counts_[1] + 1)),
              std::string::npos)
        << Console();
  }
  // The scatter applies the same rule, and a missing count array is answered with the same code as
  // a wrong count.
  EXPECT_EQ(CodeOf([&] { object().MPIScatterMasked(valueIndex, maskIndex_, wrong.data()); }), 123);
  EXPECT_EQ(CodeOf([&] { object().MPIScatterMasked(valueIndex, maskIndex_, nullptr); }), 123);
}

// The fields are whole numbers, halves and quarters, which doubles hold exactly. Sums over
// processes are therefore exact in any order, and EXPECT_EQ can be used on them.
zone_table_entry Record(int32_t process, int32_t i) {
  return {static_cast<double>((process + 1) * (i + 1)), 0.5 * (process + 1) + i, 100.0 + i + 1000 * process,
          0.25 * i + process, 2.0 + process + i};
}

TEST_F(ExchangeTest, ReduceSumsRecordsIntoProcessZero) {
  // The index of the last record, so four records, 0 to 3, take part.
  constexpr int32_t kLast = 3;
  for (const int32_t keepSums : {1, 0}) {
    SCOPED_TRACE(keepSums);
    std::vector<zone_table_entry> records;
    for (int32_t i = 0; i <= kLast; ++i) records.push_back(Record(rank, i));
    if (keepSums == 1) {
      object().MPIReduceRecords(records.data(), kLast);  // flow-time-zone form: every sum kept
    } else {
      object().MPIReduceRecords(records.data(), kLast, 0);
    }
    for (int32_t i = 0; i <= kLast; ++i) {
      // Processes other than 0 must keep their own records unchanged, hence the start from
      // Record(rank, i).
      zone_table_entry expected = Record(rank, i);
      if (rank == 0) {
        expected.weightSum = expected.valueSum = 0;
        // weightedCount is summed in the first form only; with a last argument of 0, process 0
        // keeps its own value. zoneCode and relativeArea are summed in neither form.
        if (keepSums == 1) expected.weightedCount = 0;
        for (int32_t p = 0; p < size; ++p) {
          expected.weightSum += Record(p, i).weightSum;
          expected.valueSum += Record(p, i).valueSum;
          if (keepSums == 1) expected.weightedCount += Record(p, i).weightedCount;
        }
      }
      EXPECT_EQ(records[i].weightSum, expected.weightSum) << "record " << i;
      EXPECT_EQ(records[i].valueSum, expected.valueSum) << "record " << i;
      EXPECT_EQ(records[i].zoneCode, expected.zoneCode) << "record " << i;
      EXPECT_EQ(records[i].relativeArea, expected.relativeArea) << "record " << i;
      EXPECT_EQ(records[i].weightedCount, expected.weightedCount) << "record " << i;
    }
    // Worked case: record 0 of processes 0, 1 and 2 has the weights 1, 2 and 3, which add up to 6.
    if (size == 3 && rank == 0) {
      EXPECT_EQ(records[0].weightSum, 6.0);
    }
  }
}

TEST_F(ExchangeTest, BroadcastGivesEveryProcessTheRecordsOfProcessZero) {
  constexpr int32_t kLast = 4;
  std::vector<zone_table_entry> records;
  // Records start out different on each process, so the comparison with Record(0, i) shows that
  // all five fields were overwritten by those of process 0.
  for (int32_t i = 0; i <= kLast; ++i) records.push_back(Record(rank, i));
  object().MPIBcastRecords(records.data(), kLast);
  for (int32_t i = 0; i <= kLast; ++i) {
    const zone_table_entry expected = Record(0, i);
    EXPECT_EQ(records[i].weightSum, expected.weightSum);
    EXPECT_EQ(records[i].valueSum, expected.valueSum);
    EXPECT_EQ(records[i].zoneCode, expected.zoneCode);
    EXPECT_EQ(records[i].relativeArea, expected.relativeArea);
    EXPECT_EQ(records[i].weightedCount, expected.weightedCount);
  }
}

TEST_F(ExchangeTest, WithoutDecompositionGridsNothingMoves) {
  double** grid = Grid(false, Initial);
  const int32_t index = process_.Add("soil_moisture", grid);
  double*** stack = process_.NewStack(1, kPoison);
  const int32_t stackIndex = process_.Add("firn_stack", nullptr, stack, 1);
  std::vector<int64_t> counts(size, 0);
  // Takes away one of the two decomposition grids at a time. Either one missing must turn the
  // calls below into no-ops.
  for (const bool withoutRegions : {true, false}) {
    double** regions = object().mpiRegions;
    double** helper = object().mpiHelper;
    (withoutRegions ? object().mpiRegions : object().mpiHelper) = nullptr;
    object().MPIScatterGrid(index);
    object().MPIGatherGrid(index);
    EXPECT_EQ(object().MPIGatherGridCopy(index), nullptr);
    object().MPIScatterStack(stackIndex);
    // No stack and no level count: the call has to return before it checks its arguments, as a
    // missing level count otherwise ends the run with code 1010.
    object().MPIScatterStack(0, nullptr, 0);
    object().MPIGatherStack(stackIndex);
    EXPECT_EQ(object().MPIGatherStackCopy(stackIndex), nullptr);
    if (withoutRegions) object().MPIScatterMasked(index, index, nullptr);
    // Restored in each pass, so the next one lacks just one grid. The checks in this loop are
    // EXPECT and not ASSERT, because an ASSERT would leave the test before this point.
    object().mpiRegions = regions;
    object().mpiHelper = helper;
  }
  EXPECT_TRUE(HeldCells([&](int32_t r, int32_t c) { return grid[r][c]; },
                        [&](int32_t r, int32_t c) {
                          if (!basin_.Valid(r, c)) return kNodata;
                          return Own(r, c) ? Initial(r, c) : kPoison;
                        }));
}

TEST_F(ExchangeTest, StackScatterWithoutAnyLevelCountEndsWithCode1010) {
  // The stack exists, but index 0 supplies no level count and the argument is 0, so between
  // several processes the amount to send is unknown.
  double*** stack = process_.NewStack(2, kPoison);
  // With one process the call returns at once.
  EXPECT_EQ(CodeOf([&] { object().MPIScatterStack(0, stack, 0); }), size > 1 ? 1010 : 0);
  if (rank == 0 && size > 1) {
    EXPECT_NE(
        Console().find("no level-count given as (optional) parameter to MPIScatterStack. Please report to "
                       "the author.\n"),
        std::string::npos)
        << Console();
  }
}

TEST_F(ExchangeTest, MissingGridOfAnEntryEndsWithFatalInsteadOfACrash) {
  if (size == 1) GTEST_SKIP() << "with one process nothing is exchanged";
  double** grid = Grid(false, Initial);
  const int32_t index = process_.Add("soil_moisture", grid);
  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  // Index 0 has no grid, and the entry at index has a grid but no stack. The masked gather also
  // gets null counts, so code 121 instead of 123 shows that the missing grid is found first.
  const std::vector<Case> cases = {
      {"MPIScatterGrid", [&] { object().MPIScatterGrid(0); }},
      {"MPIGatherGridCopy", [&] { object().MPIGatherGridCopy(0); }},
      {"MPIGatherStack", [&] { object().MPIGatherStack(index); }},
      {"ExchangeHalo", [&] { object().ExchangeHalo(0); }},
      {"PostHaloReceives", [&] { object().PostHaloReceives(0); }},
      {"MPIGatherMasked", [&] { object().MPIGatherMasked(0, index, nullptr); }},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that a message found below belongs to this call and not to an
    // earlier one.
    console_.str("");
    EXPECT_EQ(CodeOf(c.call), 121) << c.operation;
    if (rank == 0) {
      EXPECT_NE(Console().find(std::string(c.operation) + ": grid-list entry "), std::string::npos);
    }
  }
}

TEST_F(ExchangeTest, MorePendingRequestsThanSlotsEndWithFatal) {
  if (size == 1) GTEST_SKIP() << "with one process nothing is posted";
  double** grid = Grid(false, Initial);
  const int32_t index = process_.Add("soil_moisture", grid);
  // One entry more than there are request slots, 1001 for 1000, is the smallest list that must be
  // refused.
  std::vector<exchange_list_entry> tooMany(modelobject::kRequestSlots + 1, exchange_list_entry{1, 1, 1, 0});
  std::vector<exchange_list_entry> none;
  RunDomain& domain = process_.Domain();
  std::vector<exchange_list_entry>* receives = domain.receiveList;
  std::vector<exchange_list_entry>* sends = domain.sendList;

  domain.receiveList = &tooMany;
  EXPECT_EQ(CodeOf([&] { object().PostHaloReceives(index); }), 122);
  // An empty receive list lets the receive step succeed with nothing posted, so the next failure
  // can come only from the sends.
  domain.receiveList = &none;
  domain.sendList = &tooMany;
  EXPECT_EQ(CodeOf([&] { object().PostHaloReceives(index); }), 0);
  EXPECT_EQ(CodeOf([&] { object().PostHaloSends(index); }), 122);
  if (rank == 0) {
    EXPECT_NE(Console().find("PostHaloSends: 1001 pending requests exceed the 1000 request slots"),
              std::string::npos);
  }
  // The lists above are locals, while the domain belongs to the fixture and outlives them; without
  // this it would keep pointers to destroyed vectors. The final check shows that a refused list
  // leaves no request counted.
  domain.receiveList = receives;
  domain.sendList = sends;
  EXPECT_EQ(object().requestCount, 0);
}

// The small cases of a few cells, each for a fixed number of processes.
class SmallGridTest : public MpiTest {
 protected:
  SmallGridTest() : dir_("exchange_small"), diag_(console_, "exchange.xml", 4) {}
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

TEST_F(SmallGridTest, TwoRowsOfSixMoveRowOneBetweenTwoProcesses) {
  if (size != 2) GTEST_SKIP() << "a case for two processes";
  // The numbers are owners: process 1 owns row 1 and process 0 owns row 2, so row 1 is the one
  // that has to travel.
  const SyntheticBasin basin({{1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}}, 2);
  BasinProcess process(basin, rank, &diag_);
  ASSERT_EQ(process.part.gridLastRow, 2);  // process 1 holds row 2 as its neighbour row
  double** grid = process.NewGrid(kPoison);
  const int32_t index = process.Add("grid", grid);
  // Process 0 gets 11..16 in row 1 and 21..26 in row 2.
  if (rank == 0) {
    for (int32_t r = 1; r <= 2; ++r) {
      for (int32_t c = 1; c <= 6; ++c) grid[r][c] = 10 * r + c;
    }
  }

  process.object.MPIScatterGrid(index);
  for (int32_t c = 1; c <= 6; ++c) {
    EXPECT_EQ(grid[1][c], 10 + c);
    EXPECT_EQ(grid[2][c], rank == 0 ? 20 + c : kPoison);  // nothing is sent for row 2
  }

  if (rank == 1) {
    for (int32_t c = 1; c <= 6; ++c) grid[1][c] = 100 + c;
  }
  process.object.MPIGatherGrid(index);
  // Holds on both sides: process 1 wrote 101..106 itself, and process 0 must have received them.
  for (int32_t c = 1; c <= 6; ++c) EXPECT_EQ(grid[1][c], 100 + c);

  // Changed again after the gather, so the copy must fetch 201..206 anew; process 0's own grid
  // still has 101..106.
  if (rank == 1) {
    for (int32_t c = 1; c <= 6; ++c) grid[1][c] = 200 + c;
  }
  double** copy = process.object.MPIGatherGridCopy(index);
  if (rank == 1) {
    EXPECT_EQ(copy, nullptr);
    return;
  }
  ASSERT_NE(copy, nullptr);
  for (int32_t c = 1; c <= 6; ++c) {
    EXPECT_EQ(copy[1][c], 200 + c);
    // Row 2 of the copy comes from process 0's own grid, which no message has touched.
    EXPECT_EQ(copy[2][c], 20 + c);
  }
  process.object.free_matrix(copy, 1, 2, 1, 6);
}

TEST_F(SmallGridTest, StackWithThreeLevelsMovesEighteenValuesOfRowOne) {
  if (size != 2) GTEST_SKIP() << "a case for two processes";
  const SyntheticBasin basin({{1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}}, 2);
  BasinProcess process(basin, rank, &diag_);
  double*** stack = process.NewStack(2, kPoison);
  const int32_t index = process.Add("stack", nullptr, stack, 2);
  if (rank == 0) {
    for (int32_t c = 1; c <= 6; ++c) {
      for (int32_t l = 0; l <= 2; ++l) stack[1][c][l] = 100 * l + c;
    }
  }
  process.object.MPIScatterStack(index);
  int32_t received = 0;
  for (int32_t c = 1; c <= 6; ++c) {
    // Six columns times three levels give 18. The values 100 * l + c are distinct, so on process 1
    // a swapped level or column lowers the count, as does a cell left at kPoison.
    for (int32_t l = 0; l <= 2; ++l) received += stack[1][c][l] == 100 * l + c ? 1 : 0;
  }
  EXPECT_EQ(received, 18);
}

// Rows with more strips than a row of "MPIHelper" can describe: two strips in a row of four
// columns (process 0's description would need the elements behind the last), and a narrow row of
// seven columns whose every other cell lies outside the domain. Every cell moves to its owner and
// back, on 2 and 3 processes.
TEST_F(SmallGridTest, NarrowRowsWithManyStripsMoveEveryCell) {
  if (size == 1) GTEST_SKIP() << "with one process nothing is exchanged";
  struct Case {
    const char* what;
    int32_t rows;
    int32_t cols;
    std::function<bool(int32_t, int32_t)> valid;
  };
  // In the second case, row 2 keeps columns 1, 3, 5 and 7, which makes four runs of a single cell
  // each.
  const std::vector<Case> cases = {
      {"two strips in four columns", 2, 4, [](int32_t, int32_t) { return true; }},
      {"holes in a row of seven", 3, 7, [](int32_t r, int32_t c) { return r != 2 || c % 2 == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SyntheticBasin basin(c.rows, c.cols, size, c.valid);
    BasinProcess process(basin, rank, &diag_);
    double** grid = process.NewGrid(kPoison);
    const int32_t index = process.Add("grid", grid);
    double*** stack = process.NewStack(1, kPoison);
    const int32_t stackIndex = process.Add("stack", nullptr, stack, 1);
    // The thousands tell who wrote a value last: process 2 writes 2037 into row 3, column 7, where
    // process 0 had put 37.
    auto value = [](int32_t r, int32_t col, int32_t owner) { return 1000.0 * owner + 10 * r + col; };
    if (rank == 0) {
      for (int32_t r = 1; r <= c.rows; ++r) {
        for (int32_t col = 1; col <= c.cols; ++col) {
          grid[r][col] = value(r, col, 0);
          stack[r][col][1] = value(r, col, 0) + 0.5;
        }
      }
    }
    // CodeOf turns a run that would end into a number to compare, so a refused row is reported
    // together with the console text.
    EXPECT_EQ(CodeOf([&] { process.object.MPIScatterGrid(index); }), 0) << Console();
    EXPECT_EQ(CodeOf([&] { process.object.MPIScatterStack(stackIndex); }), 0) << Console();
    int32_t wrong = 0;
    for (int32_t r = 1; r <= c.rows; ++r) {
      for (int32_t col = 1; col <= c.cols; ++col) {
        // Limits the pass to own cells, which also keeps the index within the rows that this
        // process holds.
        if (!basin.Valid(r, col) || basin.Owner(r, col) != rank) continue;
        wrong += grid[r][col] == value(r, col, 0) ? 0 : 1;
        wrong += stack[r][col][1] == value(r, col, 0) + 0.5 ? 0 : 1;
        // The value is overwritten once it has been compared, so the gather below has something
        // new to bring back.
        grid[r][col] = value(r, col, rank);
        stack[r][col][1] = value(r, col, rank) + 0.5;
      }
    }
    EXPECT_EQ(wrong, 0) << "process " << rank;
    EXPECT_EQ(CodeOf([&] { process.object.MPIGatherGrid(index); }), 0) << Console();
    EXPECT_EQ(CodeOf([&] { process.object.MPIGatherStack(stackIndex); }), 0) << Console();
    // Skips to the next case instead of returning, because the other processes must still take
    // part in its exchanges.
    if (rank != 0) continue;
    for (int32_t r = 1; r <= c.rows; ++r) {
      for (int32_t col = 1; col <= c.cols; ++col) {
        if (!basin.Valid(r, col)) continue;
        // Process 0's own cells expect owner 0, their unchanged value; the others must carry the
        // stamp of their owner.
        EXPECT_EQ(grid[r][col], value(r, col, basin.Owner(r, col))) << r << "," << col;
        EXPECT_EQ(stack[r][col][1], value(r, col, basin.Owner(r, col)) + 0.5) << r << "," << col;
      }
    }
  }
}

}  // namespace
