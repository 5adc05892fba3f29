// Base of the sub-models: reads the head of a module's section (flow control and time interval)
// and offers what the time loop uses on every sub-model: sub-steps, the report of floating-point
// errors, the sun geometry, the tracer concentration grids, the progress message of a step and
// the ranking of the zones of "zonegrid_soilmodel".
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/run_context.h"
#include "config/tracer_entry.h"
#include "framework/grid_value_check.h"
#include "framework/response_unit_values.h"
#include "framework/row_loop.h"
#include "framework/tracer_grid_entry.h"
#include "gridio/gridfileobject.h"
#include "gridio/zonalstatistic.h"

struct statistics_registry_entry;

class teilmodellklasse : public GridFileObject {
 public:
  // Longest object name; longer module names are cut.
  static constexpr size_t kNameLimit = 100;
  // Longest text and extra text of a progress message.
  static constexpr size_t kMessageTextLimit = 199;
  // Longest tracer file name.
  static constexpr size_t kFileNameLimit = 2400;
  static constexpr int32_t kHighestZoneCode = 32767;
  static constexpr int32_t kMaxZones = 16000;
  static constexpr int32_t kMaxSubbasins = 10000;

  // Reads the flow control parameter and the time interval from the section "[moduleName]".
  // With flow control 0 the control file is closed again; otherwise it stays open after the
  // interval's line and the sub-model reads its further values and closes it. A missing section
  // switches the module off unless sectionRequired (its FATAL entry stands either way). The
  // module works on the zones of the run unless zones names others. Without zones only the
  // model-object part is made.
  // Throws 28 (open), 17 (section or values), 63 (interval shorter than min_to_int_end), 11 (close).
  teilmodellklasse(DiagStream* diag, const std::string& moduleName, const RunContext& context,
                   bool sectionRequired, const ZoneSet* zones = nullptr);
  // The object views the context's domain: a temporary one would be gone.
  teilmodellklasse(DiagStream* diag, const std::string& moduleName, RunContext&& context, bool sectionRequired,
                   const ZoneSet* zones = nullptr) = delete;
  ~teilmodellklasse() override;

  virtual int32_t GetFlowControl();
  // The time interval in whole minutes.
  virtual int32_t GetTimeStep();
  virtual int32_t GetSubSteps();
  virtual void SetSubSteps(int32_t number);
  // Reports a floating-point error flagged by the signal handler once, with the caller's context.
  virtual void ReportFpe(int32_t i1, int32_t i2, int32_t i3, int32_t i4, double a1, double a2, double a3,
                         double a4, double a5);

  // Sun geometry. The year is taken as 365 days (February 29 has the values of March 1); angles
  // of latitude and longitude in degrees, hours of the day as local clock time of the reference
  // meridian. Safe to call from parallel loops.
  virtual double SolarDeclination(int64_t day, int64_t month) const;  // degrees
  virtual double EquationOfTime(int64_t day, int64_t month) const;    // hours
  virtual double SunElevationDeg(int64_t day, int64_t month, double latitude, double longitude,
                                 double hour) const;
  // Azimuth (radians clockwise from north, [0, 2 pi)) and elevation (radians); returns the azimuth.
  virtual double SunPosition(int64_t day, int64_t month, double& azimuth, double& elevation, double latitude,
                             double longitude, double hour) const;
  // Cosine of the angle between two directions given by azimuth and zenith angle (radians).
  virtual double CosIncidence(double azimuth1, double zenith1, double azimuth2, double zenith2) const;
  // Sunrise and sunset in hours of the day. Polar night gives 24 and 0, polar day 0 and 24.
  virtual void SunriseSunset(int64_t day, int64_t month, double& sunrise, double& sunset, double latitude,
                             double longitude) const;
  // Daylight and night fractions of the current step from the current date.
  virtual void DaylightFraction();

  // Makes the concentration grids and statistics of count tracers; never throws, the error code
  // goes to status (103 for anything that is not a code).
  // The water passes the interception before the snow (an interception method above 10): each
  // tracer's inflow follows the water, from the interception into the snow and from the snow into
  // the soil. Set before InitTracers.
  void SetInterceptionBeforeSnow(bool before) { interceptionBeforeSnow = before; }
  virtual void InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                           statistics_registry_entry* registry, int32_t capacity);
  virtual double TracerLoad(double a, double b) const;
  // A state grid of tracer i for the part `part` of the sub-model (its name for the storage grid):
  // made over the band, read from path + tracer + part + grid extension when the tracer grids are
  // read (else 0 on the cells of the basin), and registered as "concstor_tracer_<i>_<part>" with
  // the tracer's grid code, so that it is written as the storage grids are. Returns its grid-list
  // entry.
  int32_t MakeTracerStateGrid(int32_t i, const std::string& part, double**& grid);
  // The file that MakeTracerStateGrid reads and the grid output writes for tracer i and `part`.
  std::string TracerStateFileName(int32_t i, const std::string& part) const;
  // As InitTracers, but a storage grid whose file is missing while the tracer grids are read (a
  // state written before the file was) starts at 0 with a WARNING that names the file and `what`.
  void InitTracersFromOptionalState(int32_t& status, int32_t count, tracer_entry* table,
                                    statistics_registry_entry* registry, int32_t capacity,
                                    const std::string& what);
  // The first free grid-list entry from `from` on; none left is fatal (12).
  int32_t NextFreeGridEntry(int32_t from);
  virtual double TracerMix(double a, double b, double c, double d) const;
  virtual double TracerEnrich(double a, double b, double c) const;
  virtual void FreeTracers();

  // Sets the current date and writes the progress line of the step at the progress interval.
  // text defaults to the module name; both texts may be null.
  virtual void WriteTimeMessage(const ModelDate& when, const char* text, const char* extra);

  // For the messages of the per-subbasin parameter blocks: "the zone grid <file> holds the code
  // <code>" and " (first in row r, column c)" where it does. Collective.
  std::string ZoneCodeInGrid(int32_t code);
  // The file of "zonegrid_soilmodel" (its identifier when it has none).
  std::string ZoneGridFileName();
  // Whether the line of a parameter block ends before the next value (blanks skipped; the line
  // end, a comment or the end of the file follow).
  static bool LineEndsHere(FILE* file);
  // Zone table of "zonegrid_soilmodel", computed on process 0 and given to every process. The
  // table (zoneCount + 1 records) and the lookup (highestCode + 1 entries) are new[] arrays
  // that the caller frees with delete[]. Collective.
  void RankZones(double**& zoneGridOut, zone_table_entry*& zoneTableOut, int32_t*& zoneLookupOut,
                 int32_t& zoneCountOut, int32_t& highestCodeOut);
  // Sums n and RelCellSum of the flow-time zones 0..n of every process into process 0's zones;
  // sx becomes 0 there, zonenwert and rel stay. Collective; nothing with one process.
  void ReduceFlowTimeZones(flow_time_zone_entry* zones, int32_t n);

  // --- what every adapter reads, counts and links the same way ---
  // File name and output code of one grid or statistics table of the section.
  struct OutputName {
    std::string file;
    int32_t code = 0;
  };
  // Grid file name and code, statistics file name and code of one kind of output (the names of
  // layer 0 where the output has land-use layers).
  struct OutputNames {
    std::string grid;
    int32_t gridCode = 0;
    std::string statistics;
    int32_t statisticsCode = 0;
  };
  // One zonal statistics table with its own copy of the zone table.
  struct Statistic {
    std::unique_ptr<zonalstatistic> table;
    std::vector<zone_table_entry> zones;
  };
  // The grids of the land-use layers 1..n (entry 0 unused) that LinkLanduseLayerGrids links.
  enum LanduseLayerGrids : uint8_t {
    kLanduseOnly = 0,
    kVegetationGrids = 1,  // leaf area, coverage, roughness, canopy and interception resistance
    kRootDepthGrid = 2,
  };

  // A file name of at most kFileNameLimit characters on one line, its output code on the next.
  void ReadOutputName(OutputName& target, const char* nameLabel, const char* codeLabel);
  // A statistics file name and its code on one line.
  void ReadStatisticsName(OutputName& target, const char* label);
  // The grid name and code, then the statistics name and code.
  void ReadOutputNames(OutputNames& target, const char* gridLabel, const char* codeLabel,
                       const char* statisticsLabel);
  // Opens the statistics table fileName (by code; nothing with an inactive code) over the module's
  // zones and writes its header with title and module.
  Statistic MakeStatistic(const std::string& fileName, int32_t code, int32_t precision,
                          const std::string& title, const std::string& module,
                          statistics_registry_entry* registry, int32_t capacity);
  // Response units: every cell of this process that is not a master cell takes the values of its
  // unit's master cell in grids (and its levels 0..levels of stacks), also where that master cell
  // lies in another process's band (collective). masters and units are the grids
  // "MasterHydrologicResponseUnits" and "HydrologicResponseUnits"; a cell whose unit has no master
  // cell ends the run (code 1051) naming the cell and the module.
  void CopyFromMasterCells(double** masters, double** units, const std::vector<double**>& grids,
                           const std::vector<double***>& stacks = {}, int32_t levels = 0);
  ResponseUnitValues masterValues;
  // The values of the grid-list grid identifier at the cells of the zones: a value (nodata
  // included) that usable(value) refuses at any of them ends the run on every process (22) with one
  // entry: the grid, its file, the first such cell in row order, its value, the count of such cells
  // and what was expected. Collective.
  template <typename Usable>
  void RequireUsableValues(const std::string& identifier, Usable&& usable, const std::string& expected);
  // The FATAL entry of RequireUsableValues; returns the code to throw.
  int UnusableValuesEntry(const std::string& identifier, const GridValueCheck& check, const std::string& expected);
  // A cell of the zones that this process computes.
  bool OwnValidCell(int32_t r, int32_t c) const {
    return zoneGrid[r][c] != nodata && (mpiRegions == nullptr || mpiRegions[r][c] == rank);
  }
  // A grid of the module, with its stack of levels 0..stackLevels under the same entry where it has
  // one: made here (owned, registered under index) or taken over from the grid list (owned false:
  // neither freed nor released by the module).
  struct ModuleGrid {
    double** grid = nullptr;
    double*** stack = nullptr;
    int32_t index = 0;
    int32_t firstRow = 0;
    int32_t lastRow = -1;
    bool owned = false;
    int32_t stackLevels = 0;
  };
  // Frees an owned grid and its stack and releases its grid-list entry; target is empty after.
  void FreeGrid(ModuleGrid& target);
  // Links "landuse<l>" and the grids that which names ("leaf_area_index<l>", ...) of the land-use
  // layers 1..layers; each is required.
  void LinkLanduseLayerGrids(int32_t layers, uint8_t which);
  std::vector<double**> landuseGrids;
  std::vector<double**> leafAreaGrids;
  std::vector<double**> rootDepthGrids;
  std::vector<double**> coverageGrids;
  std::vector<double**> canopyResistanceGrids;
  std::vector<double**> interceptionResistanceGrids;
  std::vector<double**> roughnessGrids;

  // --- sub-model state ---
  int32_t tracerCount = 0;
  bool routingOnly = false;
  tracer_entry* tracerTable = nullptr;         // entries 1..tracerCount, not owned
  std::vector<tracer_grid_entry> tracerGrids;  // entries 1..tracerCount
  // The statistics whose cells a step end sums across the processes together
  // (zonalstatistic::StoreCellSumsAcrossProcesses), kept from step to step.
  std::vector<zonalstatistic*> endingStatistics;
  int32_t flowControl = 0;                     // 0 module off
  int32_t readGrids = 0;                       // 1: read the tracer storage grids from file
  bool interceptionBeforeSnow = false;         // see SetInterceptionBeforeSnow
  // 0 clear, 1 set by the SIGFPE handler, 2 reported.
  volatile std::sig_atomic_t floatingPointErrorFlag = 0;
  double interval = 0;  // minutes
  double stepsPerDay = 0;
  int32_t subSteps = 1;

  double sunAzimuth = 0;
  double sunElevation = 0;
  double sunZenith = 0;
  double latitude = 0;
  double longitude = 0;
  double referenceMeridian = 0;

  // Results of DaylightFraction.
  double daylightFraction = 0;
  double nightFraction = 0;
  double nightHoursBeforeSunrise = 0;
  double nightHoursAfterSunset = 0;
  int32_t nightFlag = 0;
  double sunriseHour = 0;
  double sunsetHour = 0;

  double pi = 3.141592653;
  double degreesPerRadian = 180 / 3.141592653;
  // Equation of time in minutes at the first day of each month: 0 December of the year
  // before, 1..12 January..December, 13 January of the year after.
  double equationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                                    -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};

  double** zoneGrid = nullptr;  // grid-list entry 1
  double timeShift = 0;         // hours from data time to local time

 private:
  enum class SunDay { Normal, PolarDay, PolarNight };
  SunDay SunTimes(int64_t day, int64_t month, double latitude, double longitude, double& sunrise,
                  double& sunset) const;
  void MakeTracer(int32_t i, statistics_registry_entry* registry, int32_t capacity);
  void FreeTracerMemory(bool releaseEntries);
};

template <typename Usable>
void teilmodellklasse::RequireUsableValues(const std::string& identifier, Usable&& usable,
                                           const std::string& expected) {
  double** grid = gridList[RequireGrid(identifier)].grid;
  GridValueCheck unusable(ncols);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (OwnValidCell(r, c) && !usable(grid[r][c])) unusable.Note(r, c);
    }
  });
  if (unusable.Gather(grid)) throw UnusableValuesEntry(identifier, unusable, expected);
}
