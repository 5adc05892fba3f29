// Discharge routing through channels, inflows, abstractions, reservoirs and lakes (section
// "routing_model", required). Construction reads the section on process 0: the limits of the
// water-level-discharge tables, the routed-discharge statistics, the observed discharge table
// and its columns, and the routing descriptions, one routingclass each, whose tables it writes.
// Every step routes the runoff of the subbasins through the descriptions to the outlet, compares it
// with the observed discharge and writes the routed discharge; a routing-only run reads the runoff
// from the total-runoff table of a former run. The values of the lake cells (ponding, evaporation,
// surface water and the ponds' tracers) go to process 0 before the routing and the lakes' ponding
// and tracers back to the owners of the cells afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "gridio/efficiency_record.h"
#include "gridio/routstatistic.h"
#include "gridio/timeseriestable.h"
#include "routing/routingclass.h"

class SP_class;
struct riverflow_table_entry;

class abflussmodellklasse : public teilmodellklasse {
 public:
  // Longest line of a routing description (line end not counted) and longest file name.
  static constexpr size_t kDescriptionLineLimit = 2400;
  static constexpr size_t kFileNameLimit = 2400;
  static constexpr int32_t kMaxJoinedCodes = 9;
  static constexpr int32_t kObservedWindowRows = 21;  // row 10 is the current step

  // settings carry the zone data of the unsaturated zone (the application's own in routing-only
  // mode); readStorageSwitch is the unsaturated zone's switch for the storage content file (0 in
  // routing-only mode). result receives 0 or the code of the failure, which is also thrown. Only
  // process 0 reads the section beyond its head; the module is off on every other process.
  abflussmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                      const RunContext& context, statistics_registry_entry* registry,
                      int32_t registryCapacity, int64_t startMinute, int64_t startHour, int64_t startDay,
                      int64_t startMonth, int64_t startYear, int32_t tracerCount, tracer_entry* tracerTable,
                      int32_t readStorageSwitch, const ZoneSet* zones = nullptr);
  ~abflussmodellklasse() override;

  // Occurrences of pattern in text, overlapping ones included ("&&&" holds "&&" twice).
  static int32_t CountOccurrences(const std::string& text, const std::string& pattern);

  void DeleteModule() override;
  virtual void ReleaseStorageFileName();
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  // Keeps the name for the end of the run and, unless readSwitch is 0, 2 or 4, reads the states of
  // every routing description from "[routing_model_v2]" or the older "[routing_model]" of that
  // file (input directory in front): 64 when it cannot be opened, 71 for a missing section or a
  // block that does not match the network. Called once the channels have their start states.
  virtual void ReadStorageContent(const std::string& storageFileName, int32_t readSwitch);
  // "[routing_model_v2]" into the kept name (or "storage.ftz") in the output directory, creating
  // the file; a file that cannot be created gives a WARNING entry and the run ends normally.
  virtual void WriteStorageContent();
  // With irrigation: the rows of maxirrig and maxirrigFromReservoirs that the next step's
  // irrigation takes, after the blocks of the descriptions. A file without them gives a WARNING and
  // none; a row that is not one finite number per position ends the run with 71.
  void WriteCarriedIrrigation(FILE* file) const;
  void ReadCarriedIrrigation(FILE* file, const std::string& path);
  // The entry of a stored value that differs from the control file; throws 72.
  virtual void ReportStorageMismatch(const std::string& fileName, double controlValue, double storedValue);
  // The total runoff to route (by tracer and subbasin position, not owned); null opens the
  // total-runoff table in routing-only mode and is refused with 43 otherwise.
  virtual void SetDischargeInput(double** runoff);
  virtual void SetRiverflowTable(riverflow_table_entry* table);
  virtual void SetDischargeUnit(int32_t unit);
  virtual void SetIrrigationDemand(zone_table_entry* demand);
  // The arrays handed to the irrigation model; null while the module is off.
  virtual double** GetMaxIrrig();
  virtual double** GetMaxIrrigFromReservoirs();
  virtual int32_t** GetRoutingTarget();
  virtual double** GetAbfrel();
  // surfaceWater: the grid-list entry of the water reaching the lakes from above, handed by the
  // application's wiring (0 without one; the lake model then refuses to start).
  virtual void InitLakeModel(int32_t surfaceWater);
  // After the stored states are read: the lakes learn whether the groundwater model runs, and the
  // ponding their set-up gave their cells goes from process 0 to the processes that own them
  // (every process calls it).
  virtual void FinishLakeSetUp(bool groundwaterRuns);
  // Whether lakes lie on the grid ("lake_codes" with the lake model on), known on every process.
  bool LakesOnGrid() const { return lakeMaskIndex > 0; }
  // "[lake_model]" when the grid "lake_codes" exists: lakeModelActive and readStorageGrids.
  virtual void ReadLakeModelSection(const std::string& section);
  // Every code of "lake_codes" at a cell of the basin names a lake of the routing, else the run
  // ends on every process (22). Collective.
  void CheckLakeCodes();
  virtual void CollectReservoirs(std::vector<SP_class*>& reservoirs);
  // Attaches the flow arrays, checks the internal inflows (300 to 303), sets the channel states
  // and, unless the states are read from the storage file, fills the channels by a spin-up.
  virtual void ConnectAndInitRouting();
  virtual void RunTimeStep(const ModelDate& when);
  // Routing-only mode: the date of the current input row; -9999 in every field without input.
  virtual void GetRoutingModeInputDate(int64_t& minute, int64_t& hour, int64_t& day, int64_t& month,
                                       int64_t& year);
  virtual void ReadRoutingModeInput();
  // True without input, so that a routing-only run without routing makes one step.
  virtual bool IsRoutingModeInputEnd();
  virtual void FlushBuffers();
  void FreeTracers() override;
  // Routing-only mode: opens the total-runoff table at the start date (28, 11, 1400, 1410, 1420).
  virtual void InitRoutingMode();

  // Lake cells of every process; null without lakes.
  int64_t* lakeCellCounts = nullptr;

  // --- settings of the section ---
  int32_t routingOnProcess0 = 0;
  double qMin = 0;          // l/s/km2
  double qMax = 0;          // l/s/km2
  double numIntervals = 0;  // of the water-level-discharge tables
  int32_t subint = 1;       // sub-intervals per step
  std::string dischargeStatFile;
  int32_t dischargeStatCode = 0;
  std::string observedFile;
  std::vector<int32_t> observedColumn;  // by position, 0 none
  int32_t rsquareOffset = 0;
  int32_t useObservedDischarge = 0;
  int32_t dischargeUnit = 0;  // third value of "[output_interval]"
  int32_t lakeModelActive = 0;
  int32_t readStorageGrids = 0;

  // --- the network ---
  int32_t numSubbasins = 0;
  int32_t numRoutings = 0;
  RoutingElementCounts totals;
  std::vector<std::unique_ptr<routingclass>> routings;  // 1..numRoutings, [0] empty
  // [0] tributary positions in reading order (ended by the first entry not above 0), [1] the
  // position each position flows into, [2] the routing description of each subbasin position.
  std::vector<std::vector<int32_t>> routingTarget;
  std::vector<std::vector<double>> abfrel;  // [0] relative areas ([0][0] basin area, km2), [1] area factors
  std::vector<std::vector<double>> maxirrig, maxirrigFromReservoirs;  // per tracer, by position
  std::vector<double> positionValues;                                 // by position, for the steps
  // The shared flow arrays of the routing descriptions: per tracer by position (subbasins, inflows
  // and abstractions), per tracer and sub-interval by position, and their row pointers.
  std::vector<std::vector<double>> positionFlow;
  std::vector<double*> positionFlowRows;
  std::vector<std::vector<double*>> perSubintervalRows;
  std::vector<double**> perSubintervalTracers;
  std::vector<double**> translationRows;
  std::vector<double*> observedRows;  // rows 0..20 of observedWindow, empty without the table
  std::map<int32_t, int32_t> lakeBypass;
  ReservoirLevelMap levelMap;  // reservoir number -> its level, volume change and area
  double** Qg = nullptr;
  std::vector<std::vector<double>> ownRunoff;  // routing-only: the runoff read from the table
  std::vector<double*> ownRunoffRows;
  zone_table_entry* irrigationDemand = nullptr;
  riverflow_table_entry* riverflowTable = nullptr;
  int32_t spinUpSteps = 0;
  std::vector<std::vector<double*>> translationBuffer;  // per tracer, by position (subbasins, inflows)
  std::vector<std::vector<std::vector<double>>> positionFlowPerSubinterval;  // tracer, sub-interval, position
  int32_t maxStorageElements = 0;
  std::set<int32_t> inflowNumbersUsed;

  // --- routed-discharge statistics and the observed discharge ---
  std::unique_ptr<routstatistic> dischargeStatistic;
  std::vector<zone_table_entry> dischargeZones;
  // The water in the channels of every subbasin's description, every step while the routed discharge
  // is written (its file name with "_store").
  std::unique_ptr<zonalstatistic> channelStatistic;
  std::vector<zone_table_entry> channelZones;
  std::unique_ptr<TimeSeriesTable> observedTable;  // null when the table cannot be opened
  int32_t numObservedColumns = 0;
  std::vector<std::vector<double>> observedWindow;  // rows 0..20, columns 1..numObservedColumns
  int32_t observedRowsPastEnd = 10;
  int32_t observedStepCount = 0;
  int32_t observedDate[4] = {};  // year, month, day, hour of the observed row read last
  std::vector<std::vector<efficiency_record>> efficiencyLin, efficiencyLog;  // shifts -10..+10, by position

  // "PrecOnLakes": precipitation on lakes, over the whole domain on process 0.
  double** precipitationOnLakes = nullptr;
  int32_t precipitationOnLakesIndex = 0;

  std::string storageFileName;

  // --- tracer statistics, tracers 1..tracerCount ---
  struct TracerStatistic {
    std::vector<zone_table_entry> zones;
    std::unique_ptr<zonalstatistic> statistic;
    std::string fileName;
    // Decay of a radioactive tracer over the routing's step and over one of its sub-intervals.
    double decayPerStep = 0;
    double decayPerRoutingInterval = 0;
    // The tracer's load in the channels of every subbasin (the file name with "_store").
    std::vector<zone_table_entry> storeZones;
    std::unique_ptr<zonalstatistic> store;
  };
  std::vector<TracerStatistic> tracerStatistics;

  // --- routing-only mode ---
  TimeSeriesTable routingInputTable;
  std::string routingInputFile;
  int32_t routingInputDate[5] = {};  // year, month, day, hour, minute of the current row
  int64_t lastAnnouncedDay = -1;
  std::string progressText;

  // --- lakes ---
  int32_t lakeMaskIndex = 0, pondingIndex = 0, transpirationIndex = 0, percolationIndex = 0,
          baseflowIndex = 0, surfaceWaterIndex = 0;
  // Per tracer 1..lakeTracerCount: level 0 (the pond) of the soil's tracer stack, and the grid of
  // the ponds' values on the lake cells that travels between the processes (whole on process 0,
  // the band elsewhere; nodata where no value was set).
  int32_t lakeTracerCount = 0;
  std::vector<double***> lakeTracerStacks;
  std::vector<double**> lakeTracerValues;
  std::vector<int32_t> lakeTracerValueIndex;
  int32_t lakeTracerFirstRow = 0, lakeTracerLastRow = 0;
  bool lakeSetUp = false;
  std::vector<int64_t> lakeCellCountStore;

 private:
  void Configure(int32_t tracers, statistics_registry_entry* registry, int32_t capacity);
  void ReadHead();
  void ReadColumnDescriptors();
  std::vector<std::string> ReadDescriptionTexts();
  bool ReadDescriptionLine(std::string& line);
  void ReportTotals();
  void MakePrecipitationOnLakes();
  // The grids of the ponds' tracer values over rows first..last, registered in the grid list.
  void MakeLakeTracerGrids(int32_t first, int32_t last);
  // Between the ponds of the soil's tracer stacks and the lake grids at the process's own lake
  // cells; into the stacks only where the grids hold a value.
  void CopyLakeTracers(bool intoStacks);
  // Every tracer grid from process 0 to the owners of the lake cells and into their ponds.
  void ReturnLakeTracers();
  void BuildDescription(const std::string& text, int32_t number, const RoutingDescriptionShared& shared);
  void FinishNetwork();
  void MakeDischargeStatistic(statistics_registry_entry* registry, int32_t capacity);
  int32_t ReadDischargeUnit();
  void OpenObservedTable();
  bool IsSubbasin(int32_t code) const;
  int32_t PositionOf(int32_t code) const;
  // Links a tributary (subbasin code) to the subbasin it flows into; a subbasin routed twice is fatal.
  void AppendTributary(int32_t tributary, int32_t downstreamCode, int32_t description);
  // Every chain of tributaries ends at an outlet: a cycle is fatal.
  void CheckNetworkIsTree() const;
  // A hydraulic connection joins the last reservoir of a description to the first reservoir of
  // the description its subbasin flows into (29).
  void CheckHydraulicConnections() const;
  void CloseControlFile();
  void FreeOwn();
  // The steps' parts: the comparison with the observed discharge, the irrigation exchange, the
  // routed value of a position, the statistics, the row of the routing-only input and the lakes.
  void CompareWithObserved(int64_t year, int64_t month, int64_t day, int64_t hour);
  void ExchangeIrrigation();
  double RoutedValue(int32_t position) const;
  void WriteStatistics(const ModelDate& when);
  void TakeRoutingInputRow();
  void GatherLakes();
  void ReturnLakes();
  void RouteAll(const ModelDate& when);

  const RunContext* runContext = nullptr;
  const ZoneSet* zoneSet = nullptr;
  std::vector<double*> abfrelRows, maxirrigRows, maxirrigFromReservoirsRows;
  std::vector<int32_t*> routingTargetRows;
};
