// Unsaturated zone: construction and the operations of the switched-off module.
#include "unsatzone/unsatzonmodellklasse.h"

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "config/pending_module.h"

unsatzonmodellklasse::unsatzonmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                           const RunContext& context, statistics_registry_entry*, int32_t,
                                           irrigation_table_entry* table, const RiverLinkData& links) try
    : teilmodellklasse(diag, sectionName, context, true), riverLinks(links) {
  result = 0;
  irrigationTable = table;
  FinishPendingConstruction(*this, "unsaturated zone model", true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void unsatzonmodellklasse::InitTracers(int32_t& status, int32_t, tracer_entry*, statistics_registry_entry*,
                                       int32_t) {
  status = 0;
}

std::string unsatzonmodellklasse::GetStorageFileName() {
  return {};
}

void unsatzonmodellklasse::FlushBuffers() {}
void unsatzonmodellklasse::CalcDrainableStorage() {}

double** unsatzonmodellklasse::GetQg() {
  return nullptr;
}
double* unsatzonmodellklasse::GetKelsqi() {
  return nullptr;
}
double* unsatzonmodellklasse::GetKelsqd() {
  return nullptr;
}
double** unsatzonmodellklasse::GetQBb() {
  return nullptr;
}
riverflow_table_entry* unsatzonmodellklasse::GetRiverflowTable() {
  return nullptr;
}

void unsatzonmodellklasse::BeginStep(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void unsatzonmodellklasse::CalcSubStep(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}
void unsatzonmodellklasse::RunoffConcentration(int64_t, int64_t, int64_t, int64_t, int64_t, int32_t) {}

void unsatzonmodellklasse::FinishModel(bool) {
  modelobject::DeleteModule();
}

int32_t unsatzonmodellklasse::GetReadGridFlag() {
  return 0;
}

void unsatzonmodellklasse::ApplyExternalGWTable(int32_t) {}
void unsatzonmodellklasse::SetSurfaceRoutingActive(int32_t) {}

void unsatzonmodellklasse::AccumulatePreSpinUp(int64_t, int64_t, int64_t, int64_t, int64_t) {
  throw Fatal(diag, error_code::kPreSpinUpHeatTransfer,
              "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
}

void unsatzonmodellklasse::FinishPreSpinUp() {}
void unsatzonmodellklasse::SetDumpOptions(bool, bool, bool, int32_t) {}
void unsatzonmodellklasse::SelectInputWater(bool) {}

bool unsatzonmodellklasse::IsHeatTransferActive() {
  return false;
}
bool unsatzonmodellklasse::IsLayeredSnowActive() {
  return false;
}
soil_table_entry* unsatzonmodellklasse::GetSnowLayerProperties() {
  return nullptr;
}
double unsatzonmodellklasse::GetFreshSnowTemperatureOffset() {
  return 0;
}

void unsatzonmodellklasse::prepareMPIReinfiltration() {}
