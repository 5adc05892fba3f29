// Interception: construction and the operations of the switched-off module.
#include "landsurface/interzeptionsmodellklasse.h"

#include "config/pending_module.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int32_t& result, DiagStream* diag,
                                                     const std::string& sectionName,
                                                     const RunContext& context, statistics_registry_entry*,
                                                     int32_t) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  FinishPendingConstruction(*this, "interception model", true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void interzeptionsmodellklasse::DeleteModule() {
  modelobject::DeleteModule();
}

void interzeptionsmodellklasse::InitTracers(int32_t& status, int32_t, tracer_entry*,
                                            statistics_registry_entry*, int32_t) {
  status = 0;
}

void interzeptionsmodellklasse::FreeTracers() {}
void interzeptionsmodellklasse::FlushBuffers() {}
void interzeptionsmodellklasse::CalcInterception(int64_t, int64_t, int64_t, int64_t, int64_t) {}

int32_t interzeptionsmodellklasse::GetMethod() {
  return 0;
}
