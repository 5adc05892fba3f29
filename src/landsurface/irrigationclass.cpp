// Irrigation: construction and the operations of the switched-off module.
#include "landsurface/irrigationclass.h"

#include "config/pending_module.h"

irrigationclass::irrigationclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                 const RunContext& context, statistics_registry_entry*, int32_t,
                                 irrigation_table_entry* table, const ZoneSet* zones) try
    : teilmodellklasse(diag, sectionName, context, true, zones) {
  result = 0;
  irrigationTable = table;
  FinishPendingConstruction(*this, "irrigation model", true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void irrigationclass::DeleteModule() {
  modelobject::DeleteModule();
}

void irrigationclass::InitTracers(int32_t& status, int32_t, tracer_entry*, statistics_registry_entry*,
                                  int32_t) {
  status = 0;
}

void irrigationclass::FreeTracers() {}
void irrigationclass::CalcIrrigation(int64_t, int64_t, int64_t, int64_t, int64_t) {}
void irrigationclass::SetQgLink(double**) {}

zone_table_entry* irrigationclass::GetIrrigationDemand() {
  return nullptr;
}

void irrigationclass::SetRiverflowTable(riverflow_table_entry*) {}
void irrigationclass::SetMaxIrrig(double**, double**) {}
void irrigationclass::SetRoutingTarget(int32_t**) {}
void irrigationclass::SetAbfrel(double**) {}
void irrigationclass::LinkTracerStorage() {}
void irrigationclass::FlushBuffers() {}
