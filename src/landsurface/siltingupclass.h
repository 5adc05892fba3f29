// Soil surface sealing (section "SiltingUpModel").
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

class siltingupclass : public teilmodellklasse {
 public:
  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  siltingupclass(int32_t& result, DiagStream* diag, const std::string& sectionName, const RunContext& context,
                 statistics_registry_entry* registry, int32_t registryCapacity);

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  virtual void CalcSiltingUp(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FlushBuffers();
};
