// Regional superposition of grids weighted per region (section "RegionalSuperposition").
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

class RegionalSuperposition : public teilmodellklasse {
 public:
  // Failures are thrown as int codes (result receives the same code).
  RegionalSuperposition(int32_t& result, DiagStream* diag, const std::string& sectionName,
                        const RunContext& context, statistics_registry_entry* registry,
                        int32_t registryCapacity, int32_t* regionLookup, int32_t regionCount,
                        int32_t largestRegionCode);

  virtual void OutputSuperpositions();
  virtual void FlushBuffers();
  virtual void SuperposeTimeStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  void DeleteModule() override;
};
