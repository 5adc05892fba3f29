// Sub-model base: what every adapter reads, counts and links the same way (output names,
// statistics tables, the land-use layer grids, the release of the module's own grids).
#include "config/teilmodellklasse.h"

#include <algorithm>

#include "common/fatal.h"

// Reads the output lines of a module's section, opens its statistics tables, and links or frees
// the grids it works with. The readers take their values from the shared controlFile and each
// moves it on, so calls must follow the order of the lines in the section. The codes read here go
// on to MakeStatistic, which gives each table its own zone records. Linked land-use grids belong
// to the grid list, while FreeGrid frees only what a module made itself.
void teilmodellklasse::ReadOutputName(OutputName& target, const char* nameLabel, const char* codeLabel) {
  std::string rest;
  ReadText(controlFile, target.file, nameLabel, rest);
  if (target.file.size() > kFileNameLimit) ControlFileError(nameLabel, name);
  ReadValue(controlFile, "%d", &target.code, codeLabel, rest);
}

void teilmodellklasse::ReadStatisticsName(OutputName& target, const char* label) {
  std::string rest;
  // One character more than the width 2400 in the format below, for the terminating null. The
  // width is written out there, so it has to change together with kFileNameLimit.
  std::vector<char> buffer(kFileNameLimit + 1, '\0');
  ReadValuePair(controlFile, "%2400s%d", buffer.data(), &target.code, label, rest);
  target.file = buffer.data();
}

void teilmodellklasse::ReadOutputNames(OutputNames& target, const char* gridLabel, const char* codeLabel,
                                       const char* statisticsLabel) {
  OutputName grid;
  ReadOutputName(grid, gridLabel, codeLabel);
  OutputName statistics;
  ReadStatisticsName(statistics, statisticsLabel);
  // Assigned only after both reads, so a throw in between leaves target as it was.
  target = {grid.file, grid.code, statistics.file, statistics.code};
}

teilmodellklasse::Statistic teilmodellklasse::MakeStatistic(const std::string& fileName, int32_t code,
                                                            int32_t precision, const std::string& title,
                                                            const std::string& module,
                                                            statistics_registry_entry* registry,
                                                            int32_t capacity) {
  Statistic statistic;
  statistic.zones.assign(zoneTable, zoneTable + zoneCount + 1);
  // The copy starts with empty sums, so values already gathered in zoneTable don't enter this
  // statistic.
  for (zone_table_entry& zone : statistic.zones) zone.weightSum = zone.valueSum = zone.weightedCount = 0;
  int32_t error = 0;
  std::string file = fileName;
  statistic.table = std::make_unique<zonalstatistic>(
      error, diag, cellWeightGrid, nrows, ncols, statistic.zones.data(), zoneCount, code, precision, file,
      defaultOutputDirectory, outputListCount, outputList, interval < 60);
  // The constructor reports failure through error; the code is thrown before a header is written.
  if (error != 0) throw error;
  statistic.table->WriteHeader(title, module, registry, capacity);
  return statistic;
}

void teilmodellklasse::LinkLanduseLayerGrids(int32_t layers, uint8_t which) {
  struct Kind {
    std::vector<double**>* grids;
    const char* identifier;
    bool linked;
  };
  const bool vegetation = (which & kVegetationGrids) != 0;
  const Kind kinds[] = {
      {&landuseGrids, "landuse", true},
      {&rootDepthGrids, "root_depth", (which & kRootDepthGrid) != 0},
      {&coverageGrids, "vegetation_coverage_degree", vegetation},
      {&leafAreaGrids, "leaf_area_index", vegetation},
      {&canopyResistanceGrids, "SurfaceCanopyResistance", vegetation},
      {&interceptionResistanceGrids, "SurfaceIntercepResistance", vegetation},
      {&roughnessGrids, "RoughnessLength", vegetation},
  };
  // One entry more than layers, so that the layer number is the index: 3 layers give entries 0..3.
  // A negative count is taken as 0.
  const size_t entries = static_cast<size_t>(std::max(layers, 0)) + 1;
  // Vectors that which doesn't ask for are sized too, so their entries read as nullptr instead of
  // lying out of range.
  for (const Kind& kind : kinds) kind.grids->assign(entries, nullptr);
  for (int32_t l = 1; l <= layers; ++l) {
    const std::string layer = std::to_string(l);
    for (const Kind& kind : kinds) {
      if (kind.linked)
        (*kind.grids)[static_cast<size_t>(l)] = gridList[RequireGrid(kind.identifier + layer)].grid;
    }
  }
}

void teilmodellklasse::FreeGrid(ModuleGrid& target) {
  // A grid taken over from the grid list is only forgotten here; its memory and entry stay with
  // its owner.
  if (target.owned) {
    if (target.grid != nullptr) free_matrix(target.grid, target.firstRow, target.lastRow, 1, ncols);
    if (target.stack != nullptr) free_matrix_3d(target.stack, target.firstRow, target.lastRow);
    if (target.index > 0 && gridList != nullptr) ReleaseGrid(target.index);
  }
  // Clears owned and the pointers, so a second call on the same target frees nothing.
  target = ModuleGrid{};
}
