// One entry of the statistics registry: where a zonal statistic shows its current row, so that
// other parts of the model (the external coupling) can find its zone values by title. The
// application allocates 201 zeroed entries and hands out 200; an entry is free while
// currentValues is null. The arrays and the title belong to the statistic that registered.
#pragma once

#include <cstdint>

struct statistics_registry_entry {
  // Date of the statistic's last row when it registered (0 for a new statistic).
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t valueCount = 0;           // values per row; the last one is the total column
  double* currentValues = nullptr;  // entries 1..valueCount
  double* runningTotals = nullptr;  // zeroed at registration, summed by the external coupling
  double* relativeAreas = nullptr;  // 1.0 for the total column
  const char* title = nullptr;      // "<title>_submodel:<module>"
  int64_t* zoneCodes = nullptr;     // 0 for the total column
};

static_assert(sizeof(statistics_registry_entry) == 11 * 8, "a registry entry is eleven 8-byte words");
