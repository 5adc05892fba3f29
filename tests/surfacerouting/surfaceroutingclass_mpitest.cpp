// The surface routing's twelve grids on 1, 2 and 3 processes: a 6 x 5 basin of two zones divided into
// bands (on three processes row 3 is shared by two of them). Every process checks every grid over the
// rows it made it for, its band and, where the table asks for one, the halo rows: its own valid cells
// hold the start value, the neighbours' cells the neighbour's start value where the grid is exchanged
// and the value for other cells where it is not. A grid taken from the grid list keeps the values it
// was given on every row, halo rows included, and survives the release.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "surfacerouting/surfaceroutingclass.h"
#include "support/basin_builder.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/shared_dir.h"
#include "support/surface_routing_setup.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

using namespace surface_routing_setup;

constexpr double N = -9999;
constexpr int32_t kRows = 6;
constexpr int32_t kCols = 5;
const double kZones[kRows][kCols] = {{N, 4, 4, 4, N}, {4, 4, 4, 4, 9}, {4, 4, 4, 9, 9},
                                     {4, 4, 9, 9, 9}, {4, 9, 9, 9, 9}, {N, 9, 9, 9, N}};
// The top layer's code where it has one, else the lower layer's; cell (3, 2) has none.
const double kLanduse1[kRows][kCols] = {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, N, 1, 1, 1},
                                        {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
const double kLanduse2[kRows][kCols] = {{N, 2, N, N, N}, {N, N, 2, N, N}, {2, N, 2, N, 2},
                                        {N, N, N, 2, N}, {N, N, N, N, N}, {N, N, 2, N, N}};

double Strickler(int32_t r, int32_t c) {
  if (kLanduse2[r - 1][c - 1] == 2) return kMaizeStrickler;
  return kLanduse1[r - 1][c - 1] == 1 ? kMeadowStrickler : 0;
}

// A value a given grid holds at (r, c) on process rank: no exchange or fill may make it anything else.
double Given(int32_t rank, int32_t r, int32_t c) {
  return 1000 + 100 * rank + 10 * r + c;
}

class SurfaceRoutingProcesses : public MpiTest {
 protected:
  SurfaceRoutingProcesses()
      : dir_(rank, "surfaceroutingclass"),
        diag_(console_, "d.xml", 4),
        basin_(kRows, kCols, size, [](int32_t r, int32_t c) { return kZones[r - 1][c - 1] != N; }),
        builder_(basin_, rank) {
    const auto from = [&](const double(&values)[kRows][kCols]) {
      return builder_.NewGrid([&](int32_t r, int32_t c) { return values[r - 1][c - 1]; });
    };
    builder_.Register(1, "zone_grid", "zone_grid.asc", from(kZones));
    builder_.Register(2, "[elevation_model]", "dem.asc", builder_.NewGrid(Quadratic));
    builder_.Add("landuse1", from(kLanduse1));
    builder_.Add("landuse2", from(kLanduse2));
    for (const char* plain :
         {"vegetation_coverage_degree1", "vegetation_coverage_degree2", "soil_types", "SurfStorSiltingUp",
          "directflow", "interflow", "river_depth", "river_width", "river_links"}) {
      builder_.Add(plain, builder_.FilledGrid(0));
    }
    builder_.Add("MPIRegions", builder_.RegionsGrid());
    builder_.Add("MPIHelper", builder_.HelperGrid());
    AddMeadowAndMaize(landuses_, layers_, &diag_);
    zoneTable_[0] = {0, 0, 1, 1, 0};
    zoneTable_[1] = {0, 0, 4, 13.0 / 26, 0};
    zoneTable_[2] = {0, 0, 9, 13.0 / 26, 0};
    zoneLookup_.assign(10, 0);
    zoneLookup_[4] = 1;
    zoneLookup_[9] = 2;
    context_.domain = builder_.Domain();
    context_.domain.cellsize = 100;
    context_.domain.zones = ZoneSet{zoneLookup_.data(), zoneTable_, 2, 9};
    context_.preprocessedName = "model.ctl.intern";
    context_.settings.outputControl = 1;
    context_.landuseTable = landuses_.data();
    context_.multilayerLanduseTable = layers_.data();
    context_.subSteps = 1;
    if (rank == 0) {
      std::string text = "[SurfaceRoutingModel]\n1   # flow control\n60\n";
      for (const std::string& line : SectionLines()) text += line + "\n";
      WriteFile("model.ctl.intern", text + "\n[other_section]\n1\n");
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }

  bool Owns(int32_t r, int32_t c) const { return builder_.Owns(r, c); }

  // Cells this process receives from its neighbours in a halo exchange.
  bool Received(int32_t r, int32_t c) const {
    for (const exchange_list_entry& e : builder_.part.receives) {
      if (e.row == r && c >= e.firstCol && c < e.firstCol + e.count) return true;
    }
    return false;
  }

  // The band, and with the halo one more row on each side where the domain continues.
  int32_t First(bool halo) const {
    return halo && builder_.part.firstRow > 1 ? builder_.part.firstRow - 1 : builder_.part.firstRow;
  }
  int32_t Last(bool halo) const {
    return halo && builder_.part.lastRow < kRows ? builder_.part.lastRow + 1 : builder_.part.lastRow;
  }

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinBuilder builder_;
  std::vector<landuse_table_entry> landuses_;
  std::vector<multilayer_landuse_entry> layers_;
  zone_table_entry zoneTable_[3] = {};
  std::vector<int32_t> zoneLookup_;
  RunContext context_;
  statistics_registry_entry registry_[100] = {};
};

TEST_F(SurfaceRoutingProcesses, GridsHoldTheirStartValuesInBandAndHaloRows) {
  // The fixture: every valid neighbour of an own cell is own or received, each received cell belongs
  // to the process it comes from, and with more than one process there are halo cells to check.
  int32_t haloCells = 0;
  builder_.ForOwnCells([&](int32_t r, int32_t c) {
    for (int32_t i = r - 1; i <= r + 1; ++i) {
      for (int32_t j = c - 1; j <= c + 1; ++j) {
        if (i < 1 || i > kRows || j < 1 || j > kCols || !basin_.Valid(i, j)) continue;
        EXPECT_TRUE(Owns(i, j) || Received(i, j)) << i << " " << j;
      }
    }
  });
  for (const exchange_list_entry& e : builder_.part.receives) {
    for (int32_t c = e.firstCol; c < e.firstCol + e.count; ++c) {
      EXPECT_EQ(basin_.Owner(e.row, c), e.peerRank) << e.row << " " << c;
      ++haloCells;
    }
  }
  if (size > 1) {
    EXPECT_GT(haloCells, 0);
  }

  // A given grid takes the first free entry, the module's grids those after it.
  const int32_t givenEntry = builder_.lastEntry + 1;
  struct Case {
    const char* taken;  // the grid given in the grid list, or none
  };
  for (const Case& t : {Case{nullptr}, Case{"CriticalShearStress"}, Case{"Plancurvature"}}) {
    SCOPED_TRACE(t.taken == nullptr ? "none taken" : t.taken);
    const std::string taken = t.taken == nullptr ? "" : t.taken;
    double** given = nullptr;
    if (t.taken != nullptr) {
      given = builder_.NewGrid([&](int32_t r, int32_t c) { return Given(rank, r, c); });
      builder_.Register(givenEntry, taken, taken, given);
    }
    std::unique_ptr<surfaceroutingclass> model;
    ASSERT_EQ(CodeOf([&] {
                int32_t result = 0;
                model = std::make_unique<surfaceroutingclass>(result, &diag_, "SurfaceRoutingModel", context_,
                                                              registry_, 100);
              }),
              0)
        << console_.str();
    surfaceroutingclass& m = *model;
    // The grids made are registered at consecutive entries in the table's order; the taken one is not.
    int32_t entry = m.velocity.index;
    for (const char* id : kOwnGrids) {
      if (id == taken) continue;
      EXPECT_EQ(builder_.gridList[entry++].identifier.value_or(""), id);
    }
    // The cell without land use is counted once over all processes.
    EXPECT_EQ(m.cellsWithoutLanduse, 1);

    struct Grid {
      const char* id;
      const surfaceroutingclass::ModuleGrid& grid;
      bool halo;
      bool exchanged;       // the grid
      bool stackExchanged;  // the stack's levels
      std::function<double(int32_t, int32_t)> valid;
      double other;
    };
    const auto value = [](double v) { return [v](int32_t, int32_t) { return v; }; };
    const Grid grids[] = {
        {"SurfaceRoutingHead", m.head, true, true, false, value(0), N},
        {"SurfaceRoutingHeadOld", m.headOld, true, true, false, value(0), N},
        {"SurfaceRoutingRoughnessX", m.roughnessX, true, true, false, value(10), 0},
        {"SurfaceRoutingRoughnessY", m.roughnessY, true, true, false, value(10), 0},
        {"SurfaceRoutingManningCoeff", m.manningCoeff, true, true, false, Strickler, 0},
        {"SurfaceRoutingQIn", m.inflowVolume, false, false, false, value(0), N},
        {"SurfaceRoutingQOut", m.outflowVolume, false, false, false, value(0), N},
        {"CriticalShearStress", m.criticalShearStress, false, false, false, value(0.9), N},
        // Stacks with their grids; the fluxes exchange the stack only, the weights' levels 8 and 9 are 0
        // everywhere.
        {"SurfaceRoutingVelocity", m.velocity, true, false, false, value(0), N},
        {"SurfaceRoutingFluxes", m.flux, true, false, true, value(0), N},
        {"SurfaceRoutingWeights", m.weight, false, false, false, value(0), N},
    };
    for (const Grid& g : grids) {
      if (g.id == taken) continue;
      SCOPED_TRACE(g.id);
      ASSERT_TRUE(g.grid.owned);
      ASSERT_EQ(g.grid.firstRow, First(g.halo));
      ASSERT_EQ(g.grid.lastRow, Last(g.halo));
      const bool stack = g.grid.stack != nullptr;
      for (int32_t r = g.grid.firstRow; r <= g.grid.lastRow; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) {
          SCOPED_TRACE(testing::Message() << "cell " << r << " " << c << " on process " << rank);
          const auto expected = [&](bool exchanged) {
            return Owns(r, c) || (exchanged && Received(r, c)) ? g.valid(r, c) : g.other;
          };
          EXPECT_EQ(g.grid.grid[r][c], expected(g.exchanged));
          if (!stack) continue;
          for (int32_t l = 0; l <= surfaceroutingclass::kStackLevels; ++l) {
            const bool zeroLevel = g.grid.grid == m.weight.grid && l >= 8;
            EXPECT_EQ(g.grid.stack[r][c][l], zeroLevel ? 0 : expected(g.stackExchanged)) << "level " << l;
          }
        }
      }
    }
    // The plan curvature: computed on every interior cell of the band, the neighbours' from the exchange,
    // nodata on the border and on halo cells nobody sends.
    if (taken != "Plancurvature") {
      const surfaceroutingclass::ModuleGrid& k = m.planCurvature;
      ASSERT_TRUE(k.owned);
      ASSERT_EQ(k.firstRow, First(true));
      ASSERT_EQ(k.lastRow, Last(true));
      for (int32_t r = k.firstRow; r <= k.lastRow; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) {
          SCOPED_TRACE(testing::Message() << "curvature " << r << " " << c << " on process " << rank);
          const bool interior = r > 1 && r < kRows && c > 1 && c < kCols;
          const bool band = r >= builder_.part.firstRow && r <= builder_.part.lastRow;
          if (interior && (band || Received(r, c))) {
            EXPECT_NEAR(k.grid[r][c], QuadraticCurvature(r, c), 1e-12);
          } else {
            EXPECT_EQ(k.grid[r][c], N);
          }
        }
      }
    }

    // The taken grid is the one given, unchanged on every row this process holds, and outlives the release.
    const auto unchanged = [&] {
      for (int32_t r = builder_.part.gridFirstRow; r <= builder_.part.gridLastRow; ++r) {
        for (int32_t c = 0; c <= kCols; ++c) {
          ASSERT_EQ(given[r][c], c == 0 ? 0 : Given(rank, r, c)) << r << " " << c << " on process " << rank;
        }
      }
    };
    if (given != nullptr) {
      const surfaceroutingclass::ModuleGrid& held =
          taken == "Plancurvature" ? m.planCurvature : m.criticalShearStress;
      EXPECT_EQ(held.grid, given);
      EXPECT_FALSE(held.owned);
      unchanged();
    }
    model->ReleaseModel(true);
    model.reset();
    for (int32_t i = 1; i < modelobject::kGridListSize; ++i) {
      const std::string id = builder_.gridList[i].identifier.value_or("");
      for (const char* own : kOwnGrids) {
        if (id == own) {
          EXPECT_TRUE(id == taken && i == givenEntry) << id << " left at entry " << i;
        }
      }
    }
    if (given != nullptr) {
      EXPECT_EQ(builder_.gridList[givenEntry].grid, given);
      unchanged();
      builder_.gridList[givenEntry] = grid_list_entry{};
    }
  }
}

}  // namespace
