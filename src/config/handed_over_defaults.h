// The model-wide settings that defaultini hands to the application once its initialisation is
// complete; the application passes them on to every object it creates afterwards. Tables, lists,
// texts and grids are references into defaultini, which frees them in DeleteModule, except the
// cell counts and the two exchange lists, which the application frees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"

struct handed_over_defaults {
  std::string preprocessedName;  // the ".intern" copy of the control file

  // "[output_interval]", "[meteo_data_count]", "[meteo_names]", "[coordinates]", "[output_list]".
  int32_t outputControl = 0;
  int32_t radiusWarning = 0;
  int32_t dischargeUnit = 0;
  double minToIntEnd = 0;  // minutes
  int32_t timestep = 0;    // minutes, 0 when not given
  int32_t meteoCount = 0;
  double latitude = 0;
  double longitude = 0;
  double referenceMeridian = 0;
  double timeShift = 0;
  const std::vector<std::string>* meteoNames = nullptr;  // positions 1..meteoCount
  int32_t outputListCount = 0;
  int32_t* outputList = nullptr;  // [0] count, [1..count] zone codes; null without a list

  int32_t standardGridCount = 0;

  // Zones.
  int32_t* zoneLookup = nullptr;
  zone_table_entry* zoneTable = nullptr;
  row_extent_entry* rowExtents = nullptr;
  int32_t zoneCount = 0;
  int32_t highestZoneCode = 0;

  // Regions.
  region_centre_entry* regionCentres = nullptr;
  int32_t regionCount = 0;
  int32_t largestRegionCode = 0;
  int32_t* regionLookup = nullptr;

  // Grid header and the band of rows of this process.
  int32_t ncols = 0;
  int32_t nrows = 0;
  int32_t firstRow = 0;
  int32_t lastRow = 0;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 0;
  double nodata = -9999;

  // Start minute, hour, day, month, year, then end minute, hour, day, month, year.
  int64_t modelTime[10] = {};

  landuse_table_entry* landuseTable = nullptr;
  soil_table_entry* soilTable = nullptr;
  irrigation_table_entry* irrigationTable = nullptr;  // null unless the model variant is 2
  multilayer_landuse_entry* multilayerLanduseTable = nullptr;

  bool writeAsciiGrids = false;
  bool writeDoubleGrids = false;
  bool writeNetcdfGrids = false;
  std::string initialStateDirectory;
  std::string defaultOutputDirectory;

  int64_t* cellsPerProcess = nullptr;
  std::vector<exchange_list_entry>* sendList = nullptr;
  std::vector<exchange_list_entry>* receiveList = nullptr;
};
