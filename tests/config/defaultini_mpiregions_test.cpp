// The decomposition with one process: every valid cell belongs to process 0, the river links are
// ordered and kept whole, the strip grid describes the rows, and input errors end with their codes.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/decomposition_run.h"

namespace {

constexpr double N = DecompositionRun::kNodata;
using Rows = DecompositionRun::Rows;

// The domain of the decomposition tests: 25 valid cells, three links (5 and 9 with three cells,
// 2 with two), the cells of link 9 behind the last regular cell.
DecompositionRun::Domain LinkedDomain() {
  // Row 5 holds three valid cells, and the cells table below puts all of them on link 9, so the
  // last row with a regular cell is row 4. That gap tests whether the band still reaches river
  // cells beyond the regular ones.
  DecompositionRun::Domain domain = DecompositionRun::FromPattern({
      ".1111..",
      "111111.",
      "11.1111",
      ".111111",
      "..111..",
  });
  // Rows and columns count from 1, so the 5 by 7 pattern needs 6 by 8 entries; row 0 and column 0
  // are padding. A link value of 0 leaves a cell regular.
  domain.links = Rows(6, std::vector<double>(8, 0));
  domain.links[1][3] = N;  // a nodata value is no link
  // The fractions 5.7 and 2.9 must end up in links 5 and 2. The tied elevations 50 and 10 test the
  // order of cells that height alone can't decide.
  const struct {
    int32_t row, col;
    double link, elevation;
  } cells[] = {{2, 3, 5.7, 50}, {3, 4, 5, 50}, {4, 4, 5, 60}, {5, 3, 9, 10},
               {5, 4, 9, 10},   {5, 5, 9, 20}, {1, 4, 2, 70}, {2, 4, 2.9, 80}};
  for (const auto& cell : cells) {
    domain.links[cell.row][cell.col] = cell.link;
    domain.elevation[cell.row][cell.col] = cell.elevation;
  }
  return domain;
}

// Ends each entry with a newline, so a search for the result matches only if the entries follow
// one another directly in the console text.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Plain copy of the compared fields of a river link cell. The equality operator and the printer
// below belong to this type, so whole vectors can be compared and a mismatch is shown field by
// field.
struct CellPlace {
  int32_t row, col, linkId, owner, rank, position;
  double elevation;
};

std::vector<CellPlace> Places(const std::vector<RiverLinkCell>& cells) {
  std::vector<CellPlace> places;
  for (const RiverLinkCell& c : cells)
    places.push_back({c.row, c.col, c.linkId, c.owner, c.rank, c.position, c.elevation});
  return places;
}

// Elevations are compared exactly, which holds because the test values are whole numbers that
// double stores without rounding.
bool operator==(const CellPlace& a, const CellPlace& b) {
  return a.row == b.row && a.col == b.col && a.linkId == b.linkId && a.owner == b.owner && a.rank == b.rank &&
         a.position == b.position && a.elevation == b.elevation;
}

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the same
// namespace as CellPlace.
void PrintTo(const CellPlace& c, std::ostream* out) {
  *out << "(" << c.row << ", " << c.col << ") link " << c.linkId << " owner " << c.owner << " rank " << c.rank
       << " position " << c.position << " elevation " << c.elevation;
}

// Process 0 gets the number of leading nodata cells, then pairs of value and run length, with
// later nodata runs listed as pairs too. Other processes get a leading 0, then pairs of first
// column and length for their own strips only.
TEST(DefaultiniMpiRegions, RowDescriptionsGiveRunsOnProcessZeroAndOwnStripsElsewhere) {
  struct Case {
    std::vector<double> row;  // columns 1..n
    int32_t process;
    std::vector<double> expected;
  };
  // In the first row, one leading nodata cell gives 1, followed by 1 twice, nodata once, 1 once
  // and 0 twice. For process 1 the same row has strips at column 2 with length 2 and at column 5
  // with length 1. A row of nodata alone shrinks to its count for process 0 and to a single 0 for
  // the others.
  const Case cases[] = {
      {{N, 1, 1, N, 1, 0, 0}, 0, {1, 1, 2, N, 1, 1, 1, 0, 2}},
      {{N, 1, 1, N, 1, 0, 0}, 1, {0, 2, 2, 5, 1}},
      {{1, 1, 0, 0}, 0, {0, 1, 2, 0, 2}},
      {{1, 1, 0, 0}, 1, {0, 1, 2}},
      {{0, 0, 0, 0}, 0, {0, 0, 4}},
      {{N, N, N}, 0, {3}},
      {{N, N, N}, 2, {0}},
      {{2, N, N, 1, 1, N}, 0, {0, 2, 1, N, 2, 1, 2, N, 1}},
  };
  for (const Case& c : cases) {
    // The row starts with an unused element, because the functions are given columns numbered from
    // 1.
    std::vector<double> row(1, 0.0);
    row.insert(row.end(), c.row.begin(), c.row.end());
    const int32_t columns = static_cast<int32_t>(c.row.size());
    const std::vector<double> description =
        c.process == 0 ? defaultini::DescribeRegionRuns(row.data(), columns, N)
                       : defaultini::DescribeOwnStrips(row.data(), columns, c.process);
    EXPECT_EQ(description, c.expected) << "process " << c.process << ", row of " << columns << " cells";
  }
}

TEST(DefaultiniMpiRegions, OneProcessTakesEveryCellAndKeepsTheLinksInOrder) {
  DecompositionRun run("mpiregions_one", LinkedDomain(), "1");
  ASSERT_EQ(run.Run(), 0) << run.Console();
  defaultini& d = *run.object;

  // River cells behind the last regular cell, (5, 3) to (5, 5), lie inside the band.
  EXPECT_EQ(d.firstRow, 1);
  EXPECT_EQ(d.lastRow, 5);
  ASSERT_NE(d.cellsPerProcess, nullptr);
  // The count includes river cells: 17 regular cells plus 8 link cells.
  EXPECT_EQ(d.cellsPerProcess[0], 25);
  ASSERT_NE(d.sendList, nullptr);
  ASSERT_NE(d.receiveList, nullptr);
  // With a single process there is no neighbour to exchange cells with, so both lists exist but
  // stay empty, and the halo grid below is nodata throughout.
  EXPECT_TRUE(d.sendList->empty());
  EXPECT_TRUE(d.receiveList->empty());

  const Rows regions = run.Grid("MPIRegions");
  const Rows helper = run.Grid("MPIHelper");
  const Rows halo = run.Grid("MPIHalo");
  // Each helper row is the run description of the region row, stored from column 0 and filled up
  // with zeros. Row 3 has two cells of process 0, one nodata cell and four more cells of process
  // 0, giving 0, 0, 2, N, 1, 0, 4 and one zero of padding.
  const Rows expectedHelper = {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 4, N, 2, 0, 0, 0}, {0, 0, 6, N, 1, 0, 0, 0},
                               {0, 0, 2, N, 1, 0, 4, 0}, {1, 0, 6, 0, 0, 0, 0, 0}, {2, 0, 3, N, 2, 0, 0, 0}};
  for (int32_t r = 1; r <= 5; ++r) {
    for (int32_t c = 1; c <= 7; ++c) {
      EXPECT_EQ(regions[r][c], LinkedDomain().zones[r][c] > N ? 0 : N) << r << ", " << c;
      EXPECT_EQ(halo[r][c], N) << r << ", " << c;
    }
    EXPECT_EQ(helper[r], expectedHelper[r]) << "row " << r;
  }
  // The members must point to the very grids registered in the grid list, not to copies.
  EXPECT_EQ(d.mpiRegions, run.GridList()[d.decompositionGridIndex[0]].grid);
  EXPECT_EQ(d.mpiHelper, run.GridList()[d.decompositionGridIndex[1]].grid);

  // Larger links first, equal sizes by increasing id; cells from high to low, equal elevations in
  // row-major order; ids truncated towards zero.
  ASSERT_EQ(d.riverLinks.size(), 3u);
  // Links 5 and 9 both have three cells, so the smaller id goes first, and link 2 with two cells
  // comes last. Within link 5 the cell at elevation 60 leads, then (2, 3) precedes (3, 4) at equal
  // elevation 50. Position counts from 0 along this order.
  const std::vector<std::vector<CellPlace>> expectedLinks = {
      {{4, 4, 5, 0, 0, 0, 60}, {2, 3, 5, 0, 0, 1, 50}, {3, 4, 5, 0, 0, 2, 50}},
      {{5, 5, 9, 0, 0, 0, 20}, {5, 3, 9, 0, 0, 1, 10}, {5, 4, 9, 0, 0, 2, 10}},
      {{2, 4, 2, 0, 0, 0, 80}, {1, 4, 2, 0, 0, 1, 70}}};
  std::vector<CellPlace> all;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(d.riverLinks[k]->linkId, expectedLinks[k][0].linkId);
    EXPECT_EQ(d.riverLinks[k]->rank, 0);
    EXPECT_EQ(d.riverLinks[k]->count, static_cast<int32_t>(expectedLinks[k].size()));
    EXPECT_EQ(Places(d.riverLinks[k]->GetCells()), expectedLinks[k]);
    all.insert(all.end(), expectedLinks[k].begin(), expectedLinks[k].end());
  }
  // Both groupings have one entry per process. With one process, each must hold the cells of all
  // links, joined in link order.
  ASSERT_EQ(d.ownCellsByLinkProcess.size(), 1u);
  EXPECT_EQ(Places(d.ownCellsByLinkProcess[0]), all);
  ASSERT_EQ(d.linkCellsByOwner.size(), 1u);
  EXPECT_EQ(Places(d.linkCellsByOwner[0]), all);

  const std::string console = run.Console();
  EXPECT_NE(
      console.find(Lines({"MPI regular cells: 17\nMPI river cells: 8", "MPI num cells: 17 for instance: 0",
                          " + link cells: 3 for river link 5", " + link cells: 3 for river link 9",
                          " + link cells: 2 for river link 2", "        total: 25 for instance 0",
                          "After broadcasting numLinks: 3 for instance: 0"})),
      std::string::npos)
      << console;
}

TEST(DefaultiniMpiRegions, LinksNeedTheFourthReInfiltrationValueTwoOrMore) {
  struct Case {
    const char* controlText;
    bool withLinksGrid;
    int32_t links;
  };
  // Text after a number is ignored, as in "1 first". A fourth value below 2, a missing section or
  // a missing links grid turns the links off without an error, whereas a section that ends too
  // early is an error in the next test.
  const Case cases[] = {{"[unsatzon_model]\n1\n0\n0\n2\n", true, 3},
                        {"[unsatzon_model]\n1 first\n0\n0\n3 # fourth\n", true, 3},
                        {"[unsatzon_model]\n1\n0\n0\n1\n", true, 0},
                        {"[other]\n1\n", true, 0},
                        {"[unsatzon_model]\n0\n0\n0\n2\n", false, 0}};
  for (const Case& c : cases) {
    DecompositionRun::Domain domain = LinkedDomain();
    if (!c.withLinksGrid) domain.links.clear();
    DecompositionRun run("mpiregions_links", domain, "1", std::string(c.controlText));
    ASSERT_EQ(run.Run(), 0) << c.controlText << run.Console();
    EXPECT_EQ(static_cast<int32_t>(run.object->riverLinks.size()), c.links) << c.controlText;
    // Without links the 8 river cells are counted as regular, so the total for the process stays
    // 25 in every case.
    const std::string counts = c.links > 0 ? "MPI regular cells: 17\nMPI river cells: 8"
                                           : "MPI regular cells: 25\nMPI river cells: 0";
    EXPECT_NE(run.Console().find(counts), std::string::npos) << c.controlText << run.Console();
    EXPECT_EQ(run.object->cellsPerProcess[0], 25);
  }
}

TEST(DefaultiniMpiRegions, InputErrorsEndWithTheirCodes) {
  struct Case {
    const char* what;
    // An empty optional stands for a run without a control file, which ends with code 28 rather
    // than the 17 of an unusable value.
    std::optional<std::string> controlText;
    double nodata;
    bool noValidCell;
    bool fullGridList;
    double linkValue;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"no control file", std::nullopt, N, false, false, 5, 28, "Error opening run.ctl"},
      {"unreadable value", std::string("[unsatzon_model]\n0\nx\n0\n2\n"), N, false, false, 5, 17,
       "error in control file, looking for re-infiltration parameter in [unsatzon_model]; not found!"},
      {"missing fourth value", std::string("[unsatzon_model]\n0\n0\n0\n"), N, false, false, 5, 17,
       "looking for re-infiltration parameter"},
      {"nodata not below 0", std::string("[unsatzon_model]\n0\n0\n0\n2\n"), 0, false, false, 5, 22,
       "error reading zones.asc: its nodata value 0 is not below 0"},
      {"no valid cell", std::string("[unsatzon_model]\n0\n0\n0\n2\n"), N, true, false, 5, 124,
       "MPI division: process 0 would receive 0 cells"},
      {"grid list full", std::string("[unsatzon_model]\n0\n0\n0\n2\n"), N, false, true, 5, 12,
       "when trying to create MPI-Regions: no free grid found in memory (at position 1000)"},
      {"link id too large", std::string("[unsatzon_model]\n0\n0\n0\n2\n"), N, false, false, 3e9, 22,
       "error reading river_links: the link 3e+09 in row 5, column 3"},
  };
  for (const Case& c : cases) {
    DecompositionRun::Domain domain = LinkedDomain();
    // The value 5 is a valid link id, so only the fault named in the case can end the run. The
    // value 3e9 is above 2147483647, the largest 32-bit signed integer.
    domain.links[5][3] = c.linkValue;
    if (c.noValidCell) {
      for (std::vector<double>& row : domain.zones) row.assign(row.size(), N);
    }
    DecompositionRun run("mpiregions_errors", domain, "1", c.controlText);
    // The nodata value is replaced after the run object is built and before Run, which is where
    // the check on its sign takes place.
    run.object->Domain().nodata = c.nodata;
    if (c.fullGridList) {
      std::vector<grid_list_entry>& list = const_cast<std::vector<grid_list_entry>&>(run.GridList());
      // Occupies the entries 4 to 998, so the search for room for the region grid fails and the
      // run ends with code 12.
      for (int32_t k = 4; k <= 998; ++k) list[k].fileName = "taken";
    }
    EXPECT_EQ(run.Run(), c.code) << c.what;
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.what << ": " << run.Console();
  }
}

TEST(DefaultiniMpiRegions, DeleteModuleReleasesTheLinksAndTheGridsButKeepsTheCountsAndLists) {
  DecompositionRun run("mpiregions_delete", LinkedDomain(), "1");
  ASSERT_EQ(run.Run(), 0) << run.Console();
  defaultini& d = *run.object;
  const int32_t regionsIndex = d.decompositionGridIndex[0];
  // The three decomposition grids take consecutive entries, so the lookups below count on from
  // this index.
  ASSERT_GT(regionsIndex, 0);
  EXPECT_EQ(run.GridList()[regionsIndex].identifier, "MPIRegions");
  EXPECT_EQ(run.GridList()[regionsIndex + 1].identifier, "MPIHelper");
  EXPECT_EQ(run.GridList()[regionsIndex + 2].identifier, "MPIHalo");
  EXPECT_EQ(run.GridList()[regionsIndex].fileName, "");
  EXPECT_EQ(d.FindGrid("MPIRegions", false), regionsIndex);
  // The pointer is saved before the module is deleted and read afterwards, so the count array must
  // outlive DeleteModule, unlike the links and the grids.
  int64_t* counts = d.cellsPerProcess;
  d.DeleteModule();
  EXPECT_TRUE(d.riverLinks.empty());
  EXPECT_TRUE(d.ownCellsByLinkProcess.empty());
  EXPECT_TRUE(d.linkCellsByOwner.empty());
  EXPECT_EQ(d.mpiRegions, nullptr);
  EXPECT_EQ(run.GridList()[regionsIndex].grid, nullptr);
  EXPECT_FALSE(run.GridList()[regionsIndex].identifier.has_value());
  EXPECT_EQ(counts[0], 25);
}

}  // namespace
