// Excess ice in the layers of a soil column: at the start of a sub-step a layer that holds excess
// ice is as thick as its boundaries say, and the ice counts towards its saturated water content;
// at the end of every internal step the ice of the layers melts by their lateral outflow, and the
// column settles by the volume of the ice that melted. Plain functions over a column that the
// caller owns.
//
// Conventions: soil layers 1..n; E[j] the layer's excess ice as water equivalent (mm), -9999 for a
// layer that holds none (never held any, or whose ice is gone); h[j] the height of the lower
// boundary of layer j (m), h[0] the surface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unsatzone/soil_column.h"

namespace excess_ice {

inline constexpr double kNone = -9999;
// Density of ice relative to water.
inline constexpr double kIceDensity = 0.918;
// Volume of melted ice per volume of its water (the settling of a layer per metre of outflow).
inline constexpr double kSettlingPerWater = 1.1;

// Layer j holds an excess-ice value (E not nodata).
inline bool Present(double E) { return E > kNone; }

// The thickness of layer j (1..) in the soil record; deeper layers repeat its last one.
inline double RecordThickness(const soil_column::SoilHydraulics& soil, int32_t j) {
  return soil.layer[static_cast<std::size_t>(j < soil.layers ? j : soil.layers)].thickness;
}

// The values of a layer with E mm of excess ice and thickness D between its boundaries (m): the
// thickness is at least the soil record's (recordDz); the residual and saturated water contents
// refer to the whole layer, the ice x = E / 0.918 / 1000 m of it adding its water to saturation.
void AdjustLayer(double E, double D, double recordDz, double& dz, double& thetaRes, double& thetaSat);

// The first layer from the top with excess ice above 0; 0 for none.
int32_t IceLayer(int32_t n, const double* E);

// The excess ice of one cell as the column kernel sees it: E, the layer boundaries and the water
// contents of the sub-step's start (1..n), held by the caller (the cell's stacks). melt collects the
// water that the layers' ice gave them in the sub-step (mm).
struct ExcessIceColumn {
  double* ice = nullptr;               // E, levels 1..n; null: no excess ice in the column
  double* heights = nullptr;           // levels 0..n, kept equal to the column's boundaries
  const double* thetaStart = nullptr;  // levels 1..n
  double* elevation = nullptr;         // the cell's value of the elevation model, or null
  double melt = 0;
  bool Active() const { return ice != nullptr; }
};

// Column start: every layer with an excess-ice value takes its thickness from the boundaries
// (at least the record's) and its adjusted water contents; a layer without one keeps a thickness
// above the record's that its boundaries show (it settled while it held ice); the heights follow
// from the surface of the boundaries down. Returns the ice layer (IceLayer). col is loaded from the soil record (SoilColumn::Load).
int32_t StartColumn(ExcessIceColumn& ice, const soil_column::SoilHydraulics& soil, soil_column::SoilColumn& col);

// What settling did in one internal step.
struct Settling {
  bool ice = false;  // a layer held ice above 0: the layers from it up were treated
  double drop = 0;   // m the surface went down
  double water = 0;  // mm the melting layers took back (their start contents restored)
};

// The settling at the end of an internal step of dtMm = seconds x 1000, with the lateral outflow
// lateral[j] (m/s): from the deepest layer with ice above 0 up to layer 1, a layer with ice loses
// dtMm x lateral of it; while ice is left it settles by 1.1 x that water (never below the record's
// thickness); a layer whose ice is gone is marked -9999 and does not settle in that step. A layer
// that held ice at the step's start takes back its start water content theta (the melt keeps it
// at its content). Every boundary above that deepest layer follows its layer's new thickness.
// With thetaSat, such a layer takes the saturated water content of its new thickness and ice (as
// the next column start gives it; the record's once the ice is gone), and its water content stays
// at or below it.
Settling SettleLayers(int32_t n, double* E, const double* lateral, double dtMm,
                      const soil_column::SoilHydraulics& soil, double* dz, double* h, double* theta,
                      const double* thetaStart, double* thetaSat = nullptr);

// SettleLayers on the column (with its saturated water contents); when a layer held ice, the heights also
// into ice.heights and over the snow layers on top, the surface into ice.elevation; the water the layers took
// back into ice.melt. When the surface sinks below the groundwater table, the table stands at the surface
// (distance 0).
void SettleColumn(ExcessIceColumn& ice, const soil_column::SoilHydraulics& soil, soil_column::SoilColumn& col,
                  double* theta, double dtMm);

}  // namespace excess_ice
