// Plain records shared between the model's objects; their layouts travel in MPI messages.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The flow of one subbasin position as the discharge routing holds it, and the water the soil columns exchange
// with its river during a step. The routing fills flow_mm, flowm3s, speed, area, routingIndex and channelIndex;
// the soil columns add to exchange; the records travel whole in the broadcast and reduction over processes.
struct riverflow_table_entry {
  double flow_mm[10];  // per tracer, 0 = water: mm per step over the subbasin
  double flowm3s;
  double speed;         // m/s
  double area;          // km2
  double exchange;      // m3/s exchanged with the soil in the current sub-step
  double exchangeMean;  // mean of exchange over the sub-steps of the step
  int32_t routingIndex;  // 0 = the subbasin is not routed
  int32_t channelIndex;
};
// The record travels as its 128 bytes: ten tracer flows, five doubles, two int32 in this order.
static_assert(sizeof(riverflow_table_entry) == 128);
static_assert(offsetof(riverflow_table_entry, flow_mm) == 0 && offsetof(riverflow_table_entry, flowm3s) == 80 &&
              offsetof(riverflow_table_entry, speed) == 88 && offsetof(riverflow_table_entry, area) == 96 &&
              offsetof(riverflow_table_entry, exchange) == 104 &&
              offsetof(riverflow_table_entry, exchangeMean) == 112 &&
              offsetof(riverflow_table_entry, routingIndex) == 120 &&
              offsetof(riverflow_table_entry, channelIndex) == 124);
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
