// Replacement of model states by observed grids and reservoir contents (section
// "data_assimilation", optional). Only the switched-off module exists so far: construction
// refuses a section that switches it on, a missing section switches it off, and every operation
// does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/teilmodellklasse.h"

class SP_class;

class data_assimilation : public teilmodellklasse {
 public:
  // The sub-step count comes with settings; reservoirs and lakeCellCounts come from the routing
  // (empty and null without it). result receives 0 or the code of the failure, which is also
  // thrown. Off in routing-only mode.
  data_assimilation(int32_t& result, DiagStream* diag, const std::string& sectionName,
                    const RunContext& context, statistics_registry_entry* registry, int32_t registryCapacity,
                    int64_t startMinute, int64_t startHour, int64_t startDay, int64_t startMonth,
                    int64_t startYear, std::vector<SP_class*>* reservoirs, int64_t* lakeCellCounts);

  void DeleteModule() override;
  void FreeTracers() override;
  virtual void Assimilate(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FlushBuffers();
};
