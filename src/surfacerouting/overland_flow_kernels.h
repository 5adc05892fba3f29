// Kernels of the overland flow over one cell and its eight neighbours: the steepest descent and the
// kind of a cell, the shares of its outflow, the Manning-Strickler velocities and fluxes, the
// effective roughness of residue-covered or cropped soil, and the plan curvature of the terrain.
// Plain numbers: no grid, section, table or process. Directions k = 1..8 run clockwise from north
// (1 the previous row, 3 the next column); element 0 of the per-direction arrays belongs to the
// main direction or the total.
#pragma once

#include <cstdint>

namespace overland {

constexpr int32_t kDirections = 8;

// Kind of a cell.
constexpr int32_t kRiverCell = 1;
constexpr int32_t kInteriorCell = 2;  // not at the grid's border, all eight neighbours count
constexpr int32_t kOtherCell = 3;

// Row and column offsets of the directions 1..8 (element 0 unused).
constexpr int32_t kRowOffset[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr int32_t kColumnOffset[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
// The direction opposite to k.
constexpr int32_t Opposite(int32_t k) { return k > 4 ? k - 4 : k + 4; }
// The direction whose flux reaches this cell from the neighbour of direction k.
constexpr int32_t Incoming(int32_t k) { return Opposite(k); }

// A cell and its eight neighbours, gathered by the row driver.
struct CellWindow {
  double surface = 0;    // z: elevation plus, with water-surface methods, the water depth (m)
  double elevation = 0;  // m
  double depth = 0;      // water depth of the cell (m)
  bool river = false;    // both river depth and river width above 0
  bool interior = false;  // not in the first or last row or column of the grid
  // Neighbours 1..8: surface and elevation, whether the neighbour counts for the direction and the
  // velocity (inside the grid, zone value above 0), and whether its zone value is not nodata (inside
  // the grid).
  double neighbourSurface[9] = {};
  double neighbourElevation[9] = {};
  bool counts[9] = {};
  bool valid[9] = {};
};

// Result of the steepest descent.
struct FlowDirection {
  double slope = 0;
  double aspect = 0;  // degrees clockwise from north
  int32_t kind = 0;
};

// Settings of the flow path method for a run.
struct FlowSettings {
  int32_t method = 1;      // 1..5
  double cellSize = 0;     // L (m)
  double minSubTimeStep = 0;  // s
  double maxSubTimeStep = 0;  // s
  double maxErrorVelocity = 0;  // m/s
  int32_t maxIterVelocity = 0;
  double concentrationFactor = 1;
};

// Land-use values of a cell for its roughness, at the current date.
struct RoughnessParameters {
  double kst = 0;          // Strickler coefficient (m^(1/3)/s)
  int32_t cultivation = 3;  // 1 conserving (residue), 2 nonconserving (crop stems), 3 other
  double coeff1[3] = {};   // a, b, c below the Reynolds number 20000
  double coeff2[3] = {};   // a, b, c from 20000 on
  double cropDistX = 0;    // row distances of the stems (m)
  double cropDistY = 0;
  double dragCoefficient = 0;  // of a stem at high Reynolds numbers
  double stemDiameter = 0;     // m
  double residueCoverage = 0.5;  // fraction
  // Iteration of the wake length and the depth ratio; the least depth at which stems count.
  double minCropDepth = 0;
  double maxErrorANL = 0;
  int32_t maxIterANL = 0;
};

// Steepest descent, its slope and aspect and the kind of the cell.
FlowDirection CalcFlowDirection(const CellWindow& cell, double cellSize);

// The shares of the cell's outflow into weights[1..8] (weights[0] receives the number of directions
// whose share changed by at most 0.01, when step > 0, else 0); the main direction 0..8 into
// mainDirection. A river cell keeps its shares and main direction. kind may turn from interior to
// other when no share of the interior rule is left. planCurvature below or at 0 lets the two
// neighbours of the main direction take a share (methods 1 and 3).
void CalcFlowWeights(const CellWindow& cell, int32_t method, int32_t step, double slope, double aspect,
                     double planCurvature, int32_t& kind, double* weights, double& mainDirection);

// Whether the velocities of a cell are computed anew in overland sub-step step.
bool NeedsVelocities(int32_t method, double unchangedShares, int32_t step, int32_t nextFullStep);

// Velocities and fluxes of the directions 1..8 into velocities[1..8] and fluxes[1..8] (m/s, m3/s);
// fluxes[0] receives the flux of the main direction (the total without one), which is also
// returned. velocities[k] brings the velocity of the previous sub-step as the iteration's start.
// Without recompute (NeedsVelocities) the directions keep their values and only fluxes[0] is set.
double CalcVelocities(const CellWindow& cell, const FlowSettings& settings, const RoughnessParameters& roughness,
                      double criticalShearStress, int32_t kind, const double* weights, int32_t mainDirection,
                      bool recompute, double* velocities, double* fluxes);

// Effective Strickler coefficient for velocity v (m/s), flow depth h (m) and the square root of the
// energy slope s; never below 0.001.
double EffectiveStrickler(const RoughnessParameters& roughness, double v, double h, double s);

// Plan curvature (Zevenbergen and Thorne) of the centre of a 3 x 3 window of elevations
// (z[0] the row above, z[.][0] the column to the west); nodata when one of the nine is nodata.
double PlanCurvature(const double (&z)[3][3], double cellSize, double nodata);

// Mean of the values of a 3 x 3 window's eight outer cells that are present and not nodata;
// count receives how many there were (0: the mean is 0). present[1][1] is not read.
double NeighbourMean(const double (&values)[3][3], const bool (&present)[3][3], double nodata, int32_t& count);

}  // namespace overland
