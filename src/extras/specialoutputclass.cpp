// Special output: construction and the operations of the switched-off module.
#include "extras/specialoutputclass.h"

#include "config/pending_module.h"

SpecialOutputClass::SpecialOutputClass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                       const RunContext& context, statistics_registry_entry*, int32_t) try
    : teilmodellklasse(diag, sectionName, context, false) {
  result = 0;
  FinishPendingConstruction(*this, "special output", false);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void SpecialOutputClass::DeleteModule() {
  modelobject::DeleteModule();
}

void SpecialOutputClass::WriteStep(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t, int32_t) {}
void SpecialOutputClass::FlushAll() {}
