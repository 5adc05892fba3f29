// The tracers (transported substances) of a model, read once from "[substance_transport]" into
// the tracer table that the application hands to every sub-model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/tracer_entry.h"
#include "gridio/gridfileobject.h"

class tracer_ini_class : public GridFileObject {
 public:
  static constexpr int32_t kMaxTracers = 9;
  // Longest tracer line, its line end included.
  static constexpr size_t kMaxLineLength = 2399;

  // Reads "[substance_transport]" of the preprocessed control file. result receives 0 or the code
  // of the failure (103 for anything but an int code); the constructor never throws. count and
  // table are set only on success: count as read (also 0 or below), table null without tracers,
  // else entries 1..count (entry 0 zeroed and unused), owned by this object until DeleteModule.
  tracer_ini_class(int32_t& result, DiagStream* diag, const std::string& controlFileName, int32_t unused,
                   int32_t& count, tracer_entry*& table, const RunDomain& domain);
  // The object views its domain: a temporary one would be gone.
  tracer_ini_class(int32_t& result, DiagStream* diag, const std::string& controlFileName, int32_t unused,
                   int32_t& count, tracer_entry*& table, RunDomain&& domain) = delete;

  // Frees the tracer table, then the model-object part. Called once after the sub-models have
  // released their tracer data.
  void DeleteModule() override;

  int32_t tracerCount = 0;
  // Entries 0..tracerCount while tracers are defined; data() is the table handed out.
  std::vector<tracer_entry> tracerTable;

 private:
  void ReadSection();
  // Reads the keys of tracer i's line into tracer; n is the tracer count.
  void ReadTracerKeys(const std::string& line, int32_t i, int32_t n, tracer_entry& tracer);
};
