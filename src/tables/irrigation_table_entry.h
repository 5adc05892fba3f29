// One irrigation type of the irrigation table: its rule and, for the calendar rules, its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct irrigation_table_entry {
  static constexpr size_t kMaxNameLength = 50;

  irrigation_table_entry() = default;
  explicit irrigation_table_entry(int32_t entryCode) : code(entryCode) {}

  int32_t code = 0;
  std::string name;
  int32_t method = 0;  // 1 fixed dates, 2 text schedules, 3 demand by suction, 4 demand by ETR/ETP
  int32_t origin = 0;  // 1 groundwater, 2 surface water
  double psi_dry = 0;  // suction at which irrigation starts
  double psi_wet = 0;  // suction at which irrigation ends
  double min_etr_etp = 0;
  int32_t tabcnt = 0;          // events 1..tabcnt of the calendar rules
  std::vector<int64_t> month;  // element 0 unused
  std::vector<int64_t> day;
  std::vector<double> amount;  // mm per day
};
