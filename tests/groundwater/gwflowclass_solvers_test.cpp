// The two head solvers on strips with analytic solutions (tests/fixtures/groundwater_heads/reference.py):
// steady flow between fixed heads with recharge, and the decay of a sine between fixed ends, implicit,
// with time weight 0.5 and explicit; fixed heads, zone boundaries, and the same bits on 1 and 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "groundwater/gwflowclass.h"
#include "groundwater/head_solver_kernels.h"
#include "support/groundwater_basin.h"
#include "support/scratch_dir.h"

namespace gwflowclass_solvers_test {

namespace {

using groundwater_basin::GroundwaterBasin;
using groundwater_basin::N;
using groundwater_basin::Section;

constexpr double kPi = 3.14159265358979323846;

// A strip of 21 cells of 50 m along a row (rows 1) or a column, transmissivity 1e-3 m2/s, storage
// coefficient 1e-4, sub-steps of 3600 s, unconfined.
class Strip {
 public:
  Strip(bool alongRow, const Section& section)
      : rows_(alongRow ? 1 : 21), cols_(alongRow ? 21 : 1), basin_(rows_, cols_, std::vector<double>(21, 1)) {
    basin_.context_.domain.cellsize = 50;
    basin_.Set("gw_storage_coeff_1", 1e-4);
    EXPECT_EQ(basin_.Build(section), 0) << basin_.Console();
    m = basin_.model.get();
    gwflowclass::AquiferLayer& layer = m->layers[1];
    for (int r = 1; r <= rows_; ++r) {
      for (int c = 1; c <= cols_; ++c) {
        layer.transmissivityX.grid[r][c] = c < cols_ ? 1e-3 : 0;
        layer.transmissivityY.grid[r][c] = r < rows_ ? 1e-3 : 0;
        layer.upperLimit.grid[r][c] = 1e9;
      }
    }
  }

  // Cell k (1..21) along the strip.
  double& At(double** grid, int k) { return rows_ == 1 ? grid[1][k] : grid[k][1]; }
  double& Head(int k) { return At(m->layers[1].head.grid, k); }

  void Fix(int k, double head) { At(basin_.Grid("gw_boundary_fix_h_1"), k) = head; }
  void Source(double q) {
    for (int k = 1; k <= 21; ++k) At(basin_.Grid("gw_boundary_fix_q_1"), k) = q;
  }
  template <typename F>
  void StartHeads(F&& value) {
    for (int k = 1; k <= 21; ++k) Head(k) = At(m->layers[1].startHead.grid, k) = value(k);
  }
  // The heads of the sub-step become the start heads of the next.
  void NextSubStep() {
    for (int k = 1; k <= 21; ++k) At(m->layers[1].startHead.grid, k) = Head(k);
  }
  // Point iteration of one sub-step: sweeps until the change is below tolerance; their number.
  int Iterate(double tolerance) {
    for (int sweep = 1; sweep <= 10000; ++sweep) {
      if (m->SolveSOR(1) < tolerance) return sweep;
    }
    ADD_FAILURE() << "no convergence";
    return 0;
  }

  gwflowclass* m = nullptr;

 private:
  ScratchDir dir_{"gwflow_strip"};
  int rows_;
  int cols_;
  GroundwaterBasin basin_;
};

Section Method(int method, const char* alpha = "1", const char* sor = "1") {
  Section s;
  s.method = method;
  s.alpha = alpha;
  s.sor = sor;
  return s;
}

// Heads fixed at 20 and 15 m, recharge 1e-8 m/s: 20 - 5 x / L + q / (2 T) x (L - x), 18.75 m at 500 m.
TEST(GwflowSolvers, SteadyStripBetweenFixedHeadsWithRecharge) {
  struct Case {
    const char* name;
    int method;
    const char* sor;
    double tolerance;
  };
  const Case cases[] = {{"point iteration", 1, "1.7", 1e-8}, {"line solver", 2, "1", 1e-12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strip strip(true, Method(c.method, "1", c.sor));
    strip.Fix(1, 20);
    strip.Fix(21, 15);
    strip.Source(1e-8);
    strip.StartHeads([](int) { return 17.0; });
    strip.m->interval = 1e9;  // minutes: a sub-step long enough to reach the steady state
    for (int step = 0; step < 3; ++step) {
      if (c.method == 1) {
        strip.Iterate(1e-10);
      } else {
        strip.m->SolveLineIteration(1);
      }
      strip.NextSubStep();
    }
    for (int k = 1; k <= 21; ++k) {
      const double x = (k - 1) * 50.0;
      EXPECT_NEAR(strip.Head(k), 20 - 5 * x / 1000 + 1e-8 / 2e-3 * x * (1000 - x), c.tolerance) << k;
    }
    EXPECT_NEAR(strip.Head(11), 18.75, c.tolerance);
  }
}

// sin(pi x / L) between ends fixed at 0, five sub-steps of 3600 s.
TEST(GwflowSolvers, DecayOfASineBetweenFixedEnds) {
  struct Case {
    const char* name;
    int method;
    const char* alpha;
    bool alongRow;
    double expected;
    double tolerance;
  };
  const Case cases[] = {
      {"point iteration, implicit", 1, "1", true, 0.2192721385, 1e-9},
      {"point iteration, time weight 0.5", 1, "0.5", true, 0.1666579525, 1e-9},
      {"line solver along the row: implicit", 2, "1", true, 0.2192721385, 1e-9},
      {"line solver in a column: explicit", 2, "1", false, 0.11200213010334505, 1e-12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strip strip(c.alongRow, Method(c.method, c.alpha, "1.5"));
    strip.Fix(1, 0);
    strip.Fix(21, 0);
    strip.StartHeads([](int k) { return std::sin(kPi * ((k - 1) * 50.0) / 1000); });
    for (int step = 0; step < 5; ++step) {
      if (c.method == 1) {
        strip.Iterate(1e-13);
      } else {
        strip.m->SolveLineIteration(1);
      }
      strip.NextSubStep();
    }
    EXPECT_NEAR(strip.Head(11), c.expected, c.tolerance);
    // The continuous solution lies between the explicit and the implicit steps.
    EXPECT_NEAR(std::exp(-10.0 * (kPi / 1000) * (kPi / 1000) * 18000), 0.16922, 5e-6);
    // Symmetric about the middle (the explicit steps let rounding grow in the high modes).
    EXPECT_NEAR(strip.Head(6), strip.Head(16), c.alongRow ? 1e-12 : 1e-7);
  }
}

TEST(GwflowSolvers, FixedHeadsStayAndAreWhatTheirNeighboursSee) {
  // Point iteration: the fixed cell keeps its head and sets its start and previous heads to it.
  {
    Strip strip(true, Method(1));
    strip.StartHeads([](int) { return 3.0; });
    strip.Fix(21, 7);
    strip.m->SolveSOR(1);
    gwflowclass::AquiferLayer& layer = strip.m->layers[1];
    EXPECT_EQ(layer.head.grid[1][21], 7);
    EXPECT_EQ(layer.startHead.grid[1][21], 7);
    EXPECT_EQ(layer.previousHead.grid[1][21], 7);
    EXPECT_GT(strip.Head(20), 3);
    EXPECT_EQ(strip.m->SolveSOR(1) > 0, true);
  }
  // Line solver: a fixed cell at the last column keeps its head, also with a source on it, and the
  // flow in y of its neighbour takes its fixed head, not its start head.
  {
    Strip strip(true, Method(2));
    strip.StartHeads([](int) { return 3.0; });
    strip.Fix(21, 7);
    strip.Source(1e-5);
    strip.m->SolveLineIteration(1);
    EXPECT_EQ(strip.Head(21), 7);
    EXPECT_GT(strip.Head(20), 3);
  }
  {
    Strip column(false, Method(2));
    column.StartHeads([](int) { return 3.0; });
    column.Fix(1, 5);  // start head 3: the flow from it is that of a 2 m difference
    column.m->SolveLineIteration(1);
    // dt / S x T / dy^2 x 2 m = 3600 / 1e-4 x 1e-3 / 2500 x 2
    EXPECT_NEAR(column.Head(2), 3 + 28.8, 1e-9);
    EXPECT_EQ(column.Head(3), 3);
  }
}

TEST(GwflowSolvers, IsolatedCellsRiseBySourceAlone) {
  // No transmissivity on any side: Q dt / sigma, 1e-7 x 3600 / 1e-4 = 3.6 m.
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    Strip strip(true, Method(method));
    gwflowclass::AquiferLayer& layer = strip.m->layers[1];
    for (int c = 1; c <= 21; ++c) layer.transmissivityX.grid[1][c] = 0;
    strip.StartHeads([](int) { return 1.0; });
    strip.Source(1e-7);
    strip.Fix(5, 2);  // fixed: not moved by its source
    if (method == 1) {
      strip.m->SolveSOR(1);
    } else {
      strip.m->SolveLineIteration(1);
    }
    EXPECT_NEAR(strip.Head(4), 4.6, 1e-12);
    EXPECT_EQ(strip.Head(5), 2);
  }
}

TEST(GwflowSolvers, FlowControl3ClosesZoneBoundariesOfTheLineSolver) {
  ScratchDir dir("gwflow_zones");
  // Zones 1 (columns 1..3) and 2 (4..6); heads 10 and 0.
  GroundwaterBasin basin(1, 6, {1, 1, 1, 2, 2, 2});
  Section section = Method(2);
  section.flowControl = 3;
  ASSERT_EQ(basin.Build(section), 0) << basin.Console();
  gwflowclass::AquiferLayer& layer = basin.model->layers[1];
  for (int c = 1; c <= 6; ++c) {
    layer.transmissivityX.grid[1][c] = c < 6 ? 1e-2 : 0;
    layer.transmissivityY.grid[1][c] = 0;
    layer.head.grid[1][c] = layer.startHead.grid[1][c] = c <= 3 ? 10 : 0;
  }
  EXPECT_LT(basin.model->SolveLineIteration(1), 1e-12);
  for (int c = 1; c <= 6; ++c) EXPECT_NEAR(layer.head.grid[1][c], c <= 3 ? 10 : 0, 1e-12) << c;
}

// 9 (or more) x 11 cells with a hole, a fixed head, sources and transmissivities that vary from cell
// to cell.
class RandomAquifer {
 public:
  explicit RandomAquifer(const Section& section, int rows = 9) : rows_(rows), basin_(rows, 11, Zones(rows)) {
    basin_.Set("gw_boundary_fix_q_1", 1e-6);
    basin_.Grid("gw_boundary_fix_h_1")[5][1] = 480;
    EXPECT_EQ(basin_.Build(section), 0) << basin_.Console();
    m = basin_.model.get();
    gwflowclass::AquiferLayer& layer = m->layers[1];
    uint32_t seed = 12345;
    const auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) / 16777216.0;
    };
    for (int r = 1; r <= rows_; ++r) {
      for (int c = 1; c <= 11; ++c) {
        layer.transmissivityX.grid[r][c] = c < 11 ? 1e-3 * (0.2 + next()) : 0;
        layer.transmissivityY.grid[r][c] = r < rows_ ? 1e-3 * (0.2 + next()) : 0;
        layer.head.grid[r][c] = layer.startHead.grid[r][c] = 495 + 5 * next();
        layer.upperLimit.grid[r][c] = 497;  // some cells confined
      }
    }
  }

  std::vector<double> Heads() const {
    std::vector<double> heads;
    double** head = m->layers[1].head.grid;
    for (int r = 1; r <= rows_; ++r) heads.insert(heads.end(), head[r] + 1, head[r] + 12);
    return heads;
  }

  gwflowclass* m = nullptr;

 private:
  static std::vector<double> Zones(int rows) {
    std::vector<double> zones(static_cast<size_t>(rows) * 11, 1);
    zones[40] = N;
    return zones;
  }

  int rows_;
  ScratchDir dir_{"gwflow_threads"};
  GroundwaterBasin basin_;
};

std::vector<double> Heads(int threads, int method, const char* sor, int sweeps, double& factorSum) {
  omp_set_num_threads(threads);
  RandomAquifer aquifer(Method(method, "0.7", sor));
  factorSum = 0;
  for (int s = 0; s < sweeps; ++s) {
    if (method == 1) {
      aquifer.m->SolveSOR(1);
      factorSum += aquifer.m->adaptiveFactorSum;
    } else {
      aquifer.m->SolveLineIteration(1);
    }
  }
  const std::vector<double> heads = aquifer.Heads();
  omp_set_num_threads(4);
  return heads;
}

TEST(GwflowSolvers, SameBitsOnOneAndFourThreads) {
  struct Case {
    const char* name;
    int method;
    const char* sor;
    int sweeps;
  };
  const Case cases[] = {{"point iteration", 1, "1.7", 6}, {"adaptive", 1, "0", 6}, {"line solver", 2, "1", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double oneSum = 0;
    double fourSum = 0;
    const std::vector<double> one = Heads(1, c.method, c.sor, c.sweeps, oneSum);
    const std::vector<double> four = Heads(4, c.method, c.sor, c.sweeps, fourSum);
    ASSERT_EQ(one.size(), four.size());
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&oneSum, &fourSum, sizeof(double)), 0);
    EXPECT_NE(one[0], 0);
  }
}

// A sweep of the point iteration gives every cell (those of colour 0 first, then those of colour 1)
// its relaxed balance from the whole cell (head_solver::BalancedHead) with its neighbours' heads of
// then, to the bit, and returns the largest counted change: the model gathers each row's cells open
// on every side in pairs, and the cells of some rows are closed on a side here and there (an odd
// number open or none), confined cells cross the top, and the time weight below 1 reads the start
// heads.
TEST(GwflowSolvers, ASweepGivesEachCellTheBalanceOfItsNeighbours) {
  struct Case {
    const char* alpha;
    const char* sor;
    int closedEvery;  // a transmissivity of 0 every so many cells; 0: none
  };
  const Case cases[] = {{"1", "1.5", 0}, {"1", "1", 7}, {"1", "1.5", 3}, {"0.7", "1.3", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("alpha ") + c.alpha + ", sor " + c.sor + ", closed every " +
                 std::to_string(c.closedEvery));
    RandomAquifer aquifer(Method(1, c.alpha, c.sor), 12);
    gwflowclass& m = *aquifer.m;
    gwflowclass::AquiferLayer& layer = m.layers[1];
    if (c.closedEvery > 0) {
      for (int r = 1, i = 0; r <= 12; ++r) {
        for (int col = 1; col <= 11; ++col, ++i) {
          if (i % c.closedEvery == 0) layer.transmissivityX.grid[r][col] = 0;
          if ((i + 2) % (c.closedEvery + 1) == 0) layer.transmissivityY.grid[r][col] = 0;
        }
      }
    }
    const double dt = 60 * m.interval / m.subSteps;
    double** fixed = layer.fixedHead;
    for (int sweep = 0; sweep < 3; ++sweep) {
      SCOPED_TRACE(sweep);
      // The sweep done here, cell by cell.
      std::vector<std::vector<double>> heads(14, std::vector<double>(13, 0));
      for (int r = 1; r <= 12; ++r) {
        for (int col = 1; col <= 11; ++col) heads[r][col] = fixed[r][col] != N ? fixed[r][col] : layer.head.grid[r][col];
      }
      double largest = 0;
      for (int colour = 0; colour <= 1; ++colour) {
        for (int r = 1; r <= 12; ++r) {
          for (int col = 1; col <= 11; ++col) {
            if ((r + col) % 2 != colour || m.zoneGrid[r][col] == N || fixed[r][col] != N) continue;
            head_solver::PointCell cell;
            cell.startHead = layer.startHead.grid[r][col];
            cell.head = heads[r][col];
            cell.area = m.cellsize * m.cellsize;
            cell.storage = layer.storage[r][col];
            cell.topLayerStorage = m.layers[1].storage[r][col];
            cell.top = layer.upperLimit.grid[r][col];
            cell.dt = dt;
            cell.source = layer.fixedFlux[r][col];
            cell.alpha = m.alpha;
            const double tx = layer.transmissivityX.grid[r][col];
            const double ty = layer.transmissivityY.grid[r][col];
            const double conductances[4] = {r > 1 ? layer.transmissivityY.grid[r - 1][col] : 0, col < 11 ? tx : 0,
                                            r < 12 ? ty : 0, col > 1 ? layer.transmissivityX.grid[r][col - 1] : 0};
            const int rows[4] = {r - 1, r, r + 1, r};
            const int cols[4] = {col, col + 1, col, col - 1};
            for (int k = 0; k < 4; ++k) {
              if (!(conductances[k] > 0)) continue;
              // A fixed head is the start head as well.
              const double fixedHead = fixed[rows[k]][cols[k]];
              const double start = fixedHead != N ? fixedHead : layer.startHead.grid[rows[k]][cols[k]];
              cell.neighbours[k] = {conductances[k], start, heads[rows[k]][cols[k]]};
            }
            const double balanced = head_solver::BalancedHead(cell);
            const double change = balanced - cell.head;
            largest = std::max(largest, head_solver::CountedChange(change, cell.startHead >= cell.top));
            heads[r][col] = m.sorParameter == 1 ? balanced : cell.head + m.sorParameter * change;
          }
        }
      }
      const double change = m.SolveSOR(1);
      EXPECT_EQ(std::memcmp(&change, &largest, sizeof(double)), 0) << change << " " << largest;
      for (int r = 1; r <= 12; ++r) {
        ASSERT_EQ(std::memcmp(layer.head.grid[r] + 1, heads[r].data() + 1, 11 * sizeof(double)), 0) << "row " << r;
      }
    }
  }
}

// The sweeps of a whole sub-step in one go (SolvePointIteration, the driver's call) against the
// driver's loop of single sweeps: the same heads to the bit, the same number of sweeps and the same
// last change, on one thread and on four, whether the iteration converges or meets maxiter.
TEST(GwflowSolvers, IterationOfASubStepIsTheDriversLoopOfSweeps) {
  struct Case {
    const char* name;
    const char* alpha;
    const char* sor;
    int maxiter;
    double maxerror;
    int expectedSweeps;  // 0: fewer than maxiter
  };
  const Case cases[] = {
      {"implicit, converges", "1", "1.5", 500, 1e-9, 0},
      {"time weight 0.7, converges", "0.7", "1", 500, 1e-11, 0},
      {"stops at maxiter", "1", "1.2", 4, 0, 4},
      {"one sweep at least", "0.7", "1.5", 0, 0, 1},
      {"adaptive", "1", "0", 500, 1e-9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The driver's loop: a sweep, then the test of its largest change.
    int loopSweeps = 0;
    double loopChange = 0;
    std::vector<double> expected;
    {
      RandomAquifer loop(Method(1, c.alpha, c.sor));
      do {
        ++loopSweeps;
        loopChange = loop.m->SolveSOR(1);
      } while (loopSweeps < c.maxiter && loopChange > c.maxerror);
      expected = loop.Heads();
    }
    if (c.expectedSweeps > 0) {
      EXPECT_EQ(loopSweeps, c.expectedSweeps);
    } else {
      EXPECT_GT(loopSweeps, 3) << "the two halves of the changes used in turn more than once";
      EXPECT_LT(loopSweeps, c.maxiter);
    }
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      RandomAquifer whole(Method(1, c.alpha, c.sor));
      whole.m->maxiter = c.maxiter;
      whole.m->maxerror_allowed = c.maxerror;
      whole.m->SolvePointIteration(1);
      const std::vector<double> heads = whole.Heads();
      EXPECT_EQ(whole.m->iterationCount, loopSweeps);
      EXPECT_EQ(std::memcmp(&whole.m->largestChange, &loopChange, sizeof(double)), 0)
          << whole.m->largestChange << " " << loopChange;
      ASSERT_EQ(heads.size(), expected.size());
      EXPECT_EQ(std::memcmp(heads.data(), expected.data(), heads.size() * sizeof(double)), 0);
    }
    omp_set_num_threads(4);
  }
}

// On one thread the sweeps of a sub-step go over the rows in blocks, each sweep two rows behind the
// one before, and a block that went past the sweep that ends the iteration is undone. On 40 rows a
// block's window (up to 33 rows) moves down the aquifer; the tolerances and maxiter values let the
// iteration end at every place of a block. The heads, the number of sweeps and the last change are
// those of the driver's loop of single sweeps to the bit: with caches that take blocks of the most
// sweeps, of four and of one, and with one that holds the whole layer (a sweep at a time).
TEST(GwflowSolvers, BlocksOfSweepsEndWhereTheSweepsOneByOneEnd) {
  struct Case {
    const char* alpha;
    const char* sor;
  };
  const Case cases[] = {{"1", "1.5"}, {"0.7", "1"}, {"1", "1.9"}};
  const double tolerances[] = {1e-3, 3e-4, 1e-4, 3e-5, 1e-5, 3e-6, 1e-6, 3e-7, 1e-7, 1e-8, 1e-9, 1e-10, 1e-12};
  const int maxiters[] = {1, 2, 3, 4, 5, 17, 18, 19, 35, 200};
  // The cache as a part of the bytes of the layer: a row's bytes are a fortieth, a block's window
  // takes two rows per sweep.
  const double cacheParts[] = {0.9, 0.2, 0, 1};
  omp_set_num_threads(1);
  std::vector<int> ends;
  for (const Case& c : cases) {
    size_t layerBytes = 0;
    {
      RandomAquifer probe(Method(1, c.alpha, c.sor), 40);
      probe.m->SolveSOR(1);
      layerBytes = probe.m->PointLayerBytes();
    }
    for (const double tolerance : tolerances) {
      for (const int maxiter : maxiters) {
        SCOPED_TRACE(std::string("alpha ") + c.alpha + ", sor " + c.sor + ", tolerance " + std::to_string(tolerance) +
                     ", maxiter " + std::to_string(maxiter));
        int loopSweeps = 0;
        double loopChange = 0;
        std::vector<double> expected;
        {
          RandomAquifer loop(Method(1, c.alpha, c.sor), 40);
          do {
            ++loopSweeps;
            loopChange = loop.m->SolveSOR(1);
          } while (loopSweeps < maxiter && loopChange > tolerance);
          expected = loop.Heads();
        }
        for (const double part : cacheParts) {
          SCOPED_TRACE("cache " + std::to_string(part) + " of the layer");
          RandomAquifer whole(Method(1, c.alpha, c.sor), 40);
          whole.m->maxiter = maxiter;
          whole.m->maxerror_allowed = tolerance;
          whole.m->pointBlockBytes = static_cast<size_t>(part * static_cast<double>(layerBytes));
          whole.m->SolvePointIteration(1);
          EXPECT_EQ(whole.m->PointLayerBytes(), layerBytes);
          EXPECT_EQ(whole.m->iterationCount, loopSweeps);
          EXPECT_EQ(std::memcmp(&whole.m->largestChange, &loopChange, sizeof(double)), 0)
              << whole.m->largestChange << " " << loopChange;
          const std::vector<double> heads = whole.Heads();
          ASSERT_EQ(heads.size(), expected.size());
          EXPECT_EQ(std::memcmp(heads.data(), expected.data(), heads.size() * sizeof(double)), 0);
        }
        if (loopSweeps < maxiter) ends.push_back(loopSweeps);
      }
    }
  }
  omp_set_num_threads(4);
  // The iteration converged after many different numbers of sweeps, some beyond the first blocks.
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  EXPECT_GE(ends.size(), 15u);
  EXPECT_GT(ends.back(), 40);
}

}  // namespace

}  // namespace gwflowclass_solvers_test
