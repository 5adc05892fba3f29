// Potential and real evapotranspiration (section "evapotranspiration"): the adapter that reads the
// section, owns the evapotranspiration grids and statistics and runs the cell kernels of
// landsurface/evapotranspiration_kernels.h over the rows of the process: the potential
// evapotranspiration after Penman-Monteith per vegetation layer (1), Hamon (2), Wendling (3) and
// Haude (4), the open water of lake cells, the evaporation of snow and the totals of the real
// evapotranspiration that the soil model leaves in the module's grids.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "landsurface/evapotranspiration_kernels.h"

class zonalstatistic;
struct hru_entry;

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  // Longest grid or statistics file name.
  static constexpr size_t kFileNameLimit = 2400;

  // Bits of the input mask: the grids found in the grid list.
  static constexpr int32_t kTemperatureBit = 0x80;
  static constexpr int32_t kVaporPressureBit = 0x40;
  static constexpr int32_t kHumidityBit = 0x20;
  static constexpr int32_t kWindSpeedBit = 0x10;
  static constexpr int32_t kSunshineBit = 0x08;
  static constexpr int32_t kRadiationBit = 0x04;
  static constexpr int32_t kLanduseZeroBit = 0x02;
  static constexpr int32_t kAirPressureBit = 0x01;

  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  verdunstungsmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                           const RunContext& context, statistics_registry_entry* registry,
                           int32_t registryCapacity);
  ~verdunstungsmodellklasse() override;

  void DeleteModule() override;
  void SetSubSteps(int32_t number) override;

  // In the order of the module's operations.
  virtual void FlushBuffers();
  virtual int32_t SolveQuadratic(double a, double b, double& x1, double& x2);
  // Saturation vapour pressure in hPa at t degrees Celsius.
  virtual double SaturationVaporPressure(double t);
  virtual void LinkSoilStorage();
  // Keeps the snow model's solid snow storage (borrowed) when the module is on; returns the flow control.
  virtual int32_t SetSnowStorageGrid(double** grid);
  // Keeps the radiation correction factor grid (borrowed) when the module is on; returns the flow control.
  virtual int32_t SetRadiationCorrectionGrid(double** grid);
  // The relative sunshine of the last day ("SSDTemp"), which the night steps use, is part of the
  // state that the unsaturated zone's storage content carries to a following run: when kept, the
  // grid is written at the end of the run (file "SSDTemp", in the run's grid format), and with the
  // read switch 1 it is read at the start in place of the cold-start 0.5 (kept, with a warning, when
  // the state has no such file). The sum of the day that is running goes with it: the text file of
  // the grid's name with "_day" appended holds whether the day's sum runs and the number of its
  // daytime steps, so that a run split at a daylight hour goes on as the unbroken run; a state
  // without that file starts at night, as a state written at midnight does.
  virtual void KeepSunshineState(int32_t readSwitch);
  virtual void CalcPotentialEvapotranspiration(const ModelDate& when);
  virtual void CalcSnowEvaporation(const ModelDate& when);
  virtual void CalcRealEvapotranspiration();
  virtual void StartRealEvapotranspiration(const ModelDate& when, int32_t subStep);
  virtual void RunSubStep(const ModelDate& when, int32_t subStep);
  virtual void SumRealEvapotranspiration(const ModelDate& when, int32_t subStep);
  // sectionName is "[lake_model]".
  virtual void ReadLakeModelSection(const std::string& sectionName);
  virtual void SetSnowMethod(int32_t method);

  // The file name of layer l >= 1 from that of layer 0: "base.ext" gives "base_Layer_<l>.ext", a
  // name without "." gets "_Layer_<l>" appended.
  static std::string LayerFileName(const std::string& layerZeroName, int32_t layer);

  // --- settings of the section ---
  int32_t method = 0;
  double hamonFactors[14] = {};  // 1..12 January..December, 0 December, 13 January
  double haudeFactors[14] = {};
  double coastFactor = 1;  // Wendling's fk
  et_kernels::RadiationSettings radiation;
  double tau0 = 0;
  double tau1 = 0;
  double amplitudeElevationScale = 0;
  double temperatureAmplitudes[14] = {};
  double dayFraction = 0;
  double annualVariability = 0;
  double amplitudeNightFraction = 0;
  double hamonOpenWaterFactor = 1;
  int32_t layerCount = 1;  // n

  // File names and codes of the section. Per kind: grid file name of layer 0, grid output code,
  // statistics file name of layer 0 and statistics code.
  OutputNames potentialTranspirationNames;  // ETP
  OutputNames realTranspirationNames;       // ETR
  OutputNames potentialEvaporationNames;
  OutputNames realEvaporationNames;
  OutputNames snowEvaporationNames;
  OutputNames interceptionNames;  // EIP
  OutputNames correctedRadiationNames;
  OutputNames cloudinessNames;

  int32_t inputMask = 0;
  bool netRadiation = false;

  // --- borrowed input grids ---
  double** temperatureGrid = nullptr;
  double** nightTemperatureGrid = nullptr;
  double** elevationGrid = nullptr;
  double** albedoGrid = nullptr;
  double** windSpeedGrid = nullptr;
  double** vaporPressureGrid = nullptr;
  double** humidityGrid = nullptr;
  double** airPressureGrid = nullptr;
  double** radiationGrid = nullptr;
  double** sunshineGrid = nullptr;
  double** evaporationResistanceGrid = nullptr;
  double** multilayerLanduseGrid = nullptr;
  double** correctionGrid = nullptr;
  double** snowStorageGrid = nullptr;
  double** glacierGrid = nullptr;
  double** lakeCodeGrid = nullptr;
  double** pondGrid = nullptr;
  double** responseUnits = nullptr;
  double** masterResponseUnits = nullptr;
  int32_t snowMethod = 0;
  // Glacier part of the snow model, both or neither (looked up at the first snow evaporation).
  double** glacierSnowEvaporation = nullptr;
  double** glacierSnowStorage = nullptr;
  bool firstSnowEvaporation = true;
  // Layer-0 interception evaporation of the interception model, looked up every step until found.
  double** interceptionEvaporation = nullptr;
  bool interceptionEvaporationFound = false;
  // "[lake_model]".
  int32_t lakeFlowControl = 0;
  int32_t lakeInitializationMethod = 0;
  double lakeAlbedo = 0;
  double lakeZ0 = 0;
  double lakeLai = 0;
  double lakeCoverage = 0;
  double lakeCanopyResistance = 0;

  // --- own grids, per layer 0..n, and their grid-list indices ---
  std::vector<double**> potentialTranspiration;
  std::vector<double**> realTranspiration;
  std::vector<double**> potentialInterception;
  std::vector<int32_t> potentialTranspirationIndex;
  std::vector<int32_t> realTranspirationIndex;
  std::vector<int32_t> potentialInterceptionIndex;
  double** potentialEvaporation = nullptr;
  double** realEvaporation = nullptr;
  double** snowEvaporation = nullptr;
  double** correctedRadiation = nullptr;
  double** cloudiness = nullptr;
  double** ssdTemp = nullptr;
  int32_t potentialEvaporationIndex = 0;
  int32_t realEvaporationIndex = 0;
  int32_t snowEvaporationIndex = 0;
  int32_t correctedRadiationIndex = 0;
  int32_t cloudinessIndex = 0;
  int32_t ssdTempIndex = 0;

  // --- per step ---
  int64_t dayOfYear = 0;
  std::vector<double> sinElevation;  // 1..n_s, sized for the longest step at construction
  et_kernels::StepSun stepSun;
  // What every cell's Penman-Monteith shares in the step; set before the cell loop.
  et_kernels::PenmanMonteithStep penmanMonteithStep;
  double temperatureAmplitude = 0;  // A of the day/night split of steps above 720 minutes
  double annualAmplitudeTerm = 0;
  bool daytimeRunning = false;  // "SSDTemp" is summing the steps of a day
  int32_t daytimeSteps = 0;
  bool sunshineStateKept = false;  // the grid and the day's sum are written at the end

 protected:
  // Closes the control file after "[lake_model]"; 0 on success.
  virtual int32_t CloseLakeSection(FILE* file);

 private:
  void ReadSection();
  void ReadMonthlyFactors(double* factors, const char* parameter);
  // The numbers of the next line of the control file into values[1..12]: the count of finite
  // numbers at its start, 13 for more than twelve.
  int32_t ReadMonthlyRow(double* values);
  void ReadDoubles(double* target, int32_t count, const char* description);
  void ReadOptionalLines();
  void CheckSettings();
  void BuildInputMask();
  void TakeInputGrids();
  void RegisterOwnGrids();
  // A grid of rows first..last: validValue in the process's valid cells, nodata in the others. Over the
  // row extents alone (every loop and the output read and write only their cells) unless wholeRows.
  double** NewGrid(int32_t first, int32_t last, double validValue, bool wholeRows = false);
  void FillOwnValidCells(double** grid, int32_t first, int32_t last, double validValue);
  int32_t RegisterOwnGrid(int32_t& from, const std::string& fileName, double** grid,
                          const std::string& identifier, int32_t code, int32_t first, int32_t last,
                          const char* fullText);
  void CreateStatistics(statistics_registry_entry* registry, int32_t capacity);
  const char* MethodTitle() const;
  void PrepareStepSun(double hours);
  void UpdateDaySunshine();
  // The file of the day's sunshine sum beside the grid file gridPath.
  static std::string SunshineDayFileName(const std::string& gridPath);
  void ReadSunshineDay(const std::string& gridPath);
  void WriteSunshineDay();
  // count: the cells are added to the statistics in the same loop.
  void ComputeCells(double monthlyHamon, double monthlyHaude, bool count);
  // Response units: the cells that are not master cells take their master's values; every cell is
  // counted in the statistics.
  void CopyUnitsAndCount();
  // The potential transpiration and interception of every layer and the potential evaporation.
  std::vector<double**> PotentialGrids() const;
  // The statistics of the potential values that are on, opened for a pass over the rows.
  void BeginCountCells();
  // A statistic of the potential values with the row of its grid and, for a vegetation layer, the row
  // of the layer's land use (a cell without one adds 0): taken once per row, as the cells of the row
  // need them all.
  struct CountRow {
    zonalstatistic::RowCells cells;
    const double* values;
    const double* landuse;  // null but for the layers 1..n
    bool sharedWeights;     // the weights of the first statistic's row: its cell factor serves
    // Every cell has weight 1: a statistic of the cells and weights of the first one (the leader) adds
    // its values alone and takes the leader's weight sums and weighted counts after each chunk of
    // noted cells, which the same cells give the same bits. From a chunk with a cell that one of the
    // two adds and the other does not (a missing value), it adds its own weights to the rest of the row.
    bool follower;
  };
  // The rows of the statistics that are on of row r, opened for the calling thread (valid until it
  // takes another row); countActive_ of them.
  CountRow* CountRowsOf(int32_t r);
  // Valid cells of a row noted for their statistics, added a chunk at a time: each statistic takes the
  // chunk's cells through a run of its zones (its sums in registers while the zone stays). A cell's
  // values do not change once the row loop is past it, so the statistics add what they added cell by
  // cell, in the order of the columns.
  static constexpr int32_t kNotedChunk = 64;
  struct NotedCells {
    int32_t count = 0;
    int32_t cols[kNotedChunk];
    int32_t zones[kNotedChunk];
    double glacier[kNotedChunk];  // the glacier share, within 0..1 (for the real values)
  };
  // Adds the noted cells to the statistics of the potential values (what CountCell adds for each) and
  // forgets them.
  void CountNoted(CountRow* rows, NotedCells& cells) const;
  // Adds cell c of zone position zone to the statistics of its row.
  [[gnu::always_inline]] void CountCell(int32_t c, int32_t zone, CountRow* rows) {
    const double missing = nodata;
    if (countActive_ == 0) return;
    const double factor = rows[0].cells.CellFactor(c);
    for (size_t i = 0; i < countActive_; ++i) {
      CountRow& row = rows[i];
      const double value = row.landuse != nullptr && row.landuse[c] == missing ? 0 : row.values[c];
      row.cells.AddWeighed(zone, value, 1, row.sharedWeights ? factor : row.cells.CellFactor(c));
    }
  }
  // The rows of a vegetation layer 1..n that the Penman-Monteith layer loop reads and writes, taken
  // once per row rather than looked up through the layer vectors for every cell, with the layer's
  // results of exp, log and pow kept from cell to cell of the row.
  struct PenmanLayerRow {
    const double* landuse;
    const double* leafArea;
    const double* coverage;
    const double* canopyResistance;
    const double* interceptionResistance;
    const double* roughness;
    double* potentialTranspiration;
    double* potentialInterception;
    double* realTranspiration;
    et_kernels::PenmanMonteithKept kept;
  };
  // Row r's layers 1..n at 0..n-1 for the calling thread (valid until it takes another row).
  PenmanLayerRow* PenmanLayerRowsOf(int32_t r);
  // The rows of the grids of one cell that the cell loop of the potential values reads and writes (null
  // where a grid is absent), taken once per row: the cells' stores could alias every member of type
  // double, so a grid read through the members is looked up again for every cell.
  struct CellRow {
    const double* zone;
    const double* region;
    const double* elevation;
    double* temperature;
    double* nightTemperature;
    const double* pressure;
    const double* vaporPressure;
    const double* humidity;
    const double* wind;
    double* radiation;
    const double* sunshine;
    const double* correction;
    double* ssdTemp;
    double* correctedRadiation;
    double* cloudiness;
    const double* albedo;
    const double* lakeCode;
    const double* pond;
    const double* evaporationResistance;
    const double* multilayerLanduse;
    double* potentialEvaporation;
    double* snowEvaporation;
    double* realEvaporation;
    double* potentialTranspiration;  // layer 0
    double* potentialInterception;   // layer 0
    double* realTranspiration;       // layer 0
  };
  CellRow CellRowOf(int32_t r) const;
  // Penman-Monteith of one cell of row (lake: a lake code and ponded water; layerRows: PenmanLayerRowsOf of
  // the row): the day/night temperatures and the layer loop.
  void PenmanMonteithCell(const CellRow& row, int32_t c, PenmanLayerRow* layerRows, bool lake,
                          double relativeRadiation, double absorbedShortwave, double sunshine);
  // Snow evaporation of one cell (g the glacier fraction).
  void SnowEvaporationCell(int32_t r, int32_t c);
  // The rows of a layer 1..n for SumRealCell: its statistic's cells, its land use and its real
  // transpiration.
  struct RealLayerRow {
    zonalstatistic::RowCells cells;
    const double* landuse;
    const double* values;
    bool follower;  // follows the total's statistic (RealRow)
  };
  // What SumRealCell reads of a row, taken once per row.
  struct RealRow {
    zonalstatistic::RowCells total;        // layer 0
    zonalstatistic::RowCells evaporation;  // the soil's
    // A statistic of the cells and weights of the total's (the leader, which adds a chunk first) adds
    // its values alone and takes the total's weight sums and weighted counts after each chunk of
    // cells without glaciers (RowCells::FollowChunk), up to a chunk with a glacier share (added in two
    // parts, unlike the total's whole cell) or with a cell that one of the two adds and the other not.
    bool evaporationFollows;
    RealLayerRow* layers;                  // 1..n at 0..n-1
    const double* zones;
    const double* glacier;       // null without glaciers
    const double* snow;          // snow evaporation
    const double* glacierSnow;   // null without the glaciers' own
    const double* interception;  // null until the interception's grid is found
    const double* soil;          // real soil evaporation
    double* transpiration;       // layer 0's real transpiration, the cell's total
  };
  // Row r of SumRealCell for the calling thread (its layers valid until it takes another row).
  RealRow RealRowOf(int32_t r);
  // The real values of valid cell c (its total real evapotranspiration); its glacier share is noted
  // with it for the statistics.
  void SumRealCell(int32_t c, const RealRow& row, NotedCells& noted) const;
  // Adds the noted cells to the statistics of the real values and forgets them.
  void CountRealNoted(RealRow& row, NotedCells& cells) const;
  void FreeOwn();

  std::vector<Statistic> potentialTranspirationStats;  // 0..n
  std::vector<Statistic> realTranspirationStats;
  std::vector<Statistic> interceptionStats;
  Statistic potentialEvaporationStat;
  Statistic realEvaporationStat;
  Statistic snowEvaporationStat;
  Statistic correctedRadiationStat;
  Statistic cloudinessStat;
  // The row sets of the snow evaporation's statistic and the list it is made of.
  std::vector<zonalstatistic*> rowTables_;
  // The statistics of the potential values that are on with their grids (grid and land use of
  // CountRow), and each row's CountRows, countActive_ a row.
  struct CountSource {
    zonalstatistic* table;
    double** values;
    double** landuse;
  };
  std::vector<CountSource> countSources_;
  std::vector<CountRow> countRows_;
  size_t countActive_ = 0;
  std::vector<RealLayerRow> realLayerRows_;      // layerCount a row
  std::vector<PenmanLayerRow> penmanLayerRows_;  // layerCount a row
  ZonalRowCells snowEvaporationCells_;
  int32_t realFirstRow = 0;
  int32_t realLastRow = 0;
  // The rows of the real transpiration of layer l (0 the total).
  int32_t RealTranspirationFirstRow(int32_t l) const { return l == 0 ? realFirstRow : firstRow; }
  int32_t RealTranspirationLastRow(int32_t l) const { return l == 0 ? realLastRow : lastRow; }
  bool built = false;  // the grids and statistics of an active module exist
};
