// Radiation and temperature correction by slope, aspect and shading (section "radiation_correction").
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
 public:
  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  expokorrklasse(int32_t& result, DiagStream* diag, const std::string& sectionName, const RunContext& context,
                 statistics_registry_entry* registry, int32_t registryCapacity);

  virtual void CalcRadiationCorrection(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                       int64_t year);
  // The correction factor grid; null while the module is off.
  virtual double** GetCorrectionGrid();
  void DeleteModule() override;
};
