// Interception of rain by the vegetation layers (section "interception_model"): the adapter that reads
// the section, owns the storage, evaporation and throughfall grids of every layer with their
// statistics, and runs the cell kernels of landsurface/interception_kernels.h over the rows of the
// process. Methods 21 and above first run the snow in the canopy (landsurface/snow_canopy_kernels.h)
// in every cell with enough canopy, methods 31 and above also the canopy energy balance; their
// set-up is in interzeptionsmodellklasse_canopy.cpp.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "landsurface/grid_stack.h"
#include "landsurface/interception_kernels.h"
#include "landsurface/snow_canopy_kernels.h"

class zonalstatistic;

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // Longest grid or statistics file name.
  static constexpr size_t kFileNameLimit = 2400;
  // A glacier fraction from which on the cell keeps no interception storage.
  static constexpr double kWholeGlacier = 0.99999;

  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  interzeptionsmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                            const RunContext& context, statistics_registry_entry* registry,
                            int32_t registryCapacity);
  ~interzeptionsmodellklasse() override;

  void DeleteModule() override;
  // The input concentration of every tracer is the first of "concflux_tracer_<i>_" with "snow_model",
  // "irrigation" or "input".
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  virtual void FlushBuffers();
  virtual void CalcInterception(const ModelDate& when);
  // The interception method while the module is on, else 0.
  virtual int32_t GetMethod();
  // The snow model's rain/snow threshold temperature and the half-width of its transition (°C),
  // which the snow in the canopy splits the input water with.
  void SetRainSnowThreshold(double threshold, double halfWidth);

  // The grids of the snow in the canopy, in the order of their grid-list entries; those from
  // kEnergyBalance on only with the canopy energy balance.
  enum CanopyGrid : int32_t {
    kLoad = 0,
    kAlbedo,
    kAge,
    kSublimation,
    kUnloadSolid,
    kUnloadLiquid,
    kSubCanopyTemperature,
    kSubCanopyHumidity,
    kSubCanopyRadiation,
    kSubCanopyWind,
    kLongwave,
    kEnergyBalance,
    kCanopyTemperature,
    kCanopyTemperatureOld,
    kCanopyTemperatureDifference,
    kCanopyGridCount
  };

  // --- settings of the section ---
  int32_t method = 0;
  double thickness = 0;  // maximum water layer thickness, mm per unit of leaf area index
  int32_t layerCount = 1;  // n; layers 1..n from top to bottom, layer 0 the whole cell

  // File names and codes of one kind of output. The names of layer 0 as read; those of layer l from
  // them ("base_Layer_<l>.ext").
  OutputNames throughfallNames;
  OutputNames evaporationNames;
  OutputNames storageNames;
  // Snow in the canopy (methods above 20) and the canopy energy balance (above 30).
  bool snowCanopy = false;
  bool canopyEnergyBalance = false;
  double minimumLeafArea = 0;   // the layers' leaf area index above which the canopy holds snow
  double minimumRoughness = 0;  // and their largest roughness length above which it does
  double leafAreaScaling = 0;   // the layers' leaf area index times this is the canopy's
  double rainSnowThreshold = 0;
  double transitionHalfWidth = 0;
  OutputNames canopyNames[kCanopyGridCount];

  // --- borrowed grids ---
  const double* const* inputGrid = nullptr;  // water arriving at the top of the vegetation
  double** elevationGrid = nullptr;
  double** glacierGrid = nullptr;  // glacier fraction, null without glaciers
  double** responseUnits = nullptr;
  double** masterResponseUnits = nullptr;
  // Per layer 0..n, of the evapotranspiration model; the potential transpiration is lowered here.
  std::vector<double**> potentialTranspiration;
  std::vector<double**> potentialInterception;
  std::vector<double**> realTranspiration;

  // --- own grids, per layer 0..n, and their grid-list indices ---
  std::vector<double**> storage;
  std::vector<double**> evaporation;
  std::vector<double**> throughfall;
  std::vector<int32_t> storageIndex;
  std::vector<int32_t> evaporationIndex;
  std::vector<int32_t> throughfallIndex;
  // The snow-canopy grids by CanopyGrid (null beyond the method's) and their entries.
  std::vector<double**> canopyGrids;
  std::vector<int32_t> canopyIndex;
  // Weather above the canopy and the snow model's grids for the energy balance (borrowed).
  double** airTemperatureGrid = nullptr;  // °C, handed by the application's wiring
  double** windGrid = nullptr;
  double** humidityGrid = nullptr;  // fraction
  double** radiationGrid = nullptr;
  double** cloudinessGrid = nullptr;
  double** snowAlbedoGrid = nullptr;
  double** snowTotalGrid = nullptr;
  double** snowSurfaceTemperatureGrid = nullptr;  // K
  // The air temperature of the last day; a grid is pushed at every new hour.
  std::unique_ptr<GridStack> temperatureHistory;

 private:
  void ReadSection();
  // The file name of layer l from that of layer 0; refuses one longer than kFileNameLimit.
  std::string LayerName(const std::string& layerZero, int32_t layer) const;
  void TakeInputGrids();
  void RegisterOwnGrids(statistics_registry_entry* registry, int32_t capacity);
  // Storage capacity of a layer in a cell of land-use position `position` and leaf area index
  // leafArea: IntercepCap of the land use (the section's thickness when not given or when the
  // position is not one of the table) times the leaf area index.
  double Capacity(double position, double leafArea) const;
  // The row pointers of one layer's grids in the row being computed (null where the grid is not
  // there), taken once per row instead of per cell; a layer's entries 1..n, layer 0 only its own
  // grids and the potential transpiration.
  struct LayerRow {
    double* evaporation = nullptr;
    double* throughfall = nullptr;
    double* storage = nullptr;
    double* potentialTranspiration = nullptr;
    const double* potentialInterception = nullptr;
    const double* landuse = nullptr;
    const double* leafArea = nullptr;
    const double* coverage = nullptr;
    const double* roughness = nullptr;
  };
  // The canopy cover of a cell (snow_canopy_kernels::CoverOf) with the canopy's leaf area index it
  // was made for (NaN: none yet), kept while the cell's leaf area index stays the same.
  struct KeptCover {
    double leafArea = std::numeric_limits<double>::quiet_NaN();
    snow_canopy_kernels::CanopyCover cover;
  };
  // The row pointers of the snow in the canopy in one row: its grids by CanopyGrid and the weather,
  // and the kept covers of the row's columns from coverFirstColumn on.
  struct CanopyRow {
    KeptCover* covers = nullptr;
    int32_t coverFirstColumn = 0;
    double* grids[kCanopyGridCount] = {};
    const double* airTemperature = nullptr;
    const double* humidity = nullptr;
    const double* radiation = nullptr;
    const double* wind = nullptr;
    const double* cloudiness = nullptr;
    const double* snowAlbedo = nullptr;
    const double* snowTotal = nullptr;
    const double* snowSurfaceTemperature = nullptr;
  };
  void ComputeRow(int32_t r);
  // Reads the tracers of cell (r, c) into tracers[0..tracerCount-1]; StoreTracers writes back their
  // storage and the throughfall's concentration.
  // `down`: the concentrations of the water reaching the rain interception (tracers 1..n).
  void LoadTracers(int32_t r, int32_t c, interception_kernels::TracerCell* tracers, const double* down) const;
  void StoreTracers(int32_t r, int32_t c, const interception_kernels::TracerCell* tracers);
  // The tracer statistics of a cell with the storage s.
  void CountTracers(int32_t r, int32_t c, int32_t zone, double s);
  void FreeOwn();
  // The snow-canopy parts of the section (rows after the readgrid switch), the weather it needs,
  // and its grids and statistics.
  void ReadCanopySection();
  void TakeCanopyInputGrids();
  void RegisterCanopyGrids(statistics_registry_entry* registry, int32_t capacity);
  void FreeCanopy();
  // At a new hour (day, month, year) the air temperature of the process's cells joins the history.
  void PushTemperatureHistory(int64_t hour, int64_t day, int64_t month, int64_t year);
  // The history is state: written at the end of the run as one grid a stacked hour (oldest first,
  // "sctemperature_history_01", ...) and read back, when the storages are read, before the first
  // step, so that a restarted run takes the mean of the same last day as the unbroken one.
  static std::string TemperatureHistoryFile(int32_t k);
  void WriteTemperatureHistory();
  void ReadTemperatureHistory();
  // The snow in the canopy of a valid cell of glacier fraction f with the layers' leaf area index
  // sum and largest roughness length, and the input water p. Returns the liquid water that leaves
  // the canopy for the rain interception.
  // row: the row pointers of row r.
  inline double CanopyCell(const CanopyRow& row, int32_t r, int32_t c, double f, double leafArea,
                           double roughness, double p);

  interception_kernels::EvaporationRule rule = interception_kernels::EvaporationRule::potentialTranspiration;
  std::vector<Statistic> evaporationStats;  // 0..n
  std::vector<Statistic> storageStats;
  std::vector<Statistic> throughfallStats;
  // Working layers and tracers of the cells of each row of the band, made before the row loop (two
  // tracer cells per tracer: the cell's and the working one of the layers).
  std::vector<interception_kernels::LayerCell> layerCells;
  std::vector<LayerRow> layerRows;  // the same per row of the band: layers 0..n
  // With the snow in the canopy, the kept covers of the cells of the band's row extents, row after
  // row, and the position of each row's first cell.
  std::vector<KeptCover> keptCovers_;
  std::vector<size_t> coverRowStart_;
  std::vector<interception_kernels::TracerCell> tracerCells;
  // The tracers enter at the concentration of the water the canopy is given (bound at the first step,
  // once the wiring has handed that water).
  bool tracerInflowsBound_ = false;
  void BindTracerInflows();
  // The snow in the canopy holds the load of a non-evaporating tracer (mg/l x mm, "<tra>canop"):
  // the precipitation brings it, the water and snow the canopy lets down take their share of it
  // (its sublimation none); per tracer 1..n, none without the snow in the canopy.
  std::vector<double**> canopyTracerLoads;
  std::vector<int32_t> canopyTracerIndex;
  // The canopy's tracers of a cell for precipitation p: the concentrations of the water and snow
  // it lets down into `down` (tracers 1..n); an open canopy passes the input and gives its load
  // to the interception storage.
  void CanopyTracers(int32_t r, int32_t c, double p, double* down);
  int32_t landuseCount = 0;
  std::vector<Statistic> canopyStats;  // by CanopyGrid; kLongwave has none
  // The canopy grids whose statistic is written, in the order the cells add to them; set at each
  // step, so that the cell loop does not visit the statistics that are off.
  CanopyGrid countedCanopyGrids_[kCanopyGridCount] = {};
  int32_t countedCanopyCount_ = 0;
  // The row sets of the step's statistics: evaporation, storage and throughfall of the layers 0..n,
  // then the canopy's by CanopyGrid (none without the snow in the canopy).
  std::vector<zonalstatistic*> rowTables_;
  ZonalRowCells rowCells_;
  int64_t historyDate[4] = {-1, -1, -1, -1};  // hour, day, month, year of the last push
  bool historyStarted = false;
  bool built = false;  // the grids and statistics of an active module exist
};
