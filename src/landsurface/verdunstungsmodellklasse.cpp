// Evapotranspiration: construction and the operations of the switched-off module.
#include "landsurface/verdunstungsmodellklasse.h"

#include "config/pending_module.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int32_t& result, DiagStream* diag,
                                                   const std::string& sectionName, const RunContext& context,
                                                   statistics_registry_entry*, int32_t) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  FinishPendingConstruction(*this, "evapotranspiration model", true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void verdunstungsmodellklasse::DeleteModule() {
  modelobject::DeleteModule();
}

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(double**) {}
void verdunstungsmodellklasse::SetSnowStorageGrid(double**) {}
void verdunstungsmodellklasse::SetSnowMethod(int32_t) {}
void verdunstungsmodellklasse::ReadLakeModelSection(const std::string&) {}
void verdunstungsmodellklasse::CalcPotentialEvapotranspiration(int64_t, int64_t, int64_t, int64_t, int64_t) {}
void verdunstungsmodellklasse::CalcSnowEvaporation(int64_t, int64_t, int64_t, int64_t, int64_t) {}
void verdunstungsmodellklasse::StartRealEvapotranspiration(int64_t, int64_t, int64_t, int64_t, int64_t,
                                                           int32_t) {}
void verdunstungsmodellklasse::RunSubStep(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void verdunstungsmodellklasse::SumRealEvapotranspiration(int64_t, int64_t, int64_t, int64_t, int64_t,
                                                         int32_t) {}
void verdunstungsmodellklasse::FlushBuffers() {}
