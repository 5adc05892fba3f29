// Kernels of one overland sub-step over one cell (methods 1 to 5): the sub-step length of a call, the
// marks of the full recomputation, the stable step of a cell, the limit of a cell's outflow to the
// water it holds, its in- and outflow from the fluxes of the sub-step's start and the update of its
// water. Plain numbers: no grid, section or process. Directions as in overland_flow_kernels.h.
#pragma once

#include <cstdint>

namespace overland {

// No velocity counts for the stable step.
constexpr double kNoStableLimit = 1e36;

// The overland sub-step of a call and the number of sub-steps it makes, from the stable step of the
// call's first sub-step: S / (floor(S / stable) + 1), held within [minStep, maxStep];
// count = floor(S / length) + 1.
struct SubStepLength {
  double length = 0;
  int32_t count = 0;
};
SubStepLength ChooseSubTimeStep(double S, double stable, double minStep, double maxStep);

// The next overland sub-step whose velocities are all computed anew:
// floor(count / (S / maxStep) + current).
int32_t NextFullStep(int32_t count, double S, double maxStep, int32_t current);

// L / v over the directions 1..8 whose share and velocity are above 1e-4; kNoStableLimit without one.
double CellStableStep(const double* weights, const double* velocities, double cellSize);

// Scales the positive fluxes of levels 0..8 down so that what the cell gives in dt seconds
// (dt × the sum of the positive fluxes of levels 1..8, m3) is at most heldVolume (m3, never below 0).
// Returns the factor (1: unchanged).
double LimitOutflowToHeld(double* fluxes, double dt, double heldVolume);

// What one cell gives in dt seconds (m3): dt × the sum of its positive fluxes 1..8.
double CellOutflow(const double* fluxes, double dt);

// What one cell receives in dt seconds (m3): dt × the sum over the neighbours k that count
// (neighbourCounts[k]) of their flux towards the cell (neighbourFluxes[k], the neighbour's level
// Opposite(k)).
double CellInflow(const double* neighbourFluxes, const bool* neighbourCounts, double dt);

// The water of one cell after its in- and outflow of an overland sub-step (mm over the cell). A land
// cell keeps it on the surface (head in m), never below 0; a river cell hands it over as direct runoff.
struct CellWater {
  double storage = 0;     // surface water (mm)
  double directflow = 0;  // direct runoff collected in the call (mm)
  double head = 0;        // water depth (m)
};
void UpdateCellWater(double inflowMm, double outflowMm, bool river, CellWater& water);

}  // namespace overland
