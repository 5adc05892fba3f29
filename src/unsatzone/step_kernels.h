// Plain rules of the sub-step driver and the begin of a step that know nothing of grids, sections or
// processes: the start temperature of a soil layer, the glacier fraction of a cell, a cell's share of
// a subbasin's flow-time zone, the value of the baseflow statistic and a cell's tracer share of it,
// the water moved by a glacier resizing and the control point's tracer value of a layer.
#pragma once

#include <algorithm>
#include <cstdint>

#include "unsatzone/runoff_kernels.h"

namespace step_kernels {

// Start temperature of soil layer k (1..L) of a profile whose boundary heights are z[0..L] (z[0] the
// surface, decreasing downward): f Tb + (1 - f) Ta with f the depth of the layer's centre relative to
// the depth of the profile; Ta at a profile without depth.
double StartSoilTemperature(const double* z, int32_t k, int32_t L, double lowerBoundary, double air);

// The glacierized fraction of a cell from the value of its glacier grid: limited to 0..1, 0 for
// nodata (value not above nodata) or a missing grid (pass nodata). This and the next two are inline:
// the soil statistics take them for every cell.
inline double GlacierFraction(double value, double nodata) {
  if (!(value > nodata)) return 0;
  return std::clamp(value, 0.0, 1.0);
}

// What one cell adds in a sub-step to its flow-time zone of a water table (direct runoff or
// interflow): runoff r (mm in the sub-step), cell weight a ("RelCellArea", 1 without it), glacier
// fraction g and S sub-steps. The unglacierized part 1 - g brings its runoff (n += 1 - g,
// sx += r a (1 - g) S, RelCellSum += a (1 - g)), the glacierized part only its area (n += g,
// RelCellSum += a g), so that sx / RelCellSum over a step is the subbasin's area mean of the runoff
// of the step, glacier area counted with 0.
struct ZoneShare {
  double n = 0;
  double sx = 0;
  double relCellSum = 0;
};
inline ZoneShare CellZoneShare(double runoff, double weight, double glacier, int32_t subSteps) {
  const double g = std::clamp(glacier, 0.0, 1.0);
  flow_time_zone_entry zone{0, 0, 0, 0, 0};
  runoff_kernels::AddCellRunoff(zone, runoff, weight, g, subSteps);
  ZoneShare share{zone.n, zone.sx, zone.RelCellSum};
  if (g > 0) {
    share.n += g;
    share.relCellSum += g * weight;
  }
  return share;
}

// The cell's value of "base flow [mm per Zone]": with the groundwater model its exfiltration into the
// rivers times S; without it its baseflow less the irrigation water taken from the groundwater (both
// mm in the sub-step) times S.
inline double BaseflowValue(bool groundwaterActive, double baseflow, double riverExfiltration,
                            double irrigationFromGroundwater, int32_t subSteps) {
  if (groundwaterActive) return riverExfiltration * subSteps;
  return (baseflow - irrigationFromGroundwater) * subSteps;
}

// What the free part w = 1 - g of a cell of weight a adds in a sub-step to a tracer's baseflow sums:
// water the mm it hands to the runoff (the baseflow statistic's value over S), layersWater the mm the
// layers gave, load what they gave with it (concentration x mm, summed over the internal steps).
// Water the runoff does not receive (taken for irrigation) takes its share of the load. sx / RelCellSum
// over a step is the concentration of the subbasin's baseflow, whose product with the statistic's
// value is the subbasin's area mean of the load (the load is kept whatever the water's sign).
ZoneShare BaseflowTracerShare(double freeShare, double weight, double water, double layersWater, double load);

// Soil water mobilised (positive: the glacier left part of the cell) or immobilised (negative) by a
// glacier resizing, in mm of the cell: (old - new) fraction times the profile's water of the part
// outside the glaciers; 0 when both fractions are equal or either is negative.
double GlacierResizingWater(double oldFraction, double newFraction, double profileWater);

// The control point's value of a tracer in a layer: an evaporating tracer's stored concentration as
// it is; else its mass over the layer's water (thickness m x 1000 x theta), 1e9 for a layer of theta
// at or below 1e-5.
double ControlPointTracerValue(bool evaporating, double stored, double thickness, double theta);

}  // namespace step_kernels
