// Snow layers of one soil column: filling from the top layer in use, emptying from the top.
#include "snow/snow_layer_kernels.h"

#include <algorithm>

namespace snow_layers {

namespace {

// The <= also accepts values below kEmpty as empty. Callers use 0 in its place before they
// calculate with the thickness.
bool IsEmptyThickness(double thickness) {
  return thickness <= kEmpty;
}

// The upper index of the cell, taken from the layers when the stored one lies outside 1..n + 1.
int32_t UpperIndex(const SnowLayerCell& cell, int32_t n, bool& repaired) {
  // The test is negated so that a NaN index also fails it and is replaced. The index is stored as
  // a double, and the cast drops a fraction.
  const double stored = *cell.upperIndex;
  repaired = !(stored >= 1 && stored < n + 2);
  if (!repaired) return static_cast<int32_t>(stored);
  for (int32_t k = 1; k <= n; ++k) {
    if (cell.solid[k] > 0) return k;
  }
  return n + 1;
}

// Fills from layer d upwards to layer 1 and leaves in d the topmost layer that took snow, which
// Change stores as the new upper index.
void Add(const SnowLayerType& type, const SnowLayerCell& cell, int32_t& d, double amount,
         double airTemperature) {
  const int32_t n = type.layers;
  double rest = amount;
  // With all layers empty d is n + 1, so filling starts in the ground layer n. With n = 0 the next
  // line returns before an element is read.
  d = std::min(d, n);
  if (rest <= 0 || d <= 0) return;
  // New snow is never warmer than 0 °C, whatever the air temperature and offset.
  const double freshTemperature = std::min(airTemperature + type.freshSnowOffset, 0.0);
  while (true) {
    double thickness = IsEmptyThickness(cell.thickness[d]) ? 0 : cell.thickness[d];
    double room = 0;
    if (d > 1) {
      // Room is in mm, since kg/m3 times m gives kg/m2: at 100 kg/m3, a maximum of 0.2 m and 0.15
      // m in use, 5 mm still fit.
      room = type.newSnowDensity[d] * (type.maxThickness[d] - thickness);
      while (room <= 0 && d > 1) {
        --d;
        thickness = IsEmptyThickness(cell.thickness[d]) ? 0 : cell.thickness[d];
        room = d > 1 ? type.newSnowDensity[d] * (type.maxThickness[d] - thickness) : rest;
      }
    }
    // Layer 1 takes all the rest regardless of its maximum thickness, so no snow is lost and the
    // loop ends there at the latest.
    const double x = d == 1 ? rest : std::min(rest, room);
    if (cell.temperature != nullptr) {
      const double before = cell.solid[d];
      // Mean weighted by solid water: 10 mm at -4 °C and 5 mm at -1 °C give -3 °C. An empty layer
      // has weight 0, so its kEmpty temperature drops out. This has to come before solid grows.
      cell.temperature[d] = before + x > 0
                                ? (before * cell.temperature[d] + x * freshTemperature) / (before + x)
                                : freshTemperature;
    }
    cell.solid[d] += x;
    cell.thickness[d] = x / type.newSnowDensity[d] + thickness;
    cell.density[d] =
        cell.thickness[d] == 0 ? 0 : (cell.liquid[d] + cell.solid[d]) / (cell.thickness[d] * 1000);
    rest -= x;
    if (!(rest > 0 && d > 1)) return;
    --d;
  }
}

void Remove(const SnowLayerType& type, const SnowLayerCell& cell, int32_t& d, double amount) {
  const int32_t n = type.layers;
  double rest = amount;
  if (rest <= 0 || d > n) return;
  while (true) {
    if (rest >= cell.solid[d]) {
      rest -= cell.solid[d];
      cell.solid[d] = 0;
      // The liquid water of an emptied layer is not lost but collected in level 0.
      cell.liquid[0] += cell.liquid[d];
      cell.liquid[d] = 0;
      cell.thickness[d] = kEmpty;
      cell.density[d] = kEmpty;
      if (cell.temperature != nullptr) cell.temperature[d] = kEmpty;
      ++d;
      // With d at n + 1 the column is empty, and an amount beyond its snow is dropped.
      if (rest > 0 && d <= n) continue;
      return;
    }
    cell.solid[d] -= rest;
    // A layer without a usable density keeps the density of new snow.
    if (!(cell.density[d] > 0)) cell.density[d] = type.newSnowDensity[d] / 1000;
    // The density stays and the thickness follows the remaining water: 20 mm at density 0.1 give
    // 0.2 m.
    cell.thickness[d] = (cell.solid[d] + cell.liquid[d]) / cell.density[d] / 1000;
    return;
  }
}

}  // namespace

bool Change(const SnowLayerType& type, const SnowLayerCell& cell, double weight, double amount,
            double airTemperature) {
  const int32_t n = type.layers;
  bool repaired = false;
  int32_t d = UpperIndex(cell, n, repaired);
  if (amount >= 0) {
    Add(type, cell, d, weight * amount, airTemperature);
  } else {
    Remove(type, cell, d, weight * -amount);
  }
  // The total is summed anew from the layers, so it matches them even when less was removed than
  // asked for.
  double sum = 0;
  for (int32_t k = 1; k <= n; ++k) sum += cell.solid[k];
  cell.solid[0] = sum;
  *cell.upperIndex = d;
  return repaired;
}

double SetLiquid(const SnowLayerType& type, const SnowLayerCell& cell, double liquid) {
  const int32_t n = type.layers;
  const double target = std::max(liquid, 0.0);
  // Layers with snow lie together from the ground (layer n) up.
  if (n < 1 || !(cell.solid[n] > 0)) return target;
  double held = 0;
  for (int32_t k = 1; k <= n; ++k) held += cell.liquid[k];
  const auto followDensity = [&](int32_t k) {
    if (cell.thickness[k] > 0) {
      cell.density[k] = (cell.liquid[k] + cell.solid[k]) / (cell.thickness[k] * 1000);
    }
  };
  if (held > 0) {
    // Scaling keeps the distribution over the layers: 1 and 2 mm brought to 6 mm become 2 and 4
    // mm. A target of 0 dries them all.
    const double factor = target / held;
    for (int32_t k = 1; k <= n; ++k) {
      if (cell.liquid[k] == 0) continue;
      cell.liquid[k] *= factor;
      followDensity(k);
    }
  } else if (target > 0) {
    cell.liquid[n] = target;
    followDensity(n);
  }
  return 0;
}

}  // namespace snow_layers
