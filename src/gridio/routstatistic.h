// Discharge table of the routing: a zonal statistics table with one column per gauge (subbasin
// position) and no total column, an observed-runoff block in the statistics registry, and the
// efficiency block appended at the end of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "gridio/efficiency_record.h"
#include "gridio/zonalstatistic.h"

class routstatistic : public zonalstatistic {
 public:
  static constexpr int32_t kShiftCount = 21;  // time shifts -10..+10
  static constexpr double kUndefinedEfficiency = -9999;

  // As zonalstatistic; columnValues[1..zoneCount] (not owned, may be null) are printed in the
  // third header line and registered as the columns' relative areas.
  routstatistic(int32_t& error, DiagStream* diag, double** weightGrid, int32_t weightRows, int32_t weightCols,
                zone_table_entry* zones, const double* columnValues, int32_t zoneCount, int32_t code,
                int32_t precision, std::string& fileName, const std::string& defaultDirectory,
                int32_t selectedCount, const int32_t* selectedCodes, bool minuteColumn);

  // Creates the table with its header and registers the statistic in the first free entry and
  // the observed-runoff block in the entry after it. Returns 0 when the statistic is off, the
  // observed block's entry, or -1 when that could not be registered. Any process may call it.
  int32_t WriteHeader(const std::string& title, const std::string& module,
                      statistics_registry_entry* registry, int32_t size) override;
  void Free() override;
  // Appends the efficiency block from lin[0..20] and log[0..20] (shifts -10..+10), each an array
  // of records indexed by zone position. An efficiency without enough observations or with
  // constant observations is written as -9999. The linear coefficient at shift 0 of each gauge
  // goes to its zone record (valueSum, weightSum 1).
  virtual void WriteEfficiency(efficiency_record* const* lin, efficiency_record* const* log);
  // Ends a step of the discharge table: the zone records are this process's alone.
  virtual void EndDischargeStep(const ModelDate& when);

  // Observed-runoff block, shown in the registry entry after the statistic's: values by zone
  // position 1..zoneCount, set by the routing.
  std::vector<double> observedValues;
  std::vector<double> observedTotals;
  std::vector<double> observedColumnValues;
  std::vector<int64_t> observedCodes;
  std::string observedTitle = "observed Runoff";

 protected:
  double ColumnValue(int32_t column) const override;
  void UnregisterObserved();

  const double* columnValues = nullptr;
  statistics_registry_entry* observedEntry = nullptr;
};
