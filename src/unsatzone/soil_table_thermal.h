// The plain thermal values of a soil table entry, as the heat kernels take them.
#pragma once

#include "unsatzone/heat_column.h"

class soil_table_entry;

namespace heat_column {

// Copies every layer's dry heat capacity (DryDensity x DryHeatCapacity), dry conductivity and
// saturated water content, points the freezing curves at the entry's freezing tables (which must
// outlive the result and be built) and gives each layer its thaw threshold at fraction. Not for
// hot loops: the unsaturated zone builds one per soil type and run.
ThermalSoil ThermalOf(const soil_table_entry& soil, double fraction);

}  // namespace heat_column
