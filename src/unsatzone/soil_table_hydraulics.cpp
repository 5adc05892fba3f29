// The plain hydraulic values of a soil table entry.
#include "unsatzone/soil_table_hydraulics.h"

#include <algorithm>

#include "tables/soil_table_entry.h"

namespace soil_column {

namespace {

// Copies as many nodes as both sides hold: a longer column is cut at the destination's size, a
// shorter one fills only the front. When the list has no column l, the destination keeps what it
// held.
void CopyColumn(const std::vector<std::vector<double>>& columns, size_t l, CurveColumn& destination) {
  if (l >= columns.size()) return;
  const std::vector<double>& column = columns[l];
  std::copy_n(column.begin(), std::min(column.size(), destination.size()), destination.begin());
}

}  // namespace

SoilHydraulics HydraulicsOf(const soil_table_entry& soil) {
  SoilHydraulics h;
  std::copy(soil_table_entry::kNodeSuctions.begin(), soil_table_entry::kNodeSuctions.end(), h.suctions.begin());
  h.layers = soil.layers_total;
  // At least two elements, 0 and 1, even for an entry without layers; three layers give four
  // elements, 0..3.
  const size_t count = static_cast<size_t>(std::max(1, soil.layers_total)) + 1;
  h.layer.assign(count, {});
  const auto at = [](const std::vector<double>& values, size_t l) { return l < values.size() ? values[l] : 0.0; };
  for (size_t l = 0; l < count; ++l) {
    // Element 0 of every per-layer list mirrors layer 1.
    const size_t from = l == 0 && count > 1 ? 1 : l;
    SoilLayerHydraulics& layer = h.layer[l];
    layer.thickness = at(soil.thickness, l);
    layer.thetaSat = at(soil.theta_sat, l);
    layer.thetaRes = at(soil.theta_res, l);
    layer.ksat = at(soil.ksat(), l);
    // The curves are read at from, so element 0 gets layer 1's nodes, while the scalar values
    // above are read at l itself.
    CopyColumn(soil.theta_psi_nodes, from, layer.thetaPsi);
    CopyColumn(soil.theta_k_nodes, from, layer.thetaK);
    CopyColumn(soil.k_rel_nodes, from, layer.kRel);
  }
  h.maxratio = soil.maxratio;
  h.evapMaxDepth = soil.EvapMaxDepth;
  h.macropores.threshold = soil.PMacroThresh;
  h.macropores.capacity = soil.MacroCapacity;
  h.macropores.reduction = soil.CapacityRedu;
  h.macropores.depth = soil.MacroDepth;
  // These three take no arguments and work on what h already holds, so they stay behind the
  // copying of layers and curves.
  h.ComputeFieldCapacities();
  h.MarkFallingCurves();
  h.ComputeLargestConductivities();
  return h;
}

}  // namespace soil_column
