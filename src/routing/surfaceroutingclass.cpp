// Surface routing: construction and the operations of the switched-off module.
#include "routing/surfaceroutingclass.h"

#include "config/pending_module.h"

// Lets a run hold a surface routing object while the module is off: the operations below leave
// their arguments unused and compute nothing. Construction passes through the base class and then
// FinishPendingConstruction, and a failure in either reaches the handler of the function try
// block.
surfaceroutingclass::surfaceroutingclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                         const RunContext& context, statistics_registry_entry*, int32_t) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  FinishPendingConstruction(*this, "surface routing model", true, true);
} catch (...) {
  // A constructor's handler cannot return normally, and the base is already destroyed here, so
  // only the parameter result is used.
  throw ConstructionFailureCode(result);
}

void surfaceroutingclass::InitTracers(int32_t& status, int32_t, tracer_entry*, statistics_registry_entry*,
                                      int32_t) {
  status = 0;
}

void surfaceroutingclass::SetDumpOptions(bool, bool, bool, int32_t) {}
void surfaceroutingclass::SetBaseflowArray(double**) {}
void surfaceroutingclass::SetDirectRunoffStorageConstants(double*) {}
void surfaceroutingclass::SetInterflowStorageConstants(double*) {}
void surfaceroutingclass::ReadStorageContent(const std::string&, int32_t) {}

double** surfaceroutingclass::GetQg() {
  // Callers must test for null before indexing.
  return nullptr;
}

void surfaceroutingclass::WriteOutput(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void surfaceroutingclass::RunTimeStep(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void surfaceroutingclass::ConcentrateRunoff(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void surfaceroutingclass::FlushBuffers() {}

void surfaceroutingclass::ReleaseModel(bool) {
  // The qualified name bypasses virtual dispatch; append has no effect.
  modelobject::DeleteModule();
}
