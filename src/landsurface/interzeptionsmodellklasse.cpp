// Interception: construction from the section, the module's grids and statistics, tracers, release.
#include "landsurface/interzeptionsmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "gridio/zonalstatistic.h"
#include "landsurface/verdunstungsmodellklasse.h"
#include "tables/entry_text.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

// Accepts 1 or 2 as the ones digit, alone or with 10, 20 or 30 added. RuleOfMethod looks at
// nothing but method % 10 == 2 and would quietly turn a number such as 13 into the
// potentialTranspiration rule, so a number has to pass here before the constructor derives the
// rule from it.
bool SupportedMethod(int32_t method) {
  switch (method) {
    case 1:
    case 2:
    case 11:
    case 12:
    case 21:
    case 22:
    case 31:
    case 32:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Failures pass through two handlers. The inner one releases what was made so far while the
// members still exist; the outer one belongs to the constructor's function try block, turns the
// failure into a code and throws that. The steps between depend on their order: layerCount is
// needed by ReadSection, and the names and method read there are needed by the grids.
interzeptionsmodellklasse::interzeptionsmodellklasse(int32_t& result, DiagStream* diag,
                                                     const std::string& sectionName,
                                                     const RunContext& context,
                                                     statistics_registry_entry* registry,
                                                     int32_t registryCapacity) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  if (routingOnly) flowControl = 0;
  // An inactive module leaves its section unread, makes no grids and keeps built unset. The
  // control file still has to be closed on this path.
  if (flowControl == 0) {
    CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  try {
    *diag << "file "
          << "interzep"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    RegionsKnown();
    layerCount = 1;
    // The code of entry 0 serves as the table's entry count, so entry 1 is read only when it
    // exists. Its layer count then sizes the per-layer grids of the whole module.
    if (multilayerLanduseTable != nullptr && multilayerLanduseTable[0].code >= 1) {
      layerCount = multilayerLanduseTable[1].layer_count;
    }
    ReadSection();
    CloseFileOrFail(controlFile, diag, controlFileName);
    TakeInputGrids();
    RegisterOwnGrids(registry, registryCapacity);
    if (snowCanopy) RegisterCanopyGrids(registry, registryCapacity);
    const int32_t glacier = FindGrid("GlacierizedCells", true);
    // ice_firn is looked up only when there is no GlacierizedCells grid; with neither, glacierGrid
    // keeps its initial value.
    const int32_t firn = glacier > 0 ? glacier : FindGrid("ice_firn", true);
    if (firn > 0) glacierGrid = gridList[firn].grid;
    if (responseUnitMode != 0) {
      responseUnits = gridList[RequireGrid("HydrologicResponseUnits")].grid;
      masterResponseUnits = gridList[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
    // Only the ones digit counts here: 21 and 31 give the potentialTranspiration rule, 22 and 32
    // interceptionPotential.
    rule = interception_kernels::RuleOfMethod(method);
    landuseCount = landuseTable != nullptr ? landuseTable[0].code() : 0;
    // An empty band counts as 0 rows; a negative count would become a huge size in the casts
    // below.
    const int32_t rows = std::max(lastRow - firstRow + 1, 0);
    // Each row gets layerCount + 1 entries because the kernels number the layers from 1. With 10
    // rows and 3 layers that makes 40 entries.
    layerCells.assign(static_cast<size_t>(rows) * static_cast<size_t>(layerCount + 1), {});
    layerRows.assign(static_cast<size_t>(rows) * static_cast<size_t>(layerCount + 1), {});
    if (snowCanopy) {
      coverRowStart_.assign(static_cast<size_t>(rows), 0);
      size_t cells = 0;
      // Running sum of the row widths, so that keptCovers_ holds just the cells within the
      // extents. Rows with columns 3..5, none and 2..3 start at 0, 3 and 3, and 5 cells are
      // allocated. The lower bound of 0 keeps an empty row from pulling the following starts back.
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        coverRowStart_[static_cast<size_t>(r - firstRow)] = cells;
        cells += static_cast<size_t>(std::max(0, rowExtents[r].lastCol - rowExtents[r].firstCol + 1));
      }
      keptCovers_.assign(cells, {});
    }
    // Set last, because FlushBuffers takes it as the sign that the statistics of every layer
    // exist.
    built = true;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the grids, list
    // entries and statistics made so far are released here.
    FreeOwn();
    throw;
  }
} catch (...) {
  // By now the members and the base class are already destroyed, so this handler may use the
  // parameter result but no member.
  throw ConstructionFailureCode(result);
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() {
  FreeOwn();
}

// The values are read one after the other from the same open file, so the order of the calls has
// to match the order of the section.
void interzeptionsmodellklasse::ReadSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &method, " method for ", rest);
  if (!SupportedMethod(method)) {
    throw Fatal(diag, error_code::kInterceptionMethod, "method ", method,
                " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)");
  }
  ReadOutputNames(throughfallNames, "name outflow grid for ", "write code outflow grid for ",
                  "name outflow statistics file for ");
  ReadOutputNames(evaporationNames, "name potential interception evaporation grid for ",
                  "write code potential interception evaporation grid for ",
                  "name potential interception statistics file for ");
  ReadOutputNames(storageNames, "name interception storage grid for ",
                  "write code interception storage grid for ",
                  "name interception storage statistics file for ");
  ReadValue(controlFile, "%lf", &thickness, "parameter interception storage maximum water layer thickness for ",
            rest);
  // The negated comparison also rejects NaN, and isfinite rejects infinity; 0 is accepted.
  // LayerCapacity falls back on this thickness when a land use gives a negative intercepCap: 0.5
  // mm at a leaf area index of 4 makes a capacity of 2 mm.
  if (!(thickness >= 0) || !std::isfinite(thickness)) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", entry_text::UserFileName(controlFileName),
                ", maximum water layer thickness of the interception storage for ", name, ": ", thickness,
                "; expected a thickness of 0 mm or more");
  }
  ReadValue(controlFile, "%d", &readGrids, "readgrid parameter for ", rest);
  // Methods 21, 22, 31 and 32 have further values, which are read after the common ones.
  if (method > 20) ReadCanopySection();
  // The layer names are made now, so that a name too long for a layer stops the run before any grid.
  for (int32_t l = 1; l <= layerCount; ++l) {
    // The returned names are dropped; the calls matter only for the error LayerName throws.
    for (const OutputNames* names : {&throughfallNames, &evaporationNames, &storageNames}) {
      LayerName(names->grid, l);
      LayerName(names->statistics, l);
    }
  }
}

// Layer 0 keeps the name from the control file and is not measured against the limit. For the
// other layers a name of exactly kFileNameLimit characters still passes.
std::string interzeptionsmodellklasse::LayerName(const std::string& layerZero, int32_t layer) const {
  if (layer == 0) return layerZero;
  std::string layerName = verdunstungsmodellklasse::LayerFileName(layerZero, layer);
  if (layerName.size() > kFileNameLimit) {
    throw Fatal(diag, error_code::kControlFileValue, "the file name ", layerZero, " gives for layer ", layer,
                " a name of more than ", static_cast<int32_t>(kFileNameLimit), " characters (", name, ")");
  }
  return layerName;
}

void interzeptionsmodellklasse::TakeInputGrids() {
  const auto grid = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  // The evapotranspiration's grids: the application's wiring has checked at start-up that it runs.
  const auto producedGrid = [&](const std::string& identifier) -> double** {
    const int32_t index = FindGrid(identifier, true);
    // A grid that is not in the list yields a null pointer here, whereas the lambda above goes
    // through RequireGrid.
    return index > 0 ? gridList[index].grid : nullptr;
  };
  // One more than the layers, since index 0 stands for the cell's totals and 1..layerCount for the
  // layers.
  const size_t layers = static_cast<size_t>(layerCount) + 1;
  LinkLanduseLayerGrids(layerCount, kVegetationGrids);
  potentialTranspiration.assign(layers, nullptr);
  potentialInterception.assign(layers, nullptr);
  realTranspiration.assign(layers, nullptr);
  for (int32_t k = 0; k <= layerCount; ++k) {
    const std::string layer = std::to_string(k);
    potentialTranspiration[k] = producedGrid("pot_transpiration" + layer);
    potentialInterception[k] = producedGrid("potential_InterceptionEvap" + layer);
    realTranspiration[k] = producedGrid("real_transpiration" + layer);
  }
  // The application's wiring replaces it with the snow's outflow when the snow lies above.
  inputGrid = grid("precipitation");
  if (snowCanopy) TakeCanopyInputGrids();
  elevationGrid = grid("[elevation_model]");
}

// Makes the storage, evaporation and throughfall grids with their list entries and statistics,
// layer by layer. The vectors get their full size with null grids and index 0 beforehand, so if a
// later layer throws, FreeOwn can tell what was made from what was not.
void interzeptionsmodellklasse::RegisterOwnGrids(statistics_registry_entry* registry, int32_t capacity) {
  const size_t layers = static_cast<size_t>(layerCount) + 1;
  storage.assign(layers, nullptr);
  evaporation.assign(layers, nullptr);
  throughfall.assign(layers, nullptr);
  storageIndex.assign(layers, 0);
  evaporationIndex.assign(layers, 0);
  throughfallIndex.assign(layers, 0);
  evaporationStats.clear();
  storageStats.clear();
  throughfallStats.clear();
  // A new grid over the row extents of the basin (the step, the models that take the grids and the
  // output read and write no other cell): 0 in the cells of the zones, nodata in the others.
  const auto newGrid = [&]() {
    double** grid = ExtentGrid(firstRow, lastRow, ncols, nrows, rowExtents);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      if (r < 1 || r > nrows) continue;
      for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
        grid[r][c] = zoneGrid[r][c] == nodata ? nodata : 0;
      }
    }
    return grid;
  };
  // The entries follow one another from the first free one on.
  int32_t next = FirstFreeGridEntry(1);
  // Moving next past each entry handed out keeps the same one from being given twice, even before
  // RegisterGrid has filled it. An index of 0 means that the list is full.
  const auto entry = [&]() {
    const int32_t index = next > 0 ? FirstFreeGridEntry(next) : 0;
    if (index == 0) throw Fatal(diag, error_code::kGridListFull, "no free grid left", 1000);
    next = index + 1;
    return index;
  };
  for (int32_t l = 0; l <= layerCount; ++l) {
    const std::string layer = std::to_string(l);
    const std::string storageFile = LayerName(storageNames.grid, l);
    // With readGrids at 1 the run starts from the water stored in the file; with another value the
    // storage starts at 0.
    if (readGrids == 1) {
      ReadGrid(storageFile, storage[l], 0, true, false, 0, false);
    } else {
      storage[l] = newGrid();
    }
    storageIndex[l] = entry();
    RegisterGrid(storageIndex[l], storageFile, storage[l], nullptr, 1, "interception_storage" + layer,
                 storageNames.gridCode, firstRow, lastRow);
    evaporation[l] = newGrid();
    evaporationIndex[l] = entry();
    RegisterGrid(evaporationIndex[l], LayerName(evaporationNames.grid, l), evaporation[l], nullptr, 1,
                 "interception_evaporation" + layer, evaporationNames.gridCode, firstRow, lastRow);
    throughfall[l] = newGrid();
    throughfallIndex[l] = entry();
    RegisterGrid(throughfallIndex[l], LayerName(throughfallNames.grid, l), throughfall[l], nullptr, 1,
                 "throughfall" + layer, throughfallNames.gridCode, firstRow, lastRow);

    // One statistic of each kind is added per pass, so position l in these vectors is layer l,
    // which FlushBuffers relies on.
    evaporationStats.push_back(
        MakeStatistic(LayerName(evaporationNames.statistics, l), evaporationNames.statisticsCode, 5,
                      "interception_evaporation_in_mm_layer_" + layer + "_", name, registry, capacity));
    storageStats.push_back(MakeStatistic(LayerName(storageNames.statistics, l), storageNames.statisticsCode,
                                         5, "interception_storage_in_mm_layer_" + layer + "_", name, registry,
                                         capacity));
    throughfallStats.push_back(
        MakeStatistic(LayerName(throughfallNames.statistics, l), throughfallNames.statisticsCode, 5,
                      "throughfall_in_mm_layer_" + layer + "_", name, registry, capacity));
  }
}

// Reports failures through status instead of letting them escape: a thrown int becomes the status
// itself, anything else kConstructionFailed. The base class's part runs first, and a status it
// sets or a tracer count of 0 ends the work there.
void interzeptionsmodellklasse::InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                                            statistics_registry_entry* registry, int32_t capacity) {
  status = 0;
  if (flowControl == 0) return;
  teilmodellklasse::InitTracers(status, count, table, registry, capacity);
  if (status != 0 || tracerCount <= 0) return;
  try {
    for (int32_t i = 1; i <= tracerCount; ++i) {
      const std::string head = "concflux_tracer_" + std::to_string(i) + "_";
      // The concentration of the water the leaves receive: the precipitation's mixed with the
      // irrigation's (whose water came with its source's tracer out of the river, a reservoir or the
      // groundwater) where the fields are irrigated, else the precipitation's; the snow's outflow's
      // when the snow lies above the canopy and neither runs.
      tracerGrids[i].inflowGrid =
          gridList[RequireOneOfThreeGrids(head + "irrigation", head + "input", head + "snow_model")].grid;
    }
    if (snowCanopy) {
      // Tracers are numbered from 1, so element 0 stays unused.
      canopyTracerLoads.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
      canopyTracerIndex.assign(static_cast<size_t>(tracerCount) + 1, 0);
      for (int32_t i = 1; i <= tracerCount; ++i) {
        // Evaporating tracers get no load grid; their pointer stays null and their index 0.
        if (tracerTable[i].evaporating != 0) continue;
        canopyTracerIndex[static_cast<size_t>(i)] =
            MakeTracerStateGrid(i, "canopy", canopyTracerLoads[static_cast<size_t>(i)]);
      }
    }
    const int32_t rows = std::max(lastRow - firstRow + 1, 0);
    // Room for two sets of tracers per row, as InterceptLayersWithTracers takes the cell's tracers
    // and a working array of equal length. With 3 tracers and 10 rows that makes 60 entries.
    tracerCells.assign(static_cast<size_t>(rows) * static_cast<size_t>(2 * tracerCount), {});
  } catch (int code) {
    status = code;
  } catch (...) {
    status = error_code::kConstructionFailed;
  }
}

void interzeptionsmodellklasse::FreeTracers() {
  if (flowControl == 0) return;
  teilmodellklasse::FreeTracers();
  tracerCells.clear();
  // Bounded by the vector's own size, so it does not depend on what the base class's release
  // leaves in tracerCount. Without a snow canopy the vector is empty and nothing happens.
  for (size_t i = 1; i < canopyTracerLoads.size(); ++i) {
    if (canopyTracerIndex[i] > 0 && gridList != nullptr) ReleaseGrid(canopyTracerIndex[i]);
    free_matrix(canopyTracerLoads[i], 1, nrows, 1, ncols);
  }
  canopyTracerLoads.clear();
  canopyTracerIndex.clear();
}

void interzeptionsmodellklasse::FlushBuffers() {
  if (flowControl == 0 || !built) return;
  for (int32_t l = 0; l <= layerCount; ++l) {
    evaporationStats[l].table->Flush();
    storageStats[l].table->Flush();
    throughfallStats[l].table->Flush();
  }
  // Both bounds are needed because tracerGrids may be shorter than tracerCount + 1.
  for (int32_t i = 1; i <= tracerCount && i < static_cast<int32_t>(tracerGrids.size()); ++i) {
    if (tracerGrids[i].statistic != nullptr) tracerGrids[i].statistic->Flush();
  }
  for (Statistic& statistic : canopyStats) {
    if (statistic.table) statistic.table->Flush();
  }
}

// An inactive module answers 0, which is no supported method and so cannot be mistaken for one.
int32_t interzeptionsmodellklasse::GetMethod() {
  return flowControl > 0 ? method : 0;
}

// Runs after a failed construction, from DeleteModule and from the destructor, so it has to cope
// with a half-built object and with repeated calls. For that it tests each pointer and index
// before use and empties what it has released.
void interzeptionsmodellklasse::FreeOwn() {
  // The file is still open when reading the section throws.
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  for (std::vector<Statistic>* statistics : {&evaporationStats, &storageStats, &throughfallStats}) {
    for (Statistic& statistic : *statistics) {
      if (!statistic.table) continue;
      statistic.table->Free();
      statistic.table.reset();
    }
    statistics->clear();
  }
  const auto freeGrids = [&](std::vector<double**>& grids, std::vector<int32_t>& indices) {
    for (size_t l = 0; l < grids.size(); ++l) {
      // The row bounds must be those newGrid passed to ExtentGrid: firstRow..lastRow, not 1..nrows
      // as for the canopy's tracer loads.
      if (grids[l] != nullptr) free_matrix(grids[l], firstRow, lastRow, 1, ncols);
      if (l < indices.size() && indices[l] > 0 && gridList != nullptr) ReleaseGrid(indices[l]);
    }
    grids.clear();
    indices.clear();
  };
  freeGrids(storage, storageIndex);
  freeGrids(evaporation, evaporationIndex);
  freeGrids(throughfall, throughfallIndex);
  FreeCanopy();
  layerCells.clear();
  layerRows.clear();
  keptCovers_.clear();
  coverRowStart_.clear();
  built = false;
}

// The module's own grids and list entries go before the base class's part. An inactive module made
// none and skips the step.
void interzeptionsmodellklasse::DeleteModule() {
  if (flowControl > 0) FreeOwn();
  modelobject::DeleteModule();
}
