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

// Tracers move with the water: a flux carries the concentration of the cell it leaves, so a tracer
// of one concentration everywhere keeps it and the load given by one cell is the load its
// neighbours receive. Loads are concentration × water; over a cell, concentration × mm.

// The concentration of a cell's surface water at the start of a model sub-step: the soil's direct
// runoff (directflow mm) with its value soilValue (an evaporating tracer's concentration, a
// non-evaporating tracer's load) mixed with carriedWater mm left on the surface at carriedConc.
// 0 without water.
double SurfaceWaterConcentration(bool evaporating, double soilValue, double directflow, double carriedConc,
                                 double carriedWater);

// The load a cell receives in dt seconds (concentration × litres, as dt × 1000 × the sum over the
// neighbours k that count of their flux towards the cell (m3/s) × their concentration
// neighbourConcentrations[k]); divided by the cell area (m2) it is concentration × mm.
double CellTracerInflow(const double* neighbourFluxes, const bool* neighbourCounts,
                        const double* neighbourConcentrations, double dt);

// The tracer of one cell over an overland sub-step: storageBefore the cell's water at the sub-step's
// start (mm) at the concentration c, outflowMm the water it gave, inflowMm the water it received with
// the load inflowLoadMm (concentration × mm). A land cell gets the mean concentration of the water it
// kept and the water it received (0 when dry): a mean of the concentrations that carried it, so one
// concentration everywhere stays and a cell that almost runs dry keeps a sound value. A river cell hands
// its load to riverLoad (concentration × mm collected in the call) and keeps none.
void UpdateCellTracer(double storageBefore, double outflowMm, double inflowMm, double inflowLoadMm, bool river,
                      double& c, double& riverLoad);

}  // namespace overland
