// The groundwater table rules of one soil column: the drainable storage against the van Genuchten water
// content at 3.45 m computed here by hand, and the table moved from outside (falling and rising, in one
// layer and across layer boundaries, below the column and above the surface) against values worked out
// by hand from the layer geometry; every balance equals 1000 x sum of dtheta x dz.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>

#include "framework/diagstream.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/groundwater_table.h"

// Its helpers in a namespace of the file: soil_dump_test names soil_dump's kThetaSat by a
// using-directive, which a kThetaSat of an anonymous namespace in the same batch would make ambiguous.
namespace groundwater_table_test {

namespace {

// theta(psi) = theta_r + (theta_s - theta_r) (1 + (alpha psi)^n)^-(1 - 1/n).
double VanGenuchten(double thetaS, double thetaR, double alpha, double n, double psi) {
  return thetaR + (thetaS - thetaR) * std::pow(1 + std::pow(alpha * psi, n), -(1 - 1 / n));
}

TEST(DrainableStorage, SumsTheLayersFromTheTableToAboveTheLowestAtFieldCapacity) {
  std::ostringstream console;
  DiagStream diag(console, "/dev/null", 0);
  soil_table_entry soil(1);
  // Two horizons of two layers: loam 0.2 m over sand 0.5 m.
  soil_table_entry::ReadNewFormat(soil, &diag,
                                  "1 loam_over_sand MultipleHorizons { layers = 2 2; ksat = 2.89e-6 8.25e-5; "
                                  "theta_sat = 0.43 0.41; theta_res = 0.078 0.045; alpha = 3.6 14.5; "
                                  "Par_n = 1.56 2.68; thickness = 0.2 0.5; }");
  const double loam = 0.43 - VanGenuchten(0.43, 0.078, 3.6, 1.56, 3.45);
  const double sand = 0.41 - VanGenuchten(0.41, 0.045, 14.5, 2.68, 3.45);
  std::array<double, 5> field{};
  for (int k = 1; k <= 4; ++k) {
    field[k] = soil.ThetaFromSuction(k, 3.45, -1, -1);
    EXPECT_NEAR(field[k], soil.theta_sat[k] - (k <= 2 ? loam : sand), 1e-12) << k;
  }
  struct Case {
    int g;
    int c;
    double expected;  // mm
  } cases[] = {
      {1, 4, 1000 * (2 * 0.2 * loam + 0.5 * sand)},  // layers 1..3, the lowest not counted
      {2, 4, 1000 * (0.2 * loam + 0.5 * sand)},
      {3, 4, 1000 * 0.5 * sand},
      {4, 4, 0},  // the table in the lowest layer
      {5, 4, 0},  // below it
      {1, 3, 1000 * 2 * 0.2 * loam},
      {0, 2, 1000 * 0.2 * loam},  // an index below 1 counts from the top
      {1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(groundwater_table::DrainableStorage(soil.theta_sat.data(), field.data(), soil.thickness.data(),
                                                    c.g, c.c),
                c.expected, 1e-9)
        << "g " << c.g << " c " << c.c;
  }
}

// Four layers of 0.5, 1.25, 0.8 and 1.2 m under a surface at 100 m.
constexpr std::array<double, 5> kHeights = {100, 99.5, 98.25, 97.45, 96.25};
constexpr std::array<double, 5> kThickness = {0, 0.5, 1.25, 0.8, 1.2};
constexpr std::array<double, 5> kThetaSat = {0, 0.43, 0.43, 0.45, 0.40};
constexpr std::array<double, 5> kThetaRes = {0, 0.078, 0.078, 0.07, 0.05};
constexpr std::array<double, 5> kThetaField = {0, 0.25, 0.25, 0.30, 0.20};

struct MoveCase {
  const char* name;
  std::array<double, 5> theta;
  double oldTable;
  int oldLevel;
  double newTable;
  double balance;  // mm
  int level;
  double table;
  std::array<double, 5> after;
  double thetaInLevel;
};

// Water contents of a table in layer 2 (layer 3 saturated) and of one in layer 3 (layer 3 not).
constexpr std::array<double, 5> kFalling = {0, 0.30, 0.36, 0.45, 0.40};
constexpr std::array<double, 5> kRising = {0, 0.30, 0.36, 0.40, 0.40};

const MoveCase kMoves[] = {
    // 0.5 m down inside layer 2: -0.5 (theta_s - theta_f) 1000; theta_2 -= 0.5 x 0.18 / 1.25.
    {"down 0.5 m in one layer", kFalling, 99.2, 2, 98.7, -0.5 * 0.18 * 1000, 2, 98.7, {0, 0.30, 0.288, 0.45, 0.40},
     0.25 + 0.45 * 0.18 / 1.25},
    // 0.5 m up inside layer 2: +0.5 (theta_s - theta) 1000; theta_2 += 0.5 x 0.07 / 1.25.
    {"up 0.5 m in one layer", kFalling, 98.7, 2, 99.2, 0.5 * 0.07 * 1000, 2, 99.2, {0, 0.30, 0.388, 0.45, 0.40},
     0.25 + 0.95 * 0.18 / 1.25},
    // Down into layer 4: layer 2 drains over 0.95 m (0.171), layer 3 whole (0.15 x 0.8), layer 4 over 0.65 m
    // (0.13).
    {"down across two boundaries", kFalling, 99.2, 2, 96.8, -421, 4, 96.8,
     {0, 0.30, 0.36 - 0.171 / 1.25, 0.30, 0.40 - 0.13 / 1.2}, 0.20 + 0.55 * 0.20 / 1.2},
    // Below the column: the table stops at its bottom, layer 4 drains whole (1.2 m x 0.2).
    {"below the column", kFalling, 99.2, 2, 90, -531, 4, 96.25, {0, 0.30, 0.36 - 0.171 / 1.25, 0.30, 0.20}, 0.20},
    // Up from layer 3 into layer 1: layers 3 and 2 fill to saturation (0.05 x 0.8 + 0.07 x 1.25), layer 1 over
    // 0.2 m (0.2 x 0.13).
    {"up across two boundaries", kRising, 97.9, 3, 99.7, 153.5, 1, 99.7, {0, 0.30 + 0.026 / 0.5, 0.43, 0.45, 0.40},
     0.25 + 0.2 * 0.18 / 0.5},
    {"up across one boundary", kRising, 97.9, 3, 98.9, 85.5, 2, 98.9, {0, 0.30, 0.36 + 0.0455 / 1.25, 0.45, 0.40},
     0.25 + 0.65 * 0.18 / 1.25},
    // Above the surface: layer 1 fills to saturation, no more (0.13 x 0.5).
    {"up above the surface", kRising, 97.9, 3, 101, 192.5, 1, 101, {0, 0.43, 0.43, 0.45, 0.40}, 0.43},
    // A layer that cannot give what the fall asks keeps its residual content: the balance is what it gave.
    {"drained to the residual content", {0, 0.30, 0.10, 0.45, 0.40}, 99.2, 2, 98.7, -(0.10 - 0.078) * 1.25 * 1000,
     2, 98.7, {0, 0.30, 0.078, 0.45, 0.40}, 0.25 + 0.45 * 0.18 / 1.25},
    {"up in the top layer", kFalling, 99.6, 1, 99.9, 0.3 * 0.13 * 1000, 1, 99.9, {0, 0.30 + 0.039 / 0.5, 0.36, 0.45, 0.40},
     0.25 + 0.4 * 0.18 / 0.5},
    {"down onto a layer boundary", kFalling, 99.8, 1, 99.5, -0.3 * 0.18 * 1000, 1, 99.5,
     {0, 0.30 - 0.054 / 0.5, 0.36, 0.45, 0.40}, 0.25},
    {"unchanged", kFalling, 98.7, 2, 98.7, 0, 2, 98.7, kFalling, 0.25 + 0.45 * 0.18 / 1.25},
};

TEST(MoveTable, MovesTheWaterOfTheLayersTheTablePassesAndBooksTheActualChange) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.name);
    std::array<double, 5> theta = c.theta;
    groundwater_table::TableColumn column;
    column.n = 4;
    column.heights = kHeights.data();
    column.thickness = kThickness.data();
    column.thetaSat = kThetaSat.data();
    column.thetaRes = kThetaRes.data();
    column.thetaField = kThetaField.data();
    column.theta = theta.data();
    const groundwater_table::TableMove move = groundwater_table::MoveTable(column, c.oldTable, c.oldLevel, c.newTable);
    EXPECT_NEAR(move.balance, c.balance, 1e-9);
    EXPECT_EQ(move.level, c.level);
    EXPECT_DOUBLE_EQ(move.table, c.table);
    EXPECT_NEAR(move.thetaInLevel, c.thetaInLevel, 1e-12);
    double change = 0;
    for (int k = 1; k <= 4; ++k) {
      EXPECT_NEAR(theta[k], c.after[k], 1e-12) << "layer " << k;
      EXPECT_GE(theta[k], kThetaRes[k]);
      EXPECT_LE(theta[k], kThetaSat[k]);
      change += (theta[k] - c.theta[k]) * kThickness[k];
    }
    EXPECT_NEAR(move.balance, 1000 * change, 1e-9);
  }
}

}  // namespace

}  // namespace groundwater_table_test
