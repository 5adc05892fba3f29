// The record of a subbasin's river that the routing, the soil columns and the irrigation share.
#pragma once

#include <cstddef>
#include <cstdint>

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
