// The search for the cell whose soil temperatures a fully glacierized cell takes: the order of the
// rings, cells cut at the grid's edges, candidates that are glacierized themselves, the search given
// up after a first ring without any cell of the domain, a glacier taller than a process's band, and
// the height correction.
#include "unsatzone/glacier_ring_search.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace glacier_ring_search;

// A map from rows of text: '.' no cell of the domain, 'o' computed, 'G' fully glacierized.
struct Map {
  explicit Map(const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      for (char ch : row) {
        kinds.push_back(ch == 'o' ? CellKind::kComputed
                                  : (ch == 'G' ? CellKind::kGlacierized : CellKind::kNone));
      }
    }
    map = {static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()), kinds.data()};
  }
  std::vector<CellKind> kinds;
  CellMap map;
};

std::vector<std::pair<int, int>> RingCells(int r, int c, int k, int rows, int cols) {
  std::vector<std::pair<int, int>> cells;
  Ring(r, c, k, rows, cols, [&](int32_t rr, int32_t cc) {
    cells.emplace_back(rr, cc);
    return false;
  });
  return cells;
}

TEST(GlacierRingSearch, RingsRunClockwiseFromTheTopRowAtTheCellsColumn) {
  using Cells = std::vector<std::pair<int, int>>;
  // Ring 1: north, north-east, east, south-east, south, south-west, west, north-west.
  EXPECT_EQ(RingCells(3, 3, 1, 5, 5),
            (Cells{{2, 3}, {2, 4}, {3, 4}, {4, 4}, {4, 3}, {4, 2}, {3, 2}, {2, 2}}));
  const Cells two = RingCells(3, 3, 2, 5, 5);
  ASSERT_EQ(two.size(), 16u);
  EXPECT_EQ(two.front(), std::make_pair(1, 3));
  EXPECT_EQ(two[2], std::make_pair(1, 5));      // the top row's right end
  EXPECT_EQ(two[6], std::make_pair(5, 5));      // down the right column
  EXPECT_EQ(two[10], std::make_pair(5, 1));     // left along the bottom row
  EXPECT_EQ(two[14], std::make_pair(1, 1));     // up the left column
  EXPECT_EQ(two.back(), std::make_pair(1, 2));  // the top row up to the column before the cell's
  // Cut at the grid's edges.
  EXPECT_EQ(RingCells(1, 1, 1, 5, 5), (Cells{{1, 2}, {2, 2}, {2, 1}}));
  EXPECT_EQ(RingCells(2, 4, 2, 3, 4), (Cells{{3, 2}, {2, 2}, {1, 2}})) << "only the left column lies inside";
}

TEST(GlacierRingSearch, TheFirstComputedCellOfTheNearestRingIsTheSource) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int r, c;      // the glacierized cell
    int row, col;  // expected source, 0 for none
  } cases[] = {
      {"north-east before east before south", {".....", "...o.", "..Goo", "..o..", "....."}, 3, 3, 2, 4},
      {"east before south", {".....", ".....", "..Goo", "..o..", "....."}, 3, 3, 3, 4},
      {"south", {".....", ".....", "..G..", "..o..", "....."}, 3, 3, 4, 3},
      {"past a glacierized first ring", {".....", ".GGG.", ".GGG.", ".GGG.", "o...."}, 3, 3, 5, 1},
      {"ring 2 from the top row's middle", {"o...o", ".GGG.", ".GGG.", ".GGG.", "o...."}, 3, 3, 1, 5},
      {"the left column before the top row's left part",
       {".o...", "oGGG.", ".GGG.", ".GGG.", "....."},
       3,
       3,
       2,
       1},
      {"first ring without a cell of the domain: none",
       {"o....", ".....", "..G..", ".....", "....o"},
       3,
       3,
       0,
       0},
      {"the whole grid glacierized: none", {"GGG", "GGG", "GGG"}, 2, 2, 0, 0},
      {"at the corner, cut rings", {"Go", "oo"}, 1, 1, 1, 2},
  };
  for (const Case& c : cases) {
    const Map m(c.rows);
    const Cell found = FindSource(m.map, c.r, c.c);
    EXPECT_EQ(found.row, c.row) << c.name;
    EXPECT_EQ(found.col, c.col) << c.name;
    EXPECT_EQ(found.Found(), c.row > 0) << c.name;
  }
}

// A glacier four rows tall over bands of two rows: its cells find sources in the bands of other
// processes, and every pair names both processes.
TEST(GlacierRingSearch, AGlacierTallerThanABandFindsSourcesOnOtherProcesses) {
  const Map m({"ooo", "GGo", "GGo", "GGo", "GGo", "ooo"});
  const auto process = [](int32_t r, int32_t) { return (r - 1) / 2; };
  const std::vector<SourcePair> pairs = FindPairs(m.map, process);
  ASSERT_EQ(pairs.size(), 8u);
  // Row 3, column 1: ring 1 holds glacierized cells only; ring 2 starts at (1, 1), in band 0.
  const SourcePair& inner = pairs[2];
  EXPECT_EQ(inner.glacier.row, 3);
  EXPECT_EQ(inner.glacier.col, 1);
  EXPECT_EQ(inner.source.row, 1);
  EXPECT_EQ(inner.source.col, 1);
  EXPECT_EQ(inner.glacierProcess, 1);
  EXPECT_EQ(inner.sourceProcess, 0);
  // Row 5, column 2: ring 1's north-east (4, 3), in the band above, before its east and south.
  EXPECT_EQ(pairs[7].source.row, 4);
  EXPECT_EQ(pairs[7].source.col, 3);
  EXPECT_EQ(pairs[7].glacierProcess, 2);
  EXPECT_EQ(pairs[7].sourceProcess, 1);
}

TEST(GlacierRingSearch, HeightCorrectionIsPointSevenKelvinPerHundredMetres) {
  EXPECT_NEAR(CorrectedTemperature(-2.0, 1600, 1500), -1.3, 1e-12);
  EXPECT_NEAR(CorrectedTemperature(-2.0, 1450, 1500), -2.35, 1e-12);
  EXPECT_EQ(CorrectedTemperature(3.0, 800, 800), 3.0);
}

}  // namespace
