// Application object: the modules of the model, their construction and links, and what the time
// loop calls on them.
#include "common/fatal.h"
#include "config/defaultini.h"
#include "framework/grid_list_entry.h"
#include "framework/modellapplication.h"
#include "gridio/statistics_registry_entry.h"

// Dereferences defaults without a check, so defaults must exist before this call, and routingOnly
// must already be set because it is passed on at the end. It must also run before CreateModules,
// which may override meteoCount.
void ModellApplication::TakeOverDefaults() {
  const defaultini& d = *defaults;
  preprocessedName = d.preprocessedName;
  radiusWarning = d.settings.radiusWarning;
  timestep = d.timestep;
  meteoCount = d.settings.meteoCount;
  meteoNames = d.settings.meteoNames;
  // Entries 0 to 4 hold the start and 5 to 9 the end, each as minute, hour, day, month, year. The
  // end fields of the settings below are read from this array, so the loop has to come first.
  for (int k = 0; k < 10; ++k) modelTime[k] = d.modelTime[k];

  SubModelSettings& s = subModelSettings;
  s.controlFileName = preprocessedName;
  s.progressInterval = d.settings.outputControl;
  s.latitude = d.settings.latitude;
  s.longitude = d.settings.longitude;
  s.referenceMeridian = d.settings.referenceMeridian;
  s.timeShift = d.settings.timeShift;
  s.minToIntEnd = d.settings.minToIntEnd;
  s.xllcorner = d.xllcorner;
  s.yllcorner = d.yllcorner;
  s.cellsize = d.cellsize;
  s.nodata = d.nodata;
  s.outputListCount = d.settings.outputListCount;
  // An empty list is passed as null. Otherwise the pointer leads into the vector owned by
  // defaults, so it holds only while defaults lives and that vector is not reallocated.
  s.outputList = d.settings.outputList.empty() ? nullptr : const_cast<int32_t*>(d.settings.outputList.data());
  s.gridList = gridList;
  s.zoneLookup = d.zoneLookup;
  s.zoneTable = d.zoneTable;
  s.rowExtents = d.rowExtents;
  s.zoneCount = d.zoneCount;
  s.highestZoneCode = d.highestZoneCode;
  s.ncols = d.ncols;
  s.nrows = d.nrows;
  s.firstRow = d.firstRow;
  s.lastRow = d.lastRow;
  s.endMinute = modelTime[5];
  s.endHour = modelTime[6];
  s.endDay = modelTime[7];
  s.endMonth = modelTime[8];
  s.endYear = modelTime[9];
  s.landuseTable = d.landuseTable;
  s.soilTable = d.soilTable;
  s.multilayerLanduseTable = d.multilayerLanduseTable;
  s.writeAsciiGrids = d.writeAsciiGrids;
  s.writeDoubleGrids = d.writeDoubleGrids;
  s.writeNetcdfGrids = d.writeNetcdfGrids;
  s.initialStateDirectory = d.initialStateDirectory;
  s.defaultOutputDirectory = d.defaultOutputDirectory;
  s.cellsPerProcess = d.cellsPerProcess;
  s.sendList = d.sendList;
  s.receiveList = d.receiveList;
  s.routingOnly = routingOnly;
}

void ModellApplication::CreateModules() {
  // Overwrites the count that TakeOverDefaults set, so calling that method again afterwards would
  // bring the meteorological variables back into a routing-only run.
  if (routingOnly) meteoCount = 0;
  if (!routingOnly) CreateMeteoVariables();
  subStepCount = 1;
  // TakeOverDefaults leaves subSteps alone, so the sub-models learn the number only from here;
  // change both values together.
  subModelSettings.subSteps = subStepCount;
  dumpOptions = ReadDumpOptions(diag, commandLineCount, commandLine);
}

void ModellApplication::CreateMeteoVariables() {}

int32_t ModellApplication::VariableCount() const {
  return 0;
}

void ModellApplication::ReadVariableDate(int32_t /*variable*/, ModelDate& target) {
  target = ModelDate{};
}

void ModellApplication::ReadRoutingInputDate(ModelDate& target) {
  target = ModelDate{};
}

void ModellApplication::MeteoInput() {}

void ModellApplication::UpdateParameters() {}

void ModellApplication::BeforeSubSteps() {}

void ModellApplication::SubStep(int32_t /*k*/) {}

void ModellApplication::AfterSubSteps() {}

void ModellApplication::WriteGrids() {}

void ModellApplication::WriteSpecialOutputRow() {}

bool ModellApplication::ReadNextData() {
  return true;
}

void ModellApplication::RewindData() {}

void ModellApplication::SetVariableEndDatesToCurrent() {}

void ModellApplication::SetEndDates(bool /*withDataAssimilation*/) {
  defaults->SetEndDate(date.year, date.month, date.day, date.hour, date.minute);
}

void ModellApplication::FlushAll(bool /*withDataAssimilation*/) {}

bool ModellApplication::FirstVariableIsTemperature() {
  return false;
}

void ModellApplication::PreSpinUpStep() {
  endFlag = 1;
}

void ModellApplication::FinishPreSpinUp() {}

void ModellApplication::Synchronise() {}

void ModellApplication::AnswerCoupling() {}

void ModellApplication::FlushAtEnd() {}

void ModellApplication::ReleaseModules() {
  // The check allows a call before defaults exists or after DestroyModules has run. The object
  // itself stays allocated until DestroyModules.
  if (defaults != nullptr) defaults->DeleteModule();
}

// Each pointer is nulled after its delete, so a second call does nothing. The pointers handed to
// subModelSettings, such as its grid list and output list, are not reset and must not be used
// afterwards.
void ModellApplication::DestroyModules() {
  delete defaults;
  defaults = nullptr;
  delete[] gridList;
  gridList = nullptr;
  delete[] statisticsRegistry;
  statisticsRegistry = nullptr;
}
