// The kernels of the head solvers: the balance of one cell, the adaptive relaxation factor, the
// change counted towards convergence and its largest in a row, the runs of a row and the tridiagonal
// systems (reference values in tests/fixtures/groundwater_heads/reference.py).
#include "groundwater/head_solver_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using head_solver::LineCell;
using head_solver::PointCell;

TEST(HeadSolverKernels, BalancedHeadOfACell) {
  struct Case {
    const char* name;
    PointCell cell;
    double expected;
  };
  // A cell without conductances rises by Q dt / sigma whatever alpha is.
  const auto isolated = [](double alpha) {
    PointCell c;
    c.startHead = 10;
    c.head = 10;
    c.area = 100 * 100;
    c.storage = 0.2;
    c.dt = 3600;
    c.source = 1e-7;
    c.alpha = alpha;
    return c;
  };
  // Two open sides, C = 0.01 m2/s each, neighbours at 11 m (start 12 m) and 9 m (start 8 m), the
  // cell at 10 m, sigma 0.1, dt 1000 s, A = 1e4 m2 (A sigma / dt = 1), leakage 1e-5 m/s (A L = 0.1).
  const auto coupled = [](double alpha, double head) {
    PointCell c;
    c.startHead = 10;
    c.head = head;
    c.area = 1e4;
    c.storage = 0.1;
    c.dt = 1000;
    c.leakage = 1e-5;
    c.alpha = alpha;
    c.neighbours[0] = {0.01, 12, 11};
    c.neighbours[2] = {0.01, 8, 9};
    c.neighbours[1] = {0, 1e6, 1e6};  // closed: its heads never count
    return c;
  };
  const Case cases[] = {
      {"isolated, alpha 0", isolated(0), 10.0018},
      {"isolated, alpha 0.5", isolated(0.5), 10.0018},
      {"isolated, alpha 1", isolated(1), 10.0018},
      // (0.01 x 11 + 0.01 x 9 + 1 x 10 + 0.1) / (0.02 + 1)
      {"implicit", coupled(1, 10), (0.11 + 0.09 + 10 + 0.1) / 1.02},
      // (0.01 x 12 + 0.01 x 8 - 0.02 x 10 + 10 + 0.1) / 1
      {"explicit", coupled(0, 10.5), 10.1},
      // (0.01 x 11.5 + 0.01 x 8.5 - 0.01 x 10 + 10.1) / 1.01
      {"time weight 0.5", coupled(0.5, 10), (0.115 + 0.085 - 0.1 + 10.1) / 1.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(head_solver::BalancedHead(c.cell), c.expected, 1e-12);
  }
}

// A lower layer (sigma 0.001) whose head may cross its top at 100 m, below which it stores with the
// top layer's 0.15: a head that stays on one side stores with that side's coefficient, one that
// crosses stores 0.001 per metre above the top and 0.15 per metre below it, and in every case the
// water stored equals what the cell's balance brought in (to 1e-12 m).
TEST(HeadSolverKernels, AHeadCrossingTheTopStoresTheWaterOfBothSides) {
  struct Case {
    const char* name;
    double startHead;
    double source;    // Q, m/s
    double expected;  // m, hand-computed; NAN: only the balance is checked
  };
  const auto cell = [](const Case& c, bool coupled) {
    PointCell p;
    p.startHead = c.startHead;
    p.head = c.startHead;
    p.area = 1e4;
    p.storage = 0.001;
    p.topLayerStorage = 0.15;
    p.top = 100;
    p.dt = 3600;
    p.source = c.source;
    p.alpha = 1;
    if (coupled) {
      p.neighbours[0] = {0.002, 100.3, 100.2};
      p.neighbours[3] = {0.001, 99.5, 99.6};
    }
    return p;
  };
  // Isolated cell, dt = 3600 s: Q dt is the water stored.
  const Case cases[] = {
      // Above the top, 3.6e-6 m out: 3.6e-3 m lower.
      {"above", 100.5, -1e-9, 100.5 - 3.6e-3},
      // Below, 3.6e-3 m out: 0.024 m lower.
      {"below", 99, -1e-6, 99 - 0.024},
      // 1 mm above the top, 3.6e-3 m out: 1e-6 m from the 1 mm above the top, the remaining 3.599e-3 m
      // from 0.0239933 m below it (with the confined coefficient alone the head would fall 3.6 m).
      {"crossing down", 100.001, -1e-6, 100 - (3.6e-3 - 1e-6) / 0.15},
      // A start at the top is confined: the same water below it.
      {"down from the top", 100, -1e-6, 100 - 3.6e-3 / 0.15},
      // 1 mm below the top, 3.6e-3 m in: 1.5e-4 m fill the 1 mm, the rest rises 3.45 m above the top.
      {"crossing up", 99.999, 1e-6, 100 + (3.6e-3 - 1.5e-4) / 0.001},
  };
  for (const Case& c : cases) {
    for (const bool coupled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (coupled ? ", with neighbours" : ", isolated"));
      const PointCell p = cell(c, coupled);
      const double h = head_solver::BalancedHead(p);
      if (!coupled) {
        EXPECT_NEAR(h, c.expected, 1e-9);
      }
      double inflow = p.area * p.source;
      for (const head_solver::Neighbour& k : p.neighbours) inflow += k.conductance * (k.head - h);
      const double stored = head_solver::StoredWater(p.startHead, h, p.top, p.storage, p.topLayerStorage);
      EXPECT_NEAR(stored, inflow * p.dt / p.area, 1e-12);  // m of water
    }
  }
  // The water between two heads, by hand: 0.5 m above and 0.2 m below the top.
  EXPECT_NEAR(head_solver::StoredWater(99.8, 100.5, 100, 0.001, 0.15), 0.0005 + 0.03, 1e-15);
  EXPECT_NEAR(head_solver::StoredWater(100.5, 99.8, 100, 0.001, 0.15), -0.0305, 1e-15);
  EXPECT_NEAR(head_solver::StoredWater(101, 100.5, 100, 0.001, 0.15), -0.0005, 1e-15);
}

// The sweeps take a cell's balance from coefficients computed once a sub-step: they must give the
// very bits of the balance from the whole cell, for every time weight, with closed sides, with
// neighbours far above or below, with heads of either sign (zero among them) and with heads that
// cross the layer's top in either direction (a lower layer storing with the top layer's coefficient
// below its top), start at it or never reach it.
TEST(HeadSolverKernels, CoefficientsGiveTheSameBitsAsTheWholeCell) {
  std::mt19937_64 random(20261214);
  std::uniform_real_distribution<double> unit(0, 1);
  const double headChoices[] = {0.0, -0.0, -3.5, 1e-300, 2400.125};
  int32_t cellsCompared = 0;
  int32_t crossings[2] = {0, 0};  // down, up
  for (const double alpha : {0.0, 0.3, 0.5, 1.0}) {
    for (int32_t n = 0; n < 2000; ++n) {
      PointCell cell;
      cell.alpha = alpha;
      cell.startHead = 500 + 2000 * unit(random);
      cell.head = cell.startHead + unit(random) - 0.5;
      cell.area = 1e4 * (0.5 + unit(random));
      cell.storage = n % 7 == 0 ? 1e-5 : 0.3 * unit(random);
      cell.topLayerStorage = 0.05 + 0.25 * unit(random);
      // A quarter of the cells keep the top far below (confined, never crossing).
      if (n % 4 != 0) cell.top = n % 19 == 0 ? cell.startHead : cell.startHead + 0.1 * (unit(random) - 0.5);
      cell.dt = 1800;
      cell.leakage = 1e-6 * (unit(random) - 0.5);
      cell.source = n % 3 == 0 ? 1e-7 * unit(random) : 0;
      double conductance[4];
      const double* heads[4];
      const double* startHeads[4];
      for (int32_t k = 0; k < 4; ++k) {
        head_solver::Neighbour& neighbour = cell.neighbours[k];
        // Every side is closed in some cells, all four in some.
        neighbour.conductance = (n + k) % 5 == 0 || n % 11 == 0 ? 0 : 1e-3 * unit(random);
        neighbour.startHead = n % 13 == 0 ? headChoices[(n + k) % 5] : cell.startHead + 50 * (unit(random) - 0.5);
        neighbour.head = n % 17 == 0 ? headChoices[(n + 2 * k) % 5] : neighbour.startHead + unit(random) - 0.5;
        conductance[k] = neighbour.conductance;
        heads[k] = &neighbour.head;
        startHeads[k] = &neighbour.startHead;
      }
      head_solver::PointCellCrossing crossing;
      const head_solver::PointCellCoefficients k = head_solver::CellCoefficients(
          conductance, alpha, cell.startHead, head_solver::FixedTerms(cell), crossing);
      const double expected = head_solver::BalancedHead(cell);
      const double fromCoefficients = head_solver::BalancedHead(k, crossing, alpha, heads, startHeads);
      ASSERT_EQ(std::memcmp(&expected, &fromCoefficients, sizeof(double)), 0) << "alpha " << alpha << ", cell " << n;
      if (alpha == 1) {
        const double implicit = head_solver::BalancedHeadImplicit(k, crossing, heads);
        ASSERT_EQ(std::memcmp(&expected, &implicit, sizeof(double)), 0) << "cell " << n;
      }
      if ((cell.startHead >= cell.top) != (expected >= cell.top)) ++crossings[expected >= cell.top ? 1 : 0];
      ++cellsCompared;
    }
  }
  EXPECT_EQ(cellsCompared, 8000);
  EXPECT_GT(crossings[0], 300) << "heads crossing the top downwards";
  EXPECT_GT(crossings[1], 300) << "heads crossing the top upwards";
}

// The sweeps take cells open on every side two at a time, one in each lane of a vector: a row swept
// by pairs must give the very bits of the row swept cell by cell - the heads relaxed with and without
// a factor and the row's largest counted change - for a few hundred random rows of confined and
// unconfined cells, heads of either sign (zero among them) and heads that cross the layer's top in
// either direction, in one lane of a pair or in both.
TEST(HeadSolverKernels, PairsOfCellsGiveTheBitsOfTheCellsAlone) {
  std::mt19937_64 random(20261217);
  std::uniform_real_distribution<double> unit(0, 1);
  const double headChoices[] = {0.0, -0.0, -3.5, 1e-300, 2400.125};
  constexpr int32_t kColumns = 41;
  int32_t crossingPairs[3] = {0, 0, 0};  // pairs with no lane, one lane, both lanes crossing the top
  for (int32_t row = 0; row < 400; ++row) {
    SCOPED_TRACE(row);
    const double omega = row % 3 == 0 ? 1 : 1.5;
    std::vector<double> north(kColumns + 2), heads(kColumns + 2), south(kColumns + 2);
    for (int32_t c = 0; c < kColumns + 2; ++c) {
      const bool special = row % 13 == 0 && c % 3 == 0;
      north[c] = special ? headChoices[c % 5] : 500 + 50 * unit(random);
      heads[c] = row % 17 == 0 && c % 4 == 1 ? headChoices[(c + 2) % 5] : 500 + 50 * unit(random);
      south[c] = 500 + 50 * unit(random);
    }
    // The cells of one colour: every other column from 1 or 2 on.
    std::vector<head_solver::PointCellCoefficients> cells;
    std::vector<head_solver::PointCellCrossing> crossings;
    for (int32_t c = 1 + row % 2; c <= kColumns; c += 2) {
      PointCell cell;
      cell.startHead = heads[c] + 2 * (unit(random) - 0.5);
      cell.area = 1e4 * (0.5 + unit(random));
      cell.storage = c % 7 == 0 ? 1e-5 : 0.3 * unit(random);
      cell.topLayerStorage = 0.05 + 0.25 * unit(random);
      // Some cells keep the top far below (confined, never crossing); the others have it near.
      if (c % 5 != 0) cell.top = cell.startHead + 0.2 * (unit(random) - 0.5);
      cell.dt = 1800;
      cell.leakage = 1e-6 * (unit(random) - 0.5);
      cell.source = c % 3 == 0 ? 1e-7 * unit(random) : 0;
      double conductance[4];
      for (double& side : conductance) side = 1e-3 * (0.01 + unit(random));
      head_solver::PointCellCrossing crossing;
      head_solver::PointCellCoefficients k =
          head_solver::CellCoefficients(conductance, 1, cell.startHead, head_solver::FixedTerms(cell), crossing);
      k.column = c;
      ASSERT_EQ(k.open, head_solver::kAllSidesOpen);
      cells.push_back(k);
      crossings.push_back(crossing);
    }
    // Cell by cell.
    std::vector<double> alone = heads;
    head_solver::LargestCountedChange aloneLargest;
    std::vector<bool> crosses;
    for (size_t i = 0; i < cells.size(); ++i) {
      const int32_t c = cells[i].column;
      const double head = alone[c];
      const double balanced = head_solver::BalancedHeadImplicit(
          cells[i], crossings[i], head_solver::NeighbourHeads{north.data(), alone.data(), south.data(), c});
      const double change = balanced - head;
      aloneLargest.Add(change, cells[i].confined != 0);
      alone[c] = omega == 1 ? balanced : head + omega * change;
      crosses.push_back((cells[i].confined != 0) != (balanced >= cells[i].top));
    }
    // Two by two, the last of an odd number alone.
    std::vector<double> paired = heads;
    head_solver::LargestCountedChange pairedLargest;
    size_t i = 0;
    for (; i + 1 < cells.size(); i += 2) {
      const head_solver::PointCellPair pair = head_solver::PairOf(cells[i], cells[i + 1]);
      const head_solver::PointCellCrossing both[2] = {crossings[i], crossings[i + 1]};
      const int32_t a = pair.column[0];
      const int32_t b = pair.column[1];
      const head_solver::DoublePair head = {paired[a], paired[b]};
      const head_solver::DoublePair balanced = head_solver::BalancedHeadsImplicit(
          pair, both, head_solver::DoublePair{north[a], north[b]}, head_solver::DoublePair{paired[a + 1], paired[b + 1]},
          head_solver::DoublePair{south[a], south[b]}, head_solver::DoublePair{paired[a - 1], paired[b - 1]});
      const head_solver::DoublePair change = balanced - head;
      pairedLargest.Add(change, pair.unconfined);
      const head_solver::DoublePair updated = omega == 1 ? balanced : head + omega * change;
      paired[a] = updated[0];
      paired[b] = updated[1];
      ++crossingPairs[(crosses[i] ? 1 : 0) + (crosses[i + 1] ? 1 : 0)];
    }
    for (; i < cells.size(); ++i) {
      const int32_t c = cells[i].column;
      const double head = paired[c];
      const double balanced = head_solver::BalancedHeadImplicit(
          cells[i], crossings[i], head_solver::NeighbourHeads{north.data(), paired.data(), south.data(), c});
      const double change = balanced - head;
      pairedLargest.Add(change, cells[i].confined != 0);
      paired[c] = omega == 1 ? balanced : head + omega * change;
    }
    ASSERT_EQ(std::memcmp(alone.data(), paired.data(), alone.size() * sizeof(double)), 0);
    const double aloneValue = aloneLargest.Value();
    const double pairedValue = pairedLargest.Value();
    ASSERT_EQ(std::memcmp(&aloneValue, &pairedValue, sizeof(double)), 0) << aloneValue << " " << pairedValue;
  }
  EXPECT_GT(crossingPairs[0], 500);
  EXPECT_GT(crossingPairs[1], 500) << "pairs with one lane crossing the top";
  EXPECT_GT(crossingPairs[2], 100) << "pairs with both lanes crossing the top";
}

TEST(HeadSolverKernels, AdaptiveFactorAndCountedChange) {
  struct Case {
    const char* name;
    double head;
    double iterate;
    double balanced;
    double factor;
    double relaxed;  // head + factor x change
  };
  const Case cases[] = {
      {"0.05 / 0.1 + 1", 10.0, 9.9, 10.05, 1.5, 10.075},
      {"iterate equals head", 10.0, 10.0, 10.05, 1, 10.05},
      {"above 2", 10.0, 9.9, 10.3, 2, 10.6},
      {"not above 0", 10.0, 9.9, 9.8, 1, 9.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double change = c.balanced - c.head;
    const double factor = head_solver::AdaptiveFactor(change, c.head, c.iterate);
    EXPECT_NEAR(factor, c.factor, 1e-12);
    EXPECT_NEAR(c.head + factor * change, c.relaxed, 1e-12);
  }
  EXPECT_NEAR(head_solver::CountedChange(0.05, true), 0.01, 1e-15);
  EXPECT_NEAR(head_solver::CountedChange(-0.05, true), 0.01, 1e-15);
  EXPECT_EQ(head_solver::CountedChange(-0.05, false), 0.05);
}

// The largest counted change of a row, the fifth of the confined cells' largest taken once: the
// bits of the largest CountedChange cell by cell, for rows of random changes over many magnitudes, of
// either kind or mixed, with near ties between the kinds, zeros and a change that is not a number;
// the same with some of the changes added two at a time, as the lanes of a pair of cells.
TEST(HeadSolverKernels, LargestCountedChangeOfARow) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> exponent(-40, 3);
  for (int row = 0; row < 2000; ++row) {
    const int kind = row % 4;  // 0 unconfined, 1 confined, 2 and 3 mixed
    std::vector<std::pair<double, bool>> cells;
    for (int i = 0; i < 1 + row % 37; ++i) {
      const bool confined = kind == 1 || (kind >= 2 && random() % 2 == 0);
      cells.push_back({std::ldexp(unit(random), exponent(random)), confined});
    }
    if (kind == 3 && cells.size() > 2) {
      // An unconfined change within a few units of the last place of a confined one's fifth.
      const double fifth = std::fabs(cells[0].first) / 5;
      cells[0].second = true;
      cells[1] = {std::nextafter(fifth, row % 8 < 4 ? 0.0 : 1.0), false};
      cells[2] = {fifth, false};
    }
    if (row % 50 == 0) cells.push_back({std::nan(""), row % 100 == 0});
    if (row % 60 == 0) cells.push_back({-0.0, true});
    double expected = 0;
    head_solver::LargestCountedChange largest;
    for (const auto& [change, confined] : cells) {
      expected = std::max(expected, head_solver::CountedChange(change, confined));
      largest.Add(change, confined);
    }
    const double value = largest.Value();
    ASSERT_EQ(std::memcmp(&value, &expected, sizeof(double)), 0) << row << ": " << value << " " << expected;
    // The same changes, some of them two at a time in the lanes of a pair (in either lane order).
    head_solver::LargestCountedChange byPairs;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i + 1 < cells.size() && random() % 3 != 0) {
        const size_t a = row % 2 == 0 ? i : i + 1;
        const size_t b = row % 2 == 0 ? i + 1 : i;
        const head_solver::DoublePair changes = {cells[a].first, cells[b].first};
        const head_solver::LanePair unconfined = {cells[a].second ? 0 : int64_t{-1}, cells[b].second ? 0 : int64_t{-1}};
        byPairs.Add(changes, unconfined);
        ++i;
      } else {
        byPairs.Add(cells[i].first, cells[i].second);
      }
    }
    const double pairValue = byPairs.Value();
    ASSERT_EQ(std::memcmp(&pairValue, &expected, sizeof(double)), 0) << row << ": " << pairValue << " " << expected;
  }
  EXPECT_EQ(head_solver::LargestCountedChange().Value(), 0);
}

TEST(HeadSolverKernels, RunsOfARow) {
  constexpr LineCell B = LineCell::kBlocked;
  constexpr LineCell I = LineCell::kIsolated;
  constexpr LineCell F = LineCell::kFree;
  struct Case {
    const char* name;
    std::vector<LineCell> kinds;   // columns 1..n
    std::vector<double> zones;     // columns 1..n
    std::vector<uint8_t> joins;    // columns 1..n
    bool zonesSplit;
    std::vector<std::pair<int, int>> runs;
  };
  const std::vector<double> one(8, 1);
  const std::vector<uint8_t> all(8, 1);
  const Case cases[] = {
      {"one run", {F, F, F, F, F, F, F, F}, one, all, false, {{1, 8}}},
      {"blocked cells end runs", {F, F, B, F, F, B, B, F}, one, all, false, {{1, 2}, {4, 5}, {8, 8}}},
      {"isolated cells are never part of one", {I, F, F, I, F, I, I, B}, one, all, false, {{2, 3}, {5, 5}}},
      {"a closed side ends a run", {F, F, F, F, F, F, F, F}, one, {1, 1, 0, 1, 1, 1, 0, 1}, false,
       {{1, 3}, {4, 7}, {8, 8}}},
      {"flow control 3 splits runs at zones", {F, F, F, F, F, F, F, F}, {1, 1, 2, 2, 2, 5, 1, 1}, all, true,
       {{1, 2}, {3, 5}, {6, 6}, {7, 8}}},
      {"other flow control: zones do not", {F, F, F, F, F, F, F, F}, {1, 1, 2, 2, 2, 5, 1, 1}, all, false, {{1, 8}}},
      {"nothing free", {B, I, B, I, I, B, B, B}, one, all, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Column 0 is not a cell.
    std::vector<LineCell> kinds(9, B);
    std::vector<double> zones(9, 0);
    std::vector<uint8_t> joins(9, 0);
    for (size_t k = 0; k < 8; ++k) {
      kinds[k + 1] = c.kinds[k];
      zones[k + 1] = c.zones[k];
      joins[k + 1] = c.joins[k];
    }
    std::vector<std::pair<int, int>> found;
    head_solver::Run run;
    for (int32_t from = 1; head_solver::NextRun(kinds.data(), zones.data(), joins.data(), from, 8, c.zonesSplit, run);
         from = run.last + 1) {
      found.emplace_back(run.first, run.last);
    }
    EXPECT_EQ(found, c.runs);
  }
}

// The system of reference.py, part 1.
struct System {
  std::vector<double> sub = {0.0, 1.0, 2.0, 0.5, 1.0, 3.0};
  std::vector<double> diag = {-4.0, -5.0, -6.0, -3.0, -4.0, -7.0};
  std::vector<double> super = {1.0, 2.0, 0.5, 1.0, 3.0, 0.0};
  std::vector<double> rhs = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
};
const double kSolution[6] = {-0.47731171058786837, -0.90924684235147357, -1.0344612505847497,
                             -2.7765476376111029,  -3.812412287540933,   -2.4910338375175423};

TEST(HeadSolverKernels, ThomasAlgorithmSolvesTheTridiagonalSystem) {
  System s;
  std::vector<double> x(6, 0);
  head_solver::SolveTridiagonal(s.sub.data(), s.diag.data(), s.super.data(), s.rhs.data(), x.data(), 6);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(x[k], kSolution[k], 1e-12) << k;
}

TEST(HeadSolverKernels, SystemSolvedInPartsGivesTheSameBits) {
  System whole;
  std::vector<double> expected(6, 0);
  head_solver::SolveTridiagonal(whole.sub.data(), whole.diag.data(), whole.super.data(), whole.rhs.data(),
                                expected.data(), 6);
  // Parts of 2, 3 and 1 equations, as three processes would hold a run.
  for (const std::vector<int>& parts : {std::vector<int>{2, 3, 1}, std::vector<int>{1, 5}, std::vector<int>{5, 1}}) {
    System s;
    std::vector<double> x(6, 0);
    std::vector<int> starts = {0};
    for (int p : parts) starts.push_back(starts.back() + p);
    head_solver::EliminatedEquation handed;
    for (size_t p = 0; p < parts.size(); ++p) {
      const int a = starts[p];
      head_solver::ForwardElimination(s.sub.data() + a, s.diag.data() + a, s.super.data() + a, s.rhs.data() + a,
                                      parts[p], p > 0 ? &handed : nullptr);
      const int last = starts[p + 1] - 1;
      handed = {s.diag[last], s.rhs[last], s.super[last]};
    }
    double next = 0;
    for (size_t p = parts.size(); p-- > 0;) {
      const int a = starts[p];
      head_solver::BackSubstitution(s.diag.data() + a, s.super.data() + a, s.rhs.data() + a, x.data() + a, parts[p],
                                    p + 1 < parts.size() ? &next : nullptr);
      next = x[a];
    }
    for (int k = 0; k < 6; ++k) EXPECT_EQ(x[k], expected[k]) << k;
  }
}

TEST(HeadSolverKernels, LineEquationOfAnIsolatedCellMovesItBySourceAlone) {
  head_solver::LineCellInput in;
  in.dx = 100;
  in.storage = 0.2;
  in.dt = 3600;
  in.head = 10;
  in.source = 1e-7;
  const head_solver::LineEquation e = head_solver::LineCellEquation(in);
  EXPECT_EQ(e.sub, 0);
  EXPECT_EQ(e.super, 0);
  EXPECT_NEAR(e.rhs / e.diag, 10.0018, 1e-12);
  // Couplings: -dx sigma / dt - I - J on the diagonal; explicit flows move the right-hand side.
  in.west = 1e-3;
  in.east = 2e-3;
  in.fromNorth = 1e-6;
  in.fromSouth = 3e-6;
  const head_solver::LineEquation f = head_solver::LineCellEquation(in);
  EXPECT_EQ(f.sub, 1e-3);
  EXPECT_EQ(f.super, 2e-3);
  EXPECT_NEAR(f.diag, -100 * 0.2 / 3600 - 3e-3, 1e-15);
  EXPECT_NEAR(f.rhs, 100 * (-0.2 * 10 / 3600 - 3e-6 + 1e-6 - 1e-7), 1e-15);
}

}  // namespace
