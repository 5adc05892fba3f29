// The plain hydraulic values of a soil table entry, as the column kernels take them.
#pragma once

#include "unsatzone/soil_column_hydraulics.h"

class soil_table_entry;

namespace soil_column {

// Copies the layers' values and curve nodes, the macropore parameters, maxratio and EvapMaxDepth of
// soil. Not for hot loops: the unsaturated zone builds one per soil type and run.
SoilHydraulics HydraulicsOf(const soil_table_entry& soil);

}  // namespace soil_column
