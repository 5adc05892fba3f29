// defaultini: the zonal statistics of the grids, the run context it builds for the application
// and the sub-models, and the release of the parameter tables and statistics.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "config/defaultini.h"
#include "gridio/zonalstatistic.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"
#include "tables/soil_table_entry.h"

void defaultini::CreateGridStatistics() {
  for (int32_t index = 2; index <= standardGridCount + 2 && index < kGridListSize - 1; ++index) {
    grid_list_entry& entry = gridList[index];
    if (!entry.statfile) continue;
    entry.statisticZoneData[0] = zoneGrid;
    entry.statisticZoneData[1] = zoneLookup;
    zone_table_entry* copy = new (std::nothrow) zone_table_entry[static_cast<size_t>(zoneCount) + 1];
    if (copy == nullptr) memory_error(1);
    for (int32_t k = 0; k <= zoneCount; ++k) {
      copy[k] = zone_table_entry{0, 0, zoneTable[k].zoneCode, zoneTable[k].relativeArea,
                                 zoneTable[k].weightedCount};
    }
    ownZoneTableCopies.push_back(copy);
    entry.zoneTableCopy = copy;

    int32_t status = 0;
    std::string fileName = *entry.statfile;
    auto statistic = std::make_unique<zonalstatistic>(
        status, diag, cellWeightGrid, nrows, ncols, copy, zoneCount, entry.statcode, 5, fileName,
        defaultOutputDirectory, 0, nullptr, timestep >= 1 && timestep <= 59);
    if (status != 0) throw status;
    entry.statistic = statistic.get();
    ownStatistics.push_back(statistic.release());
    entry.statistic->WriteHeader(entry.identifier.value_or(""), "(default)", statisticsRegistry,
                                 registryCapacity);
  }
}

void defaultini::BuildRunContext() {
  // The grid header and band, the zones, the row extents, the grid list, the interval end, the
  // output switches and directories, the cells per process and the exchange lists are in the
  // domain already: the reading wrote them there.
  RunDomain& d = context.domain;
  d.outputListCount = settings.outputListCount;
  d.outputList = settings.outputList.empty() ? nullptr : settings.outputList.data();

  context.preprocessedName = preprocessedName;
  context.timestep = timestep;
  context.standardGridCount = standardGridCount;
  std::copy(modelTime, modelTime + 10, context.modelTime);
  context.regionCentres = regionCentres;
  context.regionCount = regionCount;
  context.largestRegionCode = largestRegionCode;
  context.regionLookup = regionLookup;
  context.landuseTable = landuseTable;
  context.soilTable = soilTable;
  context.irrigationTable = modelVariant == 2 ? irrigationTable : nullptr;
  context.multilayerLanduseTable = multilayerLanduseTable;
  // The name buffer is no longer needed: the copy's name stays in controlFileName.
  preprocessedName.clear();
  preprocessedName.shrink_to_fit();
}

void defaultini::FreeTables() {
  delete[] multilayerLanduseTable;
  multilayerLanduseTable = nullptr;
  if (landuseTable != nullptr) {
    for (int32_t i = landuseTable[0].code(); i >= 0; --i) landuseTable[i].free();
    delete[] landuseTable;
    landuseTable = nullptr;
  }
  if (soilTable != nullptr) {
    for (int32_t i = soilTable[0].code; i >= 0; --i) soilTable[i].free();
    delete[] soilTable;
    soilTable = nullptr;
  }
  delete[] irrigationTable;
  irrigationTable = nullptr;
}

void defaultini::FreeGridStatistics(bool clearEntries) {
  if (clearEntries && gridList != nullptr) {
    for (int32_t index = 2; index <= standardGridCount + 2 && index < kGridListSize - 1; ++index) {
      grid_list_entry& entry = gridList[index];
      entry.statistic = nullptr;
      entry.zoneTableCopy = nullptr;
      entry.statisticZoneData[0] = nullptr;
      entry.statisticZoneData[1] = nullptr;
    }
  }
  for (zonalstatistic*& statistic : ownStatistics) {
    std::unique_ptr<zonalstatistic> owned(statistic);
    statistic = nullptr;
    owned->Free();
  }
  ownStatistics.clear();
  for (zone_table_entry* copy : ownZoneTableCopies) delete[] copy;
  ownZoneTableCopies.clear();
}
