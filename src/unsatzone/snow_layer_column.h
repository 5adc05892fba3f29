// The snow layers on top of a soil column between two water movements: liquid water beyond the
// holding capacity and the pores is released, a layer whose frozen water is used up is removed and
// the layers above move down, light layers are compacted and thin ones merge with the layer above,
// and after a downward move the top layer is split again. Plain functions over the levels of one
// cell that the caller owns; they know nothing of grids, sections or processes.
//
// Conventions: levels 1..N, level 1 the highest possible layer and level N the layer on the
// ground; present layers form a contiguous run ending at level N. An absent layer carries -9999 in
// theta, thickness, density and temperature and 0 in both water equivalents. Water in mm, lengths
// in m, densities relative to water, temperatures in degrees C.
#pragma once

#include <cstdint>
#include <vector>

namespace snow_layer_column {

inline constexpr double kAbsent = -9999;
// A layer with no more frozen water than this (mm) is removed.
inline constexpr double kSmallestFrozen = 0.05;
// A layer lighter than this share of its standard density is compacted.
inline constexpr double kCompactionShare = 0.8;
// A compacted layer thinner than this share of its standard thickness merges with the layer above.
inline constexpr double kMergeShare = 0.25;

// The standard values of the snow layers of a snow type, levels 1..N (element 0 unused).
struct SnowLayerType {
  int32_t N = 0;
  std::vector<double> thickness;  // standard thickness, m
  std::vector<double> density;    // standard density relative to water ("DryDensity" / 1000)
  std::vector<double> alpha, n, m;  // the van Genuchten parameters of the freezing curve
};

struct SnowLayerConstants {
  double holdingCapacity = 0.1;  // liquid water held per unit of frozen water
  double tModFactor = 1;         // "dTModFactor" of the freezing curve
  double cIce0 = 2090;           // J/(kg K)
  double cWater = 4187;          // J/(kg K)
};

// The levels 0..N of one cell. frozen and liquid come in as the stacks' values of the last update
// (frozen is used for the melt compaction) and leave as the new split of theta x 1000 x dz; level 0
// of both is set to 0.
struct SnowLayerLevels {
  double* frozen = nullptr;
  double* liquid = nullptr;
  double* theta = nullptr;
  const double* thetaSat = nullptr;
  double* dz = nullptr;
  double* u = nullptr;  // unfrozen fraction
  double* T = nullptr;
  double* density = nullptr;
};

// The temperature at which the freezing curve u = (1 + (alpha |T factor|)^n)^(-m) gives the unfrozen
// fraction A (0 < A < 1).
double MeltTemperature(double A, double alpha, double n, double m, double factor);

// Updates the layers after a water movement and returns the water they release (mm): liquid water
// above the holding capacity or the pores and the whole water of a removed layer. Where the water
// of a layer would fill more than its thickness, the layer grows so that theta = 1 holds it.
double UpdateSnowLayers(const SnowLayerType& type, const SnowLayerConstants& k, SnowLayerLevels& s);

// The number of consecutive layers with frozen water above 0, counted upwards from level N.
int32_t LayersWithSnow(const double* frozen, int32_t N);

}  // namespace snow_layer_column
