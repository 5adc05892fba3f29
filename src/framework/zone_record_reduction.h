// Sum of zone records over all processes into process 0: the reduction behind
// modelobject::MPIReduceRecords and the zonal statistics.
#pragma once

#include <cstdint>

#include "framework/model_types.h"

// Collective over all processes: weightSum, valueSum and weightedCount of records 0..n of every
// process are summed into process 0's records through ReduceZoneRecords; zoneCode and
// relativeArea of process 0 stay, and with keepSums 0 so does its weightedCount. The other
// processes keep their records. Nothing without MPI or with one process.
void ReduceZoneRecordsToProcessZero(zone_table_entry* records, int32_t n, int32_t keepSums);
