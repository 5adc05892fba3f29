// The run context: everything model-wide that the configuration object reads and builds once -
// the domain of every model object, the model-wide sections, the model time, the regions, the
// parameter tables - held by const reference by the application and every sub-model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/run_domain.h"

// Values of "[output_interval]", "[output_list]", "[coordinates]", "[meteo_data_count]" and
// "[meteo_names]".
struct model_wide_settings {
  int32_t outputControl = 0;  // progress-message interval in hours
  int32_t radiusWarning = 0;  // 0 or 1
  int32_t dischargeUnit = 0;  // 0 mm per subbasin, 1 m3/s
  double minToIntEnd = 0;     // minutes
  int32_t meteoCount = 0;
  double latitude = 0;
  double longitude = 0;
  double referenceMeridian = 0;
  double timeShift = 0;
  std::vector<std::string> meteoNames;  // positions 1..meteoCount
  int32_t outputListCount = 0;
  std::vector<int32_t> outputList;  // [0] count, [1..count] codes; empty without a list
  // "RoutingOnlyReadState": 1 starts a routing-only run from the routing's state ("storage.ftz").
  int32_t routingOnlyReadState = 0;
};

struct RunContext {
  RunDomain domain;
  std::string preprocessedName;  // the ".intern" copy of the control file
  model_wide_settings settings;
  int32_t timestep = 0;  // minutes, 0 when not given
  int32_t standardGridCount = 0;
  // Start minute, hour, day, month, year, then end minute, hour, day, month, year.
  int64_t modelTime[10] = {};

  // Regions.
  region_centre_entry* regionCentres = nullptr;
  int32_t regionCount = 0;
  int32_t largestRegionCode = 0;
  int32_t* regionLookup = nullptr;

  landuse_table_entry* landuseTable = nullptr;
  soil_table_entry* soilTable = nullptr;
  irrigation_table_entry* irrigationTable = nullptr;  // null unless the model variant is 2
  multilayer_landuse_entry* multilayerLanduseTable = nullptr;

  bool routingOnly = false;  // "-mode:" on the command line
  int32_t subSteps = 1;      // "[soil_surface_groundwater_substeps]" once it has been read
};
