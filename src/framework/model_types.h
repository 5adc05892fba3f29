// Plain records shared between the model's objects; their layouts travel in MPI messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/riverflow_table_entry.h"

// One zone of the zone table; the same record accumulates zonal statistics.
struct zone_table_entry {
  double weightSum;
  double valueSum;
  double zoneCode;
  double relativeArea;
  double weightedCount;
};

// One flow-time zone of the direct runoff or interflow of a subbasin.
struct flow_time_zone_entry {
  double n;
  double sx;
  double zonenwert;
  double rel;
  double RelCellSum;
};

// One strip of cells of a grid row exchanged with a neighbour process.
struct exchange_list_entry {
  int32_t row;
  int32_t firstCol;
  int32_t count;
  int32_t peerRank;
};

// Centre of one region of "regression_regions"; broadcast as one record of its five fields.
struct region_centre_entry {
  int32_t centreRow;  // mean row of the region's cells, truncated
  int32_t centreCol;  // mean column, truncated
  double meanRow;
  double meanCol;
  double cellCount;
};

static_assert(sizeof(flow_time_zone_entry) == 5 * sizeof(double));

// The glacier cells of one subbasin position; travels whole between processes (flag at offset 0,
// the sums at 8 and 16).
struct glacier_subbasin_entry {
  uint8_t glacierized = 0;            // 1 when a cell of the subbasin has a glacier fraction above 0
  double glacier_fraction_sum = 0;    // sum of the glacier fractions of its cells
  double free_fraction_sum = 0;       // 1 - fraction over the glacierized cells, 1 per other cell
};
static_assert(offsetof(glacier_subbasin_entry, glacier_fraction_sum) == 8 &&
              offsetof(glacier_subbasin_entry, free_fraction_sum) == 16);

struct hru_entry;
struct landuse_table_entry;
struct multilayer_landuse_entry;
class soil_table_entry;
struct irrigation_table_entry;

// First and last column of the valid cells of one grid row; (0, -1) for a row without any.
struct row_extent_entry {
  int32_t firstCol;
  int32_t lastCol;
};
