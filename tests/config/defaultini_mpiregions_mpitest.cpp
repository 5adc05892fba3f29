// The division of the domain among 1, 2 and 3 processes: "MPIRegions" against hand-made grids, the
// strip and halo grids and exchange lists against the test-side decomposition and worked examples,
// the speed weights from each process's own "MpiSpeedFactor.dat", and the refused divisions.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "support/decomposition_run.h"
#include "support/fixture_files.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/shared_dir.h"
#include "support/synthetic_basin.h"

// Lies outside the unnamed namespace so that argument-dependent lookup finds it when `std::vector`
// compares its elements; `EXPECT_EQ` on whole receive and send lists depends on that.
static bool operator==(const exchange_list_entry& a, const exchange_list_entry& b) {
  return a.row == b.row && a.firstCol == b.firstCol && a.count == b.count && a.peerRank == b.peerRank;
}

// GoogleTest finds this overload by the argument's type and prints the entries of a failed list
// comparison as (row, firstCol, count, peerRank) instead of raw bytes.
static void PrintTo(const exchange_list_entry& e, std::ostream* out) {
  *out << "(" << e.row << ", " << e.firstCol << ", " << e.count << ", " << e.peerRank << ")";
}

namespace {

// Stands for cells outside the domain in the expected rows below; a zone value counts as valid
// when it is greater than this.
constexpr double N = DecompositionRun::kNodata;
using Rows = DecompositionRun::Rows;
using List = std::vector<exchange_list_entry>;

// Owners of the cells: a digit is the process, '.' a cell outside the domain.
std::vector<std::vector<int32_t>> Owners(const std::vector<std::string>& pattern) {
  // Rows and columns of the result start at 0, while the model's grids start at 1. The pattern
  // ".10" gives {-1, 1, 0}; one character per cell limits the digits to processes 0 to 9.
  std::vector<std::vector<int32_t>> owners;
  for (const std::string& row : pattern) {
    std::vector<int32_t>& line = owners.emplace_back();
    for (char c : row) line.push_back(c == '.' ? -1 : c - '0');
  }
  return owners;
}

// The text grid that writing "MPIRegions" gives for these owners; corner holds the lines of
// xllcorner, yllcorner and cellsize.
std::string GridText(
    const std::vector<std::string>& pattern,
    const std::string& corner = "xllcorner\t0.000000\nyllcorner\t0.000000\ncellsize\t1.000000\n") {
  // The column count comes from the first row, so the pattern must have at least one row and all
  // its rows the same length.
  std::string text = "ncols\t" + std::to_string(pattern[0].size()) + "\nnrows\t" +
                     std::to_string(pattern.size()) + "\n" + corner + "nodata_value\t-9999.000000\n";
  for (const std::string& row : pattern) {
    for (size_t c = 0; c < row.size(); ++c) {
      // A cell outside the domain is written as a whole number although the header gives nodata
      // with six decimals. The comparison with the file is character by character, so ".1" must
      // become "-9999", a tab, "1" and a newline.
      text += row[c] == '.' ? std::string("-9999") : std::string(1, row[c]);
      text += c + 1 < row.size() ? '\t' : '\n';
    }
  }
  return text;
}

// The domain of the decomposition tests: 24 valid cells, three links (5 and 9 with three cells,
// 2 with two), the cells of link 9 behind the last regular cell.
DecompositionRun::Domain LinkedDomain() {
  DecompositionRun::Domain domain = DecompositionRun::FromPattern({
      ".1111..",
      "1111.11",
      ".111111",
      ".11111.",
      "..111..",
  });
  // Five rows and seven columns plus the unused row 0 and column 0; the value 0 means that a cell
  // belongs to no link.
  domain.links = Rows(6, std::vector<double>(8, 0));
  const struct {
    int32_t row, col;
    double link, elevation;
  } cells[] = {{2, 3, 5, 50}, {3, 4, 5, 50}, {4, 4, 5, 60}, {5, 3, 9, 10},
               {5, 4, 9, 10}, {5, 5, 9, 20}, {1, 4, 2, 70}, {2, 4, 2, 80}};
  // Eight of the 24 cells become river cells, which leaves 16 regular ones. Both numbers enter the
  // expected divisions, so a change here alters the hand-made grids of the regions test.
  for (const auto& cell : cells) {
    domain.links[cell.row][cell.col] = cell.link;
    domain.elevation[cell.row][cell.col] = cell.elevation;
  }
  return domain;
}

// Fixture for all tests here. The same body runs on every process, and `rank` and `size` from the
// base choose the expected values, so a check may concern one process only.
class DecompositionMpiTest : public MpiTest {
 protected:
  // Every process holds what the test-side decomposition of these owners gives it.
  void ExpectTestSideDecomposition(DecompositionRun& run, const SyntheticBasin& basin,
                                   const std::string& what) {
    const defaultini& d = *run.object;
    const SyntheticBasin::Process& part = basin.processes[rank];
    EXPECT_EQ(d.firstRow, part.firstRow) << what << " on process " << rank;
    EXPECT_EQ(d.lastRow, part.lastRow) << what << " on process " << rank;
    for (int32_t p = 0; p < size; ++p) {
      EXPECT_EQ(d.cellsPerProcess[p], basin.processes[p].cells) << what << ", process " << p;
    }
    // Process 0 keeps the decomposition grids over all rows of the basin, the others only over the
    // rows that the test-side decomposition gives them. The grids are compared over these rows
    // alone.
    const int32_t first = rank == 0 ? 1 : part.gridFirstRow;
    const int32_t last = rank == 0 ? basin.nrows : part.gridLastRow;
    EXPECT_EQ(d.decompositionFirstRow, first) << what << " on process " << rank;
    EXPECT_EQ(d.decompositionLastRow, last) << what << " on process " << rank;
    const Rows regions = run.Grid("MPIRegions");
    const Rows helper = run.Grid("MPIHelper");
    const Rows halo = run.Grid("MPIHalo");
    for (int32_t r = first; r <= last; ++r) {
      EXPECT_EQ(regions[r], basin.regions[r]) << what << ", row " << r << " on process " << rank;
      EXPECT_EQ(helper[r], part.helper[r]) << what << ", row " << r << " on process " << rank;
      std::vector<double> expectedHalo = part.halo[r];
      // Column 0 belongs to no cell. The halo grid is expected to hold nodata there, so the
      // expected row is adjusted before whole rows are compared.
      expectedHalo[0] = N;
      EXPECT_EQ(halo[r], expectedHalo) << what << ", row " << r << " on process " << rank;
    }
    // The lists are compared entry by entry, so their order counts as well as their content.
    EXPECT_EQ(*d.receiveList, part.receives) << what << " on process " << rank;
    EXPECT_EQ(*d.sendList, part.sends) << what << " on process " << rank;
  }
};

TEST_F(DecompositionMpiTest, RegionsEqualTheHandMadeGridsWithAndWithoutRiverLinks) {
  // `expected` is indexed with `size - 1`, which ties this test to at most three processes.
  struct Case {
    bool links;
    std::vector<std::string> expected[3];  // by process count
  };
  // Cells are handed out row by row from the top, the highest process first. Without links two
  // processes get 12 cells each: process 1 takes 4 + 6 + 2 from rows 1 to 3. With links process 0
  // handles all 8 river cells and needs just 4 regular ones, so process 1 gets 12 regular cells.
  // These reach to the end of row 3, where its region also encloses 4 river cells.
  const Case cases[] = {
      {false,
       {{".0000..", "0000.00", ".000000", ".00000.", "..000.."},
        {".1111..", "1111.11", ".110000", ".00000.", "..000.."},
        {".2222..", "2222.11", ".111111", ".00000.", "..000.."}}},
      {true,
       {{".0000..", "0000.00", ".000000", ".00000.", "..000.."},
        {".1111..", "1111.11", ".111111", ".00000.", "..000.."},
        {".2222..", "2222.22", ".211111", ".11000.", "..000.."}}},
  };
  for (const Case& c : cases) {
    const std::string what = c.links ? "with links" : "without links";
    const std::vector<std::string>& expected = c.expected[size - 1];
    // Without links the grid "river_links" is there, but the fourth value is not 2.
    DecompositionRun run(
        "decomposition_regions", LinkedDomain(), "1",
        std::string(c.links ? "[unsatzon_model]\n0\n0\n0\n2\n" : "[unsatzon_model]\n0\n0\n0\n1\n"));
    ASSERT_EQ(run.Run(), 0) << what << ": " << run.Console();
    // Process 0 alone holds all rows, so it alone can write the complete grid.
    if (rank == 0) {
      run.object->WriteGrid("MPIRegions_0", run.object->mpiRegions, true, false, false);
      EXPECT_EQ(ReadFile("MPIRegions_0"), GridText(expected)) << what;
    }
    // The basin is built from the hand-made owners, so strips, halos and lists are derived from
    // the expected grid and not from the one the run produced.
    ExpectTestSideDecomposition(run, SyntheticBasin(Owners(expected), size), what);
    if (!c.links) {
      // The test-side decomposition divides the domain alike.
      const SyntheticBasin divided(5, 7, size,
                                   [](int32_t r, int32_t col) { return LinkedDomain().zones[r][col] > N; });
      EXPECT_EQ(divided.regions, SyntheticBasin(Owners(expected), size).regions);
      EXPECT_TRUE(run.object->riverLinks.empty());
      continue;
    }
    // Every process knows every link and its process; the cells of a link belong to the process
    // whose region holds them.
    const int32_t linkRanks[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    const defaultini& d = *run.object;
    ASSERT_EQ(d.riverLinks.size(), 3u) << "process " << rank;
    // `own` collects the link cells in this process's region, grouped by the process that handles
    // the link. `handled` collects the cells of the links this process handles, grouped by the
    // process whose region holds them.
    std::vector<std::vector<RiverLinkCell>> own;
    std::vector<std::vector<RiverLinkCell>> handled(size);
    // This is not the order of a scan by rows, which would meet link 2 first in row 1; the two
    // links with three cells stand before the one with two.
    const int32_t ids[3] = {5, 9, 2};
    for (int32_t k = 0; k < 3; ++k) {
      const RiverLink& link = *d.riverLinks[k];
      EXPECT_EQ(link.linkId, ids[k]);
      EXPECT_EQ(link.rank, linkRanks[size - 1][k]) << "link " << link.linkId << " on process " << rank;
      EXPECT_EQ(link.count, static_cast<int32_t>(link.cells->size()));
      for (const RiverLinkCell& cell : *link.cells) {
        // The pattern counts from 0 and the cell from 1. Link cells lie inside the domain, so the
        // character is a digit and never '.'.
        EXPECT_EQ(cell.owner, expected[cell.row - 1][cell.col - 1] - '0') << cell.row << ", " << cell.col;
        EXPECT_EQ(cell.rank, link.rank);
        if (cell.owner == rank) {
          // Grows only as far as the highest handling process met, because `ownCellsByLinkProcess`
          // is expected to be just that long; `handled` has an entry for every process from the
          // start.
          if (own.size() <= static_cast<size_t>(link.rank)) own.resize(link.rank + 1);
          own[link.rank].push_back(cell);
        }
        if (link.rank == rank) handled[cell.owner].push_back(cell);
      }
    }
    // Compares the number of groups, the size of each group and the cells in order, by row and
    // column only.
    auto same = [](const std::vector<std::vector<RiverLinkCell>>& a,
                   const std::vector<std::vector<RiverLinkCell>>& b) {
      if (a.size() != b.size()) return false;
      for (size_t p = 0; p < a.size(); ++p) {
        if (a[p].size() != b[p].size()) return false;
        for (size_t k = 0; k < a[p].size(); ++k) {
          if (a[p][k].row != b[p][k].row || a[p][k].col != b[p][k].col) return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(same(d.ownCellsByLinkProcess, own)) << "process " << rank;
    EXPECT_TRUE(same(d.linkCellsByOwner, handled)) << "process " << rank;
  }
}

// The share is 140 / 2 = 70 cells. Process 0 handles both links, 30 + 20 = 50 cells, and so needs
// only 20 regular cells; process 1 gets the other 70 regular cells.
TEST_F(DecompositionMpiTest, NinetyRegularCellsAndLinksOfThirtyAndTwentyCellsOnTwoProcesses) {
  if (size != 2) GTEST_SKIP() << "the example divides among two processes";
  DecompositionRun::Domain domain =
      DecompositionRun::FromPattern(std::vector<std::string>(10, "11111111111111"));
  // Ten rows and fourteen columns plus the unused index 0 of each.
  domain.links = Rows(11, std::vector<double>(15, 0));
  for (int32_t r = 2; r <= 4; ++r) {
    for (int32_t c = 1; c <= 10; ++c) domain.links[r][c] = 4;  // 30 cells
  }
  for (int32_t r = 8; r <= 9; ++r) {
    for (int32_t c = 5; c <= 14; ++c) domain.links[r][c] = 8;  // 20 cells
  }
  DecompositionRun run("decomposition_example", domain, "1");
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const defaultini& d = *run.object;
  // The text is searched for as one block, so the order of the messages is checked too. Only
  // process 0 is examined for them.
  if (rank == 0) {
    EXPECT_NE(run.Console().find("MPI regular cells: 90\nMPI river cells: 50\n"
                                 "MPI num cells: 20 for instance: 0\n"
                                 " + link cells: 30 for river link 4\n"
                                 " + link cells: 20 for river link 8\n"
                                 "        total: 70 for instance 0\n"
                                 "MPI num cells: 70 for instance: 1\n"
                                 "After broadcasting numLinks: 2 for instance: 0\n"),
              std::string::npos)
        << run.Console();
  }
  // Process 1 takes the first 70 regular cells, the river cells among them: rows 1 to 7 and two
  // cells of row 8.
  EXPECT_EQ(d.cellsPerProcess[0], 40);
  EXPECT_EQ(d.cellsPerProcess[1], 100);
  EXPECT_EQ(d.firstRow, rank == 1 ? 1 : 8);
  EXPECT_EQ(d.lastRow, rank == 1 ? 8 : 10);
  const Rows regions = run.Grid("MPIRegions");
  // Row 8 is the row both processes share: columns 1 and 2 complete the 70 regular cells of
  // process 1, and process 0 begins at column 3.
  EXPECT_EQ(regions[8][2], 1);
  EXPECT_EQ(regions[8][3], 0);
  ASSERT_EQ(d.riverLinks.size(), 2u);
  EXPECT_EQ(d.riverLinks[0]->linkId, 4);
  EXPECT_EQ(d.riverLinks[1]->linkId, 8);
  EXPECT_EQ(d.riverLinks[0]->rank, 0);
  EXPECT_EQ(d.riverLinks[1]->rank, 0);
  // Process 0 handles both links: the 30 cells of link 4 lie in the region of process 1.
  if (rank == 0) {
    // One group, since process 0 handles every link; its own region holds the 20 cells of link 8.
    ASSERT_EQ(d.ownCellsByLinkProcess.size(), 1u);
    EXPECT_EQ(d.ownCellsByLinkProcess[0].size(), 20u);
    ASSERT_EQ(d.linkCellsByOwner.size(), 2u);
    EXPECT_EQ(d.linkCellsByOwner[0].size(), 20u);
    EXPECT_EQ(d.linkCellsByOwner[1].size(), 30u);
    EXPECT_EQ(d.linkCellsByOwner[1][0].owner, 1);
    // `position` counts from 0 within the link. All 30 cells of link 4 have the same owner, so
    // here it equals the index in the group.
    EXPECT_EQ(d.linkCellsByOwner[1][29].position, 29);
  } else {
    // Process 1 handles no link, yet `linkCellsByOwner` still has one group per process, both of
    // them empty. Its own 30 link cells are grouped under process 0.
    ASSERT_EQ(d.ownCellsByLinkProcess.size(), 1u);
    EXPECT_EQ(d.ownCellsByLinkProcess[0].size(), 30u);
    ASSERT_EQ(d.linkCellsByOwner.size(), 2u);
    EXPECT_TRUE(d.linkCellsByOwner[0].empty());
    EXPECT_TRUE(d.linkCellsByOwner[1].empty());
  }
}

TEST_F(DecompositionMpiTest, SmallDomainsGiveTheirStripsHalosAndListsOnTwoProcesses) {
  if (size != 2) GTEST_SKIP() << "the examples divide among two processes";
  // In a helper row, column 0 holds the number of cells outside the domain before the first strip.
  // Pairs of owner and length follow, and zeros fill the rest: "0.00000" becomes 0, then (0, 1),
  // (nodata, 1), (0, 5), then 0. A process other than 0 describes a row only up to its own last
  // strip, so a row it holds purely as halo stays zero.
  struct Case {
    const char* what;
    std::vector<std::string> domain;
    std::vector<std::string> regions;
    Rows helper[2];  // rows 1..nrows of each process, row 0 unused
    // An entry is row, first column, number of cells and the other process. What one process
    // receives, the other must send with the same row, column and count.
    List receives[2];
    List sends[2];
  };
  // Neighbours include diagonal ones: in "3 x 4" the cell of process 0 at row 2, column 3 needs
  // row 1 from column 2 on, hence the entry {1, 2, 3, 1}. In the last case the single entry {2, 1,
  // 7, 0} runs across the gap in column 2 and counts it among its 7 cells.
  const Case cases[] = {
      {"3 x 4",
       {"1111", "1111", "1111"},
       {"1111", "1100", "0000"},
       {{{}, {0, 1, 4, 0, 0}, {0, 1, 2, 0, 2}, {0, 0, 4, 0, 0}},
        {{}, {0, 1, 4, 0, 0}, {0, 1, 2, 0, 0}, {0, 0, 0, 0, 0}}},
       {{{1, 2, 3, 1}, {2, 1, 2, 1}}, {{2, 3, 2, 0}, {3, 1, 3, 0}}},
       {{{2, 3, 2, 1}, {3, 1, 3, 1}}, {{1, 2, 3, 0}, {2, 1, 2, 0}}}},
      {"diagonal contact only",
       {"11..", "..11"},
       {"11..", "..00"},
       {{{}, {0, 1, 2, N, 2}, {2, 0, 2, 0, 0}}, {{}, {0, 1, 2, 0, 0}, {0, 0, 0, 0, 0}}},
       {{{1, 2, 1, 1}}, {{2, 3, 1, 0}}},
       {{{2, 3, 1, 1}}, {{1, 2, 1, 0}}}},
      {"halo row with a gap",
       {"1111111", "1.11111"},
       {"1111111", "0.00000"},
       {{{}, {0, 1, 7, 0, 0, 0, 0, 0}, {0, 0, 1, N, 1, 0, 5, 0}},
        {{}, {0, 1, 7, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}},
       {{{1, 1, 7, 1}}, {{2, 1, 7, 0}}},
       {{{2, 1, 7, 1}}, {{1, 1, 7, 0}}}},
  };
  for (const Case& c : cases) {
    DecompositionRun run("decomposition_small", DecompositionRun::FromPattern(c.domain), "1");
    ASSERT_EQ(run.Run(), 0) << c.what << ": " << run.Console();
    const defaultini& d = *run.object;
    const Rows regions = run.Grid("MPIRegions");
    const Rows helper = run.Grid("MPIHelper");
    const SyntheticBasin basin(Owners(c.regions), 2);
    for (int32_t r = d.decompositionFirstRow; r <= d.decompositionLastRow; ++r) {
      EXPECT_EQ(regions[r], basin.regions[r]) << c.what << ", row " << r;
      EXPECT_EQ(helper[r], c.helper[rank][r]) << c.what << ", row " << r << " on process " << rank;
    }
    EXPECT_EQ(*d.receiveList, c.receives[rank]) << c.what << " on process " << rank;
    EXPECT_EQ(*d.sendList, c.sends[rank]) << c.what << " on process " << rank;
    // The run has just been matched with the hand-made tables, so this also holds the test-side
    // decomposition to those tables.
    ExpectTestSideDecomposition(run, basin, c.what);
  }
}

// Each process gets a file text of its own through `c.speeds[rank]`, while the weights of both are
// read from the console of process 0.
TEST_F(DecompositionMpiTest, SpeedFilesOfEachProcessGiveTheWeights) {
  if (size != 2) GTEST_SKIP() << "the weights are those of two processes";
  struct Case {
    const char* speeds[2];
    const char* weights[2];
    int64_t cells[2];
  };
  // A larger number means a smaller weight, in proportion to its reciprocal: for 1 and 3 the
  // weight is 1 / (1 + 1/3) = 0.75, which is 15 of the 20 cells. For 4 and 2 the shares 6.67 and
  // 13.33 become 7 and 13, and text after the number is ignored. Where neither file gives a
  // positive number, the weights are equal.
  const Case cases[] = {{{"1", "3"}, {"0.75", "0.25"}, {15, 5}},
                        {{"0", "0"}, {"0.5", "0.5"}, {10, 10}},
                        {{"not a number", "-2"}, {"0.5", "0.5"}, {10, 10}},
                        {{"4\n", "2 seconds"}, {"0.333333", "0.666667"}, {7, 13}}};
  for (const Case& c : cases) {
    DecompositionRun run("decomposition_speed",
                         DecompositionRun::FromPattern(std::vector<std::string>(4, "11111")), c.speeds[rank]);
    ASSERT_EQ(run.Run(), 0) << run.Console();
    if (rank == 0) {
      for (int32_t k = 0; k < 2; ++k) {
        const std::string line = std::string("MPI performance weight: ") + c.weights[k] +
                                 " for instance: " + std::to_string(k) + "\n";
        EXPECT_NE(run.Console().find(line), std::string::npos) << line << run.Console();
      }
    }
    EXPECT_EQ(run.object->cellsPerProcess[0], c.cells[0]) << c.speeds[0] << " and " << c.speeds[1];
    EXPECT_EQ(run.object->cellsPerProcess[1], c.cells[1]) << c.speeds[0] << " and " << c.speeds[1];
  }
}

TEST_F(DecompositionMpiTest, WithoutSpeedFileEveryProcessWeighsTheSameInEveryRun) {
  // No time is measured: the division, and with it "MPIRegions", is the same in every run.
  std::vector<int64_t> first;
  // Two complete runs; the second is compared with the division kept from the first.
  for (int32_t repetition = 0; repetition < 2; ++repetition) {
    DecompositionRun run("decomposition_no_speed_file",
                         DecompositionRun::FromPattern(std::vector<std::string>(6, "11111111")),
                         std::nullopt);
    ASSERT_EQ(run.Run(), 0) << run.Console();
    if (rank == 0) {
      for (int32_t k = 0; k < size; ++k) {
        const std::string line = "received MPI wtime: 0 for instance: " + std::to_string(k) + "\n";
        EXPECT_NE(run.Console().find(line), std::string::npos) << line << run.Console();
      }
    }
    // Copied out, because `run` ends with each repetition while `first` has to last into the next
    // one.
    std::vector<int64_t> cells(run.object->cellsPerProcess, run.object->cellsPerProcess + size);
    int64_t total = 0;
    for (int32_t k = 0; k < size; ++k) {
      // 48 cells: an even share, the last process the rest.
      EXPECT_EQ(cells[k], k < size - 1 ? 48 / size : 48 - (size - 1) * (48 / size)) << k;
      total += cells[k];
    }
    EXPECT_EQ(total, 48);
    if (repetition == 0) {
      first = cells;
    } else {
      EXPECT_EQ(cells, first);
    }
  }
}

// A refusal must reach every process as the same return code, not only the one that reports it;
// the message itself is looked for on process 0.
TEST_F(DecompositionMpiTest, DivisionsThatLeaveAProcessWithoutCellsAreRefusedOnEveryProcess) {
  if (size < 2) GTEST_SKIP() << "one process takes every cell";
  struct Case {
    const char* what;
    std::vector<std::string> domain;
    std::vector<double> links;  // of row 1
    const char* slowSpeed;      // of every process but 0
    const char* message;
  };
  // With 1 against 1e12 nearly the whole weight falls to process 0, and the share of process 1 in
  // 20 cells rounds to 0. In the last case the link has 3 of the 4 cells, more than an even share
  // for two processes or more; its message stops before the process number, so any number is
  // accepted.
  const Case cases[] = {
      {"a target that rounds to 0",
       {"11111", "11111", "11111", "11111"},
       {},
       "1e12",
       "MPI division: process 1 would receive 0 cells"},
      {"fewer cells than processes", {"..1.."}, {}, "1", "MPI division: process 0 would receive 0 cells"},
      {"links that leave no regular cell",
       {"11111111"},
       {0, 1, 1, 1, 2, 2, 3, 3},
       "1",
       "MPI division: process 0 receives no cell of the 1 regular and 7 river cells"},
      {"a link larger than the last process's share", {"1111"}, {0, 6, 6, 6}, "1", "MPI division: process "},
  };
  for (const Case& c : cases) {
    DecompositionRun::Domain domain = DecompositionRun::FromPattern(c.domain);
    // An empty list leaves the domain without a link grid of its own. Otherwise the values go to
    // row 1, shifted by one because columns start at 1.
    if (!c.links.empty()) {
      domain.links = Rows(domain.nrows + 1, std::vector<double>(domain.ncols + 1, 0));
      for (size_t k = 0; k < c.links.size(); ++k) domain.links[1][k + 1] = c.links[k];
    }
    DecompositionRun run("decomposition_refused", domain, rank == 0 ? "1" : c.slowSpeed);
    EXPECT_EQ(run.Run(), 124) << c.what << " on process " << rank;
    if (rank == 0) {
      EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.what << ": " << run.Console();
    }
    // After a refusal only process 0 has the region grid; the others must not have been given one.
    EXPECT_EQ(run.object->mpiRegions != nullptr, rank == 0) << c.what;
  }
}

TEST_F(DecompositionMpiTest, RowsWithMoreStripsThanTheStripGridHoldsDivide) {
  // Process 0 describes the row nodata, 1, 1, nodata, 1, 0, 0 with four pairs, more than seven
  // columns hold: the row divides all the same, every process with cells of its own.
  DecompositionRun run("decomposition_strips", DecompositionRun::FromPattern({".11.111"}), "1");
  // The row needs eight columns for its four pairs, one more than it has. With 5 cells and up to
  // three processes each must still receive at least one.
  EXPECT_EQ(run.Run(), 0) << run.Console();
  EXPECT_EQ(run.Console().find("to much strips"), std::string::npos) << run.Console();
  int64_t cells = 0;
  for (int32_t p = 0; p < size; ++p) {
    EXPECT_GT(run.object->cellsPerProcess[p], 0) << "process " << p;
    cells += run.object->cellsPerProcess[p];
  }
  EXPECT_EQ(cells, 5);
}

TEST_F(DecompositionMpiTest, InitialisationDividesTheBasinBeforeTheOtherGridsAreRead) {
  SharedDir dir(rank, "decomposition_basin");
  // Only process 0 writes the input files. The barrier after this block keeps the others from
  // opening them before they are complete.
  if (rank == 0) {
    CopyFixtureFiles("zones_basin");
    // Two river links as a standard grid, used by "[unsatzon_model]".
    std::string text = ReadFile("run.ctl");
    const std::string standard = "[standard_grids]\n4\n";
    ASSERT_NE(text.find(standard), std::string::npos);
    // The number of standard grids must grow together with the added line, as it states how many
    // lines follow.
    text.replace(text.find(standard), standard.size(), "[standard_grids]\n5\nlinks.asc river_links 0\n");
    WriteFile("run.ctl", text + "\n[unsatzon_model]\n0\n0\n0\n2\n");
    WriteFile("links.asc",
              "ncols 8\nnrows 6\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nnodata_value -9999\n"
              "-9999 -9999 0 0 0 -9999 -9999 -9999\n"
              "-9999 0 0 0 0 0 -9999 -9999\n"
              "0 0 0 0 1 0 0 -9999\n"
              "0 0 0 0 1 0 0 0\n"
              "-9999 0 0 0 1 2 2 -9999\n"
              "-9999 -9999 -9999 -9999 -9999 -9999 -9999 -9999\n");
  }
  MPI_Barrier(MPI_COMM_WORLD);
  std::ostringstream console;
  // Each process writes a diagnostic file under its own name, so that they do not overwrite each
  // other in the shared directory.
  DiagStream diag(console, "d" + std::to_string(rank) + ".xml", 4);
  // Declared before `d`, like the stream and the diagnostics, because `d` works with pointers to
  // them and must be destroyed first.
  std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
  int32_t result = -1;
  defaultini d(result, &diag, "run.ctl", nullptr, 200, 2, gridList.data());
  ASSERT_EQ(result, 0);
  // Process 0 keeps "soil_types" whole until the set-up ends (then only its band): its values as the
  // code checks left them are taken after each step that leaves the grid whole.
  std::vector<double> wholeSoil;
  const int code = CodeOf([&] {
    bool done = false;
    while (!done) {
      d.DoInitStep(done);
      // Looked up again after every step, since the grid is not in the list from the beginning; an
      // index of 0 or less means not found.
      const int32_t index = d.FindGrid("soil_types", true);
      if (rank != 0 || index <= 0 || gridList[index].grid == nullptr) continue;
      double** grid = gridList[index].grid;
      // Only a grid with all of its rows 1 to 6 is copied. Once rows are gone the last complete
      // copy is kept, which is why each new copy first clears the old one.
      if (!std::all_of(grid + 1, grid + 7, [](const double* row) { return row != nullptr; })) continue;
      wholeSoil.clear();
      for (int32_t r = 1; r <= 6; ++r) wholeSoil.insert(wholeSoil.end(), grid[r] + 1, grid[r] + 9);
    }
  });
  ASSERT_EQ(code, 0) << ConsoleText(console.str());

  // 29 cells, 5 of them river cells handled by process 0. With two processes, process 1 takes 15
  // regular cells and process 0 takes 9 plus the 5 river cells. With three, the shares are 10, 10
  // and, as the rest, 9 for process 2.
  const std::vector<std::string> expected[3] = {
      {"..000...", ".00000..", "0000000.", "00000000", ".000000.", "........"},
      {"..111...", ".11111..", "1111111.", "10000000", ".000000.", "........"},
      {"..222...", ".22222..", "2111111.", "11111100", ".000000.", "........"}};
  // First and last row by process count and process. Bands overlap in a row that two processes
  // share, such as row 4 with two processes.
  const int32_t bands[3][3][2] = {{{1, 5}}, {{4, 5}, {1, 4}}, {{4, 5}, {3, 4}, {1, 3}}};
  EXPECT_EQ(d.firstRow, bands[size - 1][rank][0]);
  EXPECT_EQ(d.lastRow, bands[size - 1][rank][1]);
  EXPECT_EQ(d.mpiRegions, d.decompositionGrids[0]);
  EXPECT_EQ(d.mpiHelper, d.decompositionGrids[1]);
  if (rank == 0) {
    // The initialisation itself writes this file here, with the corner and cell size taken from
    // the basin's grids.
    EXPECT_EQ(ReadFile("MPIRegions_0"),
              GridText(expected[size - 1],
                       "xllcorner\t3500000.000000\nyllcorner\t5200000.000000\ncellsize\t100.000000\n"));
  }

  // Both links on every process, process 0 handling them; the link cells lie in the regions of
  // the processes.
  ASSERT_EQ(d.riverLinks.size(), 2u);
  // Link 2 lists column 7 before column 6, so its order is not that of the columns. It has two
  // cells, and `3 - k` keeps the loop away from its unused third pair.
  const int32_t cells[2][3][2] = {{{3, 5}, {4, 5}, {5, 5}}, {{5, 7}, {5, 6}}};
  for (int32_t k = 0; k < 2; ++k) {
    const RiverLink& link = *d.riverLinks[k];
    EXPECT_EQ(link.linkId, k + 1);
    EXPECT_EQ(link.rank, 0);
    ASSERT_EQ(link.count, 3 - k);
    for (int32_t j = 0; j < link.count; ++j) {
      const RiverLinkCell& cell = (*link.cells)[j];
      EXPECT_EQ(cell.row, cells[k][j][0]);
      EXPECT_EQ(cell.col, cells[k][j][1]);
      EXPECT_EQ(cell.owner, expected[size - 1][cell.row - 1][cell.col - 1] - '0');
    }
  }

  // The zone grid, "river_links" and a standard grid read after the division hold the file's
  // values at the cells of this process and its halo.
  const int32_t links = d.FindGrid("river_links", true);
  const int32_t soil = d.FindGrid("soil_types", true);
  ASSERT_GT(links, 0);
  ASSERT_GT(soil, 0);
  std::vector<double> values;
  if (rank == 0) {
    // Index 1 is the zone grid. Process 0 packs three grids of 6 x 8 values one after the other,
    // with the soil types from the copy taken during the set-up, as its own grid no longer has all
    // rows.
    for (int32_t index : {1, links}) {
      for (int32_t r = 1; r <= 6; ++r)
        values.insert(values.end(), gridList[index].grid[r] + 1, gridList[index].grid[r] + 9);
    }
    ASSERT_EQ(wholeSoil.size(), 48u);
    values.insert(values.end(), wholeSoil.begin(), wholeSoil.end());
  }
  int count = static_cast<int>(values.size());
  // The number of values goes first, because the other processes have to size their buffer before
  // they receive the 144 values.
  MPI_Bcast(&count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  values.resize(count);
  MPI_Bcast(values.data(), count, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  int64_t known = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const grid_list_entry& entry = gridList[k == 0 ? 1 : k == 1 ? links : soil];
    // Process 0 holds the zone grid and "river_links" whole, the soil types over its band and halo.
    int32_t first = d.decompositionFirstRow;
    int32_t last = d.decompositionLastRow;
    // Of the soil types process 0 keeps its band and one row on each side, cut off at the edge of
    // the grid: with two processes the band 4 to 5 becomes rows 3 to 6.
    if (k == 2 && rank == 0 && size > 1) {
      first = d.firstRow > 1 ? d.firstRow - 1 : d.firstRow;
      last = d.lastRow < 6 ? d.lastRow + 1 : d.lastRow;
    }
    EXPECT_EQ(entry.firstRow, first) << k;
    EXPECT_EQ(entry.lastRow, last) << k;
    // A program of one process keeps the soil types, which every reader takes at the basin's cells
    // alone, over the row extents after the set-up: a row without a cell of the basin holds nothing.
    const bool extentsOnly = k == 2 && size == 1;
    if (extentsOnly) {
      EXPECT_TRUE(memory_handling::IsExtentGrid(entry.grid));
    }
    for (int32_t r = 1; r <= 6; ++r) {
      // Row 6 has no cell of the basin, so with a single process its pointer is expected to be
      // null for the soil types although the row lies within the stated range.
      const bool rowOfCells = expected[size - 1][r - 1].find_first_not_of('.') != std::string::npos;
      const bool held = r >= first && r <= last && (!extentsOnly || rowOfCells);
      EXPECT_EQ(entry.grid[r] != nullptr, held) << k << ": " << r;
    }
    for (int32_t r = first; r <= last; ++r) {
      for (int32_t c = 1; c <= 8; ++c) {
        // Values are promised only for own and halo cells. The check also comes before the grid is
        // read, which matters for a row that holds nothing.
        if (d.mpiRegions[r][c] != rank && !InHalo(d, r, c)) continue;
        ++known;
        // Undoes the packing: grid k = 2 at row 3, column 5 is found at (2 * 6 + 2) * 8 + 4 = 116.
        EXPECT_EQ(entry.grid[r][c], values[(k * 6 + r - 1) * 8 + c - 1]) << k << ": " << r << ", " << c;
      }
    }
  }
  // Makes sure that the loop compared something on this process and did not skip every cell.
  EXPECT_GT(known, 0);
  int64_t total = 0;
  for (int32_t p = 0; p < size; ++p) total += d.cellsPerProcess[p];
  EXPECT_EQ(total, 29);
}

}  // namespace
