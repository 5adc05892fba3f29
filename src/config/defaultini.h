// Configuration object of one model run: the preprocessed control file, the model-wide sections
// and the step-wise initialisation that the application drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/model_date.h"
#include "config/run_context.h"
#include "framework/riverlink.h"
#include "gridio/gridfileobject.h"
#include "gridio/statistics_registry_entry.h"


// The run context that the configuration object builds. A base ahead of the model object, so that
// the context exists before the object binds its views of the domain to it.
struct RunContextStore {
  RunContext context;
};

class defaultini : protected RunContextStore, public GridFileObject {
 public:
  static constexpr int32_t kMaxSymbols = 1999;
  static constexpr size_t kMaxSymbolText = 299;  // name or value of a symbol
  static constexpr size_t kMaxSetToken = 99;     // first and third token of a "$set" line
  static constexpr size_t kMaxMeteoName = 200;
  // Guards against substitutions that never end (symbols that expand into each other).
  static constexpr int32_t kMaxSubstitutions = 100000;
  static constexpr size_t kMaxSubstitutedLine = 1000000;

  // result receives 0, or the code of a failure during construction (103 for anything but an
  // int code); the caller throws a non-zero result.
  defaultini(int32_t& result, DiagStream* diag, const std::string& controlFileName,
             statistics_registry_entry* statisticsRegistry, int32_t registryCapacity, int32_t modelVariant,
             grid_list_entry* gridList);
  // Frees the grids the object made when DeleteModule has not.
  ~defaultini() override;

  // Performs the step named by the step counter and advances it; after the last step sets done
  // and returns the counter without doing more. Every process calls it alike.
  int32_t DoInitStep(bool& done);
  void DeleteModule() override;

  // Releases the storage of each text that is given.
  virtual void FreeBuffers(std::string* a, std::string* b, std::string* c, std::string* d, std::string* e,
                           std::string* f);
  // Writes controlFileName + ".intern" with symbols replaced, glue removed and comments cut;
  // internName receives that name.
  virtual void CompileSymbols(const std::string& controlFileName, std::string& internName);
  // Reads the first five model-wide sections from the preprocessed copy into settings; the output
  // switches and the two directories into the run domain, timestep into the object itself.
  virtual void ReadOutputControl(const std::string& copyName, model_wide_settings& settings);
  // Cuts the comment of line, replaces its symbols (names and values at positions 1..count) and
  // removes its glue; returns line.
  virtual std::string& SubstituteSymbols(std::string& line, int32_t lineNumber,
                                         const std::vector<std::string>& names,
                                         const std::vector<std::string>& values, int32_t count);
  // Reads "[model_time]" through the open control file into modelTime and completes the dates.
  virtual void ReadModelTime();
  // A value of "[model_time]" as a whole number; a decimal ("21.5") is refused naming label.
  int64_t WholeModelTimeValue(double value, const char* label);
  // Reads a whole number of section through the open control file into value; false when there is
  // none. A decimal ("3.5") is refused naming section, label and the number as written.
  bool ReadWholeNumber(const char* section, const char* label, int32_t& value);
  // One WARNING for every key written before a "=" in text that is not one of known, naming the
  // section and the nearest known key.
  void WarnUnknownKeys(const std::string& text, const std::string& section,
                       const std::vector<std::string>& known);
  // The name of the control file as the user gave it (the preprocessed copy without ".intern").
  std::string UserControlFileName() const;
  // Reads the required "[landuse_table]" into landuseTable (new[] of count + 1 entries; entry 0
  // holds the count and the table-wide days of the vegetation-period balance).
  virtual void ReadLanduseTable(int32_t modelVariant);
  // Reads the optional "[multilayer_landuse]" into multilayerLanduseTable (new[] of count + 1
  // entries, entry 0 holding the count); null without the section.
  virtual void ReadMultilayerLanduse(int32_t modelVariant);
  // Reads the required "[soil_table]" into soilTable (new[] of count + 1 entries, entry 0 holding
  // the count); every entry has the same number of layers.
  virtual void ReadSoilTable(int32_t modelVariant);
  // With a model variant above 1 reads the switch of the required "[irrigation]" into
  // irrigationSwitch and, when it is not 0, "[irrigation_table]" into irrigationTable (new[] of
  // count + 1 entries, entry 0 holding the count); null with the switch 0.
  virtual void ReadIrrigationTable(int32_t modelVariant);
  // Writes the help text of the irrigation rules for the entry at position and throws 29.
  [[noreturn]] virtual void ThrowIrrigationRuleError(int32_t position);
  // Code checks of the grids "landuse", "soil_types" and "irrigation_codes" at grid-list index g
  // (nothing for 0). Collective: process 0 checks every code against its table and replaces it by
  // the 1-based position of its entry; every process then receives its strips and halo of the
  // grid (and the land-use check the multilayer layer codes).
  virtual void check_landuse_Codes(int32_t g);
  virtual void check_SOIL_Codes(int32_t g);
  virtual void check_irrig_Codes(int32_t g);

  // --- MPI row decomposition (defaultini_mpiregions.cpp) ---
  // Divides the valid cells of the zone grid among the processes by their speed, keeping every
  // river link of "river_links" whole on one process; builds "MPIRegions", "MPIHelper" and
  // "MPIHalo", the river-link list with its two cell tables, the cell counts, the band of this
  // process and the send and receive lists, and points the references given and mpiRegions and
  // mpiHelper at them (the storage stays in this object). Process 0 must hold the zone grid, the
  // elevation model and "river_links" whole; every process calls it at the same point.
  void CreateMPIRegions(int64_t*& cellCounts, std::vector<exchange_list_entry>*& sends,
                        std::vector<exchange_list_entry>*& receives, int32_t& bandFirstRow,
                        int32_t& bandLastRow);

  // --- strip and halo grids and exchange lists (defaultini_exchangelists.cpp) ---
  // Process 0's "MPIHelper" row for one row of "MPIRegions" (elements 1..columns): element 0 the
  // leading nodata cells, then a pair (value, length) for every later run of equal values.
  static std::vector<double> DescribeRegionRuns(const double* regionsRow, int32_t columns,
                                                double nodataValue);
  // Another process's "MPIHelper" row: element 0 is 0, then a pair (first column, length) for every
  // run of cells of process.
  static std::vector<double> DescribeOwnStrips(const double* regionsRow, int32_t columns, int32_t process);
  // Fills "MPIHelper" and "MPIHalo" of this process from its rows of "MPIRegions".
  void FillHelperAndHalo(int32_t bandFirstRow, int32_t bandLastRow);
  // The receive list from "MPIHalo" over rows first..last; the peers' strip requests then make the
  // send list. Collective.
  void BuildExchangeLists(int32_t first, int32_t last);

  // --- zone grid, elevation model, standard and variable grids (defaultini_grids.cpp) ---
  // Records "[zone_grid]", "[elevation_model]" and "[standard_grids]" of the open control file in
  // grid-list entries 1..standardGridCount + 2; reads no grid.
  virtual void ReadStandardGrids();
  // Header of the zone grid's file (text, binary float or double). Process 0 only.
  virtual void ReadZoneGridHeader(int32_t& columns, int32_t& rows, double& xll, double& yll, double& size,
                                  double& nodataValue);
  // Reads "[variable_grids]" from the preprocessed copy and reads or creates every variable grid
  // behind the standard grids. Collective.
  virtual void ReadVariableGrids();

  // --- zones, regions and region weights (defaultini_zones.cpp) ---
  // Zone table, zone lookup and row extents of the zone grid (entry 1 of grids), made on process 0
  // and held by every process; a null weights grid weighs every cell 1. Collective.
  virtual void RankZoneGrid(grid_list_entry* grids, double** weights, int32_t columns, int32_t rows,
                            double nodataValue);
  // Finds or makes "regression_regions", reads "[region_transition_distance]", ranks the regions
  // and makes, distributes and writes once the second and third region grids and the weight grids.
  // Collective.
  virtual void MakeRegionWeightGrids();
  // Process 0: fills the second and third region grids and the weight grids for all rows.
  virtual void ComputeRegionWeights();
  // Region count, largest region code, region lookup and region centres of the region grid at
  // index, made on process 0 and held by every process. Collective.
  virtual void RankRegions(int32_t index);

  // --- domain geometry and derived grids (defaultini_derived.cpp) ---
  // Reads the first integer of the required "[radiation_correction]" of the open control file into
  // radiationCorrectionSwitch; returns the count of values read.
  virtual int32_t ReadRadiationCorrectionSwitch();
  // "CellSizeX", "CellSizeY" and "RelCellArea" over the working rows: the given ones checked, the
  // missing ones made and written once; invalid cells nodata. Code 66 for a zero or inconsistent size.
  virtual void CheckCellSizes();
  // "CoordX" and "CoordY": the lower-left corner of every cell, accumulated from the cell sizes
  // over the whole domain on process 0 and handed to the others; written once. Collective.
  virtual void MakeCoordinateGrids();
  // Largest value of the grid at position over the valid cells of every process. Collective.
  virtual double GetGlobalMaximum(int32_t position);
  virtual double GetMaxElevation();
  // The grids "landuse1".."landuseN" of the multilayer land use, halos exchanged. Collective.
  virtual void MakeLanduseLayerGrids();
  // Layer codes of layer for the own valid cells of the band rows, nodata at every other cell that
  // the grid holds (a grid of NewLayerGrid: the cells of layerGridExtents).
  void FillLanduseLayerGrid(int32_t layer, double** grid);
  // Model variant 1: "available_soil_moisture", "hydraulic_conductivity" and "fillable_porosity".
  virtual void make_nFK_kWert_and_Na();
  // The cell gets the mean of its valid neighbours; unchanged without one.
  virtual void FillFromNeighbours(int32_t row, int32_t col, double** grid);
  // "slope_angle" and "slope_aspect" in degrees from the elevation model, computed on process 0
  // and handed to the others; written once. Collective.
  virtual void make_Slope_and_Aspect();
  // Reports when the grid list holds no "ice_firn".
  virtual void check_ice_firn_grid();
  // Registers a new grid, filled with value, at the first free entry as a grid this object owns;
  // counts it among the standard grids. Code 12 with message when the list is full. The grid
  // covers the working rows, or with ownCellsOnly the band rows: a grid that every process fills
  // for its own cells alone needs no other rows on process 0 either. With layerGrid (and
  // ownCellsOnly) it holds only the cells of NewLayerGrid.
  double** MakeDerivedGrid(const std::string& identifier, const std::string& fileName, double value,
                           int32_t& position, const std::string& fullMessage, bool ownCellsOnly = false,
                           bool layerGrid = false);
  // Writes the grid at position once through its output code.
  void WriteDerivedGridOnce(int32_t position);
  // Process 0 keeps only the band rows of the grid at position, a grid of this object over every
  // row that it computed whole, handed to the other processes and wrote: from then on every
  // process reads its own cells alone. Every entry that holds the grid takes the band grid. The
  // grid stays whole while an entry keeps statistics, a copy or a re-reading over its rows. The
  // grid that the entry holds afterwards.
  double** KeepBandOnly(int32_t position);
  // At the end of the set-up (the code checks and the grids derived from them are done), process 0
  // keeps only the band rows of the grids of this object that it read or made whole and reads only
  // in its band from then on (land use, soil types, albedo, flow times, slope aspect): their other
  // rows are null. The grids keep their row arrays, so that every holder keeps its pointer. Grids
  // that KeepBandOnly would keep whole stay whole.
  void KeepOwnBandsOnly();
  // At the same time, with the cells not divided between processes: the grids of this object that it
  // read or made whole and that every reader takes at the cells of the basin alone from then on (the
  // same grids) keep only the cells of the row extents (memory_handling::KeepExtentsOnly), unless an
  // entry writes them, counts them in statistics, keeps a copy or reads them again, or the coupling
  // fills them.
  void KeepBasinCellsOnly();
  // True when this process computes the cell: every valid cell with one process, else its own.
  bool OwnsCell(int32_t row, int32_t col) const;

  // --- grid statistics, hand-over and release of the tables (defaultini_handover.cpp) ---
  // A zonal statistic for every grid from entry 2 on that names a statistics file.
  void CreateGridStatistics();
  // Builds the run context from what the initialisation has read; the name buffer is freed
  // afterwards.
  void BuildRunContext();
  // The run mode of the command line and the response units, recorded in the run context for
  // the objects made afterwards.
  void RecordRoutingOnly(bool routingOnly) { context.routingOnly = routingOnly; }
  void RecordResponseUnits(int32_t mode, std::vector<hru_entry>* units) {
    context.domain.responseUnitMode = mode;
    context.domain.hruList = units;
  }
  // The run context; ReadGroundwaterSubsteps adds the number of sub-steps.
  const RunContext& Context() const { return context; }
  // The domain this object builds and every model object views: the reading writes into it.
  RunDomain& Domain() { return context.domain; }
  // Frees the multilayer land-use, land-use, soil and irrigation tables.
  void FreeTables();
  // Frees the statistics of the grids and their zone-table copies; with clearEntries the grid-list
  // entries forget them too.
  void FreeGridStatistics(bool clearEntries);

  // --- spin-up settings and hydrologic response units (defaultini_hrus.cpp) ---
  // Reads "[SpinUp]" (the three values 0 without the section or with the SpinUp switch 0) and,
  // with the switch set, builds the response units of this process's cells from the class grids
  // of the section or from the standard grid "HydrologicResponseUnits", with the grids
  // "HydrologicResponseUnits" and "MasterHydrologicResponseUnits". units receives the HRU list
  // (entry 0 empty, units 1, 2, ... numbered by this process) before anything else and keeps it
  // whatever follows; the caller owns it. Collective: every process calls it once, after the
  // initialisation, and a failure on any process is thrown on every process.
  void CreateHRUs(int32_t& spinUpSwitch, int32_t& doTemperaturePreSpinUp, int32_t& repeatCnt,
                  std::unique_ptr<std::vector<hru_entry>>& units);
  // The units of every process numbered as in one process: by their first cell in the whole grid,
  // which becomes their master cell (collective; the unit and master grids of this process's
  // working rows first..last rewritten).
  void NumberUnitsAcrossProcesses(std::vector<hru_entry>& list, int32_t unitIndex, int32_t masterIndex,
                                  int32_t first, int32_t last);

  // Steps 6, 7 and 8 of the initialisation: the domain grids read on process 0, the zones ranked
  // and the domain grids distributed, the standard and variable grids read or created.
  void ReadDomain();
  // Process 0, after reading the domain grids: every cell of the basin has an altitude that the
  // altitude corrections can use (code 22 naming the first other one).
  void CheckElevationInBasin() const;
  // Step 13: the code check of "landuse" and its layer grids.
  void MakeLanduseLayers();
  void DistributeDomain();
  void ReadGrids();
  // An earlier standard grid that holds the same values as the one at index and that, like it, no
  // part of the model writes (read from the same file alike, or the same default value in every cell
  // of the zones; kept, not read again periodically): the one grid both entries share. 0 for none.
  int32_t EqualStandardGrid(int32_t index) const;
  // True when the standard grid at index, read into grid (rows first..last), is "zonegrid_soilmodel"
  // with the values of the zone grid in every row, kept and not read again periodically: the
  // sub-models only read it, so that it can share the zone grid's memory. Only on one process.
  bool HoldsTheZoneGrid(int32_t index, double** grid, int32_t first, int32_t last) const;
  // Gives every standard grid that shares another's grid, or whose grid another shares, and that
  // carries identifier its own copy of the values (before anything writes into it).
  void UnshareStandardGrid(const std::string& identifier);
  // Whether a standard grid of identifier that is made, not read, holds the cells of the row extents
  // alone (when it is neither written nor counted in statistics nor re-read or restored): the
  // grids that every reader reads at cells of the basin alone.
  static bool MadeOverExtents(const std::string& identifier) {
    return identifier == "albedo" || identifier == "drainage_depth" || identifier == "drainage_distance" ||
           identifier == "max_ponding_storage";
  }
  // A made standard grid of identifier held over the row extents alone takes whole rows, nodata
  // outside the extents, for a reader that fills every cell of a row in place (the coupling). Only
  // before the models take the grid.
  void GiveStandardGridWholeRows(const std::string& identifier);
  // Band of rows of this process and the division of the cells between the processes.
  void DecomposeDomain();
  // True once the cells are divided between several processes; until then every process holds
  // every row of every grid.
  bool Distributed() const;
  // Rows of the grids of this process: all on process 0, else the band with one more row on each
  // side where the band has a neighbour.
  void WorkingRows(int32_t& first, int32_t& last) const;
  // The band of this process with one more row on each side where the band has a neighbour: the
  // rows of grids that every process computes for its own cells alone (process 0 included).
  void BandRows(int32_t& first, int32_t& last) const;
  // Hands process 0's values of the grid at index to the other processes: their cells and halo
  // rows once the cells are divided, every row before.
  void ShareGrid(int32_t index);
  // Every row of process 0's grid to the other processes, which hold every row.
  void BroadcastWholeGrid(double** grid);
  // Process 0's status, then its grid header, to every process.
  void ShareHeader(int32_t& status);
  // Process 0's status to every process, so that an error of process 0 ends every process.
  void ShareStatus(int32_t& status);
  void Barrier();
  // Closes the control-file handle when it is open (code 11 when closing fails).
  void CloseControlFile();
  // Forgets the region tables and grid references.
  void ClearRegions();
  // A grid of rows first..last (all columns) that this object frees; every cell holds value.
  double** NewGrid(int32_t first, int32_t last, double value);
  // As NewGrid, but holding only the cells of layerGridExtents (an ExtentGrid); NewGrid without
  // row extents.
  double** NewLayerGrid(int32_t first, int32_t last, double value);
  // Frees the grids this object made and forgets them.
  void FreeOwnGrids();
  // Frees one grid this object made and forgets it; nothing for a grid it did not make.
  void FreeOwnGrid(double** grid);

  // Who reads grids of the initialisation during the run: the modules that read "CellSizeX" and
  // "CellSizeY" (groundwater, surface routing), the regional superposition's use of the region
  // grids, the unsaturated zone's use of the standard grids "drainage_depth" and
  // "drainage_distance", and the grids that other objects read by their position (point output,
  // data assimilation).
  struct SetUpGridReaders {
    bool cellSizes = false;
    bool regionGrids = false;
    bool drainageGrids = false;
    std::function<bool(int32_t)> readsPosition;
  };
  // Once every module is made: frees the grids that only the initialisation has read, so that
  // the time loop runs without them: "MPIHalo", and, where nobody in readers and no coupling reads
  // them, "CellSizeX" and "CellSizeY" and the region and weight grids where this object made them,
  // and the drainage grids. Their entries stay registered (modelobject::ReleaseAfterSetUp).
  void ReleaseSetUpGrids(const SetUpGridReaders& readers);
  // Once the regional superposition is made: frees the region and weight grids made here when it
  // does not read them (read false) and the control file does not name them.
  void ReleaseRegionGrids(bool read);

  // --- per-step grid services (defaultini_periodic.cpp) ---
  // Re-reads the standard grids that have a periodicity from their date-stamped files and restores
  // the grids that are not persistent; code grids are checked and recoded again. Collective.
  virtual void UpdatePeriodicGrids(const ModelDate& when, int32_t timeStep);
  // Output of the grids from position 2 to the last before the variable grids, and of the variable
  // grids, by their output codes. Collective.
  virtual void WriteAllGrids(const ModelDate& when);
  virtual void WriteVariableGrids(const ModelDate& when);
  // Zonal statistics of the grids that name a statistics file; every cell counts once, on the
  // process that owns it. EndStepAllStatistics is collective.
  void BeginStepAllStatistics();
  void AddAllGridsToStatistics();
  void EndStepAllStatistics(const ModelDate& when);
  void FlushAllStatistics();
  // Sub-steps per time step from "[soil_surface_groundwater_substeps]" (1 without the section).
  int32_t ReadGroundwaterSubsteps();
  // Checks and recodes a code grid ("landuse", "soil_types", "irrigation_codes") after its values
  // were replaced, and fills the land-use layer grids again. Collective.
  void RecheckCodeGrid(int32_t index);

  // --- external coupling (defaultini_coupling.cpp) ---
  // Reads "[ExternalCoupling]" of the preprocessed copy, which stays open for the end step;
  // without the section, or with the coupling mode 0, the coupling stays inactive.
  virtual void GetCouplingParameters();
  virtual bool CouplingActive() const { return couplingMode == 1; }
  virtual const std::string& GetSemaphoreFileName() const { return semaphoreFile; }
  virtual const std::string& GetInformSemaphoreFileName() const { return informSemaphoreFile; }
  virtual const std::string& GetInformSemaphoreContent() const { return informSemaphoreContent; }
  virtual int64_t GetWaitInterval() const { return waitInterval; }
  virtual char GetExternalGridMode() const { return intervalLetter; }
  virtual int32_t GetExternalTimeStep() const { return externalTimeStep; }
  // True when an external grid is read into "GWTableExtern".
  virtual bool HasExternalGWTable() const;
  // Finds the internal grids of the read and write lists in the grid list and, on process 0, the
  // statistics in the first usable entries of registry (codes 1003, 1004, 1005).
  virtual void LinkCouplingGrids(statistics_registry_entry* registry, int32_t usableEntries);
  // Reads every external grid into its internal grid, then renames, deletes or keeps its file;
  // process 0 deletes the semaphore file. Collective.
  virtual void ReadExternalGrids(int64_t year, int64_t month, int64_t day, int64_t hour);
  // A step without coupling output: the accumulating grids and statistics take its values.
  virtual void AccumulateCouplingStatistics();
  // The grids and statistics of a completed coupling period. Collective.
  virtual void WriteCouplingOutput(int32_t hour, int32_t day, int32_t month, int32_t year, bool hourChanged,
                                   bool dayChanged, bool monthChanged, bool yearChanged);
  // Frees the coupling lists and their accumulators.
  void FreeCoupling();

  struct ExternalReadGrid {
    std::string fileName;
    std::string internalName;
    int32_t fillcode = 0;
    int32_t renameCode = 0;
    int32_t gridIndex = 0;  // grid-list position of the internal grid once linked
  };
  struct ExternalWriteGrid {
    std::string fileName;
    std::string internalName;
    std::string writeCode;
    int32_t gridIndex = 0;
    double** accumulator = nullptr;  // rows 1..nrows, for "Sum", "Mean" and "SumTotal..."
  };
  struct ExternalStatistic {
    std::string fileName;
    std::string entity;
    std::string writeCode;
    statistics_registry_entry linked{};  // own copy of the registry entry (process 0)
    bool isLinked = false;
  };
  int32_t couplingMode = 0;
  std::string semaphoreFile;
  int64_t waitInterval = 100;
  char intervalLetter = 'I';
  int32_t externalTimeStep = 0;
  std::vector<ExternalReadGrid> externalReadGrids;
  std::vector<ExternalWriteGrid> externalWriteGrids;
  std::vector<ExternalStatistic> externalStatistics;
  std::string informSemaphoreFile;
  std::string informSemaphoreContent;
  int32_t couplingStepCount = 0;

  // The current values of the write grid's internal grid added to its accumulator on the cells
  // this process computes; every other cell of the row extents nodata.
  void AddStepToAccumulator(const ExternalWriteGrid& entry);
  // A new period: 0 on the cells this process computes, nodata on the other cells of the extents.
  void ResetAccumulator(const ExternalWriteGrid& entry);
  // Writes grid (of grid-list entry index) under fileName: gathered to process 0 with several
  // processes; cells outside the zones nodata.
  void WriteCouplingGrid(int32_t index, double** grid, const std::string& fileName);
  // Process 0: the zone values of a coupling statistic by its write code, into its text file.
  void WriteCouplingStatistic(ExternalStatistic& statistic, int32_t hour, int32_t day, int32_t month,
                              int32_t year);

  statistics_registry_entry* statisticsRegistry = nullptr;
  int32_t registryCapacity = 0;
  int32_t modelVariant = 0;
  int32_t initStep = 0;
  std::string preprocessedName;             // name of the preprocessed copy after step 0
  std::vector<double**> landuseLayerGrids;  // "landuse" and its layer grids, positions 0..layers

  model_wide_settings& settings = context.settings;  // read into the context directly
  int32_t timestep = 0;          // minutes; 0 selects the legacy form of "[model_time]"
  int32_t irrigationSwitch = 0;  // first value of "[irrigation]"
  int32_t radiationCorrectionSwitch = 0;
  double maximumElevation = 0;    // largest elevation of the domain, every process
  int32_t landuseLayerCount = 0;  // layers of "landuseLayerGrids" (1 without a multilayer table)

  // Grids of the domain and the grids this object owns in the grid list.
  double** zoneGrid = nullptr;        // entry 1
  double** elevationModel = nullptr;  // entry 2
  // Entries after 1 and 2 that this object owns: standard grids, variable grids, derived grids.
  int32_t standardGridCount = 0;
  int32_t variableGridCount = 0;
  int32_t firstVariableGridPosition = 0;
  std::vector<int32_t> variableGridReadSwitches;  // positions 1..variableGridCount

  // The statistics of the grids and their zone-table copies (defaultini_handover.cpp).
  std::vector<zonalstatistic*> ownStatistics;
  std::vector<zone_table_entry*> ownZoneTableCopies;

  // Derived grids (defaultini_derived.cpp): "CellSizeX", "CellSizeY", "RelCellArea" with their
  // positions and whether each was given; "CoordX", "CoordY", "slope_angle", "slope_aspect".
  int32_t cellSizeIndex[3] = {0, 0, 0};
  bool cellSizeGiven[3] = {false, false, false};
  double** cellSizeGrids[3] = {nullptr, nullptr, nullptr};
  int32_t coordinateIndex[2] = {0, 0};
  double** coordinateGrids[2] = {nullptr, nullptr};
  int32_t slopeIndex = 0;
  int32_t aspectIndex = 0;
  double** slopeGrid = nullptr;
  double** aspectGrid = nullptr;
  int32_t elevationModelIndex = 0;
  // Process 0 of a run with several processes: the elevation model as read, rows 1..nrows, kept
  // from step 7 to step 18, since the halo exchanges of the distribution may overwrite its cells
  // outside the zones, which slope and aspect use.
  double** wholeElevationModel = nullptr;
  void KeepWholeElevationModel();
  void FreeWholeElevationModel();

  // Regions: "regression_regions", "regression_regions2" and "regression_regions3", the weight
  // grids "regression_weights1" to "regression_weights3", and their grid-list positions.
  double transitionDistance = 0;                                   // m
  double** regionGrids[4] = {nullptr, nullptr, nullptr, nullptr};  // 1..3
  double** weightGrids[4] = {nullptr, nullptr, nullptr, nullptr};  // 1..3
  int32_t regionGridIndex[4] = {0, 0, 0, 0};
  int32_t weightGridIndex[4] = {0, 0, 0, 0};
  bool regionGridMade = false;  // "regression_regions" made here, not a standard grid

  // Storage behind the base's zoneTable, zoneLookup, rowExtents, regionLookup and regionCentres.
  std::vector<zone_table_entry> zoneTableStore;
  std::vector<int32_t> zoneLookupStore;
  std::vector<row_extent_entry> rowExtentStore;
  std::vector<int32_t> regionLookupStore;
  std::vector<region_centre_entry> regionCentreStore;

  // A grid this object allocated, freed by DeleteModule or at destruction.
  struct OwnGrid {
    double** grid;
    int32_t firstRow;
    int32_t lastRow;
  };
  std::vector<OwnGrid> ownGrids;
  // Standard grids that share the grid of an earlier one: (sharing entry, entry of the grid).
  std::vector<std::pair<int32_t, int32_t>> sharedStandardGrids;

  // The grids with a zonal statistic in the step's statistics pass (kept from step to step).
  struct StatisticPass {
    double** grid;
    double** zones;
    const int32_t* lookup;
    zonalstatistic* statistic;
  };
  std::vector<StatisticPass> statisticPasses;
  // The statistics whose step EndStepAllStatistics ends (kept from step to step).
  std::vector<zonalstatistic*> endingStatistics;

  // The decomposition: the river-link list (larger links first, equal sizes by increasing id), the
  // cells of this process's region by the process that handles their link
  // (ownCellsByLinkProcess), and the cells of the links this process handles by the process whose
  // region holds them (linkCellsByOwner).
  std::vector<std::unique_ptr<RiverLink>> riverLinks;
  std::vector<std::vector<RiverLinkCell>> ownCellsByLinkProcess;
  std::vector<std::vector<RiverLinkCell>> linkCellsByOwner;
  double** mpiHalo = nullptr;
  // "MPIRegions", "MPIHelper" and "MPIHalo", their grid-list positions (0 before they exist) and the
  // rows their grids hold on this process.
  double** decompositionGrids[3] = {nullptr, nullptr, nullptr};
  int32_t decompositionGridIndex[3] = {0, 0, 0};
  int32_t decompositionFirstRow = 0;
  int32_t decompositionLastRow = -1;
  // Storage behind the base's cellsPerProcess, sendList and receiveList once they are made.
  std::vector<int64_t> cellsPerProcessStore;
  std::vector<exchange_list_entry> sendListStore;
  std::vector<exchange_list_entry> receiveListStore;

  // --- per-layer land-use grids and phenology (defaultini_layergrids.cpp, defaultini_phenology.cpp) ---
  // Makes or takes over the land-use parameter grids of every layer 1..layerCount and the state of
  // the dynamic phenology, fills them for the model's start date and links the dynamic land-use
  // entries to the state; nothing when the per-layer land-use code grids do not exist. Collective
  // (halo exchanges).
  virtual void generateMultiLayerParameterGrids(int32_t layerCount);
  // Every time step: sums the day's mean temperature, and at the step that ends at midnight runs
  // the phenology and writes the parameters of the day; counts the steps of the vegetation period
  // and raises the requests of the vegetation-period statistics. timeStep in minutes.
  virtual void UpdateLanduseParameters(const ModelDate& when, int32_t timeStep);
  // A spin-up repetition starts again at the start date: the parameters of the day before the start,
  // as a run started from the state of the repetition before sets them; the vegetation-period
  // counters go on, and so does the albedo when the snow cover keeps it (keepAlbedo).
  void RestartLanduseDay(bool keepAlbedo);
  // The same update; the four further per-layer grid arrays are not used (nothing calls it).
  virtual void UpdateLanduseParametersEx(const ModelDate& when, int32_t timeStep, double*** grids1,
                                         double*** grids2, double*** grids3, double*** grids4);
  // Advances the phenology state of every own cell and layer by the day julianDay.
  void UpdatePhenology(int32_t julianDay, int32_t layerCount);
  // The values that the update carries from step to step (the day's mean so far, the seven-day
  // stack and its count of days, the vegetation-period counters and, with dynamic phenology, its
  // sums) go with the state: the grids made here are written at the end of the run (file names as
  // their identifiers, "TemperatureMOVAVG7.stk" for the stack) with the count of days as text
  // ("TemperatureMOVAVG7_days"); with readSwitch 1 they are read back from the initial state
  // directory (a WARNING for each missing file). Collective.
  void KeepPhenologyState(int32_t readSwitch);

  // Per-layer grids, each a vector over layers 1..L (element 0 unused), with grid-list positions.
  enum LayerWord : int32_t {
    kRootDepth,
    kVegetationCoverage,
    kLeafAreaIndex,
    kCanopyResistance,
    kInterceptionResistance,
    kRoughnessLength,
    kVegetationStart,
    kVegetationStop,
    kVegetationDuration,
    kForcingSum,
    kPhenoStart,
    kChillingSum,
    kFStar,
    kLayerWordCount
  };
  std::vector<double**> layerGrids[kLayerWordCount];
  std::vector<int32_t> layerGridIndex[kLayerWordCount];
  std::vector<double***> startTimeStacks;  // "MultipleStartTimes" n, levels 0..level_count + 1
  std::vector<int32_t> startTimeStackIndex;
  double** albedoGrid = nullptr;
  double** evaporationResistanceGrid = nullptr;
  double** temperatureAverageGrid = nullptr;  // "TemperatureAVG"
  double** leafFallGrid = nullptr;            // "StartDayOfLeaveFall"
  double** movingMeanGrid = nullptr;          // "TemperatureMOVAVG7"
  double*** movingMeanStack = nullptr;        // level 0 cold days, 1..7 daily means (newest 1)
  int32_t albedoIndex = 0;
  int32_t evaporationResistanceIndex = 0;
  int32_t temperatureAverageIndex = 0;
  int32_t leafFallIndex = 0;
  int32_t movingMeanIndex = 0;
  double** temperatureGrid = nullptr;  // "temperature", found at the first update
  double** meanThetaGrid = nullptr;    // "MeanThetaInRootZone" when it exists
  int32_t parameterLayerCount = 0;     // layers of the grids made, 0 before
  int32_t phenologyLevelCount = 0;     // largest fixpoint count of the land-use entries
  int32_t dailyMeansHeld = 0;          // daily means in the seven-day stack, 0..7
  int32_t lastDailyUpdate[4] = {-1, -1, -1, -1};  // hour, day, month, year; -1 before the first
  int64_t missingTemperatureCount = 0;            // cells skipped in the day's mean so far
  bool dynamicPhenology = false;                  // some entry has method 3 to 6
  bool cellFixpointStacks = false;                // some entry has method 5 or 6
  // Stacks this object allocated; freed with the object.
  struct OwnStacks {
    struct Stack {
      double*** stack;
      int32_t firstRow;
      int32_t lastRow;
    };
    std::vector<Stack> list;
    OwnStacks() = default;
    OwnStacks(const OwnStacks&) = delete;
    OwnStacks& operator=(const OwnStacks&) = delete;
    ~OwnStacks();
  };
  OwnStacks ownStacks;
  // The cells that the land-use layer grids made here hold: the row extents of the basin in the
  // band, whole rows in the halo rows (another process's extents there are not kept).
  std::vector<row_extent_entry> layerGridExtents;
  // Grid-list entries of the carried values that generateMultiLayerParameterGrids made itself.
  std::vector<int32_t> madeStateGrids;
  bool phenologyStateKept = false;

 private:
  void ReadPhenologyState();
  void WritePhenologyState(const int64_t (&date)[5], bool movingMeanWritten);
  // Start values of layer n for the model's start date (defaultini_layergrids.cpp); a restart
  // keeps the vegetation-period counters that were read, and the albedo unless albedo is set.
  void SetLayerStartValues(int32_t n, bool restart, bool albedo);
  // Frees "MPIRegions", "MPIHelper" and "MPIHalo"; with releaseEntries their grid-list entries are
  // released too.
  void FreeDecompositionGrids(bool releaseEntries);
  // Frees "MPIHalo" unless readLater(its position).
  void ReleaseHalo(const std::function<bool(int32_t)>& readLater);
  // The region and weight grids that this object made, with their positions.
  std::vector<std::pair<int32_t, double**>> RegionGridsMadeHere() const;
  // Releases the entries of made (position, grid) that are not readLater and frees each of their
  // grids that this object made and no entry holds any more.
  void ReleaseGrids(const std::vector<std::pair<int32_t, double**>>& made,
                    const std::function<bool(int32_t)>& readLater);
  // True when the control file holds the identifier of entry index as a whole name (or cannot be
  // read): a point output, the coupling or the data assimilation may read the grid by that name.
  bool NamedByControlFile(int32_t index);
  // As NamedByControlFile, for an identifier.
  bool NamedInControlFile(const std::string& identifier);
  // True when a derived grid of this identifier holds the cells of the row extents alone
  // (NewLayerGrid): on one process, or on a process other than 0 of a decomposed run, which takes
  // its cells and halos from process 0; process 0 of several computes it over every row, and a
  // grid that the control file names may be filled in place, whole rows, by the coupling.
  bool DerivedGridOnExtents(const std::string& identifier);
  // Copies the cells that grid, a grid of NewLayerGrid over the rows first..last, holds from whole,
  // a grid of whole rows over them.
  void CopyIntoLayerGrid(double** whole, double** grid, int32_t first, int32_t last) const;
};
