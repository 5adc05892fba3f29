// Application object of one control file: builds the model, runs its time loop, clears it.
#pragma once

#include <csignal>
#include <string>

#include "framework/memory_handling.h"

class ModellApplication : public memory_handling {
 public:
  // Constructs the model of the control file at argument position index (init).
  ModellApplication(DiagStream* diag, int argc, char** argv, int index);

  virtual int run();
  virtual void ClearMemory();

  // Sets the floating-point-error flags of the sub-models; returns false when the unsaturated
  // zone's flag is already set or no sub-model is registered. Async-signal-safe.
  bool FlagFloatingPointError() noexcept;
  // Registers the floating-point-error flag of a sub-model (order: radiation correction,
  // evapotranspiration, snow, interception, unsaturated zone, irrigation, groundwater, routing).
  void RegisterFpeFlag(int slot, volatile std::sig_atomic_t* flag);

  static constexpr int kFpeSlotCount = 8;
  static constexpr int kUnsatzoneFpeSlot = 4;

  // Command code of the time loop: 0 continue, 1 end with this interval, 2 stop now, 3 flush.
  volatile std::sig_atomic_t commandCode = 0;
  bool routingOnly = false;
  const std::string& ControlFileName() const { return controlFileName; }

 private:
  void init(int argc, char** argv, int index);

  std::string controlFileName;
  volatile std::sig_atomic_t* fpeFlags[kFpeSlotCount] = {};
};
