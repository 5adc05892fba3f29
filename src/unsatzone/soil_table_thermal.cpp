// The plain thermal values of a soil table entry.
#include "unsatzone/soil_table_thermal.h"

#include <algorithm>
#include <cstring>

#include "tables/soil_table_entry.h"

namespace heat_column {

ThermalSoil ThermalOf(const soil_table_entry& soil, double fraction) {
  ThermalSoil out;
  // An entry without layers still gives elements 0 and 1; the loop below then does not run and
  // both keep their initial values.
  out.layers = std::max(1, soil.layers_total);
  out.layer.assign(static_cast<size_t>(out.layers) + 1, {});
  const auto at = [](const std::vector<double>& v, int32_t l) {
    return l < static_cast<int32_t>(v.size()) ? v[static_cast<size_t>(l)] : 0.0;
  };
  for (int32_t l = 1; l <= soil.layers_total; ++l) {
    ThermalLayer& layer = out.layer[static_cast<size_t>(l)];
    layer.dryCapacity = at(soil.DryDensity, l) * at(soil.DryHeatCapacity, l);
    layer.dryConductivity = at(soil.DryThermalConduct, l);
    layer.porosity = at(soil.theta_sat, l);
    FreezingCurve& curve = layer.curve;
    const size_t table = static_cast<size_t>(l);
    // The curve is pointed at the tables only when all three lists reach this layer and its
    // unfrozen table has values; otherwise it keeps its initial state.
    if (table < soil.unfrozen_table.size() && !soil.unfrozen_table[table].empty() &&
        table < soil.depression_table.size() && table < soil.unfrozen_slope_table.size()) {
      curve.unfrozen = soil.unfrozen_table[table].data();
      curve.slope = soil.unfrozen_slope_table[table].data();
      curve.depression = soil.depression_table[table].data();
      curve.steps = soil.freeze_steps;
      curve.lowest = soil.freeze_T_min;
    }
    // Computed from the curve, so it has to follow the assignments above.
    layer.thawThreshold = ThawThreshold(curve, fraction);
  }
  if (out.layer.size() > 1) out.layer[0] = out.layer[1];
  return out;
}

namespace {

bool SameTable(const double* a, const double* b, int32_t steps) {
  return a == b || std::memcmp(a, b, (static_cast<size_t>(steps) + 1) * sizeof(double)) == 0;
}

// The step counts are compared first, so that one length holds for both sides when the tables are
// read.
bool SameTables(const FreezingCurve& a, const FreezingCurve& b) {
  return a.steps == b.steps && SameTable(a.unfrozen, b.unfrozen, a.steps) && SameTable(a.slope, b.slope, a.steps) &&
         SameTable(a.depression, b.depression, a.steps);
}

}  // namespace

// The list kept points into the soils' own layer vectors, which must not be resized meanwhile.
// Element 0 from ThermalOf has layer 1's pointers, so layer 1 matches it without a comparison of
// bytes.
void ShareEqualCurves(const std::vector<ThermalSoil*>& soils) {
  // The curves whose tables are kept, one per distinct set of tables.
  std::vector<const FreezingCurve*> kept;
  for (ThermalSoil* soil : soils) {
    if (soil == nullptr) continue;
    for (ThermalLayer& layer : soil->layer) {
      FreezingCurve& curve = layer.curve;
      // SameTable would read through a null pointer or with a wrong length here.
      if (curve.unfrozen == nullptr || curve.slope == nullptr || curve.depression == nullptr || curve.steps < 0) {
        continue;
      }
      const auto same = std::find_if(kept.begin(), kept.end(),
                                     [&](const FreezingCurve* other) { return SameTables(*other, curve); });
      if (same == kept.end()) {
        kept.push_back(&curve);
        continue;
      }
      // Only the pointers change; steps, lowest and the thaw threshold stay the layer's own. From
      // here on the soil depends on the entry that owns the first such tables, which must outlive
      // it too.
      curve.unfrozen = (*same)->unfrozen;
      curve.slope = (*same)->slope;
      curve.depression = (*same)->depression;
    }
  }
}

}  // namespace heat_column
