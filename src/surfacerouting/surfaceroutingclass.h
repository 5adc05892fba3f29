// Overland flow on the grid (section "SurfaceRoutingModel", required): the set-up of the module (its
// section, grids, plan curvature and statistics), the flow paths and velocities of a cell through the
// kernels of overland_flow_kernels.h, the overland flow step of every model sub-step
// (surfaceroutingclass_step.cpp, kernels in overland_step_kernels.h), the runoff concentration in
// flow-time zones and linear storages with its state section (surfaceroutingclass_runoff.cpp), and
// the water-level scheme of method 6 (surfaceroutingclass_levels.cpp, kernels in water_level_kernels.h),
// and the release. Tracers move with the overland water into the runoff of every tracer row: with
// methods 1 to 5 along the flow paths, with the water-level scheme across the faces of the cells.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "framework/row_ordered_sums.h"
#include "surfacerouting/overland_flow_kernels.h"
#include "surfacerouting/water_level_kernels.h"
#include "unsatzone/flow_time_zone_builder.h"

struct landuse_table_entry;

class surfaceroutingclass : public teilmodellklasse {
 public:
  // Entries of the grid list searched for a free one.
  static constexpr int32_t kGridEntries = 1000;
  static constexpr int32_t kStackLevels = 9;  // levels 0..9

  // The sub-step count comes with settings. result receives 0 or the code of the failure, which
  // is also thrown. Off in routing-only and response-unit mode.
  surfaceroutingclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                      const RunContext& context, statistics_registry_entry* registry,
                      int32_t registryCapacity);
  ~surfaceroutingclass() override;

  void SetSubSteps(int32_t number) override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;

  virtual void WriteOutput(const ModelDate& when, int32_t subStep);
  virtual void RunTimeStep(const ModelDate& when, int32_t subStep);
  virtual void ConcentrateRunoff(const ModelDate& when, int32_t subStep);
  // End-of-run release in place of DeleteModule: frees what the module made, leaves the grids it
  // took from the grid list.
  virtual void ReleaseModel(bool append);
  virtual void FlushBuffers();
  // The total runoff per tracer; null while the module is off.
  virtual double** GetQg();
  virtual void SetBaseflowArray(double** QBb);
  // The glacier runoff of the soil model's subbasins (water and concentrations), part of the total runoff.
  virtual void SetGlacierRunoffArray(double** glacierRunoff);
  virtual void SetDirectRunoffStorageConstants(double* kelsqd);
  virtual void SetInterflowStorageConstants(double* kelsqi);
  // With the silting-up model the surface storage is read once a model time step, before the first
  // sub-step: what overland flow leaves on the surface after an earlier sub-step flows on with the
  // next sub-step's direct runoff instead of being replaced by it.
  virtual void KeepSurfaceWaterBetweenSubSteps(bool keep);
  // With lakes on the grid, their cells ("lake_codes") take the overland flow that reaches them as
  // river cells do: it leaves as the direct runoff of their subbasin, whose routing takes it to the
  // lake, and no overland flow moves the lakes' water.
  void SetLakeCells(bool lakesOnGrid);
  // Mean of the up to eight neighbours of (row, column) in grid that are not nodata; the cell gets
  // it when there is at least one. Returns the mean (0 without one).
  virtual double FillFromNeighbours(int32_t row, int32_t column, double** grid);
  // The plan curvature of the elevation model into the curvature grid; collective.
  virtual void CalcPlanCurvature();
  // The flow path operations of one own valid cell (see overland_flow_kernels.h).
  virtual void CalcFlowDirection(int32_t row, int32_t column, double& slope, double& aspect, int32_t& kind);
  virtual void CalcFlowWeights(int32_t row, int32_t column, int32_t& kind, int32_t step, double slope,
                               double aspect);
  virtual void CalcVelocities(int32_t row, int32_t column, int32_t step, int32_t nextFullStep, int32_t kind);
  virtual double EffectiveStrickler(int32_t row, int32_t column, const landuse_table_entry* entry,
                                    int32_t cultivation, double v, double h, double rc, double s);
  virtual void ReadStorageContent(const std::string& storageFileName, int32_t readSwitch);
  virtual void WriteStorageContent(bool append);
  // Reads one number from the open storage file and compares it with *control (storage_kernels'
  // rule); code 71 when they differ.
  virtual void CheckStorageValue(const double* control, const std::string& description);
  [[noreturn]] virtual void StorageMismatch(const std::string& description, double control, double stored);
  virtual void SetInterflowArray(double** interflow);
  virtual void SetDirectRunoffArray(double** directRunoff);
  virtual void InitFlowTimeZones();
  // Smallest cell size / velocity over the own valid cells; kNoStableLimit when none counts.
  virtual double StableTimeStep();
  // inflowVolume and outflowVolume (m3) of one cell in dt seconds, from the fluxes of the sub-step's start.
  virtual void CalcInOutflow(double dt, int32_t row, int32_t column);
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int64_t maxDumpFiles);
  // The water-level scheme (method 6): the conductances of the east and south faces of every own valid
  // cell; one sweep of the levels (returns the largest change, minus infinity when no level changed);
  // the face fluxes and velocities of the final levels (collective: two stack exchanges).
  virtual void CalcConductances();
  virtual double SolveWaterLevels(int32_t sweep, double dt);
  virtual void CalcCellFluxes();

  // The land-use entry of a cell: that of the topmost layer with a land-use code; null without one.
  const landuse_table_entry* LanduseEntryOf(int32_t row, int32_t column, int32_t& layer) const;
  // The cell and its neighbours as the kernels take them.
  overland::CellWindow GatherCell(int32_t row, int32_t column) const;
  // The three flow path operations of one own valid cell on its window, gathered once: the flow path
  // loop runs them one after the other on the same window (nothing they write enters it).
  void FlowDirectionOf(const overland::CellWindow& window, double& slope, double& aspect, int32_t& kind) const;
  void FlowWeightsOf(const overland::CellWindow& window, int32_t row, int32_t column, int32_t& kind, int32_t step,
                     double slope, double aspect);
  void VelocitiesOf(const overland::CellWindow& window, int32_t row, int32_t column, int32_t step,
                    int32_t nextFullStep, int32_t kind);
  // The roughness values of a cell's land use at the current date.
  overland::RoughnessParameters RoughnessOf(int32_t row, int32_t column) const;

  // Grids and stacks of the module (teilmodellklasse::ModuleGrid); one taken from the grid list
  // keeps its entry as a negative index (never written, freed or released here).

  // --- section values ---
  int32_t flowpathMethod = 0;
  std::string velocityStackName;
  std::string fluxStackName;
  int32_t velocityWriteCode = 0;
  int32_t fluxWriteCode = 0;
  double maxErrorANL = 0;
  int32_t maxIterANL = 0;
  double maxErrorVelocity = 0;
  int32_t maxIterVelocity = 0;
  double minSubTimeStep = 0;
  double maxSubTimeStep = 0;
  double minCropDepth = 0;
  double concentrationFactor = 1;
  int32_t readStorageGrids = 0;
  OutputName statisticNames[5];

  // Statistics: direct runoff, interflow, baseflow, total runoff, surface storage.
  enum StatisticKind { kDirectRunoff = 0, kInterflow, kBaseflow, kTotalRunoff, kStorage, kStatisticCount };
  Statistic statistics[kStatisticCount];

  // --- grids ---
  double** elevation = nullptr;
  std::vector<double**> landuseLayers;  // 1..numLanduseLayers
  int32_t numLanduseLayers = 1;
  double** surfaceStorage = nullptr;
  double** directflowGrid = nullptr;
  double** interflowGrid = nullptr;
  double** riverDepth = nullptr;
  double** riverWidth = nullptr;
  double** lakeCodes = nullptr;  // "lake_codes" with lakes on the grid, else none
  double** flowTimes = nullptr;
  double** cellSizeX = nullptr;
  double** cellSizeY = nullptr;

  ModuleGrid velocity;  // "SurfaceRoutingVelocity": velocityStack with velocityGrid
  ModuleGrid flux;      // "SurfaceRoutingFluxes"
  ModuleGrid weight;    // "SurfaceRoutingWeights"
  ModuleGrid head;
  ModuleGrid headOld;
  ModuleGrid roughnessX;
  ModuleGrid roughnessY;
  ModuleGrid manningCoeff;
  ModuleGrid planCurvature;
  ModuleGrid inflowVolume;
  ModuleGrid outflowVolume;
  ModuleGrid criticalShearStress;

  // Valid cells of this process without a land-use code in any layer (all processes together).
  int64_t cellsWithoutLanduse = 0;

  // Per subbasin 0..n: depth records of a step, the loss of surface water, the river cells.
  std::vector<zone_table_entry> depthAtStart;
  std::vector<zone_table_entry> depthAtEnd;
  std::vector<double> surfaceLoss;
  std::vector<double> riverCellCount;

  // Runoff arrays, tracer rows 0..T of n + 1 values.
  std::vector<std::vector<double>> QgRows;
  std::vector<double*> Qg;
  std::vector<std::vector<double>> directRunoffInput;
  std::vector<std::vector<double>> QDd;
  std::vector<std::vector<double>> interflowInput;
  // Arrays given by SetDirectRunoffArray and SetInterflowArray in place of the own ones (null: own).
  double** directRunoffLink = nullptr;
  double** interflowLink = nullptr;
  std::vector<std::vector<double>> QIi;
  double** QBb = nullptr;
  double** glacierRunoff = nullptr;
  double* kelsqd = nullptr;
  double* kelsqi = nullptr;

  // Tracers 1..T (entry 0 unused): the soil's direct runoff and interflow values ("_CONC_QD_%i_":
  // during a call the load collected by each river cell, with method 6 the load each cell gives to the
  // direct runoff of its subbasin, after it the concentration of its direct runoff; "_CONC_QI_%i_"),
  // and the concentration of the water left on the surface
  // ("concsurf_tracer_%d_SurfaceRoutingModel", written under the module's tracer grid file name and,
  // with the read switch, started from it).
  // The concentration of the moving water is the storage grid of the tracer's tracer_grid_entry,
  // the load a cell receives in an overland sub-step its flux grid.
  std::vector<double**> concQD;
  std::vector<double**> concQI;
  std::vector<ModuleGrid> tracerStorageConc;
  bool tracerStorageOwn = true;  // the silting-up model is on and lets the surface water's tracer decay

  // Flow-time zones [tracer 0..T][subbasin 0..n][zone 0..maxzeit] and the longest zone per subbasin.
  flow_time_zones::Zones zoneFZT_QD;
  flow_time_zones::Zones zoneFZT_QI;
  std::vector<double> maxzeit;
  std::string storageFileName;
  FILE* storageFile = nullptr;

  // The date of the last call of the step and the calls within its model time step.
  int64_t lastDate[5] = {-1, -1, -1, -1, -1};
  int32_t callCount = 0;
  bool keepSurfaceWater = false;
  double subTimeStep = 0;  // s

  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  int64_t maxDumpFiles = 0;
  int64_t dumpCount = 0;
  int32_t lastSweepCount = 0;  // sweeps of the last overland sub-step of method 6

 private:
  void Build(statistics_registry_entry* registry, int32_t capacity);
  void ReadSection();
  void MakeWholeFractions();
  void MakeGrids();
  void FillManningCoefficients();
  void MakeStatistics(statistics_registry_entry* registry, int32_t capacity);
  void LinkRunoffGrids();
  // One WARNING when land cells hold values other than nodata in both river grids (water levels).
  void WarnOfRiverGridsWithoutNodata();
  int32_t NextFreeEntry();
  // Makes (or takes when takenWhenPresent and present) the grid or stack identifier over the rows;
  // own valid cells get valid, the others other.
  void MakeGrid(ModuleGrid& target, const std::string& identifier, const std::string& fileName, int32_t code,
                bool stack, bool withHalo, bool takenWhenPresent, double valid, double other);
  void FreeOwn();
  int32_t HaloFirst() const { return firstRow > 1 ? firstRow - 1 : firstRow; }
  int32_t HaloLast() const { return lastRow < nrows ? lastRow + 1 : lastRow; }

  // The overland step (surfaceroutingclass_step.cpp).
  // The sub-step's surface water: the direct runoff, with carried what the sub-step before left.
  void BeginSubStep(bool carried);
  void FlowPaths(int32_t step, int32_t nextFullStep);
  void ReportFlowPathFpe();
  // The water-level scheme (surfaceroutingclass_levels.cpp).
  bool RiverCell(int32_t r, int32_t c) const;
  bool RiverGridCell(int32_t r, int32_t c) const;
  bool LakeCell(int32_t r, int32_t c) const;
  bool InsideGrid(int32_t r, int32_t c) const;
  void CellSizes(int32_t r, int32_t c, double& X, double& Y) const;
  water_level::Beyond BeyondFace(int32_t r, int32_t c) const;
  water_level::LevelCell GatherLevelCell(int32_t r, int32_t c, double** levels) const;
  void WaterLevelSweeps(double dt);
  void AddBorderTransfers(int32_t r, int32_t c);
  double BorderWater(int32_t r, int32_t c, int32_t face, double dt) const;
  void CarryTracersAcrossFaces(double dt);
  void ClearBorderTransfers();
  double WaterLevelStableStep();
  void UpdateLevels();
  void CountRiverCellsAndTransfers();
  void DumpBadLevels(int32_t sweep, double dt);
  void WriteLevelDump(int32_t r, int32_t c, int32_t sweep, double dt);
  void LimitOutflows();
  void UpdateCells();
  void MakeTracerGrids();
  void ExchangeTracerHalos();
  void RecordDepths(std::vector<zone_table_entry>& records, bool atEnd);
  void HandOver();
  int32_t SubbasinOf(int32_t r, int32_t c) const;
  int32_t FlowTimeZoneOf(int32_t r, int32_t c) const;
  // The runoff concentration (surfaceroutingclass_runoff.cpp).
  void ReadStoredSection(const std::string& path);
  double ReadStoredNumber(const std::string& description);
  void SkipStoredLine();

  int32_t nextEntry_ = 0;
  RowOrderedSums depthSums_;
  RowOrderedSums zoneSums_;
  std::vector<double> sumTotals_;
  std::vector<double> decayOfSubStep_;  // per tracer, of the surface water in one model sub-step
  // Method 6: per subbasin s and tracer t (s * (T + 1) + t) the load its surface gave to the direct
  // runoff in the call (concentration x mm, summed over the cells).
  std::vector<double> tracerRunoff_;
  std::vector<double> rowStableSteps_;  // smallest stable step of each own row
  std::vector<int32_t> zoneOffset_;  // first key of each subbasin's zones
  int32_t zoneKeys_ = 0;
  // Method 6: the levels of the sweep before (rows of the band with its halo), the largest change and
  // a level that is not a number of every row in the sweep.
  double** sweepLevels_ = nullptr;
  std::vector<double> sweepChange_;
  std::vector<char> sweepBad_;
};
