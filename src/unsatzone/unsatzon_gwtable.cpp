// Unsaturated zone: the drainable storage of the saturated layers ("Max_Pumping") and the groundwater
// table set from outside by the external coupling ("GWTableExtern"); the column rules live in
// unsatzone/groundwater_table.h.
#include <algorithm>

#include "framework/row_loop.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/groundwater_table.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/unsatzonmodellklasse.h"

// Fills the cache at the first call and returns at once afterwards, so a later change in soilTable
// does not reach it. Rows are indexed by soil code and values by layer, both from 1; entry 0 only
// keeps the indices aligned. Both callers run it before their row loop, because the threads then
// share the cache and must only read it.
void unsatzonmodellklasse::PrepareColumnLayers() {
  if (!columnLayers_.empty() || soilTable == nullptr) return;
  const int32_t n = n_soil_layers;
  const int32_t count = soilTable[0].code;
  // A negative count still gives one entry, so the cache is no longer empty and the early return
  // works next time.
  columnLayers_.resize(static_cast<size_t>(std::max(count, 0)) + 1);
  for (int32_t s = 1; s <= count; ++s) {
    const soil_table_entry& soil = soilTable[s];
    ColumnLayerValues& values = columnLayers_[static_cast<size_t>(s)];
    for (std::vector<double>* v : {&values.thetaSat, &values.thetaRes, &values.thetaField, &values.thickness}) {
      v->assign(static_cast<size_t>(n) + 1, 0.0);
    }
    // A soil without layers keeps its zeros; the min below would otherwise pick layer 0.
    if (soil.layers_total < 1) continue;
    for (int32_t k = 1; k <= n; ++k) {
      // Below the soil's own profile its last layer is repeated: with 3 soil layers and n = 5, k =
      // 3, 4 and 5 all read layer 3.
      const int32_t l = std::min(k, soil.layers_total);
      values.thetaSat[k] = soil.theta_sat[l];
      values.thetaRes[k] = soil.theta_res[l];
      values.thetaField[k] = soil.ThetaFromSuction(l, soil_column::kFieldCapacitySuction, -1, -1);
      values.thickness[k] = soil.thickness[l];
    }
  }
}

// Writes the storage for the groundwater level as it stands at the call, so it has to run again
// once the levels have moved. Without flow control or an irrigation table the grid stays
// untouched.
void unsatzonmodellklasse::CalcDrainableStorage() {
  if (flowControl == 0 || irrigationTable == nullptr) return;
  PrepareColumnLayers();
  double** pumping = OwnGridOf("Max_Pumping");
  double** level = OwnGridOf("groundwater_level");
  const int32_t first = firstRow;
  const int32_t last = lastRow;
  static RowLoopSite site;
  RowLoopChoice rowChoice(site, first, last);
#pragma omp parallel for schedule(runtime) if (rowChoice.InThreads())
  for (int32_t r = first; r <= last; ++r) {
    // Cells outside the row's extents are not visited and keep what the grid held; invalid cells
    // within them become nodata.
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!ValidCell(r, c)) {
        pumping[r][c] = nodata;
        continue;
      }
      const int32_t soil = static_cast<int32_t>(soilTypes[r][c]);
      const ColumnLayerValues& values = columnLayers_[static_cast<size_t>(soil)];
      // The cache repeats the last layer down to n. Limiting the count to the soil's own layers
      // keeps those copies out of the storage.
      const int32_t layers = std::min(soilTable[soil].layers_total, n_soil_layers);
      // The level grid holds a layer number as a double, and the cast cuts off any fraction.
      pumping[r][c] = groundwater_table::DrainableStorage(values.thetaSat.data(), values.thetaField.data(),
                                                          values.thickness.data(),
                                                          static_cast<int32_t>(level[r][c]), layers);
    }
  }
  rowChoice.Done();
}

// Moves each cell's table to the height in "GWTableExtern" and writes the outcome back to the
// groundwater grids. That grid is input and output alike: after the call it holds the table
// MoveTable returned, so a new outside value has to be written before the next call.
void unsatzonmodellklasse::ApplyExternalGWTable(int32_t) {
  if (flowControl == 0) return;
  externalGroundwaterTable = true;
  PrepareColumnLayers();
  double** external = OwnGridOf("GWTableExtern");
  double** balance = OwnGridOf("Balance");
  double** baseflow = OwnGridOf("baseflow");
  double** distance = OwnGridOf("groundwater_distance");
  double** level = OwnGridOf("groundwater_level");
  double** inLevel = OwnGridOf("Theta_in_GWLEVEL");
  double*** heads = OwnStackOf("geodetic_heads");
  double*** theta = OwnStackOf("theta");
  const int32_t n = n_soil_layers;
  const int32_t first = firstRow;
  const int32_t last = lastRow;
  static RowLoopSite site;
  RowLoopChoice rowChoice(site, first, last);
#pragma omp parallel for schedule(runtime) if (rowChoice.InThreads())
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (zoneGrid[r][c] == nodata) {
        balance[r][c] = baseflow[r][c] = distance[r][c] = nodata;
        continue;
      }
      // A cell of another process is moved there.
      if (mpiRegions != nullptr && mpiRegions[r][c] != rank) continue;
      // The columns now read "baseflow" as the outside model's rate (m/s): a depth of an earlier sub-step
      // left there would be taken for one. A cell without a table from outside keeps its table.
      baseflow[r][c] = 0;
      const double table = external[r][c];
      // The negated comparison also sends a NaN into this branch, which a plain "table <= nodata +
      // 1" would let through to MoveTable.
      if (!(table > nodata + 1)) {
        balance[r][c] = 0;
        continue;
      }
      // The soil code is the index itself, so a cell that gets here needs a code within the soil
      // table.
      const ColumnLayerValues& values = columnLayers_[static_cast<size_t>(soilTypes[r][c])];
      groundwater_table::TableColumn column;
      column.n = n;
      column.heights = heads[r][c];
      column.thickness = values.thickness.data();
      column.thetaSat = values.thetaSat.data();
      column.thetaRes = values.thetaRes.data();
      column.thetaField = values.thetaField.data();
      column.theta = theta[r][c];
      const double surface = heads[r][c][0];
      // The distance is table minus surface, hence negative below ground: surface 100 and distance
      // -2.5 give an old table of 97.5. Old distance and level must be read here, before the lines
      // below overwrite them.
      const groundwater_table::TableMove move = groundwater_table::MoveTable(
          column, distance[r][c] + surface, soil_column::GroundwaterLayerOf(level[r][c], n), table);
      external[r][c] = move.table;
      balance[r][c] = move.balance;
      level[r][c] = move.level;
      inLevel[r][c] = move.thetaInLevel;
      // Taken from the returned table, not the requested one, so this grid and "GWTableExtern"
      // describe the same height. A returned table of 98 under a surface of 100 gives -2.
      distance[r][c] = move.table - surface;
    }
  }
  rowChoice.Done();
}
