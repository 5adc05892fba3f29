// Interception with canopy snow (section "interception_model").
// Only the switched-off module exists so far: construction refuses a section that switches it on,
// and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/teilmodellklasse.h"

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  interzeptionsmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                            const RunContext& context, statistics_registry_entry* registry,
                            int32_t registryCapacity);

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  virtual void FlushBuffers();
  virtual void CalcInterception(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  // The interception method while the module is on, else 0.
  virtual int32_t GetMethod();

  // Rain/snow threshold temperature and transition half-width of the snow model (degrees C),
  // written by the application for methods above 10.
  double T0R = 0;
  double transzone = 0;
};
