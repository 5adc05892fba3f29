// Soil surface sealing: construction and the operations of the switched-off module.
#include "landsurface/siltingupclass.h"

#include "config/pending_module.h"

siltingupclass::siltingupclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                               const RunContext& context, statistics_registry_entry*, int32_t) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  FinishPendingConstruction(*this, "silting-up model", true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void siltingupclass::DeleteModule() {
  modelobject::DeleteModule();
}

void siltingupclass::InitTracers(int32_t& status, int32_t, tracer_entry*, statistics_registry_entry*,
                                 int32_t) {
  status = 0;
}

void siltingupclass::FreeTracers() {}
void siltingupclass::CalcSiltingUp(int64_t, int64_t, int64_t, int64_t, int64_t) {}
void siltingupclass::FlushBuffers() {}
