// The snow layers of one soil column as the snow model changes them: new snow fills the layers
// from the current top with the room each has left, removed snow empties them from the top. Layer
// 1 is the top layer, n the layer on the ground; level 0 of the solid water holds the sum of the
// layers, level 0 of the liquid water collects the water of emptied layers.
#pragma once

#include <cstdint>

namespace snow_layers {

// Thickness, density and temperature of an empty layer.
inline constexpr double kEmpty = -9999;

// The levels 0..n of one cell.
struct SnowLayerCell {
  double* solid = nullptr;        // mm
  double* liquid = nullptr;       // mm
  double* thickness = nullptr;    // m; kEmpty or less: empty
  double* density = nullptr;      // fraction of the density of water
  double* temperature = nullptr;  // °C; null when the layer temperatures are not followed
  double* upperIndex = nullptr;   // number of the top layer in use (n + 1: all empty)
};

// The layer geometry of the snow type (elements 1..layers).
struct SnowLayerType {
  int32_t layers = 0;
  const double* newSnowDensity = nullptr;  // kg/m3, above 0
  const double* maxThickness = nullptr;    // m, above 0
  double freshSnowOffset = 0;              // K added to the air temperature for new snow
};

// Adds weight * amount (amount >= 0) or removes weight * -amount (amount < 0) at the air
// temperature (°C). Levels outside 0..n are never touched: an upper index outside 1..n + 1 is
// first taken from the layers (the first layer with snow, else n + 1). Returns true when the upper
// index had to be taken so.
bool Change(const SnowLayerType& type, const SnowLayerCell& cell, double weight, double amount,
            double airTemperature);

// Brings the liquid water of the layers to liquid mm (below 0 counts as 0): the liquid of every
// layer is scaled by the same factor; layers without liquid water put it all into the lowest
// layer. The density of a changed layer follows its new water. Without a layer holding snow
// nothing changes. Returns the water the layers did not take (all of it without snow).
double SetLiquid(const SnowLayerType& type, const SnowLayerCell& cell, double liquid);

}  // namespace snow_layers
