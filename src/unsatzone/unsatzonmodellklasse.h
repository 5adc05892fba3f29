// Unsaturated zone: soil water and heat, runoff concentration (section "unsatzon_model", required).
// The adapter reads its sections, links its input grids, owns its state and result grids, stacks,
// statistics and control-point files; the rules it applies live in unsatzone/unsatzon_kernels.h.
// Split by responsibility: unsatzonmodellklasse.cpp (construction order, links to the neighbours,
// release), unsatzon_setup.cpp (the sections), unsatzon_grids.cpp (grids, statistics, control point).
// unsatzon_start.cpp (the start state). The rules of the soil column live in unsatzone/soil_column.h.
// unsatzon_tracers.cpp (the link phase), unsatzon_runoff.cpp (flow-time zones and runoff concentration),
// unsatzon_soilcolumns.cpp (the soil columns of a sub-step), with the column sinks and sources in
// unsatzone/root_water.h. unsatzon_step.cpp (the begin of a step and the sub-step driver: the soil
// pass, the response-unit copies, the statistics, the flow-time zone sums and the control point),
// unsatzon_storage.cpp (the storage content section, its rules in unsatzone/storage_kernels.h),
// unsatzon_finish.cpp (flushes and the end of the run).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "common/parallel_error_carrier.h"
#include "config/teilmodellklasse.h"
#include "framework/model_types.h"
#include "framework/riverlink.h"
#include "framework/row_ordered_sums.h"
#include "parallel/communicator.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/glacier_ring_search.h"
#include "unsatzone/heat_column.h"
#include "unsatzone/snow_layer_column.h"
#include "unsatzone/soil_column_hydraulics.h"
#include "unsatzone/soil_dump.h"
#include "unsatzone/unsatzon_kernels.h"

struct riverflow_table_entry;
class zonalstatistic;
struct SoilColumnWorkspace;

// The river-link lists of the decomposition, owned by the configuration object.
struct RiverLinkData {
  std::vector<std::unique_ptr<RiverLink>>* links = nullptr;
  std::vector<std::vector<RiverLinkCell>>* ownCellsByLinkProcess = nullptr;
  std::vector<std::vector<RiverLinkCell>>* linkCellsByOwner = nullptr;
};

// The zones of "zonegrid_soilmodel" that the unsaturated zone works on; a base of its own so that
// they exist before the model-object part views them.
struct unsatzone_zone_holder {
  ZoneSet soilZones;
};

class unsatzonmodellklasse : private unsatzone_zone_holder, public teilmodellklasse {
 public:
  // Longest file name of the section.
  static constexpr size_t kNameLimit = 2400;
  // Longest storage file name with the rank appended.
  static constexpr size_t kStorageNameLimit = 999;

  // The sub-step count comes with settings. result receives 0 or the code of the failure, which
  // is also thrown. Off in routing-only mode.
  unsatzonmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                       const RunContext& context, statistics_registry_entry* registry,
                       int32_t registryCapacity, irrigation_table_entry* irrigationTable,
                       const RiverLinkData& riverLinks);
  ~unsatzonmodellklasse() override;

  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  // An empty name while the module is off.
  virtual std::string GetStorageFileName();
  virtual void FlushBuffers();
  virtual void CalcDrainableStorage();
  // The recession constants per subbasin; null while off.
  virtual double* GetKelsqi();
  virtual double* GetKelsqd();
  // Begin of a step (unsatzon_step.cpp): the grid look-ups on the first call, the date and progress
  // line, the start soil temperatures once, the zone step, the statistics' begin of step, the
  // riverflow table from process 0. Collective.
  virtual void BeginStep(const ModelDate& when, int32_t subStep);
  // One sub-step 1..S (unsatzon_step.cpp): the soil columns, the response-unit copies, the
  // statistics and flow-time zone sums of every own cell (per row, rows added in row order, totals
  // into process 0's zones) and the control point's rows. Collective.
  virtual void CalcSubStep(const ModelDate& when, int32_t subStep);
  // Stores the number of sub-steps per step; the application calls it before the link phase.
  void SetSubSteps(int32_t number) override;
  virtual void RunoffConcentration(const ModelDate& when, int32_t subStep);
  // End-of-run release in place of DeleteModule: frees every grid, stack, statistic and buffer
  // made at construction.
  virtual void FinishModel(bool append);
  // Gives every grid and stack that received the link row (row 0) its own row 0 back and frees the
  // link row. The application calls it before it destroys any module when a run ends otherwise than
  // by FinishModel, so that no module frees a row that is not its own.
  void FreeReinfiltration();
  // "read control parameter for storage grids"; 0 while off.
  virtual int32_t GetReadGridFlag();
  virtual void ApplyExternalGWTable(int32_t externalTimeStep);
  virtual void ReadLakeModelSection(const std::string& sectionName);
  // Needs the heat transfer: throws 1040 while it is off.
  virtual void AccumulatePreSpinUp(const ModelDate& when);
  virtual void FinishPreSpinUp();
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int32_t maxDumpFiles);
  virtual bool IsHeatTransferActive();
  virtual bool IsLayeredSnowActive();
  // The snow type table of "[LayeredSnowProperties]"; null while off.
  virtual soil_table_entry* GetSnowLayerProperties();
  virtual double GetFreshSnowTemperatureOffset();
  // --- the re-infiltration exchange (unsatzon_reinfiltration.cpp) ---
  // With surface water interaction 2 or more every cell of a river link is computed by the process
  // that handles the link, in link order, in an extra row of the exchanged grids and stacks (the
  // link row, row 0) that stands in for row (first row - 1) while the soil columns run.
  // Set-up, once at the end of construction on every process (collective): the link rows, the
  // buffers and a first exchange; returns the doubles of one cell record (0 below 2). Tracers with
  // river links end every process with 1150.
  virtual int64_t prepareMPIReinfiltration();
  // Row 0 of a grid (null: none) becomes cells zeroed values of the zone's own; 1, or 0 for null.
  virtual int32_t allocateGridElementsInRow0(double** grid, int32_t cells);
  // Row 0 of a stack becomes one pointer per cell into one zeroed block of cells x levels values;
  // levels, or 0 for null.
  virtual int32_t allocateStackElementsInRow0(double*** stack, int32_t cells, int32_t levels);
  // The cell record of (row, column) into or out of buffer from index on; the index after it.
  virtual int64_t PackCellValues(int32_t row, int32_t column, double* buffer, int64_t index);
  virtual int64_t UnpackCellValues(int32_t row, int32_t column, const double* buffer, int64_t index);
  virtual int64_t PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer, int64_t index);
  // Before the soil columns: the owners' cells into the link row, which is attached. Collective.
  virtual void SendReinfiltrationCells();
  // After them: the link row's cells back to their owners, the link row detached, the sub-step's
  // river exchange averaged. Collective.
  virtual void ReturnReinfiltrationCells();
  virtual void AttachLinkRow();
  virtual void DetachLinkRow();
  // One entry of the exchanged set: a grid (one value) or a stack (levels values); absent when
  // both are null.
  struct ExchangedItem {
    const char* name = "";
    double** grid = nullptr;
    double*** stack = nullptr;
    int32_t levels = 0;
  };
  // The exchanged set in record order, as this process finds it (also the absent entries).
  std::vector<ExchangedItem> ExchangedSet();
  // True when the run reads "drainage_depth" or "drainage_distance": the drains are on, or the
  // records of the link rows carry them.
  bool ReadsDrainageGrids() const;
  // Links are processed in link order: surface water interaction 2 or more and the decomposition's
  // lists at hand.
  bool LinkOrderActive() const;
  int32_t linkRowCellCount = 0;
  int64_t valuesPerCell = 0;
  int32_t linkRowGridCount = 0;
  int32_t linkRowStackCount = 0;
  bool linkRowAttached = false;

  // Set by the application: the groundwater model is active.
  bool groundwaterActive = false;
  // Set by the application: the groundwater model read its tracer stores, which the start keeps.
  bool groundwaterStoresRead = false;
  // Set by the application: the evapotranspiration model is off, its grids of real evapotranspiration
  // come as standard grids and nothing else clears them; the soil starts them at 0 every step.
  bool clearsEvapotranspiration = false;
  // Set by the first ApplyExternalGWTable: the groundwater table and the baseflow come from outside.
  bool externalGroundwaterTable = false;
  RiverLinkData riverLinks;

  // --- "[unsatzon_model]" ---
  int32_t methode = 0;  // 2 fixed time step, 3 dynamic time step
  int32_t surface_water_interaction = 0;
  int32_t pond_use = 0;
  int32_t drainage_use = 0;
  int32_t clay_use = 0;
  double ksat_clay = 0;
  double ini_gw_level = 0;
  // A file name and output code of the section.
  using NamedOutput = OutputName;
  // Statistics in the order of the section.
  enum Statistic {
    kQDRAIN, kGWSTAND, kGWN, kSB_1, kSB_2, kROOT, kINFEX, kPOND, kQD, kQI, kQB, kQg, kGWIN, kGWEX, kMACRO, kINFILT,
    kStatisticCount
  };
  std::array<NamedOutput, kStatisticCount> statisticFiles;
  // Output grids and stacks in the order of the section.
  enum OutputGrid {
    kSB05, kSB1_, kWURZ, kTheta, kHH, kHGEO, kQUNTEN, kGWSTANDGrid, kGWtheta, kGWNGrid, kGWLEVEL, kQDRAINGrid,
    kSatt, kINFEXGrid, kQDGrid, kQIGrid, kDELTAGW, kGWINGrid, kGWEXGrid, kPONDGrid, kUprise, kPercol, kMacropore,
    kIRRIG, kOutputGridCount
  };
  std::array<NamedOutput, kOutputGridCount> outputFiles;
  int32_t control_row = 0;  // 0: no control point
  int32_t control_column = 0;
  // Detail files of the control point, in the order of the section (the temperature file last).
  std::array<std::string, 7> controlPointFiles;
  std::vector<double> subbasin_codes;  // per position 0..n
  std::vector<double> kelsqd;          // minutes
  std::vector<double> kelsqi;          // minutes
  std::vector<double> channel_density;
  std::vector<double> kelsqlat;  // reciprocal of the value read, 0 for a negative one
  std::vector<double> qb_reduction_factor;
  std::vector<double> SnowRunoff_fraction;
  int32_t readgrid = 0;
  std::string storage_file_name;  // with "_" and the rank
  double dParameterMinStep = 0;   // seconds
  NamedOutput substepsStatistic;
  NamedOutput substepsGrid;

  // --- "[heat_transfer]" ---
  int32_t heat_transfer = 0;
  int32_t heat_transfer_method = 0;
  double dTModLowBoundBase = 12.0;
  double dTModLapseRate = -0.007;
  double dTModCDrySoil = 800.0;
  double dTModRhoDrySoil = 1500.0;
  double dTModLamDrySoil = 0.58;
  double dTModKmin = 1e-10;
  double dTModLamWat = 0.5562;
  double dTModLamIce = 2.33;
  double dTModCWater = 4187.0;
  double dTModCIce20 = 1940.0;
  double dTModCIce0 = 2090.0;
  double dTModLatHeat = 334000.0;
  double dTModRhoWater = 1000.0;
  double dTModFactor = 1.22;
  double dTModSEForStat = 0.5;
  double dTModShortestStep = 60.0;
  double dTModLongestStep = 1800.0;
  double dTModNFactorFreezing = 1.0;
  double dTModNFactorThawing = 1.0;
  NamedOutput temperatureStatistic;
  NamedOutput temperatureStack;
  NamedOutput thawDepthGrid;
  NamedOutput seStack;

  // --- "[ArcVegIntegration]", "[unsatzon_tuning]", "[permafrost]", "[lake_model]" ---
  int32_t ArcVegIntegration = 0;
  NamedOutput excessIceStack;
  double max_error = 1e-5;
  double max_iterations = 100;
  double ksat_permafrost = 1e-9;  // m/s
  int32_t lake_use = 0;
  int32_t lake_ini_method = 0;

  // --- "[LayeredSnowModel]" and "[LayeredSnowProperties]" ---
  int32_t layeredSnow = 0;  // on when above 0
  int32_t layeredSnowMethod = 0;
  double dLayeredSnowMaxDensity = 0;
  double dLayeredSnowMaxDensity2 = 0;  // the second value of the same label
  double dTOffsetFreshSnow = 0;        // K
  double dDrainageDensitiySnow = 0;
  double dWaterHoldingCapacity = 0.1;
  double dSEeffectiveness = 0;
  double dSEeffectivenessSoil = 1.0;
  // The nine layer stacks in the order of the section, then "upperIndexSnow".
  enum SnowLayerOutput {
    kSWES, kSWEL, kTemperSnow, kThetaSnow, kHhydSnow, kHgeoSnow, kQuSnow, kThickSnow, kDensSnow, kUpperIndexSnow,
    kSnowLayerOutputCount
  };
  std::array<NamedOutput, kSnowLayerOutputCount> snowLayerFiles;
  // The snow types 1..m; entry 0 holds m in its code and the layer count n in its layers.
  std::vector<soil_table_entry> snowTypes;
  int32_t snowLayerCount = 0;  // n
  // The snow model's grids that the column reads (null when absent).
  double** surfaceTemperature = nullptr;            // "surftemp"
  double** surfaceTemperatureGlacier = nullptr;     // "surftemp_onGlacier"
  double** energyBalance = nullptr;                 // "EnergyBalance"
  double** energyBalanceGlacier = nullptr;          // "EnergyBalance_onGlacier"
  double** rainFraction = nullptr;                  // "rain_fraction"
  double** snowStorageSolidLink = nullptr;          // "snowstorage_solid"
  double** snowStorageLiquid = nullptr;             // "snowstorage_liquid"
  double** snowStorageTotal = nullptr;              // "snow_storage_total"
  double** meltFromSnowcover = nullptr;             // "melt_from_snowcover"

  int32_t n_soil_layers = 0;
  int32_t n_landuse_layers = 1;
  std::string feature_tags;
  bool dumpmode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  uint64_t max_dump_files = 0;
  int64_t dumpCount = 0;  // failed column tests of the module (soil_dump.cpp), per process
  // The water reaching the soil surface, handed by the application's wiring (the precipitation
  // when the model is built alone).
  const double* const* input_water = nullptr;

  // --- linked input grids (owned by their producers) ---
  std::vector<double**> potentialTranspiration, realTranspiration;  // per layer 0..L
  double** evaporationResistance = nullptr;
  double** albedo = nullptr;
  double** potentialEvaporation = nullptr;
  double** realEvaporation = nullptr;
  double** slopeAngle = nullptr;
  double** soilTypes = nullptr;
  double** gwStorageCoeff = nullptr;
  double** gwKx = nullptr;
  double** gwKy = nullptr;
  double** maxPondingStorage = nullptr;
  double** drainageDepth = nullptr;
  double** drainageDistance = nullptr;
  double** clayDepth = nullptr;
  double** snowStorageSolid = nullptr;
  double** flowTimes = nullptr;
  double** temperature = nullptr;
  double** heatFluxLowerBoundary = nullptr;
  bool lowerBoundaryIsHeatFlux = false;
  double** iceWedgeUpperDepth = nullptr;
  double** iceWedgeLowerDepth = nullptr;
  double** irrigationCodes = nullptr;
  double** siltingUpRunoff = nullptr;
  bool siltingUpIsSurfaceStorage = false;
  double** colmationFrozen = nullptr;
  double** colmationUnfrozen = nullptr;
  double** gwColmation = nullptr;
  double** lakeCodes = nullptr;
  double** permafrostThawDepth = nullptr;
  double** responseUnits = nullptr;
  double** masterResponseUnits = nullptr;

  // --- own grids and stacks: the grid-list entry of each identifier (0 when not made) ---
  struct OwnGrid {
    double** grid = nullptr;
    double*** stack = nullptr;
    int32_t index = 0;
    int32_t first = 0;  // rows
    int32_t last = -1;
    bool owned = true;  // false for a grid of another module that is only linked
  };
  // Own grid of identifier; null grid when the module has none.
  const OwnGrid& Own(const std::string& identifier) const;
  double** OwnGridOf(const std::string& identifier) const { return Own(identifier).grid; }
  double*** OwnStackOf(const std::string& identifier) const { return Own(identifier).stack; }

  // --- statistics, in the order they are made ---
  struct ZoneStatistic : teilmodellklasse::Statistic {
    std::string title;
  };
  std::vector<ZoneStatistic> statistics;
  zonalstatistic* StatisticOf(const std::string& title) const;

  // --- control point: the row buffers of the files this process writes ---
  // Rows wait here until the buffer is full, a flush is asked for or the run ends; each row holds
  // year, month, day and hour of its step, then the values of indices 0..values - 1.
  struct ControlPointBuffer {
    std::string file;
    int32_t values = 0;    // value indices per row
    int64_t rows = 0;      // capacity in rows
    int64_t buffered = 0;  // rows waiting, 0..rows
    std::vector<double> buffer;
    // Empties the buffer and its memory: the memory grows as rows are first appended, up to the
    // capacity's rows, so that a short run holds about the rows it wrote.
    void Allocate();
    // Starts the next row with its date and returns its values (indices 0..values - 1); the caller
    // flushes a full buffer first.
    double* AppendRow(int64_t year, int64_t month, int64_t day, int64_t hour);
    bool Full() const { return buffered >= rows; }
    // Row 1..buffered: the date fields, then the values.
    const double* Row(int64_t row) const;
  };
  std::vector<ControlPointBuffer> controlPointBuffers;
  // This process holds the control cell: control_row above 0 and the cell's "MPIRegions" value its
  // rank (rank 0 without "MPIRegions").
  bool OwnsControlCell() const;
  // The row buffer of a control-point file on the process of the control cell; null elsewhere, and
  // for the temperature file without heat transfer.
  ControlPointBuffer* ControlPointBufferOf(unsatzon_kernels::ControlPointFile file);
  // Appends the buffered rows of a control-point file ("a+") with the values of indices
  // first..last (last 0: the soil layers L) and empties the buffer; nothing without rows.
  // 65 when the file cannot be opened.
  virtual void FlushFileBuffer(ControlPointBuffer& buffer, int32_t first, int32_t last);

  // --- glacier summary per subbasin position 0..n (with a glacier grid; equal on every process) ---
  double** glacierGrid = nullptr;  // "GlacierizedCells" or "ice_firn"
  std::vector<glacier_subbasin_entry> glacierSubbasins;

  // ==== Runoff concentration: link phase, flow-time zones, linear storages, total runoff ====
  // (unsatzon_tracers.cpp: InitTracers, FreeTracers; unsatzon_runoff.cpp: the zones, the step's
  // concentration, the riverflow table between the processes, the getters.)

  // A runoff array [tracer 0..N][position 0..n] (position 0 unused): row 0 water in mm per step,
  // rows 1..N the tracer's concentration in that runoff. Handed on as double**.
  struct RunoffArray {
    std::vector<double> values;   // (N + 1) x (n + 1), row after row
    std::vector<double*> rows;    // N + 1 pointers into values
    void Make(int32_t tracers, int32_t positions);
    void Free();
    double** Pointer() { return rows.empty() ? nullptr : rows.data(); }
    double* operator[](size_t t) { return rows[t]; }
  };
  RunoffArray Qg;   // total runoff
  RunoffArray QD;   // direct runoff leaving zone 1 in the step
  RunoffArray QDd;  // outflow (state) of the linear storage of direct runoff
  RunoffArray QI;   // interflow leaving zone 1
  RunoffArray QIi;  // outflow (state) of the linear storage of interflow
  RunoffArray QBb;  // baseflow
  // The glacier runoff of the step in the subbasins with glaciers (what the snow model left in Qg), for
  // the surface routing, whose total runoff takes the place of Qg.
  RunoffArray QGl;
  // Flow-time zones [tracer 0..N][position 0..n][zone 0..maxzeit[position]] (position 0 empty).
  // Zone 1 reaches the outlet in the current step; the sub-step driver adds each cell's runoff with
  // runoff_kernels::AddCellRunoff into zone FlowTimeZoneOf(r, c) of its own process; the zone step
  // (ShiftFlowTimeZones) runs in BeginStep before the sub-steps.
  using FlowTimeZones = std::vector<std::vector<std::vector<flow_time_zone_entry>>>;
  FlowTimeZones zoneFZT_QD;
  FlowTimeZones zoneFZT_QI;
  std::vector<double> maxzeit;  // zones per position 0..n, equal on every process
  // Baseflow of the step per tracer and position, key t * (n + 1) + p, three sums (weight, value,
  // weighted count): the sub-step driver adds every own cell with its free part w = 1 - g, its glacier
  // part g and its weight a (water: w, w a Q S, w a and g, 0, g a; tracer t: v, v a c, v a with v = w,
  // or w Q for an evaporating tracer) and BeginRunoffSums clears them; value / weighted count is the
  // step's baseflow (water, mm) or its concentration. Summed per row in row order over all processes.
  RowOrderedSums baseflowSums;
  // n + 1 records with the groundwater model, none without it.
  std::vector<riverflow_table_entry> riverflowTable;
  uint8_t surfaceRoutingActive = 0;
  // One tracer of the unsaturated zone (entries 1..N of tracerStates).
  struct TracerState {
    std::vector<zone_table_entry> zones;       // copy of the zone table for its statistic
    std::unique_ptr<zonalstatistic> statistic;  // concentration per subbasin
    std::string statisticsFile;
    std::string storageFile;
    double*** stack = nullptr;          // load (non-evaporating) or concentration per layer 1..L
    double** concentration = nullptr;   // companion grid of the stack
    int32_t storageIndex = 0;           // grid-list entry of stack and companion grid
    double** inputFlux = nullptr;       // concentration of the water reaching the soil surface
    double** siltingUpFlux = nullptr;   // or null
    // With "SurfStorSiltingUp" under the surface routing: the concentration of the water it left on
    // the surface ("concsurf_tracer_%d_SurfaceRoutingModel"), which that water brings into the soil.
    double** surfaceWater = nullptr;
    double** qdConcentration = nullptr; // "_CONC_QD_%i_"
    double** qiConcentration = nullptr; // "_CONC_QI_%i_"
    int32_t qdIndex = 0;
    int32_t qiIndex = 0;
    // The load each cell's layers handed to the baseflow in the sub-step (concentration x mm), by
    // band cell ((r - firstRow) x (ncols + 2) + c).
    std::vector<double> baseflowLoad;
    double** groundwaterConcentration = nullptr;  // with the groundwater model: its top layer's
    double** groundwaterLoad = nullptr;           // and the load its flows moved (not owned)
    double decayPerSubStep = 0;                   // radioactive tracers
    // With layered snow: the snow model's load of a non-evaporating tracer in the cover, which the
    // soil columns' snow layers hold ("concstor_tracer_%d_snow_model", not owned); null otherwise.
    double** snowLoad = nullptr;
    // With dynamic glaciers: the load of the soil columns (the pond and the layers) that the part of
    // a cell outside its glacier stops holding when the glacier grows (negative) or holds again when
    // it shrinks, the mean over the cells every step, as the soil water's resizing statistic.
    std::vector<zone_table_entry> resizingZones;
    std::unique_ptr<zonalstatistic> resizing;
    ControlPointBuffer controlPoint;    // on the process of the control point: file, values L, rows
    bool hasControlPoint = false;
  };
  std::vector<TracerState> tracerStates;
  // River-soil exchange (with the groundwater model).
  double** riverDepth = nullptr;
  double** riverWidth = nullptr;
  double** riverLinkGrid = nullptr;
  double** kolmation = nullptr;
  zonalstatistic* reinfiltrationStatistic = nullptr;  // in statistics
  zonalstatistic* exfiltrationStatistic = nullptr;    // in statistics
  bool tracersLinked = false;

  // --- begin of step (unsatzon_step.cpp) ---
  // Head grid of groundwater layer 1 ("gw_head_1"), looked up by the first BeginStep; null without.
  double** groundwaterHead = nullptr;
  bool regionsLookedUp = false;
  bool groundwaterHeadLookedUp = false;
  // Set while "Soil_Temperature_Stack" waits for its start profile (a stack made rather than read);
  // the first BeginStep fills it, a pre-spin-up that sets the temperatures clears it before.
  uint8_t temperatureProfileFlag = 1;
  // Set while "Temperature_Stack_Snow" waits for the start values of the snow layers.
  bool snowLayerFlag = false;

  // --- the pre-spin-up of the soil temperatures (unsatzon_prespinup.cpp) ---
  // "FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature" while it runs.
  std::vector<OwnGrid> preSpinUpGrids_;
  int64_t preSpinUpStepCount = 0;     // steps summed; never reset
  int64_t preSpinUpDayStepCount = 0;  // steps since the last end of a day

  virtual void FreeTracers() override;
  virtual void InitFlowTimeZones();
  // The zone step of BeginStep: every zone array of both tables moves one zone towards the outlet.
  virtual void ShiftFlowTimeZones();
  // Clears the baseflow sums for the step's sub-steps (BeginStep).
  virtual void BeginRunoffSums();
  // Zone of a valid cell: 1 without "flow_times" or with the surface routing, else its converted value.
  int32_t FlowTimeZoneOf(int32_t r, int32_t c) const;
  virtual void ReduceRiverflowTable();
  virtual void BroadcastRiverflowTable();
  virtual void AverageRiverflowTable();
  // The runoff arrays per tracer; null while off; 57 when asked for before the link phase.
  virtual double** GetQg();
  // The glacier records per subbasin whose flag adds the glacier runoff of Qg to the subbasin's total;
  // the snow model flags the subbasins that its annual update gives glaciers.
  std::vector<glacier_subbasin_entry>* GetGlacierSubbasins() { return &glacierSubbasins; }
  virtual double** GetQD();
  virtual double** GetQI();
  virtual double** GetQBb();
  virtual double** GetGlacierRunoff();
  // Null while off or without the groundwater model.
  virtual riverflow_table_entry* GetRiverflowTable();
  // The concentration of tracer 1..n in the silting-up's runoff that enters the soil, or null.
  void SetSiltingUpTracerInflow(int32_t tracer, double** concentration);
  virtual void SetSurfaceRoutingActive(int32_t active);
  // --- the section "[unsatzon_model_v2]" of the storage content file (unsatzon_storage.cpp) ---
  // Reads the section (or the older "[unsatzon_model]"): the zones, QDd and QIi, converted when the
  // stored time step differs; the link phase calls it when readgrid is 1. 64 when the file cannot
  // be opened, 71 for a missing section or a value that disagrees with the control file.
  virtual void ReadStorageContent();
  // Reads the next number of the open storage content file; a value that disagrees with current
  // (relative difference above 1e-5, or exactly one of them 0) is StorageMismatchError.
  virtual void ReadStorageValue(double& current, const std::string& label);
  // The mismatch entry with both values, then 71.
  [[noreturn]] virtual void StorageMismatchError(const std::string& label, double current, double stored);
  // Writes the section: appended to the file with append, else into a new file. 65 when it cannot
  // be written.
  virtual void WriteStorageContent(bool append);
  // ==== end of the runoff concentration block ====

  // The integral of values[1..] over the depths b..c of a column of the cell's soil: mode 1 the
  // sum of value x part of each layer, else the mean relative saturation; nodata for c <= 0.
  virtual double IntegrateProfile(const soil_table_entry& soil, const double* values, int32_t mode, double b,
                                  double c);

  // --- the soil columns of a sub-step (unsatzon_soilcolumns.cpp) ---
  // The river records to which the river cells add their infiltration ("exchange", m3/s); null
  // when there are none (no groundwater model): the cells then exchange nothing with rivers.
  riverflow_table_entry* soilColumnRiverTable = nullptr;
  // One sub-step of every soil column of the rows from firstLoopRow to the last row of the band:
  // the parallel region over CalcSoilColumns, then, in row order, the river exchange sums and the
  // log lines of the columns whose iteration did not converge. An error met in the loop (its FATAL
  // entry written) is thrown here, on the calling thread.
  void SoilColumnPass(const ModelDate& when, int32_t subStep, int32_t firstLoopRow);
  // The body of that parallel region: every thread of the region enters it and takes rows from its
  // work-sharing loop (runtime schedule), with its column arrays made once on entry.
  virtual void CalcSoilColumns(const ModelDate& when, int32_t subStep, int32_t firstLoopRow);

 private:
  // --- the soil columns of a sub-step (unsatzon_soilcolumns.cpp) ---
  struct SoilColumnDate {
    int64_t minute, hour, day, month, year;
    int32_t subStep;
  };
  // The cells of a row whose heat steps kept their old temperatures (a capacity or a pivot that is
  // not a positive number), and the values of the first of them.
  struct HeatFailures {
    int32_t cells = 0;
    int32_t column = 0;
    int32_t layer = 0;  // the first layer whose capacity is not a positive number; 0: a pivot
    int32_t steps = 0;  // the cell's heat steps that kept their temperatures
    double capacity = 0, temperature = 0, theta = 0, air = 0;
  };
  // What a row of the loop leaves for the work after the loop.
  struct SoilColumnRowResult {
    std::vector<std::string> log;  // lines of non-converged columns, in column order
    std::vector<double> exchange;  // per subbasin position: river infiltration, m3/s
    int32_t badLink = 0;           // first river link outside the zone table, 0 for none
    HeatFailures heat;
    // The first cell of the row with a tracer value that is not finite: column, layer, tracer.
    int32_t soluteColumn = 0, soluteLayer = 0, soluteTracer = 0;
    std::vector<soil_dump::DumpFailure> dumps;  // failed column tests, in column and internal-step order
  };
  // Dump mode (unsatzon_dumps.cpp): after the pass the rows' failed column tests are counted,
  // written and reported in row order; with "-closeAfterDump" the first ends the run.
  void WriteSoilDumps();
  // The cell's part of the thread's dump state: its place, date, land uses and grid values.
  void PrepareCellDump(soil_dump::CellDump& d, int32_t r, int32_t c, const SoilColumnDate& date,
                       SoilColumnRowResult& out);
  bool dumpFileWarned_ = false;
  // Heat transfer (unsatzon_heatreport.cpp): notes a cell whose heat steps kept their temperatures,
  // from the column of its last heat step; after the pass the first such cell in row order is
  // reported as the model's floating-point error (teilmodellklasse::ReportFpe) and the rows' notes
  // are cleared.
  void NoteHeatFailure(HeatFailures& row, int32_t c, int32_t steps, const heat_column::HeatColumn& column,
                       const double* theta, double air) const;
  void ReportHeatFailures();
  // Links the grids the columns read and counts the river cells per subbasin; once, outside the loop.
  void PrepareSoilColumns();
  // The settings of a thread's column structs that are the same for every cell of the pass.
  void SetSoilColumnConstants(SoilColumnWorkspace& work) const;
  void SoilColumnRow(SoilColumnWorkspace& work, int32_t r, const SoilColumnDate& date,
                     SoilColumnRowResult& out);
  void SoilColumnCell(SoilColumnWorkspace& work, int32_t r, int32_t c, const SoilColumnDate& date,
                      SoilColumnRowResult& out);
  void GlacierizedCellOutputs(int32_t r, int32_t c);
  // The cell's snow layers after the sub-step back into their stacks, and the snow model's storages.
  void SnowLayersBack(SoilColumnWorkspace& work, int32_t r, int32_t c);
  // The plain hydraulic values of every soil type (index the soil code), from the soil table.
  void BuildSoilHydraulics();
  std::vector<soil_column::SoilHydraulics> soilHydraulics_;
  // With heat transfer: the plain thermal values of every soil type (index the soil code), and the
  // n-factors of every land use at the date of the current pass.
  std::vector<heat_column::ThermalSoil> thermalSoils_;
  struct LanduseNFactors {
    double dated = -9999.9;
    double freezing = -9999.9;
    double thawing = -9999.9;
  };
  std::vector<LanduseNFactors> nFactors_;
  // With layered snow: the snow type of every cell as the column's kernels take it (hydraulics,
  // thermal values, standard layers), and per own cell the water that enters its column in the
  // step (rain and the water the snow model put out of the layers), read before the first sub-step
  // (row r - firstRow, column c of ncols + 1).
  soil_column::SoilHydraulics snowHydraulics_;
  heat_column::ThermalSoil snowThermal_;
  snow_layer_column::SnowLayerType snowLayerType_;
  std::vector<double> snowStepInput_;
  // Takes the step's input of every own cell with layered snow: the rain and level 0 of
  // "SnowWaterEquivalentLiquid" (what the snow model and the last sub-step left to enter), which is
  // emptied so that each mm enters once.
  void TakeSnowLayerInput();
  bool soilColumnsPrepared_ = false;
  // The grids the columns read and write, looked up once.
  struct SoilColumnGrids {
    double*** theta = nullptr;
    double*** geodetic = nullptr;
    double*** hydraulic = nullptr;
    double*** qDown = nullptr;
    double **level = nullptr, **distance = nullptr, **inLevel = nullptr, **baseflow = nullptr, **ponding = nullptr,
           **drainageFlow = nullptr, **drainageLevel = nullptr, **irrigation = nullptr, **directflow = nullptr,
           **interflow = nullptr, **macropore = nullptr, **recharge = nullptr, **percolation = nullptr,
           **uprise = nullptr, **excess = nullptr, **infiltration = nullptr, **riverIn = nullptr,
           **riverOut = nullptr, **tangent = nullptr, **sb1 = nullptr, **sb2 = nullptr, **root = nullptr,
           **meanSuction = nullptr, **substeps = nullptr, **etr2etp = nullptr, **sbHigh = nullptr;
    // Heat transfer.
    double*** soilTemperature = nullptr;
    double*** unfrozen = nullptr;
    double **thawDepth = nullptr, **frozenInGroundwater = nullptr, **lowerTemperature = nullptr;
    // Excess ice ("[ArcVegIntegration]"): its stack and the elevation model that settles with it.
    double*** excessIce = nullptr;
    double** elevation = nullptr;
    // Layered snow: the nine layer stacks and the top layer's level.
    double ***snowSolid = nullptr, ***snowLiquid = nullptr, ***snowTemperature = nullptr, ***snowTheta = nullptr,
           ***snowHeads = nullptr, ***snowHeights = nullptr, ***snowFlux = nullptr, ***snowThickness = nullptr,
           ***snowDensity = nullptr;
    double** snowUpper = nullptr;
  } soilGrids_;
  double** riverDepth_ = nullptr;
  double** riverWidth_ = nullptr;
  double** riverKolmation_ = nullptr;
  double** riverLinkGrid_ = nullptr;
  std::vector<double> riverCellsPerPosition_;  // over every process
  // --- the re-infiltration exchange (unsatzon_reinfiltration.cpp) ---
  // The exchanged items that exist, in record order; the distinct row-pointer arrays among them
  // (an item may be listed twice) that receive the link row, with their saved rows while attached.
  std::vector<ExchangedItem> exchanged_;
  std::vector<double**> linkRowGrids_;
  std::vector<double***> linkRowStacks_;
  std::vector<double*> savedGridRows_;
  std::vector<double**> savedStackRows_;
  // Row 0 of each of them before it received the link row.
  std::vector<double*> ownGridRows0_;
  std::vector<double**> ownStackRows0_;
  // The row-0 blocks, which belong to this module.
  std::vector<std::vector<double>> linkRowValues_;
  std::vector<std::vector<double*>> linkRowCellPointers_;
  // The cells of the link row in column order and, per column, the soil pass's own values.
  std::vector<RiverLinkCell> linkRowCells_;
  std::vector<std::vector<double>> receiveBuffers_;  // per owning process
  std::vector<int64_t> receivePositions_;
  std::vector<std::vector<double>> sendBuffers_;  // per handling process
  parallel::PendingRequests linkRequests_;
  // The link row's own extents (0 .. cells - 1); the shared row extents stay untouched.
  row_extent_entry linkRowExtent_{0, -1};
  // Extent of a row of the soil pass: the link row's own while it is attached.
  const row_extent_entry& SoilPassExtent(int32_t r) const {
    return linkRowAttached && r == firstRow - 1 ? linkRowExtent_ : rowExtents[r];
  }
  // With layered snow the step's input of a cell travels with the record (pack and unpack), into
  // and out of the link row's own column.
  std::vector<double> linkRowSnowInput_;
  bool SnowInputTravels() const;
  // A control cell that is a link cell of another process: that process writes the soil pass's
  // detail rows of the cell (other data, evaporation per layer, interflow) into row buffers of one
  // row each, which travel to the owner after the pass and join its buffers there.
  int32_t controlLinkProcess_ = -1;  // the process that computes the control cell; -1: its owner
  int32_t controlOwner_ = -1;
  std::vector<ControlPointBuffer> forwardedControlRows_;  // on the computing process
  std::vector<double> forwardedControlMessage_;           // on both processes
  void PrepareForwardedControlRows();
  // The soil pass's buffer of a detail file of the control cell on this process: the forwarded
  // one on the process that computes it for its owner.
  ControlPointBuffer* SoilPassControlBuffer(unsatzon_kernels::ControlPointFile file);
  // After the soil pass: the forwarded rows to the owner, which appends them. Between the two only.
  void ForwardControlRows();
  std::vector<SoilColumnRowResult> soilColumnRows_;  // rows firstLoopRow.. of the current pass
  // Seconds each row of the pass took in its last call, and the order in which the threads take the
  // rows in the next one: the costliest first (CostliestRowsFirst), on one thread in row order.
  std::vector<double> soilColumnRowSeconds_;
  std::vector<int32_t> soilColumnRowOrder_;
  // The work of the pass's last call, by which its timings choose between one thread and threads
  // (RowLoopChoice): the rows' seconds on one thread, the CPU time of the threads in threads (which
  // leaves out the time the system gave their cores to other work, and their wait at the end).
  double soilColumnWork_ = 0;
  std::atomic<double> soilColumnThreadsCpu_{0};
  int32_t soilColumnFirstRow_ = 0;
  std::vector<double> heatReportBuffer_;  // the heat failures of every process, 9 values each
  std::unique_ptr<ParallelErrorCarrier> soilColumnErrors_;

  // --- the soil temperatures of fully glacierized cells (unsatzon_glaciertemps.cpp) ---
  // After the soil pass of a sub-step every fully glacierized cell takes the temperatures of its
  // source cell (found over the whole domain, by message from the source's process); the pairs are
  // found at the first call and again when the set of fully glacierized cells changes.
  void CopyGlacierTemperatures();
  void MakeGlacierPairs();
  struct GlacierPeer {
    int32_t process = 0;
    std::vector<int32_t> cells;  // row, column of each own cell of the pairs, in pair order
    std::vector<double> values;  // per pair the source's temperatures 0..n and its height
  };
  std::vector<glacier_ring_search::SourcePair> glacierLocalPairs_;  // both cells on this process
  std::vector<GlacierPeer> glacierSends_;     // own sources for the glacier cells of other processes
  std::vector<GlacierPeer> glacierReceives_;  // own glacier cells whose sources lie elsewhere
  std::vector<uint8_t> glacierOwnCells_;      // own band: 1 where a cell was fully glacierized
  std::vector<double> glacierScratch_;        // the values of one source
  bool glacierPairsMade_ = false;

  // --- the sub-step driver (unsatzon_step.cpp) ---
  void FillStartSoilTemperatures();
  // The response-unit copies: every own cell of a unit takes the values of its master cell.
  void CopyMasterCells();
  void PrepareSubStepPasses();
  void StatisticsPass();
  // The soil water that the statistics stop or start counting when the glaciers change their
  // cells' fractions: per cell of the band, the fraction the statistics counted in the step before
  // and ("GlacierizedCellsOld" - "GlacierizedCells") times the soil water at the start of the step;
  // the tracers' loads of the soil columns likewise, into their resizing statistics.
  void NoteGlacierResizing(const ModelDate& when);
  // The load of tracer t in the soil column of a cell outside its glacier part (concentration x mm):
  // the pond (not on a lake cell, whose pond is the lake's) and the layers.
  double ColumnTracerLoad(int32_t t, int32_t r, int32_t c, double*** theta, double*** boundaries,
                          double** ponding) const;
  std::vector<double> countedGlacier_;
  std::vector<double> glacierResizingWater_;
  // With dynamic glaciers the fractions counted in the last step are part of the state: written at
  // the end of the run ("GlacierizedCells_counted_state", in the run's grid format) and, with the
  // start state read, counted from at the start, so that the first step books what the annual update
  // of the step before changed (without the file, with a warning, the fractions the run starts with).
  // The soil water of the profiles that the last step left ("SB_2_grid") goes with them
  // ("GlacierizedCells_counted_soil_water_state"): the first step after the start books it.
  void KeepCountedGlacierState();
  double** countedGlacierState_ = nullptr;
  std::vector<double> restoredProfileWater_;
  void ControlPointPass();
  ControlPointBuffer* ControlPointBufferOf(const std::string& file);
  bool subStepPassesPrepared_ = false;
  // Flow-time zone sums of a sub-step: key ((table * (N + 1) + t) * zoneKeys_ + zoneOffset_[s] + f),
  // table 0 direct runoff, 1 interflow; three sums (n, sx, RelCellSum).
  RowOrderedSums flowTimeSums_;
  std::vector<int32_t> zoneOffset_;
  int32_t zoneKeys_ = 0;
  std::vector<double> flowTimeTotals_;
  // The grids and stacks (levels 0..L) that a response unit's cells copy from their master cell.
  std::vector<double**> masterGrids_;
  std::vector<double***> masterStacks_;
  std::vector<double**> masterSnowGrids_;    // "upperIndexSnow"
  std::vector<double***> masterSnowStacks_;  // levels 0..snowLayerCount

  // unsatzon_setup.cpp
  void ReadModelSection();
  void ReadSubbasinBlock();
  void ReadHeatTransfer();
  void ReadArcVegIntegration();
  void ReadTuning();
  void ReadPermafrost();
  // unsatzon_snowlayers.cpp: "[LayeredSnowModel]" (the switch returned), "[LayeredSnowProperties]"
  // into the snow type table, and the snow layer stacks read or made with their start values.
  int32_t ReadLayeredSnowModel();
  void ReadLayeredSnowProperties();
  void CreateSnowLayerStacks();
  // The snow layers' start values of a created stack: "upperIndexSnow" and the temperatures.
  void FillSnowLayerStartValues();
  // Reopens the control file; 28 when it cannot be opened.
  void ReopenControlFile();
  // Closes it; 11 with the text of the section reader when that fails.
  void CloseControlFile();
  void ReadName(std::string& target, const char* label);
  void CheckFileName(const std::string& name, const char* label) const;

  // unsatzon_grids.cpp
  void LinkInputGrids();
  void MakeStatistics(statistics_registry_entry* registry, int32_t capacity);
  void MakeStatistic(const std::string& title, const NamedOutput& file, int32_t precision,
                     statistics_registry_entry* registry, int32_t capacity);
  void MakeGrids();
  void MakeStateGrids();
  // A state read back: every water content of a cell of the basin within 0 and its layer's porosity,
  // every head within the heights of any ground; else a FATAL entry naming the file, the cell and
  // the value, the same on every process.
  void CheckReadState();
  void FillIrrigationThresholds();
  void FillDrainageLevel();
  void MakeControlPointFiles();
  void PrepareHeatTransferSoils();
  void LakeSetUp();
  // unsatzon_start.cpp
  void ComputeStartState();
  void FillLowerBoundaryTemperature();
  // A read state with excess ice: the elevation model of the soil cells from the settled one that
  // the run which wrote the state left ("<file of the elevation model>_out"). Until then the grid
  // holds the elevation as read, under which StartBoundaries gives the layer boundaries of the
  // run's start (the soil record's thicknesses), from which the lower boundary temperature and the
  // drainage layer are taken as the start that computed the state took them.
  bool SettledStateRead() const;
  void StartBoundaries(int32_t r, int32_t c, double* h) const;
  void ReadSettledElevation();
  void PlaceExcessIce();
  void MakeGlacierSummary();
  void WriteStartSoilWater();
  // Registers a new grid or stack over rows first..last at the next free entry.
  OwnGrid& AddGrid(const std::string& identifier, const std::string& file, int32_t code, int32_t first,
                   int32_t last, double fill, bool zeroInValid, double** made = nullptr);
  // A grid of the band's rows over the cells of the row extents alone (memory_handling::ExtentGrid):
  // 0 in the valid cells, nodata in the others, for a grid that is read and written only there.
  double** ZeroExtentGrid();
  // A stack of levels 0..levels (the soil layers when levels is 0); a file of another level count
  // ends with 13 and levelMessage. The grid registered beside it is the shared one unless the
  // output code asks for a period, minimum or maximum statistic, which copies the stack's first
  // level into the entry's grid at every output.
  OwnGrid& AddStack(const std::string& identifier, const std::string& file, int32_t code, bool readFromFile,
                    int32_t levels = 0, const char* levelMessage = "wrong number of levels in stack ");
  int32_t NextEntry();
  bool ValidCell(int32_t r, int32_t c) const;
  // First and last row of the ghost band and of "all rows on process 0".
  int32_t GhostFirst() const;
  int32_t GhostLast() const;
  int32_t WholeFirst(bool ghost) const;
  int32_t WholeLast(bool ghost) const;
  void FreeOwn();

  // unsatzon_gwtable.cpp: per soil type 1..count the values of the column layers 1..n (deeper layers
  // repeat the soil's last one) that the drainable storage and the external table read; made once.
  struct ColumnLayerValues {
    std::vector<double> thetaSat, thetaRes, thetaField, thickness;
  };
  std::vector<ColumnLayerValues> columnLayers_;
  void PrepareColumnLayers();

  // unsatzon_storage.cpp: the open storage content file while it is read.
  [[noreturn]] void StorageValueUnreadable(const std::string& label);
  void SkipStorageLine();
  int32_t ReadStorageInt(const std::string& label);
  double ReadStorageNumber(const std::string& label);
  FILE* storageFile_ = nullptr;
  std::string storagePath_;
  // unsatzon_finish.cpp
  void WriteEndSoilWater();
  // Water of a cell's column (m): the layers' contents, or with saturated their saturation.
  double ColumnSoilWater(double*** theta, int32_t r, int32_t c, bool saturated) const;
  // The area means of the soil water (m3/m2) of the unglacierized and of the glacierized parts of
  // every process's cells, summed per row in row order; valid on process 0.
  void MeanSoilWater(double*** theta, double& unglacierized, double& glacierized);
  void WriteElevationOut();
  // Writes a grid or stack of this module under file in the default output directory, whole: under
  // MPI gathered to process 0 (binary stacks written by every process, each its band).
  void WriteGatheredGrid(const std::string& file, int32_t index, double** grid);
  void WriteGatheredStack(const std::string& file, int32_t index, double*** stack, int32_t levels);
  // unsatzon_tracers.cpp, unsatzon_runoff.cpp
  void MakeTracer(int32_t i, statistics_registry_entry* registry, int32_t capacity);
  // The boundaries by which a non-evaporating tracer's mass becomes a concentration: the
  // "geodetic_heads" stack with excess ice, else null. The thickness of soil layer k of a cell as
  // its column carries it: the soil record's; with those boundaries at least that and as far apart
  // as they are.
  double*** SoluteBoundaries() const;
  double SoluteLayerThickness(double*** boundaries, int32_t r, int32_t c, int32_t k) const;
  void MakeRiverExchange(statistics_registry_entry* registry, int32_t capacity);
  // A negative river depth or width at a cell of the basin ends the construction; cells of
  // "river_links" without a river get one WARNING. Collective.
  void CheckRiverGrids();
  void SetStartRunoff();
  // The step's real evapotranspiration grids set to 0 on the valid cells (see clearsEvapotranspiration).
  void ClearEvapotranspiration();
  void ConcentrateSubbasins(const ModelDate& when);
  void EndRunoffStatistics(const ModelDate& when);
  void OutputRunoffGrids();
  void ConcentrateTracers(const ModelDate& when);
  void ReleaseRunoffArrays();
  std::vector<double> packedZones_;      // zones 0-1 of every array, reduced to process 0
  std::vector<double> baseflowTotals_;
  int32_t flowTimesIndex_ = 0;           // grid-list entry of "flow_times", 0 without

  std::vector<std::pair<std::string, OwnGrid>> ownGrids_;
  // The grid beside the stacks whose entries keep no statistic of their own: 0 in the valid cells,
  // nodata elsewhere, never written, one for all of them (rows firstRow..lastRow).
  double** sharedStackGrid_ = nullptr;
  int32_t nextEntry_ = 0;  // next entry to try; 0 before the first
  statistics_registry_entry* registry_ = nullptr;
  int32_t registryCapacity_ = 0;
  zone_table_entry* soilZoneTable_ = nullptr;  // new[] arrays of the zone ranking
  int32_t* soilZoneLookup_ = nullptr;
  bool built_ = false;
};
