// A reservoir ("SP" element of a routing description): it stores the routed water at the outlet of
// its subbasin and releases it by operating rules or through a hydraulic connection to another
// lake, mixes and decays its tracers, and keeps a balance file of one row per step. A point
// reservoir has a constant area; a lake lies on the grid: its level follows a level-volume table
// built from the terrain and its water is kept on its cells as ponding storage (the lake part is
// in SP_class_lake.cpp). Process 0 only, on the time loop's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "routing/abstraction_kernels.h"
#include "routing/buffered_row_writer.h"
#include "routing/rule_table.h"

class DiagStream;
class AL_class;
struct tracer_entry;
struct row_extent_entry;

// What the level map holds of a reservoir: its level, its volume change of the step (m3/s) and
// its area.
struct ReservoirLevelAccess {
  const double* level = nullptr;
  const double* dVm3s = nullptr;
  const double* area = nullptr;
};
using ReservoirLevelMap = std::map<int32_t, ReservoirLevelAccess>;

// The grids a lake reads and writes (whole grids on process 0; they belong to other modules).
struct LakeGrids {
  double** lakeCodes = nullptr;          // "lake_codes"
  double** maxPonding = nullptr;         // "max_ponding_storage", mm
  double** ponding = nullptr;            // "ponding_storage" (or "ponding_storage_top"), mm
  double** soilZones = nullptr;          // "zonegrid_soilmodel"
  double** elevation = nullptr;          // the elevation model, m a.s.l.
  double** transpiration = nullptr;      // "real_transpiration0", mm per step
  double** externalExchange = nullptr;   // "q_downext", m/s, or none
  double** baseflow = nullptr;           // "baseflow", m/s, or none
  double** lakePrecipitation = nullptr;  // "PrecOnLakes", mm per step
  // Per tracer 1..n (entry 0 unused): the ponds' tracer values of the lake cells as the soil keeps
  // them, nodata where the soil gave none, and whether the value is a mass (non-evaporating tracer,
  // concentration x mm) rather than a concentration. Empty without tracers.
  std::vector<double**> tracerValues;
  std::vector<uint8_t> tracerAsMass;
  int32_t largestZoneCode = 0;           // of codeToPosition
  std::string elevationName;             // for messages
  std::string maxPondingName;
  std::string lakeCodesName;
};

// The run data a reservoir is configured with.
struct ReservoirRunSettings {
  int32_t timeStepMinutes = 60;
  double hourShift = 0;  // min_to_int_end in hours
  int32_t tracers = 0;
  const tracer_entry* tracerTable = nullptr;  // entries 1..tracers
  int32_t ncols = 0;
  int32_t nrows = 0;
  double cellSize = 0;
  double nodata = -9999;
  const int32_t* codeToPosition = nullptr;
  const row_extent_entry* rowExtents = nullptr;
  int32_t lakeFlag = 0;
  int32_t subbasinCode = 0;
  std::string inputDirectory;
  std::string outputDirectory;
  DiagStream* diag = nullptr;
};

class SP_class {
 public:
  // The balance terms of a step, each in m3, mm (over the area) and m3/s.
  enum Term { kAbstr, kIrrig, kPREC, kQin, kQout, kQGW, kETR, kdV, kErr, kTerms };
  enum Unit { kM3, kMm, kM3s };

  SP_class();
  virtual ~SP_class();
  SP_class(const SP_class&) = delete;
  SP_class& operator=(const SP_class&) = delete;

  virtual void AddDefaultPath(const std::string& directory, std::string& name) const;
  // flag > 0 with rows held: the rows are appended to the balance file.
  virtual void FlushBuffer(int32_t flag);
  virtual void AppendBalanceRow(const ModelDate& date);
  // Reads the keys of the element from its own text (after "SP" and the number, up to the next
  // element): "file", "V0" and "C0" required (35), "A0", "W0", "dTmin" (above 0, else 35),
  // "UseRunningAvg" optional; sizes the row buffer. description: the whole text, for messages.
  virtual void ReadReservoirParams(int32_t number, const std::string& elementText, const std::string& description);
  // "[abstraction_rule_reservoir_<number>]" of the control file fileName (34, 29).
  virtual void ReadOperatingRules(FILE* controlFile, const std::string& fileName);
  virtual int64_t FindRuleSection(FILE* controlFile, const std::string& tag);
  virtual void Configure(const ReservoirRunSettings& settings);
  // The lake parts: nothing for a point reservoir (0 returned). InitLake: the lake's cells, the
  // checks (213 full levels differ or no depth, 224 outside its subbasin, 103 no cell) and the
  // level-volume table with its file "W_V_Table_<nn>.dat" (225).
  virtual void InitLake();
  virtual double GetLevelFromVolume(double volume) const;
  virtual double GetVolumeFromLevel(double level) const;
  // target (n+1 values): the ponded volume (m3) of the lake's cells and its mean concentrations;
  // returns the number of wet cells.
  virtual int64_t SumLakeStorage(double* target);
  // Mean outflow of the step (m3/s) for the inflow (m3/s) on date; the abstraction elements of
  // mode 8 come with the abstractions.
  virtual double ComputeOutflow(double inflow, double timeStepMinutes, double hourShift,
                                double*** translationBuffer, AL_class** abstractions,
                                int32_t abstractionCount, const ModelDate& date);
  // The outflow of the rule or hydraulic branch with the first withdrawals of volumeWithdrawals.
  double ComputeOutflowWithdrawing(double inflow, double timeStepMinutes, double hourShift,
                                   int32_t withdrawals, const ModelDate& date);
  virtual int64_t UpdateLevelFromVolume(double volume);
  virtual void InitStorageFromGrids();
  // Creates the balance file with its header (37).
  virtual void WriteBalanceHeader();
  // One step: withdrawals, tracers, outflow, volume and the balance terms.
  virtual void StepBalance(double timeStepMinutes, double irrigation, double abstraction,
                           double*** translationBuffer, double** positionFlow, const double* transferFlow,
                           AL_class** abstractions, int32_t abstractionCount, const ModelDate& date);
  virtual double MixConcentrations(double c1, double c2, double w1, double w2) const;
  virtual void RegisterLevel(ReservoirLevelMap* map);
  virtual void RegisterLakeBypass(std::map<int32_t, int32_t>* map);

  // The grids of a lake (before InitLake).
  void SetLakeGrids(const LakeGrids& grids) { lakeGrids = grids; }
  // groundwater: the groundwater model runs, so "q_downext" and "baseflow" hold m/s and the lake's
  // exchange with it counts in the balance.
  void SetGroundwaterRuns(bool groundwater) { groundwaterRuns = groundwater; }
  // Takes the groundwater's drainage of the lake's cells that the soil columns under it take in the
  // next step (at the start of a run: what the state left for the first step, unless the state held
  // it: StoredHeldExchange).
  void HoldGroundwaterExchange() {
    if (!heldExchangeStored) heldExchange = DrainageExchange();
  }
  // The held exchange of a storage content file (m3/s), which a restart books in its first step.
  void StoredHeldExchange(double exchange) {
    heldExchange = exchange;
    heldExchangeStored = true;
  }
  double HeldExchange() const { return heldExchange; }
  bool IsLake() const { return lakeFlag != 0; }
  // The level of a point reservoir from its volume: W0 + (V - V0) / A0 when A0 > 0, else W0.
  double PointLevel() const;
  const std::string& FileName() const { return fileName; }
  double BalanceTerm(Term term, Unit unit) const { return balance[term][unit]; }

  double hourShift = 0;
  bool subHourly = false;
  int32_t timeStepMinutes = 60;
  int32_t monthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  DiagStream* diag = nullptr;
  const int32_t* codeToPosition = nullptr;
  const row_extent_entry* rowExtents = nullptr;
  int32_t ncols = 0;
  int32_t nrows = 0;
  double cellSize = 0;
  double nodata = -9999;
  int32_t lakeFlag = 0;
  ModelDate date;
  int32_t numTracers = 0;
  const tracer_entry* tracerTable = nullptr;
  std::vector<double> decayPerStep;  // per tracer: the factor of a radioactive tracer, 1 otherwise
  std::vector<double> state;         // volume (m3), then concentrations 1..n
  std::vector<double> previousState;
  std::vector<double> gridState;
  double outflow = 0;  // m3/s
  // The share of the step's abstraction volume (not of mode 8) that the store held: 1 when it held
  // all of it.
  double abstractionShare = 1;
  // The concentrations (1..n) at which the step's irrigation and abstraction (not of mode 8) left
  // the store: those of the water it held before the inflow mixed in.
  std::vector<double> withdrawnConcentrations;
  std::vector<double> recentVolumes;
  double W0 = 0;
  double A0 = 0;
  double V0 = 0;
  RuleTable rules;
  double area = 0;
  double balance[kTerms][3] = {};
  double dTmin = 60;  // s
  int32_t useRunningAvg = 0;
  BufferedRowWriter rows;
  std::string fileName;
  int32_t reservoirNumber = 0;
  int32_t subbasinCode = 0;
  std::string inputDirectory;
  std::string outputDirectory;
  HydraulicConnectionParams connection;
  double targetLevel = 0;
  double level = 0;  // m a.s.l.
  ReservoirLevelMap* levelMap = nullptr;
  std::map<int32_t, int32_t>* lakeBypass = nullptr;
  // The abstractions by volume of the step being computed (grown once, kept).
  std::vector<VolumeWithdrawal*> volumeWithdrawals;
  // The lake on the grid.
  LakeGrids lakeGrids;
  bool groundwaterRuns = false;
  // The lake's exchange with the groundwater (m3/s, into the lake) that its cells' soil columns take
  // in the coming step: the drainage the groundwater left in "baseflow" at the end of the last one.
  double heldExchange = 0;
  bool heldExchangeStored = false;
  // The cells of the bounding box (row by row) that the last spreading of the volume flooded: the
  // soil of the next step starts from their ponds.
  std::vector<uint8_t> floodedCells;
  std::vector<double> levels;   // m a.s.l., falling from the full level to the bottom
  std::vector<double> volumes;  // m3 at each level, the last 0
  int32_t tableCount = 0;
  int32_t minCol = 0, minRow = 0, maxCol = 0, maxRow = 0;

 private:
  bool LakeCell(int32_t row, int32_t col) const;
  // The position of a cell of the bounding box in floodedCells.
  size_t BoxIndex(int32_t row, int32_t col) const {
    return static_cast<size_t>(row - minRow) * static_cast<size_t>(maxCol - minCol + 1) +
           static_cast<size_t>(col - minCol);
  }
  // Whether the last spreading flooded the cell.
  bool WasFlooded(int32_t row, int32_t col) const {
    return !floodedCells.empty() && floodedCells[BoxIndex(row, col)] != 0;
  }
  // Step D2 of a lake: the reported terms of the cells, the volume and area from the cells.
  void GatherLakeTerms(double T);
  // Whether the lake exchanges water with the groundwater model through its cells' grids.
  bool ExchangesWithGroundwater() const;
  // The groundwater's drainage (m3/s, into the lake) of the lake's cells with ponds, where the soil
  // below them has no outside table ("q_downext").
  double DrainageExchange() const;
};
