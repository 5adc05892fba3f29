// Interpolator of one meteorological variable: reads the variable's section and station files and
// turns the current station row into the variable's result grid every time step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "gridio/gridfileobject.h"
#include "meteo/mesh_kernels.h"
#include "meteo/meteointerpol_kernels.h"
#include "meteo/regression_kernels.h"

class TSplines;
class zonalstatistic;
struct statistics_registry_entry;

class meteointerpol : public GridFileObject {
 public:
  static constexpr int32_t kIdentifierLimit = 100;
  static constexpr int64_t kBlockBytes = 2097152;
  static constexpr int32_t kRegressionBlockRows = 15420;
  static constexpr size_t kNameLimit = 2400;
  // Thrown when a response-unit id of a cell lies outside the unit list.
  static constexpr int32_t kResponseUnitCode = error_code::kResponseUnitMismatch;

  // Date of a data row.
  using RowDate = ModelDate;

  // One station file (two for methods 6 and 8) or the grid-list file of method 9.
  struct StationFile {
    std::string fileName;
    std::string sectionLine;
    int32_t additionalColumns = 0;
    bool minuteColumn = false;
    int32_t count = 0;
    std::vector<double> altitude;  // 1..count
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> xr;  // rotated frame (or x and y when b/a is 1)
    std::vector<double> yr;
    std::vector<double> values;  // current row, -N-1 missing
    RowDate date;
    int16_t equalValues = 0;
    // Row buffer: a block of at most capacity rows, which ends with the first row at or after the
    // model end; its memory grows with the rows read and is kept for the next block.
    int64_t capacity = 1;
    int64_t fill = 0;
    int64_t cursor = 2;
    std::vector<RowDate> rowDates;  // 1..fill
    std::vector<double> rowValues;  // fill x (count + 1), slot s at (s - 1) * (count + 1)
    long readPosition = 0;
    long rewindPosition = 0;
    // Line numbers: of the current row, of each buffered row, of the next unread line and of the
    // start row.
    int64_t line = 0;
    std::vector<int64_t> rowLines;  // 1..fill
    int64_t readLine = 0;
    int64_t rewindLine = 0;
    RowDate lastReadDate;         // date of the last row read, which the next one must follow
    // Minutes from one row to the next: the model's time step, or without one the distance of the
    // first two rows read (0 until known). The time loop takes one row per step, so a row missing
    // would make a step vanish.
    int64_t rowStepMinutes = 0;
    bool lastBlock = false;       // the buffer holds the last data row of the file
    bool startRowIsLast = false;  // no data row follows the start row
    std::vector<char> humidityAboveOneReported;  // 1..count: the station's humidity above 1 was reported
    std::vector<char> beyondLimitsReported;      // 1..count: the station's value beyond the limits was reported
  };

  // One row of a regression file, or the fit of methods 10 and 11: the record of the elevation
  // regression.
  using RegressionRecord = meteo_kernels::RegressionRecord;

  struct RegressionFile {
    std::string fileName;
    int32_t text = 1;  // 1 text, 0 binary
    RowDate date;
    int64_t fill = 0;
    int64_t cursor = kRegressionBlockRows + 1;
    // A block of at most kRegressionBlockRows rows, which ends with the first row at or after the
    // model end; its memory grows with the rows read.
    std::vector<RowDate> rowDates;             // 1..fill
    std::vector<RegressionRecord> rowRecords;  // 1..fill
    long readPosition = 0;
    long rewindPosition = 0;
    // Lines of a text file (records of a binary one): of the current row, of each buffered row, of
    // the next unread line and of the start row; the date of the last row read and the minutes from
    // row to row, as for a station file.
    int64_t line = 0;
    std::vector<int64_t> rowLines;  // 1..fill
    int64_t readLine = 0;
    int64_t rewindLine = 0;
    RowDate lastReadDate;
    int64_t rowStepMinutes = 0;
  };

  // Master cell (row, column) of each response unit, by unit id; filled by the application from
  // its unit list.
  using ResponseUnitMasters = std::vector<std::pair<int32_t, int32_t>>;

  // context: the run context (control file, grid header and band, zone table, row
  // extents, grid list, end date, output switches, response-unit mode). meteoName: the
  // "[meteo_names]" entry; gridIndex: the free grid-list entry for the result grid; modelTime:
  // start and end minute, hour, day, month, year. error: 0, or the code of a failure (which is
  // also thrown).
  meteointerpol(int32_t& error, DiagStream* diag, const RunContext& context, const std::string& meteoName,
                int32_t gridIndex, int32_t modelTimeStep, const int64_t* modelTime,
                statistics_registry_entry* registry, int32_t registrySize);
  ~meteointerpol() override;

  virtual void SetRadiusWarning(int32_t on);
  virtual void GetDataDate(int64_t& minute, int64_t& hour, int64_t& day, int64_t& month, int64_t& year);
  virtual void InterpolateTimeStep(const ModelDate& when);
  // The step of every variable, in their order: the same results as InterpolateTimeStep called for
  // each, but the variables that weigh the same stations alike by distance at every cell compute each
  // cell's weights once and sum all their values with them, where their weights are not kept.
  static void InterpolateTimeSteps(std::span<meteointerpol* const> variables, const ModelDate& when);
  virtual void ReadNextDataSet();
  virtual bool IsEndOfData();
  virtual void SetEndDateToCurrent();
  // A station file whose current row is its last one although it lies before the model end date:
  // true with the file's name, its last date and line (methods with station files only).
  bool LastRowBeforeEndDate(std::string& fileName, RowDate& last, int64_t& line) const;
  // After the end of the data: true when a file ended before the model end date, with its name
  // and last date.
  bool EndedBeforeEndDate(std::string& fileName, RowDate& last) const;
  // The file and, for station files, the line of the current data row.
  std::string DataSource() const;
  virtual void FlushBuffers(const ModelDate& when);
  virtual void RewindStationFiles();
  virtual void ReadStationBlock(int32_t f);
  // A row of a station, regression or grid-list file (kind) read after the row of last: a step
  // longer than the rows' step (a row missing) closes in and throws 73 naming the file, the row
  // (unit "line" or "record" and its number) and the missing row's date. stepMinutes: the rows'
  // step, set at the first call when 0.
  void CheckRowStep(const char* kind, const std::string& fileName, const char* unit, int64_t number,
                    const RowDate& last, int64_t& stepMinutes, const RowDate& date, FILE*& in);
  virtual void ReadRegressionBlock(int32_t f);
  virtual void NextStationRow(int32_t f);
  virtual void NextGridListRow();
  virtual void NextRegressionRow(int32_t f);
  virtual void ReadInterpolationSection();
  virtual void AnalyzeStationHeader(StationFile& file);
  // A WARNING when line 5 of a station file, that of the names, holds a data row or fewer names than
  // the file has stations (skip: the tokens before the first station).
  void CheckNameLine(const StationFile& file, const std::string& line, size_t skip);
  // A WARNING when the additional columns of a station file hold numbers on lines 2 to 4 (lines[1..5]
  // the header lines).
  void CheckAdditionalColumns(const StationFile& file, const std::string* lines, size_t skip);
  virtual void ReadFirstStationRow(StationFile& file);
  virtual void ReadFirstGridListRow(StationFile& file);
  virtual void ReadFirstRegressionRow(int32_t f);
  // Mesh methods 5 to 8: the mesh's direction (alpha in degrees and the ratio), its spacing (every
  // method, with its log lines), the corner stations of every cell (5, 6) or the spline mesh (7, 8).
  virtual void DetectMeshOrientation();
  virtual void CalcMeshSpacing();
  virtual void ChooseLookupStations(int32_t lookupFileCount);
  virtual void BuildSplineMesh(int32_t file);
  // The bilinear value of station file `file` at the cell (row, col) with turned coordinates (x, y);
  // distance weighting when a corner is missing.
  virtual double BilinearValue(int32_t file, int32_t row, int32_t col, double* buffer, double x, double y);
  virtual void MakeRotatedCoordGrids();
  virtual void PrepareAnisotropy();
  virtual int32_t FindStationInBox(double x, double y, double dxLow, double dxHigh, double dyLow,
                                   double dyHigh);
  virtual int32_t AnyFlagSet(const int32_t* flags, int32_t n);
  virtual double ScenarioValue(int32_t row, int32_t col, double x, double y);
  virtual double InverseDistance(int32_t f, double* buffer, double x, double y);
  virtual double InverseDistanceAnisotropic(int32_t f, double* buffer, double x, double y);
  virtual double ThiessenValue(int32_t f, double* buffer, double x, double y);
  // The distance weights of station file 0 at every cell of the row extents (stations + 1 a cell, from
  // the first cell of the band on), made again when anything they depend on has changed; nullptr when
  // the table would be too large.
  const double* CellWeights();
  virtual double ThiessenLapseValue(double x, double y, double z, double lapseRate, double inversionHeight,
                                    double upperLapseRate);
  // Fits regression record 1 of methods 10 and 11 to the current values of station file 0.
  virtual void CalcElevationRegression(int32_t file);
  // The regression value of record 1 at a cell with coordinates x, y and elevation z.
  virtual double RegressionValue(int32_t row, int32_t col, double x, double y, double z) const;
  virtual double Determinant3(const double* column1, const double* column2, const double* column3) const;
  // Bounds, intercepts[1..3] and gradients[1..3] of regression record index for methods 2, 3, 10 and
  // 11; the missing marker for every other method.
  virtual void GetRegressionParameters(int32_t index, double& lowerBound, double& upperBound,
                                       double* intercepts, double* gradients) const;
  // Writes intercepts[1..3], gradients[1..3] and the upper bound into regression record index.
  void SetRegressionParameters(int32_t index, const double* intercepts, const double* gradients,
                               double upperBound);
  // The variable's value at a point by its method, scaled, limited and with scenarios; buffer holds
  // at least the station count of file 0 + 1 doubles. One thread.
  // A value that ValueAtPoint takes from a grid (the result grid of the grid methods, a scenario
  // grid) is known only to the process that computes the point's cell (row, col).
  virtual double ValueAtPoint(double* buffer, double x, double y, double z);
  void PointCell(double x, double y, int32_t& row, int32_t& col) const;
  // Sets the equal-values flag of station file f from its current values: all valid values equal,
  // or none valid.
  void RefreshEqualValues(int32_t f);
  // For "air_humidity" and "air_humidity_14": a valid value of the file's current row that, scaled,
  // lies above 1.5 is no fraction and ends the run (73), naming the file, line and station.
  void CheckHumidityRow(StationFile& file);
  // The check of a current row: the humidity's above; for every other variable a WARNING once per
  // station whose valid value, scaled, lies beyond the section's limits (the interpolated values
  // beyond them take the replacements).
  void CheckRowValues(StationFile& file);
  virtual void OutputResultGrid(const ModelDate& when);
  void DeleteModule() override;

  // Response-unit mode: the master cell of every unit id that "HydrologicResponseUnits" holds.
  void SetResponseUnitMasters(const ResponseUnitMasters& masters) { responseUnitMasters = masters; }

  // --- identity and settings ---
  std::string variableName;
  int32_t gridIndex = 0;
  int32_t radiusWarning = 0;
  int32_t modelTimeStep = 0;  // minutes
  int32_t progressInterval = 1;
  int32_t method = 0;
  int32_t fileCount = 1;
  std::vector<StationFile> files;  // 0..fileCount-1
  RegressionFile regressionFile;
  RegressionRecord regression[2];  // record 1 in use
  std::string regressionFileName;

  // --- result ---
  double** resultGrid = nullptr;
  int32_t resultFirstRow = 0;
  int32_t resultLastRow = 0;
  std::string resultFileName;
  int32_t writeCode = 0;
  std::string statisticsFileName;
  int32_t statisticsCode = 0;
  zonalstatistic* statistic = nullptr;
  std::vector<zone_table_entry> statisticZones;
  // Buffers of the cell loop, kept from step to step: a scratch row per thread and the cells (and rows)
  // without a station in the search radius, which are reported after the loop.
  std::vector<double> cellScratch;
  std::vector<char> outOfRadius;
  std::vector<char> outOfRadiusRows;
  // The distance weights of CellWeights, the offset of each row's first cell in them, and what they
  // were made from.
  struct CellWeightKey {
    std::vector<double> stationX, stationY;
    std::vector<int32_t> extents;  // first and last column of each row
    double** x = nullptr;
    double** y = nullptr;
    int32_t first = 0, last = -1, mode = 0;
    double weight = 0, maxDistance = 0, ratio = 0;
  };
  std::vector<double> cellWeights;
  std::vector<size_t> cellWeightRows;
  CellWeightKey cellWeightKey;
  bool cellWeightsMade = false;
  // The stations of the first file with a value in the step (meteo_kernels::FindValidStations), for
  // the cell loops of the distance weighting; kept from step to step.
  std::vector<int32_t> validStationIndex;
  std::vector<double> validStationValues;
  meteo_kernels::ValidStations FindValidStationsOfStep();
  // The most weights kept (stations + 1 a cell): about 2 MB a variable. A larger table is not made
  // and the weights are computed per cell; it pays on a basin of a few thousand cells, whose passes
  // run on one thread, while on a large basin a table of every cell would add 8 bytes a cell per
  // station and variable to its memory. Set before the first step: a table made stays.
  size_t keptWeightLimit = size_t{1} << 18;

  // --- section parameters ---
  double scalingFactor = 1;
  double nodataThreshold = 9999;  // N
  int32_t nodataThresholdInt = 9999;
  double missingMarker = -10000;  // -N-1
  double idwWeight = 2;
  double idwFraction = 0;
  double maxDistance = 0;  // squared when the idw-weight is exactly 2
  int32_t idwMode = 2000;
  double anisotropySlope = 0;  // radians after set-up
  double anisotropyRatio = 1;
  double lowerLimit = 0;
  double lowerReplacement = 0;
  double upperLimit = 0;
  double upperReplacement = 0;
  // Method 9.
  double gifParameters[5] = {};
  // Methods 10 and 11.
  double lowerInversion = 0;
  double upperInversion = 0;
  double tolerance = 0;
  int32_t overlap = 0;
  double clusterRange = 0;
  double upperInversionLapseRate = -9999;
  // Method 12.
  double lapseRate = 0;
  double inversionHeight = -9999;
  double fixedUpperLapseRate = -9999;
  int32_t precipitationType = 0;  // "P-type"

  // --- scenarios ---
  int32_t scenarioUse = 0;
  int32_t scenarioMethod = 0;
  std::vector<std::string> scenarioGridNames;  // 1..12
  int32_t scenarioMonth = 0;
  double** scenarioGrid = nullptr;
  int32_t scenarioIndex = 0;
  std::string scenarioIdentifier;
  int32_t scenarioCount = 0;
  std::vector<std::vector<double>> scenarioTable;  // 1..count, columns 0..15

  // --- grids looked up ---
  double** relCellArea = nullptr;
  double** coordX = nullptr;
  double** coordY = nullptr;
  double** distanceX = nullptr;  // "CoordX" or the rotated grid
  double** distanceY = nullptr;
  double** elevation = nullptr;
  double** zoneGrid = nullptr;
  double** scalingGrid = nullptr;
  double** responseUnits = nullptr;
  double** masterResponseUnits = nullptr;
  // The response-unit mode of the domain when the variable was made, kept for its lifetime: the
  // application makes the meteorological variables before it records the run's mode, so in a run
  // they interpolate every cell.
  int32_t unitModeAtConstruction = 0;
  int32_t rotatedIndex[2] = {0, 0};
  double** rotatedGrids[2] = {nullptr, nullptr};
  bool regionsLookedUp = false;
  ResponseUnitMasters responseUnitMasters;

  // --- method 9 ---
  std::string gridFileName;
  std::string lastValidGridName;
  FILE* gridListFile = nullptr;

  // --- mesh methods 5 to 8 ---
  double meshSpacingX = -9999;  // Lh
  double meshSpacingY = -9999;  // Lv
  double boxTolerance = 0.25;
  // Corner stations of every cell of the band, per station file: [(row - firstRow) * (ncols + 1) + col].
  std::vector<std::vector<mesh_kernels::CellCorners>> lookupStations;
  int32_t meshRows = 0;     // M
  int32_t meshColumns = 0;  // H
  std::vector<std::vector<int32_t>> splineMeshStations;  // [1..M][1..H]: station of the node
  double** meshX = nullptr;
  double** meshY = nullptr;
  double** meshValues = nullptr;
  double** meshSecondDerivatives = nullptr;
  double** secondResultGrid = nullptr;  // method 8: the field of the second station file
  TSplines* splines = nullptr;

  // --- data date and end ---
  RowDate dataDate;
  int16_t endOfData = 0;
  RowDate endDate;

 protected:
  // The first grid-list entry 1..999 without an identifier; FATAL 12 when none is free.
  int32_t FreeGridEntry();
  // prefix + variable name; FATAL 17 when longer than the identifier limit.
  std::string DerivedIdentifier(const std::string& prefix);
  // Start date of the model as a row date.
  RowDate StartDate() const;
  void SetUpStationFiles();
  void SetUpGridListFile();
  void CreateStatistic(statistics_registry_entry* registry, int32_t registrySize);
  std::string MethodTitle() const;
  void ReadMethodLine();
  // Values of the section that cannot be meant (a distance of 0 or below, limits in the wrong
  // order, ...) end the set-up naming the section.
  void CheckSectionValues();
  // Stations far outside the grid (degrees in a metric grid, x and y swapped) are reported; a file
  // of which no station lies near the grid ends the set-up.
  void CheckStationPlaces(const StationFile& file);
  void ReadScenarios();
  void LoadScenarioGrid(int32_t month);
  void UpdateScenarioTable(int64_t day, int64_t month);
  // What the start of a step found: the kernels skipped for one value at every station, the field
  // of the previous step kept, and whether the cell loop counts the cells in the statistic.
  struct StepPlan {
    bool skipKernels = false;
    double equalValue = 0;
    bool keepField = false;
    bool countInCellLoop = false;
  };
  // The step up to the cell loop (date check, progress, scenarios, the grid of method 9, the equal
  // values, the spline fields) and after it (response units, the statistic's step).
  StepPlan BeginTimeStep(const ModelDate& when);
  void EndTimeStep(const ModelDate& when, const StepPlan& plan);
  // The cells of the step in threads; with count each cell also goes to the zone statistic.
  void ComputeCells(int32_t skipKernels, double equalValue, bool count);
  // Distance weighting of the stations of file 0 in a cell loop that writes no warnings and counts
  // every cell: the cells may then be computed with those of other variables.
  bool MayShareCellWeights(const StepPlan& plan) const;
  // The same stations, weighting, coordinates and cells as other: the same weights at every cell.
  bool SameCellWeights(const meteointerpol& other) const;
  // The cells of the step of every variable of group (each MayShareCellWeights, SameCellWeights with
  // the first, none with kept weights), at most kMostSharing, each cell's weights computed once.
  static constexpr size_t kMostSharing = 8;
  static void ComputeCellsSharingWeights(std::span<meteointerpol* const> group);
  // The scaling, the limits, the scenarios and the scaling grid that PostProcess applies to a cell's
  // value, taken once for a cell loop: the cells' stores could alias the members that hold them.
  struct PostProcessing {
    double scalingFactor;
    double lowerLimit;
    double lowerReplacement;
    double upperLimit;
    double upperReplacement;
    bool scenarios;
    double** scalingGrid;
  };
  PostProcessing PostProcessingOfStep() const;
  double PostProcess(const PostProcessing& post, double value, int32_t row, int32_t col) const;
  // Response-unit cells take their master's value, and every own cell goes to the zone statistic,
  // in threads; nothing to do without units and statistic.
  void CopyResponseUnitsAndCount();
  // The master cell of the response unit of a cell; (0, 0) when this process's list has none.
  std::pair<int32_t, int32_t> ResponseUnitMaster(int32_t r, int32_t c) const;
  void RotatePoint(double x, double y, double& xr, double& yr) const;
  // Parses one station row; false when its date fields cannot be read. badValues counts the
  // value tokens that were absent or no number.
  bool ParseStationRow(const std::string& line, const StationFile& file, RowDate& date, double* values,
                       int32_t& badValues) const;
  void FreeResults();
  // Mesh methods: the value of a cell in the cell loop (distance weighting where the mesh gives
  // none); the spline fields of a step, before the cell loop; release of the mesh data.
  double MeshCellValue(int32_t r, int32_t c, double* buffer);
  void SplineTimeStep();
  void FreeMesh();

  int64_t modelStart[5] = {};  // minute, hour, day, month, year
  std::string zoneFileName;
  // InterpolateTimeSteps: the plan of the variable's step, whether its cells wait for the shared
  // weights, and the stations whose weights a group needs (a station with a value in any of them).
  StepPlan stepPlan;
  bool cellsWaiting = false;
  std::vector<char> neededStations;
};
