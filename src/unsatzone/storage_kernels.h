// Plain rules of the unsaturated zone's section of the storage content file that know nothing of
// files, grids or processes: the comparison of a stored value with the current one and the mapping
// of stored flow-time zones onto the current zones when the time step has changed.
#pragma once

#include <cstdint>

#include "framework/model_types.h"

namespace storage_kernels {

// A stored value agrees with the current one when both are 0, or when the stored one is not 0 and
// |(stored - current) / stored| <= 1e-5.
bool StoredValueAgrees(double stored, double current);

// Whether the stored zones of a subbasin go to the current zones one by one in time order
// (ratio R = stored step / current step below 1, or more stored zones than current ones), else
// each stored zone is spread over the current zones it covers.
bool MapsFinerZones(double ratio, int32_t storedZones, int32_t currentZones);

// The m stored zones (QD and QI lines, entries 1..m) of one subbasin onto the M current zones
// (entries 1..M of qd and qi, which keep their zonenwert and rel) for a ratio R = stored step /
// current step other than 1.
// Finer mapping: n, sx and RelCellSum of the current zones are cleared; stored zone j goes to zone
// k = ceil(j R - 0.0001), at most M: sx adds, n and RelCellSum take the first stored value.
// Spread mapping: n of a QD zone becomes that of its QI zone, sx is cleared; stored zone j spreads
// its sx over the current zones s + 1 .. min(s + floor(R), M) (zone M once s reaches M) in
// proportion to their QI n (none when their n sum to 0 or less), s grows by floor(R).
// Nothing happens with M < 1.
void ConvertStoredZones(const flow_time_zone_entry* storedQD, const flow_time_zone_entry* storedQI, int32_t m,
                        double ratio, flow_time_zone_entry* qd, flow_time_zone_entry* qi, int32_t M);

}  // namespace storage_kernels
