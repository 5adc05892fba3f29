// Kernels of the water-level scheme of the overland flow over one cell.
#include "surfacerouting/water_level_kernels.h"

#include <algorithm>
#include <cmath>

#include "surfacerouting/overland_step_kernels.h"

namespace water_level {

// The depth is floored at 0.02, so a dry or nearly dry cell still conducts: strickler 30 at depth
// 0.005 gives 0.6, not 0.15. A river cell's value does not depend on depth.
double FaceCoefficient(double strickler, double depth, bool river) {
  return river ? strickler : strickler * std::max(depth, 0.02);
}

// Harmonic mean of both sides, so the poorer conductor dominates: 2 and 6 give 3, and a zero side
// closes the face.
double FaceConductance(double kCell, double kNeighbour, double stricklerCell, double stricklerNeighbour,
                       double headCell, double headNeighbour) {
  // A side without a coefficient borrows the other's only if water would flow towards it and its
  // own strickler value is positive.
  if (kCell <= 0) kCell = kNeighbour > 0 && stricklerCell > 0 && headCell < headNeighbour ? kNeighbour : 0;
  if (kNeighbour <= 0) kNeighbour = kCell > 0 && headNeighbour < headCell && stricklerNeighbour > 0 ? kCell : 0;
  return kCell + kNeighbour > 0 ? 2 * kCell * kNeighbour / (kCell + kNeighbour) : 0;
}

// Level that the cell's balance works against at a face. Returning the cell's own head removes the
// gradient; returning its elevation lets its whole depth drain.
double SeenLevel(Beyond beyond, double head, double elevation, double neighbourHead, double neighbourElevation) {
  switch (beyond) {
    case Beyond::kNothing:
      return head;
    case Beyond::kRiver:
      return elevation;
    case Beyond::kCell:
      break;
  }
  // Below the neighbour's ground, only the neighbour's depth drives flow: head 10.1 against ground
  // 10.5 and level 10.6 sees 10.2.
  if (head < neighbourElevation) return neighbourHead - neighbourElevation + head;
  return std::max(elevation, neighbourHead);
}

// Returns false and leaves terms untouched if no face off the border conducts; with non-negative
// conductances this keeps Csum above 0 for the divisions below.
bool SolveLevel(const LevelCell& cell, double dt, LevelTerms& terms) {
  bool flows = false;
  for (int32_t f = 0; f < kFaces; ++f) flows = flows || (!cell.onBorder[f] && cell.conductance[f] > 0);
  if (!flows) return false;
  const double X = cell.sizeX;
  const double Y = cell.sizeY;
  const double ratio[kFaces] = {X / Y, Y / X, X / Y, Y / X};
  terms.Csum = 0;
  terms.weightedSum = 0;
  for (int32_t f = 0; f < kFaces; ++f) {
    terms.seen[f] = SeenLevel(cell.beyond[f], cell.head, cell.elevation, cell.neighbourHead[f],
                              cell.neighbourElevation[f]);
    terms.C[f] = ratio[f] * cell.conductance[f];
    terms.weighted[f] = terms.C[f] * terms.seen[f];
    terms.Csum += terms.C[f];
    terms.weightedSum += terms.weighted[f];
  }
  terms.A = X * Y / (terms.Csum * dt);
  // Implicit balance of old level and weighted mean of the seen levels: A = 2, headOld 1.0 and
  // mean 0.7 give 0.9. A short dt makes A large and holds the old level.
  terms.level = terms.A == -1 ? cell.elevation
                              : (terms.A * cell.headOld + terms.weightedSum / terms.Csum) / (terms.A + 1);
  return true;
}

// All nine entries are cleared first, so a cell without flow reports zeros and the diagonal
// directions stay 0.
void CellFluxes(const FluxCell& cell, double* fluxes, double* velocities) {
  for (int32_t k = 0; k <= 8; ++k) fluxes[k] = velocities[k] = 0;
  bool flows = false;
  for (int32_t f = 0; f < kFaces; ++f) flows = flows || (!cell.onBorder[f] && cell.conductance[f] > 0);
  if (!flows) return;
  const double X = cell.sizeX;
  const double Y = cell.sizeY;
  const double h = cell.head;
  const double z = cell.elevation;
  const double d = h - z;
  // Signed towards increasing row or column: water leaving through the north or west face is negative.
  const double factor[kFaces] = {-X * X / (Y * Y), Y * Y / (X * X), X * X / (Y * Y), -Y * Y / (X * X)};
  const double width[kFaces] = {X, Y, X, Y};
  double q[kFaces] = {};
  double u[kFaces] = {};
  for (int32_t f = 0; f < kFaces; ++f) {
    // D must equal the head minus what SeenLevel returns for the same face, so the cases and their
    // order have to change together.
    double D = 0;
    double dn = d;
    if (cell.onBorder[f] || cell.beyond[f] == Beyond::kNothing) {
      D = 0;
      dn = d;
    } else if (cell.beyond[f] == Beyond::kRiver) {
      D = d;
      dn = 0;
    } else {
      const double hn = cell.neighbourHead[f];
      const double zn = cell.neighbourElevation[f];
      if (h < zn) {
        D = -(hn - zn);
        dn = hn - zn;
      } else if (z > hn) {
        D = d;
        dn = 0;
      } else {
        D = h - hn;
        dn = hn - zn;
      }
    }
    const double g = cell.onBorder[f] ? 0.0 : cell.conductance[f];
    q[f] = factor[f] * g * D;
    const double meanDepth = (d + dn) / 2;
    // A mean depth near zero would blow up the quotient, so the velocity becomes 0 while the flux
    // is kept.
    u[f] = cell.onBorder[f] || g == 0 || std::fabs(meanDepth) <= 1e-6 ? 0.0 : q[f] / (width[f] * meanDepth);
    fluxes[kFaceLevel[f]] = q[f];
    velocities[kFaceLevel[f]] = u[f];
  }
  // Opposite faces are averaged because water passing straight through crosses both: 3 in and 3
  // out count as 3.
  const auto magnitude = [](const double* v) {
    const double northSouth = (std::fabs(v[kNorth]) + std::fabs(v[kSouth])) / 2;
    const double eastWest = (std::fabs(v[kEast]) + std::fabs(v[kWest])) / 2;
    return std::sqrt(northSouth * northSouth + eastWest * eastWest);
  };
  fluxes[0] = magnitude(q);
  velocities[0] = magnitude(u);
}

// Unlike the magnitude in CellFluxes, opposite faces are summed, not halved.
double RiverMagnitude(const double* levels) {
  const double northSouth = std::fabs(levels[1]) + std::fabs(levels[5]);
  const double eastWest = std::fabs(levels[3]) + std::fabs(levels[7]);
  return std::sqrt(northSouth * northSouth + eastWest * eastWest);
}

// Time to cross the cell at its fastest face velocity, capped by limit: size 10 at -0.5 gives 20.
// Entry 0, the magnitude, is left out.
double CellStableStep(const double* velocities, double cellSize, double limit) {
  double stable = limit;
  for (int32_t k = 1; k <= 8; ++k) {
    if (std::fabs(velocities[k]) > 1e-6) stable = std::fmin(stable, std::fabs(cellSize / velocities[k]));
  }
  return stable;
}

FaceFlows FaceFlowsOf(const double* fluxes, const bool* faceCounts) {
  // Water leaves through the north and west faces against the sign of their fluxes.
  constexpr double kLeaving[kFaces] = {-1, 1, 1, -1};
  FaceFlows flows;
  for (int32_t f = 0; f < kFaces; ++f) {
    const int32_t k = kFaceLevel[f];
    // A north flux of -2 becomes 2 outgoing; both results are therefore non-negative, and at most
    // one is above 0.
    const double leaving = kLeaving[f] * fluxes[k];
    flows.outgoing[k] = leaving > 0 ? leaving : 0.0;
    flows.incoming[k] = leaving < 0 ? -leaving : 0.0;
    flows.counts[k] = faceCounts[f];
  }
  return flows;
}

double CellTracerAfter(double storageBefore, double storageAfter, double outflowMm, double inflowMm,
                       double inflowLoadMm, double c) {
  if (!(storageAfter > 0)) return 0;
  const double kept = storageBefore > outflowMm ? storageBefore - outflowMm : 0.0;
  // With nothing kept and nothing flowing in there is no water to mix, so the concentration stays
  // as it was.
  if (!(kept + inflowMm > 0)) return c;
  double riverLoad = 0;
  overland::UpdateCellTracer(storageBefore, outflowMm, inflowMm, inflowLoadMm, false, c, riverLoad);
  return c;
}

}  // namespace water_level
