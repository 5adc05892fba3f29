// The soil columns of a sub-step on a 4 x 5 band with a nodata border and two land-use layers: a
// fully glacierized cell, a ponding cell, a clay cell, a drained cell, a cell under more than 10 mm
// of solid snow and a half glacierized one beside it under exactly 10 mm. Every computed cell's water
// balance closes in every sub-step (methode 2 and 3); 1 and 4 threads, static and dynamic schedule,
// give the same grids; a river link outside the zone table ends the pass with 199.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/soil_band.h"
#include "support/thrown_code.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

using namespace soil_band;

// The water of every inner cell before a sub-step: soil and pond (mm), and what it has transpired
// and evaporated so far.
struct CellWater {
  std::vector<double> stored;
  std::vector<double> used;
};
CellWater Water(SoilBand& band) {
  CellWater w;
  double** pond = band.Grid("ponding_storage");
  for (const Cell& cell : kInner) {
    w.stored.push_back(band.SoilWater(cell) + pond[cell.r][cell.c]);
    w.used.push_back(band.Grid("real_transpiration1")[cell.r][cell.c] +
                     band.Grid("real_transpiration2")[cell.r][cell.c] +
                     band.Grid("real_evaporation")[cell.r][cell.c]);
  }
  return w;
}
// The change of soil and pond water of each computed cell equals what came in (input water,
// silting-up water, river infiltration) less what the cell wrote out.
void ExpectBalances(SoilBand& band, const CellWater& before) {
  for (size_t i = 0; i < std::size(kInner); ++i) {
    const Cell& cell = kInner[i];
    if (cell.r == kA.r && cell.c == kA.c) continue;
    SCOPED_TRACE(testing::Message() << "cell " << cell.r << "," << cell.c);
    const auto at = [&](const char* grid) {
      double** g = band.Grid(grid);
      return g != nullptr ? g[cell.r][cell.c] : 0.0;
    };
    const double in = at("precipitation") / kSubSteps + at("SurfStorSiltingUp") + at("river_infiltration");
    const double out = at("directflow") + at("interflow") + at("drainage_flow") + at("baseflow") +
                       at("river_exfiltration") + at("real_transpiration1") + at("real_transpiration2") +
                       at("real_evaporation") - before.used[i];
    const double after = band.SoilWater(cell) + at("ponding_storage");
    EXPECT_NEAR(after - before.stored[i], in - out, 1e-9);
  }
}

// Runs sub-steps 1..count on threads with the schedule; returns the snapshot after each.
std::vector<double> RunSubSteps(SoilBand& band, int threads, omp_sched_t schedule, int count,
                                bool balances = false) {
  omp_set_num_threads(threads);
  omp_set_schedule(schedule, 1);
  std::vector<double> all;
  for (int s = 1; s <= count; ++s) {
    // The groundwater model would leave its drainage rate here: none.
    if (band.model_->groundwaterActive) {
      for (const Cell& cell : kInner) band.Grid("baseflow")[cell.r][cell.c] = 0;
    }
    const CellWater before = Water(band);
    band.model_->SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, (s - 1) % kSubSteps + 1, 1);
    if (balances) ExpectBalances(band, before);
    const std::vector<double> now = band.Snapshot();
    all.insert(all.end(), now.begin(), now.end());
  }
  return all;
}

class SoilColumnsTest : public testing::Test {
 public:
  // The thread count and schedule the tests set are given back afterwards.
  SoilColumnsTest() : threads_(omp_get_max_threads()), dir_("unsatzon_soilcolumns") {
    omp_get_schedule(&schedule_, &chunk_);
  }
  ~SoilColumnsTest() override {
    omp_set_num_threads(threads_);
    omp_set_schedule(schedule_, chunk_);
  }
  int threads_;
  omp_sched_t schedule_{};
  int chunk_ = 0;
  ScratchDir dir_;
  std::ostringstream console_;
};

// With the overland flow, the surface water it left on a whole glacier cell (1 mm), which no soil
// takes, runs on as the cell's direct runoff; the other cells take theirs into their columns.
TEST_F(SoilColumnsTest, AWholeGlacierCellPassesTheOverlandFlowsWaterOn) {
  BandOptions o;
  o.methode = 2;
  SoilBand band(console_, o);
  band.model_->SetSurfaceRoutingActive(1);
  omp_set_num_threads(1);
  band.model_->SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, 1, 1);
  EXPECT_EQ(band.Grid("directflow")[kA.r][kA.c], 1);
  EXPECT_EQ(band.Grid("interflow")[kA.r][kA.c], 0);
}

TEST_F(SoilColumnsTest, EveryCellsBalanceClosesInEverySubStep) {
  struct Way {
    int methode;
    double minimumStep;
  };
  for (const Way& way : {Way{2, 0}, Way{3, 600}, Way{3, 1800}}) {
    const int methode = way.methode;
    SCOPED_TRACE(testing::Message() << methode << " " << way.minimumStep);
    BandOptions o;
    o.methode = methode;
    o.minimumStep = way.minimumStep;
    SoilBand band(console_, o);
    unsatzonmodellklasse& m = *band.model_;
    double** pond = band.Grid("ponding_storage");
    for (int s = 1; s <= 4; ++s) {
      SCOPED_TRACE(s);
      const CellWater before = Water(band);
      omp_set_num_threads(3);
      m.SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, (s - 1) % kSubSteps + 1, 1);
      ExpectBalances(band, before);
      // Under the glacier nothing moves and every water output is 0.
      for (const char* grid :
           {"directflow", "interflow", "drainage_flow", "baseflow", "groundwater_recharge", "Percolation",
            "Capillar_Uprise", "infiltration_excess", "total_infiltration", "macropore_infiltration",
            "real_transpiration1", "real_transpiration2", "real_evaporation", "ponding_storage"}) {
        EXPECT_EQ(band.Grid(grid)[kA.r][kA.c], 0) << grid;
      }
      EXPECT_EQ(band.SoilWater(kA), before.stored[0]);
      // Every other cell transpires.
      for (size_t i = 1; i < std::size(kInner); ++i) {
        const Cell& cell = kInner[i];
        EXPECT_GT(band.Grid("real_transpiration1")[cell.r][cell.c] +
                      band.Grid("real_transpiration2")[cell.r][cell.c] +
                      band.Grid("real_evaporation")[cell.r][cell.c] - before.used[i],
                  0);
      }
      // The pond holds at most its 5 mm; the downpour fills it and the rest runs off.
      EXPECT_DOUBLE_EQ(pond[kB.r][kB.c], 5.0);
      EXPECT_GT(band.Grid("directflow")[kB.r][kB.c], 0);
      EXPECT_GT(band.Grid("macropore_infiltration")[kB.r][kB.c], 0);
      // Drains under D only.
      EXPECT_GT(band.Grid("drainage_flow")[kD.r][kD.c], 0);
      EXPECT_EQ(band.Grid("drainage_flow")[kC.r][kC.c], 0);
      // 20 mm/h over 15 mm of solid snow: a fifth of the 10 mm of the sub-step runs off; over
      // exactly 10 mm none does. The sand takes the rest.
      EXPECT_NEAR(band.Grid("infiltration_excess")[kE.r][kE.c], 2.0, 1e-12);
      EXPECT_NEAR(band.Grid("directflow")[kE.r][kE.c], 2.0, 1e-12);
      EXPECT_EQ(band.Grid("infiltration_excess")[kF.r][kF.c], 0);
      if (methode == 3) {
        // With water at the surface the shortest passage is the sand's 0.1 m / 8.25e-5 m/s = 1212 s:
        // two internal steps of the 1800 s sub-step, unless the shortest step allowed is the whole
        // sub-step; loam (69228 s) keeps one.
        const double sand = way.minimumStep < 1800 ? 2 : 1;
        EXPECT_EQ(band.Grid("number_of_substeps")[kE.r][kE.c], sand);
        EXPECT_EQ(band.Grid("number_of_substeps")[kF.r][kF.c], sand);
        EXPECT_EQ(band.Grid("number_of_substeps")[kB.r][kB.c], 1);
        EXPECT_EQ(band.Grid("number_of_substeps")[kA.r][kA.c], 0);
      }
    }
    EXPECT_EQ(band.Grid("directflow")[1][1], N);
    EXPECT_EQ(band.Grid("directflow")[4][5], N);
  }
}

TEST_F(SoilColumnsTest, ThreadsAndSchedulesGiveTheSameGrids) {
  for (int methode : {2, 3}) {
    SCOPED_TRACE(methode);
    BandOptions o;
    o.methode = methode;
    o.surfaceWater = 2;
    o.groundwater = true;
    o.riverLinkF = 5;
    std::vector<double> reference;
    std::vector<double> exchange;
    struct Way {
      int threads;
      omp_sched_t schedule;
    };
    for (const Way& way : {Way{1, omp_sched_static}, Way{4, omp_sched_static}, Way{4, omp_sched_dynamic}}) {
      SCOPED_TRACE(way.threads);
      SoilBand band(console_, o);
      // The river of subbasin 5 carries little: its two cells share it.
      std::vector<riverflow_table_entry> rivers(4, riverflow_table_entry{});
      rivers[3].flowm3s = 2e-4;
      rivers[3].speed = 0.5;
      band.model_->soilColumnRiverTable = rivers.data();
      const std::vector<double> all = RunSubSteps(band, way.threads, way.schedule, 3, way.threads == 1);
      if (reference.empty()) {
        reference = all;
        exchange = {rivers[3].exchange};
        EXPECT_GT(rivers[3].exchange, 0);
        // Never more than the river carries: per sub-step flowm3s / sub-steps.
        EXPECT_LE(rivers[3].exchange, 3 * 2e-4 / kSubSteps * (1 + 1e-12));
        // Both cells could take more: each takes its half of the 1e-4 m3/s of a sub-step.
        EXPECT_NEAR(rivers[3].exchange, 3 * 2e-4 / kSubSteps, 1e-15);
        EXPECT_NEAR(band.Grid("river_infiltration")[kE.r][kE.c], 0.5e-4 / (100 * 100) * 1800 * 1000, 1e-12);
        EXPECT_GT(band.Grid("river_infiltration")[kE.r][kE.c], 0);
        continue;
      }
      ASSERT_EQ(all.size(), reference.size());
      for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], reference[i]) << i;
      EXPECT_EQ(rivers[3].exchange, exchange[0]);
    }
  }
}

TEST_F(SoilColumnsTest, RiverLinkOutsideTheZoneTableEndsThePassWith199) {
  BandOptions o;
  o.surfaceWater = 2;
  o.groundwater = true;
  o.riverLinkF = 9;
  SoilBand band(console_, o);
  omp_set_num_threads(4);
  const int code = ThrownCode(console_, [&] {
    band.model_->SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, 1, 1);
  });
  EXPECT_EQ(code, 199);
  const std::string expected =
      "\n\n -------- error! ---------------------------------------------\n\nThere is a river link "
      "\"9\" from "
      "the river link grid\nwhich is not valid for the current routing structure -> there is no routing \n"
      "description for a river with code 9\nPlease check your River link grid if there are cells defined as "
      "routing link 9 and replace those values by nodata (-9999).\n"
      "-------------------------------------------------------------\n\n";
  EXPECT_NE(ConsoleText(console_.str()).find(expected), std::string::npos) << ConsoleText(console_.str());
  // One FATAL entry (level 0) is the last of the diagnostics file.
  const std::string file = ReadFile("m.xml");
  const size_t last = file.rfind("<line level=\"");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(file[last + 13], '0');
  EXPECT_NE(file.find("There is a river link", last), std::string::npos);
}

}  // namespace
