// Regional superposition of grids weighted per region (section "RegionalSuperposition"): the
// adapter that reads the section's entity blocks and runs every entity (cSuperposition) each step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "meteo/csuperposition.h"

class RegionalSuperposition : public teilmodellklasse {
 public:
  // Failures are thrown as int codes (result receives the same code): 17 section, 133 the count or
  // a block missing, 134 and 135 the region and weight lists, 12 grid list full, 33 an input grid
  // missing.
  RegionalSuperposition(int32_t& result, DiagStream* diag, const std::string& sectionName,
                        const RunContext& context, statistics_registry_entry* registry,
                        int32_t registryCapacity, int32_t* regionLookup, int32_t regionCount,
                        int32_t largestRegionCode);
  ~RegionalSuperposition() override;

  virtual void OutputSuperpositions();
  virtual void FlushBuffers();
  virtual void SuperposeTimeStep(const ModelDate& when);
  void DeleteModule() override;

  // The entities in section order and the date of the last step.
  std::vector<std::unique_ptr<cSuperposition>> entities;
  int32_t entityCount = 0;
  int64_t stepDate[5] = {};  // minute, hour, day, month, year

 private:
  void ReadEntities(statistics_registry_entry* registry, int32_t registryCapacity);
  void ReleaseEntities();
};
