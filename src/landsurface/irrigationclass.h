// Irrigation by schedules or demand (section "irrigation").
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

struct riverflow_table_entry;

class irrigationclass : public teilmodellklasse {
 public:
  // settings carry the zone data of the unsaturated zone. result receives 0 or the code of the
  // failure, which is also thrown. Off in routing-only mode.
  irrigationclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                  const RunContext& context, statistics_registry_entry* registry, int32_t registryCapacity,
                  irrigation_table_entry* irrigationTable, const ZoneSet* zones = nullptr);

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  virtual void CalcIrrigation(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void SetQgLink(double** Qg);
  // Irrigation demand per subbasin position; null while the module is off.
  virtual zone_table_entry* GetIrrigationDemand();
  virtual void SetRiverflowTable(riverflow_table_entry* table);
  virtual void SetMaxIrrig(double** maxIrrig, double** maxIrrigFromReservoirs);
  virtual void SetRoutingTarget(int32_t** routingTarget);
  virtual void SetAbfrel(double** abfrel);
  virtual void LinkTracerStorage();
  virtual void FlushBuffers();
};
