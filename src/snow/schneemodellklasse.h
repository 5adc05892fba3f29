// Snow accumulation and melt (section "snow_model", required): the adapter that reads the section,
// owns the snow storage, temperature, redistribution and flux grids with their statistics, links
// the model to its neighbours and carries the outflows of the glacier storages from one run to the
// next in the storage content file. Each step computes the snow of every cell (SnowTimeStep), then,
// after the soil sub-steps, copies response units, lets snow slide, fills the statistics, routes
// the glacier melt through the glacier storages and writes the grids (GlacierAndSlideStep).
// Glaciers of fixed extent ("ice_firn" in the grid list, section "ice_firn") melt snow, firn and
// ice into the runoff of their subbasins; permafrost ("ThawCoeffPermaFrost" and
// "PermafrostThawDepth", section "permafrost") thaws on snow-free days. Dynamic glaciers
// ("GlacierizedCells" and "GlacierCodes") keep snow on their glacier part, firn in layers and a mass
// balance between their annual updates; once a year, on the evaluation date, the annual update turns
// the snow on every glacier part into firn, makes cells with deep snow glacier cells and lets every
// glacier gain or lose the area its volume asks for (the glacier list on process 0).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "framework/row_ordered_sums.h"
#include "gridio/zonalstatistic.h"
#include "snow/annual_glacier_kernels.h"
#include "snow/glacier_entry.h"
#include "snow/glacier_melt_kernels.h"
#include "snow/snow_cell_kernels.h"
#include "snow/snow_layer_kernels.h"
#include "snow/snow_step_kernels.h"

class zonalstatistic;
namespace snow_step {
struct LayerDefects;
}

class schneemodellklasse : public teilmodellklasse {
 public:
  // Longest file name of the section and line buffer of the control and storage files.
  static constexpr size_t kFileNameLimit = 2400;

  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  schneemodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                     const RunContext& context, statistics_registry_entry* registry,
                     int32_t registryCapacity);
  ~schneemodellklasse() override;

  // Writes the state section (active module whose state link was made), then frees the module's
  // grids and statistics.
  void DeleteModule() override;
  // The base's tracer grids and statistics, and the input flux grid of every tracer.
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;

  // The snow of every own cell for one step, before the soil sub-steps. Under "-dumpmode" a cell
  // whose snow layers became inconsistent is written to a dump file ("-closeAfterDump": 199).
  virtual void SnowTimeStep(const ModelDate& when);
  // After the soil sub-steps: response-unit copies, snow slides, statistics, glacier storages
  // (their runoff into row 0 of Qg on process 0) and the grid output.
  virtual void GlacierAndSlideStep(const ModelDate& when);
  virtual void FlushBuffers();
  // Keeps the radiation correction factor grid (borrowed) while the module is on.
  virtual void SetRadiationCorrectionGrid(double** grid);
  // The solid snow storage grid; null while the module is off.
  virtual double** GetSnowStorageSolid();
  // Keeps the total runoff arrays of the soil model (borrowed) and sets the status to 1.
  virtual void SetQgLink(double** Qg);
  // The soil model's glacier records per subbasin (borrowed): the annual update flags there too the
  // subbasins that it gives glaciers, so that their glacier runoff joins their total runoff.
  void SetSoilGlacierSubbasins(std::vector<glacier_subbasin_entry>* records);
  // sectionName is "[lake_model]".
  virtual void ReadLakeModelSection(const std::string& sectionName);
  // An empty storageFileName means none. readSwitch 2 or 4: no state is read or written; 0: the
  // state is written at the end only; otherwise it is also read now.
  virtual void ReadStorageContent(const std::string& storageFileName, int32_t readSwitch);
  // Writes "[snow_model_v2]" to the storage file kept by ReadStorageContent; a file that cannot be
  // opened gives a WARNING naming it.
  virtual void WriteStorageContent(bool append);
  [[noreturn]] virtual void StorageMismatchError(const std::string& label, double controlValue,
                                                 double storedValue);
  // Reads the next value of the open storage file and compares it with expected (71 on a difference).
  virtual void ReadStorageValue(double& expected, const std::string& label);
  // The snow method while the flow control parameter is above 0, else 0.
  virtual int32_t GetSnowMethod();
  // Binds the meteorological input grids on the first call of an active module (and the
  // precipitation as its input water, "global_radiation" as its glacier radiation, when the
  // application handed none).
  virtual void BindSnowInputGrids();
  // True when glaciers are set up and their melt method takes the radiation (2, 12, 13); the
  // application hands the radiation grid as glacierRadiationGrid.
  bool GlacierMeltUsesRadiation() const;
  // Kept whether or not the module is on; set it before BindSoilSnowLayers.
  virtual void SetLayerTemperatureMode(bool heatTransferActive);
  virtual bool GetLayerTemperatureMode();
  // With the module on, stores the switch and, when it is set, the snow type table (entries 0..m,
  // the layer geometry of type 1 is used) and the fresh snow temperature offset, and binds the
  // soil model's snow layer stacks (33 when one is missing). A snow type 1 whose new-snow density
  // or maximum thickness is not above 0 in a layer is refused with 30, a stack with fewer levels
  // than the snow type has layers with 13.
  virtual void BindSoilSnowLayers(bool layeredSnowActive, soil_table_entry* snowLayerProperties,
                                  double freshSnowTemperatureOffset);
  virtual bool GetSoilSnowLayersActive();
  // Adds weight * amount of snow to the layers of the cell (amount >= 0) or removes weight *
  // -amount from them (amount < 0); nothing when skip is set or the layers are not bound. Safe in
  // the cell loop for different cells. An upper index outside 1..n + 1 is taken from the layers,
  // with one WARNING per run.
  virtual void AddToSnowLayers(int32_t row, int32_t col, bool skip, double weight, double amount,
                               double airTemperature);
  // After another module replaced the solid and liquid storages (the data assimilation): the snow
  // layers of every own cell take them over. Solid snow is added at the top or removed from the
  // top where the layers differ by more than 0.0005 mm, as after the slides; the layers' liquid
  // water is then brought to the liquid storage. The liquid water of the layers that this empties
  // left with the replaced storages: level 0, which drains into the soil, does not take it. Nothing
  // without bound layers.
  virtual void LayersFollowStorages();
  // The dynamic glaciers' list (process 0; schneemodellklasse_annual.cpp). code -1 selects every
  // glacier.
  // The list from the valid cells' codes (84 for a glacier in two subbasins), without volumes.
  virtual void BuildGlacierList();
  // Recounts the cells, area and (withRange: the whole) elevation range of the selected glaciers and
  // takes in new glacier cells: a -1 cell takes a neighbour's code or a new one.
  virtual void CollectGlacierCells(int32_t code, bool withRange);
  // The volume and area update of every glacier with its area change.
  virtual void UpdateGlaciers();
  // Spreads the mass balance of the glacier fraction lost (or gained) over the glacier's cells.
  virtual void RedistributeLostMassBalance(int32_t code);
  // Fills the bands of the selected glaciers with their changeable cells.
  virtual void CollectChangeableCells(int32_t code);
  // Enters new cells next to the glacier into its bands (a glacier that cannot grow in its cells).
  virtual void SeedGlacierCells(int32_t code);
  virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int32_t maxDumpFiles);

  // Snow of the cell (row, col), a cell of the row extents, for one call: the own snow (glacier
  // false) or the snow on its glacier part, at air temperature (°C) for the share weight of the
  // step, with the solid canopy unloading (mm). Reads the cell's forcing grids, sets
  // "snow_fraction" and "rain_fraction" and raises the input water by the deposition index (own
  // snow), and changes the storages (mm), the pack and surface temperatures (K), the snow
  // evaporation (mm) and the energy balance (W/m²). snowShare receives the share of snow. Returns
  // the melt potential times weight (mm). Uses the values of the step below; safe in the cell loop
  // for different cells.
  virtual double SnowCellStep(double airTemperature, double weight, double canopyUnload, int32_t row, int32_t col,
                              bool glacier, double& solid, double& liquid, double& total, double& snowTemperature,
                              double& surfaceTemperatureK, double& snowEvaporation, double& energyBalanceValue,
                              double& snowShare);
  // Seasonal factors of a date of the current year (set by WriteTimeMessage).
  virtual double SeasonalMeltFactor(int64_t day, int64_t month);
  virtual double SeasonalIceRadiationFactor(int64_t day, int64_t month);
  virtual double SeasonalSnowRadiationFactor(int64_t day, int64_t month);
  // Saturation vapour pressure over ice (hPa) at temperature (°C).
  virtual double SaturationVapourPressureIce(double temperature);

  // --- settings of the section ---
  int32_t snowMethod = 0;
  double transzone = 0;  // half-width of the rain/snow transition around T0R (degrees C)
  double T0R = 0;        // threshold temperature rain/snow
  double T0 = 0;         // threshold temperature of melt
  double CWH = 0;        // liquid water holding capacity, fraction of the solid storage
  double CRFR = 0;       // refreezing coefficient
  // 1..12 January..December, 0 December, 13 January.
  double DDFmonth[14] = {};
  double WMFconst[14] = {};
  double WMFwind[14] = {};
  double z0 = 0;
  double RMFMIN = 0;
  double RMFMAX = 0;
  double ALBsnow_min = 0;
  double ALBsnow_max = 0;
  int32_t readStorageGrids = 0;  // 1: the storage grids are read from their files
  double maxDepositionSlope = 55.0;
  double maxDepositionFactor = 1.0;
  double minSlideSlope = 30.0;
  double slideMassFrac = 0.01;
  double LWINcorr = 1.0;
  double LWOUTcorr = 1.0;
  double EnBalScaling = 1.0;
  // Seasonal melt factor.
  // Radiation factors of ice and snow on glaciers (section "ice_firn").
  double Aice_min = 0;
  double Aice_max = 0;
  double Asnow_min = 0;
  double Asnow_max = 0;
  double RMFamplitude = 0;
  double RMFmean = 0;
  double seasonFrequency = 0.017214206;  // per day
  double seasonPhase = -80.0;            // days

  // --- values of the step, the same for every cell ---
  double seasonalMeltFactor = 0;
  double seasonalSnowRadiationFactor = 0;
  double seasonalIceRadiationFactor = 0;
  double degreeDayFactor = 0;      // DDFmonth of the day
  double windMeltConstant = 0;     // WMFconst of the day
  double windMeltCoefficient = 0;  // WMFwind of the day

  // Output grids of the section: file name and write code.
  using GridName = OutputName;
  GridName rainName, snowName, snowDaysName, snowAgeName, outflowName, meltName, solidName, liquidName,
      totalName, snowTempName, surfTempName, inputMassName, mobileMassName, depositionName;

  // Zonal statistics, in the order of their creation.
  enum StatisticKind {
    kOutflowStatistic,
    kMeltStatistic,
    kStorageStatistic,
    kSnowDaysStatistic,
    kSnowAgeStatistic,
    kSnowStatistic,
    kRainStatistic,
    kAlbedoStatistic,
    kSnowTempStatistic,
    kSurfTempStatistic,
    kInputMassStatistic,
    kMobileMassStatistic,
    kDepositionStatistic,
    kWithoutGlaciersStatistic,  // the snow outside the glaciers, with the dynamic glaciers only
    kFirnAreaStatistic,         // per subbasin from here on
    kIceAreaStatistic,
    kSnowOnIceStatistic,
    kGlacierTotalStatistic,  // records set by the glacier storages
    kFirnStatistic,          // dynamic glaciers: firn, mass balance per subbasin and per glacier part
    kMassBalanceStatistic,
    kMassBalanceGlacierStatistic,
    kThawStatistic,          // zones of the model
    kGlacierStoreStatistic,  // the glacier storages' content, records set by them
    kStatisticCount
  };
  // File name and code of each statistic as read.
  GridName statisticNames[kStatisticCount];

  // Rows of the storage, redistribution and temperature grids: the whole grid on process 0 with a
  // redistribution method, else the process's band.
  int32_t bandFirstRow = 0;
  int32_t bandLastRow = -1;
  bool wholeGridOnRoot = false;

  // --- borrowed grids ---
  double** elevationGrid = nullptr;
  double** subbasinGrid = nullptr;  // "zonegrid_soilmodel"
  zone_table_entry* subbasinTable = nullptr;  // owned, with its lookup
  int32_t* subbasinLookup = nullptr;
  int32_t subbasinCount = 0;
  int32_t highestSubbasinCode = 0;
  double** albedoGrid = nullptr;
  double** snowEvaporationGrid = nullptr;
  int32_t landuseLayerCount = 1;
  double** vaporPressureGrid = nullptr;
  double** nightTemperatureGrid = nullptr;
  double** slopeGrid = nullptr;
  double** slideFractionGrids[5] = {};  // 1..4: north, west, east, south
  double** depositionIndexGrid = nullptr;
  double** cloudinessGrid = nullptr;
  double** surfaceTemperatureGrid = nullptr;
  double** responseUnits = nullptr;
  double** masterResponseUnits = nullptr;
  // Links.
  double** radiationCorrectionGrid = nullptr;
  double** Qg = nullptr;
  double** inputWaterGrid = nullptr;
  double** temperatureGrid = nullptr;
  double** windGrid = nullptr;
  double** humidityGrid = nullptr;
  double** radiationGrid = nullptr;
  double** canopyUnloadGrid = nullptr;
  double** canopyLongwaveGrid = nullptr;
  int32_t lakeSwitch = 0;
  double** lakeCodeGrid = nullptr;
  double** pondingGrid = nullptr;
  bool layerTemperatureMode = false;
  // Snow layers of the soil model (borrowed while bound).
  bool soilSnowLayersActive = false;
  double freshSnowTemperatureOffset = 0;
  soil_table_entry* snowLayerProperties = nullptr;
  int32_t snowLayerCount = 0;
  double*** snowLayerSolid = nullptr;     // "SnowWaterEquivalentSolid"
  double*** snowLayerLiquid = nullptr;    // "SnowWaterEquivalentLiquid"
  double** upperIndexSnow = nullptr;      // "upperIndexSnow"
  double*** snowLayerThickness = nullptr;  // "SnowLayerThickness"
  double*** snowLayerDensity = nullptr;    // "SnowDensity"
  double*** snowLayerTemperature = nullptr;  // "Temperature_Stack_Snow", layer temperature mode only
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  int64_t maxDumpFiles = 0;
  std::atomic<int64_t> dumpCount{0};  // dump events of this process, for the whole run

  // --- grids of the module ---
  // Grids of the module (teilmodellklasse::ModuleGrid); one taken over from the grid list keeps the
  // entry's positive index.
  ModuleGrid solidStorage, liquidStorage, totalStorage, snowDays, snowAge, snowTemperature, surfaceTemperature,
      energyBalance, maxDeposition, elevationOrderRow, elevationOrderCol, inputMass, mobileMass, deposition,
      snowFraction, rainFraction, coverOutflow, coverMelt;
  // The albedo that the snow cover leaves to the next step's evapotranspiration is part of the
  // state: a copy of the grid "albedo" is written at the end of the run (file "snow_albedo", in the
  // run's grid format) and, with the storage grids read, read at the start in place of the land
  // use's albedo of the day before the start (kept, with a warning, when the state has none).
  ModuleGrid albedoState;

  // --- glaciers and permafrost (null or empty without them) ---
  double** glacierGrid = nullptr;  // "ice_firn" (methods 1, 2) or "GlacierizedCells" (11 to 13)
  int32_t glacierMethod = 0;
  double** debrisGrid = nullptr;            // "debris_on_glaciers", optional
  double** glacierRadiationGrid = nullptr;  // "global_radiation" or "Ieff_max" (method 2)
  double DDFice = 0;  // degree-day factors of ice, firn and snow on glaciers (mm per K and day)
  double DDFfirn = 0;
  double DDFsnow = 0;
  double MF = 0;  // melt factor of the radiation method (mm per K and day)
  double AiceMean = 0;
  double AiceAmplitude = 0;
  double AsnowMean = 0;
  double AsnowAmplitude = 0;
  double debrisScaling = 1.0;
  GridName firnGridName, iceGridName;
  ModuleGrid meltFromFirn, meltFromIce;  // "melt_from_firn", "melt_from_ice"
  int32_t permafrostMethod = 0;
  double reducedKsat = 0;  // m/s, for the soil model
  ModuleGrid snowFreeDays, snowCoverDays;
  double** oldGlacierGrid = nullptr;  // "GlacierizedCellsOld"
  double** meltFromFirnGrid = nullptr;
  double** meltFromIceGrid = nullptr;
  double** snowMeltOnGlacierGrid = nullptr;  // "SnowMelt_onGlacier", dynamic methods
  double*** firnStack = nullptr;             // "firn_WE_stack", level 0 the firn total
  // Per subbasin position 0..subbasinCount; empty without a glacier grid.
  std::vector<glacier_subbasin_entry> glacierSubbasins;
  std::vector<glacier_subbasin_entry>* soilGlacierSubbasins = nullptr;
  int32_t GMBEvalDay = 0;  // evaluation date of the annual glacier update
  int32_t GMBEvalMonth = 0;
  // --- dynamic glaciers (methods 11 to 13) ---
  double** glacierCodeGrid = nullptr;  // "GlacierCodes"
  int32_t readGlacierGrids = 0;        // 1: the dynamic glacier grids and the firn stack are read
  int32_t firn_levels = 0;
  double firn_base = 0;         // m: elevation above which the initial firn grows
  double deltafirnper100m = 0;  // mm of each initial firn layer per m above firn_base
  double VAscaling = 0;         // V = VAscaling * A^VAexponent
  double VAexponent = 0;
  int32_t numElevBands = 0;
  int32_t extraWeightFactorBand0 = 0;
  double maxSnowPackToCreateGlacier = 1000;  // mm
  double relSizeNewGlacier = 0.25;
  double iceDensityRatio = 0.85;  // ice density / water density
  GridName firnStackName, massBalanceName, oldMassBalanceName, solidOnGlacierName, liquidOnGlacierName,
      totalOnGlacierName, snowMeltOnGlacierName, surftempOnGlacierName, snowtempOnGlacierName,
      evaporationOnGlacierName;
  ModuleGrid firnWE;  // "firn_WE_stack": the firn total and the layers 1..firn_levels
  ModuleGrid massBalance, oldMassBalance, solidOnGlacier, liquidOnGlacier, totalOnGlacier, surftempOnGlacier,
      snowtempOnGlacier, energyOnGlacier, oldGlacier, oldGlacierCodes, snowMeltOnGlacier, evaporationOnGlacier;
  // The extent of the dynamic glaciers is part of the state: the fractions and codes that the annual
  // update leaves are written at the end of the run ("GlacierizedCells_state", "GlacierCodes_state",
  // in the run's grid format) and, with the glacier grids read, take the place of the input grids'
  // values at the start (the input grids stay, with a warning, when the state has none).
  ModuleGrid fractionState, codeState;
  // The input grid's fractions, kept when the state's took their place ("GlacierizedCells_input"):
  // the subbasins that hold glaciers are those of the input grid, as in the run that wrote the state.
  ModuleGrid inputFractions;
  // The glacier list (process 0): the glaciers in the order their codes were first met, and the
  // position of every code. Its bands point into process 0's whole "GlacierizedCells" and
  // "GlacierCodes"; rebuilt from the grids at construction, never part of the state.
  glacier_list glacierList;
  double kice_els = 1;   // recession constants of the glacier storages (hours)
  double kfirn_els = 1;
  double ksnow_els = 1;
  double** snowFreeDaysGrid = nullptr;     // "SnowFreeDaysGrid"
  double** snowCoverDaysGrid = nullptr;    // "SnowCoverDaysGrid"
  double** thawDepthGrid = nullptr;        // "PermafrostThawDepth" (m)
  double** thawCoefficientGrid = nullptr;  // "ThawCoeffPermaFrost"
  double** rootDepthGrid = nullptr;        // "root_depth1" (m)
  double maxSnowFreeEquivalent = 0;        // mm
  double minSnowAgeRefreeze = 0;           // days
  // Mean melts of the step per subbasin position (mm over the subbasin), from the cells of every
  // process: ice, firn areas, snow on ice areas.
  std::vector<double> meanIceMelt, meanFirnMelt, meanSnowMeltOnIce;

  // --- state between runs ---
  std::string storageFileName;  // empty: no state is written
  // Outflows of the linear glacier storages per subbasin 1..subbasinCount; null without glaciers.
  double* Qice_slr = nullptr;
  double* Qfirn_slr = nullptr;
  double* Qsnow_slr = nullptr;
  FILE* storageFile = nullptr;  // open while the state section is read
  // The open storage content file: moves past the next line that holds tag (false: none); reads
  // the next value by format into target (a missing or unreadable one is fatal, naming label and
  // the file); skips the rest of the line.
  bool FindStorageLine(const char* tag);
  void ReadStorageField(const char* format, void* target, const std::string& label, const std::string& path);
  void SkipStorageLine();

  // --- tracers of the covers and the glaciers (schneemodellklasse_tracers.cpp) ---
  // The snow cover's tracers before its step (decay, the input mixed in) and leaving with its
  // outflow; cells with and without glaciers alike.
  // On the soil's snow layers (soilLayers) the cover's load is that of their water and of level 0
  // of their liquid water (what they released): it takes the snowfall and gives level 0 its share;
  // the outflow concentration is that of the rain and that water, which the soil takes. A whole
  // glacier cell has no soil column under its cover: its load follows the cover's own water.
  void MixTracersIntoCover(int32_t r, int32_t c, bool soilLayers);
  void ReleaseTracersOfCover(int32_t r, int32_t c, bool soilLayers);
  // The covers' inflow concentration of the water that a canopy above lets through (first step).
  void BindTracerInflows();
  // The glaciers' tracers. The snow and firn of a cell's dynamic glacier part hold a load (mg/l x
  // mm over the whole cell; the concentration of an evaporating tracer) that takes the input on
  // the glacier part and gives off the share that melts (the ice's melt takes what stays when no
  // snow or firn is left); on a glacier of fixed extent the cell's snow cover is the snow on the
  // glacier, and its outflow gives off its load. The load given off goes to the glacier storages of
  // the subbasin, whose loads follow the storages' water. Nothing without glaciers or tracers.
  void MakeGlacierTracers();
  void FreeGlacierTracers();
  // The water of a cell's glacier part that holds the tracers: snow, its liquid water and firn.
  double GlacierPartWater(int32_t r, int32_t c) const;
  void GlacierPartTracers(int32_t r, int32_t c, double g, double waterBefore);
  // A cell that is no longer a glacier cell hands its glacier part's load to its snow cover.
  void GlacierLoadToCover(int32_t r, int32_t c);
  // Adds the three loads a cell's glacier part gave off in the step to the ice, firn and snow
  // storages (weight x load) of every tracer to the sums of its subbasin position; on a glacier of
  // fixed extent those of its snow cover's outflow over the glacier share g.
  void AddGlacierTracerSums(int32_t r, int32_t c, int32_t position, double weight);
  void AddFixedGlacierTracerSums(int32_t r, int32_t c, int32_t position, double g, double weight);
  RowOrderedSums glacierTracerSums;  // per subbasin position and tracer: the loads of the three storages
  // The glacier storages' loads after the water's step of subbasin i, and the concentrations of
  // the glacier runoff in Qg[k][i] (process 0).
  // cells: the subbasin's cells, which the storages' outflows are taken over.
  void GlacierStorageTracers(int32_t i, const double* sums, double a, double h, double cells, double runoff);
  void GlacierStorageTracersForNewShare(int32_t i, double before, double after);
  // The tracer loads of subbasin i's glacier storages := 0.
  void EmptyGlacierStorageTracers(int32_t i);
  // The section "[snow_model_tracers]" of the storage content file: the glacier storages' loads
  // (outflows x concentrations) and what they hold.
  void WriteGlacierTracerSection(FILE* file) const;
  void ReadGlacierTracerSection(const std::string& path, double factor);
  static constexpr int32_t kGlacierStorageCount = 3;  // ice, firn and snow
  struct GlacierTracer {
    int32_t index = 0;          // grid-list entry of the held load
    double** held = nullptr;    // load of the glacier part, per cell
    double** leaving = nullptr; // load given off in the step, per cell
  };
  std::vector<GlacierTracer> glacierTracers;  // 1..tracerCount; empty without dynamic glaciers
  // Per tracer 1..tracerCount and subbasin position: the outflow loads of the ice, firn and snow
  // storages (their outflows times the concentrations); empty without glaciers or tracers.
  std::vector<double> glacierStorageLoads;
  // Per tracer and subbasin position: the load the three storages hold (mg/l x mm over one cell).
  std::vector<double> glacierStorageHeld;
  size_t GlacierStorageSlot(int32_t k, int32_t i) const {
    return static_cast<size_t>(k) * (static_cast<size_t>(subbasinCount) + 1) + static_cast<size_t>(i);
  }

  // The land uses whose albedo of the current day serves every cell of a finite elevation.
  size_t LanduseAlbedosOfTheUse() const {
    size_t count = 0;
    for (const UseAlbedo& known : useAlbedo_) count += known.kind == UseAlbedo::kOfTheUse ? 1 : 0;
    return count;
  }

 private:
  void Build(statistics_registry_entry* registry, int32_t registryCapacity);
  // schneemodellklasse_glaciers.cpp: the section "ice_firn" with the glacier statistics and the
  // subbasin records, the melt grids, and the permafrost counters with the section "permafrost".
  void SetUpGlaciers(statistics_registry_entry* registry, int32_t registryCapacity);
  void ReadGlacierSection();
  // A statistic over the subbasins of "zonegrid_soilmodel".
  Statistic MakeSubbasinStatistic(const GridName& statisticName, int32_t precision, const std::string& title,
                                  statistics_registry_entry* registry, int32_t capacity);
  void CountGlacierSubbasins();
  void MakeGlacierGrids();
  // schneemodellklasse_dynamic.cpp: rows 23 to 53 of "ice_firn", the code checks, the dynamic
  // grids with the firn stack, and the cell of a dynamic glacier in the step.
  void ReadDynamicGlacierRows();
  void CheckGlacierCodes();
  void MakeDynamicGlacierGrids();
  // With the glacier grids read: the fractions and codes of the state in place of the input grids'.
  void RestoreGlacierExtent();
  // Registers the state grids of the glacier extent; CopyGlacierExtentAtTheEnd fills them at the
  // run's last step.
  void KeepGlacierExtentState();
  void CopyGlacierExtentAtTheEnd();
  // A grid of the dynamic glaciers over the band: read from its file (readGlacierGrids 1; the
  // temperatures filled with the melting point, the others with reported hole filling) or blank.
  void MakeGlacierStateGrid(ModuleGrid& target, const GridName& gridName, const std::string& identifier,
                            bool temperature);
  void MakeFirnStack();
  void DynamicGlacierCell(int32_t r, int32_t c, double T);
  // The snow model's own method for the cell's cover (glacier false) or the glacier's cover, once
  // or for night and day; returns the melt potential. The evaporation of a night and a day call is
  // the sum of what each of them evaporated.
  double SnowModelPotential(int32_t r, int32_t c, double T, bool glacier, double& solid, double& liquid,
                            double& total, double** snowTemperatureGrid, double** surfaceTemperatureGrid,
                            double** evaporationGrid, double** energyGrid, double canopyUnload);
  // The glacier list with its set-up volumes and bands, and the WARNING on cells coded 0 or -1.
  void SetUpGlacierList();
  // The glacier list in the storage file (process 0, section "[glacier_list]"): every glacier in list
  // order with its subbasin and the old area and old volume that the next annual update starts from.
  // Read only where the glacier extent came from the state too.
  void WriteGlacierListSection(FILE* file) const;
  void ReadGlacierListSection(const std::string& path);
  // The annual update of the dynamic glaciers (every process, collective).
  void AnnualGlacierUpdate();
  void AnnualUpdateOfOwnCells();
  // The snow outside the glaciers of own cells whose glacier part the area change moved keeps its
  // water (after the fractions went back to every process).
  void KeepSnowOutsideChangedGlaciers();
  // The tracers of a cell's snow follow the update's move of its snow into the glacier part.
  void MoveCoverTracers(int32_t r, int32_t c, const annual_glacier::CoverMove& move);
  void RecountGlacierSubbasins();
  // The area change of the glacier at position by its cells to change.
  void ChangeGlacierArea(size_t position);
  void RefillGlacier(size_t position);
  glacier_entry NewGlacierEntry(int32_t code, double subbasin) const;
  // The position of the glacier of the code value, or -1 when it names none.
  int64_t GlacierPosition(double code) const;
  // A neighbour of (r, c) carries another code.
  bool GlacierEdge(int32_t r, int32_t c) const;
  void SetUpPermafrost(statistics_registry_entry* registry, int32_t registryCapacity);
  void OpenControlFileAgain();
  // The cell (g > 0) by the glacier melt instead of its own snow step; OwnSnowOfCell for g = 0. T is
  // the air temperature as the cell read it before the step.
  void GlacierMeltOfCell(int32_t r, int32_t c, double T);
  // RegisterNew for a grid with its stack of levels 0..levels.
  void RegisterNewStack(ModuleGrid& target, double** grid, double*** stack, int32_t levels, int32_t first,
                        int32_t last, const std::string& fileName, const std::string& identifier, int32_t code);
  void OwnSnowOfCell(int32_t r, int32_t c, double T);
  void ReadSection();
  // A line of twelve monthly values, or one for every month; finite, and 0 or more unless
  // negativeAllowed (else fatal, 17). Another count of numbers gives a WARNING and the first
  // number for every month.
  void ReadMonthlyLine(double (&values)[14], const char* label, bool negativeAllowed);
  // Refuses (fatal, 17) section values that no snow pack can have, naming the key and the value.
  void CheckSectionValues();
  void ReadBoundedValue(double& target, const char* label);
  void ReadExtendedSection();
  void CreateStatistics(statistics_registry_entry* registry, int32_t capacity);
  void TakeInputGrids();
  void MakeGrids();
  void KeepAlbedoState();
  // Copies the grid "albedo" into its state grid at the run's last step.
  void CopyAlbedoAtTheEnd();
  // A new grid over rows first..last: nodata where the zone grid is nodata, else valid.
  double** NewGrid(int32_t first, int32_t last, double valid);
  // As NewGrid, over the cells of the row extents alone (memory_handling::ExtentGrid).
  double** NewExtentGrid(int32_t first, int32_t last, double valid);
  // Registers grid under the next free entry from nextEntry on (12 when none is left).
  void RegisterNew(ModuleGrid& target, double** grid, int32_t first, int32_t last, const std::string& fileName,
                   const std::string& identifier, int32_t code);
  // Takes the grid from the grid list when it is there; true then.
  bool TakeOver(ModuleGrid& target, const std::string& identifier);
  // A state grid read from its file: over the own band (ownBand) or, with wholeGridOnRoot, the whole
  // grid on process 0; temperatures fill the cells the file leaves empty with the melting point,
  // the others with reported hole filling.
  void ReadStateGrid(ModuleGrid& target, const GridName& gridName, const std::string& identifier, bool ownBand,
                     bool temperature);
  // A storage grid: taken over, read (own band with ownBandWhenRead) or made with valid in the cells.
  void MakeStateGrid(ModuleGrid& target, const GridName& name, const std::string& identifier, bool ownBandWhenRead,
                     bool temperature, double valid);
  void FreeOwn();
  bool Active() const { return flowControl != 0 && built; }

  // The stack identifier bound, with at least snowLayerCount levels.
  double*** BindSnowLayerStack(const std::string& identifier);
  // The bound layers of one cell and the geometry of snow type 1.
  snow_layers::SnowLayerType LayerGeometry() const;
  snow_layers::SnowLayerCell LayersOfCell(int32_t r, int32_t c) const;
  // The temperature at which the solid storage's change enters the layers: min(0, air), or the
  // middle layer's in layer temperature mode.
  double LayerFollowTemperature(int32_t r, int32_t c) const;

  // Parts of the step (schneemodellklasse_step.cpp, schneemodellklasse_slides.cpp).
  // The cell computes its own snow: own, valid and, in response-unit mode, the master of its unit.
  bool ComputedCell(int32_t r, int32_t c) const;
  void SnowCellRow(int32_t r);
  void SnowOfCell(int32_t r, int32_t c);
  // The cell kernel's settings of the run and values of the step, from the members
  // (schneemodellklasse_cell.cpp); the step builds them once, before its cell loop.
  snow_cell::SnowParameters CellParameters() const;
  snow_cell::SnowStepValues CellStepValues() const;
  // SnowCellStep with the given settings and values of the step; evaporationComputed, when given,
  // receives whether the call computed the snow evaporation (else it stays as it came in).
  double SnowCellStepWith(const snow_cell::SnowParameters& parameters, const snow_cell::SnowStepValues& step,
                          double airTemperature, double weight, double canopyUnload, int32_t row, int32_t col,
                          bool glacier, double& solid, double& liquid, double& total, double& snowTemperature,
                          double& surfaceTemperatureK, double& snowEvaporation, double& energyBalanceValue,
                          double& snowShare, bool* evaporationComputed = nullptr);
  // The kernels' settings of the current step's cell loop, built once before it.
  snow_cell::SnowParameters cellParameters_;
  snow_cell::SnowStepValues cellStepValues_;
  snow_step::SnowAgeRule ageRule_;
  snow_step::PermafrostRule permafrostRule_;
  glacier_melt::GlacierMeltParameters glacierParameters_;
  // The albedo of the cell's land use on the current day; false for a cell without a known land use.
  bool LanduseAlbedo(int32_t r, int32_t c, double& albedo) const;
  // The albedo of a cell whose land use has no albedo of the day for all its cells (or whose elevation
  // is not finite); out of line, so that the common case keeps a small frame.
  [[gnu::noinline]] double LanduseAlbedoOfCell(int32_t r, int32_t c, int32_t use, double elevation) const;
  // What the step knows of the albedo of a land use: the value of every cell of a finite elevation
  // (its fixpoint days do not move with the altitude), or that each cell corrects the fixpoint
  // days of its own elevation on the step's day, or neither (a land use whose days move per cell,
  // or a day the table does not know): the look-up by date of every cell.
  struct UseAlbedo {
    enum Kind : int32_t { kLookUp, kPerCell, kOfTheUse };
    double albedo = 0;
    Kind kind = kLookUp;
  };
  std::vector<UseAlbedo> useAlbedo_;                // per land-use code 0..count
  const landuse_table_entry* memoTable_ = nullptr;  // the table of useAlbedo_
  int32_t landuseAlbedoDay_ = -1;                   // the key of useAlbedo_'s day; -1 none
  int32_t landuseJulianDay_ = -1;                   // the day of the year of useAlbedo_'s day
  // Fills useAlbedo_ for the current day and table, when either changed.
  void PrepareLanduseAlbedoMemo();
  void DumpTest(int32_t r, int32_t c);
  void WriteDumpFile(int32_t r, int32_t c, const snow_step::LayerDefects& defects);
  void CopyResponseUnits();
  void SlideSnow();
  // The grids of the slides on this process (the whole domain's on process 0 after the gather).
  void FillSlideGrids(snow_step::SlideGrids& grids);
  // The tracers ride with the sliding snow: every process takes its cells' sliding loads out of the
  // cover and the glacier part (slideMobileLoads), and merges the loads that arrived in its cells
  // (slideArrivedLoads) into them.
  void ReleaseSlidingTracers();
  void MergeArrivedTracers();
  std::vector<double**> slideMobileLoads;   // per tracer 1..tracerCount at 0..tracerCount-1
  std::vector<double**> slideArrivedLoads;
  void CellStatistics();
  void GlacierStorages();
  void OutputGrids();
  // The statistic of kind when it exists, else null.
  zonalstatistic* StatisticOf(StatisticKind kind) const;

  std::vector<Statistic> statistics;  // kStatisticCount, absent tables null
  std::atomic<bool> closing{false};    // the FATAL entry of -closeAfterDump is written
  RowOrderedSums glacierMeltSums;      // per subbasin position: three melts, weight
  // The tracers' statistics (tracer k at k - 1) and their cells of each row of CellStatistics.
  std::vector<zonalstatistic*> tracerStatistics_;
  ZonalRowCells tracerRowCells_;
  std::atomic<bool> layerIndexWarned{false};  // the WARNING on a repaired upper index was written
  int32_t nextEntry = 1;
  bool built = false;  // the grids and statistics of an active module exist
};
