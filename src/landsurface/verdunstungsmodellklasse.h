// Potential and real evapotranspiration (section "evapotranspiration").
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  verdunstungsmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                           const RunContext& context, statistics_registry_entry* registry,
                           int32_t registryCapacity);

  void DeleteModule() override;
  virtual void SetRadiationCorrectionGrid(double** grid);
  virtual void SetSnowStorageGrid(double** grid);
  virtual void SetSnowMethod(int32_t method);
  // sectionName is "[lake_model]".
  virtual void ReadLakeModelSection(const std::string& sectionName);
  virtual void CalcPotentialEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                               int64_t year);
  virtual void CalcSnowEvaporation(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void StartRealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                           int64_t year, int32_t subStep);
  virtual void RunSubStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year,
                          int32_t subStep);
  virtual void SumRealEvapotranspiration(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                         int64_t year, int32_t subStep);
  virtual void FlushBuffers();
};
