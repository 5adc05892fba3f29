// Precipitation correction: the section and the operations of the switched-off correction.
#include "meteo/precicorrclass.h"

#include <cstdio>

#include "common/fatal.h"
#include "config/pending_module.h"
#include "config/run_context.h"
#include "config/teilmodellklasse.h"
#include "framework/diagstream.h"

precicorrclass::precicorrclass(int32_t& result, DiagStream* diagStream, const RunContext& context,
                               meteointerpol**, const std::vector<std::string>&, int32_t, int32_t) try
    : GridFileObject(diagStream, context.preprocessedName, context.domain) {
  result = 0;
  name = "precipitation_correction";
  landuseTable = context.landuseTable;
  multilayerLanduseTable = context.multilayerLanduseTable;

  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  FindSection("[" + name + "]", true);
  std::string rest;
  ReadValue(controlFile, "%d", &doIt, "do_it fuer ", rest);
  ReadValue(controlFile, "%lf", &limitTemperature, "Grenztemperatur fuer ", rest);
  ReadValue(controlFile, "%lf", &rainConstant, "Konstante Regen fuer ", rest);
  ReadValue(controlFile, "%lf", &rainSlope, "Anstieg Regen fuer ", rest);
  ReadValue(controlFile, "%lf", &snowConstant, "Konstante Schnee fuer ", rest);
  ReadValue(controlFile, "%lf", &snowSlope, "Anstieg Schnee fuer ", rest);
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0) throw Fatal(diag, error_code::kFileClose, "error closing ", controlFileName);

  if (context.routingOnly) doIt = 0;
  if (doIt != 0) throw RefuseUnavailableModule(diag, "precipitation correction", name);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void precicorrclass::DeleteModule() {
  modelobject::DeleteModule();
}

void precicorrclass::CorrectStationPrecipitation() {}
void precicorrclass::CorrectPrecipitationGrid() {}

void precicorrclass::SetMaxElevation(double elevation) {
  maxElevation = elevation;
}
