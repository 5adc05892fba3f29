// Discharge routing through channels, inflows, abstractions, reservoirs and lakes (section
// "routing_model", required). Only the switched-off module exists so far: construction refuses
// a section that switches it on, and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/teilmodellklasse.h"

class SP_class;
struct riverflow_table_entry;

class abflussmodellklasse : public teilmodellklasse {
 public:
  // settings carry the zone data of the unsaturated zone (the application's own in routing-only
  // mode); readStorageSwitch is the unsaturated zone's switch for the storage content file (0 in
  // routing-only mode). result receives 0 or the code of the failure, which is also thrown; the
  // routing is refused on every process.
  abflussmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                      const RunContext& context, statistics_registry_entry* registry,
                      int32_t registryCapacity, int64_t startMinute, int64_t startHour, int64_t startDay,
                      int64_t startMonth, int64_t startYear, int32_t tracerCount, tracer_entry* tracerTable,
                      int32_t readStorageSwitch, const ZoneSet* zones = nullptr);

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  virtual void ReadStorageContent(const std::string& storageFileName, int32_t readSwitch);
  virtual void SetDischargeInput(double** Qg);
  virtual void SetRiverflowTable(riverflow_table_entry* table);
  virtual void SetIrrigationDemand(zone_table_entry* demand);
  // The arrays handed to the irrigation model; null while the module is off.
  virtual double** GetMaxIrrig();
  virtual double** GetMaxIrrigFromReservoirs();
  virtual int32_t** GetRoutingTarget();
  virtual double** GetAbfrel();
  virtual void InitLakeModel(bool interceptionBeforeSnow);
  virtual void CollectReservoirs(std::vector<SP_class*>& reservoirs);
  virtual void ConnectAndInitRouting();
  virtual void RunTimeStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  // Routing-only mode: the date of the current input row; -9999 in every field without input.
  virtual void GetRoutingModeInputDate(int64_t& minute, int64_t& hour, int64_t& day, int64_t& month,
                                       int64_t& year);
  virtual void ReadRoutingModeInput();
  // True without input, so that a routing-only run without routing makes one step.
  virtual bool IsRoutingModeInputEnd();
  virtual void FlushBuffers();

  // Lake cells of every process; null without lakes.
  int64_t* lakeCellCounts = nullptr;
};
