// The lake cells of the discharge routing on 1, 2 and 3 processes: every process knows every
// process's number of lake cells (and process 0 writes them as DEBUG entries), the surface water of
// all lake cells reaches "PrecOnLakes" on process 0 in a step, the owners' ponding reaches process 0
// and comes back to the owners unchanged (no lake is computed yet, and the set-up sends none).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "routing/abflussmodellklasse.h"
#include "support/basin_builder.h"
#include "support/console_text.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/synthetic_basin.h"

namespace {

constexpr double kNodata = SyntheticBasin::kNodata;
constexpr double kPoison = -7777;  // what a process holds of cells it does not own

bool Valid(int32_t r, int32_t c) {
  return !(r == 1 && c < 3) && !(r == 6 && c > 6);
}

bool Lake(int32_t r, int32_t c) {
  return Valid(r, c) && (r * 5 + c * 3) % 4 == 0;
}

double Ponding(int32_t r, int32_t c) {
  return 10 * r + 0.5 * c;
}

double SurfaceWater(int32_t r, int32_t c) {
  return 0.25 * r * c + 1;
}

class RoutingLakes : public MpiTest {
 protected:
  RoutingLakes() : dir_("routing_lakes"), diag_(console_, "lakes.xml", 4), basin_(6, 8, size, Valid), builder_(basin_, rank) {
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
    builder_.Add("lake_codes", builder_.NewGrid([](int32_t r, int32_t c) { return Lake(r, c) ? 1.0 : kNodata; }));
    ponding_ = grid(Ponding);
    builder_.Add("ponding_storage", ponding_);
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
            "[output_interval]\n24\n0\n0\n60\n[routing_model]\n1\n60\n0.1 1000 10 2\nqstat.txt 0\nobserved.txt\n0\n0\n"
            "TG 2 (a = 1, f = 1)\n"
            "OL 1 (kh = 1, kv = 2, bh = 3, bv = 10, th = 0.5, mh = 25, mv = 10, i = 0.001, l = 1000, a = 1)\n\n"
            "[lake_model]\n1\n60\nx\nx\n0\n");
  std::unique_ptr<abflussmodellklasse> model;
  ASSERT_EQ(CodeOf([&] {
              int32_t result = 0;
              model = std::make_unique<abflussmodellklasse>(result, &diag_, "routing_model", context_, nullptr, 0, 0,
                                                            0, 1, 1, 2001, 0, nullptr, 0);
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
      EXPECT_NE(Console().find("lakeCellsPerMPIRank[" + std::to_string(p) + "] " + std::to_string(expected[p])),
                std::string::npos);
    }
  }

  std::vector<double> runoff = {0, 0.2, 0.3};
  double* runoffRows[1] = {runoff.data()};
  model->SetDischargeInput(runoffRows);
  model->ConnectAndInitRouting();
  model->RunTimeStep(ModelDate{2001, 1, 1, 1, 0});

  if (rank == 0) {
    double** onLakes = model->precipitationOnLakes;
    ASSERT_NE(onLakes, nullptr);
    for (int32_t r = 1; r <= basin_.nrows; ++r) {
      for (int32_t c = 1; c <= basin_.ncols; ++c) {
        if (Lake(r, c)) {
          EXPECT_EQ(onLakes[r][c], SurfaceWater(r, c)) << r << ", " << c;
          EXPECT_EQ(ponding_[r][c], Ponding(r, c)) << "gathered " << r << ", " << c;
        } else {
          EXPECT_EQ(onLakes[r][c], 0) << r << ", " << c;
        }
      }
    }
  }
  // The owners get their ponding back unchanged; what they do not own stays untouched.
  const SyntheticBasin::Process& part = basin_.processes[rank];
  for (int32_t r = part.firstRow; r <= part.lastRow; ++r) {
    for (int32_t c = 1; c <= basin_.ncols; ++c) {
      if (!Valid(r, c)) continue;
      if (basin_.Owner(r, c) == rank) {
        EXPECT_EQ(ponding_[r][c], Ponding(r, c)) << r << ", " << c;
      } else if (rank != 0) {
        EXPECT_EQ(ponding_[r][c], kPoison) << r << ", " << c;
      }
    }
  }
  model->DeleteModule();
}

}  // namespace
