// The annual glacier update of one cell (the part every process runs for its own cells): snow
// packs above the threshold move into the glacier part, the snow left on the glacier part becomes
// the youngest firn layer, and a cell without glacier but with such a pack becomes a new glacier
// cell. Plain functions over the values of one cell, so that tests call them with tables of cases.
#pragma once

#include <cstdint>

namespace annual_glacier {

// The snow of a cell: the part outside the glacier and the glacier part (mm over their own parts).
struct CellSnow {
  double total = 0;  // "snow_storage_total"
  double liquid = 0;
  double solid = 0;
  double glacierTotal = 0;  // "TotalSnowStorage_onGlacier"
  double glacierLiquid = 0;
  double glacierSolid = 0;
};

// Moves the snow of the part outside the glacier above `threshold` (E) into the glacier part of a
// cell of fraction g (0 < g < 1): the glacier part, a share g of the cell against 1 - g outside,
// receives E (1 - g) / g, liquid and solid in the ratio of the pack. Returns E (0 when the pack
// is at or below the threshold); the mass balance of the glacier part rises by E (1 - g) / g.
double MoveSnowIntoGlacier(CellSnow& snow, double g, double threshold);

// Ages the firn of a glacier cell: every layer moves one level down (the oldest, level f, is
// dropped), the snow on the glacier part becomes level 1 and is emptied; level 0 is the sum of
// the layers and returned.
double AgeFirn(double* levels, int32_t f, CellSnow& snow);

// A cell without glacier whose pack exceeds `threshold` becomes a glacier cell of fraction r: its
// glacier part takes the pack and, from the excess E, E (1 - r) / r more; the part outside keeps
// the threshold. The glacier part becomes firn level 1 (the other levels 0) and is emptied.
// Returns the firn total, the new cell's mass balance.
double StartGlacierCell(double* levels, int32_t f, CellSnow& snow, double r, double threshold);

// The glacier part of a cell changed from `oldFraction` to `newFraction` (the area change of the
// update; values outside 0..1 count as their bound). A glacier part that grows takes the snow of the
// part it covers: the snow outside keeps its depths (a whole glacier cell has none left), and the
// returned water, mm over the new glacier part, becomes the glacier part's youngest firn and adds to
// its mass balance. A glacier part that shrinks leaves the snow outside its water, which the larger
// part outside holds: its depths (total, liquid, solid) times (1 - old) / (1 - new); it returns 0.
double KeepSnowOutsideGlacier(CellSnow& snow, double oldFraction, double newFraction);

// A tracer of a cell's snow as the update moves the snow: `cover` is the load of the snow outside
// the glacier per area of that part (the concentration of an evaporating tracer), `glacier` the load
// of the glacier part's snow and firn over the whole cell (its concentration). The part outside
// covers the share outsideBefore of the cell, then outsideAfter; its snow held coverWater mm over
// its part before, and `moved` mm over the whole cell go into the glacier part, whose snow and firn
// held glacierWater mm over the whole cell. A load tracer keeps the cell's load: the moved water takes
// its share of the cover's, and a part outside that vanishes gives the glacier all of it. An
// evaporating tracer keeps the cover's concentration and mixes the moved water's into the glacier's.
struct CoverMove {
  double coverWater = 0;
  double outsideBefore = 1;
  double outsideAfter = 1;
  double moved = 0;
  double glacierWater = 0;
};
void MoveCoverTracer(double& cover, double& glacier, bool evaporating, const CoverMove& move);

}  // namespace annual_glacier
