// The kernels of the water-level scheme by hand: face coefficients and conductances, the levels a
// cell sees, the backward-Euler level of two cells (converged sweeps), face fluxes and velocities, and
// the stable step; tracers carried across the faces.
#include "surfacerouting/water_level_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "surfacerouting/overland_step_kernels.h"

namespace {

using water_level::Beyond;

TEST(WaterLevelKernels, FaceCoefficientsAndConductances) {
  EXPECT_DOUBLE_EQ(water_level::FaceCoefficient(10, 0.1, false), 1.0);
  EXPECT_DOUBLE_EQ(water_level::FaceCoefficient(10, 0.01, false), 0.2);  // at least 0.02 m
  EXPECT_DOUBLE_EQ(water_level::FaceCoefficient(10, -0.5, false), 0.2);
  EXPECT_DOUBLE_EQ(water_level::FaceCoefficient(10, 0.5, true), 10.0);  // a river cell: Strickler alone

  struct Case {
    const char* name;
    double kC, kN, sC, sN, hC, hN, expected;
  };
  const Case cases[] = {
      {"harmonic mean of depths 0.1 and 0.05", 1, 0.5, 10, 10, 100.1, 100.05, 2.0 / 3},
      {"equal coefficients", 2, 2, 10, 10, 1, 1, 2},
      {"no own coefficient, water comes from the neighbour", 0, 0.5, 10, 10, 1, 2, 0.5},
      {"no own coefficient, water would leave", 0, 0.5, 10, 10, 2, 1, 0},
      {"no own coefficient nor Strickler", 0, 0.5, 0, 10, 1, 2, 0},
      {"no neighbour coefficient, water flows to it", 1, 0, 10, 10, 2, 1, 1},
      {"no neighbour coefficient nor Strickler", 1, 0, 10, 0, 2, 1, 0},
      {"no neighbour coefficient, water would come from it", 1, 0, 10, 10, 1, 2, 0},
      {"neither", 0, 0, 10, 10, 1, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(water_level::FaceConductance(c.kC, c.kN, c.sC, c.sN, c.hC, c.hN), c.expected, 1e-15) << c.name;
  }
}

TEST(WaterLevelKernels, LevelsSeenFromACell) {
  struct Case {
    const char* name;
    Beyond beyond;
    double h, z, hn, zn, expected;
  };
  const Case cases[] = {
      {"nothing beyond: the own level", Beyond::kNothing, 10.3, 10, 99, 99, 10.3},
      {"a river cell: the own elevation", Beyond::kRiver, 10.3, 10, 9, 9, 10},
      {"own level below the neighbour's ground: its depth on the own level", Beyond::kCell, 10.3, 10, 11.2, 11, 10.5},
      {"neighbour higher", Beyond::kCell, 10.3, 10, 10.4, 10.2, 10.4},
      {"neighbour's level below the own ground", Beyond::kCell, 10.3, 10, 9.5, 9.4, 10},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(water_level::SeenLevel(c.beyond, c.h, c.z, c.hn, c.zn), c.expected, 1e-12) << c.name;
  }
}

// Two cells of 10 m in one row, flat at 100 m, Strickler 10, 100 and 50 mm of water, one overland
// sub-step of 60 s: C = 2/3 from the depths 0.1 and 0.05 m, and the balance X Y (h - h_old) / dt =
// C (hn - h) of both cells gives a difference of 0.05 / (1 + 2 dt C / (X Y)) = 0.05 / 1.8, so 88.8889
// and 61.1111 mm (the plain mean of the four levels would give 92.3077 and 53.8462, 3.85 mm lost).
TEST(WaterLevelKernels, SweptLevelsOfTwoCellsSolveTheBackwardEulerBalance) {
  const double z = 100;
  const double old[2] = {z + 0.1, z + 0.05};
  const double C = water_level::FaceConductance(water_level::FaceCoefficient(10, 0.1, false),
                                                water_level::FaceCoefficient(10, 0.05, false), 10, 10, old[0],
                                                old[1]);
  ASSERT_NEAR(C, 2.0 / 3, 1e-15);
  double h[2] = {old[0], old[1]};
  int sweeps = 0;
  for (double change = 1; change > 1e-13 && sweeps < 200; ++sweeps) {
    double next[2];
    change = 0;
    for (int i = 0; i < 2; ++i) {
      water_level::LevelCell cell;
      cell.head = h[i];
      cell.headOld = old[i];
      cell.elevation = z;
      cell.sizeX = cell.sizeY = 10;
      for (bool& border : cell.onBorder) border = true;
      cell.onBorder[water_level::kEast] = i == 1;
      cell.onBorder[water_level::kWest] = i == 0;
      const int side = i == 0 ? water_level::kEast : water_level::kWest;
      cell.onBorder[side] = false;
      cell.beyond[side] = Beyond::kCell;
      cell.neighbourHead[side] = h[1 - i];
      cell.neighbourElevation[side] = z;
      cell.conductance[side] = C;
      // The border faces carry the cell's own conductance of the opposite face (they move nothing).
      cell.conductance[water_level::kNorth] = 0;
      cell.conductance[water_level::kSouth] = 0;
      cell.conductance[i == 0 ? water_level::kWest : water_level::kEast] = C;
      water_level::LevelTerms terms;
      ASSERT_TRUE(water_level::SolveLevel(cell, 60, terms));
      EXPECT_DOUBLE_EQ(terms.Csum, 2 * C);
      EXPECT_DOUBLE_EQ(terms.A, 100 / (2 * C * 60));
      next[i] = terms.level;
      change = std::fmax(change, std::fabs(next[i] - h[i]));
    }
    h[0] = next[0];
    h[1] = next[1];
  }
  EXPECT_LT(sweeps, 200);
  EXPECT_NEAR((h[0] - z) * 1000, 88.8888889, 1e-6);
  EXPECT_NEAR((h[1] - z) * 1000, 61.1111111, 1e-6);
  EXPECT_NEAR(h[0] + h[1], old[0] + old[1], 1e-12);
}

TEST(WaterLevelKernels, ACellWithoutConductanceKeepsItsLevelAndHasNoFlux) {
  water_level::LevelCell cell;
  cell.head = cell.headOld = 5.2;
  cell.elevation = 5;
  cell.sizeX = cell.sizeY = 10;
  cell.onBorder[water_level::kNorth] = true;
  cell.conductance[water_level::kNorth] = 3;  // a border face does not count
  water_level::LevelTerms terms;
  terms.level = -1;
  EXPECT_FALSE(water_level::SolveLevel(cell, 60, terms));
  EXPECT_EQ(terms.level, -1);

  water_level::FluxCell flux;
  flux.head = 5.2;
  flux.elevation = 5;
  flux.sizeX = flux.sizeY = 10;
  double q[9], u[9];
  for (int k = 0; k < 9; ++k) q[k] = u[k] = 7;
  water_level::CellFluxes(flux, q, u);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(q[k], 0) << k;
    EXPECT_EQ(u[k], 0) << k;
  }
}

TEST(WaterLevelKernels, FaceFluxesAndVelocities) {
  // A cell of 10 x 20 m (X x Y) at 1 m with 0.2 m of water: north a higher cell (level 1.5, ground
  // 1.4), east a river cell, south a lower cell (level 0.9 below the own ground: all own water goes),
  // west the grid border.
  water_level::FluxCell cell;
  cell.head = 1.2;
  cell.elevation = 1;
  cell.sizeX = 10;
  cell.sizeY = 20;
  cell.beyond[water_level::kNorth] = Beyond::kCell;
  cell.neighbourHead[water_level::kNorth] = 1.5;
  cell.neighbourElevation[water_level::kNorth] = 1.4;
  cell.conductance[water_level::kNorth] = 0.4;
  cell.beyond[water_level::kEast] = Beyond::kRiver;
  cell.conductance[water_level::kEast] = 2;
  cell.beyond[water_level::kSouth] = Beyond::kCell;
  cell.neighbourHead[water_level::kSouth] = 0.9;
  cell.neighbourElevation[water_level::kSouth] = 0.85;
  cell.conductance[water_level::kSouth] = 0.5;
  cell.onBorder[water_level::kWest] = true;
  cell.conductance[water_level::kWest] = 9;
  double q[9], u[9];
  water_level::CellFluxes(cell, q, u);
  const double r = 10.0 * 10 / (20 * 20);  // X^2 / Y^2
  // North: the own level is below the neighbour's ground: D = -(0.1), its depth 0.1 comes in.
  EXPECT_NEAR(q[1], -r * 0.4 * -0.1, 1e-15);
  EXPECT_NEAR(u[1], q[1] / (10 * (0.2 + 0.1) / 2), 1e-15);
  // East: the river takes the depth; the neighbour's depth counts 0.
  EXPECT_NEAR(q[3], 1 / r * 2 * 0.2, 1e-15);
  EXPECT_NEAR(u[3], q[3] / (20 * 0.2 / 2), 1e-15);
  // South: the neighbour's level is below the own ground.
  EXPECT_NEAR(q[5], r * 0.5 * 0.2, 1e-15);
  EXPECT_NEAR(u[5], q[5] / (10 * 0.2 / 2), 1e-15);
  EXPECT_EQ(q[7], 0);  // the border
  EXPECT_EQ(u[7], 0);
  for (int k : {2, 4, 6, 8}) EXPECT_EQ(q[k], 0);
  EXPECT_NEAR(q[0], std::hypot((std::fabs(q[1]) + std::fabs(q[5])) / 2, std::fabs(q[3]) / 2), 1e-15);
  EXPECT_NEAR(u[0], std::hypot((std::fabs(u[1]) + std::fabs(u[5])) / 2, std::fabs(u[3]) / 2), 1e-15);
}

TEST(WaterLevelKernels, RiverMagnitudeAndStableStep) {
  const double levels[9] = {0, 0.3, 0, -0.4, 0, 0.1, 0, 0.2, 0};
  EXPECT_NEAR(water_level::RiverMagnitude(levels), std::hypot(0.4, 0.6), 1e-15);
  const double velocities[9] = {5, 0.5, 0, -2, 0, 1e-7, 0, -1e-6, 0};
  EXPECT_DOUBLE_EQ(water_level::CellStableStep(velocities, 10, 1e36), 5);
  const double still[9] = {5, 0, 0, 1e-6, 0, -1e-6, 0, 0, 0};
  EXPECT_EQ(water_level::CellStableStep(still, 10, 1e36), 1e36);
}

// The four face fluxes of a cell as leaving and entering flows: the north and west fluxes point into the
// cell when positive, the east and south ones out of it; a face whose neighbour does not count gives but
// takes nothing.
TEST(WaterLevelKernels, FaceFluxesAsLeavingAndEnteringFlows) {
  const double fluxes[9] = {9, 0.2, 0, 0.3, 0, -0.1, 0, -0.4, 0};
  const bool counts[water_level::kFaces] = {true, true, true, false};
  const water_level::FaceFlows flows = water_level::FaceFlowsOf(fluxes, counts);
  EXPECT_EQ(flows.incoming[1], 0.2);
  EXPECT_EQ(flows.outgoing[3], 0.3);
  EXPECT_EQ(flows.incoming[5], 0.1);
  EXPECT_EQ(flows.outgoing[7], 0.4);
  for (int k : {1, 5}) EXPECT_EQ(flows.outgoing[k], 0);
  for (int k : {3, 7}) EXPECT_EQ(flows.incoming[k], 0);
  EXPECT_FALSE(flows.counts[7]);
  EXPECT_NEAR(overland::CellOutflow(flows.outgoing, 10), 7, 1e-15);
  EXPECT_NEAR(overland::CellInflow(flows.incoming, flows.counts, 10), 3, 1e-15);
  const double concentrations[9] = {0, 2, 0, 5, 0, 1, 0, 7, 0};
  // 10 s x 1000 l/m3 x (0.2 x 2 + 0.1 x 1).
  EXPECT_NEAR(overland::CellTracerInflow(flows.incoming, flows.counts, concentrations, 10), 5000, 1e-9);
}

// Two cells of 10 m in a row exchange water through the east face of the west cell (q m3/s, positive
// eastwards) for 60 s: q 60 / 100 m2 = 6 mm for q = 0.01 leave the upwind cell at its concentration, and
// each cell mixes what it kept with what it received. The two cells keep their load; one concentration
// stays.
TEST(WaterLevelKernels, TracerCrossesAFaceAtTheConcentrationOfTheCellTheWaterLeaves) {
  struct Case {
    const char* name;
    double q, storageW, cW, storageE, cE, expectedW, expectedE;
  };
  const Case cases[] = {
      {"eastwards: the west cell's tracer enters the east one", 0.01, 100, 1, 50, 0, 1, 6.0 / 56},
      {"westwards: the east cell's tracer enters the west one", -0.01, 100, 1, 50, 0.5, 103.0 / 106, 0.5},
      {"one concentration stays", 0.01, 100, 0.7, 50, 0.7, 0.7, 0.7},
      {"the west cell gives all it holds and is dry", 0.01, 6, 1, 50, 0.2, 0, 16.0 / 56},
  };
  const double dt = 60;
  const double area = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double fluxesW[9] = {0, 0, 0, c.q, 0, 0, 0, 0, 0};
    const double fluxesE[9] = {0, 0, 0, 0, 0, 0, 0, c.q, 0};
    const bool eastOnly[water_level::kFaces] = {false, true, false, false};
    const bool westOnly[water_level::kFaces] = {false, false, false, true};
    const water_level::FaceFlows west = water_level::FaceFlowsOf(fluxesW, eastOnly);
    const water_level::FaceFlows east = water_level::FaceFlowsOf(fluxesE, westOnly);
    const double concW[9] = {0, 0, 0, c.cE, 0, 0, 0, 0, 0};  // what the west cell sees beyond its east face
    const double concE[9] = {0, 0, 0, 0, 0, 0, 0, c.cW, 0};
    const auto after = [&](const water_level::FaceFlows& flows, const double* seen, double storage, double conc,
                           double& water) {
      const double out = overland::CellOutflow(flows.outgoing, dt) * 1000 / area;
      const double in = overland::CellInflow(flows.incoming, flows.counts, dt) * 1000 / area;
      const double load = overland::CellTracerInflow(flows.incoming, flows.counts, seen, dt) / area;
      water = storage - out + in;
      return water_level::CellTracerAfter(storage, water, out, in, load, conc);
    };
    double waterW = 0;
    double waterE = 0;
    const double w = after(west, concW, c.storageW, c.cW, waterW);
    const double e = after(east, concE, c.storageE, c.cE, waterE);
    EXPECT_NEAR(w, c.expectedW, 1e-15);
    EXPECT_NEAR(e, c.expectedE, 1e-15);
    EXPECT_NEAR(w * waterW + e * waterE, c.cW * c.storageW + c.cE * c.storageE, 1e-12);
  }
}

// The level the sweeps leave need not close on the face fluxes: its water takes the mixture of what the
// cell kept and received; a cell dry at the end holds no concentration, one that kept and received nothing
// but still holds water keeps its own.
TEST(WaterLevelKernels, TheWaterOfTheFinalLevelTakesTheMixtureOfTheFluxes) {
  struct Case {
    const char* name;
    double before, after, out, in, inLoad, c, expected;
  };
  const Case cases[] = {
      {"the fluxes close", 10, 11, 4, 5, 5, 2, 17.0 / 11},
      {"the level holds more than the fluxes brought", 10, 12, 4, 5, 5, 2, 17.0 / 11},
      {"the level holds less", 10, 3, 4, 5, 5, 2, 17.0 / 11},
      {"gives more than it held: the inflow's concentration", 3, 4, 4, 5, 2.5, 2, 0.5},
      {"dry at the end", 10, 0, 4, 5, 5, 2, 0},
      {"kept and received nothing but holds water", 2, 0.001, 2, 0, 0, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(water_level::CellTracerAfter(c.before, c.after, c.out, c.in, c.inLoad, c.c), c.expected, 1e-15)
        << c.name;
  }
}

}  // namespace
