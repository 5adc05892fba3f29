// The plain thermal values of a soil table entry, as the heat kernels take them.
#pragma once

#include <vector>

#include "unsatzone/heat_column.h"

class soil_table_entry;

namespace heat_column {

// Copies every layer's dry heat capacity (DryDensity x DryHeatCapacity), dry conductivity and
// saturated water content, points the freezing curves at the entry's freezing tables (which must
// outlive the result and be built) and gives each layer its thaw threshold at fraction. Not for
// hot loops: the unsaturated zone builds one per soil type and run.
ThermalSoil ThermalOf(const soil_table_entry& soil, double fraction);

// Points the freezing curves of the soils' layers whose tables hold the same numbers (to the last
// bit, the same number of steps) at the tables of the first such curve. A basin's soil types repeat
// a few textures over many layers: the heat steps then read a few tables that stay in the cache
// instead of one set per layer and soil type. The values the curves give stay the same. Not for hot
// loops: once after the soils are built.
void ShareEqualCurves(const std::vector<ThermalSoil*>& soils);

}  // namespace heat_column
