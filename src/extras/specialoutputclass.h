// Output of selected quantities at points (section "special_output", optional).
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// a missing section switches it off, and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

class SpecialOutputClass : public teilmodellklasse {
 public:
  // The sub-step count comes with settings. result receives 0 or the code of the failure, which
  // is also thrown.
  SpecialOutputClass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                     const RunContext& context, statistics_registry_entry* registry,
                     int32_t registryCapacity);

  void DeleteModule() override;
  // flag 1 with the sub-step number inside the sub-step loop, 0 and 0 once after the grid output.
  virtual void WriteStep(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year, int32_t flag,
                         int32_t subStep);
  virtual void FlushAll();
};
