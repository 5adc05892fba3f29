// Overland flow on the grid (section "SurfaceRoutingModel", required).
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

class surfaceroutingclass : public teilmodellklasse {
 public:
  // The sub-step count comes with settings. result receives 0 or the code of the failure, which
  // is also thrown. Off in routing-only and response-unit mode.
  surfaceroutingclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                      const RunContext& context, statistics_registry_entry* registry,
                      int32_t registryCapacity);

  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int32_t maxDumpFiles);
  virtual void SetBaseflowArray(double** QBb);
  virtual void SetDirectRunoffStorageConstants(double* kelsqd);
  virtual void SetInterflowStorageConstants(double* kelsqi);
  virtual void ReadStorageContent(const std::string& storageFileName, int32_t readSwitch);
  // The total runoff per tracer; null while the module is off.
  virtual double** GetQg();
  virtual void WriteOutput(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                           int32_t subStep);
  virtual void RunTimeStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                           int32_t subStep);
  virtual void ConcentrateRunoff(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                                 int32_t subStep);
  virtual void FlushBuffers();
  // End-of-run release in place of DeleteModule.
  virtual void ReleaseModel(bool append);
};
