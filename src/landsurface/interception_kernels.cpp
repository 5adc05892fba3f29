// Rain interception of one cell: capacity, filling and spill, evaporation, the layer column and the
// tracers of a one-layer cell and of several layers.
#include "landsurface/interception_kernels.h"

#include <algorithm>

namespace interception_kernels {

EvaporationRule RuleOfMethod(int32_t method) {
  return method % 10 == 2 ? EvaporationRule::interceptionPotential : EvaporationRule::potentialTranspiration;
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

namespace {

// What the start shares of a cell's tracer storage among its layers are taken by: the layers'
// storages, without water their capacities, without capacity the first present layer alone.
struct StartShares {
  double storage = 0;
  double capacity = 0;
  int32_t first = 0;

  StartShares(const LayerCell* layers, int32_t n) {
    for (int32_t k = 1; k <= n; ++k) {
      if (!layers[k].present) continue;
      if (first == 0) first = k;
      storage += layers[k].storage;
      capacity += layers[k].capacity;
    }
  }

  // Layer l's share, read before the layer is filled.
  double Of(const LayerCell& layer, int32_t l) const {
    if (storage > 0) return layer.storage / storage;
    if (capacity > 0) return layer.capacity / capacity;
    return l == first ? 1 : 0;
  }
};

}  // namespace

ColumnResult InterceptLayersWithTracers(EvaporationRule rule, double p, LayerCell* layers, int32_t n,
                                        TracerCell* tracers, TracerCell* layerTracers, int32_t count) {
  // layerTracers[i].input carries the concentration of the water that reaches the next layer;
  // tracers[i].output sums the layers' loads until the end.
  const StartShares shares(layers, n);
  const bool anyPresent = shares.first > 0;
  for (int32_t i = 0; i < count; ++i) {
    layerTracers[i] = tracers[i];
    tracers[i].output = 0;
  }
  ColumnResult result;
  double w = p;
  for (int32_t l = 1; l <= n; ++l) {
    LayerCell& layer = layers[l];
    if (!layer.present) {
      layer.evaporation = 0;
      layer.throughfall = 0;
      layer.storage = 0;
      continue;
    }
    const double share = shares.Of(layer, l);
    for (int32_t i = 0; i < count; ++i) {
      // An evaporating tracer's storage is one concentration of every layer; a load is shared.
      layerTracers[i].storage = tracers[i].evaporating ? tracers[i].storage : share * tracers[i].storage;
    }
    FillWithTracers(layer, w, layerTracers, count);
    result.transpirationReduction += EvaporateStorage(rule, layer);
    result.evaporation += layer.evaporation;
    result.storage += layer.storage;
    w = layer.throughfall;
    for (int32_t i = 0; i < count; ++i) {
      TracerCell& t = layerTracers[i];
      tracers[i].output += tracers[i].evaporating ? t.storage * layer.storage : t.storage;
      t.input = t.output;
    }
  }
  result.throughfall = w;
  for (int32_t i = 0; i < count; ++i) {
    TracerCell& t = tracers[i];
    const double held = t.output;
    double output = layerTracers[i].input;
    if (!anyPresent) {
      // No layer holds the load of an earlier step: it leaves with the water, or waits for some.
      const double load = t.evaporating ? 0 : (t.radioactive ? t.decayFactor : 1) * t.storage;
      output = w > 0 ? (t.input * w + load) / w : 0;
      t.storage = w > 0 || t.evaporating ? 0 : load;
    } else if (t.evaporating) {
      t.storage = result.storage > 0 ? held / result.storage : layerTracers[i].storage;
    } else {
      t.storage = held;
    }
    t.output = output;
  }
  return result;
}

ColumnResult InterceptLayers(EvaporationRule rule, double p, LayerCell* layers, int32_t n) {
  return InterceptLayersWithTracers(rule, p, layers, n, nullptr, nullptr, 0);
}

double ShareConcentration(double own, double ownWater, double input, double glacierWater) {
  const double water = ownWater + glacierWater;
  return water > 0 ? (own * ownWater + input * glacierWater) / water : 0;
}

}  // namespace interception_kernels
