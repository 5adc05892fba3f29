// One routing description of "[routing_model]": a subbasin ("TG") with the channels that end at
// its outlet - tributaries ("OL"), channels of the summed outflow of several subbasins ("SUMTRIB"
// with "&"), inflows ("ZL") - each with its water-level-discharge table, and the inflow tables.
// Built and owned by abflussmodellklasse on process 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/run_context.h"
#include "framework/modelobject.h"
#include "gridio/timeseriestable.h"
#include "routing/AL_class.h"
#include "routing/SP_class.h"
#include "routing/channel_step_kernels.h"
#include "routing/wq_table_kernels.h"

// The table of one channel with the state of the channel step: sub-channels 0..E+1, of Qaus
// sub-intervals 0..subint+1.
struct wq_table_entry : WqRows, ChannelStepState {};

// Occurrences of the element tokens in one description (or in all of them).
struct RoutingElementCounts {
  int32_t tributaries = 0;        // "OL"
  int32_t summedTributaries = 0;  // "SUMTRIB"
  int32_t joinedCodes = 0;        // "&"
  int32_t inflows = 0;            // "ZL"
  int32_t abstractions = 0;       // "AL"
  int32_t reservoirs = 0;         // "SP"
};

// The state of one reservoir that the storage content file carries: the volume and one
// concentration per tracer, the switch of the running average and the volumes it averages.
struct StoredReservoirState {
  std::vector<double> state;  // volume, then tracers 1..n
  int32_t useRunningAvg = 0;
  std::vector<double> recentVolumes;
  // A lake's exchange with the groundwater held for the next step (m3/s), when the state has it.
  bool holdsExchange = false;
  double heldExchange = 0;
};

// What the routing model hands to every routing description (not owned).
struct RoutingDescriptionShared {
  const RunContext* context = nullptr;
  const tracer_entry* tracerTable = nullptr;  // entries 1..tracerCount
  const ZoneSet* zones = nullptr;  // the routing model's zones
  int32_t numSubbasins = 0;
  double timeStep = 60;  // minutes
  double minToIntEndHours = 0;
  int32_t tracerCount = 0;
  double** abfrel = nullptr;  // [0] relative areas by position, [1] area factors
  const int32_t* codeToPosition = nullptr;
  int32_t largestZoneCode = 0;
  int32_t lakeModelActive = 0;
  int32_t readStorageGrids = 0;
  int32_t subint = 1;
  int32_t useObservedDischarge = 0;
  double qMin = 0;
  double qMax = 0;
  double numIntervals = 0;
  int32_t totalInflows = 0;
  int64_t start[5] = {};  // minute, hour, day, month, year
};

class DescriptionCursor;

class routingclass : public modelobject {
 public:
  static constexpr int32_t kInflowConstant = 1;
  static constexpr int32_t kInflowIntern = 3;
  static constexpr int32_t kInflowExtern = 4;

  // number is the 1-based position of the description in "[routing_model]". result receives 0
  // or the code of the failure, which is also thrown (103 for anything that is not a code).
  routingclass(int32_t& result, DiagStream* diag, const RoutingDescriptionShared& shared, int32_t number,
               double subbasinArea, double areaFactor, const RoutingElementCounts& counts, int32_t subbasinCode);
  ~routingclass() override;

  // Stores the values of channel c and builds its table; tributary 1 for "OL" and "SUMTRIB", 0
  // for "ZL". joined: [0] count, [1..count] codes (only kept for a "SUMTRIB" channel). Throws 17
  // for a travel time that is not finite.
  // A WARNING for every channel value of 0 or less that its default replaces.
  void WarnAboutChannelDefaults(int32_t c, int32_t code, const double* values) const;
  virtual void SetChannelParams(int32_t c, int32_t code, const int32_t* joined, const double* values,
                                int32_t tributary);
  // The table row of runoff x (mm per step) in channel c.
  virtual int32_t GetWqRow(int32_t c, double x) const;
  // Splits the description's relative area over its channels, accumulates it at the subbasin's
  // position and replaces the control-file area by the zone-grid area (INFO) when they differ.
  virtual void DistributeChannelAreas();
  // "wq_table.%.3d" (position of the code) or "wq_tabZL.%.3d" (inflow number) per channel.
  virtual void WriteWqTables();
  // Sets up inflow number (channel counter) of mode 1, 3 or 4; codes 37 and 38 for the table.
  virtual void InitInflow(int32_t counter, int32_t number, int32_t mode, const std::string& fileName,
                          int64_t startRow, double constant, int32_t column);
  // The extern inflows of the step into positionFlow (rows 0..tracers, by position); 39, 36.
  virtual void ReadInflows(double** flow, const ModelDate& when);
  // The abstraction element of counter at the cursor (behind its "AL"): its number and the rest
  // of its own text (routingclass_abstractions.cpp).
  virtual void SetAblaufModus(int32_t counter, DescriptionCursor& cursor);
  // Their operating rules from the control file fileName (34), after the reservoirs' initial outflows.
  virtual void ReadAbstractionRules(FILE* rulesFile, const std::string& fileName);
  // The reservoir element of counter at the cursor (behind its "SP"): its number and keys, its
  // balance file, and with "[lake_model]" on its lake on the grid.
  virtual void SetSpeicherParams(int32_t counter, DescriptionCursor& cursor);
  // --- the reservoirs (routingclass_reservoirs.cpp) ---
  // Their operating rules from the control file fileName (34, 29).
  virtual void ReadReservoirRules(FILE* rulesFile, const std::string& fileName);
  virtual void RegisterReservoirLevels(ReservoirLevelMap* map);
  // The last reservoir's hydraulic-connection flag under the subbasin code.
  virtual void RegisterLakeBypass(std::map<int32_t, int32_t>* map);
  // Every reservoir's outflow at the start date, limited to the volume of one step.
  virtual void InitReservoirOutflows();
  virtual void FlushElementBuffers();
  virtual void CollectReservoirs(std::vector<SP_class*>& list);
  // The stored states into the reservoirs (volumes, concentrations, running averages) and back.
  void ApplyStoredReservoirStates();
  void KeepReservoirStates();
  // The grids of the lakes from the grid list (33 when a required one is missing).
  LakeGrids FindLakeGrids();
  // Every lake's exchange with the groundwater counts while the groundwater model runs. A lake whose
  // state came from a storage content file without its held exchange gets a WARNING.
  void SetLakesGroundwater(bool groundwaterRuns);
  // With "readgrids": every lake's volume and concentrations again from its cells, once the ponds'
  // tracer values of all processes have reached process 0 (the set-up found none yet).
  void ReadLakeTracersFromGrids();
  virtual void SetMaxIrrigArrays(double** maxIrrigation, double** maxIrrigationFromReservoirs);
  // Largest numStorageElements of the channels, at least current.
  virtual int32_t MaxStorageElements(int32_t current) const;
  // --- the routing of the steps (routingclass_route.cpp) ---
  // Routes one step through the channels to the outlet position; with month <= 0 no irrigation,
  // river exchange or output rows (the spin-up passes year 0).
  virtual void Route(const ModelDate& when);
  // The water in the channels after the last step, mm of the basin (each channel's content over the
  // area upstream of its start).
  double channelWater = 0;
  // The loads of tracers 1.. in them, in the water's units times the concentration (index 0 unused).
  std::vector<double> channelLoads;
  double ChannelLoad(int32_t t) const {
    return static_cast<size_t>(t) < channelLoads.size() ? channelLoads[static_cast<size_t>(t)] : 0.0;
  }
  // The position of the description's own subbasin.
  int32_t OwnPosition() const { return PositionOf(subbasinCode); }
  // Stores the shared flow arrays (by tracer and position; the window rows 0..20, row 10 the
  // current step, or null without observations), converts the inflows to mm and gives every
  // channel start position its translation buffers. 1 when memory runs out.
  virtual void AttachFlowArrays(double** positionFlow, double*** positionFlowPerSubinterval,
                                double*** translationBuffer, double** observedWindow, const int32_t* observedColumn);
  // Every sub-channel at rest with the flow now in positionFlow.
  virtual void InitChannelStates();
  // table by subbasin position, or null; routingIndex is this description's number.
  virtual void SetRiverflowTable(riverflow_table_entry* table, int32_t routingIndex);
  virtual void InitRiverflowTable();
  virtual void FillRiverflowTable();
  // Five values per subbasin position: [1] the withdrawal in mm over the relative area [3].
  virtual void SetIrrigationDemand(zone_table_entry* demand);
  // Half-lives (days) of tracers 1..tracers, 0 or below for none.
  void SetTracerHalfLives(const std::vector<double>& halfLives);
  virtual double MaxOverSubintervals(const double* array) const;
  virtual double MixConcentrations(double c1, double c2, double w1, double w2) const;
  virtual double M3sToMm(double q, double area, double dt) const;
  virtual double MmToM3s(double q, double area, double dt) const;
  virtual double TracerLoad(double a, double b) const;
  virtual double TracerEnrich(double a, double b, double c) const;
  virtual double GetReservoirAbstraction() const;
  // The start position of channel c: its inflow's for a "ZL" channel, else its code's.
  int32_t StartPosition(int32_t c) const;
  // The settings of channel c's step from its table (pointing into it).
  ChannelStepSettings ChannelSettings(int32_t c) const;

  // --- the storage content file (routingclass_storage.cpp) ---
  // This description's block of "[routing_model_v2]": channel states of every position, the
  // sub-channel outflows, the river flow records when the table is attached, the reservoirs.
  virtual void WriteStorageBlock(FILE* file);
  // Reads the block written by WriteStorageBlock (version 2) or by the older layout (version 1,
  // heads of two numbers, never resampled) over the states set at start; every structure fault
  // and every missing or unreadable value throws 71 naming fileName and the record position.
  virtual void ReadStorageBlock(FILE* file, const std::string& fileName, int32_t version, double storedTimeStep);
  // Mode 1: the state block of tracer row t at position p of channel c, stored with
  // sourceSubchannels sub-channels; mode 2: the sub-channel records of channel c. Stored
  // sub-channels are averaged onto fewer new ones or copied onto more, times the ratio of the
  // current to the stored time step.
  virtual void ResampleStoredStates(FILE* file, int32_t t, int32_t c, int32_t p, int32_t sourceSubchannels,
                                    double storedTimeStep, int32_t mode);
  // The tracers' concentrations in the storages of every channel's sub-channels, one line per
  // channel ("%.17g"), and their reading (a sub-channel count that differs from the file's is a
  // structure fault, 71).
  void WriteChannelTracers(FILE* file) const;
  void ReadChannelTracers(FILE* file, const std::string& fileName);
  // True when the block last read held no end of the water in transit of a sub-channel (a file
  // written before they were kept): those sub-channels took the delay of their table's first row.
  bool StoredEndsMissing() const { return storedEndsMissing; }

  void DeleteModule() override;

  int32_t NumChannels() const { return numTributaries + numSummedTributaries + numInflows; }
  int32_t PositionOf(int32_t code) const;

  // --- the description ---
  int32_t descriptionNumber = 0;
  int32_t subbasinCode = 0;
  double subbasinArea = 0;  // km2
  double areaFactor = 1;
  int32_t numSubbasins = 0;
  int32_t numTributaries = 0;
  int32_t numSummedTributaries = 0;
  int32_t numJoinedCodes = 0;
  int32_t numInflows = 0;
  int32_t numAbstractions = 0;
  int32_t numReservoirs = 0;
  double timeStep = 60;  // minutes
  int32_t timeStepMinutes = 60;
  double minToIntEndHours = 0;
  int32_t tracers = 0;
  int32_t subint = 1;
  int32_t useObservedDischarge = 0;
  int32_t lakeModelActive = 0;
  int32_t readStorageGrids = 0;
  // Limits of every table: specific discharges (l/s/km2) and intervals.
  double tableQMin = 0;
  double tableQMax = 0;
  double tableIntervals = 0;

  // --- channels 0..NumChannels() ---
  std::vector<int32_t> channelCode;
  std::vector<std::vector<int32_t>> joinedCodes;  // empty, or [0] count and the codes
  std::vector<double> channelArea;                // 0..NumChannels() + numJoinedCodes
  std::vector<double> kMain, kFlood;              // storage factors of one step after SetChannelParams
  std::vector<double> widthMain, widthFlood, depthMain, manningMain, manningFlood, sqrtSlope;
  std::vector<double> channelLength, catchmentArea;
  std::vector<double> qMin, qMax, numIntervals, dLogQ;
  std::vector<wq_table_entry> wqtab;
  // Work tables of the routing kernel, tracers + 1 rows of subint + 1 values.
  std::vector<std::vector<double>> outletFlow, channelFlow;

  // --- inflows 1..numInflows ---
  std::vector<int32_t> inflowNumber, inflowMode;
  std::vector<TimeSeriesTable> inflowTable;
  std::vector<std::string> inflowFile;
  std::vector<std::vector<double>> inflowValue;  // per tracer row 0..tracers

  // --- abstractions and reservoirs ---
  std::vector<int32_t> abstractionNumber, reservoirNumber;
  std::vector<std::unique_ptr<AL_class>> abstractions;  // 1..numAbstractions, [0] empty
  std::vector<AL_class*> abstractionElements;          // 0..numAbstractions - 1, for the reservoirs
  std::vector<StoredReservoirState> reservoirStates;  // 1..numReservoirs: what the storage file holds
  std::vector<std::unique_ptr<SP_class>> reservoirs;  // 1..numReservoirs, [0] empty
  ReservoirLevelMap* levelMap = nullptr;

  // --- shared tables (not owned) ---
  double** abfrel = nullptr;
  const int32_t* codeToPosition = nullptr;
  int32_t largestZoneCode = 0;
  double** maxirrig = nullptr;
  double** maxirrigFromReservoirs = nullptr;
  int64_t start[5] = {};
  // Codes of subbasins whose last reservoir is hydraulically connected to the next: not routed.
  std::map<int32_t, int32_t>* lakeBypass = nullptr;
  const tracer_entry* tracerTable = nullptr;

  // --- the routing of the steps ---
  double** positionFlow = nullptr;                // [tracer][position]
  double*** positionFlowPerSubinterval = nullptr;  // [tracer][sub-interval][position]
  double*** translationBuffer = nullptr;           // [tracer][position] -> elements
  double** observedWindow = nullptr;               // rows 0..20 of the observed values, by column
  const int32_t* observedColumn = nullptr;         // by position
  riverflow_table_entry* riverflowTable = nullptr;
  int32_t routingIndex = 0;
  zone_table_entry* irrigationDemand = nullptr;
  std::vector<double> tracerHalfLife;        // tracers 1..tracers, days
  std::vector<double> channelDecay;          // per tracer, the factor of the current sub-channel
  std::vector<double> transferFlow;          // per tracer
  std::vector<double> tracerSums;            // per tracer, scratch of summed tributaries and delay changes
  std::vector<double*> channelBuffers;       // per tracer, the translation buffer of the current channel
  std::vector<double*> channelFlowRows;      // per tracer, channelFlow's rows
  double abstractionAvailable = 0;           // mm
  double reservoirAbstraction = 0;           // mm
  std::vector<double> abstractedDepth;          // per abstraction, the step's amount asked (mm)
  std::vector<double> abstractedConcentration;  // per tracer, the abstracted water's concentrations
  std::vector<std::vector<double>> ownBuffers;  // the translation buffers this description made

 private:
  void Allocate();
  void AllocateAbstractions();
  // Step 6 of the routing: the abstractions other than by reservoir volume, from the outlet flow
  // (or the last reservoir), their rows, and the water handed to the internal inflows.
  void TakeAbstractions(int32_t P0, bool irrigating, const ModelDate& date);
  // The water of abstraction i (depth in mm over the description's area): its row and the
  // internal inflow it feeds.
  void PassAbstraction(int32_t i, int32_t P0, double depth, const ModelDate& date);
  // After the last reservoir's step: the abstractions it gave water to (not those of mode 8), each
  // with the share of its amount that the reservoir held, at the concentrations it held them.
  void PassReservoirAbstractions(int32_t P0, const SP_class& reservoir, const ModelDate& date);
  // The abstractions by reservoir volume after a reservoir's step: their water to the inflows.
  void PassVolumeAbstractions(int32_t P0, const SP_class& reservoir, const ModelDate& date);
  // Water of the step (m3/s) and its concentrations into the internal inflow of abstraction i.
  void FeedInternalInflow(int32_t i, int32_t P0);
  // The area (km2) over which the irrigation's depths of position P0 count: the demand and the
  // reservoirs' supply are depths over the subbasin's own cells, the fields they water.
  double IrrigatedArea(int32_t P0) const;
  // The reservoirs' irrigation water of the step (m3) for position P0.
  double ReservoirIrrigationVolume(int32_t P0) const;
  void FreeOwn();
  // Reading the storage content file: the position groups and their records, and one number.
  void WriteStateBlock(FILE* file, int32_t t, int32_t c, int32_t p, bool inflow, char separator) const;
  void WriteSubchannelRecords(FILE* file, int32_t c, const char* label, int32_t number) const;
  void ReadStateBlock(FILE* file, int32_t version, int32_t t, int32_t c, int32_t p);
  void ReadSubchannelRecords(FILE* file, int32_t c, int32_t p);
  void ReadReservoirRecords(FILE* file);
  // The optional lines of a reservoir's record after its running-average flag.
  void ReadRecentVolumes(FILE* file, int32_t r, StoredReservoirState& reservoir);
  void ReadHeldExchange(FILE* file, int32_t r, StoredReservoirState& reservoir);
  // The transfers of the internal abstractions that the receiving inflows take in the next step.
  void ReadCarriedTransfers(FILE* file);
  double ReadStoredNumber(FILE* file, const char* what);
  int32_t ReadStoredInt(FILE* file, const char* what);
  double ReadStoredCode(FILE* file, const char* what);
  void EndStoredRecord(FILE* file, const char* what);
  // The end of sub-channel s's water in transit after its records, or the delay of row 1 without.
  void ReadStoredEnd(FILE* file, int32_t c, int32_t s);
  bool StoredEndFollows(FILE* file);

  std::string storageFile;           // the file being read, for the messages
  // The storage content file whose lakes had no held exchange with the groundwater (empty: none).
  std::string fileWithoutHeldExchange;
  int32_t storagePosition = 0;       // its running record count
  bool resampleStored = false;       // set by the first block whose stored sizes differ
  int32_t storedSubchannels = 0;     // of the last block head read
  double storedTimeStepRead = 60;    // minutes
  bool storedEndsMissing = false;    // a sub-channel record without its end
};
