// The annual glacier update of one cell: snow into the glacier part, firn ageing, new glacier cells.
#include "snow/annual_glacier_kernels.h"

#include <algorithm>

namespace annual_glacier {

namespace {

// Takes E from the pack outside the glacier and gives the glacier part `share` times E, liquid and
// solid in the ratio of the pack.
void MoveExcess(CellSnow& snow, double E, double share) {
  // Dividing by the pack's total needs a pack above zero. Both amounts are worked out before the
  // pack is reduced, because the ratio must be that of the undiminished pack: 20 mm from 100 mm
  // holding 30 mm liquid is 6 liquid and 14 solid.
  const double liquid = E * snow.liquid / snow.total;
  const double solid = E * snow.solid / snow.total;
  snow.glacierLiquid += liquid * share;
  snow.glacierSolid += solid * share;
  snow.glacierTotal += E * share;
  snow.total -= E;
  snow.liquid -= liquid;
  snow.solid -= solid;
}

}  // namespace

double MoveSnowIntoGlacier(CellSnow& snow, double g, double threshold) {
  // A fraction of 0 would divide by zero below and one of 1 has no part outside. The negated tests
  // also turn NaN away.
  if (!(g > 0 && g < 1) || !(snow.total > threshold)) return 0;
  const double E = snow.total - threshold;
  // With g 0.25 and E 100 mm the glacier part gains 300 mm: 100 times 0.75 and 300 times 0.25 are
  // both 75 mm over the cell.
  MoveExcess(snow, E, (1 - g) / g);
  return E;
}

double AgeFirn(double* levels, int32_t f, CellSnow& snow) {
  // Runs from the oldest layer up to the youngest, so each value is read before it is overwritten;
  // the other direction would copy level 1 into every layer.
  for (int32_t k = f; k >= 2; --k) levels[k] = levels[k - 1];
  if (f >= 1) levels[1] = snow.glacierTotal;
  double sum = 0;
  for (int32_t k = 1; k <= f; ++k) sum += levels[k];
  levels[0] = sum;
  snow.glacierTotal = snow.glacierLiquid = snow.glacierSolid = 0;
  return sum;
}

double StartGlacierCell(double* levels, int32_t f, CellSnow& snow, double r, double threshold) {
  snow.glacierTotal = snow.total;
  snow.glacierLiquid = snow.liquid;
  snow.glacierSolid = snow.solid;
  // The glacier part must have its copy of the whole pack before the excess leaves it. With a pack
  // of 1100 mm, threshold 1000 and r 0.2 it holds 1100 + 400 = 1500 mm, and 1500 times 0.2 plus
  // 1000 times 0.8 is again 1100 mm over the cell.
  MoveExcess(snow, snow.total - threshold, (1 - r) / r);
  for (int32_t k = 2; k <= f; ++k) levels[k] = 0;
  levels[1] = snow.glacierTotal;
  levels[0] = levels[1];
  snow.glacierTotal = snow.glacierLiquid = snow.glacierSolid = 0;
  return levels[0];
}

double KeepSnowOutsideGlacier(CellSnow& snow, double oldFraction, double newFraction) {
  const double before = std::clamp(oldFraction, 0.0, 1.0);
  const double after = std::clamp(newFraction, 0.0, 1.0);
  if (after > before) {
    // Growing from 0.2 to 0.5 under 100 mm covers 0.3 of the cell, which is 60 mm over the new
    // glacier part. The divisor is above 0 because after exceeds a value of at least 0.
    const double taken = snow.total * (after - before) / after;
    if (after >= 1) snow.total = snow.liquid = snow.solid = 0;
    return taken;
  }
  if (after < before) {
    const double factor = (1 - before) / (1 - after);
    snow.total *= factor;
    snow.liquid *= factor;
    snow.solid *= factor;
  }
  return 0;
}

void MoveCoverTracer(double& cover, double& glacier, bool evaporating, const CoverMove& move) {
  const double before = std::max(move.outsideBefore, 0.0);
  const double after = std::max(move.outsideAfter, 0.0);
  if (evaporating) {
    const double mixed = move.glacierWater + move.moved;
    if (move.moved > 0 && mixed > 0) glacier = (glacier * move.glacierWater + cover * move.moved) / mixed;
    return;
  }
  const double load = cover * before;
  const double water = move.coverWater * before;
  double share = water > 0 ? std::clamp(move.moved / water, 0.0, 1.0) : 0.0;
  // Without an outside part no cover can keep a load, so all of it moves even when the water share
  // is smaller or the cover held no water.
  if (!(after > 0)) share = 1;
  const double moved = load * share;
  glacier += moved;
  cover = after > 0 ? (load - moved) / after : 0.0;
}

}  // namespace annual_glacier
