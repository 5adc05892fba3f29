// Radiation and temperature correction by slope, aspect and shading (section "radiation_correction"):
// the adapter that reads the section, owns the grids "radiation_correction", "Shadow", "Ieff_max",
// "corr_temperature" and "temperature_night", traces the shadows on process 0 and runs the kernels
// of meteo/expokorrklasse_kernels.h over the rows of the process.
#pragma once

#include <cstdint>
#include <string>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
 public:
  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  // "temperature_night" is made whenever the interval exceeds 720 minutes and an air temperature
  // exists, also with the module off.
  expokorrklasse(int32_t& result, DiagStream* diag, const std::string& sectionName, const RunContext& context,
                 statistics_registry_entry* registry, int32_t registryCapacity);
  ~expokorrklasse() override;

  virtual void CalcRadiationCorrection(const ModelDate& when);
  // The correction factor grid when the flow control parameter is exactly 1, else null.
  virtual double** GetCorrectionGrid();
  // With a computation every N > 1 steps, what the steps between use goes with the state: the
  // factor, "Ieff_max" and the corrected temperature are written at the end of the run (files
  // "radiation_correction_state", "Ieff_max_state", "corr_temperature_state") with the count of
  // steps since the last computation as text ("radiation_correction_steps"); with readSwitch 1
  // they are read back from the initial state directory (a WARNING for each missing file).
  // Collective.
  virtual void KeepCorrectionState(int32_t readSwitch);
  void DeleteModule() override;

  // Longest file name of the section.
  static constexpr size_t kFileNameLimit = 2400;

  // --- settings of the section ---
  int32_t method = 2;  // 1..4: 1, 2 cast shadows; 2, 4 correct the temperature
  std::string temperatureFileName;
  int32_t temperatureCode = 0;
  double temperatureScale = 0;  // k
  std::string factorFileName;
  int32_t factorCode = 0;
  std::string shadowFileName;
  int32_t shadowCode = 0;
  int32_t computeInterval = 1;  // N steps
  int32_t stepCounter = 1;      // starts at N, so that the first step computes
  int32_t subIntervals = 1;     // M

  // Rows of the shadow grid: every row on process 0 when it traces the shadows.
  int32_t shadowFirstRow = 0;
  int32_t shadowLastRow = 0;

  // --- borrowed input grids ---
  double** airTemperature = nullptr;  // "temperature" or "temperature_14"; null without one
  int32_t airTemperatureIndex = 0;
  double** sunshine = nullptr;  // "sunshine_duration"
  double** elevation = nullptr;
  double** slopeAspect = nullptr;  // degrees
  double** slopeAngle = nullptr;   // degrees
  double** responseUnits = nullptr;
  double** masterResponseUnits = nullptr;

  // --- own grids and their grid-list indices ---
  double** factor = nullptr;  // "radiation_correction"
  double** shadow = nullptr;  // "Shadow"
  double** surfaceRadiation = nullptr;  // "Ieff_max"
  double** correctedTemperature = nullptr;  // "corr_temperature"
  double** nightTemperature = nullptr;  // "temperature_night", or the air temperature
  int32_t factorIndex = 0;
  int32_t shadowIndex = 0;
  int32_t surfaceRadiationIndex = 0;
  int32_t correctedTemperatureIndex = 0;
  int32_t nightTemperatureIndex = 0;
  bool ownNightTemperature = false;
  // Entries of the state files, over the same grids as factor, surfaceRadiation and
  // correctedTemperature; none while the state is not kept.
  int32_t stateIndex[3] = {0, 0, 0};
  bool correctionStateKept = false;

  // --- per step ---
  double intervalEnd = 0;        // hours of the day
  double subIntervalMiddle = 0;  // hours of the day, local time
  double subIntervalHours = 0;
  double weight = 1;  // 1 / M
  double horizontalSum = 0;
  double beamRadiation = 0;

 private:
  void ReadSection();
  void TakeInputGrids();
  // Zero in the cells of the zones, nodata in the others. The step's loops, the models that take the
  // grids and the output use the cells of the row extents alone: the grid holds only those, unless
  // wholeRows.
  double** NewGrid(int32_t first, int32_t last, bool wholeRows = false);
  int32_t RegisterOwnGrid(int32_t from, const std::string& fileName, double** grid,
                          const std::string& identifier, int32_t code, int32_t first, int32_t last);
  void MakeGrids();
  void FreeOwn();
  // The cell counts here: a valid zone, this process's region and, with response units, a master cell.
  // Inline: the cell loops of a step ask it for every cell.
  bool Counts(int32_t r, int32_t c) const {
    if (!OwnValidCell(r, c)) return false;
    return responseUnitMode == 0 || masterResponseUnits[r][c] != nodata;
  }
  bool TracesShadows() const;
  void ComputeStep(int64_t day, int64_t month);
  void ReadCorrectionState();
  void WriteCorrectionState(const ModelDate& when);
};
