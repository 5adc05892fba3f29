// Wind-dependent correction of precipitation (section "precipitation_correction", required in
// every control file). Only the switched-off correction exists so far: construction reads the
// section and refuses a do_it other than 0, and every operation does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gridio/gridfileobject.h"

class meteointerpol;
struct RunContext;

class precicorrclass : public GridFileObject {
 public:
  // variables and names hold the meteorological variables at 1..count. result receives 0 or the
  // code of the failure, which is also thrown: 28 open, 17 section or value, 11 close.
  // do_it becomes 0 in routing-only mode.
  precicorrclass(int32_t& result, DiagStream* diag, const RunContext& context, meteointerpol** variables,
                 const std::vector<std::string>& names, int32_t count, int32_t regionCount);

  void DeleteModule() override;
  virtual void CorrectStationPrecipitation();
  virtual void CorrectPrecipitationGrid();
  virtual void SetMaxElevation(double elevation);

  // Values of the section; the factor is slope x wind speed + constant.
  int32_t doIt = 0;
  double limitTemperature = 0;
  double rainConstant = 0;
  double rainSlope = 0;
  double snowConstant = 0;
  double snowSlope = 0;
  double maxElevation = 0;
  // The correction works on the precipitation grid instead of the station values.
  bool gridMode = false;
};
