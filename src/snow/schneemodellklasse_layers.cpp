// Snow model: the snow layers of the soil column, bound from the soil model's stacks and kept in
// step with the snow model's solid storage.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/row_loop.h"
#include "snow/schneemodellklasse.h"
#include "tables/soil_table_entry.h"

// Ties the snow layers of the soil column to this model's grids. BindSoilSnowLayers checks the
// layer table and binds the stacks, reading the temperature mode on the way, so
// SetLayerTemperatureMode has to run first. LayerGeometry and LayersOfCell then wrap the bound
// data for the snow_layers functions. AddToSnowLayers passes one change of one cell to them, and
// LayersFollowStorages uses it to bring the layers of each valid cell back in line with the solid
// and liquid storage grids. Everything after binding depends on soilSnowLayersActive.
void schneemodellklasse::SetLayerTemperatureMode(bool heatTransferActive) {
  layerTemperatureMode = heatTransferActive;
}

bool schneemodellklasse::GetLayerTemperatureMode() {
  return layerTemperatureMode;
}

bool schneemodellklasse::GetSoilSnowLayersActive() {
  return flowControl != 0 && soilSnowLayersActive;
}

// Looks the stack up by name and compares its levels with snowLayerCount, so the caller must have
// set that count before.
double*** schneemodellklasse::BindSnowLayerStack(const std::string& identifier) {
  const grid_list_entry& entry = gridList[RequireGrid(identifier)];
  if (entry.stack == nullptr || entry.levels < snowLayerCount) {
    throw Fatal(diag, error_code::kStackFileLevels, "(snow model) the stack ", identifier, " has ",
                entry.stack == nullptr ? 0 : entry.levels, " levels, the snow layers need ", snowLayerCount);
  }
  return entry.stack;
}

// Does nothing while the model is switched off. Each failure clears soilSnowLayersActive before
// the exception leaves, so a caller that catches it is not left with layers marked active over
// unbound stacks.
void schneemodellklasse::BindSoilSnowLayers(bool layeredSnowActive, soil_table_entry* snowLayerTable,
                                            double freshSnowOffset) {
  if (flowControl == 0) return;
  soilSnowLayersActive = layeredSnowActive;
  if (!layeredSnowActive) return;
  // The layer geometry of snow type 1 decides where new snow goes: every layer needs room.
  if (snowLayerTable == nullptr || snowLayerTable[0].code < 1) {
    soilSnowLayersActive = false;
    throw Fatal(diag, error_code::kLayeredSnowProperties,
                "(snow model) [LayeredSnowProperties] holds no snow type for the snow layers");
  }
  const soil_table_entry& type = snowLayerTable[1];
  const int32_t n = type.layers_total;
  if (n < 1) {
    soilSnowLayersActive = false;
    throw Fatal(diag, error_code::kLayeredSnowProperties,
                "(snow model) [LayeredSnowProperties], snow type 1 has no snow layer");
  }
  // Layers count from 1, hence the vectors must hold more than k entries: with n = 3 each needs at
  // least 4, entry 0 being skipped.
  for (int32_t k = 1; k <= n; ++k) {
    const bool known =
        static_cast<int32_t>(type.DryDensity.size()) > k && static_cast<int32_t>(type.thickness.size()) > k;
    // The negated comparison also rejects NaN, which a plain test for <= 0 would let through.
    if (!known || !(type.DryDensity[k] > 0) || !(type.thickness[k] > 0)) {
      soilSnowLayersActive = false;
      throw Fatal(diag, error_code::kLayeredSnowProperties,
                  "(snow model) [LayeredSnowProperties], snow type 1, layer ", k, ": DryDensity ",
                  known ? type.DryDensity[k] : 0.0, " and thickness ", known ? type.thickness[k] : 0.0,
                  " must both be above 0");
    }
  }
  // The pointer is kept and LayerGeometry hands out pointers into the same vectors, so the table
  // must outlive the layers and its vectors must not be resized.
  snowLayerProperties = snowLayerTable;
  snowLayerCount = n;
  try {
    snowLayerSolid = BindSnowLayerStack("SnowWaterEquivalentSolid");
    snowLayerLiquid = BindSnowLayerStack("SnowWaterEquivalentLiquid");
    upperIndexSnow = gridList[RequireGrid("upperIndexSnow")].grid;
    snowLayerThickness = BindSnowLayerStack("SnowLayerThickness");
    snowLayerDensity = BindSnowLayerStack("SnowDensity");
    // Without the temperature mode the pointer is not set here; LayersOfCell and
    // LayerFollowTemperature both test it for null.
    if (layerTemperatureMode) snowLayerTemperature = BindSnowLayerStack("Temperature_Stack_Snow");
  } catch (...) {
    soilSnowLayersActive = false;
    throw;
  }
  freshSnowTemperatureOffset = freshSnowOffset;
}

snow_layers::SnowLayerType schneemodellklasse::LayerGeometry() const {
  const soil_table_entry& type = snowLayerProperties[1];
  snow_layers::SnowLayerType geometry;
  geometry.layers = snowLayerCount;
  geometry.newSnowDensity = type.DryDensity.data();
  geometry.maxThickness = type.thickness.data();
  geometry.freshSnowOffset = freshSnowTemperatureOffset;
  return geometry;
}

snow_layers::SnowLayerCell schneemodellklasse::LayersOfCell(int32_t r, int32_t c) const {
  snow_layers::SnowLayerCell cell;
  cell.solid = snowLayerSolid[r][c];
  cell.liquid = snowLayerLiquid[r][c];
  cell.thickness = snowLayerThickness[r][c];
  cell.density = snowLayerDensity[r][c];
  cell.temperature = snowLayerTemperature != nullptr ? snowLayerTemperature[r][c] : nullptr;
  cell.upperIndex = &upperIndexSnow[r][c];
  return cell;
}

// Temperature that goes with a change made to match the storages. By default it is the air
// temperature capped at 0. With layer temperatures and at least one snow layer it is that of the
// middle layer: upper index 3 of 6 layers gives (3 + 6) / 2 = 4. An upper index of 7 would mean no
// snow and keeps the capped air value. The air grid is read in either case, so it must be bound.
double schneemodellklasse::LayerFollowTemperature(int32_t r, int32_t c) const {
  double T = std::min(0.0, temperatureGrid[r][c]);
  const int32_t upper = static_cast<int32_t>(upperIndexSnow[r][c]);
  if (layerTemperatureMode && snowLayerTemperature != nullptr && upper <= snowLayerCount) {
    T = snowLayerTemperature[r][c][(upper + snowLayerCount) / 2];
  }
  return T;
}

void schneemodellklasse::AddToSnowLayers(int32_t row, int32_t col, bool skip, double weight, double amount,
                                         double airTemperature) {
  if (skip || !soilSnowLayersActive) return;
  const snow_layers::SnowLayerCell cell = LayersOfCell(row, col);
  // Read before Change, which may repair the index, so that the warning shows the value that was
  // found.
  const double stored = *cell.upperIndex;
  // Change stands first so that it runs for every call; the exchange is reached only when it
  // returns true. Being atomic, it lets just one of the row loop's threads report.
  if (snow_layers::Change(LayerGeometry(), cell, weight, amount, airTemperature) &&
      !layerIndexWarned.exchange(true)) {
    Report(diag, "WARNING: ", "(snow model) the upper snow layer index ", stored, " of the cell in row ", row,
           ", column ", col, " lies outside 1..", snowLayerCount + 1,
           "; it is taken from the snow layers (the first layer with snow). Further cells are repaired "
           "without a warning.");
  }
}

void schneemodellklasse::LayersFollowStorages() {
  if (!Active() || !soilSnowLayersActive) return;
  // An observation of the run's first step comes before the first snow step binds the temperature.
  if (temperatureGrid == nullptr) BindSnowInputGrids();
  const snow_layers::SnowLayerType geometry = LayerGeometry();
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      // Level 0 of the solid stack is compared with the cell's whole solid storage. With 12 in the
      // storage and 10 in the layers, d is 2 and the layers gain 2; a negative d takes snow away.
      const double d = solidStorage.grid[r][c] - snowLayerSolid[r][c][0];
      // Level 0 collects the liquid water of emptied layers, which drains into the soil as that of
      // snow that melted away; the liquid water of layers that the new storages empty was replaced
      // with them and stays out of it.
      const double collected = snowLayerLiquid[r][c][0];
      if (std::abs(d) > snow_step::kLayerFollowThreshold) {
        AddToSnowLayers(r, c, false, 1, d, LayerFollowTemperature(r, c));
      }
      // Has to follow the layer change, which can alter level 0, and precede SetLiquid, so that
      // the liquid is set with the earlier collected amount in place.
      snowLayerLiquid[r][c][0] = collected;
      snow_layers::SetLiquid(geometry, LayersOfCell(r, c), liquidStorage.grid[r][c]);
    }
  });
}
