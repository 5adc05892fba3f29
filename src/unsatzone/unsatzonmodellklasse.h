// Unsaturated zone: soil water and heat, runoff concentration (section "unsatzon_model", required).
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/riverlink.h"
#include "config/teilmodellklasse.h"

struct riverflow_table_entry;

// The river-link lists of the decomposition, owned by the configuration object.
struct RiverLinkData {
  std::vector<std::unique_ptr<RiverLink>>* links = nullptr;
  std::vector<std::vector<RiverLinkCell>>* ownCellsByLinkProcess = nullptr;
  std::vector<std::vector<RiverLinkCell>>* linkCellsByOwner = nullptr;
};

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // The sub-step count comes with settings. result receives 0 or the code of the failure, which
  // is also thrown. Off in routing-only mode.
  unsatzonmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                       const RunContext& context, statistics_registry_entry* registry,
                       int32_t registryCapacity, irrigation_table_entry* irrigationTable,
                       const RiverLinkData& riverLinks);

  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  // An empty name while the module is off.
  virtual std::string GetStorageFileName();
  virtual void FlushBuffers();
  virtual void CalcDrainableStorage();
  // The runoff arrays per tracer and the recession constants per subbasin; null while off.
  virtual double** GetQg();
  virtual double* GetKelsqi();
  virtual double* GetKelsqd();
  virtual double** GetQBb();
  virtual riverflow_table_entry* GetRiverflowTable();
  virtual void BeginStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                         int32_t subStep);
  virtual void CalcSubStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                           int32_t subStep);
  virtual void RunoffConcentration(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                   int32_t subStep);
  // End-of-run release in place of DeleteModule.
  virtual void FinishModel(bool append);
  // "read control parameter for storage grids"; 0 while off.
  virtual int32_t GetReadGridFlag();
  virtual void ApplyExternalGWTable(int32_t externalTimeStep);
  virtual void SetSurfaceRoutingActive(int32_t active);
  // Needs the heat transfer: throws 1040 while it is off.
  virtual void AccumulatePreSpinUp(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FinishPreSpinUp();
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int32_t maxDumpFiles);
  virtual void SelectInputWater(bool interceptionBeforeSnow);
  virtual bool IsHeatTransferActive();
  virtual bool IsLayeredSnowActive();
  // The snow type table of "[LayeredSnowProperties]"; null while off.
  virtual soil_table_entry* GetSnowLayerProperties();
  virtual double GetFreshSnowTemperatureOffset();
  virtual void prepareMPIReinfiltration();

  // Set by the application: the groundwater model is active.
  bool groundwaterActive = false;
  RiverLinkData riverLinks;
};
