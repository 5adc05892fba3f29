// Wind-dependent correction of precipitation (section "precipitation_correction", required in
// every control file): the adapter that reads the section, finds the precipitation, temperature and
// wind variables or grids, corrects the station values of precipitation with their elevation
// regression, or the precipitation grid, by the kernels of meteo/precicorrclass_kernels.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gridio/gridfileobject.h"
#include "meteo/precicorrclass_kernels.h"

class meteointerpol;
struct RunContext;

class precicorrclass : public GridFileObject {
 public:
  // variables and names hold the meteorological variables at 1..count. recordCount: the number of
  // regression records of the refit (at least 1). result receives 0 or the code of the failure,
  // which is also thrown: 28 open, 17 section or value, 11 close, 33 no "precipitation" grid.
  // do_it becomes 0 in routing-only mode.
  precicorrclass(int32_t& result, DiagStream* diag, const RunContext& context, meteointerpol** variables,
                 const std::vector<std::string>& names, int32_t count, int32_t recordCount);

  void DeleteModule() override;
  // Corrects the current station values of the precipitation variable and refits its regression.
  virtual void CorrectStationPrecipitation();
  // Corrects the cells of the "precipitation" grid that this process owns.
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
  bool noTemperature = false;
  bool noWind = false;

  // Variables (not owned) at 1..count and the positions of precipitation, temperature and wind
  // speed among them (-1 when not interpolated).
  meteointerpol** variables = nullptr;
  int32_t variableCount = 0;
  int32_t precipitationPosition = -1;
  int32_t temperaturePosition = -1;
  int32_t windPosition = -1;
  double** precipitation = nullptr;
  double** temperature = nullptr;
  double** windSpeed = nullptr;

  // Station correction: the precipitation method, its station count and, per station, the
  // temperature and wind speed (1..count).
  int32_t precipitationMethod = 0;
  int32_t stationCount = 0;
  std::vector<double> stationTemperature;
  std::vector<double> stationWind;
  std::vector<double> pointScratch;

  // Regression records of the refit, 1..recordCount.
  int32_t recordCount = 1;
  std::vector<meteo_kernels::RegressionSegments> records;

 private:
  meteo_kernels::CorrectionFactors Factors() const;
  // Temperature and wind speed at a point by their variables, missing ones replaced by the rules of
  // the factor (rain, no wind).
  double TemperatureAt(double x, double y, double z);
  double WindAt(double x, double y, double z);
  // values[0..n-1] of variable v at the points (x[k], y[k]) become, on every process, those of the
  // process that computes the point's cell (else of the first process whose band holds its row):
  // a value read from a grid is known there only. Collective; nothing with one process.
  void ShareFromOwners(const meteointerpol& v, const double* x, const double* y, double* values, int32_t n);
  std::vector<double> ownClaims;
  std::vector<double> allClaims;
};
