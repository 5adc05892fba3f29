// Radiation correction: construction and the operations of the switched-off module.
#include "meteo/expokorrklasse.h"

#include "config/pending_module.h"

expokorrklasse::expokorrklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                               const RunContext& context, statistics_registry_entry*, int32_t) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  FinishPendingConstruction(*this, "radiation correction", true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void expokorrklasse::CalcRadiationCorrection(int64_t, int64_t, int64_t, int64_t, int64_t) {}

double** expokorrklasse::GetCorrectionGrid() {
  return nullptr;
}

void expokorrklasse::DeleteModule() {
  modelobject::DeleteModule();
}
