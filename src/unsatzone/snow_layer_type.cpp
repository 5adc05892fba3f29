// The standard values of the snow layers of a snow type.
#include "unsatzone/snow_layer_type.h"

#include <cstddef>

#include "tables/soil_table_entry.h"

namespace snow_layer_column {

// Fills parallel arrays indexed directly by level, so the entry's own arrays must be readable from
// 0 to layers_total.
SnowLayerType SnowLayerTypeOf(const soil_table_entry& snowType) {
  SnowLayerType type;
  type.N = snowType.layers_total;
  // One element more than N keeps level N a valid index: three layers need elements 0 to 3.
  const std::size_t size = static_cast<std::size_t>(type.N) + 1;
  type.thickness.assign(size, 0);
  type.density.assign(size, 0);
  type.alpha.assign(size, 0);
  type.n.assign(size, 0);
  type.m.assign(size, 0);
  for (std::size_t k = 0; k < size; ++k) {
    type.thickness[k] = snowType.thickness[k];
    // A DryDensity of 300 becomes 0.3, the scale of the layer densities that UpdateSnowLayers
    // compares with it.
    type.density[k] = snowType.DryDensity[k] / 1000;
    type.alpha[k] = snowType.alpha[k];
    type.n[k] = snowType.Par_n[k];
    type.m[k] = snowType.Par_m[k];
  }
  return type;
}

}  // namespace snow_layer_column
