// The head solvers on 1, 2 and 3 processes: the rows divided as the model divides them, split in the
// middle of a row, every process's heads are bit for bit those of the model on one process (the point
// iteration in red-black order, the line solver with the runs that a process boundary cuts solved as
// one system).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "groundwater/gwflowclass.h"
#include "support/basin_builder.h"
#include "support/groundwater_basin.h"
#include "support/mpi_test.h"
#include "support/shared_dir.h"
#include "support/unsat_tables.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"

namespace {

using groundwater_basin::ActiveGroundwater;
using groundwater_basin::Section;

constexpr double N = -9999;
constexpr int kRows = 9;
constexpr int kCols = 7;

// 62 valid cells: 2 processes split row 5, 3 processes rows 3 and 6.
bool Valid(int32_t r, int32_t c) {
  return !(r == 8 && c == 2);
}

// A value of cell (r, c) that varies from cell to cell.
double Varying(int32_t r, int32_t c, int salt) {
  uint32_t s = static_cast<uint32_t>(r * 7919 + c * 104729 + salt * 1299709);
  s ^= s >> 13;
  s *= 2654435761u;
  s ^= s >> 16;
  return (s % 100000) / 100000.0;
}

// One model over one process's share of a basin.
class Share {
  // The grids and the domain outlive the model.
  BasinBuilder builder_;
  RunContext context_;
  DiagStream* diag_ = nullptr;

 public:
  Share(const SyntheticBasin& basin, int32_t share, bool withRegions, DiagStream* diag,
        std::vector<soil_table_entry>& soils, std::vector<landuse_table_entry>& landuses, const ZoneSet& zones)
      : builder_(basin, share) {
    builder_.Register(1, "zone_grid", "zones.asc",
                      builder_.NewGrid([](int32_t r, int32_t c) { return Valid(r, c) ? (c <= 4 ? 1.0 : 2.0) : N; }));
    builder_.Add("[elevation_model]", builder_.FilledGrid(500));
    builder_.Add("soil_types", builder_.FilledGrid(1));
    builder_.Add("groundwater_recharge", builder_.FilledGrid(0));
    builder_.Add("groundwater_distance", builder_.FilledGrid(-2));
    builder_.Add("baseflow", builder_.FilledGrid(0));
    builder_.Add("aquifer_thickness_1", builder_.FilledGrid(10));
    builder_.Add("gw_k_x_1", builder_.FilledGrid(1e-4));
    builder_.Add("gw_k_y_1", builder_.FilledGrid(1e-4));
    builder_.Add("gw_storage_coeff_1", builder_.NewGrid([](int32_t r, int32_t c) { return 0.05 + 0.1 * Varying(r, c, 1); }));
    builder_.Add("gw_boundary_fix_h_1", builder_.NewGrid([](int32_t r, int32_t c) {
      return (r == 5 && c == 6) || (r == 1 && c == 1) ? 480.0 : N;
    }));
    builder_.Add("gw_boundary_fix_q_1",
                 builder_.NewGrid([](int32_t r, int32_t c) { return (r + c) % 3 == 0 ? 1e-6 : N; }));
    if (withRegions) {
      builder_.Add("MPIRegions", builder_.RegionsGrid());
      builder_.Add("MPIHelper", builder_.HelperGrid());
    }
    context_.domain = builder_.Domain();
    context_.domain.cellsize = 100;
    context_.domain.zones = zones;
    context_.preprocessedName = "model.ctl.intern";
    context_.soilTable = soils.data();
    context_.landuseTable = landuses.data();
    diag_ = diag;
  }

  int Build() {
    int32_t result = 0;
    try {
      model = std::make_unique<ActiveGroundwater>(result, diag_, context_);
    } catch (int code) {
      return code;
    }
    // Transmissivities and heads of the whole domain on every row the process holds, as the
    // exchanges leave them.
    gwflowclass::AquiferLayer& layer = model->layers[1];
    for (int32_t r = layer.head.first; r <= layer.head.last; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        layer.transmissivityX.grid[r][c] = c < kCols ? 1e-3 * (0.1 + Varying(r, c, 2)) : 0;
        layer.transmissivityY.grid[r][c] = r < kRows ? 1e-3 * (0.1 + Varying(r, c, 3)) : 0;
        layer.head.grid[r][c] = layer.startHead.grid[r][c] = 495 + 5 * Varying(r, c, 4);
        layer.upperLimit.grid[r][c] = 497;
      }
    }
    return 0;
  }

  bool Owns(int32_t r, int32_t c) const { return builder_.Owns(r, c); }

  std::unique_ptr<ActiveGroundwater> model;
};

class GroundwaterProcesses : public MpiTest {
 protected:
  GroundwaterProcesses()
      : dir_(rank, "gwflow_solvers"),
        diag_(console_, "d.xml", 4),
        basin_(kRows, kCols, size, Valid),
        whole_(kRows, kCols, 1, Valid) {
    AddLoamAndMeadow(soils_, landuses_, &diag_);
    zoneTable_[0] = {0, 0, 1, 0, 0};
    zoneTable_[1] = {0, 0, 1, 0.5, 0};
    zoneTable_[2] = {0, 0, 2, 0.5, 0};
    zoneLookup_ = {0, 1, 2};
  }

  // Builds the model of section on this process's share and the model of the whole domain on every
  // process, and hands both to run (divided, alone).
  template <typename Run>
  void WithBothModels(const Section& section, Run&& run) {
    if (rank == 0) WriteFile("model.ctl.intern", section.Text());
    MPI_Barrier(MPI_COMM_WORLD);
    const ZoneSet zones{zoneLookup_.data(), zoneTable_, 2, 2};
    Share divided(basin_, rank, true, &diag_, soils_, landuses_, zones);
    Share alone(whole_, 0, false, &diag_, soils_, landuses_, zones);
    ASSERT_EQ(divided.Build(), 0) << console_.str();
    ASSERT_EQ(alone.Build(), 0) << console_.str();
    run(divided, alone);
  }

  // Runs both models and compares this process's cells bit for bit.
  void Compare(const Section& section, int passes) {
    WithBothModels(section, [&](Share& divided, Share& alone) {
      for (int p = 0; p < passes; ++p) {
        double dividedChange = 0;
        double aloneChange = 0;
        if (section.method == 1) {
          dividedChange = divided.model->SolveSOR(1);
          aloneChange = alone.model->SolveSOR(1);
        } else {
          dividedChange = divided.model->SolveLineIteration(1);
          aloneChange = alone.model->SolveLineIteration(1);
        }
        const double largest = parallel::Communicator::World().MaximumOverAll(dividedChange);
        EXPECT_EQ(std::memcmp(&largest, &aloneChange, sizeof(double)), 0) << largest << " " << aloneChange;
      }
      EXPECT_GT(ExpectOwnHeadsEqual(divided, alone), 0);
      // The heads moved.
      EXPECT_NE(alone.model->layers[1].head.grid[3][3], alone.model->layers[1].startHead.grid[3][3]);
    });
  }

  // The point iteration to its end (SolvePointIteration) on this process's share against the model
  // on one process, whose sweeps go in blocks over the rows: the same number of sweeps, the same last
  // change and the same heads, bit for bit.
  void CompareIteration(const Section& section) {
    WithBothModels(section, [&](Share& divided, Share& alone) {
      divided.model->SolvePointIteration(1);
      alone.model->SolvePointIteration(1);
      EXPECT_EQ(divided.model->iterationCount, alone.model->iterationCount);
      EXPECT_GT(alone.model->iterationCount, 2);
      EXPECT_EQ(std::memcmp(&divided.model->largestChange, &alone.model->largestChange, sizeof(double)), 0)
          << divided.model->largestChange << " " << alone.model->largestChange;
      ExpectOwnHeadsEqual(divided, alone);
    });
  }

  // The heads of this process's cells in the upper layer, bit for bit; the number of cells compared.
  static int ExpectOwnHeadsEqual(const Share& divided, const Share& alone) {
    int compared = 0;
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!divided.Owns(r, c)) continue;
        const double a = divided.model->layers[1].head.grid[r][c];
        const double b = alone.model->layers[1].head.grid[r][c];
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(double)), 0) << "row " << r << " column " << c << ": " << a << " " << b;
        ++compared;
      }
    }
    return compared;
  }

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  SyntheticBasin whole_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  zone_table_entry zoneTable_[3];
  std::vector<int32_t> zoneLookup_;
};

Section Method(int method, const char* sor, const char* alpha = "0.7") {
  Section s;
  s.method = method;
  s.sor = sor;
  s.alpha = alpha;
  return s;
}

TEST_F(GroundwaterProcesses, PointIterationGivesTheHeadsOfOneProcess) {
  Compare(Method(1, "1.7"), 5);
}

TEST_F(GroundwaterProcesses, AdaptivePointIterationGivesTheHeadsOfOneProcess) {
  Compare(Method(1, "0"), 5);
}

// Divided, the sweeps take one colour after the other in one pass over the rows, the rows next to
// another process's cells after the halo has come; alone, several sweeps go in one pass.
TEST_F(GroundwaterProcesses, PointIterationToItsEndGivesTheSweepsAndHeadsOfOneProcess) {
  struct Case {
    const char* sor;
    const char* alpha;
  };
  for (const Case& c : {Case{"1", "1"}, Case{"1.5", "1"}, Case{"1.3", "0.7"}}) {
    SCOPED_TRACE(std::string("sor ") + c.sor + ", alpha " + c.alpha);
    Section section = Method(1, c.sor, c.alpha);
    section.maxerror = "1e-9";
    CompareIteration(section);
  }
}

TEST_F(GroundwaterProcesses, LineSolverSolvesSplitRunsAsOneSystem) {
  Compare(Method(2, "1"), 3);
}

TEST_F(GroundwaterProcesses, LineSolverWithZonesClosedGivesTheHeadsOfOneProcess) {
  Section section = Method(2, "1");
  section.flowControl = 3;
  Compare(section, 2);
}

}  // namespace
