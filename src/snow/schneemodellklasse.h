// Snow accumulation and melt with glaciers and firn (section "snow_model", required).
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

class schneemodellklasse : public teilmodellklasse {
 public:
  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  schneemodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                     const RunContext& context, statistics_registry_entry* registry,
                     int32_t registryCapacity);

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  // The solid snow storage grid; null while the module is off.
  virtual double** GetSnowStorageSolid();
  // The snow method while the module is on, else 0.
  virtual int32_t GetSnowMethod();
  virtual void SetRadiationCorrectionGrid(double** grid);
  virtual void BindSnowInputGrids(bool interceptionBeforeSnow);
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int32_t maxDumpFiles);
  virtual void SetLayerTemperatureMode(bool heatTransferActive);
  virtual void BindSoilSnowLayers(double freshSnowTemperatureOffset, soil_table_entry* snowLayerProperties,
                                  bool layeredSnowActive);
  virtual void SetQgLink(double** Qg);
  virtual void ReadStorageContent(const std::string& storageFileName, int32_t readSwitch);
  // sectionName is "[lake_model]".
  virtual void ReadLakeModelSection(const std::string& sectionName);
  virtual void SnowTimeStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void GlacierAndSlideStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FlushBuffers();

  // Threshold temperature rain/snow and the half-width of the transition around it (degrees C).
  double T0R = 0;
  double transzone = 0;
};
