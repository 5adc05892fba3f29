// Discharge routing: construction and the operations of the switched-off module.
#include "routing/abflussmodellklasse.h"

#include "config/pending_module.h"

abflussmodellklasse::abflussmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                         const RunContext& context, statistics_registry_entry*, int32_t,
                                         int64_t startMinute, int64_t startHour, int64_t startDay,
                                         int64_t startMonth, int64_t startYear, int32_t, tracer_entry*,
                                         int32_t, const ZoneSet* zones) try
    : teilmodellklasse(diag, sectionName, context, true, zones) {
  result = 0;
  modelTime[0] = startMinute;
  modelTime[1] = startHour;
  modelTime[2] = startDay;
  modelTime[3] = startMonth;
  modelTime[4] = startYear;
  FinishPendingConstruction(*this, "discharge routing model", false);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void abflussmodellklasse::DeleteModule() {
  modelobject::DeleteModule();
}

void abflussmodellklasse::InitTracers(int32_t& status, int32_t, tracer_entry*, statistics_registry_entry*,
                                      int32_t) {
  status = 0;
}

void abflussmodellklasse::ReadStorageContent(const std::string&, int32_t) {}
void abflussmodellklasse::SetDischargeInput(double**) {}
void abflussmodellklasse::SetRiverflowTable(riverflow_table_entry*) {}
void abflussmodellklasse::SetIrrigationDemand(zone_table_entry*) {}

double** abflussmodellklasse::GetMaxIrrig() {
  return nullptr;
}
double** abflussmodellklasse::GetMaxIrrigFromReservoirs() {
  return nullptr;
}
int32_t** abflussmodellklasse::GetRoutingTarget() {
  return nullptr;
}
double** abflussmodellklasse::GetAbfrel() {
  return nullptr;
}

void abflussmodellklasse::InitLakeModel(bool) {}
void abflussmodellklasse::CollectReservoirs(std::vector<SP_class*>&) {}
void abflussmodellklasse::ConnectAndInitRouting() {}
void abflussmodellklasse::RunTimeStep(int64_t, int64_t, int64_t, int64_t, int64_t) {}

void abflussmodellklasse::GetRoutingModeInputDate(int64_t& minute, int64_t& hour, int64_t& day,
                                                  int64_t& month, int64_t& year) {
  minute = hour = day = month = year = -9999;
}

void abflussmodellklasse::ReadRoutingModeInput() {}

bool abflussmodellklasse::IsRoutingModeInputEnd() {
  return true;
}

void abflussmodellklasse::FlushBuffers() {}
