// Base of every object that owns grids and reads a section of the control file: the model-wide
// state, control-file reading, the grid list, running statistics and the text log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "framework/model_types.h"
#include "framework/row_ordered_sums.h"
#include "framework/run_domain.h"
#include "parallel/communicator.h"

// A number of minutes read as hours: the view of the interval end in hours.
class MinutesAsHours {
 public:
  explicit MinutesAsHours(const double& minutes) : minutes_(minutes) {}
  operator double() const { return minutes_ / 60; }

 private:
  const double& minutes_;
};

class modelobject : public memory_handling {
 private:
  // Binds the views: the grid header, band, zones, row extents, grid list, output list and
  // interval end to grids and zones, the rest to run. Every constructor starts here.
  modelobject(const RunDomain& grids, const ZoneSet& zones, const RunDomain& run);

 public:
  static constexpr int32_t kGridListSize = 1001;  // entries 0..1000; 1..999 usable
  static constexpr int32_t kRequestSlots = 1000;
  static constexpr int64_t kKeyYear = 535680;
  static constexpr int64_t kKeyMonth = 44640;
  static constexpr int64_t kKeyDay = 1440;
  static constexpr int64_t kKeyHour = 60;

  // The object views the run's domain for its lifetime: the grid header and band, the zones (those
  // of zones when given, else the domain's), the row extents, the grid list, the output list and
  // the interval end read the domain, which the configuration alone writes. So domain and zones
  // outlive the object and stay in place (an empty domain before the configuration has built it
  // is still the same object that it builds). So do the output switches and directories, the cells
  // per process, the exchange lists and the response units.
  modelobject(DiagStream* diag, const std::string& controlFileName, const RunDomain& domain,
              const ZoneSet* zones = nullptr);
  modelobject(DiagStream* diag, const std::string& controlFileName, RunDomain&& domain,
              const ZoneSet* zones = nullptr) = delete;
  // Reduced construction: status 0 and the request slots only, over an empty domain.
  modelobject();
  ~modelobject() override;

  modelobject(const modelobject&) = delete;
  modelobject& operator=(const modelobject&) = delete;

  // Process 0 appends a time-stamped line to "modell_0.log" in the working directory.
  virtual void WriteModelLog(const std::string& text);
  virtual void SetEndDate(const ModelDate& when);
  virtual void SetInfoInterval(int32_t hours);
  virtual int32_t GetInfoInterval();
  virtual double GetMinToIntEndHours();

  // Index 1..999 of the entry with this identifier, 0 when absent. With flag false the search
  // also ends at the first entry that holds no grid, unless its grid was released after the
  // initialisation: searches pass over such an entry and never find it.
  virtual int32_t FindGrid(const std::string& identifier, bool flag);
  virtual int32_t RequireGrid(const std::string& identifier);
  // The first entry from position from on (1..999) that has neither a file name nor an identifier
  // and so takes a new grid; 0 when every one is in use. Registering sets both, releasing clears both.
  int32_t FirstFreeGridEntry(int32_t from = 1) const;
  // True in a run whose cells are divided over the processes: "MPIRegions" and "MPIHelper" are
  // known (looked up in the grid list once they exist).
  bool RegionsKnown();
  virtual int32_t RequireOneOfThreeGrids(const std::string& a, const std::string& b, const std::string& c);
  virtual int32_t RequireOneOfFourGrids(const std::string& a, const std::string& b, const std::string& c,
                                        const std::string& d);

  [[noreturn]] virtual void ControlFileError(const std::string& what, const std::string& where);
  [[noreturn]] virtual void WriteError(const std::string& fileName, int code);
  [[noreturn]] virtual void ReadError(const std::string& fileName, int code);

  // One value by a scanf-style format and the rest of its line (line end included). A text
  // conversion must carry a width ("%2400s"); ReadText reads a text into a string instead.
  virtual int32_t ReadValue(FILE* file, const char* format, void* target, const std::string& description,
                            std::string& rest);
  virtual int32_t ReadValuePair(FILE* file, const char* format, void* first, void* second,
                                const std::string& description, std::string& rest);
  int32_t ReadText(FILE* file, std::string& target, const std::string& description, std::string& rest);
  // 1 when the control file stands after the line whose first token is tag; else 0, or
  // code 17 when required.
  virtual int32_t FindSection(const std::string& tag, bool required);

  // Statistics of a grid's valid values (the header of binary grids): the sums are taken per grid
  // row and the row sums added in row order, so they do not depend on how the rows are shared.
  virtual void ResetStatistics(double nodataValue);
  virtual void AddToStatistics(double value, double weight, int32_t row = 0);
  virtual void GetStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                             double& standardDeviation);

  virtual void RegisterGrid(int32_t index, const std::string& fileName, double** grid, double*** stack,
                            int32_t levels, const std::string& identifier, int32_t code, int64_t firstRow,
                            int64_t lastRow);
  virtual void ReleaseGrid(int32_t index);
  // Takes the grid out of entry index once the initialisation, its only reader, is over; the
  // owner frees it. The entry stays registered, so that searches go on behind it (see FindGrid).
  // False, with the entry unchanged, for a stack and for a grid that is output, has a statistic or
  // is read again during the run: those are read later.
  bool ReleaseAfterSetUp(int32_t index);
  virtual double InterpolateLinear(double x1, double y1, double x2, double y2, double x);
  virtual void SetStatus(int32_t newStatus);
  virtual void DeleteModule();
  // The georeference of GIF images read as grids: the mask of their resampling (or null), the
  // lower-left corner of the image and the edge length of a pixel, stored as given.
  void SetGifGeometry(double** mask, double originX, double originY, double pixelSize);

  // --- exchange of grids, stacks and records between processes (modelobject_exchange.cpp) ---
  // Collective: every process calls them at the same point with the same index. A null grid or
  // stack means the grid or stack of grid-list entry index. With one process, or before the object
  // knows "MPIRegions" and "MPIHelper", the scatters and gathers do nothing and the copies are null.
  virtual void MPIScatterGrid(int32_t index, double** grid = nullptr);
  virtual void MPIGatherGrid(int32_t index, double** grid = nullptr);
  // Process 0 gets a new full grid (rows 1..nrows, released by the caller); the others get null.
  virtual double** MPIGatherGridCopy(int32_t index, double** grid = nullptr);
  // As MPIGatherGridCopy into copy, a full grid (rows 1..nrows) that process 0 keeps from one
  // gather to the next; the others pass null. False, and nothing done, while the cells are not
  // divided.
  bool MPIGatherGridInto(int32_t index, double** grid, double** copy);
  // levels counts only when index is 0 or below; otherwise the entry's level count is used.
  virtual void MPIScatterStack(int32_t index, double*** stack = nullptr, int32_t levels = 0);
  virtual void MPIGatherStack(int32_t index, double*** stack = nullptr);
  virtual double*** MPIGatherStackCopy(int32_t index, double*** stack = nullptr);
  // As MPIGatherStackCopy into copy, a full stack (rows 1..nrows, the entry's levels) that process 0
  // keeps from one gather to the next; the others pass null. False, and nothing done, while the cells
  // are not divided.
  bool MPIGatherStackInto(int32_t index, double*** stack, double*** copy);
  // Halo cells receive their owners' values; nothing for an index below 0.
  virtual void ExchangeHalo(int32_t index, double** grid = nullptr);
  virtual void ExchangeHaloStack(int32_t index, double*** stack = nullptr);
  // The grid halo exchange in three steps through the request slots.
  virtual void PostHaloReceives(int32_t index, double** grid = nullptr);
  virtual void PostHaloSends(int32_t index, double** grid = nullptr);
  virtual void WaitHaloRequests();
  // Records 0..n summed into process 0's records (weightSum, valueSum, weightedCount); with
  // keepSums 0 process 0 keeps its own weightedCount.
  virtual void MPIReduceRecords(zone_table_entry* records, int32_t n, int32_t keepSums = 1);
  // Process 0's records 0..n copied to every process.
  virtual void MPIBcastRecords(zone_table_entry* records, int32_t n);
  // Values of the cells where the mask entry's grid is above nodata; counts holds one number of
  // such cells per process. A null target gathers into the value entry's grid.
  virtual void MPIGatherMasked(int32_t valueIndex, int32_t maskIndex, const int64_t* counts,
                               double** target = nullptr);
  virtual void MPIScatterMasked(int32_t valueIndex, int32_t maskIndex, const int64_t* counts);

  static int64_t DateKey(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
    return year * kKeyYear + month * kKeyMonth + day * kKeyDay + hour * kKeyHour + minute;
  }

  // --- the run's domain, read-only views into it (see the constructor) ---
  const int32_t& outputListCount;
  int32_t* const& outputList;  // [0] count, [1..n] zone codes
  const double& minToIntEnd;   // minutes
  const MinutesAsHours minToIntEndHours;
  // Grid header and this process's band of rows.
  const int32_t& ncols;
  const int32_t& nrows;
  const int32_t& firstRow;
  const int32_t& lastRow;
  const double& xllcorner;
  const double& yllcorner;
  const double& cellsize;
  const double& nodata;
  // Zones and the grid list.
  zone_table_entry* const& zoneTable;
  int32_t* const& zoneLookup;
  row_extent_entry* const& rowExtents;  // index by row
  const int32_t& zoneCount;
  const int32_t& highestZoneCode;
  grid_list_entry* const& gridList;
  // Output switches and directories (a directory is empty when not given).
  const bool& writeAsciiGrids;
  const bool& writeDoubleGrids;
  const bool& writeNetcdfGrids;
  const std::string& defaultOutputDirectory;
  const std::string& initialStateDirectory;
  // Cells per process and the exchange lists of this process; null with one process.
  int64_t* const& cellsPerProcess;
  std::vector<exchange_list_entry>* const& sendList;
  std::vector<exchange_list_entry>* const& receiveList;
  // Response units.
  const int32_t& responseUnitMode;
  std::vector<hru_entry>* const& hruList;

  // --- model-wide state ---
  int32_t monthLength[14] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0};
  std::string textBuffer;
  std::string commentBuffer;
  std::string controlFileName;
  FILE* controlFile = nullptr;
  parallel::PendingRequests haloRequests;  // posted by PostHaloReceives and PostHaloSends
  int32_t requestCount = 0;

  // Running statistics.
  double statWeightSum = 0;
  double statMinimum = 0;
  double statMaximum = 0;
  double statSum = 0;
  double statSumOfSquares = 0;
  RowOrderedSums statRowSums;  // weight, value times weight and its square times weight
  double statNodata = -9999;
  int64_t statValueCount = 0;

  double** cellWeightGrid = nullptr;  // "RelCellArea"

  // Image georeference and conversion of GIF grids.
  double gifOriginX = 9999;
  double gifOriginY = 9999;
  double gifCellSize = 9999;
  double** gifMask = nullptr;
  double gifX1 = 0.0767528404;
  double gifF1 = 8.916787e-5;
  double gifX2 = 0.0767528404;
  double gifF2 = 8.916787e-5;
  int32_t gifThreshold = 127;

  // Header of the last grid or stack file read or written, positions 1..12.
  double fileHeader[13] = {};

  // Regions.
  int32_t* regionLookup = nullptr;
  int32_t largestRegionCode = 0;
  int32_t regionCount = 0;
  region_centre_entry* regionCentres = nullptr;

  // Current date of the step and the model time: start and end minute, hour, day, month, year.
  int64_t currentMinute = 0;
  int64_t currentHour = 0;
  int64_t currentDay = 0;
  int64_t currentMonth = 0;
  int64_t currentYear = 0;
  int64_t modelTime[10] = {};
  int64_t endKey = 0;

  // Parameter tables.
  multilayer_landuse_entry* multilayerLanduseTable = nullptr;
  landuse_table_entry* landuseTable = nullptr;
  soil_table_entry* soilTable = nullptr;
  irrigation_table_entry* irrigationTable = nullptr;

  int32_t timeInterval = 0;  // minutes
  double** mpiRegions = nullptr;
  double** mpiHelper = nullptr;
  int32_t rank = 0;
  int32_t size = 1;
  double** hruGrids[2] = {nullptr, nullptr};
  int32_t infoInterval = 1;  // hours between progress messages

 protected:
  // An empty domain for the objects of the reduced construction.
  static const RunDomain& EmptyDomain();
  // As the public constructor, but the grid header, band, zones, row extents, grid list, output
  // list and interval end are those of grids (and zones when given), the output switches and
  // directories, the cells per process, the exchange lists and the response units those of run:
  // a sub-model without zones views an empty grid header and the run's settings.
  modelobject(DiagStream* diag, const std::string& controlFileName, const RunDomain& grids,
              const ZoneSet* zones, const RunDomain& run);

  // Last step of DeleteModule: an object that holds file readers or writers releases them.
  virtual void ReleaseFileAccess() {}
};
