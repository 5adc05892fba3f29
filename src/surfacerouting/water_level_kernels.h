// Kernels of the water-level scheme of the overland flow (method 6) over one cell: the conductance of a
// face from the roughness and the water depth, the new level of a cell from the backward-Euler balance
// with its four orthogonal neighbours, and the face fluxes and velocities of the final levels. Plain
// numbers: no grid, section or process. Faces and neighbours in the order north, east, south, west.
#pragma once

#include <cstdint>

namespace water_level {

constexpr int32_t kNorth = 0;
constexpr int32_t kEast = 1;
constexpr int32_t kSouth = 2;
constexpr int32_t kWest = 3;
constexpr int32_t kFaces = 4;

// The stack level of each face's flux and velocity (1 north, 3 east, 5 south, 7 west).
constexpr int32_t kFaceLevel[kFaces] = {1, 3, 5, 7};

// What lies beyond a face: nothing that counts (outside the grid or nodata), a river cell (its level
// held at its elevation), or a cell of the overland flow.
enum class Beyond : int8_t { kNothing, kRiver, kCell };

// The coefficient of a cell towards a face: its Strickler coefficient on a river cell, else the
// coefficient × max(depth, 0.02).
double FaceCoefficient(double strickler, double depth, bool river);

// The conductance of the face between a cell and its east or south neighbour that counts, from their
// coefficients kCell and kNeighbour: a coefficient ≤ 0 takes the other one's when water can flow
// that way (the other coefficient above 0, the own Strickler coefficient above 0 and the own level
// below the other), else 0; then 2 kC kN / (kC + kN), or 0 when the sum is not above 0.
double FaceConductance(double kCell, double kNeighbour, double stricklerCell, double stricklerNeighbour,
                       double headCell, double headNeighbour);

// One cell as a sweep sees it.
struct LevelCell {
  double head = 0;        // level of the previous sweep (m)
  double headOld = 0;     // level at the start of the overland sub-step (m)
  double elevation = 0;   // m
  double sizeX = 0;       // m
  double sizeY = 0;       // m
  Beyond beyond[kFaces] = {Beyond::kNothing, Beyond::kNothing, Beyond::kNothing, Beyond::kNothing};
  double neighbourHead[kFaces] = {};       // previous sweep's level of each neighbour
  double neighbourElevation[kFaces] = {};
  // The face conductances: north the north neighbour's south conductance, east the own east one,
  // south the own south one, west the west neighbour's east one; a face on the grid border carries the
  // cell's own conductance of the opposite face (no water crosses it: the level seen there is the
  // cell's own) and does not count for onBorder.
  double conductance[kFaces] = {};
  bool onBorder[kFaces] = {};
};

// The terms of one cell's new level, as the dump file records them.
struct LevelTerms {
  double seen[kFaces] = {};       // the neighbour levels seen from the cell
  double weighted[kFaces] = {};   // C hn of each face
  double C[kFaces] = {};          // CN = X / Y gN, CE = Y / X gE, CS = X / Y gS, CW = Y / X gW
  double Csum = 0;
  double weightedSum = 0;
  double A = 0;                   // X Y / (Csum dt)
  double level = 0;               // the new level
};

// The level that the cell sees for the neighbour beyond a face: its own level for nothing, its own
// elevation for a river cell; else the neighbour's depth on the own level when the own level is below
// the neighbour's elevation, otherwise max(own elevation, neighbour level).
double SeenLevel(Beyond beyond, double head, double elevation, double neighbourHead, double neighbourElevation);

// The new level of a cell after one sweep: the backward-Euler balance X Y (h - h_old) / dt =
// sum Cn (hn - h) solved for h, (A h_old + sum Cn hn / Csum) / (A + 1). Returns false (terms untouched,
// the level kept) when no face that lies inside the grid has a conductance above 0.
bool SolveLevel(const LevelCell& cell, double dt, LevelTerms& terms);

// Face fluxes (m3/s, positive towards increasing row or column) and velocities (m/s) of a cell that is
// not a river-grid cell, from the final levels; levels 0..8 of fluxes and velocities (even levels 0,
// level 0 the magnitude of the mean face values).
struct FluxCell {
  double head = 0;
  double elevation = 0;
  double sizeX = 0;
  double sizeY = 0;
  Beyond beyond[kFaces] = {Beyond::kNothing, Beyond::kNothing, Beyond::kNothing, Beyond::kNothing};
  bool onBorder[kFaces] = {};
  double neighbourHead[kFaces] = {};
  double neighbourElevation[kFaces] = {};
  double conductance[kFaces] = {};  // north: the north neighbour's south conductance, ... (0 on the border)
};
void CellFluxes(const FluxCell& cell, double* fluxes, double* velocities);

// Level 0 of a river-grid cell from the four face values it took from its neighbours (the sums, not the
// means): sqrt((|q1| + |q5|)^2 + (|q3| + |q7|)^2).
double RiverMagnitude(const double* levels);

// abs(L / v) over the levels 1..8 whose velocity has an absolute value above 1e-6; limit without one.
double CellStableStep(const double* velocities, double cellSize, double limit);

// Tracers on the faces: the face fluxes of a cell (levels 1, 3, 5, 7 of its flux stack, positive
// towards increasing row or column) as the directional arrays of the overland kernels
// (overland_step_kernels.h): outgoing[k] the flux leaving through face k, incoming[k] the flux
// entering through it (m3/s, 0 the other way), counts[k] whether the neighbour beyond counts
// (faceCounts in the order north, east, south, west). overland::CellOutflow, CellInflow and
// CellTracerInflow take them as they are, so a flux carries the concentration of the cell it leaves.
struct FaceFlows {
  double outgoing[9] = {};
  double incoming[9] = {};
  bool counts[9] = {};
};
FaceFlows FaceFlowsOf(const double* fluxes, const bool* faceCounts);

// The concentration of a cell's surface water after an overland sub-step: the water it kept of its
// storage at the start (storageBefore less outflowMm, not below 0) at c, mixed with the inflow
// (inflowMm with the load inflowLoadMm, concentration x mm), as overland::UpdateCellTracer mixes it.
// The level the sweeps leave (storageAfter, mm) need not close on the fluxes to the last digit: that
// water takes the mixture, so one concentration everywhere stays. 0 when the cell is dry at the end;
// c unchanged when it kept nothing and received nothing but still holds water.
double CellTracerAfter(double storageBefore, double storageAfter, double outflowMm, double inflowMm,
                       double inflowLoadMm, double c);

}  // namespace water_level
