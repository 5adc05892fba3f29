// The soil column and the groundwater model in turn, sub-step by sub-step, as the time loop runs
// them: the column gives (or takes) the drainage of the upper layer that the "baseflow" grid asks for
// from its saturated layers and leaves its table in "groundwater_distance"; the groundwater model
// starts the upper layer there, lets it leak into the lower layer and asks for the drainage of the
// next sub-step. The water of the column and of the lower layer together stays what it was, and the
// column is never asked for water it does not hold above field capacity.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "groundwater/gwflowclass.h"
#include "groundwater/head_solver_kernels.h"
#include "support/groundwater_basin.h"
#include "support/scratch_dir.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/soil_table_hydraulics.h"

namespace gwflowclass_coupling_test {

namespace {

using groundwater_basin::GroundwaterBasin;

// One cell: the loam of six 0.2 m layers over a lower layer whose top is the bottom of the profile.
constexpr double kSurface = 500;
constexpr double kProfile = 1.2;
constexpr double kStepSeconds = 3600;

struct CouplingCase {
  const char* name;
  int g;                  // the layer of the table; the layers below it saturated
  double inLevel;         // water content of layer g: share from field capacity (0) to saturation (1)
  double above;           // the layers above g: share from field capacity (0) to saturation (1), negative
                          // towards the residual water content
  double lowerHead;       // start head of the lower layer, m above its top
  double previousHead;    // the head the upper layer's solve ended with in the sub-step before, m above
                          // the table the column leaves
  bool drainsAtFirst;     // the first sub-step asks the column for water
};

double ColumnWater(const soil_column::SoilColumn& c) {
  double sum = 0;
  for (int k = 1; k <= c.n; ++k) sum += c.thetaOld[k] * c.dz[k];
  return sum;
}

TEST(GroundwaterSoilCoupling, TheColumnAndTheLowerLayerKeepTheirWater) {
  const CouplingCase cases[] = {
      // The table at the bottom of the profile, every layer at field capacity: the solve of the sub-step
      // before left the head 5 cm above it, where the leakage into the lower layer would start.
      {"at field capacity, table at the bottom", 6, 0, 0, -0.3, 0.05, false},
      {"below field capacity, table at the bottom", 6, -0.4, -0.4, -0.3, 0.05, false},
      {"above field capacity, table in layer 4", 4, 0.5, 0.2, -0.3, 0.05, true},
      {"table in layer 6, the lower layer far below", 6, 0.3, 0, -2.5, 0.0, true},
      {"the lower layer presses water up into the column", 6, 0, 0, 0.5, 0.05, false},
  };
  ScratchDir dir("gwflow_coupling");
  for (const CouplingCase& k : cases) {
    SCOPED_TRACE(k.name);
    GroundwaterBasin basin(1, 1, {1}, 2);
    basin.Set("aquifer_thickness_1", kProfile);
    groundwater_basin::Section section;
    section.layers = 2;
    section.maxerror = "1e-14";
    ASSERT_EQ(basin.Build(section), 0) << basin.Console();
    gwflowclass& m = *basin.model;
    m.SetSubSteps(1);

    const soil_column::SoilHydraulics soil = soil_column::HydraulicsOf(basin.soils_[1]);
    soil_column::SoilColumn c;
    c.Resize(6);
    c.Load(soil, kSurface);
    ASSERT_NEAR(c.h[6], kSurface - kProfile, 1e-12);
    const auto between = [&](int j, double share) {
      return share >= 0 ? c.thetaFc[j] + share * (c.thetaSat[j] - c.thetaFc[j])
                        : c.thetaFc[j] + share * (c.thetaFc[j] - c.thetaRes[j]);
    };
    for (int j = 1; j <= 6; ++j) c.thetaOld[j] = j < k.g ? between(j, k.above) : j == k.g ? between(j, k.inLevel)
                                                                                         : c.thetaSat[j];
    const double waterBefore = ColumnWater(c);

    double** baseflow = basin.Grid("baseflow");
    double** distance = basin.Grid("groundwater_distance");
    const gwflowclass::AquiferLayer& lower = m.layers[2];
    m.layers[2].head.grid[1][1] = lower.upperLimit.grid[1][1] + k.lowerHead;
    double stored = 0;     // m the lower layer stored
    double leftover = 0;   // m the column was asked for and could not give
    double exchanged = 0;  // m the column gave (negative: took)
    const auto soilStep = [&] {
      c.g = soil_column::LowestUnsaturatedLayer(c);
      double inLevel = c.thetaOld[c.g];
      const soil_column::BaseflowResult given = soil_column::ApplyBaseflow(c, baseflow[1][1], kStepSeconds, inLevel);
      leftover += given.leftover * kStepSeconds;
      exchanged += given.taken * kStepSeconds;
      EXPECT_EQ(given.returnFlow, 0);
      c.thetaIt = c.thetaOld;
      return soil_column::TableHeight(c, inLevel);
    };
    baseflow[1][1] = 0;
    for (int step = 1; step <= 4; ++step) {
      SCOPED_TRACE(step);
      const double table = soilStep();
      distance[1][1] = table - kSurface;
      if (step == 1) m.layers[1].head.grid[1][1] = table + k.previousHead;
      m.SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
      stored += head_solver::StoredWater(lower.startHead.grid[1][1], lower.head.grid[1][1], lower.upperLimit.grid[1][1],
                                         lower.storage[1][1], m.layers[1].storage[1][1]);
      if (step == 1) {
        EXPECT_EQ(baseflow[1][1] > 1e-15, k.drainsAtFirst) << baseflow[1][1];
      }
    }
    // The column gives the last sub-step's drainage in the next.
    soilStep();

    EXPECT_NEAR(leftover, 0, 1e-12);
    if (k.drainsAtFirst || k.lowerHead > 0) {
      EXPECT_GT(std::fabs(exchanged), 1e-5);
    } else {
      EXPECT_NEAR(exchanged, 0, 1e-14);
    }
    // What the column gave is what the lower layer stored, and nothing else changed.
    EXPECT_NEAR(ColumnWater(c) - waterBefore, -exchanged, 1e-15);
    EXPECT_NEAR(exchanged, stored, 1e-10);
  }
}

}  // namespace

}  // namespace gwflowclass_coupling_test
