// Groundwater flow: construction and the operations of the switched-off module.
#include "groundwater/gwflowclass.h"

#include "config/pending_module.h"

gwflowclass::gwflowclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                         const RunContext& context, statistics_registry_entry*, int32_t,
                         irrigation_table_entry* table, const ZoneSet* zones) try
    : teilmodellklasse(diag, sectionName, context, true, zones) {
  result = 0;
  irrigationTable = table;
  FinishPendingConstruction(*this, "groundwater model", true, true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void gwflowclass::DeleteModule() {
  modelobject::DeleteModule();
}

void gwflowclass::InitTracers(int32_t& status, int32_t, tracer_entry*, statistics_registry_entry*, int32_t) {
  status = 0;
}

void gwflowclass::FreeTracers() {}
void gwflowclass::SetQgLink(double**) {}
void gwflowclass::SetRiverflowTable(riverflow_table_entry*) {}
void gwflowclass::BeginStep(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void gwflowclass::SolveGroundwater(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void gwflowclass::WriteGrids(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void gwflowclass::FlushBuffers() {}
