// Rain interception of one cell: capacity, filling and spill, evaporation, the layer column and the
// tracers of a one-layer cell.
#include "landsurface/interception_kernels.h"

#include <algorithm>

namespace interception_kernels {

EvaporationRule RuleOfMethod(int32_t method) {
  return method % 10 == 2 ? EvaporationRule::interceptionPotential : EvaporationRule::potentialTranspiration;
}

double LayerCapacity(double intercepCap, double thickness, double leafAreaIndex) {
  return (intercepCap < 0 ? thickness : intercepCap) * leafAreaIndex;
}

double FillStorage(LayerCell& layer, double w) {
  layer.throughfall = (1 - layer.vcf) * w;
  layer.storage += layer.vcf * w;
  if (layer.storage <= layer.capacity) return 0;
  const double spill = layer.storage - layer.capacity;
  layer.throughfall += spill;
  layer.storage = layer.capacity;
  return spill;
}

double EvaporateStorage(EvaporationRule rule, LayerCell& layer) {
  double& s = layer.storage;
  double& t = layer.potentialTranspiration;
  if (rule == EvaporationRule::potentialTranspiration) {
    if (t < s) {
      layer.evaporation = t;
      s -= t;
      const double reduction = t;
      t = 0;
      return reduction;
    }
    layer.evaporation = s;
    t -= s;
    const double reduction = s;
    s = 0;
    return reduction;
  }
  const double e = std::min(layer.potentialInterception, s);
  layer.evaporation = e;
  s -= e;
  const double reduction = std::min(t, e);
  t -= reduction;
  return reduction;
}

ColumnResult InterceptLayers(EvaporationRule rule, double p, LayerCell* layers, int32_t n) {
  ColumnResult result;
  double w = p;  // the water that reaches the next layer
  for (int32_t l = 1; l <= n; ++l) {
    LayerCell& layer = layers[l];
    if (!layer.present) {
      layer.evaporation = 0;
      layer.throughfall = 0;
      layer.storage = 0;
      continue;
    }
    FillStorage(layer, w);
    result.transpirationReduction += EvaporateStorage(rule, layer);
    result.evaporation += layer.evaporation;
    result.storage += layer.storage;
    w = layer.throughfall;
  }
  result.throughfall = w;
  return result;
}

ColumnResult InterceptOneLayer(EvaporationRule rule, double p, LayerCell& layer) {
  FillStorage(layer, p);
  EvaporateStorage(rule, layer);
  return {layer.evaporation, layer.throughfall, layer.storage, 0};
}

double FillWithTracers(LayerCell& layer, double p, TracerCell* tracers, int32_t count) {
  const double throughfall = (1 - layer.vcf) * p;
  const double entering = layer.vcf * p;
  for (int32_t i = 0; i < count; ++i) {
    TracerCell& t = tracers[i];
    if (t.radioactive) t.storage *= t.decayFactor;
    if (t.evaporating) {
      t.output = t.input;
      const double sum = layer.storage + entering;
      t.storage = sum == 0 ? 0 : (layer.storage * t.storage + entering * t.input) / sum;
    } else {
      t.output = t.input * throughfall;
      t.storage += t.input * entering;
    }
  }
  const double filled = layer.storage + entering;
  const double spill = FillStorage(layer, p);
  for (int32_t i = 0; i < count; ++i) {
    TracerCell& t = tracers[i];
    if (spill > 0) {
      if (t.evaporating) {
        const double sum = spill + throughfall;
        t.output = sum == 0 ? 0 : (spill * t.storage + throughfall * t.output) / sum;
      } else {
        // A maximum concentration of 0 or below sets no limit.
        double moved = filled <= 0 ? 0 : spill / filled * t.storage;
        if (t.maxConcentration > 0) moved = std::min(spill * t.maxConcentration, moved);
        t.storage -= moved;
        t.output += moved;
      }
    }
    if (!t.evaporating) t.output = layer.throughfall > 0 ? t.output / layer.throughfall : 0;
  }
  return spill;
}

double ShareConcentration(double own, double ownWater, double input, double glacierWater) {
  const double water = ownWater + glacierWater;
  return water > 0 ? (own * ownWater + input * glacierWater) / water : 0;
}

}  // namespace interception_kernels
