// defaultini: the per-layer land-use parameter grids.
#include "config/defaultini.h"

void defaultini::generateMultiLayerParameterGrids(int32_t /*layerCount*/) {
  // Placeholder until the per-layer parameter grids are made here.
}
