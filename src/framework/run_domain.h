// The domain of a run as every model object sees it: grid header, band of rows, zones, grid list,
// output list, exchange lists, output switches and response units. The configuration builds it
// once and alone writes it (the application records the response units in it); every model object
// views all of it through read-only references from its construction on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"

struct grid_list_entry;

// Zone table with its lookup from code to position; the unsaturated zone offers its own set of
// zones to the modules that work on them.
struct ZoneSet {
  int32_t* zoneLookup = nullptr;  // null: no zones yet
  zone_table_entry* zoneTable = nullptr;
  int32_t zoneCount = 0;
  int32_t highestZoneCode = 0;
};

struct RunDomain {
  // Grid header and this process's band of rows.
  int32_t ncols = 0;
  int32_t nrows = 0;
  int32_t firstRow = 0;
  int32_t lastRow = 0;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 0;
  double nodata = -9999;

  ZoneSet zones;
  row_extent_entry* rowExtents = nullptr;  // index by row

  grid_list_entry* gridList = nullptr;  // 1001 entries
  int32_t outputListCount = 0;
  int32_t* outputList = nullptr;  // [0] count, [1..count] zone codes; null without a list
  double minToIntEnd = 0;         // minutes from the hour stamp of the data to the step end

  bool writeAsciiGrids = false;
  bool writeDoubleGrids = false;
  bool writeNetcdfGrids = false;
  std::string initialStateDirectory;
  std::string defaultOutputDirectory;

  int64_t* cellsPerProcess = nullptr;
  std::vector<exchange_list_entry>* sendList = nullptr;
  std::vector<exchange_list_entry>* receiveList = nullptr;

  int32_t responseUnitMode = 0;
  std::vector<hru_entry>* hruList = nullptr;
};
