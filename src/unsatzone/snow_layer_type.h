// The standard values of the snow layers of a snow type, as the snow layer kernels take them.
#pragma once

#include "unsatzone/snow_layer_column.h"

class soil_table_entry;

namespace snow_layer_column {

// Copies each layer's thickness, its density relative to water ("DryDensity" / 1000) and the
// parameters of its freezing curve. Not for hot loops: the unsaturated zone builds one per run.
SnowLayerType SnowLayerTypeOf(const soil_table_entry& snowType);

}  // namespace snow_layer_column
