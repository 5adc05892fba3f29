// Data assimilation: construction and the operations of the switched-off module.
#include "extras/data_assimilation.h"

#include "config/pending_module.h"

data_assimilation::data_assimilation(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                     const RunContext& context, statistics_registry_entry*, int32_t,
                                     int64_t startMinute, int64_t startHour, int64_t startDay,
                                     int64_t startMonth, int64_t startYear, std::vector<SP_class*>*,
                                     int64_t*) try
    : teilmodellklasse(diag, sectionName, context, false) {
  result = 0;
  modelTime[0] = startMinute;
  modelTime[1] = startHour;
  modelTime[2] = startDay;
  modelTime[3] = startMonth;
  modelTime[4] = startYear;
  FinishPendingConstruction(*this, "data assimilation", true);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void data_assimilation::DeleteModule() {
  modelobject::DeleteModule();
}

void data_assimilation::FreeTracers() {}
void data_assimilation::Assimilate(int64_t, int64_t, int64_t, int64_t, int64_t) {}
void data_assimilation::FlushBuffers() {}
