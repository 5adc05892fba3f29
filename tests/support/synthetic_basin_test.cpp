// The synthetic basin that the MPI tests use follows the decomposition rules of the model.
#include "support/synthetic_basin.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

static bool operator==(const exchange_list_entry& a, const exchange_list_entry& b) {
  return a.row == b.row && a.firstCol == b.firstCol && a.count == b.count && a.peerRank == b.peerRank;
}

static void PrintTo(const exchange_list_entry& e, std::ostream* out) {
  *out << "(" << e.row << ", " << e.firstCol << ", " << e.count << ", " << e.peerRank << ")";
}

namespace {

constexpr double N = SyntheticBasin::kNodata;

TEST(SyntheticBasin, FirstCellsGoToTheHighestProcessAndTheRestToProcessZero) {
  // Ten valid cells over three processes: shares 3 and 3, process 2 the remaining 4.
  const SyntheticBasin basin(3, 4, 3,
                             [](int32_t r, int32_t c) { return !(r == 1 && c == 1) && !(r == 3 && c == 4); });
  const std::vector<std::vector<double>> expected = {{N, 2, 2, 2}, {2, 1, 1, 1}, {0, 0, 0, N}};
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(basin.regions[r][c], expected[r - 1][c - 1]) << r << ", " << c;
  }
  // Bands run from the row of a process's first cell to the row of its last; the rows held add a
  // neighbour row on each side where the domain continues, and process 0 holds every row.
  struct Case {
    int32_t process, firstRow, lastRow, gridFirstRow, gridLastRow;
  };
  for (const Case& c : {Case{2, 1, 2, 1, 3}, Case{1, 2, 2, 1, 3}, Case{0, 3, 3, 1, 3}}) {
    const SyntheticBasin::Process& p = basin.processes[c.process];
    EXPECT_EQ(p.firstRow, c.firstRow) << c.process;
    EXPECT_EQ(p.lastRow, c.lastRow) << c.process;
    EXPECT_EQ(p.gridFirstRow, c.gridFirstRow) << c.process;
    EXPECT_EQ(p.gridLastRow, c.gridLastRow) << c.process;
  }
  EXPECT_EQ(basin.processes[0].cells, 3);
  EXPECT_EQ(basin.processes[2].cells, 4);
}

TEST(SyntheticBasin, ThreeByFourExampleGivesTheListsAndStripsOfTheModel) {
  const SyntheticBasin basin({{1, 1, 1, 1}, {1, 1, 0, 0}, {0, 0, 0, 0}}, 2);
  using List = std::vector<exchange_list_entry>;
  EXPECT_EQ(basin.processes[1].receives, (List{{2, 3, 2, 0}, {3, 1, 3, 0}}));
  EXPECT_EQ(basin.processes[1].sends, (List{{1, 2, 3, 0}, {2, 1, 2, 0}}));
  EXPECT_EQ(basin.processes[0].receives, (List{{1, 2, 3, 1}, {2, 1, 2, 1}}));
  EXPECT_EQ(basin.processes[0].sends, (List{{2, 3, 2, 1}, {3, 1, 3, 1}}));
  EXPECT_EQ(basin.processes[0].halo[1][1], N);  // in nobody's halo
  EXPECT_EQ(basin.processes[1].halo[3][3], 0);  // corner contact with (2, 2)

  EXPECT_EQ((basin.processes[1].helper[1]), (std::vector<double>{0, 1, 4, 0, 0}));
  EXPECT_EQ((basin.processes[1].helper[2]), (std::vector<double>{0, 1, 2, 0, 0}));
  EXPECT_EQ((basin.processes[0].helper[1]), (std::vector<double>{0, 1, 4, 0, 0}));
  EXPECT_EQ((basin.processes[0].helper[2]), (std::vector<double>{0, 1, 2, 0, 2}));
  EXPECT_EQ((basin.processes[0].helper[3]), (std::vector<double>{0, 0, 4, 0, 0}));
}

TEST(SyntheticBasin, RowWithGapsIsDescribedByRunsOnProcessZeroAndOwnStripsElsewhere) {
  const SyntheticBasin basin({{-1, 1, 1, -1, 1, 0, 0, 0, 0}}, 2);
  EXPECT_EQ(basin.processes[0].helper[1], (std::vector<double>{1, 1, 2, N, 1, 1, 1, 0, 4, 0}));
  EXPECT_EQ(basin.processes[1].helper[1], (std::vector<double>{0, 2, 2, 5, 1, 0, 0, 0, 0, 0}));
}

}  // namespace
