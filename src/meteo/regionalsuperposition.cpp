// Regional superposition: construction and the operations of the switched-off module.
#include "meteo/regionalsuperposition.h"

#include "config/pending_module.h"

RegionalSuperposition::RegionalSuperposition(int32_t& result, DiagStream* diag,
                                             const std::string& sectionName, const RunContext& context,
                                             statistics_registry_entry*, int32_t, int32_t* lookup,
                                             int32_t count, int32_t largestCode) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  regionLookup = lookup;
  regionCount = count;
  largestRegionCode = largestCode;
  FinishPendingConstruction(*this, "regional superposition", false);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void RegionalSuperposition::OutputSuperpositions() {}
void RegionalSuperposition::FlushBuffers() {}
void RegionalSuperposition::SuperposeTimeStep(int64_t, int64_t, int64_t, int64_t, int64_t) {}

void RegionalSuperposition::DeleteModule() {
  modelobject::DeleteModule();
}
