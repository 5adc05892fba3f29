// The concentration grids and the statistic of one tracer in one sub-model.
#pragma once

#include <cstdint>
#include <string>

class zonalstatistic;
struct zone_table_entry;

struct tracer_grid_entry {
  zone_table_entry* zoneTableCopy = nullptr;  // zones 0..n, owned
  zonalstatistic* statistic = nullptr;        // owned
  std::string statisticsFileName;
  std::string gridFileName;
  int32_t storageIndex = 0;  // grid-list entries of the storage and flux grids
  int32_t fluxIndex = 0;
  double** storageGrid = nullptr;  // storage concentration, owned
  double** inflowGrid = nullptr;   // concentration of the entering flux, owned by the module above
  double** fluxGrid = nullptr;     // flux concentration, owned
  // Decay of a radioactive tracer over one step of this sub-model (0 for a half-life of 0 or
  // below); 0 for the others.
  double decayPerStep = 0;
};
