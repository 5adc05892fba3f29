// Snow model: construction and the operations of the switched-off module.
#include "snow/schneemodellklasse.h"

#include "config/pending_module.h"

schneemodellklasse::schneemodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                       const RunContext& context, statistics_registry_entry*, int32_t) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  FinishPendingConstruction(*this, "snow model", true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void schneemodellklasse::DeleteModule() {
  modelobject::DeleteModule();
}

void schneemodellklasse::InitTracers(int32_t& status, int32_t, tracer_entry*, statistics_registry_entry*,
                                     int32_t) {
  status = 0;
}

void schneemodellklasse::FreeTracers() {}

double** schneemodellklasse::GetSnowStorageSolid() {
  return nullptr;
}

int32_t schneemodellklasse::GetSnowMethod() {
  return 0;
}

void schneemodellklasse::SetRadiationCorrectionGrid(double**) {}
void schneemodellklasse::BindSnowInputGrids(bool) {}
void schneemodellklasse::SetDumpOptions(bool, bool, bool, int32_t) {}
void schneemodellklasse::SetLayerTemperatureMode(bool) {}
void schneemodellklasse::BindSoilSnowLayers(double, soil_table_entry*, bool) {}
void schneemodellklasse::SetQgLink(double**) {}
void schneemodellklasse::ReadStorageContent(const std::string&, int32_t) {}
void schneemodellklasse::ReadLakeModelSection(const std::string&) {}
void schneemodellklasse::SnowTimeStep(int64_t, int64_t, int64_t, int64_t, int64_t) {}
void schneemodellklasse::GlacierAndSlideStep(int64_t, int64_t, int64_t, int64_t, int64_t) {}
void schneemodellklasse::FlushBuffers() {}
