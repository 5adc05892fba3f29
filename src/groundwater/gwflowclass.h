// Two-dimensional multi-layer groundwater flow (section "groundwater_flow", required).
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

struct riverflow_table_entry;

class gwflowclass : public teilmodellklasse {
 public:
  // settings carry the zone data of the unsaturated zone and the sub-step count. result receives
  // 0 or the code of the failure, which is also thrown. Off in routing-only and response-unit mode.
  gwflowclass(int32_t& result, DiagStream* diag, const std::string& sectionName, const RunContext& context,
              statistics_registry_entry* registry, int32_t registryCapacity,
              irrigation_table_entry* irrigationTable, const ZoneSet* zones = nullptr);

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  virtual void SetQgLink(double** Qg);
  virtual void SetRiverflowTable(riverflow_table_entry* table);
  virtual void BeginStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                         int32_t subStep);
  virtual void SolveGroundwater(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                int32_t subStep);
  virtual void WriteGrids(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                          int32_t subStep);
  virtual void FlushBuffers();
};
