// Kernels of the overland flow over one cell: directions, shares, velocities, roughness, curvature.
#include "surfacerouting/overland_flow_kernels.h"

#include <algorithm>
#include <cmath>

namespace overland {

namespace {

constexpr double kDegreesPerRadian = 57.29577951307855;
constexpr double kRadiansPerDegree = 0.017453;
// Diagonal distance factor of the steepest descent and of the shares and velocities.
constexpr double kDiagonalOfDescent = 1.414;
// The descent uses 1.414 and the shares and velocities use 1.4142135. Exchanging them shifts
// diagonal gradients slightly, and FirstLargest compares gradients exactly, so it can change which
// directions tie.
constexpr double kDiagonal = 1.4142135;
// Stands in for the gradient towards a neighbour that does not count, so that a real slope wins
// over it in FirstLargest.
constexpr double kNoGradient = -9999;

bool Diagonal(int32_t k) { return k % 2 == 0; }

// Aspect from the central differences (degrees clockwise from north, the direction of descent).
double AspectOf(double gx, double gy) {
  // Handled apart because the formula below divides by gx. A positive gy means the north is
  // higher, so the descent points south (180).
  if (gx == 0) return gy > 0 ? 180 : 0;
  // The last term adds or subtracts 90 by the sign of gx, which picks the western or eastern half
  // that atan cannot tell apart. With gx = 1 and gy = 1 the north-east is higher: 180 - 45 + 90 =
  // 225, south-west.
  return 180 - std::atan(gy / gx) * kDegreesPerRadian + 90 * gx / std::abs(gx);
}

// First largest of values[1..8] (later ones must be strictly larger); ties counts how many share it.
int32_t FirstLargest(const double* values, int32_t& ties) {
  // Element 0 is not read, so arrays that keep a total or a count there can be passed. The best
  // itself is counted, so a unique maximum gives ties = 1.
  int32_t best = 1;
  for (int32_t k = 2; k <= kDirections; ++k) {
    if (values[k] > values[best]) best = k;
  }
  ties = 0;
  for (int32_t k = 1; k <= kDirections; ++k) {
    if (values[k] == values[best]) ++ties;
  }
  return best;
}

int32_t Clockwise(int32_t k) { return k == kDirections ? 1 : k + 1; }
int32_t CounterClockwise(int32_t k) { return k == 1 ? kDirections : k - 1; }

}  // namespace

FlowDirection CalcFlowDirection(const CellWindow& cell, double cellSize) {
  FlowDirection result;
  // River cells keep slope and aspect 0. CalcFlowWeights returns at once for this kind, so neither
  // value is used there.
  if (cell.river) {
    result.kind = kRiverCell;
    return result;
  }
  bool all = cell.interior;
  for (int32_t k = 1; k <= kDirections; ++k) all = all && cell.counts[k];
  const double z = cell.surface;
  double gradient[9] = {};
  for (int32_t k = 1; k <= kDirections; ++k) {
    const double distance = Diagonal(k) ? cellSize * kDiagonalOfDescent : cellSize;
    // Positive means downhill from this cell. The unit is drop per distance, not degrees.
    gradient[k] = cell.counts[k] ? (z - cell.neighbourSurface[k]) / distance : kNoGradient;
  }
  int32_t ties = 0;
  const int32_t best = FirstLargest(gradient, ties);
  result.slope = gradient[best];
  // Direction 1 is north, so direction 3 gives 90 degrees (east).
  result.aspect = (best - 1) * 45.0;
  if (all) {
    result.kind = kInteriorCell;
    // With several equally steep directions the first one would win merely by its number. The
    // central differences replace the aspect, while the slope stays the steepest gradient.
    if (ties > 1) {
      const double* s = cell.neighbourSurface;
      result.aspect = AspectOf((s[3] - s[7]) / (2 * cellSize), (s[1] - s[5]) / (2 * cellSize));
    }
    return result;
  }
  result.kind = kOtherCell;
  if (ties > 1) {
    // A central neighbour that does not count is mirrored from the opposite one.
    double central[9] = {};
    for (int32_t k = 1; k <= kDirections; k += 2) {
      const int32_t o = Opposite(k);
      if (cell.counts[k]) {
        central[k] = cell.neighbourSurface[k];
      } else if (cell.counts[o]) {
        // Continues the line from the opposite neighbour through this cell: with z = 10 and 9 on
        // the other side, the missing value becomes 11. If both sides are missing, z itself gives
        // a difference of 0, so a cell without counting neighbours ends with slope 0 and not
        // kNoGradient.
        central[k] = 2 * z - cell.neighbourElevation[o];
      } else {
        central[k] = z;
      }
    }
    const double gx = (central[3] - central[7]) / (2 * cellSize);
    const double gy = (central[1] - central[5]) / (2 * cellSize);
    result.slope = gx == 0 && gy == 0 ? 0 : std::atan(std::sqrt(gx * gx + gy * gy)) * kDegreesPerRadian;
    result.aspect = AspectOf(gx, gy);
  }
  return result;
}

void CalcFlowWeights(const CellWindow& cell, int32_t method, int32_t step, double slope, double aspect,
                     double planCurvature, int32_t& kind, double* weights, double& mainDirection) {
  if (kind == kRiverCell) return;
  // The old shares are saved before clearing because the end of the function compares them with
  // the new ones.
  double previous[9] = {};
  for (int32_t k = 1; k <= kDirections; ++k) {
    previous[k] = weights[k];
    weights[k] = 0;
  }
  const double z = cell.surface;
  const bool spreads = method == 1 || method == 3;
  bool shared = false;
  // Only sloping interior cells take their shares from the aspect. Flat cells and cells with a
  // missing neighbour go to the drop rule further down.
  if (slope != 0 && kind == kInteriorCell) {
    // An aspect of 337.5 degrees and above lies in the northern sector.
    const double a = aspect >= 337.5 ? aspect - 360 : aspect;
    // Each sector is 45 degrees wide and centred on its direction. An aspect of 100 gives
    // floor(122.5 / 45) = 2, so main is 3 (east) and the deviation is 10. The clamp keeps the
    // index within the eight directions.
    const int32_t sector = std::clamp(static_cast<int32_t>(std::floor((a + 22.5) / 45)), 0, 7);
    const int32_t main = sector + 1;
    weights[main] = 1;
    mainDirection = main;
    if (spreads) {
      const double deviation = a - 45.0 * sector;
      double mainShare = std::cos(deviation * kRadiansPerDegree);
      const double complement = (deviation >= 0 ? 45 - deviation : deviation + 45) * kRadiansPerDegree;
      double counterShare = 0;
      double clockShare = 0;
      if (deviation > 0) {
        counterShare = std::abs(mainShare * std::cos(complement));
        clockShare = std::abs(mainShare * std::sin(complement));
      } else {
        counterShare = std::abs(mainShare * std::sin(complement));
        clockShare = std::abs(mainShare * std::cos(complement));
      }
      for (double* share : {&mainShare, &counterShare, &clockShare}) {
        if (*share < 1e-4) *share = 0;
      }
      const double sum = mainShare + counterShare + clockShare;
      // With deviation 0 the three raw shares are 1, 0.707 and 0.707, so main gets about 0.414 and
      // each side 0.293. If planCurvature is above 0 the sides stay 0, and the division by the new
      // sum below brings main back to 1.
      weights[main] = mainShare / sum;
      if (planCurvature <= 0) {
        weights[Clockwise(main)] = clockShare / sum;
        weights[CounterClockwise(main)] = counterShare / sum;
      }
    }
    // No share towards a surface that is not lower: no path returns to the cell.
    double sum = 0;
    for (int32_t k = 1; k <= kDirections; ++k) {
      if (weights[k] > 0 && z - cell.neighbourSurface[k] <= 0) weights[k] = 0;
      sum += weights[k];
    }
    // Dividing by what is left hands the dropped shares to the remaining directions. If none is
    // left, kind changes for the caller too, and the drop rule takes over in this same call.
    if (sum != 0) {
      for (int32_t k = 1; k <= kDirections; ++k) weights[k] /= sum;
      shared = true;
    } else {
      kind = kOtherCell;
    }
  }
  // Shares by drop over distance. The cell size is left out because it cancels when the shares are
  // divided by their sum: drops of 0.2 m north and 0.14142135 m north-east give 0.2 and 0.1, hence
  // 2/3 and 1/3. This rule tests valid, not counts, so a neighbour that does not count for the
  // direction can still receive water.
  if (!shared) {
    for (int32_t k = 1; k <= kDirections; ++k) {
      if (!cell.valid[k]) continue;
      const double drop = z - cell.neighbourSurface[k];
      if (drop > 1e-5) weights[k] = Diagonal(k) ? drop / kDiagonal : drop;
    }
    int32_t ties = 0;
    const int32_t best = FirstLargest(weights, ties);
    // No valid neighbour is lower by more than 1e-5, so the cell is a sink: all shares stay 0 and
    // main direction 0 reports it.
    if (weights[best] <= 0) {
      mainDirection = 0;
    } else {
      mainDirection = best;
      if (spreads) {
        double sum = 0;
        for (int32_t k = 1; k <= kDirections; ++k) sum += weights[k];
        for (int32_t k = 1; k <= kDirections; ++k) weights[k] /= sum;
      } else {
        // The single-direction methods give everything to the steepest drop; on a tie the lowest
        // direction number gets it.
        for (int32_t k = 1; k <= kDirections; ++k) weights[k] = k == best ? 1 : 0;
      }
    }
  }
  weights[0] = 0;
  // The count reaches 8 when every share has settled, and NeedsVelocities compares it with 8. At
  // step 0 it stays 0.
  if (step > 0) {
    for (int32_t k = 1; k <= kDirections; ++k) {
      if (std::abs(weights[k] - previous[k]) <= 0.01) weights[0] += 1;
    }
  }
}

bool NeedsVelocities(int32_t method, double unchangedShares, int32_t step, int32_t nextFullStep) {
  // Old velocities are reused only when all eight shares held still, the step is neither the first
  // nor a marked full one, and the method is not 5.
  return unchangedShares < 8 || step == 0 || step == nextFullStep || method == 5;
}

double CalcVelocities(const CellWindow& cell, const FlowSettings& settings, const RoughnessParameters& roughness,
                      double criticalShearStress, int32_t kind, const double* weights, int32_t mainDirection,
                      bool recompute, double* velocities, double* fluxes) {
  if (!recompute) {
    // The main direction may have changed although the fluxes are kept, so element 0 is copied
    // again. Without a main direction it keeps its former value.
    if (mainDirection > 0) fluxes[0] = fluxes[mainDirection];
    return fluxes[0];
  }
  const double L = settings.cellSize;
  const double d = cell.depth;
  const double z = cell.surface;
  double total = 0;
  double lastCeiling = 0;  // qA of the last direction computed
  bool computed = false;
  for (int32_t k = 1; k <= kDirections; ++k) {
    const double w = weights[k];
    if (w <= 0 || d <= 0) {
      velocities[k] = 0;
      fluxes[k] = 0;
      continue;
    }
    // The start must be above 0 because q is divided by it. A direction that was dry in the
    // previous sub-step begins at 0.1 m/s.
    double v = velocities[k] <= 0 ? 0.1 : velocities[k];
    const double D = Diagonal(k) ? L * kDiagonal : L;
    const double zn = cell.neighbourSurface[k];
    const double F = z - zn;
    double S = F / D;
    // The neighbour's surface stands at or above this cell's ground, so the slope is taken across
    // both cells, from the opposite neighbour. With surfaces of 10.4 and 10.0 and D = 10, S is
    // 0.02. A negative result makes s 0.
    if (kind == kInteriorCell && cell.elevation <= zn) S = (cell.neighbourSurface[Opposite(k)] - zn) / (2 * D);
    const double s = S > 0 ? std::sqrt(S) : 0;
    const double qA = 2 * L * L * w * F / settings.maxSubTimeStep;
    const double qB = L * L * w * d / settings.maxSubTimeStep;
    // qA follows from the surface difference, qB from the water held. With L = 10, w = 1, F =
    // 0.05, d = 0.02 and a longest sub-step of 10 s they are 1 and 0.2 m3/s, so q is 0.2.
    const double q = std::min(qA, qB);
    lastCeiling = qA;
    computed = true;
    double J = 0;
    if (settings.method == 5) {
      // The cap lets water cross at most a twentieth of the distance in the shortest sub-step: D =
      // 10 m and 1 s give 0.5 m/s. There is no iteration here, and the roughness parameters are
      // not used.
      v = std::min(D / (20 * settings.minSubTimeStep), 10 * std::pow(d, 0.66667) * s);
      if (d < 1e-4) v = 0;
      J = v * D * d;
    } else {
      double h = q / v / D;
      double strickler = roughness.kst;
      // The velocity iterated with the flow depth that carries q at the mean of the last two velocities.
      const auto iterate = [&](double start, double factor) {
        double vOld = start;
        double vNew = start;
        for (int32_t pass = 0; pass < settings.maxIterVelocity; ++pass) {
          if (pass > 0 && std::abs(vOld - vNew) <= settings.maxErrorVelocity) break;
          const double vm = (vOld + vNew) / 2;
          if (vm <= 0) break;
          h = q / vm / D * factor;
          strickler = EffectiveStrickler(roughness, vm, h, s);
          vOld = vNew;
          vNew = std::pow(h, 0.66667) * strickler * s;
        }
        return vNew;
      };
      v = iterate(v, 1);
      double H = settings.concentrationFactor;
      double K = h;
      const double ratio = roughness.kst > 0 ? strickler / roughness.kst : 1;
      // s * s turns the root back into the slope. A strickler lowered below kst by residue or
      // stems reduces the stress through the ratio.
      const double tau = 9815 * h * s * s * std::pow(ratio, 1.5);
      if (tau >= criticalShearStress && H > 1) {
        // Above the critical stress the flow gathers in a narrower part of the width. K is the
        // depth there and h = K / H the depth spread over the full width; otherwise H = 1 makes
        // both equal.
        v = iterate(v, H);
        K = h;
        h = K / H;
      } else {
        K = h;
        H = 1;
      }
      // The iteration asked for more depth than the cell holds. The depth is now fixed from d, and
      // only velocity and roughness are iterated.
      if (h > d) {
        K = d * H;
        for (int32_t pass = 0; pass < settings.maxIterVelocity; ++pass) {
          strickler = EffectiveStrickler(roughness, v, K, s);
          const double next = std::pow(K, 0.66667) * strickler * s;
          const double change = std::abs(next - v);
          v = next;
          if (change <= settings.maxErrorVelocity) break;
        }
      }
      if (K < 1e-4) {
        v = 0;
        J = 0;
      } else {
        // K / H is the mean depth over the width D, so concentration changes the velocity but adds
        // no water: v = 0.2, D = 10, K = 0.03 and H = 3 give 0.02 m3/s.
        J = v * D * K / H;
      }
    }
    velocities[k] = v;
    fluxes[k] = J;
    total += J;
  }
  if (settings.method != 5 && total > 0 && computed) {
    const double f = std::min(lastCeiling, L * L * d / settings.maxSubTimeStep) / total;
    if (f < 1) {
      // One factor for all directions keeps their proportions. The velocities are not scaled.
      total = 0;
      for (int32_t k = 1; k <= kDirections; ++k) {
        if (fluxes[k] > 0) fluxes[k] *= f;
        total += fluxes[k];
      }
    }
  }
  fluxes[0] = mainDirection > 0 ? fluxes[mainDirection] : total;
  return fluxes[0];
}

double EffectiveStrickler(const RoughnessParameters& e, double v, double h, double s) {
  constexpr double kFloor = 0.001;
  if (e.cultivation == 1) {
    const double reynolds = 4000000 * v * h;
    const double* c = reynolds < 20000 ? e.coeff1 : e.coeff2;
    const double result = 1 / (c[0] * std::pow(100 * e.residueCoverage, c[1]) / std::pow(reynolds, c[2]));
    // Zero residue with a positive exponent c[1] divides by zero; the infinite result is caught
    // here and becomes the floor.
    return std::isfinite(result) && result > kFloor ? result : kFloor;
  }
  double lambda = 0;
  const double D = e.stemDiameter;
  // If one of these conditions fails, lambda stays 0 and the plain kst is returned below.
  if (e.cultivation == 2 && D >= 0.001 && h >= e.minCropDepth && v > 0) {
    const double rs = D * v * 1000000;
    const double cw = rs < 800 ? 3.07 * std::pow(rs, -0.168) : rs < 8000 ? 1 : rs < 10000 ? 1.2 : e.dragCoefficient;
    const double I = cw * s / (v * v) > 0.04 ? v * v / cw / 25 : s;
    double A = 50 * D;
    if (A > e.maxErrorANL) {
      double last = 0;
      for (int32_t n = 0; n < e.maxIterANL; ++n) {
        // Fixed-point iteration: A feeds its own next value until two passes differ by at most
        // maxErrorANL or maxIterANL is reached.
        A = 128.9 * cw * D * std::pow(A * 9.8159 * I / (v * v * 0.5) + 1, -2.14);
        if (std::abs(A - last) <= e.maxErrorANL) break;
        last = A;
      }
    }
    const double B = 0.24 * std::pow(A, 0.59) * std::pow(cw * D, 0.41);
    const double r = 1.15 * std::pow(A / e.cropDistX, -0.48) + 0.5 * std::pow(B / e.cropDistY, 1.1);
    double froude = v / std::sqrt(9.8159 * h);
    // At least five stem diameters, so ay - D stays positive and beta is at most 1.25.
    const double ay = std::max(e.cropDistY, 5 * D);
    const double beta = ay / (ay - D);
    const double beta3 = beta * beta * beta;
    if (beta3 * froude > 0.666) froude = 2 / (3 * beta3);
    double t = 0;
    // The lower bound keeps t finite; its value matches 2 / (0.05 * 0.05) = 800, so t does not
    // jump at the bound.
    if (froude < 0.05) {
      froude = 0.05;
      t = 799.9999999999999;
    } else {
      t = 2 / (froude * froude);
    }
    double y = 0.6;
    for (int32_t n = 0; n < e.maxIterANL; ++n) {
      const double next = 2 * froude * (y - beta) / (y * y - 1);
      const double change = std::abs(next - y);
      y = next;
      if (change <= 0.0001) break;
    }
    lambda = 4 * h * D / (ay * e.cropDistX) * (1.31 * cw * r + (1 - y) * t);
  }
  // Without stem resistance the formula below would reduce to kst anyway; returning early avoids
  // dividing by the root of a zero depth.
  if (lambda == 0) return e.kst > 0 ? e.kst : kFloor;
  const double root = std::pow(h, 0.3333);
  // Both resistances add up in the denominator, so a positive lambda lowers the result below kst.
  const double E = 78.5272 / ((78.5272 / (e.kst * e.kst * root) + lambda) * root);
  return E > 0 ? std::sqrt(E) : kFloor;
}

double PlanCurvature(const double (&z)[3][3], double cellSize, double nodata) {
  // Checked before any arithmetic, since a single nodata value would spoil the differences.
  for (const auto& row : z) {
    for (double value : row) {
      if (value == nodata) return nodata;
    }
  }
  const double L = cellSize;
  const double p = (z[0][1] - z[2][1]) / (2 * L);
  const double q = (z[1][2] - z[1][0]) / (2 * L);
  const double D = ((z[1][0] + z[1][2]) / 2 - z[1][1]) / (L * L);
  const double E = ((z[0][1] + z[2][1]) / 2 - z[1][1]) / (L * L);
  const double F = (z[2][0] - z[0][0] + z[0][2] - z[2][2]) / (4 * L * L);
  // Level ground has no slope direction and would divide 0 by 0. The 0 returned still lets
  // CalcFlowWeights spread to the side neighbours.
  if (p == 0 && q == 0) return 0;
  // Each second derivative is weighted with the slope along the other axis, which measures the
  // bending across the slope. Positive means a hollow: p = 0.1, q = 0 and D = 0.01 give 0.02, and
  // CalcFlowWeights then keeps the flow in the main direction.
  return 2 * (D * p * p + E * q * q - F * p * q) / (p * p + q * q);
}

double NeighbourMean(const double (&values)[3][3], const bool (&present)[3][3], double nodata, int32_t& count) {
  double sum = 0;
  count = 0;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      // presence is tested before the value, so a value marked absent is not read.
      if ((i == 1 && j == 1) || !present[i][j] || values[i][j] == nodata) continue;
      sum += values[i][j];
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}

}  // namespace overland
