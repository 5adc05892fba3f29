// The lake cells of the discharge routing on 1, 2 and 3 processes: every process knows every
// process's number of lake cells (and process 0 writes them as DEBUG entries), the set-up's ponding
// of the lake reaches the owners, the owners' ponding and the surface water of all lake cells reach
// process 0 in a step ("PrecOnLakes"), the lake computes there, and every owner gets back exactly
// the ponding process 0 holds for its cells - the same for any number of processes.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "parallel/communicator.h"
#include "routing/SP_class.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routingclass.h"
#include "support/basin_builder.h"
#include "support/console_text.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/synthetic_basin.h"

namespace {

constexpr double kNodata = SyntheticBasin::kNodata;
constexpr double kPoison = -7777;  // what a process holds of cells it does not own
// mm: the one ponding of the lake's cells after the step, as the run on one process computes it.
constexpr double kPondingAfterStep = 37.364684051851782;

bool Valid(int32_t r, int32_t c) {
  return !(r == 1 && c < 3) && !(r == 6 && c > 6);
}

bool Lake(int32_t r, int32_t c) {
  return Valid(r, c) && c > 4 && (r * 5 + c * 3) % 4 == 0;
}

double Ponding(int32_t r, int32_t c) {
  return 10 * r + 0.5 * c;
}

double SurfaceWater(int32_t r, int32_t c) {
  return 0.25 * r * c + 1;
}

class RoutingLakes : public MpiTest {
 protected:
  RoutingLakes()
      : dir_("routing_lakes"),
        diag_(console_, "lakes.xml", 4),
        basin_(6, 8, size, Valid),
        builder_(basin_, rank) {
    const SyntheticBasin::Process& part = basin_.processes[rank];
    const auto own = [&](int32_t r, int32_t c) { return Valid(r, c) && basin_.Owner(r, c) == rank; };
    const auto grid = [&](auto value) {
      return builder_.NewGrid([&](int32_t r, int32_t c) {
        if (!Valid(r, c)) return kNodata;
        return own(r, c) ? value(r, c) : kPoison;
      });
    };
    builder_.Add("zone_grid", builder_.NewGrid([](int32_t r, int32_t c) {
      return Valid(r, c) ? (c <= 4 ? 1.0 : 2.0) : kNodata;
    }));
    builder_.Add("MPIRegions", builder_.RegionsGrid());
    builder_.Add("MPIHelper", builder_.HelperGrid());
    builder_.Add("lake_codes",
                 builder_.NewGrid([](int32_t r, int32_t c) { return Lake(r, c) ? 1.0 : kNodata; }));
    ponding_ = grid(Ponding);
    builder_.Add("ponding_storage", ponding_);
    builder_.Add("max_ponding_storage",
                 builder_.NewGrid([](int32_t r, int32_t c) { return Lake(r, c) ? 2.0 : 0.0; }));
    builder_.Add("zonegrid_soilmodel", builder_.NewGrid([](int32_t r, int32_t c) {
      return Valid(r, c) ? (c <= 4 ? 1.0 : 2.0) : kNodata;
    }));
    builder_.Add("[elevation_model]",
                 builder_.NewGrid([](int32_t r, int32_t c) { return Valid(r, c) ? 500.0 : kNodata; }));
    builder_.Add("real_transpiration0", grid([](int32_t r, int32_t) { return 0.01 * r; }));
    builder_.Add("precipitation", grid(SurfaceWater));
    (void)part;
    table_[0] = {0, 0, 0, 12.0, 0};
    table_[1] = {0, 0, 1, 0.5, 0};
    table_[2] = {0, 0, 2, 0.5, 0};
    RunDomain& d = context_.domain;
    builder_.Wire(d);
    d.zones.zoneLookup = lookup_;
    d.zones.zoneTable = table_;
    d.zones.zoneCount = 2;
    d.zones.highestZoneCode = 2;
    d.cellsize = 500;
    context_.preprocessedName = "lakes.ctl";
  }

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinBuilder builder_;
  double** ponding_ = nullptr;
  int32_t lookup_[3] = {0, 1, 2};
  zone_table_entry table_[3] = {};
  RunContext context_;
};

TEST_F(RoutingLakes, CountsGatherAndReturnAcrossProcesses) {
  WriteFile("lakes.ctl",
            "[output_interval]\n24\n0\n0\n60\n[routing_model]\n1\n60\n0.1 1000 10 2\nqstat.txt "
            "0\nobserved.txt\n0\n0\n"
            "TG 2 (a = 1, f = 1)\n"
            "OL 1 (kh = 1, kv = 2, bh = 3, bv = 10, th = 0.5, mh = 25, mv = 10, i = 0.001, l = 1000, a = 1) "
            "SP 1 (file = lake_1.txt V0 = 0, C0 = 0)\n\n"
            "[lake_model]\n1\n60\nx\nx\n0\n"
            "[abstraction_rule_reservoir_1]\n2 1\n0 0\n1e8 2000\n");
  std::unique_ptr<abflussmodellklasse> model;
  ASSERT_EQ(CodeOf([&] {
              int32_t result = 0;
              model = std::make_unique<abflussmodellklasse>(result, &diag_, "routing_model", context_,
                                                            nullptr, 0, 0, 0, 1, 1, 2001, 0, nullptr, 0);
            }),
            0)
      << Console();
  // As the application's wiring hands it without interception and snow: the precipitation.
  model->InitLakeModel(model->FindGrid("precipitation", true));
  EXPECT_EQ(model->lakeModelActive, 1);
  ASSERT_NE(model->lakeCellCounts, nullptr);
  std::vector<int64_t> expected(size, 0);
  for (int32_t r = 1; r <= basin_.nrows; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) {
      if (Lake(r, c)) ++expected[basin_.Owner(r, c)];
    }
  }
  for (int32_t p = 0; p < size; ++p) {
    EXPECT_EQ(model->lakeCellCounts[p], expected[p]) << "process " << p;
    // Process 0 alone writes the diagnostics.
    if (rank == 0) {
      EXPECT_NE(
          Console().find("lakeCellsPerMPIRank[" + std::to_string(p) + "] " + std::to_string(expected[p])),
          std::string::npos);
    }
  }

  std::vector<double> runoff = {0, 0.2, 0.3};
  double* runoffRows[1] = {runoff.data()};
  model->SetDischargeInput(runoffRows);
  model->ConnectAndInitRouting();
  // As the application does once the stored states are read: the lake starts empty (V0 = 0), and
  // its owners learn that from process 0.
  model->FinishLakeSetUp(false);
  const SyntheticBasin::Process& part = basin_.processes[rank];
  const auto owned = [&](int32_t r, int32_t c) { return Valid(r, c) && basin_.Owner(r, c) == rank; };
  for (int32_t r = part.firstRow; r <= part.lastRow; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) {
      if (!owned(r, c)) continue;
      EXPECT_EQ(ponding_[r][c], Lake(r, c) ? 0.0 : Ponding(r, c)) << "after the set-up " << r << ", " << c;
      // The soil's ponds of the step on the lake cells.
      if (Lake(r, c)) ponding_[r][c] = Ponding(r, c);
    }
  }
  model->RunTimeStep(ModelDate{2001, 1, 1, 1, 0});

  // Process 0's ponding of every lake cell after the step, known everywhere.
  std::vector<double> lakePonding(
      static_cast<size_t>(basin_.nrows + 1) * static_cast<size_t>(basin_.ncols + 1), 0);
  const auto at = [&](int32_t r, int32_t c) -> double& {
    return lakePonding[static_cast<size_t>(r) * static_cast<size_t>(basin_.ncols + 1) +
                       static_cast<size_t>(c)];
  };
  if (rank == 0) {
    double** onLakes = model->precipitationOnLakes;
    // (No ASSERT here: the other processes wait in the broadcast below.)
    EXPECT_NE(onLakes, nullptr);
    double gathered = 0;
    for (int32_t r = 1; r <= basin_.nrows; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        const double onLake = onLakes != nullptr ? onLakes[r][c] : kPoison;
        if (Lake(r, c)) {
          EXPECT_EQ(onLake, SurfaceWater(r, c)) << r << ", " << c;
          gathered += Ponding(r, c) / 1000 * 500 * 500;
          at(r, c) = ponding_[r][c];
        } else {
          EXPECT_EQ(onLake, 0) << r << ", " << c;
        }
      }
    }
    // The lake's volume at the start of the step is the ponds of all its cells, whoever owns them:
    // 12.5 + 23 + 33.5 + 44 + 52.5 + 63 = 228.5 mm on cells of 500 m x 500 m.
    const SP_class& lake = *model->routings[1]->reservoirs[1];
    EXPECT_EQ(gathered, 57125);
    EXPECT_DOUBLE_EQ(lake.gridState[0], gathered);
    // One water surface over cells of one elevation: one ponding, the same for any number of
    // processes (the figure of the run on one process).
    for (int32_t r = 1; r <= basin_.nrows; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        if (!Lake(r, c)) continue;
        EXPECT_EQ(at(r, c), kPondingAfterStep) << r << ", " << c;
        // The lake's volume after the step spread evenly over its 6 cells.
        EXPECT_NEAR(at(r, c), lake.state[0] / (6 * 500.0 * 500.0) * 1000, 1e-9) << r << ", " << c;
      }
    }
  }
  parallel::Communicator::World().Broadcast(lakePonding.data(), lakePonding.size());
  // The owners get back exactly what process 0 holds; what they do not own stays untouched.
  for (int32_t r = part.firstRow; r <= part.lastRow; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) {
      if (!Valid(r, c)) continue;
      if (owned(r, c)) {
        EXPECT_EQ(ponding_[r][c], Lake(r, c) ? at(r, c) : Ponding(r, c)) << r << ", " << c;
      } else if (rank != 0) {
        EXPECT_EQ(ponding_[r][c], kPoison) << r << ", " << c;
      }
    }
  }
  model->DeleteModule();
}

}  // namespace
