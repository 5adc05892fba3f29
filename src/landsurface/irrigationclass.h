// Irrigation by schedules or demand (section "irrigation"): per step the amount of every cell from
// groundwater or rivers, the surface-water demand per subbasin for the discharge routing, the
// withdrawal from the rivers and the irrigated water added to "precipitation".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "framework/row_ordered_sums.h"

struct riverflow_table_entry;

class irrigationclass : public teilmodellklasse {
 public:
  // settings carry the zone data of the unsaturated zone. result receives 0 or the code of the
  // failure, which is also thrown. Off in routing-only mode; nothing but the section's head in
  // response-unit mode.
  irrigationclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                  const RunContext& context, statistics_registry_entry* registry, int32_t registryCapacity,
                  irrigation_table_entry* irrigationTable, const ZoneSet* zones = nullptr);
  ~irrigationclass() override;

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  virtual void CalcIrrigation(const ModelDate& when);
  virtual void SetQgLink(double** Qg);
  // Surface-water demand per subbasin position 0..n (entry 0: total area in km2 as relative area);
  // null while the module is off.
  virtual zone_table_entry* GetIrrigationDemand();
  virtual void SetRiverflowTable(riverflow_table_entry* table);
  virtual void SetMaxIrrig(double** maxIrrig, double** maxIrrigFromReservoirs);
  virtual void SetRoutingTarget(int32_t** routingTarget);
  virtual void SetAbfrel(double** abfrel);
  // The concentrations of the water the fields take from groundwater, per tracer 1..n: the grids
  // wellWaterGrids names (the groundwater model's layer its wells pump from), else the soil's.
  virtual void LinkTracerStorage(const std::vector<std::string>& wellWaterGrids = {});
  // The amounts that methods 3 and 4 carry from step to step go with the state: written at the end
  // of the run ("irrigation_amounts_state", in the run's grid format) and, with readSwitch 1, read
  // back (a state without them gives a WARNING and starts with none running; a value that is no
  // finite number in a cell of the basin ends the run with 71).
  virtual void KeepAmountState(int32_t readSwitch);
  virtual void FlushBuffers();

 private:
  // The grids the step reads, in the order they are looked up, then the zones, the cell areas and the
  // snow.
  enum GridKey : uint8_t {
    kPrecipitation,
    kCodes,
    kMaxPumping,
    kAmounts,
    kSb1,
    kSbLow,
    kSbHigh,
    kEtrEtp,
    kRootDepth,
    kZones,
    kCellArea,
    kSnow,  // the snow lying on the cells, where a snow model runs
    kGridKeys
  };

  bool Active() const { return flowControl != 0 && responseUnitMode == 0 && built; }
  // The step's grids on process 0: whole-domain copies while the cells are divided, else the grids.
  void GatherGrids();
  void ScatterGrid(GridKey key);
  void ScatterCopy(int32_t index, double** band, double** whole);
  void RequireRoutingArray(bool present, const char* detail);
  int32_t FirstWorkRow() const { return divided ? 1 : firstRow; }
  int32_t LastWorkRow() const { return divided ? nrows : lastRow; }
  // Position of a zone value in the subbasin table, -1 outside it.
  int32_t PositionOf(double zone) const;
  // Rows of the whole domain on process 0.
  void ComputeAmounts(double interval, int64_t month, int64_t day);
  void CountAmounts();
  void ReduceForShortage();
  void MixTracersAndAddWater();
  void TakeSums();
  void ReleaseBuffers();

  bool built = false;
  bool divided = false;  // cells shared among processes: process 0 works on copies
  bool staticGathered = false;
  bool circleReported = false;
  int32_t amountStateIndex = 0;  // grid-list entry of the amounts written with the state
  OutputName groundwaterName;
  OutputName surfaceName;
  Statistic groundwaterStat;
  Statistic surfaceStat;
  std::vector<zone_table_entry> demand;  // 0..n, the surface-water sums handed to the routing
  std::vector<double> groundwaterTotals;
  std::vector<double> surfaceTotals;
  RowOrderedSums groundwaterSums;
  RowOrderedSums surfaceSums;
  std::vector<double> meanDemand, share, ratio;  // by position 1..n
  std::vector<double> relativeAreas;              // by position 0..n
  std::array<int32_t, kGridKeys> gridIndex{};
  std::array<double**, kGridKeys> bandGrid{};
  std::array<double**, kGridKeys> work{};  // what process 0 reads and writes
  std::array<double**, kGridKeys> copy{};  // owned whole-domain copies (process 0, divided cells)
  std::vector<int32_t> inflowIndex, storageIndex;  // per tracer 1..n
  std::vector<double**> storageGrids;
  // Per tracer 1..n, what the cells read of the tracer's input and of the soil's concentration: the
  // grids themselves, or on process 0 while the cells are divided owned whole-domain copies (the
  // soil's grid holds only the rows of each process's band).
  std::vector<double**> inflowWork, storageWork;
  std::vector<double**> readInput, readSoil;  // per tracer 1..n, the grids the step's cells read
  void GatherTracerGrid(int32_t index, double** band, double**& work);
  void ReleaseTracerCopies();
  std::vector<RowOrderedSums> tracerSums;
  std::vector<double> tracerTotals;

  riverflow_table_entry* riverflow = nullptr;
  double** runoffLink = nullptr;
  double** maxirrig = nullptr;
  double** maxirrigFromReservoirs = nullptr;
  int32_t** routingTarget = nullptr;
  double** abfrel = nullptr;
};
